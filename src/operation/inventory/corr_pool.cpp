// The pool of server correspondence tables: one table per pair
// (table-of-contents token, table type), the current one shown through the
// slots. The GUI's server tree keeps one pool for its life.
#include <new>

#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/corr_table.h"
#include "operation/inventory/corr_table_internal.h"
#include "operation/inventory/fs_register.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/pk_thread.h"
#include "session/core/sess.h"

namespace {

using namespace ctimpl;

// One table of the pool.
struct PooledData {
  // Together with tocSetToken the key of the table. Both are set before the table enters the list
  // and stay unchanged afterwards.
  uint8_t tableType = 0;
  Entries entries;
  uint32_t tocSetToken = 0;
  uint32_t loaded = 0;  // 1 once a query of this table ran to its end
};

bool empty(const qsChar* s) { return s == nullptr || s[0] == 0; }

// Frees the old copy and keeps a copy of a non-null value: 0 or 102.
int setText(qsChar** field, const qsChar* value, const char* failText, const char* emptyText) {
  // The old copy is freed before the new value is duplicated, so value must not point into the
  // field's present text. If the duplication fails, the field is left null.
  if (*field != nullptr) StrFree(*field);
  *field = nullptr;
  if (value == nullptr) {
    TRACE(TR_FS, "%s", emptyText);
    return RC_OK;
  }
  *field = StrDup(value);
  if (*field == nullptr) {
    TRACE(TR_FS, "%s", failText);
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

// Entry reads and updates go to current_, which a lookup, a load or a removal can switch to
// another table. Several methods take the mutex and then call getCSTableForToken, which takes it
// again, so the mutex must allow its owner to re-enter. Callers that walk entries over several
// calls can hold it through ctLock and ctUnlock.
class CorrSTablePool final : public ctObject {
 public:
  ~CorrSTablePool() override {
    current_ = nullptr;
    setText(&backupSetVolumeName_, nullptr, "", "");
    setText(&backupSetNames_, nullptr, "", "");
    setText(&fromNode_, nullptr, "", "");
    // The list may be null if createInstance failed early. It has no element destructor, so each
    // table is removed through removeTable2, which frees the entries too, before the list itself
    // goes.
    if (tables_ != nullptr) {
      while (!tables_->isEmpty(tables_)) removeTable2(tables_->getNext(tables_, nullptr));
      qsListDestroy(tables_);
    }
    pkDestroyMutex(mutex_);
  }

  // Does the part of construction that can fail. After false the object is incomplete and has to
  // be deleted. The list and the mutex must exist before the last step, which uses both to create
  // the first table and make it current.
  bool createInstance(const qsChar* fromNode, const qsChar* names, uint32_t token, uint8_t dataType,
                      const qsChar* volumeName, uint8_t volumeType) {
    optStruct* opt = optGetActiveOptions();
    tableType_ = opt != nullptr && opt->v.localbackupset == 1 ? CT_TYPE_LOCAL_BACKUPSET
                                                               : CT_TYPE_NORMAL;
    dataType_ = dataType;
    volumeType_ = volumeType;
    caseSensitiveFlag_ = 0;
    tables_ = qsListCreate(nullptr, 0);
    mutex_ = pkCreateMutex();
    if (tables_ == nullptr || mutex_ == nullptr ||
        setBackupSetVolumeName(volumeName) != RC_OK || setBackupSetNames(names) != RC_OK ||
        setFromNode(fromNode) != RC_OK) {
      TRACE(TR_FS, "createInstance: error: failed to create instance of PrivDataPool.\n");
      return false;
    }
    return getCSTableForToken(token, tableType_) != nullptr;
  }

  // Null clears the stored name and returns RC_OK; loadObjSet then refuses to run until a name is
  // set.
  int setBackupSetVolumeName(const qsChar* v) {
    return setText(&backupSetVolumeName_, v,
                   "setBackupSetVolumeName: error: failed to set backupSetVolumeName. The possible "
                   "reason: not enough memory.\n",
                   "setBackupSetVolumeName: passed in 'backupSetVolumeName' param is empty.\n");
  }
  // Null or an empty string makes the next normal load skip the table of contents and list the
  // node's ordinary file spaces.
  int setBackupSetNames(const qsChar* v) {
    return setText(&backupSetNames_, v,
                   "setBackupSetNames: error: failed to set backupSetNames. The possible reason: "
                   "not enough memory.\n",
                   "setBackupSetNames: passed in 'backupSetNames' param is empty.\n");
  }
  int setFromNode(const qsChar* v) {
    return setText(&fromNode_, v,
                   "setFromNode: error: failed to set 'setFromNode'. The possible reason: not "
                   "enough memory.\n",
                   "setFromNode: passed in 'setFromNode' param is not valid. If it is not reset to "
                   "meaningful value, subsequent request for filespaces will fail.\n");
  }

  int tableCount() { return tables_ == nullptr ? 0 : tables_->count(tables_); }

  // Token 0 selects the table without a table of contents; if backup set names are stored,
  // loadNormal may move on to another table from there.
  int ctGetTable(Sess* sess) override { return getTable(sess, 0, "ctPoolGetTable"); }
  int ctGetTableForToken(Sess* sess, uint32_t token) override {
    return getTable(sess, token, "ctPoolGetTableForToken");
  }
  int ctEmptyTable() override { return RC_NOT_SUPPORTED; }
  int ctCheckAddFileSpace(Sess* sess, const qsChar* fsName, qsChar driveLetter, uint32_t* fsID,
                          fileSpec* spec) override;
  // Counts the current table only, not the whole pool.
  uint32_t ctGetEntryCount() override { return current_ == nullptr ? 0 : entryCount(&current_->entries); }
  corrEntry* ctGetNextEntry(corrEntry* entry) override {
    return current_ == nullptr ? nullptr : entryNext(&current_->entries, entry);
  }
  corrEntry* ctFindItem(uint32_t fsID, const qsChar* fsName) override {
    if (current_ == nullptr) {
      TRACE(TR_FS, "Corr Table Handle is NULL\n");
      return nullptr;
    }
    return entryFind(&current_->entries, fsID, fsName);
  }
  // Changes the settings for the next load but leaves current_ alone: ctGetTable then looks up a
  // table of the new type.
  int ctSetObjSetSettings(uint8_t tableType, uint8_t volumeType,
                          const qsChar* backupSetVolumeName) override {
    int rc = pkAcquireMutex(mutex_);
    if (rc != 0) return rc;
    tableType_ = tableType;
    volumeType_ = volumeType;
    // An empty name is stored as null. An error from here takes precedence over one from releasing
    // the mutex.
    rc = setBackupSetVolumeName(empty(backupSetVolumeName) ? nullptr : backupSetVolumeName);
    const int released = pkReleaseMutex(mutex_);
    return rc != RC_OK ? rc : released;
  }
  void ctSetTableType(uint8_t type) override {
    if (pkAcquireMutex(mutex_) != 0) return;
    // The argument is not stored as given: 1 and 2 select the two backup set types, and every
    // other value means a normal table.
    tableType_ = type == 1 ? CT_TYPE_SERVER_BACKUPSET : type == 2 ? CT_TYPE_LOCAL_BACKUPSET : CT_TYPE_NORMAL;
    pkReleaseMutex(mutex_);
  }
  void ctSetCaseSensitivityFlag(uint32_t flag) override { caseSensitiveFlag_ = flag; }
  int ctLock() override { return pkAcquireMutex(mutex_); }
  int ctUnlock() override { return pkReleaseMutex(mutex_); }
  // After a load by backup set name this is the token the server assigned, since that load
  // switches current_ to the token's table.
  uint32_t ctGetToken() override { return current_ == nullptr ? 0 : current_->tocSetToken; }
  // A table's token is part of its key and is fixed at creation; another token is chosen through
  // ctGetTableForToken.
  int ctSetToken(uint32_t) override { return RC_NOT_SUPPORTED; }
  int ctSetBackupSetNames(const qsChar* names) override { return setBackupSetNames(names); }
  void ctSetDataType(uint8_t dataType) override { dataType_ = dataType; }
  void ctSetStatusOutput(DccBStatusOutput* output) override { statusOutput_ = output; }
  fsInfo* ctGetFsInfo(corrEntry*) override { return nullptr; }

 private:
  // Built anew for each add or update, so a changed table type or case flag applies to later
  // entries without touching those already stored.
  EntryRules rules() const { return EntryRules{tableType_, caseSensitiveFlag_}; }
  PooledData* getCSTableForToken(uint32_t token, uint8_t tableType);
  int getTable(Sess* sess, uint32_t token, const char* who);
  int loadNormal(Sess* sess);
  int loadObjSet(Sess* sess);
  int addItem(const fsQryRec* rec);
  int updateItem(corrEntry* entry, const fsQryRec* rec);
  // Enters a reply: the entry of its id updated, else a new one added.
  int enter(const fsQryRec* rec);
  int removeCurrentCSTable();
  // 1 when a table was removed, else 0.
  int removeTable(PooledData* table);
  int removeTable2(qsListNode* node);

  // Points at a table owned through tables_, or is null after a failed lookup; it must be cleared
  // or moved before that table is deleted.
  PooledData* current_ = nullptr;
  // Owns its tables, but the list itself does not free them; removeTable2 does.
  qsLinkedList* tables_ = nullptr;
  pkMutex* mutex_ = nullptr;
  uint8_t tableType_ = 0;
  qsChar* backupSetVolumeName_ = nullptr;
  uint8_t volumeType_ = 0;
  uint32_t caseSensitiveFlag_ = 0;
  qsChar* backupSetNames_ = nullptr;
  uint8_t dataType_ = 0;
  DccBStatusOutput* statusOutput_ = nullptr;
  qsChar* fromNode_ = nullptr;
};

// Finds the table of this key or creates an empty one, and makes it current. With only (0, normal)
// in the pool, a request for token 7 adds (7, normal) and switches to it; a later request for
// token 0 finds the first again. Since a table is added only after a failed search, no key occurs
// twice.
PooledData* CorrSTablePool::getCSTableForToken(uint32_t token, uint8_t tableType) {
  TRACE(TR_FS, "getCSTableForToken: requested table: token=%d, tableType=%d.\n",
        static_cast<int>(token), tableType);
  if (pkAcquireMutex(mutex_) != 0) return nullptr;
  if (current_ != nullptr && current_->tocSetToken == token && current_->tableType == tableType) {
    TRACE(TR_FS,
          "getCSTableForToken: requested table (token=%d, tableType=%d) is the current one. no "
          "further lookup.\n",
          static_cast<int>(token), tableType);
    pkReleaseMutex(mutex_);
    return current_;
  }
  PooledData* found = nullptr;
  for (qsListNode* n = tables_->getNext(tables_, nullptr); n != nullptr; n = tables_->getNext(tables_, n)) {
    auto* t = static_cast<PooledData*>(n->data);
    if (t->tocSetToken == token && t->tableType == tableType) {
      found = t;
      break;
    }
  }
  if (found == nullptr) {
    found = new (std::nothrow) PooledData();
    if (found == nullptr) {
      TRACE(TR_FS, "CreatePrivData: error: failed to allocate memory for the corrtable.\n");
    } else if (entriesCreate(&found->entries) != RC_OK) {
      TRACE(TR_FS,
            "CreatePrivData: error: failed to initialize corrtable's internal structure. The "
            "possible reason: there is not enough memory.\n");
      delete found;
      found = nullptr;
    } else {
      found->tableType = tableType;
      found->tocSetToken = token;
      // If the list cannot take the table, nobody else owns it, so its entries and the table are
      // freed here.
      if (tables_->addLast(tables_, found) == nullptr) {
        entriesDestroy(&found->entries);
        delete found;
        found = nullptr;
      }
    }
  }
  // Also runs with null: a failed lookup leaves the pool without a current table rather than with
  // the previous one.
  current_ = found;
  if (found == nullptr) TRACE(TR_FS, "getCSTableForToken: error: can not provide requested table.\n");
  pkReleaseMutex(mutex_);
  return found;
}

// Selects the table of the token and the present type, then fills it from the server. The mutex is
// held throughout the load, so other callers that need it wait until the server has answered.
int CorrSTablePool::getTable(Sess* sess, uint32_t token, const char* who) {
  TRACE(TR_FS, "%s: Entering...\n", who);
  int rc = pkAcquireMutex(mutex_);
  if (rc != 0) {
    TRACE(TR_FS, "%s: failed to acquire mutex, rc=%d.\n", who, rc);
    return rc;
  }
  if (getCSTableForToken(token, tableType_) == nullptr) {
    TRACE(TR_FS, "%s: error: corrtable is not valid.\n", who);
    pkReleaseMutex(mutex_);
    return RC_NO_CURRENT_TABLE;
  }
  // Only normal tables use the file-space query; both backup set types go through the object-set
  // query.
  rc = tableType_ == CT_TYPE_NORMAL ? loadNormal(sess) : loadObjSet(sess);
  pkReleaseMutex(mutex_);
  TRACE(TR_FS, "%s: Exit, rc=%d.\n", who, rc);
  return rc;
}

int CorrSTablePool::addItem(const fsQryRec* rec) {
  if (current_ == nullptr) {
    TRACE(TR_FS, "PoolAddCorrItem: error: corrtable is not valid.\n");
    return RC_NO_CURRENT_TABLE;
  }
  // An id of 0 skips the duplicate check; any other id may occur only once in a table.
  if (rec->fsID != 0 && entryFind(&current_->entries, rec->fsID, nullptr) != nullptr) {
    TRACE(TR_FS,
          "PoolAddCorrItem: error: only new entries can be added to  a pool of corrtables; "
          "existing entries can only be updated.\n");
    return RC_ENTRY_EXISTS;
  }
  const int rc = entryAdd(&current_->entries, rec, rules());
  if (rc != RC_OK) TRACE(TR_FS, "PoolAddCorrItem: error: failed to create new correntry.\n");
  return rc;
}

int CorrSTablePool::updateItem(corrEntry* entry, const fsQryRec* rec) {
  if (current_ == nullptr) {
    TRACE(TR_FS, "PoolUpdateCorrItem: error: corrtable is not valid.\n");
    return RC_NO_CURRENT_TABLE;
  }
  return entryUpdate(&current_->entries, entry, rec, rules());
}

int CorrSTablePool::enter(const fsQryRec* rec) {
  // An entry of the id is updated also in a table not loaded yet (one that
  // a registration filled), rather than refused as present, which would
  // drop the table and fail the load.
  if (current_ != nullptr) {
    if (corrEntry* existing = entryFind(&current_->entries, rec->fsID, nullptr))
      return updateItem(existing, rec);
  }
  return addItem(rec);
}

// Works in two steps under the session lock: an optional table-of-contents load, which can change
// the current table, and then the file-space query into whichever table is current.
int CorrSTablePool::loadNormal(Sess* sess) {
  if (current_ == nullptr) return RC_NO_CURRENT_TABLE;
  int rc = RC_OK;
  sessLock(sess, GETLOCK);
  if (current_->tocSetToken == 0) {
    TocRequest toc{backupSetVolumeName_, backupSetNames_, volumeType_, dataType_, true};
    uint32_t token = 0;
    rc = loadToc(sess, toc, &token);
    // A new token needs its own table. If loadToc yields 12, current_ moves from (0, type) to (12,
    // type) and the query below uses token 12; if it yields 0, the table stays. When no table can
    // be provided, current_ is null, and the error code keeps the query block from using it.
    if (rc == RC_OK && token != current_->tocSetToken &&
        getCSTableForToken(token, tableType_) == nullptr) {
      TRACE(TR_FS, "CtPoolGetTableNormal: error: corrtable is not valid.\n");
      rc = RC_NO_MEMORY;
    }
  }
  if (rc == RC_OK) {
    bool sendFailed = false, addFailed = false;
    rc = readFsReplies(sess, fromNode_, current_->tocSetToken,
                       [this](const fsQryRec* rec) { return enter(rec); }, &sendFailed, &addFailed);
    // When the query was not sent, no reply has touched the table, so it stays in the pool.
    if (sendFailed) {
      trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_CT_QUERY_NOT_SENT, rc);
    } else if (addFailed) {
      trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_CT_ENTRY_FAILED, kCtEntryFailedInsert);
      // The table may be only partly filled, so it is dropped. One that completed an earlier load
      // is kept, because the removal refuses it. The caller gets RC_NO_MEMORY whatever error the
      // add returned.
      removeCurrentCSTable();
      rc = RC_NO_MEMORY;
    } else if (rc != RC_OK) {
      trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_CT_REPLY_FAILED, rc);
      removeCurrentCSTable();
    } else {
      current_->loaded = 1;
    }
  }
  sessLock(sess, FREELOCK);
  return rc;
}

