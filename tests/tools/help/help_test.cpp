// Every developer program prints its usage on --help and ends with 0; a
// command line it cannot take gets the same text on standard error and 2.
#include <gtest/gtest.h>

#include <string>

#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

struct ProgramRun {
  int exitStatus = -1;
  std::string out, err;
};

// The program's standard output and standard error apart.
ProgramRun run(const qeltest::TempDir& dir, const std::string& program, const std::string& args) {
  const qeltest::ShellRun r =
      qeltest::runShell("'" + program + "' " + args + " 2>'" + dir.file("err") + "' </dev/null");
  return {r.exitStatus, r.out, dir.read("err")};
}

TEST(ProgramHelp, EveryProgramPrintsItsUsage) {
  struct Program {
    const char* name;
    const char* bin;
    const char* wrongArgs;  // a command line the program refuses ("" none)
  } programs[] = {
      {"attribdump", QEL_ATTRIBDUMP_BIN, ""},
      {"backuprun", QEL_BACKUPRUN_BIN, "--selective"},
      {"dirlist", QEL_DIRLIST_BIN, "relative/path"},
      {"dmtool", QEL_DMTOOL_BIN, ""},
      {"fslist", QEL_FSLIST_BIN, "-x"},
      {"imagerun", QEL_IMAGERUN_BIN, "backup relative/disk.img"},
      {"msgcompile", QEL_MSGCOMPILE_BIN, "one"},
      {"sdbcopy", QEL_SDBCOPY_BIN, "one"},
      {"qel_clientinit", QEL_CLIENTINIT_BIN, nullptr},
      {"signonrun", QEL_SIGNONRUN_BIN, nullptr},
      {"restorerun", QEL_RESTORERUN_BIN, "--inactive"},
      {"treecompare", QEL_TREECOMPARE_BIN, "one"},
  };
  qeltest::TempDir dir;
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    const ProgramRun help = run(dir, p.bin, "--help");
    EXPECT_EQ(help.exitStatus, 0) << help.out << help.err;
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + p.name + " ", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    if (p.wrongArgs == nullptr) continue;
    const ProgramRun wrong = run(dir, p.bin, p.wrongArgs);
    EXPECT_EQ(wrong.exitStatus, 2) << wrong.out << wrong.err;
    EXPECT_EQ(wrong.err, help.out);
    EXPECT_EQ(wrong.out, "");
  }
}

}  // namespace
