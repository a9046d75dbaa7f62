// The dedicated option handlers through the set path.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/nls/msg_numbers.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "options/opt_handlers.h"
#include "options/opt_set.h"
#include "options/opt_value.h"
#include "opt_fixture.h"
#include "platform/os_util.h"
#include "platform/os_version.h"

namespace {

std::vector<unsigned> gMessages;
void recordMessage(unsigned msgNum, const char*) { gMessages.push_back(msgNum); }

// Handler tests set one option at a time through set() and then read the block's fields directly,
// because several handlers fill more than the option's own value.
class OptHandlers : public opttest::OptBlock {
 protected:
  void SetUp() override {
    OptBlock::SetUp();
    gMessages.clear();
    optSetMessageObserver(recordMessage);
  }
  void TearDown() override {
    optSetMessageObserver(nullptr);
    OptBlock::TearDown();
  }
  // Takes name before value, the reverse of optSetOptionByName. The source defaults to the options
  // file, and it matters: an empty ASNODENAME is refused from there but accepted from the editor.
  int set(const char* name, const char* value, uint8_t sourceByte = OPT_SRC_FILE) {
    return optSetOptionByName(opt, value, name, 3, 1, sourceByte);
  }

 public:
  // Public because the checks in the table get an OptHandlers&. A test class derived from the
  // fixture may not reach the protected text() through a reference to its base.
  std::string str(int id) { return text(id); }

