// The wiring of the layers (every service table, registered in one place)
// and the module start and end sequences: the locks and process-wide
// objects of the communication methods, the file-system state, the stored
// passwords, the key ring, the session table and the others.
#include "client/client_modules.h"

#include <memory>
#include <string>

#include "backup/control/backup_services.h"
#include "backup/control/staging_dir.h"
#include "backup/txn/abort_state.h"
#include "backup/txn/process_watch.h"
#include "backup/txn/talv_driver.h"
#include "backup/txn/txn_operation.h"
#include "backup/walk/jnl_backup.h"
#include "backup/walk/snapdiff_backup.h"
#include "backup/walk/sysobj_services.h"
#include "cache/subfile/subfile_cache.h"
#include "client/client_init.h"
#include "client/client_services.h"
#include "client/local_file_spaces.h"
#include "comm/core/comm_obj.h"
#include "comm/crypt/crypt_aes.h"
#include "comm/crypt/crypt_keyring.h"
#include "comm/crypt/crypt_sess_services.h"
#include "comm/methods/qln_method.h"
#include "common/nls/event_report.h"
#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/client_util.h"
#include "common/util/event_collector.h"
#include "common/util/global_rc.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/mem_trace_link.h"
#include "common/util/service_table.h"
#include "common/util/stored_password.h"
#include "diskmap/hdw_object.h"
#include "fileio/links/ps_hsm.h"
#include "fileio/scan/dir_scan.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "diskmap/ps_restore_prep.h"
#include "fileio/names/fs_services.h"
#include "fileio/volume/fs_state.h"
#include "fileio/scan/ie_preview_services.h"
#include "fileio/volume/sysstate_services.h"
#include "operation/inventory/backupset_prompt.h"
#include "operation/inventory/corr_client_table.h"
#include "operation/inventory/corr_table.h"
#include "operation/inventory/sess_fs_tables.h"
#include "options/ie_preview.h"
#include "options/opt_domain.h"
#include "options/opt_fs_services.h"
#include "options/opt_server_set.h"
#include "options/opt_sys_info.h"
#include "options/policy_set.h"
#include "platform/build_codes.h"
#include "platform/clm_checks.h"
#include "platform/sys_info.h"
#include "restore/kinds/directory_restore.h"
#include "restore/kinds/sysobj_list.h"
#include "restore/list/restart_list.h"
#include "restore/list/rp_group_lists.h"
#include "sysstate/directory/ad_driver.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_nqr.h"
#include "session/verbs/cu_optqry.h"
#include "session/verbs/cu_policy_names.h"
#include "session/verbs/cu_psqry.h"
#include "session/core/sess.h"
#include "session/core/sess_comm_services.h"
#include "session/core/sess_event_services.h"
#include "session/core/sess_release_hook.h"
#include "snapshot/brv_helper.h"
#include "snapshot/image_backup_ops.h"
#include "snapshot/snap_restore.h"
#include "snapshot/nas_object.h"
#include "snapshot/nas_volume_info.h"
#include "snapshot/snap_backup.h"
#include "snapshot/snapdiff_services.h"
#include "vserver/bset/bset_session_manager.h"
#include "vserver/lanfree/lanfree_protocol.h"
#include "vserver/vs_frame.h"
#include "vserver/vs_modes.h"
#include "vserver/zrm/zrm_session_manager.h"
#include "vserver/zrmdb/zrmdb_holder.h"
#include "sysstate/objects/activation_files.h"
#include "vss/backup/backup_groups.h"
#include "vss/backup/completion.h"
#include "vss/requestor/vss_requestor.h"
#include "vss/names/vss_fs_names.h"
#include "vss/writers/vss_system_query.h"

