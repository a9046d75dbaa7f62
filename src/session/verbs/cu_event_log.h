// Event messages for the server's activity log: cuLogEvent formats a
// repository message with its inserts and sends it as an EventLog verb,
// caches it in the session for a later sessFlushEvent, and/or writes it to
// the system event log.
//
// Layout (offsets from the first header byte, integers big-endian):
//   EventLog  0xE0  30  4 u16 eventNum, 6 severity, 7 u16 numInserts,
//       9 charSet (21), 10 desc inserts, 14 desc msgText, 18 desc
//       sourceTrail (0, 0); 22..29 zero; the data area at 30 holds the
//       formatted message: the typed insert items, then the text.
#pragma once

#include <cstddef>

#include "common/util/rc.h"

struct Sess;

// Flags of cuLogEvent.
enum : int {
  EVENT_TO_SYSTEM_LOG = 0x04,  // also the system event log (EVENTLOGGING on)
  EVENT_TO_SERVER = 0x08,
  EVENT_CACHE = 0x10,          // into the session's event cache, not sent now
};

// The first formatted length the server does not take.
constexpr size_t CU_EVENT_MAX_LENGTH = 3513;
// Message number of the shortened form of a message too long.
constexpr int CU_EVENT_TOO_LONG_MSG = 14999;

// Reports message msgNum with its inserts (as the repository's text takes
// them). EVENT_TO_SERVER is dropped without a session, when the server
// lacks function 6 or does not want the message (only 14000 to 14999, by
// the session's event vector). A message of CU_EVENT_MAX_LENGTH bytes or
// more is replaced by message 14999 whose one insert is the first 200
// bytes of its text, "..." and the last 200 bytes of the formatted message,
// and the result is 623. 0, or the failure's code.
int cuLogEvent(int flags, Sess* sess, int msgNum, ...);
