// Options files: finding them, the line syntax, reading the options file,
// the system options file with its server stanzas and lists of lines held
// in memory into an option block, and the error object that names the file,
// line and option of a failure.
//
// Files are multibyte (UTF-8) text named by the client's names ("C:\dir\f",
// relative names; under the default volume table a Linux path names
// itself). A line is read up to its newline, at most OPT_LINE_BYTES at a
// time; empty, blank and '*' lines are comments and still count. Nothing
// here is thread-safe on one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "options/opt_struct.h"

// Bytes of one line read at once; a longer line is read in pieces.
constexpr size_t OPT_LINE_BYTES = 10752;
// Longest stanza name (SERVERNAME value) of a system options file.
constexpr size_t OPT_STANZA_NAME_CHARS = 129;
// Widths of the error object's texts, in characters with the terminator.
constexpr size_t OPT_ERR_NAME_CHARS = 9729;
constexpr size_t OPT_ERR_LINE_CHARS = 10753;
constexpr size_t OPT_ERR_FILE_CHARS = 8448;
constexpr size_t OPT_ERR_TMPFILE_CHARS = 1025;
// Bytes of a multibyte path buffer handed to the open functions.
constexpr size_t OPT_PATH_BYTES = OPT_ERR_FILE_CHARS * 3;

// Names of the files.
inline constexpr char OPT_USER_FILE_NAME[] = "qel.opt";
inline constexpr char OPT_SYSTEM_FILE_NAME[] = "qel.sys";

// The error object of one processing: filled while a file is processed,
// read by the caller to report a failure. The caller owns it; a block
// refers to it only while one of the read functions below runs.
struct optErrObj {
  qsChar optionName[OPT_ERR_NAME_CHARS];  // option of the failing line
  qsChar line[OPT_ERR_LINE_CHARS];        // the failing line as read
  qsChar fileName[OPT_ERR_FILE_CHARS];    // file not opened, or processed
  qsChar tempFileName[OPT_ERR_TMPFILE_CHARS];
  int32_t lineNumber;
  int32_t rc;                             // final rc; 420 once stored stays
  void (*freeBuffer)(void* buffer);
  void (*clear)(optErrObj* self);
  void (*destroy)(optErrObj* self);
};

// A new, cleared error object from the tracked allocator; null when memory
// fails. Delete it with its destroy operation (or delete_OptErrObj).
optErrObj* new_OptErrObj();
void delete_OptErrObj(optErrObj* err);
// Zeroes the object and sets its operations.
void optErrClear(optErrObj* err);
// Frees a text buffer that a caller of the error object got from it.
void optErrFreeBuffer(void* buffer);
// Whether the option a name (upper-case, abbreviations accepted) stands for
// holds a secret, whose value is never traced or kept in clear. opt null:
// the static name table.
bool optNameIsSecret(const optStruct* opt, const char* name);
// Stores the line number, the line and the option name of a line being
// processed (err null: nothing); a secret option's line is kept as its name
// followed by " ********".
void optErrSetLine(optStruct* opt, optErrObj* err, int number,
                   const std::string& line, const std::string& name);
// Stores rc as the final rc unless 420 is already stored.
void optErrSetRc(optErrObj* err, int rc);

// Opens the options file: a non-empty path as given; else QELI_CONFIG (or
// the block's recorded path) for ctCLAPI, QEL_CONFIG otherwise; else
// "qel.opt" in QEL_DIR (ctCLAPI: relative). `path` (OPT_PATH_BYTES, may be
// null) receives the name used when none was given. The name is recorded
// as the block's options-file path. The stream, or null (also for a name
// that opens for reading but cannot be read, such as a directory).
FILE* optOpenUserOptionFile(optStruct* opt, char* path, const char* mode);
// Opens the system options file: a non-empty path as given, else "qel.sys"
// in the block's options directory; same path convention.
FILE* optOpenSysOptionFile(optStruct* opt, char* path, const char* mode);
// The name optOpenSysOptionFile opens when given none: "qel.sys" in the
// block's options directory. Opens nothing.
std::string optSysOptionFilePath(const optStruct* opt);

// Reads the options file over the defaults (prescan options keep their
// values) and post-processes the domains. skipPrescanOptions: unknown names
// answer 400 and prescan options are skipped. `path` (OPT_PATH_BYTES)
// receives the name used when it is empty. 0, 109 (missing errObj or path),
// 406 (not opened), or the first failing rc.
int optReadOptionsFile(optStruct* opt, optErrObj* err, char* path,
                       int skipPrescanOptions);
// Reads a file line by line: no reset, no normalising, no domain work.
int optReadOptionsFilePlain(optStruct* opt, optErrObj* err, char* path);
// Global options, then the stanza chosen by SERVERNAME (the first stanza
// when SERVERNAME is empty). 0, 109, 406, 400, 409 (stanza missing; the
// error object's option name holds the wanted name), 410 (an option other
// than a global one before the first stanza), or the first failing rc. The
// current source is 4 afterwards on success.
int optReadSystemOptionsFile(optStruct* opt, optErrObj* err, char* path,
                             int skipPrescanOptions);

// A line of a list held in memory (the preferences editor, the line lists
// of options/opt_lines.h): text (tracked copy when a list function made
// it) and the newline or carriage return removed from its end (0: none).
struct optLineNode {
  optLineNode* next;
  char* text;
  char terminator;
};
// Processes the lines from `lines` on; *count receives the number of lines
// taken. recordWhileFile 0 makes the current source 1 first. stanzaMode:
// the global part and the chosen stanza as in optReadSystemOptionsFile
// (409 when the list ends before it). The error object of the block, when
// set, receives line, number and name.
int optProcessLineList(optStruct* opt, optLineNode* lines,
                       optLineNode* cursor, int* count, int recordWhileFile,
                       int stanzaMode);

// Whether name (upper-case) is a global option of a system options file.
bool optIsGlobalSysOption(const char* name);
// Normalises an options-file value in place: blanks stripped at both ends
// and, up to the first double quote, every blank a space and runs of blanks
// one space.
void optNormaliseFileValue(char* value);
