// The backup controller on the recording backend over an in-memory tree and
// a recording engine: the requests a table of selections gives, the backup
// types by capability, the NT-security skip values during and after a
// backup, a run that cannot start, the summary and what the end of the
// activity does with the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/control/backup_controller.h"
#include "backup/control/backup_spec.h"
#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "fileio/names/file_spec.h"
#include "gui/controllers/backup_controller.h"
#include "gui/shell/report_windows.h"
#include "gui/shell/wait_cursor.h"
#include "gui/shell/template_table.h"
#include "host/ui/recording/recording_backend.h"
#include "options/opt_block.h"
#include "views_fixture.h"

namespace {

using viewstest::MemFile;
using viewstest::kNoon;

// What a request carried.
struct Seen {
  // Filled by position both in FakeEngine::requestHandler and in the rows of the request table, so
  // a field added, dropped or moved here must change in both places. Many neighbours share a type,
  // and a swap would still compile.
  std::u16string fs, hl, ll;
  int32_t requestType;
  uint32_t objectType;
  int32_t fully, wild, subdirs, walk, entire, fullFs;
  uint8_t filesInTree;
  int32_t useJournal;
  int32_t skipNtPermissions;  // the process option while it was queued
};

// Stands in for the real engine: it answers init and waitTillComplete with the return codes given
// to it and writes what it was asked into a Log. The controller gets the engine as a unique_ptr
// from the factory, so the Log belongs to the fixture and can be read after the engine is gone.
class FakeEngine : public DcgBackupEngine {
 public:
  struct Log {
    // Stays -1 until an engine's init is called.
    int32_t kind = -1;
    std::vector<Seen> requests;
    int flags = 0;
    int waits = 0;
  };
  FakeEngine(Log* log, int initRc, int waitRc) : log_(log), initRc_(initRc), waitRc_(waitRc) {}
  // The kind is noted before the return code is given, so it is recorded for a failing init too.
  int init(Sess*, int32_t, int32_t, int32_t kind) override {
    log_->kind = kind;
    return initRc_;
  }
  void attachOutput(DccStatusOutput*) override {}
  void setParam(int) override {}
  int requestHandler(Sess*, backupSpec* r) override {
    const fileSpec* s = r->fileSpecP;
    // Read at the moment of queuing, because the controller changes this option for the length of
    // a backup and puts it back afterwards; a test looking later would see only the restored
    // value.
    optStruct* opt = optGetGlobalOptions();
    // Null name parts become empty strings, so a case can expect u"" for a missing hl. The names
    // are copied, so the record does not depend on how long the request lives.
    log_->requests.push_back({s->fs != nullptr ? s->fs : u"", s->hl != nullptr ? s->hl : u"",
                              s->ll != nullptr ? s->ll : u"", r->requestType, r->objectType, r->isFullyWildcarded,
                              r->isWildcarded, r->isSubdirsIncluded, r->walkFlag, r->isEntireFilespace,
                              r->fullFsSelected, r->filesInTreeState, r->useJournal,
                              opt != nullptr ? opt->v.skipntpermissions : -1});
    return 0;
  }
  int flag(int id) override {
    // Counts just the signal that all requests are in; other flags are accepted without a trace.
    if (id == BAC_FLAG_SET_ALL_REQUESTS_IN) ++log_->flags;
    return 0;
  }
  int waitTillComplete(int) override {
    ++log_->waits;
    return waitRc_;
  }
  const fileSpec* currentFileSpec() override { return nullptr; }

