// The wiring of the layers: after start-up every member of every service
// table is registered, except those named in client_modules.cpp's list of
// members whose subsystems are not built yet; and a registration keeps the
// members it does not give.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/control/backup_services.h"
#include "client/client_modules.h"
#include "comm/crypt/crypt_sess_services.h"
#include "comm/methods/qln_method.h"
#include "common/util/event_collector.h"
#include "common/util/mem.h"
#include "fileio/names/fs_names.h"
#include "fileio/names/fs_services.h"
#include "fileio/ops/fio_ops.h"
#include "options/opt_block.h"
#include "options/opt_fs_services.h"
#include "options/opt_struct.h"
#include "options/policy_set.h"
#include "platform/clm_checks.h"
#include "platform/sys_info.h"
#include "session/verbs/cu_insert_services.h"
#include "support/temp_dir.h"
#include "vss/names/vss_fs_names.h"

namespace {

// The members still unbuilt that the list does not name, and the names on
// the list that are built now; both must be empty.
void expectOnlyTheListedUnbuilt(const std::vector<std::string>& unbuilt) {
  std::set<std::string> listed;
  for (const qsUnbuiltServiceMember& m : qsUnbuiltServiceMembers()) {
    EXPECT_TRUE(listed.insert(m.member).second) << m.member << " is on the list twice";
    EXPECT_NE(std::string(m.subsystem), "") << m.member << " names no subsystem";
  }
  std::set<std::string> seen(unbuilt.begin(), unbuilt.end());
  for (const std::string& m : unbuilt)
    EXPECT_TRUE(listed.count(m))
        << m << " is still the not-built answer after start-up: register it in "
        << "qsRegisterServiceTables, or name it with its subsystem in qsUnbuiltServiceMembers";
  for (const std::string& m : listed)
    EXPECT_TRUE(seen.count(m)) << m << " is registered now: take it off qsUnbuiltServiceMembers";
}

std::vector<std::string> unbuiltAfterRealStartUp(const std::string& dir) {
  std::filesystem::copy_file(QEL_GENERATED_DIR "/qscenu.txt", dir + "/qscenu.txt");
  const std::string opt = dir + "/qel.opt";
  if (FILE* f = std::fopen(opt.c_str(), "w")) {
    std::fprintf(f, "ERRORLOGNAME %s/qelerror.log\nTESTFLAGS SKIPSYSTEMEXCLUDE\n", dir.c_str());
    std::fclose(f);
  }
  const std::string cmd = "cd '" + dir + "' && QEL_DIR='" + dir + "' QEL_LOG='" + dir + "' '" +
                          QEL_CLIENTINIT_BIN + "' --unbuilt '-OPTFILE=" + opt + "' 2>&1";
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char line[512];
  bool started = false;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (s.rfind("init=0 ", 0) == 0) started = true;
    if (s.rfind("unbuilt=", 0) == 0) out.push_back(s.substr(8));
  }
  EXPECT_EQ(pclose(p), 0);
  EXPECT_TRUE(started) << "the client did not start";
  return out;
}

}  // namespace

TEST(ServiceTablesTest, AfterStartUpOnlyTheListedMembersAreNotBuilt) {
  qeltest::TempDir dir;
  expectOnlyTheListedUnbuilt(unbuiltAfterRealStartUp(dir.path()));
}

TEST(ServiceTablesTest, TheOneEntryWiresWhatStartUpWires) {
  std::vector<std::string> before = qsServiceMembersNotBuilt();
  qsRegisterServiceTables();
  expectOnlyTheListedUnbuilt(qsServiceMembersNotBuilt());
  // Registering again changes nothing.
  std::vector<std::string> once = qsServiceMembersNotBuilt();
  qsRegisterServiceTables();
  EXPECT_EQ(qsServiceMembersNotBuilt(), once);
  EXPECT_GT(before.size(), once.size());
}

