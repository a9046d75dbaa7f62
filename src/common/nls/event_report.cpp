/*
 * Puts messages and operation statistics into the system event log. A single message runs from
 * psLogEventMessage through psLogEventMessageV, which formats it, to nlReportEvent, which maps its
 * severity. Statistics take another path: psLogStatsEvent collects texts in a StatsTexts, in the
 * order in which they are to appear, and hands them over as one entry. It reaches the session only
 * through the shared table gStatsServices, so nlRegisterStatsEventServices has to run before it;
 * until then the answer is RC_NOT_BUILT.
 */
#include "common/nls/event_report.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/nls/dates.h"
#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/util/global_rc.h"
#include "common/util/mem.h"
#include "common/util/num_text.h"
#include "common/util/rc.h"
#include "platform/event_log.h"

namespace {

// The event log's severities: 0 information, 1 warning, 2 error.
int EventSeverity(int severity) {
  if (severity == 5) return 1;
  if (severity == 6 || severity == 7) return 2;
  return 0;
}

}  // namespace

int nlReportEvent(int severity, const qsChar* text, int wanted) {
  if (wanted == 0 || text == nullptr) return 0;
  return psReportEvent(text, EventSeverity(severity), 0);
}

int psLogEventMessageV(unsigned msgNum, int severity, int wanted, va_list ap) {
  // The return code is raised before `wanted` is looked at, so a caller that wants no event still
  // leaves msgNum behind.
  GlobalrC::instance()->set(msgNum);
  if (wanted == 0) return -1;
  qsChar* text = nullptr;
  size_t len = nlvLogMessageLenW(&text, msgNum, ap);
  // The result of the report is dropped: the caller gets the text's length even when the event log
  // refused the entry.
  if (text != nullptr) nlReportEvent(severity, text, wanted);
  nlFreeW(text);
  return static_cast<int>(len);
}

int psLogEventMessage(unsigned msgNum, int severity, int wanted, ...) {
  va_list ap;
  va_start(ap, wanted);
  int n = psLogEventMessageV(msgNum, severity, wanted, ap);
  va_end(ap);
  return n;
}

namespace {

nlStatsEventServices gStatsServices;

// Statistics event kinds of the entry.
constexpr int kStatsKindBackup = 2;
constexpr int kStatsKindRestore = 3;

// The byte count's field.
constexpr int kStatsBytesWidth = 12;

// Kind 3 (archive) is not in this list, so an archive takes the backup branch of psLogStatsEvent
// and differs there only in its name and in one message.
bool isRestoreKind(int32_t kind) { return kind == 5 || kind == 6 || kind == 20 || kind == 22; }

// The entry's texts, freed together.
class StatsTexts {
 public:
  // The object owns each text it holds, so an early return from psLogStatsEvent frees whatever was
  // added up to then.
  ~StatsTexts() {
    for (qsChar* t : texts_)
      if (t != nullptr) memFree(t, __FILE__, __LINE__);  // list() ends the texts with a null
  }
  // A copy of text; false without memory.
  bool add(const std::u16string& text) {
    // One character more than the text for the terminator: "Backup" has 6 characters and takes 14
    // bytes at two bytes each.
    auto* t = static_cast<qsChar*>(memAlloc((text.size() + 1) * sizeof(qsChar), __FILE__, __LINE__));
    if (t == nullptr) return false;
    std::memcpy(t, text.c_str(), (text.size() + 1) * sizeof(qsChar));
    texts_.push_back(t);
    return true;
  }
  // The message's text with its one insert; false without memory.
  template <typename Insert>
  bool addMessage(unsigned msgNum, Insert insert) {
    // The message buffer has to go back through nlFreeW, while the destructor uses memFree. The
    // text is therefore copied by add(), so that the list holds one kind of memory only.
    qsChar* text = nullptr;
    nlMessageW(&text, msgNum, insert);
    if (text == nullptr) return true;  // no repository has it: left out
    const bool ok = add(text);
    nlFreeW(text);
    return ok;
  }
  // Call this once, after the last add: the null it appends ends the list, and a later text would
  // stand behind it. The array and its texts stay owned by this object.
  qsChar** list() {
    texts_.push_back(nullptr);
    return texts_.data();
  }

