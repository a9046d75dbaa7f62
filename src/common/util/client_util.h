// The client utility facade: the client's basic services (string functions,
// memory, trace, error log and messages, command execution, mutexes,
// plug-in objects, hardware snapshot objects) behind one table of virtual
// operations, with a snapshot of the trace and test settings that concern
// disk mapping and snapshots. The client hands it to plug-in objects and to
// the disk-mapping code, which call back through the table.
//
// The order of the virtual operations is fixed: a component built against
// this header relies on each position. SharedUtil declares slots 0 to 76,
// ClientUtil implements them and adds 77 to 84. Never insert, remove or
// reorder a slot. Every slot but those described is a direct forward.
//
// The object's data, in order and packed after the table pointer: the
// 50-byte trace-flag block, the 50 x 5-byte test-flag block (a set byte,
// then a 32-bit value in the processor's order) and the pointer to a
// 17,466-byte zeroed work area (tracked, source "ClientUtil.cpp").
//
// The facade holds no lock; its slots are as thread-safe as the services
// they forward to. The settings are a snapshot taken at construction
// (loadSettings refreshes them).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/string/qschar.h"
#include "common/util/service_table.h"

struct psMutex;
struct PiObj;

inline constexpr size_t kCuTraceBlockSize = 50;
inline constexpr size_t kCuTestEntries = 50;
inline constexpr size_t kCuTestEntrySize = 5;
inline constexpr size_t kCuWorkAreaSize = 17466;

// Trace-flag block bytes.
enum : int {
  CU_TR_DISKMAP = 1, CU_TR_DISKMAP_DETAIL = 2, CU_TR_HCI = 3, CU_TR_HCI_DETAIL = 4,
  CU_TR_SNAPDIFFDUMPNAME = 5, CU_TR_SNAPSHOT = 6, CU_TR_SNAPSHOT_DETAIL = 7,
  CU_TR_SNAPSHOT_DRIVER = 8, CU_TR_SNAPSHOT_DRIVER_DETAIL = 9, CU_TR_TALV = 12, CU_TR_RLX = 14,
  CU_TR_VSS = 16,
};
// Test-flag block entries.
enum : int {
  CU_TF_LVSADEBUG = 1, CU_TF_LVSATEST1 = 2, CU_TF_LVSATEST2 = 3, CU_TF_LVSATEST3 = 4,
  CU_TF_SNAPSHOTCACHESIZEOVERRIDE = 5, CU_TF_SNAPSHOTUSERINTERACT = 7,
  CU_TF_VSSQUERYAFTERSNAP = 9, CU_TF_NASOFS = 10, CU_TF_SKIPVFILER = 11,
};

// The texts client initialisation copies into the work area, in this order
// (each a terminated multibyte text in its own part of the area).
enum : int {
  CU_TEXT_LANGUAGE = 0, CU_TEXT_REPOSITORY, CU_TEXT_DIRECTORY, CU_TEXT_ERROR_LOG,
  CU_TEXT_SCHED_LOG, CU_TEXT_TRACE_FILE, CU_TEXT_TRACE_FLAGS, CU_TEXT_COUNT,
};
inline constexpr size_t kCuTextBytes = kCuWorkAreaSize / CU_TEXT_COUNT;