// Once the layers are wired, every look at the system record takes its
// option-derived fields from the process's option block; a service never
// prompts before replacing a file.
// The file layer's system-state file space is named by the VSS layer once
// the tables are registered, and reads back as the system state.
TEST(ServiceTablesTest, TheSystemStateFileSpaceIsNamedByTheVssLayer) {
  qsRegisterServiceTables();
  std::u16string name(PS_UNC_NAME_CHARS, u'\0');
  ASSERT_EQ(psGetSystemStateFsName(name.data()), 0);
  name.resize(std::char_traits<char16_t>::length(name.c_str()));
  const size_t first = name.find(u'\\');
  ASSERT_NE(first, std::u16string::npos);
  EXPECT_GT(first, 0u);
  EXPECT_EQ(name.substr(first), u"\\SystemState\\NULL\\System State\\SystemState");
  int isSystemState = 0;
  EXPECT_EQ(vssIsSystemStateFS(name.c_str(), &isSystemState), 0);
  EXPECT_EQ(isSystemState, 1);
  EXPECT_EQ(psIsSystemStateFsName(name.c_str()), 1);
}

// The backup engine's abort of a failed VSS backup reaches the VSS layer
// (it answered 991, and no writer learnt of the failure).
TEST(ServiceTablesTest, AFailedVssBackupIsAbortedByTheVssLayer) {
  qsRegisterServiceTables();
  EXPECT_EQ(baSvc().vssAbortBackup(nullptr), 0);
}

TEST(ServiceTablesTest, TheSystemRecordFollowsTheOptionBlock) {
  qsRegisterServiceTables();
  optStruct* saved = optGetGlobalOptions();
  auto block = std::make_unique<optStruct>();
  optStruct* opt = optInitClient(block.get(), ctCLBackup);
  optSetGlobalOptions(opt);
  struct Case {
    int32_t runAsService, replace, unicodeNames;
    int service;
    int32_t replaceAfter;
    int unicodeMode;
  } cases[] = {
      // REPLACE: 1 PROMPT, 2 YES, 3 NO, 4 ALL.
      {0, 1, 1, 0, 1, 1},  // no service: PROMPT stays
      {1, 1, 0, 1, 3, 0},  // a service: PROMPT becomes NO
      {1, 2, 1, 1, 2, 1},
      {0, 4, 0, 0, 4, 0},
      {1, 4, 1, 1, 4, 1},
  };
  for (const Case& c : cases) {
    opt->v.runasservice = c.runAsService;
    opt->v.replace = c.replace;
    opt->v.useunicodefilenames = c.unicodeNames;
    EXPECT_EQ(psGetSysInfo()->bRunningAsService, c.service) << c.runAsService << " " << c.replace;
    EXPECT_EQ(opt->v.replace, c.replaceAfter) << c.runAsService << " " << c.replace;
    EXPECT_EQ(fioGetUnicodeFilenameMode(), c.unicodeMode) << c.unicodeNames;
  }
  // Without an option block the record keeps what the last one gave.
  optSetGlobalOptions(nullptr);
  EXPECT_EQ(psGetSysInfo()->bRunningAsService, 1);
  EXPECT_EQ(fioGetUnicodeFilenameMode(), 1);
  optSetGlobalOptions(saved);
  optDeleteOptions(opt);
}

namespace {
int answer7(Sess*, int) { return 7; }
int answer8(Sess*) { return 8; }
int zeroNodes() { return 0; }
int buildName(const std::u16string&, const std::u16string&, const std::u16string&,
              const std::u16string&, const std::u16string&, std::u16string*) {
  return 0;
}
int bypass(int) { return 1; }
int domain(Sess*, qsChar*, size_t) { return 0; }
int start5() { return 5; }
void stop5() {}
void stopOther() {}
void lockS(Sess*) {}
int logEv(int, Sess*, int, const qsChar*, const qsChar*, const qsChar*) { return 0; }
int caseOn(const qsChar*) { return 1; }
int makePath(const qsChar*) { return 0; }
}  // namespace

