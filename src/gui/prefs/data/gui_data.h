// DGuiData: the preferences editor's model. It holds, as GUI option values,
// every client option the preference pages show, with a few derived flags
// and lists; the loader fills it in one pass from an option block and
// translates the block's representation (bytes, bit masks, keyword codes)
// into the editor's (kilobytes, megabytes, switches, small indices). The
// writer (gui_data_writer.h) translates back.
//
// A model is a plain object on its owner's stack; it owns its members and
// refers to no option block after loading. Members are named for the option
// they are bound to; where two are bound to one option, a suffix tells the
// roles apart (WEBPORTS_FIRST, LANGUAGE_CODE, ...).
#pragma once

#include <cstdint>

#include "common/string/dstring.h"
#include "gui/prefs/data/gui_opt_values.h"
#include "options/option_ids.h"

struct optStruct;
struct Sess;

// A log's settings (the error log and the schedule log).
struct DLogOptions {
  DLogOptions(uint16_t nameId, uint16_t retentionId, uint16_t maxId,
              const optStruct* block = nullptr);

  DOptString logName;                     // ERRORLOGNAME / SCHEDLOGNAME
  int32_t pruneOn = 0;                    // 0: retention 10000 (no pruning)
  DOptRange<uint16_t> retentionDays;      // 0 to 9999
  int32_t savePruned = 0;                 // 1: mode letter 'S'
  int32_t wrapOn = 0;                     // 0: maximum size 0
  DOptRange<unsigned long> maxSize;       // megabytes, 0 to 2047

  // 1 when pruneOn, the retention or savePruned differ.
  int retentionDiffers(const DLogOptions& other) const;
  // "N" without pruning, else the days and " S" (saved) or " D".
  DString retentionText() const;
  // The maximum size when wrapOn, else "0".
  DString maxSizeText() const;
};

// The schedule commands as the Scheduler page copies them whole.
struct DSchedCmdOptions {
  explicit DSchedCmdOptions(const optStruct* block = nullptr);

  DOptString PRESCHEDULECMD;    // the pre-command being edited
  int32_t preWait = 0;          // 1: given as PRESCHEDULECMD, 0: PRENSCHEDULECMD
  DOptString POSTSCHEDULECMD;
  int32_t postWait = 0;
  DOptString PRENSCHEDULECMD;   // not loaded: the writer's no-wait form
  DOptString POSTNSCHEDULECMD;
  DOptBool RUNASSERVICE;
  DOptBool SCHEDCMDDISABLED;
  DOptBool SCHEDRESTRETRDISABLED;
  DOptBool SRVPREPOSTSCHEDDISABLED;
  int32_t preCommandEmpty = 0;
  int32_t postCommandEmpty = 0;
};

class DGuiData {
 public:
  // stateBlock gives the state bytes (null: the active option block).
  explicit DGuiData(const optStruct* stateBlock = nullptr);

  // Fills every loaded member from opt. With a session the image volumes
  // and the management classes are listed too (they ask the server and
  // the image plug-in, so the writer's comparison models go without).
  void loadFromOptions(optStruct* opt, Sess* session = nullptr);
  // The block the state bytes came from (null: the active one).
  const optStruct* stateBlock() const { return stateBlock_; }

 private:
  const optStruct* stateBlock_;

 public:
  DString stanzaName;  // the SERVERNAME value

  // General page and error-log dialog.
  DOptString NODENAME;
  DOptString ASNODENAME;
  DOptBool GUITREEVIEWAFTERBACKUP;
  DOptBool SKIPNTPERMISSIONS;
  DOptBool SKIPNTSECURITYCRC;
  DOptBool TAPEPROMPT;
  DOptRange<unsigned long> TXNBYTELIMIT;  // kilobytes
  DLogOptions errorLog;
  DOptString currentServer;               // no id
  int32_t currentServerChanged = 0;
  DOpt<optGenRenameFs_e> AUTOFSRENAME;
  DOptBool ENABLELANFREE;

  // Command line page.
  DOptBool VERBOSE;
  DOptBool SCROLLPROMPT;
  DOptRange<long> SCROLLLINES;

  // Web client page.
  DOptRange<long> HTTPPORT;
  DOptRange<long> WEBPORTS_FIRST;
  DOptRange<long> WEBPORTS_SECOND;
  DOptBool REVOKEREMOTEACCESS;            // 1 ACCESS, 0 NONE
  DOptBool MANAGEDSERVICES_WEBCLIENT;
  DOptBool MANAGEDSERVICES_SCHEDULE;

  // Backup page.
  DOptBool COMPRESSION;
  DOptBool COMPRESSALWAYS;
  int32_t domainAllLocal = 0;
  int32_t domainAllLofs = 0;
  int32_t domainAllAutoLofs = 0;
  int32_t domainAllAutoNfs = 0;
  int32_t domainAllNfs = 0;
  DOptList localDrives;                   // no id; filled by the Backup page
  DOptList networkDrives;
  DOptList removableDrives;
  DOptList otherDrives;
  DOptList imageVolumes;
  DOptList DOMAIN;
  DOptList domainExcluded;                // bound to DOMAIN, written as "-name"
  DOptList DOMAIN_IMAGE;
  DOptBool BACKUPREGISTRY;
  DOptBool PRESERVELASTACCESSDATE;
  DOptBool RESETARCHIVEATTRIBUTE;
  DOptRange<long> CHANGINGRETRIES;
  DOptRange<unsigned long> INCRTHRESHOLD;
  DOptBool SUBFILEBACKUP;
  DOptString SUBFILECACHEPATH;
  DOptRange<long> SUBFILECACHESIZE;       // megabytes
  DOptBool AFSBACKUPMNTPNT;
  DOptBool DFSBACKUPMNTPNT;
  DOptBool ARCHSYMLINKASFILE;
  DOptList VIRTUALMOUNTPOINT;