void qsRegisterServiceTables() {
  rsRegisterDirectoryServices(adDirectoryServices());
  // The allocator reports through the client's trace and error log.
  memSetReportHooks(memTraceReportHooks());
  // The client utility facade offers plug-ins the hardware snapshot objects.
  cuRegisterHdwServices(hdwServices());
  // The options layer: the file layer's cluster, case, drive-name and
  // exclude services, the include-exclude preview's directory scan, and
  // the session's queries of the policy set and the server option set.
  optRegisterFsServices(fioOptionServices());
  prevRegisterServices(fioPreviewServices());
  psqSetSessionServices(sessPolicySetServices());
  optSetServerSetServices(sessOptionSetServices());
  // The system-object checks of the platform layer ask the session, the
  // options and the file layer.
  clmRegisterServices(qsClmServices());
  // The file layer names the system state's file space through the VSS
  // layer's builder of VSS file-space names.
  fsUpperServices fsUpper;
  fsUpper.buildVssFsName = vssBuildFSNameParts;
  fsRegisterUpperServices(&fsUpper);
  // The event collector sends through the session.
  evRegisterCollectorServices(sessEventServices());
  // The operation statistics' event-log entry reads the session's options.
  nlRegisterStatsEventServices(sessStatsEventServices());
  // The key ring and the stored passwords read the session record.
  commSetSessServices(sessCommServices());
  // The in-process method's start runs the virtual server; its holder of the
  // snapshot-manager databases, the snapshot-manager and the backup-set
  // session managers and the LAN-free protocol are built.
  qlnSetServerHooks(vsServerHooks());
  vsModeFactories modes;
  modes.newBackupSetManager = vsNewBackupSetManager;
  modes.newZrmDbHolder = vsNewZrmDbHolder;
  modes.newZrmSessionManager = vsNewZrmSessionManager;
  modes.newLanFreeProtocol = vsNewLanFreeProtocol;
  vsRegisterModeFactories(&modes);
  // The backup-set volume questions of the object-set queries ask the
  // user through the status output's backup-set message.
  hlRegisterVolumePrompt(hlStatusOutputVolumePrompt);
  // The normalised inserts name the domain, class and copy group of the
  // session's active policy set, and ask the file layer's HSM client
  // whether the recognition check may be skipped.
  cuRegisterInsertServices(cuPolicySetNameServices());
  cuRegisterInsertServices(fmInsertServices());
  // Every look at the system record refreshes its option-derived fields
  // (running as a service, the file layer's Unicode file names).
  psSetSysInfoOptionsHook(optRefreshSysInfo);
  // DOMAIN ALL-LOCAL lists the local file systems of the client table.
  optSetLocalFileSpaceSource(qsLocalFileSpaces);
  // The session keeps the correspondence tables of the operation floor
  // until it is released.
  sessSetReleaseHook(ctDropSessionTables);
  // The client table's NAS facts come from the snapshot layer's disk mapper.
  ctRegisterNasVolumeServices(&nsNasVolumeServices());
  // The journal service client (no service running: every sign-on fails
  // and the backups walk their file spaces).
  baRegisterServices(baJournalServices());
  // Backups read from snapshots through the operation's snapshot object.
  baServices snapshots;
  snapBackupServices(&snapshots);
  baRegisterServices(snapshots);
  // A VSS backup whose request failed is aborted by its requestor: the
  // writers learn that their components were not backed up.
  baServices vssEnd;
  vssEnd.vssAbortBackup = [](void* requestor) { return vssAbortBackup(static_cast<VssRequestor*>(requestor)); };
  // The controller deletes the requestor the front end handed it.
  vssEnd.vssRequestorDelete = [](void* requestor) { delete static_cast<VssRequestor*>(requestor); };
  baRegisterServices(vssEnd);
  // The group test of an object-enumeration request names the leader the
  // VSS backup made for the group.
  baSysObjServices vssLeaders;
  vssLeaders.vssGroupLeader = [](void* vss, uint32_t hi, uint32_t lo, fileSpec** spec, Attrib* attrib) {
    return vssGroupLeaderOfRequestor(static_cast<VssRequestor*>(vss), hi, lo, spec, attrib);
  };
  // The walks pass over the operating system's product-activation files.
  vssLeaders.isActivationFile = psIsWpaFile;
  baRegisterSysObjServices(&vssLeaders);
  // The files the VSS system writers own go into the exclude cache before
  // each backup operation.
  baServices vssFiles;
  vssFiles.vssPrepareExcludeCache = vssPrepareBackupExcludeCache;
  baRegisterServices(vssFiles);
  // The staging directory's clean-up ends the co-operating product's
  // lingering mounts through the snapshot subsystem; the HSM retrieval
  // stages its contents in the backup engine's staging directory.
  baBrvServices brv;
  brv.installed = [] {
    int rc = 0;
    std::unique_ptr<psBrevantHlpr> helper(psBrevantHlpr::instance(&rc));
    return helper != nullptr;
  };
  brv.endOffloadMount = brvEndOffloadMount;
  baRegisterBrvServices(&brv);
  // The groupware operation's databases go through the groupware driver
  // (the plug-in object its request carries is the driver's context).
  baOperationServices operations;
  operations.talvSend = talvOperationSend;
  // NAS backups and restores go through the NAS object.
  nasFillOperationServices(&operations);
  // A process watch follows the process its request's token names.
  operations.monitorProcess = baWatchServerProcess;
  // Image backups go through the image object and its plug-in.
  operations.imageCreate = imgOperationCreate;
  operations.imageSelective = imgOperationSelective;
  operations.imageDelete = imgOperationDelete;
  operations.imageQueryOpen = imgOperationQueryOpen;
  operations.imageQueryBegin = imgOperationQueryBegin;
  operations.imageQueryNext = imgOperationQueryNext;
  operations.imageQueryEnd = imgOperationQueryEnd;
  operations.imageClose = imgOperationClose;
  baRegisterOperationServices(&operations);
  // A backup the server refuses for a pending restartable restore of its
  // path cancels that restore through the restore engine's restart list.
  baRestartServices restarts;
  restarts.listQuery = [](Sess* sess, const qsChar* node, const qsChar* owner, void** list) {
    RestartList* l = new_RestartList();
    if (l == nullptr) return static_cast<int>(RC_NO_MEMORY);
    const int rc = queryRestartList(sess, node, owner, l);
    if (rc != RC_OK) {
      delete_RestartList(l);
      return rc;
    }
    *list = l;
    return static_cast<int>(RC_OK);
  };
  restarts.listCount = [](void* list) {
    auto* l = static_cast<RestartList*>(list);
    return l->count(l);
  };
  restarts.listEntry = [](void* list, int32_t index, const qsChar** source, NqrRestoreInfo* info) {
    auto* l = static_cast<RestartList*>(list);
    const RestartEntry* e = index < l->count(l) ? l->getEntry(l, index) : nullptr;
    if (e == nullptr) return false;
    *source = e->srcOperand;
    info->restStartTime = e->restStartTime;
    info->pitRestDate = e->pitRestDate;
    info->objType = e->objType;
    info->sessionNum = e->sessionNum;
    return true;
  };
  restarts.listDelete = [](void* list) { delete_RestartList(static_cast<RestartList*>(list)); };
  baRegisterRestartServices(&restarts);
  // A snapshot-difference backup reads the change database the snapshot
  // layer hands over.
  baSnapDiffServices snapDiff;
  snapdiffFillServices(&snapDiff);
  baRegisterSnapDiffServices(&snapDiff);
  psHsmRegisterStagingDirectory([](const qsChar* sub, int flag, std::u16string* dir) {
    qsChar* path = nullptr;
    const int rc = baGetStagingDirectory(sub, flag, &path);
    if (rc != 0) return rc;
    *dir = path;
    *dir += u'\\';
    memFree(path, MEM_SRC_FILE, __LINE__);
    return 0;
  });
}

