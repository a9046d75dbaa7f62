// The options-file wizard on the recording backend: a create run clicked
// through page by page (what each page stores, the file Finish writes, a
// server that cannot be reached), import and create undone by Cancel and
// by the task page, and the checks of the pages' fields.
#include "gui/wizards/setup/opt_wizard.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "gui/prefs/data/gui_data_writer.h"
#include "gui/prefs/data/prefs_app_state.h"
#include "gui/wizards/setup/complete_page.h"
#include "gui/wizards/setup/setup_chooser.h"
#include "gui/wizards/setup/setup_resource_ids.h"
#include "host/ui/list_ctrl.h"
#include "comm/crypt/pswd_store.h"
#include "common/util/mem.h"
#include "session/core/sess.h"
#include "gui/wizards/setup/ie_statements.h"
#include "setup_fixture.h"
#include "support/server_program.h"

namespace {

using namespace setupres;
using host::ui::Window;
using setuptest::shown;

// An application state that keeps the session Finish makes.
struct AppState : DPrefsAppState {
  Sess* session = nullptr;
  std::vector<optStruct*> blocks;
  std::u16string node;
  ~AppState() override {
    if (session != nullptr) sessRelease(&session);
    for (optStruct* b : blocks) {
      optDeleteOptions(b);
      MEM_FREE(b);
    }
  }
  Sess* getSession() override { return session; }
  void setSession(Sess* s) override { session = s; }
  void setNodeOwner(const qsChar* n, const qsChar*) override { node = n != nullptr ? n : u""; }
  void adoptOptions(optStruct* block) override { blocks.push_back(block); }
};

class OptWizardTest : public setuptest::SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    setupSetAppState(&state);
  }
  void TearDown() override {
    setupSetAppState(nullptr);
    SetupTest::TearDown();
  }
  void next(Window& sheet) { click(sheet, host::ui::kIdWizNext); }
  // Runs the wizard from the setup wizard chooser, which without an
  // options file offers it alone: the chooser's answer.
  int runFromChooser(const std::function<void(Window&, DSetupOptWizard&)>& script) {
    DWizard chooser;
    chooser.setTitleMessage(5172);
    DSetupIntroPage intro(&chooser, opt);
    chooser.addPage(&intro);
    d().scriptModal([&](Window& sheet) {
      d().runPending();
      EXPECT_EQ(intro.selected(), DSetupIntroPage::kOptionsFile);
      for (int id : {kIntroOptionsFile, kIntroWebClient, kIntroScheduler, kIntroJournal, kIntroSnapImage,
                     kIntroSnapOfs})
        EXPECT_FALSE(intro.item(id)->isVisible()) << id;
      EXPECT_EQ(chooser.wizardButtons(), uint32_t{host::ui::kWizNext});
      d().scriptModal([&](Window& inner) {
        d().runPending();
        auto* w = dynamic_cast<DSetupOptWizard*>(&inner);
        ASSERT_NE(w, nullptr);
        script(inner, *w);
      });
      click(sheet, host::ui::kIdWizNext);
      click(sheet, host::ui::kIdCancel);  // a wizard that did not finish keeps the chooser
    });
    return chooser.runWizard();
  }
  // Runs the wizard on the fixture's block with the script.
  int run(const std::function<void(Window&, DSetupOptWizard&)>& script) {
    DGuiDataWriter writer;
    EXPECT_EQ(writer.open(0, opt, 1), 1);
    DSetupOptWizard wizard(&writer);
    d().scriptModal([&](Window& sheet) {
      d().runPending();
      script(sheet, wizard);
    });
    const int rc = wizard.runWizard();
    writer.close();
    return rc;
  }
  bool exists() {
    struct stat st;
    return ::stat(dir.file("qel.opt").c_str(), &st) == 0;
  }
  int selectedCount(host::ui::ListCtrl* l) {
    int n = 0;
    for (int i = 0; i < l->itemCount(); ++i)
      n += (l->itemState(i, host::ui::kItemSelected) & host::ui::kItemSelected) != 0 ? 1 : 0;
    return n;
  }
  AppState state;
};

