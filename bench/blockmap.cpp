// The block map of a fragmented file through the disk mapper (a new task
// on the file, its volume collected, its runs mapped to disk blocks)
// against `filefrag -v` on the same file: both map it kRounds times, the
// medians are printed with their ratio (above 1 = the client is faster;
// target 1.0), and the mapper's blocks must add up to the file's size.
// Where the file's volume cannot be mapped (its disk cannot be opened),
// the client's FIEMAP reader alone is timed and the line says so. The file
// (1 GiB unless a size in MiB is given) is written beside a second one,
// 4 MiB at a time with a sync after each, so that their blocks interleave;
// both are removed at the end.
//
// Run as root without a directory, the files go to an ext4 volume on a
// loop device over a sparse image in $TMPDIR (or /tmp), mounted in a mount
// namespace of the benchmark's own; the loop device and the image are
// removed at the end.
//
// Usage: bench_blockmap [directory [MiB]]
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/util/client_util.h"
#include "diskmap/ps_disk_mapper.h"
#include "host/block_layer.h"
#include "host/volumes.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr size_t kChunk = size_t{4} << 20;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool writeInterleaved(const std::string& a, const std::string& b, size_t mib) {
  int fa = open(a.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  int fb = open(b.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fa < 0 || fb < 0) return false;
  std::string chunk(kChunk, 'q');
  for (size_t done = 0; done < (mib << 20); done += kChunk) {
    if (write(fa, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) return false;
    fsync(fa);
    if (write(fb, chunk.data(), chunk.size() / 4) < 0) return false;
    fsync(fb);
  }
  close(fa);
  close(fb);
  return true;
}

// An ext4 volume on a loop device over image, mounted at mnt in a mount
// namespace of this process. False (nothing left behind) when it cannot be.
struct LoopVolume {
  std::string image, device, mnt;
  ~LoopVolume() { drop(); }
  bool make(const std::string& base, size_t mib) {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return false;
    image = base + "/bench_blockmap.img";
    mnt = base + "/bench_blockmap.mnt";
    int fd = open(image.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) return false;
    bool sized = ftruncate(fd, static_cast<off_t>((mib + mib / 2 + 64) << 20)) == 0;
    close(fd);
    FILE* p = sized ? popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r") : nullptr;
    char line[256] = {};
    if (p != nullptr) {
      if (std::fgets(line, sizeof line, p) == nullptr) line[0] = 0;
      pclose(p);
    }
    device = line;
    while (!device.empty() && device.back() == '\n') device.pop_back();
    if (device.empty() ||
        std::system(("mkfs.ext4 -q -F '" + device + "' >/dev/null 2>&1").c_str()) != 0 ||
        mkdir(mnt.c_str(), 0700) != 0 ||
        mount(device.c_str(), mnt.c_str(), "ext4", 0, nullptr) != 0) {
      drop();
      return false;
    }
    return true;
  }
  void drop() {
    if (!mnt.empty()) {
      umount2(mnt.c_str(), 0);
      rmdir(mnt.c_str());
    }
    if (!device.empty()) std::system(("losetup -d '" + device + "'").c_str());
    if (!image.empty()) unlink(image.c_str());
    image.clear();
    device.clear();
    mnt.clear();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
  LoopVolume loop;
  if (argc <= 1 && loop.make(dir, mib)) dir = loop.mnt;
  const std::string a = dir + "/bench_blockmap.a", b = dir + "/bench_blockmap.b";
  if (!writeInterleaved(a, b, mib)) {
    std::fprintf(stderr, "cannot write the files in %s\n", dir.c_str());
    return 1;
  }
  std::vector<double> ours, theirs;
  size_t runs = 0;
  ClientUtil cu;
  const std::u16string entity = host::volumes().toWindows(a);
  bool mapper = !entity.empty();
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = Clock::now();
    size_t got = 0;
    if (mapper) {
      PsDiskMapper m(&cu);
      dmExtentMap_t* map = nullptr;
      int rc = m.dmSetEntityName(entity.c_str(), 0);
      if (rc == 0) rc = m.dmGenerateBlockMap(1, &map);
      uint64_t blocks = 0;
      for (dmExtentMap_t* n = map; n != nullptr; n = n->next, ++got) blocks += n->blockCount;
      dmFreeExtentMap(map);
      if (rc != 0 && i == 0) {
        std::fprintf(stderr, "the mapper cannot map %s (%d): timing FIEMAP alone\n", a.c_str(), rc);
        mapper = false;
        --i;
        continue;
      }
      if (rc != 0 || blocks != (static_cast<uint64_t>(mib) << 20) / 512) {
        std::fprintf(stderr, "the block map does not add up (%d, %llu blocks)\n", rc,
                     static_cast<unsigned long long>(blocks));
        return 1;
      }
    } else {
      std::vector<host::FileRun> r;
      uint64_t size = 0;
      if (uint32_t rc = host::fiemapRuns(a, &r, &size)) {
        std::fprintf(stderr, "FIEMAP failed: %u\n", rc);
        return 1;
      }
      got = r.size();
    }
    auto t1 = Clock::now();
    runs = got;
    ours.push_back(std::chrono::duration<double>(t1 - t0).count());
    std::string cmd = "filefrag -v '" + a + "' > /dev/null";
    t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "filefrag failed\n");
      return 1;
    }
    t1 = Clock::now();
    theirs.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
  unlink(a.c_str());
  unlink(b.c_str());
  loop.drop();
  double o = median(ours), t = median(theirs);
  std::printf("block map of a %zu MiB file in %zu %s: client %.6f s, filefrag -v %.6f s, "
              "ratio %.2f (target 1.0)\n",
              mib, runs, mapper ? "disk extents (disk mapper)" : "runs (FIEMAP only)", o, t, t / o);
  return 0;
}
