// The stand-alone server correspondence table: the file spaces of one node,
// or of one backup set whose table of contents the server loaded.
#include <atomic>
#include <new>

#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "operation/inventory/corr_table.h"
#include "operation/inventory/corr_table_internal.h"
#include "operation/inventory/fs_register.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "fileio/names/file_spec.h"
#include "platform/pk_thread.h"
#include "session/core/sess.h"

namespace {

using namespace ctimpl;

// Decides the type the table starts with: the local backup set type only when options are active
// and localbackupset is exactly 1. Without active options the table is a normal one.
uint8_t initialTableType() {
  optStruct* opt = optGetActiveOptions();
  return opt != nullptr && opt->v.localbackupset == 1 ? CT_TYPE_LOCAL_BACKUPSET : CT_TYPE_NORMAL;
}

// Replaces *field by a copy of value (null leaves none): false without memory.
bool replaceText(qsChar** field, const qsChar* value) {
  // The copy is made before the old text is freed, so a failed allocation leaves *field as it was,
  // and value may even point into the old text.
  qsChar* copy = nullptr;
  if (value != nullptr && (copy = StrDup(value)) == nullptr) return false;
  if (*field != nullptr) StrFree(*field);
  *field = copy;
  return true;
}

bool empty(const qsChar* s) { return s == nullptr || s[0] == 0; }

// One table with its own mutex, entries and load settings. The setters only record what the next
// load is to ask for; ctGetTable then picks the query by tableType_. The node and both backup set
// strings are owned copies.
class CorrSTable final : public ctObject {
 public:
  ~CorrSTable() override {
    // Emptying takes mutex_, so the mutex has to be destroyed last.
    ctEmptyTable();
    entriesDestroy(&entries_);
    replaceText(&node_, nullptr);
    replaceText(&backupSetVolumeName_, nullptr);
    replaceText(&backupSetNames_, nullptr);
    pkDestroyMutex(mutex_);
  }

  // Must succeed before the table is used. It stops at the first allocation that fails and leaves
  // the cleanup to the destructor, which new_CorrSTable runs by deleting the object.
  bool init(const qsChar* node, const qsChar* names, uint32_t token, uint8_t dataType,
            const qsChar* volumeName, uint8_t volumeType) {
    tableType_ = initialTableType();
    tocSetToken_ = token;
    dataType_ = dataType;
    volumeType_ = volumeType;
    if (!replaceText(&node_, node) || !replaceText(&backupSetNames_, names) ||
        !replaceText(&backupSetVolumeName_, volumeName))
      return false;
    if (entriesCreate(&entries_) != RC_OK) return false;
    mutex_ = pkCreateMutex();
    return mutex_ != nullptr;
  }

  void setQueryNode(const qsChar* node) {
    // loadNormal and the query part of loadObjSet read node_ under this mutex, so a running load
    // finishes with the old node and the next one uses the new.
    if (pkAcquireMutex(mutex_) != 0) return;
    replaceText(&node_, node);
    pkReleaseMutex(mutex_);
  }

