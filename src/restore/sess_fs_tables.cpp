/*
 * Hands out two lazily created tables per session from one mutex-guarded map and runs the
 * file-space calls on top of them. The lock covers the map and its flags but not the server load,
 * so the load's result is stored only after the entry has been looked up again. The wrappers fetch
 * the server table first and return its code when there is none. A reload clears the loaded flag
 * and takes the first-use path again; a drop removes the entry, so a later call starts with new
 * tables.
 */
#include "restore/sess_fs_tables.h"

#include <map>
#include <mutex>

#include "common/util/rc.h"
#include "restore/corr_client_table.h"
#include "restore/corr_table.h"
#include "restore/fs_register.h"
#include "session/core/sess.h"

namespace {

struct Tables {
  ctObject* server = nullptr;
  // Kept apart from server because the table object exists before its load and stays after a
  // failed one; the next call then loads the same object again.
  bool loaded = false;
  ctClientObject* client = nullptr;
};

std::mutex gMutex;
// The key is the session's address, so an entry has to be dropped before that address can belong
// to another session.
std::map<Sess*, Tables> gTables;

}  // namespace

ctObject* ctSessionServerTable(Sess* sess, int* rc) {
  ctObject* table = nullptr;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    Tables& t = gTables[sess];
    if (t.server == nullptr)
      t.server = new_CorrSTable(sessGetString(sess, sessAttrId::node), nullptr, 0, 0, nullptr, 0);
    if (t.server == nullptr) {
      *rc = RC_NO_MEMORY;
      return nullptr;
    }
    if (t.loaded) {
      *rc = RC_OK;
      return t.server;
    }
    table = t.server;
  }
  // Loaded outside the map's lock: the load takes the table's and the
  // session's locks and talks to the server.
  *rc = table->ctGetTable(sess);
  // The entry may have been dropped while the lock was free. A missing entry, or one holding
  // another table, gives RC_SESS_REOPEN_FAILED whatever the load answered.
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gTables.find(sess);
  if (it == gTables.end() || it->second.server != table) {
    *rc = RC_SESS_REOPEN_FAILED;
    return nullptr;
  }
  if (*rc != RC_OK) return nullptr;
  it->second.loaded = true;
  return table;
}

ctClientObject* ctSessionClientTable(Sess* sess, int* rc) {
  std::lock_guard<std::mutex> lock(gMutex);
  Tables& t = gTables[sess];
  if (t.client == nullptr) t.client = new_CorrCTable();
  *rc = t.client != nullptr ? RC_OK : RC_NO_MEMORY;
  return t.client;
}

int ctReloadSessionServerTable(Sess* sess) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gTables.find(sess);
    if (it != gTables.end()) it->second.loaded = false;
  }
  int rc = RC_OK;
  ctSessionServerTable(sess, &rc);
  return rc;
}

void ctDropSessionTables(Sess* sess) {
  Tables t;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gTables.find(sess);
    if (it == gTables.end()) return;
    // The pointers are copied out and the entry erased under the lock; the deletes then run
    // without holding up other sessions.
    t = it->second;
    gTables.erase(it);
  }
  delete_CorrSTable(t.server);
  delete_CorrCTable(t.client);
}

int ctSessPrepareFilespace(Sess* sess, fileSpec* spec, int32_t value) {
  int rc = RC_OK;
  ctObject* server = ctSessionServerTable(sess, &rc);
  if (server == nullptr) return rc;
  ctClientObject* client = ctSessionClientTable(sess, &rc);
  if (client == nullptr) return rc;
  return fsPrepareFilespace(sess, client, server, spec, nullptr, value);
}

int ctSessFileSpaceFacts(Sess* sess, const qsChar* fsName, qsDate* lastIncrDate, int* integrity) {
  int rc = RC_OK;
  ctObject* server = ctSessionServerTable(sess, &rc);
  if (server == nullptr) return rc;
  corrEntry* e = server->ctFindItem(0, fsName);
  if (e == nullptr) return RC_FS_NOT_ON_SERVER;
  // Either output may be null when the caller does not want it.
  if (lastIncrDate != nullptr) *lastIncrDate = server->ctGetBackStartDate(e);
  if (integrity != nullptr) *integrity = server->ctFsCheckFSIntegrity(sess, fsName);
  return RC_OK;
}

int ctSessGetFsRenameId(Sess* sess, fileSpec* spec, uint32_t* fsID, int* found, int* serverState) {
  int rc = RC_OK;
  ctObject* server = ctSessionServerTable(sess, &rc);
  if (server == nullptr) return rc;
  return fsGetFsRenameId(sess, spec, fsID, server, found, serverState);
}

int ctSessUpdFilespace(Sess* sess, fileSpec* spec, uint32_t fsID, int state) {
  int rc = RC_OK;
  ctObject* server = ctSessionServerTable(sess, &rc);
  if (server == nullptr) return rc;
  return fsUpdFilespace(sess, spec, fsID, server, state);
}
