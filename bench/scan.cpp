// The directory walk of a backup (each directory read with fioGetDirEntries
// into sorted lists, every entry's attribute record filled by the scan)
// against `find DIR -printf '%p %s %T@ %m\n'` over the same tree of
// 100,000 files. Both write one line per object (path, size, write time,
// mode) to /dev/null. Prints both times and the ratio find / walk (1 = as
// fast as find; the target is at least 0.8): once with the volume's own
// file-system type, as a backup of this machine reads it, and once with the
// volume taken for NTFS, where the scan summarises every object's security
// descriptor as well. Each time is the median of five runs, after a first
// run of each that warms the caches.
//
// Usage: bench_scan [files, default 100000] [directory, default $TMPDIR]
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/util/mem_pool.h"
#include "fileio/attrib.h"
#include "fileio/dir_read.h"
#include "fileio/file_spec.h"
#include "fileio/fs_stat.h"
#include "fileio/fs_type_cache.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds(const std::chrono::steady_clock::time_point& from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// files files in directories of 500, two levels deep, a few bytes each.
void makeTree(const std::string& root, int files) {
  for (int n = 0; n < files; ++n) {
    const std::string dir = root + "/d" + std::to_string(n / 5000) + "/e" + std::to_string(n / 500);
    if (n % 500 == 0) std::filesystem::create_directories(dir);
    std::FILE* f = std::fopen((dir + "/file" + std::to_string(n) + ".txt").c_str(), "wb");
    if (f == nullptr) std::exit(1);
    std::fprintf(f, "%d\n", n);
    std::fclose(f);
  }
}

struct Walker {
  std::FILE* out;
  uint64_t objects = 0;

  // hlText: the directory's name as printed (made once per directory).
  // The write time is printed as find prints %T@: whole seconds since 1970
  // and ten digits of fraction, formatted from integers (the record keeps
  // 100-ns units; the last three digits are zeros).
  void line(const std::string& hlText, const fioDirEntry* e) {
    const long long ticks = static_cast<long long>(e->attrib.dep.ftLastWriteTime) - 116444736000000000LL;
    long long sec = ticks / 10000000, frac = ticks % 10000000;
    if (frac < 0) {
      --sec;
      frac += 10000000;
    }
    std::fprintf(out, "Q:%s\\%s %llu %lld.%07lld000 %x\n", hlText.c_str(), host::toUtf8(e->name).c_str(),
                 static_cast<unsigned long long>(e->attrib.fileSize), sec, frac,
                 e->attrib.dep.dwFileAttributes);
    ++objects;
  }

  // One directory's lists live in pools of their own, gone before the walk
  // goes down, as in a backup.
  void walk(const std::u16string& hl) {
    fileSpec* spec = fmNewFileSpec(u"Q:", hl.c_str(), u"");
    const int dirPool = mpCreate(64, __FILE__, __LINE__);
    const int objPool = mpCreate(64, __FILE__, __LINE__);
    fioDirEntry* dirs = nullptr;
    fioDirEntry* objs = nullptr;
    fioDirData d = fioWholeDirRequest(spec, dirPool, objPool, &dirs, &objs);
    fioGetDirEntries(&d);
    const std::string hlText = host::toUtf8(hl);
    for (const fioDirEntry* e = objs; e != nullptr; e = e->next) line(hlText, e);
    std::vector<std::u16string> subdirs;
    for (const fioDirEntry* e = dirs; e != nullptr; e = e->next) {
      line(hlText, e);
      subdirs.push_back(hl + u"\\" + e->name);
    }
    mpDestroy(dirPool, __FILE__, __LINE__);
    mpDestroy(objPool, __FILE__, __LINE__);
    fmDeleteFileSpec(spec);
    for (const auto& s : subdirs) walk(s);
  }
};

double timeWalk(const std::string& root, bool ntfs, uint64_t* objects) {
  host::VolumeTable table;
  table.setDrive(u'Q', root);
  host::setVolumes(&table);
  fileSpec* rootSpec = fmNewFileSpec(u"Q:", u"", u"");
  if (ntfs) FioSetFsType(rootSpec, FS_TYPE_NTFS, 0x48);
  Walker w{host::openFileStream("/dev/null", "w")};
  auto t0 = std::chrono::steady_clock::now();
  w.walk(u"");
  const double s = seconds(t0);
  std::fclose(w.out);
  fmDeleteFileSpec(rootSpec);
  host::setVolumes(nullptr);
  *objects = w.objects;
  return s;
}

double timeFind(const std::string& root) {
  auto t0 = std::chrono::steady_clock::now();
  const std::string cmd = "find '" + root + "' -printf '%p %s %T@ %m\\n' > /dev/null";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "find failed\n");
  return seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const char* tmp = std::getenv("TMPDIR");
  const std::string root = std::string(argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp")) +
                           "/bench_scan." + std::to_string(getpid());
  std::filesystem::create_directories(root);
  makeTree(root, files);
  mpInit();
  // A long-running client keeps the heap it frees for the next directory's
  // lists instead of giving it back to the system after every directory
  // (which costs a page fault per page at the next one).
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  // Warm the caches once with each, then take the median of five runs,
  // the three measurements taken in turn.
  uint64_t objects = 0;
  timeFind(root);
  timeWalk(root, false, &objects);
  std::vector<double> finds, walks, walksNtfs;
  for (int i = 0; i < 5; ++i) {
    finds.push_back(timeFind(root));
    walks.push_back(timeWalk(root, false, &objects));
    walksNtfs.push_back(timeWalk(root, true, &objects));
  }
  const double find = median(finds), walk = median(walks), walkNtfs = median(walksNtfs);
  std::printf("scan of %d files (%llu objects): find %.3f s, walk %.3f s, ratio %.2f (target >= 0.8)\n",
              files, static_cast<unsigned long long>(objects), find, walk, find / walk);
  std::printf("  with security summaries (NTFS): walk %.3f s, ratio %.2f\n", walkNtfs, find / walkNtfs);
  std::filesystem::remove_all(root);
  return 0;
}
