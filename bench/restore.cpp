// bench_restore: the restore of one generated tree (the tree of
// bench_backup) into an empty directory, ours against restic's.
//   ours:   tools/restorerun (the tree's path, --dest a fresh directory,
//           --replace yes, --quiet) against the qelserver stand-in on
//           127.0.0.1, both started as a user starts them, after backuprun
//           sent the tree; twice: with the objects encrypted (INCLUDE.ENCRYPT
//           of the tree, ENCRYPTKEY GENERATE) and without. The stand-in's own
//           cost is part of ours.
//   restic: `restic restore latest --target DIR` from a local repository
//           the tree was backed up to (restic always encrypts; its cache on,
//           kept in the bench's directory); the repository password is a
//           value made for the run, passed in RESTIC_PASSWORD.
// Compression is off on both; the disk is synced (untimed) before each
// timed restore, so that none pays for writing back what the runs before
// it wrote; the restored trees are all kept until every round is done, so
// that none pays for the deletion of another. Each program restores the
// tree three times, the three in turn in each round. Prints each round's
// times and ratios restic/ours, the medians, the ratios of the medians
// (above 1 = ours faster; the target is at least 2.5 with our encryption
// on and off), each program's peak resident memory and its read and write
// calls per object of the tree (syscr and syscw of /proc/<pid>/io: the
// client's, not the stand-in's); every restored tree is checked against
// the source (sizes of all files, contents of every 50th). A missing
// restic is reported and skipped.
//
// Usage: bench_restore [FILES]
//   FILES (or BENCH_RESTORE_FILES): files in the tree, default 100,000, in
//   FILES/20 directories and FILES * 21,475 bytes (2 GiB at the default);
//   BENCH_RESTORE_MB sets the total size apart. Everything goes to a
//   directory made below BENCH_DIR (else TMPDIR, else /tmp) and removed at
//   the end; the stand-ins are stopped.
#include "restore_bench.h"

