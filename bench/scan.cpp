// The directory walk of a backup (each directory read with fioGetDirEntries
// into sorted lists, every entry's attribute record filled by the scan)
// against `find DIR -printf '%p %s %T@ %m\n'` over the same tree of
// 100,000 files. Both write one line per object (path, size, write time,
// mode) to /dev/null. Prints both times and the ratio find / walk (1 = as
// fast as find; the target is at least 0.8) on one processor, on two and
// on all the process may use (each in a process of its own, find under the
// same affinity): the walk as a backup of this machine reads the volume
// (with its security summaries on a native Linux file system), the same
// walk without the summaries, and the walk of an incremental over the tree
// unchanged since the server's records were made (the extended attributes
// left out of the directory reads, each record completed from the record
// of the walk before, as the comparison completes it from the server's:
// fioCompleteAttrib). Each time is the median of five runs,
// after a first run of each that warms the caches; the processor times
// (and their part in the kernel) are printed too.
//
// Usage: bench_scan [files, default 100000] [directory, default $TMPDIR]
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/util/mem_pool.h"
#include "fileio/attrib/attrib.h"
#include "fileio/scan/dir_read.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/volume/fs_type_cache.h"
#include "common/trace/test_flags.h"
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

// Processor time (user and system) used so far by this process (who
// RUSAGE_SELF) or by its waited-for children (RUSAGE_CHILDREN): on a busy
// machine a steadier figure than the elapsed time. kernel: the system
// part only.
double cpuSeconds(int who, bool kernel = false) {
  rusage u{};
  getrusage(who, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return kernel ? s(u.ru_stime) : s(u.ru_utime) + s(u.ru_stime);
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
  // The records by full name: kept by a whole walk, the server's records
  // for an incremental's (deferred: the reads leave the attributes out).
  std::unordered_map<std::u16string, Attrib>* records = nullptr;
  bool deferred = false;

  void take(const std::u16string& hl, fioDirEntry* e) {
    if (records == nullptr) return;
    const std::u16string name = hl + u"\\" + e->name;
    if (!deferred) {
      (*records)[name] = e->attrib;
      return;
    }
    const auto k = records->find(name);
    if (k == records->end() || fioCompleteAttrib(nullptr, &k->second, &e->attrib) != 0) ++incomplete;
  }
  uint64_t incomplete = 0;  // records the walk before could not stand for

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
    d.bDeferXattrs = deferred ? 1 : 0;
    fioGetDirEntries(&d);
    const std::string hlText = host::toUtf8(hl);
    for (fioDirEntry* e = objs; e != nullptr; e = e->next) {
      take(hl, e);
      line(hlText, e);
    }
    std::vector<std::u16string> subdirs;
    for (fioDirEntry* e = dirs; e != nullptr; e = e->next) {
      take(hl, e);
      line(hlText, e);
      subdirs.push_back(hl + u"\\" + e->name);
    }
    mpDestroy(dirPool, __FILE__, __LINE__);
    mpDestroy(objPool, __FILE__, __LINE__);
    fmDeleteFileSpec(spec);
    for (const auto& s : subdirs) walk(s);
  }
};

// The walk as a backup of this machine reads the volume: its type looked
// up (on ext4, xfs, btrfs, tmpfs and the like every object's security
// descriptor is summarised too). skipSecurity: the same without the
// summaries, to show their share. records: kept (deferred false) or
// standing for the server's (deferred true), as Walker says.
double timeWalk(const std::string& root, bool skipSecurity, uint64_t* objects,
                std::unordered_map<std::u16string, Attrib>* records = nullptr, bool deferred = false) {
  host::VolumeTable table;
  table.setDrive(u'Q', root);
  host::setVolumes(&table);
  fileSpec* rootSpec = fmNewFileSpec(u"Q:", u"", u"");
  FioSetFsType(rootSpec, -1, 0);  // looked up again
  TF_SKIPNTSECURITYCHANGES.set = skipSecurity ? 1 : 0;
  Walker w{host::openFileStream("/dev/null", "w")};
  w.records = records;
  w.deferred = deferred;
  auto t0 = std::chrono::steady_clock::now();
  w.walk(u"");
  const double s = seconds(t0);
  std::fclose(w.out);
  TF_SKIPNTSECURITYCHANGES.set = 0;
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

// The processors this process may use, in order.
std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) cpus.push_back(i);
  }
  return cpus;
}