// Each kind of table keeps what an earlier registration gave when a later
// one gives only part of it; null (or the reset) alone takes members away.
TEST(ServiceTablesTest, APartialRegistrationKeepsTheMembersItLeavesOut) {
  {  // a table kept by pointer, registered whole then in part
    clmRegisterServices(nullptr);
    clmServices first{};
    first.serverHas = answer7;
    first.proxyOn = answer8;
    clmRegisterServices(&first);
    clmServices second{};
    second.clusterNodeActive = zeroNodes;
    clmRegisterServices(&second);
    EXPECT_EQ(clmServicesInForce().serverHas, &answer7);
    EXPECT_EQ(clmServicesInForce().proxyOn, &answer8);
    EXPECT_EQ(clmServicesInForce().clusterNodeActive, &zeroNodes);
    clmRegisterServices(nullptr);
    EXPECT_EQ(clmServicesInForce().serverHas, nullptr);
  }
  {  // a table with not-built stubs, registered from two layers
    optResetFsServices();
    optFsServices a;
    a.fsIsCaseSensitive = caseOn;
    optRegisterFsServices(a);
    optFsServices b;
    b.makePath = makePath;
    optRegisterFsServices(b);
    EXPECT_EQ(optFs().fsIsCaseSensitive, &caseOn);
    EXPECT_EQ(optFs().makePath, &makePath);
    EXPECT_EQ(optFs().initCluster, optNotBuiltFsServices().initCluster);
    optResetFsServices();
    EXPECT_EQ(optFs().makePath, optNotBuiltFsServices().makePath);
  }
  {  // the insert verbs' names and the file layer's HSM member
    cuResetInsertServices();
    cuInsertServices names;
    names.domainName = domain;
    cuRegisterInsertServices(names);
    cuInsertServices hsm;
    hsm.bypassRecogCheck = bypass;
    cuRegisterInsertServices(hsm);
    EXPECT_EQ(cuInsert().domainName, &domain);
    EXPECT_EQ(cuInsert().bypassRecogCheck, &bypass);
    cuResetInsertServices();
  }
  {  // a table behind an atomic pointer
    fsRegisterUpperServices(nullptr);
    fsUpperServices u;
    u.buildVssFsName = buildName;
    fsRegisterUpperServices(&u);
    fsUpperServices none;
    fsRegisterUpperServices(&none);
    EXPECT_EQ(fsUpperServicesInForce().buildVssFsName, &buildName);
    fsRegisterUpperServices(nullptr);
    EXPECT_EQ(fsUpperServicesInForce().buildVssFsName, nullptr);
  }
  {  // hooks under a lock: the stop alone replaces the stop
    qlnSetServerHooks(nullptr);
    const qlnServerHooks both = {start5, stop5};
    qlnSetServerHooks(&both);
    const qlnServerHooks stopOnly = {nullptr, stopOther};
    qlnSetServerHooks(&stopOnly);
    EXPECT_EQ(qlnServerHooksInForce().start, &start5);
    EXPECT_EQ(qlnServerHooksInForce().stop, &stopOther);
    qlnSetServerHooks(nullptr);
  }
  {  // a table copied under a lock: a table without its send keeps the send
    evRegisterCollectorServices(nullptr);
    evCollectorServices full;
    full.logEvent = logEv;
    full.lockSession = lockS;
    evRegisterCollectorServices(&full);
    evCollectorServices lockOnly;
    lockOnly.unlockSession = lockS;
    evRegisterCollectorServices(&lockOnly);
    EXPECT_EQ(evCollectorServicesInForce().logEvent, &logEv);
    EXPECT_EQ(evCollectorServicesInForce().unlockSession, &lockS);
    evRegisterCollectorServices(nullptr);
  }
  {  // the allocator's reports: a trace alone keeps the error log
    memSetReportHooks(nullptr);
    const MemReportHooks defaults = memDefaultReportHooks();
    MemReportHooks traceOnly{};
    traceOnly.trace = [](const char*, int, const char*) {};
    memSetReportHooks(&traceOnly);
    EXPECT_EQ(memReportHooksInForce().errorLog, defaults.errorLog);
    EXPECT_NE(memReportHooksInForce().trace, defaults.trace);
    memSetReportHooks(nullptr);
    EXPECT_EQ(memReportHooksInForce().trace, defaults.trace);
  }
}