namespace {

using namespace benchtree;

using Result = RestoreResult;

// Ours: a stand-in of its own started and the tree backed up to it; false
// (reported) when either fails.
bool prepareOurs(Ours& o, const Tree& t, bool encrypted) {
  // The statement names the tree as the client does (drive C: is "/"); the
  // server keeps generated keys with the objects (functions 15, 29, 33, 40).
  std::string clientRoot = "C:" + t.root;
  std::replace(clientRoot.begin(), clientRoot.end(), '/', '\\');
  const std::string extra = encrypted ? "ENCRYPTKEY GENERATE\nINCLUDE.ENCRYPT " + clientRoot + "\\...\\*\n" : "";
  const std::string server = encrypted ? "function 15 yes\nfunction 29 yes\nfunction 33 yes\nfunction 40 yes\n" : "";
  if (!o.begin(extra, server)) return false;
  long backedUp = -1;
  return o.backup("backup", &backedUp).status == 0;
}

// Timed restores taken in turn, ours plain, ours encrypted, restic, so that
// the machine's slower and faster spells fall on all three alike; each
// program's median is compared.
constexpr int kRounds = 3;
// restic's time over ours that the restores must reach.
constexpr double kTarget = 2.5;

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: bench_restore [FILES]   (BENCH_RESTORE_FILES, BENCH_RESTORE_MB, BENCH_DIR)\n");
    return 0;
  }
  const Settings s = settings(argc, argv, "BENCH_RESTORE_FILES", "BENCH_RESTORE_MB");
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  const std::string resticBin = onPath("restic");
  // The tree, the two stand-ins' copies and two restored copies a round,
  // restic's repository and a copy a round, with a tenth to spare.
  const uint64_t copies = 3 + 2 * kRounds + (resticBin.empty() ? 0 : 1 + kRounds);
  const std::string base = makeRunDir("bench_restore", s, copies, "BENCH_RESTORE_FILES");
  if (base.empty()) return 1;
  int exitCode = 0;
  {
    const Tree tree = planTree(s, base + "/tree");
    if (!writeTree("bench_restore", tree, base)) return 1;
    std::printf("settings compared (compression off on both):\n"
                "  ours:   restorerun --dest DIR --replace yes --quiet from qelserver on 127.0.0.1 after\n"
                "          backuprun, with INCLUDE.ENCRYPT of the tree (ENCRYPTKEY GENERATE) and without\n");
    if (resticBin.empty()) std::printf("  restic: not installed (Debian package restic): skipped\n");
    else std::printf("  restic: restore latest --target DIR from a local repository (always encrypted)\n");
    std::fflush(stdout);

    Ours plainServer(base + "/ours-plain", tree.root), securedServer(base + "/ours-encrypted", tree.root);
    std::printf("backing up: ours, not encrypted ...\n");
    std::fflush(stdout);
    const bool plainReady = !gStop && prepareOurs(plainServer, tree, false);
    std::printf("backing up: ours, encrypted ...\n");
    std::fflush(stdout);
    const bool securedReady = !gStop && prepareOurs(securedServer, tree, true);
    std::vector<std::string> resticEnv;
    bool resticReady = false;
    if (!resticBin.empty() && !gStop) {
      std::printf("backing up: restic ...\n");
      std::fflush(stdout);
      resticReady = resticBackup(tree, resticBin, base + "/restic", &resticEnv);
    }
    std::vector<Result> plainRounds, securedRounds, resticRounds;
    for (int round = 1; round <= kRounds && !gStop; ++round) {
      const std::string name = "restored" + std::to_string(round);
      std::printf("round %d:", round);
      std::fflush(stdout);
      if (plainReady) plainRounds.push_back(restorerunOnce(plainServer, tree, base + "/ours-plain", name, {}));
      if (securedReady && !gStop)
        securedRounds.push_back(restorerunOnce(securedServer, tree, base + "/ours-encrypted", name, {}));
      if (resticReady && !gStop)
        resticRounds.push_back(resticRestoreOnce(tree, resticBin, base + "/restic", resticEnv, name));
      const Result none;
      const Result& p = plainRounds.size() == static_cast<size_t>(round) ? plainRounds.back() : none;
      const Result& e = securedRounds.size() == static_cast<size_t>(round) ? securedRounds.back() : none;
      const Result& r = resticRounds.size() == static_cast<size_t>(round) ? resticRounds.back() : none;
      std::printf(" ours %s (%s), encrypted %s (%s), restic %s\n", timeText(p).c_str(), ratioText(p, r).c_str(),
                  timeText(e).c_str(), ratioText(e, r).c_str(), timeText(r).c_str());
      std::fflush(stdout);
    }
    const Result plain = medianOf(plainRounds), secured = medianOf(securedRounds), theirs = medianOf(resticRounds);
    for (const auto& [what, r] : {std::pair<const char*, const Result*>{"ours, not encrypted", &plain},
                                  {"ours, encrypted", &secured}, {"restic", &theirs}})
      if (r->ran && !r->checked.empty()) {
        std::printf("%s: the restored tree is wrong: %s\n", what, r->checked.c_str());
        exitCode = 1;
      }
    if (!plain.ok || !secured.ok) exitCode = 1;

    std::printf("\nmedians of %d rounds\n%-22s %10s %12s %12s %14s\n", kRounds, "restore", "time", "restic/ours",
                "peak memory", "calls/object");
    auto row = [&](const char* what, const Result& r) {
      const std::string ratio = &r != &theirs ? ratioText(r, theirs) : "-";
      char rss[32] = "-";
      if (r.ran) std::snprintf(rss, sizeof rss, "%.1f MiB", static_cast<double>(r.maxRssKiB) / 1024);
      std::printf("%-22s %10s %12s %12s %14s\n", what, timeText(r).c_str(), ratio.c_str(), rss,
                  callsText(r, tree).c_str());
    };
    row("ours, not encrypted", plain);
    row("ours, encrypted", secured);
    row("restic", theirs);
    const bool measured = plain.ok && secured.ok && theirs.ok;
    const bool met = measured && theirs.seconds >= kTarget * plain.seconds && theirs.seconds >= kTarget * secured.seconds;
    std::printf("target: at least %.1fx restic with our encryption on and off: %s\n", kTarget,
                !measured ? "not measured" : met ? "met" : "not met");
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  if (ec) std::fprintf(stderr, "bench_restore: %s not removed: %s\n", base.c_str(), ec.message().c_str());
  if (gStop) {
    std::fprintf(stderr, "bench_restore: stopped\n");
    return 1;
  }
  return exitCode;
}
