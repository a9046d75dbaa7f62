// The service utility library and its wrapper on the host root's service
// manager and on the sd-bus backend against the stand-in manager: the
// installed-services records, the unit a service gets, the order of the
// manager's calls, the account and password rules, the error texts.
#include "gui/wizards/service/qlnutil.h"

#include <gtest/gtest.h>

#include <cstring>

#include "comm/crypt/pswd_store.h"
#include "gui/wizards/service/util_wrapper.h"
#include "host/services/sdbus_service_manager.h"
#include "service_fixture.h"
#include "support/peers/fake_systemd_manager.h"

namespace {

using svctest::boxes;
using svctest::shown;

// Drives the service utility through QELUtilWrapper and checks what reaches the service manager,
// the stored settings and the message boxes. A test fills the slots of a DcgServiceParameters,
// connects the target, selects the options for a task and then installs or updates; the wrapper
// keeps the target between calls. Recorded manager calls and boxes pile up, so the loops clear
// what they check before each round. SdBusUtilTest takes the same path with the sd-bus manager in
// place of the fixture's, and the error-text test works on the message repository without a
// service.
class UtilTest : public svctest::ServiceTest {
 protected:
  // Installs name as kind from a fresh selection with the account given.
  int install(const std::u16string& name, int kind, const char16_t* user = u"LocalSystem",
              const char16_t* automatic = u"YES") {
    DcgServiceParameters p;
    p.set(DCG_SLOT_SERVICE_NAME, name.c_str());
    p.set(DCG_SLOT_ACCOUNT_USER, user);
    p.set(DCG_SLOT_AUTOMATIC_START, automatic);
    p.set(DCG_SLOT_OPTIONS_FILE, u"/etc/qel/qel.opt");
    p.set(DCG_SLOT_NODE_NAME, u"mynode");
    // The order matters: the target first, then the selection that hands the slots over, then the
    // action on it. The result of the connect is not checked here, because a failed one shows as a
    // failed install.
    wrapper.connectTarget(&p);
    wrapper.selectServiceOptions(name.c_str(), kind, DCG_TASK_INSTALL, &p);
    return wrapper.installService(name.c_str(), kind, &p);
  }

  QELUtilWrapper wrapper;
};

TEST_F(UtilTest, InstalledServicesAreListedAsRecordsOfTypeAndWideName) {
  ASSERT_EQ(install(u"QLN Scheduler", DCG_SERVICE_SCHEDULER), 1);
  ASSERT_EQ(install(u"QLN Client Acceptor", DCG_SERVICE_CLIENT_ACCEPTOR, u"LocalSystem", u"NO"), 1);
  uint8_t* list = nullptr;
  int count = -1;
  // The records come as one allocated block, which the caller gives back with FreeServicesList.
  ASSERT_EQ(GetInstalledServices(0, &list, &count, nullptr), 1);
  ASSERT_EQ(count, 2);
  // By name: the acceptor (type 1, on demand) first, then the scheduler
  // (type 0, automatic).
  std::vector<uint8_t> acceptor(1228, 0), scheduler(1228, 0);
  // Each record is 1228 bytes: the type in byte 0, the start type in byte 4 and the name from byte
  // 204 in 16-bit units, low byte first. The high bytes stay 0 for these ASCII names. The two
  // vectors start zeroed, so the comparison also demands that unused bytes are 0.
  acceptor[0] = 1;
  acceptor[4] = 3;
  scheduler[0] = 0;
  scheduler[4] = 2;
  const char* a = "QLN Client Acceptor";
  const char* s = "QLN Scheduler";
  for (size_t i = 0; a[i] != 0; ++i) acceptor[204 + 2 * i] = static_cast<uint8_t>(a[i]);
  for (size_t i = 0; s[i] != 0; ++i) scheduler[204 + 2 * i] = static_cast<uint8_t>(s[i]);
  EXPECT_EQ(std::vector<uint8_t>(list, list + 1228), acceptor);
  EXPECT_EQ(std::vector<uint8_t>(list + 1228, list + 2456), scheduler);
  FreeServicesList(list);

  std::vector<DString> names;
  wrapper.listInstalledServices(&names, &count, DCG_SERVICE_SCHEDULER | DCG_SERVICE_JOURNAL);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::u16string(names[0].wideStr()), u"QLN Scheduler");
  // names still holds the scheduler here, so the call must empty the vector and not add to it.
  wrapper.listInstalledServices(&names, &count, DCG_SERVICE_REMOTE_AGENT);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(names.empty());
}