 private:
  Log* log_;
  int initRc_, waitRc_;
};

// Carries the message boxes of the common code to the recording backend, where the tests read them
// through backend.boxes(). A kind that is neither error nor yes/no is recorded as information.
int showBox(const qsChar* text, const qsChar* caption, int kind) {
  using host::ui::BoxKind;
  const BoxKind k = kind == QS_BOX_ERROR ? BoxKind::kError : kind == QS_BOX_YES_NO ? BoxKind::kYesNo
                                                                                  : BoxKind::kInformation;
  return host::ui::backend().messageBox(text, caption != nullptr ? caption : u"", k);
}

class BackupControllerTest : public viewstest::WindowsTest {
 protected:
  host::ui::Driver& driver() override { return backend; }
  void SetUp() override {
    // Installed before the base set-up and removed as the last step of TearDown, so the base
    // fixture does both of its steps with the recording backend in place.
    host::ui::setBackend(&backend);
    WindowsTest::SetUp();
    qsSetMessageBoxHandler(showBox);
    // The previous global block is kept so that TearDown can put it back before freeing opt_; the
    // global pointer then does not point at freed memory.
    saved_ = optGetGlobalOptions();
    opt_ = optAllocBlock();
    ASSERT_NE(nullptr, opt_);
    optSetGlobalOptions(opt_);
    // The tree under test: C: holds the directory a and the file zeta.txt, and a holds in-a.txt.
    tree.source["C:"] = {{"a"}, {{"zeta.txt", 5, kNoon, false}}};
    tree.source["C:\\a"] = {{}, {{"in-a.txt", 7, kNoon, false}}};
    tree.build();
    const auto& rows = guiTemplateTable();
    // Only these three windows can be opened through the opener below; any other index gets
    // nullptr.
    for (int index : {TEMPLATE_TASK_WINDOW, TEMPLATE_BACKUP_REPORT, TEMPLATE_RESTORE_REPORT}) {
      const GuiTemplateRow& r = rows[static_cast<size_t>(index)];
      templates_[index] = std::make_unique<host::ui::DocTemplate>(r.resourceId, r.frame, r.view);
    }
    setGuiWindowOpener([this](int index, const std::function<bool(host::ui::View&)>& isKind) -> host::ui::View* {
      auto it = templates_.find(index);
      return it == templates_.end() ? nullptr : host::ui::openView(*it->second, *doc, *main, isKind);
    });
  }
  void TearDown() override {
    // The controller goes first, while the message box handler, the window opener and the option
    // block it may use are still there.
    controllerUnderTest.reset();
    qsSetMessageBoxHandler(nullptr);
    setGuiWindowOpener(nullptr);
    optSetGlobalOptions(saved_);
    optFreeBlock(opt_);
    WindowsTest::TearDown();
    // Dropped after the base tear-down, since views were opened from these templates by reference.
    templates_.clear();
    host::ui::setBackend(nullptr);
  }
  // A controller over the fixture's tree with the given engine answers.
  DcgBackupController& make(int initRc = 0, int waitRc = 0, int nodeCheck = 4312) {
    // Replaces the controller of an earlier call, so a test can call make() repeatedly. The log,
    // the recorded boxes and the tree's selections are not reset by it.
    controllerUnderTest = std::make_unique<DcgBackupController>(&controller, nullptr, nullptr, nullptr);
    DcgBackupServices services;
    // The node check decides which backup types are offered: the default 4312 gives 0, 1 and 2, as
    // TheBackupTypesByCapability shows. The services are therefore set before the default options.
    services.checkNodeType = [nodeCheck](int, int) { return nodeCheck; };
    services.ntPlatform = [] { return false; };
    services.checkSession = [] { return 0; };
    controllerUnderTest->setServices(services);
    controllerUnderTest->cgSetDefaultOptions();
    controllerUnderTest->setTree(&tree);
    controllerUnderTest->setEngineFactory(
        [this, initRc, waitRc] { return std::make_unique<FakeEngine>(&log, initRc, waitRc); });
    return *controllerUnderTest;
  }
  // Matches a part of the label and looks through directories before files. That order matters:
  // u"a" is also contained in "zeta.txt", yet finds the directory a. Only nodes already loaded are
  // found, and no match gives nullptr.
  DcgTreeLink* child(DcgTreeLink* parent, const std::u16string& name) {
    for (DcgTreeLink* first : {tree.cgGetFirstChild(parent), tree.cgGetFirstLeafChild(parent)})
      for (DcgTreeLink* c = first; c != nullptr; c = tree.cgGetNextSibling(c))
        if (std::u16string(tree.cgGetNodeData(c)->label).find(name) != std::u16string::npos) return c;
    return nullptr;
  }
  // The children of C: must be loaded first, because child() cannot find a before that.
  void loadAll() {
    tree.cgLoadChildren(tree.fs, 0, 0);
    tree.cgLoadChildren(child(tree.fs, u"a"), 0, 0);
  }
  // Copies the controller's options but offers the given type alone, at the chosen index 0. Tests
  // can so run types the default node check would not offer, such as 25 or 10. Needs make() first.
  DcgBackupOptions withType(uint32_t type) {
    DcgBackupOptions o = controllerUnderTest->options();
    o.count = 1;
    o.types[0] = {0, type};
    o.chosen = 0;
    return o;
  }

