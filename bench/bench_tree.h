// What the tree benchmarks share (bench_backup, bench_restore): the
// settings from the environment, the generated tree, running a program
// with its peak memory, and ours - the qelserver stand-in started as a user
// starts it, with the options file and the password of a run, and
// backuprun against it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace benchtree {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline volatile sig_atomic_t gStop = 0;
inline void onSignal(int) { gStop = 1; }

// ---------------------------------------------------------------------------
// Settings

struct Settings {
  uint64_t files = 100000;
  uint64_t dirs = 5000;
  uint64_t bytes = 2ull << 30;
  std::string parent;
};

inline uint64_t number(const char* text, const char* what) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v == 0) {
    std::fprintf(stderr, "bench: %s takes a positive number, not \"%s\"\n", what, text);
    std::exit(2);
  }
  return v;
}

// FILES from the first argument or the variable filesVar (its directories
// a twentieth of it, 21,475 bytes a file), the total size from mbVar, the
// place from BENCH_DIR (else TMPDIR, else /tmp).
inline Settings settings(int argc, char** argv, const char* filesVar = "BENCH_BACKUP_FILES",
                         const char* mbVar = "BENCH_BACKUP_MB") {
  Settings s;
  const char* files = argc > 1 ? argv[1] : std::getenv(filesVar);
  if (files != nullptr && *files != '\0') {
    s.files = number(files, "FILES");
    s.dirs = std::max<uint64_t>(1, s.files / 20);
    s.bytes = s.files * 21475;
  }
  if (const char* mb = std::getenv(mbVar); mb != nullptr && *mb != '\0') s.bytes = number(mb, mbVar) << 20;
  const char* dir = std::getenv("BENCH_DIR");
  if (dir == nullptr || *dir == '\0') dir = std::getenv("TMPDIR");
  s.parent = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  return s;
}

// ---------------------------------------------------------------------------
// The tree

// xoshiro256**: fast enough that writing, not making, the bytes costs.
struct Rng {
  uint64_t s[4];
  explicit Rng(uint64_t seed) {
    for (uint64_t& w : s) {
      seed += 0x9E3779B97F4A7C15ull;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      w = z ^ (z >> 31);
    }
  }
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t operator()() {
    const uint64_t r = rotl(s[1] * 5, 7) * 9, t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return r;
  }
  uint64_t below(uint64_t n) { return (*this)() % n; }
};

inline const char* const kExts[] = {".txt", ".c", ".h", ".log", ".dat", ".jpg", ".pdf", ".o", ".xml", ""};

struct Tree {
  std::string root;
  std::vector<std::string> dirs;   // relative to root, parents first
  std::vector<std::string> files;  // relative to root
  std::vector<uint64_t> sizes;
  uint64_t bytes = 0;
};

// Directories as a tree twelve wide below the root (about four deep at
// 5,000); files spread over them evenly, their sizes mixed: 60% of up to
// 4 KiB (a few empty), 30% of 4 to 48 KiB, 9.5% of 48 KiB to 1 MiB and
// 0.5% of 1 to 16 MiB, then scaled together to the total.
inline Tree planTree(const Settings& s, const std::string& root) {
  Tree t;
  t.root = root;
  constexpr uint64_t kWide = 12;
  for (uint64_t k = 0; k < s.dirs; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "dir%05" PRIu64, k);
    t.dirs.push_back(k < kWide ? std::string(name) : t.dirs[k / kWide - 1] + "/" + name);
  }
  Rng rng(52);
  std::vector<double> raw;
  double sum = 0;
  for (uint64_t j = 0; j < s.files; ++j) {
    const uint64_t kind = rng.below(1000);
    double size = kind < 600   ? static_cast<double>(kind < 10 ? 0 : rng.below(4096))
                  : kind < 900 ? static_cast<double>(4096 + rng.below(44 << 10))
                  : kind < 995 ? static_cast<double>((48 << 10) + rng.below(976 << 10))
                               : static_cast<double>((1 << 20) + rng.below(15 << 20));
    raw.push_back(size);
    sum += size;
    char name[48];
    std::snprintf(name, sizeof name, "/file%07" PRIu64 "%s", j, kExts[rng.below(10)]);
    t.files.push_back(t.dirs[j % s.dirs] + name);
  }
  const double scale = sum > 0 ? static_cast<double>(s.bytes) / sum : 0;
  for (double r : raw) {
    t.sizes.push_back(static_cast<uint64_t>(r * scale));
    t.bytes += t.sizes.back();
  }
  return t;
}

