#include "operation/progress/rc_log.h"

#include <memory>
#include <new>
#include <string>

#include "common/trace/trace.h"
#include "host/utf.h"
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

// What the texts of the messages the return-code map names take as
// inserts: three wide names, as most do; the code (%d) and a wide name
// (1113); one multibyte text (%s: 1403, 1404, 14999).
enum { kThreeNames, kCodeAndName, kOneNarrowText };
int ownInserts(int msgNum) {
  switch (msgNum) {
    case 1113:
      return kCodeAndName;
    case 1403:
    case 1404:
    case 14999:
      return kOneNarrowText;
    default:
      return kThreeNames;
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
  if (const int own = ownInserts(msgNum); own != kThreeNames) {
    // A message whose text takes other inserts than three names gets them
    // in its own types: the code and the first text, or the first text as
    // multibyte text.
    const std::string mb = host::toUtf8(t1);
    if (own == kCodeAndName) cuLogEvent(flags, sess, msgNum, rc, t1);
    else cuLogEvent(flags, sess, msgNum, mb.c_str());
  } else if (single) {
    if (codeByte) cuLogEvent(flags, sess, msgNum, t1, low);
    else cuLogEvent(flags, sess, msgNum, t1);
  } else {
    if (codeByte) cuLogEvent(flags, sess, msgNum, t1, t2, t3, low);
    else cuLogEvent(flags, sess, msgNum, t1, t2, t3);
  }
  if (sess != nullptr) sessLock(sess, FREELOCK);
}
