// The restore driver as a user runs it against the qelserver program,
// after backuprun sent the tree: the options file named by --optfile, the
// password and the answers to the replace question typed on standard
// input, the paths as Linux paths. What comes back is judged by the tree
// comparer; what the user is told, by the console. The no-query restore
// is run the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_fixture.h"
#include "support/core_dump.h"
#include "support/driver_process.h"
#include "support/linux_tree.h"
#include "support/mount_namespace.h"
#include "support/pseudo_random.h"
#include "support/server_program.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"
#include "support/tree_compare.h"

namespace {

using qeltest::blob;
using qeltest::levelName;
using qeltest::makeDeep;

// A relative Linux path in the client's form, as the console names it.
std::string backslashed(std::string rel) {
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return rel;
}

class RestoreRun : public qeltest::DriverRun {};

TEST_F(RestoreRun, ATreeComesBackElsewhereWithItsMetadataAndInPlaceAfterEditsAndDeletes) {
  root_.write("tree/a.txt", "alpha");
  root_.write("tree/empty", "");
  root_.write("tree/sub/b.bin", blob(300000, 1));
  root_.write("tree/sub/deeper/c.txt", "gamma");
  std::filesystem::create_symlink("../a.txt", root_.file("tree/sub/link"));
  ASSERT_EQ(0, ::chmod(root_.file("tree/sub/deeper/c.txt").c_str(), 0600));
  qeltest::ShellRun r = backup();
  ASSERT_EQ(r.exitStatus, 0) << r.out;

  std::filesystem::create_directories(root_.file("out"));
  r = restore("--dest " + q(root_.file("out")) + " " + q(root_.file("tree")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  EXPECT_TRUE(r.has("Restored " + root_.file("out/sub/b.bin"))) << r.out;
  EXPECT_EQ(r.out.find("demo-password"), std::string::npos) << "the password is not echoed";
  EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(root_.file("tree"), root_.file("out")));

  // In place, after an edit and deletes: what the server holds comes back.
  root_.write("tree/a.txt", "edited");
  std::filesystem::remove(root_.file("tree/sub/b.bin"));
  std::filesystem::remove_all(root_.file("tree/sub/deeper"));
  r = restore("--replace yes " + q(root_.file("tree")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(root_.file("out"), root_.file("tree")));
  EXPECT_TRUE(std::filesystem::is_empty(root_.file("cwd")));
}

// A stored object whose data a faulty disk damaged: restorerun names it
// failed, with the code of its data check, does not say it restored it,
// and brings the rest back equal; an older file in its place stays.
TEST_F(RestoreRun, AnObjectWhoseStoredDataIsDamagedIsReportedFailedAndTheRestComesBack) {
  start("fault damage-stored victim.bin\nfault damage-stored VICTIM.BIN\n");
  root_.write("tree/a.txt", "alpha");
  root_.write("tree/sub/b.bin", blob(300000, 1));
  root_.write("tree/victim.bin", blob(100000, 2));
  qeltest::ShellRun r = backup();
  ASSERT_EQ(r.exitStatus, 0) << r.out;

  std::filesystem::create_directories(root_.file("out"));
  r = restore("--dest " + q(root_.file("out")) + " " + q(root_.file("tree")));
  EXPECT_NE(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Failed: " + root_.file("out/victim.bin") + " (return code 236)")) << r.out;
  EXPECT_FALSE(r.has("Restored " + root_.file("out/victim.bin"))) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     1")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(root_.file("out/victim.bin")));
  const std::vector<std::string> diff = qeltest::compareTrees(root_.file("tree"), root_.file("out"));
  EXPECT_EQ(diff, std::vector<std::string>{"victim.bin: only in the first tree"}) << r.out;
  // The error log names it too.
  std::string log;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_.file("logs")))
    if (e.is_regular_file()) log += read(std::filesystem::relative(e.path(), root_.path()).string());
  EXPECT_NE(log.find("victim.bin (return code 236)"), std::string::npos) << log;

  root_.write("tree/victim.bin", "an older file");
  r = restore("--replace yes " + q(root_.file("tree")));
  EXPECT_NE(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Failed: " + root_.file("tree/victim.bin") + " (return code 236)")) << r.out;
  EXPECT_EQ(read("tree/victim.bin"), "an older file");
}

// A point in time brings back the version active then; --inactive brings
// back the newest version of a file deleted since.
TEST_F(RestoreRun, APointInTimeAndInactiveVersions) {
  start("", " versions 3 deleted-versions 2");
  root_.write("tree/a.txt", "first");
  root_.write("tree/b.txt", "kept");
  ASSERT_EQ(backup().exitStatus, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  char between[32];
  const time_t now = ::time(nullptr);
  struct tm tm {};
  gmtime_r(&now, &tm);
  std::strftime(between, sizeof between, "%Y-%m-%d %H:%M:%S", &tm);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  root_.write("tree/a.txt", "second, longer");
  ASSERT_EQ(backup().exitStatus, 0);
  std::filesystem::remove(root_.file("tree/b.txt"));
  ASSERT_EQ(backup().exitStatus, 0);  // b.txt's version becomes inactive
  struct Case {
    const char* what;
    std::string args;
    std::string a, b;  // "" when not restored
  } cases[] = {
      {"the active versions", "", "second, longer", ""},
      {"at the point in time", "--pit '" + std::string(between) + "'", "first", "kept"},
      {"with inactive versions", "--inactive", "second, longer", "kept"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = "out" + std::to_string(++n);
    std::filesystem::create_directories(root_.file(out));
    const qeltest::ShellRun r = restore(c.args + " --dest " + q(root_.file(out)) + " " + q(root_.file("tree")));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(read(out + "/a.txt"), c.a) << r.out;
    EXPECT_EQ(std::filesystem::exists(root_.file(out + "/b.txt")), !c.b.empty()) << r.out;
    if (!c.b.empty()) {
      EXPECT_EQ(read(out + "/b.txt"), c.b);
    }
  }
}

// The file-exists question answered on standard input, for the three
// files in their restore order (a.txt, sub/b.txt, sub/c.txt).
TEST_F(RestoreRun, TheReplaceQuestionIsAnsweredFromTheConsole) {
  const std::vector<std::string> files = {"a.txt", "sub/b.txt", "sub/c.txt"};
  for (const std::string& f : files) root_.write("tree/" + f, "stored " + f);
  ASSERT_EQ(backup().exitStatus, 0);
  struct Case {
    const char* what;
    std::string typed;
    std::vector<bool> replaced;
    int skipped;
    int exitStatus;
  } cases[] = {
      {"replace, skip, replace", "r\\ns\\nr\\n", {true, false, true}, 1, 4},
      {"skip, then replace all", "s\\na\\n", {false, true, true}, 1, 4},
      {"replace, then skip all", "r\\nn\\n", {true, false, false}, 2, 4},
      {"an answer it does not know is asked again, then stop", "x\\ns\\nq\\n", {false, false, false}, 1, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& f : files) root_.write("tree/" + f, "local " + f);
    const qeltest::ShellRun r = restore(q(root_.file("tree")), "demo-password\\n" + c.typed);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out;
    EXPECT_TRUE(r.has(root_.file("tree/a.txt") + " exists. Replace it?")) << r.out;
    EXPECT_TRUE(r.has("Objects skipped:    " + std::to_string(c.skipped) + "\n")) << r.out;
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(read("tree/" + files[i]), (c.replaced[i] ? "stored " : "local ") + files[i]) << files[i];
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root_.file("tree/sub")))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "c.txt"})) << "no temporary file is left";
  }
}

