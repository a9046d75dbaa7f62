// A backup run from the backup window with real widgets under Xvfb: the
// file space ticked in the window's tree, the backup controller driving
// the real engine against the storage-server stand-in over TCP, pictures of
// the task window while it runs and of the report after it in
// screenshots/ of the build directory. The summary is message 5014 and the
// report's totals are the stand-in's counts; Stop in the task pane ends a
// large backup with message 5011 and brings the backup window back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/nls/msg_box.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/util/rc.h"
#include "end_to_end/backup_end_to_end.h"
#include "gui/controllers/activity_controller.h"
#include "gui/controllers/backup_controller.h"
#include "gui/controllers/fs_tree.h"
#include "gui/controllers/inform_ids.h"
#include "gui/shell/by_tree_windows.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/report_windows.h"
#include "gui/shell/task_window.h"
#include "gui/shell/template_table.h"
#include "host/ui/application.h"
#include "host/ui/bundle.h"
#include "host/ui/doc_view.h"
#include "host/ui/driver.h"
#include "host/ui/wx/wx_backend.h"
#include "operation/progress/status_block.h"
#include "options/opt_domain.h"
#include "options/opt_struct.h"

namespace qeltest {
namespace {

// Runs whole backups from the GUI's backup controller down to the real engine and checks what the
// user is left with. The fixture opens messages, resources and a main frame, and hands the
// controller factories for its engine and activity. An inform starts the run, which is over when
// the call returns, so the answer to the closing message box must be scripted before it. While it
// runs, the activity controller takes a picture or presses Stop from inside the status updates.
// The tests then check the report, the recorded boxes, the informs sent upward and the server's
// records.
std::string windowBuildDir() {
  const char* b = std::getenv("QEL_BUILD_DIR");
  return b != nullptr ? std::string(b) : std::filesystem::current_path().string();
}

// Boxes raised by the program go to the backend, where the driver answers them from its script and
// records them. Any kind other than error and yes/no is shown as information, and a null caption
// becomes an empty one.
int wxWindowBox(const qsChar* text, const qsChar* caption, int kind) {
  using host::ui::BoxKind;
  const BoxKind k = kind == QS_BOX_ERROR ? BoxKind::kError : kind == QS_BOX_YES_NO ? BoxKind::kYesNo
                                                                                  : BoxKind::kInformation;
  return host::ui::backend().messageBox(text, caption != nullptr ? caption : u"", k);
}

// The machine with the one file space Q: (read by the engine, not by the
// tree: a ticked file space goes whole).
class QTree : public DcgFileSystemTree {
 public:
  QTree() : DcgFileSystemTree(CG_FUNC_BACKUP) {}
  int cgScanChildren(DcgTreeLink*, uint8_t) override { return 0; }
  void build() {
    root = cgAddChild(nullptr, cgNewRootNode(u"NODE1", 0));
    DcgTreeLink* local = cgAddChild(root, cgNewLocalDrivesNode(u"Local", 0));
    // The two upper nodes get their read marks by hand, since their children are added here and
    // not by a scan.
    for (DcgTreeLink* n : {root, local}) {
      DcgNodeRecord* r = cgGetNodeData(n);
      r->dirsRead = r->filesRead = r->childrenLoaded = 1;
    }
    categoryCount_ = 1;
    fs = cgAddChild(local, cgNewFilespaceNode(u"Q:", 0));
  }
  DcgTreeLink* root = nullptr;
  DcgTreeLink* fs = nullptr;
};

// The application controller above the backup controller.
class AppStandIn : public DcgBaseController {
 public:
  int cgListenToInforms(uint32_t inform, intptr_t) override {
    heard.push_back(inform);
    return 0;
  }
  std::vector<uint32_t> heard;
};

// The activity controller of the run: what the task window showed, and
// Stop pressed in the task pane (when stopping) at the first update that
// shows a tasklet pane, or the third.
class WatchedActivity : public DcgActivityController {
 public:
  WatchedActivity(DcgBaseController* parent, host::ui::Driver* driver, bool stop)
      : DcgActivityController(parent), driver_(driver), stop_(stop) {}
  // The base class goes first, so the pane looked at below already reflects this update, and its
  // code is passed back unchanged. The final update is neither counted nor used, as there is
  // nothing left to stop.
  int cgUpdateStatus(DccStatusBlock* block, int final) override {
    const int rc = DcgActivityController::cgUpdateStatus(block, final);
    if (final != 0) return rc;
    ++updates;
    if (DcgTaskHandle* h = findByBlock(block); h != nullptr && h->pane != nullptr) {
      // The task window's picture at the first tasklet pane.
      if (!pictured.empty() && !h->pane->tasklets().empty()) {
        driver_->passTime(50);
        host::ui::backend().capture(*taskWindow()->parentFrame(), pictured);
        pictured.clear();
      }
      // stopRequested() keeps later updates from pressing the button again. With a pane but no
      // tasklets at updates 1 and 2, Stop is pressed at update 3 and stoppedAt becomes 3; it stays
      // 0 if the run ends first.
      if (stop_ && (!h->pane->tasklets().empty() || updates >= 3) && !h->pane->stopRequested()) {
        driver_->click(*h->pane, IDC_TASK_STOP);
        stoppedAt = updates;
      }
    }
    return rc;
  }
  int updates = 0;
  int stoppedAt = 0;
  std::string pictured;  // where the task window's picture goes

