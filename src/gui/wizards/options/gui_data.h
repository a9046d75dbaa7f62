// The wizard option data: one record holding, panel by panel, the value of
// every client option a service wizard's page may show, each with a mask
// byte saying where the option came from and where it may be written.
//
// The record is a value: its texts and lists are its own, and a copy is a
// deep copy, so the pages' copy, the holder's baseline and the options of
// the scratch block never share anything. Changes are found by comparing
// values. The two password texts are wiped when a record is destroyed.
//
// A mask byte: the option's source bits as the options module records them
// (0x1F: 1 options file, 2 server, 4 forced by the server, 8 application,
// 16 editor), SOURCE_UPDATE_USER (0x20, it may be written to the user
// options file) and SOURCE_UPDATE_SYSTEM (0x40, to the current server's
// stanza of the system options file). Neither bit: the option is not
// written. Several slots share one option (REPLACE, LANGUAGE,
// MEMORYEFFICIENTBACKUP, SNAPSHOTPROVIDERFS, SNAPSHOTPROVIDERIMAGE and
// RESTOREMIGSTATE have two each); one mask serves 24 include-exclude
// statement options.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "options/option_ids.h"

constexpr uint8_t kWizSourceBits = 0x1F;
constexpr uint8_t SOURCE_UPDATE_USER = 0x20;
constexpr uint8_t SOURCE_UPDATE_SYSTEM = 0x40;

// A flag (1 yes, 0 no) or a coded value, and its mask.
struct wizValue {
  int32_t value = 0;
  uint8_t mask = 0;
};

// A number with its fixed range and its mask.
struct wizNumber {
  int64_t value = 0;
  int64_t minimum = 0;
  int64_t maximum = 0;
  uint8_t mask = 0;
};

// A text of at most `capacity` characters and its mask.
struct wizText {
  std::u16string value;
  uint32_t capacity = 0;
  uint8_t mask = 0;
};

// The slots of one log (error log, schedule log).
struct wizLogFrame {
  wizText path;             // 8,448 characters; the name's mask
  int32_t pruned = 0;       // 1: kept for retentionDays days
  wizNumber retentionDays;  // 0 to 9,999; the retention's mask
  int32_t save = 0;         // 1: pruned entries are saved ("S")
  int32_t enableWrap = 0;   // 1: the log wraps at maxSize
  wizNumber maxSize;        // megabytes, 0 to 2,047; the maximum's mask
};

using wizTextList = std::vector<std::u16string>;

struct commonGuiData {
  commonGuiData() = default;
  commonGuiData(const commonGuiData&) = default;
  commonGuiData& operator=(const commonGuiData&) = default;
  commonGuiData(commonGuiData&&) = default;
  commonGuiData& operator=(commonGuiData&&) = default;
  ~commonGuiData();

  // General.
  int32_t masksValid = 0;
  std::u16string stanzaServer;  // the server whose stanza takes system-file writes
  wizText nodeName, asNodeName;
  wizValue treeViewAfterBackup, ntPermissions, ntSecurityCrc, promptBeforeMount;
  wizNumber kBytesPerTrans;
  wizLogFrame errorLog;
  std::string serverName;          // multibyte, at most 64 bytes
  int32_t serverNameForceToWrite = 0;  // 1: SERVERNAME is written even unchanged
  std::u16string defaultServerName, migrateServerName;
  wizValue autoFsRename;  // 0 NO, 1 YES, 2 PROMPT
  wizValue enableLanFree, resourceUtilization;
  wizValue clientView;    // 1 NIMBRA, 0 STANDARD
  wizText stagingDirectory;

  // Command line.
  wizValue displayOnScreen;  // 1 VERBOSE, 0 QUIET
  wizValue scrollPrompt;
  wizNumber scrollLines, httpPort;
  uint8_t webPortsMask = 0;
  wizNumber cadPort, agentPort;  // WEBPORTS, under webPortsMask
  wizValue revokeRemoteAccess;   // 1 ACCESS, 0 NONE
  wizValue cadMode;              // 0 none, 1 SCHEDULE, 2 WEBCLIENT, 3 both

