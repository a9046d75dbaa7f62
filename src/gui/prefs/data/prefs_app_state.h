// What the preferences editor's data asks of the application around it:
// the application's current session (the stored-password service needs one,
// and the writer can replace it by a session on the options just written).
// The GUI's application state implements it; tests give their own.
#pragma once

#include "common/string/qschar.h"

struct Sess;
struct optStruct;

class DPrefsAppState {
 public:
  virtual ~DPrefsAppState() = default;
  // The current session, or null.
  virtual Sess* getSession() = 0;
  // Makes session the current one (the caller has released the old one).
  virtual void setSession(Sess* session) = 0;
  // The node and owner names kept with the session (copied).
  virtual void setNodeOwner(const qsChar* node, const qsChar* owner) = 0;
  // Takes block, an option block a session was made on, and keeps it (and
  // frees it with optDeleteOptions and the tracked allocator) no earlier
  // than the last session that may use it is gone.
  virtual void adoptOptions(optStruct* block) = 0;
};
