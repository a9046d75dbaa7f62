// The client's services as systemd units: names escaped as systemd.unit
// escapes them, the unit file's bytes (and what it refuses to write), the
// real manager over sd-bus against the stand-in manager of tests/support,
// and the host root's stand-in.
#include "host/services/service_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/file_system.h"
#include "host/host_root.h"
#include "host/registry.h"
#include "host/services/host_root_service_manager.h"
#include "host/services/sdbus_service_manager.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "support/peers/fake_systemd_manager.h"
#include "support/temp_dir.h"

namespace {

// Follows a service from its name to a running systemd unit. serviceUnitName makes the unit's file
// name, serviceUnitText builds the file's text or refuses it, and a ServiceManager writes the
// file, reloads, enables, starts and stops it. The fixture runs the sd-bus manager against a fake
// that records the calls it gets and can be told to refuse one or to end its job badly. The last
// test runs the manager that keeps units under the host root and needs no bus. Host root and
// registry settings are shared by the whole process, so each test that sets the root clears it
// again.
TEST(ServiceUnitNames, AreEscapedAsSystemdEscapesThem) {
  // A slash becomes a plain hyphen, so a hyphen in the name has to be escaped or "x/y" and "x-y"
  // would share a unit. A dot is escaped at the start only, and other characters go byte by byte
  // in UTF-8: U+00DC gives \xc3\x9c.
  struct Row {
    std::u16string service;
    std::string unit;
  } rows[] = {
      {u"QLN Client Acceptor", "qel-QLN\\x20Client\\x20Acceptor.service"},
      {u"QLN Journal Service", "qel-QLN\\x20Journal\\x20Service.service"},
      {u"a-b_c.d:e", "qel-a\\x2db_c.d:e.service"},
      {u".dot", "qel-\\x2edot.service"},
      {u"x/y", "qel-x-y.service"},
      {u"\u00dcber 100%", "qel-\\xc3\\x9cber\\x20100\\x25.service"},
  };
  for (const Row& r : rows) EXPECT_EQ(host::serviceUnitName(r.service), r.unit);
}

// The whole text is compared, so the order of sections and directives counts too. Each argument
// has quotes of its own, which keeps the blanks of the service name inside one argument.
TEST(ServiceUnitText, ForTheClientAcceptorIsThisFile) {
  host::ServiceUnit unit;
  unit.serviceName = u"QLN Client Acceptor";
  unit.program = "/opt/qel/bin/qelcad";
  unit.arguments = {"--service", "QLN Client Acceptor"};
  unit.user = "root";
  std::string text;
  ASSERT_EQ(host::serviceUnitText(unit, &text), 0u);
  EXPECT_EQ(text,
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
}

// systemd expands % specifiers and, in ExecStart, $ variables, so both characters are doubled.
// Quotes and backslashes get a backslash: the argument $HOME\x is written as "$$HOME\\x" and
// reaches the program as it was given.
TEST(ServiceUnitText, TakesSpecifiersQuotesAndVariablesLiterally) {
  host::ServiceUnit unit;
  unit.serviceName = u"Cost 100%";
  unit.program = "/opt/my \"qel\"/sched";
  unit.arguments = {"$HOME\\x", "50%"};
  unit.user = "svc-qel.1";
  std::string text;
  ASSERT_EQ(host::serviceUnitText(unit, &text), 0u);
  EXPECT_NE(text.find("Description=Cost 100%%\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ExecStart=\"/opt/my \\\"qel\\\"/sched\" \"$$HOME\\\\x\" \"50%%\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("User=svc-qel.1\n"), std::string::npos);
}

// Each row spoils one field and leaves the others acceptable, so the refusal can be put down to
// that field. A line end matters most: what follows it would be read as a directive of its own.
TEST(ServiceUnitText, RefusesWhatWouldAddADirectiveOrRunElsewhere) {
  struct Row {
    const char* why;
    std::u16string name;
    std::string program;
    std::string argument;
    std::string user;
  } rows[] = {
      {"a line end in the name", u"QLN\nExecStartPre=/bin/sh", "/bin/true", "", "root"},
      {"a backslash in the name", u"QLN\\", "/bin/true", "", "root"},
      {"an empty name", u"", "/bin/true", "", "root"},
      {"a relative program", u"QLN", "bin/true", "", "root"},
      {"no program", u"QLN", "", "", "root"},
      {"a line end in an argument", u"QLN", "/bin/true", "a\nUser=root", "root"},
      {"a line end in the user", u"QLN", "/bin/true", "", "bob\nUser=root"},
      {"a domain in the user", u"QLN", "/bin/true", "", "DOM\\bob"},
      {"a blank in the user", u"QLN", "/bin/true", "", "bob smith"},
      {"no user", u"QLN", "/bin/true", "", ""},
      {"an option as user", u"QLN", "/bin/true", "", "-root"},
  };
  for (const Row& r : rows) {
    host::ServiceUnit unit;
    unit.serviceName = r.name;
    unit.program = r.program;
    // An empty column means no argument at all, not an empty one.
    if (!r.argument.empty()) unit.arguments = {r.argument};
    unit.user = r.user;
    // A refusal must leave the caller's text as it was, so it starts with a value that can be
    // recognised.
    std::string text = "untouched";
    EXPECT_EQ(host::serviceUnitText(unit, &text), host::kErrInvalidParameter) << r.why;
    EXPECT_EQ(text, "untouched") << r.why;
  }
}

// The real manager talking to the stand-in manager over a socket pair,
// its units in a directory of the test's own.
class SdBusManagerTest : public ::testing::Test {
 protected:
  // The order matters: the root comes first because the directory and the registry key are made
  // under it, and the key must exist before the setting is stored. The fake is built before the
  // manager, which talks over the fake's client descriptor.
  void SetUp() override {
    host::setHostRoot(root_.path());
    ASSERT_EQ(host::makeDirs(units()), 0u);
    ASSERT_EQ(host::registry().createKey(host::RegHive::LocalMachine, host::kServiceSettingsKey), 0u);
    setSetting(u"UnitDirectory", units());
    systemd_ = std::make_unique<qeltest::FakeSystemdManager>(units());
    manager_.reset(host::peerServiceManager(systemd_->takeClientFd(), 2'000'000));
  }
  // The manager goes before the fake it talks to, and the root is cleared while its directory
  // still exists.
  void TearDown() override {
    manager_.reset();
    systemd_.reset();
    host::setHostRoot("");
  }
  // A failed ASSERT returns from this helper only; the calling test goes on with the setting
  // unchanged.
  void setSetting(std::u16string_view name, const std::string& value) {
    ASSERT_EQ(host::regSetString(host::RegHive::LocalMachine, host::kServiceSettingsKey, name,
                                 host::toUtf16(value)),
              0u);
  }
  std::string units() const { return root_.path() + "/units"; }

  // Declared first and so destroyed last, after the manager and the fake that use its directory.
  qeltest::TempDir root_;
  std::unique_ptr<qeltest::FakeSystemdManager> systemd_;
  std::unique_ptr<host::ServiceManager> manager_;
};

TEST_F(SdBusManagerTest, AsksTheManagerForEachStepInOrder) {
  const std::string unit = host::serviceUnitName(u"QLN Client Acceptor");
  EXPECT_EQ(manager_->unitDirectory(), units());
  // Writing the file involves no bus call: the recorded list below starts with Reload.
  ASSERT_EQ(manager_->writeUnit(unit, "[Unit]\n"), 0u);
  EXPECT_EQ(root_.read("units/" + unit), "[Unit]\n");
  EXPECT_EQ(manager_->reload(), 0u);
  EXPECT_EQ(manager_->enable(unit), 0u);
  EXPECT_TRUE(systemd_->isEnabled(unit));
  // The first start subscribes before it queues the job, since systemd sends its job signals to
  // subscribed clients. The later stop does not subscribe again.
  EXPECT_EQ(manager_->start(unit), 0u);
  bool active = false;
  EXPECT_EQ(manager_->isActive(unit, &active), 0u);
  EXPECT_TRUE(active);
  EXPECT_EQ(manager_->stop(unit), 0u);
  EXPECT_EQ(manager_->isActive(unit, &active), 0u);
  EXPECT_FALSE(active);
  EXPECT_EQ(manager_->disable(unit), 0u);
  EXPECT_FALSE(systemd_->isEnabled(unit));
  EXPECT_EQ(manager_->removeUnit(unit), 0u);
  EXPECT_EQ(manager_->removeUnit(unit), 0u);  // already gone
  std::string text;
  EXPECT_EQ(manager_->readUnit(unit, &text), host::kErrFileNotFound);
  // Not loaded: not running, and no error.
  active = true;
  EXPECT_EQ(manager_->isActive(unit, &active), 0u);
  EXPECT_FALSE(active);
  // A state query takes two calls, GetUnit to find the unit and ActiveState to read it. For the
  // removed unit it ends after GetUnit, which is why the list closes with a GetUnit alone.
  EXPECT_EQ(systemd_->calls(),
            (std::vector<std::string>{
                "Reload", "EnableUnitFiles " + unit, "Subscribe", "StartUnit " + unit + " replace",
                "GetUnit " + unit, "ActiveState " + unit, "StopUnit " + unit + " replace",
                "GetUnit " + unit, "ActiveState " + unit, "DisableUnitFiles " + unit,
                "GetUnit " + unit}));
}

TEST_F(SdBusManagerTest, RefusalsAndFailedJobsAnswerTheServiceErrors) {
  const std::string unit = "qel-x.service";
  ASSERT_EQ(manager_->writeUnit(unit, "[Unit]\n"), 0u);
  // A row sets either error or result, never both: a call can be refused outright, or be accepted
  // and have its job end badly. Both must come back as a service error number.
  struct Row {
    const char* method;
    const char* error;   // a refusal of the call, or
    const char* result;  // the job's end
    uint32_t rc;
  } rows[] = {
      {"StartUnit", nullptr, "failed", host::kErrServiceProcessAborted},
      {"StartUnit", nullptr, "timeout", host::kErrServiceRequestTimeout},
      {"StartUnit", nullptr, "dependency", host::kErrServiceDependencyFail},
      {"StartUnit", "org.freedesktop.DBus.Error.AccessDenied", nullptr, host::kErrAccessDenied},
      {"StartUnit", "org.freedesktop.systemd1.UnitMasked", nullptr, host::kErrServiceDisabled},
      {"StopUnit", nullptr, "skipped", 0},
      {"StopUnit", "org.freedesktop.systemd1.Whatever", nullptr, host::kErrServiceCannotAccept},
      {"Reload", "org.freedesktop.DBus.Error.AccessDenied", nullptr, host::kErrAccessDenied},
      {"EnableUnitFiles", "org.freedesktop.DBus.Error.AccessDenied", nullptr, host::kErrAccessDenied},
  };
  // Each fault is set for the next call of that method, so a row has to make its call before the
  // next row sets another.
  for (const Row& r : rows) {
    if (r.error != nullptr) systemd_->refuseNext(r.method, r.error);
    if (r.result != nullptr) systemd_->endNextJob(r.method, r.result);
    const std::string m = r.method;
    const uint32_t rc = m == "StartUnit"  ? manager_->start(unit)
                        : m == "StopUnit" ? manager_->stop(unit)
                        : m == "Reload"   ? manager_->reload()
                                          : manager_->enable(unit);
    EXPECT_EQ(rc, r.rc) << r.method << " " << (r.error ? r.error : r.result);
    // Holds for the stop rows as well, because no start in this table succeeds. A stop whose job
    // was skipped counts as done and answers 0.
    EXPECT_FALSE(systemd_->isActive(unit));
  }
  // A unit without a file is none the manager knows.
  EXPECT_EQ(manager_->start("qel-none.service"), host::kErrServiceDoesNotExist);
  // No fault is set here; the answer comes from the missing unit file.
  EXPECT_EQ(manager_->enable("qel-none.service"), host::kErrServiceDoesNotExist);
}

TEST_F(SdBusManagerTest, AGoneManagerIsUnavailableAndAnUnsetUnitDirectoryWritesNothing) {
  // Ends the other side of the socket pair while the manager still holds its own.
  systemd_.reset();
  EXPECT_EQ(manager_->reload(), host::kErrServerUnavailable);
  EXPECT_EQ(manager_->start("qel-x.service"), host::kErrServerUnavailable);
  // A relative path counts as no directory. The manager was built while the setting was good, so
  // the empty answer also shows that the value is not fixed at construction.
  setSetting(u"UnitDirectory", "units");
  EXPECT_EQ(manager_->unitDirectory(), "");
  EXPECT_EQ(manager_->writeUnit("qel-x.service", "x"), host::kErrPathNotFound);
  // With the directory valid again, the refusal below can come only from the name, whose "../"
  // would lead out of the unit directory.
  setSetting(u"UnitDirectory", units());
  EXPECT_EQ(manager_->writeUnit("../qel-x.service", "x"), host::kErrInvalidName);
}

TEST(HostRootServiceManager, KeepsUnitsAndStateUnderTheHostRootAndFailsAsScripted) {
  qeltest::TempDir root;
  host::setHostRoot(root.path());
  host::HostRootServiceManager m;
  const std::string unit = "qel-a.service";
  EXPECT_EQ(m.unitDirectory(), root.path() + "/services/units");
  EXPECT_EQ(m.start(unit), host::kErrServiceDoesNotExist);
  ASSERT_EQ(m.writeUnit(unit, "text\n"), 0u);
  EXPECT_EQ(root.read("services/units/" + unit), "text\n");
  EXPECT_EQ(m.enable(unit), 0u);
  EXPECT_TRUE(m.isEnabled(unit));
  // The scripted failure is used up by one start: the next one answers 1053 and leaves the unit
  // inactive, and the one after it succeeds.
  m.failNext("start", 1053);
  EXPECT_EQ(m.start(unit), 1053u);
  bool active = true;
  EXPECT_EQ(m.isActive(unit, &active), 0u);
  EXPECT_FALSE(active);
  EXPECT_EQ(m.start(unit), 0u);
  EXPECT_EQ(m.isActive(unit, &active), 0u);
  EXPECT_TRUE(active);
  // Removing the file also drops the enabled and active state kept for the unit.
  EXPECT_EQ(m.removeUnit(unit), 0u);
  EXPECT_FALSE(m.isEnabled(unit));
  EXPECT_EQ(m.isActive(unit, &active), 0u);
  EXPECT_FALSE(active);
  // Failed starts are recorded too, hence three entries: before the unit was written, with the
  // scripted 1053, and the one that worked. Queries leave no entry.
  EXPECT_EQ(m.calls(), (std::vector<std::string>{"start " + unit, "write " + unit, "enable " + unit,
                                                 "start " + unit, "start " + unit,
                                                 "remove " + unit}));
  host::setHostRoot("");
}

}  // namespace