// Fills the current table with the file spaces of a backup set. The volume name is checked before
// the session lock is taken, so those early returns have nothing to release.
int CorrSTablePool::loadObjSet(Sess* sess) {
  if (current_ == nullptr) {
    TRACE(TR_FS, "CtPoolGetTableObjSet: error: corrtable is not valid.\n");
    return RC_NO_CURRENT_TABLE;
  }
  if (empty(backupSetVolumeName_)) {
    TRACE(TR_FS, "CtPoolGetTableObjSet: backupset volume name is not set.\n");
    return RC_NO_CURRENT_TABLE;
  }
  sessLock(sess, GETLOCK);
  ObjSetRequest request{fromNode_, backupSetVolumeName_, volumeType_, tableType_, statusOutput_,
                        "CtPoolGetTableObjSet: error: statusOutput is NULL.\n"};
  bool addFailed = false;
  int rc = readObjSetReplies(sess, request, [this](const fsQryRec* rec) { return enter(rec); },
                             &addFailed);
  // Tested first because a failed add also leaves rc nonzero; the second branch is for errors of
  // the query or the replies.
  if (addFailed) {
    removeCurrentCSTable();
    TRACE(TR_FS, "CtPoolGetTableObjSetLocal: failed rc=%d\n.", rc);
    rc = RC_NO_MEMORY;
  } else if (rc != RC_OK) {
    removeCurrentCSTable();
    TRACE(TR_FS, "CtGetTableObjSetLocal: cuGetFSQryResp failed rc = %d\n", rc);
  } else {
    current_->loaded = 1;
  }
  sessLock(sess, FREELOCK);
  return rc;
}

