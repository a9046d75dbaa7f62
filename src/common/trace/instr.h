// Instrumentation (test flag INSTRUMENT): per thread, the wall-clock time
// spent in each of 30 activity categories, written as a report file when a
// class of categories stops. INSTRLOG adds a line per category change.
//
// Report file: the directory of the error log's name, "qelinstr.report"
// and ".p<process id>", appended to. All entry points may run on any
// thread (one instrumentation mutex; records per thread). Begin and end
// return at once while their category's class is not started.
#pragma once

#include <cstdint>
#include <string>

// Classes (bits) and their categories.
enum : uint16_t {
  INSTR_CLASS_DETAIL = 1,  // categories 1 to 18
  INSTR_CLASS_API = 2,     // 24 to 29
  INSTR_CLASS_DBOPS = 4,   // 19 to 23
};

// Categories.
enum : int {
  INSTR_OTHER = 0,
  INSTR_QUERY_SERVER_DIRS = 1,
  INSTR_QUERY_SERVER_FILES = 2,
  INSTR_PROCESS_DIRS = 3,
  INSTR_CACHE_EXAMINE = 4,
  INSTR_SOLVE_TREE = 5,
  INSTR_COMPUTE = 6,
  INSTR_BEGINTXN_VERB = 7,
  INSTR_TRANSACTION = 8,
  INSTR_FILE_IO = 9,
  INSTR_COMPRESSION = 10,
  INSTR_ENCRYPTION = 11,
  INSTR_CRC = 12,
  INSTR_DELTA = 13,
  INSTR_DATA_VERB = 14,
  INSTR_CONFIRM_VERB = 15,
  INSTR_ENDTXN_VERB = 16,
  INSTR_SLEEP = 17,
  INSTR_THREAD_WAIT = 18,
  INSTR_DB_QUERY = 19,
  INSTR_DB_INSERT_UPDATE = 20,
  INSTR_DB_DELETE = 21,
  INSTR_DB_TREEWALK_CALLBACK = 22,
  INSTR_DB_TREEWALK = 23,
  INSTR_WAITING_ON_APP = 24,
  INSTR_API_SEND_DATA = 25,
  INSTR_API_QUERY = 26,
  INSTR_API_GET_DATA = 27,
  INSTR_API_END_TXN = 28,
  INSTR_API_MISC = 29,
  INSTR_CATEGORY_COUNT = 30,
};

// Completion status of the report.
enum : uint16_t { INSTR_OK = 0, INSTR_STACK_OVERFLOW = 1, INSTR_INVALID_END = 2 };

// Opens the report next to errorLogName and makes the classes in classMask
// available; logEachChange switches on the INSTRLOG lines. When the report
// cannot be opened, message 9178 is issued and nothing is measured.
void instrInit(const char* errorLogName, uint16_t classMask, int logEachChange);
void instrStart(uint16_t cls);
// Writes the class's report and frees its thread records.
void instrStop(uint16_t cls);
void instrBegin(int category);
void instrEnd(int category);
void instrReplace(int category);
void instrThreadStart(uint32_t threadId);
void instrThreadEnd(uint32_t threadId);
// Keeps a copy of text for the end of the report (when INSTRUMENT is set).
void instrAddText(const char* text);

// The report file's name for an error log name.
std::string instrReportName(const char* errorLogName);
// Closes the report and forgets every record (client end, tests).
void instrTerm();