// Writes size bytes of its own to path (no two files, and no two
// generations of one file, share content: a deduplicating peer gets no
// help from the tree).
inline bool writeFile(const std::string& path, uint64_t size, uint64_t seed, std::vector<uint64_t>* buf) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  Rng rng(seed);
  bool ok = true;
  for (uint64_t left = size; left > 0 && ok;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, buf->size() * 8));
    for (size_t w = 0; w < (piece + 7) / 8; ++w) (*buf)[w] = rng();
    ok = ::write(fd, buf->data(), piece) == static_cast<ssize_t>(piece);
    left -= piece;
  }
  return ::close(fd) == 0 && ok;
}

inline bool makeTree(const Tree& t) {
  std::vector<uint64_t> buf(1 << 17);
  if (::mkdir(t.root.c_str(), 0755) != 0) return false;
  for (const std::string& d : t.dirs)
    if (::mkdir((t.root + "/" + d).c_str(), 0755) != 0) return false;
  for (size_t j = 0; j < t.files.size(); ++j)
    if (gStop || !writeFile(t.root + "/" + t.files[j], t.sizes[j], j * 2, &buf)) return false;
  return true;
}

// The run's own directory, made fresh below s.parent as "<prog>.XXXXXX",
// once copies of the tree (with a tenth to spare) are found to fit there;
// filesVariable is the setting the message suggests lowering. "" when not
// (reported).
inline std::string makeRunDir(const char* prog, const Settings& s, uint64_t copies, const char* filesVariable) {
  struct statvfs vfs {};
  if (::statvfs(s.parent.c_str(), &vfs) != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", prog, s.parent.c_str(), std::strerror(errno));
    return "";
  }
  const uint64_t need = s.bytes * copies + s.bytes * copies / 10 + (s.files + s.dirs) * 4096 * copies;
  const uint64_t have = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (have < need) {
    std::fprintf(stderr,
                 "%s: %.1f GiB free in %s, %.1f GiB needed: name another place in "
                 "BENCH_DIR or fewer files in %s\n",
                 prog, static_cast<double>(have) / (1 << 30), s.parent.c_str(), static_cast<double>(need) / (1 << 30),
                 filesVariable);
    return "";
  }
  std::string base = s.parent + "/" + prog + ".XXXXXX";
  if (::mkdtemp(base.data()) == nullptr) {
    std::fprintf(stderr, "%s: cannot make a directory in %s\n", prog, s.parent.c_str());
    return "";
  }
  return base;
}

// The planned tree announced, written and synced. False (reported, the
// run's directory base removed) when it could not be written.
inline bool writeTree(const char* prog, const Tree& t, const std::string& base) {
  std::printf("tree: %zu files in %zu directories, %.2f GiB (%s)\n", t.files.size(), t.dirs.size(),
              static_cast<double>(t.bytes) / (1 << 30), base.c_str());
  std::fflush(stdout);
  if (!makeTree(t)) {
    std::fprintf(stderr, "%s: the tree could not be written below %s\n", prog, base.c_str());
    fs::remove_all(base);
    return false;
  }
  ::sync();
  return true;
}

