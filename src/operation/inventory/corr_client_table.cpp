// The client correspondence table: load from the file-space enumerator,
// entries from file-system descriptions, selection and look-up.
#include "common/nls/msg_numbers.h"
#include "operation/inventory/corr_client_table.h"

#include <cstring>
#include <new>
#include <string>

#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/string/strutils.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/linked_list.h"
#include "fileio/names/fs_names.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "common/util/service_table.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_enum.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/volume/fs_state.h"
#include "host/system_facts.h"
#include "platform/pk_thread.h"

namespace {

// Keeps the machine's file systems as a linked list of pool-allocated entries that callers look
// up, filter and annotate. A load walks the file-space enumerator, while a single look-up
// describes one missing file system through fioStatFS; both pass the description to enter, which
// builds the entry and links it. The list holds pointers only, so entries and their strings last
// exactly as long as the pool. NAS details come through a replaceable set of functions whose
// defaults answer RC_NOT_BUILT. The free functions at the end create and delete tables and reach
// the ClientTable methods that the base class does not declare.
ctNasVolumeServices notBuiltNas() {
  ctNasVolumeServices s;
  s.open = [](void** state) {
    if (state != nullptr) *state = nullptr;
    return static_cast<int>(RC_NOT_BUILT);
  };
  s.close = [](void*) {};
  s.volumeInfo = [](void*, uint32_t, const qsChar*, qsChar*, qsChar*, qsChar*, qsChar*, size_t,
                    uint32_t*) { return static_cast<int>(RC_NOT_BUILT); };
  return s;
}

// Must stay above gNas: both are set up at start-up in the order they are written, and gNas copies
// this one.
const ctNasVolumeServices kNotBuiltNas = notBuiltNas();
ctNasVolumeServices gNas = kNotBuiltNas;

constexpr int32_t kPoolKb = 2;
// Characters per NAS text buffer: 16384 bytes of two-byte characters give 8192.
constexpr size_t kNasTextChars = 16384 / sizeof(qsChar);
constexpr int kFsKindNfs = 2;
constexpr int kFsKindCifs = 27;

// Messages the repository may not hold yet read as these texts.
const char16_t* fallbackText(unsigned msg) {
  // Only texts for messages that messageText asks for are needed here; the default covers the
  // removable drive without a label.
  switch (msg) {
    case MSG_CORR_FS_NOT_AVAILABLE: return u"<file system not available>";
    case MSG_CORR_FS_NOT_AVAILABLE_DEVICE: return u"<file system not available>";
    default: return u"<no label>";
  }
}

// A null on either side never matches, not even another null, so an entry lacking a name cannot be
// found by accident.
bool sameName(const qsChar* a, const qsChar* b, bool caseSensitive) {
  if (a == nullptr || b == nullptr) return false;
  return caseSensitive ? StrCmp(a, b) == 0 : StriCmp(a, b) == 0;
}

// Owns the pool, the list and the mutex. Entries point into the pool and carry their own list
// node, so an entry pointer is good only while the table still lists it.
class ClientTable final : public ctClientObject {
 public:
  // Tries all three resources before judging, so a failure can leave some of them made. The
  // destructor tests each one, which lets new_CorrCTable simply delete a half-built table.
  bool init() {
    pool_ = mpCreate(kPoolKb, __FILE__, __LINE__);
    list_ = qsListCreate(nullptr, 0);
    mutex_ = pkCreateMutex();
    return pool_ >= 0 && list_ != nullptr && mutex_ != nullptr;
  }
  ~ClientTable() override {
    if (list_ != nullptr) qsListDestroy(list_);
    if (pool_ >= 0) mpDestroy(pool_, __FILE__, __LINE__);
    if (mutex_ != nullptr) pkDestroyMutex(mutex_);
  }

