// The exit code of the backup and restore drivers: the client's process
// return code, decided in one place from what the run came to.
//
//    0  every object went (backed up, restored);
//    4  the operation ran to its end and objects were skipped (an existing
//       file kept, an object passed over at a prompt), none failed;
//    8  the operation ran to its end and objects or operands failed (each
//       told by name on the console and in the error log);
//   12  the operation did not run or ended before it was done: the client
//       did not start, the sign-on failed, the session broke, a request
//       could not go on, or the user stopped it.
// Besides, 2: arguments the driver cannot take (tool_usage.h).
//
// The help texts end with kToolExitCodesHelp.
#pragma once

#include <cstdio>
#include <string>

#include "common/nls/nl_message.h"
#include "common/nls/rc_map.h"
#include "common/util/rc.h"

enum : int {
  TOOL_EXIT_OK = 0,
  TOOL_EXIT_SKIPPED = 4,
  TOOL_EXIT_FAILED = 8,
  TOOL_EXIT_SEVERE = 12,
};

constexpr char kToolExitCodesHelp[] =
    "Exit codes: 0 every object went; 4 objects were skipped (none failed);\n"
    "8 objects or paths failed (each is told, and the error log says why);\n"
    "12 the operation did not run or ended early (the client did not start, the\n"
    "sign-on failed, the session broke, or it was stopped); 2 arguments it cannot\n"
    "take.\n";

// What a run came to.
struct ToolOutcome {
  int failed = 0;   // objects and operands that failed, each reported
  int skipped = 0;  // objects skipped, each reported
  int endedRc = 0;  // the code that ended the operation before it was done, or 0
  std::string endedWhy;  // for a session's failure, the text of the code's message
};

// The exit code of an outcome.
inline int toolExitCode(const ToolOutcome& o) {
  if (o.endedRc != 0) return TOOL_EXIT_SEVERE;
  if (o.failed > 0) return TOOL_EXIT_FAILED;
  if (o.skipped > 0) return TOOL_EXIT_SKIPPED;
  return TOOL_EXIT_OK;
}

// The code that ended the operation, and for a session's failure (a
// negative code: the server could not be reached or stopped answering; 500:
// a session that broke could not be opened again) the
// text of the code's message, taken while the client is still up: a run
// nobody watched says on the console why it ended (the error log has the
// details).
inline void toolNoteEnded(ToolOutcome* o, int rc) {
  o->endedRc = rc;
  o->endedWhy.clear();
  if (rc >= 0 && rc != RC_SESS_REOPEN_FAILED) return;
  char* why = nullptr;
  nlMessage(&why, static_cast<unsigned>(DccRCMap::ccMap(rc)));
  if (why == nullptr) return;
  o->endedWhy = why;
  nlFree(why);
  while (!o->endedWhy.empty() && (o->endedWhy.back() == '\n' || o->endedWhy.back() == ' '))
    o->endedWhy.pop_back();
}

// Prints the run's last line and answers its exit code: the engine's code
// that ended it, when one did (with its message for a session's failure),
// and the exit code with its meaning.
inline int toolFinish(const ToolOutcome& o) {
  const int code = toolExitCode(o);
  if (o.endedRc != 0) std::printf("The operation ended early: return code %d.\n", o.endedRc);
  if (o.endedRc != 0 && !o.endedWhy.empty()) std::printf("%s (the error log says more)\n", o.endedWhy.c_str());
  static const char* const kMeaning[] = {"every object went", "objects were skipped",
                                         "objects or paths failed", "the operation did not complete"};
  std::printf("Exit code %d: %s.\n", code, kMeaning[code / 4]);
  return code;
}