  // Backup.
  wizValue compress, continueCompress;
  int32_t domainAllLocal = 0, domainLoopback = 0, domainAutoLoopback = 0, domainAutoNfs = 0,
          domainNfs = 0;
  wizTextList domain;
  uint8_t domainMask = 0;
  wizTextList domainRemoveList;
  wizTextList imgDomain;
  uint8_t imgDomainMask = 0;
  wizValue memoryEfficient, backupRegistry, preserveLastAccessDate, resetArchiveAttribute,
      decryptEfs;
  wizNumber retryFile;
  std::optional<std::u16string> dirMC;
  uint8_t dirMCMask = 0;
  wizValue adaptiveSubfile;
  std::string cachePath;  // multibyte, at most 8,192 bytes
  uint8_t cachePathMask = 0;
  wizNumber subfileCacheSize;
  wizValue backupOnlyAfsMountPoint, backupOnlyDfsMountPoint, archSymlinkAsFile;
  std::vector<std::string> virtualMountPointList;
  wizValue virtualMountPointListChanged;  // 1: a page changed the list
  wizNumber incrThreshold;

  // Restore.
  wizValue replaceRadio;  // 0 PROMPT, 1 NO, 2 YES or ALL
  wizValue replaceReadOnlyFiles;
  wizValue doSparseFile;

  // Schedule.
  wizValue scheduleMode;       // 1 PROMPTED, 0 POLLING
  wizValue sessionInitiation;  // 0 CLIENT, 1 SERVERONLY
  wizNumber queryHours;
  wizText tcpClientAddress;
  wizNumber tcpClientPort, retryPeriod, maxCmdRetries;
  wizText postScheduleCmd;  // POSTSCHEDULECMD's mask
  uint8_t postNScheduleCmdMask = 0;
  int32_t postWait = 0;     // 1 POSTSCHEDULECMD, 0 POSTNSCHEDULECMD
  wizText preScheduleCmd;
  uint8_t preNScheduleCmdMask = 0;
  int32_t preWait = 0;
  wizValue runAsService, schedCmdDisabled, schedRestRetrDisabled, srvPrePostSchedDisabled;
  int32_t blockPreCmd = 0, blockPostCmd = 0;  // an empty command was given
  wizLogFrame schedLog;

  // Image and snapshot.
  wizNumber imageGapSize;     // kilobytes
  int32_t imageGapUnit = 0;   // 1 K, 2 M, 3 G
  wizNumber fsIdleRetries;
  wizNumber fsIdleWait;       // milliseconds; SNAPSHOTFSIDLEWAIT's mask
  int64_t fsIdleMinWait = 0;  // milliseconds
  int32_t fsIdleWaitUnit = 0, fsIdleMinWaitUnit = 0;  // 4 seconds, 5 milliseconds
  int32_t fsIdleMinSet = 0;
  wizNumber cacheSize;
  wizText cacheLoc, preSnapCmd, postSnapCmd;
  int32_t preSnapBlock = 0, postSnapBlock = 0;
  wizValue srvPrePostSnapDisabled;
  wizValue snapProviderImage;  // 0 none, 1 Vemtra, 2 LINUX_LVM, 3 LVSA, 4 VSS
  wizValue snapProviderFs;     // 0 none, 1 Vemtra, 2 LVSA, 3 VSS
  wizValue snapProviderFsValue, snapProviderImageValue;  // 1 LVSA, 2 VSS, 0 none

  // Communication.
  int32_t commMethodAvailable[5] = {};
  wizValue protocol;  // row of TCPIP, V6TCPIP, NAMEDPIPES, SHAREDMEM, QLNEM
  wizNumber restartDuration, restartInterval;
  wizValue useLargeBuffers;
  wizText namedPipeName;
  wizNumber shmPort, tcpAdminPort;
  wizText shmQueueName;
  wizValue useDirectory;

  // TCP/IP.
  wizNumber bufferSize;  // kilobytes
  wizValue noDelay, useSsl;
  wizNumber tcpPort;
  wizText serverAddress;
  wizNumber windowSize;  // kilobytes
  wizValue sendDelay, recvDelay;

  // National language.
  wizText languageCode, language;
  wizValue dateFormat, timeFormat, numberFormat;

  // Include-exclude.
  wizText inclExcl, inclExclDfs;
  uint8_t inclExclMask = 0;  // the 24 statement options
  wizTextList inclExclInList;   // the statements as read (newest first)
  wizTextList inclExclOutList;  // the statements to be written

