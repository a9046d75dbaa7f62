/*
 * Decides what becomes of migrated stubs on backup and restore, and removes their reparse points.
 * On backup a cleared offline bit is the request to recall: the incremental checks clear it, and
 * psVarnikSendItRecallCheck reads it and either retrieves the contents into a staging file, named
 * in the spec as its substitute, or adjusts the attributes. The cleanup check deletes that file
 * afterwards. On restore the DeltaBaseCheck functions choose between stub and resident file, and
 * the psProcess functions carry the choice out once delta and base are paired. A test flag turns
 * these decisions off.
 */
#include "fileio/links/ps_hsm.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "common/nls/nl_message.h"
#include "common/string/strutils.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/names/file_spec.h"
#include "fileio/ops/ps_file_helpers.h"
#include "fileio/volume/fs_stat.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "host/xattr_names.h"
#include "options/opt_struct.h"
#include "platform/os_version.h"
#include "platform/pi_varnik_ba.h"
#include "session/core/func_map.h"

namespace {

// psHasVarnikFileAttribs wants all three bits, while markMigratedStub stops at a single one.
constexpr uint32_t kStubBits = FILE_ATTR_REPARSE | FILE_ATTR_OFFLINE | FILE_ATTR_SPARSE;
constexpr uint32_t kVarnikTag = 0x13;
constexpr uint32_t kErrNotAReparsePoint = 4390;
constexpr uint32_t kErrReparseTagMismatch = 4394;
constexpr uint32_t kWriteAttributes = 0x100;
constexpr uint32_t kBackupAndReparseFlags = 0x02200000;

std::atomic<uint32_t> gRetrieveCounter{0};
// Null until a function is registered; retrieving a stub then ends with RC_NOT_BUILT.
std::atomic<psHsmStagingDirFn> gStagingDir{nullptr};

bool disabled() { return TF_DISABLEVARNIKINTEGRATION.set != 0; }

uint32_t migrStateOf(const Attrib& a) { return a.attrFlags & ATTRIB_FLAG_MIGR_MASK; }
// The state is put in without a shift or a mask, so it must lie within ATTRIB_FLAG_MIGR_MASK;
// another bit would stay in attrFlags for good.
void setMigrState(Attrib* a, uint32_t state) {
  a->attrFlags = (a->attrFlags & ~ATTRIB_FLAG_MIGR_MASK) | state;
}

std::string narrow(const qsChar* text) {
  return text == nullptr ? std::string("(null)") : host::toUtf8(std::u16string(text));
}

// The substitute words hold the object's size: low half, high half.
void setSubstSize(fileSpec* spec, uint64_t size) {
  // A size of 5 GiB (0x140000000) is stored as 0x40000000 and 1.
  spec->substWords[0] = static_cast<int32_t>(static_cast<uint32_t>(size));
  spec->substWords[1] = static_cast<int32_t>(static_cast<uint32_t>(size >> 32));
  spec->substWords[2] = 0;
}
uint64_t substSize(const fileSpec* spec) {
  // The low word is made unsigned before it is widened. 3 GiB is stored as a negative number
  // (0xC0000000), whose sign would otherwise fill the high half.
  return static_cast<uint32_t>(spec->substWords[0]) |
         (static_cast<uint64_t>(static_cast<uint32_t>(spec->substWords[1])) << 32);
}
// The text stays in the record's pool until the record goes.
void clearSubst(fileSpec* spec) {
  if (spec == nullptr) return;
  // Name and size are cleared together, since markMigratedStub takes a name with a size other than
  // 0 as the sign of retrieved contents.
  spec->substFileName = nullptr;
  setSubstSize(spec, 0);
}

std::u16string orEmpty(const qsChar* text) { return text == nullptr ? u"" : text; }
// Null counts as empty, so a name part missing on one side and empty on the other is no
// difference.
bool differs(const qsChar* a, const qsChar* b) {
  return strStrCmpFS(orEmpty(a).c_str(), orEmpty(b).c_str()) != 0;
}

enum class Outcome { kResident, kCheckAccess, kStub };

// The rules of a delta stub's restore, first match deciding.
Outcome decide(bool classic, const psVarnikListItem* item, bool destinationDiffers,
               fileSpec* target, const optStruct* options) {
  // Each doubt ends in a resident file, which can be used without the HSM client. The tests that
  // need no file access come first, and the target's attributes are read when those have passed.
  if (!psIsVarnikInstalled()) return Outcome::kResident;
  if (options == nullptr || options->v.restoremigstate == 0) return Outcome::kResident;
  // Only the classic restore has a list item to ask; the other caller passes null and skips this
  // rule.
  if (classic && (item == nullptr || item->bActive == 0)) return Outcome::kResident;
  if (destinationDiffers) return Outcome::kResident;
  Attrib now{};
  // The target is examined as it is on disk now. If its attributes cannot be read, for instance
  // because nothing is there, the file is restored resident.
  if (target == nullptr || fioGetAttrib(target, &now) != 0) return Outcome::kResident;
  if (now.fs != FS_TYPE_NTFS) return Outcome::kResident;
  if (options->v.restorecheckstubaccess == 0) return Outcome::kStub;
  // The access check needs the plug-in. When it is asked for but the plug-in is not loaded, the
  // stub is restored unchecked.
  if (psIsPiVarnikBaLoaded()) return Outcome::kCheckAccess;
  return Outcome::kStub;
}

const char* outcomeName(Outcome o) {
  return o == Outcome::kResident ? "resident" : o == Outcome::kStub ? "stub" : "access check";
}

void store(int* p, int v) {
  if (p != nullptr) *p = v;
}

void classicOutcome(Outcome o, psVarnikListItem* item, int* mustResidentP) {
  // For an access check the item stays as it is and no resident file is demanded yet; processPair
  // makes that check once the stub is in place.
  store(mustResidentP, o == Outcome::kResident ? 1 : 0);
  if (o == Outcome::kStub && item != nullptr) {
    // A stub is restored without its base, so the item drops the base's id and counts as a plain
    // file.
    item->baseObjectId = 0;
    item->bPlainFile = 1;
  }
}

bool classicDeltaStub(const Attrib* serverAttrib) {
  // Judged by the attributes stored with the backup, not by those of the file now on disk.
  return serverAttrib != nullptr && psRunningWinNT() &&
         migrStateOf(*serverAttrib) == FIO_MIGRSTATE_MIGRATED &&
         serverAttrib->fs == FS_TYPE_NTFS;
}

// The classic restore's decision; destination null: restored in place.
void classicCheck(const char* who, fileSpec* source, fileSpec* destination, bool differsFrom,
                  const optStruct* options, const Attrib* serverAttrib, psVarnikListItem* item,
                  int* isDeltaStubP, int* mustResidentP) {
  // The results are cleared before the first return, so a caller never reads old values.
  store(isDeltaStubP, 0);
  store(mustResidentP, 0);
  if (disabled() || !classicDeltaStub(serverAttrib)) return;
  // Without a separate destination the source names the file to be overwritten, so its file system
  // is the one examined.
  Outcome o = decide(true, item, differsFrom, destination != nullptr ? destination : source,
                     options);
  TRACE(TR_SM, "VARNIK - %s: delta stub, %s\n", who, outcomeName(o));
  store(isDeltaStubP, 1);
  classicOutcome(o, item, mustResidentP);
}

void removeBase(psVarnikPairItem* item) {
  // The path is emptied once the file is gone, which makes a second call harmless; after a failed
  // removal it still names the file left behind.
  if (item->basePath.empty()) return;
  if (psFileRemove(item->basePath.c_str(), nullptr) != 0) {
    TRACE(TR_SM, "VARNIK - Could not remove base file: %s\n",
          host::toUtf8(item->basePath).c_str());
    return;
  }
  item->basePath.clear();
}

int processPair(psVarnikRestoreCtx* ctx, psVarnikPairItem* item, const optStruct* options,
                const qsChar* volume, bool rpForm) {
  if (disabled() || item == nullptr) return RC_OK;
  const bool migState = options != nullptr && options->v.restoremigstate != 0;
  const bool checkStub = options != nullptr && options->v.restorecheckstubaccess != 0;
  const bool loaded = psIsPiVarnikBaLoaded();
  // Both forms need the plug-in and the access setting for a check; the RP form needs
  // restoremigstate as well.
  const bool check = loaded && checkStub && (!rpForm || migState);
  // Without a check the stub counts as readable and is not touched.
  const bool readable = !check || psIsStubReadable(item->stubPath.c_str(), volume);
  if (item->bMustResident != 0 || !readable) {
    TRACE(TR_SM, "VARNIK - rebuilding '%s' resident from its base\n",
          host::toUtf8(item->stubPath).c_str());
    // A rebuilt file loses its raw-encrypted mark unless the item asks to keep it; a stub that
    // stays loses it below regardless.
    if (item->bKeepRawEncrypted == 0) item->bRawEncrypted = 0;
    // Without a rebuild function the code is returned and the base file stays on disk.
    if (ctx == nullptr || ctx->reconstruct == nullptr) return RC_NOT_BUILT;
    return ctx->reconstruct(ctx->pairList, item);
  }
  // The stub stays, so its base is of no more use. In the NQR form these three settings are the
  // ones under which decide asks for an access check, the case where the base was not skipped;
  // otherwise nothing is removed here.
  if (rpForm || (loaded && migState && checkStub)) {
    item->bRawEncrypted = 0;
    removeBase(item);
  }
  return RC_OK;
}

}  // namespace

