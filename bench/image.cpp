// bench_image: the image backup and restore of one image file, ours
// against restic's.
//   ours:   tools/imagerun with the in-tree image plug-in (pi_image.so in
//           the client directory's plugins folder) against the qelserver
//           stand-in on 127.0.0.1, both started as a user starts them:
//           `imagerun backup IMAGE`, then `imagerun restore IMAGE --dest
//           FILE`. The stand-in's own cost is part of ours.
//   restic: `restic backup --stdin --stdin-filename disk.img` of the same
//           bytes into a local repository, then `restic dump latest
//           /disk.img` into a file (restic always encrypts; its cache on,
//           kept in the bench's directory); the repository password is a
//           value made for the run, passed in RESTIC_PASSWORD.
// Compression is off on both. Prints the wall times, the ratios
// restic/ours (above 1 = ours faster; the target is at least 1.0 for the
// backup and for the restore) and each program's peak resident memory;
// every restored image is compared with the source byte for byte. A
// missing restic is reported and skipped.
//
// Usage: bench_image [MB]
//   MB (or BENCH_IMAGE_MB): the image's size in MiB, default 2048 (2 GiB),
//   random bytes. Everything goes to a directory made below BENCH_DIR (else
//   TMPDIR, else /tmp) and removed at the end; the stand-in is stopped.
#include "bench_tree.h"

namespace {

using namespace benchtree;

struct Result {
  bool ran = false, ok = false;
  double seconds = 0;
  long maxRssKiB = 0;
};

Result resultOf(const Run& r, const std::string& what, const std::vector<std::string>& logs) {
  Result out;
  out.ran = r.started;
  out.ok = r.started && r.status == 0 && !r.timedOut;
  out.seconds = r.seconds;
  out.maxRssKiB = r.maxRssKiB;
  if (!out.ok) {
    std::string errs;
    for (const std::string& log : logs) errs += tail(log, 12);
    std::fprintf(stderr, "%s ended with %d%s:\n%s", what.c_str(), r.status, r.timedOut ? " (timed out)" : "",
                 errs.c_str());
  }
  return out;
}

// Whether two files hold the same bytes.
bool sameBytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> p(1 << 20), q(1 << 20);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount()) return false;
    if (x.gcount() == 0) return x.eof() && y.eof();
    if (std::memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())) != 0) return false;
  }
}

struct Pair {
  Result backup, restore;
};

// Ours: a stand-in of its own with the image function, the plug-in in the
// client directory, the image backed up and restored timed.
Pair ours(const std::string& image, const std::string& base) {
  Pair p;
  Ours o(base, image);
  if (!o.begin("", "function 10 yes\n")) return p;
  const std::string plugins = base + "/client/plugins";
  fs::create_directories(plugins);
  ::chmod(plugins.c_str(), 0755);
  fs::copy_file(QEL_IMAGE_PLUGIN, plugins + "/pi_image.so", fs::copy_options::overwrite_existing);
  ::chmod((plugins + "/pi_image.so").c_str(), 0755);
  const std::vector<std::string> env = environment({"QEL_DIR=" + base + "/client", "QEL_LOG=" + base + "/logs"});
  const std::string opt = base + "/client/qel.opt";
  Run b = runProgram({QEL_IMAGERUN_BIN, "--optfile", opt, "backup", image}, env, base + "/cwd", o.password() + "\n",
                     base + "/backup.out", base + "/backup.err", Ours::kLimit);
  p.backup = resultOf(b, "imagerun backup", {base + "/backup.out", base + "/backup.err"});
  if (!p.backup.ok) return p;
  const std::string dest = base + "/restored.img";
  Run r = runProgram({QEL_IMAGERUN_BIN, "--optfile", opt, "restore", image, "--dest", dest}, env, base + "/cwd",
                     o.password() + "\n", base + "/restore.out", base + "/restore.err", Ours::kLimit);
  p.restore = resultOf(r, "imagerun restore", {base + "/restore.out", base + "/restore.err"});
  if (p.restore.ok && !sameBytes(image, dest)) {
    std::fprintf(stderr, "ours: the restored image differs from the source\n");
    p.restore.ok = false;
  }
  std::error_code ec;
  fs::remove(dest, ec);
  o.stop();
  fs::remove_all(base + "/server", ec);
  return p;
}

