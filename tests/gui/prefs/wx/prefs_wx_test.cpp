// The preferences editor on the wx backend under Xvfb, as a user meets it:
// the sheet opens on the General page, a new node name is typed and OK
// pressed, and the options file differs in that line only. The sheet, the
// log file dialog and the options-file error dialog are taken as pictures
// (screenshots/ of the build directory) and their layouts checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/nls/msg_box.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "gui/prefs/prefs_error_dialog.h"
#include "gui/prefs/prefs_log_dialog.h"
#include "gui/prefs/pages/comm_pages.h"
#include "gui/prefs/pages/incl_excl_dialog.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "gui/prefs/prefs_sheet.h"
#include "gui/prefs/prefs_ui.h"
#include "gui/prefs/run_preferences.h"
#include "host/ui/application.h"
#include "host/ui/backend.h"
#include "host/ui/bundle.h"
#include "host/ui/driver.h"
#include "host/ui/wx/wx_backend.h"
#include "../data/prefs_fixture.h"

namespace {

using host::ui::Window;
using namespace prefsres;

std::string buildDir() {
  // The tests run in the build directory; the bundle is opened by its
  // absolute path.
  const char* b = std::getenv("QEL_BUILD_DIR");
  // Without QEL_BUILD_DIR the current directory counts as the build directory, so the programs'
  // bundle and the generated messages must lie below it.
  return b != nullptr ? std::string(b) : std::filesystem::current_path().string();
}

// Message boxes of the common layer are shown by the backend, where the driver's scripts can
// answer them. The backend's answer goes back unchanged as the caller's result.
int boxThroughBackend(const qsChar* text, const qsChar* caption, int kind) {
  using host::ui::BoxKind;
  // A kind other than error or yes/no is shown as an information box.
  const BoxKind k = kind == QS_BOX_ERROR ? BoxKind::kError : kind == QS_BOX_YES_NO ? BoxKind::kYesNo
                                                                                   : BoxKind::kInformation;
  return host::ui::backend().messageBox(text, caption != nullptr ? caption : u"", k);
}

// Runs the editor on real widgets, with a driver that plays queued scripts as dialogs and boxes
// open. Unlike a recording fixture it installs no backend of its own: main() sets the wx backend
// once for the whole run.
class PrefsWx : public prefstest::PrefsTest {
 protected:
  void SetUp() override {
    PrefsTest::SetUp();
    // Taken before the test touches a window, so TearDown can tell this test's wxWidgets
    // assertions from earlier ones.
    assertions_ = host::ui::wxAssertionCount();
    nlsCreateObject(nullptr, 0);
    // The captions come from this repository, so it is opened before the resolver is installed. If
    // it fails, SetUp ends here and gtest skips the test body but still calls TearDown, which
    // copes with an empty app_.
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit,
                               (buildDir() + "/generated").c_str(), nullptr),
              0);
    app_ = std::make_unique<host::ui::Application>();
    std::string error;
    auto bundle = host::ui::Bundle::open(buildDir() + "/bin", "enu", &error);
    ASSERT_NE(bundle, nullptr) << error;
    // The application takes over the bundle; it is gone when app_ is reset.
    app_->setResources(std::move(bundle));
    host::ui::setTextResolver([](unsigned msg) { return prefsText(msg); });
    qsSetMessageBoxHandler(boxThroughBackend);
    screens_ = buildDir() + "/screenshots";
    // The folder has to exist before look() writes a picture into it; -p accepts one left by an
    // earlier run.
    std::system(("mkdir -p " + screens_).c_str());
  }
  void TearDown() override {
    // Events the test left behind are handled while the application, the resolver and the box
    // handler are still in place.
    driver().runPending();
    qsSetMessageBoxHandler(nullptr);
    host::ui::setTextResolver(nullptr);
    app_.reset();
    nlsTerm();
    nlsFreeObject();
    // Leaves a fresh message object behind in place of the freed one, as SetUp found it necessary
    // to have.
    nlsCreateObject(nullptr, 0);
    // Compared after the application is gone, so an assertion raised while it is taken down fails
    // the test too.
    EXPECT_EQ(assertions_, host::ui::wxAssertionCount()) << "wxWidgets asserted";
    PrefsTest::TearDown();
  }
  host::ui::Driver& driver() { return host::ui::wxBackend().driver(); }
  // The window as a picture, and its layout without a fault.
  void look(Window& w, const std::string& name) {
    const std::string png = screens_ + "/prefs_" + name + ".png";
    // The window is drawn before it is taken.
    driver().passTime(200);
    EXPECT_TRUE(host::ui::backend().capture(w, png)) << png;
    // checkLayout returns the faults as texts; comparing with an empty list makes gtest print the
    // ones it found.
    EXPECT_EQ(host::ui::checkLayout(w), std::vector<std::string>()) << name;
  }

  std::unique_ptr<host::ui::Application> app_;
  std::string screens_;
  int assertions_ = 0;
};

