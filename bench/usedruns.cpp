// The used-block runs of an ext4 volume through the disk mapper (its
// volume collected, the block bitmap read with libext2fs in pieces of
// 819,200 clusters, the runs built with a gap of 64 KB) against
// `dumpe2fs` on the same image: both read it kRounds times, the medians
// are printed with their ratio (above 1 = the client is faster; target
// 1.0). The image (4 GiB unless a size in MiB is given) is sparse, made by
// mkfs.ext4 from a tree of files of assorted sizes, and removed at the end.
// The mapper sees it as the volume of drive B: through a block layer that
// answers for the image and reads its bitmap with the system's code.
//
// Usage: bench_usedruns [directory [MiB]]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/util/client_util.h"
#include "diskmap/ps_disk_mapper.h"
#include "host/block_layer.h"
#include "host/ext_bitmap.h"
#include "host/volumes.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr uint32_t kGapKb = 64;
const char kMount[] = "/bench-usedruns";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The image as the one mounted volume of one disk.
class ImageLayer final : public host::BlockLayer {
 public:
  ImageLayer(const std::string& image, uint64_t length) : image_(image), length_(length) {}
  uint32_t mountPointOf(const std::string&, std::string* point, bool* remote) override {
    *point = kMount;
    *remote = false;
    return 0;
  }
  uint32_t volumeAt(const std::string&, host::VolumeFacts* out) override {
    *out = host::VolumeFacts{};
    out->device = image_;
    out->fsType = "ext4";
    out->fsUuid = "bench";
    out->length = length_;
    out->layout = host::VolumeLayout::partition;
    out->extents = {{0, 0, length_}};
    return host::extFsFacts(image_, &out->fsSize, &out->clusterSize);
  }
  uint32_t volumeByUuid(const std::string&, host::VolumeFacts*, std::string*) override { return 2; }
  uint32_t statPath(const std::string&, bool*, uint64_t*) override { return 2; }
  uint32_t diskFacts(uint32_t n, host::DiskFacts* out) override {
    if (n != 0) return 2;
    *out = host::DiskFacts{};
    return 0;
  }
  uint32_t inquiry(uint32_t, bool, uint8_t, std::vector<uint8_t>*) override { return 50; }
  uint32_t readVolume(const std::string&, uint64_t, void*, size_t) override { return 50; }
  uint32_t readDisk(uint32_t, uint64_t, void*, size_t) override { return 50; }
  uint32_t fileRuns(const std::string&, std::vector<host::FileRun>*, uint64_t*) override {
    return 50;
  }
  uint32_t usedClusters(const std::string& device, uint64_t first, uint64_t count,
                        std::vector<uint8_t>* bitmap, uint64_t* total) override {
    return host::extUsedClusters(device, first, count, bitmap, total);
  }

 private:
  std::string image_;
  uint64_t length_;
};

bool makeImage(const std::string& dir, const std::string& image, uint64_t mib) {
  std::string tree = dir + "/bench_usedruns.tree";
  std::filesystem::create_directories(tree);
  std::string data(1 << 20, 'u');
  // About a sixteenth of the image in files of 4 KiB to 8 MiB.
  uint64_t budget = (mib << 20) / 16;
  for (int i = 0; budget > 0; ++i) {
    size_t size = std::min<uint64_t>(budget, (uint64_t{4096} << (i % 12)));
    FILE* f = std::fopen((tree + "/f" + std::to_string(i)).c_str(), "wb");
    if (f == nullptr) return false;
    for (size_t done = 0; done < size; done += data.size())
      std::fwrite(data.data(), 1, std::min(data.size(), size - done), f);
    std::fclose(f);
    budget -= size;
  }
  int fd = open(image.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(mib << 20)) != 0) return false;
  close(fd);
  std::string cmd = "mkfs.ext4 -q -F -b 4096 -d '" + tree + "' '" + image + "' >/dev/null 2>&1";
  bool ok = std::system(cmd.c_str()) == 0;
  std::filesystem::remove_all(tree);
  sync();  // no write-back of the image while the two read it
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4096;
  const std::string image = dir + "/bench_usedruns.img";
  if (!makeImage(dir, image, mib)) {
    std::fprintf(stderr, "cannot make the ext4 image in %s (mkfs.ext4 from e2fsprogs)\n",
                 dir.c_str());
    return 1;
  }
  ImageLayer layer(image, mib << 20);
  host::setBlockLayer(&layer);
  host::volumes().setDrive(u'B', kMount);
  ClientUtil cu;
  std::vector<double> ours, theirs;
  size_t runs = 0;
  // Round 0 warms the caches for both and is not counted.
  for (int i = 0; i <= kRounds; ++i) {
    auto t0 = Clock::now();
    PsDiskMapper m(&cu);
    int rc = m.dmSetEntityName(u"B:", 0);
    if (rc == 0) rc = m.dmCollectUsedBlkInfo(kGapKb);
    auto t1 = Clock::now();
    if (rc != 0) {
      std::fprintf(stderr, "the used-block scan failed: %d\n", rc);
      unlink(image.c_str());
      return 1;
    }
    runs = 0;
    for (const dmUsedBlockRun_t* r = m.usedBlockRuns(); r != nullptr; r = r->next) ++runs;
    if (i > 0) ours.push_back(std::chrono::duration<double>(t1 - t0).count());
    std::string cmd = "dumpe2fs '" + image + "' > /dev/null 2>&1";
    t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "dumpe2fs failed\n");
      unlink(image.c_str());
      return 1;
    }
    t1 = Clock::now();
    if (i > 0) theirs.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
  host::setBlockLayer(nullptr);
  unlink(image.c_str());
  double o = median(ours), t = median(theirs);
  std::printf("used-block runs of a %llu MiB ext4 image (%zu runs, gap %u KB): client %.6f s, "
              "dumpe2fs %.6f s, ratio %.2f (target 1.0)\n",
              static_cast<unsigned long long>(mib), runs, kGapKb, o, t, t / o);
  return 0;
}