  host::ui::RecordingBackend backend;
  std::map<int, std::unique_ptr<host::ui::DocTemplate>> templates_;
  std::unique_ptr<DcgBackupController> controllerUnderTest;
  // Shared by every engine the factory makes, so entries add up over several backups unless a test
  // clears it.
  FakeEngine::Log log;
  optStruct* opt_ = nullptr;
  optStruct* saved_ = nullptr;
};

// Type 25 goes out as request type 0 with the journal off, while 1 and 2 keep their number.
// filesInTree is 1 only for the plain incremental and 2 in the other rows. The last value of a
// row, skipNtPermissions, is not compared here; the skip-value test looks at it.
TEST_F(BackupControllerTest, TheRequestsOfATableOfSelections) {
  struct Case {
    const char* what;
    std::u16string node;  // "C:", "a", "zeta"
    uint32_t type;
    int32_t memoryEfficient;
    Seen want;
  };
  // fs, hl, ll, request type, object type, the five flags, full file
  // space, memory efficiency, journal.
  const Case cases[] = {
      {"file space, incremental", u"C:", 0, 0, {u"C:", u"", u"\\*", 0, 4, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
      {"file space, memory-efficient", u"C:", 0, 1, {u"C:", u"", u"\\*", 0, 4, 1, 1, 1, 1, 1, 1, 2, 1, 0}},
      {"file space, by date", u"C:", 1, 0, {u"C:", u"", u"\\*", 1, 4, 1, 1, 1, 1, 1, 1, 2, 1, 0}},
      {"file space, without journal", u"C:", 25, 0, {u"C:", u"", u"\\*", 0, 4, 1, 1, 1, 1, 1, 1, 2, 0, 0}},
      {"directory, selective", u"a", 2, 0, {u"C:", u"\\a", u"\\*", 2, 2, 1, 1, 1, 0, 0, 0, 2, 1, 0}},
      {"file, selective", u"zeta", 2, 0, {u"C:", u"", u"\\zeta.txt", 2, 1, 0, 0, 0, 0, 0, 0, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    make();
    loadAll();
    // The tree outlives the case, so the previous node is deselected from the root down; left
    // selected, it could add requests to the one expected below.
    tree.cgSetSelection(tree.root, 0, 1);
    DcgTreeLink* n = c.node == u"C:" ? tree.fs : child(tree.fs, c.node);
    ASSERT_NE(nullptr, n) << c.what;
    tree.cgSetSelection(n, 3, 1);
    // Cleared so that the request, flag and wait counts belong to this case alone.
    log = {};
    DcgBackupOptions o = withType(c.type);
    o.memoryEfficient = c.memoryEfficient;
    controllerUnderTest->cgBackupFileSystemTree(c.type, o);
    ASSERT_EQ(1u, log.requests.size()) << c.what;
    const Seen& s = log.requests[0];
    const Seen& w = c.want;
    EXPECT_EQ(w.fs, s.fs) << c.what;
    EXPECT_EQ(w.hl, s.hl) << c.what;
    EXPECT_EQ(w.ll, s.ll) << c.what;
    EXPECT_EQ(w.requestType, s.requestType) << c.what;
    EXPECT_EQ(w.objectType, s.objectType) << c.what;
    EXPECT_EQ((std::vector<int32_t>{w.fully, w.wild, w.subdirs, w.walk, w.entire, w.fullFs}),
              (std::vector<int32_t>{s.fully, s.wild, s.subdirs, s.walk, s.entire, s.fullFs}))
        << c.what;
    EXPECT_EQ(w.filesInTree, s.filesInTree) << c.what;
    EXPECT_EQ(w.useJournal, s.useJournal) << c.what;
    EXPECT_EQ(1, log.flags) << c.what;
    EXPECT_EQ(1, log.waits) << c.what;
  }
}

// Each pair is a backup type and the kind passed to the engine's init: 0, 1 and 25 share kind 1, 3
// and 28 share 14, while 2 gives 0 and 10 gives 15.
TEST_F(BackupControllerTest, TheEngineKindByBackupType) {
  const std::pair<uint32_t, int32_t> kinds[] = {{0, 1}, {1, 1}, {25, 1}, {2, 0}, {3, 14}, {28, 14}, {10, 15}};
  for (const auto& [type, kind] : kinds) {
    make();
    loadAll();
    tree.cgSetSelection(tree.fs, 3, 1);
    controllerUnderTest->cgBackupFileSystemTree(type, withType(type));
    EXPECT_EQ(kind, log.kind) << type;
  }
}

TEST_F(BackupControllerTest, AnImageTypeRefusesDirectoriesAndFilesByNameAndTakesAFileSpace) {
  make();
  loadAll();
  tree.cgSetSelection(child(tree.fs, u"a"), 3, 1);
  tree.cgSetSelection(child(tree.fs, u"zeta"), 3, 1);
  controllerUnderTest->cgBackupFileSystemTree(3, withType(3));
  EXPECT_TRUE(log.requests.empty());
  // Two boxes are the refusals; the third is only counted, its text is not looked at.
  ASSERT_EQ(3u, backend.boxes().size());
  // One error box for each, in the walk's order, naming the object.
  const std::u16string both = backend.boxes()[0].text + u"|" + backend.boxes()[1].text;
  EXPECT_NE(std::u16string::npos, both.find(u"C:\\a:")) << viewstest::narrow(both);
  EXPECT_NE(std::u16string::npos, both.find(u"C:\\zeta.txt:")) << viewstest::narrow(both);
  EXPECT_EQ(host::ui::BoxKind::kError, backend.boxes()[0].kind);
  EXPECT_EQ(host::ui::BoxKind::kError, backend.boxes()[1].kind);

  // The refused run queued nothing, so the log needs no clearing before exactly one request is
  // expected.
  make();
  loadAll();
  tree.cgSetSelection(tree.fs, 3, 1);
  controllerUnderTest->cgBackupFileSystemTree(3, withType(3));
  ASSERT_EQ(1u, log.requests.size());
  EXPECT_EQ(3, log.requests[0].requestType);
}

TEST_F(BackupControllerTest, AnIncludeThatCannotBeWrittenIsToldAndNotTakenAsDone) {
  // The option block has no options file to write the statement into.
  make();
  DInclExclRequest req{};
  const std::u16string path = u"C:\\a\\*";
  // Copies no terminator; the zeroed req supplies it.
  std::copy(path.begin(), path.end(), req.path);
  req.mode = INCLEXCL_EXCLUDE;
  req.kind = 3;
  // The request travels as a pointer inside the integer argument. A nonzero answer tells the
  // sender that the statement was not taken.
  EXPECT_NE(0, controllerUnderTest->cgListenToInforms(INFORM_INCLEXCL_REQUEST, reinterpret_cast<intptr_t>(&req)));
  ASSERT_EQ(1u, backend.boxes().size());
  EXPECT_EQ(host::ui::BoxKind::kError, backend.boxes()[0].kind);
}

TEST(DomainEntry, TheSystemEntriesByTheirNames) {
  // Whole names are matched: SYSTEMSTATE2 is a plain file space. Case counts for SYSTEMOBJECT and
  // REGISTRY, whereas SystemState is accepted as well.
  const std::pair<const char16_t*, DcgDomainEntry> cases[] = {
      {u"SYSTEMOBJECT", DcgDomainEntry::kSystemObject}, {u"systemobject", DcgDomainEntry::kFileSpace},
      {u"SYSTEMSTATE", DcgDomainEntry::kSystemState},   {u"SystemState", DcgDomainEntry::kSystemState},
      {u"REGISTRY", DcgDomainEntry::kRegistry},         {u"Registry", DcgDomainEntry::kFileSpace},
      {u"/home", DcgDomainEntry::kFileSpace},           {u"SYSTEMSTATE2", DcgDomainEntry::kFileSpace},
  };
  for (const auto& [name, kind] : cases)
    EXPECT_EQ(static_cast<int>(kind), static_cast<int>(cgDomainEntryKind(name))) << viewstest::narrow(name);
}

TEST_F(BackupControllerTest, TheBackupTypesByCapability) {
  struct Case {
    int nodeCheck;
    std::vector<uint32_t> types;
  };
  // The order of the types is checked too: 665 adds 28 to the basic three, and 0 adds 28, 3 and
  // 10.
  const Case cases[] = {{4312, {0, 1, 2}}, {665, {0, 1, 2, 28}}, {0, {0, 1, 2, 28, 3, 10}}};
  for (const Case& c : cases) {
    DcgBackupController& b = make(0, 0, c.nodeCheck);
    std::vector<uint32_t> got;
    for (uint8_t i = 0; i < b.options().count; ++i) got.push_back(b.options().types[i].type);
    EXPECT_EQ(c.types, got) << c.nodeCheck;
  }
}

TEST_F(BackupControllerTest, TheNtSecuritySkipValuesHoldOnlyDuringTheBackup) {
  // The block starts with 0 and the window's options ask for 1, so a request that saw 1 and a
  // block back at 0 prove both the change and its undoing.
  opt_->v.skipntpermissions = 0;
  opt_->v.skipntsecuritycrc = 0;
  opt_->v.backupregistry = 1;
  make();
  loadAll();
  tree.cgSetSelection(tree.fs, 3, 1);
  DcgBackupOptions o = withType(0);
  o.skipNtPermissions = 1;
  o.skipNtSecurityCrc = 1;
  controllerUnderTest->cgBackupFileSystemTree(0, o);
  ASSERT_EQ(1u, log.requests.size());
  EXPECT_EQ(1, log.requests[0].skipNtPermissions) << "the window's value during the backup";
  EXPECT_EQ(0, opt_->v.skipntpermissions) << "put back after it";
  EXPECT_EQ(0, opt_->v.skipntsecuritycrc);
  EXPECT_EQ(1, opt_->v.backupregistry);
  // A failing backup puts them back too.
  make(0, 1386);
  loadAll();
  tree.cgSetSelection(tree.fs, 3, 1);
  // Here init succeeds and the wait returns 1386, so the failure comes after the option was
  // changed.
  controllerUnderTest->cgBackupFileSystemTree(0, o);
  EXPECT_EQ(0, opt_->v.skipntpermissions);
}

TEST_F(BackupControllerTest, ARunThatCannotStartBringsTheWindowBack) {
  make(RC_NO_MEMORY);
  DBackupByTree* w = openBackup();
  ASSERT_NE(nullptr, w);
  controllerUnderTest->setWindow(w);
  // Window and controller must know each other, so both directions are linked by hand.
  w->controller = controllerUnderTest.get();
  loadAll();
  tree.cgSetSelection(tree.fs, 3, 1);
  // init answers RC_NO_MEMORY, so the run ends before any activity whose closing could bring the
  // window back; the controller has to show it and reset the wait cursor itself.
  controllerUnderTest->cgPerformBackupBasedOnTree();
  EXPECT_TRUE(w->isVisible()) << "the window hidden for the run is back";
  EXPECT_EQ(0, getWaitCursor()->getWaitCursorState());
  ASSERT_FALSE(backend.boxes().empty());
  EXPECT_EQ(host::ui::BoxKind::kError, backend.boxes().back().kind);
}

TEST_F(BackupControllerTest, TheSummaryAndTheWindowAfterTheActivity) {
  // Done: 5014, and the end of the activity closes the window (3003).
  make();
  DBackupByTree* w = openBackup();
  controllerUnderTest->setWindow(w);
  w->controller = controllerUnderTest.get();
  loadAll();
  tree.cgSetSelection(tree.fs, 3, 1);
  controllerUnderTest->cgPerformBackupBasedOnTree();
  ASSERT_FALSE(backend.boxes().empty());
  EXPECT_EQ(host::ui::BoxKind::kInformation, backend.boxes().back().kind);
  EXPECT_EQ(0, controllerUnderTest->redisplay());
  // With redisplay() at 0 the closed report ends the backup window as well: the parent controller
  // is informed once and the window pointer is cleared, so w is not used after this.
  controllerUnderTest->cgListenToInforms(INFORM_REPORT_CLOSED, 0);
  EXPECT_EQ(1, controller.count(INFORM_BACKUP_CLOSED));
  EXPECT_EQ(nullptr, controllerUnderTest->window());
}

TEST_F(BackupControllerTest, AStoppedBackupSays5011AndShowsTheWindowAgain) {
  make(0, RC_ABORT_BY_CLIENT);
  DBackupByTree* w = openBackup();
  controllerUnderTest->setWindow(w);
  w->controller = controllerUnderTest.get();
  loadAll();
  tree.cgSetSelection(tree.fs, 3, 1);
  controllerUnderTest->cgPerformBackupBasedOnTree();
  EXPECT_FALSE(w->isVisible()) << "hidden while the activity is shown";
  ASSERT_FALSE(backend.boxes().empty());
  qsChar* text = nullptr;
  nlMessageLenW(&text, 5011);
  ASSERT_NE(nullptr, text);
  // Copied so that trailing newlines and blanks can be cut off before comparing; the repository
  // text itself is released with nlFreeW.
  std::u16string want(text);
  while (!want.empty() && (want.back() == u'\n' || want.back() == u' ')) want.pop_back();
  EXPECT_EQ(want, backend.boxes().back().text);
  nlFreeW(text);
  // The opposite of the finished run: redisplay() is 1, so closing the report shows the hidden
  // window again and sends no INFORM_BACKUP_CLOSED.
  EXPECT_EQ(1, controllerUnderTest->redisplay());
  controllerUnderTest->cgListenToInforms(INFORM_REPORT_CLOSED, 0);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(0, controller.count(INFORM_BACKUP_CLOSED));
}

}  // namespace