  int ctLoadTable(uint16_t enumFlags, const qsChar*, const qsChar*, void*, int nasFlag) override;
  int ctEmptyTable() override {
    // A lock that cannot be taken ends the call with the lock's own code and leaves the table
    // untouched.
    if (int rc = pkAcquireMutex(mutex_)) return rc;
    if (pool_ >= 0) mpDestroy(pool_, __FILE__, __LINE__);
    // The -1 marks the pool as gone: dup and enter then answer out of memory, and the destructor
    // does not destroy it a second time.
    pool_ = -1;
    // Safe after the pool is gone because the list was created without a release function, so
    // dropping the nodes does not touch the entries they pointed to.
    list_->removeAll(list_);
    pkReleaseMutex(mutex_);
    return RC_OK;
  }
  // Looks the file system up by local name, since enter stores spec->fs there, and describes it
  // only when no entry matches. The look-up and the entering share one hold of the lock, so two
  // threads calling this cannot both enter the same file system. On failure *out is left as it
  // was.
  int ctGetEntry(fileSpec* spec, clientCorrEntry** out) override {
    if (int rc = pkAcquireMutex(mutex_)) return rc;
    int rc = RC_OK;
    clientCorrEntry* e = ctFindItem(nullptr, nullptr, spec->fs);
    if (e == nullptr) {
      fsStatInfo info{};
      if (fioStatFS(spec, &info) != 0) {
        rc = RC_FS_NOT_DESCRIBED;
      } else {
        rc = enter(spec, &info, 0, &e);
      }
    }
    if (rc == RC_OK) *out = e->self;
    pkReleaseMutex(mutex_);
    return rc;
  }
  uint32_t ctGetEntryCount() override { return static_cast<uint32_t>(list_->count(list_)); }
  // Resumes from the node stored in entry, so entry must still be listed; a load in between drops
  // those nodes. The cluster settings are read afresh on each call, and a walk is therefore
  // filtered by whatever they say at that step.
  clientCorrEntry* ctGetNextEntry(clientCorrEntry* entry, uint32_t flags) override {
    qsListNode* n = entry == nullptr ? list_->head : entry->listNode->next;
    bool cluster = fioIsClusterNodeActive() != 0;
    bool disksOnly = fioGetClusterDisksOnly() != 0;
    for (; n != nullptr; n = n->next) {
      auto* e = static_cast<clientCorrEntry*>(n->data);
      if (selected(e, flags, cluster, disksOnly)) return e;
    }
    return nullptr;
  }
  clientCorrEntry* ctFindItem(clientCorrEntry* entry, const qsChar* fsName,
                              const qsChar* localName) override {
    if (list_ == nullptr) {
      if (TR_ON(TR_FS)) trPrintf(__FILE__, __LINE__, "Corr Table Handle is NULL\n");
      return nullptr;
    }
    // The empty-list test comes before the entry test, so even a given entry yields null when the
    // table holds nothing.
    if (list_->head == nullptr) return nullptr;
    if (entry != nullptr) return entry;
    if (fsName == nullptr && localName == nullptr) {
      if (TR_ON(TR_FS))
        trPrintf(__FILE__, __LINE__, "fsFindDrive: No valid search criteria given.\n");
      return nullptr;
    }
    // A file space's own names (a drive, a share, a mount point's volume)
    // compare ignoring case whatever the rule of the names inside it, but
    // for the test setting CASESENSITIVE.
    const bool exact = psIsFsCaseInsensitive(fsName != nullptr ? fsName : localName) == 0;
    for (qsListNode* n = list_->head; n != nullptr; n = n->next) {
      auto* e = static_cast<clientCorrEntry*>(n->data);
      if (fsName != nullptr ? sameName(e->fsName, fsName, exact) : sameName(e->localName, localName, exact))
        return e;
    }
    return nullptr;
  }

