// The end of an operation: the last merge, the front end's final state,
// the summary lines for the server's activity log and the trace, and the
// HTML report.
#include "operation/progress/final_stats.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common/nls/event_report.h"
#include "common/nls/logs.h"
#include "common/nls/natfmt.h"
#include "common/nls/nl_message.h"
#include "common/trace/instr.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/fcg_list.h"
#include "common/util/rc.h"
#include "host/clock.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "operation/progress/status_block.h"
#include "operation/progress/status_output.h"
#include "operation/progress/task_status.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/core/func_map.h"
#include "session/signon/sc_check.h"
#include "session/signon/sc_signon.h"
#include "session/verbs/cu_event_log.h"

namespace {

// Copies each byte into one UTF-16 unit without decoding, so it is right only for ASCII; the
// callers here pass numbers and units from snprintf.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The message text is copied before nlFreeW releases it, so callers own nothing. A message that
// yields no text becomes an empty string.
std::u16string messageText(unsigned msgNum, const qsChar* insert = nullptr) {
  qsChar* text = nullptr;
  if (insert != nullptr) nlMessageW(&text, msgNum, insert);
  else nlMessageW(&text, msgNum);
  std::u16string out = text != nullptr ? text : u"";
  nlFreeW(text);
  return out;
}

}  // namespace

// Replaces the characters that HTML gives a meaning, then converts to UTF-8. The loop reads the
// original text and appends to a second string, so the ampersand of an inserted entity is not
// escaped again.
std::string ccHtmlText(const std::u16string& text) {
  std::u16string escaped;
  for (char16_t c : text) {
    switch (c) {
      case u'&': escaped += u"&amp;"; break;
      case u'<': escaped += u"&lt;"; break;
      case u'>': escaped += u"&gt;"; break;
      case u'"': escaped += u"&quot;"; break;
      case u'\'': escaped += u"&#39;"; break;
      default: escaped.push_back(c); break;
    }
  }
  return host::toUtf8(escaped);
}

// A separator goes in wherever a multiple of three digits is left: for 1234567 that is at i = 1
// (six left) and i = 4 (three left), giving 1,234,567 with a comma. A separator of 0 leaves the
// digits unbroken.
std::u16string ccFormatCount(uint64_t n) {
  std::string digits = std::to_string(n);
  std::u16string out;
  const qsChar sep = nlsThousandsSeparator();
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0 && sep != 0) out.push_back(sep);
    out.push_back(static_cast<char16_t>(digits[i]));
  }
  return out;
}