TEST_F(PrefsWx, ANewNodeNameChangesThatLineOnly) {
  const std::string fixture = "* The client of this machine.\n  nodename  old\nTCPPORT 1500\nERRORLOGRETENTION 7 D\n";
  put(fixture);
  // Scripts nest: this one runs inside the sheet's modal loop and queues a second one for the
  // dialog it is about to open.
  driver().scriptModal([&](Window& w) {
    auto& sheet = static_cast<DPreferencesDialog&>(w);
    DPrefsPage* general = sheet.pageOf(PrefsPage::kGeneral);
    look(w, "sheet_general");
    // The error log's dialog, opened and left as it was.
    driver().scriptModal([&](Window& dialog) {
      EXPECT_EQ(host::ui::checkLayout(dialog), std::vector<std::string>());
      driver().click(dialog, kCancel);
    });
    // Opens the log dialog, which plays the script queued just above and is cancelled by it. Only
    // then does the typing go on in the sheet.
    driver().click(*general, kGenErrorLog);
    driver().typeText(*general, kGenNode, u"NEWNODE");
    driver().click(w, host::ui::kIdOk);
  });
  driver().scriptBox(host::ui::kIdOk);
  EXPECT_EQ(runPreferences(0, live), 0);
  // The unchanged ERRORLOGRETENTION line shows that the cancelled dialog left no trace in the
  // file.
  EXPECT_EQ(bytes(), "* The client of this machine.\nNODENAME\tNEWNODE\nTCPPORT 1500\nERRORLOGRETENTION 7 D\n");
  // A dialog or box that never opened would leave its script in the queue.
  EXPECT_EQ(driver().unusedScripts(), 0);
}

// The pages with real widgets: each shown, taken as a picture and its
// layout checked; one edit on each confirmed, the file then has them.
TEST_F(PrefsWx, ThePages) {
  put("NODENAME old\nSCHEDMODE POLLING\n");
  driver().scriptModal([&](Window& w) {
    auto& sheet = static_cast<DPreferencesDialog&>(w);
    // Brings a page to the front, takes its picture and returns it. Used as an argument, it runs
    // before the click or typing around it, so the input meets the page on display.
    auto show = [&](PrefsPage which, const std::string& name) {
      DPrefsPage* p = sheet.pageOf(which);
      sheet.activatePage(p);
      look(*p, name);
      return p;
    };
    driver().click(*show(PrefsPage::kBackup, "page_backup"), kBakCompression);
    show(PrefsPage::kDiagnostics, "page_diagnostics");
    DPrefsPage* ie = show(PrefsPage::kInclExcl, "page_inclexcl");
    driver().choose(*ie, kIeCategory, 0);
    driver().choose(*ie, kIeType, 1);  // EXCLUDE
    driver().typeText(*ie, kIePattern, u"C:\\tmp\\*");
    driver().click(*ie, kIeAdd);
    look(*ie, "page_inclexcl_added");
    DPrefsPage* scheduler = show(PrefsPage::kScheduler, "page_scheduler");
    driver().typeText(*scheduler, kSchRetries, u"3");
    driver().scriptModal([&](Window& dialog) {
      look(dialog, "schedule_commands");
      driver().click(dialog, kCancel);
    });
    // Opens the commands dialog for the script above; it is cancelled, so no line in the file is
    // expected from it.
    driver().click(*scheduler, kSchCmd);
    driver().typeText(*show(PrefsPage::kImageSnapshot, "page_snapshot"), kImgRetries, u"5");
    driver().click(*show(PrefsPage::kRestore, "page_restore"), kResNo);
    driver().click(*show(PrefsPage::kAuthorization, "page_authorization"), kAutDes);
    driver().typeText(*show(PrefsPage::kWebClient, "page_webclient"), kWebHttp, u"1582");
    // The list counts from 0 and the option from 1: entry 4 is written as DATEFORMAT 5.
    driver().choose(*show(PrefsPage::kRegional, "page_regional"), kNlsDate, 4);
    driver().click(*show(PrefsPage::kCommandLine, "page_commandline"), kClScrollPrompt);
    driver().click(*show(PrefsPage::kPerformance, "page_performance"), kPerfMemYes);
    DPrefsPage* tcp = show(PrefsPage::kTcpip, "page_tcpip");
    driver().choose(*tcp, kComMethod, PREFS_COMM_SHAREDMEM);
    // Whatever the choice of a method left queued is handled before the sheet is asked which page
    // is active.
    driver().runPending();
    DPrefsPage* shm = sheet.pageOf(PrefsPage::kSharedMemory);
    // The shared memory page must have taken the place of the TCP/IP page and be in front; the
    // message shows the sheet's state if it is not.
    EXPECT_EQ(sheet.activePage(), shm) << sheet.commPageKind() << " " << sheet.activeIndex() << "/" << sheet.pageCount();
    look(*shm, "page_sharedmem");
    driver().typeText(*shm, kComShmPort, u"1510");
    driver().click(w, host::ui::kIdOk);
  });
  driver().scriptBox(host::ui::kIdOk);
  EXPECT_EQ(runPreferences(0, live), 0);
  // Each line is searched for by itself, so the order in the file is left open. The line feed
  // belongs to the search: DATEFORMAT 50 would not pass for 5.
  for (const char* line : {"COMPRESSION\tYES\n", "EXCLUDE \"C:\\tmp\\*\"\n", "MAXCMDRETRIES\t3\n", "SNAPSHOTFSIDLERETRIES\t5\n", "COMMMETHOD\tSHAREDMEM\n", "SHMPORT\t1510\n", "REPLACE\tNO\n", "ENCRYPTIONTYPE\tDES56\n", "HTTPPORT\t1582\n", "DATEFORMAT\t5\n", "SCROLLPROMPT\tYES\n", "MEMORYEFFICIENTBACKUP\tYES\n"})
    EXPECT_NE(bytes().find(line), std::string::npos) << line << bytes();
  EXPECT_EQ(driver().unusedScripts(), 0);
}

