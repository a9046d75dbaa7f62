// The operation's snapshot object and the preparation of a request for a
// snapshot backup (snap_backup.h).
#include "common/nls/msg_numbers.h"
#include "snapshot/snap_backup.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "backup/control/backup_services.h"
#include "backup/control/backup_spec.h"
#include "backup/control/request_prep.h"
#include "backup/walk/file_list_backup.h"
#include "backup/walk/snapdiff_backup.h"
#include "comm/crypt/pswd_store.h"
#include "common/string/char_funcs.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/fcg_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "operation/inventory/corr_client_table.h"
#include "operation/inventory/sess_fs_tables.h"
#include "operation/progress/tasklet_status.h"
#include "options/ie_opt_values.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/pi_registry.h"
#include "session/core/sess.h"
#include "snapshot/snap_backup_feature.h"
#include "snapshot/snap_vol_list.h"
#include "snapshot/snapdiff_nas.h"

namespace {


// Plug-in error codes of a filer that refuses the credentials.
constexpr int kPiAuthFailedA = 679, kPiAuthFailedB = 680;
// The provider-type table of the plug-in criteria: bit 13 marks a provider
// that works on snapshot sets.
constexpr uint32_t kSetProviderBit = 0x2000;

// The request holds its volume list as an untyped pointer, so copying and freeing go through the
// function pair in kVolListOps. Out of memory becomes a null result here instead of an exception
// leaving through the function pointer.
void* copyVolList(const void* list) {
  try {
    return new snapBackupVolList(*static_cast<const snapBackupVolList*>(list));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void freeVolList(void* list) { delete static_cast<snapBackupVolList*>(list); }
const baSnapVolListOps kVolListOps{copyVolList, freeVolList};

// Null is read as the empty string, so optional names can go straight into a trace. The result is
// a temporary: its c_str() holds only until the end of the calling statement.
std::string u8(const qsChar* s) { return host::toUtf8(s != nullptr ? s : u""); }

void logFailure(const char* function, const char* text, int rc, int line) {
  snapLogFailure(function, text, rc, __FILE__, line);
}

clientCorrEntry* corrEntryOf(Sess* session, fileSpec* spec) { return snapCorrEntryOf(session, spec); }

// The type is compared as a whole value, not as a set of bits: 1 and 2 pass, but 3, both bits
// together, is refused.
bool allowedObjectType(uint32_t t) { return t == 1 || t == 2 || t == 4 || t == 16 || t == 0x100000; }

// The range 4 to 10 includes both ends; 3 and 11 to 24 are refused. A new request type takes no
// snapshot until it is added here.
bool allowedRequestType(int32_t t) {
  return t == 0 || t == 1 || t == 2 || (t >= 4 && t <= 10) || t == 25 || t == 31 || t == 32 || t == 33 ||
         t == 36 || t == 44;
}

const char* providerName(uint8_t provider) {
  switch (provider) {
    case BA_SNAP_LVSA: return "LVSA";
    case BA_SNAP_VSS: return "VSS";
    case BA_SNAP_VEMTRA: return "Vemtra";
    case BA_SNAP_LINUX_LVM: return "LINUX LVM";
    case BA_SNAP_NAS: return "NAS";
    default: return "Unknown";
  }
}

// The name a volume goes to the plug-in by: the Linux directory its client
// name stands for (the name itself when the volume table knows none).
std::u16string pluginVolumeName(const std::u16string& clientName) {
  std::string linux;
  // A failed lookup and an empty answer are treated alike: the client name itself is passed on, so
  // the caller gets no error from here.
  if (host::clientPathToLinux(clientName, &linux) != 0 || linux.empty()) return clientName;
  return host::toUtf16(linux);
}

// The writes go through a volatile pointer because a compiler may drop a plain memset of memory
// that is freed or not read afterwards, which would leave the password in the heap.
void wipe(void* p, size_t n) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// Writes UTF-16 units low byte first and cuts the text at chars - 1 units. No terminator is
// written, so the field must be zero beforehand. With chars 4, "ABCDE" fills 6 bytes with A, B and
// C, and bytes 6 and 7 stay as they were. Null text writes nothing.
void putWide(uint8_t* out, size_t offset, size_t chars, const qsChar* text) {
  size_t n = 0;
  for (; text != nullptr && text[n] != 0 && n + 1 < chars; ++n) {
    out[offset + 2 * n] = static_cast<uint8_t>(text[n] & 0xFF);
    out[offset + 2 * n + 1] = static_cast<uint8_t>(text[n] >> 8);
  }
}

// Stores the low byte first whatever the host's byte order: 30 becomes 1E 00 00 00.
void putU32(uint8_t* out, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// File and line are passed twice: once as the origin of the log call and once as inserts of the
// message text, so both name the failing caller and not this helper.
void snapLogFailure(const char* function, const char* text, int rc, const char* file, int line) {
  trNlLogPrintf(file, static_cast<unsigned>(line), TR_SNAPSHOT, MSG_FUNCTION_FAILED, function, text, rc, file, line);
}

// The lookup by file space name comes first; ctGetEntry with the whole spec is tried only when
// that finds nothing. No session table, a null spec and a failed ctGetEntry all end in null, so
// callers cannot tell these cases apart.
clientCorrEntry* snapCorrEntryOf(Sess* session, fileSpec* spec) {
  int rc = 0;
  ctClientObject* table = ctSessionClientTable(session, &rc);
  if (table == nullptr || spec == nullptr) return nullptr;
  clientCorrEntry* e = table->ctFindItem(nullptr, spec->fs, nullptr);
  if (e == nullptr && table->ctGetEntry(spec, &e) != RC_OK) e = nullptr;
  return e;
}

// The text is tried first in the argument where snapCorrEntryOf passes a file space name, then as
// the last key. Unlike snapCorrEntryOf this does not fall back on ctGetEntry, so an unknown volume
// is simply null.
clientCorrEntry* snapCorrEntryOfVolume(Sess* session, const qsChar* volume) {
  int rc = 0;
  ctClientObject* table = ctSessionClientTable(session, &rc);
  if (table == nullptr || volume == nullptr) return nullptr;
  clientCorrEntry* e = table->ctFindItem(nullptr, volume, nullptr);
  return e != nullptr ? e : table->ctFindItem(nullptr, nullptr, volume);
}

// out must have room for kNasConnRecordBytes. Clearing it first is what terminates the strings,
// since putWide writes no terminator. The password is stored in readable form, so whoever owns the
// record has to wipe it after use.
void BaBuildNasConnRecord(uint8_t* out, const qsChar* user, const qsChar* password, const qsChar* filer) {
  std::memset(out, 0, kNasConnRecordBytes);
  out[0] = 8;
  putWide(out, kNasUserOffset, kNasUserChars, user);
  putWide(out, kNasPasswordOffset, kNasUserChars, password);
  for (size_t offset : kNasFilerOffsets) putWide(out, offset, kNasNameChars, filer);
  putU32(out, kNasTailOffset, 30);
  putU32(out, kNasTailOffset + 4, 50);
}

// ---- The operation's snapshot object ----

namespace {

// Snapshot status reports (retry waits, texts, a failed snapshot) go to
// the trace and, for a failure, to the error log: the tasklet's own status
// codes 66 and 83 carry the backup's records, not these.
int snapStatus(int type, void* record, DccTaskletStatus*) {
  // A record of the wrong type would be misread by the casts below, so the message type is tested
  // before the record is touched; a null record is skipped.
  if (type == DCC_PI_MSG_OBJECT_FAILED && record != nullptr) {
    auto* r = static_cast<piStatusFailedRec_t*>(record);
    trLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, "The snapshot of '%s' failed while in use, rc=%d.\n",
                r->spec != nullptr ? u8(r->spec->fs).c_str() : "", r->rc);
  } else if (type == DCC_PI_MSG_INFO && record != nullptr) {
    auto* r = static_cast<piStatusInfoRec_t*>(record);
    // The pointer is read as text only for the text kind; the other kinds are traced by their
    // numbers alone.
    if (r->kind == DCC_PI_INFO_TEXT && r->pointer != nullptr)
      TRACE(TR_SNAPSHOT, "snapshot status: %s\n", u8(static_cast<const qsChar*>(r->pointer)).c_str());
    else
      TRACE(TR_SNAPSHOT, "snapshot status: kind %u value %u\n", r->kind, r->value);
  }
  // The same answer goes back for each message, also for those ignored above, so a status report
  // does not steer the operation.
  return 140;
}

}  // namespace

// The caller owns the object and gives it back through snapBackupDelete. The output stays null
// until the object is complete, so a failed call leaves nothing to free.
int snapBackupCreate(DccTaskStatus* taskStatus, void** out) {
  if (out == nullptr) return RC_INVALID_PARM;
  *out = nullptr;
  auto* op = new (std::nothrow) snapBackupOp;
  // A constructor cannot return a code, so a missing callback record is how an incomplete object
  // shows itself. Deleting a null op is harmless, which lets both failures share one exit.
  if (op == nullptr || op->pi.callBackRec() == nullptr) {
    delete op;
    return RC_NO_MEMORY;
  }
  op->pi.setTaskStatus(taskStatus);
  op->pi.setStatusCallback(snapStatus);
  *out = op;
  return RC_OK;
}

namespace {

// The snapshots to be kept that no local backup registered are cancelled
// (the plug-in removes them): the request that took them failed or never
// came to its local backup.
void cancelUnregisteredKept(snapBackupOp* op) {
  // cancelSnapshot expects its caller to hold the object's lock, and holding it over the whole
  // loop also keeps the control list unchanged while it is walked by index. The mutex is
  // recursive, so calls that lock again do not block.
  op->pi.lock();
  for (int32_t i = 0;; ++i) {
    auto* c = static_cast<snapControl_t*>(op->pi.getControlAt(i));
    if (c == nullptr) break;
    const uint8_t state = c->state.load();
    // Only states 1 to 4 are cancelled. In state 0 the plug-in has no initialised snapshot, and in
    // 5 or 6 it has already been ended, so cancelling would come out of order.
    if (c->options == nullptr || (c->options->snapshotType & kSnapTypeKeep) == 0 || c->kept != 0 ||
        state < SNAP_STATE_INITIALIZED || state >= SNAP_STATE_ENDED)
      continue;
    // The result of the cancel is dropped on purpose, so one volume that cannot be cancelled does
    // not keep the loop from the remaining ones.
    TRACE(TR_SNAPSHOT, "snapBackupShutdown(): no local backup keeps snapshot %u; it is removed.\n", c->handle);
    (void)op->pi.cancelSnapshot(c->handle);
  }
  op->pi.unlock();
}

// The entries the operation pointed at its snapshots name none any more.
void dropMarks(snapBackupOp* o) {
  // Clearing the list of tables makes a second call do nothing, which matters because both
  // snapBackupShutdown and snapBackupDelete come through here.
  std::lock_guard<std::mutex> g(o->tablesLock);
  for (ctClientObject* table : o->markedTables) ctClientDropSnapshots(table);
  o->markedTables.clear();
}

}  // namespace

// Points a table entry at a snapshot and remembers the table, so that dropMarks can undo it when
// the operation ends. Marks set by calling ctClientSetSnapshot directly would not be undone that
// way.
int snapMarkCorrEntry(snapBackupOp* op, ctClientObject* table, clientCorrEntry* entry, uint32_t handle,
                      const qsChar* name) {
  if (op == nullptr || table == nullptr) return RC_NO_MEMORY;
  {
    std::lock_guard<std::mutex> g(op->tablesLock);
    try {
      // Each table is remembered once however many of its entries are marked. This comes before
      // the entry is changed: if the list cannot grow, the call fails with the entry still
      // unmarked.
      if (std::find(op->markedTables.begin(), op->markedTables.end(), table) == op->markedTables.end())
        op->markedTables.push_back(table);
    } catch (const std::bad_alloc&) {
      return RC_NO_MEMORY;
    }
  }
  return ctClientSetSnapshot(table, entry, handle, name);
}

int snapBackupShutdown(void* op) {
  if (op == nullptr) return RC_INVALID_PARM;
  auto* o = static_cast<snapBackupOp*>(op);
  // This must run before the general shutdown, which leaves a snapshot with the keep option to the
  // plug-in. In the other order, a snapshot that no local backup knows of would stay behind.
  cancelUnregisteredKept(o);
  // Handle 0 takes in every control and then the set, force terminates them even if users remain,
  // and the last 0 says the operation did not fail.
  const int rc = o->pi.shutdownSnapshot(0, 1, 0);
  // The marks are dropped even when the shutdown failed, because the entries must not go on naming
  // snapshots of an operation that is over. The shutdown's code is still the one returned.
  dropMarks(o);
  return rc;
}

void snapBackupDelete(void* op) {
  if (op == nullptr) return;
  auto* o = static_cast<snapBackupOp*>(op);
  // These steps are repeated for an operation deleted without a shutdown. They have to come before
  // the delete, since the control list and the list of marked tables go with the object.
  cancelUnregisteredKept(o);
  dropMarks(o);
  delete o;
}

// ---- The decision ----

int baAllowSnapshot(backupSpec* request, snapBackupOp* op, Sess* session) {
  // Returns 1 when a snapshot may be taken and leaves the chosen provider in
  // request->snapshotKind. On 0 that field may still hold a provider that was turned down later,
  // so the caller has to reset it, as baHandleSnapshotPreProcess does.
  if (request == nullptr || op == nullptr || session == nullptr || request->fileSpecP == nullptr) return 0;
  fileSpec* spec = request->fileSpecP;
  // 2.
  if (spec->systemObjectType != 0 || (request->objectType & BA_SYSOBJ_ALL_KINDS) != 0) {
    TRACE(TR_SNAPSHOT, "Snapshot unsupported for  SystemObject\n");
    return 0;
  }
  // 3.
  if (!allowedObjectType(request->objectType) || !allowedRequestType(request->requestType)) {
    TRACE(TR_SNAPSHOT, "baAllowSnapshot(): object type %u, request type %d take no snapshot.\n",
          request->objectType, request->requestType);
    return 0;
  }
  // 5. (The plug-in type's presence, step 4, is the plug-in query's.)
  bool chosen = false;
  // The provider is settled by the first match: a VSS requestor, a NAS kind already set in the
  // request, the option as set by the application, the file space's own include statement, then
  // the option from another source. The general option is therefore overridden by a statement, but
  // an application's setting is not.
  if (request->vssRequestorP != nullptr) {
    request->snapshotKind = BA_SNAP_VSS;
    chosen = true;
  } else if (request->snapshotKind == BA_SNAP_NAS) {
    chosen = true;
  } else {
    const optStruct* opt = session->options;
    if (opt == nullptr) {
      TRACE(TR_SNAPSHOT, "Unexpected null options pointer\n");
      return 0;
    }
    // Source 0 means that the option was set nowhere. It stays apart from an option explicitly set
    // to none: the first falls through to the default provider, the second ends at step 7.
    uint8_t source = 0;
    optGetSource(opt, OPT_ID_SNAPSHOTPROVIDERFS, &source);
    const ieOptValues* statement = nullptr;
    if ((source & OPT_SRC_APPL) != 0) {
      request->snapshotKind = static_cast<uint8_t>(opt->v.snapshotproviderfs);
      chosen = true;
      TRACE(TR_SNAPSHOT, "SNAPSHOTPROVIDERFS set to %s by the UI takes precedence for all filespaces\n",
            providerName(request->snapshotKind));
    } else if ((statement = baHandleFileSpaceInclExcl(session->options, spec)) != nullptr &&
               statement->snapProviderFsEntered != 0) {
      request->snapshotKind = statement->snapProviderFs;
      chosen = true;
      TRACE(TR_SNAPSHOT, "SNAPSHOTPROVIDERFS set to %s by the file space's INCLUDE.FS statement\n",
            providerName(request->snapshotKind));
    } else if (source != 0) {
      request->snapshotKind = static_cast<uint8_t>(opt->v.snapshotproviderfs);
      chosen = true;
    }
  }
  // 6.
  if (!chosen && request->snapshotKind != BA_SNAP_NAS) {
    int available = 0;
    // Reached only when nothing named a provider. The default counts only if it is the own driver;
    // for another answer the request goes without a snapshot instead of picking a provider nobody
    // asked for.
    if (snapDefaultProvider(kSnapFeatureOpenFile, &available) != 0) return 0;
    if (available != kSnapOptProviderOwnDriver) {
      TRACE(TR_SNAPSHOT, "LVSA not installed in migration scenario so defaulting to non-OFS backup\n");
      request->snapshotKind = BA_SNAP_NONE;
      return 0;
    }
    request->snapshotKind = BA_SNAP_LVSA;
  }
  // 7.
  if (request->snapshotKind == BA_SNAP_NONE) {
    TRACE(TR_SNAPSHOT, "snapshotproviderfs option is <NONE>\n");
    return 0;
  }
  // 8.
  if (request->snapshotKind != BA_SNAP_NAS) {
    int queryRc = 0;
    // The readiness query is made for the provider chosen above, so it has to follow the whole
    // selection. NAS skips it; its plug-in is first looked for in BaInitSnapshotProvider.
    if (!BaIsSnapshotFeatureReady(&queryRc, request->snapshotKind, kSnapFeatureOpenFile, nullptr)) {
      TRACE(TR_SNAPSHOT, "baAllowSnapshot(): provider %s is not ready (rc %d).\n", providerName(request->snapshotKind),
            queryRc);
      return 0;
    }
  }
  // 9.
  if (spec->bUseVolAlias != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, "The file space '%s' is read through an alias; no %s snapshot.\n",
                u8(spec->fs).c_str(), providerName(request->snapshotKind));
    return 0;
  }
  // 12.
  clientCorrEntry* e = corrEntryOf(session, spec);
  if (e == nullptr) {
    TRACE(TR_SNAPSHOT,
          "Client corr entry is NULL; for <%s>. Assume corr table built with fsLocal, and that drive is not a local "
          "drive. Perform operation for this drive without snapshot support.\n",
          u8(spec->fs).c_str());
    return 0;
  }
  // A filer's volume is normally remote, so for NAS only a removable one is refused. The other
  // providers need a volume that is both local and not removable.
  const bool suitable = request->snapshotKind == BA_SNAP_NAS ? e->removable == 0 : e->remote == 0 && e->removable == 0;
  if (!suitable) {
    request->snapshotKind = BA_SNAP_NONE;
    TRACE(TR_SNAPSHOT, "vol/fstype: unsupported for snapshot\n");
    return 0;
  }
  return 1;
}

// ---- The plug-in ----

namespace {

// The defaults are those of the Linux plug-in, so criteriaOf changes only what differs for a
// provider: NAS, for example, ends with stack 3 and map 1.
struct Criteria {
  uint32_t provider = 0, stack = 2, map = 8;
};

// The plug-in criteria of a provider byte; false for a provider without a
// plug-in.
bool criteriaOf(uint8_t providerByte, Criteria* c) {
  switch (providerByte) {
    // On this platform the own driver and the volume manager's snapshots
    // are the Linux snapshot plug-in.
    case BA_SNAP_LVSA:
    case BA_SNAP_LINUX_LVM: c->provider = SNAP_PROVIDER_LINUX_LVM; break;
    // The map becomes 0x2008. BaInitSnapshotProvider later reads bit 0x2000 back from it to switch
    // the snapshot object to set mode.
    case BA_SNAP_VSS: c->provider = SNAP_PROVIDER_VSS; c->map = kSetProviderBit | 8; break;
    case BA_SNAP_VEMTRA: c->provider = SNAP_PROVIDER_VEMTRA; c->stack = 1; c->map = 1; break;
    case BA_SNAP_NAS: c->provider = SNAP_PROVIDER_NAS; c->stack = 3; c->map = 1; break;
    default: return false;
  }
  return true;
}

// The NAS connection record for the request's filer, into record. 0, -1,
// or the credentials' code.
int nasConnection(backupSpec* request, Sess* session, uint8_t* record) {
  clientCorrEntry* e = corrEntryOf(session, request->fileSpecP);
  // An empty filer name counts as none, so the record is never built without a server to connect
  // to.
  const qsChar* filer = e != nullptr && e->nasFiler != nullptr && e->nasFiler[0] != 0 ? e->nasFiler : nullptr;
  if (filer == nullptr) {
    logFailure("BaInitSnapshotProvider",
               e == nullptr ? "clientCorrTabP->ctFindItem() failed" : "clientCorrTable->ctGetRemoteServer() failed", -1,
               __LINE__);
    return -1;
  }
  snapFilerCredentials credentials;
  // The record is filled only when the credentials were found; on another code it stays zeroed and
  // the code goes up unchanged.
  const int rc = BaGetFilerUidPwd(filer, request, session, &credentials);
  if (rc == RC_OK) {
    TRACE(TR_SNAPSHOT, "BaInitSnapshotProvider(): NAS filer '%s', user '%s'.\n", u8(filer).c_str(),
          u8(credentials.user).c_str());
    BaBuildNasConnRecord(record, credentials.user, credentials.password, filer);
  }
  return rc;
}

}  // namespace

// The record is wiped as soon as the plug-in call returns, whether it succeeded or not, so a
// second attempt needs a newly built record. size must cover the whole record, or part of the
// password survives. The plug-in's 8-byte output is not used.
int snapInitPlugin(snapBackupOp* op, const piTypeEntry_t* entry, uint8_t* record, size_t size) {
  uint8_t out8[8] = {};
  const int rc = op->pi.setPIType(entry, out8, record);
  if (record != nullptr) wipe(record, size);
  return rc;
}

int BaInitSnapshotProvider(backupSpec* request, Sess* session, snapBackupOp* op, uint32_t* piProvider) {
  if (request == nullptr || session == nullptr || op == nullptr || piProvider == nullptr) return RC_INVALID_PARM;
  // 1.
  Criteria c;
  if (!criteriaOf(request->snapshotKind, &c)) {
    TRACE(TR_SNAPSHOT, "Snapshot function not available.\n");
    return RC_NO_MATCHING_PLUGIN;
  }
  *piProvider = c.provider;
  // 2.
  if (op->pi.isLoaded()) return RC_OK;
  // The connection record holds the filer's password: it lives only until
  // the plug-in is initialised and is wiped whole, on every path.
  uint8_t* record = nullptr;
  // The guard holds a reference to the pointer, not a copy. It is declared while the pointer is
  // still null and so also covers the allocation made below.
  struct Wiper {
    uint8_t*& r;
    ~Wiper() {
      if (r != nullptr) {
        wipe(r, kNasConnRecordBytes);
        MEM_FREE(r);
      }
    }
  } wiper{record};
  if (request->snapshotKind == BA_SNAP_NAS) {
    record = static_cast<uint8_t*>(MEM_CALLOC(1, kNasConnRecordBytes));
    if (record == nullptr) return RC_NO_MEMORY;
    if (const int rc = nasConnection(request, session, record); rc != RC_OK) return rc;
  }
  // 3.
  snapCriteria_t wanted{};
  wanted.version = 1;
  wanted.stackPosition = c.stack;
  wanted.providerCode = c.provider;
  wanted.functionMap = c.map;
  // A local-only request's snapshots must outlive the operation.
  if (request->nasLocalOnly != 0 && request->snapshotKind != BA_SNAP_NAS) wanted.functionMap |= kSnapFunctionKeep;
  wanted.fsMap = 0;
  DFcgLinkedList found(freePiTypeEntry);
  int rc = op->pi.queryForPIType(PI_TYPE_SNAPSHOT, &wanted, &found);
  if (rc != RC_OK) {
    logFailure("BaInitSnapshotProvider", "Query for PI Type failed.", rc, __LINE__);
    return rc;
  }
  if (found.head() == nullptr) {
    TRACE(TR_SNAPSHOT, "No snapshot plugins found!\n");
    return RC_NO_MATCHING_PLUGIN;
  }
  // 4.
  auto* entry = static_cast<piTypeEntry_t*>(found.head()->data);
  if (entry->criteria != nullptr) {
    // The criteria are copied into a local record for the trace only; the choice of plug-in was
    // already made by the query, and the first entry found is taken.
    snapCriteria_t got;
    std::memcpy(&got, entry->criteria, sizeof got);
    TRACE(TR_SNAPSHOT, "BaInitSnapshotProvider(): plug-in provider %u, stack position %u, function map %#x.\n",
          got.providerCode, got.stackPosition, got.functionMap);
  }
  rc = snapInitPlugin(op, entry, record, record != nullptr ? kNasConnRecordBytes : 0);
  if (rc != RC_OK) {
    // Refused credentials are flagged in the request. baHandleSnapshotPreProcess looks at the flag
    // and then returns the code as an error, where other set-up failures let the backup go on
    // without a snapshot.
    if (rc == kPiAuthFailedA || rc == kPiAuthFailedB) {
      request->snapDiffRefused = 1;
      TRACE(TR_SNAPSHOT, "There was a failure while initializing Plugin for <%s>.\n", u8(request->fileSpecP->fs).c_str());
      logFailure("BaInitSnapshotProvider", "Authorization failed", rc, __LINE__);
    }
    return rc;
  }
  // 5.
  if (request->snapshotKind == BA_SNAP_VSS) op->pi.setSetMode((c.map & kSetProviderBit) != 0 ? 1 : 0);
  // 6.
  rc = op->pi.prepareCallBack(session, 0, request->fileSpecP->fs);
  if (rc != RC_OK) logFailure("BaInitSnapshotProvider", "prepareCallBack failed.", rc, __LINE__);
  return rc;
}

// ---- Options and controls ----

namespace {

// A command of the options for the plug-in: null when empty or blanked, or
// when a server set it and the local setting does not allow that.
qsChar* commandFor(const optStruct* opt, int id, const qsChar* value, int32_t blanked, const char* name) {
  // The result is a copy owned by the caller. Null does not say why there is no command, so a
  // caller that must tell a refusal from an empty value has to test the source itself, as
  // BaGetSnapshotIncl does.
  if (value == nullptr || value[0] == 0 || blanked != 0) return nullptr;
  uint8_t source = 0;
  optGetSource(opt, id, &source);
  if ((source & (OPT_SRC_SERVER | OPT_SRC_SERVER_FORCED)) != 0 && !snapServerCommandsAllowed()) {
    trLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT,
                "%s was set by the server and is not run: this machine does not allow commands set by a server "
                "(%s).\n",
                name, u8(kSnapAllowServerCommandsValue).c_str());
    return nullptr;
  }
  return StrDup(value);
}

}  // namespace

// Expects a zeroed record: string fields are overwritten without freeing, and an empty cache
// location leaves its field untouched. On a failure the strings already set stay in the record for
// the caller to free.
int BaPrepareSnapshotOptions(snapOptions_t* options, const optStruct* opt, uint32_t piProvider) {
  if (options == nullptr || opt == nullptr) return RC_INVALID_PARM;
  options->version = 2;
  options->cacheSize = static_cast<uint32_t>(opt->v.snapshotcachesize);
  options->fsIdleWaitMs = opt->v.snapshotfsidlewait;
  options->minIdleWaitMs = opt->idleWaitSecond;
  options->minIdleWaitGiven = static_cast<uint32_t>(opt->idleWaitSecondGiven);
  options->idleRetries = opt->v.snapshotfsidleretries;
  if (opt->v.snapshotcachelocation[0] != 0) {
    options->cacheLocation = StrDup(opt->v.snapshotcachelocation);
    if (options->cacheLocation == nullptr) return RC_NO_MEMORY;
  }
  options->preSnapshotCmd =
      commandFor(opt, OPT_ID_PRESNAPSHOTCMD, opt->v.presnapshotcmd, opt->preSnapCmdBlank, "PRESNAPSHOTCMD");
  options->postSnapshotCmd =
      commandFor(opt, OPT_ID_POSTSNAPSHOTCMD, opt->v.postsnapshotcmd, opt->postSnapCmdBlank, "POSTSNAPSHOTCMD");
  // Vemtra and NAS get type 1, the others 8. This is a plain assignment, so the keep bit can only
  // be added after this call.
  options->snapshotType = piProvider == SNAP_PROVIDER_VEMTRA || piProvider == SNAP_PROVIDER_NAS ? 1 : 8;
  options->systemProvider = static_cast<uint32_t>(opt->v.vssusesystemprovider);
  TRACE(TR_SNAPSHOT,
        "BaPrepareSnapshotOptions(): cache size %u, idle wait %u ms (minimum %u, given %u), retries %u, type %u, "
        "pre-snapshot command %s, post-snapshot command %s.\n",
        options->cacheSize, options->fsIdleWaitMs, options->minIdleWaitMs, options->minIdleWaitGiven,
        options->idleRetries, options->snapshotType, options->preSnapshotCmd != nullptr ? "set" : "none",
        options->postSnapshotCmd != nullptr ? "set" : "none");
  return RC_OK;
}

// Lays a file space's include statement over options already filled by BaPrepareSnapshotOptions.
// Only values the statement entered are replaced, so the order of the two calls matters.
int BaGetSnapshotIncl(snapOptions_t* options, const ieOptValues* statement) {
  if (options == nullptr || statement == nullptr || statement->opt == nullptr) return RC_INVALID_PARM;
  const optStruct* o = statement->opt;
  // The new command for one of the options' commands (current): the
  // statement's, or current itself when the statement leaves it.
  auto replaced = [&](int32_t entered, int id, const qsChar* value, int32_t blanked, const char* name,
                      char16_t* current) -> char16_t* {
    if (entered == 0) {
      TRACE(TR_SNAPSHOT, "BaGetSnapshotIncl(): %s not set by STMT\n", name);
      return current;
    }
    // The source is read again here because a null from commandFor may mean a refused command or a
    // blanked one, and the two are handled in opposite ways below.
    uint8_t source = 0;
    optGetSource(o, id, &source);
    qsChar* command = commandFor(o, id, value, blanked, name);
    // A refused statement leaves the command of the options in force; a
    // blanked or empty one removes it.
    if (command == nullptr && (source & (OPT_SRC_SERVER | OPT_SRC_SERVER_FORCED)) != 0 && value != nullptr &&
        value[0] != 0 && blanked == 0 && !snapServerCommandsAllowed())
      return current;
    // The old command is freed only once it is certain to be replaced. The lambda returns either
    // this same pointer or a new one, so the caller can assign the result without a leak or a
    // second free.
    if (current != nullptr) MEM_FREE(current);
    return command;
  };
  if (statement->snapProviderFsEntered != 0)
    TRACE(TR_SNAPSHOT, "BaGetSnapshotIncl(): SNAPSHOTPROVIDERFS %u set by STMT\n", statement->snapProviderFs);
  options->preSnapshotCmd = replaced(statement->preSnapCmdEntered, OPT_ID_PRESNAPSHOTCMD, o->v.presnapshotcmd,
                                     o->preSnapCmdBlank, "PRESNAPSHOTCMD", options->preSnapshotCmd);
  options->postSnapshotCmd = replaced(statement->postSnapCmdEntered, OPT_ID_POSTSNAPSHOTCMD, o->v.postsnapshotcmd,
                                      o->postSnapCmdBlank, "POSTSNAPSHOTCMD", options->postSnapshotCmd);
  if (statement->snapCacheLocEntered != 0) {
    // A statement that enters an empty location removes the general one: the field becomes null
    // and no target volume name is set later.
    if (options->cacheLocation != nullptr) MEM_FREE(options->cacheLocation);
    options->cacheLocation = o->v.snapshotcachelocation[0] != 0 ? StrDup(o->v.snapshotcachelocation) : nullptr;
  }
  if (statement->snapCacheSizeEntered != 0) options->cacheSize = static_cast<uint32_t>(o->v.snapshotcachesize);
  if (statement->snapFsIdleRetriesEntered != 0) options->idleRetries = o->v.snapshotfsidleretries;
  if (statement->snapFsIdleWaitEntered != 0) {
    // The wait, its minimum and the given flag are replaced together; mixing the statement's wait
    // with the general minimum would give a pair that nobody configured.
    options->fsIdleWaitMs = o->v.snapshotfsidlewait;
    options->minIdleWaitMs = o->idleWaitSecond;
    options->minIdleWaitGiven = static_cast<uint32_t>(o->idleWaitSecondGiven);
  }
  return RC_OK;
}

namespace {

// The volume-list node of one volume: the source as the plug-in names it.
int BaPrepareSnapshotVolumeInfo(const snapBackupVol& v, qlnSnapVolumeList_t* node) {
  *node = qlnSnapVolumeList_t{};
  node->entryType = 1;
  // The strings belong to the node. On a failure they stay there, and the caller frees the node
  // whatever the result.
  node->srcVolName = StrDup(pluginVolumeName(v.source).c_str());
  if (node->srcVolName == nullptr) return RC_NO_MEMORY;
  if (!v.requestInfo.empty() && (node->srcInfo = StrDup(v.requestInfo.c_str())) == nullptr) return RC_NO_MEMORY;
  return RC_OK;
}

int BaPrepareSnapshotControl(backupSpec* request, Sess* session, snapControl_t** out, const snapBackupVol& v,
                             uint32_t piProvider) {
  *out = nullptr;
  const optStruct* opt = session->options;
  if (opt == nullptr) return RC_NO_MEMORY;
  // The memory comes from MEM_CALLOC because the control is released through CleanSnapControl. The
  // placement new is still needed: it starts the life of the atomic members and sets refs to 1,
  // which a zeroed block would not have.
  void* raw = MEM_CALLOC(1, sizeof(snapControl_t));
  if (raw == nullptr) return RC_NO_MEMORY;
  auto* c = new (raw) snapControl_t{};
  // The reference count starts at 1, so dropping that one reference frees a half-built control
  // with all it holds so far.
  auto fail = [c](int rc) {
    CleanSnapControl(c);
    return rc;
  };
  qlnSnapVolumeList_t node{};
  int rc = BaPrepareSnapshotVolumeInfo(v, &node);
  // The control gets its own copy of the list, so the temporary node is freed right after, on
  // success and failure alike.
  if (rc == RC_OK) rc = CopySnapList(&node, &c->volumeList, 0);
  FreeSnapList(&node, 0);
  if (rc != RC_OK) return fail(rc);
  c->options = static_cast<snapOptions_t*>(MEM_CALLOC(1, sizeof(snapOptions_t)));
  if (c->options == nullptr) return fail(RC_NO_MEMORY);
  if ((rc = BaPrepareSnapshotOptions(c->options, opt, piProvider)) != RC_OK) return fail(rc);
  // The snapshot of a local-only request is the local backup: kept.
  if (request->nasLocalOnly != 0 && request->snapshotKind != BA_SNAP_NAS) c->options->snapshotType |= kSnapTypeKeep;
  // The statement is applied last so that it wins over the general options. It does not touch
  // snapshotType, so the keep bit set above survives.
  if (const ieOptValues* statement = baHandleFileSpaceInclExcl(session->options, request->fileSpecP);
      statement != nullptr && (rc = BaGetSnapshotIncl(c->options, statement)) != RC_OK)
    return fail(rc);
  if (c->options->cacheLocation != nullptr) {
    // The name is duplicated because the options and the volume list are separate owners and each
    // frees its own string.
    c->volumeList->tgtVolName = StrDup(c->options->cacheLocation);
    if (c->volumeList->tgtVolName == nullptr) return fail(RC_NO_MEMORY);
  }
  // The size is widened first because shifting a 32-bit value by 32 is undefined. cacheSize holds
  // 32 bits, so a size of 5000 gives low 5000 and high 0.
  const uint64_t size = c->options->cacheSize;
  c->volumeList->volSizeLow = static_cast<uint32_t>(size);
  c->volumeList->volSizeHigh = static_cast<uint32_t>(size >> 32);
  c->provider = static_cast<uint8_t>(piProvider);
  *out = c;
  return RC_OK;
}

}  // namespace

// Controls are searched by the name the plug-in uses, so a drive name and a registered name that
// stand for the same directory lead to one control.
std::u16string snapControlKey(const std::u16string& source) { return pluginVolumeName(source); }

const baSnapVolListOps* snapBackupVolListOps() { return &kVolListOps; }

int BuildSnapListForFileList(backupSpec* request, Sess* session) {
  if (request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  fileSpec* spec = request->fileSpecP;
  auto* list = static_cast<snapBackupVolList*>(request->snapVolList);
  if (list == nullptr) {
    list = new (std::nothrow) snapBackupVolList;
    if (list == nullptr) return RC_NO_MEMORY;
    // The list is attached to the request before it is filled, together with the functions that
    // free it. Each later return, failures included, thus leaves it with an owner.
    request->snapVolList = list;
    request->snapVolListOps = &kVolListOps;
  }
  // One entry a volume, whichever of its names (drive or registered) the
  // line gives.
  const auto add = [list](const qsChar* fs) {
    const std::u16string key = snapControlKey(fs);
    for (const snapBackupVol& v : list->volumes)
      if (v.source == fs || snapControlKey(v.source) == key) return;
    snapBackupVol v;
    v.source = fs;
    list->volumes.push_back(std::move(v));
  };
  try {
    // The request's own file space comes first, whether or not a line of the file list lies in it.
    add(spec->fs != nullptr ? spec->fs : u"");
    std::vector<std::u16string> names;
    const qsChar* listName = fmGetFullName(spec);
    if (!baReadFileListNames(listName, &names)) {
      TRACE(TR_SNAPSHOT, "BuildSnapListForFileList(): the file list '%s' cannot be opened.\n", u8(listName).c_str());
      return RC_FILE_NOT_FOUND;
    }
    int rc = 0;
    ctClientObject* table = ctSessionClientTable(session, &rc);
    for (const std::u16string& name : names) {
      // An overlong name is logged and skipped, as is one that cannot be parsed: one bad line does
      // not cost the other volumes their snapshot.
      if (name.size() > static_cast<size_t>(BA_FILELIST_MAX_NAME)) {
        TRLOG(TR_SNAPSHOT, "baFileListIncremental: Token too long : %s.\n", u8(name.c_str()).c_str());
        continue;
      }
      int prc = RC_OK;
      fileSpec* object = parseBackOperand(name.c_str(), &prc, 0);
      if (object == nullptr) {
        // Only lack of memory ends the whole list; another parse error concerns this line alone.
        if (prc == RC_NO_MEMORY) return RC_NO_MEMORY;
        continue;
      }
      // The file space must be known to the correspondence table before
      // the snapshots are taken: their access names are recorded there. A
      // file space that cannot be described takes no snapshot (its lines
      // fail by themselves).
      clientCorrEntry* e = nullptr;
      if (object->fs != nullptr && object->fs[0] != 0 && table != nullptr && table->ctGetEntry(object, &e) == RC_OK)
        add(object->fs);
      else
        TRACE(TR_SNAPSHOT, "BuildSnapListForFileList(): '%s' names no file space a snapshot can be taken of.\n",
              u8(name.c_str()).c_str());
      fmDeleteFileSpec(object);
    }
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

int baHandleSnapshotPreProcess(snapBackupOp* op, backupSpec* request, Sess* session) {
  // 1.
  if (op == nullptr || request == nullptr || session == nullptr || request->fileSpecP == nullptr)
    return RC_INVALID_PARM;
  fileSpec* spec = request->fileSpecP;
  // A NAS kind is kept because baAllowSnapshot takes it as already decided. Another value is
  // cleared so that the provider is chosen afresh.
  if (request->snapshotKind != BA_SNAP_NAS) request->snapshotKind = BA_SNAP_NONE;
  // 2, 3. A snapshot-difference request must be on a filer's volume.
  if (const int nas = baSnapDiffPreProcess(request, session); nas != RC_OK) return nas;
  // 4.
  if (!baAllowSnapshot(request, op, session)) {
    // A request with a VSS requestor depends on the snapshot, so a refusal is an error here. Other
    // requests carry on without one and get success.
    if (request->vssRequestorP != nullptr) return RC_NO_MATCHING_PLUGIN;
    request->snapshotKind = BA_SNAP_NONE;
    return RC_OK;
  }
  // 5.
  int rc = RC_OK;
  if (baIsFileListRequest(request) && (rc = BuildSnapListForFileList(request, session)) != RC_OK) return rc;
  // 6.
  uint32_t piProvider = 0;
  rc = BaInitSnapshotProvider(request, session, op, &piProvider);
  if (rc != RC_OK) {
    TRACE(TR_SNAPSHOT, "baHandleSnapshotPreProcess(): BaInitSnapshotProvider() rc %d; '%s' goes without snapshot.\n",
          rc, u8(spec->fs).c_str());
    request->snapshotKind = BA_SNAP_NONE;
    // The snapshot-difference code is asked first whether it can live with the failure; -1 ends
    // the request. Otherwise only refused credentials are passed up as an error.
    if (baSnapDiffSetUpFailed(request, rc) == -1) return -1;
    return request->snapDiffRefused != 0 ? rc : RC_OK;
  }
  // 8.
  if (request->snapVolList == nullptr) {
    // A file-list request already has its list from step 5; this builds the list of a single
    // volume for the other requests.
    auto* list = new (std::nothrow) snapBackupVolList;
    if (list == nullptr) return RC_NO_MEMORY;
    try {
      snapBackupVol v;
      const clientCorrEntry* e = request->snapshotKind == BA_SNAP_NAS ? corrEntryOf(session, spec) : nullptr;
      // For a filer the volume name from the table is preferred, since the plug-in works on that
      // volume. Without one the file space name serves, and a missing name becomes empty.
      v.source = e != nullptr && e->nasVolume != nullptr && e->nasVolume[0] != 0 ? e->nasVolume
                 : spec->fs != nullptr                                        ? spec->fs
                                                                              : u"";
      list->volumes.push_back(v);
    } catch (const std::bad_alloc&) {
      delete list;
      return RC_NO_MEMORY;
    }
    request->snapVolList = list;
    request->snapVolListOps = &kVolListOps;
  }
  // 9.
  auto* list = static_cast<snapBackupVolList*>(request->snapVolList);
  DccPISnapshotVolNameCompare byName;
  bool added = false;
  // The lock spans both the search and the insertion. If it were released in between, two requests
  // for the same volume could each find no control and add one.
  op->pi.lock();
  for (const snapBackupVol& v : list->volumes) {
    const std::u16string key = snapControlKey(v.source);
    auto* found = static_cast<snapControl_t*>(op->pi.findControl(key.c_str(), &byName));
    if (found != nullptr) {
      // Requests on the same volume share a control. StopSnapshot terminates it when its last user
      // stops, so a request not counted here could lose the snapshot while reading from it.
      ++found->users;
      // A local-only request keeps the snapshot of a volume an earlier
      // request already prepared, so long as the plug-in has not read the
      // control's options: it reads them once, when it is initialised.
      if (request->nasLocalOnly != 0 && request->snapshotKind != BA_SNAP_NAS && found->options != nullptr &&
          found->state.load() == SNAP_STATE_NONE && found->initialised == 0 && found->result.load() == 0)
        found->options->snapshotType |= kSnapTypeKeep;
      TRACE(TR_SNAPSHOT, "baHandleSnapshotPreProcess(): '%s' in state %d has %u users now.\n", u8(key.c_str()).c_str(),
            found->state.load(), found->users);
      continue;
    }
    snapControl_t* c = nullptr;
    // The loop is left with break, not return, so that the lock is released below and controls
    // added before the failure are still announced to the coordination state.
    if ((rc = BaPrepareSnapshotControl(request, session, &c, v, piProvider)) != RC_OK) break;
    c->users = 1;
    if ((rc = op->pi.addControl(c)) != RC_OK) {
      // The list did not take the control, so it still belongs to this function and has to be
      // freed here.
      CleanSnapControl(c);
      break;
    }
    added = true;
  }
  op->pi.unlock();
  // Set outside the driver's lock: a producer taking the snapshots holds
  // the coordination lock and then the driver's.
  if (added) {
    // The state goes back to required only when a new control was added; a request that merely
    // joined existing snapshots leaves the coordination as it is.
    std::lock_guard<std::mutex> g(op->coordLock);
    op->coordState = BA_SNAP_STATE_REQUIRED;
  }
  return rc;
}