// Drops a table whose load failed and picks a replacement: the first table left in the list, or a
// new (0, normal) one if none is left. If (12, normal) fails while (0, normal) exists, the latter
// becomes current again.
int CorrSTablePool::removeCurrentCSTable() {
  if (current_ == nullptr) {
    TRACE(TR_FS, "removeCurrentCSTable: error: corrtable is not valid.\n");
    return RC_NO_CURRENT_TABLE;
  }
  // A table that was once loaded completely keeps its entries even when a later reload fails.
  if (current_->loaded == 1) {
    TRACE(TR_FS, "removeCurrentCSTable: corrtable can not be removed as it is not empty.\n");
    return RC_ENTRY_EXISTS;
  }
  removeTable(current_);
  current_ = nullptr;
  qsListNode* first = tables_->getNext(tables_, nullptr);
  if (first != nullptr) current_ = static_cast<PooledData*>(first->data);
  else getCSTableForToken(0, CT_TYPE_NORMAL);
  return current_ == nullptr ? RC_NO_MEMORY : RC_OK;
}

// Finds the node by key, which is enough because keys are unique in the pool. The argument no
// longer exists once this returns 1.
int CorrSTablePool::removeTable(PooledData* table) {
  for (qsListNode* n = tables_->getNext(tables_, nullptr); n != nullptr; n = tables_->getNext(tables_, n)) {
    auto* t = static_cast<PooledData*>(n->data);
    if (t->tocSetToken == table->tocSetToken && t->tableType == table->tableType)
      return removeTable2(n);
  }
  TRACE(TR_FS, "RemoveCSTable: the table is not in the pool.\n");
  return 0;
}

