// What the two restore benchmarks share: the result of one timed restore,
// the check of a restored copy against the generated tree, one restore by
// restorerun from a running stand-in, restic's backup and restore of the
// same tree, and a result's time and calls as printed.
//
// A restored copy stays until the run's directory is removed at the end:
// a tree deleted between two timed restores has the file system busy
// with its inodes during the next one (ext4 took half the client's
// processor for it).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_tree.h"

namespace benchtree {

struct RestoreResult {
  bool ran = false, ok = false;
  double seconds = 0;
  long maxRssKiB = 0;
  long readCalls = -1, writeCalls = -1;  // the program's (Run), -1 unknown
  std::string checked;  // what the check of the restored tree found
};

// The restored copy below root against the tree: every file's size, the
// contents of every 50th. "" when they agree.
inline std::string checkCopy(const Tree& t, const std::string& root) {
  for (size_t j = 0; j < t.files.size(); ++j) {
    const std::string p = root + "/" + t.files[j];
    std::error_code ec;
    const uint64_t size = fs::file_size(p, ec);
    if (ec) return t.files[j] + " is missing";
    if (size != t.sizes[j]) return t.files[j] + " has " + std::to_string(size) + " bytes";
    if (j % 50 == 0 && readFile(p) != readFile(t.root + "/" + t.files[j])) return t.files[j] + " differs";
  }
  return "";
}

// A finished run as a result: the copy at copyRoot checked (and kept).
// what names the program in a failure's report, which shows the last lines
// of each of its logs.
inline RestoreResult restoreResult(const Run& run, const Tree& t, const std::string& what,
                                   const std::vector<std::string>& logs, const std::string& copyRoot) {
  RestoreResult r;
  r.ran = run.started;
  r.seconds = run.seconds;
  r.maxRssKiB = run.maxRssKiB;
  r.readCalls = run.readCalls;
  r.writeCalls = run.writeCalls;
  r.ok = run.started && run.status == 0 && !run.timedOut;
  if (!r.ok) {
    std::string errs;
    for (const std::string& log : logs) errs += tail(log, 12);
    std::fprintf(stderr, "%s ended with %d%s:\n%s", what.c_str(), run.status, run.timedOut ? " (timed out)" : "",
                 errs.c_str());
    return r;
  }
  r.checked = checkCopy(t, copyRoot);
  r.ok = r.checked.empty();
  return r;
}

// restorerun from the stand-in o runs into dest below base (made fresh),
// with the tree's path and any further flags; name tells its output files.
inline RestoreResult restorerunOnce(Ours& o, const Tree& t, const std::string& base, const std::string& name,
                                    const std::vector<std::string>& flags) {
  const std::string dest = base + "/" + name;
  fs::create_directories(dest);
  const std::string out = base + "/" + name + ".out", err = base + "/" + name + ".err";
  std::vector<std::string> argv = {QEL_RESTORERUN_BIN, "--optfile", base + "/client/qel.opt", "--dest", dest,
                                   "--replace", "yes", "--quiet"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.push_back(t.root);
  ::sync();  // the runs before leave nothing to write back during this one
  const Run run = runProgram(argv, environment({"QEL_DIR=" + base + "/client", "QEL_LOG=" + base + "/logs"}),
                             base + "/cwd", o.password() + "\n", out, err, Ours::kLimit);
  std::string what = "restorerun";
  for (const std::string& f : flags) what += " " + f;
  return restoreResult(run, t, what, {out, err}, dest);
}

// restic: a local repository made below base and the tree backed up into
// it (compression off), ready for restores; false (reported) otherwise.
inline bool resticBackup(const Tree& t, const std::string& restic, const std::string& base,
                         std::vector<std::string>* env) {
  if (!resticRepository(restic, base, env)) return false;
  const Run backup = runProgram({restic, "backup", "--compression", "off", t.root}, *env, base, "",
                                base + "/backup.out", base + "/backup.err", Ours::kLimit);
  if (backup.status != 0) {
    std::fprintf(stderr, "restic backup failed:\n%s", tail(base + "/backup.err", 10).c_str());
    return false;
  }
  return true;
}

// One timed restic restore from the repository resticBackup made, into
// base/name (kept once checked).
inline RestoreResult resticRestoreOnce(const Tree& t, const std::string& restic, const std::string& base,
                                       const std::vector<std::string>& env, const std::string& name) {
  const std::string dest = base + "/" + name;
  ::sync();
  const Run run = runProgram({restic, "restore", "latest", "--target", dest}, env, base, "",
                             base + "/" + name + ".out", base + "/" + name + ".err", Ours::kLimit);
  // restic puts the tree below the target under its whole path.
  return restoreResult(run, t, "restic restore", {base + "/" + name + ".err"}, dest + t.root);
}

// restic: the repository made and the tree backed up, then restored timed.
inline RestoreResult resticRestore(const Tree& t, const std::string& restic, const std::string& base) {
  std::vector<std::string> env;
  if (!resticBackup(t, restic, base, &env)) return {};
  return resticRestoreOnce(t, restic, base, env, "restored");
}

// The median of a program's rounds by time (a failed round fails it); the
// peak memory is the largest of them.
inline RestoreResult medianOf(std::vector<RestoreResult> rounds) {
  if (rounds.empty()) return {};
  long peak = 0;
  for (const RestoreResult& r : rounds) {
    if (!r.ok) return r;
    peak = std::max(peak, r.maxRssKiB);
  }
  std::sort(rounds.begin(), rounds.end(),
            [](const RestoreResult& a, const RestoreResult& b) { return a.seconds < b.seconds; });
  RestoreResult m = rounds[rounds.size() / 2];
  m.maxRssKiB = peak;
  return m;
}

// The read and write calls of a restore per object of the tree (its files
// and directories), or "-" when they are not known.
inline std::string callsText(const RestoreResult& r, const Tree& t) {
  if (!r.ran || r.readCalls < 0 || r.writeCalls < 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", static_cast<double>(r.readCalls + r.writeCalls) /
                                         static_cast<double>(std::max<size_t>(1, t.files.size() + t.dirs.size())));
  return b;
}

// restic's time over ours of one pair of rounds ("-" unless both went).
inline std::string ratioText(const RestoreResult& ours, const RestoreResult& theirs) {
  if (!ours.ok || !theirs.ok || ours.seconds <= 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.2fx", theirs.seconds / ours.seconds);
  return b;
}

inline std::string timeText(const RestoreResult& r) {
  if (!r.ran) return "-";
  if (!r.ok) return "failed";
  char b[32];
  std::snprintf(b, sizeof b, "%.2f s", r.seconds);
  return b;
}

}  // namespace benchtree
