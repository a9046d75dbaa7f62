// The writer's option table: for each option the editor shows, in writing
// order, when it is written and what its line says.
#include <string>

#include "common/trace/trace.h"
#include "gui/prefs/data/gui_data_writer.h"
#include "gui/prefs/data/option_file_format.h"
#include "gui/prefs/data/option_line_editor.h"

namespace {

// Copies the narrow text into a string of its own, so the result does not depend on the DString,
// which is often a temporary, as in utf8(nl.retentionText()).
std::string utf8(const DString& s) { return std::string(s.narrowStr()); }

// A time in milliseconds as SNAPSHOTFSIDLEWAIT writes it: seconds for unit
// 4, milliseconds otherwise.
std::string waitText(unsigned long ms, int32_t unit) {
  // Seconds come from an integer division, so a part of a second is dropped: 2000 ms with unit 4
  // gives "2S", and with another unit "2000MS".
  return unit == 4 ? std::to_string(ms / 1000) + "S" : std::to_string(ms) + "MS";
}

// The placeholder VMCPW holds once the password is stored.
constexpr char16_t kStoredPassword[] = u"****";

// One write pass over a pair of models: n is the edited model, o the one it is compared with. It
// keeps references and plain pointers and owns none of them, so the models, the editor and the
// files must outlive it. Use one object for each pass, because changed_ is not reset.
class Rows {
 public:
  Rows(DGuiData& n, DGuiData& o, DOptionLineEditor& ed, DOptionFile* user, DSystemFile* sys,
       GuiVmPasswordStore store, void* storeContext)
      : n(n), o(o), ed(ed), user(user), sys(sys), store_(store), storeContext_(storeContext) {}

  int run();

 private:
  // Each comparison that finds a difference marks the model changed.
  template <class V>
  bool differs(const V& a, const V& b) {
    const bool d = a != b;
    if (d) changed_ = 1;
    return d;
  }
  bool differsList(const DOptList& a, const DOptList& b) {
    const bool d = a.isEqual(b) == 0;
    if (d) changed_ = 1;
    return d;
  }
  // The plain row: one comparison, and the editor formats the value itself. Options whose file
  // text is a keyword, a pair or a number with a unit go through writeOptionText instead.
  template <class V>
  void writeIfChanged(V& nv, const V& ov) {
    if (differs(nv, ov)) ed.writeOption(nv);
  }
  // An emptied text takes the option out of the file instead of leaving a keyword without a value.
  void textOrRemove(DOptString& nv) {
    if (nv.isEmpty())
      ed.removeOption(nv);
    else
      ed.writeOption(nv);
  }
  void textOrRemoveIfChanged(DOptString& nv, const DOptString& ov) {
    if (differs(nv, ov)) textOrRemove(nv);
  }
  // Rows 14 to 16: the current stanza when it alone holds the option.
  void writeStanzaRule(const DOptBase& value, const std::string& text) {
    // The user file is the default, so it is also the one written when both files hold the option
    // or neither does.
    DOptionFile* file = user;
    if (sys != nullptr && sys->lines() != nullptr && ed.fileHasOption(sys, value) &&
        !ed.fileHasOption(user, value))
      file = sys;
    ed.writeOptionTextIn(file, value, text);
  }
  // Shared by the error log and the schedule log. Pruning, days and the saved flag share one
  // option line, so a change in one of them rewrites the whole line through retentionText().
  void logRows(DLogOptions& nl, const DLogOptions& ol) {
    if (nl.retentionDiffers(ol) != 0) {
      changed_ = 1;
      ed.writeOptionText(nl.retentionDays, utf8(nl.retentionText()));
    }
    const bool size = differs(nl.maxSize, ol.maxSize);
    const bool wrap = differs(nl.wrapOn, ol.wrapOn);
    // The size line depends on the wrap switch as well: turning wrapOn off writes "0" even if
    // maxSize itself was not touched.
    if (size || wrap) ed.writeOptionText(nl.maxSize, utf8(nl.maxSizeText()));
  }
  void serverName();
  void nameRow(DOptString& nv, const DOptString& ov);
  void verboseQuiet();
  void domain();
  void scheduleMode();
  void scheduleCommand(DOptString& cmd, const DOptString& oldCmd, int32_t wait, int32_t oldWait,
                       int32_t empty, int32_t oldEmpty, DOptString& noWait);
  void snapshotCommand(DOptString& cmd, const DOptString& oldCmd, int32_t empty, int32_t oldEmpty);
  void sizesAndTimes();
  void vmPassword();
  void tracing();