// The tool killed with SIGKILL midway through a restore over older copies:
// every file reported restored is whole, every other file under its real
// name is its old copy or the whole new one, and a rerun completes the tree.
TEST_F(RestoreRun, ARestoreKilledMidwayLeavesNoHalfWrittenFileAndARerunCompletes) {
  start("fault data-verb-bytes 512\n");
  const int n = 40;
  auto stored = [](int i) { return blob(1000000, static_cast<unsigned>(i)); };
  for (int i = 0; i < n; ++i) root_.write("tree/f" + std::to_string(i), stored(i));
  ASSERT_EQ(backup().exitStatus, 0);
  for (int i = 0; i < n; ++i) root_.write("tree/f" + std::to_string(i), "old " + std::to_string(i));

  const std::string out = root_.file("console");
  // The run in a process group of its own, so that the kill reaches the
  // tool and not only the shell that started it.
  root_.write("run.sh", command(QEL_RESTORERUN_BIN, "--replace yes " + q(root_.file("tree")), "demo-password\\n") +
                            " > '" + out + "' 2>&1\n");
  const qeltest::ShellRun started =
      qeltest::runShell("setsid sh '" + root_.file("run.sh") + "' </dev/null >/dev/null 2>&1 & echo $!");
  const pid_t pid = static_cast<pid_t>(std::stol(started.out));
  auto restoredLines = [&] {
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string l; std::getline(in, l);)
      if (l.rfind("Restored ", 0) == 0) lines.push_back(l.substr(9));
    return lines;
  };
  for (int waited = 0; waited < 3000 && restoredLines().size() < 3; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(0, ::kill(-pid, SIGKILL));
  for (int waited = 0; waited < 500 && ::kill(-pid, 0) == 0; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const std::vector<std::string> told = restoredLines();
  EXPECT_LT(told.size(), static_cast<size_t>(n)) << "killed before the end";
  for (const std::string& p : told) {
    const std::string rel = p.substr(root_.file("").size());
    EXPECT_EQ(read(rel), stored(std::stoi(rel.substr(6)))) << rel << " was reported restored";
  }
  for (int i = 0; i < n; ++i) {
    const std::string now = read("tree/f" + std::to_string(i));
    EXPECT_TRUE(now == "old " + std::to_string(i) || now == stored(i))
        << "f" << i << " is half-written (" << now.size() << " bytes)";
  }
  // What the killed run was writing is left under a temporary name only.
  for (const auto& e : std::filesystem::directory_iterator(root_.file("tree"))) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.') {
      EXPECT_NE(name.find(".qelrst"), std::string::npos) << name;
      std::filesystem::remove(e.path());
    }
  }
  const qeltest::ShellRun r = restore("--replace yes " + q(root_.file("tree")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  for (int i = 0; i < n; ++i) EXPECT_EQ(read("tree/f" + std::to_string(i)), stored(i)) << "f" << i;
  EXPECT_EQ(static_cast<size_t>(n), static_cast<size_t>(std::distance(
                                        std::filesystem::directory_iterator(root_.file("tree")),
                                        std::filesystem::directory_iterator())));
}

// Names of 255 bytes (NAME_MAX), a path of 4,800 bytes (past PATH_MAX,
// within the server's 8,192) come back, elsewhere and in place; a FIFO and
// a device cannot, and are told skipped by name: on the console, in the
// error log, in the statistics and in the return code (4, a warning).
TEST_F(RestoreRun, LongestNamesAndDeepPathsComeBackAndSpecialFilesAreToldSkipped) {
  const std::string longest(255, 'n'), longestDir(255, 'd');
  root_.write("tree/" + longest, "longest name");
  root_.write("tree/" + longestDir + "/" + longest, "longest names, twice");
  std::filesystem::create_directories(root_.file("tree/deep"));
  const std::string deep = "deep/" + makeDeep(root_.file("tree/deep"), 1, 20);
  ASSERT_GT(root_.file("tree/" + deep).size(), 4096u);
  ASSERT_EQ(0, ::mkfifo(root_.file("tree/fifo").c_str(), 0644));
  // A device needs root (as the tests run); without it the FIFO alone.
  const bool device = ::mknod(root_.file("tree/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  const int special = device ? 2 : 1;

  qeltest::ShellRun r = backup();
  EXPECT_EQ(r.exitStatus, 4) << r.out;
  EXPECT_TRUE(r.has("Objects skipped:    " + std::to_string(special))) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  const std::string log = read("logs/qelerror.log");
  for (const char* name : {"fifo", "null"}) {
    if (std::string(name) == "null" && !device) continue;
    const std::string told = "\\tree\\" + std::string(name) + " (return code 280)";
    EXPECT_TRUE(r.has("Skipped: ")) << r.out;
    EXPECT_TRUE(r.has(told)) << name << "\n" << r.out;
    EXPECT_NE(log.find(told), std::string::npos) << name << "\n" << log;
  }

  std::filesystem::create_directories(root_.file("out"));
  r = restore("--quiet --dest " + q(root_.file("out")) + " " + q(root_.file("tree")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  std::vector<std::string> special2 = {"fifo: only in the first tree"};
  if (device) special2.push_back("null: only in the first tree");
  EXPECT_EQ(qeltest::compareTrees(root_.file("tree"), root_.file("out")), special2);

  // In place, after edits and deletes below the long names and deep down
  // (from level 10, whose path is still within PATH_MAX, the way down to
  // level 20 goes).
  root_.write("tree/" + longest, "edited");
  std::filesystem::remove_all(root_.file("tree/" + longestDir));
  std::string ten = "tree/deep";
  for (int i = 1; i <= 10; ++i) ten += "/" + levelName(i);
  root_.write(ten + "/f", "edited too");
  ASSERT_EQ(qeltest::runShell("rm -rf " + q(root_.file(ten + "/" + levelName(11)))).exitStatus, 0);
  r = restore("--quiet --replace yes " + q(root_.file("tree")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  std::vector<std::string> special3 = {"fifo: only in the second tree"};
  if (device) special3.push_back("null: only in the second tree");
  EXPECT_EQ(qeltest::compareTrees(root_.file("out"), root_.file("tree")), special3);
  EXPECT_TRUE(std::filesystem::is_empty(root_.file("cwd")));
}

// What passes the server's limits cannot go, and each object of it is
// told by name (console and error log) and counted failed: against an older
// server (names of 248 bytes, paths of 1,024) names of 249 and 255 bytes, a
// directory of such a name with what is in it, and a tree below 1,024
// bytes; against a current one a tree below 8,192 bytes. What comes back
// is everything else.
TEST_F(RestoreRun, WhatPassesTheServersLimitsIsToldByNameAndCounted) {
  struct Case {
    const char* what;
    std::string config;
    int levels;  // of the deep tree
    int firstTooDeep;
    bool names;  // the names of 249 and 255 bytes fail too
  } cases[] = {
      {"an older server", "function 28 no\nfunction 40 no\n", 6, 0, true},
      {"a current server", "", 36, 0, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_.file("tree"));
    std::filesystem::remove_all(root_.file("out"));
    std::filesystem::remove_all(root_.file("server"));
    std::filesystem::remove_all(root_.file("logs"));
    start(c.config);
    root_.write("tree/" + std::string(248, 'k'), "fits");
    root_.write("tree/" + std::string(249, 'm'), "one byte too long for an older server");
    root_.write("tree/" + std::string(255, 'n'), "longest");
    root_.write("tree/" + std::string(255, 'd') + "/a", "in a directory of a long name");
    root_.write("tree/" + std::string(255, 'd') + "/b", "in it too");
    std::filesystem::create_directories(root_.file("tree/deep"));
    makeDeep(root_.file("tree/deep"), 1, c.levels);
    // The first level too deep for the server: its directory with the
    // tag, or its file, pass the high-level limit.
    const size_t limit = c.names ? 1024 : 8192;
    std::string rel = "tree/deep";
    std::vector<std::string> failed;  // relative to the tree, in the console's form
    for (int i = 1; i <= c.levels; ++i) {
      const std::string dir = rel + "/" + levelName(i);
      // The server's names: "\\" and the path below the file space's root.
      const size_t hl = root_.file(dir).size();
      if (hl + 8 > limit) {
        if (c.firstTooDeep == 0) c.firstTooDeep = i;
        failed.push_back(dir.substr(5));
        failed.push_back(dir.substr(5) + "/f");
      }
      rel = dir;
    }
    ASSERT_GT(c.firstTooDeep, 0);
    if (c.names) {
      for (const std::string& n : {std::string(249, 'm'), std::string(255, 'n'), std::string(255, 'd'),
                                   std::string(255, 'd') + "/a", std::string(255, 'd') + "/b"})
        failed.push_back(n);
    }

    qeltest::ShellRun r = backup();
    EXPECT_EQ(r.exitStatus, 8) << r.out;  // objects failed
    EXPECT_TRUE(r.has("Objects failed:     " + std::to_string(failed.size()))) << r.out;
    const std::string log = read("logs/qelerror.log");
    for (const std::string& f : failed) {
      const std::string told = "\\tree\\" + backslashed(f) + " (return code 119)";
      EXPECT_TRUE(r.has(told)) << f;
      EXPECT_NE(log.find(told), std::string::npos) << f;
    }

    std::filesystem::create_directories(root_.file("out"));
    r = restore("--quiet --dest " + q(root_.file("out")) + " " + q(root_.file("tree")));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    std::vector<std::string> missing;
    if (c.names) {
      missing.push_back(std::string(255, 'd') + ": only in the first tree");
    }
    std::string top = "deep";
    for (int i = 1; i < c.firstTooDeep; ++i) top += "/" + levelName(i);
    missing.push_back(top + "/" + levelName(c.firstTooDeep) + ": only in the first tree");
    if (c.names) {
      missing.push_back(std::string(249, 'm') + ": only in the first tree");
      missing.push_back(std::string(255, 'n') + ": only in the first tree");
    }
    EXPECT_EQ(qeltest::compareTrees(root_.file("tree"), root_.file("out")), missing);
  }
}

// A restore killed with SIGKILL in the middle of a large file leaves its
// temporary file; the next restore into that directory clears it away,
// completes the tree, and leaves no temporary file of its own.
TEST_F(RestoreRun, ARestoreKilledMidFileLeavesATemporaryFileThatTheNextOneClears) {
  start("fault data-verb-bytes 512\n");
  const std::string big = blob(16 << 20, 7);
  root_.write("tree/big", big);
  root_.write("tree/small", "small");
  ASSERT_EQ(backup().exitStatus, 0);
  std::filesystem::remove(root_.file("tree/big"));

  const std::string out = root_.file("console");
  root_.write("run.sh", command(QEL_RESTORERUN_BIN, "--replace yes " + q(root_.file("tree")), "demo-password\\n") +
                            " > '" + out + "' 2>&1\n");
  const qeltest::ShellRun started =
      qeltest::runShell("setsid sh '" + root_.file("run.sh") + "' </dev/null >/dev/null 2>&1 & echo $!");
  const pid_t pid = static_cast<pid_t>(std::stol(started.out));
  // The temporary file of big, part written.
  auto temporary = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(root_.file("tree")))
      if (e.path().filename().string().find(".qelrst") != std::string::npos) found.push_back(e.path());
    return found;
  };
  // Its size is set at once: what shows it under way is its first
  // megabyte written.
  const std::string first = big.substr(0, 1 << 20);
  auto begun = [&] {
    for (const auto& t : temporary()) {
      std::ifstream in(t, std::ios::binary);
      std::string head(first.size(), '\0');
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      if (head == first) return true;
    }
    return false;
  };
  for (int waited = 0; waited < 6000 && !begun(); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(0, ::kill(-pid, SIGKILL));
  for (int waited = 0; waited < 500 && ::kill(-pid, 0) == 0; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::vector<std::filesystem::path> left = temporary();
  ASSERT_EQ(left.size(), 1u) << "killed mid-file, the temporary file stays";
  {
    std::ifstream in(left[0], std::ios::binary);
    std::stringstream part;
    part << in.rdbuf();
    EXPECT_NE(part.str(), big) << "killed before the file was whole";
  }
  EXPECT_FALSE(std::filesystem::exists(root_.file("tree/big")));

  const qeltest::ShellRun r = restore("--quiet --replace yes " + q(root_.file("tree")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(read("tree/big"), big);
  EXPECT_EQ(read("tree/small"), "small");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root_.file("tree")))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big", "small"})) << "no temporary file is left";
}

TEST_F(RestoreRun, RefusesWhatItCannotDo) {
  root_.write("tree/a.txt", "alpha");
  ASSERT_EQ(backup().exitStatus, 0);
  struct Case {
    const char* what;
    std::string args;
    std::string typed;
    int exitStatus;
    std::string console;
  } cases[] = {
      {"a wrong password, three times", q(root_.file("tree")), "wrong\\nwrong\\nwrong\\n", 12,
       "The sign-on failed: return code 137"},
      {"a password on the command line", "--password demo-password " + q(root_.file("tree")), "", 2,
       "usage: restorerun"},
      {"a point in time that is no time", "--pit yesterday " + q(root_.file("tree")), "", 2,
       "--pit takes a time"},
      {"a replace mode it does not know", "--replace maybe " + q(root_.file("tree")), "", 2, "usage: restorerun"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qeltest::ShellRun r = restore(c.args, c.typed);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out;
    EXPECT_TRUE(r.has(c.console)) << r.out;
  }
}

// The no-query restore: the same tree back elsewhere and in place over
// edits from one request the server streams.
TEST_F(RestoreRun, ATreeComesBackElsewhereAndInPlaceWithoutQuery) {
  root_.write("tree/a.txt", "alpha");
  root_.write("tree/empty", "");
  root_.write("tree/sub/b.bin", blob(300000, 1));
  root_.write("tree/sub/deeper/c.txt", "gamma");
  ASSERT_EQ(0, ::chmod(root_.file("tree/sub/deeper/c.txt").c_str(), 0600));
  qeltest::ShellRun r = backup();
  ASSERT_EQ(r.exitStatus, 0) << r.out;

  std::filesystem::create_directories(root_.file("out"));
  r = restore("--noquery --dest " + q(root_.file("out")) + " " + q(root_.file("tree")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(root_.file("tree"), root_.file("out")));

  root_.write("tree/a.txt", "edited");
  std::filesystem::remove(root_.file("tree/sub/b.bin"));
  r = restore("--noquery --replace yes " + q(root_.file("tree")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(root_.file("out"), root_.file("tree")));
}

// A file's path restores that file alone, in place or into the
// destination; a path the server holds nothing of is told and the others
// still go.
TEST_F(RestoreRun, AFilesPathRestoresThatFile) {
  root_.write("tree/a.txt", "alpha");
  root_.write("tree/sub/b.txt", "beta");
  ASSERT_EQ(backup().exitStatus, 0);

  std::filesystem::create_directories(root_.file("out"));
  qeltest::ShellRun r = restore("--dest " + q(root_.file("out")) + " " + q(root_.file("tree/a.txt")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Restore of the file " + root_.file("tree/a.txt"))) << r.out;
  EXPECT_TRUE(r.has("Objects restored:   1\n")) << r.out;
  EXPECT_EQ(read("out/a.txt"), "alpha");
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(root_.file("out")),
                             std::filesystem::directory_iterator()))
      << "the directories above the file stay where they are";

  std::filesystem::remove(root_.file("tree/sub/b.txt"));
  r = restore(q(root_.file("gone.txt")) + " " + q(root_.file("tree/sub/b.txt")));
  EXPECT_EQ(r.exitStatus, 8) << r.out;
  EXPECT_TRUE(r.has("Failed: " + root_.file("gone.txt") + "/* (return code 2)")) << r.out;
  EXPECT_TRUE(r.has("Restored " + root_.file("tree/sub/b.txt"))) << r.out;
  EXPECT_EQ(read("tree/sub/b.txt"), "beta");
}

// Each replace mode against existing files: a read-only one, ordinary ones
// and a file that is missing. Only prompt asks; every file kept counts as
// skipped; the exit codes are those the help names.
TEST_F(RestoreRun, EachReplaceModeTreatsExistingFilesAsTheHelpSays) {
  const std::vector<std::string> existing = {"a.txt", "ro.txt", "sub/b.txt"};
  for (const std::string& f : existing) root_.write("tree/" + f, "stored " + f);
  root_.write("tree/missing.txt", "stored missing.txt");
  ASSERT_EQ(backup().exitStatus, 0);
  std::filesystem::remove(root_.file("tree/missing.txt"));
  struct Case {
    const char* mode;
    std::string typed;
    std::vector<bool> replaced;  // of existing
    size_t questions;
    int skipped, failed, exitStatus;
  } cases[] = {
      {"no", "", {false, false, false}, 0, 3, 0, 4},
      {"yes", "", {true, false, true}, 0, 0, 1, 8},
      {"all", "", {true, true, true}, 0, 0, 0, 0},
      {"prompt", "n\\n", {false, false, false}, 1, 3, 0, 4},
      // The read-only file is asked about once more when it is to be
      // replaced (after replace all it is kept, as with yes).
      {"prompt", "r\\nr\\nr\\nr\\n", {true, true, true}, 4, 0, 0, 0},
      {"prompt", "r\\nr\\ns\\nr\\n", {true, false, true}, 4, 1, 0, 4},
      {"prompt", "a\\n", {true, false, true}, 1, 0, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.typed);
    std::filesystem::remove(root_.file("tree/missing.txt"));
    for (const std::string& f : existing) {
      ::chmod(root_.file("tree/" + f).c_str(), 0644);
      root_.write("tree/" + f, "local " + f);
    }
    // The read-only attribute the restore honours comes from the mode.
    ASSERT_EQ(0, ::chmod(root_.file("tree/ro.txt").c_str(), 0444));
    const qeltest::ShellRun r =
        restore("--replace " + std::string(c.mode) + " " + q(root_.file("tree")), "demo-password\\n" + c.typed);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out;
    EXPECT_EQ(count(r.out, "Replace it?"), c.questions) << r.out;
    EXPECT_EQ(read("tree/missing.txt"), "stored missing.txt") << r.out;
    for (size_t i = 0; i < existing.size(); ++i)
      EXPECT_EQ(read("tree/" + existing[i]), (c.replaced[i] ? "stored " : "local ") + existing[i]) << existing[i];
    EXPECT_TRUE(r.has("Objects skipped:    " + std::to_string(c.skipped) + "\n")) << r.out;
    EXPECT_TRUE(r.has("Objects failed:     " + std::to_string(c.failed) + "\n")) << r.out;
    if (c.failed > 0) {
      EXPECT_TRUE(r.has("Failed: " + root_.file("tree/ro.txt") + " (return code 106)")) << r.out;
    }
    EXPECT_TRUE(r.has("Exit code " + std::to_string(c.exitStatus) + ":")) << r.out;
  }
}

// Skip all keeps every later existing file without asking again, and
// each counts: also when the files are written beside the receiving
// thread (more of them than one writer takes) and without query.
TEST_F(RestoreRun, SkipAllKeepsEveryLaterFileUnaskedAndCountsIt) {
  const int n = 80;
  for (int i = 0; i < n; ++i) root_.write("tree/f" + std::to_string(i), "stored");
  ASSERT_EQ(backup().exitStatus, 0);
  for (const char* how : {"", "--noquery "}) {
    SCOPED_TRACE(how);
    const qeltest::ShellRun r = restore(std::string(how) + q(root_.file("tree")), "demo-password\\nn\\n");
    EXPECT_EQ(r.exitStatus, 4) << r.out;
    EXPECT_EQ(count(r.out, "Replace it?"), 1u) << r.out;
    EXPECT_TRUE(r.has("Objects skipped:    " + std::to_string(n) + "\n")) << r.out;
    EXPECT_EQ(count(r.out, "Skipped: "), static_cast<size_t>(n)) << r.out;
  }
}

// Encryption set up as a user of this machine sets it up: the options name
// Linux paths, ENCRYPTKEY SAVE keeps the key (typed twice, without echo)
// for the next runs. What the server stores holds no text of the
// encrypted files; the restore gives the tree back equal, asking for the
// key only where the client does not hold it.
TEST_F(RestoreRun, AnEncryptedBackupSetUpWithLinuxPathsComesBackEqual) {
  const std::string plain = "plain text the server may read";
  const std::string secret = "secret text only the key reads";
  root_.write("tree/plain.txt", plain);
  root_.write("tree/private/letter.txt", secret);
  root_.write("tree/private/deeper/note.txt", secret + ", again");
  root_.write("client/qel.opt", read("client/qel.opt") + "INCLUDE.ENCRYPT " + root_.file("tree/private") +
                                    "/.../*\nENCRYPTKEY SAVE\n");
  env_ = "QEL_HOST_ROOT='" + root_.file("host") + "' ";
  const std::string tree = q(root_.file("tree"));

  // Without a key the files to encrypt fail and the others go.
  qeltest::ShellRun r = backup(tree, "demo-password\\n");
  EXPECT_EQ(r.exitStatus, 8) << r.out;
  EXPECT_TRUE(r.has("No encryption key: the objects to encrypt are not backed up.")) << r.out;
  EXPECT_TRUE(r.has("Failed: ")) << r.out;
  // Two keys that do not agree are asked again.
  r = backup(tree, "demo-password\\nkey one\\nkey two\\nmy key\\nmy key\\n");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("The two keys do not agree.")) << r.out;
  EXPECT_EQ(count(r.out, "The key again: "), 2u) << r.out;
  EXPECT_EQ(r.out.find("my key"), std::string::npos) << "the key is not echoed";
  // What the stand-in keeps holds the plain file's text and none of the
  // encrypted ones'.
  auto stored = [&](const std::string& text) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_.file("server"))) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(stored(plain));
  EXPECT_FALSE(stored(secret));

  // The saved key: neither the next backup nor the restore asks.
  root_.write("tree/private/letter.txt", secret + ", changed");
  r = backup(tree, "demo-password\\n");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_FALSE(r.has("Encryption key: ")) << r.out;
  EXPECT_FALSE(stored(secret + ", changed"));
  std::filesystem::create_directories(root_.file("out"));
  r = restore("--dest " + q(root_.file("out")) + " " + tree);
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_FALSE(r.has("Encryption key: ")) << r.out;
  EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(root_.file("tree"), root_.file("out")));

  // A client that does not hold the key asks for it, once more when the
  // key typed does not fit.
  env_ = "QEL_HOST_ROOT='" + root_.file("other-host") + "' ";
  std::filesystem::create_directories(root_.file("out2"));
  r = restore("--dest " + q(root_.file("out2")) + " " + tree, "demo-password\\nnot it\\nmy key\\n");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("That key does not fit")) << r.out;
  EXPECT_EQ(r.out.find("my key"), std::string::npos) << "the key is not echoed";
  EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(root_.file("tree"), root_.file("out2")));

  // No key at all: the restore stops and says so.
  env_ = "QEL_HOST_ROOT='" + root_.file("third-host") + "' ";
  std::filesystem::create_directories(root_.file("out3"));
  r = restore("--dest " + q(root_.file("out3")) + " " + tree);
  EXPECT_EQ(r.exitStatus, 12) << r.out;
  EXPECT_TRUE(r.has("No encryption key: the restore stops.")) << r.out;
}

// A tree with symbolic links to directories, one to a directory of the
// tree and one to a directory outside it: restored elsewhere, again over
// its copy and in place, every object comes back, the links as links, and
// nothing is written where a link points.
TEST_F(RestoreRun, ATreeWithLinksToDirectoriesComesBackWholeElsewhereAndInPlace) {
  root_.write("tree/a.txt", "alpha");
  root_.write("tree/d/x.bin", blob(40000, 5));
  root_.write("tree/sub/y.txt", "why");
  root_.write("tree/z.txt", "zeta");
  root_.write("outside/target/canary", "untouched");
  std::filesystem::create_symlink("d", root_.file("tree/ld"));
  std::filesystem::create_symlink(root_.file("outside/target"), root_.file("tree/lo"));
  qeltest::ShellRun r = backup();
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  std::filesystem::create_directories(root_.file("out"));
  for (const char* round : {"elsewhere", "elsewhere again"}) {
    SCOPED_TRACE(round);
    r = restore("--replace yes --dest " + q(root_.file("out")) + " " + q(root_.file("tree")));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
    EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(root_.file("tree"), root_.file("out")));
  }
  r = restore("--replace yes " + q(root_.file("tree")));
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  EXPECT_TRUE(r.has("Restored " + root_.file("tree/d/x.bin"))) << r.out;
  EXPECT_TRUE(r.has("Restored " + root_.file("tree/z.txt"))) << r.out;
  EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(root_.file("out"), root_.file("tree")));
  EXPECT_EQ(read("outside/target/canary"), "untouched");
  EXPECT_EQ(1u, static_cast<size_t>(std::distance(std::filesystem::directory_iterator(root_.file("outside/target")),
                                                  std::filesystem::directory_iterator())));
}

// The stand-in serves one file damaged (it keeps the names of the file
// space as they are spelled), to a restore through the list and to one
// without query: the file is told by its name with the code and the
// message of the code, on the console and in the error log, and counted
// failed; every other object comes back; the exit code says objects
// failed (8).
TEST_F(RestoreRun, ADamagedFileIsToldByNameAndTheOthersComeBack) {
  for (int i = 0; i < 6; ++i) root_.write("tree/f" + std::to_string(i), blob(20000 + 10 * static_cast<size_t>(i), 20 + static_cast<unsigned>(i)));
  root_.write("tree/sub/g", "g");
  ASSERT_EQ(backup().exitStatus, 0);
  struct Case {
    const char* what;
    std::string fault;
    int code;
    // Told by its source names as the server keeps them: without its
    // attributes the case of the names is not known, nor where it would go.
    bool serverName;
  };
  const Case cases[] = {
      {"a stream header of another version", "fault object-bytes \\f3 1 04", 150, false},
      {"an extent gone", "fault object-missing \\f3", 131, false},
      {"an extent cut short", "fault object-short \\f3 7000", 131, false},
      {"an attribute block cut short", "fault object-attributes \\f3 20", 122, true},
  };
  int n = 0;
  for (const char* how : {"", "--noquery "})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + how);
    start("txngrouplimit 4\n" + c.fault + "\n");
    const std::string out = "out" + std::to_string(++n);
    std::filesystem::create_directories(root_.file(out));
    const size_t logged = read("logs/qelerror.log").size();
    const qeltest::ShellRun r = restore(std::string(how) + "--dest " + q(root_.file(out)) + " " + q(root_.file("tree")));
    EXPECT_EQ(r.exitStatus, 8) << r.out;
    std::string name = root_.file(out + "/f3");
    if (c.serverName) name = root_.file("tree/f3");  // the server's name, as spelled
    const std::string told = "Failed: " + name + " (return code " + std::to_string(c.code) + "): ";
    EXPECT_EQ(count(r.out, told), 1u) << r.out;
    EXPECT_EQ(count(r.out, "Failed: "), 1u) << r.out;
    EXPECT_TRUE(r.has("Objects failed:     1")) << r.out;
    EXPECT_EQ(count(read("logs/qelerror.log").substr(logged), told), 1u);
    EXPECT_FALSE(std::filesystem::exists(root_.file(out + "/f3")));
    EXPECT_EQ(std::vector<std::string>{"f3: only in the first tree"},
              qeltest::compareTrees(root_.file("tree"), root_.file(out)));
  }
}

