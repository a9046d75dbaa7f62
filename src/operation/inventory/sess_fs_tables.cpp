/*
 * Keeps a server table and a client table for each session in one map under one mutex, creating
 * each when first asked for. The server table is also loaded from the server, outside that mutex,
 * and checked against the map again afterwards. The remaining functions work on a table the caller
 * passes or fall back to the session's own. Entries are keyed by the session's address, so
 * ctDropSessionTables has to run before that address can be reused, or a new session would find
 * the old tables.
 */
#include "operation/inventory/sess_fs_tables.h"

#include <map>
#include <mutex>

#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/corr_client_table.h"
#include "operation/inventory/corr_table.h"
#include "operation/inventory/fs_register.h"
#include "session/core/sess.h"

namespace {

struct Tables {
  // May be set while loaded is false: after a failed load or a reload request the object stays and
  // only its contents are fetched again.
  ctObject* server = nullptr;
  bool loaded = false;
  ctClientObject* client = nullptr;
};

std::mutex gMutex;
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
    // Only the pointer is carried out of the lock; the reference t must not be used once another
    // thread can erase the entry.
    table = t.server;
  }
  // Loaded outside the map's lock: the load takes the table's and the
  // session's locks and talks to the server.
  *rc = table->ctGetTable(sess);
  std::lock_guard<std::mutex> lock(gMutex);
  // The entry is looked up afresh, as a drop may have erased it during the load and a later call
  // may have made another. A different pointer means this table is no longer the session's.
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
    // Clearing the flag is enough to make the next call load; the table object itself is kept, so
    // pointers handed out earlier stay the session's table.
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
    // The pointers are taken out and the entry erased under the lock, so no later call can find
    // them; the deletes then run without holding up other sessions.
    t = it->second;
    gTables.erase(it);
  }
  delete_CorrSTable(t.server);
  delete_CorrCTable(t.client);
}

namespace {

// The given server table, else the session's (with *rc).
ctObject* serverTableOf(Sess* sess, void* table, int* rc) {
  *rc = RC_OK;
  if (table != nullptr) return static_cast<ctObject*>(table);
  return ctSessionServerTable(sess, rc);
}

}  // namespace

int ctSessPrepareFilespace(Sess* sess, void* table, void* checkAddTable, fileSpec* spec,
                           qsChar* nameOut, int value) {
  // Emptied first, so every early return leaves a valid empty string.
  if (nameOut != nullptr) nameOut[0] = 0;
  int rc = RC_OK;
  ctObject* server = serverTableOf(sess, checkAddTable, &rc);
  if (server == nullptr) return rc;
  ctClientObject* client = table != nullptr ? static_cast<ctClientObject*>(table)
                                            : ctSessionClientTable(sess, &rc);
  if (client == nullptr) return rc;
  const qsChar* name = nullptr;
  rc = ctPrepareFilespace(sess, client, server, spec, &name, value);
  if (rc == RC_OK && nameOut != nullptr && name != nullptr) {
    size_t n = 0;
    // Stops one short of the limit to leave room for the ending zero; a longer name is cut. With a
    // limit of 4, "abcde" would become "abc".
    while (n + 1 < CT_FSNAME_CHARS && name[n] != 0) {
      nameOut[n] = name[n];
      ++n;
    }
    nameOut[n] = 0;
  }
  return rc;
}

int ctSessFsTableLookup(Sess* sess, fileSpec* spec, qsDate* lastIncrDate, int32_t* notIntegral) {
  if (spec == nullptr) return RC_INVALID_PARM;
  int rc = RC_OK;
  ctObject* server = ctSessionServerTable(sess, &rc);
  if (server == nullptr) return rc;
  corrEntry* e = spec->fsID != 0 ? server->ctFindItem(spec->fsID, nullptr) : nullptr;
  // The name is tried when the spec has no id and also when its id is not in the table.
  if (e == nullptr && spec->fs != nullptr) e = server->ctFindItem(0, spec->fs);
  if (e == nullptr) return RC_FS_NOT_ON_SERVER;
  if (lastIncrDate != nullptr) *lastIncrDate = server->ctGetBackStartDate(e);
  if (notIntegral != nullptr) *notIntegral = server->ctFsCheckFSIntegrity(sess, e->fsName);
  return RC_OK;
}

int ctSessGetFsRenameId(Sess* sess, fileSpec* spec, uint32_t* fsID, void* table, int* found,
                        int* serverState) {
  int rc = RC_OK;
  ctObject* server = serverTableOf(sess, table, &rc);
  if (server == nullptr) return rc;
  return ctGetFsRenameId(sess, spec, fsID, server, found, serverState);
}

int ctSessUpdFilespace(Sess* sess, fileSpec* spec, uint32_t fsID, void* table, int state) {
  int rc = RC_OK;
  ctObject* server = serverTableOf(sess, table, &rc);
  if (server == nullptr) return rc;
  return ctUpdFilespace(sess, spec, fsID, server, state);
}
