// bench_backup: a backup of one generated tree three ways, in three phases
// each: the first (full) backup, an incremental with nothing changed and an
// incremental after 1% of the files were rewritten.
//   ours:   tools/backuprun (an incremental of the tree) against the
//           qelserver stand-in on 127.0.0.1, both started as a user starts
//           them, the stand-in with a transaction group limit of 256
//           objects; the stand-in's own cost is part of ours.
//   restic: `restic backup` into a local repository (its cache on, as by
//           default, kept in the bench's directory so that nothing stays
//           behind); the repository password is a value made for the run
//           and passed in RESTIC_PASSWORD.
//   rsync:  `rsync -a` to a local directory.
// Compression is off on all three (COMPRESSION NO, --compression off, no
// -z). Prints per phase the wall times, the ratios restic/ours and
// rsync/ours (above 1 = ours faster; the target is at least 1.0 against
// restic in every phase), each program's peak resident memory, and ours
// over the inventory entries (the files and directories of the tree).
// A peer that is not installed (Debian packages restic, rsync) is reported
// and skipped.
//
// Usage: bench_backup [FILES]
//   FILES (or BENCH_BACKUP_FILES): files in the tree, default 100,000, in
//   FILES/20 directories and FILES * 21,475 bytes (2 GiB at the default);
//   BENCH_BACKUP_MB sets the total size apart. The tree and the three
//   destinations go to a directory made below BENCH_DIR (else TMPDIR, else
//   /tmp) and removed at the end; the stand-in is stopped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

#include "bench_tree.h"

