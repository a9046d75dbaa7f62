// DcgAppState: the GUI's current session and the node and owner names it
// shows and checks. One instance, made by the GUI's client initialisation
// and held among the GUI pointers. It is also what the preferences
// editor's data asks of the application (DPrefsAppState).
//
// GUI thread only.
#pragma once

#include <vector>

#include "common/string/qschar.h"
#include "gui/prefs/data/prefs_app_state.h"

struct Sess;
struct optStruct;

class DcgAppState : public DPrefsAppState {
 public:
  DcgAppState() = default;
  ~DcgAppState() override;
  DcgAppState(const DcgAppState&) = delete;
  DcgAppState& operator=(const DcgAppState&) = delete;

  // The current session: not owned.
  void setSession(Sess* session) override { session_ = session; }
  Sess* getSession() override { return session_; }
  // Keeps copies of the names (null keeps none).
  void setNodeOwner(const qsChar* node, const qsChar* owner) override;
  // Copies the kept names out ("" where none is kept); each buffer holds
  // what was kept.
  void getNodeOwner(qsChar* node, qsChar* owner) const;
  const qsChar* nodeName() const { return node_; }
  const qsChar* ownerName() const { return owner_; }
  // An option block a session was made on, freed when the state goes.
  void adoptOptions(optStruct* block) override;

 private:
  Sess* session_ = nullptr;
  qsChar* node_ = nullptr;
  qsChar* owner_ = nullptr;
  std::vector<optStruct*> adopted_;
};