  // Restore page.
  DOpt<optRepFile_e> REPLACE;
  int32_t replaceAll = 0;

  // Scheduler page and its dialogs.
  DSchedCmdOptions schedCmd;
  DOpt<optSchedMode_e> SCHEDMODE;
  DOptRange<short> QUERYSCHEDPERIOD;
  DOptString TCPCLIENTADDRESS;
  DOptRange<long> TCPCLIENTPORT;
  DOpt<optSessInit_e> SESSIONINITIATION;
  DOptRange<short> RETRYPERIOD;
  DOptRange<short> MAXCMDRETRIES;
  DLogOptions schedLog;

  // Communication pages.
  int32_t methodAllowed[6] = {0, 0, 0, 0, 0, 0};
  DOpt<optCommMethod_e> COMMMETHOD;
  DOptRange<long> COMMRESTARTDURATION;
  DOptRange<long> COMMRESTARTINTERVAL;
  DOptBool LARGECOMMBUFFERS;
  DOptString NAMEDPIPENAME;
  DOptRange<long> SHMPORT;
  DOptString SHMQUEUENAME;
  DOptBool USEDIRECTORY;

  // TCP/IP pages.
  DOptRange<unsigned long> TCPBUFFSIZE;   // kilobytes, rounded up
  DOptBool TCPNODELAY;
  DOptBool SSL;
  DOptRange<long> TCPPORT;
  DOptRange<long> TCPADMINPORT;
  // The block had no admin port of its own (it follows TCPPORT), and the
  // value loaded for it: the writer leaves a following admin port alone.
  int32_t tcpAdminPortFollows = 0;
  long tcpAdminPortLoaded = 0;
  DOptString TCPSERVERADDRESS;
  DOptRange<long> TCPWINDOWSIZE;          // kilobytes, rounded up

  // Regional settings page.
  DOptString LANGUAGE_CODE;               // three-letter code
  DOptString LANGUAGE_TEXT;               // the LANGUAGE text as read
  DOpt<optNlsDate_e> DATEFORMAT;          // format number minus 1
  DOpt<optNlsTime_e> TIMEFORMAT;
  DOpt<optNlsNumber_e> NUMBERFORMAT;

  // Include-exclude page.
  DOptString INCLEXCL;                    // not loaded
  DOptString DFSINCLEXCL;                 // not loaded
  DOptList includeExcludeList;            // no id; evaluation order
  DOptList managementClasses;             // no id
  DString defaultManagementClass;

  // Diagnostic page.
  DOptString TRACEFILE;
  DOptString TRACEFLAGS;
  int32_t traceOn = 0;
  int32_t traceMaxOn = 0;
  DOptRange<unsigned long> TRACEMAX;
  int32_t traceSegOn = 0;
  DOptRange<unsigned long> TRACESEGSIZE;

  // Authorization page.
  DOpt<unsigned long> PASSWORDACCESS;     // 0 PROMPT, 1 GENERATE
  DOptString PASSWORD;
  DOptString PASSWORDDIR;
  DOptString USERS;
  DOptString GROUPS;
  DOpt<unsigned long> ENCRYPTKEY;         // 0 PROMPT, 1 SAVE, 2 GENERATE
  DOpt<unsigned long> ENCRYPTIONTYPE;     // 0 DES56, 1 AES128

  // Space management (kept and written back; no page edits them).
  DOptRange<long> CHECKTHRESHOLDS;
  DOptRange<long> RECONCILEINTERVAL;
  DOptRange<long> MAXRECALLDAEMONS;
  DOptRange<long> MINRECALLDAEMONS;
  DOptRange<long> MAXRECONCILEPROC;
  DOptRange<long> MAXTHRESHOLDPROC;
  DOptRange<long> MIGFILEEXPIRATION;
  DOpt<long> OPTIONFORMAT;                // 1 STANDARD, 0 SHORT
  DOptBool KERNELMESSAGES;
  DOptBool RESTOREMIGSTATE;

  // Image and snapshot page.
  DOptRange<unsigned long> IMAGEGAPSIZE;
  DOptRange<long> SNAPSHOTCACHESIZE;
  DOptRange<unsigned long> SNAPSHOTFSIDLERETRIES;
  DOptRange<unsigned long> SNAPSHOTFSIDLEWAIT_WAIT;
  DOptRange<unsigned long> SNAPSHOTFSIDLEWAIT_MIN;
  DOptString SNAPSHOTCACHELOCATION;
  DOptString PRESNAPSHOTCMD;
  DOptString POSTSNAPSHOTCMD;
  DOptBool SRVPREPOSTSNAPDISABLED;
  int32_t snapshotPreEmpty = 0;
  int32_t snapshotPostEmpty = 0;
  int32_t idleWaitMinSet = 0;
  int32_t imageGapUnit = 0;               // 1 K, 2 M, 3 G
  int32_t idleWaitUnit = 0;               // 4 seconds, else milliseconds
  int32_t idleWaitMinUnit = 0;
  DOpt<optSnapshotProvider_e> SNAPSHOTPROVIDERFS;
  DOpt<optSnapshotProvider_e> SNAPSHOTPROVIDERIMAGE;

  // Performance page.
  DOpt<optMemAlgthm_e> MEMORYEFFICIENTBACKUP;
  DOptString DISKCACHELOCATION;

  // Virtual machine backup page.
  DOptString VMLIST;
  DOptString VMCHOST;
  DOptString VMCUSER;
  DOptString VMCPW;

  // HSM page.
  DOptBool SKIPMIGRATED;
  DOptBool RESTOREMIGSTATE_HSM;
  DOptBool RESTORECHECKSTUBACCESS;
};