 private:
  host::ui::Driver* driver_;
  bool stop_;
};

class BackupWindowWx : public BackupEndToEnd {
 protected:
  void SetUp() override {
    BackupEndToEnd::SetUp();
    // A failed ASSERT returns only from the function it stands in, so a base set-up that failed
    // has to be noticed here.
    if (HasFatalFailure()) return;
    nlsCreateObject(nullptr, 0);
    nlsSetOutputMode(NLS_OUTPUT_QUIET);
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit, (windowBuildDir() + "/generated").c_str(),
                               nullptr),
              0);
    app = std::make_unique<host::ui::Application>();
    std::string error;
    auto bundle = host::ui::Bundle::open(windowBuildDir() + "/bin", "enu", &error);
    ASSERT_NE(bundle, nullptr) << error;
    app->setResources(std::move(bundle));
    host::ui::setTextResolver([](unsigned msg) { return std::u16string(guiGetMessage(msg)); });
    qsSetMessageBoxHandler(wxWindowBox);
    main = new host::ui::MdiFrame;
    ASSERT_TRUE(main->loadFrame(108, 0x00CF0000));
    app->setMainWindow(main);
    main->show(host::ui::kSwShow);
    main->setPos(0, 0, 1000, 700, 0);
    screens_ = windowBuildDir() + "/screenshots";
    std::filesystem::create_directories(screens_);
    const auto& rows = guiTemplateTable();
    // Only these four windows can be opened in the tests; the opener below answers null for any
    // other index.
    for (int index : {TEMPLATE_BACKUP, TEMPLATE_TASK_WINDOW, TEMPLATE_BACKUP_REPORT, TEMPLATE_FAILED_OBJECTS}) {
      const GuiTemplateRow& r = rows[static_cast<size_t>(index)];
      templates_[index] = std::make_unique<host::ui::DocTemplate>(r.resourceId, r.frame, r.view);
    }
    doc = templates_[TEMPLATE_BACKUP]->newDocument();
    // The opener holds this fixture and its templates, so TearDown must take it back before they
    // go.
    setGuiWindowOpener([this](int index, const std::function<bool(host::ui::View&)>& isKind) -> host::ui::View* {
      auto it = templates_.find(index);
      return it == templates_.end() ? nullptr : host::ui::openView(*it->second, *doc, *main, isKind);
    });
    tree.build();
  }
  void TearDown() override {
    // The controller goes first: it points at the tree and the window, and its factories hold this
    // fixture. Next comes the opener, then the frame, with pending events run before the templates
    // are freed. The frame is null if SetUp stopped early.
    controller.reset();
    setGuiWindowOpener(nullptr);
    if (main != nullptr && main->exists()) main->destroy();
    driver().runPending();
    templates_.clear();
    qsSetMessageBoxHandler(nullptr);
    host::ui::setTextResolver(nullptr);
    app.reset();
    nlsTerm();
    nlsCreateObject(nullptr, 0);
    BackupEndToEnd::TearDown();
  }

