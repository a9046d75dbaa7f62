// The copy tool (each object read with fioRead and written with fioWrite,
// the stream in random pieces) against `tar -cf - | tar -xf -` over the
// same tree of mixed file sizes: many small files, some of a few hundred
// kilobytes, a few large ones. Prints both times and the ratio tar / copy
// tool (1 = as fast as tar, the target is at least 0.8).
//
// Usage: bench_sdbcopy [megabytes, default 1024] [directory, default $TMPDIR]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "common/util/mem_pool.h"
#include "sdb_copy.h"

namespace {

double seconds(const std::chrono::steady_clock::time_point& from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Writes files below root until total bytes: 70% of the files small (1 to
// 16 KiB), 25% medium (64 KiB to 1 MiB), 5% large (8 to 64 MiB).
void makeTree(const std::string& root, uint64_t total) {
  std::mt19937_64 rng(1);
  std::string block(1 << 20, '\0');
  for (char& c : block) c = static_cast<char>(rng());
  uint64_t written = 0;
  for (int n = 0; written < total; ++n) {
    std::string dir = root + "/d" + std::to_string(n % 37) + "/e" + std::to_string(n % 11);
    std::filesystem::create_directories(dir);
    uint64_t kind = rng() % 100;
    uint64_t size = kind < 70 ? 1024 + rng() % (15 * 1024)
                    : kind < 95 ? 65536 + rng() % (960 * 1024)
                                : (8ull << 20) + rng() % (56ull << 20);
    size = std::min(size, total - written);
    std::FILE* f = std::fopen((dir + "/f" + std::to_string(n)).c_str(), "wb");
    if (f == nullptr) std::exit(1);
    for (uint64_t left = size; left > 0;) {
      size_t piece = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
      std::fwrite(block.data(), 1, piece, f);
      left -= piece;
    }
    std::fclose(f);
    written += size;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = std::string(argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp")) +
                           "/bench_sdbcopy." + std::to_string(getpid());
  const std::string src = base + "/src", viaTar = base + "/tar", viaSdb = base + "/sdb";
  std::filesystem::create_directories(src);
  std::filesystem::create_directories(viaTar);
  std::filesystem::create_directories(viaSdb);
  makeTree(src, megabytes << 20);
  std::system("sync");

  auto t0 = std::chrono::steady_clock::now();
  const std::string tar = "tar -cf - -C '" + src + "' . | tar -xf - -C '" + viaTar + "'";
  if (std::system(tar.c_str()) != 0) std::fprintf(stderr, "tar failed\n");
  const double tarSeconds = seconds(t0);

  mpInit();
  SdbCopyOptions options;
  SdbCopyResult result;
  t0 = std::chrono::steady_clock::now();
  int rc = sdbCopyTree(src, viaSdb, options, &result);
  const double sdbSeconds = seconds(t0);
  if (rc != 0) {
    std::fprintf(stderr, "sdbcopy failed (%d): %s\n", rc,
                 result.failures.empty() ? "" : result.failures[0].c_str());
  }
  std::printf("tree: %llu MB, %llu objects\n", static_cast<unsigned long long>(megabytes),
              static_cast<unsigned long long>(result.objects));
  std::printf("tar -cf - | tar -xf -: %.2f s\n", tarSeconds);
  std::printf("sdbcopy:               %.2f s\n", sdbSeconds);
  std::printf("ratio tar/sdbcopy:     %.2f (target >= 0.8)\n", tarSeconds / sdbSeconds);
  std::filesystem::remove_all(base);
  return rc == 0 ? 0 : 1;
}
