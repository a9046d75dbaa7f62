// The setup wizard chooser on the wx backend, under Xvfb: the chooser and
// the snapshot-driver wizard it starts clicked through to Finish, with a
// picture of each page written into the build directory
// (setup-chooser.png, setup-snapshot-provider.png, setup-complete.png), and
// the options-file wizard clicked along its create route (its import route
// for the options-file page) with a picture of each page
// (setup-opt-<page>.png), then cancelled.
// Each test takes one picture, its process's first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "client/client_modules.h"
#include "common/nls/msg_box.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "gui/prefs/data/gui_data_writer.h"
#include "gui/wizards/setup/complete_page.h"
#include "gui/wizards/setup/lvsa_wizard.h"
#include "gui/wizards/setup/opt_wizard.h"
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

// Clicks the setup wizards through on the wx backend and checks the options file and a PNG picture
// of one page per test. main starts wx and sets the backend before the tests run, SetupWx builds
// the language, resource and option state for each test, and OptWx reuses that state for the
// options-file wizard. Both run and route queue a modal script first and then start the wizard,
// which plays it. Afterwards they check that no script is left over and read the picture back from
// disk.
std::string buildDir() {
  const char* b = std::getenv("QEL_BUILD_DIR");
  return b != nullptr ? b : ".";
}

// Drops all trailing line ends but keeps inner ones, so "A\nB\n" becomes "A\nB"; a null message
// reads as empty.
std::u16string label(unsigned n) {
  qsChar* p = nullptr;
  nlMessageW(&p, n, u"");
  std::u16string s = p != nullptr ? p : u"";
  nlFreeW(p);
  while (!s.empty() && s.back() == u'\n') s.pop_back();
  return s;
}

// Any kind but QS_BOX_ERROR becomes an information box, and a null caption an empty string.
int boxThroughBackend(const qsChar* text, const qsChar* caption, int kind) {
  return host::ui::backend().messageBox(text, caption != nullptr ? caption : u"",
                                        kind == QS_BOX_ERROR ? host::ui::BoxKind::kError
                                                             : host::ui::BoxKind::kInformation);
}

// Each test gets its own directories, application and option block. The backend is shared by the
// whole process and belongs to main, so TearDown leaves it set.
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
    // Gives the wizards an existing options file to start from; OptWx deletes it again for the
    // create route.
    dir.write("qel.opt", "TCPSERVERADDRESS 127.0.0.1\n");
  }
  void TearDown() override {
    PiTerminateAll();
    // The earlier global options come back before this test's block is deleted, so the global
    // pointer does not outlive what it points at.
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
      // Queued before the click on Next below, because that click opens the nested wizard modally
      // and returns only once it has closed.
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
        // Choosing VSS leads from the provider page straight to the completion page.
        EXPECT_EQ(w->getActivePage(), w->completePage());
        if (picture == "setup-complete.png") {
          d().passTime(200);
          ASSERT_TRUE(host::ui::backend().capture(inner, path));
        }
        // The answer is queued ahead of Finish, since the box comes up while that click is being
        // handled.
        d().scriptBox(host::ui::kIdOk);  // the done message
        click(inner, host::ui::kIdWizFinish);
      });
      // Starts the nested wizard through the chooser. When that wizard finishes the chooser closes
      // as well, so this script needs no closing click.
      click(intro, setupres::kIntroSnapOfs);
      click(sheet, host::ui::kIdWizNext);
    });
    EXPECT_EQ(chooser.runWizard(), kWizardFinished);
    d().runPending();
    // A script left over means that an expected window or box did not come up.
    EXPECT_EQ(0, d().unusedScripts());
    EXPECT_NE(dir.read("qel.opt").find("SNAPSHOTPROVIDERFS\tVSS\n"), std::string::npos) << dir.read("qel.opt");
    host::ui::RgbaImage image;
    std::string error;
    ASSERT_TRUE(host::ui::readPng(path, &image, &error)) << error;
    // The limits rule out an empty or tiny picture; what it shows is not compared.
    EXPECT_GT(image.width, 300);
    EXPECT_GT(image.height, 200);
  }

  qeltest::TempDir root, dir;
  // Members are destroyed after TearDown, so the plug-in directory is still there when
  // PiTerminateAll runs.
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