// Frees the entries, the table and the node, in that order, as the list does not delete its data.
// The node is invalid afterwards, so callers either return at once or fetch the first node again.
int CorrSTablePool::removeTable2(qsListNode* node) {
  if (node == nullptr || tables_->isEmpty(tables_)) {
    TRACE(TR_FS, "RemoveCSTable: the pool is empty.\n");
    return 0;
  }
  auto* t = static_cast<PooledData*>(node->data);
  // Cleared before the delete so that current_ never points at a freed table.
  if (t == current_) current_ = nullptr;
  entriesDestroy(&t->entries);
  delete t;
  tables_->remove(tables_, node);
  TRACE(TR_FS, "RemoveCSTable: Exit. tables in the pool %d.\n", tables_->count(tables_));
  return 1;
}

// Has fsCheckAdd check or register the file space with the server, then brings the current table
// in line with the answer, without a full load. The table's loaded mark is not set, so a later
// failed load can still drop it.
int CorrSTablePool::ctCheckAddFileSpace(Sess* sess, const qsChar* fsName, qsChar driveLetter,
                                        uint32_t* fsID, fileSpec* spec) {
  int rc = pkAcquireMutex(mutex_);
  if (rc != 0) {
    TRACE(TR_FS, "ctPoolCheckAddFileSpace: failed to acquire mutex, rc=%d.\n", rc);
    return rc;
  }
  if (current_ == nullptr) {
    TRACE(TR_FS, "ctPoolCheckAddFileSpace: error: corrtable is not valid.\n");
    pkReleaseMutex(mutex_);
    return RC_NO_CURRENT_TABLE;
  }
  fsQryRec rec;
  fsQryRecBuffers buffers;
  ctInitQryRec(&rec, &buffers);
  // Stops one short of the buffer size, so a longer name is cut and the last place stays free for
  // the terminator.
  for (size_t i = 0; fsName != nullptr && fsName[i] != 0 && i + 1 < CT_FSNAME_CHARS; ++i)
    buffers.name[i] = fsName[i];
  // The info field holds bytes, so a drive letter outside ASCII cannot be kept and becomes '?'.
  buffers.info[7] = driveLetter < 0x80 ? static_cast<uint8_t>(driveLetter) : '?';
  rec.dirDelimiter = spec != nullptr ? spec->dirDelim : u'\\';
  rc = fsCheckAdd(sess, &rec, spec);
  if (rc == RC_OK) {
    // An id not yet in the table is added; a known one is changed only if fsCheckAdd marked the
    // record as updated.
    corrEntry* existing = entryFind(&current_->entries, rec.fsID, nullptr);
    if (existing == nullptr) addItem(&rec);
    else if (rec.updated == 1) updateItem(existing, &rec);
  } else if (rc == RC_NOT_FOUND) {
    rc = RC_FS_NOT_REGISTERED;
  }
  // Also written when fsCheckAdd fails, with whatever id the record then holds; the two early
  // returns above leave the caller's value untouched.
  if (fsID != nullptr) *fsID = rec.fsID;
  pkReleaseMutex(mutex_);
  return rc;
}

}  // namespace