  clientCorrEntry* ctGetSelf(clientCorrEntry* e) override { return e->self; }
  qsChar* ctGetFsName(clientCorrEntry* e) override { return e->fsName; }
  qsChar* ctGetCallerText2(clientCorrEntry* e) override { return e->callerText2; }
  // Null or empty text clears callerValue4 along with the text; setting a real text leaves that
  // value alone.
  int ctSetCallerText2(clientCorrEntry* e, const qsChar* t) override {
    if (t == nullptr || t[0] == 0) {
      e->callerText2 = nullptr;
      e->callerValue4 = 0;
      return RC_OK;
    }
    return setText(&e->callerText2, t);
  }
  uint32_t ctGetCallerValue4(clientCorrEntry* e) override { return e->callerValue4; }
  int ctSetCallerValue4(clientCorrEntry* e, uint32_t v) override {
    e->callerValue4 = v;
    return RC_OK;
  }
  uint32_t ctGetCaseSensitive(clientCorrEntry* e) override { return e->caseSensitive; }
  qsChar* ctGetLocalName(clientCorrEntry* e) override { return e->localName; }
  qsChar* ctGetFsType(clientCorrEntry* e) override { return e->fsType; }
  // The buffer needs room for three characters: drive letter D gives 'D', ':' and the terminator.
  void ctGetDriveLetter(clientCorrEntry* e, qsChar* b) override {
    b[0] = e->driveLetter;
    b[1] = u':';
    b[2] = 0;
  }
  uint32_t ctGetCallerValue1(clientCorrEntry* e) override { return e->callerValue1; }
  int ctSetCallerValue1(clientCorrEntry* e, uint32_t v) override {
    e->callerValue1 = v;
    return RC_OK;
  }
  uint8_t ctGetCallerFlag(clientCorrEntry* e) override { return e->callerFlag; }
  int ctSetCallerFlag(clientCorrEntry* e, uint8_t v) override {
    e->callerFlag = v;
    return RC_OK;
  }
  uint32_t ctGetClusterDisk(clientCorrEntry* e) override { return e->clusterDisk; }
  uint32_t ctGetJournaled(clientCorrEntry* e) override { return e->journaled; }
  qsChar* ctGetCallerText1(clientCorrEntry* e) override { return e ? e->callerText1 : nullptr; }
  // Only null clears this text. An empty string is stored as an empty copy, unlike in
  // ctSetCallerText2, and getSnapshot counts such a copy as a name.
  int ctSetCallerText1(clientCorrEntry* e, const qsChar* t) override {
    if (e == nullptr) return RC_NO_MEMORY;
    if (t == nullptr) {
      e->callerText1 = nullptr;
      return RC_OK;
    }
    return setText(&e->callerText1, t);
  }
  uint32_t ctGetCallerValue2(clientCorrEntry* e) override { return e ? e->callerValue2 : 0; }
  int ctSetCallerValue2(clientCorrEntry* e, uint32_t v) override {
    if (e == nullptr) return RC_NO_MEMORY;
    e->callerValue2 = v;
    return RC_OK;
  }
  uint32_t ctGetCallerValue3(clientCorrEntry* e) override { return e ? e->callerValue3 : 0; }
  int ctSetCallerValue3(clientCorrEntry* e, uint32_t v) override {
    if (e == nullptr) return RC_NO_MEMORY;
    e->callerValue3 = v;
    return RC_OK;
  }
  qsChar* ctGetRemoteName(clientCorrEntry* e) override { return e ? e->remoteName : nullptr; }
  qsChar* ctGetRemoteServer(clientCorrEntry* e) override { return e->nasFiler; }
  // This and the other NAS text setters store null for empty text, so a reader need only test the
  // pointer to learn that a fact is missing.
  int ctSetRemoteServer(clientCorrEntry* e, const qsChar* t) override { return setOrClear(&e->nasFiler, t); }
  qsChar* ctGetNasVolume(clientCorrEntry* e) override { return e->nasVolume; }
  int ctSetNasVolume(clientCorrEntry* e, const qsChar* t) override { return setOrClear(&e->nasVolume, t); }
  qsChar* ctGetNasExportedPath(clientCorrEntry* e) override { return e->nasExportedPath; }
  int ctSetNasExportedPath(clientCorrEntry* e, const qsChar* t) override {
    return setOrClear(&e->nasExportedPath, t);
  }
  qsChar* ctGetNasMountOptions(clientCorrEntry* e) override { return e->nasMountOptions; }
  int ctSetNasMountOptions(clientCorrEntry* e, const qsChar* t) override {
    return setOrClear(&e->nasMountOptions, t);
  }
  uint32_t ctGetNasType(clientCorrEntry* e) override { return e->nasType; }
  int ctSetNasType(clientCorrEntry* e, uint32_t v) override {
    e->nasType = v;
    return RC_OK;
  }

  // Builds one entry from a description and links it at the end of the list. It takes no lock
  // itself; the load and ctGetEntry call it with the lock held.
  int enter(fileSpec* spec, const fsStatInfo* info, uint32_t journaled, clientCorrEntry** out);

