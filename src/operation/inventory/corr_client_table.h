// Client correspondence tables: the file systems of this machine as the
// client backs them up (file-space name, local name, type, sizes, drive,
// remote, removable, cluster disk, mount point, journal state, NAS facts).
//
// A client table is a ctClientObject: its own 39 slots, in a fixed order
// (never insert, remove or reorder one), unlike the server tables'
// ctObject (corr_table.h). Entries and their strings live in the table's
// memory pool.
//
// Locks: one recursive pkMutex per table, held by slots 0, 1 and 2 for
// their whole run; the accessors and slots 4 and 5 take none.
//
// Return codes: 0; RC_NO_MEMORY (102); RC_FS_NOT_DESCRIBED (124) from slot 2
// when the file system cannot be described; the enumerator's, the lock's
// and the NAS lookup's codes pass through the load.
//
// The NAS facts of remote file systems come from the snapshot layer's disk
// mapper, which lies above this library: through ctNasVolumeServices,
// registered at start-up (src/client/client_modules.cpp). Unregistered,
// a load that asks for them answers RC_NOT_BUILT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "common/util/service_table.h"

struct fileSpec;
struct fsStatInfo;
struct pkMutex;
struct qsLinkedList;
struct qsListNode;

// Selection bits of slot 4.
enum : uint32_t {
  CT_SEL_LOCAL = 0x1,
  CT_SEL_REMOTE = 0x2,
  CT_SEL_REMOVABLE = 0x4,
  CT_SEL_MOUNT_POINT = 0x10,
  CT_SEL_ALL = 0x17,
};

struct clientCorrEntry {
  qsListNode* listNode;
  clientCorrEntry* self;
  qsChar* fsName;
  qsChar* fsType;
  uint16_t dirDelimiter;
  uint16_t codePage;
  qsChar driveLetter;
  uint32_t capacityLow, capacityHigh;
  uint32_t occupancyLow, occupancyHigh;
  double capacityGui;
  uint32_t clusterBytes;
  uint32_t percentUsed;
  uint32_t journaled;
  uint32_t remote;
  uint32_t removable;
  uint32_t available;
  uint32_t hasLabel;
  uint32_t sharedLabel;
  uint32_t deviceNameFlag;
  uint32_t isUnc;
  uint32_t descValue1, descValue2;
  uint32_t fsKind;
  uint32_t mountPoint;
  uint32_t callerValue1;
  qsChar* localName;
  qsChar* specName2;
  qsChar* specName3;
  uint32_t systemDrive;
  uint32_t clusterDisk;
  uint8_t callerFlag;
  uint32_t caseSensitive;
  uint32_t callerValue2, callerValue3;
  qsChar* callerText1;
  qsChar* remoteName;
  qsChar* volumeLabel;
  qsChar* callerText2;
  uint32_t callerValue4;
  qsChar* nasFiler;
  qsChar* nasVolume;
  qsChar* nasExportedPath;
  qsChar* nasMountOptions;
  uint32_t nasType;
};

class ctClientObject {
 public:
  // 0: loads the table from the file-space enumerator (enumeration flags of
  // fs_enum.h). The journal is asked when both names are given (the
  // journal connection may be null); with nasFlag 1 the NAS facts of each
  // remote file system of kind 2 or 27 are asked of a disk mapper.
  virtual int ctLoadTable(uint16_t enumFlags, const qsChar* journal1, const qsChar* journal2,
                          void* journalConn, int nasFlag) = 0;
  // 1: destroys the pool and every entry; the table is then only fit to
  // be deleted.
  virtual int ctEmptyTable() = 0;
  // 2: the entry of spec's file system (entered first when missing).
  virtual int ctGetEntry(fileSpec* spec, clientCorrEntry** out) = 0;
  // 3
  virtual uint32_t ctGetEntryCount() = 0;
  // 4: the next entry after entry (the first for null) that the flags
  // select; null at the end.
  virtual clientCorrEntry* ctGetNextEntry(clientCorrEntry* entry, uint32_t flags) = 0;
  // 5: entry itself when given; else the first with fsName, or without
  // one with localName (by the entry's case rule); null otherwise.
  virtual clientCorrEntry* ctFindItem(clientCorrEntry* entry, const qsChar* fsName,
                                      const qsChar* localName) = 0;
  // 6 to 38: accessors.
  virtual clientCorrEntry* ctGetSelf(clientCorrEntry* e) = 0;
  virtual qsChar* ctGetFsName(clientCorrEntry* e) = 0;
  virtual qsChar* ctGetCallerText2(clientCorrEntry* e) = 0;
  virtual int ctSetCallerText2(clientCorrEntry* e, const qsChar* text) = 0;
  virtual uint32_t ctGetCallerValue4(clientCorrEntry* e) = 0;
  virtual int ctSetCallerValue4(clientCorrEntry* e, uint32_t v) = 0;
  virtual uint32_t ctGetCaseSensitive(clientCorrEntry* e) = 0;
  virtual qsChar* ctGetLocalName(clientCorrEntry* e) = 0;
  virtual qsChar* ctGetFsType(clientCorrEntry* e) = 0;
  virtual void ctGetDriveLetter(clientCorrEntry* e, qsChar* buffer3) = 0;
  virtual uint32_t ctGetCallerValue1(clientCorrEntry* e) = 0;
  virtual int ctSetCallerValue1(clientCorrEntry* e, uint32_t v) = 0;
  virtual uint8_t ctGetCallerFlag(clientCorrEntry* e) = 0;
  virtual int ctSetCallerFlag(clientCorrEntry* e, uint8_t v) = 0;
  virtual uint32_t ctGetClusterDisk(clientCorrEntry* e) = 0;
  virtual uint32_t ctGetJournaled(clientCorrEntry* e) = 0;
  virtual qsChar* ctGetCallerText1(clientCorrEntry* e) = 0;
  virtual int ctSetCallerText1(clientCorrEntry* e, const qsChar* text) = 0;
  virtual uint32_t ctGetCallerValue2(clientCorrEntry* e) = 0;
  virtual int ctSetCallerValue2(clientCorrEntry* e, uint32_t v) = 0;
  virtual uint32_t ctGetCallerValue3(clientCorrEntry* e) = 0;
  virtual int ctSetCallerValue3(clientCorrEntry* e, uint32_t v) = 0;
  virtual qsChar* ctGetRemoteName(clientCorrEntry* e) = 0;
  virtual qsChar* ctGetRemoteServer(clientCorrEntry* e) = 0;
  virtual int ctSetRemoteServer(clientCorrEntry* e, const qsChar* text) = 0;
  virtual qsChar* ctGetNasVolume(clientCorrEntry* e) = 0;
  virtual int ctSetNasVolume(clientCorrEntry* e, const qsChar* text) = 0;
  virtual qsChar* ctGetNasExportedPath(clientCorrEntry* e) = 0;
  virtual int ctSetNasExportedPath(clientCorrEntry* e, const qsChar* text) = 0;
  virtual qsChar* ctGetNasMountOptions(clientCorrEntry* e) = 0;
  virtual int ctSetNasMountOptions(clientCorrEntry* e, const qsChar* text) = 0;
  virtual uint32_t ctGetNasType(clientCorrEntry* e) = 0;
  virtual int ctSetNasType(clientCorrEntry* e, uint32_t v) = 0;
  // After the slots: delete_CorrCTable deletes through it.
  virtual ~ctClientObject() = default;
};

