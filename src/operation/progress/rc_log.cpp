#include "operation/progress/rc_log.h"

#include <memory>
#include <new>

#include "common/trace/trace.h"
#include "session/core/sess.h"
#include "session/verbs/cu_event_log.h"

namespace {

bool singleInsertCode(int rc) {
  switch (rc) {
    case 124: case 133: case 600: case 601: case 919: case 4358:
      return true;
    default:
      return false;
  }
}

}  // namespace

void DccRCLog::ccLog(Sess* sess, uint8_t kind, int msgNum, int rc, const qsChar* text1,
                     const qsChar* text2, const qsChar* text3, int32_t flag) {
  TRACE(TR_ENTER != 0 || TR_DEBUG != 0, "Enter DccRCLog::ccLog, msg = %d\n", msgNum);
  std::unique_ptr<qsChar[]> copy(new (std::nothrow) qsChar[RCLOG_TEXT_CHARS + 1]());
  if (copy == nullptr) return;
  if (text1 != nullptr) {
    for (size_t i = 0; i < RCLOG_TEXT_CHARS && text1[i] != 0; ++i) copy[i] = text1[i];
  }
  int flags = kind;
  if (flag != 0) flags |= 0x10;
  if (msgNum == 0) return;

  const bool single = singleInsertCode(rc);
  const qsChar* t1 = single ? (text1 != nullptr ? text1 : u"") : copy.get();
  const qsChar* t2 = text2 != nullptr ? text2 : u"";
  const qsChar* t3 = text3 != nullptr ? text3 : u"";
  const bool codeByte = msgNum == 14014 || msgNum == 14015;
  const int low = rc & 0xFF;

  if (sess != nullptr) sessLock(sess, GETLOCK);
  if (single) {
    if (codeByte) cuLogEvent(flags, sess, msgNum, t1, low);
    else cuLogEvent(flags, sess, msgNum, t1);
  } else {
    if (codeByte) cuLogEvent(flags, sess, msgNum, t1, t2, t3, low);
    else cuLogEvent(flags, sess, msgNum, t1, t2, t3);
  }
  if (sess != nullptr) sessLock(sess, FREELOCK);
}