class SharedUtil {
 public:
  virtual ~SharedUtil();                                                        // 0
  virtual char* strCpy(char* dst, const char* src) = 0;                         // 1
  virtual char* strCpy(char* dst, const qsChar* src) = 0;                       // 2
  virtual qsChar* strCpy(qsChar* dst, const char* src) = 0;                     // 3
  virtual qsChar* strCpy(qsChar* dst, const qsChar* src) = 0;                   // 4
  virtual char* strnCpy(char* dst, const char* src, size_t n) = 0;              // 5
  virtual char* strnCpy(char* dst, const qsChar* src, size_t n) = 0;            // 6
  virtual qsChar* strnCpy(qsChar* dst, const char* src, size_t n) = 0;          // 7
  virtual qsChar* strnCpy(qsChar* dst, const qsChar* src, size_t n) = 0;        // 8
  virtual char* strCat(char* dst, const char* src) = 0;                         // 9
  virtual char* strCat(char* dst, const qsChar* src) = 0;                       // 10
  virtual qsChar* strCat(qsChar* dst, const char* src) = 0;                     // 11
  virtual qsChar* strCat(qsChar* dst, const qsChar* src) = 0;                   // 12
  virtual char* strChr(const char* s, int ch) = 0;                              // 13
  virtual qsChar* strChr(const qsChar* s, qsChar ch) = 0;                       // 14
  virtual char* strRChr(const char* s, int ch) = 0;                             // 15
  virtual qsChar* strRChr(const qsChar* s, qsChar ch) = 0;                      // 16
  virtual int strCmp(const char* a, const char* b) = 0;                         // 17
  virtual int strCmp(const char* a, const qsChar* b) = 0;                       // 18
  virtual int strCmp(const qsChar* a, const char* b) = 0;                       // 19
  virtual int strCmp(const qsChar* a, const qsChar* b) = 0;                     // 20
  virtual int striCmp(const char* a, const char* b) = 0;                        // 21
  virtual int striCmp(const char* a, const qsChar* b) = 0;                      // 22
  virtual int striCmp(const qsChar* a, const char* b) = 0;                      // 23
  virtual int striCmp(const qsChar* a, const qsChar* b) = 0;                    // 24
  virtual int strnCmp(const char* a, const char* b, size_t n) = 0;              // 25
  virtual int strnCmp(const qsChar* a, const char* b, size_t n) = 0;            // 26
  virtual int strnCmp(const qsChar* a, const qsChar* b, size_t n) = 0;          // 27
  virtual char* strStr(const char* s, const char* pattern) = 0;                 // 28
  virtual qsChar* strStr(const qsChar* s, const qsChar* pattern) = 0;           // 29
  virtual qsChar* strDupTo(const qsChar* old, const qsChar* s) = 0;             // 30
  virtual qsChar* strDupTo(const qsChar* old, const char* s) = 0;               // 31
  virtual char* strDupTo(const char* old, const qsChar* s) = 0;                 // 32
  virtual char* strDupTo(const char* old, const char* s) = 0;                   // 33
  virtual size_t strLen(const char* s) = 0;                                     // 34
  virtual size_t strLen(const qsChar* s) = 0;                                   // 35
  virtual size_t strLenUnchecked(const char* s) = 0;                            // 36
  virtual size_t strByteLen(const qsChar* s) = 0;                               // 37
  virtual char* strUpr(char* s) = 0;                                            // 38
  virtual qsChar* strUpr(qsChar* s) = 0;                                        // 39
  virtual char* strnUpr(char* s, size_t n) = 0;                                 // 40
  virtual qsChar* strnUpr(qsChar* s, size_t n) = 0;                             // 41
  virtual char* strLwr(char* s) = 0;                                            // 42
  virtual qsChar* strLwr(qsChar* s) = 0;                                        // 43
  virtual int toInt(const char* s) = 0;                                         // 44
  virtual int toInt(const qsChar* s) = 0;                                       // 45
  virtual uint32_t strToUL(const char* s, char** end, int radix) = 0;           // 46
  virtual uint32_t strToUL(const qsChar* s, qsChar** end, int radix) = 0;       // 47
  virtual int64_t strToI64(const char* s, char** end, int radix) = 0;           // 48
  virtual int64_t strToI64(const qsChar* s, qsChar** end, int radix) = 0;       // 49
  virtual uint64_t strToUI64(const char* s, char** end, int radix) = 0;         // 50
  virtual uint64_t strToUI64(const qsChar* s, qsChar** end, int radix) = 0;     // 51
  virtual double toDouble(const char* s) = 0;                                   // 52
  virtual double toDouble(const qsChar* s) = 0;                                 // 53
  virtual char* strTok(char* s, const char* delims) = 0;                        // 54
  virtual qsChar* strTok(qsChar* s, const qsChar* delims) = 0;                  // 55
  virtual void* memAlloc(size_t size) = 0;                                      // 56
  virtual void memFree(void* p) = 0;                                            // 57
  virtual void* memCalloc(size_t count, size_t size) = 0;                       // 58
  virtual int loadSettings() = 0;                                               // 59
  virtual void printError(const char* file, int line, const char* text) = 0;    // 60
  virtual void printErrorW(const char* file, int line, const qsChar* text) = 0; // 61
  virtual int trVPrintf(const char* file, unsigned line, const char* format,
                        va_list args) = 0;                                      // 62
  virtual int trVPrintfW(const char* file, unsigned line, const qsChar* format,
                         va_list args) = 0;                                     // 63
  virtual int nlErrorLogWriteW(const qsChar* text) = 0;                         // 64
  virtual int nlErrorLogWrite(const char* text) = 0;                            // 65
  // The message's text into buffer (at most chars units, terminated); the
  // length of the whole text in units (0 when no repository has it).
  virtual size_t msgTextW(qsChar* buffer, size_t chars, unsigned msgNum, va_list args) = 0;  // 66
  virtual size_t msgText(char* buffer, size_t size, unsigned msgNum, va_list args) = 0;      // 67
  virtual int msgPrint(unsigned msgNum, va_list args) = 0;                      // 68
  virtual int msgPrintTo(FILE* stream, unsigned msgNum, va_list args) = 0;      // 69
  virtual int cmdExecute(const char* command, int flags) = 0;                   // 70
  virtual int mutexInit(psMutex* m, int flags) = 0;                             // 71
  virtual int mutexDestroy(psMutex* m) = 0;                                     // 72
  virtual int mutexLock(psMutex* m) = 0;                                        // 73
  virtual int mutexUnlock(psMutex* m) = 0;                                      // 74
  virtual PiObj* createPlugin(uint8_t type, int* rc) = 0;                       // 75
  virtual void deletePlugin(PiObj* obj) = 0;                                    // 76
};

