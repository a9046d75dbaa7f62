// restorerun --backupset as a user runs it without a server: a sample
// tree written to a backup set's file volumes by the backup-set writer
// (its entries read as a backup reads them), then restored through the
// client's virtual server over the in-process channel and compared with
// the source by the tree comparer. One volume; two volumes cut inside a
// verb's header and inside its body; the second volume declined; a wrong
// volume given and asked for again; sets that are truncated, not a backup
// set, hold a verb longer than any, or come from an uplevel server; a
// member whose name climbs out of the destination. Tapes: the set laid
// on a tape image the host's stand-in drive reads, with and without UHL1,
// and one whose block cannot be read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "host/byte_order.h"
#include "host/name_mapping.h"
#include "support/bset/backup_set_writer.h"
#include "support/linux_tree.h"
#include "support/pseudo_random.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"
#include "support/tree_compare.h"

namespace bset_run_test {

using qeltest::BackupSetWriter;

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class BackupSetRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.file("cwd"));
    std::filesystem::create_directories(root_.file("dest"));
    // No server is asked: the address is never used.
    root_.write("client/qel.opt", "TCPSERVERADDRESS 127.0.0.1\nTCPPORT 1\nNODENAME NODE1\n");
    makeTree(root_.file("tree"));
  }
  // Empty and block-sized files, directories, a file with a hole, old
  // times, an extended attribute and an access list.
  static void makeTree(const std::string& dir) {
    using qeltest::writeFile;
    writeFile(dir + "/empty", "");
    writeFile(dir + "/block", qeltest::pseudoRandomBytes(4096, 3));
    writeFile(dir + "/big", qeltest::pseudoRandomBytes(100000, 4));
    writeFile(dir + "/d/sub/nested.txt", "nested");
    writeFile(dir + "/d/other.txt", "other");
    {
      std::ofstream f(dir + "/sparse", std::ios::binary);
      f << "head";
      f.seekp((1 << 20) - 4);
      f << "tail";
    }
    writeFile(dir + "/attrs/noted", "noted");
    EXPECT_EQ(0, ::setxattr((dir + "/attrs/noted").c_str(), "user.comment", "a note", 6, 0));
    writeFile(dir + "/attrs/shared", "shared");
    const std::string acl = qeltest::posixAclBytes(65534);
    EXPECT_EQ(0, ::setxattr((dir + "/attrs/shared").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0));
    qeltest::setTimes(dir + "/d/other.txt", -305121600);  // 1960
    qeltest::setTimes(dir + "/d/sub", 1000000000);
  }
  // The client's names of a local directory: its file space and path.
  static void clientNames(const std::string& local, std::u16string* fs, std::u16string* hl) {
    int rc = 0;
    const std::u16string name = u"C:" + host::linuxToClientName(local);
    fileSpec* spec = parseBackOperand(name.c_str(), &rc, 1);
    ASSERT_NE(spec, nullptr) << rc;
    *fs = spec->fs;
    *hl = std::u16string(spec->hl != nullptr ? spec->hl : u"") + (spec->ll != nullptr ? spec->ll : u"");
    fmDeleteFileSpec(spec);
  }
  // The set of the tree (its file space, then the tree), with what more
  // wants to add before the end.
  std::string setOfTree(const BackupSetWriter::SetOptions& o = {},
                        const std::function<void(BackupSetWriter&, const std::u16string&, const std::u16string&)>&
                            more = nullptr) {
    std::u16string fs, hl;
    clientNames(root_.file("tree"), &fs, &hl);
    BackupSetWriter w;
    w.beginSet(o);
    w.addFileSpace(fs);
    EXPECT_EQ(0, w.addTree(root_.file("tree"), fs, hl));
    if (more) more(w, fs, hl);
    return w.finish();
  }
  std::vector<std::string> volumes(const std::vector<std::string>& bytes) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const std::string name = "vol" + std::to_string(i + 1);
      root_.write(name, bytes[i]);
      paths.push_back(root_.file(name));
    }
    return paths;
  }
  // restorerun of the tree into dest from the volumes given; typed: the
  // lines on standard input after the password.
  qeltest::ShellRun restore(const std::vector<std::string>& given, const std::string& typed = "") {
    std::string args = "--replace all --dest '" + root_.file("dest") + "'" + extraArgs_;
    for (const std::string& v : given) args += " --backupset '" + v + "'";
    args += " '" + root_.file("tree") + "'";
    return qeltest::runShell("cd '" + root_.file("cwd") + "' && printf 'pw\\n" + typed + "' | QEL_DIR='" +
                             root_.file("client") + "' QEL_LOG='" + root_.file("logs") + "' " + env_ + "'" +
                             QEL_RESTORERUN_BIN + "' --optfile '" + root_.file("client/qel.opt") + "' " + args +
                             " 2>&1");
  }
  std::vector<std::string> differences() {
    return qeltest::compareTrees(root_.file("tree"), root_.file("dest"));
  }
  // Every object the run told restored is whole: the same bytes as its
  // source.
  void expectRestoredWhole(const qeltest::ShellRun& r) {
    std::istringstream lines(r.out);
    const std::string dest = root_.file("dest");
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("Restored " + dest, 0) != 0) continue;
      const std::string rel = line.substr(9 + dest.size());
      const std::string src = root_.file("tree") + rel, got = dest + rel;
      if (std::filesystem::is_directory(src)) continue;
      EXPECT_EQ(contentsOf(src), contentsOf(got)) << rel;
    }
  }
  // Where each verb of a stream begins.
  static std::vector<size_t> verbStarts(const std::string& s, uint32_t code) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 12 <= s.size();) {
      const auto* v = reinterpret_cast<const uint8_t*>(s.data() + i);
      if (getU32BE(v + 4) == code) at.push_back(i);
      i += getU32BE(v + 8);
    }
    return at;
  }

  // The tape image of the device "/dev/" + drive under the run's host
  // root, and the run told that its volumes are tapes.
  void tapeImage(const std::vector<BackupSetWriter::TapeRecord>& records, const std::string& faults = "",
                 const std::string& drive = "nst0") {
    std::filesystem::create_directories(root_.file("host/tapes"));
    root_.write("host/tapes/" + drive, BackupSetWriter::tapeImageFile(records));
    if (!faults.empty()) root_.write("host/tapes/" + drive + ".faults", faults);
    env_ = "QEL_HOST_ROOT='" + root_.file("host") + "' ";
    extraArgs_ = " --tape";
  }

  qeltest::TempDir root_;
  std::string env_, extraArgs_;
};