// The include-exclude statement dialog over a tree of two drives: its
// picture, the subdirectories box checked and OK.
TEST_F(PrefsWx, TheStatementDialog) {
  // Node 1 is the root, 2 and 3 are its drives, and 5 is the directory data on drive 2; 0 means no
  // node. firstChild gives nothing below the drives, so node 5 is reached through current(), and
  // its parents run 5, 2, 1, 0.
  struct Tree : PrefsObjectTree {
    uintptr_t current() override { return 5; }
    int kind(uintptr_t n) override { return n == 1 ? 4 : n == 5 ? 2 : 1; }
    std::u16string name(uintptr_t n) override { return n == 2 ? u"\\\\VM\\c$" : n == 3 ? u"\\\\VM\\d$" : u"data"; }
    uintptr_t parent(uintptr_t n) override { return n == 5 ? 2 : n == 1 ? 0 : 1; }
    uintptr_t firstChild(uintptr_t n) override { return n == 1 ? 2 : 0; }
    uintptr_t nextSibling(uintptr_t n) override { return n == 2 ? 3 : 0; }
    std::u16string driveText(uintptr_t n) override { return n == 2 ? u"C:" : u"D:"; }
  } tree;
  // The dialog fills this through the pointer it is given, so it must outlive the dialog.
  inclExclRequest request;
  DInclExcl dialog(&request, u"\\\\VM\\c$\\data", u"\\a.txt", false, 2, false, &tree, nullptr);
  driver().scriptModal([&](Window& w) {
    look(w, "statement_dialog");
    driver().click(w, kDieSubdirs);
    driver().click(w, kOk);
  });
  EXPECT_EQ(dialog.doModal(), kInclExclConfirmed);
  // The drive's text replaces \\VM\c$ with C:, and the checked subdirectories box puts \...
  // between directory and file name.
  EXPECT_EQ(request.pattern, u"C:\\data\\...\\a.txt");
}

TEST_F(PrefsWx, TheLogDialog) {
  // Built by hand instead of read from a file; with pruning on and 14 days the picture shows
  // filled fields.
  DLogOptions log(OPT_ID_SCHEDLOGNAME, OPT_ID_SCHEDLOGRETENTION, OPT_ID_SCHEDLOGMAX, live);
  log.logName = u"C:\\logs\\qelsched.log";
  log.pruneOn = 1;
  log.retentionDays = 14;
  driver().scriptModal([&](Window& w) {
    look(w, "log_dialog");
    driver().click(w, kCancel);
  });
  // 101 is the answer to Cancel, where the error dialog below gives 0 for its OK.
  EXPECT_EQ(runPrefsLogDialog(&log, PREFS_LOG_SCHEDULE, nullptr), 101);
}

TEST_F(PrefsWx, TheErrorDialog) {
  driver().scriptModal([&](Window& w) {
    look(w, "error_dialog");
    driver().click(w, kOk);
  });
  EXPECT_EQ(runPreferencesErrorDialog(u"/home/me/qel.opt", u"TCPPORT", u"TCPPORT notanumber",
                                      u"An option or its value is not valid.", u"12"),
            0);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no window, so it is answered before wx starts and works without a
  // display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Comes after InitGoogleTest, which removes its own flags from argv, so wx sees only what is
  // left.
  if (!host::ui::startWxForTests(argc, argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  // Installed once wx is up and removed before wx stops, so no test meets a backend without its
  // toolkit.
  host::ui::setBackend(&host::ui::wxBackend());
  int rc = RUN_ALL_TESTS();
  host::ui::setBackend(nullptr);
  host::ui::stopWxForTests();
  return rc;
}
