// The local tree of the operation windows over a directory of 100,000
// files: its expansion (the file layer's read into the tree's nodes,
// every directory probed for subdirectories) against
// `find DIR -maxdepth 1 -printf '%s %T@\n'` (target 0.5: at most twice
// find's time), and ticking every file one by one (each tick pushed down
// and up the tree) against the same find (target 1.0). Rounds interleave
// the three; each time is the median of five rounds after a warm-up.
// Then the list pane of the operation windows filled with those files and
// sorted (by name as it fills, then by size), on the
// recording backend and, with a display (xvfb-run), on the wx list,
// against `sort -f` of the names (target 0.5). Prints the times and the
// ratios tool / client.
//
// Usage: bench_gui_tree [files, default 100000] [directory, default $TMPDIR]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/util/mem_pool.h"
#include "fileio/volume/fs_state.h"
#include "gui/controllers/local_fs_tree.h"
#include "gui/shell/selection_views.h"
#include "host/ui/application.h"
#include "host/ui/backend.h"
#include "host/ui/bundle.h"
#include "host/ui/frame.h"
#include "host/ui/recording/recording_backend.h"
#include "host/ui/wx/wx_backend.h"
#include "host/utf.h"
#include "host/volumes.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double since(const std::chrono::steady_clock::time_point& from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct Tree {
  std::unique_ptr<DcgClientFileSystemTree> tree;
  DcgTreeLink* dir = nullptr;
};

// A tree of drive Q: with the directory "\big", not yet read.
Tree makeTree() {
  Tree t;
  t.tree = std::make_unique<DcgClientFileSystemTree>(CG_FUNC_BACKUP, nullptr);
  DcgTreeLink* fs = t.tree->cgAddChild(nullptr, t.tree->cgNewFilespaceNode(u"Q:", 0));
  t.dir = t.tree->cgAddChild(fs, t.tree->cgNewDirectoryNode(u"\\big", nullptr, 1, 0, 0));
  return t;
}

double expandOnce(Tree* t) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = t->tree->cgLoadChildren(t->dir, 1, 0);
  const double s = since(start);
  if (rc != 0) {
    std::fprintf(stderr, "expansion failed: %d\n", rc);
    std::exit(1);
  }
  return s;
}

double tickAll(Tree* t) {
  const auto start = std::chrono::steady_clock::now();
  for (DcgTreeLink* f = t->tree->cgGetFirstLeafChild(t->dir); f != nullptr; f = t->tree->cgGetNextSibling(f))
    t->tree->cgSetSelection(f, 3, 1);
  const double s = since(start);
  if (t->tree->cgGetSelection(t->dir) != 2) {
    std::fprintf(stderr, "ticking left the directory at %d\n", t->tree->cgGetSelection(t->dir));
    std::exit(1);
  }
  return s;
}

double findOnce(const std::string& dir) {
  const std::string cmd = "find '" + dir + "' -maxdepth 1 -printf '%s %T@\\n' > /dev/null";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) std::exit(1);
  return since(start);
}

double sortOnce(const std::string& names) {
  const std::string cmd = "sort -f '" + names + "' > /dev/null";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) std::exit(1);
  return since(start);
}

// The list pane in a child frame of a main frame of the bundle's menu.
struct ListWindow {
  std::unique_ptr<host::ui::Application> app;
  host::ui::MdiFrame* main = nullptr;
  DActivityListView* list = nullptr;
};

bool openList(ListWindow* w, const std::string& binDir) {
  w->app = std::make_unique<host::ui::Application>();
  std::string error;
  auto bundle = host::ui::Bundle::open(binDir, "enu", &error);
  if (bundle == nullptr) {
    std::fprintf(stderr, "no bundle in %s: %s\n", binDir.c_str(), error.c_str());
    return false;
  }
  w->app->setResources(std::move(bundle));
  w->main = new host::ui::MdiFrame;
  if (!w->main->loadFrame(108, 0x00CF0000)) return false;
  w->main->setPos(0, 0, 900, 600, 0);
  w->main->show(host::ui::kSwShow);
  auto* child = new host::ui::MdiChildFrame;
  if (!child->create(*w->main, 111, 0x00CF0000 | 0x40000000)) return false;
  child->activateFrame(host::ui::kSwShowMaximized);
  w->list = new DActivityListView;
  if (!w->list->create(*child, nullptr)) return false;
  child->setActiveView(w->list);
  w->list->onInitialUpdate();
  return true;
}