 protected:
  struct HandlerCase {
    const char* name;
    const char* value;
    int rc;
    // May be empty, in which case the return code alone is checked. It also runs for refused
    // values, to show what they left behind.
    std::function<void(OptHandlers&, optStruct*)> check;
  };
};


TEST_F(OptHandlers, TableOfValuesAndRefusals) {
  // The ceiling of TCPWINDOWSIZE depends on the release, so that row works out its expected value
  // from this.
  const bool w2k = psIsWin2000OrLater() != 0;
  // One string for the whole table, since the row keeps just its c_str() pointer. At 65 characters
  // the name is refused for its length with RC_OPT_INVALID, while a bad character gives
  // RC_OPT_INVALID_NODENAME.
  const std::string longName(65, 'n');
  const std::vector<HandlerCase> cases = {
      {"ERRORLOGRETENTION", "70000", RC_OPT_INVALID, nullptr},
      {"ERRORLOGRETENTION", "30,S", 0,
       [](auto&, optStruct* o) {
         EXPECT_EQ(o->v.errorlogretention, 30);
         EXPECT_EQ(o->errorLogRetMode, 'S');
       }},
      {"ERRORLOGRETENTION", "NO", 0,
       [](auto&, optStruct* o) { EXPECT_EQ(o->v.errorlogretention, 10000); }},
      // The days are stored before the refused second word.
      {"SCHEDLOGRETENTION", "12 X", RC_OPT_INVALID,
       [](auto&, optStruct* o) {
         EXPECT_EQ(o->v.schedlogretention, 12);
         // The refused word leaves the mode as it was.
         EXPECT_EQ(o->schedLogRetMode, 'D');
       }},
      {"TCPBUFFSIZE", "512", 0,
       [](auto&, optStruct* o) { EXPECT_EQ(o->v.tcpbuffsize, 524287u); }},
      {"TCPBUFFSIZE", "0", RC_OPT_INVALID, nullptr},
      {"TCPWINDOWSIZE", "4000", 0,
       [w2k](auto&, optStruct* o) {
         // A value above the ceiling is lowered and reported, not refused: 4000 KB becomes
         // 2048*1024 = 2097152 bytes, or 63*1024 = 64512 before Windows 2000.
         EXPECT_EQ(o->v.tcpwindowsize, (w2k ? 2048 : 63) * 1024);
         EXPECT_EQ(gMessages, std::vector<unsigned>{MSG_OPT_VALUE_CHANGED});
       }},
      {"SNAPSHOTFSIDLEWAIT", "5s,100ms", 0,
       [](auto&, optStruct* o) {
         // The first time is converted to milliseconds, 5 s giving 5000, and its unit is stored
         // beside it: 4 for seconds, 5 for milliseconds. A number without a unit is refused, as
         // the row with 1000 shows.
         EXPECT_EQ(o->v.snapshotfsidlewait, 5000u);
         EXPECT_EQ(o->idleWaitSecond, 100u);
         EXPECT_EQ(o->idleWaitUnit, 4u);
         EXPECT_EQ(o->idleWaitSecondUnit, 5u);
         EXPECT_EQ(o->idleWaitSecondGiven, 1);
       }},
      {"SNAPSHOTFSIDLEWAIT", "1s 5s", RC_OPT_INVALID, nullptr},
      {"SNAPSHOTFSIDLEWAIT", "1000", RC_OPT_INVALID, nullptr},
      {"DATEFORMAT", "0", RC_OPT_INVALID, nullptr},
      {"TIMEFORMAT", "5", RC_OPT_INVALID, nullptr},
      {"NUMBERFORMAT", "6", 0,
       [](auto&, optStruct* o) { EXPECT_EQ(o->v.numberformat, 6); }},
      {"NODENAME", "BAD*NAME", RC_OPT_INVALID_NODENAME, nullptr},
      {"NODENAME", "bad#name", RC_OPT_INVALID_NODENAME, nullptr},
      {"NODENAME", longName.c_str(), RC_OPT_INVALID, nullptr},
      {"NODENAME", "'open", RC_OPT_UNMATCHED_QUOTE, nullptr},
      {"ASNODENAME", "'open", RC_UNBALANCED_QUOTE, nullptr},
      {"ASNODENAME", "\"\"", RC_OPT_INVALID, nullptr},
      {"WEBPORTS", "1581,1582", 0,
       [](auto&, optStruct* o) {
         EXPECT_EQ(o->v.webports[0], 1581u);
         EXPECT_EQ(o->v.webports[1], 1582u);
       }},
      {"WEBPORTS", "0 40000", RC_OPT_INVALID, nullptr},
      {"MANAGEDSERVICES", "\"sched\"", 0,
       [](auto&, optStruct* o) { EXPECT_EQ(o->v.managedservices, 1); }},
      {"MANAGEDSERVICES", "sch", RC_OPT_INVALID, nullptr},
      {"MEMORYEFFICIENTBACKUP", "diskcachem", 0,
       [](auto&, optStruct* o) {
         // One word sets two fields, and "no" in the next row has to clear both, or the disk cache
         // method would outlive the option it belongs to.
         EXPECT_EQ(o->v.memoryefficientbackup, 1);
         EXPECT_EQ(o->diskCacheMethod, 1);
       }},
      {"MEMORYEFFICIENTBACKUP", "no", 0,
       [](auto&, optStruct* o) {
         EXPECT_EQ(o->v.memoryefficientbackup, 0);
         EXPECT_EQ(o->diskCacheMethod, 0);
       }},
      {"REVOKEREMOTEACCESS", "ACC", RC_OPT_INVALID, nullptr},
      {"COMMMETHOD", "V6TCP", 0, [](auto&, optStruct* o) { EXPECT_EQ(o->v.commmethod, 6); }},
      {"COMMMETHOD", "TC", RC_OPT_INVALID, nullptr},
      {"LANGUAGE", "FRENCH", 0,
       [](auto& t, optStruct* o) {
         // The language name sets three things together: the three-letter code, the message file
         // name built around it, and the flag that a language was given.
         EXPECT_EQ(host::toUtf8(o->languageCode), "fra");
         EXPECT_EQ(t.str(OPT_ID_LANGUAGE), "qscfra.txt");
         EXPECT_EQ(o->languageSet, 1);
       }},
      {"LANGUAGE", "klingon", RC_OPT_INVALID, nullptr},
      {"ERRORLOGNAME", "\"\"", 0,
       [](auto&, optStruct*) {
         // An empty quoted name is accepted with return code 0 and reported through a message
         // instead.
         EXPECT_EQ(gMessages, std::vector<unsigned>{MSG_OPT_ERRORLOG_TOKEN_BAD});
       }},
      {"ERRORLOGNAME", "c:\\logs\\err.log", 0,
       [](auto& t, optStruct* o) {
         EXPECT_EQ(t.str(OPT_ID_ERRORLOGNAME), "c:\\logs\\err.log");
         // The directory is the log name up to its last backslash, without the backslash.
         EXPECT_EQ(host::toUtf8(o->logDirCopy), "c:\\logs");
       }},
      {"SCHEDCMDEXCEPTION", "\"backup x\"", 0,
       [](auto&, optStruct* o) {
         // Stops this check before the dereference below when the list is empty.
         ASSERT_NE(o->v.schedcmdexception, nullptr);
         EXPECT_EQ(host::toUtf8(o->v.schedcmdexception->text), "backup x");
       }},
      {"PRENSCHEDULECMD", "\" starts blank\"", 0,
       [](auto& t, optStruct* o) {
         // A command that starts with a blank is not an error: the flag is set, and the command
         // text stays empty.
         EXPECT_EQ(o->preSchedCmdBlank, 1);
         EXPECT_EQ(o->preSchedCmdForm, 0);
         EXPECT_EQ(t.str(OPT_ID_PRENSCHEDULECMD), "");
       }},
      {"POSTSCHEDULECMD", "c:\\post.cmd", 0,
       [](auto& t, optStruct* o) {
         EXPECT_EQ(o->postSchedCmdForm, 1);
         EXPECT_EQ(t.str(OPT_ID_POSTSCHEDULECMD), "c:\\post.cmd");
         EXPECT_TRUE(gMessages.empty());  // not from a server: not logged
       }},
      {"DIRMC", "dirs", 0, [](auto& t, optStruct*) { EXPECT_EQ(t.str(OPT_ID_DIRMC), "DIRS"); }},
  };
  for (const HandlerCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    init(ctGUIBackup);  // every option of the table applies to the GUI
    // Cleared after init, so the message checks see what this one option caused.
    gMessages.clear();
    EXPECT_EQ(set(c.name, c.value), c.rc);
    if (c.check) c.check(*this, opt);
  }
}

// Options that depend on the Windows release, set on each release from NT 4
// to 7: system objects exist on 2000 and XP only, the system state from
// 2003 on, the snapshot options from 2000 on; the TCP window ceiling is 63
// KB before 2000.
TEST_F(OptHandlers, ReleaseDependentOptionsFollowTheirReleases) {
  struct Row {
    uint16_t major, minor;
    int systemObject, systemState, snapshot, windowKb;
  } rows[] = {
      {4, 0, RC_OPT_INVALID, RC_OPT_INVALID, RC_OPT_INVALID, 63},
      {5, 0, RC_OK, RC_OPT_INVALID, RC_OK, 2048},
      {5, 1, RC_OK, RC_OPT_INVALID, RC_OK, 2048},
      {5, 2, RC_OPT_INVALID, RC_OK, RC_OK, 2048},
      {6, 1, RC_OPT_INVALID, RC_OK, RC_OK, 2048},
  };
  // Reads opt when it is called, not when it is defined, because init replaces the block for each
  // release.
  auto domain = [this] {
    std::vector<std::string> names;
    for (const optListNode* n = opt->v.domain; n != nullptr; n = n->next)
      names.push_back(host::toUtf8(n->text));
    return names;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.major) + "." + std::to_string(r.minor));
    // Must come before init, so the block is built on the emulated release. Its destructor
    // restores the default release at the end of each pass.
    opttest::ScopedWindowsVersion release(r.major, r.minor);
    init(ctGUIBackup);
    EXPECT_EQ(set("DOMAIN", "SYSTEMOBJECT"), r.systemObject);
    // The exclusion is written in short form and follows the same release rule as the keyword
    // itself.
    EXPECT_EQ(set("DOMAIN", "-systemo"), r.systemObject);
    EXPECT_EQ(set("DOMAIN", "SYSTEMSTATE"), r.systemState);
    std::vector<std::string> want;
    if (r.systemObject == RC_OK) want.push_back("SYSTEMOBJECT");
    if (r.systemState == RC_OK) want.push_back("SYSTEMSTATE");
    // SYSTEMOBJECT is still listed after its exclusion was set. Exclusions are kept apart in
    // domainExclusions and not applied by the set path.
    EXPECT_EQ(domain(), want);
    EXPECT_EQ(opt->domainExclusions != nullptr, r.systemObject == RC_OK);

