// The setup wizard chooser on the wx backend, under Xvfb: the chooser and
// the snapshot-driver wizard it starts clicked through to Finish, with a
// picture of each page written into the build directory
// (setup-chooser.png, setup-snapshot-provider.png, setup-complete.png).
// Each test takes one picture, its process's first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "client/client_modules.h"
#include "common/nls/msg_box.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "gui/wizards/setup/complete_page.h"
#include "gui/wizards/setup/lvsa_wizard.h"
#include "gui/wizards/setup/setup_chooser.h"
#include "gui/wizards/setup/setup_resource_ids.h"
#include "host/host_root.h"
#include "host/ui/application.h"
#include "host/ui/backend.h"
#include "host/ui/bundle.h"
#include "host/ui/driver.h"
#include "host/ui/png_image.h"
#include "host/ui/wx/wx_backend.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/opt_value.h"
#include "platform/pi_registry.h"
#include "support/plugin_dir.h"
#include "support/temp_dir.h"

namespace {

using host::ui::Window;

std::string buildDir() {
  const char* b = std::getenv("QEL_BUILD_DIR");
  return b != nullptr ? b : ".";
}

std::u16string label(unsigned n) {
  qsChar* p = nullptr;
  nlMessageW(&p, n, u"");
  std::u16string s = p != nullptr ? p : u"";
  nlFreeW(p);
  while (!s.empty() && s.back() == u'\n') s.pop_back();
  return s;
}

int boxThroughBackend(const qsChar* text, const qsChar* caption, int kind) {
  return host::ui::backend().messageBox(text, caption != nullptr ? caption : u"",
                                        kind == QS_BOX_ERROR ? host::ui::BoxKind::kError
                                                             : host::ui::BoxKind::kInformation);
}

class SetupWx : public ::testing::Test {
 protected:
  void SetUp() override {
    qsRegisterServiceTables();
    host::setHostRoot(root.path());
    nlsCreateObject(nullptr, 0);
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit,
                               (buildDir() + "/generated").c_str(), nullptr),
              0);
    app = std::make_unique<host::ui::Application>();
    std::string error;
    auto bundle = host::ui::Bundle::open(buildDir() + "/bin", "enu", &error);
    ASSERT_NE(bundle, nullptr) << error;
    app->setResources(std::move(bundle));
    host::ui::setTextResolver(label);
    qsSetMessageBoxHandler(boxThroughBackend);
    block_ = std::make_unique<optStruct>();
    opt = optInitClient(block_.get(), ctGUIBackup);
    optStoreFixed(opt->optionsDir, OPT_PATH_CHARS, host::toUtf16(dir.path()).c_str());
    optStoreFixed(opt->optionsFilePath, OPT_PATH_CHARS, host::toUtf16(dir.file("qel.opt")).c_str());
    saved_ = optGetGlobalOptions();
    optSetGlobalOptions(opt);
    dir.write("qel.opt", "TCPSERVERADDRESS 127.0.0.1\n");
  }
  void TearDown() override {
    PiTerminateAll();
    optSetGlobalOptions(saved_);
    optDeleteOptions(opt);
    qsSetMessageBoxHandler(nullptr);
    host::ui::setTextResolver(nullptr);
    app.reset();
    nlsTerm();
    nlsFreeObject();
    nlsCreateObject(nullptr, 0);
    host::setHostRoot("");
  }
  host::ui::Driver& d() { return host::ui::wxBackend().driver(); }
  void click(Window& w, int id) {
    d().click(w, id);
    d().runPending();
  }
  // Runs the chooser and, from it, the snapshot-driver wizard for open file
  // support: VSS, Next, Finish; picture names which page is taken.
  void run(const std::string& picture) {
    DWizard chooser;
    chooser.setTitleMessage(5172);
    DSetupIntroPage intro(&chooser, opt);
    chooser.addPage(&intro);
    const std::string path = buildDir() + "/" + picture;
    d().scriptModal([&](Window& sheet) {
      d().runPending();
      if (picture == "setup-chooser.png") {
        d().passTime(200);
        ASSERT_TRUE(host::ui::backend().capture(sheet, path));
      }
      d().scriptModal([&](Window& inner) {
        d().runPending();
        auto* w = dynamic_cast<DSetupLvsaWizard*>(&inner);
        ASSERT_NE(w, nullptr);
        if (picture == "setup-snapshot-provider.png") {
          d().passTime(200);
          ASSERT_TRUE(host::ui::backend().capture(inner, path));
        }
        click(*w->providerPage(), setupres::kSnapChoiceVss);
        click(inner, host::ui::kIdWizNext);
        EXPECT_EQ(w->getActivePage(), w->completePage());
        if (picture == "setup-complete.png") {
          d().passTime(200);
          ASSERT_TRUE(host::ui::backend().capture(inner, path));
        }
        d().scriptBox(host::ui::kIdOk);  // the done message
        click(inner, host::ui::kIdWizFinish);
      });
      click(intro, setupres::kIntroSnapOfs);
      click(sheet, host::ui::kIdWizNext);
    });
    EXPECT_EQ(chooser.runWizard(), kWizardFinished);
    d().runPending();
    EXPECT_EQ(0, d().unusedScripts());
    EXPECT_NE(dir.read("qel.opt").find("SNAPSHOTPROVIDERFS\tVSS\n"), std::string::npos) << dir.read("qel.opt");
    host::ui::RgbaImage image;
    std::string error;
    ASSERT_TRUE(host::ui::readPng(path, &image, &error)) << error;
    EXPECT_GT(image.width, 300);
    EXPECT_GT(image.height, 200);
  }

  qeltest::TempDir root, dir;
  qeltest::PluginDir plugins{{"pi_snapa"}};
  std::unique_ptr<host::ui::Application> app;
  optStruct* opt = nullptr;

 private:
  std::unique_ptr<optStruct> block_;
  optStruct* saved_ = nullptr;
};

TEST_F(SetupWx, TheChooserPage) { run("setup-chooser.png"); }
TEST_F(SetupWx, TheSnapshotProviderPage) { run("setup-snapshot-provider.png"); }
TEST_F(SetupWx, TheCompletionPage) { run("setup-complete.png"); }

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!host::ui::startWxForTests(argc, argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  host::ui::setBackend(&host::ui::wxBackend());
  int rc = RUN_ALL_TESTS();
  host::ui::setBackend(nullptr);
  host::ui::stopWxForTests();
  return rc;
}
