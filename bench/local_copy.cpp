// bench_local_copy: the file copy of a restore from a local snapshot
// (rpDoFileCopy: the reader and writer threads with their four 256 KB
// buffers, the destination written through the object writer) copying one
// 2 GB file out of a "snapshot" directory, against dd bs=256K copying the
// same file.
//
// The file is written once (not timed) and stays in the page cache for
// both; each round removes the copy first, so neither side replaces a
// file, and syncs the disk before each copy (untimed), so that neither
// pays for writing back the one before. Times are wall-clock seconds and
// processor seconds (user + system, every thread), the median of 5 rounds
// taken in turn (the first of ours also starts the copy threads). The
// ratio is dd's time divided by ours (above 1: ours is faster); target 1.0.
//
// BENCH_DIR names where the data goes (else TMPDIR, else /tmp);
// BENCH_LOCAL_COPY_MB changes the file's size.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/util/linked_list.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "host/volumes.h"
#include "operation/objsets/obj_enum.h"
#include "platform/anchor.h"
#include "platform/ps_thread.h"
#include "platform/thread_manager.h"
#include "platform/thread_specific.h"
#include "restore/control/rest_obj.h"
#include "restore/kinds/local_copy_restore.h"
#include "restore/list/restore_spec.h"
#include "snapshot/snap_vol_list.h"

extern char** environ;