void closeList(ListWindow* w) {
  if (w->main != nullptr && w->main->exists()) w->main->destroy();
  w->app.reset();
}

// Fills the list with the directory's files (sorted by name as it fills),
// then sorts it by size.
double fillAndSort(DActivityListView* list, Tree* t) {
  list->setModel(t->tree.get());
  const auto start = std::chrono::steady_clock::now();
  list->fillFiles(t->dir, 0);
  const bool byName = list->listCtrl().itemText(0, 0) == u"file000000.txt";
  list->sortBy(1);
  const double s = since(start);
  if (list->itemCount() < 1 || !byName) {
    std::fprintf(stderr, "the list did not fill as expected\n");
    std::exit(1);
  }
  list->deleteAllItems();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = argc > 2 ? argv[2] : (tmp != nullptr ? tmp : "/tmp");
  const std::string root = base + "/bench_gui_tree." + std::to_string(getpid());
  const std::string dir = root + "/big";
  std::filesystem::create_directories(dir);
  for (int n = 0; n < files; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/file%06d.txt", n);
    std::FILE* f = std::fopen((dir + name).c_str(), "wb");
    if (f == nullptr) return 1;
    std::fprintf(f, "%d\n", n);
    std::fclose(f);
  }
  mpInit();
  if (fioInitFsState() != 0) return 1;
  host::VolumeTable volumes;
  volumes.setDrive(u'Q', root);
  host::setVolumes(&volumes);

  std::vector<double> expand, tick, find;
  for (int round = 0; round < 6; ++round) {
    Tree t = makeTree();
    const double e = expandOnce(&t);
    const double k = tickAll(&t);
    const double f = findOnce(dir);
    if (round == 0) continue;  // warm-up
    expand.push_back(e);
    tick.push_back(k);
    find.push_back(f);
  }
  const double e = median(expand), k = median(tick), f = median(find);
  std::printf("directory of %d files\n", files);
  std::printf("find -maxdepth 1 -printf  %.3f s\n", f);
  std::printf("tree expansion            %.3f s   ratio find/tree %.2f (target 0.5)\n", e, f / e);
  std::printf("ticking every file        %.3f s   ratio find/tree %.2f (target 1.0)\n", k, f / k);

  // The list: the names for sort, then the two backends.
  const std::string binDir =
      std::filesystem::weakly_canonical(std::filesystem::path(argv[0])).parent_path().parent_path().string() + "/bin";
  Tree listed = makeTree();
  expandOnce(&listed);
  // The same names in the order the directory gave them.
  const std::string names = root + "/names.txt";
  {
    std::FILE* out = std::fopen(names.c_str(), "w");
    if (out == nullptr) return 1;
    for (DcgTreeLink* n = listed.tree->cgGetFirstLeafChild(listed.dir); n != nullptr;
         n = listed.tree->cgGetNextSibling(n)) {
      const std::string name = host::toUtf8(listed.tree->cgGetNodeLabel(n) + 1);
      std::fprintf(out, "%s\n", name.c_str());
    }
    std::fclose(out);
  }
  std::vector<double> sorts;
  for (int round = 0; round < 6; ++round) {
    const double x = sortOnce(names);
    if (round > 0) sorts.push_back(x);
  }
  const double sf = median(sorts);
  std::printf("sort -f of the names      %.3f s\n", sf);
  auto measure = [&](const char* what) {
    ListWindow w;
    if (!openList(&w, binDir)) {
      std::printf("%-26s not measured (no window)\n", what);
      closeList(&w);
      return;
    }
    std::vector<double> times;
    for (int round = 0; round < 6; ++round) {
      const double x = fillAndSort(w.list, &listed);
      if (round > 0) times.push_back(x);
    }
    closeList(&w);
    const double l = median(times);
    std::printf("%-26s %.3f s   ratio sort/list %.2f (target 0.5)\n", what, l, sf / l);
  };
  {
    host::ui::RecordingBackend recording;
    host::ui::setBackend(&recording);
    measure("list, recording backend");
    host::ui::setBackend(nullptr);
  }
  if (std::getenv("DISPLAY") != nullptr && host::ui::startWxForTests(argc, argv)) {
    host::ui::setBackend(&host::ui::wxBackend());
    measure("list, wx under the display");
    host::ui::setBackend(nullptr);
    host::ui::stopWxForTests();
  } else {
    std::printf("list, wx                   not measured (no display: run under xvfb-run)\n");
  }

  host::setVolumes(nullptr);
  fioTermFsState();
  std::filesystem::remove_all(root);
  return 0;
}