void psHsmRegisterStagingDirectory(psHsmStagingDirFn fn) { gStagingDir = fn; }
psHsmStagingDirFn psHsmStagingDirectoryInForce() { return gStagingDir; }

// ---- Tests ----

bool psIsVarnikStubFile(const Attrib* attrib) {
  // Goes by the migration state alone, unlike psHasVarnikFileAttribs, which looks at the file
  // attribute bits. Null attributes mean no stub.
  bool stub = attrib != nullptr && migrStateOf(*attrib) == FIO_MIGRSTATE_MIGRATED;
  TRACE(TR_SM, stub ? "VARNIK - psIsVarnikStubFile: yes\n" : "VARNIK - psIsVarnikStubFile: no\n");
  return stub;
}

bool psVarnikSkipMigratedFile(const Attrib* attrib, const optStruct* options) {
  if (disabled()) return false;
  return options != nullptr && options->v.skipmigrated != 0 && psIsVarnikStubFile(attrib);
}

bool psVarnikSkipMigratedPartInc(const Attrib* attrib) {
  return !disabled() && psIsVarnikStubFile(attrib);
}

bool psHasVarnikFileAttribs(const Attrib* attrib) {
  return attrib != nullptr && (attrib->dep.dwFileAttributes & kStubBits) == kStubBits;
}

