// ZrmDbHolder: the virtual server's owner of the three snapshot-manager
// databases (node proxy, file spaces, objects) and of the policy enforcer,
// made once with the VirtualServer (anchor slot 1) in the virtual server's
// staging directory, owner-only. The objects database is open for one node
// at a time, behind the holder's lock: ObjDbLockAndOpen ... ObjDbUnlock.
// The other two databases are opened around each use and serialise
// themselves.
//
// Nothing in the construction fails: what could not be set up is told by
// getInitRc, and the session manager then refuses database work.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/string/qschar.h"
#include "platform/ps_thread.h"
#include "vserver/vs_modes.h"

class DccPolicyEnforcer;
class ZrmDbFilespaceDatabase;
class ZrmDbNodeProxyDatabase;
class ZrmDbObjectDatabase;
struct optStruct;

class ZrmDbHolder : public vsModeObject {
 public:
  ZrmDbHolder();
  // Deletes the databases (each closes and saves its files) and the
  // enforcer.
  ~ZrmDbHolder() override;
  ZrmDbHolder(const ZrmDbHolder&) = delete;
  ZrmDbHolder& operator=(const ZrmDbHolder&) = delete;

  // 0: the caller holds the lock and the objects database is open for node
  // (another node's is closed first); call ObjDbUnlock when done. On
  // failure the lock is not held: 109 no node, the lock's or the open's
  // code.
  int ObjDbLockAndOpen(const qsChar* node);
  // The result of releasing the lock. The database stays open for the node.
  int ObjDbUnlock();
  // Closes the objects database when it is open. 0 or the lock's code.
  int ObjDbClose();

  DccPolicyEnforcer* getPolicyEnforcer() { return policyEnforcer_.get(); }
  // The first non-zero of the initialisations' results, or 0.
  int getInitRc() const;

  ZrmDbNodeProxyDatabase* nodeProxyDb() { return nodeProxyDb_.get(); }
  ZrmDbFilespaceDatabase* filespaceDb() { return filespaceDb_.get(); }
  ZrmDbObjectDatabase* objectsDb() { return objectsDb_.get(); }
  // The node whose objects database is open, empty when none.
  std::u16string openNode() const;
  const std::u16string& directory() const { return directory_; }

 private:
  std::unique_ptr<ZrmDbNodeProxyDatabase> nodeProxyDb_;
  int nodeProxyInitRc_ = 0;
  std::unique_ptr<ZrmDbFilespaceDatabase> filespaceDb_;
  int filespaceInitRc_ = 0;
  psMutex objDbMutex_{};
  int bObjDbMutex_ = 0;
  std::unique_ptr<ZrmDbObjectDatabase> objectsDb_;
  qsChar openNode_[64] = {};
  int objectsInitRc_ = 0;
  std::unique_ptr<DccPolicyEnforcer> policyEnforcer_;
  int enforcerRc_ = 0;
  std::u16string directory_;
};

// The virtual server's working directory into out (outChars with the
// terminator): VSSALTSTAGINGDIR of the option block (the process's when
// null) followed by "\qelm.sys\vss_staging" when that is a full path, else
// the system drive's "C:\qelm.sys\vss_staging". Nothing for a null out.
void vsGetStagingDir(qsChar* out, size_t outChars, const optStruct* opt);

// The frame's factory of the holder (vs_modes.h): client start-up
// registers it (src/client/client_modules.cpp). 102 without memory.
vsModeObject* vsNewZrmDbHolder(int* rc);
// The holder of the running virtual server (anchor slot 1), or null (no
// server, or another factory made the slot's object).
ZrmDbHolder* vsGetZrmDbHolder();