class OptWx : public SetupWx {
 protected:
  // Clicks through the route, takes the picture of `page`, cancels.
  void route(const std::string& page) {
    // Only "optfile" takes the import route, which keeps the qel.opt from SetUp. All other names
    // take the create route, which has to start without that file.
    const bool import = page == "optfile";
    if (!import) std::remove(dir.file("qel.opt").c_str());
    dir.write("other.opt", "NODENAME OTHER\nTCPSERVERADDRESS 10.0.0.1\n");
    DGuiDataWriter writer;
    ASSERT_EQ(writer.open(0, opt, 1), 1);
    DSetupOptWizard w(&writer);
    const std::string path = buildDir() + "/setup-opt-" + page + ".png";
    bool taken = false;
    d().scriptModal([&](Window& sheet) {
      d().runPending();
      // Gives true only for the page asked for, and the caller then stops clicking and drops
      // through to Cancel. For "tcp" it gives false on the task, auth and comm pages, then takes
      // the picture on the fourth.
      auto shot = [&](const char* name) {
        if (page != name) return false;
        d().passTime(200);
        // EXPECT is used because a fatal ASSERT returns without a value, which a lambda returning
        // bool does not allow.
        EXPECT_TRUE(host::ui::backend().capture(sheet, path));
        taken = true;
        return true;
      };
      auto nextPage = [&] { click(sheet, host::ui::kIdWizNext); };
      if (!shot("task")) {
        if (import) {
          click(w.task_page, setupres::kTaskChoice2);
          nextPage();
          d().typeText(w.optfile_page, setupres::kOptfilePath, host::toUtf16(dir.file("other.opt")));
          shot("optfile");
        } else {
          nextPage();
          // Filled in before the picture is tried, so the picture shows the name and a later Next
          // finds it entered.
          d().typeText(w.auth_page, setupres::kAuthNode, u"MYNODE");
          if (!shot("auth")) {
            nextPage();
            if (!shot("comm")) {
              nextPage();
              d().typeText(w.tcp_page, setupres::kTcpAddress, u"127.0.0.1");
              d().typeText(w.tcp_page, setupres::kTcpPort, u"1600");
              if (!shot("tcp")) {
                nextPage();
                if (!shot("recommended")) {
                  nextPage();
                  if (!shot("filetypes")) {
                    nextPage();
                    // Clicked only when not yet in force, so the page ends in the same state
                    // whatever it started with.
                    if (!w.domain_page.allLocal()) click(w.domain_page, setupres::kDomainAllLocal);
                    if (!shot("domain")) {
                      nextPage();
                      shot("complete");
                    }
                  }
                }
              }
            }
          }
        }
      }
      // All routes end here, the completion page included, so the wizard never reaches Finish.
      click(sheet, host::ui::kIdCancel);
    });
    EXPECT_EQ(w.runWizard(), kWizardCancelled);
    d().runPending();
    writer.close();
    // Catches a name that no shot matched. Without it, a picture left on disk by an earlier run
    // could satisfy the check below.
    EXPECT_TRUE(taken) << page;
    EXPECT_EQ(0, d().unusedScripts());
    // Cancelling must leave the disk as it was: no qel.opt on the create route, and the file from
    // SetUp unchanged on the import route.
    if (!import) EXPECT_FALSE(std::filesystem::exists(dir.file("qel.opt"))) << page;
    else EXPECT_EQ(dir.read("qel.opt"), "TCPSERVERADDRESS 127.0.0.1\n") << page;
    host::ui::RgbaImage image;
    std::string error;
    ASSERT_TRUE(host::ui::readPng(path, &image, &error)) << error;
    EXPECT_GT(image.width, 300);
  }
};

TEST_F(OptWx, TaskPage) { route("task"); }
TEST_F(OptWx, OptionsFilePage) { route("optfile"); }
TEST_F(OptWx, AuthorisationPage) { route("auth"); }
TEST_F(OptWx, CommunicationPage) { route("comm"); }
TEST_F(OptWx, TcpPage) { route("tcp"); }
TEST_F(OptWx, RecommendedStatementsPage) { route("recommended"); }
TEST_F(OptWx, FileTypesPage) { route("filetypes"); }
TEST_F(OptWx, DomainPage) { route("domain"); }
TEST_F(OptWx, CompletionPage) { route("complete"); }

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no window, so it is answered before wx is started and works without a
  // display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!host::ui::startWxForTests(argc, argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    // A missing display fails the run, so it cannot pass for one in which all tests succeeded.
    return 1;
  }
  host::ui::setBackend(&host::ui::wxBackend());
  int rc = RUN_ALL_TESTS();
  // The backend is unset before wx stops, so nothing can reach it through the global pointer
  // afterwards.
  host::ui::setBackend(nullptr);
  host::ui::stopWxForTests();
  return rc;
}