void psClearOfflineAttrib(Attrib* attrib) {
  if (attrib != nullptr) attrib->dep.dwFileAttributes &= ~FILE_ATTR_OFFLINE;
}

bool psVarnikDeltaStubsSupported(Sess* session) {
  // Without a session the answer is no, which sends the callers down the old way.
  return session != nullptr && TF_DISABLEBYPASSRECOGTOKEN.set == 0 &&
         sessTestFuncMap(session, FUNC_DELTA_STUBS) != 0;
}

// ---- Backup ----

void psVarnikCmpIncRecallCheck(int* resultP, int contentChanged, Attrib* clientAttrib,
                               const Attrib* serverAttrib, Sess* session, int backupType) {
  if (disabled() || resultP == nullptr || clientAttrib == nullptr || serverAttrib == nullptr)
    return;
  if (backupType != 0) {
    TRACE(TR_SM, "VARNIK - psVarnikCmpIncRecallCheck: backup type %d not supported.\n",
          backupType);
    return;
  }
  // The server's copy is one of three kinds: a delta stub (state migrated), a resident file (state
  // 0 with neither reparse nor offline bit), or an old-way stub, which is everything else. State 0
  // with the offline bit set, as psVarnikSendItRecallCheck leaves it for the old way, falls in the
  // last group.
  const bool deltaStub = migrStateOf(*serverAttrib) == FIO_MIGRSTATE_MIGRATED;
  const bool resident =
      migrStateOf(*serverAttrib) == 0 &&
      (serverAttrib->dep.dwFileAttributes & (FILE_ATTR_REPARSE | FILE_ATTR_OFFLINE)) == 0;
  const bool oldWay = !deltaStub && !resident;
  if (!psIsVarnikStubFile(clientAttrib)) return;
  const bool supported = psVarnikDeltaStubsSupported(session);
  // A delta stub or resident copy is recalled when the contents changed. An old-way copy is
  // recalled when the compare found a difference, or even when equal if the session supports delta
  // stubs. So an unchanged delta stub keeps its offline bit and is not recalled.
  if (((deltaStub || resident) && contentChanged != 0) ||
      (oldWay && (supported || *resultP != ATTRIBS_EQUAL))) {
    TRACE(TR_SM, "VARNIK - psVarnikCmpIncRecallCheck: recall requested.\n");
    psClearOfflineAttrib(clientAttrib);
  }
  if (oldWay && (*resultP != ATTRIBS_EQUAL || supported)) {
    // Unchanged old stubs must be recalled and backed up again, if possible.
    *resultP = ATTRIBS_BACKUP;
  }
}