    EXPECT_EQ(set("SNAPSHOTCACHESIZE", "5"), r.snapshot);
    EXPECT_EQ(opt->v.snapshotcachesize, 5);  // stored before the refusal
    EXPECT_EQ(set("IMAGEGAPSIZE", "5m"), r.snapshot);
    EXPECT_EQ(set("SNAPSHOTFSIDLEWAIT", "5s"), r.snapshot);
    EXPECT_EQ(set("PRESNAPSHOTCMD", "c:\\snap.cmd"), r.snapshot);
    EXPECT_EQ(set("TCPWINDOWSIZE", "4000"), RC_OK);
    // 4000 KB is above both ceilings, so the expected value is the ceiling itself: 64512 bytes on
    // 4.0, 2097152 on the later releases.
    EXPECT_EQ(opt->v.tcpwindowsize, r.windowKb * 1024);
  }

  // ENABLELANFREE is skipped, changing nothing, on a release that is not NT.
  {
    opttest::ScopedWindowsVersion notNt(4, 10, false);
    init(ctGUIBackup);
    EXPECT_EQ(set("ENABLELANFREE", "YES"), RC_OK);
    EXPECT_FALSE(opt->v.enablelanfree);
  }
  // The emulated release ended with the block above. The same call now takes effect, so the skip
  // before was due to the platform.
  init(ctGUIBackup);
  EXPECT_EQ(set("ENABLELANFREE", "YES"), RC_OK);
  EXPECT_TRUE(opt->v.enablelanfree);
}