// The file a create run with every recommended statement and ALL-LOCAL
// writes, in the writer's row order: NODENAME, PASSWORDACCESS, the
// include-exclude statements (in page order), DOMAIN, then TCPPORT and
// TCPSERVERADDRESS (COMMMETHOD stays TCPIP, unchanged).
std::string createdFile(int port) {
  std::string f = "NODENAME\tMYNODE\nPASSWORDACCESS\tGENERATE\n";
  for (const std::u16string& l : setupRecommendedLines())
    if (!l.empty()) f += host::toUtf8(l) + " \n";
  f += "DOMAIN\tALL-LOCAL\nTCPPORT\t" + std::to_string(port) + "\nTCPSERVERADDRESS\t127.0.0.1\n";
  return f;
}

TEST_F(OptWizardTest, ACreateRunWritesTheFileAndSignsOnOrSaysTheServerCannotBeReached) {
  struct Row {
    const char* why;
    bool serverRuns;
  } rows[] = {{"a server that cannot be reached", false}, {"the stand-in server", true}};
  for (const Row& r : rows) {
    std::remove(dir.file("qel.opt").c_str());
    const size_t boxesBefore = boxTexts().size();
    int port = 0;
    std::unique_ptr<qeltest::ServerProgram> server;
    std::filesystem::create_directories(root.file("server"));
    // The node the run names, and its password in the client's store (a
    // generated password is read from there).
    root.write("server/qelserver.conf",
               "node MYNODE node-password aes\nclass standard default serialization shrstatic\n");
    char key[PSWD_KEY_TEXT_CHARS + 1] = {};
    psMakePswdKey(key, u"MYNODE");
    ASSERT_EQ(psWritePswdFile(PSWD_KIND_NODE, nullptr, key, "node-password", u"MYNODE", u"", nullptr), 0);
    {
      qeltest::ServerProgram probe(root.file("server"));
      port = probe.port();  // nothing listens there once it stopped
    }
    if (r.serverRuns) {
      server = std::make_unique<qeltest::ServerProgram>(root.file("server"));
      port = server->port();
    }
    ASSERT_GT(port, 0);
    const auto script = [&](Window& sheet, DSetupOptWizard& w) {
      // No file: create offered and chosen, update not.
      EXPECT_EQ(w.getActivePage(), &w.task_page);
      EXPECT_EQ(w.task_page.getChoice(), 0);
      EXPECT_FALSE(w.task_page.item(kTaskChoice1)->isEnabled());
      next(sheet);
      EXPECT_TRUE(exists()) << "the new file is made empty at once";
      ASSERT_EQ(w.getActivePage(), &w.auth_page);
      EXPECT_FALSE(w.auth_page.item(kAuthPassword)->isVisible());
      backend.typeText(w.auth_page, kAuthNode, u"my node");
      next(sheet);  // a blank in the node name
      EXPECT_EQ(w.getActivePage(), &w.auth_page);
      backend.typeText(w.auth_page, kAuthNode, u"MYNODE");
      next(sheet);
      ASSERT_EQ(w.getActivePage(), &w.comm_page);
      EXPECT_EQ(w.comm_page.control(kCommTcp)->check(), 1);
      EXPECT_FALSE(w.comm_page.item(kCommDirectory)->isEnabled());
      next(sheet);
      ASSERT_EQ(w.getActivePage(), &w.tcp_page);
      backend.typeText(w.tcp_page, kTcpAddress, u"127.0.0.1");
      backend.typeText(w.tcp_page, kTcpPort, u"0");
      next(sheet);  // port 0
      EXPECT_EQ(w.getActivePage(), &w.tcp_page);
      backend.typeText(w.tcp_page, kTcpPort, host::toUtf16(std::to_string(port)));
      next(sheet);
      ASSERT_EQ(w.getActivePage(), &w.ie_rcmd_page);
      EXPECT_EQ(selectedCount(w.ie_rcmd_page.list()), 29);  // every recommended statement
      next(sheet);
      ASSERT_EQ(w.getActivePage(), &w.ie_common_page);
      EXPECT_EQ(w.ie_common_page.list()->itemCount(), 45);
      EXPECT_EQ(selectedCount(w.ie_common_page.list()), 0);
      next(sheet);
      ASSERT_EQ(w.getActivePage(), &w.domain_page);
      if (!w.domain_page.allLocal()) click(w.domain_page, kDomainAllLocal);
      EXPECT_TRUE(w.domain_page.allLocal());
      next(sheet);
      ASSERT_EQ(w.getActivePage(), w.complete_page.get());
      EXPECT_EQ(std::u16string(w.model().NODENAME.text().wideStr()), u"MYNODE");
      EXPECT_EQ(w.model().domainAllLocal, 1);
      click(sheet, host::ui::kIdWizFinish);
      // Written either way.
      EXPECT_EQ(dir.read("qel.opt"), createdFile(port)) << r.why;
      if (!r.serverRuns) {
        EXPECT_EQ(w.getActivePage(), w.complete_page.get()) << "the wizard stays";
        click(sheet, host::ui::kIdCancel);
      }
    };
    // The stand-in server's run starts at the chooser.
    const int rc = r.serverRuns ? runFromChooser(script) : run(script);
    const std::vector<std::u16string> all = boxTexts();
    const std::vector<std::u16string> boxes(all.begin() + static_cast<long>(boxesBefore), all.end());
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), shown(24359)), 1) << r.why;
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), shown(24369)), 1) << r.why;
    EXPECT_EQ(boxes.size(), r.serverRuns ? 2u : 4u) << r.why;  // the two refusals (and 5195 with why)
    if (r.serverRuns) {
      EXPECT_EQ(rc, kWizardFinished);
      EXPECT_EQ(std::count(boxes.begin(), boxes.end(), shown(5195)), 0);
      EXPECT_NE(state.session, nullptr);
      EXPECT_EQ(state.node, u"MYNODE");
      EXPECT_EQ(dir.read("qel.opt"), createdFile(port));
    } else {
      EXPECT_EQ(rc, kWizardCancelled);
      EXPECT_EQ(std::count(boxes.begin(), boxes.end(), shown(5195)), 1);
      EXPECT_FALSE(exists()) << "Cancel after create leaves no file";
    }
  }
}

