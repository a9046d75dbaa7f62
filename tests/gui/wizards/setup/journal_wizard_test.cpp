// The journal wizard on the recording backend and the host root's service
// manager: the install, update and remove routes page by page, what Finish
// writes into qlnjbbd.ini (remove: nothing), the change filter's boxes and
// a size refused outside 1 to 999.
#include "gui/wizards/setup/journal_wizard.h"

#include <gtest/gtest.h>

#include "gui/wizards/service/qlnutil.h"
#include "gui/wizards/service/service_controller.h"
#include "gui/wizards/setup/complete_page.h"
#include "gui/wizards/setup/setup_resource_ids.h"
#include "host/services/host_root_service_manager.h"
#include "host/ui/list_ctrl.h"
#include "setup_fixture.h"

namespace {

using namespace setupres;
using host::ui::Window;

// One manager serves all runs within a test, so the service that an install run creates is there
// for the update run and gone after the remove run.
class JournalWizardTest : public setuptest::SetupTest {
 protected:
  void SetUp() override {
    // The base class is set up first and torn down last, so this class's manager is in place only
    // while the base environment exists.
    SetupTest::SetUp();
    host::setServiceManager(&manager);
    const std::u16string key = host::kServiceSettingsKey;
    ASSERT_EQ(host::registry().createKey(host::RegHive::LocalMachine, key), 0u);
    ASSERT_EQ(host::regSetString(host::RegHive::LocalMachine, key, u"JournalProgram", u"/opt/qel/bin/qeljbb"), 0u);
    getServiceSettingsHandle()->local = 1;
    // The file starts with a general size of 0x00500000, which is 5 megabytes, and a notify filter
    // that the notify page must show as checked boxes.
    dir.write("qlnjbbd.ini",
              "[JournalSettings]\nJournalDir=" + dir.path() + "\n[JournaledFileSystemSettings]\n"
              "JournalDBSize=0x00500000\nNotifyFilter=0x00000117\n");
  }
  void TearDown() override {
    host::setServiceManager(nullptr);
    SetupTest::TearDown();
  }
  // Runs the wizard for a task; script runs on every page in turn and the
  // pages seen are recorded.
  int run(int task, std::vector<int>* route, const std::function<void(DSetupJournalWizard&, Window&)>& onSize = {}) {
    DcgServiceParameters p;
    DServiceWizardController controller(DCG_WIZARD_JOURNAL, opt);
    DSetupJournalWizard w(&controller, &p, dir.file("qlnjbbd.ini"));
    // The script is handed over before runWizard() because that call is modal: the script runs
    // while the sheet is open and does the user's clicking.
    d().scriptModal([&](Window& sheet) {
      d().runPending();
      // The longest route has eight pages, so twelve steps are enough, and a wizard that never
      // reaches its last page cannot loop for ever.
      for (int step = 0; step < 12; ++step) {
        DWizardPage* page = w.getActivePage();
        route->push_back(page->pageId);
        if (page == w.journalTaskPage()) {
          // The task buttons have consecutive ids from 1003: 0 installs, 1 updates and 2 removes.
          click(*page, 1003 + task);
        } else if (page == w.fsPage()) {
          auto* l = dynamic_cast<host::ui::ListCtrl*>(page->item(kJournalFsList));
          ASSERT_NE(l, nullptr);
          ASSERT_GT(l->itemCount(), 0);
          // Only the first file system is selected and the others are cleared, so the settings
          // expected later concern C: alone.
          for (int i = 0; i < l->itemCount(); ++i) l->setItemState(i, i == 0 ? host::ui::kItemSelected : 0, host::ui::kItemSelected);
        } else if (page == w.notifyPage()) {
          // 0x117: names, last write, attributes and security checked.
          const bool want[6] = {true, false, true, false, true, true};
          for (int i = 0; i < 6; ++i) EXPECT_EQ(page->control(kJournalNotifyFirst + i)->check(), want[i] ? 1 : 0) << i;
        } else if (page == w.sizePage() && onSize) {
          // The callback runs before the loop's own Next, so it can try a refused value and must
          // leave a valid one behind.
          onSize(w, sheet);
        } else if (page == w.complete_page.get()) {
          click(sheet, host::ui::kIdWizFinish);
          break;
        }
        click(sheet, host::ui::kIdWizNext);
      }
      // This is reached after Finish as well as when the steps run out. In the second case it
      // closes the sheet, so that runWizard() returns instead of waiting.
      click(sheet, host::ui::kIdCancel);
    });
    return w.runWizard();
  }
  host::HostRootServiceManager manager;
};

TEST_F(JournalWizardTest, EachTaskTakesItsRouteAndFinishWritesTheSettings) {
  std::vector<int> route;
  ASSERT_EQ(run(0, &route, [&](DSetupJournalWizard& w, Window& sheet) {
              // A size outside 1 to 999 keeps the page; 10 megabytes is taken.
              if (w.sizePage()->control(kJournalSizeDefault)->check() == 1) click(*w.sizePage(), kJournalSizeDefault);
              // Zero lies just below the allowed range. Next must leave the size page active, and
              // since the callback does this within one step, the route lists the page only once.
              backend.typeText(*w.sizePage(), kJournalSizeField, u"0");
              click(sheet, host::ui::kIdWizNext);
              EXPECT_EQ(w.getActivePage(), w.sizePage());
              backend.typeText(*w.sizePage(), kJournalSizeField, u"10");
            }), kWizardFinished);
  EXPECT_EQ(route, (std::vector<int>{kJournalTaskPage, kJournalFsPage, kJournalDirPage, kJournalNotifyPage,
                                     kJournalSizePage, kServiceLoginPage, kStartNowPage, kCompletePage}));
  const std::string ini = dir.read("qlnjbbd.ini");
  EXPECT_NE(ini.find("NotifyFilter=0x00000117"), std::string::npos) << ini;
  EXPECT_NE(ini.find("JournaledFileSystems="), std::string::npos) << ini;
  // The 10 typed on the page is stored in bytes: 10 times 1048576 is 10485760, or 0x00a00000. It
  // goes into a section of its own for C:, apart from the general size.
  EXPECT_NE(ini.find("[JournaledFileSystemSettings.C:\\]\nJournalDBSize=0x00a00000"), std::string::npos) << ini;
  EXPECT_NE(ini.find("JournaledFileSystems=\"C: \""), std::string::npos) << ini;
  EXPECT_TRUE(manager.isEnabled(host::serviceUnitName(u"QLN Journal Service")));

  route.clear();
  // The update starts from what the install left behind. It skips the directory and notify pages,
  // and without a callback the size page is accepted as shown.
  ASSERT_EQ(run(1, &route), kWizardFinished);
  EXPECT_EQ(route, (std::vector<int>{kJournalTaskPage, kJournalFsPage, kJournalSizePage, kServiceLoginPage,
                                     kStartNowPage, kCompletePage}));

  // The text is taken after the update, so the comparison below covers the remove run alone.
  const std::string before = dir.read("qlnjbbd.ini");
  route.clear();
  ASSERT_EQ(run(2, &route), kWizardFinished);
  EXPECT_EQ(route, (std::vector<int>{kJournalTaskPage, kCompletePage}));
  EXPECT_EQ(dir.read("qlnjbbd.ini"), before) << "remove writes nothing";
  std::string unit;
  // The service itself must be gone although the settings file stays.
  EXPECT_EQ(manager.readUnit(host::serviceUnitName(u"QLN Journal Service"), &unit), 2u);
}

}  // namespace