// A destination on a file system that runs full (ext4 of 1 MiB on a loop
// device, mounted in a mount namespace of the test's own): each file that
// does not fit is told once with 111 and counted failed, the restore goes
// through the whole tree (every file restored or told), nothing half
// written stays, and the exit code says objects failed (8).
TEST_F(RestoreRun, AFullDiskTellsEachFileItCannotTakeAndTheRestoreGoesToItsEnd) {
  const int n = 16;
  auto name = [](int i) { return "f" + std::to_string(10 + i); };
  for (int i = 0; i < n; ++i) root_.write("tree/" + name(i), blob(100000, 60 + static_cast<unsigned>(i)));
  ASSERT_EQ(backup().exitStatus, 0);
  const std::string parent = root_.path().substr(0, root_.path().find_last_of('/'));
  const std::string small = parent + "/qelFull-" + std::to_string(::getpid());
  std::filesystem::create_directories(small);
  // The child's findings come back in files beside the tree.
  const char verdict = qeltest::inOwnMountNamespace([&] {
    const qeltest::ShellRun made = qeltest::runShell(
        "truncate -s 1M " + q(root_.file("small.img")) + " && mkfs.ext4 -q -F -O ^has_journal -N 64 " +
        q(root_.file("small.img")) + " && mount -o loop " + q(root_.file("small.img")) + " " + q(small) +
        " 2>&1 && echo mounted");
    if (!made.has("mounted")) return 'k';
    const qeltest::ShellRun run = restore("--dest " + q(small) + " " + q(root_.file("tree")));
    bool whole = true;
    int there = 0;
    for (int i = 0; i < n; ++i) {
      const std::string f = small + "/" + name(i);
      if (!std::filesystem::exists(f)) continue;
      ++there;
      std::ifstream in(f, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      whole = whole && bytes.str() == blob(100000, 60 + static_cast<unsigned>(i));
    }
    for (const auto& e : std::filesystem::directory_iterator(small)) {
      const std::string leaf = e.path().filename().string();
      whole = whole && (leaf[0] == 'f' || leaf == "lost+found");
    }
    root_.write("full.out", run.out);
    root_.write("full.status", std::to_string(run.exitStatus));
    root_.write("full.found", std::to_string(there) + (whole ? " whole" : " not whole"));
    return whole && there > 0 && there < n ? 'y' : 'n';
  });
  std::filesystem::remove_all(small);
  if (verdict == 'k') GTEST_SKIP() << "no loop device or mount namespace here";
  qeltest::ShellRun r;
  r.out = read("full.out");
  r.exitStatus = std::stoi("0" + read("full.status"));
  ASSERT_EQ(verdict, 'y') << read("full.found") << "\n" << r.out;
  EXPECT_EQ(r.exitStatus, 8) << r.out;
  int full = 0;
  for (int i = 0; i < n; ++i) {
    const std::string path = small + "/" + name(i);
    const size_t ok = count(r.out, "Restored " + path + "\n");
    const size_t failed = count(r.out, "Failed: " + path + " (return code 111)");
    EXPECT_EQ(ok + failed, 1u) << path << "\n" << r.out;
    full += static_cast<int>(failed);
  }
  EXPECT_GT(full, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     " + std::to_string(full) + "\n")) << r.out;
  EXPECT_EQ(count(r.out, "Failed: "), static_cast<size_t>(full)) << r.out;
}

// What a user of a Linux machine keeps: README beside readme, names with
// ":" and "\\" and one with the private-use character U+F03A itself, a
// link to one of them, files of 1960 and 2100. Each is backed up (none
// failed), a second run sends nothing and pushes no version out, and the
// tree comes back whole elsewhere and in place, with and without a query.
TEST_F(RestoreRun, EveryLinuxNameAndTimeOfATreeComesBack) {
  root_.write("tree/docs/README", "upper");
  root_.write("tree/docs/readme", "lower");
  root_.write("tree/a:b", "colon");
  root_.write("tree/back\\slash", "backslash");
  root_.write("tree/p\xEF\x80\xBAq", "private use");
  std::filesystem::create_symlink("back\\slash", root_.file("tree/link"));
  root_.write("tree/old", "1960");
  root_.write("tree/future", "2100");
  const struct timespec old[2] = {{-305121600, 0}, {-305121600, 0}};         // 1960-05-01 12:00 UTC
  const struct timespec future[2] = {{4102542245, 0}, {4102542245, 0}};  // 2100-01-02 03:04:05 UTC
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, root_.file("tree/old").c_str(), old, 0));
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, root_.file("tree/future").c_str(), future, 0));

  qeltest::ShellRun r = backup();
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  // The tree, docs, the eight entries and the two directories above.
  EXPECT_TRUE(r.has("Objects backed up:  12")) << r.out;
  r = backup();
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects backed up:  0")) << r.out;
  EXPECT_TRUE(r.has("Objects expired:    0")) << r.out;

  for (const char* how : {"", "--noquery "}) {
    SCOPED_TRACE(how);
    const std::string out = std::string("out") + (how[0] != 0 ? "-nqr" : "");
    std::filesystem::create_directories(root_.file(out));
    r = restore(std::string(how) + "--dest " + q(root_.file(out)) + " " + q(root_.file("tree")));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
    EXPECT_TRUE(r.has("Restored " + root_.file(out + "/a:b"))) << r.out;
    EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(root_.file("tree"), root_.file(out)));
  }

  // In place, after edits and deletes.
  root_.write("tree/docs/readme", "edited");
  std::filesystem::remove(root_.file("tree/docs/README"));
  std::filesystem::remove(root_.file("tree/a:b"));
  std::filesystem::remove(root_.file("tree/back\\slash"));
  r = restore("--replace yes " + q(root_.file("tree")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(root_.file("out"), root_.file("tree")));
}