TEST_F(UtilTest, AServiceIsAUnitOfItsTypesProgramRunAsItsAccount) {
  ASSERT_EQ(install(u"QLN Scheduler", DCG_SERVICE_SCHEDULER), 1);
  const std::string unit = host::serviceUnitName(u"QLN Scheduler");
  EXPECT_EQ(unitText(u"QLN Scheduler"),
            "[Unit]\n"
            "Description=QLN Scheduler\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/qel/bin/qelsched\" \"--service\" \"QLN Scheduler\"\n"
            "User=root\n"
            "Restart=on-failure\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  EXPECT_TRUE(manager.isEnabled(unit));
  // The file has to be written before the reload, and the manager reloaded before the unit is
  // enabled, since systemd learns of a new unit file by reloading.
  EXPECT_EQ(manager.calls(), (std::vector<std::string>{"write " + unit, "reload", "enable " + unit}));
  EXPECT_EQ(stored(u"QLN Scheduler", u"OptionsFile"), u"/etc/qel/qel.opt");
  EXPECT_EQ(stored(u"QLN Scheduler", u"NodeName"), u"mynode");

  // What cannot be installed leaves nothing behind, and says why.
  struct Row {
    const char* why;
    std::u16string name;
    int kind;
    const char16_t* user;
    int code;
  } rows[] = {
      {"installed already", u"QLN Scheduler", DCG_SERVICE_SCHEDULER, u"LocalSystem", QLN_ERR_EXISTS},
      {"no program for the type", u"QLN Journal Service", DCG_SERVICE_JOURNAL, u"LocalSystem",
       QLN_ERR_NO_PROGRAM},
      {"no such account", u"QLN Other", DCG_SERVICE_SCHEDULER, u"no-such-user-qel", QLN_ERR_ACCOUNT},
      {"another domain's account", u"QLN Other", DCG_SERVICE_SCHEDULER, u"OTHERDOM\\root",
       QLN_ERR_ACCOUNT},
  };
  // Without this setting the journal type has no program to run, which the second row needs.
  host::registry().deleteValue(host::RegHive::LocalMachine, host::kServiceSettingsKey,
                               u"JournalProgram");
  for (const Row& r : rows) {
    manager.clearCalls();
    boxes().clear();
    DcgServiceParameters p;
    p.set(DCG_SLOT_SERVICE_NAME, r.name.c_str());
    // A name with a backslash is split into two slots: OTHERDOM\root gives the domain OTHERDOM and
    // the user root. root is a valid account on this host, so the domain is what makes that row
    // fail.
    std::u16string user = r.user, domain;
    if (const size_t at = user.find(u'\\'); at != std::u16string::npos) {
      domain = user.substr(0, at);
      user = user.substr(at + 1);
    }
    p.set(DCG_SLOT_ACCOUNT_USER, user.c_str());
    p.set(DCG_SLOT_ACCOUNT_DOMAIN, domain.c_str());
    wrapper.connectTarget(&p);
    wrapper.selectServiceOptions(r.name.c_str(), r.kind, DCG_TASK_INSTALL, &p);
    EXPECT_EQ(wrapper.installService(r.name.c_str(), r.kind, &p), 0) << r.why;
    EXPECT_TRUE(manager.calls().empty()) << r.why;
    ASSERT_EQ(boxes().size(), 1u) << r.why;
    // The message number is 17064 plus the code. That holds for the codes in these rows but not
    // for all codes: the table in UtilErrorText gives 17113 for 33, not 17097. A new row with
    // another code may need its number spelled out.
    EXPECT_NE(boxes()[0].text.find(shown(17064 + r.code)), std::u16string::npos) << r.why;
  }
  EXPECT_FALSE(installed(u"QLN Other"));
  EXPECT_FALSE(installed(u"QLN Journal Service"));
}

TEST_F(UtilTest, ARemoteTargetReachesNothing) {
  DcgServiceParameters p;
  p.set(DCG_SLOT_ON_THIS_MACHINE, u"NO");
  p.set(DCG_SLOT_REMOTE_MACHINE, u"faraway");
  // The failed connect is not the end of the test: the calls after it must also do nothing instead
  // of falling back to this machine.
  EXPECT_EQ(wrapper.connectTarget(&p), 0);
  p.set(DCG_SLOT_SERVICE_NAME, u"QLN Scheduler");
  wrapper.selectServiceOptions(u"QLN Scheduler", DCG_SERVICE_SCHEDULER, DCG_TASK_INSTALL, &p);
  EXPECT_EQ(wrapper.installService(u"QLN Scheduler", DCG_SERVICE_SCHEDULER, &p), 0);
  EXPECT_TRUE(manager.calls().empty());
  EXPECT_FALSE(installed(u"QLN Scheduler"));
}

TEST_F(UtilTest, AStoredNodePasswordIsMarkedNeverCopiedAndKeptByTheMark) {
  char key[PSWD_KEY_TEXT_CHARS + 1] = {};
  psMakePswdKey(key, u"mynode");
  // The key is made from the node name that install() puts into its slot, so the service finds
  // this password as its own.
  ASSERT_EQ(psWritePswdFile(PSWD_KIND_NODE, nullptr, key, "Secret-42", u"mynode", u"", nullptr), 0);
  ASSERT_EQ(install(u"QLN Scheduler", DCG_SERVICE_SCHEDULER), 1);

  DcgServiceParameters p;
  ASSERT_EQ(wrapper.loadServiceIntoParameters(u"QLN Scheduler", &p), 1);
  wrapper.readBackParameters(DCG_TASK_UPDATE, &p, opt);
  EXPECT_EQ(std::u16string(p.get(DCG_SLOT_NODE_PASSWORD).wideStr()), kQlnPasswordUnchanged);
  for (int n = 0; n < DCG_SLOT_COUNT; ++n)
    EXPECT_EQ(std::u16string(p.get(n).wideStr()).find(u"Secret-42"), std::u16string::npos) << n;
  // The library's own parameter block is a second place where the password could stand, so it is
  // checked besides the slots.
  const qlnServiceParameters* block = getServiceParametersHandle();
  EXPECT_EQ(block->password1[0], 0);
  EXPECT_EQ(block->password2[0], 0);

  // The mark stores nothing; a new password replaces the stored one; the
  // account's password is kept nowhere.
  auto update = [&](const char16_t* node, const char16_t* account) {
    // The marks are cleared first, so the two passwords set next are what counts as changed.
    p.clearChanged();
    p.set(DCG_SLOT_NODE_PASSWORD, node);
    p.set(DCG_SLOT_ACCOUNT_PASSWORD, account);
    wrapper.connectTarget(&p);
    wrapper.selectServiceOptions(u"QLN Scheduler", DCG_SERVICE_SCHEDULER, DCG_TASK_UPDATE, &p);
    return wrapper.updateService(u"QLN Scheduler", DCG_SERVICE_SCHEDULER, &p);
  };
  auto storedPassword = [&] {
    // The buffer starts zeroed, so a read that fills in nothing gives an empty string and fails
    // the comparison.
    char out[PSWD_MAX_CHARS + 1] = {};
    psReadPswdFile(PSWD_KIND_NODE, nullptr, key, out, nullptr, u"mynode", u"", nullptr, 0);
    return std::string(out);
  };
  p.set(DCG_SLOT_ACCOUNT_USER, u"LocalSystem");
  EXPECT_EQ(update(kQlnPasswordUnchanged, u""), 1);
  EXPECT_EQ(storedPassword(), "Secret-42");
  EXPECT_EQ(update(u"Other-7", u"AccountSecret-9"), 1);
  EXPECT_EQ(storedPassword(), "Other-7");
  std::vector<std::u16string> values;
  host::registry().listValues(host::RegHive::LocalMachine,
                              std::u16string(host::kServiceSettingsKey) + u"\\QLN Scheduler\\Parameters",
                              &values);
  // Every value under the service's Parameters key is searched, so the account password may not
  // turn up under another name either.
  for (const std::u16string& v : values)
    EXPECT_EQ(stored(u"QLN Scheduler", v.c_str()).find(u"AccountSecret-9"), std::u16string::npos);
}

TEST_F(UtilTest, AnAccountIsChangedOnlyWhenItsSlotsChangedAndAsTheWizardNamesIt) {
  ASSERT_EQ(install(u"QLN Scheduler", DCG_SERVICE_SCHEDULER), 1);
  struct Row {
    const char* why;
    const char16_t* user;   // null: slot 13 not changed
    int result;
    const char* unitUser;   // after
    unsigned box;           // 7419, 7420, or none
  } rows[] = {
      {"nothing changed", nullptr, 1, "User=root\n", 0},
      {"a local user", u"nobody", 1, "User=nobody\n", 7419},
      {"the system account", u"LocalSystem", 1, "User=root\n", 7419},
      {"no such user", u"no-such-user-qel", 0, "User=root\n", 7420},
  };
  // The rows build on each other: each starts from the unit the row before left, so the last one
  // expects root because the third put it back.
  for (const Row& r : rows) {
    boxes().clear();
    manager.clearCalls();
    DcgServiceParameters p;
    ASSERT_EQ(wrapper.loadServiceConfiguration(u"QLN Scheduler", &p), 1);
    wrapper.readBackParameters(DCG_TASK_UPDATE, &p, opt);
    // Reading back fills the slots, so the marks are cleared after it; otherwise the account could
    // count as changed in the first row. No connect is needed in this loop, as install() already
    // made one on the same wrapper.
    p.clearChanged();
    if (r.user != nullptr) p.set(DCG_SLOT_ACCOUNT_USER, r.user);
    wrapper.selectServiceOptions(u"QLN Scheduler", DCG_SERVICE_SCHEDULER, DCG_TASK_UPDATE, &p);
    EXPECT_EQ(wrapper.updateService(u"QLN Scheduler", DCG_SERVICE_SCHEDULER, &p), r.result) << r.why;
    EXPECT_NE(unitText(u"QLN Scheduler").find(r.unitUser), std::string::npos) << r.why;
    const bool wrote = !manager.calls().empty() && manager.calls()[0].rfind("write", 0) == 0;
    // A write as the first call goes with box 7419; the refused user gives 7420 and leaves the
    // unit file alone.
    EXPECT_EQ(wrote, r.box == 7419) << r.why;
    if (r.box == 0) {
      EXPECT_TRUE(boxes().empty()) << r.why;
    } else {
      ASSERT_FALSE(boxes().empty()) << r.why;
      EXPECT_EQ(boxes()[0].text, shown(r.box)) << r.why;
    }
  }
  std::u16string account;
  host::regGetString(host::RegHive::LocalMachine,
                     std::u16string(host::kServiceSettingsKey) + u"\\QLN Scheduler", u"Account",
                     &account);
  // The name that failed in the last row must not have replaced the account in the settings.
  EXPECT_EQ(account, u"LocalSystem");
}

TEST(UtilErrorText, WordsEachCodeAsItsMessage) {
  nlsCreateObject(nullptr, 0);
  const char* build = std::getenv("QEL_BUILD_DIR");
  // No fixture sets up messages here, so the test opens the repository below the build directory,
  // or below the current one when QEL_BUILD_DIR is not set.
  ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit,
                             (std::string(build != nullptr ? build : ".") + "/generated").c_str(),
                             nullptr),
            0);
  auto text = [](unsigned n, const qsChar* insert = u"") {
    qsChar* p = nullptr;
    nlMessageW(&p, n, insert);
    // The text is copied before nlFreeW releases it; a missing message becomes an empty string.
    std::u16string s = p != nullptr ? p : u"";
    nlFreeW(p);
    return s;
  };
  struct Row {
    int code;
    unsigned message;
  } rows[] = {{0, 17064},  {32, 17096}, {33, 17113}, {34, 17097}, {38, 17099}, {39, 17102},
              {44, 17107}, {45, 17108}, {46, 17108}, {47, 17095}, {51, 17112}, {53, 17113},
              {-1, 17113}, {999, 17113}};
  // Unknown codes such as -1 and 999 share message 17113 with 33 and 53.
  for (const Row& r : rows) EXPECT_EQ(std::u16string(utilErrorText(r.code)), text(r.message)) << r.code;
  EXPECT_EQ(std::u16string(utilErrorText(52)), text(1396, u"qxierror.log"));
  EXPECT_NE(std::u16string(utilErrorText(52)).find(u"qxierror.log"), std::u16string::npos);

  // An event with show 0 shows nothing; 1 and 2 (as 16-bit values) do.
  boxes().clear();
  qsSetMessageBoxHandler(svctest::recordBox);
  utilProgress(12, 0, u"3", nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(boxes().empty());
  // 0x10001 is 65537, but its low 16 bits are 1, so the box must appear. The insert 3 is an error
  // code and selects 17064 + 3 = 17067.
  utilProgress(12, 0x10001, u"3", nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].kind, QS_BOX_ERROR);
  EXPECT_NE(boxes()[0].text.find(text(17067)), std::u16string::npos);
  EXPECT_EQ(utilProgressText(12, 0, u"43", nullptr, nullptr, nullptr, nullptr), text(17126));
  EXPECT_EQ(utilProgressText(99, 0, nullptr, nullptr, nullptr, nullptr, nullptr), text(17151));
  EXPECT_EQ(utilProgressText(13, 0, u"S", u"0", u"P", u"A", u"automatic").rfind(
                u"\n\nInstalling QLN Client Service:\n\n", 0),
            0u);
  qsSetMessageBoxHandler(nullptr);
  nlsTerm();
  nlsFreeObject();
  // Leaves a fresh message object for tests that follow in the same process.
  nlsCreateObject(nullptr, 0);
}

