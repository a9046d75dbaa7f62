// The scheduler wizard on the recording backend and the host root's
// service manager: a scheduler managed by a new client acceptor clicked
// through to Finish; the service account's right to log on as a service
// checked on the login page, granted only by a Finish that installs, taken
// back when the install fails, untouched by Cancel; the node password
// field never showing a stored password.
#include "gui/wizards/setup/sched_wizard.h"

#include <gtest/gtest.h>

#include "comm/crypt/pswd_store.h"
#include "gui/admin/account_rights.h"
#include "gui/wizards/service/qlnutil.h"
#include "gui/wizards/service/service_controller.h"
#include "gui/wizards/service/util_wrapper.h"
#include "gui/wizards/setup/complete_page.h"
#include "gui/wizards/setup/opt_wizard.h"
#include "gui/wizards/setup/setup_resource_ids.h"
#include "host/services/host_root_service_manager.h"
#include "host/services/service_manager.h"
#include "setup_fixture.h"

namespace {

using namespace setupres;
using host::ui::Window;
using setuptest::shown;

// Drives the scheduler wizard by queuing a script before runWizard, which plays it while the sheet
// is open; the outcome is then read back from outside the wizard. The fixture's service manager
// receives the installs, services() and hasLogonRight() query the resulting state, and the message
// boxes come from the base fixture's recording. The first two tests go through run(), page by page
// to Finish or Cancel. The last two jump straight to one page with prepared parameters, as only
// that page's handling matters there.
class SchedWizardTest : public setuptest::SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    host::setServiceManager(&manager);
    const std::u16string key = host::kServiceSettingsKey;
    ASSERT_EQ(host::registry().createKey(host::RegHive::LocalMachine, key), 0u);
    // Both services need a program path here. A later test deletes the acceptor's value to make
    // its install fail after the scheduler's.
    for (const auto& [name, program] : {std::pair{u"SchedulerProgram", u"/opt/qel/bin/qelsched"},
                                        std::pair{u"AcceptorProgram", u"/opt/qel/bin/qelcad"}})
      ASSERT_EQ(host::regSetString(host::RegHive::LocalMachine, key, name, program), 0u);
    dir.write("qel.opt", "NODENAME mynode\nTCPSERVERADDRESS 127.0.0.1\n");
    getServiceSettingsHandle()->local = 1;
  }
  // The global pointer is cleared while the manager still exists, since the member is destroyed
  // only after TearDown; this undoes SetUp in reverse order.
  void TearDown() override {
    host::setServiceManager(nullptr);
    SetupTest::TearDown();
  }
  // The answer starts at -1, so a query that fails without setting it counts as not held as well
  // as failing the expectation.
  bool hasLogonRight(const char16_t* account) {
    AccountRights rights;
    int has = -1;
    EXPECT_EQ(rights.hasRight(account, u"SeServiceLogonRight", &has), 0u);
    return has == 1;
  }
  // A fresh controller is made for each call, so the list shows what is installed and not what a
  // wizard's own controller remembers.
  std::vector<std::u16string> services() {
    DServiceWizardController c(DCG_WIZARD_SCHEDULER, opt);
    std::vector<DString> names;
    int count = 0;
    c.wrapper().listInstalledServices(&names, &count, DCG_SERVICE_ALL);
    std::vector<std::u16string> out;
    for (const DString& n : names) out.emplace_back(n.wideStr());
    return out;
  }
  // A scheduler managed by a new acceptor, run as account, up to the
  // completion page; then finish says whether to press Finish or Cancel.
  int run(const char16_t* account, bool finish, DcgServiceParameters* params = nullptr) {
    DcgServiceParameters own;
    // The script reads the slots through p while the wizard is running, so p must refer to the
    // same object the wizard was given, be it the caller's or the local one.
    DcgServiceParameters& p = params != nullptr ? *params : own;
    DServiceWizardController controller(DCG_WIZARD_SCHEDULER, opt);
    DSetupSchedulerWizard w(&controller, &p, 15);
    auto next = [&](Window& sheet) { click(sheet, host::ui::kIdWizNext); };
    d().scriptModal([&](Window& sheet) {
      d().runPending();
      ASSERT_EQ(w.getActivePage(), w.task_page.get());
      EXPECT_EQ(w.task_page->getChoice(), 0);
      EXPECT_FALSE(w.task_page->item(1004)->isEnabled());  // nothing to update
      next(sheet);
      ASSERT_EQ(w.getActivePage(), w.name_page.get());
      backend.typeText(*w.name_page, kServiceName, u"QLN Scheduler");
      click(*w.name_page, kServiceManaged);
      next(sheet);
      ASSERT_EQ(w.getActivePage(), w.cad_name_page.get());
      backend.typeText(*w.cad_name_page, kCadName, u"QLN Client Acceptor");
      next(sheet);
      ASSERT_EQ(w.getActivePage(), w.optfile_page.get());
      EXPECT_EQ(w.optfile_page->getPath(), host::toUtf16(dir.file("qel.opt")));
      next(sheet);
      ASSERT_EQ(w.getActivePage(), w.cad_params_page.get());  // a new acceptor
      next(sheet);
      ASSERT_EQ(w.getActivePage(), w.auth_page.get());
      EXPECT_TRUE(w.auth_page->item(kAuthPassword)->isVisible());
      EXPECT_EQ(w.auth_page->control(kAuthPassword)->text(), u"");
      next(sheet);
      ASSERT_EQ(w.getActivePage(), w.login_page.get());
      click(*w.login_page, kLoginThis);
      backend.typeText(*w.login_page, kLoginAccount, account);
      backend.typeText(*w.login_page, kLoginPassword, u"pw");
      backend.typeText(*w.login_page, kLoginConfirm, u"pw");
      next(sheet);
      // Nothing in the script touches the start type, so YES is what the wizard stores by default.
      EXPECT_EQ(std::u16string(p.get(DCG_SLOT_AUTOMATIC_START).wideStr()), u"YES");
      ASSERT_EQ(w.getActivePage(), w.log_page.get());
      backend.typeText(*w.log_page, kErrorLog, host::toUtf16(dir.file("error.log")));
      backend.typeText(*w.log_page, kScheduleLog, host::toUtf16(dir.file("sched.log")));
      next(sheet);
      ASSERT_EQ(w.getActivePage(), w.start_page.get());
      next(sheet);
      ASSERT_EQ(w.getActivePage(), w.complete_page.get());
      // This also sets a precondition for run(): the account must not hold the right when it is
      // called. A second run for the same account in one test therefore relies on the first having
      // left nothing behind.
      EXPECT_FALSE(hasLogonRight(account)) << "nothing granted before Finish";
      click(sheet, finish ? int{host::ui::kIdWizFinish} : int{host::ui::kIdCancel});
      click(sheet, host::ui::kIdCancel);  // a Finish that failed keeps the wizard
    });
    return w.runWizard();
  }
  host::HostRootServiceManager manager;
};

