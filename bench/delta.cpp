// bench_delta: the subfile cache's signatures and block delta against
// rdiff (Debian rdiff: a signature at our block size, so that both carry
// the same blocks, and at its default) and xdelta3 (Debian xdelta3), on a
// 3 MB and a 100 MB file of random bytes with random in-place edits; the
// 3 MB file also through the byte delta. Prints the times (wall, median of
// 3 rounds; the tools' runs include starting the program), the delta
// sizes, and the ratios ours / theirs. Targets, block delta: time at most
// 1.0x rdiff's at the same block size (signature plus delta), delta size
// at most 1.1x rdiff's. The rebuild of the new file from the base and our
// block delta (the template copy and the rebuild, as a restore runs them)
// is timed against rdiff patch and xdelta3 -d on their own deltas, each the
// median of 7 rounds (the rebuild's times vary more with the disk's
// write-back). Target: at least as fast as rdiff patch (ratio ours / rdiff
// at most 1.0x).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cache/subfile/block_delta.h"
#include "cache/subfile/block_signature.h"
#include "cache/subfile/byte_delta.h"
#include "cache/subfile/delta_rebuild.h"
#include "cache/subfile/subfile_hash.h"
#include "common/util/mem_pool.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/volumes.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRebuildRounds = 7;

// The median wall time of rounds runs, -1 when one fails.
double timeIt(const std::function<bool()>& run, int rounds = 3) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    auto a = Clock::now();
    if (!run()) return -1;
    t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