void psVarnikCmpIncTriggerRecall(Attrib* clientAttrib, int backupType) {
  if (disabled()) return;
  if (backupType != 0) {
    TRACE(TR_SM, "VARNIK - psVarnikCmpIncTriggerRecall: backup type %d does not trigger "
                 "recalls at incremental backup.\n",
          backupType);
    return;
  }
  if (clientAttrib == nullptr) {
    TRACE(TR_SM, "VARNIK - psVarnikCmpIncTriggerRecall: no attributes.\n");
    return;
  }
  // No compare result is consulted here: being a stub is enough to request the recall.
  if (psIsVarnikStubFile(clientAttrib)) psClearOfflineAttrib(clientAttrib);
}

int psVarnikSendItRecallCheck(fileSpec* spec, Attrib* attrib, int operationType, Sess* session,
                              int entryKind, std::u16string* retrievePath) {
  if (disabled() || attrib == nullptr) return RC_OK;
  // The name may be null here; the retrieval then fails with RC_VARNIK_NO_NAME, while the other
  // branches just adjust the attributes.
  const qsChar* name = spec != nullptr ? fmGetAccessFullName(spec) : nullptr;
  if (!psIsVarnikStubFile(attrib)) {
    TRACE(TR_SM, "VARNIK - psVarnikSendItRecallCheck: Not recalling, not a VARNIK Stub: %s\n",
          narrow(name).c_str());
    return RC_OK;
  }
  // The incremental checks cleared this bit if they want the contents; a bit still set means that
  // the stub is to be sent as it is.
  const bool recallRequested = (attrib->dep.dwFileAttributes & FILE_ATTR_OFFLINE) == 0;
  switch (operationType) {
    case 0: {
      const bool supported = psVarnikDeltaStubsSupported(session);
      if (recallRequested && supported)
        return psVarnikRetrieveStubContent(name, retrievePath, attrib, spec);
      if (recallRequested) {
        TRACE(TR_SM, "VARNIK - 'RECALL and BACKUP' unsupported, not recalling VARNIK Stub, set "
                     "migrState==0, offline==1 for 'old way' backup\n");
        // State 0 together with the offline bit is the form that psVarnikCmpIncRecallCheck later
        // recognizes as an old-way copy.
        setMigrState(attrib, 0);
        attrib->dep.dwFileAttributes |= FILE_ATTR_OFFLINE;
      } else if (!supported && entryKind == 1) {
        TRACE(TR_SM, "VARNIK - 'BACKUP VARNIK Stub as DELTA (no recall)' unsupported\n");
        // The offline bit is already set, since no recall was requested, so clearing the state is
        // enough for the old-way form.
        setMigrState(attrib, 0);
      } else {
        TRACE(TR_SM, "VARNIK - Not recalling VARNIK Stub\n");
      }
      return RC_OK;
    }
    // These operations retrieve the contents whatever the offline bit says and whether or not the
    // session supports delta stubs.
    case 2:
    case 4:
    case 31:
    case 32:
      return psVarnikRetrieveStubContent(name, retrievePath, attrib, spec);
    default:
      TRACE(TR_SM, "VARNIK - psVarnikSendItRecallCheck: op != ar/sel/inc\n");
      // Other operations do not recall: the stub is given the old-way form.
      setMigrState(attrib, 0);
      attrib->dep.dwFileAttributes |= FILE_ATTR_OFFLINE;
      return RC_OK;
  }
}