TEST_F(SchedWizardTest, FinishGrantsTheLogonRightAndInstallsBothServices) {
  ASSERT_FALSE(hasLogonRight(u"nobody"));
  // The account is given with the local-machine prefix. The unit file must name plain nobody, and
  // the right is looked up under that plain name below.
  EXPECT_EQ(run(u".\\nobody", true), kWizardFinished);
  EXPECT_EQ(services(), (std::vector<std::u16string>{u"QLN Client Acceptor", u"QLN Scheduler"}));
  // A managed scheduler must not start by itself, so only the acceptor's unit is enabled.
  EXPECT_FALSE(manager.isEnabled(host::serviceUnitName(u"QLN Scheduler")));
  EXPECT_TRUE(manager.isEnabled(host::serviceUnitName(u"QLN Client Acceptor")));
  std::string unit;
  manager.readUnit(host::serviceUnitName(u"QLN Scheduler"), &unit);
  EXPECT_NE(unit.find("User=nobody\n"), std::string::npos) << unit;
  EXPECT_TRUE(hasLogonRight(u"nobody"));
  const std::vector<std::u16string> boxes = boxTexts();
  qsChar* granted = nullptr;
  nlMessageW(&granted, 1276, u".\\nobody");
  // The text is copied before nlFreeW releases the message buffer. Line ends then become blanks
  // and the last character is dropped to match the recorded form: "a\nb\n" turns into "a b".
  std::u16string g = granted;
  nlFreeW(granted);
  for (char16_t& c : g)
    if (c == u'\n') c = u' ';
  g.pop_back();
  EXPECT_NE(std::find(boxes.begin(), boxes.end(), g), boxes.end());
  EXPECT_EQ(boxes.back(), shown(24373));
}

