/*
 * Builds and owns the three snapshot-manager databases, their staging directory and the policy
 * enforcer, and lends out the objects database under a lock. The constructor keeps a result code
 * per part instead of failing, and getInitRc gives the first that is not 0. ObjDbLockAndOpen takes
 * objDbMutex_ and leaves it held on success, so each successful call needs one ObjDbUnlock.
 * openNode_ remembers whose database is open, so that repeated calls for one node reuse it and a
 * call for another node switches.
 */
#include "vserver/zrmdb/zrmdb_holder.h"

#include <cstring>
#include <new>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/ops/ps_file_helpers.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/anchor.h"
#include "platform/system_drive.h"
#include "vserver/vs_frame.h"
#include "vserver/zrmdb/policy_enforcer.h"
#include "vserver/zrmdb/zrmdb_fs_db.h"
#include "vserver/zrmdb/zrmdb_np_db.h"
#include "vserver/zrmdb/zrmdb_obj_db.h"

using namespace zdbfmt;

namespace {

constexpr int kSlotZrmDbHolder = 1;
constexpr const char16_t* kStagingTail = u"\\qelm.sys\\vss_staging";

std::string mb(std::u16string_view s) { return host::toUtf8(s); }

}  // namespace

void vsGetStagingDir(qsChar* out, size_t outChars, const optStruct* opt) {
  if (out == nullptr || outChars == 0) return;
  out[0] = 0;
  if (opt == nullptr) opt = optGetGlobalOptions();
  std::u16string dir;
  if (opt != nullptr && opt->v.vssaltstagingdir[0] != 0) {
    // Trailing backslashes go because the tail starts with its own: "D:\work\" gives
    // "D:\work\qelm.sys\vss_staging". An option of nothing but backslashes ends up empty and falls
    // to the system drive.
    std::u16string alt = opt->v.vssaltstagingdir;
    while (!alt.empty() && alt.back() == u'\\') alt.pop_back();
    std::u16string full;
    // psGetFullPath serves as a test here: dir takes the joined path itself, and full is not used
    // afterwards.
    if (!alt.empty() && psGetFullPath((alt + kStagingTail).c_str(), &full) == 0) dir = alt + kStagingTail;
  }
  if (dir.empty()) dir = std::u16string(1, psGetSystemDrive()) + u":" + kStagingTail;
  // A path too long for out is cut to outChars - 1 characters, so the terminator always fits.
  size_t n = dir.size() < outChars - 1 ? dir.size() : outChars - 1;
  std::memcpy(out, dir.data(), n * sizeof(qsChar));
  out[n] = 0;
}

ZrmDbHolder::ZrmDbHolder() {
  nodeProxyDb_.reset(new (std::nothrow) ZrmDbNodeProxyDatabase(kKeySize, kDataSize));
  filespaceDb_.reset(new (std::nothrow) ZrmDbFilespaceDatabase(kKeySize, kDataSize));
  objectsDb_.reset(new (std::nothrow) ZrmDbObjectDatabase(kKeySize, kDataSize));
  qsChar dir[1100];
  vsGetStagingDir(dir, sizeof dir / sizeof dir[0], nullptr);
  directory_ = dir;
  // The virtual server's working directory is its own: made owner-only.
  zrmdbMakeDir(directory_);
  // A failed mutex is recorded in bObjDbMutex_, so that the destructor destroys the mutex only
  // when it was made.
  if (psMutexInit(&objDbMutex_, 0, nullptr) != 0) {
    bObjDbMutex_ = 0;
    TRACE(TR_SESSION, "VSZRM failed to create ZrmDbObjectDatabaseMutex mutex, rc=%d\n", -1);
  } else {
    bObjDbMutex_ = 1;
  }
  TRACE(TR_SESSION, "ZRMDB directory [%s]\n", mb(directory_).c_str());
  nodeProxyInitRc_ = nodeProxyDb_ ? nodeProxyDb_->ZrmDbNodeProxyDbInit(dir, 7, 1) : RC_NO_MEMORY;
  filespaceInitRc_ = filespaceDb_ ? filespaceDb_->ZrmDbFSDbInit(dir, 7, 1) : RC_NO_MEMORY;
  objectsInitRc_ = objectsDb_ ? objectsDb_->ZrmDbObjDbInit(dir, 7, 1) : RC_NO_MEMORY;
  // The enforcer works on the objects database through a plain pointer, so it is made only once
  // that database is initialised; otherwise it takes over that database's code.
  if (objectsInitRc_ == 0) {
    policyEnforcer_.reset(new (std::nothrow) DccPolicyEnforcer(1, objectsDb_.get()));
    enforcerRc_ = policyEnforcer_ ? 0 : RC_NO_MEMORY;
  } else {
    enforcerRc_ = objectsInitRc_;
  }
}