 private:
  // Copies into the pool, turning null into an empty string. A null result therefore means that
  // the pool is gone or has no memory, never that the source was null.
  qsChar* dup(const qsChar* s) {
    if (pool_ < 0) return nullptr;
    return mpStrDup(pool_, s != nullptr ? s : u"");
  }
  // Copies first and replaces the field only on success, so a failure keeps the old text. The
  // replaced string is not freed on its own; it stays in the pool until the pool is destroyed, so
  // repeated setting grows the table.
  int setText(qsChar** field, const qsChar* t) {
    qsChar* c = dup(t);
    if (c == nullptr) return RC_NO_MEMORY;
    *field = c;
    return RC_OK;
  }
  int setOrClear(qsChar** field, const qsChar* t) {
    if (t == nullptr || t[0] == 0) {
      *field = nullptr;
      return RC_OK;
    }
    return setText(field, t);
  }
  // The message text arrives in its own allocation, so it is copied into the pool and then freed.
  // Without a text from the repository the fallback is copied instead, and the entry still gets a
  // name.
  qsChar* messageText(unsigned msg, const qsChar* insert) {
    qsChar* text = nullptr;
    if (insert != nullptr)
      nlMessageW(&text, msg, insert);
    else
      nlMessageW(&text, msg);
    qsChar* c = dup(text != nullptr ? text : fallbackText(msg));
    if (text != nullptr) MEM_FREE(text);
    return c;
  }
  // Decides whether the flags select an entry. On a cluster node limited to cluster disks, only
  // local, fixed cluster disks that are not mount points pass, and the other flags have no effect.
  // Otherwise one matching rule is enough.
  static bool selected(const clientCorrEntry* e, uint32_t flags, bool cluster, bool disksOnly) {
    if (cluster && disksOnly)
      return (flags & CT_SEL_LOCAL) && !e->remote && !e->removable && e->clusterDisk &&
             !e->mountPoint;
    // Cluster disks count as local unless the cluster-disks-only setting is on. With it on outside
    // an active cluster node they are left out: flags 0x1 then select a plain fixed disk but not a
    // cluster disk.
    if ((flags & CT_SEL_LOCAL) && !e->remote && !e->removable && (!e->clusterDisk || !disksOnly))
      return true;
    // A removable file system reached through a UNC name is also selected as local, whatever its
    // remote flag says.
    if ((flags & CT_SEL_LOCAL) && e->isUnc && e->removable) return true;
    // Remote and removable selection is switched off on an active cluster node; mount points are
    // still selected there.
    if (!cluster && (flags & CT_SEL_REMOTE) && e->remote) return true;
    if (!cluster && (flags & CT_SEL_REMOVABLE) && e->removable) return true;
    return (flags & CT_SEL_MOUNT_POINT) && e->mountPoint;
  }

 public:
  // The snapshot of an entry (see ctClientSetSnapshot), under the lock.
  int setSnapshot(clientCorrEntry* e, uint32_t handle, const qsChar* name) {
    if (e == nullptr || name == nullptr) return RC_NO_MEMORY;
    if (int rc = pkAcquireMutex(mutex_)) return rc;
    int rc = RC_OK;
    // The first snapshot wins: when the entry already names one, the call succeeds and changes
    // nothing.
    if (e->callerValue2 == 0) {
      rc = setText(&e->callerText1, name);
      // The marker in callerValue2 is set only after the name has been copied, so a failed copy
      // leaves the entry naming no snapshot.
      if (rc == RC_OK) {
        e->callerValue3 = handle;
        e->callerValue2 = 1;
      }
    }
    pkReleaseMutex(mutex_);
    return rc;
  }
  // Copies the name out while the lock is held, because dropSnapshots may clear the entry's
  // pointer as soon as it is released. On false, handle and name are left untouched.
  bool getSnapshot(clientCorrEntry* e, uint32_t* handle, std::u16string* name) {
    if (e == nullptr || pkAcquireMutex(mutex_) != 0) return false;
    const bool named = e->callerValue2 != 0 && e->callerText1 != nullptr;
    if (named) {
      *handle = e->callerValue3;
      *name = e->callerText1;
    }
    pkReleaseMutex(mutex_);
    return named;
  }
  void dropSnapshots() {
    if (pkAcquireMutex(mutex_) != 0) return;
    for (qsListNode* n = list_ != nullptr ? list_->head : nullptr; n != nullptr; n = n->next) {
      auto* e = static_cast<clientCorrEntry*>(n->data);
      e->callerValue2 = 0;
      e->callerValue3 = 0;
      e->callerText1 = nullptr;  // its memory goes with the table's pool
    }
    pkReleaseMutex(mutex_);
  }

