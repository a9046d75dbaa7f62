/*
 * Checks how a registry key and its subkeys are saved to one hive file and decoded again, and how
 * the list of loaded hives is read. A hand-made byte image serves both directions: saving a
 * matching key must produce it exactly, decoding it must give the records back, and damaged copies
 * of it must be refused. The saving tests go through the store that the fixture installs, while
 * the decoder works on bytes alone.
 */
#include "host/registry_hive.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/file_system.h"
#include "host/registry.h"
#include "host/system_facts.h"
#include "host/win_error.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using host::RegHive;

class RegistryHiveTest : public ::testing::Test {
 protected:
  RegistryHiveTest() : reg_(dir_.path() + "/registry") { host::setRegistry(&reg_); }
  ~RegistryHiveTest() override {
    host::setRegistry(nullptr);
    // The forced privilege state lives outside the fixture, so it is put back to -1 after each
    // test; otherwise the 0 or 1 set by one test would still hold in the next.
    host::setPrivilegeHeldForTests(host::Privilege::kBackup, -1);
  }
  qeltest::TempDir dir_;
  host::FileRegistry reg_;
};

// Builds the string byte by byte because the data holds zeros, at which a std::string made from a
// plain literal would end.
std::string hiveBytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// A key "K" with a DWORD "N" = 7 and a subkey "Ab" with REG_SZ "" = "x",
// worked out field by field from the layout in registry_hive_format.h.
const std::string kSmallHive = hiveBytes({
    'Q', 'E', 'L', 'H', 'I', 'V', 'E', '1',  // magic
    2, 0, 0, 0,                              // two key records
    0, 0,                                    // the saved key: no path
    1, 0, 0, 0,                              // one value
    1, 0, 'N', 0,                            // name "N"
    4, 0, 0, 0,                              // REG_DWORD
    4, 0, 0, 0, 7, 0, 0, 0,                  // 4 bytes: 7
    2, 0, 'A', 0, 'b', 0,                    // subkey "Ab"
    1, 0, 0, 0,                              // one value
    0, 0,                                    // the default value (no name)
    1, 0, 0, 0,                              // REG_SZ
    4, 0, 0, 0, 'x', 0, 0, 0,                // "x" and its terminator
});

TEST_F(RegistryHiveTest, SavedKeyHasTheStatedBytes) {
  ASSERT_EQ(0u, reg_.createKey(RegHive::Users, u"S-1-5-21-7\\K\\Ab"));
  ASSERT_EQ(0u, host::regSetDword(RegHive::Users, u"S-1-5-21-7\\K", u"N", 7));
  ASSERT_EQ(0u, host::regSetString(RegHive::Users, u"S-1-5-21-7\\K\\Ab", u"", u"x"));
  const std::string file = dir_.path() + "/k.hive";
  // The key is named in lower case here but was created in upper case: lookup ignores case. Its
  // own name is not in the file, since the first record has a path length of 0 and the other paths
  // are relative to it.
  ASSERT_EQ(0u, host::regSaveKey(RegHive::Users, u"s-1-5-21-7\\k", file));
  std::string bytes;
  ASSERT_EQ(0u, host::readFile(file, &bytes));
  EXPECT_EQ(kSmallHive, bytes);

  host::RegKeyImage image;
  ASSERT_EQ(0u, host::regDecodeHive(kSmallHive.data(), kSmallHive.size(), &image));
  ASSERT_EQ(2u, image.size());
  EXPECT_EQ(u"Ab", image[1].path);
  EXPECT_EQ(host::regDwordValue(7), image[0].values.at(0).second);
}

TEST_F(RegistryHiveTest, UsersRootIsItsOwnHive) {
  ASSERT_EQ(0u, reg_.createKey(RegHive::Users, u".DEFAULT\\Console"));
  EXPECT_EQ(host::kErrFileNotFound, reg_.openKey(RegHive::LocalMachine, u".DEFAULT", false));
  EXPECT_EQ(host::kErrFileNotFound, reg_.openKey(RegHive::CurrentUser, u".DEFAULT", false));
  std::vector<std::u16string> names;
  ASSERT_EQ(0u, reg_.listSubkeys(RegHive::Users, u"", &names));
  EXPECT_EQ(std::vector<std::u16string>{u".DEFAULT"}, names);
}