// Rewrites every hundredth file (at least one) with new content, a few
// bytes longer. Returns how many.
inline size_t changeOnePercent(Tree* t) {
  std::vector<uint64_t> buf(1 << 17);
  size_t changed = 0;
  for (size_t j = 37 % t->files.size(); j < t->files.size(); j += 100) {
    t->sizes[j] += 1 + j % 64;
    if (!writeFile(t->root + "/" + t->files[j], t->sizes[j], j * 2 + 1, &buf)) return 0;
    ++changed;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// Programs

struct Run {
  bool started = false;
  bool timedOut = false;
  int status = -1;  // exit code, or 128 + signal
  double seconds = 0;
  long maxRssKiB = 0;
  // The read and write calls the process made, its threads' included
  // (syscr and syscw of /proc/<pid>/io, read once it ended, before it is
  // reaped); -1 when they could not be read.
  long readCalls = -1, writeCalls = -1;
};

// syscr and syscw of /proc/<pid>/io; false when they are not there.
inline bool ioCalls(pid_t pid, long* reads, long* writes) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  bool r = false, w = false;
  for (std::string key; io >> key;) {
    long v = 0;
    if (!(io >> v)) break;
    if (key == "syscr:") r = (*reads = v, true);
    if (key == "syscw:") w = (*writes = v, true);
  }
  return r && w;
}

// The program's path where PATH has it, else "".
inline std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');) {
    const std::string p = (d.empty() ? "." : d) + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

inline std::vector<std::string> environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    bool replaced = false;
    for (const std::string& x : extra)
      replaced = replaced || v.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
    if (!replaced) env.push_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

inline std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Starts argv in dir with env, its standard input the bytes of input (a
// pipe) and its output and errors in the files out and err.
inline pid_t start(std::vector<std::string> argv, std::vector<std::string> env, const std::string& dir,
            const std::string& input, const std::string& out, const std::string& err,
            int* stdoutPipe = nullptr) {
  int in[2] = {-1, -1}, up[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) return -1;
  if (stdoutPipe != nullptr && ::pipe2(up, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (stdoutPipe != nullptr) posix_spawn_file_actions_adddup2(&fa, up[1], 1);
  else posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = -1;
  auto a = pointers(argv);
  auto e = pointers(env);
  if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  if (pid > 0 && !input.empty()) {
    // A password line: far below the pipe's buffer, so this cannot block.
    if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      ::kill(pid, SIGKILL);
    }
  }
  ::close(in[1]);
  if (stdoutPipe != nullptr) {
    ::close(up[1]);
    if (pid > 0) *stdoutPipe = up[0];
    else ::close(up[0]);
  }
  return pid;
}

// Waits for pid (at most limit seconds, or until a signal asks the bench
// to stop: then the program is killed) and collects its status and peak
// memory (of its largest process, children included).
inline void finish(pid_t pid, Clock::time_point t0, double limit, Run* r) {
  const int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = t0 + std::chrono::duration<double>(limit);
  for (;;) {
    if (pfd >= 0) {
      struct pollfd p = {pfd, POLLIN, 0};
      ::poll(&p, 1, 200);
    } else {
      ::usleep(2000);
    }
    // Ended but not yet reaped: its counts are still there to be read.
    const auto now = Clock::now();
    siginfo_t ended {};
    const int e = ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT);
    if (e == 0 && ended.si_pid == pid) {
      if (!ioCalls(pid, &r->readCalls, &r->writeCalls)) r->readCalls = r->writeCalls = -1;
      int st = 0;
      struct rusage ru {};
      if (::wait4(pid, &st, 0, &ru) == pid) {
        r->seconds = std::chrono::duration<double>(now - t0).count();
        r->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r->maxRssKiB = ru.ru_maxrss;
      }
      break;
    }
    if (e != 0 && errno != EINTR) break;
    if (gStop || Clock::now() > deadline) {
      r->timedOut = !gStop;
      ::kill(pid, SIGKILL);
    }
  }
  if (pfd >= 0) ::close(pfd);
}

inline Run runProgram(std::vector<std::string> argv, const std::vector<std::string>& env,
               const std::string& dir, const std::string& input, const std::string& out,
               const std::string& err, double limit) {
  Run r;
  const auto t0 = Clock::now();
  const pid_t pid = start(std::move(argv), env, dir, input, out, err);
  if (pid <= 0) return r;
  r.started = true;
  finish(pid, t0, limit, &r);
  return r;
}

inline std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline std::string tail(const std::string& path, size_t lines) {
  const std::string text = readFile(path);
  if (text.empty()) return text;
  size_t at = text.size();
  for (size_t n = 0; n <= lines && at > 0;) {
    at = text.rfind('\n', at - 1);
    if (at == std::string::npos) return text;
    if (at + 1 < text.size()) ++n;
  }
  return text.substr(at + 1);
}

// A value made for this run only (never printed): 32 hexadecimal digits.
inline std::string secret() {
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 16; ++i) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", rd() & 0xFF);
    s += h;
  }
  return s;
}