 private:
  int pool_ = -1;
  qsLinkedList* list_ = nullptr;
  pkMutex* mutex_ = nullptr;
};

// The new entry is complete before it is linked. Any failed copy answers RC_NO_MEMORY with the
// list unchanged and *out and spec->fsEntry not set; memory already taken stays in the pool.
int ClientTable::enter(fileSpec* spec, const fsStatInfo* info, uint32_t journaled,
                       clientCorrEntry** out) {
  if (pool_ < 0) return RC_NO_MEMORY;
  auto* e = static_cast<clientCorrEntry*>(mpAlloc(pool_, sizeof(clientCorrEntry)));
  if (e == nullptr) return RC_NO_MEMORY;
  // Zeroing makes the optional fields, such as remoteName, volumeLabel, the caller values and the
  // NAS facts, start as null or 0.
  std::memset(e, 0, sizeof *e);
  e->self = e;
  bool available = info->bValid != 0;
  bool removable = info->fsRemovable != 0;
  bool hasLabel = info->bHasLabel != 0;
  bool deviceName = info->bAliasDrive != 0;
  // The order of the cases matters. This type is named after the local name even when it is
  // unavailable; next an unavailable file system gets a message as its name, then removable media
  // without a label, and only the rest use the described name.
  if (std::u16string(info->fsTypeName) == u"QLNVFS") {
    e->fsName = dup(spec->fs);
  } else if (!available) {
    // The message insert must be a string, so the single drive letter gets a terminator.
    qsChar dev[2] = {info->driveLetter, 0};
    e->fsName = deviceName ? messageText(MSG_CORR_FS_NOT_AVAILABLE_DEVICE, dev)
                           : messageText(MSG_CORR_FS_NOT_AVAILABLE, nullptr);
  } else if (removable && !hasLabel) {
    e->fsName = messageText(MSG_CORR_REMOVABLE_NO_LABEL, nullptr);
  } else {
    e->fsName = dup(info->fsName);
  }
  e->fsType = dup(info->fsTypeName);
  e->localName = dup(spec->fs);
  e->specName2 = dup(spec->hl);
  e->specName3 = dup(spec->ll);
  e->dirDelimiter = info->dirDelim;
  e->codePage = info->codePage;
  e->driveLetter = info->driveLetter;
  // The 64-bit sizes are split into two 32-bit halves: 5368709120 bytes (0x140000000) become low
  // 0x40000000 and high 1.
  e->capacityLow = static_cast<uint32_t>(info->fsCapacity);
  e->capacityHigh = static_cast<uint32_t>(info->fsCapacity >> 32);
  e->occupancyLow = static_cast<uint32_t>(info->fsOccupancy);
  e->occupancyHigh = static_cast<uint32_t>(info->fsOccupancy >> 32);
  e->capacityGui = info->fsGUICapacity;
  e->clusterBytes = static_cast<uint32_t>(info->bytesPerCluster);
  e->percentUsed = static_cast<uint32_t>(info->fsPercntUsed);
  e->journaled = journaled;
  e->remote = info->fsRemote != 0;
  e->removable = removable;
  e->available = available;
  e->hasLabel = hasLabel;
  e->deviceNameFlag = deviceName;
  // UNC means that the access name begins with two backslashes; the same flag decides below
  // whether remoteName is filled.
  e->isUnc = info->mountAccessName[0] == u'\\' && info->mountAccessName[1] == u'\\';
  e->descValue1 = info->fsFlags;
  e->descValue2 = info->maxComponentLength;
  // A type of 0 or less becomes the default kind, as a negative number would turn into a huge one
  // in the unsigned field.
  e->fsKind = info->fsType > 0 ? static_cast<uint32_t>(info->fsType) : FS_BASIC_TYPE_DEFAULT;
  e->mountPoint = info->bMountPoint != 0;
  e->systemDrive = info->bSystemDrive != 0;
  e->clusterDisk = info->bClusterDisk != 0;
  e->caseSensitive = info->bIsFSCaseSensitive != 0;
  if (e->isUnc) e->remoteName = dup(info->mountAccessName);
  if (hasLabel) e->volumeLabel = dup(info->volumeLabel);

  // Two labelled removable volumes with the same file-space name but different local names are
  // both marked as sharing a label. The new entry is not linked yet, so the walk cannot meet it.
  if (hasLabel && removable && e->fsName != nullptr) {
    for (clientCorrEntry* o = ctGetNextEntry(nullptr, CT_SEL_ALL); o != nullptr;
         o = ctGetNextEntry(o, CT_SEL_ALL)) {
      if (o->fsName != nullptr && strStrCmpFS(o->fsName, e->fsName) == 0 &&
          !sameName(o->localName, e->localName, true)) {
        o->sharedLabel = 1;
        e->sharedLabel = 1;
      }
    }
  }
  // Required texts must all be there, while remoteName and volumeLabel count only when their flag
  // says they were asked for.
  bool ok = e->fsName != nullptr && e->fsType != nullptr && e->localName != nullptr &&
            e->specName2 != nullptr && e->specName3 != nullptr &&
            (!e->isUnc || e->remoteName != nullptr) && (!hasLabel || e->volumeLabel != nullptr);
  if (ok) {
    e->listNode = list_->addLast(list_, e);
    ok = e->listNode != nullptr;
  }
  if (!ok) return RC_NO_MEMORY;
  *out = e->self;
  spec->fsEntry = e;
  // Passes the file system's case rule back to the caller's file spec, together with the entry
  // pointer set above.
  spec->bIsFSCaseSensitive = static_cast<int32_t>(e->caseSensitive);
  return RC_OK;
}

int ClientTable::ctLoadTable(uint16_t enumFlags, const qsChar*, const qsChar*, void*,
                             int nasFlag) {
  // The journal service is not part of this client: every entry is made
  // with journaled 0.
  if (int rc = pkAcquireMutex(mutex_)) return rc;
  // Earlier entries are forgotten (the list frees only its nodes); their
  // memory stays in the pool.
  list_->removeAll(list_);
  // From here rc alone steers the run: a failed allocation sets it, the loop is skipped, and the
  // shared clean-up at the end still releases what was made.
  int rc = RC_OK;
  fileSpec* spec = fmNewFileSpec(u"", u"", u"");
  FileSpaceEnum* en = spec != nullptr ? fsNewFileSpaceEnum(enumFlags) : nullptr;
  const ctNasVolumeServices& nas = ctNasVolumeSvc();
  void* nasState = nullptr;
  bool nasOpen = false;
  if (spec == nullptr || en == nullptr) rc = RC_NO_MEMORY;
  fsStatInfo* info = rc == RC_OK ? new (std::nothrow) fsStatInfo() : nullptr;
  if (rc == RC_OK && info == nullptr) rc = RC_NO_MEMORY;
  while (rc == RC_OK) {
    // One description buffer serves every round, so it is cleared to keep facts of the previous
    // file system out of the next entry.
    std::memset(info, 0, sizeof *info);
    int next = fsGetNextFileSpace(en, info, spec);
    // A file system that cannot be described is skipped and the load goes on; RC_FINISHED ends it
    // with success. Any other code stops it, and the entries made so far stay in the table.
    if (next == RC_FS_NOT_DESCRIBED) continue;
    if (next == RC_FINISHED) break;
    if (next != 0) {
      rc = next;
      break;
    }
    clientCorrEntry* e = nullptr;
    if ((rc = enter(spec, info, 0, &e)) != RC_OK) break;
    if (nasFlag == 1 && e->remote && (e->fsKind == kFsKindNfs || e->fsKind == kFsKindCifs)) {
      // The NAS look-up is opened at the first remote file system of kind 2 or 27 and then reused,
      // so a load that meets none never needs it. If opening fails, nasOpen stays false and close
      // is not called.
      if (!nasOpen) {
        if ((rc = nas.open(&nasState)) != RC_OK) break;
        nasOpen = true;
      }
      // One zeroed block holds the four buffers, starting at characters 0, 8192, 16384 and 24576.
      // Because of the zeroing, an output the look-up leaves untouched reads as empty and is
      // stored as null.
      auto* texts = new (std::nothrow) qsChar[4 * kNasTextChars]();
      if (texts == nullptr) {
        rc = RC_NO_MEMORY;
        break;
      }
      qsChar* volume = texts;
      qsChar* filer = texts + kNasTextChars;
      qsChar* exported = texts + 2 * kNasTextChars;
      qsChar* options = texts + 3 * kNasTextChars;
      uint32_t nasType = 0;
      rc = nas.volumeInfo(nasState, e->fsKind, e->localName, volume, filer, exported, options,
                          kNasTextChars, &nasType);
      // The setters copy each text into the pool, which is why the block can be deleted right
      // after them, on success or failure.
      if (rc == RC_OK) rc = ctSetRemoteServer(e, filer);
      if (rc == RC_OK) rc = ctSetNasVolume(e, volume);
      if (rc == RC_OK) rc = ctSetNasType(e, nasType);
      if (rc == RC_OK) rc = ctSetNasExportedPath(e, exported);
      if (rc == RC_OK) rc = ctSetNasMountOptions(e, options);
      delete[] texts;
    }
  }
  delete info;
  if (nasOpen) nas.close(nasState);
  if (en != nullptr) fsDeleteFileSpaceEnum(en);
  if (spec != nullptr) fmDeleteFileSpec(spec);
  pkReleaseMutex(mutex_);
  return rc;
}

}  // namespace

