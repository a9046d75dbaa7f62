// The web-client wizard on the recording backend and the host root's
// service manager: the install, update and remove routes page by page and
// what each leaves installed.
#include "gui/wizards/setup/web_wizard.h"

#include <gtest/gtest.h>

#include "gui/wizards/service/qlnutil.h"
#include "gui/wizards/service/service_controller.h"
#include "gui/wizards/service/util_wrapper.h"
#include "gui/wizards/setup/complete_page.h"
#include "gui/wizards/setup/opt_wizard.h"
#include "gui/wizards/setup/setup_resource_ids.h"
#include "host/services/host_root_service_manager.h"
#include "setup_fixture.h"

namespace {

using namespace setupres;
using host::ui::Window;

// Drives the web-client wizard through three tasks and checks the pages visited and the services
// left behind. The fixture installs its own service manager and writes the registry and options
// values first. Its run method clicks through the wizard from inside the modal script and records
// page ids, and services lists what is installed afterwards. The tasks share one test because each
// works on what the one before it left.
class WebWizardTest : public setuptest::SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    host::setServiceManager(&manager);
    const std::u16string key = host::kServiceSettingsKey;
    ASSERT_EQ(host::registry().createKey(host::RegHive::LocalMachine, key), 0u);
    for (const auto& [name, program] : {std::pair{u"AcceptorProgram", u"/opt/qel/bin/qelcad"},
                                        std::pair{u"AgentProgram", u"/opt/qel/bin/qelagent"}})
      ASSERT_EQ(host::regSetString(host::RegHive::LocalMachine, key, name, program), 0u);
    dir.write("qel.opt", "NODENAME mynode\nTCPSERVERADDRESS 127.0.0.1\n");
    getServiceSettingsHandle()->local = 1;
  }
  void TearDown() override {
    // The global pointer is dropped before the manager member it points at is destroyed with the
    // fixture.
    host::setServiceManager(nullptr);
    SetupTest::TearDown();
  }
  std::vector<std::u16string> services() {
    QELUtilWrapper w;
    std::vector<DString> names;
    int count = 0;
    w.listInstalledServices(&names, &count, DCG_SERVICE_ALL);
    std::vector<std::u16string> out;
    for (const DString& n : names) out.emplace_back(n.wideStr());
    return out;
  }
  int run(int task, std::vector<int>* route) {
    DcgServiceParameters p;
    DServiceWizardController controller(DCG_WIZARD_WEB_CLIENT, opt);
    DSetupWebWizard w(&controller, &p);
    d().scriptModal([&](Window& sheet) {
      d().runPending();
      // The longest expected route has ten pages, so 14 steps are enough, and a wizard that stops
      // advancing cannot loop for ever.
      for (int step = 0; step < 14; ++step) {
        DWizardPage* page = w.getActivePage();
        // Recorded before the page is acted on, so a page that refuses Next appears twice and
        // fails the comparison.
        route->push_back(page->pageId);
        if (page == w.webTaskPage()) {
          // Tasks 0, 1 and 2 click controls 1003, 1004 and 1005.
          click(*page, 1003 + task);
        } else if (page == w.update_page.get() || page == w.remove_page.get()) {
          page->control(kList)->setCurSel(0);
        } else if (page == w.complete_page.get()) {
          click(sheet, host::ui::kIdWizFinish);
          break;
        }
        click(sheet, host::ui::kIdWizNext);
      }
      // Ends the modal run when the steps are used up, so runWizard returns and the test fails on
      // its result instead of hanging.
      click(sheet, host::ui::kIdCancel);
    });
    return w.runWizard();
  }
  host::HostRootServiceManager manager;
};

TEST_F(WebWizardTest, EachTaskTakesItsRoute) {
  std::vector<int> route;
  ASSERT_EQ(run(0, &route), kWizardFinished);
  EXPECT_EQ(route, (std::vector<int>{kWebTaskPage, kCadNamePage, kOptfilePage, kCadParamsPage, kAuthPage,
                                     kServiceLoginPage, kAgentNamePage, kAgentParamsPage, kStartNowPage,
                                     kCompletePage}));
  EXPECT_EQ(services(), (std::vector<std::u16string>{kDefaultAcceptorName, kDefaultAgentName}));
  EXPECT_TRUE(manager.isEnabled(host::serviceUnitName(kDefaultAcceptorName)));
  EXPECT_FALSE(manager.isEnabled(host::serviceUnitName(kDefaultAgentName)));

  // run appends to the vector, so it is emptied between tasks.
  route.clear();
  ASSERT_EQ(run(1, &route), kWizardFinished);
  EXPECT_EQ(route, (std::vector<int>{kWebTaskPage, kUpdateListPage, kOptfilePage, kCadParamsPage, kAuthPage,
                                     kServiceLoginPage, kAgentParamsPage, kStartNowPage, kCompletePage}));

  route.clear();
  ASSERT_EQ(run(2, &route), kWizardFinished);
  EXPECT_EQ(route, (std::vector<int>{kWebTaskPage, kRemoveListPage, kCompletePage}));
  // One list entry was chosen for removal, yet the acceptor and the agent must both be gone.
  EXPECT_TRUE(services().empty());
}

}  // namespace