// restic: a local repository below base, the image's bytes backed up from
// standard input and dumped back, each timed.
Pair restic(const std::string& image, const std::string& bin, const std::string& base) {
  Pair p;
  std::vector<std::string> env;
  if (!resticRepository(bin, base, &env)) return p;
  // The shell only redirects: exec hands the process over to restic.
  const Run b = runProgram({"/bin/sh", "-c",
                            "exec \"$0\" backup --compression off --stdin --stdin-filename disk.img < \"$1\"", bin,
                            image},
                           env, base, "", base + "/backup.out", base + "/backup.err", Ours::kLimit);
  p.backup = resultOf(b, "restic backup --stdin", {base + "/backup.err"});
  if (!p.backup.ok) return p;
  const std::string dest = base + "/dumped.img";
  const Run r = runProgram({"/bin/sh", "-c", "exec \"$0\" dump latest /disk.img > \"$1\"", bin, dest}, env, base, "",
                           base + "/dump.out", base + "/dump.err", Ours::kLimit);
  p.restore = resultOf(r, "restic dump", {base + "/dump.err"});
  if (p.restore.ok && !sameBytes(image, dest)) {
    std::fprintf(stderr, "restic: the dumped image differs from the source\n");
    p.restore.ok = false;
  }
  return p;
}

std::string timeText(const Result& r) {
  if (!r.ran) return "-";
  if (!r.ok) return "failed";
  char b[32];
  std::snprintf(b, sizeof b, "%.2f s", r.seconds);
  return b;
}

void ratio(const char* what, const Result& ours, const Result& theirs) {
  if (ours.ok && theirs.ok && ours.seconds > 0)
    std::printf("ratio restic/ours, %s: %.2f (target >= 1.0)\n", what, theirs.seconds / ours.seconds);
  else
    std::printf("ratio restic/ours, %s: -\n", what);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: bench_image [MB]   (BENCH_IMAGE_MB, BENCH_DIR)\n");
    return 0;
  }
  Settings s = settings(1, argv, "BENCH_IMAGE_UNUSED", "BENCH_IMAGE_MB");
  s.files = 1;
  s.dirs = 0;
  s.bytes = 2ull << 30;
  const char* mb = argc > 1 ? argv[1] : std::getenv("BENCH_IMAGE_MB");
  if (mb != nullptr && *mb != '\0') s.bytes = number(mb, "MB") << 20;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  const std::string resticBin = onPath("restic");
  // The image, the stand-in's copy and a restored copy; restic's
  // repository and dump.
  const uint64_t copies = 3 + (resticBin.empty() ? 0 : 2);
  const std::string base = makeRunDir("bench_image", s, copies, "BENCH_IMAGE_MB");
  if (base.empty()) return 1;
  int exitCode = 0;
  {
    const std::string image = base + "/disk.img";
    std::vector<uint64_t> buf(1 << 17);
    std::printf("image: %.2f GiB of random bytes (%s)\n", static_cast<double>(s.bytes) / (1 << 30), image.c_str());
    std::fflush(stdout);
    if (!writeFile(image, s.bytes, 67, &buf)) {
      std::fprintf(stderr, "bench_image: the image could not be written\n");
      fs::remove_all(base);
      return 1;
    }
    ::sync();
    std::printf("settings compared (compression off on both):\n"
                "  ours:   imagerun backup IMAGE / restore IMAGE --dest FILE with pi_image.so against\n"
                "          qelserver on 127.0.0.1\n");
    if (resticBin.empty()) std::printf("  restic: not installed (Debian package restic): skipped\n");
    else std::printf("  restic: backup --stdin / dump latest from a local repository (always encrypted)\n");
    std::fflush(stdout);
    std::printf("ours ...\n");
    std::fflush(stdout);
    const Pair o = gStop ? Pair{} : ours(image, base + "/ours");
    std::printf("restic ...\n");
    std::fflush(stdout);
    const Pair r = gStop || resticBin.empty() ? Pair{} : restic(image, resticBin, base + "/restic");
    std::printf("\n%-8s %12s %12s %14s %14s\n", "", "backup", "restore", "backup peak", "restore peak");
    std::printf("%-8s %12s %12s %11ld KiB %11ld KiB\n", "ours", timeText(o.backup).c_str(),
                timeText(o.restore).c_str(), o.backup.maxRssKiB, o.restore.maxRssKiB);
    std::printf("%-8s %12s %12s %11ld KiB %11ld KiB\n", "restic", timeText(r.backup).c_str(),
                timeText(r.restore).c_str(), r.backup.maxRssKiB, r.restore.maxRssKiB);
    ratio("backup", o.backup, r.backup);
    ratio("restore", o.restore, r.restore);
    if (!o.backup.ok || !o.restore.ok) exitCode = 1;
  }
  fs::remove_all(base);
  return exitCode;
}