void ctRegisterNasVolumeServices(const ctNasVolumeServices* s) {
  if (s == nullptr) {
    gNas = kNotBuiltNas;
    return;
  }
  // Merges rather than replaces, so a partial set keeps the members already in force for those it
  // leaves null.
  svcMerge(&gNas, *s);
}

const ctNasVolumeServices& ctNasVolumeSvc() { return gNas; }

const ctNasVolumeServices& ctNotBuiltNasVolumeServices() { return kNotBuiltNas; }

ctClientObject* new_CorrCTable() {
  auto* t = new (std::nothrow) ClientTable();
  if (t == nullptr) return nullptr;
  if (!t->init()) {
    delete t;
    return nullptr;
  }
  return t;
}

void delete_CorrCTable(ctClientObject* table) {
  if (table == nullptr) return;
  // Its result is not looked at; the destructor releases whatever is still there.
  table->ctEmptyTable();
  delete table;
}

int ctClientEnterFileSystem(ctClientObject* table, fileSpec* spec, const fsStatInfo* info,
                            uint32_t journaled, clientCorrEntry** out) {
  // The cast relies on the table having come from new_CorrCTable, the one maker of ctClientObject
  // tables here.
  return static_cast<ClientTable*>(table)->enter(spec, info, journaled, out);
}

int ctClientSetSnapshot(ctClientObject* table, clientCorrEntry* entry, uint32_t handle, const qsChar* name) {
  return table != nullptr ? static_cast<ClientTable*>(table)->setSnapshot(entry, handle, name) : RC_NO_MEMORY;
}

bool ctClientGetSnapshot(ctClientObject* table, clientCorrEntry* entry, uint32_t* handle, std::u16string* name) {
  return table != nullptr && static_cast<ClientTable*>(table)->getSnapshot(entry, handle, name);
}

void ctClientDropSnapshots(ctClientObject* table) {
  if (table != nullptr) static_cast<ClientTable*>(table)->dropSnapshots();
}

int fsCheckAvailability(fileSpec* spec, ctClientObject* table, uint32_t, int) {
  if (spec == nullptr || table == nullptr) return RC_INVALID_PARM;
  clientCorrEntry* e = nullptr;
  // An entry already in the table answers with the availability recorded when it was entered; only
  // a missing one is described now.
  const int rc = table->ctGetEntry(spec, &e);
  if (rc != RC_OK) return rc;
  if (e == nullptr || e->available == 0) return RC_FS_UNAVAILABLE;
  return RC_OK;
}