  // Diagnostics.
  wizText traceFileName, traceFlags;
  wizNumber tracemax, tracesegments;
  int32_t traceEnabled = 0, traceMaxSet = 0, traceSegSet = 0;

  // Authorisation.
  wizValue passwordAccess;  // 1 GENERATE, 0 PROMPT
  wizText password;
  wizText passwordDir;
  std::optional<std::u16string> users, groups;
  uint8_t usersMask = 0, groupsMask = 0;
  wizValue encryptKey;      // 0 PROMPT, 1 SAVE, 2 GENERATE
  wizValue encryptionType;  // 0 DES56, 1 AES128

  // Space management.
  wizNumber checkThresholds, reconcileInterval, maxRecallDaemons, minRecallDaemons,
      maxReconcileProc, maxThresholdProc, migFileExpiration;
  wizValue optionFormatStandard;
  wizValue kernelMessages, restoreMigState, skipMigrated, restoreMigState2,
      restoreCheckStubAccess;

  // Performance tuning.
  wizValue memoryEfficientRadio;  // 0 off, 1 on, 2 on with the disk cache method
  wizText diskCacheLocation;

  // Virtual machine backup.
  wizText vmList, vmBackDir;
  wizValue vmBackupType;  // 1 FULLVM, 0 FILE
  wizText vmcHost, vmcUser, vmcPw;
  wizValue vmNoDelete;
};

// Calls fn(mask byte, option id) for every row of the mask table: each
// mask of the record with its option, in order, the shared include-exclude
// mask once for each of its 24 options.
void wizForEachMask(commonGuiData& record, const std::function<void(uint8_t&, int)>& fn);