// A restore that crashes after the key of an enciphered object was typed
// (and used) leaves the crash log, and its core holds neither the password
// nor the key. The driver is stopped at the replace question of a later
// file, then killed with SIGSEGV; the core is the kernel's where the core
// pattern names a file in the driver's directory, else gcore's.
TEST_F(RestoreRun, ACrashAfterTheKeyWasTypedLeavesNoKeyAndNoPasswordInTheCore) {
  root_.write("tree/private/a.txt", "the first enciphered file");
  root_.write("tree/private/b.txt", "the second enciphered file");
  root_.write("client/qel.opt", read("client/qel.opt") + "INCLUDE.ENCRYPT " + root_.file("tree/private") + "/.../*\n");
  env_ = "QEL_HOST_ROOT='" + root_.file("host") + "' ";
  ASSERT_EQ(backup(q(root_.file("tree")), "demo-password\nrestore key text\nrestore key text\n").exitStatus, 0);
  root_.write("out/private/b.txt", "stands in the way");
  const std::string crashDir = root_.file("crash");
  std::filesystem::create_directories(crashDir);
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Another machine's host root: the key ring holds no key.
  const std::vector<std::string> env = {
      "QEL_DIR=" + root_.file("client"), "QEL_LOG=" + root_.file("logs"), "QEL_HOST_ROOT=" + root_.file("other-host"),
      std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "disable_coredump=0"};
  const std::string problem = qeltest::corePatternUnusable();
  const std::string noGcore = problem.empty() ? "" : qeltest::gcoreUnavailable();
  qeltest::UnlimitedCores cores;
  qeltest::DriverProcess driver({QEL_RESTORERUN_BIN, "--optfile", root_.file("client/qel.opt"), "--dest",
                                 root_.file("out"), "--replace", "prompt", root_.file("tree")},
                                crashDir, env);
  ASSERT_GT(driver.pid(), 0);
  ASSERT_TRUE(driver.waitFor("Password for node DEMO: ")) << driver.printed();
  ASSERT_TRUE(driver.type("demo-password\n"));
  ASSERT_TRUE(driver.waitFor("Encryption key: ")) << driver.printed();
  ASSERT_TRUE(driver.type("restore key text\n"));
  ASSERT_TRUE(driver.waitFor("Restored " + root_.file("out/private/a.txt"))) << driver.printed();
  ASSERT_TRUE(driver.waitFor("Replace it?")) << driver.printed();
  std::string core, why;
  if (!problem.empty() && noGcore.empty()) core = qeltest::takeGcore(driver.pid(), crashDir, &why);
  const int status = driver.signalAndWait(SIGSEGV);
  ASSERT_TRUE(WIFSIGNALED(status)) << driver.printed();
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_NE(read("logs/qelcrash.log").find("caused exception C0000005"), std::string::npos);
  if (problem.empty()) {
    core = qeltest::findCoreIn(crashDir);
  } else if (!noGcore.empty() || core.empty()) {
    // Where gcore may not look at another process (no ptrace), nor may anything else.
    GTEST_SKIP() << "no core to search: " << problem << ", and " << (noGcore.empty() ? "gcore failed: " + why : noGcore);
  }
  ASSERT_FALSE(core.empty()) << "no core in " << crashDir;
  const std::string restored = root_.file("out/private/a.txt");
  EXPECT_EQ(qeltest::textsIn(core, {restored}), std::vector<std::string>{restored}) << core;
  std::vector<std::string> secrets;
  for (const char* text : {"demo-password", "DEMO-PASSWORD", "restore key text", "RESTORE KEY TEXT"}) {
    secrets.push_back(text);
    secrets.push_back(qeltest::utf16le(text));
  }
  EXPECT_EQ(qeltest::textsIn(core, secrets), std::vector<std::string>{}) << core;
  std::filesystem::remove(core);
}

}  // namespace