TEST_F(OptWizardTest, ImportThenCancelOrTheTaskPageBringsTheBytesBack) {
  const std::string original = "* mine\r\nNODENAME OLD\r\nTCPSERVERADDRESS old.example\r\nTCPPORT 1500";
  dir.write("other.opt", "NODENAME IMPORTED\nTCPSERVERADDRESS 10.0.0.1\n");
  for (const char* how : {"cancel", "task page"}) {
    dir.write("qel.opt", original);
    const int rc = run([&](Window& sheet, DSetupOptWizard& w) {
      EXPECT_EQ(w.task_page.getChoice(), 1);  // update offered and chosen
      EXPECT_FALSE(w.task_page.item(kTaskChoice0)->isEnabled());
      click(w.task_page, kTaskChoice2);
      next(sheet);
      ASSERT_EQ(w.getActivePage(), &w.optfile_page);
      backend.typeText(w.optfile_page, kOptfilePath, host::toUtf16(dir.file("other.opt")));
      next(sheet);
      ASSERT_EQ(w.getActivePage(), &w.auth_page);
      EXPECT_EQ(dir.read("qel.opt"), "NODENAME IMPORTED\nTCPSERVERADDRESS 10.0.0.1\n");
      EXPECT_EQ(w.auth_page.getNodeText(), u"IMPORTED");
      if (std::string(how) == "task page") {
        click(sheet, host::ui::kIdWizBack);
        click(sheet, host::ui::kIdWizBack);
        ASSERT_EQ(w.getActivePage(), &w.task_page);
        EXPECT_EQ(dir.read("qel.opt"), original);
      }
      click(sheet, host::ui::kIdCancel);
    });
    EXPECT_EQ(rc, kWizardCancelled) << how;
    EXPECT_EQ(dir.read("qel.opt"), original) << how;
  }
}

TEST_F(OptWizardTest, AnUnreadableFileStartedAnewComesBackOnCancel) {
  // A line the options module refuses.
  const std::string original = "NODENAME OLD\nTCPPORT many\n";
  dir.write("qel.opt", original);
  const int rc = run([&](Window& sheet, DSetupOptWizard& w) {
    backend.scriptBox(QS_BUTTON_YES);  // start a new file
    next(sheet);
    EXPECT_EQ(w.task(), 0);
    EXPECT_EQ(dir.read("qel.opt"), "");
    click(sheet, host::ui::kIdCancel);
  });
  EXPECT_EQ(rc, kWizardCancelled);
  EXPECT_EQ(dir.read("qel.opt"), original);
}

}  // namespace