// The utility on the real manager's sd-bus backend, the stand-in manager
// at the other end of a socket pair.
class SdBusUtilTest : public svctest::ServiceTest {
 protected:
  void SetUp() override {
    svctest::ServiceTest::SetUp();
    const std::string units = root.path() + "/units";
    ASSERT_EQ(host::makeDirs(units), 0u);
    ASSERT_EQ(host::regSetString(host::RegHive::LocalMachine, host::kServiceSettingsKey,
                                 u"UnitDirectory", host::toUtf16(units)),
              0u);
    systemd = std::make_unique<qeltest::FakeSystemdManager>(units);
    real.reset(host::peerServiceManager(systemd->takeClientFd(), 2'000'000));
    host::setServiceManager(real.get());
  }
  void TearDown() override {
    host::setServiceManager(nullptr);
    real.reset();
    systemd.reset();
    svctest::ServiceTest::TearDown();
  }
  std::unique_ptr<qeltest::FakeSystemdManager> systemd;
  std::unique_ptr<host::ServiceManager> real;
};

TEST_F(SdBusUtilTest, InstallStartStopAndRemoveAskTheManagerInOrder) {
  const std::u16string name = u"QLN Client Acceptor";
  const std::string unit = "qel-QLN\\x20Client\\x20Acceptor.service";
  QELUtilWrapper wrapper;
  DcgServiceParameters p;
  p.set(DCG_SLOT_SERVICE_NAME, name.c_str());
  p.set(DCG_SLOT_ACCOUNT_USER, u"LocalSystem");
  p.set(DCG_SLOT_AUTOMATIC_START, u"YES");
  p.set(DCG_SLOT_HTTP_PORT, u"1581");
  wrapper.connectTarget(&p);
  wrapper.selectServiceOptions(name.c_str(), DCG_SERVICE_CLIENT_ACCEPTOR, DCG_TASK_INSTALL, &p);
  ASSERT_EQ(wrapper.installService(name.c_str(), DCG_SERVICE_CLIENT_ACCEPTOR, &p), 1);
  EXPECT_EQ(root.read("units/" + unit),
            "[Unit]\n"
            "Description=QLN Client Acceptor\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/qel/bin/qelcad\" \"--service\" \"QLN Client Acceptor\"\n"
            "User=root\n"
            "Restart=on-failure\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  EXPECT_EQ(stored(name, u"HttpPort"), u"1581");
  EXPECT_EQ(wrapper.startService(name.c_str()), 1);
  EXPECT_TRUE(systemd->isActive(unit));
  EXPECT_EQ(wrapper.startService(name.c_str()), 1);  // runs already: no second start
  EXPECT_EQ(wrapper.removeService(name.c_str()), 1);
  EXPECT_FALSE(systemd->isActive(unit));
  EXPECT_FALSE(systemd->isEnabled(unit));
  EXPECT_FALSE(installed(name));
  // Subscribe comes before StartUnit so that the end of the start job is not missed, and it is not
  // repeated for the stop. The second start adds only the two state queries. Removal stops the
  // running unit, disables it and reloads.
  EXPECT_EQ(systemd->calls(),
            (std::vector<std::string>{
                "Reload", "EnableUnitFiles " + unit,                                   // install
                "GetUnit " + unit, "ActiveState " + unit, "Subscribe",                 // start
                "StartUnit " + unit + " replace",
                "GetUnit " + unit, "ActiveState " + unit,                              // started
                "GetUnit " + unit, "ActiveState " + unit, "StopUnit " + unit + " replace",  // remove
                "DisableUnitFiles " + unit, "Reload"}));
  EXPECT_TRUE(boxes().empty());
}

TEST_F(SdBusUtilTest, ARefusedStartShowsItsMessage) {
  const std::u16string name = u"QLN Scheduler";
  QELUtilWrapper wrapper;
  DcgServiceParameters p;
  p.set(DCG_SLOT_SERVICE_NAME, name.c_str());
  p.set(DCG_SLOT_ACCOUNT_USER, u"LocalSystem");
  wrapper.connectTarget(&p);
  wrapper.selectServiceOptions(name.c_str(), DCG_SERVICE_SCHEDULER, DCG_TASK_INSTALL, &p);
  ASSERT_EQ(wrapper.installService(name.c_str(), DCG_SERVICE_SCHEDULER, &p), 1);
  for (const char* how : {"job", "refusal"}) {
    boxes().clear();
    // One failure is a job that is accepted and then ends as failed, the other a call refused
    // outright; the user sees the same message for both.
    if (std::strcmp(how, "job") == 0) systemd->endNextJob("StartUnit", "failed");
    else systemd->refuseNext("StartUnit", "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(wrapper.startService(name.c_str()), 0) << how;
    ASSERT_EQ(boxes().size(), 1u) << how;
    EXPECT_EQ(boxes()[0].text, shown(24466)) << how;
    EXPECT_EQ(boxes()[0].kind, QS_BOX_ERROR) << how;
  }
}

}  // namespace