 private:
  std::vector<qsChar*> texts_;
};

// A count with thousands separators.
std::string count(int32_t value) {
  char field[NUM_FIELD_WIDTH + 1];
  const char* t = numFormatInt(value, field, NUM_FIELD_WIDTH, 0);
  return t != nullptr ? t : "";
}

uint32_t low(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t high(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

std::string rate(uint64_t bytes, double micros) {
  char field[NUM_THROUGHPUT_CHARS + 1] = {};
  const char* t = numFormatThroughput(low(bytes), high(bytes), micros, field);
  std::string s = t != nullptr ? t : "";
  // Leading blanks of the formatted field are cut off, so that the rate stands directly in the
  // message text. A text of blanks alone is kept as it is.
  const size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? s : s.substr(first);
}

}  // namespace

void nlRegisterStatsEventServices(const nlStatsEventServices* services) {
  if (services == nullptr) gStatsServices = nlStatsEventServices{};
  else svcMerge(&gStatsServices, *services);
}

const nlStatsEventServices& nlStatsEventServicesInForce() { return gStatsServices; }

int psLogStatsEvent(const nlStatsEventValues* stats, Sess* session) {
  if (gStatsServices.eventLogging == nullptr) return RC_NOT_BUILT;
  if (stats == nullptr) return RC_INVALID_PARM;
  // Any answer but 1 means that event logging is off, which counts as success: 0 is returned
  // before any text is built.
  if (gStatsServices.eventLogging(session) != 1) return 0;
  const bool restore = isRestoreKind(stats->operationKind);
  const bool archive = stats->operationKind == 3;
  StatsTexts texts;
  bool ok = true;
  // From here on `ok` is chained with &&: after the first failed add, no further text is made, and
  // the single test at the end covers them all.
  if (!restore) ok = texts.add(archive ? u"Archive" : u"Backup");
  const qsChar* name = gStatsServices.objectName ? gStatsServices.objectName(session) : nullptr;
  ok = ok && texts.add(name != nullptr ? u" " + std::u16string(name) + u" " : u" ");

  char bytesField[kStatsBytesWidth + 1];
  const char* bytesText =
      numFormatSize(low(stats->bytesTransferred), high(stats->bytesTransferred), bytesField,
                    kStatsBytesWidth);
  const std::string bytes = bytesText != nullptr ? bytesText : "";
  char timeField[NUM_FIELD_WIDTH + 1];
  // Microseconds divided by 10,000 are hundredths of a second, cut to a whole number: 12,345,678
  // microseconds give 1234.
  const char* timeText = numFormatInt(static_cast<int32_t>(stats->transferMicros / 10000.0),
                                      timeField, NUM_FIELD_WIDTH, 2);
  const std::string seconds = timeText != nullptr ? timeText : "";
  qsDate elapsed{};
  elapsed.hour = stats->hours;
  elapsed.min = stats->minutes;
  elapsed.sec = stats->seconds;
  char elapsedText[kQsTimeTextMax];
  qsTimeToTextA(&elapsed, elapsedText);
  const bool extra = stats->extraCounters == 1;

  if (restore) {
    ok = ok && texts.addMessage(stats->operationKind == 6 ? MSG_STATS_RETRIEVED : MSG_STATS_RESTORED,
                                count(stats->done).c_str());
    ok = ok && texts.addMessage(MSG_STATS_FAILED, count(stats->failed).c_str());
  } else {
    ok = ok && texts.addMessage(MSG_STATS_INSPECTED, count(stats->inspected).c_str());
    ok = ok && texts.addMessage(archive ? MSG_STATS_ARCHIVED : MSG_STATS_BACKED_UP,
                                count(stats->done).c_str());
    ok = ok && texts.addMessage(MSG_STATS_REBOUND, count(stats->rebound).c_str());
    ok = ok && texts.addMessage(MSG_STATS_DELETED, count(stats->deleted).c_str());
    ok = ok && texts.addMessage(MSG_STATS_UPDATED, count(stats->updated).c_str());
    ok = ok && texts.addMessage(MSG_STATS_EXPIRED, count(stats->expired).c_str());
    ok = ok && texts.addMessage(MSG_STATS_FAILED, count(stats->failed).c_str());
    if (extra) ok = ok && texts.addMessage(MSG_STATS_SUBFILES, count(stats->subfileObjects).c_str());
  }
  ok = ok && texts.addMessage(MSG_STATS_BYTES, bytes.c_str());
  ok = ok && texts.addMessage(MSG_STATS_TRANSFER_TIME, seconds.c_str());
  // Both rates use the same byte count and differ only in the time: transferMicros for the network
  // rate, activeMicros for the aggregate rate.
  ok = ok && texts.addMessage(MSG_STATS_NETWORK_RATE,
                              rate(stats->bytesTransferred, stats->transferMicros).c_str());
  ok = ok && texts.addMessage(MSG_STATS_AGGREGATE_RATE,
                              rate(stats->bytesTransferred, stats->activeMicros).c_str());
  if (!restore) {
    ok = ok && texts.addMessage(MSG_STATS_COMPRESSION, static_cast<int>(stats->compressionPercent));
    if (extra)
      ok = ok && texts.addMessage(MSG_STATS_SUBFILE_REDUCTION, static_cast<int>(stats->subfileReduction));
  }
  ok = ok && texts.addMessage(MSG_STATS_ELAPSED, static_cast<const char*>(elapsedText));
  // An incomplete list is never reported; the destructor of `texts` frees what had been made.
  if (!ok) return RC_NO_MEMORY;
  psReportEventStrings(texts.list(), 0, restore ? kStatsKindRestore : kStatsKindBackup, 0);
  return 0;
}
