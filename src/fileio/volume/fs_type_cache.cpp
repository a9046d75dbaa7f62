/*
 * Answers which file system a volume has from memory, and asks the volume only while its type is
 * unknown. Each call takes the lock, lets tableAndDrive prepare the tables and sort the record
 * into a drive letter or a share name, then works on gDrives or on the share table. Type -1 marks
 * an unknown entry in both. The share table hangs on the process-wide state while the drive slots
 * live here, and one bInitialised flag covers the two.
 */
#include "fileio/volume/fs_type_cache.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "common/string/char_funcs.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/volume/fs_state.h"

namespace {

struct DriveSlot {
  int16_t type;
  uint32_t flags;
};

// Index 0 is A. Static storage starts as type 0, which would pass for a known type, so firstUse
// must set -1 before a slot is read.
DriveSlot gDrives[26];
// With a plain mutex, a FioSetFsType call made from inside fioStatFS would block on its own
// thread's lock.
std::recursive_mutex gLock;

// The share table, allocated here when start-up has not run.
fioUncFsTypes* shareTable() {
  FileSubsysState* st = fioGetFsState();
  if (st->uncFsTypes == nullptr) {
    auto* table = static_cast<fioUncFsTypes*>(MEM_CALLOC(1, sizeof(fioUncFsTypes)));
    if (table == nullptr) return nullptr;
    st->uncFsTypes = table;
  }
  return st->uncFsTypes;
}

// Marks the drive slots unset and empties the share table on first use.
fioUncFsTypes* firstUse() {
  fioUncFsTypes* table = shareTable();
  if (table == nullptr) return nullptr;
  if (!table->bInitialised) {
    for (DriveSlot& d : gDrives) d = DriveSlot{-1, 0};
    if (table->slots != nullptr) {
      std::memset(table->slots, 0, sizeof(fioUncFsTypeSlot) * static_cast<size_t>(table->slotCount));
    }
    table->count = 0;
    table->bInitialised = 1;
  }
  return table;
}

// The drive letter of the fileSpec record: 0 for none, -1 for an invalid one.
int driveOf(const fileSpec* spec) {
  // Alias and mount-point records go by name even when their path begins with a letter, since a
  // mounted volume need not be the drive's own.
  if (spec->bUseVolAlias || spec->bMountPoint) return 0;
  qsChar letter = spec->bUncForm ? spec->driveLetter : spec->fs[0];
  if (spec->bUncForm && letter == 0) return 0;
  letter = CharToUpper(letter);
  if (letter < u'A' || letter > u'Z') return -1;
  return letter;
}

const qsChar* shareNameOf(const fileSpec* spec) {
  const qsChar* name = fmGetAccessFsName(spec);
  return name ? name : u"";
}

int findShare(const fioUncFsTypes* table, const qsChar* name) {
  for (int i = 0; i < table->slotCount; ++i) {
    // An empty name marks a free slot, so such slots are passed over.
    if (table->slots[i].name[0] != 0 && StrCmp(table->slots[i].name, name) == 0) return i;
  }
  return -1;
}

// The slot of name, claimed (name stored, type unknown) when absent. -1
// with *rc set on failure.
int claimShare(fioUncFsTypes* table, const qsChar* name, int* rc) {
  int i = findShare(table, name);
  if (i >= 0) return i;
  for (i = 0; i < table->slotCount; ++i) {
    if (table->slots[i].name[0] == 0) break;
  }
  // A full table grows at its end: with 10 slots all taken i is 10, and after the growth that
  // index is the first new, zeroed slot.
  if (i == table->slotCount) {
    *rc = IncUncFsTypeTable(table);
    if (*rc != 0) {
      TRACE(TR_FS, "IncUncFsTypeTable failed with %d\n", *rc);
      return -1;
    }
  }
  // Taken only after the growth, which frees the old array.
  fioUncFsTypeSlot& slot = table->slots[i];
  StrnCpy(slot.name, name, FIO_UNC_NAME_CHARS - 1);
  slot.name[FIO_UNC_NAME_CHARS - 1] = 0;
  slot.type = -1;
  slot.flags = 0;
  table->count++;
  return i;
}

// The tables (first use prepared) and the drive letter of spec (0 none).
// The lock is held.
int tableAndDrive(const fileSpec* spec, fioUncFsTypes** table, int* drive) {
  *table = firstUse();
  if (*table == nullptr) return RC_NO_MEMORY;
  *drive = driveOf(spec);
  if (*drive < 0) {
    TRACE(TR_FS, "file space is not valid\n");
    return RC_SYSTEM_ERROR;
  }
  return RC_OK;
}

}  // namespace