int psVarnikRetrieveStubContent(const qsChar* fullName, std::u16string* retrievePath,
                                Attrib* attrib, fileSpec* spec) {
  // Counted before any check, so failed calls use up numbers too and concurrent calls get
  // different file names. The number starts again after 2^32 calls.
  const uint32_t counter = gRetrieveCounter.fetch_add(1) + 1;
  // Failures leave through here, so that the spec names no substitute and the caller's path is
  // empty; the cleanup check then has nothing to delete.
  auto fail = [&](int rc) {
    clearSubst(spec);
    if (retrievePath != nullptr) retrievePath->clear();
    return rc;
  };
  if (fullName == nullptr) {
    TRACE(TR_SM, "VARNIK - psVarnikRetrieveStubContent: Stub name is NULL\n");
    return fail(RC_VARNIK_NO_NAME);
  }
  if (attrib == nullptr || spec == nullptr) return fail(RC_INVALID_PARM);
  psHsmStagingDirFn staging = gStagingDir.load();
  std::u16string dir;
  int rc = staging != nullptr ? staging(kVarnikRetrieveDir, 1, &dir) : RC_NOT_BUILT;
  if (rc != 0) {
    TRACE(TR_SM, "VARNIK - psVarnikRetrieveStubContent: no staging directory, rc=%d\n", rc);
    return fail(rc);
  }
  // The staging directory already ends in a separator: no second one.
  if (dir.empty() || dir.back() != u'\\') dir += u'\\';
  // Eight hex digits, the extension and the terminator take 13 of the 16 characters: call 26 gives
  // 0000001A.bin.
  char number[16];
  std::snprintf(number, sizeof number, "%08X.bin", static_cast<unsigned>(counter));
  std::u16string path = dir + host::toUtf16(number);
  // The size comes from the stub's attributes and is set before the retrieval; each failure from
  // here on sets it back to 0.
  setSubstSize(spec, attrib->fileSize);
  // Just traced: the retrieval is tried all the same, and its own code decides.
  if (!psIsPiVarnikBaLoaded()) {
    TRACE(TR_SM, "VARNIK - psVarnikRetrieveStubContent: no HSM plug-in bound.\n");
  }
  rc = psRetrieveFile(fullName, path.c_str());
  if (rc != 0) {
    TRACE(TR_SM, "VARNIK - psVarnikRetrieveStubContent: retrieve of '%s' failed, rc=%d\n",
          narrow(fullName).c_str(), rc);
    psFileRemove(path.c_str(), nullptr);  // nothing half-written stays behind
    return fail(rc);
  }
  // If the spec cannot take the name, the file must go now, since the cleared path would keep the
  // cleanup check from finding it.
  if (int setRc = fmSetSubstFileName(spec, path.c_str())) {
    psFileRemove(path.c_str(), nullptr);
    return fail(setRc);
  }
  if (retrievePath != nullptr) *retrievePath = path;
  // The attributes change last, when the contents are in place, so a failure leaves them
  // describing a stub. From here on the object is backed up like an ordinary file.
  setMigrState(attrib, 0);
  attrib->dep.dwFileAttributes &= ~kStubBits;
  TRACE(TR_SM, "VARNIK - psVarnikRetrieveStubContent: '%s' retrieved into '%s'\n",
        narrow(fullName).c_str(), host::toUtf8(path).c_str());
  return RC_OK;
}