void qsUnregisterServiceTables() {
  rsResetDirectoryServices();
  clmRegisterServices(nullptr);
  psHsmRegisterStagingDirectory(nullptr);
  sessSetReleaseHook(nullptr);
}

namespace {

template <class Table>
void unbuilt(const char* name, const Table* inForce, std::vector<std::string>* out) {
  const Table none{};
  svcUnbuilt(name, inForce != nullptr ? *inForce : none, none, out);
}

}  // namespace

std::vector<std::string> qsServiceMembersNotBuilt() {
  std::vector<std::string> out;
  svcUnbuilt("MemReportHooks", memReportHooksInForce(), memDefaultReportHooks(), &out);
  svcUnbuilt("optFsServices", optFs(), optNotBuiltFsServices(), &out);
  svcUnbuilt("prevServices", prevServicesInForce(), prevNotBuiltServices(), &out);
  unbuilt("psqSessionServices", &psqSessionServicesInForce(), &out);
  unbuilt("optServerSetServices", &optServerSetServicesInForce(), &out);
  unbuilt("clmServices", &clmServicesInForce(), &out);
  unbuilt("cuHdwServices", &cuHdwServicesInForce(), &out);
  const evCollectorServices events = evCollectorServicesInForce();
  unbuilt("evCollectorServices", &events, &out);
  unbuilt("nlStatsEventServices", &nlStatsEventServicesInForce(), &out);
  unbuilt("commSessServices", commGetSessServices(), &out);
  const qlnServerHooks hooks = qlnServerHooksInForce();
  unbuilt("qlnServerHooks", &hooks, &out);
  svcUnbuilt("vsModeFactories", vsRegisteredModeFactories(), vsNotBuiltModeFactories(), &out);
  svcUnbuilt("cuInsertServices", cuInsert(), cuNotBuiltInsertServices(), &out);
  svcUnbuilt("baServices", baSvc(), baNotBuiltServices(), &out);
  svcUnbuilt("baSnapDiffServices", baSnapDiffSvc(), baNotBuiltSnapDiffServices(), &out);
  svcUnbuilt("ctNasVolumeServices", ctNasVolumeSvc(), ctNotBuiltNasVolumeServices(), &out);
  svcUnbuilt("baBrvServices", baBrvSvc(), baNotBuiltBrvServices(), &out);
  svcUnbuilt("baOperationServices", baOperationSvc(), baNotBuiltOperationServices(), &out);
  svcUnbuilt("baSysObjServices", baSysObjSvc(), baNotBuiltSysObjServices(), &out);
  svcUnbuilt("baRestartServices", baRestartSvc(), baNotBuiltRestartServices(), &out);
  unbuilt("fioSystemFileScanners", &fioSystemFileScannersInForce(), &out);
  unbuilt("fmSysObjServices", &fmSysObjServicesInForce(), &out);
  unbuilt("fsUpperServices", &fsUpperServicesInForce(), &out);
  unbuilt("fioSysStateServices", fioSysStateServicesInForce(), &out);
  unbuilt("psClusterServices", psClusterServicesInForce(), &out);
  unbuilt("snapRestoreVssServices", snapRestoreVssServicesInForce(), &out);
  svcUnbuilt("rpVssListServices", rpVssListSvc(), rpNotBuiltVssListServices(), &out);
  svcUnbuilt("rsSysObjServices", rsSysObjSvc(), rsNotBuiltSysObjServices(), &out);
  svcUnbuilt("rsDirectoryServices", rsDirectorySvc(), rsNotBuiltDirectoryServices(), &out);
  if (optLocalFileSpaceSourceInForce() == nullptr) out.push_back("optLocalFileSpaceSource");
  if (psSysInfoOptionsHookInForce() == nullptr) out.push_back("psSysInfoOptionsHook");
  if (psHsmStagingDirectoryInForce() == nullptr) out.push_back("psHsmStagingDirFn");
  if (sessReleaseHookInForce() == nullptr) out.push_back("sessReleaseHookFn");
  return out;
}