  DGuiData& n;
  DGuiData& o;
  DOptionLineEditor& ed;
  DOptionFile* user;
  DSystemFile* sys;
  // May be null; vmPassword() then treats the password as not stored.
  GuiVmPasswordStore store_;
  void* storeContext_;
  // Goes from 0 to 1 at a difference and never back within a pass; run() returns it.
  int changed_ = 0;
};

// Makes the chosen server current in both files. Both models' names are turned to upper case and
// stored back, so a name that differs only in case is no change, and the old model is modified
// too. currentServerChanged forces the row even when the names match, and is cleared so that a
// second write does not repeat it.
void Rows::serverName() {
  DString nu = n.currentServer.text();
  nu.toUpperCase();
  n.currentServer = nu;
  DString ou = o.currentServer.text();
  ou.toUpperCase();
  o.currentServer = ou;
  if (nu.compareTo(ou) == 0 && n.currentServerChanged == 0) return;
  changed_ = 1;
  n.currentServerChanged = 0;
  const std::string name = utf8(nu);
  ed.replaceLine(user, DLine(optfile::kServerNameOption, name));
  // Without a system file there are no stanzas to select, and the SERVERNAME line in the user file
  // is the whole result.
  if (sys == nullptr) return;
  sys->removeTemporaryServer();
  // The editor's indexes are dropped after the stanza removal and before later rows use the editor
  // on the system file.
  ed.forgetIndexes();
  // A result of 1 ends the work. Otherwise a stanza is built under the new name, with its header
  // and a single server address line holding a fixed initial text; the TCPSERVERADDRESS row comes
  // later in run().
  if (sys->selectStanza(name) == 1) return;
  DStanza stanza;
  stanza.lines = std::make_shared<DLineList>();
  stanza.name = name;
  stanza.header = DLine(optfile::kServerNameOption, name);
  stanza.lines->append(DLine(ed.optionName(OPT_ID_TCPSERVERADDRESS), optfile::kNewStanzaAddress));
  sys->addStanza(stanza);
}

// Unlike textOrRemoveIfChanged(), this removes an empty name's option even when the name did not
// change, so a leftover line goes away as well.
void Rows::nameRow(DOptString& nv, const DOptString& ov) {
  const bool d = differs(nv, ov);
  if (nv.isEmpty())
    ed.removeOption(nv);
  else if (d)
    ed.writeOption(nv);
}

// One switch stands for two keywords without values. The opposite keyword is removed before the
// wanted one is put in, and both steps use the file chosen for VERBOSE, so that file does not end
// up with both.
void Rows::verboseQuiet() {
  if (!differs(n.VERBOSE, o.VERBOSE)) return;
  DOptionFile* file = ed.targetFile(n.VERBOSE);
  const std::string verbose = ed.optionName(OPT_ID_VERBOSE);
  const std::string quiet = ed.optionName(OPT_ID_QUIET);
  if (n.VERBOSE.value() != 0) {
    ed.removeLines(file, DLine(quiet, optfile::kAnyValue));
    ed.replaceLine(file, DLine(verbose, ""));
  } else {
    ed.removeLines(file, DLine(verbose, optfile::kAnyValue));
    ed.replaceLine(file, DLine(quiet, ""));
  }
}

// Rebuilds the whole DOMAIN list when the names or one of the keyword switches changed. With
// domainAllLocal on it is rewritten on each pass, even without a difference, and that alone does
// not mark the model changed.
void Rows::domain() {
  const bool lists = guiDomainListsDiffer(o.DOMAIN, n.DOMAIN) != 0;
  if (lists) changed_ = 1;
  const bool local = differs(n.domainAllLocal, o.domainAllLocal);
  const bool lofs = differs(n.domainAllLofs, o.domainAllLofs);
  const bool autoLofs = differs(n.domainAllAutoLofs, o.domainAllAutoLofs);
  const bool autoNfs = differs(n.domainAllAutoNfs, o.domainAllAutoNfs);
  const bool nfs = differs(n.domainAllNfs, o.domainAllNfs);
  if (!(lists || local || lofs || autoLofs || autoNfs || nfs || n.domainAllLocal != 0)) return;
  // The written list is a copy: the model's own stays as the user left it,
  // so that a second write (Apply, then OK) adds no keyword twice.
  DOptList list = n.DOMAIN;
  // The order is names, keywords, exclusions. DOMAIN {C:, D:} with all-local and all-NFS on and E:
  // excluded gives C:, D:, ALL-LOCAL, ALL-NFS, -E:. With no names and all-local off, an empty
  // entry takes the first place, so the list handed to the editor is never empty.
  if (n.domainAllLocal != 0)
    list.items().append(DString(u"ALL-LOCAL"));
  else if (list.items().isEmpty())
    list.items().append(DString(u""));
  if (n.domainAllLofs != 0) list.items().append(DString(u"ALL-LOFS"));
  if (n.domainAllAutoLofs != 0) list.items().append(DString(u"ALL-AUTO-LOFS"));
  if (n.domainAllAutoNfs != 0) list.items().append(DString(u"ALL-AUTO-NFS"));
  if (n.domainAllNfs != 0) list.items().append(DString(u"ALL-NFS"));
  // Excluded domains go back as "-name", or rewriting the lines would
  // bring them back into the backup.
  for (const DString& d : n.domainExcluded.items().items()) {
    DString entry(u"-");
    entry.append(d);
    list.items().append(entry);
  }
  ed.writeList(list);
}

// Writes the scheduling mode together with the options that belong to it: address, port and
// session initiation for prompted, the query period for polling. The mode line itself is written
// whenever the row runs, even if only a companion option changed.
void Rows::scheduleMode() {
  const bool mode = differs(n.SCHEDMODE, o.SCHEDMODE);
  const bool period = differs(n.QUERYSCHEDPERIOD, o.QUERYSCHEDPERIOD);
  const bool port = differs(n.TCPCLIENTPORT, o.TCPCLIENTPORT);
  const bool init = differs(n.SESSIONINITIATION, o.SESSIONINITIATION);
  // A client address other than "localhost" makes the row run without any difference, though it
  // does not mark the model changed.
  const bool address = !n.TCPCLIENTADDRESS.isEmpty() &&
                       n.TCPCLIENTADDRESS.text().compareToIgnoreCase(DString(u"localhost")) != 0;
  if (!(mode || period || port || init || address)) return;
  if (n.SCHEDMODE.value() == GUI_SCHED_PROMPTED) {
    if (!n.TCPCLIENTADDRESS.isEmpty()) ed.writeOption(n.TCPCLIENTADDRESS);
    if (port) ed.writeOption(n.TCPCLIENTPORT);
    if (init)
      ed.writeOptionText(n.SESSIONINITIATION,
                         n.SESSIONINITIATION.value() == GUI_SESSINIT_SERVERONLY ? "SERVERONLY" : "CLIENT");
    ed.writeOptionText(n.SCHEDMODE, "PROMPTED");
  } else {
    if (period) ed.writeOption(n.QUERYSCHEDPERIOD);
    ed.writeOptionText(n.SCHEDMODE, "POLLING");
  }
}

// Writes one command under one of two options: cmd's when the scheduler waits for it, noWait's
// when it does not. Both are removed first, so switching from waiting to not waiting leaves no
// line of the other form behind. The text is copied to noWait beforehand, since the loader does
// not fill that member.
void Rows::scheduleCommand(DOptString& cmd, const DOptString& oldCmd, int32_t wait, int32_t oldWait,
                           int32_t empty, int32_t oldEmpty, DOptString& noWait) {
  const bool e = differs(empty, oldEmpty);
  const bool t = differs(cmd, oldCmd);
  const bool w = differs(wait, oldWait);
  if (!(e || t || w)) return;
  noWait = cmd.text();
  ed.removeOption(cmd);
  ed.removeOption(noWait);
  // A command that has just become empty stays removed. If the old flag was already 1, the option
  // is written again.
  if (oldEmpty != 1 && empty == 1) return;
  if (wait != 0)
    ed.writeOption(cmd);
  else
    ed.writeOption(noWait);
}

// The same steps as scheduleCommand() for a command that has only one form: remove it, then write
// it back unless it has just become empty.
void Rows::snapshotCommand(DOptString& cmd, const DOptString& oldCmd, int32_t empty, int32_t oldEmpty) {
  const bool e = differs(empty, oldEmpty);
  const bool t = differs(cmd, oldCmd);
  if (!(e || t)) return;
  ed.removeOption(cmd);
  if (oldEmpty != 1 && empty == 1) return;
  ed.writeOption(cmd);
}

void Rows::sizesAndTimes() {
  const bool gap = differs(n.IMAGEGAPSIZE, o.IMAGEGAPSIZE);
  const bool gapUnit = differs(n.imageGapUnit, o.imageGapUnit);
  if (gap || gapUnit) {
    // The model holds the gap in kilobytes whatever the unit; the unit only selects how it is
    // written. 5120 with unit 2 gives "5M", 2097152 with unit 3 gives "2G", and any unit but 2 and
    // 3 writes kilobytes. The divisions drop a remainder.
    unsigned long v = n.IMAGEGAPSIZE.value();
    const char* unit = "K";
    if (n.imageGapUnit == 2) {
      v /= 1024;
      unit = "M";
    } else if (n.imageGapUnit == 3) {
      v /= 1048576;
      unit = "G";
    }
    ed.writeOptionText(n.IMAGEGAPSIZE, std::to_string(v) + unit);
  }
  writeIfChanged(n.SNAPSHOTFSIDLERETRIES, o.SNAPSHOTFSIDLERETRIES);
  const bool wait = differs(n.SNAPSHOTFSIDLEWAIT_WAIT, o.SNAPSHOTFSIDLEWAIT_WAIT);
  const bool minimum = differs(n.SNAPSHOTFSIDLEWAIT_MIN, o.SNAPSHOTFSIDLEWAIT_MIN);
  const bool waitUnit = differs(n.idleWaitUnit, o.idleWaitUnit);
  const bool minUnit = differs(n.idleWaitMinUnit, o.idleWaitMinUnit);
  const bool minSet = differs(n.idleWaitMinSet, o.idleWaitMinSet);
  // Wait and minimum share one line, so a change in either value, either unit or the minimum's
  // switch rewrites it whole. A wait of 2000 in seconds with a minimum of 50 in milliseconds gives
  // "2S,50MS"; without a minimum it is "2S".
  if (!(wait || minimum || waitUnit || minUnit || minSet)) return;
  std::string text = waitText(n.SNAPSHOTFSIDLEWAIT_WAIT.value(), n.idleWaitUnit);
  if (n.idleWaitMinSet != 0)
    text += "," + waitText(n.SNAPSHOTFSIDLEWAIT_MIN.value(), n.idleWaitMinUnit);
  ed.writeOptionText(n.SNAPSHOTFSIDLEWAIT_WAIT, text);
}

// Hands a changed password to the store callback and puts only the placeholder into the option
// file, never the password itself.
void Rows::vmPassword() {
  if (!differs(n.VMCPW, o.VMCPW)) return;
  // Empty text and the placeholder are not passwords to store: the option is removed and the
  // callback is not called.
  if (n.VMCPW.isEmpty() || n.VMCPW.text().compareTo(DString(kStoredPassword)) == 0) {
    ed.removeOption(n.VMCPW);
    return;
  }
  DString host = n.VMCHOST.text();
  host.toUpperCase();
  // The host is passed in upper case, while the user name goes as typed. Without a callback the
  // result is -1, which takes the failure path below.
  const int rc = store_ != nullptr ? store_(storeContext_, host, n.VMCUSER.text(), utf8(n.VMCPW.text()))
                                   : -1;
  if (rc == 0) {
    ed.writeOptionText(n.VMCPW, utf8(DString(kStoredPassword)));
    return;
  }
  // On failure the option line stays as it was and the message names host and user, not the
  // password. The model already counts as changed.
  trLogPrintf(__FILE__, __LINE__, TR_GENERAL,
              "Password for Backup VM VCB Host <%s> Userid <%s> Could not be saved encrypted to pwd file\n",
              utf8(n.VMCHOST.text()).c_str(), utf8(n.VMCUSER.text()).c_str());
}

// Switching tracing off removes its four options and skips the single comparisons, so file and
// flags still held in the model are not written back.
void Rows::tracing() {
  if (differs(n.traceOn, o.traceOn) && n.traceOn == 0) {
    ed.removeOption(n.TRACEFILE);
    ed.removeOption(n.TRACEFLAGS);
    ed.removeOption(n.TRACEMAX);
    ed.removeOption(n.TRACESEGSIZE);
    return;
  }
  writeIfChanged(n.TRACEFILE, o.TRACEFILE);
  writeIfChanged(n.TRACEFLAGS, o.TRACEFLAGS);
  writeIfChanged(n.TRACEMAX, o.TRACEMAX);
  writeIfChanged(n.TRACESEGSIZE, o.TRACESEGSIZE);
}

// Goes through the rows in a fixed order. The server row must come first: it selects or adds the
// stanza in the system file that later rows may write to. Returns changed_, which is 1 once a
// marking comparison has found a difference.
int Rows::run() {
  // 1 to 3: the server and the node.
  serverName();
  nameRow(n.NODENAME, o.NODENAME);
  nameRow(n.ASNODENAME, o.ASNODENAME);
  // 4 to 10: General page.
  writeIfChanged(n.TAPEPROMPT, o.TAPEPROMPT);
  // The CRC switch has no setting of its own here: it takes the value of SKIPNTPERMISSIONS, and
  // must do so before it is compared.
  n.SKIPNTSECURITYCRC = n.SKIPNTPERMISSIONS.value();
  writeIfChanged(n.SKIPNTSECURITYCRC, o.SKIPNTSECURITYCRC);
  writeIfChanged(n.SKIPNTPERMISSIONS, o.SKIPNTPERMISSIONS);
  writeIfChanged(n.GUITREEVIEWAFTERBACKUP, o.GUITREEVIEWAFTERBACKUP);
  writeIfChanged(n.TXNBYTELIMIT, o.TXNBYTELIMIT);
  writeIfChanged(n.errorLog.logName, o.errorLog.logName);
  logRows(n.errorLog, o.errorLog);
  // Here and in the other keyword choices the last word serves every remaining value, so a value
  // outside the named ones is written as "PROMPT".
  if (differs(n.AUTOFSRENAME, o.AUTOFSRENAME))
    ed.writeOptionText(n.AUTOFSRENAME, n.AUTOFSRENAME.value() == GUI_RENAME_NO    ? "NO"
                                       : n.AUTOFSRENAME.value() == GUI_RENAME_YES ? "YES"
                                                                                  : "PROMPT");
  writeIfChanged(n.ENABLELANFREE, o.ENABLELANFREE);
  // 11, 12: command line.
  verboseQuiet();
  {
    const bool prompt = differs(n.SCROLLPROMPT, o.SCROLLPROMPT);
    const bool lines = differs(n.SCROLLLINES, o.SCROLLLINES);
    // The two scroll options are written as a pair, even if only one of them changed.
    if (prompt || lines) {
      ed.writeOption(n.SCROLLPROMPT);
      ed.writeOption(n.SCROLLLINES);
    }
  }
  // 13 to 16: web client.
  writeIfChanged(n.HTTPPORT, o.HTTPPORT);
  {
    // Both ports make up one option line, first and second joined by a comma, so a change of
    // either writes both.
    const bool first = differs(n.WEBPORTS_FIRST, o.WEBPORTS_FIRST);
    const bool second = differs(n.WEBPORTS_SECOND, o.WEBPORTS_SECOND);
    if (first || second)
      writeStanzaRule(n.WEBPORTS_FIRST,
                      utf8(n.WEBPORTS_FIRST.valueText()) + "," + utf8(n.WEBPORTS_SECOND.valueText()));
  }
  if (differs(n.REVOKEREMOTEACCESS, o.REVOKEREMOTEACCESS))
    writeStanzaRule(n.REVOKEREMOTEACCESS, n.REVOKEREMOTEACCESS.value() != 0 ? "ACCESS" : "NONE");
  {
    const bool web = differs(n.MANAGEDSERVICES_WEBCLIENT, o.MANAGEDSERVICES_WEBCLIENT);
    const bool sched = differs(n.MANAGEDSERVICES_SCHEDULE, o.MANAGEDSERVICES_SCHEDULE);
    if (web || sched) {
      std::string text = n.MANAGEDSERVICES_WEBCLIENT.value() != 0 ? "WEBCLIENT" : "";
      if (n.MANAGEDSERVICES_SCHEDULE.value() != 0) text += " SCHEDULE";
      writeStanzaRule(n.MANAGEDSERVICES_WEBCLIENT, text);
    }
  }
  // 17 to 22: authorization. The node password never goes into a file:
  // PASSWORD is compared (a change counts) and not written.
  if (differs(n.PASSWORDACCESS, o.PASSWORDACCESS))
    ed.writeOptionText(n.PASSWORDACCESS, n.PASSWORDACCESS.value() == 1 ? "GENERATE" : "PROMPT");
  differs(n.PASSWORD, o.PASSWORD);
  textOrRemoveIfChanged(n.PASSWORDDIR, o.PASSWORDDIR);
  if (differs(n.USERS, o.USERS)) ed.writeTokens(n.USERS);
  if (differs(n.GROUPS, o.GROUPS)) ed.writeTokens(n.GROUPS);
  if (differs(n.ENCRYPTKEY, o.ENCRYPTKEY))
    ed.writeOptionText(n.ENCRYPTKEY, n.ENCRYPTKEY.value() == 0   ? "PROMPT"
                                     : n.ENCRYPTKEY.value() == 1 ? "SAVE"
                                                                 : "GENERATE");
  if (differs(n.ENCRYPTIONTYPE, o.ENCRYPTIONTYPE))
    ed.writeOptionText(n.ENCRYPTIONTYPE, n.ENCRYPTIONTYPE.value() == 0 ? "DES56" : "AES128");
  // 23, 24: include-exclude.
  {
    const bool inclexcl = differs(n.INCLEXCL, o.INCLEXCL);
    if (inclexcl) textOrRemove(n.INCLEXCL);
    const bool dfs = differs(n.DFSINCLEXCL, o.DFSINCLEXCL);
    if (dfs) textOrRemove(n.DFSINCLEXCL);
    const bool list = differsList(n.includeExcludeList, o.includeExcludeList);
    // A change in either file name or in the list rebuilds the statements in the user file.
    if (inclexcl || dfs || list) guiRebuildStatements(n.includeExcludeList, ed, user);
  }
  // 25 to 33: backup.
  writeIfChanged(n.COMPRESSION, o.COMPRESSION);
  // With compression off, COMPRESSALWAYS is not even compared: its line stays and a difference
  // does not count as a change. The subfile cache options below depend on SUBFILEBACKUP in the
  // same way.
  if (n.COMPRESSION.value() != 0) writeIfChanged(n.COMPRESSALWAYS, o.COMPRESSALWAYS);
  writeIfChanged(n.BACKUPREGISTRY, o.BACKUPREGISTRY);
  writeIfChanged(n.PRESERVELASTACCESSDATE, o.PRESERVELASTACCESSDATE);
  writeIfChanged(n.RESETARCHIVEATTRIBUTE, o.RESETARCHIVEATTRIBUTE);
  writeIfChanged(n.CHANGINGRETRIES, o.CHANGINGRETRIES);
  writeIfChanged(n.INCRTHRESHOLD, o.INCRTHRESHOLD);
  domain();
  if (differsList(n.DOMAIN_IMAGE, o.DOMAIN_IMAGE)) ed.writeList(n.DOMAIN_IMAGE);
  writeIfChanged(n.AFSBACKUPMNTPNT, o.AFSBACKUPMNTPNT);
  writeIfChanged(n.DFSBACKUPMNTPNT, o.DFSBACKUPMNTPNT);
  writeIfChanged(n.ARCHSYMLINKASFILE, o.ARCHSYMLINKASFILE);
  if (differsList(n.VIRTUALMOUNTPOINT, o.VIRTUALMOUNTPOINT)) {
    // The state is set on a copy, so the model's own list keeps the state it was loaded or edited
    // with.
    DOptList points = n.VIRTUALMOUNTPOINT;
    points.setState(GUI_STATE_SYSTEM_FILE);
    ed.writeList(points);
  }
  writeIfChanged(n.SUBFILEBACKUP, o.SUBFILEBACKUP);
  if (n.SUBFILEBACKUP.value() != 0) {
    textOrRemoveIfChanged(n.SUBFILECACHEPATH, o.SUBFILECACHEPATH);
    writeIfChanged(n.SUBFILECACHESIZE, o.SUBFILECACHESIZE);
  }
  // 34: restore.
  {
    const bool value = differs(n.REPLACE, o.REPLACE);
    const bool all = differs(n.replaceAll, o.replaceAll);
    // ALL is the YES value with replaceAll on; with NO or PROMPT the flag has no effect on the
    // text.
    if (value || all)
      ed.writeOptionText(n.REPLACE, n.REPLACE.value() == GUI_REPLACE_NO ? "NO"
                                    : n.REPLACE.value() == GUI_REPLACE_YES
                                        ? (n.replaceAll != 0 ? "ALL" : "YES")
                                        : "PROMPT");
  }
  // 35 to 40: scheduler.
  scheduleMode();
  writeIfChanged(n.RETRYPERIOD, o.RETRYPERIOD);
  writeIfChanged(n.MAXCMDRETRIES, o.MAXCMDRETRIES);
  DSchedCmdOptions& c = n.schedCmd;
  const DSchedCmdOptions& oc = o.schedCmd;
  // Each call also fills the matching no-wait member of the new model's schedCmd.
  scheduleCommand(c.POSTSCHEDULECMD, oc.POSTSCHEDULECMD, c.postWait, oc.postWait, c.postCommandEmpty,
                  oc.postCommandEmpty, c.POSTNSCHEDULECMD);
  scheduleCommand(c.PRESCHEDULECMD, oc.PRESCHEDULECMD, c.preWait, oc.preWait, c.preCommandEmpty,
                  oc.preCommandEmpty, c.PRENSCHEDULECMD);
  writeIfChanged(c.RUNASSERVICE, oc.RUNASSERVICE);
  writeIfChanged(c.SCHEDCMDDISABLED, oc.SCHEDCMDDISABLED);
  writeIfChanged(c.SCHEDRESTRETRDISABLED, oc.SCHEDRESTRETRDISABLED);
  writeIfChanged(c.SRVPREPOSTSCHEDDISABLED, oc.SRVPREPOSTSCHEDDISABLED);
  writeIfChanged(n.schedLog.logName, o.schedLog.logName);
  logRows(n.schedLog, o.schedLog);
  // 41 to 50: performance, image and snapshot.
  if (differs(n.MEMORYEFFICIENTBACKUP, o.MEMORYEFFICIENTBACKUP))
    ed.writeOptionText(n.MEMORYEFFICIENTBACKUP,
                       n.MEMORYEFFICIENTBACKUP.value() == GUI_MEM_NO    ? "NO"
                       : n.MEMORYEFFICIENTBACKUP.value() == GUI_MEM_YES ? "YES"
                                                                        : "DISKCACHEMETHOD");
  textOrRemoveIfChanged(n.DISKCACHELOCATION, o.DISKCACHELOCATION);
  sizesAndTimes();
  writeIfChanged(n.SNAPSHOTCACHESIZE, o.SNAPSHOTCACHESIZE);
  textOrRemoveIfChanged(n.SNAPSHOTCACHELOCATION, o.SNAPSHOTCACHELOCATION);
  snapshotCommand(n.PRESNAPSHOTCMD, o.PRESNAPSHOTCMD, n.snapshotPreEmpty, o.snapshotPreEmpty);
  snapshotCommand(n.POSTSNAPSHOTCMD, o.POSTSNAPSHOTCMD, n.snapshotPostEmpty, o.snapshotPostEmpty);
  writeIfChanged(n.SRVPREPOSTSNAPDISABLED, o.SRVPREPOSTSNAPDISABLED);
  // Shared by the file and the image provider, so both write the same words.
  auto provider = [](optSnapshotProvider_e p) {
    return p == GUI_SNAP_LVSA ? "LVSA" : p == GUI_SNAP_VSS ? "VSS" : "NONE";
  };
  if (differs(n.SNAPSHOTPROVIDERFS, o.SNAPSHOTPROVIDERFS))
    ed.writeOptionText(n.SNAPSHOTPROVIDERFS, provider(n.SNAPSHOTPROVIDERFS.value()));
  if (differs(n.SNAPSHOTPROVIDERIMAGE, o.SNAPSHOTPROVIDERIMAGE))
    ed.writeOptionText(n.SNAPSHOTPROVIDERIMAGE, provider(n.SNAPSHOTPROVIDERIMAGE.value()));
  // 51, 52: communication.
  if (differs(n.COMMMETHOD, o.COMMMETHOD))
    ed.writeOptionText(n.COMMMETHOD, n.COMMMETHOD.value() == GUI_COMM_V6TCPIP      ? "V6TCPIP"
                                     : n.COMMMETHOD.value() == GUI_COMM_NAMEDPIPES ? "NAMEDPIPES"
                                     : n.COMMMETHOD.value() == GUI_COMM_SHAREDMEM  ? "SHAREDMEM"
                                                                                   : "TCPIP");
  writeIfChanged(n.USEDIRECTORY, o.USEDIRECTORY);
  writeIfChanged(n.COMMRESTARTDURATION, o.COMMRESTARTDURATION);
  writeIfChanged(n.COMMRESTARTINTERVAL, o.COMMRESTARTINTERVAL);
  writeIfChanged(n.LARGECOMMBUFFERS, o.LARGECOMMBUFFERS);
  writeIfChanged(n.NAMEDPIPENAME, o.NAMEDPIPENAME);
  writeIfChanged(n.SHMPORT, o.SHMPORT);
  writeIfChanged(n.SHMQUEUENAME, o.SHMQUEUENAME);
  writeIfChanged(n.TCPBUFFSIZE, o.TCPBUFFSIZE);
  writeIfChanged(n.TCPNODELAY, o.TCPNODELAY);
  writeIfChanged(n.SSL, o.SSL);
  writeIfChanged(n.TCPPORT, o.TCPPORT);
  writeIfChanged(n.TCPSERVERADDRESS, o.TCPSERVERADDRESS);
  writeIfChanged(n.TCPWINDOWSIZE, o.TCPWINDOWSIZE);
  // An admin port that follows TCPPORT and that the user left as loaded
  // is no value of its own: written, it would pin the port TCPPORT had.
  if (!(n.tcpAdminPortFollows != 0 && n.TCPADMINPORT.value() == n.tcpAdminPortLoaded))
    writeIfChanged(n.TCPADMINPORT, o.TCPADMINPORT);
  // 53, 54: regional settings; a LANGUAGE that differs in case only is the
  // same language and not a change.
  if (n.LANGUAGE_TEXT.text().compareToIgnoreCase(o.LANGUAGE_TEXT.text()) != 0)
    ed.writeOption(n.LANGUAGE_TEXT);
  // The model counts formats from 0 and the file from 1. With a highest index of 4, index 4 gives
  // "5", while 5 or -1 falls back to "1".
  auto format = [](int32_t v, int32_t highest) {
    return std::to_string(v >= 0 && v <= highest ? v + 1 : 1);
  };
  if (differs(n.DATEFORMAT, o.DATEFORMAT))
    ed.writeOptionText(n.DATEFORMAT, format(n.DATEFORMAT.value(), 4));
  if (differs(n.TIMEFORMAT, o.TIMEFORMAT))
    ed.writeOptionText(n.TIMEFORMAT, format(n.TIMEFORMAT.value(), 3));
  if (differs(n.NUMBERFORMAT, o.NUMBERFORMAT))
    ed.writeOptionText(n.NUMBERFORMAT, format(n.NUMBERFORMAT.value(), 5));
  // 55: virtual machines.
  textOrRemoveIfChanged(n.VMLIST, o.VMLIST);
  textOrRemoveIfChanged(n.VMCHOST, o.VMCHOST);
  textOrRemoveIfChanged(n.VMCUSER, o.VMCUSER);
  vmPassword();
  // 56 to 58: space management and HSM.
  writeIfChanged(n.CHECKTHRESHOLDS, o.CHECKTHRESHOLDS);
  writeIfChanged(n.RECONCILEINTERVAL, o.RECONCILEINTERVAL);
  writeIfChanged(n.MAXRECALLDAEMONS, o.MAXRECALLDAEMONS);
  writeIfChanged(n.MINRECALLDAEMONS, o.MINRECALLDAEMONS);
  writeIfChanged(n.MAXRECONCILEPROC, o.MAXRECONCILEPROC);
  writeIfChanged(n.MAXTHRESHOLDPROC, o.MAXTHRESHOLDPROC);
  writeIfChanged(n.MIGFILEEXPIRATION, o.MIGFILEEXPIRATION);
  if (differs(n.OPTIONFORMAT, o.OPTIONFORMAT))
    ed.writeOptionText(n.OPTIONFORMAT, n.OPTIONFORMAT.value() != 0 ? "STANDARD" : "SHORT");
  writeIfChanged(n.KERNELMESSAGES, o.KERNELMESSAGES);
  writeIfChanged(n.RESTOREMIGSTATE, o.RESTOREMIGSTATE);
  writeIfChanged(n.RESTOREMIGSTATE_HSM, o.RESTOREMIGSTATE_HSM);
  writeIfChanged(n.RESTORECHECKSTUBACCESS, o.RESTORECHECKSTUBACCESS);
  writeIfChanged(n.SKIPMIGRATED, o.SKIPMIGRATED);
  // 59: diagnostics.
  tracing();
  return changed_;
}

}  // namespace