void psVarnikStubRetrieveCleanupCheck(std::u16string* retrievePath, fileSpec* spec) {
  if (disabled()) return;
  // A path that is not empty is the sign that a file was retrieved, so a second call does nothing.
  if (retrievePath != nullptr && !retrievePath->empty()) {
    if (int rc = psFileRemove(retrievePath->c_str(), nullptr)) {
      TRACE(TR_SM, "VARNIK - psVarnikStubRetrieveCleanupCheck: Failed to delete retrieved stub "
                   "file  content in staging directory, continue. rc=%d, path: %s\n",
            rc, host::toUtf8(*retrievePath).c_str());
    }
    // Cleared even if the deletion failed: it is not tried again, and the spec no longer points to
    // the staging file.
    retrievePath->clear();
    clearSubst(spec);
  }
}

void markMigratedStub(fileSpec* spec, Attrib* clientAttrib, const qsChar* fullName) {
  if (disabled() || spec == nullptr || clientAttrib == nullptr) return;
  // Applies to a spec with retrieved contents, which means a name and a size other than 0; a stub
  // of size 0 is therefore passed over.
  if (spec->substFileName == nullptr || substSize(spec) == 0 || spec->substKind != 0) return;
  if ((clientAttrib->dep.dwFileAttributes & kStubBits) != 0) return;
  // The file on disk is still the stub, although its attributes were rewritten as resident for the
  // backup. If it has the tag, the stub bits and the migrated state are put back; the cheaper
  // tests come first.
  if (!HasFileVarnikReparseTag(fullName)) return;
  clientAttrib->dep.dwFileAttributes |= kStubBits;
  setMigrState(clientAttrib, FIO_MIGRSTATE_MIGRATED);
}

void psVarnikBypassRecogCheck(uint8_t* bypassRecogTokenFlag, bool emptyToken,
                              uint8_t objectType) {
  // The flag is raised here but not lowered, so a value that the caller set before survives.
  if (disabled() || bypassRecogTokenFlag == nullptr || !emptyToken) return;
  if (objectType == OBJ_DELTA) {
    TRACE(TR_SM, "VARNIK - psVarnikBypassRecogCheck: Use empty recogToken with "
                 "bypasRecogToken==bTrue\n");
    *bypassRecogTokenFlag = 1;
  }
}

// ---- Restore ----

void psVarnikDeltaBaseCheckNQR(const uint8_t* insertBypassFlag, uint8_t objectType,
                               fileSpec* source, fileSpec* destination,
                               const Attrib* serverAttrib, const optStruct* options,
                               int ntPlatform, int* isDeltaStubP, int* mustResidentP,
                               int* skipBaseP) {
  store(isDeltaStubP, 0);
  store(mustResidentP, 0);
  store(skipBaseP, 0);
  if (disabled() || serverAttrib == nullptr) return;
  // A flag that is passed overrules the attributes: if it is 0 the object is unmarked even when
  // its state says migrated.
  const bool marked = insertBypassFlag != nullptr
                          ? *insertBypassFlag != 0
                          : migrStateOf(*serverAttrib) == FIO_MIGRSTATE_MIGRATED;
  if ((objectType != OBJ_DELTA && objectType != OBJ_BASE) || ntPlatform == 0 ||
      serverAttrib->fs != FS_TYPE_NTFS || !marked)
    return;
  // Another file system, or any directory given in the destination, counts as restoring elsewhere.
  // Without a source just the directory is tested.
  const bool differsFrom =
      destination != nullptr &&
      ((source != nullptr && differs(source->fs, destination->fs)) ||
       (destination->hl != nullptr && destination->hl[0] != 0));
  Outcome o = decide(false, nullptr, differsFrom,
                     destination != nullptr ? destination : source, options);
  TRACE(TR_SM, "VARNIK - psVarnikDeltaBaseCheckNQR: delta stub, %s\n", outcomeName(o));
  store(isDeltaStubP, 1);
  store(mustResidentP, o == Outcome::kResident ? 1 : 0);
  // The base may be skipped when the stub is certain. For an access check it is still fetched,
  // because an unreadable stub is rebuilt from it.
  if (o == Outcome::kStub && objectType == OBJ_BASE) store(skipBaseP, 1);
}

