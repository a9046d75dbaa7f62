/*
 * Holds the preferences editor's copy of the client options and fills it from an option block. The
 * constructors tie the fields to option numbers, limits and the block; loadFromOptions then copies
 * the values in, turning block codes and byte counts into the editor's choices and units. Where
 * one option has several parts, such as a log's retention, the parts go to separate fields and
 * switches. Some switches are worked out from fields loaded just before them, so the order inside
 * a section matters. Lists that need a session are built last.
 */
#include "gui/prefs/data/gui_data.h"

#include <cstring>

#include "common/string/mb_convert.h"
#include "gui/prefs/data/gui_data_lists.h"
#include "options/ie_list.h"
#include "options/opt_comm.h"
#include "options/opt_domain.h"
#include "options/opt_process.h"
#include "options/opt_struct.h"

namespace {

// The block keeps "no pruning" as a retention of 10,000 days.
constexpr uint16_t kNoPruning = 10000;

// For block members that are pointers and may be null; null becomes an empty string.
DString wideText(const qsChar* text) { return DString(text != nullptr ? text : u""); }

// Bytes to kilobytes, any remainder adding one.
unsigned long kilobytesUp(uint32_t bytes) { return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0); }

// Splits a log's settings into switches and numbers. A retention of 10,000 lies outside the
// field's 0 to 9999, so it becomes pruneOn 0 with 0 days. Mode 'S' sets savePruned and other modes
// clear it. The size goes from bytes to whole megabytes, rounded down: 5,767,168 bytes (5.5 MB)
// gives 5, and 0 turns wrapping off.
void loadLog(DLogOptions* log, uint16_t retention, char mode, uint32_t maxBytes,
             const qsChar* name) {
  log->logName = name;
  log->pruneOn = retention == kNoPruning ? 0 : 1;
  log->retentionDays = retention == kNoPruning ? 0 : retention;
  log->savePruned = mode == 'S' ? 1 : 0;
  log->wrapOn = maxBytes == 0 ? 0 : 1;
  log->maxSize = maxBytes == 0 ? 0ul : static_cast<unsigned long>(maxBytes >> 20);
}

// A format number 1 to highest as the editor's index, else 0.
int32_t formatIndex(int32_t number, int32_t highest) {
  // With highest 5, number 3 gives index 2, while 0 and 6 both give 0, the same choice as number
  // 1. A bad number in the block thus cannot yield an index past the list.
  return number >= 1 && number <= highest ? number - 1 : 0;
}

}  // namespace

// The option numbers are parameters so that one type serves both the error log and the schedule
// log. Days run from 0 to 9999. The size is in megabytes, and 2047 is the largest whole number of
// them whose byte count stays below 2^31.
DLogOptions::DLogOptions(uint16_t nameId, uint16_t retentionId, uint16_t maxId,
                         const optStruct* block)
    : logName(nameId, 8448, block),
      retentionDays(retentionId, 0, 9999, block),
      maxSize(maxId, 0, 2047, block) {}

// Days, prune switch and save switch are compared together because retentionText makes one option
// value of them. Days and savePruned count even when pruning is off on both sides, although the
// text is then "N" for both. The name and the size are left out.
int DLogOptions::retentionDiffers(const DLogOptions& other) const {
  return (pruneOn != other.pruneOn || retentionDays != other.retentionDays ||
          savePruned != other.savePruned)
             ? 1
             : 0;
}

// Gives "N" without pruning, else the days and a letter: 30 days with savePruned 0 gives "30 D",
// with savePruned 1 "30 S". The letter S matches the mode that loadLog tests for.
DString DLogOptions::retentionText() const {
  if (pruneOn == 0) return DString(u"N");
  DString text = retentionDays.valueText();
  text.append(savePruned != 0 ? u" S" : u" D");
  return text;
}

// Writes "0" when wrapping is off, whatever number maxSize still holds; loadLog reads a size of 0
// back as no wrapping. Otherwise the text is in megabytes.
DString DLogOptions::maxSizeText() const {
  return wrapOn != 0 ? maxSize.valueText() : DString(u"0");
}

