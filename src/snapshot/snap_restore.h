// The restore from a local snapshot backup: per request, whether its
// volumes are reverted to the snapshot on the storage system or its files
// copied back from the snapshot; once per restore, the revert itself with
// the volumes and disks taken out of use around it (diskmap/ps_restore_prep.h).
//
// The restore controller keeps what all consumers of one restore share: the
// snapshot restore state, the snapshot plug-in object, the restore's
// provider code and the LUN pairs to revert. The state moves 0 -> 1 when
// the plug-in is loaded, 1 -> 2 when a consumer has every request of the
// group, 2 -> 3 when one thread starts the revert, 3 -> 4 once reverted and
// 4 -> 5 once the volumes are configured again. Each move is a
// compare-and-swap, so of the consumers that reach the revert together one
// reverts and the others return 0 at once. Loading the plug-in and adding
// to the LUN pairs take the controller's snapLock().
//
// The hardware providers' volumes (7, 10, 12) are reverted on their
// storage systems, through the plug-in of the storage-server snapshot
// provider or the VSS layer. Another provider's volumes are reverted when a
// plug-in of that provider publishes the revert (kSnapFunctionRevert, as
// the Linux snapshot plug-in does): it gets each volume by its system path
// paired with its snapshot's name. Every other request (and every one
// whose volume-level preparation fails) is copied file by file
// (restore/kinds/local_copy_restore.h).
//
// Failures are issued as message 5250 (9151 for memory) to the error log
// and the trace; "reported" means also shown through the restore object's
// status callback as a text message (88).
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

class DccPISnapshot;
struct RestObj;
struct RestoreSpec;
struct qlnSnapVolumeList_t;
struct qsLinkedList;

// The storage system's connection data handed to the snapshot plug-in
// (zeroed; wide texts). The record keeps its field order with native
// sizes; its byte offsets are not a stored format.
inline constexpr size_t kHwShortChars = 256;
inline constexpr size_t kHwLongChars = 8193;
struct HWSnapProvider_t {
  uint16_t providerKind;             // 3 for provider 7, 6 for provider 10
  char16_t userName[kHwShortChars];
  char16_t password[kHwShortChars];
  char16_t serverName[kHwLongChars];
  char16_t serverName2[kHwLongChars];
  char16_t serverName3[kHwLongChars];
  char16_t text1[kHwLongChars];
  char16_t text2[kHwLongChars];
  char16_t port[kHwLongChars];       // decimal text
  uint32_t timeout;                  // 30
  uint32_t copyRate;                 // 50 unless the provider's settings say otherwise
};

// The VSS calls of the revert (the VSS layer's; until it registers, each
// answers RC_NOT_BUILT, so hardware volumes fall back to the file copy).
struct snapRestoreVssServices {
  // Whether the snapshot plug-in performs the revert (*useSnapPlugin 1)
  // or the maker's VSS hardware provider does (0). 0 or a code.
  int (*vssCheckOziVssProvVersion)(uint8_t provider, int* useSnapPlugin) = nullptr;
  // Reverts the LUN pairs through the maker's provider, or with checkOnly
  // only tells whether it could. 0 or a code.
  int (*vssOziSnapRestore)(qlnSnapVolumeList_t* luns, int checkOnly) = nullptr;
  // Reverts the LUN pairs through the grid storage's provider.
  int (*vssTamrelSnapRestore)(qlnSnapVolumeList_t* luns) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("vssCheckOziVssProvVersion", &snapRestoreVssServices::vssCheckOziVssProvVersion);
    f("vssOziSnapRestore", &snapRestoreVssServices::vssOziSnapRestore);
    f("vssTamrelSnapRestore", &snapRestoreVssServices::vssTamrelSnapRestore);
  }
};
// Takes the non-null members; null unregisters them all (tests).
void snapRegisterRestoreVssServices(const snapRestoreVssServices* services);
const snapRestoreVssServices* snapRestoreVssServicesInForce();

// Prepares a request of a restore from a local snapshot backup (snapKind
// 1; others answer 0 at once): its volumes from the local policy manager,
// each entered in the request's snapVolList and the controller's list of
// volumes; for a hardware provider the plug-in loaded and the request's
// LUN pairs added (or, for a provider whose plug-in reverts, its volume
// pairs), else (or when that fails) bLocalFileCopy set and the
// request's own objects put on its restFileLists for the file copy.
// 0; 109 without a local policy manager; 114 when it has no volume list
// for the request; 102.
int rpPreprocessLocalRest(RestObj* ctx, RestoreSpec* spec);
// Loads and initialises the snapshot plug-in for the provider once per
// restore (state 1). 0; 102; 665 no plug-in; 6052 it does not initialise;
// 6053 the restore has another provider already; the connection data's
// code.
int rpLoadInitSnapPlugin(RestObj* ctx, uint8_t providerCode, RestoreSpec* spec);
// Adds the LUN pairs of the request's volume pairs (from its volume-map
// file) to the controller's LUN pairs. 0; 6054 a LUN pair conflicts with
// one there (message 5260 reported); 104 the request's volume pair is not
// in the file; the file's code.
int rpCheckAddSnapList(RestObj* ctx, RestoreSpec* spec, qlnSnapVolumeList_t* volList);
// Fills the connection data of providers 7 and 10 from the hardware
// provider's settings (never tracing the password). 0 or their code.
int SetProviderConnectionInfo(uint8_t providerCode, RestObj* ctx, RestoreSpec* spec, HWSnapProvider_t* hw);
// Reverts the volumes of the requests (RestoreSpec*) that do not copy
// files, once per restore: see the file comment. *failedCnt counts the
// volumes that could not be configured again. 0 (also when another thread
// does or did the revert); 131 without failedCnt; 6052 in a state before
// 2 or without a plug-in object, or when the plug-in fails; 665; a
// preparation, revert or configuration code (the first failure of the
// configuration, also when later volumes were configured).
int rpDoSnapRestore(RestObj* ctx, int* failedCnt, qsLinkedList* requests, int listKey, int count);
// Deletes the controller's snapshot object (null accepted).
void rpReleaseSnapObject(DccPISnapshot* snapObj);
// Frees a request's restFileLists (its snapVolList lives in its pool).
void rpFreeLocalRestLists(RestoreSpec* spec);

// A consumer's handling of the requests of a local snapshot restore once
// the last of its group is in: every request copies files when one does
// (and there are several); with state 2 and no file copy the volumes are
// reverted; then each file-copy request is copied. *restored receives the
// number of volumes restored by snapshot. 0 or the first failure.
int rpProcessLocalSnapRequests(RestObj* ctx, qsLinkedList* requests, int* restored);
