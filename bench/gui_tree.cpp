// The local tree of the operation windows over a directory of 100,000
// files: its expansion (the file layer's read into the tree's nodes,
// every directory probed for subdirectories) against
// `find DIR -maxdepth 1 -printf '%s %T@\n'` (target 0.5: at most twice
// find's time), and ticking every file one by one (each tick pushed down
// and up the tree) against the same find (target 1.0). Rounds interleave
// the three; each time is the median of five rounds after a warm-up.
// Prints the times and the ratios find / tree.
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

  host::setVolumes(nullptr);
  fioTermFsState();
  std::filesystem::remove_all(root);
  return 0;
}
