// Messages about failed objects for the server's activity log: a return
// code's message with the object's names as inserts, sent through the
// operation's session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

struct Sess;

// Characters of the first text that go into a multi-insert event.
constexpr size_t RCLOG_TEXT_CHARS = 9471;

class DccRCLog {
 public:
  // Sends message msgNum (nothing when 0) as an event of the given kind
  // (the flags of cuLogEvent; a nonzero flag adds the event cache bit).
  // Codes 124, 133, 600, 601, 919 and 4358 take text1 alone, whole; every
  // other code takes the first RCLOG_TEXT_CHARS characters of text1, text2
  // and text3 (missing ones as ""). Messages 14014 and 14015 take the low
  // byte of rc as a last insert. With a session its lock is held around the
  // send; without one the event goes to the local logs only. Reports
  // nothing back; any thread.
  static void ccLog(Sess* sess, uint8_t kind, int msgNum, int rc, const qsChar* text1,
                    const qsChar* text2, const qsChar* text3, int32_t flag);
};
