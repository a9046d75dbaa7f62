// The snapshot-driver wizard on the recording backend with the stand-in
// snapshot plug-in and a recording installer: the installer's command line
// and call order, what each installer answer writes and says, the provider
// page as the options file and the driver's state set it.
#include "gui/wizards/setup/lvsa_wizard.h"

#include <gtest/gtest.h>

#include "gui/prefs/data/gui_data_writer.h"
#include "gui/wizards/setup/complete_page.h"
#include "gui/wizards/setup/setup_resource_ids.h"
#include "platform/client_dirs.h"
#include "setup_fixture.h"
#include "support/fake_installer.h"

namespace {

using setuptest::shown;

constexpr char16_t kInstallDir[] = u"C:\\Program Files\\QEL\\baclient";

class LvsaTest : public setuptest::SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    plugins = std::make_unique<qeltest::PluginDir>(std::vector<std::string>{"pi_snapa"});
    const std::u16string cv = u"SOFTWARE\\OZI\\QELM\\CurrentVersion";
    ASSERT_EQ(host::registry().createKey(host::RegHive::LocalMachine, cv), 0u);
    ASSERT_EQ(host::regSetString(host::RegHive::LocalMachine, cv, u"QLNClientPath", kInstallDir), 0u);
  }
  void TearDown() override {
    SetupTest::TearDown();
    plugins.reset();
  }
  // The value of the option's line in the options file ("" when none).
  std::string optionValue(const std::string& name) const {
    const std::string file = dir.read("qel.opt");
    size_t at = 0;
    while ((at = file.find(name, at)) != std::string::npos) {
      if (at == 0 || file[at - 1] == '\n') {
        size_t end = file.find('\n', at);
        std::string line = file.substr(at + name.size(), end - at - name.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.erase(0, 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        return line;
      }
      at += name.size();
    }
    return "";
  }
  // Runs the wizard of mode on the file: the script picks a choice on the
  // provider page and presses Next and Finish (and Cancel when Finish
  // kept the wizard open). The wizard's run result.
  int run(int mode, int choiceId) {
    DGuiDataWriter writer;
    EXPECT_EQ(writer.open(0, opt, 1), 1);
    DSetupLvsaWizard wizard(&writer, mode);
    EXPECT_TRUE(wizard.hasPages());
    d().scriptModal([&](host::ui::Window& sheet) {
      d().runPending();
      ASSERT_EQ(wizard.getActivePage(), wizard.providerPage());
      click(*wizard.providerPage(), choiceId);
      click(sheet, host::ui::kIdWizNext);
      ASSERT_EQ(wizard.getActivePage(), wizard.completePage());
      // The completion page's heading names the wizard.
      EXPECT_EQ(wizard.completePage()->headingControl()->text(),
                u"Completing the " + setuptest::label(mode == 1 ? 24496 : 24497));
      click(sheet, host::ui::kIdWizFinish);
      // A sheet that Finish closed takes no Cancel.
      click(sheet, host::ui::kIdCancel);
    });
    const int rc = wizard.runWizard();
    writer.close();
    return rc;
  }

  std::unique_ptr<qeltest::PluginDir> plugins;
};

TEST_F(LvsaTest, TheInstallerGetsThisCommandLineAndItsStateBack) {
  std::u16string line;
  ASSERT_EQ(lvsaCommandLine(0, kInstallDir, &line), 0);
  EXPECT_EQ(line, u"RebootYesNo=\"No\" REBOOT=\"Suppress\" ALLUSERS=1 "
                  u"INSTALLDIR=\"C:\\Program Files\\QEL\\baclient\" ADDLOCAL=\"LVSA\"");
  ASSERT_EQ(lvsaCommandLine(2, kInstallDir, &line), 0);
  EXPECT_EQ(line, u"RebootYesNo=\"No\" REBOOT=\"Suppress\" ALLUSERS=1 "
                  u"INSTALLDIR=\"C:\\Program Files\\QEL\\baclient\" REMOVE=\"LVSA\"");
  EXPECT_EQ(lvsaCommandLine(1, kInstallDir, &line), -1);
  EXPECT_EQ(lvsaCommandLine(0, u"C:\\x\" ADDLOCAL=\"ALL", &line), -1);

  struct Row {
    uint32_t answer;
    int result;
  } rows[] = {{0, 0}, {3010, 661}, {1605, -1}, {1603, -1}};
  for (const Row& r : rows) {
    qeltest::FakeInstaller fake;
    fake.answer = r.answer;
    EXPECT_EQ(InstallRemoveLvsa(0), r.result) << r.answer;
    qsChar clientDir[2051] = {};
    ASSERT_EQ(psGetClientDir(clientDir, 2050), 0);
    const std::string log = host::toUtf8(std::u16string(clientDir) + u"MSILVSA.log");
    EXPECT_EQ(fake.calls, (std::vector<std::string>{
                              "ui 2", "log 4096 " + log + " 1",
                              "configure {6F1C3A52-8B0E-4D27-9C41-2E5B7A90D3F8} 0 5", "ui 5",
                              "log 4096  1"}))
        << r.answer;
    ASSERT_EQ(fake.commandLines.size(), 1u);
    EXPECT_EQ(fake.commandLines[0], u"RebootYesNo=\"No\" REBOOT=\"Suppress\" ALLUSERS=1 "
                                    u"INSTALLDIR=\"C:\\Program Files\\QEL\\baclient\" ADDLOCAL=\"LVSA\"");
  }
  // An installation directory that would end the value: no call at all.
  {
    qeltest::FakeInstaller fake;
    ASSERT_EQ(host::regSetString(host::RegHive::LocalMachine, u"SOFTWARE\\OZI\\QELM\\CurrentVersion",
                                 u"QLNClientPath", u"C:\\q\" REMOVE=\"ALL"),
              0u);
    EXPECT_EQ(InstallRemoveLvsa(0), -1);
    EXPECT_TRUE(fake.commandLines.empty());
  }
  // This machine's installer installs no package.
  EXPECT_EQ(InstallRemoveLvsa(0), -1);
}

TEST_F(LvsaTest, EachInstallerAnswerWritesAndSaysAsItShould) {
  const std::string original = "TCPSERVERADDRESS 127.0.0.1\n";
  struct Row {
    int mode;
    uint32_t answer;
    const char* option;
    const char* written;  // the option's value afterwards
    unsigned box;         // the message shown
    int finished;         // Finish closed the wizard
  } rows[] = {
      {1, 0, "SNAPSHOTPROVIDERIMAGE", "LVSA", 24500, 1},
      {1, 3010, "SNAPSHOTPROVIDERIMAGE", "LVSA", 24489, 1},
      {0, 3010, "SNAPSHOTPROVIDERFS", "LVSA", 24487, 1},
      {1, 1605, "SNAPSHOTPROVIDERIMAGE", "", 3010, 0},
  };
  for (const Row& r : rows) {
    host::registry().deleteKey(host::RegHive::LocalMachine, kSnapshotProviderKey);
    dir.write("qel.opt", original);
    const size_t before = boxTexts().size();
    qeltest::FakeInstaller fake;
    fake.answer = r.answer;
    const int rc = run(r.mode, setupres::kSnapChoiceLvsa);
    EXPECT_EQ(rc, r.finished ? kWizardFinished : kWizardCancelled) << r.answer;
    EXPECT_EQ(optionValue(r.option), r.written) << r.answer << "\n" << dir.read("qel.opt");
    if (r.finished == 0) {
      EXPECT_EQ(dir.read("qel.opt"), original);
    }
    ASSERT_EQ(fake.commandLines.size(), 1u) << r.answer;
    const std::vector<std::u16string> boxes = boxTexts();
    ASSERT_GT(boxes.size(), before) << r.answer;
    EXPECT_EQ(boxes.back(), shown(r.box)) << r.answer;
  }
  // Installed (online image uses it): LVSA for open file support calls no
  // installer.
  ASSERT_EQ(host::registry().createKey(host::RegHive::LocalMachine, kSnapshotProviderKey), 0u);
  ASSERT_EQ(host::regSetString(host::RegHive::LocalMachine, kSnapshotProviderKey, u"LVSAProvider", u"LVSA"), 0u);
  qeltest::FakeInstaller fake;
  dir.write("qel.opt", original);
  EXPECT_EQ(run(0, setupres::kSnapChoiceLvsa), kWizardFinished);
  EXPECT_TRUE(fake.commandLines.empty());
  EXPECT_EQ(optionValue("SNAPSHOTPROVIDERFS"), "LVSA");
}

TEST_F(LvsaTest, TheProviderPageOpensOnTheOptionsChoice) {
  struct Row {
    const char* file;
    int checkedId;
    bool boxEnabled;
  } rows[] = {
      {"TCPSERVERADDRESS x\nSNAPSHOTPROVIDERIMAGE VSS\n", setupres::kSnapChoiceVss, false},
      {"TCPSERVERADDRESS x\nSNAPSHOTPROVIDERIMAGE LVSA\n", setupres::kSnapChoiceLvsa, false},
      {"TCPSERVERADDRESS x\n", setupres::kSnapChoiceNone, false},  // no driver to remove
  };
  for (const Row& r : rows) {
    dir.write("qel.opt", r.file);
    DGuiDataWriter writer;
    ASSERT_EQ(writer.open(0, opt, 1), 1);
    DSetupLvsaWizard wizard(&writer, 1);
    ASSERT_TRUE(wizard.hasPages());
    d().scriptModal([&](host::ui::Window& sheet) {
      d().runPending();
      DSetupSnapshotProviderTaskPage* page = wizard.providerPage();
      for (int id : {setupres::kSnapChoiceVss, setupres::kSnapChoiceLvsa, setupres::kSnapChoiceNone})
        EXPECT_EQ(page->control(id)->check(), id == r.checkedId ? 1 : 0) << r.file << id;
      EXPECT_EQ(page->item(setupres::kSnapRemoveDriver)->isEnabled(), r.boxEnabled) << r.file;
      EXPECT_EQ(page->control(setupres::kSnapRemoveDriver)->check(), 0) << r.file;
      click(sheet, host::ui::kIdCancel);
    });
    EXPECT_EQ(wizard.runWizard(), kWizardCancelled);
    writer.close();
  }
}

}  // namespace