TEST_F(BackupSetRun, OneFileVolumeRestoresTheTreeAsItWas) {
  const qeltest::ShellRun r = restore(volumes({setOfTree()}));
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  EXPECT_EQ(differences(), std::vector<std::string>{}) << r.out;
}

TEST_F(BackupSetRun, TheSetOfTheNodeAndOfFilesIsRestored) {
  std::u16string fs, hl;
  clientNames(root_.file("tree"), &fs, &hl);
  BackupSetWriter w;
  // Another node's set and the node's image set stand first; each holds a
  // file the tree has not.
  const struct {
    const char* node;
    uint8_t dataType;
  } others[] = {{"NODEA", 0}, {"NODE1", 1}};
  for (const auto& o : others) {
    BackupSetWriter::SetOptions so;
    so.node = o.node;
    so.dataType = o.dataType;
    w.beginSet(so);
    w.addFileSpace(fs);
    w.addMember(fs, hl, u"\\not-this-one", 1, "", std::string(1, '\0') + o.node);
  }
  w.beginSet({});
  w.addFileSpace(fs);
  ASSERT_EQ(0, w.addTree(root_.file("tree"), fs, hl));
  const qeltest::ShellRun r = restore(volumes({w.finish()}));
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(differences(), std::vector<std::string>{}) << r.out;
}