// Takes no lock itself; claimShare calls it under gLock. The array moves, so pointers into the old
// slots die while indexes stay valid. On failure the table is untouched.
int IncUncFsTypeTable(fioUncFsTypes* table) {
  const int32_t grown = table->slotCount + FIO_UNC_GROW_SLOTS;
  auto* slots = static_cast<fioUncFsTypeSlot*>(
      MEM_CALLOC(static_cast<size_t>(grown), sizeof(fioUncFsTypeSlot)));
  if (slots == nullptr) return RC_NO_MEMORY;
  if (table->slots != nullptr) {
    std::memcpy(slots, table->slots, sizeof(fioUncFsTypeSlot) * static_cast<size_t>(table->slotCount));
    MEM_FREE(table->slots);
  }
  table->slots = slots;
  table->slotCount = grown;
  return RC_OK;
}

int FioSetFsType(fileSpec* spec, int16_t type, uint32_t flags) {
  if (spec == nullptr) return RC_INVALID_PARM;
  std::lock_guard<std::recursive_mutex> lock(gLock);
  fioUncFsTypes* table = nullptr;
  int drive = 0;
  if (int rc = tableAndDrive(spec, &table, &drive)) return rc;
  if (drive > 0) {
    // Drive C, 67, lands at index 67 - 65 = 2. Storing type -1 makes the entry unknown again, so
    // the next FioGetFsType queries.
    gDrives[drive - u'A'] = DriveSlot{type, flags};
    return RC_OK;
  }
  int rc = RC_OK;
  int i = claimShare(table, shareNameOf(spec), &rc);
  if (i < 0) return rc;
  table->slots[i].type = type;
  table->slots[i].flags = flags;
  return RC_OK;
}

int FioGetFsType(fileSpec* spec, int16_t* type, uint32_t* flags) {
  if (spec == nullptr || type == nullptr || flags == nullptr) return RC_INVALID_PARM;
  std::lock_guard<std::recursive_mutex> lock(gLock);
  fioUncFsTypes* table = nullptr;
  int drive = 0;
  if (int rc = tableAndDrive(spec, &table, &drive)) return rc;
  // The file system's facts are asked for only when the type is not known
  // yet; the record is large, so it is made only then.
  std::unique_ptr<fsStatInfo> stats;
  if (drive > 0) {
    DriveSlot& slot = gDrives[drive - u'A'];
    if (slot.type == -1) {
      const qsChar root[] = {static_cast<qsChar>(drive), u':', u'\\', 0};
      fileSpec* probe = fmNewFileSpec(root, nullptr, nullptr);
      if (probe == nullptr) return RC_NO_MEMORY;
      probe->bUseVolAlias = spec->bUseVolAlias;
      stats = std::make_unique<fsStatInfo>();
      int rc = fioStatFS(probe, stats.get());
      fmDeleteFileSpec(probe);
      // Nothing is stored here for a failed query and the outputs stay unwritten, so a later call
      // can ask again.
      if (rc != RC_OK) return rc;
      // Tested again because the query may have recorded the type meanwhile; that value wins over
      // the stats.
      if (slot.type == -1) slot = DriveSlot{stats->fsType, stats->fsFlags};
    }
    *type = slot.type;
    *flags = slot.flags;
    return RC_OK;
  }
  const qsChar* name = shareNameOf(spec);
  int i = findShare(table, name);
  if (i < 0 || table->slots[i].type == -1) {
    fileSpec* probe = fmFileSpecDup(spec);
    if (probe == nullptr) return RC_NO_MEMORY;
    stats = std::make_unique<fsStatInfo>();
    int rc = fioStatFS(probe, stats.get());
    fmDeleteFileSpec(probe);
    if (rc != RC_OK) return rc;
    // Looked up afresh: the query may have claimed a slot for this name, so the earlier i cannot
    // be relied on.
    i = claimShare(table, name, &rc);
    if (i < 0) return rc;
    if (table->slots[i].type == -1) {
      // The query answered without recording: keep what it said.
      table->slots[i].type = stats->fsType;
      table->slots[i].flags = stats->fsFlags;
    }
  }
  *type = table->slots[i].type;
  *flags = table->slots[i].flags;
  return RC_OK;
}
