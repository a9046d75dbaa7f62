// The process return code: every issued message raises it to 4 (a fixed
// list of messages), 8 (warnings) or 12 (errors); nothing lowers it.
#pragma once

#include <mutex>

// The codes, the process's return code when it ends (the drivers' exit
// codes of tools/usage/tool_exit.h are these).
enum : int {
  GLOBAL_RC_OK = 0,
  GLOBAL_RC_SKIPPED = 4,   // messages of the fixed list: objects passed over
  GLOBAL_RC_WARNING = 8,
  GLOBAL_RC_ERROR = 12,
};

class GlobalrC {
 public:
  // The process's object, created with zero codes on the first call.
  // Thread-safe.
  static GlobalrC* instance();
  // Deletes the object (client termination; tests start afresh with it).
  // No other thread may use it meanwhile.
  static void destroy();

  // Raises the codes to the code of message `msgNum`. Returns true when `rc`
  // changed. Thread-safe.
  bool set(unsigned msgNum);

  int rc() const;
  int rcMacroMax() const;
  int rcMax() const;

  // The code a message gives: 4 for the fixed list, 12 for 9999, 2046 by
  // the test flag AUDITLOGRC (8 below 1, 12 unset), else by severity (3, 6,
  // 7 give 12; 5 gives 8; others and unknown messages 0).
  static int msgRC(unsigned msgNum);

 private:
  GlobalrC() = default;
  mutable std::mutex mutex_;
  int rc_ = 0;
  int rcMacroMax_ = 0;
  int rcMax_ = 0;
};