  // The backup window open on the tree with its controller, Q: ticked.
  DBackupByTree* openWindow(bool stop) {
    controller = std::make_unique<DcgBackupController>(&appStandIn, nullptr, nullptr, sess);
    // Fixed answers replace the node type, platform and session checks, so these don't vary with
    // the machine the test runs on.
    DcgBackupServices services;
    services.checkNodeType = [](int, int) { return 4312; };
    services.ntPlatform = [] { return false; };
    services.checkSession = [] { return 0; };
    controller->setServices(services);
    controller->cgSetDefaultOptions();
    controller->setTree(&tree);
    controller->setEngineFactory([this] { return cgNewBackupEngine(threads_->manager()); });
    controller->setActivityFactory([this, stop](DcgBaseController* parent) {
      auto a = std::make_unique<WatchedActivity>(parent, &driver(), stop);
      a->pictured = screens_ + "/backup_run_task_window.png";
      // The controller takes ownership and the test keeps a plain pointer, so use it and its tasks
      // only before the report is closed.
      activity = a.get();
      return a;
    });
    // An open backup window is recognised by the type of its frame. The view or the cast below can
    // fail, and the caller then gets null.
    host::ui::View* v = host::ui::openView(*templates_[TEMPLATE_BACKUP], *doc, *main, [](host::ui::View& view) {
      return dynamic_cast<DBackupByTree*>(view.parentFrame()) != nullptr;
    });
    auto* w = v != nullptr ? dynamic_cast<DBackupByTree*>(v->parentFrame()) : nullptr;
    if (w == nullptr) return nullptr;
    w->controller = controller.get();
    controller->setWindow(w);
    w->attachTreeModel(&tree);
    // Selection 3 is the whole node, which is why Q: needs no children in the tree.
    tree.cgSetSelection(tree.fs, 3, 1);
    return w;
  }
  // The versions the stand-in holds of NODE1's files.
  size_t storedFiles() {
    // Counts version records, not names: a file stored in two versions would count twice. Only
    // objType 1 is a file, so directories are left out and the test adds them itself.
    std::vector<qelserver::VersionRecord> versions;
    EXPECT_EQ(0, server->inventory().listVersions("NODE1", &versions));
    size_t files = 0;
    for (const qelserver::VersionRecord& v : versions) files += v.objType == 1 ? 1 : 0;
    return files;
  }
  static std::u16string text(host::ui::Window* w, int id) {
    // A missing window or control gives a question mark, so the comparison fails with a readable
    // value instead of a crash.
    host::ui::Window* c = w != nullptr ? w->item(id) : nullptr;
    return c != nullptr ? c->text() : u"?";
  }

  host::ui::Driver& driver() { return host::ui::wxBackend().driver(); }
  const std::vector<host::ui::BoxRecord>& boxes() { return driver().boxes(); }
  std::string screens_;
  std::unique_ptr<host::ui::Application> app;
  host::ui::MdiFrame* main = nullptr;
  std::map<int, std::unique_ptr<host::ui::DocTemplate>> templates_;
  host::ui::Document* doc = nullptr;
  QTree tree;
  AppStandIn appStandIn;
  std::unique_ptr<DcgBackupController> controller;
  WatchedActivity* activity = nullptr;
};

TEST_P(BackupWindowWx, ATickedFileSpaceIsBackedUpWithTheReportsTotalsAndTheSummary) {
  sampleTree();
  mkdir("more");
  // Sizes run from 1000 to 1029 bytes. With the four files of the sample tree this makes the 34
  // expected below.
  for (int i = 0; i < 30; ++i) write("more/f" + std::to_string(i), std::string(1000 + i, 'x'));
  DBackupByTree* w = openWindow(false);
  ASSERT_NE(nullptr, w);
  driver().scriptBox(host::ui::kIdOk);
  controller->cgListenToInforms(INFORM_RUN, 0);
  ASSERT_NE(nullptr, activity);
  EXPECT_GT(activity->updates, 0);
  ASSERT_EQ(1u, activity->tasks().size());
  DcgTaskHandle* h = activity->tasks()[0].get();
  EXPECT_EQ(1, h->completed);
  ASSERT_NE(nullptr, h->report);
  EXPECT_TRUE(h->report->parentFrame()->isVisible());
  // The report's totals are what the stand-in holds: 34 files.
  const size_t files = storedFiles();
  EXPECT_EQ(34u, files);
  EXPECT_EQ(u"0", text(h->report, IDC_BR_FAILED));
  EXPECT_FALSE(h->report->failedButtonEnabled());
  const std::u16string processed = text(h->report, IDC_BR_PROCESSED);
  // Files and directories (the root, docs, docs/old, src, more).
  EXPECT_EQ(host::toUtf16(std::to_string(files + 5)), processed);
  ASSERT_FALSE(boxes().empty());
  EXPECT_EQ(host::ui::BoxKind::kInformation, boxes().back().kind);
  // Position 0 means the text starts with the message number; finding it further in would not do.
  EXPECT_EQ(0u, boxes().back().text.find(u"ZUB5014I")) << host::toUtf8(boxes().back().text);
  driver().passTime(100);
  EXPECT_TRUE(host::ui::backend().capture(*h->report->parentFrame(), screens_ + "/backup_run_report.png"));
  // Closing the report ends the activity and closes the window.
  driver().closeBox(*h->report->parentFrame());
  // A finished run lets go of its window and tells the parent so; after Stop neither happens.
  EXPECT_EQ(nullptr, controller->window());
  ASSERT_FALSE(appStandIn.heard.empty());
  EXPECT_EQ(INFORM_BACKUP_CLOSED, appStandIn.heard.back());
}