  int ctGetTable(Sess* sess) override {
    // Both backup set types go through the object-set query; only the normal type uses the
    // file-space query.
    if (tableType_ == CT_TYPE_NORMAL) return loadNormal(sess);
    return loadObjSet(sess);
  }
  int ctGetTableForToken(Sess* sess, uint32_t token) override {
    // The token matters only to loadNormal, where a non-zero one skips the loading of a table of
    // contents. loadObjSet does not pass it on.
    tocSetToken_ = token;
    return ctGetTable(sess);
  }
  int ctEmptyTable() override {
    int rc = pkAcquireMutex(mutex_);
    if (rc != 0) return rc;
    rc = entriesEmpty(&entries_);
    // The data type is dropped together with the entries, while node, names, volume settings and
    // token stay.
    dataType_ = 0;
    pkReleaseMutex(mutex_);
    return rc;
  }
  int ctCheckAddFileSpace(Sess* sess, const qsChar* fsName, qsChar driveLetter, uint32_t* fsID,
                          fileSpec* spec) override;
  uint32_t ctGetEntryCount() override { return entryCount(&entries_); }
  corrEntry* ctGetNextEntry(corrEntry* entry) override { return entryNext(&entries_, entry); }
  corrEntry* ctFindItem(uint32_t fsID, const qsChar* fsName) override {
    return entryFind(&entries_, fsID, fsName);
  }
  int ctSetObjSetSettings(uint8_t tableType, uint8_t volumeType,
                          const qsChar* backupSetVolumeName) override {
    if (pkAcquireMutex(mutex_) != 0) return 0;
    tableType_ = tableType;
    volumeType_ = volumeType;
    // An empty volume name is stored as null. loadObjSet treats both alike and then loads nothing.
    replaceText(&backupSetVolumeName_, empty(backupSetVolumeName) ? nullptr : backupSetVolumeName);
    pkReleaseMutex(mutex_);
    return 0;
  }
  void ctSetTableType(uint8_t type) override {
    if (pkAcquireMutex(mutex_) != 0) return;
    tableType_ = type == 1 ? CT_TYPE_SERVER_BACKUPSET : type == 2 ? CT_TYPE_LOCAL_BACKUPSET : CT_TYPE_NORMAL;
    pkReleaseMutex(mutex_);
  }
  void ctSetCaseSensitivityFlag(uint32_t flag) override { caseSensitiveFlag_ = flag; }
  int ctLock() override { return pkAcquireMutex(mutex_); }
  int ctUnlock() override { return pkReleaseMutex(mutex_); }
  uint32_t ctGetToken() override { return tocSetToken_; }
  int ctSetToken(uint32_t token) override {
    tocSetToken_ = token;
    return 0;
  }
  int ctSetBackupSetNames(const qsChar* names) override {
    // Null names are refused and the stored ones kept, so this method cannot clear them.
    if (names == nullptr) return RC_NO_MEMORY;
    return replaceText(&backupSetNames_, names) ? RC_OK : RC_NO_MEMORY;
  }
  void ctSetDataType(uint8_t dataType) override { dataType_ = dataType; }
  void ctSetStatusOutput(DccBStatusOutput* output) override { statusOutput_ = output; }

 private:
  // Built anew for each added entry, so an entry follows the table type and case flag in force
  // when it is added.
  EntryRules rules() const { return EntryRules{tableType_, caseSensitiveFlag_}; }
  int loadNormal(Sess* sess);
  int loadObjSet(Sess* sess);

  Entries entries_;
  pkMutex* mutex_ = nullptr;
  qsChar* node_ = nullptr;
  qsChar* backupSetVolumeName_ = nullptr;
  uint8_t volumeType_ = 0;
  uint8_t tableType_ = 0;
  uint32_t caseSensitiveFlag_ = 0;
  qsChar* backupSetNames_ = nullptr;
  uint8_t dataType_ = 0;
  // 0 means no table of contents is loaded yet; loadNormal stores the token it obtains here and
  // later loads reuse it.
  uint32_t tocSetToken_ = 0;
  // Borrowed from the caller: the table hands it to the object-set query and does not delete it.
  DccBStatusOutput* statusOutput_ = nullptr;
};

int CorrSTable::loadNormal(Sess* sess) {
  // The table's mutex comes first, then the session lock, and they are released in reverse.
  // Another order could deadlock with a second loading thread.
  int rc = pkAcquireMutex(mutex_);
  if (rc != 0) return rc;
  sessLock(sess, GETLOCK);
  // ctEmptyTable takes the same mutex again, which works because it is recursive.
  if (entryCount(&entries_) != 0) rc = ctEmptyTable();
  // Only a table without a token has the server load the contents first. With names given, "not
  // found" becomes the more precise backup set code.
  if (rc == RC_OK && tocSetToken_ == 0) {
    TocRequest toc{backupSetVolumeName_, backupSetNames_, volumeType_, dataType_, false};
    uint32_t token = 0;
    rc = loadToc(sess, toc, &token);
    if (rc == RC_OK) tocSetToken_ = token;
    else if (rc == RC_NOT_FOUND && !empty(backupSetNames_)) rc = RC_BACKUPSET_NOT_FOUND;
  }
  if (rc == RC_OK) {
    bool sendFailed = false, addFailed = false;
    rc = readFsReplies(
        sess, node_, tocSetToken_,
        [this](const fsQryRec* rec) { return entryAdd(&entries_, rec, rules()); }, &sendFailed,
        &addFailed);
    // A failed send needs no emptying, since the entries were cleared before the query. The other
    // two failures can come after some entries were added, so the partial table is dropped.
    if (sendFailed) {
      trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_CT_QUERY_NOT_SENT, rc);
    } else if (addFailed) {
      trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_CT_ENTRY_FAILED, kCtEntryFailedInsert);
      entriesEmpty(&entries_);
      rc = RC_NO_MEMORY;
    } else if (rc != RC_OK) {
      entriesEmpty(&entries_);
      trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_CT_REPLY_FAILED, rc);
    }
  }
  sessLock(sess, FREELOCK);
  pkReleaseMutex(mutex_);
  return rc;
}

