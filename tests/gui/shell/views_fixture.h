// The operation windows' tests: a tree model over an in-memory source
// (directories and files with sizes, times and include-exclude states,
// read on demand), the message repository, an application with the
// language bundle, a main frame of the bundle's menu and the backup
// window's document template. The backend is the test binary's (the
// recording backend headless, wx under Xvfb).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "gui/controllers/base_controller.h"
#include "gui/controllers/fs_tree.h"
#include "gui/controllers/inform_ids.h"
#include "gui/shell/by_tree_windows.h"
#include "gui/shell/gui_messages.h"
#include "host/ui/application.h"
#include "host/ui/backend.h"
#include "host/ui/bundle.h"
#include "host/ui/doc_view.h"
#include "host/ui/driver.h"
#include "host/ui/frame.h"

namespace viewstest {

inline std::string buildDir() {
  const char* b = std::getenv("QEL_BUILD_DIR");
  return b != nullptr ? std::string(b) : std::filesystem::current_path().string();
}

inline std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
inline std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// A file of the source: its size, modification time (a FILETIME, 0: none)
// and whether the statements exclude it.
struct MemFile {
  std::string name;
  uint64_t size = 0;
  uint64_t mtime = 0;
  bool excluded = false;
};

// 2026-12-28 12:00:00 UTC as a FILETIME, and a day of ticks.
constexpr uint64_t kNoon = 134429328000000000ull;
constexpr uint64_t kDay = 864000000000ull;

// Directories by path ("C:", "C:\a"): their subdirectories and files.
// A read calls hook (when set) before it adds anything; a cancel makes
// the next read end after its first child with RC_ABORT_BY_CLIENT.
class MemTree : public DcgFileSystemTree {
 public:
  struct Dir {
    std::vector<std::string> dirs;
    std::vector<MemFile> files;
  };
  explicit MemTree(int funcType = CG_FUNC_BACKUP) : DcgFileSystemTree(funcType) {}

  std::map<std::string, Dir> source;
  std::map<std::string, int> reads;
  std::function<void()> hook;
  bool cancelNext = false;

  static Attrib attribOf(uint64_t size, uint64_t mtime, bool excluded, bool dir) {
    Attrib a{};
    a.fileSize = size;
    a.type = dir ? ATTRIB_TYPE_DIR : ATTRIB_TYPE_FILE;
    a.dep.ftLastWriteTime = mtime;
    a.dep.ftCreationTime = mtime;
    a.attrFlags = excluded ? 0 : 1;  // the include-exclude state: 0 excluded
    return a;
  }

  int cgScanChildren(DcgTreeLink* node, uint8_t mask) override {
    qsChar path[CG_NODE_PATH_CHARS + 1];
    if (cgGetNodePath(node, 0, path) != 0) return RC_FULL_NAME_TOO_LONG;
    const std::string key = narrow(path);
    ++reads[key];
    if (hook) hook();
    auto it = source.find(key);
    if (it == source.end()) return 0;
    const int state = cgGetSelection(node);
    const bool cancel = cancelNext;
    cancelNext = false;
    DcgTreeLink* prev = nullptr;
    // A read repeated after a cancelled one adds what is missing only.
    if (mask & 1)
      for (const std::string& d : it->second.dirs) {
        if (cgFindChild(node, wide("\\" + d).c_str()) != nullptr) continue;
        Attrib a = attribOf(0, kNoon, false, true);
        DcgFsNode* r = cgNewDirectoryNode(wide("\\" + d).c_str(), &a, 1, state, 0);
        prev = prev == nullptr ? cgAddChild(node, r) : cgAddSibling(prev, r);
        if (cancel) return RC_ABORT_BY_CLIENT;
      }
    prev = nullptr;
    for (DcgTreeLink* f = node->firstLeafChild; f != nullptr; f = f->nextSibling) prev = f;
    if (mask & 2)
      for (const MemFile& f : it->second.files) {
        Attrib a = attribOf(f.size, f.mtime, f.excluded, false);
        DcgFsNode* r = cgNewFileNode(wide("\\" + f.name).c_str(), &a, nullptr, state, 0);
        prev = prev == nullptr ? cgAddLeafChild(node, r) : cgAddSibling(prev, r);
      }
    return 0;
  }