// A restic repository made in base (its repository and cache below it),
// the environment that reaches it in *env, the password a value made for
// the run. false, with restic's error shown, when it cannot be made.
inline bool resticRepository(const std::string& bin, const std::string& base, std::vector<std::string>* env) {
  fs::create_directories(base);
  *env = environment({"RESTIC_PASSWORD=" + secret(), "RESTIC_REPOSITORY=" + base + "/repo",
                      "RESTIC_CACHE_DIR=" + base + "/cache"});
  const Run init = runProgram({bin, "init", "--repository-version", "2"}, *env, base, "", base + "/init.out",
                              base + "/init.err", 600);
  if (init.status != 0) {
    std::fprintf(stderr, "restic init failed:\n%s", tail(base + "/init.err", 10).c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Ours: the stand-in and backuprun

class Ours {
 public:
  Ours(const std::string& base, const std::string& tree) : base_(base), tree_(tree) {}
  ~Ours() { stop(); }

  // Starts the stand-in over a fresh state directory with one node, and
  // writes the client's options file. False (with the reason on stderr)
  // when it does not come up.
  // extraOptions: lines the options file holds besides the server's
  // address, the node and COMPRESSION NO; extraServer: lines of the
  // stand-in's configuration besides the node and the default class.
  bool begin(const std::string& extraOptions = "", const std::string& extraServer = "") {
    for (const char* d : {"server", "client", "logs", "cwd"}) fs::create_directories(base_ + "/" + d);
    password_ = secret();
    {
      std::ofstream conf(base_ + "/server/qelserver.conf");
      conf << "node BENCH " << password_ << " aes\n"
           << "class standard default serialization shrstatic\n" << extraServer;
    }
    ::chmod((base_ + "/server/qelserver.conf").c_str(), 0600);
    int out = -1;
    server_ = start({QEL_SERVER_BIN, "--dir", base_ + "/server", "--port", "0"}, environment({}), "",
                    "", "", base_ + "/server.err", &out);
    if (server_ <= 0) {
      std::fprintf(stderr, "qelserver did not start\n");
      return false;
    }
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (char c = 0; Clock::now() < deadline;) {
      struct pollfd p = {out, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      if (::read(out, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    ::close(out);
    port_ = std::atoi(line.c_str());
    if (port_ < 1 || port_ > 32767) {
      std::fprintf(stderr, "qelserver gave no port in 1..32767 (\"%s\"):\n%s", line.c_str(),
                   tail(base_ + "/server.err", 10).c_str());
      stop();
      return false;
    }
    std::ofstream opt(base_ + "/client/qel.opt");
    opt << "TCPSERVERADDRESS 127.0.0.1\nTCPPORT " << port_ << "\nNODENAME BENCH\nCOMPRESSION NO\n" << extraOptions;
    return true;
  }

  // One incremental of the tree; the objects it backed up come back in
  // *backedUp (-1 when its statistics are missing).
  Run backup(const std::string& phase, long* backedUp) {
    const std::string out = base_ + "/backuprun." + phase + ".out";
    const std::string err = base_ + "/backuprun." + phase + ".err";
    Run r = runProgram({QEL_BACKUPRUN_BIN, "--optfile", base_ + "/client/qel.opt", tree_},
                       environment({"QEL_DIR=" + base_ + "/client", "QEL_LOG=" + base_ + "/logs"}),
                       base_ + "/cwd", password_ + "\n", out, err, kLimit);
    const std::string text = readFile(out);
    const size_t at = text.find("Objects backed up:");
    *backedUp = at == std::string::npos ? -1 : std::atol(text.c_str() + at + 18);
    if (r.status != 0) {
      std::fprintf(stderr, "backuprun (%s) ended with %d%s:\n%s%s", phase.c_str(), r.status,
                   r.timedOut ? " (timed out)" : "", tail(out, 12).c_str(), tail(err, 12).c_str());
      const std::string log = base_ + "/logs/qelerror.log";
      if (fs::exists(log)) std::fprintf(stderr, "its error log:\n%s", tail(log, 12).c_str());
    }
    return r;
  }

  // Stops the stand-in; its peak memory comes back.
  long stop() {
    if (server_ <= 0) return 0;
    ::kill(server_, SIGTERM);
    Run r;
    finish(server_, Clock::now(), 60, &r);
    server_ = -1;
    return r.maxRssKiB;
  }

  static constexpr double kLimit = 4 * 3600;
  const std::string& base() const { return base_; }
  const std::string& password() const { return password_; }

 private:
  std::string base_, tree_, password_;
  pid_t server_ = -1;
  int port_ = 0;
};

}  // namespace benchtree