namespace {

using namespace benchtree;

// The most objects of one transaction the stand-in tells the client at
// sign-on, as a server set up for backups of many small files is: each
// transaction ends with two syncs (the data's pack, the inventory's log),
// and at the stand-in's default of 40 the waits for them were most of a
// full backup of the tree (30,000 small files: 14.6 s against 5.0 s).
constexpr int kTxnGroupLimit = 256;

// ---------------------------------------------------------------------------
// The phases and the table

struct Cell {
  bool ran = false;  // false: the peer is missing, or an earlier phase failed
  bool ok = false;
  double seconds = 0;
  long maxRssKiB = 0;
};

Cell cellOf(const Run& r) {
  Cell c;
  c.ran = r.started;
  c.ok = r.started && r.status == 0 && !r.timedOut;
  c.seconds = r.seconds;
  c.maxRssKiB = r.maxRssKiB;
  return c;
}

std::string timeText(const Cell& c) {
  if (!c.ran) return "-";
  if (!c.ok) return "failed";
  char b[32];
  std::snprintf(b, sizeof b, "%.2f s", c.seconds);
  return b;
}

std::string ratioText(const Cell& theirs, const Cell& ours) {
  if (!theirs.ok || !ours.ok || ours.seconds <= 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.2fx", theirs.seconds / ours.seconds);
  return b;
}

std::string rssText(const Cell& c) {
  if (!c.ran) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MiB", static_cast<double>(c.maxRssKiB) / 1024);
  return b;
}

std::string perEntryText(const Cell& c, uint64_t entries) {
  if (!c.ran || entries == 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.0f B", static_cast<double>(c.maxRssKiB) * 1024 / static_cast<double>(entries));
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: bench_backup [FILES]   (BENCH_BACKUP_FILES, BENCH_BACKUP_MB, BENCH_DIR)\n");
    return 0;
  }
  const Settings s = settings(argc, argv);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  const std::string restic = onPath("restic"), rsync = onPath("rsync");
  // The tree, the stand-in's copy, restic's repository and rsync's copy,
  // with a tenth to spare.
  const uint64_t copies = 2 + (restic.empty() ? 0 : 1) + (rsync.empty() ? 0 : 1);
  const std::string base = makeRunDir("bench_backup", s, copies, "BENCH_BACKUP_FILES");
  if (base.empty()) return 1;
  int exitCode = 0;
  {
    Tree tree = planTree(s, base + "/tree");
    const auto t0 = Clock::now();
    if (!writeTree("bench_backup", tree, base)) return 1;
    std::printf("  written in %.1f s; every run reads it from the page cache\n",
                std::chrono::duration<double>(Clock::now() - t0).count());
    const uint64_t entries = tree.files.size() + tree.dirs.size() + 1;

    std::printf("settings compared:\n"
                "  ours:   backuprun (an incremental of the tree) to qelserver on 127.0.0.1, "
                "COMPRESSION NO, no encryption, serialization shared static,\n"
                "          the stand-in's transaction group limit %d objects (its default 40)\n",
                kTxnGroupLimit);
    if (restic.empty()) std::printf("  restic: not installed (Debian package restic): skipped\n");
    else std::printf("  restic: backup --compression off to a local repository, cache on (default)\n");
    if (rsync.empty()) std::printf("  rsync:  not installed (Debian package rsync): skipped\n");
    else std::printf("  rsync:  -a to a local directory (whole files, no compression)\n");
    std::fflush(stdout);

    const std::string resticPassword = secret();
    const std::vector<std::string> resticEnv =
        environment({"RESTIC_PASSWORD=" + resticPassword, "RESTIC_REPOSITORY=" + base + "/restic/repo",
                     "RESTIC_CACHE_DIR=" + base + "/restic/cache"});
    bool resticOk = !restic.empty();
    if (resticOk) {
      fs::create_directories(base + "/restic");
      Run init = runProgram({restic, "init", "--repository-version", "2"}, resticEnv, base + "/restic", "",
                            base + "/restic/init.out", base + "/restic/init.err", 600);
      if (init.status != 0) {
        std::fprintf(stderr, "restic init failed:\n%s", tail(base + "/restic/init.err", 10).c_str());
        resticOk = false;
      }
    }
    bool rsyncOk = !rsync.empty();
    if (rsyncOk) fs::create_directories(base + "/rsync/copy");

    Ours ours(base + "/ours", tree.root);
    bool oursOk = ours.begin("", "txngrouplimit " + std::to_string(kTxnGroupLimit) + "\n");
    if (!oursOk) exitCode = 1;

    const char* const phaseNames[] = {"full backup", "no-change incremental", "1%-changed incremental"};
    const char* const phaseTags[] = {"full", "nochange", "changed"};
    Cell cells[3][3];  // [phase][ours, restic, rsync]
    long backedUp[3] = {-1, -1, -1};
    size_t changed = 0;
    for (int phase = 0; phase < 3 && !gStop; ++phase) {
      if (phase == 2) {
        changed = changeOnePercent(&tree);
        if (changed == 0) {
          std::fprintf(stderr, "bench_backup: the files could not be changed\n");
          exitCode = 1;
          break;
        }
        ::sync();
      }
      std::printf("%s ...\n", phaseNames[phase]);
      std::fflush(stdout);
      if (oursOk) {
        cells[phase][0] = cellOf(ours.backup(phaseTags[phase], &backedUp[phase]));
        oursOk = cells[phase][0].ok;
        if (!oursOk) exitCode = 1;
      }
      if (resticOk && !gStop) {
        const std::string tag = base + "/restic/" + phaseTags[phase];
        cells[phase][1] = cellOf(runProgram({restic, "backup", "--compression", "off", tree.root}, resticEnv,
                                            base + "/restic", "", tag + ".out", tag + ".err", Ours::kLimit));
        resticOk = cells[phase][1].ok;
        if (!resticOk) std::fprintf(stderr, "restic backup failed:\n%s", tail(tag + ".err", 10).c_str());
      }
      if (rsyncOk && !gStop) {
        const std::string tag = base + "/rsync/" + phaseTags[phase];
        cells[phase][2] = cellOf(runProgram({rsync, "-a", tree.root + "/", base + "/rsync/copy/"},
                                            environment({}), base + "/rsync", "", tag + ".out", tag + ".err",
                                            Ours::kLimit));
        rsyncOk = cells[phase][2].ok;
        if (!rsyncOk) std::fprintf(stderr, "rsync failed:\n%s", tail(tag + ".err", 10).c_str());
      }
    }
    const long serverRssKiB = ours.stop();

    std::printf("\n%-24s %10s %10s %10s %12s %12s\n", "phase", "ours", "restic", "rsync", "restic/ours",
                "rsync/ours");
    for (int p = 0; p < 3; ++p)
      std::printf("%-24s %10s %10s %10s %12s %12s\n", phaseNames[p], timeText(cells[p][0]).c_str(),
                  timeText(cells[p][1]).c_str(), timeText(cells[p][2]).c_str(),
                  ratioText(cells[p][1], cells[p][0]).c_str(), ratioText(cells[p][2], cells[p][0]).c_str());
    std::printf("\npeak resident memory (largest process) and per inventory entry (%" PRIu64 " entries):\n",
                entries);
    std::printf("%-24s %10s %8s %10s %8s %10s %8s\n", "phase", "ours", "/entry", "restic", "/entry", "rsync",
                "/entry");
    for (int p = 0; p < 3; ++p)
      std::printf("%-24s %10s %8s %10s %8s %10s %8s\n", phaseNames[p], rssText(cells[p][0]).c_str(),
                  perEntryText(cells[p][0], entries).c_str(), rssText(cells[p][1]).c_str(),
                  perEntryText(cells[p][1], entries).c_str(), rssText(cells[p][2]).c_str(),
                  perEntryText(cells[p][2], entries).c_str());
    std::printf("  the stand-in qelserver beside ours: %.1f MiB at its peak\n",
                static_cast<double>(serverRssKiB) / 1024);
    std::printf("\nobjects ours backed up per phase: %ld, %ld, %ld (the tree has %" PRIu64
                " entries; %zu files changed)\n",
                backedUp[0], backedUp[1], backedUp[2], entries, changed);
    bool met = true, measured = true;
    for (int p = 0; p < 3; ++p) {
      measured = measured && cells[p][0].ok && cells[p][1].ok;
      met = met && measured && cells[p][1].seconds >= cells[p][0].seconds;
    }
    std::printf("target: at least 1.0x restic in all three phases: %s\n",
                !measured ? "not measured" : met ? "met" : "not met");
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  if (ec) std::fprintf(stderr, "bench_backup: %s not removed: %s\n", base.c_str(), ec.message().c_str());
  if (gStop) {
    std::fprintf(stderr, "bench_backup: stopped\n");
    return 1;
  }
  return exitCode;
}