// Both command forms have a field under their own option number, but loadFromOptions puts the text
// of either form into PRESCHEDULECMD or POSTSCHEDULECMD and records the form in preWait or
// postWait.
DSchedCmdOptions::DSchedCmdOptions(const optStruct* block)
    : PRESCHEDULECMD(OPT_ID_PRESCHEDULECMD, 8448, block),
      POSTSCHEDULECMD(OPT_ID_POSTSCHEDULECMD, 8448, block),
      PRENSCHEDULECMD(OPT_ID_PRENSCHEDULECMD, 8448, block),
      POSTNSCHEDULECMD(OPT_ID_POSTNSCHEDULECMD, 8448, block),
      RUNASSERVICE(OPT_ID_RUNASSERVICE, block),
      SCHEDCMDDISABLED(OPT_ID_SCHEDCMDDISABLED, block),
      SCHEDRESTRETRDISABLED(OPT_ID_SCHEDRESTRETRDISABLED, block),
      SRVPREPOSTSCHEDDISABLED(OPT_ID_SRVPREPOSTSCHEDDISABLED, block) {}

// Limits are in the editor's units, not the block's: TCPBUFFSIZE in kilobytes, SUBFILECACHESIZE in
// megabytes. Fields with option number 0, such as currentServer and the drive lists, stand for no
// single option. Some options feed two fields under the same number, among them WEBPORTS,
// MANAGEDSERVICES, DOMAIN, LANGUAGE and SNAPSHOTFSIDLEWAIT, so a number does not identify one
// field. C++ builds members in the order the class declares them; that does no harm here, as the
// initialisers use only b and constants. Keep it so when adding a field.
DGuiData::DGuiData(const optStruct* b)
    : stateBlock_(b),
      NODENAME(OPT_ID_NODENAME, 65, b),
      ASNODENAME(OPT_ID_ASNODENAME, 65, b),
      GUITREEVIEWAFTERBACKUP(OPT_ID_GUITREEVIEWAFTERBACKUP, b),
      SKIPNTPERMISSIONS(OPT_ID_SKIPNTPERMISSIONS, b),
      SKIPNTSECURITYCRC(OPT_ID_SKIPNTSECURITYCRC, b),
      TAPEPROMPT(OPT_ID_TAPEPROMPT, b),
      TXNBYTELIMIT(OPT_ID_TXNBYTELIMIT, 300, 2097152, b),
      errorLog(OPT_ID_ERRORLOGNAME, OPT_ID_ERRORLOGRETENTION, OPT_ID_ERRORLOGMAX, b),
      currentServer(0, 64, b),
      AUTOFSRENAME(OPT_ID_AUTOFSRENAME, b),
      ENABLELANFREE(OPT_ID_ENABLELANFREE, b),
      VERBOSE(OPT_ID_VERBOSE, b),
      SCROLLPROMPT(OPT_ID_SCROLLPROMPT, b),
      SCROLLLINES(OPT_ID_SCROLLLINES, 1, 80, b),
      HTTPPORT(OPT_ID_HTTPPORT, 1000, 32767, b),
      WEBPORTS_FIRST(OPT_ID_WEBPORTS, 1000, 32767, b),
      WEBPORTS_SECOND(OPT_ID_WEBPORTS, 1000, 32767, b),
      REVOKEREMOTEACCESS(OPT_ID_REVOKEREMOTEACCESS, b),
      MANAGEDSERVICES_WEBCLIENT(OPT_ID_MANAGEDSERVICES, b),
      MANAGEDSERVICES_SCHEDULE(OPT_ID_MANAGEDSERVICES, b),
      COMPRESSION(OPT_ID_COMPRESSION, b),
      COMPRESSALWAYS(OPT_ID_COMPRESSALWAYS, b),
      localDrives(0, b),
      networkDrives(0, b),
      removableDrives(0, b),
      otherDrives(0, b),
      imageVolumes(0, b),
      DOMAIN(OPT_ID_DOMAIN, b),
      domainExcluded(OPT_ID_DOMAIN, b),
      DOMAIN_IMAGE(OPT_ID_DOMAIN_IMAGE, b),
      BACKUPREGISTRY(OPT_ID_BACKUPREGISTRY, b),
      PRESERVELASTACCESSDATE(OPT_ID_PRESERVELASTACCESSDATE, b),
      RESETARCHIVEATTRIBUTE(OPT_ID_RESETARCHIVEATTRIBUTE, b),
      CHANGINGRETRIES(OPT_ID_CHANGINGRETRIES, 0, 4, b),
      INCRTHRESHOLD(OPT_ID_INCRTHRESHOLD, 0, 2000000000, b),
      SUBFILEBACKUP(OPT_ID_SUBFILEBACKUP, b),
      SUBFILECACHEPATH(OPT_ID_SUBFILECACHEPATH, 8960, b),
      SUBFILECACHESIZE(OPT_ID_SUBFILECACHESIZE, 1, 1024, b),
      AFSBACKUPMNTPNT(OPT_ID_AFSBACKUPMNTPNT, b),
      DFSBACKUPMNTPNT(OPT_ID_DFSBACKUPMNTPNT, b),
      ARCHSYMLINKASFILE(OPT_ID_ARCHSYMLINKASFILE, b),
      VIRTUALMOUNTPOINT(OPT_ID_VIRTUALMOUNTPOINT, b),
      REPLACE(OPT_ID_REPLACE, b),
      schedCmd(b),
      SCHEDMODE(OPT_ID_SCHEDMODE, b),
      QUERYSCHEDPERIOD(OPT_ID_QUERYSCHEDPERIOD, 1, 9999, b),
      TCPCLIENTADDRESS(OPT_ID_TCPCLIENTADDRESS, 65, b),
      TCPCLIENTPORT(OPT_ID_TCPCLIENTPORT, 1000, 32767, b),
      SESSIONINITIATION(OPT_ID_SESSIONINITIATION, b),
      RETRYPERIOD(OPT_ID_RETRYPERIOD, 1, 9999, b),
      MAXCMDRETRIES(OPT_ID_MAXCMDRETRIES, 0, 9999, b),
      schedLog(OPT_ID_SCHEDLOGNAME, OPT_ID_SCHEDLOGRETENTION, OPT_ID_SCHEDLOGMAX, b),
      COMMMETHOD(OPT_ID_COMMMETHOD, b),
      COMMRESTARTDURATION(OPT_ID_COMMRESTARTDURATION, 0, 9999, b),
      COMMRESTARTINTERVAL(OPT_ID_COMMRESTARTINTERVAL, 0, 65535, b),
      LARGECOMMBUFFERS(OPT_ID_LARGECOMMBUFFERS, b),
      NAMEDPIPENAME(OPT_ID_NAMEDPIPENAME, 256, b),
      SHMPORT(OPT_ID_SHMPORT, 1, 32767, b),
      SHMQUEUENAME(OPT_ID_SHMQUEUENAME, 32, b),
      USEDIRECTORY(OPT_ID_USEDIRECTORY, b),
      TCPBUFFSIZE(OPT_ID_TCPBUFFSIZE, 1, 512, b),
      TCPNODELAY(OPT_ID_TCPNODELAY, b),
      SSL(OPT_ID_SSL, b),
      TCPPORT(OPT_ID_TCPPORT, 1, 32767, b),
      TCPADMINPORT(OPT_ID_TCPADMINPORT, 1, 32767, b),
      TCPSERVERADDRESS(OPT_ID_TCPSERVERADDRESS, 65, b),
      TCPWINDOWSIZE(OPT_ID_TCPWINDOWSIZE, 0, 2048, b),
      LANGUAGE_CODE(OPT_ID_LANGUAGE, 27, b),
      LANGUAGE_TEXT(OPT_ID_LANGUAGE, 8193, b),
      DATEFORMAT(OPT_ID_DATEFORMAT, b),
      TIMEFORMAT(OPT_ID_TIMEFORMAT, b),
      NUMBERFORMAT(OPT_ID_NUMBERFORMAT, b),
      INCLEXCL(OPT_ID_INCLEXCL, 8447, b),
      DFSINCLEXCL(OPT_ID_DFSINCLEXCL, 8447, b),
      includeExcludeList(0, b),
      managementClasses(0, b),
      TRACEFILE(OPT_ID_TRACEFILE, 8448, b),
      TRACEFLAGS(OPT_ID_TRACEFLAGS, 8448, b),
      TRACEMAX(OPT_ID_TRACEMAX, 0, 4294967295ul, b),
      TRACESEGSIZE(OPT_ID_TRACESEGSIZE, 0, 1000, b),
      PASSWORDACCESS(OPT_ID_PASSWORDACCESS, b),
      PASSWORD(OPT_ID_PASSWORD, 64, b),
      PASSWORDDIR(OPT_ID_PASSWORDDIR, 8192, b),
      USERS(OPT_ID_USERS, -1, b),
      GROUPS(OPT_ID_GROUPS, -1, b),
      ENCRYPTKEY(OPT_ID_ENCRYPTKEY, b),
      ENCRYPTIONTYPE(OPT_ID_ENCRYPTIONTYPE, b),
      CHECKTHRESHOLDS(OPT_ID_CHECKTHRESHOLDS, 1, 9999, b),
      RECONCILEINTERVAL(OPT_ID_RECONCILEINTERVAL, 0, 9999, b),
      MAXRECALLDAEMONS(OPT_ID_MAXRECALLDAEMONS, 2, 99, b),
      MINRECALLDAEMONS(OPT_ID_MINRECALLDAEMONS, 1, 99, b),
      MAXRECONCILEPROC(OPT_ID_MAXRECONCILEPROC, 1, 99, b),
      MAXTHRESHOLDPROC(OPT_ID_MAXTHRESHOLDPROC, 1, 99, b),
      MIGFILEEXPIRATION(OPT_ID_MIGFILEEXPIRATION, 0, 9999, b),
      OPTIONFORMAT(OPT_ID_OPTIONFORMAT, b),
      KERNELMESSAGES(OPT_ID_KERNELMESSAGES, b),
      RESTOREMIGSTATE(OPT_ID_RESTOREMIGSTATE, b),
      IMAGEGAPSIZE(OPT_ID_IMAGEGAPSIZE, 0, 4294967295ul, b),
      SNAPSHOTCACHESIZE(OPT_ID_SNAPSHOTCACHESIZE, 1, 100, b),
      SNAPSHOTFSIDLERETRIES(OPT_ID_SNAPSHOTFSIDLERETRIES, 0, 99, b),
      SNAPSHOTFSIDLEWAIT_WAIT(OPT_ID_SNAPSHOTFSIDLEWAIT, 0, 999, b),
      SNAPSHOTFSIDLEWAIT_MIN(OPT_ID_SNAPSHOTFSIDLEWAIT, 0, 999, b),
      SNAPSHOTCACHELOCATION(OPT_ID_SNAPSHOTCACHELOCATION, 8193, b),
      PRESNAPSHOTCMD(OPT_ID_PRESNAPSHOTCMD, 8448, b),
      POSTSNAPSHOTCMD(OPT_ID_POSTSNAPSHOTCMD, 8448, b),
      SRVPREPOSTSNAPDISABLED(OPT_ID_SRVPREPOSTSNAPDISABLED, b),
      SNAPSHOTPROVIDERFS(OPT_ID_SNAPSHOTPROVIDERFS, b),
      SNAPSHOTPROVIDERIMAGE(OPT_ID_SNAPSHOTPROVIDERIMAGE, b),
      MEMORYEFFICIENTBACKUP(OPT_ID_MEMORYEFFICIENTBACKUP, b),
      DISKCACHELOCATION(OPT_ID_DISKCACHELOCATION, 8960, b),
      VMLIST(OPT_ID_VMLIST, 6001, b),
      VMCHOST(OPT_ID_VMCHOST, 256, b),
      VMCUSER(OPT_ID_VMCUSER, 256, b),
      VMCPW(OPT_ID_VMCPW, 256, b),
      SKIPMIGRATED(OPT_ID_SKIPMIGRATED, b),
      RESTOREMIGSTATE_HSM(OPT_ID_RESTOREMIGSTATE, b),
      RESTORECHECKSTUBACCESS(OPT_ID_RESTORECHECKSTUBACCESS, b) {}