TEST_P(BackupWindowWx, StopDuringALargeBackupEndsItWith101AndBringsTheWindowBack) {
  mkdir("big");
  // 400 files of 4096 bytes, 1,638,400 in all, are meant to keep the run going until Stop is
  // pressed.
  for (int i = 0; i < 400; ++i) write("big/f" + std::to_string(i), std::string(4096, static_cast<char>('a' + i % 26)));
  DBackupByTree* w = openWindow(true);
  ASSERT_NE(nullptr, w);
  driver().scriptBox(host::ui::kIdOk);
  controller->cgListenToInforms(INFORM_RUN, 0);
  ASSERT_NE(nullptr, activity);
  // Without this check, a run too quick to be stopped would only show up as a puzzling wrong
  // message below.
  ASSERT_GT(activity->stoppedAt, 0) << "the backup ended before Stop could be pressed";
  ASSERT_FALSE(boxes().empty());
  EXPECT_EQ(host::ui::BoxKind::kError, boxes().back().kind);
  EXPECT_EQ(0u, boxes().back().text.find(u"ZUB5011W")) << host::toUtf8(boxes().back().text);
  // The controller notes here that the window is to come back once the report closes.
  EXPECT_EQ(1, controller->redisplay());
  EXPECT_FALSE(w->isVisible()) << "hidden while the report shows";
  DcgTaskHandle* h = activity->tasks()[0].get();
  driver().passTime(100);
  EXPECT_TRUE(host::ui::backend().capture(*h->report->parentFrame(), screens_ + "/backup_run_stopped_report.png"));
  driver().closeBox(*h->report->parentFrame());
  driver().passTime(100);
  EXPECT_TRUE(w->isVisible()) << "the backup window is shown again";
  EXPECT_TRUE(host::ui::backend().capture(*w, screens_ + "/backup_run_window_again.png"));
  EXPECT_EQ(w, controller->window());
  EXPECT_TRUE(appStandIn.heard.empty());
}

// The hub's domain backup: the file space of the DOMAIN option goes whole;
// the system entries are not this machine's and go nowhere, without a box.
TEST_P(BackupWindowWx, TheDomainBackupTakesItsFileSpacesAndLeavesTheSystemEntries) {
  sampleTree();
  for (const char16_t* entry : {u"Q:", u"systemstate", u"SYSTEMOBJECT", u"REGISTRY"})
    ASSERT_EQ(1, optAddDomainEntry(opt, entry, &opt->v.domain));
  // Built without openWindow: no window, tree or watched activity, so the task is looked up
  // through the controller's own activity below.
  controller = std::make_unique<DcgBackupController>(&appStandIn, nullptr, nullptr, sess);
  DcgBackupServices services;
  services.checkNodeType = [](int, int) { return 4312; };
  services.ntPlatform = [] { return false; };
  services.checkSession = [] { return 0; };
  controller->setServices(services);
  controller->setEngineFactory([this] { return cgNewBackupEngine(threads_->manager()); });
  driver().scriptBox(host::ui::kIdOk);
  // Counted first so that exactly one new box, the summary, can be demanded.
  const size_t before = boxes().size();
  EXPECT_EQ(0, controller->cgListenToInforms(INFORM_BACKUP_DOMAIN, 0));
  EXPECT_EQ(4u, storedFiles());
  ASSERT_EQ(before + 1, boxes().size()) << host::toUtf8(boxes().back().text);
  EXPECT_EQ(0u, boxes().back().text.find(u"ZUB5014I"));
  ASSERT_NE(nullptr, controller->activity());
  ASSERT_EQ(1u, controller->activity()->tasks().size());
  EXPECT_EQ(1, controller->activity()->tasks()[0]->completed);
}

INSTANTIATE_TEST_SUITE_P(NameForms, BackupWindowWx, ::testing::Values(true));

}  // namespace
}  // namespace qeltest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests must work on a machine without a display, so it comes before wx is started.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!host::ui::startWxForTests(argc, argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  // The backend is set before the first fixture asks for it and taken away before wx stops, so
  // later calls can't reach widgets that are gone.
  host::ui::setBackend(&host::ui::wxBackend());
  int rc = RUN_ALL_TESTS();
  host::ui::setBackend(nullptr);
  host::ui::stopWxForTests();
  return rc;
}