TEST_F(RegistryHiveTest, DamagedBytesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string wrongMagic = kSmallHive;
  wrongMagic[7] = '2';
  // The eight magic bytes followed by a count of 0. The saved key itself needs a record, so a
  // valid file has at least one.
  std::string noKeys = kSmallHive.substr(0, 8) + hiveBytes({0, 0, 0, 0});
  std::string hugeCount = kSmallHive;
  // Bytes 8 to 11 hold the little-endian count. With the first and last set to 0xff it reads
  // 0xFF0000FF, far more records than 58 bytes can hold.
  hugeCount[8] = static_cast<char>(0xff);
  hugeCount[11] = static_cast<char>(0xff);
  std::string longData = kSmallHive;
  longData[longData.size() - 8] = 5;  // the last value's data length 5 of 4 bytes
  std::string pathOnFirst = kSmallHive;
  pathOnFirst[12] = 1;
  // Bytes 34 to 39 are the path length 2 and the letters of "Ab". They give way to a length of 0,
  // and the second record goes on with its value count at byte 40.
  std::string noPathOnSecond = kSmallHive.substr(0, 34) + hiveBytes({0, 0}) +
                               kSmallHive.substr(40);
  const Case cases[] = {
      {"empty", ""},
      {"header only, short", kSmallHive.substr(0, 11)},
      {"other magic", wrongMagic},
      {"no keys", noKeys},
      {"count past the bytes", hugeCount},
      {"cut in the last value", kSmallHive.substr(0, kSmallHive.size() - 1)},
      {"data past the end", longData},
      {"bytes after the last record", kSmallHive + "x"},
      {"saved key with a path", pathOnFirst},
      {"subkey without a path", noPathOnSecond},
  };
  for (const auto& c : cases) {
    // The image starts with a marker record, so the checks show that a refused decode leaves the
    // caller's image as it was.
    host::RegKeyImage image{host::RegKeyRecord{u"kept", {}}};
    EXPECT_EQ(host::kErrBadDatabase, host::regDecodeHive(c.bytes.data(), c.bytes.size(), &image))
        << c.what;
    EXPECT_EQ(u"kept", image.at(0).path) << c.what;
  }
}

TEST_F(RegistryHiveTest, UnreadableKeyIsSavedOnlyWithTheBackupPrivilege) {
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, u"SAM\\Domains"));
  ASSERT_EQ(0u, host::regSetDword(RegHive::LocalMachine, u"SAM\\Domains", u"V", 1));
  const std::string file = dir_.path() + "/sam.hive";
  // Made only after the key and its value are stored, so the renames and changes of that setup are
  // not among the paths checked at the end.
  qeltest::FaultyFileSystem fs;
  // The key's directory refuses the process as a key's DACL would.
  fs.failFrom(qeltest::FsOp::kAccess, 1, host::kErrAccessDenied, "/domains");

  host::setPrivilegeHeldForTests(host::Privilege::kBackup, 0);
  EXPECT_EQ(host::kErrAccessDenied, host::regSaveKey(RegHive::LocalMachine, u"SAM", file));
  struct stat st;
  EXPECT_EQ(host::kErrFileNotFound, fs.stat(file, &st));

  // The access failure is still armed, so this save succeeds through the privilege and not because
  // the key became readable.
  host::setPrivilegeHeldForTests(host::Privilege::kBackup, 1);
  ASSERT_EQ(0u, host::regSaveKey(RegHive::LocalMachine, u"SAM", file));
  std::string bytes;
  ASSERT_EQ(0u, host::readFile(file, &bytes));
  host::RegKeyImage image;
  ASSERT_EQ(0u, host::regDecodeHive(bytes.data(), bytes.size(), &image));
  ASSERT_EQ(2u, image.size());
  EXPECT_EQ(u"Domains", image[1].path);
  // Nothing of the store changed: no mode, owner, rename or write on a
  // key's files, only on the saved file.
  for (qeltest::FsOp op : {qeltest::FsOp::kChange, qeltest::FsOp::kRename, qeltest::FsOp::kXattr,
                           qeltest::FsOp::kRemove}) {
    // The store lies under "/registry/" while the saved file lies beside it, so that part of the
    // path tells the two apart.
    for (const auto& path : fs.paths(op)) {
      EXPECT_EQ(std::string::npos, path.find("/registry/")) << path;
    }
  }
}

TEST_F(RegistryHiveTest, HiveListGivesPathsAndFiles) {
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, host::kRegHiveListKey));
  ASSERT_EQ(0u, host::regSetString(RegHive::LocalMachine, host::kRegHiveListKey,
                                   u"\\REGISTRY\\MACHINE\\SYSTEM",
                                   u"\\Device\\HarddiskVolume1\\Windows\\System32\\config\\SYSTEM"));
  ASSERT_EQ(0u, host::regSetString(RegHive::LocalMachine, host::kRegHiveListKey,
                                   u"\\REGISTRY\\MACHINE\\HARDWARE", u""));
  // A value that is not a string names no file and is left out: three values are stored, two
  // entries come back.
  ASSERT_EQ(0u, host::regSetDword(RegHive::LocalMachine, host::kRegHiveListKey, u"Odd", 3));
  std::vector<host::RegHiveListEntry> list;
  ASSERT_EQ(0u, host::regHiveList(&list));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(u"\\REGISTRY\\MACHINE\\SYSTEM", list[0].registryPath);
  EXPECT_EQ(u"\\Device\\HarddiskVolume1\\Windows\\System32\\config\\SYSTEM", list[0].file);
  EXPECT_EQ(u"", list[1].file);
}

}  // namespace