  // A root with one local-drives category holding the file space C:.
  void build() {
    root = cgAddChild(nullptr, cgNewRootNode(u"Machine", 0));
    local = cgAddChild(root, cgNewLocalDrivesNode(u"Local", 0));
    for (DcgTreeLink* n : {root, local}) {
      DcgNodeRecord* r = cgGetNodeData(n);
      r->dirsRead = r->filesRead = r->childrenLoaded = 1;
    }
    categoryCount_ = 1;
    fs = cgAddChild(local, cgNewFilespaceNode(u"C:", 0));
  }
  DcgTreeLink* root = nullptr;
  DcgTreeLink* local = nullptr;
  DcgTreeLink* fs = nullptr;
};

// The window's controller as the operation's controllers are to it: it
// records every inform, answers 0 (or what answers holds for the inform),
// and on 3602 destroys the window as they do.
class TestController : public DcgBaseController {
 public:
  struct Inform {
    uint32_t id;
    intptr_t data;
  };
  std::vector<Inform> informs;
  std::map<uint32_t, int> answers;
  DByTreeWindow* window = nullptr;
  bool closes = true;
  std::function<void(uint32_t, intptr_t)> onInform;

  int cgListenToInforms(uint32_t inform, intptr_t data) override {
    informs.push_back({inform, data});
    if (onInform) onInform(inform, data);
    // The operation controllers show a status text in the window.
    if (inform == INFORM_STATUS_TEXT && window != nullptr) window->setStatusText(reinterpret_cast<const qsChar*>(data));
    if (inform == INFORM_CLOSE && closes && window != nullptr) {
      DByTreeWindow* w = window;
      window = nullptr;
      w->destroyOperationWindow(w);
    }
    auto it = answers.find(inform);
    return it != answers.end() ? it->second : 0;
  }
  int count(uint32_t id) const {
    int n = 0;
    for (const Inform& i : informs) n += i.id == id;
    return n;
  }
};

class WindowsTest : public ::testing::Test {
 protected:
  virtual host::ui::Driver& driver() = 0;

  void SetUp() override {
    nlsCreateObject(nullptr, 0);
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit, (buildDir() + "/generated").c_str(),
                               nullptr),
              0);
    app = std::make_unique<host::ui::Application>();
    std::string error;
    auto bundle = host::ui::Bundle::open(buildDir() + "/bin", "enu", &error);
    ASSERT_NE(bundle, nullptr) << error;
    app->setResources(std::move(bundle));
    host::ui::setTextResolver([](unsigned msg) { return std::u16string(guiGetMessage(msg)); });
    main = new host::ui::MdiFrame;
    ASSERT_TRUE(main->loadFrame(108, 0x00CF0000));
    app->setMainWindow(main);
    main->show(host::ui::kSwShow);
    backupTemplate = std::make_unique<host::ui::DocTemplate>(
        152, [] { return std::make_unique<DBackupByTree>(); },
        [] { return std::make_unique<DActivityTreeView>(); });
    doc = backupTemplate->newDocument();
  }

  void TearDown() override {
    if (main != nullptr && main->exists()) main->destroy();
    driver().runPending();
    backupTemplate.reset();
    host::ui::setTextResolver(nullptr);
    app.reset();
    nlsTerm();
    nlsFreeObject();
    nlsCreateObject(nullptr, 0);
  }

  // The backup window, its controller and model attached.
  DBackupByTree* openBackup() {
    host::ui::View* v = host::ui::openView(*backupTemplate, *doc, *main, [](host::ui::View& view) {
      return dynamic_cast<DBackupByTree*>(view.parentFrame()) != nullptr;
    });
    auto* f = v != nullptr ? dynamic_cast<DBackupByTree*>(v->parentFrame()) : nullptr;
    if (f == nullptr) return nullptr;
    f->controller = &controller;
    controller.window = f;
    f->attachTreeModel(&tree);
    return f;
  }

  // The tree item of a node path from the file space down ("C:", "a").
  host::ui::TreeItem itemOf(DActivityFrame* f, DcgTreeLink* node) { return f->treeView()->itemOf(node); }

  std::unique_ptr<host::ui::Application> app;
  host::ui::MdiFrame* main = nullptr;
  std::unique_ptr<host::ui::DocTemplate> backupTemplate;
  host::ui::Document* doc = nullptr;
  MemTree tree;
  TestController controller;
};

}  // namespace viewstest