void psVarnikDeltaBaseCheckOneFile(fileSpec* source, fileSpec* destination, int hasDestination,
                                   const optStruct* options, const Attrib* serverAttrib,
                                   psVarnikListItem* listItem, int* isDeltaStubP,
                                   int* mustResidentP) {
  // Unless the flag and both specs are there, the restore counts as in place and the source is the
  // target.
  const bool given = hasDestination != 0 && destination != nullptr && source != nullptr;
  const bool differsFrom = given && (differs(source->fs, destination->fs) ||
                                     differs(source->hl, destination->hl) ||
                                     differs(source->ll, destination->ll));
  classicCheck("psVarnikDeltaBaseCheckOneFile", source, given ? destination : nullptr,
               differsFrom, options, serverAttrib, listItem, isDeltaStubP, mustResidentP);
}

void psVarnikDeltaBaseCheckClassic(fileSpec* source, fileSpec* destination, int hasDestination,
                                   const qsChar* sourceHl, int wildcarded,
                                   const optStruct* options, const Attrib* serverAttrib,
                                   psVarnikListItem* listItem, int* isDeltaStubP,
                                   int* mustResidentP) {
  const bool given = hasDestination != 0 && destination != nullptr && source != nullptr;
  // With a wildcard the last name part is left out of the comparison, as the destination then need
  // not name the single file.
  const bool differsFrom = given && (differs(source->fs, destination->fs) ||
                                     differs(sourceHl, destination->hl) ||
                                     (wildcarded == 0 && differs(source->ll, destination->ll)));
  classicCheck("psVarnikDeltaBaseCheckClassic", source, given ? destination : nullptr,
               differsFrom, options, serverAttrib, listItem, isDeltaStubP, mustResidentP);
}

int psProcessVarnikDeltaBaseNQR(psVarnikRestoreCtx* ctx, psVarnikPairItem* item,
                                const optStruct* options, const qsChar* volume) {
  return processPair(ctx, item, options, volume, false);
}

int psProcessVarnikDeltaBaseRP(psVarnikRestoreCtx* ctx, psVarnikPairItem* item,
                               const optStruct* options, const qsChar* volume) {
  return processPair(ctx, item, options, volume, true);
}

bool psVarnikOldStubAccessCheck(const qsChar* fullName, const qsChar* volume,
                                const Attrib* attrib) {
  if (disabled() || attrib == nullptr || fullName == nullptr) return false;
  // An old-way stub has migration state 0, but all three stub bits and the tag on disk. The tag is
  // looked up last, because it needs the file.
  if (attrib->fs != FS_TYPE_NTFS || migrStateOf(*attrib) != 0 || !psHasVarnikFileAttribs(attrib) ||
      !HasFileVarnikReparseTag(fullName))
    return false;
  // With the plug-in loaded, a readable stub is in order and an unreadable one is an orphan.
  // Without it, an installed HSM client gives the stub the benefit of the doubt, and with neither
  // it is an orphan.
  if (psIsPiVarnikBaLoaded()) {
    if (psIsStubReadable(fullName, volume)) {
      TRACE(TR_SM, "VARNIK - psVarnikOldStubAccessCheck: access check succeeded\n");
      return false;
    }
  } else if (psIsVarnikInstalled()) {
    return false;
  }
  TRACE(TR_SM, "VARNIK - psVarnikOldStubAccessCheck: orphan stub '%s'\n",
        narrow(fullName).c_str());
  nlfprintf(stderr, MSG_VARNIK_ORPHAN_STUB, fullName);
  return true;
}

void psVarnikRemovalRequest(uint8_t out[24]) {
  // The 24 bytes are the tag (4), a data length of 0 (2), a reserved field (2) and the GUID (16).
  putU32LE(out, kVarnikTag);
  putU16LE(out + 4, 0);
  putU16LE(out + 6, 0);
  // {F204BE2D-AEEB-4728-A31C-C7F4E9BEA758}
  putU32LE(out + 8, 0xF204BE2D);
  // The first three GUID fields are little-endian, so 0xAEEB is written as EB AE; the last eight
  // bytes keep the order in which they are read.
  putU16LE(out + 12, 0xAEEB);
  putU16LE(out + 14, 0x4728);
  const uint8_t tail[8] = {0xA3, 0x1C, 0xC7, 0xF4, 0xE9, 0xBE, 0xA7, 0x58};
  for (int i = 0; i < 8; ++i) out[16 + i] = tail[i];
}