const std::vector<qsUnbuiltServiceMember>& qsUnbuiltServiceMembers() {
  static const std::vector<qsUnbuiltServiceMember> members = {
      {"fioSystemFileScanners.start", "system state (subsystem 11)"},
      {"fioSystemFileScanners.nextProtected", "system state (subsystem 11)"},
      {"fioSystemFileScanners.next", "system state (subsystem 11)"},
      {"fioSystemFileScanners.end", "system state (subsystem 11)"},
      {"fmSysObjServices.copyPrivData", "system state (subsystem 11)"},
      {"fioSysStateServices.getClusterType", "system state (subsystem 11)"},
      {"fioSysStateServices.resolveClusterFunctions", "system state (subsystem 11)"},
      {"fioSysStateServices.getClusterName", "system state (subsystem 11)"},
      {"fioSysStateServices.fillClusterDiskMap", "system state (subsystem 11)"},
      {"fioSysStateServices.getBootPath", "system state (subsystem 11)"},
      {"fioSysStateServices.isNtdsOnline", "system state (subsystem 11)"},
      {"fioSysStateServices.isFrsAvailable", "system state (subsystem 11)"},
      {"fioSysStateServices.isSysvolAvailable", "system state (subsystem 11)"},
      {"fioSysStateServices.isRsmUsable", "system state (subsystem 11)"},
      {"fioSysStateServices.isCertSrvUsable", "system state (subsystem 11)"},
      {"fioSysStateServices.prepareForBackup", "system state (subsystem 11)"},
      {"fioSysStateServices.cleanupAfterBackup", "system state (subsystem 11)"},
      {"psClusterServices.isClusterAvailable", "system state (subsystem 11)"},
      {"psClusterServices.getClusDiskResourceName", "system state (subsystem 11)"},
      {"psClusterServices.setClusterMaintMode", "system state (subsystem 11)"},
      {"snapRestoreVssServices.vssCheckOziVssProvVersion", "VSS (subsystem 10)"},
      {"snapRestoreVssServices.vssOziSnapRestore", "VSS (subsystem 10)"},
      {"snapRestoreVssServices.vssTamrelSnapRestore", "VSS (subsystem 10)"},
      {"rpVssListServices.vssGetRMSList", "VSS (subsystem 10)"},
      {"rpVssListServices.vssGetNewTargetFiles", "VSS (subsystem 10)"},
      {"rpVssListServices.vssGetLocalRestoreFiles", "VSS (subsystem 10)"},
      {"rsSysObjServices.prepareObjectForRestore", "system state (subsystem 11)"},
      {"rsSysObjServices.checkObject", "system state (subsystem 11)"},
      {"rsSysObjServices.setProtectedRenames", "system state (subsystem 11)"},
      {"rsSysObjServices.initSysvolForRestore", "system state (subsystem 11)"},
      {"rsSysObjServices.handleLegacyRestore", "system state (subsystem 11)"},
      {"rsSysObjServices.systemObjectPostRestore", "system state (subsystem 11)"},
      {"rsSysObjServices.handleMergeRegistry", "system state (subsystem 11)"},
      {"rsSysObjServices.replaceRegistry", "system state (subsystem 11)"},
      {"rsSysObjServices.vssInitRequestor", "VSS (subsystem 10)"},
      {"rsSysObjServices.vssCreateRestRequestStr", "VSS (subsystem 10)"},
      {"rsSysObjServices.vssParseCompGroupName", "VSS (subsystem 10)"},
      {"rsSysObjServices.vssRegisterComponent", "VSS (subsystem 10)"},
      {"rsSysObjServices.vssRestoreXmlFromLocal", "VSS (subsystem 10)"},
      {"rsSysObjServices.vssInitRestore", "VSS (subsystem 10)"},
      {"rsSysObjServices.verifyWritersOkForRestore", "VSS (subsystem 10)"},
      {"rsSysObjServices.vssPreRestore", "VSS (subsystem 10)"},
      {"rsSysObjServices.vssPostRestore", "VSS (subsystem 10)"},
      {"rsSysObjServices.psDeleteVssSnapshot", "VSS (subsystem 10)"},
  };
  return members;
}