// opt must not be null, as it is read at once; session may be. Values come from two places: the
// option values in opt->v, and side facts kept in opt itself, such as retention modes, command
// forms and units. The drive lists are not filled here.
void DGuiData::loadFromOptions(optStruct* opt, Sess* session) {
  const optValues& v = opt->v;

  // The server in use.
  stanzaName = v.servername;
  currentServer = v.servername;
  // Cleared with the load, so a mark left from an earlier change of server does not outlive it.
  currentServerChanged = 0;

  // General.
  NODENAME = v.nodename;
  ASNODENAME = v.asnodename;
  GUITREEVIEWAFTERBACKUP = v.guitreeviewafterbackup;
  // Only 1 counts as on; another value in the block reads as off. The same test is used for the
  // other switches compared with 1 below, while fields assigned directly take the block's value as
  // it is.
  SKIPNTPERMISSIONS = v.skipntpermissions == 1 ? 1 : 0;
  SKIPNTSECURITYCRC = v.skipntsecuritycrc == 1 ? 1 : 0;
  TAPEPROMPT = v.tapeprompt == 1 ? 1 : 0;
  // Bytes to kilobytes with the remainder dropped: 26,214,400 becomes 25,600, which fits the
  // field's limits of 300 to 2,097,152.
  TXNBYTELIMIT = static_cast<unsigned long>(v.txnbytelimit >> 10);
  loadLog(&errorLog, v.errorlogretention, opt->errorLogRetMode, v.errorlogmax, v.errorlogname);
  // 0 is no and 1 is yes; whatever else the block holds becomes prompt.
  AUTOFSRENAME = v.autofsrename == 0   ? GUI_RENAME_NO
                 : v.autofsrename == 1 ? GUI_RENAME_YES
                                       : GUI_RENAME_PROMPT;
  ENABLELANFREE = v.enablelanfree == 1 ? 1 : 0;

  // Command line.
  VERBOSE = v.verbose != 0 ? 1 : 0;
  SCROLLPROMPT = v.scrollprompt;
  SCROLLLINES = static_cast<long>(v.scrolllines);

  // Web client.
  HTTPPORT = static_cast<long>(v.httpport);
  WEBPORTS_FIRST = static_cast<long>(v.webports[0]);
  WEBPORTS_SECOND = static_cast<long>(v.webports[1]);
  // The sense is reversed: a clear low bit gives 1 and a set one gives 0. Higher bits are ignored,
  // so 2 gives 1 and 3 gives 0.
  REVOKEREMOTEACCESS = (v.revokeremoteaccess & 1) == 0 ? 1 : 0;
  // One bit mask feeds two switches. Each keeps its bit's own value when on, 2 or 1, so the two
  // can be combined into the mask again: 3 loads as 2 and 1.
  MANAGEDSERVICES_WEBCLIENT = (v.managedservices & 2) != 0 ? 2 : 0;
  MANAGEDSERVICES_SCHEDULE = (v.managedservices & 1) != 0 ? 1 : 0;

  // Backup.
  COMPRESSION = v.compression;
  COMPRESSALWAYS = v.compressalways;
  // Either source is enough: the keyword bit or the block's localDomain flag. The other keywords
  // have just their bit.
  domainAllLocal = ((opt->domainKeywords & OPT_DOM_ALL_LOCAL) != 0 || opt->localDomain != 0) ? 1 : 0;
  domainAllLofs = (opt->domainKeywords & OPT_DOM_ALL_LOFS) != 0 ? 1 : 0;
  domainAllAutoLofs = (opt->domainKeywords & OPT_DOM_ALL_AUTO_LOFS) != 0 ? 1 : 0;
  domainAllAutoNfs = (opt->domainKeywords & OPT_DOM_ALL_AUTO_NFS) != 0 ? 1 : 0;
  domainAllNfs = (opt->domainKeywords & OPT_DOM_ALL_NFS) != 0 ? 1 : 0;
  // Included and excluded domains come as separate lists, the excluded ones from opt and not from
  // its values.
  DOMAIN.assignFromTextList(v.domain);
  domainExcluded.assignFromTextList(opt->domainExclusions);
  DOMAIN_IMAGE.assignFromTextList(v.domain_image);
  BACKUPREGISTRY = v.backupregistry;
  PRESERVELASTACCESSDATE = v.preservelastaccessdate;
  RESETARCHIVEATTRIBUTE = v.resetarchiveattribute;
  CHANGINGRETRIES = static_cast<long>(v.changingretries);
  INCRTHRESHOLD = static_cast<unsigned long>(v.incrthreshold);
  SUBFILEBACKUP = v.subfilebackup;
  SUBFILECACHEPATH = v.subfilecachepath;
  // Bytes to megabytes, rounded down: 10,485,760 gives 10.
  SUBFILECACHESIZE = static_cast<long>(v.subfilecachesize / 1024 / 1024);
  AFSBACKUPMNTPNT = v.afsbackupmntpnt == 1 ? 1 : 0;
  DFSBACKUPMNTPNT = v.dfsbackupmntpnt == 1 ? 1 : 0;
  ARCHSYMLINKASFILE = v.archsymlinkasfile == 1 ? 1 : 0;
  // The mount points are kept in the block's filespace member, despite the different name.
  VIRTUALMOUNTPOINT.assignFromTextList(v.filespace);

  // Restore: the block codes 1 prompt, 2 yes, 3 no, 4 all.
  REPLACE = v.replace == 3                     ? GUI_REPLACE_NO
            : (v.replace == 2 || v.replace == 4) ? GUI_REPLACE_YES
                                                 : GUI_REPLACE_PROMPT;
  replaceAll = v.replace == 4 ? 1 : 0;

  // Scheduler.
  schedCmd.preWait = opt->preSchedCmdForm;
  schedCmd.PRESCHEDULECMD = opt->preSchedCmdForm == 1 ? v.preschedulecmd : v.prenschedulecmd;
  schedCmd.postWait = opt->postSchedCmdForm;
  schedCmd.POSTSCHEDULECMD = opt->postSchedCmdForm == 1 ? v.postschedulecmd : v.postnschedulecmd;
  schedCmd.RUNASSERVICE = v.runasservice;
  schedCmd.SCHEDCMDDISABLED = v.schedcmddisabled;
  schedCmd.SCHEDRESTRETRDISABLED = v.schedrestretrdisabled;
  schedCmd.SRVPREPOSTSCHEDDISABLED = v.srvprepostscheddisabled;
  schedCmd.preCommandEmpty = opt->preSchedCmdBlank;
  schedCmd.postCommandEmpty = opt->postSchedCmdBlank;
  // Code 2 means prompted; the rest fall back to polling.
  SCHEDMODE = v.schedmode == 2 ? GUI_SCHED_PROMPTED : GUI_SCHED_POLLING;
  QUERYSCHEDPERIOD = v.queryschedperiod;
  TCPCLIENTADDRESS = v.tcpclientaddress;
  // Has to follow the assignment, since it tests the loaded text. After this, a default
  // "localhost" looks the same as one that was set in the options.
  if (TCPCLIENTADDRESS.isEmpty()) TCPCLIENTADDRESS = u"localhost";
  TCPCLIENTPORT = static_cast<long>(v.tcpclientport);
  SESSIONINITIATION = v.sessioninitiation == 2 ? GUI_SESSINIT_SERVERONLY : GUI_SESSINIT_CLIENT;
  RETRYPERIOD = v.retryperiod;
  MAXCMDRETRIES = v.maxcmdretries;
  loadLog(&schedLog, v.schedlogretention, opt->schedLogRetMode, v.schedlogmax, v.schedlogname);

  // Communication: the index of the row whose method the block holds, and
  // which of the first five rows this client type may use.
  COMMMETHOD = GUI_COMM_TCPIP;
  // There is no break at a match because methodAllowed must be filled for all five rows. The two
  // results are independent: the selected method may be one this client type is not allowed.
  for (int row = 0; row < 5; ++row) {
    const optCommMethod* m = &optCommMethodTable[row];
    if (v.commmethod == m->method) COMMMETHOD = static_cast<optCommMethod_e>(m->index);
    // One shared bit is enough: class 4 against mask 6 allows the row, against mask 3 it does not.
    methodAllowed[row] = (opt->clientClass & m->platformMask) != 0 ? 1 : 0;
  }
  COMMRESTARTDURATION = static_cast<long>(v.commrestartduration);
  COMMRESTARTINTERVAL = static_cast<long>(v.commrestartinterval);
  LARGECOMMBUFFERS = v.largecommbuffers;
  NAMEDPIPENAME = v.namedpipename;
  SHMPORT = static_cast<long>(v.shmport);
  SHMQUEUENAME = v.shmqueuename;
  USEDIRECTORY = v.usedirectory;

  // TCP/IP.
  TCPBUFFSIZE = kilobytesUp(v.tcpbuffsize);
  TCPNODELAY = v.tcpnodelay;
  SSL = v.ssl;
  TCPPORT = static_cast<long>(v.tcpport);
  // An administration port of 0 means it follows the client port. With tcpport 1500 and
  // tcpadminport 0 the field shows 1500 and tcpAdminPortFollows is 1, which keeps this apart from
  // a 1500 that was set explicitly.
  TCPADMINPORT = static_cast<long>(v.tcpadminport != 0 ? v.tcpadminport : v.tcpport);
  tcpAdminPortFollows = v.tcpadminport == 0 ? 1 : 0;
  // Read back from the field, so it must come after the assignment above; it keeps the loaded port
  // beside the editable one.
  tcpAdminPortLoaded = TCPADMINPORT.value();
  TCPSERVERADDRESS = v.tcpserveraddress;
  {
    // Rounds up like kilobytesUp, but in signed arithmetic, because passing a negative size as
    // uint32_t would make it huge. 65,000 gives 64, and 0 stays 0, which this field permits.
    const int32_t bytes = v.tcpwindowsize;
    TCPWINDOWSIZE = static_cast<long>(bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0));
  }

  // Regional settings.
  {
    // Room for three bytes per character and a terminator. The array starts zeroed and the
    // conversion is given one byte less than its size, so the text stays terminated.
    char code[OPT_LANGUAGE_CODE_CHARS * 3 + 1] = {};
    qstr::WideToMb(code, opt->languageCode, sizeof code - 1);
    // Only a result of 0 keeps the code; otherwise the field is emptied. LANGUAGE_TEXT below is
    // loaded regardless.
    if (optDefaultLanguage(code, 1) == 0)
      LANGUAGE_CODE = DString(code);
    else
      LANGUAGE_CODE = u"";
  }
  LANGUAGE_TEXT = v.language;
  // The second argument is the number of formats known for each kind: 5 for dates, 4 for times and
  // 6 for numbers.
  DATEFORMAT = static_cast<optNlsDate_e>(formatIndex(v.dateformat, 5));
  TIMEFORMAT = static_cast<optNlsTime_e>(formatIndex(v.timeformat, 4));
  NUMBERFORMAT = static_cast<optNlsNumber_e>(formatIndex(v.numberformat, 6));

  // Include-exclude: the statements as the options file gave them, newest
  // first (the order the client evaluates them in).
  ieListSet* set = v.inclexcl;
  // Without a set the list is still assigned, from a null pointer, and not skipped.
  includeExcludeList.assignFromNarrowList(set != nullptr ? set->stmtTextList : nullptr);

  // Diagnostics.
  TRACEFILE = v.tracefile;
  TRACEFLAGS = v.traceflags;
  // Needs TRACEFILE and TRACEFLAGS loaded first; either one being filled turns tracing on. The two
  // limit switches depend on it in turn, but the numbers are loaded in any case: a tracemax of 100
  // without file and flags leaves traceMaxOn at 0 and TRACEMAX at 100.
  traceOn = (!TRACEFILE.isEmpty() || !TRACEFLAGS.isEmpty()) ? 1 : 0;
  traceMaxOn = (traceOn != 0 && v.tracemax != 0) ? 1 : 0;
  TRACEMAX = static_cast<unsigned long>(v.tracemax);
  traceSegOn = (traceOn != 0 && v.tracesegsize != 0) ? 1 : 0;
  TRACESEGSIZE = static_cast<unsigned long>(v.tracesegsize);

  // Authorization.
  PASSWORDACCESS = static_cast<unsigned long>(v.passwordaccess);
  PASSWORD = v.password;
  PASSWORDDIR = v.passworddir;
  // Users and groups are the two texts that go through wideText, which accepts a null pointer.
  USERS = wideText(v.users);
  GROUPS = wideText(v.groups);
  ENCRYPTKEY = static_cast<unsigned long>(v.encryptkey);
  ENCRYPTIONTYPE = static_cast<unsigned long>(v.encryptiontype);

  // Space management.
  CHECKTHRESHOLDS = static_cast<long>(v.checkthresholds);
  RECONCILEINTERVAL = static_cast<long>(v.reconcileinterval);
  MAXRECALLDAEMONS = static_cast<long>(v.maxrecalldaemons);
  MINRECALLDAEMONS = static_cast<long>(v.minrecalldaemons);
  MAXRECONCILEPROC = static_cast<long>(v.maxreconcileproc);
  MAXTHRESHOLDPROC = static_cast<long>(v.maxthresholdproc);
  MIGFILEEXPIRATION = static_cast<long>(v.migfileexpiration);
  // Reversed: 0 in the block becomes 1 here, and a non-zero value becomes 0.
  OPTIONFORMAT = v.optionformat == 0 ? 1l : 0l;
  KERNELMESSAGES = v.kernelmessages == 1 ? 1 : 0;
  RESTOREMIGSTATE = v.restoremigstate == 1 ? 1 : 0;

  // Image and snapshot.
  IMAGEGAPSIZE = static_cast<unsigned long>(v.imagegapsize);
  SNAPSHOTCACHESIZE = static_cast<long>(v.snapshotcachesize);
  SNAPSHOTFSIDLERETRIES = static_cast<unsigned long>(v.snapshotfsidleretries);
  SNAPSHOTFSIDLEWAIT_WAIT = static_cast<unsigned long>(v.snapshotfsidlewait);
  // The option's second number is stored in opt, apart from the first; idleWaitMinSet below tells
  // whether it was given.
  SNAPSHOTFSIDLEWAIT_MIN = static_cast<unsigned long>(opt->idleWaitSecond);
  SNAPSHOTCACHELOCATION = v.snapshotcachelocation;
  PRESNAPSHOTCMD = v.presnapshotcmd;
  POSTSNAPSHOTCMD = v.postsnapshotcmd;
  SRVPREPOSTSNAPDISABLED = v.srvprepostsnapdisabled;
  snapshotPreEmpty = opt->preSnapCmdBlank;
  snapshotPostEmpty = opt->postSnapCmdBlank;
  idleWaitMinSet = opt->idleWaitSecondGiven;
  // The gap size and both idle waits are loaded without conversion, so each number has meaning
  // only together with its unit field.
  imageGapUnit = opt->imageGapUnit;
  idleWaitUnit = static_cast<int32_t>(opt->idleWaitUnit);
  idleWaitMinUnit = static_cast<int32_t>(opt->idleWaitSecondUnit);
  // Shared by the file system and image providers: 1 is LVSA, 2 is VSS, and other codes mean no
  // snapshot provider.
  auto provider = [](int32_t code) {
    return code == 1 ? GUI_SNAP_LVSA : code == 2 ? GUI_SNAP_VSS : GUI_SNAP_NONE;
  };
  SNAPSHOTPROVIDERFS = provider(v.snapshotproviderfs);
  SNAPSHOTPROVIDERIMAGE = provider(v.snapshotproviderimage);

  // Performance.
  MEMORYEFFICIENTBACKUP = v.memoryefficientbackup != 1 ? GUI_MEM_NO
                          : opt->diskCacheMethod == 1  ? GUI_MEM_DISKCACHE
                                                       : GUI_MEM_YES;
  DISKCACHELOCATION = v.diskcachelocation;

  // Virtual machines.
  VMLIST = v.vmlist;
  VMCHOST = v.vmchost;
  VMCUSER = v.vmcuser;
  VMCPW = v.vmcpw;

  // HSM.
  SKIPMIGRATED = v.skipmigrated == 1 ? 1 : 0;
  // The same block value as RESTOREMIGSTATE above, under the same test, so both fields start out
  // equal.
  RESTOREMIGSTATE_HSM = v.restoremigstate == 1 ? 1 : 0;
  RESTORECHECKSTUBACCESS = v.restorecheckstubaccess == 1 ? 1 : 0;

  // What the server and the image plug-in know.
  if (session != nullptr) {
    guiBuildImageVolumeList(session, &imageVolumes);
    guiBuildManagementClassList(session, &managementClasses, &defaultManagementClass);
  }
}