// Compares the lists position by position, so the same names in another order count as different.
// An empty new list gives 0: by itself it does not cause the DOMAIN option to be rewritten.
int guiDomainListsDiffer(const DOptList& oldList, const DOptList& newList) {
  if (newList.items().isEmpty()) return 0;
  auto a = oldList.items().begin();
  auto b = newList.items().begin();
  for (; a != oldList.items().end() && b != newList.items().end(); ++a, ++b) {
    // Names with a colon, such as drives, ignore case: "c:" equals "C:". Others must match
    // exactly, so "/home" and "/Home" differ.
    const bool colon = a->indexOf(u":") >= 0 || b->indexOf(u":") >= 0;
    const int cmp = colon ? a->compareToIgnoreCase(*b) : a->compareTo(*b);
    if (cmp != 0) return 1;
  }
  // A single REGISTRY left at the end of the old list is ignored: old {C:, REGISTRY} and new {C:}
  // give 0. The reverse, with REGISTRY only in the new list, gives 1.
  if (a != oldList.items().end() && b == newList.items().end() &&
      a->compareTo(DString(u"REGISTRY")) == 0 && std::next(a) == oldList.items().end())
    return 0;
  return (a == oldList.items().end() && b == newList.items().end()) ? 0 : 1;
}

// Replaces the include-exclude lines of the user file with the list's. Removal comes first, or the
// old statements would stay beside the appended ones; an empty list therefore just removes them.
void guiRebuildStatements(const DOptList& list, DOptionLineEditor& editor, DOptionFile* userFile) {
  editor.removeInclExclLines(userFile);
  // The list holds the statement read last first: the file order is the
  // reverse.
  const auto& items = list.items().items();
  // A list {S3, S2, S1} is appended as S1, S2, S3, so reading the file again gives the same
  // evaluation order.
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    editor.appendLine(userFile, DLine::parse(it->narrowStr()));
}

// Runs one pass over the table. Neither model is const because rows modify them: server names
// become upper case in both, and the new one also gets its CRC switch and no-wait commands set.
// systemFile and storeVmPassword may be null. The result is 1 when a change was marked, else 0.
int guiWriteOptionRows(DGuiData& newModel, DGuiData& oldModel, DOptionLineEditor& editor,
                       DOptionFile* userFile, DSystemFile* systemFile,
                       GuiVmPasswordStore storeVmPassword, void* storeContext) {
  Rows rows(newModel, oldModel, editor, userFile, systemFile, storeVmPassword, storeContext);
  return rows.run();
}