namespace {
bool gStarted = false;
}  // namespace

int dcModuleInit() {
  dcAnchorInit();
  return 0;
}
void dcModuleTerm() { dcAnchorTerm(); }

bool qsModulesStarted() { return gStarted; }

int qsInitModules() {
  if (gStarted) return 0;
  commMethodTableInit();
  commDispatchMutexInit();
  fioInitFsMutex();
  pswdMutexInit();
  // The LZW stream keeps no module-wide state here, so it has no locks.
  if (int rc = dcModuleInit(); rc != 0)
    TRACE(TR_GENERAL, "qsInitModules(): delta-compression module not started, rc=%d\n", rc);
  keyInitGlobalKeyRing();
  vrlmSelfCheck();
  sessTableInit();
  if (int rc = fsStatsLockInit(); rc != 0)
    TRACE(TR_GENERAL, "qsInitModules(): file-space statistics lock not created, rc=%d\n", rc);
  gStarted = true;
  return 0;
}

void qsTermModules() {
  commTermAll();
  if (gStarted) {
    commDispatchMutexTerm();
    fioTermFsMutex();
    pswdMutexTerm();
    dcModuleTerm();
    keyTermGlobalKeyRing();
    qcrGlobalCleanUp();
    sessTableTerm();
    fsStatsLockTerm();
    cuRegisterHdwServices(nullptr);
    nlsFreeObject();
    GlobalrC::destroy();
  }
  mpTerm();
  gStarted = false;
}