// Returns a pool with an empty current table for the token, or null if any part could not be set
// up. Nothing is queried yet; the caller has to call ctGetTable for that, and frees the pool with
// delete_CorrSTablePool.
ctObject* new_CorrSTablePool(const qsChar* fromNode, const qsChar* backupSetNames,
                             uint32_t tocSetToken, uint8_t dataType,
                             const qsChar* backupSetVolumeName, uint8_t volumeType) {
  TRACE(TR_FS, "new_CorrSTablePool: Entering...\n");
  auto* pool = new (std::nothrow) CorrSTablePool();
  if (pool == nullptr) {
    TRACE(TR_FS, "new_CorrSTablePool: failed to allocate memory forthe pool of corrtables.\n");
    return nullptr;
  }
  if (!pool->createInstance(fromNode, backupSetNames, tocSetToken, dataType, backupSetVolumeName,
                            volumeType)) {
    delete pool;
    return nullptr;
  }
  TRACE(TR_FS, "new_CorrSTablePool: the pool of corrtables is created.\n");
  return pool;
}

// The destructor is virtual, so deleting through the base type releases the tables, texts and
// mutex of the pool as well.
void delete_CorrSTablePool(ctObject* table) { delete table; }

int ctPoolTableCount(ctObject* table) {
  // Gives null for another kind of ctObject and for a null argument, and the count is then 0.
  auto* pool = dynamic_cast<CorrSTablePool*>(table);
  return pool == nullptr ? 0 : pool->tableCount();
}
