// bench_lzw: the LZW stream at 12 bits against ncompress (compress -b 12 -c
// and compress -d -c) on the same generated 64 MB corpus of text and binary.
// (Debian's /usr/bin/uncompress is gzip's script, not ncompress: the
// expander is measured against compress -d.)
// Prints throughput in MB/s of uncompressed data, the ratios (ours divided
// by ncompress's) and the stream sizes, and cross-expands the two streams
// (the formats differ only in the magic bytes) to show they agree.
//
// Our side runs in memory through 1 MB buffers; ncompress reads and writes
// files in the page cache (a temporary directory). Times are processor
// time (user + system; the median of at least 7 rounds, the two tools'
// rounds taken in turn on the same processor), so that a busy machine
// disturbs them less than wall time. Targets: compress 2.0x and expand
// 2.5x ncompress's throughput.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/util/lzw.h"
#include "common/util/rc.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kCorpus = 64u << 20;
constexpr uint32_t kBuffer = 1u << 20;

// Half text (words, numbers, log-like lines), a quarter structured binary
// (records with counters and small fields), a quarter random bytes.
Bytes makeCorpus() {
  Bytes b;
  b.reserve(kCorpus);
  std::mt19937 rng32(1234);
  auto rng = [&rng32] { return static_cast<unsigned>(rng32()); };
  static const char* words[] = {"the", "backup", "archive", "client", "server", "node",
                                "file", "space", "restore", "policy", "domain", "management",
                                "class", "object", "session", "transfer", "bytes", "error",
                                "retry", "directory", "volume", "snapshot", "incremental", "of"};
  char line[256];
  while (b.size() < kCorpus / 2) {
    int n = std::snprintf(line, sizeof line, "%04u-%02u-%02u %02u:%02u:%02u ", 2000 + rng() % 26,
                          1 + rng() % 12, 1 + rng() % 28, rng() % 24, rng() % 60, rng() % 60);
    b.insert(b.end(), line, line + n);
    const int count = 4 + static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) {
      const char* w = words[rng() % 24];
      b.insert(b.end(), w, w + std::strlen(w));
      b.push_back(i + 1 == count ? '\n' : ' ');
    }
  }
  uint32_t counter = 0;
  while (b.size() < kCorpus * 3 / 4) {
    uint8_t rec[32] = {};
    counter++;
    std::memcpy(rec, &counter, 4);
    rec[4] = static_cast<uint8_t>(rng() % 4);
    rec[8] = static_cast<uint8_t>(rng() % 16);
    const uint32_t size = rng() % 100000;
    std::memcpy(rec + 12, &size, 4);
    std::memcpy(rec + 16, "RECORD", 6);
    b.insert(b.end(), rec, rec + sizeof rec);
  }
  uint64_t x = 88172645463325252ull;
  while (b.size() < kCorpus) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    uint8_t v[8];
    std::memcpy(v, &x, 8);
    b.insert(b.end(), v, v + 8);
  }
  b.resize(kCorpus);
  return b;
}

// Runs the object over the input through kBuffer-sized buffers.
int run(cmObject* obj, const Bytes& in, Bytes* out) {
  out->clear();
  Bytes buf(kBuffer);
  size_t pos = 0;
  auto piece = [&](const uint8_t** p) {
    const size_t n = std::min<size_t>(kBuffer, in.size() - pos);
    *p = in.data() + pos;
    pos += n;
    return static_cast<uint32_t>(n);
  };
  const uint8_t* p;
  uint32_t len = piece(&p);
  for (;;) {
    uint32_t used = 0;
    int status = 0;
    const int rc = obj->process(obj, p, len, buf.data(), kBuffer, &used, &status);
    if (rc == RC_FINISHED) return 0;
    if (rc != RC_OK) return rc;
    if (status == CM_NEED_INPUT) {
      len = piece(&p);
    } else {
      out->insert(out->end(), buf.begin(), buf.begin() + used);
    }
  }
}

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

double cpuNow() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Processor seconds that "tool args < in > out" took; negative when it
// failed.
// The tool is started with posix_spawn rather than fork: a fork of this
// process (hundreds of MB) would turn its pages copy-on-write and charge
// page faults to our next rounds.
double timeTool(const char* tool, const char* arg, const std::string& in, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[4];
  int argc = 0;
  argv[argc++] = const_cast<char*>(tool);
  if (arg) argv[argc++] = const_cast<char*>(arg);
  argv[argc++] = const_cast<char*>("-c");
  argv[argc] = nullptr;
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, tool, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  const double s = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                   static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  // compress answers 2 when the output is larger than the input; that is
  // not a failure here.
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) return -1;
  return s;
}

}  // namespace