class ClientUtil : public SharedUtil {
 public:
  // Fills the settings (loadSettings) and allocates the work area.
  ClientUtil();
  ~ClientUtil() override;
  ClientUtil(const ClientUtil&) = delete;
  ClientUtil& operator=(const ClientUtil&) = delete;

  char* strCpy(char* dst, const char* src) override;
  char* strCpy(char* dst, const qsChar* src) override;
  qsChar* strCpy(qsChar* dst, const char* src) override;
  qsChar* strCpy(qsChar* dst, const qsChar* src) override;
  char* strnCpy(char* dst, const char* src, size_t n) override;
  char* strnCpy(char* dst, const qsChar* src, size_t n) override;
  qsChar* strnCpy(qsChar* dst, const char* src, size_t n) override;
  qsChar* strnCpy(qsChar* dst, const qsChar* src, size_t n) override;
  char* strCat(char* dst, const char* src) override;
  char* strCat(char* dst, const qsChar* src) override;
  qsChar* strCat(qsChar* dst, const char* src) override;
  qsChar* strCat(qsChar* dst, const qsChar* src) override;
  char* strChr(const char* s, int ch) override;
  qsChar* strChr(const qsChar* s, qsChar ch) override;
  char* strRChr(const char* s, int ch) override;
  qsChar* strRChr(const qsChar* s, qsChar ch) override;
  int strCmp(const char* a, const char* b) override;
  int strCmp(const char* a, const qsChar* b) override;
  int strCmp(const qsChar* a, const char* b) override;
  int strCmp(const qsChar* a, const qsChar* b) override;
  int striCmp(const char* a, const char* b) override;
  int striCmp(const char* a, const qsChar* b) override;
  int striCmp(const qsChar* a, const char* b) override;
  int striCmp(const qsChar* a, const qsChar* b) override;
  int strnCmp(const char* a, const char* b, size_t n) override;
  int strnCmp(const qsChar* a, const char* b, size_t n) override;
  int strnCmp(const qsChar* a, const qsChar* b, size_t n) override;
  char* strStr(const char* s, const char* pattern) override;
  qsChar* strStr(const qsChar* s, const qsChar* pattern) override;
  qsChar* strDupTo(const qsChar* old, const qsChar* s) override;
  qsChar* strDupTo(const qsChar* old, const char* s) override;
  char* strDupTo(const char* old, const qsChar* s) override;
  char* strDupTo(const char* old, const char* s) override;
  size_t strLen(const char* s) override;
  size_t strLen(const qsChar* s) override;
  size_t strLenUnchecked(const char* s) override;
  size_t strByteLen(const qsChar* s) override;
  char* strUpr(char* s) override;
  qsChar* strUpr(qsChar* s) override;
  char* strnUpr(char* s, size_t n) override;
  qsChar* strnUpr(qsChar* s, size_t n) override;
  char* strLwr(char* s) override;
  qsChar* strLwr(qsChar* s) override;
  int toInt(const char* s) override;
  int toInt(const qsChar* s) override;
  uint32_t strToUL(const char* s, char** end, int radix) override;
  uint32_t strToUL(const qsChar* s, qsChar** end, int radix) override;
  int64_t strToI64(const char* s, char** end, int radix) override;
  int64_t strToI64(const qsChar* s, qsChar** end, int radix) override;
  uint64_t strToUI64(const char* s, char** end, int radix) override;
  uint64_t strToUI64(const qsChar* s, qsChar** end, int radix) override;
  double toDouble(const char* s) override;
  double toDouble(const qsChar* s) override;
  char* strTok(char* s, const char* delims) override;
  qsChar* strTok(qsChar* s, const qsChar* delims) override;
  void* memAlloc(size_t size) override;
  void memFree(void* p) override;
  void* memCalloc(size_t count, size_t size) override;
  int loadSettings() override;
  void printError(const char* file, int line, const char* text) override;
  void printErrorW(const char* file, int line, const qsChar* text) override;
  int trVPrintf(const char* file, unsigned line, const char* format, va_list args) override;
  int trVPrintfW(const char* file, unsigned line, const qsChar* format, va_list args) override;
  int nlErrorLogWriteW(const qsChar* text) override;
  int nlErrorLogWrite(const char* text) override;
  size_t msgTextW(qsChar* buffer, size_t chars, unsigned msgNum, va_list args) override;
  size_t msgText(char* buffer, size_t size, unsigned msgNum, va_list args) override;
  int msgPrint(unsigned msgNum, va_list args) override;
  int msgPrintTo(FILE* stream, unsigned msgNum, va_list args) override;
  int cmdExecute(const char* command, int flags) override;
  int mutexInit(psMutex* m, int flags) override;
  int mutexDestroy(psMutex* m) override;
  int mutexLock(psMutex* m) override;
  int mutexUnlock(psMutex* m) override;
  PiObj* createPlugin(uint8_t type, int* rc) override;
  void deletePlugin(PiObj* obj) override;