bool spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint64_t sizeOf(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

void writeFile(const std::string& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void one(const std::string& dir, size_t size, int edits) {
  std::mt19937_64 rng(size);
  std::string base(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = rng();
    for (size_t k = 0; k < 8 && i + k < size; ++k) base[i + k] = char(v >> (8 * k));
  }
  std::string newer = base;
  for (int e = 0; e < edits; ++e) {
    size_t at = rng() % (size - 200);
    for (size_t k = 0; k < 100; ++k) newer[at + k] = char(rng());
  }
  const std::string b = dir + "/base", n = dir + "/new";
  writeFile(b, base);
  writeFile(n, newer);
  const uint32_t block = ccBlockSizeFor(size, 0);
  std::printf("\n%zu bytes, %d edits of 100 bytes, block size %u\n", size, edits, block);

  const std::string sig = dir + "/sig", delta = dir + "/delta";
  double ourSig = timeIt([&] {
    std::filesystem::remove(sig);
    uint64_t bytes = 0;
    return ccBlockCacheFile(block, b, sig, size, &bytes) == 0;
  });
  double ourDelta = timeIt([&] {
    std::filesystem::remove(delta);
    return dcBlock2DeltaFile(sig, n, delta, size) == 0;
  });
  uint64_t ourSize = sizeOf(delta);
  std::printf("  ours, block   signature %8.4f s  delta %8.4f s  delta %10llu bytes\n", ourSig, ourDelta,
              (unsigned long long)ourSize);

  const std::string rsig = dir + "/rsig", rdelta = dir + "/rdelta";
  auto rdiff = [&](uint32_t bs, const char* what) {
    std::vector<std::string> sa = {"rdiff"};
    if (bs) {
      sa.push_back("-b");
      sa.push_back(std::to_string(bs));
    }
    sa.insert(sa.end(), {"signature", b, rsig});
    double s = timeIt([&] { std::filesystem::remove(rsig); return spawn(sa); });
    double d = timeIt([&] {
      std::filesystem::remove(rdelta);
      return spawn({"rdiff", "delta", rsig, n, rdelta});
    });
    uint64_t z = sizeOf(rdelta);
    std::printf("  rdiff %-7s signature %8.4f s  delta %8.4f s  delta %10llu bytes\n", what, s, d,
                (unsigned long long)z);
    if (s > 0 && d > 0 && z > 0)
      std::printf("    ratio ours/rdiff: time %.2fx (signature %.2fx, delta %.2fx), delta size %.3fx\n",
                  (ourSig + ourDelta) / (s + d), ourSig / s, ourDelta / d, double(ourSize) / double(z));
  };
  rdiff(block, "same");
  rdiff(0, "default");

  const std::string xdelta = dir + "/xdelta";
  double x = timeIt([&] {
    std::filesystem::remove(xdelta);
    return spawn({"xdelta3", "-e", "-f", "-s", b, n, xdelta});
  });
  uint64_t xz = sizeOf(xdelta);
  std::printf("  xdelta3       delta (with its own scan) %8.4f s  delta %10llu bytes\n", x, (unsigned long long)xz);
  if (x > 0 && xz > 0)
    std::printf("    ratio ours/xdelta3: time %.2fx, delta size %.3fx\n", (ourSig + ourDelta) / x,
                double(ourSize) / double(xz));

  // The rebuild: the restored delta object is the target, rewritten in
  // place from the template and the base.
  {
    // The rebuild takes the client's names: drive Q: stands for dir.
    const std::string target = dir + "/target", out = dir + "/out";
    const std::u16string wb = u"Q:\\base", wt = u"Q:\\target", wd = u"Q:\\template";
    host::VolumeTable volumes;
    volumes.setDrive(u'Q', dir);
    host::setVolumes(&volumes);
    fileSpec* root = fmNewFileSpec(u"Q:", u"\\", u"");
    FioSetFsType(root, 27, 0x8);
    std::string deltaBytes;
    {
      std::ifstream in(delta, std::ios::binary);
      deltaBytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<double> t;
    bool same = true;
    for (int i = 0; i < kRebuildRounds; ++i) {
      writeFile(target, deltaBytes);
      auto a = Clock::now();
      uint64_t written = 0;
      const bool ok = dcReconCopyToTemplate(wt.c_str(), wd.c_str()) == 0 &&
                      dcReconstruct(wb.c_str(), wd.c_str(), wt.c_str(), &written) == 0;
      t.push_back(ok ? std::chrono::duration<double>(Clock::now() - a).count() : -1);
      same = same && ok && written == size;
    }
    std::sort(t.begin(), t.end());
    const double ours = t.front() < 0 ? -1 : t[t.size() / 2];
    {
      std::ifstream in(target, std::ios::binary);
      same = same && std::string(std::istreambuf_iterator<char>(in), {}) == newer;
    }
    std::printf("  ours, rebuild from the block delta %8.4f s%s\n", ours, same ? "" : "  (WRONG OUTPUT)");
    double rp = timeIt([&] {
      std::filesystem::remove(out);
      return spawn({"rdiff", "patch", b, rdelta, out});
    }, kRebuildRounds);
    double xd = timeIt([&] {
      std::filesystem::remove(out);
      return spawn({"xdelta3", "-d", "-f", "-s", b, xdelta, out});
    }, kRebuildRounds);
    std::printf("  rdiff patch %8.4f s  xdelta3 -d %8.4f s  (medians of %d rounds)\n", rp, xd,
                kRebuildRounds);
    if (ours > 0 && rp > 0 && xd > 0)
      std::printf("    ratio rebuild ours/rdiff %.2fx (target at most 1.00x: %s), ours/xdelta3 %.2fx\n",
                  ours / rp, ours / rp <= 1.0 ? "met" : "MISSED", ours / xd);
    fmDeleteFileSpec(root);
    host::setVolumes(nullptr);
  }

  if (size <= 6u << 20) {
    double bt = timeIt([&] {
      std::filesystem::remove(delta);
      return dcHPCPDiffFile(b, n, delta) == 0;
    });
    std::printf("  ours, byte    delta %8.4f s  delta %10llu bytes\n", bt, (unsigned long long)sizeOf(delta));
  }
}

}  // namespace

int main() {
  mpInit();
  char tmpl[] = "/tmp/bench_delta.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::string dir = tmpl;
  one(dir, 3u << 20, 20);
  one(dir, 100u << 20, 50);
  std::filesystem::remove_all(dir);
  return 0;
}
