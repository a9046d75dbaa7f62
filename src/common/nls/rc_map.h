// Client return codes and the repository messages that explain them to a
// user: a fixed table compiled into the program.
#pragma once

// Message numbers of a code without an entry.
constexpr int RCMAP_MSG_UNMAPPED_LOGGED = 11573;  // names the code, to the error log
constexpr int RCMAP_MSG_UNMAPPED = 11574;         // what the user is shown

class DccRCMap {
 public:
  // The number of the message that explains rc. A code without an entry
  // (0, 4008 and 4010 among them) answers 11574 after message 11573 with
  // the code has gone to the error log and the trace. Any thread.
  static int ccMap(int rc);
  // The message number of rc's entry, 0 when it has none; nothing logged.
  static int lookUp(int rc);
};