TEST_F(BackupSetRun, TwoVolumesCutInsideAVerbsHeaderAndBody) {
  const std::string set = setOfTree();
  // The first FramedData of the big file's data: cut 5 bytes into its
  // header, and 1,000 bytes into its body.
  const std::vector<size_t> framed = verbStarts(set, 0x200);
  ASSERT_GE(framed.size(), 3u);
  const size_t at = framed[framed.size() / 2];
  for (const size_t cut : {at + 5, at + 1000}) {
    SCOPED_TRACE(cut);
    std::filesystem::remove_all(root_.file("dest"));
    std::filesystem::create_directories(root_.file("dest"));
    const qeltest::ShellRun r = restore(volumes(BackupSetWriter::split(set, {cut})));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(r.has("Reading volume 2")) << r.out;
    EXPECT_EQ(differences(), std::vector<std::string>{}) << r.out;
  }
}

TEST_F(BackupSetRun, TheSecondVolumeDeclinedStopsTheRestore) {
  const std::string set = setOfTree();
  const std::vector<std::string> vols = volumes(BackupSetWriter::split(set, {set.size() / 2}));
  // Only the first is given; nothing is typed when the second is asked.
  const qeltest::ShellRun r = restore({vols[0]});
  EXPECT_NE(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Mount volume 2 of the backup set")) << r.out;
  EXPECT_TRUE(r.has("the restore stops")) << r.out;
  EXPECT_TRUE(r.has("return code 101")) << r.out;
  expectRestoredWhole(r);
}

TEST_F(BackupSetRun, AWrongVolumeIsAskedForAgain) {
  const std::string set = setOfTree();
  const std::vector<std::size_t> framed = verbStarts(set, 0x200);
  ASSERT_FALSE(framed.empty());
  // The cut inside a verb: the first volume given again as the second does
  // not continue it.
  const std::vector<std::string> vols = volumes(BackupSetWriter::split(set, {framed.back() + 20}));
  const qeltest::ShellRun r = restore({vols[0], vols[0]}, vols[1] + "\\n");
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Mount volume 2 of the backup set")) << r.out;
  EXPECT_EQ(differences(), std::vector<std::string>{}) << r.out;
}

TEST_F(BackupSetRun, SetsThatCannotBeReadEndWithNothingHalfRestored) {
  const std::string set = setOfTree();
  std::string uplevelSet;
  {
    BackupSetWriter::SetOptions o;
    o.protocol = 7;
    uplevelSet = setOfTree(o);
  }
  // A verb header whose length no verb has, after the first members.
  const std::vector<size_t> members = verbStarts(set, 0x1000);
  ASSERT_GE(members.size(), 4u);
  const std::string huge = set.substr(0, members[3]) +
                           std::string("\x00\x00\x08\xA5\x00\x00\x02\x00\x7F\xFF\xFF\xFF", 12) +
                           std::string(100, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    const char* told;
  } cases[] = {
      {"truncated", set.substr(0, set.size() * 2 / 3), "the restore stops"},
      {"not a backup set", std::string(4096, 'x'), "return code"},
      {"a verb longer than any", huge, "return code"},
      {"written by an uplevel server", uplevelSet, "return code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_.file("dest"));
    std::filesystem::create_directories(root_.file("dest"));
    const qeltest::ShellRun r = restore(volumes({c.bytes}));
    EXPECT_NE(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(r.has(c.told)) << r.out;
    EXPECT_FALSE(r.has("Exit code 0")) << r.out;
    expectRestoredWhole(r);
  }
}

TEST_F(BackupSetRun, ATapeWithAndWithoutUhl1WhoseBlocksAreSmallerThanAsked) {
  const std::string set = setOfTree();
  for (const bool uhl1 : {false, true}) {
    SCOPED_TRACE(uhl1);
    std::filesystem::remove_all(root_.file("dest"));
    std::filesystem::create_directories(root_.file("dest"));
    // Blocks of 16 KiB: the reader's first read asks for 256 KiB, and
    // then for the first block's length.
    tapeImage(BackupSetWriter::tapeImage("QEL001", set, 16384, uhl1));
    const qeltest::ShellRun r = restore({"/dev/nst0"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
    EXPECT_EQ(differences(), std::vector<std::string>{}) << r.out;
  }
}

TEST_F(BackupSetRun, TwoTapesCutInsideAVerb) {
  const std::string set = setOfTree();
  const std::vector<size_t> framed = verbStarts(set, 0x200);
  ASSERT_GE(framed.size(), 3u);
  const std::vector<std::string> vols = BackupSetWriter::split(set, {framed[framed.size() / 2] + 1000});
  tapeImage(BackupSetWriter::tapeImage("QEL001", vols[0], 16384, true), "", "nst0");
  tapeImage(BackupSetWriter::tapeImage("QEL002", vols[1], 16384, true), "", "nst1");
  const qeltest::ShellRun r = restore({"/dev/nst0", "/dev/nst1"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Reading volume 2: /dev/nst1")) << r.out;
  EXPECT_EQ(differences(), std::vector<std::string>{}) << r.out;
}

TEST_F(BackupSetRun, TapesWrittenByBsetwriteAreRestored) {
  // Two volumes of at most 600,000 bytes as the tape images of the drives
  // /dev/nst0.1 and /dev/nst0.2.
  std::filesystem::create_directories(root_.file("host/tapes"));
  const qeltest::ShellRun w = qeltest::runShell(std::string("'") + QEL_BSETWRITE_BIN + "' --out '" +
                                                root_.file("host/tapes/nst0") +
                                                "' --volume-bytes 600000 --tape-block 32768 --uhl1 '" +
                                                root_.file("tree") + "' 2>&1");
  ASSERT_EQ(w.exitStatus, 0) << w.out;
  ASSERT_TRUE(w.has("2 volumes written.")) << w.out;
  env_ = "QEL_HOST_ROOT='" + root_.file("host") + "' ";
  extraArgs_ = " --tape";
  const qeltest::ShellRun r = restore({"/dev/nst0.1", "/dev/nst0.2"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Reading volume 2: /dev/nst0.2")) << r.out;
  EXPECT_EQ(differences(), std::vector<std::string>{}) << r.out;
}

TEST_F(BackupSetRun, ATapeBlockThatCannotBeReadIsLoggedAndStopsTheRestore) {
  const std::string set = setOfTree();
  // The labels and the mark (four reads), then the device fails in the
  // tenth block of data.
  tapeImage(BackupSetWriter::tapeImage("QEL001", set, 16384, false), "read 14 1117\n");
  const qeltest::ShellRun r = restore({"/dev/nst0"});
  EXPECT_NE(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("The restore ended before it was done")) << r.out;
  EXPECT_TRUE(r.has("return code 43")) << r.out;
  const std::string log = contentsOf(root_.file("logs/qelerror.log"));
  EXPECT_NE(log.find("9850"), std::string::npos) << log;
  EXPECT_NE(log.find("the drive reads blocks of up to 262144 bytes, the read asked for 16384"), std::string::npos)
      << log;
  // What came before the failure is whole, the rest is not told restored.
  expectRestoredWhole(r);
  EXPECT_NE(differences(), std::vector<std::string>{}) << r.out;
  // The member the failure cut short is told failed by its name, and counted.
  EXPECT_TRUE(r.has("Failed: " + root_.file("dest") + "/sparse (return code 43)")) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     1")) << r.out;
}

TEST_F(BackupSetRun, AMemberNamedOutOfTheDestinationWritesNothingThere) {
  const std::string set = setOfTree({}, [](BackupSetWriter& w, const std::u16string& fs, const std::u16string& hl) {
    w.addMember(fs, hl + u"\\..\\..", u"\\x", 1, "", std::string(1, '\0') + "escaped");
  });
  const qeltest::ShellRun r = restore(volumes({set}));
  // Refused and told by the name it came with.
  const std::string climbed = std::filesystem::path(root_.path()).parent_path().string() + "/x";
  EXPECT_TRUE(r.has("Failed: " + climbed + " (return code 935)")) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     1")) << r.out;
  // Nothing above the destination, nor the tree, nor below it by that name.
  EXPECT_FALSE(std::filesystem::exists(root_.file("x")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root_.path()).parent_path() / "x"));
  EXPECT_FALSE(std::filesystem::exists(root_.file("dest/x")));
  // The tree itself comes whole.
  EXPECT_EQ(differences(), std::vector<std::string>{}) << r.out;
}

}  // namespace bset_run_test
