// Log records and the entry writers.
#include "common/nls/logs.h"

#include <cstring>
#include <ctime>
#include <string>

#include "common/nls/msg_format.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/util/rc.h"

namespace {

logFileRec gErrorLog;
logFileRec gSchedLog;
logFileRec gAuditLog;

void DefaultDateTime(char* date, size_t dateSize, char* time, size_t timeSize) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(date, dateSize, "%m/%d/%Y", &tm);
  std::strftime(time, timeSize, "%H:%M:%S", &tm);
}

utDateTimeTexts gDateTime = DefaultDateTime;

}  // namespace

logFileRec* nlErrorLogRec() { return &gErrorLog; }
logFileRec* nlSchedLogRec() { return &gSchedLog; }
logFileRec* nlAuditLogRec() { return &gAuditLog; }

void utSetLogParms(logFileRec* rec, uint32_t maxSize, const char* pruneSaveName, int retainDays,
                   char pruneMode, uint32_t auditSize, int wide) {
  rec->maxSize = maxSize;
  rec->pruneSaveName = pruneSaveName;
  rec->retainDays = retainDays;
  rec->pruneMode = pruneMode;
  rec->auditSize = auditSize;
  rec->wide = wide;
  rec->isOpen = 0;
  rec->wrapping = 0;
  rec->lastError = 0;
  rec->stream = nullptr;
}

std::FILE* utOpenLogFileA(logFileRec* rec, const char* name) {
  if (name == nullptr || *name == '\0' || std::strlen(name) > kLogMaxName) return nullptr;
  std::snprintf(rec->fileName, sizeof rec->fileName, "%s", name);
  rec->stream = std::fopen(name, rec->wide ? "ab" : "a");
  if (rec->stream == nullptr) return nullptr;
  rec->isOpen = 1;
  return rec->stream;
}

std::FILE* utOpenLogFile(logFileRec* rec, const qsChar* name) {
  std::string n = nlReplaceUnconvertible(name);
  return utOpenLogFileA(rec, n.c_str());
}

void utCloseLogFile(logFileRec* rec) {
  if (rec->stream != nullptr) std::fclose(rec->stream);
  rec->stream = nullptr;
  rec->isOpen = 0;
}

int nlErrorLogWrite(const char* text) {
  if (text == nullptr) return RC_INVALID_PARM;
  if (gErrorLog.isOpen != 1 || gErrorLog.stream == nullptr) return 0;
  char date[64], time[64];
  gDateTime(date, sizeof date, time, sizeof time);
  size_t len = std::strlen(text);
  int n = std::fprintf(gErrorLog.stream, "%s %s %s%s", date, time, text,
                       len > 0 && text[len - 1] == '\n' ? "" : "\n");
  std::fflush(gErrorLog.stream);
  return n < 0 ? RC_LOG_WRITE_FAILED : n;
}

int nlErrorLogWriteW(const qsChar* text) {
  if (text == nullptr) return RC_INVALID_PARM;
  return nlErrorLogWrite(nlReplaceUnconvertible(text).c_str());
}

int nlSchedLogWrite(const char* text) {
  (void)text;
  return 0;
}
int nlSchedLogWriteW(const qsChar* text) {
  (void)text;
  return 0;
}
int nlAuditLogWrite(const char* text) {
  (void)text;
  return 0;
}
int nlAuditLogWriteW(const qsChar* text) {
  (void)text;
  return 0;
}

void nlSetLogging(int on) {
  gErrorLog.isOpen = on ? (gErrorLog.stream != nullptr) : 0;
  gSchedLog.isOpen = on ? (gSchedLog.stream != nullptr) : 0;
}

void utCheckWrap(logFileRec*, uint32_t) {}
void utSetNextWrite(logFileRec*) {}
int utBuildPath(const char*) { return -1; }
int utPruneLog(logFileRec*, const char*, const char*, std::FILE*, int) { return -1; }
void utSetDayClock(utDayClock) {}
void utSetDateTimeTexts(utDateTimeTexts fn) { gDateTime = fn != nullptr ? fn : DefaultDateTime; }
void utResetLogState() {}