ZrmDbHolder::~ZrmDbHolder() {
  // The enforcer goes first because it holds a plain pointer to the objects database.
  policyEnforcer_.reset();
  nodeProxyDb_.reset();
  filespaceDb_.reset();
  objectsDb_.reset();
  if (bObjDbMutex_) psMutexDestroy(&objDbMutex_);
}

int ZrmDbHolder::getInitRc() const {
  for (int rc : {nodeProxyInitRc_, filespaceInitRc_, objectsInitRc_, enforcerRc_})
    if (rc != 0) return rc;
  return 0;
}

std::u16string ZrmDbHolder::openNode() const { return openNode_; }

int ZrmDbHolder::ObjDbLockAndOpen(const qsChar* node) {
  const std::u16string n = node != nullptr ? node : u"";
  TRACE(TR_ENTER, "Enter ObjDbLockAndOpen with nodeName: '%s'\n", mb(n).c_str());
  if (n.empty()) {
    TRACE(TR_EXIT, "Return from ObjDbLockAndOpendatabase for node: '%s', rc: %d\n", "", RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  if (!objectsDb_ || objectsInitRc_ != 0) return objectsInitRc_ != 0 ? objectsInitRc_ : RC_NO_MEMORY;
  int rc = psMutexLock(&objDbMutex_, 0);
  if (rc != 0) return rc;
  // Open for another node: that database is closed first, which lets the open below run for the
  // new one. When the node is the same, both steps are skipped and rc stays 0 from the lock.
  if (n != openNode_ && objectsDb_->isOpenFlag()) {
    TRACE(TR_VERBINFO, "ObjDbLockAndOpen closing database for node '%s' and reopening it for node '%s'",
          mb(openNode_).c_str(), mb(n).c_str());
    objectsDb_->ZrmDbObjDbClose(0);
    openNode_[0] = 0;
  }
  if (!objectsDb_->isOpenFlag()) {
    rc = objectsDb_->ZrmDbObjDbOpen(n.c_str(), u"", 1, 0, 60, 0);
    if (rc != 0) {
      TRACE(TR_VERBINFO, "Failed to open backup objects database for node %s, rc =%d\n", mb(n).c_str(), rc);
      // The caller unlocks only after a 0, so a failed open has to release the lock here.
      psMutexUnlock(&objDbMutex_);
    } else {
      size_t len = n.size() < 63 ? n.size() : 63;
      std::memcpy(openNode_, n.data(), len * sizeof(qsChar));
      openNode_[len] = 0;
      TRACE(TR_VERBINFO, "Opened successfully backup objectsdatabase for node %s\n", mb(n).c_str());
    }
  }
  TRACE(TR_EXIT, "Return from ObjDbLockAndOpendatabase for node: %s, rc: %d\n", mb(n).c_str(), rc);
  return rc;
}

int ZrmDbHolder::ObjDbUnlock() {
  TRACE(TR_ENTER, "Enter ObjDbUnlock\n");
  int rc = psMutexUnlock(&objDbMutex_);
  TRACE(TR_EXIT, "Return from ObjDbUnlockrc: %d\n", rc);
  return rc;
}

int ZrmDbHolder::ObjDbClose() {
  TRACE(TR_ENTER, "Enter ObjDbClose\n");
  int rc = psMutexLock(&objDbMutex_, 0);
  if (rc == 0) {
    if (objectsDb_ && objectsDb_->isOpenFlag()) {
      objectsDb_->ZrmDbObjDbClose(0);
      // Cleared together with the close, so that openNode_ never names a node whose database is
      // closed.
      openNode_[0] = 0;
    }
    psMutexUnlock(&objDbMutex_);
  }
  TRACE(TR_EXIT, "Return from ObjDbCloserc: %d\n", rc);
  return rc;
}

vsModeObject* vsNewZrmDbHolder(int* rc) {
  auto* h = new (std::nothrow) ZrmDbHolder();
  if (rc != nullptr) *rc = h != nullptr ? 0 : RC_NO_MEMORY;
  return h;
}

ZrmDbHolder* vsGetZrmDbHolder() {
  DccAnchorVS* a = vsGetAnchor();
  if (a == nullptr) return nullptr;
  return dynamic_cast<ZrmDbHolder*>(static_cast<vsModeObject*>(a->getData(kSlotZrmDbHolder)));
}