  virtual int piIsTypeAvailable(uint8_t type);                                 // 77
  // A hardware snapshot object with the trace state's current file name and
  // this facade (the disk-mapping layer's services; 991 until registered).
  virtual int newHdwObject(void** out, uint32_t flags);                         // 78
  virtual void deleteHdwObject(void* obj);                                      // 79
  virtual int hdwOpen(void* obj, void* parms);                                  // 80
  virtual int hdwClose(void* obj);                                              // 81
  virtual int hdwStatus(void* obj, void* status);                               // 82
  virtual int hdwPerformAction(void* obj, int action, void* parms);             // 83
  // Among the registered snapshot plug-ins, the first whose provider block
  // has kind 1 and the subtype as its provider code, created as in slot 75.
  // 665 when none matches; null (rc untouched) without rc or without any
  // snapshot plug-in.
  virtual PiObj* createPluginBySubtype(int* rc, uint32_t subtype);              // 84

  // The settings, for the components that read them.
  uint8_t traceFlag(int index) const;
  // Entry i of the test block: its set byte and value.
  void testFlag(int index, uint8_t* set, int32_t* value) const;
  const uint8_t* workArea() const;
  // Client initialisation's texts (CU_TEXT_*): stored cut to kCuTextBytes-1.
  void setText(int which, const char* text);
  std::string text(int which) const;

 private:
#pragma pack(push, 1)
  struct Settings {
    uint8_t traceFlags[kCuTraceBlockSize];
    uint8_t testFlags[kCuTestEntries * kCuTestEntrySize];
    uint8_t* workArea;
  } s_;
#pragma pack(pop)
};

// The hardware snapshot objects of the disk-mapping layer, which lies above
// this library and registers them. Unregistered entries answer 991.
struct cuHdwServices {
  int (*newObject)(void** out, const char* traceFileName, ClientUtil* util, uint32_t flags);
  void (*deleteObject)(void* obj);
  int (*open)(void* obj, void* parms);
  int (*close)(void* obj);
  int (*status)(void* obj, void* status);
  int (*performAction)(void* obj, int action, void* parms);

  template <class F>
  static void forEachMember(F&& f) {
    f("newObject", &cuHdwServices::newObject);
    f("deleteObject", &cuHdwServices::deleteObject);
    f("open", &cuHdwServices::open);
    f("close", &cuHdwServices::close);
    f("status", &cuHdwServices::status);
    f("performAction", &cuHdwServices::performAction);
  }
};
// Takes the table's non-null members (copied); the others stay as they
// are. Null resets every member to the not-built answer.
void cuRegisterHdwServices(const cuHdwServices* services);
// The members in force (null: not built).
const cuHdwServices& cuHdwServicesInForce();

// The process's facade: created by client initialisation, deleted at
// termination; null outside.
ClientUtil* qsGetClientUtil();
void qsSetClientUtil(ClientUtil* util);