namespace {

constexpr int kRounds = 5;

struct Times {
  double wall = -1, cpu = -1;
};

double cpuSelf() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Times timeDd(const std::string& in, const std::string& out) {
  std::vector<std::string> args = {"dd", "if=" + in, "of=" + out, "bs=256K", "status=none"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  Times t;
  pid_t pid = -1;
  const double start = now();
  if (posix_spawnp(&pid, "dd", nullptr, nullptr, argv.data(), environ) != 0) return t;
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return t;
  t.wall = now() - start;
  t.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
          static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  return t;
}

// One restore request whose file copy takes S:\big.bin to Q:\big.bin.
RestoreSpec* request() {
  RestoreSpec* spec = new_RestoreSpec(-1);
  if (spec == nullptr) return nullptr;
  spec->snapVolList = qsListCreate(nullptr, spec->pool);
  auto* v = static_cast<snapVolEntry_t*>(mpAlloc(spec->pool, sizeof(snapVolEntry_t)));
  std::memset(v, 0, sizeof *v);
  v->srcVolName = mpStrDup(spec->pool, u"Q:");
  v->tgtVolName = mpStrDup(spec->pool, u"S:");
  spec->snapVolList->addLast(spec->snapVolList, v);
  spec->restFileLists = qsListCreate([](void* p) { objEnumFreeSetEntry(static_cast<objEnumSet*>(p)); }, 0);
  objEnumSet* set = objEnumNewSet(u"bench");
  set->altVolScan = 1;
  set->bestVolMatch = 1;
  set->objList->addLast(set->objList, objEnumNewObjEntry(0, 0, u"Q:", u"big.bin", u""));
  spec->restFileLists->addLast(spec->restFileLists, set);
  return spec;
}

Times timeOurs(RestObj* obj) {
  Times t;
  RestoreSpec* spec = request();
  if (spec == nullptr) return t;
  const double start = now(), cpu = cpuSelf();
  const int rc = rpDoFileCopy(obj, spec);
  if (rc == 0) {
    t.wall = now() - start;
    t.cpu = cpuSelf() - cpu;
  } else {
    std::fprintf(stderr, "rpDoFileCopy: %d\n", rc);
  }
  rsFreeSpecExtras(spec);
  return t;
}

// A fresh directory below BENCH_DIR (else TMPDIR, else /tmp) when three
// copies of the file fit there; "" (reported) when not.
std::string runDir(uint64_t bytes) {
  const char* parent = std::getenv("BENCH_DIR");
  if (parent == nullptr || *parent == '\0') parent = std::getenv("TMPDIR");
  if (parent == nullptr || *parent == '\0') parent = "/tmp";
  struct statvfs vfs {};
  if (::statvfs(parent, &vfs) != 0) {
    std::fprintf(stderr, "bench_local_copy: %s cannot be read\n", parent);
    return "";
  }
  const uint64_t need = bytes * 3 + bytes / 3, have = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (have < need) {
    std::fprintf(stderr, "bench_local_copy: %.1f GiB free in %s, %.1f GiB needed: name another place in BENCH_DIR\n",
                 static_cast<double>(have) / (1 << 30), parent, static_cast<double>(need) / (1 << 30));
    return "";
  }
  std::string base = std::string(parent) + "/bench_local_copy.XXXXXX";
  if (::mkdtemp(base.data()) == nullptr) return "";
  return base;
}

double median(std::vector<double> v) {
  for (double x : v)
    if (x < 0) return -1;
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

bool sameFiles(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> x(1 << 20), y(1 << 20);
  while (same) {
    const size_t n = std::fread(x.data(), 1, x.size(), fa), m = std::fread(y.data(), 1, y.size(), fb);
    same = n == m && std::memcmp(x.data(), y.data(), n) == 0;
    if (n == 0) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

}  // namespace

int main() {
  uint64_t fileBytes = 2ull << 30;
  if (const char* mb = std::getenv("BENCH_LOCAL_COPY_MB"); mb != nullptr && *mb != '\0')
    fileBytes = std::strtoull(mb, nullptr, 10) << 20;
  // The file, our copy and dd's.
  const std::string dir = runDir(fileBytes);
  if (dir.empty()) return 1;
  std::filesystem::create_directories(dir + "/snap");
  std::filesystem::create_directories(dir + "/live");
  const std::string src = dir + "/snap/big.bin", ours = dir + "/live/big.bin", theirs = dir + "/dd.out";
  {
    FILE* f = std::fopen(src.c_str(), "wb");
    std::mt19937_64 rng(66);
    std::vector<uint64_t> block(1 << 17);
    for (uint64_t done = 0; f != nullptr && done < fileBytes; done += block.size() * 8) {
      for (uint64_t& w : block) w = rng();
      std::fwrite(block.data(), 1, std::min<uint64_t>(block.size() * 8, fileBytes - done), f);
    }
    if (f == nullptr || std::fclose(f) != 0) {
      std::fprintf(stderr, "bench_local_copy: %s could not be written\n", src.c_str());
      std::filesystem::remove_all(dir);
      return 1;
    }
  }

  host::VolumeTable table;
  table.setDrive(u'C', "/");
  table.setDrive(u'Q', dir + "/live");
  table.setDrive(u'S', dir + "/snap");
  host::setVolumes(&table);
  psThreadInit(1);
  pkTSD_Init();
  thrdCleanupFn cleanups[THRDMGR_KEYS] = {};
  thrdMgr* mgr = thrdMgrCreate(cleanups);
  DccAnchor anchor;
  anchor.setData(DCC_ANCHOR_THREAD_MANAGER, mgr);
  dccAnchorSet(&anchor);
  DccRestoreGlobalData global;
  global.replaceFile = RS_REPLACE_YES;
  global.openKind = rsOpenKindFor(RS_REPLACE_YES);
  RestObj* obj = rsNewRestObj(nullptr, RP_TYPE_RESTORE, nullptr, nullptr);
  obj->globalData = &global;

  std::vector<double> oursWall, oursCpu, ddWall, ddCpu;
  bool ok = true;
  for (int round = 0; round < kRounds; ++round) {
    std::filesystem::remove(ours);
    ::sync();  // the copies before leave nothing to write back during this one
    const Times o = timeOurs(obj);
    oursWall.push_back(o.wall);
    oursCpu.push_back(o.cpu);
    if (round == 0 && !sameFiles(src, ours)) {
      std::printf("the copy differs from the original\n");
      ok = false;
    }
    std::filesystem::remove(theirs);
    ::sync();
    const Times t = timeDd(src, theirs);
    ddWall.push_back(t.wall);
    ddCpu.push_back(t.cpu);
  }
  rsFreeRestObj(obj);
  dccAnchorSet(nullptr);
  std::filesystem::remove_all(dir);

  const double mb = static_cast<double>(fileBytes) / (1 << 20);
  const double ow = median(oursWall), oc = median(oursCpu), dw = median(ddWall), dc = median(ddCpu);
  std::printf("Local file copy of a %.0f MB file (page cache), median of %d rounds\n", mb, kRounds);
  std::printf("  %-22s %10s %10s %8s %7s\n", "", "ours MB/s", "dd MB/s", "ratio", "target");
  if (ow <= 0 || dw <= 0) {
    std::printf("  a copy failed\n");
    return 1;
  }
  std::printf("  %-22s %10.0f %10.0f %8.2f %7.1f\n", "wall vs dd bs=256K", mb / ow, mb / dw, dw / ow, 1.0);
  std::printf("  %-22s %10.0f %10.0f %8.2f %7s\n", "processor time", mb / oc, mb / dc, dc / oc, "-");
  return ok ? 0 : 1;
}