// A new empty table, or null when memory runs out.
ctClientObject* new_CorrCTable();
// Empties and frees the table; null is accepted.
void delete_CorrCTable(ctClientObject* table);

// The file-system description the enumerator and fioStatFS give, and the
// fileSpec naming it, as one entry of table (journaled as given). For
// tests and slot 2. 0 or RC_NO_MEMORY.
int ctClientEnterFileSystem(ctClientObject* table, fileSpec* spec, const fsStatInfo* info,
                            uint32_t journaled, clientCorrEntry** out);

// The snapshot a file space is read from during an operation: the entry's
// callerValue2 1, callerValue3 the snapshot's handle, callerText1 the name
// it is read through. Set (when the entry names none yet), read (a copy of
// the name) and dropped under the table's lock. Drop at the end of every
// operation: a later operation of the session must not read through a
// snapshot that is gone. Set: 0 or RC_NO_MEMORY; get: false when the entry
// names none.
int ctClientSetSnapshot(ctClientObject* table, clientCorrEntry* entry, uint32_t handle, const qsChar* name);
bool ctClientGetSnapshot(ctClientObject* table, clientCorrEntry* entry, uint32_t* handle, std::u16string* name);
void ctClientDropSnapshots(ctClientObject* table);

// Whether the file space of spec is available for a restore into it: its
// entry in table (described and entered when the table has none yet) is
// a file system that is ready. 0; RC_FS_UNAVAILABLE (162) when it is not
// ready; the entry's look-up code (124 when it cannot be described);
// RC_INVALID_PARM without a table or spec. mask and flag are the caller's
// selection of file-system kinds and its mode, kept for the callers; every
// kind the table holds is looked at.
int fsCheckAvailability(fileSpec* spec, ctClientObject* table, uint32_t mask, int flag);

// The NAS look-up of a load with the NAS flag (snapshot/nas_volume_info.h).
struct ctNasVolumeServices {
  // A look-up state for the calls of one load into *state: 0, or a code
  // with *state null.
  int (*open)(void** state) = nullptr;
  // Ends the state; null is accepted.
  void (*close)(void* state) = nullptr;
  // The NAS volume, filer, exported path and mount options behind
  // localName (each buffer holds chars characters), and *kind the share
  // look-up's error: 0 (outputs untouched when the path is on no NAS
  // share), or a code.
  int (*volumeInfo)(void* state, uint32_t mountType, const qsChar* localName, qsChar* volume,
                    qsChar* filer, qsChar* exported, qsChar* options, size_t chars,
                    uint32_t* kind) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("open", &ctNasVolumeServices::open);
    f("close", &ctNasVolumeServices::close);
    f("volumeInfo", &ctNasVolumeServices::volumeInfo);
  }
};
// Takes the table's non-null members; null resets every member.
void ctRegisterNasVolumeServices(const ctNasVolumeServices* services);
// The members in force (unregistered ones answer RC_NOT_BUILT).
const ctNasVolumeServices& ctNasVolumeSvc();
// The not-built answers.
const ctNasVolumeServices& ctNotBuiltNasVolumeServices();