int main() {
  const Bytes corpus = makeCorpus();
  const double mb = static_cast<double>(corpus.size()) / (1 << 20);
  char dirTemplate[] = "/tmp/bench_lzw.XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  const std::string plain = dir + "/corpus", theirs = dir + "/corpus.Z", back = dir + "/back";
  writeFile(plain, corpus);

  cmObject* c = new_cmCompressObj();
  cmObject* e = new_cmExpandObj();
  Bytes ours, expanded;
  ours.reserve(corpus.size() + corpus.size() / 2);
  expanded.reserve(corpus.size());
  auto ourCompressRound = [&] {
    c->init(c, 12);
    const double t0 = cpuNow();
    if (run(c, corpus, &ours) != 0) std::exit(2);
    return cpuNow() - t0;
  };
  auto ourExpandRound = [&] {
    e->init(e, 12);
    const double t0 = cpuNow();
    if (run(e, ours, &expanded) != 0) std::exit(3);
    return cpuNow() - t0;
  };
  // The rounds of the two tools alternate, so that both see the same
  // machine, and each round pins both (ncompress inherits the pinning) to
  // the next processor in turn: on a virtual machine some processors can
  // be slower than others for a while, and a process that stayed on one
  // of them would be judged by it. Each tool's median round counts.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  const int rounds = std::max<int>(7, static_cast<int>(cpus.size())) | 1;
  std::vector<double> ourCompressS, ourExpandS, theirCompressS, theirExpandS;
  for (int round = 0; round < rounds; ++round) {
    if (!cpus.empty()) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpus[static_cast<size_t>(round) % cpus.size()], &one);
      sched_setaffinity(0, sizeof one, &one);
    }
    ourCompressS.push_back(ourCompressRound());
    theirCompressS.push_back(timeTool("compress", "-b12", plain, theirs));
    ourExpandS.push_back(ourExpandRound());
    theirExpandS.push_back(timeTool("compress", "-d", theirs, back));
    if (theirCompressS.back() < 0 || theirExpandS.back() < 0) break;
  }
  auto median = [](std::vector<double> v) {
    if (std::any_of(v.begin(), v.end(), [](double x) { return x < 0; })) return -1.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double ourCompress = median(ourCompressS), ourExpand = median(ourExpandS);
  const double theirCompress = median(theirCompressS), theirExpand = median(theirExpandS);
  // The ratio of each round's pair (the two tools' runs back to back on one
  // processor): the machine's speed drifts between rounds, and a pair sees
  // the same speed more nearly than the medians of the whole rounds do.
  auto pairedRatio = [&](const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::vector<double> r;
    for (size_t k = 0; k < ours.size() && k < theirs.size(); ++k) {
      if (ours[k] <= 0 || theirs[k] < 0) return -1.0;
      r.push_back(theirs[k] / ours[k]);
    }
    return median(r);
  };
  const double pairedCompress = pairedRatio(ourCompressS, theirCompressS);
  const double pairedExpand = pairedRatio(ourExpandS, theirExpandS);
  sched_setaffinity(0, sizeof allowed, &allowed);
  const bool ourRoundTrip = expanded == corpus;
  if (theirCompress < 0 || theirExpand < 0) {
    std::printf("ncompress (compress) is not installed or failed: no comparison "
                "(Debian package ncompress)\n");
    return 1;
  }
  Bytes theirStream = readFile(theirs);
  const bool theirRoundTrip = readFile(back) == corpus;

  // Cross-expansion: their stream with our magic, ours with theirs.
  Bytes asOurs = theirStream;
  bool crossOk = false, crossBackOk = false;
  if (asOurs.size() >= 3) {
    asOurs[0] = 0xF1;
    asOurs[1] = 0xD9;
    asOurs[2] = static_cast<uint8_t>(0xC0 | (asOurs[2] & 0x1F));
    e->init(e, 12);
    crossOk = run(e, asOurs, &expanded) == 0 && expanded == corpus;
    Bytes asTheirs = ours;
    asTheirs[0] = 0x1F;
    asTheirs[1] = 0x9D;
    asTheirs[2] = 0x8C;
    writeFile(dir + "/ours.Z", asTheirs);
    crossBackOk = timeTool("compress", "-d", dir + "/ours.Z", back) >= 0 && readFile(back) == corpus;
  }

  std::printf("LZW 12 bits on a %.0f MB corpus (half text, a quarter records, a quarter random)\n", mb);
  std::printf("  %-22s %10s %10s %12s\n", "", "ours", "ncompress", "ratio");
  std::printf("  %-22s %8.1f   %8.1f     %8.2fx\n", "compress MB/s", mb / ourCompress,
              mb / theirCompress, theirCompress / ourCompress);
  std::printf("  %-22s %8.1f   %8.1f     %8.2fx\n", "expand MB/s", mb / ourExpand, mb / theirExpand,
              theirExpand / ourExpand);
  std::printf("  %-22s %21s     %8.2fx\n", "compress, paired", "", pairedCompress);
  std::printf("  %-22s %21s     %8.2fx\n", "expand, paired", "", pairedExpand);
  std::printf("  %-22s %10zu %10zu   %8.3f\n", "stream bytes", ours.size(), theirStream.size(),
              static_cast<double>(ours.size()) / static_cast<double>(theirStream.size()));
  std::printf("  round trips: ours %s, ncompress %s; cross-expansion: theirs by us %s, ours by them %s\n",
              ourRoundTrip ? "ok" : "FAILED", theirRoundTrip ? "ok" : "FAILED", crossOk ? "ok" : "FAILED",
              crossBackOk ? "ok" : "FAILED");
  std::printf("  medians of %d rounds (paired: the median of the rounds' own ratios); target: "
              "compress ratio >= 2.00x, expand ratio >= 2.50x\n",
              static_cast<int>(ourCompressS.size()));
  cmDeleteCompressObj(c);
  cmDeleteExpandObj(e);
  std::remove(plain.c_str());
  std::remove(theirs.c_str());
  std::remove(back.c_str());
  std::remove((dir + "/ours.Z").c_str());
  rmdir(dir.c_str());
  return ourRoundTrip ? 0 : 1;
}