uint32_t psRemoveVarnikReparsePoint1(const qsChar* path) {
  uint32_t err = 0;
  // The flags open the reparse point itself instead of following it, and allow directories too.
  ucHandle h = uc_CreateFile(path, kWriteAttributes, 0, nullptr, UC_OPEN_EXISTING,
                             kBackupAndReparseFlags, 0, &err);
  if (h == UC_INVALID_HANDLE) {
    // A failed open that left no code must not return 0, which callers read as success.
    if (err == 0) err = host::kErrInvalidHandle;
    TRLOG(TR_SM, "psRemoveVarnikReparsePoint1(): CreateFile failed with %u for '%s'\n",
          static_cast<unsigned>(err), narrow(path).c_str());
    return err;
  }
  uint32_t rc = psRemoveVarnikReparsePoint2(h, path);
  if (ucCloseHandle(h) == 0) {
    TRLOG(TR_SM, "psRemoveVarnikReparsePoint1(): CloseHandle failed for '%s'\n",
          narrow(path).c_str());
    // A failed close is reported if the removal went well; otherwise the removal's code is the one
    // that counts.
    if (rc == 0) rc = host::kErrInvalidHandle;
  }
  return rc;
}

// The reparse point of a tag Linux has no object for lives in the file's
// user.qel.reparse attribute (host/xattr_names.h), its buffer as Windows
// returns it; removing it also clears the reparse-point bit of the
// attribute word.
uint32_t psRemoveVarnikReparsePoint2(ucHandle handle, const qsChar* path) {
  // The handle is just checked to be a live one; the attribute is reached through the path.
  if (ucFileOfHandle(handle) == nullptr) return host::kErrInvalidHandle;
  std::string linuxPath;
  if (uint32_t err = ucLinuxPath(path, &linuxPath)) return err;
  uint8_t request[24];
  psVarnikRemovalRequest(request);
  std::string buffer;
  uint32_t err = host::fileSystem().getXattr(linuxPath, host::kXattrReparse, &buffer);
  // The host's codes are turned into their Windows counterparts first, so that the tests below
  // need to know one set.
  if (err == host::kErrNotSupported) err = host::kErrInvalidFunction;
  if (err == host::kErrNotFoundAttr) err = kErrNotAReparsePoint;
  // Tag (bytes 0 to 3) and GUID (bytes 8 to 23) must match, so another product's reparse point is
  // not removed. Bytes 4 to 7 are skipped, because the stored buffer has its own data length there
  // and the request has 0.
  if (err == 0 && (buffer.size() < 24 ||
                   buffer.compare(0, 4, reinterpret_cast<const char*>(request), 4) != 0 ||
                   buffer.compare(8, 16, reinterpret_cast<const char*>(request + 8), 16) != 0))
    err = kErrReparseTagMismatch;
  if (err == 0) err = host::fileSystem().removeXattr(linuxPath, host::kXattrReparse);
  // Nothing to remove counts as success, so the call can be repeated on the same file.
  if (err == host::kErrInvalidFunction || err == kErrNotAReparsePoint) {
    TRACE(TR_SM, "psRemoveVarnikReparsePoint2(): no reparse point to remove (%u) on '%s'\n",
          static_cast<unsigned>(err), narrow(path).c_str());
    return 0;
  }
  if (err != 0) {
    TRLOG(TR_SM, "psRemoveVarnikReparsePoint2(): FSCTL_DELETE_REPARSE_POINT failed with %u for "
                 "'%s'\n",
          static_cast<unsigned>(err), narrow(path).c_str());
    return err;
  }
  uint32_t attrErr = 0;
  uint32_t attributes = uc_GetFileAttributes(path, &attrErr);
  // The bit is cleared after the buffer is gone, so a failed removal leaves both in place. A
  // failure to read or set the attributes does not change the result.
  if (attributes != UC_INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTR_REPARSE) != 0)
    uc_SetFileAttributes(path, attributes & ~FILE_ATTR_REPARSE, &attrErr);
  TRACE(TR_SM, "psRemoveVarnikReparsePoint2(): reparse point removed from '%s'\n",
        narrow(path).c_str());
  return 0;
}
