// Making a session usable before an operation: a session that is not
// signed on (never opened, dropped by the server or timed out) signs on
// again, the proxy sign-on to another node is begun, renewed or ended to
// match the as-node setting, the server's option set and policy set are
// fetched again, and a LAN-free session that cannot reach its storage agent
// falls back to a direct connection. For long operations a lost connection
// is reopened for COMMRESTARTDURATION minutes (0 never, 9999 without
// limit) in steps of COMMRESTARTINTERVAL seconds, on host::clock(), while a
// progress callback shows the time left and may stop the wait.
//
// Runs on the thread that uses the session; callers that share it hold its
// lock.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/rc.h"

struct Sess;

// Progress phases.
enum : int {
  REOPEN_PHASE_START = 1,
  REOPEN_PHASE_WAITING = 2,   // once a second, text: the time left in the interval
  REOPEN_PHASE_ENDED = 3,     // the server ended the session
  REOPEN_PHASE_RECONNECTED = 4,
  REOPEN_PHASE_GAVE_UP = 5,
};

// Any answer other than 140 stops the reopening and is returned.
using sessProgressFn = int (*)(Sess* sess, int phase, void* word, const qsChar* text);

// 0 when the session is usable, else a return code (the session closed).
// requery 1 fetches the server's option set and policy set again.
int checkSession(Sess* sess, int requery);
// checkSession, reopening after a communication failure (a negative code):
// 0, 500, 69 or another code.
int CheckSession2(Sess* sess, void* reserved, sessProgressFn progress, void* word);
// Reopens a dropped session with OpenSess, restarting the proxy.
int scReopenSession(Sess* sess, sessProgressFn progress, void* word);
// checkSession with the LAN-free retry rules.
int CheckAndSwitchSession(Sess* sess, int requery, int force);
// Brings the proxy state in line with the as-node setting.
int AsNodeCheck(Sess* sess);
