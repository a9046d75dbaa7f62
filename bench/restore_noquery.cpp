// bench_restore_noquery: the no-query restore of the restore benchmark's
// tree (the generated tree of bench_backup) into an empty directory,
// against the classic restore of the same backup and against restic's.
//   no-query: tools/restorerun --noquery (the tree's path, --dest a fresh
//             directory, --replace yes, --quiet) from the qelserver
//             stand-in on 127.0.0.1 after backuprun sent the tree: one
//             request, the server streams, each object written as it comes.
//   classic:  the same restorerun without --noquery from the same server:
//             the restore list built from the server's answers, then
//             retrieved in batches.
//   restic:   `restic restore latest --target DIR` from a local repository
//             the tree was backed up to (restic always encrypts; its cache
//             on, kept in the bench's directory).
// Nothing is encrypted by us; compression is off on both; the disk is
// synced (untimed) before each timed restore, and the restored trees are
// all kept until every round is done. Each program restores the
// tree three times, the three in turn in each round. Prints each round's
// times, the medians, the ratios classic/no-query and restic/no-query of
// the medians (above 1 = the no-query restore faster; the target is at
// least 1.0 for each) and
// the peak resident memory; every restored tree is checked against the
// source (sizes of all files, contents of every 50th). A missing restic is
// reported and skipped.
//
// Usage: bench_restore_noquery [FILES]
//   FILES (or BENCH_RESTORE_FILES): files in the tree, default 100,000, in
//   FILES/20 directories and FILES * 21,475 bytes (2 GiB at the default);
//   BENCH_RESTORE_MB sets the total size apart. Everything goes to a
//   directory made below BENCH_DIR (else TMPDIR, else /tmp) and removed at
//   the end; the stand-in is stopped.
#include "restore_bench.h"

namespace {

using namespace benchtree;

using Result = RestoreResult;

// One restore of ours from the running stand-in into a fresh directory,
// checked (and kept until the end).
Result restoreOnce(Ours& o, const Tree& t, const std::string& base, bool noQuery, int round) {
  const std::string name = std::string(noQuery ? "noquery" : "classic") + std::to_string(round);
  return restorerunOnce(o, t, base, name, noQuery ? std::vector<std::string>{"--noquery"} : std::vector<std::string>{});
}

// Rounds of timed restores, classic, no-query and restic in turn, so that
// the machine's slower and faster spells fall on all three alike; each
// program's median is compared.
constexpr int kRounds = 3;

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: bench_restore_noquery [FILES]   (BENCH_RESTORE_FILES, BENCH_RESTORE_MB, BENCH_DIR)\n");
    return 0;
  }
  const Settings s = settings(argc, argv, "BENCH_RESTORE_FILES", "BENCH_RESTORE_MB");
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  const std::string resticBin = onPath("restic");
  // The tree, the stand-in's copy and two restored copies a round,
  // restic's repository and a copy a round, with a tenth to spare.
  const uint64_t copies = 2 + 2 * kRounds + (resticBin.empty() ? 0 : 1 + kRounds);
  const std::string base = makeRunDir("bench_restore_noquery", s, copies, "BENCH_RESTORE_FILES");
  if (base.empty()) return 1;
  int exitCode = 0;
  {
    const Tree tree = planTree(s, base + "/tree");
    if (!writeTree("bench_restore_noquery", tree, base)) return 1;
    std::printf("settings compared (compression off, nothing encrypted by us):\n"
                "  no-query: restorerun --noquery --dest DIR --replace yes --quiet from qelserver on\n"
                "            127.0.0.1 after backuprun\n"
                "  classic:  the same without --noquery, from the same server\n");
    if (resticBin.empty()) std::printf("  restic:   not installed (Debian package restic): skipped\n");
    else std::printf("  restic:   restore latest --target DIR from a local repository (always encrypted)\n");
    std::fflush(stdout);

    const std::string ob = base + "/ours";
    Ours o(ob, tree.root);
    long backedUp = -1;
    std::printf("backing up: ours ...\n");
    std::fflush(stdout);
    const bool oursReady = !gStop && o.begin() && o.backup("backup", &backedUp).status == 0;
    std::vector<std::string> resticEnv;
    bool resticReady = false;
    if (!resticBin.empty() && !gStop) {
      std::printf("backing up: restic ...\n");
      std::fflush(stdout);
      resticReady = resticBackup(tree, resticBin, base + "/restic", &resticEnv);
    }
    std::vector<Result> classicRounds, noQueryRounds, resticRounds;
    for (int round = 1; round <= kRounds && !gStop; ++round) {
      std::printf("round %d:", round);
      std::fflush(stdout);
      if (oursReady) {
        classicRounds.push_back(restoreOnce(o, tree, ob, false, round));
        if (!gStop) noQueryRounds.push_back(restoreOnce(o, tree, ob, true, round));
      }
      if (resticReady && !gStop)
        resticRounds.push_back(
            resticRestoreOnce(tree, resticBin, base + "/restic", resticEnv, "restored" + std::to_string(round)));
      std::printf(" classic %s, no-query %s, restic %s\n",
                  classicRounds.empty() ? "-" : timeText(classicRounds.back()).c_str(),
                  noQueryRounds.empty() ? "-" : timeText(noQueryRounds.back()).c_str(),
                  resticRounds.empty() ? "-" : timeText(resticRounds.back()).c_str());
      std::fflush(stdout);
    }
    const Result noQuery = medianOf(noQueryRounds), classic = medianOf(classicRounds),
                 theirs = medianOf(resticRounds);
    for (const auto& [what, r] : {std::pair<const char*, const Result*>{"no-query", &noQuery},
                                  {"classic", &classic}, {"restic", &theirs}})
      if (r->ran && !r->checked.empty()) {
        std::printf("%s: the restored tree is wrong: %s\n", what, r->checked.c_str());
        exitCode = 1;
      }
    if (!noQuery.ok || !classic.ok) exitCode = 1;

    auto ratio = [&](const Result& other) {
      std::string text = "-";
      if (other.ok && noQuery.ok && noQuery.seconds > 0) {
        char b[32];
        std::snprintf(b, sizeof b, "%.2fx", other.seconds / noQuery.seconds);
        text = b;
      }
      return text;
    };
    std::printf("\nmedians of %d rounds\n%-10s %10s %14s %12s\n", kRounds, "restore", "time", "it/no-query",
                "peak memory");
    auto row = [&](const char* what, const Result& r, bool withRatio) {
      char rss[32] = "-";
      if (r.ran) std::snprintf(rss, sizeof rss, "%.1f MiB", static_cast<double>(r.maxRssKiB) / 1024);
      std::printf("%-10s %10s %14s %12s\n", what, timeText(r).c_str(), withRatio ? ratio(r).c_str() : "", rss);
    };
    row("no-query", noQuery, false);
    row("classic", classic, true);
    row("restic", theirs, true);
    auto verdict = [&](const Result& other) {
      if (!other.ok || !noQuery.ok) return "not measured";
      return other.seconds >= noQuery.seconds ? "met" : "not met";
    };
    std::printf("target: at least 1.0x the classic restore: %s\n", verdict(classic));
    std::printf("target: at least 1.0x restic: %s\n", verdict(theirs));
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  if (ec) std::fprintf(stderr, "bench_restore_noquery: %s not removed: %s\n", base.c_str(), ec.message().c_str());
  if (gStop) {
    std::fprintf(stderr, "bench_restore_noquery: stopped\n");
    return 1;
  }
  return exitCode;
}