int CorrSTable::loadObjSet(Sess* sess) {
  // Without a volume name there is nothing to query: the call succeeds and leaves existing entries
  // in place.
  if (empty(backupSetVolumeName_)) return RC_OK;
  int rc = pkAcquireMutex(mutex_);
  if (rc != 0) return rc;
  // entriesEmpty is called directly, not through ctEmptyTable, so dataType_ survives the reload.
  if (entryCount(&entries_) != 0) entriesEmpty(&entries_);
  sessLock(sess, GETLOCK);
  ObjSetRequest request{node_, backupSetVolumeName_, volumeType_, tableType_, statusOutput_,
                        "Error: statusOutput is NULL.\n"};
  bool addFailed = false;
  rc = readObjSetReplies(
      sess, request, [this](const fsQryRec* rec) { return entryAdd(&entries_, rec, rules()); },
      &addFailed);
  // Whatever code the add returned, the caller gets RC_NO_MEMORY and an empty table.
  if (addFailed) {
    entriesEmpty(&entries_);
    TRACE(TR_FS, "CtGetTableObjSetLocal: AddCorrItem failed rc = %d\n", rc);
    rc = RC_NO_MEMORY;
  } else if (rc != RC_OK) {
    entriesEmpty(&entries_);
  }
  sessLock(sess, FREELOCK);
  pkReleaseMutex(mutex_);
  return rc;
}

int CorrSTable::ctCheckAddFileSpace(Sess* sess, const qsChar* fsName, qsChar driveLetter,
                                    uint32_t* fsID, fileSpec* spec) {
  int rc = pkAcquireMutex(mutex_);
  if (rc != 0) return rc;
  fsQryRec rec;
  fsQryRecBuffers buffers;
  ctInitQryRec(&rec, &buffers);
  // At most 1,024 characters are copied into the 1,025 of the buffer. The last one stays 0 from
  // ctInitQryRec and ends the name.
  for (size_t i = 0; fsName != nullptr && fsName[i] != 0 && i + 1 < CT_FSNAME_CHARS; ++i)
    buffers.name[i] = fsName[i];
  // The drive letter as one multibyte character at the record's drive place.
  buffers.info[7] = driveLetter < 0x80 ? static_cast<uint8_t>(driveLetter) : '?';
  rec.dirDelimiter = spec != nullptr ? spec->dirDelim : u'\\';
  rc = fsCheckAdd(sess, &rec, spec);
  if (rc == RC_OK) {
    // The record's id decides what happens: an unknown id is added, a known one is replaced if
    // updated is 1 and otherwise left alone.
    corrEntry* existing = entryFind(&entries_, rec.fsID, nullptr);
    if (rec.updated == 1 && existing != nullptr) {
      // The replacement is appended, so the file space moves to the end of the list, and pointers
      // to the old entry must not be used any more.
      entryRemove(&entries_, existing);
      entryAdd(&entries_, &rec, rules());
    } else if (existing == nullptr) {
      entryAdd(&entries_, &rec, rules());
    }
  } else if (rc == RC_NOT_FOUND) {
    rc = RC_FS_NOT_REGISTERED;
  }
  // Written on failure too; it is 0 unless fsCheckAdd put an id in the record. Only a failed lock
  // leaves *fsID untouched.
  if (fsID != nullptr) *fsID = rec.fsID;
  pkReleaseMutex(mutex_);
  return rc;
}

}  // namespace

ctObject* new_CorrSTable(const qsChar* node, const qsChar* backupSetNames, uint32_t tocSetToken,
                         uint8_t dataType, const qsChar* backupSetVolumeName, uint8_t volumeType) {
  auto* t = new (std::nothrow) CorrSTable();
  if (t == nullptr) return nullptr;
  if (!t->init(node, backupSetNames, tocSetToken, dataType, backupSetVolumeName, volumeType)) {
    delete t;
    return nullptr;
  }
  return t;
}

void delete_CorrSTable(ctObject* table) { delete table; }

void ctSetFsQueryFilter(ctObject* table, const qsChar* node) {
  // A null table or one of another class, such as a pool, fails the cast and the call does
  // nothing.
  if (auto* t = dynamic_cast<CorrSTable*>(table)) t->setQueryNode(node);
}