TEST_F(SchedWizardTest, CancelOrAFailedInstallLeavesTheRightsAsTheyWere) {
  EXPECT_EQ(run(u"nobody", false), kWizardCancelled);
  EXPECT_FALSE(hasLogonRight(u"nobody"));
  EXPECT_TRUE(services().empty());
  // The acceptor cannot be installed: the scheduler goes again, and so does
  // the right Finish granted.
  ASSERT_EQ(host::registry().deleteValue(host::RegHive::LocalMachine, host::kServiceSettingsKey,
                                         u"AcceptorProgram"),
            0u);
  // The result is Cancelled although Finish was pressed: the failed install keeps the sheet open,
  // and the script's closing Cancel ends it.
  EXPECT_EQ(run(u"nobody", true), kWizardCancelled);
  EXPECT_FALSE(hasLogonRight(u"nobody"));
  EXPECT_TRUE(services().empty());
}

TEST_F(SchedWizardTest, AnAccountThatCannotHaveTheRightKeepsTheLoginPage) {
  DcgServiceParameters p;
  DServiceWizardController controller(DCG_WIZARD_SCHEDULER, opt);
  DSetupSchedulerWizard w(&controller, &p, 15);
  d().scriptModal([&](Window& sheet) {
    d().runPending();
    // The slot is set before the page is activated, because the page fills its account field from
    // the parameters at that point.
    p.set(DCG_SLOT_ACCOUNT_USER, u"no-such-user-qel");
    ASSERT_TRUE(w.setActivePage(w.login_page.get()));
    d().runPending();
    EXPECT_EQ(w.login_page->control(kLoginAccount)->text(), u"no-such-user-qel");
    // The two passwords match, so a mismatch cannot be what holds the page; only the account is
    // left as the reason.
    backend.typeText(*w.login_page, kLoginPassword, u"a");
    backend.typeText(*w.login_page, kLoginConfirm, u"a");
    click(sheet, host::ui::kIdWizNext);
    EXPECT_EQ(w.getActivePage(), w.login_page.get());
    click(sheet, host::ui::kIdCancel);
  });
  EXPECT_EQ(w.runWizard(), kWizardCancelled);
  qsChar* refused = nullptr;
  nlMessageW(&refused, 1277, u"no-such-user-qel");
  std::u16string r = refused;
  nlFreeW(refused);
  // Only the first 20 characters of the message are looked for, so the rest of its text and its
  // closing line end need no conversion.
  EXPECT_NE(boxTexts().back().find(r.substr(0, 20)), std::u16string::npos);
}

TEST_F(SchedWizardTest, AStoredNodePasswordFillsNoField) {
  DcgServiceParameters p;
  // The slot holds a marker standing for a password already stored. The page must neither show the
  // marker as text nor overwrite it with the empty field when Next is pressed.
  p.set(DCG_SLOT_NODE_PASSWORD, kQlnPasswordUnchanged);
  DServiceWizardController controller(DCG_WIZARD_SCHEDULER, opt);
  DSetupSchedulerWizard w(&controller, &p, 15);
  d().scriptModal([&](Window& sheet) {
    d().runPending();
    ASSERT_TRUE(w.setActivePage(w.auth_page.get()));
    d().runPending();
    EXPECT_EQ(w.auth_page->control(kAuthPassword)->text(), u"");
    backend.typeText(*w.auth_page, kAuthNode, u"MYNODE");
    click(sheet, host::ui::kIdWizNext);
    // The empty field kept the stored password.
    EXPECT_EQ(std::u16string(p.get(DCG_SLOT_NODE_PASSWORD).wideStr()), kQlnPasswordUnchanged);
    click(sheet, host::ui::kIdCancel);
  });
  EXPECT_EQ(w.runWizard(), kWizardCancelled);
}

}  // namespace
