// Event messages for the server's activity log.
#include "session/verbs/cu_event_log.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <string>

#include "common/nls/event_report.h"
#include "common/nls/nl_message.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "options/opt_struct.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/wire/verb_fields.h"
#include "trace/verb_codes.h"

namespace {

// Formats a message once into a work buffer, inserts first and text last, then delivers that
// result to the system log, the server or the session's cache. The server flag is settled before
// formatting, so later steps rely on it to mean that a session exists. An overlong message goes
// back through cuLogEvent as a shortened substitute, and the caller still gets the too-long code.
constexpr size_t kWorkBytes = 51706;
// Sized for the largest verb: 30 fixed bytes plus the longest accepted message, 3512 bytes, make
// 3542.
constexpr size_t kEventVerbBytes = 3542;
constexpr size_t kShortPart = 200;
constexpr size_t kShortMax = 1600;
constexpr int kSystemLogError = 6;

// Owns both work buffers so that each early return frees them.
struct WorkBuffers {
  unsigned char* text = nullptr;
  qsChar* wide = nullptr;
  ~WorkBuffers() {
    delete[] text;
    delete[] wide;
  }
};

int logEventV(int flags, Sess* sess, int msgNum, va_list ap) {
  // The null test must stay first, as the other two tests use the session. Dropping the flag is
  // not an error: the system log may still be written and the call can still succeed.
  if ((flags & EVENT_TO_SERVER) != 0 &&
      (sess == nullptr || !sessTestFuncMap(sess, FUNC_ENHANCED_SIGNON) ||
       !sessIsEventEnabled(sess, msgNum))) {
    flags &= ~EVENT_TO_SERVER;
  }
  WorkBuffers work;
  work.text = new (std::nothrow) unsigned char[kWorkBytes]();
  work.wide = new (std::nothrow) qsChar[kWorkBytes]();
  if (work.text == nullptr || work.wide == nullptr) return RC_EVENT_NO_MEMORY;

  nlEventRecord rec;
  rec.msgNum = static_cast<uint16_t>(msgNum);
  rec.flags = NL_EVT_TYPED_INSERTS;
  va_list copy;
  // Formatting consumes the copy, leaving the original list for cuLogEvent to end.
  va_copy(copy, ap);
  const int formatted = nlLogPrintf(&rec, work.text, static_cast<uint16_t>(kWorkBytes), copy);
  va_end(copy);
  if (formatted <= 0) {
    TRACE(TR_EVENT, "nlLogPrint() returned zero size.\n");
    return RC_EVENT_EMPTY;
  }
  const size_t n = static_cast<size_t>(formatted);
  const size_t textLen = rec.textLen <= n ? rec.textLen : n;
  // The text is the tail of the formatted bytes: with n 300 and textLen 120 it starts at 180,
  // after the inserts.
  const unsigned char* text = work.text + (n - textLen);

  if (n >= CU_EVENT_MAX_LENGTH) {
    TRACE(TR_EVENT, "unable to log msg %d size %d to server: too long\n", msgNum,
          static_cast<int>(n));
    auto* shortText = new (std::nothrow) char[kShortMax]();
    if (shortText == nullptr) return RC_EVENT_NO_MEMORY;
    const size_t head = textLen < kShortPart ? textLen : kShortPart;
    std::string s(reinterpret_cast<const char*>(text), head);
    s += "...";
    // The tail is counted back from the end of the whole message. This branch has n of at least
    // 3513, so the subtraction cannot go below zero.
    s.append(reinterpret_cast<const char*>(work.text + (n - kShortPart)), kShortPart);
    // At most 200 + 3 + 200 = 403 bytes are copied into a zeroed buffer, so the insert stays
    // terminated.
    std::memcpy(shortText, s.data(), s.size() < kShortMax ? s.size() : kShortMax - 1);
    cuLogEvent(flags, sess, CU_EVENT_TOO_LONG_MSG, shortText);
    delete[] shortText;
    return RC_EVENT_TOO_LONG;
  }

  if ((flags & EVENT_TO_SYSTEM_LOG) != 0) {
    const int wanted = sess != nullptr && sess->options != nullptr ? sess->options->v.eventlogging : 0;
    std::string mb(reinterpret_cast<const char*>(text), textLen);
    const long w = qstr::MbToWide(work.wide, mb.c_str(), kWorkBytes - 1);
    // A failed conversion skips just the system log; delivery to the server goes on.
    if (w >= 0) {
      work.wide[w] = 0;
      nlReportEvent(kSystemLogError, work.wide, wanted);
    }
  }
  if ((flags & EVENT_TO_SERVER) == 0) return RC_OK;

  const bool cache = (flags & EVENT_CACHE) != 0;
  uint8_t own[kEventVerbBytes];
  // A cached event is built in a local buffer, leaving the session's send buffer untouched.
  uint8_t* v = cache ? own : sessGetBuffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  // Clearing also supplies the empty third descriptor and the zero bytes after it, which are not
  // set below.
  std::memset(v, 0, kEventVerbBytes);
  putU16BE(v + 4, static_cast<uint16_t>(msgNum));
  v[6] = rec.sevCode;
  putU16BE(v + 7, rec.insertCount);
  v[9] = CS_ASCII;
  uint16_t running = 0;
  // Both descriptors share the running offset, so the inserts must be described before the text,
  // matching their order in the data copied below.
  cuSetVerbFieldDesc(v + 10, &running, static_cast<uint16_t>(n - textLen));
  cuSetVerbFieldDesc(v + 14, &running, static_cast<uint16_t>(textLen));
  std::memcpy(v + VBLEN_EventLog, work.text, n);
  verbPutHeader(v, VB_EventLog, static_cast<uint32_t>(VBLEN_EventLog + n));
  if (cache) {
    const int rc = sessCacheEvent(sess, v);
    if (rc == RC_OK) TRACE(TR_EVENT, "Event has been cached.\n");
    return rc;
  }
  const int rc = sessSendVerb(sess, v);
  if (rc == RC_OK) TRACE(TR_EVENT, "Event has been sent to Server.\n");
  return rc;
}

}  // namespace

int cuLogEvent(int flags, Sess* sess, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  const int rc = logEventV(flags, sess, msgNum, ap);
  va_end(ap);
  return rc;
}