// Below 1024 the exact count is shown, which also ensures that the loop runs at least once and
// unit leaves -1 before it indexes kUnits. 1536 gives "1.50 KB". Division stops at TB, so larger
// values just grow in that unit, and rounding can show 1048575 as "1024.00 KB".
std::u16string ccFormatBytes(uint64_t n) {
  static const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  if (n < 1024) return ccFormatCount(n) + u" B";
  double v = static_cast<double>(n);
  int unit = -1;
  while (v >= 1024.0 && unit < 3) {
    v /= 1024.0;
    ++unit;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %s", v, kUnits[unit]);
  return widen(buf);
}

std::u16string ccFormatRate(uint64_t bytes, double micros) {
  char buf[64];
  const double kbPerSec = micros > 0.0 ? (static_cast<double>(bytes) / 1024.0) / (micros / 1e6) : 0.0;
  std::snprintf(buf, sizeof buf, "%.2f KB/sec", kbPerSec);
  return widen(buf);
}

// Puts the report in the error log's directory: the cut keeps the last separator, so
// C:\logs\err.log leads to C:\logs\qelreport.html before the mapping to a Linux path. Returns an
// empty string when that mapping fails.
std::string ccReportPath(const qsChar* errorLogName) {
  std::u16string log = errorLogName != nullptr ? errorLogName : u"";
  const size_t cut = log.find_last_of(u"\\/");
  // A log name without a directory lies in the current one: so does the report.
  std::u16string name = cut == std::u16string::npos ? u"" : log.substr(0, cut + 1);
  name += u"qelreport.html";
  std::string path;
  if (host::clientPathToLinux(name, &path) != 0) return "";
  return path;
}

// Builds the whole page in memory from the totals and touches the disk only at the end. Texts from
// messages and failure entries go through ccHtmlText, which new inserts need too. Returns 0 or the
// code of the file step that failed.
uint32_t ccWriteReport(const std::string& path, DccStatusBlock* totals, int64_t wallSeconds) {
  std::string html;
  std::time_t t = static_cast<std::time_t>(wallSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  // The page opens with a comment holding local date, time and the done count as plain numbers.
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  char head[128];
  std::snprintf(head, sizeof head, "<!-- %d %d %d %d %d %d %d -->\n", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, totals->done);
  html += head;
  // activeElapsed is in microseconds and the fraction is dropped: 125.9 seconds become 125, shown
  // as 2 minutes and 5 seconds. Minutes are not carried into hours, so two hours read as 120
  // minutes.
  const uint64_t activeSeconds = static_cast<uint64_t>(totals->activeElapsed / 1e6);
  const std::u16string failures = ccFormatCount(totals->failures != nullptr ? totals->failures->count() : 0);
  const std::u16string minutes = ccFormatCount(activeSeconds / 60);
  const std::u16string seconds = ccFormatCount(activeSeconds % 60);
  const std::u16string done = ccFormatCount(static_cast<uint64_t>(totals->done));
  std::u16string summary;
  {
    // The description is an extra first insert, so a missing or empty one needs a message of its
    // own, 11618, with the remaining four inserts in the same order.
    qsChar* text = nullptr;
    if (totals->description != nullptr && totals->description[0] != 0)
      nlMessageW(&text, 11617, totals->description, failures.c_str(), minutes.c_str(),
                 seconds.c_str(), done.c_str());
    else
      nlMessageW(&text, 11618, failures.c_str(), minutes.c_str(), seconds.c_str(), done.c_str());
    summary = text != nullptr ? text : u"";
    nlFreeW(text);
  }
  const std::u16string bytes = ccFormatBytes(totals->bytesTransferred);
  const std::u16string rate = ccFormatRate(totals->bytesTransferred, totals->activeElapsed);
  html +=
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
      "\"http://www.w3.org/TR/html4/loose.dtd\">\n"
      "<html>\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n";
  html += "<title>" + ccHtmlText(messageText(11627)) + "</title>\n";
  html +=
      "<style type=\"text/css\">\nh2 {color: #17497C;}\nh3 {color: #17497C;}\n"
      "body {font-family: Arial; font-size: 14px;}\n</style>\n</head>\n"
      "<body bgcolor=#FFFFFF text=#000000>\n";
  html += "<h2><u>" + ccHtmlText(messageText(11615)) + "</u></h2>\n";
  html += ccHtmlText(messageText(11616)) + "\n";
  html += "<h3>" + ccHtmlText(messageText(11628)) + "</h3>\n";
  html += ccHtmlText(summary) + "<br>\n";
  html += "<h3>" + ccHtmlText(messageText(11629)) + "</h3>\n";
  html += ccHtmlText(messageText(11619, bytes.c_str())) + "<br>\n";
  html += ccHtmlText(messageText(11625, rate.c_str())) + "\n";
  // The table and the link to the error log appear only when there are failure entries. An entry's
  // null text becomes an empty cell, which keeps the two columns aligned.
  if (totals->failures != nullptr && totals->failures->count() > 0) {
    html += "<h3>" + ccHtmlText(messageText(11661)) + "</h3>\n";
    html += "<table width=75% border=1 cellspacing=0 cellpadding=2>\n<tr>\n";
    html += "  <td bgcolor=#A5C3D1>" + ccHtmlText(messageText(11622)) + "</td>\n";
    html += "  <td bgcolor=#A5C3D1>" + ccHtmlText(messageText(11624)) + "</td>\n</tr>\n";
    DFcgLinkedListIterator it(totals->failures);
    for (it.first(); !it.isDone(); it.next()) {
      auto* e = static_cast<DccFailureEntry*>(it.currentItem());
      html += "<tr>\n   <td>" + ccHtmlText(e->text1 != nullptr ? e->text1 : u"") + "</td>\n";
      html += "   <td>" + ccHtmlText(e->text2 != nullptr ? e->text2 : u"") + "</td>\n</tr>\n";
    }
    html += "</table>\n<br>\n<a href=\"qelerror.log\">" + ccHtmlText(messageText(11626)) + "</a>\n";
  }
  html += "</body>\n</html>\n";

  // Written whole beside the old report and renamed over it: a failed
  // write keeps the previous report.
  host::AtomicReplace replace(path);
  uint32_t rc = replace.begin();
  // Each step runs only while rc is still 0. When begin or writeAll fails, abandon takes the place
  // of commit, and the first failing code is the one traced and returned.
  if (rc == 0) rc = replace.file()->writeAll(html);
  if (rc == 0) rc = replace.commit();
  else replace.abandon();
  if (rc != 0) TRACE(TR_GENERAL, "ccWriteReport(): the report was not written, error %u\n", rc);
  return rc;
}

namespace {

struct DoneMessage {
  int msg;
  int statsIndex;  // server statistics count for the byte line; -1: none
};

// Chooses the message that reports the done count and the serverStats slot that goes with it.
// Operation 5, for example, gives 14955 and slot 3; operations 4, 36 and 41 have no slot and so
// never get the 14971 line.
DoneMessage doneMessage(int32_t op) {
  switch (op) {
    case 0: case 1: case 2: case 14: case 15: case 16: case 17: case 21: case 25: case 26:
    case 27: case 29: case 39: case 42:
      return {14954, 2};
    case 4: case 36: case 41: return {14957, -1};
    case 5: case 20: case 22: case 28: case 40: return {14955, 3};
    case 6: return {14956, 3};
    default: return {14953, 2};
  }
}

// One summary line: its message number and its insert.
struct Line {
  int msg;
  std::string text;  // multibyte insert
  // Used instead of text when isPercentLine accepts msg; otherwise it stays 0 and is ignored.
  int number;        // for the percentage lines
};

std::string elapsedText(const DccStatusBlock* t) {
  char buf[32];
  const qsChar sep16 = u':';
  std::snprintf(buf, sizeof buf, "%02u%c%02u%c%02u", t->elapsedHours, static_cast<char>(sep16),
                t->elapsedMinutes, static_cast<char>(sep16), t->elapsedSeconds);
  return buf;
}

// Builds the summary once, in display order, so that the server log and the trace show the same
// lines. The first switch picks the object counts by operation; the block after it adds bytes,
// times and rates.
std::vector<Line> summaryLines(const DccStatusBlock* t, bool lanFree) {
  const int32_t op = t->operationCode;
  const DoneMessage dm = doneMessage(op);
  const bool subfile = t->subfileStats != 0;
  // A negative count is shown as 0; cast straight to unsigned, -1 would print as
  // 18446744073709551615.
  auto count = [](int64_t n) { return host::toUtf8(ccFormatCount(n < 0 ? 0 : static_cast<uint64_t>(n))); };
  std::vector<Line> lines;
  auto add = [&](int msg, std::string text, int number = 0) { lines.push_back({msg, std::move(text), number}); };
  switch (op) {
    case 4: case 5: case 6: case 22: case 35: case 36: case 40: case 41:
      add(dm.msg, count(t->done));
      add(14959, count(t->failed));
      // Operation 35 has no case in doneMessage, so its done count uses the default 14953; it is
      // also the only one of this group with a deleted line.
      if (op == 35) add(14960, count(t->deleted));
      break;
    case 17: case 20:
      add(dm.msg, count(t->done));
      add(14959, count(t->failed));
      break;
    case 28:
      // This operation gets a single line without an insert, chosen by whether anything failed;
      // the byte and time block below is skipped for it.
      add(t->failed == 0 ? 2029 : 2030, "");
      break;
    case 39:
      add(14952, count(t->inspected));
      add(dm.msg, count(t->done));
      add(14959, count(t->failed));
      break;
    default:
      add(14952, count(t->inspected));
      if (op == 26) add(14951, count(t->assigned));
      add(dm.msg, count(t->done));
      // By the messages' wording: rebound (kind 8), deleted, updated (kind 9).
      add(14958, count(t->committed8));
      add(14960, count(t->deleted));
      // In this branch 14957 carries the updated count; for operations 4, 36 and 41 the same
      // message carries the done count.
      add(14957, count(t->committed9));
      add(14970, count(t->committed5));
      add(14959, count(t->failed));
      if (subfile) add(14965, count(t->subfileCount));
      break;
  }
  if (op != 17 && op != 20 && op != 28) {
    add(14961, host::toUtf8(ccFormatBytes(t->bytesTransferred)));
    if (dm.statsIndex >= 0 && lanFree) add(14971, host::toUtf8(ccFormatBytes(t->serverStats[dm.statsIndex])));
    char secs[48];
    // Microseconds divided by 10000 are hundredths of a second, cut off and not rounded: 12345678
    // gives 1234, printed as "12.34".
    const uint64_t hundredths = static_cast<uint64_t>(t->transferTime / 10000.0);
    std::snprintf(secs, sizeof secs, "%llu.%02llu", static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100));
    add(14963, secs);
    // Both rates divide the same byte count: 14966 by the transfer time alone, 14967 by the whole
    // active time.
    add(14966, host::toUtf8(ccFormatRate(t->bytesTransferred, t->transferTime)));
    add(14967, host::toUtf8(ccFormatRate(t->bytesTransferred, t->activeElapsed)));
    if (op != 5 && op != 6 && op != 22) add(14968, "", t->compressionPercent);
    if (subfile) add(14969, "", t->subfileReductionPercent);
    add(14964, elapsedText(t));
  }
  return lines;
}

// Tells both output loops to pass a line's number instead of its text. A new percentage message
// added in summaryLines must be listed here as well, or its empty text would be sent.
bool isPercentLine(int msg) { return msg == 14968 || msg == 14969; }

// Session types: a scheduled node's session (non-interactive), and the
// ordinary one the summary is sent through when that one has gone.
constexpr uint8_t kSessScheduled = 5, kSessOrdinary = 4;
// The server function with which a session goes back to being scheduled.
constexpr int kFuncScheduledSessionType = 29;

}  // namespace

// Merges and displays the final totals, then sends the summary to the server, the HTML report, the
// trace and the event log in turn. The outcome of these steps does not reach the caller: both
// exits return RC_OK.
int DccTaskStatus::ccFinalStats() {
  if (attachOption_ == 1) {
    qsChar* text = nullptr;
    nlMessageW(&text, 11434);
    if (text != nullptr) nlSchedLogWriteW(text);
    nlFreeW(text);
  }
  // Held across the merge, the recomputation and the final display, so ccActionComplete gets
  // totals that include the last merge. It is released before any session traffic starts.
  if (lock_ != nullptr) pkAcquireMutex(lock_);
  ccUpdateStats();
  if (totals_ != nullptr) totals_->recompute();
  if (output_ != nullptr && totals_ != nullptr) output_->ccActionComplete(totals_);
  if (lock_ != nullptr) pkReleaseMutex(lock_);
  // With nothing inspected and statusKind14or37 at zero there is nothing to sum up, so no summary,
  // report or event is produced.
  if (totals_ == nullptr || (totals_->inspected == 0 && totals_->statusKind14or37 == 0))
    return RC_OK;

  // A bit mask of destinations. EVENT_TO_SERVER is cleared below when there is no session, its
  // lock is refused or checkSession fails; the lines are still passed to cuLogEvent with whatever
  // bits remain.
  int kind = attachMode_ == 1 ? 10 : EVENT_TO_SERVER;
  Sess* s = session_;
  // A scheduled session that no longer answers is opened again for the
  // summary as an ordinary one; it becomes scheduled again at the end.
  bool typeChanged = false;
  if (s != nullptr && sessGetUint8(s, sessAttrId::sessType) == kSessScheduled && scIsSessionAlive(s) == 0) {
    sessSetUint8(s, sessAttrId::sessType, kSessOrdinary);
    typeChanged = true;
  }
  bool locked = false;
  if (s != nullptr && sessLock(s, GETLOCK) == 0) {
    // Set before checkSession is called, because the lock is held and has to be released even when
    // that check fails.
    locked = true;
    if (checkSession(s, 0) != 0) kind &= ~EVENT_TO_SERVER;
  } else {
    kind &= ~EVENT_TO_SERVER;
  }
  // The session's own options come first, then the active ones. The result may still be null,
  // which the report condition tests before it reads clientview.
  optStruct* opt = s != nullptr && s->options != nullptr ? s->options : optGetActiveOptions();
  const int32_t op = totals_->operationCode;
  const bool report = (op == 0 || op == 1 || op == 2 || op == 14 || op == 15 || op == 21) &&
                      opt != nullptr && opt->v.clientview == 1;
  const bool lanFree = s != nullptr && sessGetUint8(s, sessAttrId::sessMode) == 1;
  const std::vector<Line> lines = summaryLines(totals_, lanFree);
  for (const Line& l : lines) {
    if (l.msg == 2029 || l.msg == 2030) cuLogEvent(kind, s, l.msg);
    else if (isPercentLine(l.msg)) cuLogEvent(kind, s, l.msg, l.number);
    else cuLogEvent(kind, s, l.msg, l.text.c_str());
  }
  // Released before the report and trace work, which do not need the session; the flush further
  // down takes the lock again.
  if (locked) sessLock(s, FREELOCK);

  if (report) {
    // The result is not used: a report that could not be written is traced by ccWriteReport and
    // the rest of the summary goes on.
    ccWriteReport(ccReportPath(opt->v.errorlogname), totals_, host::wallMicros() / 1000000);
  }
  // The same lines to the trace (STATS) and to the end of the
  // instrumentation report (when instrumentation is on).
  const bool instrumented = TF_INSTRUMENT.set != 0 && TF_INSTRUMENT.value != 0;
  if (TR_STATS || instrumented) {
    auto tell = [instrumented](const char* text) {
      if (text == nullptr) return;
      TRACE(TR_STATS, "%s", text);
      if (instrumented) instrAddText(text);
    };
    for (const Line& l : lines) {
      char* text = nullptr;
      if (isPercentLine(l.msg)) nlMessage(&text, l.msg, l.number);
      else nlMessage(&text, l.msg, l.text.c_str());
      tell(text);
      nlFree(text);
    }
    // The average object size goes only to the trace and the instrumentation report, not to the
    // server. The test prevents a division by zero; 10240 bytes over 4 objects give 2560, shown as
    // "2.50 KB".
    if (totals_->done != 0) {
      char* text = nullptr;
      const uint64_t avg = totals_->bytesBeforeCompression / static_cast<uint64_t>(totals_->done);
      nlMessage(&text, 14962, host::toUtf8(ccFormatBytes(avg)).c_str());
      tell(text);
      nlFree(text);
    }
  }
  // The summary's verbs leave now, not with the session's next verb.
  if (locked && sessLock(s, GETLOCK) == 0) {
    sessFlushVerb(s);
    sessLock(s, FREELOCK);
  }
  if (attachOption_ == 1) {
    qsChar* text = nullptr;
    nlMessageW(&text, 11435);
    if (text != nullptr) nlSchedLogWriteW(text);
    nlFreeW(text);
  }
  // The same statistics to the system's event log, when the options have
  // EVENTLOGGING on; what it answers changes nothing of the operation's.
  nlStatsEventValues values;
  totals_->statsEventValues(&values);
  (void)psLogStatsEvent(&values, s);
  // Only a type changed above is put back, and only if the session is still ordinary. A signed-on
  // session is closed before its type changes, and without the server function it stays ordinary.
  if (typeChanged && sessGetUint8(s, sessAttrId::sessType) == kSessOrdinary) {
    if (s->state == sSignedOn) sessClose(s);
    if (sessTestFuncMap(s, kFuncScheduledSessionType) == 1) {
      TRACE(TR_GENERAL, "ccFinalStats(): restoring the scheduled session type\n");
      sessSetUint8(s, sessAttrId::sessType, kSessScheduled);
    }
  }
  return RC_OK;
}