// Walks the record's slots in order, for the mask table and the trace dump.
// The visitor takes:
//   panel(heading)                       a panel's heading ("General Panel:\n")
//   slot(name, field, optionId)          a slot with a mask (wizValue,
//                                        wizNumber, wizText)
//   secret(name, wizText&, optionId)     a password slot
//   mask(name, uint8_t&, optionId)       a mask of its own (lists, texts)
//   plain(name, field)                   a field without a mask
// Slots that share a mask call mask() for the shared byte once per option;
// the last call for a byte decides it.
template <class R, class V>
void wizVisitGuiData(R& r, V& v) {
  v.panel("General Panel:\n");
  v.plain("masksValid", r.masksValid);
  v.plain("stanzaServer", r.stanzaServer);
  v.slot("nodeName", r.nodeName, OPT_ID_NODENAME);
  v.slot("asNodeName", r.asNodeName, OPT_ID_ASNODENAME);
  v.slot("treeViewAfterBackup", r.treeViewAfterBackup, OPT_ID_GUITREEVIEWAFTERBACKUP);
  v.slot("ntPermissions", r.ntPermissions, OPT_ID_SKIPNTPERMISSIONS);
  v.slot("ntSecurityCrc", r.ntSecurityCrc, OPT_ID_SKIPNTSECURITYCRC);
  v.slot("promptBeforeMount", r.promptBeforeMount, OPT_ID_TAPEPROMPT);
  v.slot("kBytesPerTrans", r.kBytesPerTrans, OPT_ID_TXNBYTELIMIT);
  v.slot("errorLog.path", r.errorLog.path, OPT_ID_ERRORLOGNAME);
  v.plain("errorLog.pruned", r.errorLog.pruned);
  v.slot("errorLog.retentionDays", r.errorLog.retentionDays, OPT_ID_ERRORLOGRETENTION);
  v.plain("errorLog.save", r.errorLog.save);
  v.plain("errorLog.enableWrap", r.errorLog.enableWrap);
  v.slot("errorLog.maxSize", r.errorLog.maxSize, OPT_ID_ERRORLOGMAX);
  v.plain("serverName", r.serverName);
  v.plain("serverNameForceToWrite", r.serverNameForceToWrite);
  v.plain("defaultServerName", r.defaultServerName);
  v.plain("migrateServerName", r.migrateServerName);
  v.slot("autoFsRename", r.autoFsRename, OPT_ID_AUTOFSRENAME);
  v.slot("enableLanFree", r.enableLanFree, OPT_ID_ENABLELANFREE);
  v.slot("resourceUtilization", r.resourceUtilization, OPT_ID_RESOURCEUTILIZATION);
  v.slot("clientView", r.clientView, OPT_ID_CLIENTVIEW);
  v.slot("stagingDirectory", r.stagingDirectory, OPT_ID_STAGINGDIRECTORY);

  v.panel("Command Line Panel:\n");
  v.slot("displayOnScreen", r.displayOnScreen, OPT_ID_VERBOSE);
  v.slot("scrollPrompt", r.scrollPrompt, OPT_ID_SCROLLPROMPT);
  v.slot("scrollLines", r.scrollLines, OPT_ID_SCROLLLINES);
  v.slot("httpPort", r.httpPort, OPT_ID_HTTPPORT);
  v.mask("webPorts", r.webPortsMask, OPT_ID_WEBPORTS);
  v.plain("cadPort", r.cadPort.value);
  v.plain("agentPort", r.agentPort.value);
  v.slot("revokeRemoteAccess", r.revokeRemoteAccess, OPT_ID_REVOKEREMOTEACCESS);
  v.slot("cadMode", r.cadMode, OPT_ID_MANAGEDSERVICES);
  v.slot("passwordAccess", r.passwordAccess, OPT_ID_PASSWORDACCESS);
  v.secret("password", r.password, OPT_ID_PASSWORD);
  v.slot("passwordDir", r.passwordDir, OPT_ID_PASSWORDDIR);
  v.mask("users", r.usersMask, OPT_ID_USERS);
  v.plain("users", r.users);
  v.mask("groups", r.groupsMask, OPT_ID_GROUPS);
  v.plain("groups", r.groups);
  v.slot("encryptKey", r.encryptKey, OPT_ID_ENCRYPTKEY);
  v.slot("encryptionType", r.encryptionType, OPT_ID_ENCRYPTIONTYPE);

  v.panel("Backup Panel:\n");
  v.slot("compress", r.compress, OPT_ID_COMPRESSION);
  v.slot("continueCompress", r.continueCompress, OPT_ID_COMPRESSALWAYS);
  v.plain("domainAllLocal", r.domainAllLocal);
  v.plain("domainLoopback", r.domainLoopback);
  v.plain("domainAutoLoopback", r.domainAutoLoopback);
  v.plain("domainAutoNfs", r.domainAutoNfs);
  v.plain("domainNfs", r.domainNfs);
  v.mask("domain", r.domainMask, OPT_ID_DOMAIN);
  v.plain("domain", r.domain);
  v.plain("domainRemoveList", r.domainRemoveList);
  v.mask("imgDomain", r.imgDomainMask, OPT_ID_DOMAIN_IMAGE);
  v.plain("imgDomain", r.imgDomain);
  v.slot("memoryEfficient", r.memoryEfficient, OPT_ID_MEMORYEFFICIENTBACKUP);
  v.slot("backupRegistry", r.backupRegistry, OPT_ID_BACKUPREGISTRY);
  v.slot("preserveLastAccessDate", r.preserveLastAccessDate, OPT_ID_PRESERVELASTACCESSDATE);
  v.slot("resetArchiveAttribute", r.resetArchiveAttribute, OPT_ID_RESETARCHIVEATTRIBUTE);
  v.slot("decryptEfs", r.decryptEfs, OPT_ID_EFSDECRYPT);
  v.slot("retryFile", r.retryFile, OPT_ID_CHANGINGRETRIES);
  v.mask("dirMC", r.dirMCMask, OPT_ID_DIRMC);
  v.plain("dirMC", r.dirMC);
  v.slot("adaptiveSubfile", r.adaptiveSubfile, OPT_ID_SUBFILEBACKUP);
  v.mask("cachePath", r.cachePathMask, OPT_ID_SUBFILECACHEPATH);
  v.plain("cachePath", r.cachePath);
  v.slot("subfileCacheSize", r.subfileCacheSize, OPT_ID_SUBFILECACHESIZE);
  v.slot("backupOnlyAfsMountPoint", r.backupOnlyAfsMountPoint, OPT_ID_AFSBACKUPMNTPNT);
  v.slot("backupOnlyDfsMountPoint", r.backupOnlyDfsMountPoint, OPT_ID_DFSBACKUPMNTPNT);
  v.slot("archSymlinkAsFile", r.archSymlinkAsFile, OPT_ID_ARCHSYMLINKASFILE);
  v.plain("virtualMountPointList", r.virtualMountPointList);
  v.slot("virtualMountPointListChanged", r.virtualMountPointListChanged,
         OPT_ID_VIRTUALMOUNTPOINT);
  v.slot("incrThreshold", r.incrThreshold, OPT_ID_INCRTHRESHOLD);

  v.panel("Restore Panel:\n");
  v.slot("replaceRadio", r.replaceRadio, OPT_ID_REPLACE);
  v.slot("replaceReadOnlyFiles", r.replaceReadOnlyFiles, OPT_ID_REPLACE);
  v.slot("doSparseFile", r.doSparseFile, OPT_ID_MAKESPARSEFILE);

  v.panel("Schedule Panel:\n");
  v.slot("scheduleMode", r.scheduleMode, OPT_ID_SCHEDMODE);
  v.slot("sessionInitiation", r.sessionInitiation, OPT_ID_SESSIONINITIATION);
  v.slot("queryHours", r.queryHours, OPT_ID_QUERYSCHEDPERIOD);
  v.slot("tcpClientAddress", r.tcpClientAddress, OPT_ID_TCPCLIENTADDRESS);
  v.slot("tcpClientPort", r.tcpClientPort, OPT_ID_TCPCLIENTPORT);
  v.slot("retryPeriod", r.retryPeriod, OPT_ID_RETRYPERIOD);
  v.slot("maxCmdRetries", r.maxCmdRetries, OPT_ID_MAXCMDRETRIES);
  v.slot("postScheduleCmd", r.postScheduleCmd, OPT_ID_POSTSCHEDULECMD);
  v.mask("postNScheduleCmd", r.postNScheduleCmdMask, OPT_ID_POSTNSCHEDULECMD);
  v.plain("postWait", r.postWait);
  v.slot("preScheduleCmd", r.preScheduleCmd, OPT_ID_PRESCHEDULECMD);
  v.mask("preNScheduleCmd", r.preNScheduleCmdMask, OPT_ID_PRENSCHEDULECMD);
  v.plain("preWait", r.preWait);
  v.slot("runAsService", r.runAsService, OPT_ID_RUNASSERVICE);
  v.slot("schedCmdDisabled", r.schedCmdDisabled, OPT_ID_SCHEDCMDDISABLED);
  v.slot("schedRestRetrDisabled", r.schedRestRetrDisabled, OPT_ID_SCHEDRESTRETRDISABLED);
  v.slot("srvPrePostSchedDisabled", r.srvPrePostSchedDisabled, OPT_ID_SRVPREPOSTSCHEDDISABLED);
  v.plain("blockPreCmd", r.blockPreCmd);
  v.plain("blockPostCmd", r.blockPostCmd);
  v.slot("schedLog.path", r.schedLog.path, OPT_ID_SCHEDLOGNAME);
  v.plain("schedLog.pruned", r.schedLog.pruned);
  v.slot("schedLog.retentionDays", r.schedLog.retentionDays, OPT_ID_SCHEDLOGRETENTION);
  v.plain("schedLog.save", r.schedLog.save);
  v.plain("schedLog.enableWrap", r.schedLog.enableWrap);
  v.slot("schedLog.maxSize", r.schedLog.maxSize, OPT_ID_SCHEDLOGMAX);

  v.panel("Image Snapshot Panel:\n");
  v.slot("imageGapSize", r.imageGapSize, OPT_ID_IMAGEGAPSIZE);
  v.plain("imageGapUnit", r.imageGapUnit);
  v.slot("fsIdleRetries", r.fsIdleRetries, OPT_ID_SNAPSHOTFSIDLERETRIES);
  v.slot("fsIdleWait", r.fsIdleWait, OPT_ID_SNAPSHOTFSIDLEWAIT);
  v.plain("fsIdleMinWait", r.fsIdleMinWait);
  v.plain("fsIdleWaitUnit", r.fsIdleWaitUnit);
  v.plain("fsIdleMinWaitUnit", r.fsIdleMinWaitUnit);
  v.plain("fsIdleMinSet", r.fsIdleMinSet);
  v.slot("cacheSize", r.cacheSize, OPT_ID_SNAPSHOTCACHESIZE);
  v.slot("cacheLoc", r.cacheLoc, OPT_ID_SNAPSHOTCACHELOCATION);
  v.slot("preSnapCmd", r.preSnapCmd, OPT_ID_PRESNAPSHOTCMD);
  v.slot("postSnapCmd", r.postSnapCmd, OPT_ID_POSTSNAPSHOTCMD);
  v.plain("preSnapBlock", r.preSnapBlock);
  v.plain("postSnapBlock", r.postSnapBlock);
  v.slot("srvPrePostSnapDisabled", r.srvPrePostSnapDisabled, OPT_ID_SRVPREPOSTSNAPDISABLED);
  v.slot("snapProviderImage", r.snapProviderImage, OPT_ID_SNAPSHOTPROVIDERIMAGE);
  v.slot("snapProviderFs", r.snapProviderFs, OPT_ID_SNAPSHOTPROVIDERFS);
  v.slot("snapProviderFsValue", r.snapProviderFsValue, OPT_ID_SNAPSHOTPROVIDERFS);
  v.slot("snapProviderImageValue", r.snapProviderImageValue, OPT_ID_SNAPSHOTPROVIDERIMAGE);

  v.panel("Communication Panel:\n");
  for (int i = 0; i < 5; ++i) v.plain("commMethodAvailable", r.commMethodAvailable[i]);
  v.slot("protocol", r.protocol, OPT_ID_COMMMETHOD);
  v.slot("restartDuration", r.restartDuration, OPT_ID_COMMRESTARTDURATION);
  v.slot("restartInterval", r.restartInterval, OPT_ID_COMMRESTARTINTERVAL);
  v.slot("useLargeBuffers", r.useLargeBuffers, OPT_ID_LARGECOMMBUFFERS);
  v.slot("namedPipeName", r.namedPipeName, OPT_ID_NAMEDPIPENAME);
  v.slot("shmPort", r.shmPort, OPT_ID_SHMPORT);
  v.slot("tcpAdminPort", r.tcpAdminPort, OPT_ID_TCPADMINPORT);
  v.slot("shmQueueName", r.shmQueueName, OPT_ID_SHMQUEUENAME);
  v.slot("useDirectory", r.useDirectory, OPT_ID_USEDIRECTORY);
  v.slot("bufferSize", r.bufferSize, OPT_ID_TCPBUFFSIZE);
  v.slot("noDelay", r.noDelay, OPT_ID_TCPNODELAY);
  v.slot("useSsl", r.useSsl, OPT_ID_SSL);
  v.slot("tcpPort", r.tcpPort, OPT_ID_TCPPORT);
  v.slot("serverAddress", r.serverAddress, OPT_ID_TCPSERVERADDRESS);
  v.slot("windowSize", r.windowSize, OPT_ID_TCPWINDOWSIZE);
  v.slot("sendDelay", r.sendDelay, OPT_ID_TCPSENDDELAY);
  v.slot("recvDelay", r.recvDelay, OPT_ID_TCPRECVDELAY);

  v.panel("National Language Panel:\n");
  v.slot("languageCode", r.languageCode, OPT_ID_LANGUAGE);
  v.slot("language", r.language, OPT_ID_LANGUAGE);
  v.slot("dateFormat", r.dateFormat, OPT_ID_DATEFORMAT);
  v.slot("timeFormat", r.timeFormat, OPT_ID_TIMEFORMAT);
  v.slot("numberFormat", r.numberFormat, OPT_ID_NUMBERFORMAT);

  v.panel("Include Exclude Panel:\n");
  v.slot("inclExcl", r.inclExcl, OPT_ID_INCLEXCL);
  v.slot("inclExclDfs", r.inclExclDfs, OPT_ID_DFSINCLEXCL);
  for (int id : {OPT_ID_INCLUDE, OPT_ID_INCLUDE_ARCHIVE, OPT_ID_INCLUDE_BACKUP,
                 OPT_ID_INCLUDE_FILE, OPT_ID_INCLUDE_IMAGE, OPT_ID_INCLUDE_FS, OPT_ID_EXCLUDE,
                 OPT_ID_EXCLUDE_ARCHIVE, OPT_ID_EXCLUDE_BACKUP, OPT_ID_EXCLUDE_DIR,
                 OPT_ID_EXCLUDE_FILE, OPT_ID_EXCLUDE_FILE_BACKUP, OPT_ID_EXCLUDE_FILE_SPACEMGMT,
                 OPT_ID_EXCLUDE_FS, OPT_ID_EXCLUDE_IMAGE, OPT_ID_EXCLUDE_SPACEMGMT,
                 OPT_ID_INCLUDE_ENCRYPTION, OPT_ID_EXCLUDE_ENCRYPTION, OPT_ID_INCLUDE_COMPRESSION,
                 OPT_ID_EXCLUDE_COMPRESSION, OPT_ID_INCLUDE_SUBFILE, OPT_ID_EXCLUDE_SUBFILE,
                 OPT_ID_INCLUDE_SYSTEMOBJECT, OPT_ID_INCLUDE_SYSTEMSTATE})
    v.mask("inclExclEntries", r.inclExclMask, id);
  v.plain("inclExclInList", r.inclExclInList);
  v.plain("inclExclOutList", r.inclExclOutList);

  v.panel("Diagnostics Panel:\n");
  v.slot("traceFileName", r.traceFileName, OPT_ID_TRACEFILE);
  v.slot("traceFlags", r.traceFlags, OPT_ID_TRACEFLAGS);
  v.slot("tracemax", r.tracemax, OPT_ID_TRACEMAX);
  v.slot("tracesegments", r.tracesegments, OPT_ID_TRACESEGSIZE);
  v.plain("traceEnabled", r.traceEnabled);
  v.plain("traceMaxSet", r.traceMaxSet);
  v.plain("traceSegSet", r.traceSegSet);

  v.panel("Space Management Panel:\n");
  v.slot("checkThresholds", r.checkThresholds, OPT_ID_CHECKTHRESHOLDS);
  v.slot("reconcileInterval", r.reconcileInterval, OPT_ID_RECONCILEINTERVAL);
  v.slot("maxRecallDaemons", r.maxRecallDaemons, OPT_ID_MAXRECALLDAEMONS);
  v.slot("minRecallDaemons", r.minRecallDaemons, OPT_ID_MINRECALLDAEMONS);
  v.slot("maxReconcileProc", r.maxReconcileProc, OPT_ID_MAXRECONCILEPROC);
  v.slot("maxThresholdProc", r.maxThresholdProc, OPT_ID_MAXTHRESHOLDPROC);
  v.slot("migFileExpiration", r.migFileExpiration, OPT_ID_MIGFILEEXPIRATION);
  v.slot("optionFormatStandard", r.optionFormatStandard, OPT_ID_OPTIONFORMAT);
  v.slot("kernelMessages", r.kernelMessages, OPT_ID_KERNELMESSAGES);
  v.slot("restoreMigState", r.restoreMigState, OPT_ID_RESTOREMIGSTATE);
  v.slot("skipMigrated", r.skipMigrated, OPT_ID_SKIPMIGRATED);
  v.slot("restoreMigState2", r.restoreMigState2, OPT_ID_RESTOREMIGSTATE);
  v.slot("restoreCheckStubAccess", r.restoreCheckStubAccess, OPT_ID_RESTORECHECKSTUBACCESS);

  v.panel("Performance Tuning Panel:\n");
  v.slot("memoryEfficientRadio", r.memoryEfficientRadio, OPT_ID_MEMORYEFFICIENTBACKUP);
  v.slot("diskCacheLocation", r.diskCacheLocation, OPT_ID_DISKCACHELOCATION);

  v.panel("VM Backup Panel:\n");
  v.slot("vmList", r.vmList, OPT_ID_VMLIST);
  v.slot("vmBackDir", r.vmBackDir, OPT_ID_VMBACKDIR);
  v.slot("vmBackupType", r.vmBackupType, OPT_ID_VMBACKUPTYPE);
  v.slot("vmcHost", r.vmcHost, OPT_ID_VMCHOST);
  v.slot("vmcUser", r.vmcUser, OPT_ID_VMCUSER);
  v.secret("vmcPw", r.vmcPw, OPT_ID_VMCPW);
  v.slot("vmNoDelete", r.vmNoDelete, OPT_ID_VMBACKNODELETE);
}