namespace {

// A tree on a volume mounted on a directory whose path holds capitals (a
// tmpfs in a mount namespace of the test's own): backed up, and restored
// elsewhere on that volume and in place, it comes back whole. The volume's
// file space is named by its mount path as spelled; folded to lower case it
// named a directory that is not there, and every object failed (3007 at
// backup, 104 at restore).
TEST_F(RestoreRun, ATreeOnAVolumeMountedOnADirectoryOfCapitalsComesBack) {
  const std::string mnt = root_.file("Mounted Volume");
  std::filesystem::create_directories(mnt);
  const char verdict = qeltest::inOwnMountNamespace([&] {
    if (qeltest::runShell("mount -t tmpfs none " + q(mnt) + " 2>&1 && echo mounted").out.find("mounted") ==
        std::string::npos)
      return 'k';
    std::string said;
    auto write = [&](const std::string& rel, const std::string& bytes) {
      std::filesystem::create_directories(std::filesystem::path(mnt + "/" + rel).parent_path());
      std::ofstream(mnt + "/" + rel, std::ios::binary) << bytes;
    };
    write("Tree/Data/File", "upper");
    write("Tree/Data/file", "lower");
    write("Tree/big.bin", blob(100000, 3));
    qeltest::ShellRun r = backup(q(mnt + "/Tree"));
    said += "backup " + std::to_string(r.exitStatus) + "\n" + r.out;
    bool ok = r.exitStatus == 0;
    std::filesystem::create_directories(mnt + "/Out");
    r = restore("--dest " + q(mnt + "/Out") + " " + q(mnt + "/Tree"));
    said += "elsewhere " + std::to_string(r.exitStatus) + "\n" + r.out;
    ok = ok && r.exitStatus == 0 && qeltest::compareTrees(mnt + "/Tree", mnt + "/Out").empty();
    std::filesystem::remove(mnt + "/Tree/Data/File");
    write("Tree/big.bin", "edited");
    r = restore("--replace yes " + q(mnt + "/Tree"));
    said += "in place " + std::to_string(r.exitStatus) + "\n" + r.out;
    ok = ok && r.exitStatus == 0 && qeltest::compareTrees(mnt + "/Out", mnt + "/Tree").empty();
    root_.write("mounted.out", said);
    return ok ? 'y' : 'n';
  });
  if (verdict == 'k') GTEST_SKIP() << "no tmpfs mount or mount namespace here";
  EXPECT_EQ(verdict, 'y') << read("mounted.out");
}

// A backup without a path of DOMAIN ALL-LOCAL takes the local file systems
// of the machine, each as a file space of its own. The machine is told by
// the mount table of the drivers' host root: memory file systems mounted
// in a mount namespace of the test stand there for two local volumes side
// by side (one with a third mounted inside it, and an NFS mount inside it
// too; the other with a pseudo file system inside it), one more local
// volume the statements exclude, an NFS mount and a memory file system;
// the root, C:, is excluded too. The three local volumes go, each once (the
// one inside is not taken again with the one that holds it, whose mount
// point it is), and nothing of the excluded, the remote, the pseudo or the
// memory file system: the walks stop at the mount points inside, and a
// restore of the others finds nothing on the server.
TEST_F(RestoreRun, AllLocalBacksUpTheLocalFileSystemsAndNotTheExcludedOrRemoteOnes) {
  const std::string machine = root_.file("Machine");  // its names keep their case
  const char* const mounts[] = {"one", "two", "more", "remote", "scratch", "one/inner", "one/share", "two/sys"};
  std::filesystem::create_directories(root_.file("host"));
  env_ = "QEL_HOST_ROOT=" + q(root_.file("host")) + " ";
  std::string more = machine + "/more";
  std::replace(more.begin(), more.end(), '/', '\\');
  root_.write("client/qel.opt", read("client/qel.opt") + "DOMAIN ALL-LOCAL -C:\nDOMAIN -C:" + more + "\n");
  const char verdict = qeltest::inOwnMountNamespace([&] {
    for (const char* m : mounts) {  // one/inner on one
      std::filesystem::create_directories(machine + "/" + m);
      if (qeltest::runShell("mount -t tmpfs none " + q(machine + "/" + m) + " 2>&1 && echo mounted").out.find(
              "mounted") == std::string::npos)
        return 'k';
    }
    auto put = [&](const std::string& rel, const std::string& bytes) {
      std::filesystem::create_directories(std::filesystem::path(machine + "/" + rel).parent_path());
      std::ofstream(machine + "/" + rel, std::ios::binary) << bytes;
    };
    put("one/a.txt", "alpha");
    put("one/sub/b.bin", blob(70000, 5));
    put("one/inner/c.txt", "gamma");
    put("two/d.txt", "delta");
    put("more/e.txt", "excluded");
    put("remote/f.txt", "remote");
    put("scratch/g.txt", "memory");
    put("one/share/h.txt", "on the filer");
    put("two/sys/i.txt", "pseudo");
    auto device = [](const std::string& path) {
      struct stat st {};
      ::stat(path.c_str(), &st);
      return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    };
    const struct {
      const char* at;
      const char* kind;  // file-system type and source
    } table[] = {{"one", "ext4 /dev/qeltest1"},    {"one/inner", "ext4 /dev/qeltest2"},
                 {"two", "xfs /dev/qeltest3"},     {"more", "xfs /dev/qeltest4"},
                 {"remote", "nfs4 filer:/export"}, {"scratch", "tmpfs tmpfs"},
                 {"one/share", "nfs4 filer:/home"}, {"two/sys", "proc proc"}};
    std::string info = "1 0 " + device("/") + " / / rw - ext4 /dev/qeltest0 rw\n";
    int id = 2;
    for (const auto& t : table)
      info += std::to_string(id++) + " 1 " + device(machine + "/" + t.at) + " / " + machine + "/" + t.at +
              " rw - " + t.kind + " rw\n";
    root_.write("host/mountinfo", info);
    std::string said;
    qeltest::ShellRun r = backup("");
    said += "backup " + std::to_string(r.exitStatus) + "\n" + r.out;
    for (const char* m : {"one", "one/inner", "two", "more", "remote", "scratch"}) {
      const std::string out = root_.file("out/" + std::filesystem::path(m).filename().string());
      std::filesystem::create_directories(out);
      r = restore("--dest " + q(out) + " " + q(machine + "/" + m));
      said += "restore " + std::string(m) + " " + std::to_string(r.exitStatus) + "\n" + r.out;
    }
    // What differs between each tree and its restored copy, a line each.
    const struct {
      const char *tree, *copy;
    } pairs[] = {{"one", "one"}, {"one/inner", "inner"}, {"two", "two"}};
    for (const auto& p : pairs) {
      std::string diffs;
      for (const std::string& d : qeltest::compareTrees(machine + "/" + p.tree, root_.file("out/" + std::string(p.copy))))
        diffs += d + "\n";
      root_.write("diff-" + std::string(p.copy), diffs);
    }
    root_.write("alllocal.out", said);
    return 'y';
  });
  if (verdict == 'k') GTEST_SKIP() << "no tmpfs mount or mount namespace here";
  ASSERT_EQ(verdict, 'y');
  const std::string said = read("alllocal.out");
  auto inSaid = [&](const std::string& text) { return said.find(text) != std::string::npos; };
  EXPECT_TRUE(inSaid("backup 0\n")) << said;
  for (const char* m : {"one", "one/inner", "two"}) {
    std::string name = machine + "/" + m + "\\*\n";
    std::replace(name.begin(), name.end() - 3, '/', '\\');
    EXPECT_TRUE(inSaid(name)) << m << "\n" << said;
  }
  for (const char* m : {"more", "remote", "scratch"}) EXPECT_FALSE(inSaid("\\" + std::string(m) + "\\*")) << said;
  EXPECT_FALSE(inSaid("backup of C:\\*")) << said;
  // The root directories of the three, two files, a directory and a file
  // of one, inner's file and two's file, each once, and the two mount
  // points of the NFS and the pseudo file system as directories.
  EXPECT_TRUE(inSaid("Objects backed up:  11\n")) << said;
  EXPECT_TRUE(inSaid("Objects failed:     0\n")) << said;
  // one comes back with inner and share as empty mount points, two with
  // sys, inner whole.
  EXPECT_EQ(read("diff-one"), "inner/c.txt: only in the first tree\nshare/h.txt: only in the first tree\n") << said;
  for (const char* m : {"one/inner", "one/share", "two/sys"})
    EXPECT_TRUE(std::filesystem::is_empty(root_.file("out/" + std::string(m)))) << m;
  EXPECT_EQ(read("diff-inner"), "") << said;
  EXPECT_EQ(read("diff-two"), "sys/i.txt: only in the first tree\n") << said;
  for (const char* m : {"more", "remote", "scratch"}) {
    EXPECT_TRUE(inSaid("restore " + std::string(m) + " 8\n")) << said;
    EXPECT_TRUE(std::filesystem::is_empty(root_.file("out/" + std::string(m)))) << m;
  }
}

// Paths as a user types them at a shell: relative to the working
// directory, with "./", "..", a trailing "/" and doubled "/". They name the
// same objects as the absolute paths (a second backup by the absolute path
// sends nothing), and a relative --dest is below the working directory.
TEST_F(RestoreRun, RelativePathsNameTheSameObjectsAsAbsoluteOnes) {
  root_.write("tree/a.txt", "alpha");
  root_.write("tree/sub/b.txt", "beta");
  qeltest::ShellRun r = backup("./../tree/");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Incremental backup of C:" + backslashed(root_.file("tree")) + "\\*\n")) << r.out;
  r = backup(q(root_.file("tree")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects backed up:  0\n")) << r.out;
  r = restore("--dest out/ ..//tree/./sub/..");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(qeltest::compareTrees(root_.file("tree"), root_.file("cwd/out")), std::vector<std::string>{});
  std::filesystem::remove(root_.file("tree/sub/b.txt"));
  r = restore("../tree/sub/b.txt");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(read("tree/sub/b.txt"), "beta");
}

// A session that fails midway and cannot be opened again ends the run with
// 12; the counts say only what happened, and the end says what was left:
// a restore through the list counts the objects of the list it did not
// reach (with those it restored, every object of the list), one without
// query says that what it had not reached is not counted, and every path
// not begun is told; a backup names the objects the failed session took
// with it.
TEST_F(RestoreRun, ARunThatEndsWithItsSessionSaysWhatItLeft) {
  options_ = "COMMRESTARTDURATION 0\n";
  const int n = 60;
  for (int i = 0; i < n; ++i) root_.write("tree/f" + std::to_string(10 + i), "file " + std::to_string(i));
  start("");
  ASSERT_EQ(backup().exitStatus, 0);
  start("txngrouplimit 5\nfault drop-after-objects 12 2\n");
  std::filesystem::create_directories(root_.file("out"));
  qeltest::ShellRun r = restore("--quiet --dest " + q(root_.file("out")) + " " + q(root_.file("tree")) + " " +
                                q(root_.file("other")));
  EXPECT_EQ(r.exitStatus, 12) << r.out;
  EXPECT_TRUE(r.has("Objects restored:   12\n")) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0\n")) << r.out;
  EXPECT_TRUE(r.has("Objects not reached: " + std::to_string(n - 12) + "\n")) << r.out;
  EXPECT_TRUE(r.has("The restore ended before it was done: " + std::to_string(n - 12) + " objects")) << r.out;
  EXPECT_TRUE(r.has("Not restored: " + root_.file("other") + " (the restore ended before it).")) << r.out;
  r = restore("--quiet --noquery --dest " + q(root_.file("out")) + " --replace all " + q(root_.file("tree")));
  EXPECT_EQ(r.exitStatus, 12) << r.out;
  EXPECT_FALSE(r.has("Objects not reached")) << r.out;
  EXPECT_TRUE(r.has("The restore ended before it was done: what it had not reached is not restored")) << r.out;

  // The backup's session fails at an object of changes, every time it is
  // opened again.
  for (int i = 0; i < n; ++i) root_.write("tree/f" + std::to_string(10 + i), "changed " + std::to_string(i));
  start("fault drop-at-object f30 1000\n");
  r = backup(q(root_.file("tree")));
  EXPECT_EQ(r.exitStatus, 12) << r.out;
  EXPECT_TRUE(r.has("\\tree\\f30 (return code -50)")) << r.out;
  EXPECT_FALSE(r.has("Objects failed:     0\n")) << r.out;
  EXPECT_TRUE(r.has("The backup ended before it was done")) << r.out;
}

}  // namespace

namespace {

// Include-exclude statements written with this machine's paths decide
// what the backup sends: EXCLUDE with a wildcard within a name and across
// directories, EXCLUDE.DIR (with and without a trailing "/"), an INCLUDE
// below it that lets some back in; a file the server holds that a new
// EXCLUDE names expires at the next incremental.
TEST_F(RestoreRun, IncludeExcludeWithLinuxPathsDecideWhatGoes) {
  for (const char* f : {"tree/a.txt", "tree/logs/x.log", "tree/keep/y.log", "tree/Cache/z", "tree/build/deep/m.o",
                        "tree/build/keep.c", "tree/Skip Me/w", "tree/later.tmp"})
    root_.write(f, f);
  const std::string t = root_.file("tree");
  options_ = "EXCLUDE " + t + "/.../*.log\nINCLUDE " + t + "/keep/*.log\nEXCLUDE.DIR " + t +
             "/Cache\nEXCLUDE " + t + "/build/.../*.o\nEXCLUDE.DIR \"" + t + "/Skip Me/\"\n";
  start("");
  ASSERT_EQ(backup().exitStatus, 0);
  std::filesystem::create_directories(root_.file("out"));
  qeltest::ShellRun r = restore("--quiet --dest " + q(root_.file("out")) + " " + q(t));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(qeltest::compareTrees(t, root_.file("out")),
            (std::vector<std::string>{"Cache: only in the first tree", "Skip Me: only in the first tree",
                                      "build/deep/m.o: only in the first tree", "logs/x.log: only in the first tree"}));

  options_ += "EXCLUDE " + t + "/*.tmp\n";
  start("");
  r = backup();
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects expired:    1\n")) << r.out;
  std::filesystem::remove_all(root_.file("out"));
  std::filesystem::create_directories(root_.file("out"));
  ASSERT_EQ(restore("--quiet --dest " + q(root_.file("out")) + " " + q(t)).exitStatus, 0);
  EXPECT_FALSE(std::filesystem::exists(root_.file("out/later.tmp")));
}

// An in-place restore of hard-link groups over the user's copies of them:
// every name becomes one more name of the restored file, and no warning
// says a link could not be made (the names' own objects make them); a
// restore of one member alone leaves the others' files as they are and
// says so for each.
TEST_F(RestoreRun, HardLinkWarningsAreTrue) {
  for (int g = 0; g < 5; ++g) {
    const std::string a = "tree/g" + std::to_string(g) + "/a";
    root_.write(a, "group " + std::to_string(g));
    ASSERT_EQ(0, ::link(root_.file(a).c_str(), root_.file("tree/g" + std::to_string(g) + "/b").c_str()));
    std::filesystem::create_directories(root_.file("tree/other"));
    ASSERT_EQ(0, ::link(root_.file(a).c_str(), root_.file("tree/other/c" + std::to_string(g)).c_str()));
  }
  ASSERT_EQ(backup().exitStatus, 0);
  for (const char* how : {"", "--noquery "}) {
    SCOPED_TRACE(how);
    const size_t logged = read("logs/qelerror.log").size();
    const qeltest::ShellRun r = restore(std::string(how) + "--quiet --replace yes " + q(root_.file("tree")));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(read("logs/qelerror.log").substr(logged).find("ZUB1707W"), std::string::npos)
        << read("logs/qelerror.log").substr(logged);
    for (int g = 0; g < 5; ++g) {
      struct stat a {}, b {}, c {};
      ASSERT_EQ(0, ::stat(root_.file("tree/g" + std::to_string(g) + "/a").c_str(), &a));
      ASSERT_EQ(0, ::stat(root_.file("tree/g" + std::to_string(g) + "/b").c_str(), &b));
      ASSERT_EQ(0, ::stat(root_.file("tree/other/c" + std::to_string(g)).c_str(), &c));
      EXPECT_TRUE(a.st_ino == b.st_ino && a.st_ino == c.st_ino && a.st_nlink == 3) << g;
    }
  }
  const size_t logged = read("logs/qelerror.log").size();
  const qeltest::ShellRun r = restore("--replace yes " + q(root_.file("tree/g0/a")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  const std::string told = read("logs/qelerror.log").substr(logged);
  EXPECT_EQ(count(told, "ZUB1707W"), 2u) << told;
  EXPECT_EQ(count(told, "\\g0\\b could not be created"), 1u) << told;
  EXPECT_EQ(count(told, "\\other\\c0 could not be created"), 1u) << told;
}

}  // namespace

namespace {

// Set-user-id and set-group-id bits come back with their owners (another
// user's and group); a client without the capability that takes does not
// start (ZUB7650E, 12), where it restored such a file without its
// set-group-id bit and said it restored it. One without CAP_SYS_ADMIN
// says that it does not see the trusted.* attributes.
TEST_F(RestoreRun, SetIdBitsComeBackAndWhatMissingCapabilitiesLeaveOutIsTold) {
  root_.write("tree/suid", "s");
  root_.write("tree/sgid", "g");
  root_.write("tree/gdir/f", "f");
  for (const char* f : {"tree/suid", "tree/sgid", "tree/gdir", "tree/gdir/f"})
    ASSERT_EQ(0, ::chown(root_.file(f).c_str(), 65534, 65534)) << f;
  ASSERT_EQ(0, ::chmod(root_.file("tree/suid").c_str(), 04755));
  ASSERT_EQ(0, ::chmod(root_.file("tree/sgid").c_str(), 02755));
  ASSERT_EQ(0, ::chmod(root_.file("tree/gdir").c_str(), 02775));
  ASSERT_EQ(backup().exitStatus, 0);
  std::filesystem::create_directories(root_.file("out"));
  qeltest::ShellRun r = restore("--dest " + q(root_.file("out")) + " " + q(root_.file("tree")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(qeltest::compareTrees(root_.file("tree"), root_.file("out")), std::vector<std::string>{});

  if (qeltest::runShell("setpriv --bounding-set=-fsetid -- true 2>&1").exitStatus != 0)
    GTEST_SKIP() << "setpriv cannot drop a capability here";
  through_ = "setpriv --bounding-set=-fsetid -- ";
  std::filesystem::create_directories(root_.file("out2"));
  r = restore("--dest " + q(root_.file("out2")) + " " + q(root_.file("tree")));
  EXPECT_EQ(r.exitStatus, 12) << r.out;
  EXPECT_TRUE(r.has("ZUB7650E")) << r.out;
  EXPECT_TRUE(std::filesystem::is_empty(root_.file("out2")));

  through_ = "setpriv --bounding-set=-sys_admin -- ";
  r = backup();
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Without CAP_SYS_ADMIN the trusted.* extended attributes are not seen")) << r.out;
  through_.clear();
  r = backup();
  EXPECT_FALSE(r.has("CAP_SYS_ADMIN")) << r.out;
}

}  // namespace
