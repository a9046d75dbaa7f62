// The exit code of every developer driver (backuprun, restorerun, imagerun,
// signonrun), decided in this one table from what its operation came to:
// the code that ended the operation, the objects and operands that failed,
// the paths that named nothing, the objects skipped. The codes are the
// client's process return codes (GLOBAL_RC_*, common/util/global_rc.h);
// the rows are tried from the top and the first that holds gives the code:
//
//   12  a code ended the operation before it was done: the client did not
//       start, the sign-on failed, the session broke, a request could not
//       go on, or the user stopped it;
//    8  the operation ran to its end and objects or operands failed, or a
//       path named nothing (each told by name on the console and in the
//       error log);
//    4  the operation ran to its end and objects were skipped (an existing
//       file kept, an object passed over at a prompt), none failed;
//    0  every object went (backed up, restored).
// Besides, 2: arguments the driver cannot take (tool_usage.h).
//
// The help texts end with kToolExitCodesHelp; README.md says the same.
#pragma once

#include <cstdio>
#include <iterator>
#include <string>

#include "common/nls/nl_message.h"
#include "common/nls/rc_map.h"
#include "common/util/global_rc.h"
#include "common/util/rc.h"

enum : int {
  TOOL_EXIT_OK = GLOBAL_RC_OK,
  TOOL_EXIT_SKIPPED = GLOBAL_RC_SKIPPED,
  TOOL_EXIT_FAILED = GLOBAL_RC_WARNING,
  TOOL_EXIT_SEVERE = GLOBAL_RC_ERROR,
};

constexpr char kToolExitCodesHelp[] =
    "Exit codes: 0 every object went; 4 objects were skipped (none failed);\n"
    "8 objects or paths failed (each is told, and the error log says why);\n"
    "12 the operation did not run or ended early (the client did not start, the\n"
    "sign-on failed, the session broke, or it was stopped); 2 arguments it cannot\n"
    "take.\n";

// What an operation came to.
struct ToolOutcome {
  int endedRc = 0;  // the code that ended the operation before it was done, or 0
  std::string endedWhy;  // for a session's failure, the text of the code's message
  int failed = 0;   // objects and operands that failed, each reported
  int missing = 0;  // paths that named nothing to act on, each reported
  int skipped = 0;  // objects skipped, each reported
};

// The table: each row's test of the outcome, its code and what the code
// tells the user.
struct ToolExitRow {
  bool (*holds)(const ToolOutcome& o);
  int code;
  const char* meaning;
};
inline constexpr ToolExitRow kToolExitTable[] = {
    {[](const ToolOutcome& o) { return o.endedRc != 0; }, TOOL_EXIT_SEVERE, "the operation did not complete"},
    {[](const ToolOutcome& o) { return o.failed > 0 || o.missing > 0; }, TOOL_EXIT_FAILED,
     "objects or paths failed"},
    {[](const ToolOutcome& o) { return o.skipped > 0; }, TOOL_EXIT_SKIPPED, "objects were skipped"},
    {[](const ToolOutcome&) { return true; }, TOOL_EXIT_OK, "every object went"},
};

// The row of an outcome (the last row holds for any).
inline const ToolExitRow& toolExitRow(const ToolOutcome& o) {
  for (const ToolExitRow& row : kToolExitTable)
    if (row.holds(o)) return row;
  return kToolExitTable[std::size(kToolExitTable) - 1];
}

// The exit code of an outcome.
inline int toolExitCode(const ToolOutcome& o) { return toolExitRow(o).code; }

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
  const ToolExitRow& row = toolExitRow(o);
  if (o.endedRc != 0) std::printf("The operation ended early: return code %d.\n", o.endedRc);
  if (o.endedRc != 0 && !o.endedWhy.empty()) std::printf("%s (the error log says more)\n", o.endedWhy.c_str());
  std::printf("Exit code %d: %s.\n", row.code, row.meaning);
  return row.code;
}