// One measurement on the first n allowed processors: run in a process of
// its own, since the scan's look-ahead threads are sized once per process.
int measure(int n, const std::string& root, int files) {
  const std::vector<int> cpus = allowedCpus();
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < n && i < static_cast<int>(cpus.size()); ++i) CPU_SET(cpus[i], &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    std::perror("sched_setaffinity");
    return 1;
  }
  mpInit();
  // A long-running client keeps the heap it frees for the next directory's
  // lists instead of giving it back to the system after every directory
  // (which costs a page fault per page at the next one).
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  // Warm the caches once with each, then take the median of five runs,
  // the measurements taken in turn.
  uint64_t objects = 0;
  timeFind(root);
  std::unordered_map<std::u16string, Attrib> records;
  timeWalk(root, false, &objects, &records, false);
  std::vector<double> finds, walks, bare, findsCpu, walksCpu, bareCpu, findsKernel, walksKernel, incr, incrCpu;
  for (int i = 0; i < 5; ++i) {
    double c = cpuSeconds(RUSAGE_CHILDREN), k = cpuSeconds(RUSAGE_CHILDREN, true);
    finds.push_back(timeFind(root));
    findsCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - c);
    findsKernel.push_back(cpuSeconds(RUSAGE_CHILDREN, true) - k);
    c = cpuSeconds(RUSAGE_SELF);
    k = cpuSeconds(RUSAGE_SELF, true);
    walks.push_back(timeWalk(root, false, &objects));
    walksCpu.push_back(cpuSeconds(RUSAGE_SELF) - c);
    walksKernel.push_back(cpuSeconds(RUSAGE_SELF, true) - k);
    c = cpuSeconds(RUSAGE_SELF);
    bare.push_back(timeWalk(root, true, &objects));
    bareCpu.push_back(cpuSeconds(RUSAGE_SELF) - c);
    c = cpuSeconds(RUSAGE_SELF);
    incr.push_back(timeWalk(root, false, &objects, &records, true));
    incrCpu.push_back(cpuSeconds(RUSAGE_SELF) - c);
  }
  const double find = median(finds), walk = median(walks), walkBare = median(bare),
               walkIncr = median(incr);
  std::printf("scan of %d files (%llu objects) on %d processor%s: find %.3f s, walk %.3f s, "
              "ratio %.2f (target >= 0.8)\n",
              files, static_cast<unsigned long long>(objects), n, n == 1 ? "" : "s", find, walk,
              find / walk);
  std::printf("  without security summaries: walk %.3f s, ratio %.2f\n", walkBare, find / walkBare);
  std::printf("  an incremental's walk of the tree unchanged: walk %.3f s, ratio %.2f\n", walkIncr,
              find / walkIncr);
  std::printf("  processor time: find %.3f s, walk %.3f s, without summaries %.3f s, incremental %.3f s\n",
              median(findsCpu), median(walksCpu), median(bareCpu), median(incrCpu));
  std::printf("  of it in the kernel: find %.3f s, walk %.3f s\n", median(findsKernel), median(walksKernel));
  return 0;
}

}  // namespace

// Usage: bench_scan [files] [directory]; bench_scan --cpus N FILES ROOT
// measures an existing tree on N processors.
int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--cpus") {
    return measure(std::atoi(argv[2]), argv[4], std::atoi(argv[3]));
  }
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const char* tmp = std::getenv("TMPDIR");
  const std::string root = std::string(argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp")) +
                           "/bench_scan." + std::to_string(getpid());
  std::filesystem::create_directories(root);
  makeTree(root, files);
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  const int all = static_cast<int>(allowedCpus().size());
  int rc = 0;
  std::vector<int> counts = {1};
  if (all >= 2) counts.push_back(2);
  if (all > 2) counts.push_back(all);
  for (int n : counts) {
    std::fflush(stdout);
    const std::string cmd = "'" + self + "' --cpus " + std::to_string(n) + " " +
                            std::to_string(files) + " '" + root + "'";
    if (std::system(cmd.c_str()) != 0) rc = 1;
  }
  std::filesystem::remove_all(root);
  return rc;
}