TEST_F(OptHandlers, NodeNamesAndTheVirtualNodeName) {
  ASSERT_EQ(set("NODENAME", "alpha"), 0);
  EXPECT_EQ(opt->nodeNameGiven, 1);
  // The virtual name must differ from a node name already given.
  EXPECT_EQ(set("VIRTUALNODENAME", "alpha"), RC_OPT_NODENAME_CONFLICT);

  init(ctCLBackup);
  // Both options are set first, so the zeros checked below show that VIRTUALNODENAME resets them.
  ASSERT_EQ(set("PASSWORDACCESS", "generate"), 0);
  ASSERT_EQ(set("ENCRYPTKEY", "save"), 0);
  ASSERT_EQ(set("VIRTUALNODENAME", "beta"), 0);
  // The virtual name takes the place of the node name, in upper case.
  EXPECT_EQ(text(OPT_ID_NODENAME), "BETA");
  EXPECT_EQ(opt->virtualNodeName, 1);
  EXPECT_EQ(opt->v.passwordaccess, 0);
  EXPECT_EQ(opt->v.encryptkey, 0);
  // NODENAME no longer replaces the virtual node name.
  ASSERT_EQ(set("NODENAME", "gamma"), 0);
  EXPECT_EQ(text(OPT_ID_NODENAME), "BETA");

  qsChar computer[16] = {};
  psGetComputerName(computer);
  // The computer name counts as taken even when no NODENAME was given. It depends on the machine,
  // so the check is skipped if none is returned.
  if (computer[0] != 0) {
    init(ctCLBackup);
    EXPECT_EQ(set("VIRTUALNODENAME", host::toUtf8(computer).c_str()),
              RC_OPT_NODENAME_CONFLICT);
  }

  init(ctCLBackup);
  // The source is set by hand and the value dispatched directly, to show that the option is
  // refused while a system file is being read.
  opt->currentSource = OPT_CUR_SYSTEM_FILE;
  EXPECT_EQ(optDispatchValue(opt, "delta", "VIRTUALNODENAME", 1, 1, 1,
                             OPT_ID_VIRTUALNODENAME),
            RC_OPT_SOURCE_NOT_ALLOWED);

  init(ctCLBackup);
  // From the editor an empty value is accepted, where the table above has it refused from a file.
  EXPECT_EQ(set("ASNODENAME", "\"\"", OPT_SRC_EDITOR), 0);
  EXPECT_EQ(set("ASNODENAME", "target"), 0);
  EXPECT_EQ(text(OPT_ID_ASNODENAME), "TARGET");
}

TEST_F(OptHandlers, ServerPushedCommandsAreLogged) {
  // Commands that come from the server leave a trace in the messages. The same kind of option set
  // from a file, as with POSTSCHEDULECMD above, logs nothing.
  ASSERT_EQ(optProcessOptionString(opt, "PRESCHEDULECMD c:\\pre.cmd", 1, OPT_SRC_SERVER),
            0);
  EXPECT_EQ(text(OPT_ID_PRESCHEDULECMD), "c:\\pre.cmd");
  EXPECT_EQ(gMessages, std::vector<unsigned>{OPT_MSG_SERVER_COMMAND_SET});

  gMessages.clear();
  // The snapshot commands are refused on releases before Windows 2000, so this half would fail
  // there.
  if (psIsWin2000OrLater()) {
    ASSERT_EQ(optProcessOptionString(opt, "PRESNAPSHOTCMD c:\\snap.cmd", 1,
                                     OPT_SRC_SERVER_FORCED),
              0);
    EXPECT_EQ(gMessages, std::vector<unsigned>{OPT_MSG_SERVER_COMMAND_SET});
    // With SRVPREPOSTSNAPDISABLED the server's command is ignored.
    ASSERT_EQ(set("SRVPREPOSTSNAPDISABLED", "yes"), 0);
    ASSERT_EQ(optProcessOptionString(opt, "POSTSNAPSHOTCMD c:\\x.cmd", 1,
                                     OPT_SRC_SERVER),
              0);
    // Ignored means return code 0 with the value still empty, so the server's string isn't treated
    // as an error.
    EXPECT_EQ(text(OPT_ID_POSTSNAPSHOTCMD), "");
    // The switch concerns commands from the server; one set locally is still stored.
    ASSERT_EQ(set("POSTSNAPSHOTCMD", "c:\\local.cmd"), 0);
    EXPECT_EQ(text(OPT_ID_POSTSNAPSHOTCMD), "c:\\local.cmd");
  }
}

TEST_F(OptHandlers, DomNodeIgnoresDuplicatesIgnoringCase) {
  init(ctCLBackup);
  ASSERT_EQ(set("DOMNODE", "node1 pw"), 0);
  // The first word is the name that is compared, so NODE1 repeats node1 despite the different
  // second word. The duplicate returns 0 and adds no entry, which leaves two nodes in the list.
  ASSERT_EQ(set("DOMNODE", "NODE1 other"), 0);
  ASSERT_EQ(set("DOMNODE", "node2"), 0);
  int n = 0;
  for (optListNode* p = opt->v.domnode; p; p = p->next) ++n;
  EXPECT_EQ(n, 2);
}

}  // namespace
