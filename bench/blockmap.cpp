// The runs of a fragmented file through the client's FIEMAP reader against
// `filefrag -v` on the same file: both map it kRounds times, the medians
// are printed with their ratio (above 1 = the client is faster; target
// 1.0). The file (1 GiB unless a size in MiB is given) is written beside a
// second one, 4 MiB at a time with a sync after each, so that their blocks
// interleave; both are removed at the end.
//
// Usage: bench_blockmap [directory [MiB]]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/block_layer.h"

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

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
  const std::string a = dir + "/bench_blockmap.a", b = dir + "/bench_blockmap.b";
  if (!writeInterleaved(a, b, mib)) {
    std::fprintf(stderr, "cannot write the files in %s\n", dir.c_str());
    return 1;
  }
  std::vector<double> ours, theirs;
  size_t runs = 0;
  for (int i = 0; i < kRounds; ++i) {
    std::vector<host::FileRun> r;
    uint64_t size = 0;
    auto t0 = Clock::now();
    uint32_t rc = host::fiemapRuns(a, &r, &size);
    auto t1 = Clock::now();
    if (rc != 0) {
      std::fprintf(stderr, "FIEMAP failed: %u\n", rc);
      return 1;
    }
    runs = r.size();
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
  double o = median(ours), t = median(theirs);
  std::printf("block map of a %zu MiB file in %zu runs: client %.6f s, filefrag -v %.6f s, "
              "ratio %.2f\n",
              mib, runs, o, t, t / o);
  return 0;
}
