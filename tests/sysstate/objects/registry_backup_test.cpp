/*
 * Saves hives from a file-based registry into a staging tree on a temporary C: drive and decodes
 * the saved files to see which key each came from. Each test hive carries a "Name" value equal to
 * its own key, so a file saved from the wrong key shows up. For the hive set, NTmkRegistryDirPath
 * prepares the directories that NTBackupRegistry then fills, so it has to be called first;
 * regBackupWin2kReg instead follows the system's hive list. A faulty file system and a switchable
 * backup privilege provide the refusals.
 */
#include "sysstate/objects/registry_backup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/host_root.h"
#include "host/registry.h"
#include "host/registry_hive.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using host::RegHive;

class RegistryBackupTest : public ::testing::Test {
 protected:
  RegistryBackupTest() : reg_(dir_.path() + "/registry") {
    host::setRegistry(&reg_);
    host::setHostRoot(dir_.path() + "/host");
    volumes_.clear();
    volumes_.setDrive(u'C', dir_.path() + "/c");
    host::setVolumes(&volumes_);
    EXPECT_EQ(0u, host::makeDirs(dir_.path() + "/c"));
    // A hive with one value each, named after it.
    for (auto [root, key] : {std::pair{RegHive::LocalMachine, u"SOFTWARE"}, {RegHive::LocalMachine, u"SYSTEM"},
                             {RegHive::LocalMachine, u"SECURITY"}, {RegHive::LocalMachine, u"SAM"},
                             {RegHive::Users, u".DEFAULT"}, {RegHive::Users, u"S-1-5-21-1"},
                             {RegHive::Users, u"S-1-5-21-2"}, {RegHive::Users, u"S-1-5-21-1_Classes"}}) {
      EXPECT_EQ(0u, reg_.createKey(root, key));
      EXPECT_EQ(0u, host::regSetString(root, key, u"Name", key));
    }
    // The second profile folder is called DEFAULT on purpose: without regard to case it clashes
    // with the staged name of the .DEFAULT hive. The _Classes key gets no profile at all.
    profile(u"S-1-5-21-1", u"C:\\Users\\alice");
    profile(u"S-1-5-21-2", u"C:\\Users\\DEFAULT");
  }
  // The host layer holds pointers to reg_ and volumes_; this body runs before those members are
  // destroyed.
  ~RegistryBackupTest() override {
    host::setVolumes(nullptr);
    host::setHostRoot("");
    host::setRegistry(nullptr);
    host::setPrivilegeHeldForTests(host::Privilege::kBackup, -1);
  }
  // Calling it again for the same SID replaces the path, which the profile folder test relies on.
  void profile(const std::u16string& sid, const std::u16string& path) {
    const std::u16string key = std::u16string(REG_PROFILE_LIST_KEY) + u"\\" + sid;
    ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, key));
    ASSERT_EQ(0u, host::regSetString(RegHive::LocalMachine, key, u"ProfileImagePath", path));
  }
  // Turns a path below C:\qelm.sys into its place on the host, where C: is the directory c of the
  // temporary one.
  std::string linux(const std::string& below) const { return dir_.path() + "/c/qelm.sys/" + below; }
  // The "Name" value saved in a staging file, "" when the file is missing
  // or is no saved key.
  std::u16string savedName(const std::string& below) {
    std::string bytes;
    if (host::readFile(linux(below), &bytes) != 0) return u"";
    host::RegKeyImage image;
    // image[0] is the saved key itself, and its first value is the "Name" written by the
    // constructor.
    if (host::regDecodeHive(bytes.data(), bytes.size(), &image) != 0 || image[0].values.empty()) return u"";
    return host::regDecodeString(image[0].values[0].second);
  }
  bool exists(const std::string& below) {
    struct stat st;
    // lstat looks at the entry itself, so a dangling link would count as existing too.
    return host::fileSystem().lstat(linux(below), &st) == 0;
  }

  qeltest::TempDir dir_;
  host::FileRegistry reg_;
  host::VolumeTable volumes_;
};

// The x: of the given path does not survive: with true as first argument the directories come out
// on C:. The returned text is a pattern or a path depending on the set, \* for a group of hives
// and the file itself for a single one.
TEST_F(RegistryBackupTest, HiveSetLayout) {
  RegistryDirs dirs;
  ASSERT_EQ(RC_OK, NTmkRegistryDirPath(true, u"x:\\qelm.sys", u"\\Registry", &dirs));
  const std::u16string computer = host::computerName();
  EXPECT_EQ(u"C:\\qelm.sys\\Registry\\" + computer, dirs.computerRoot);
  EXPECT_TRUE(dirs.currentUser.empty());  // the tests run as root, the local system
  const std::string base = "Registry/" + host::toUtf8(computer) + "/";
  // A log file beside the hive belongs to an older save and must be gone once the new hive is
  // written.
  ASSERT_EQ(0u, host::replaceFileContents(linux(base + "Machine/Sam.log"), "stale"));

  std::u16string last;
  ASSERT_EQ(RC_OK, NTBackupRegistry(REG_HIVE_ALL, dirs, &last));
  EXPECT_EQ(dirs.computerRoot + u"\\*", last);
  const std::pair<const char*, const char16_t*> files[] = {
      {"Machine/Software", u"SOFTWARE"},     {"Machine/System", u"SYSTEM"},
      {"Machine/Security", u"SECURITY"},     {"Machine/Sam", u"SAM"},
      {"Users/Default", u".DEFAULT"},        {"Users/alice/S-1-5-21-1", u"S-1-5-21-1"},
      {"Users/DEFAULT.user/S-1-5-21-2", u"S-1-5-21-2"},
  };
  for (const auto& [file, name] : files) EXPECT_EQ(name, savedName(base + file)) << file;
  EXPECT_FALSE(exists(base + "Machine/Sam.log"));
  // The classes key has no profile: no directory, no error.
  std::vector<std::string> users;
  std::unique_ptr<host::DirReader> d;
  ASSERT_EQ(0u, host::fileSystem().openDir(linux(base + "Users"), &d));
  std::string entry;
  while (d->next(&entry) == 0) users.push_back(entry);
  // Directory order is not defined, so the names are sorted. Sorting is by byte: 'E' comes before
  // 'e' and capitals before small letters, which gives DEFAULT.user, Default, alice.
  std::sort(users.begin(), users.end());
  EXPECT_EQ((std::vector<std::string>{"DEFAULT.user", "Default", "alice"}), users);

  struct Pattern {
    uint32_t set;
    std::u16string last;
  };
  const Pattern patterns[] = {
      {REG_HIVE_USERS, dirs.users + u"\\*"},
      {REG_HIVE_MACHINE, dirs.machine + u"\\*"},
      {REG_HIVE_SYSTEM, dirs.machine + u"\\System"},
  };
  for (const auto& p : patterns) {
    ASSERT_EQ(RC_OK, NTBackupRegistry(p.set, dirs, &last));
    EXPECT_EQ(p.last, last);
  }
}

TEST_F(RegistryBackupTest, UnreadableHiveNeedsTheBackupPrivilegeAndKeepsItsAccess) {
  RegistryDirs dirs;
  ASSERT_EQ(RC_OK, NTmkRegistryDirPath(false, u"C:\\qelm.sys", u"\\Registry", &dirs));
  const std::string base = "Registry/" + host::toUtf8(host::computerName()) + "/";
  qeltest::FaultyFileSystem fs;
  // SAM refuses the process as its DACL would.
  fs.failFrom(qeltest::FsOp::kAccess, 1, host::kErrAccessDenied, "/HKLM/sam");

  host::setPrivilegeHeldForTests(host::Privilege::kBackup, 0);
  std::u16string last;
  // The hives are saved in a fixed order and the first failure ends the run: Security is already
  // there, Sam fails and the default user's hive is not reached.
  EXPECT_EQ(RC_REG_KEY_NOT_SAVED, NTBackupRegistry(REG_HIVE_MACHINE | REG_HIVE_DEFAULT, dirs, &last));
  EXPECT_EQ(u"SECURITY", savedName(base + "Machine/Security"));
  EXPECT_FALSE(exists(base + "Machine/Sam"));
  EXPECT_FALSE(exists(base + "Users/Default"));  // not tried after the failure

  host::setPrivilegeHeldForTests(host::Privilege::kBackup, 1);
  // The access check still fails here; with the privilege held, the hive is saved in spite of it.
  EXPECT_EQ(RC_OK, NTBackupRegistry(REG_HIVE_MACHINE | REG_HIVE_DEFAULT, dirs, &last));
  EXPECT_EQ(u"SAM", savedName(base + "Machine/Sam"));
  // Getting at SAM must not be done by altering it, so no changing operation may have touched the
  // registry's files. The search is case-sensitive: it matches the source directory "registry" but
  // not the staged "Registry".
  for (qeltest::FsOp op : {qeltest::FsOp::kChange, qeltest::FsOp::kRename, qeltest::FsOp::kXattr,
                           qeltest::FsOp::kRemove, qeltest::FsOp::kWrite}) {
    for (const auto& path : fs.paths(op)) EXPECT_EQ(std::string::npos, path.find("/registry/")) << path;
  }
}

// This form reports each save to a callback, with state 0 before it, then 1 on success or 2 on
// failure. SAM's failure ends the run, so nothing under HKEY_USERS is announced, and the code
// differs from the one the other form returns.
TEST_F(RegistryBackupTest, PreparedDriveFormTellsEachSave) {
  RegistryDirs dirs;
  ASSERT_EQ(RC_OK, NTmkRegistryDirPath(false, u"C:\\qelm.sys", u"\\Registry", &dirs));
  qeltest::FaultyFileSystem fs;
  fs.failFrom(qeltest::FsOp::kAccess, 1, host::kErrAccessDenied, "/HKLM/sam");
  host::setPrivilegeHeldForTests(host::Privilege::kBackup, 0);
  std::vector<std::string> told;
  std::vector<std::u16string> created;
  const RegistryProgress progress = [&](const char* root, const std::u16string& key, const std::u16string& file,
                                        RegSaveState state) {
    EXPECT_FALSE(file.empty());
    told.push_back(std::string(root) + "\\" + host::toUtf8(key) + " " + std::to_string(state));
  };
  EXPECT_EQ(RC_SYSTEM_ERROR, NTBackupRegistry(REG_HIVE_ALL, dirs, &created, progress));
  EXPECT_EQ((std::vector<std::string>{"HKEY_LOCAL_MACHINE\\SOFTWARE 0", "HKEY_LOCAL_MACHINE\\SOFTWARE 1",
                                      "HKEY_LOCAL_MACHINE\\SYSTEM 0", "HKEY_LOCAL_MACHINE\\SYSTEM 1",
                                      "HKEY_LOCAL_MACHINE\\SECURITY 0", "HKEY_LOCAL_MACHINE\\SECURITY 1",
                                      "HKEY_LOCAL_MACHINE\\SAM 0", "HKEY_LOCAL_MACHINE\\SAM 2"}),
            told);
  // Sam is listed although its save failed, so an entry in created does not prove that a complete
  // file exists.
  EXPECT_EQ((std::vector<std::u16string>{dirs.machine + u"\\Software", dirs.machine + u"\\System",
                                         dirs.machine + u"\\Security", dirs.machine + u"\\Sam"}),
            created);

  host::setPrivilegeHeldForTests(host::Privilege::kBackup, 1);
  told.clear();
  created.clear();
  // Only the hives with a profile are announced. The default user's hive has a flag of its own,
  // and the _Classes key is passed over.
  EXPECT_EQ(RC_OK, NTBackupRegistry(REG_HIVE_USERS, dirs, &created, progress));
  EXPECT_EQ((std::vector<std::string>{"HKEY_USERS\\S-1-5-21-1 0", "HKEY_USERS\\S-1-5-21-1 1",
                                      "HKEY_USERS\\S-1-5-21-2 0", "HKEY_USERS\\S-1-5-21-2 1"}),
            told);
}

TEST_F(RegistryBackupTest, ProfileFolderLeavingTheUsersDirectoryFailsTheUsers) {
  RegistryDirs dirs;
  ASSERT_EQ(RC_OK, NTmkRegistryDirPath(false, u"C:\\qelm.sys", u"\\Registry", &dirs));
  // The folder name is what follows the last separator, and a slash counts like a backslash. These
  // paths yield "..", an empty name and ".", none of which names a directory of its own below
  // Users.
  for (const char16_t* path : {u"C:\\Users\\..", u"C:\\Users\\", u"C:/Users/."}) {
    profile(u"S-1-5-21-2", path);
    std::u16string last;
    EXPECT_EQ(RC_SYSTEM_ERROR, NTBackupRegistry(REG_HIVE_USERS, dirs, &last)) << host::toUtf8(path);
    EXPECT_FALSE(exists("Registry/S-1-5-21-2"));
    // Users\..\S-1-5-21-2 would come out here, beside the Users directory instead of in it.
    EXPECT_FALSE(exists("Registry/" + host::toUtf8(host::computerName()) + "/S-1-5-21-2"));
  }
}

// In the hive list a value's name is the key and its data is the device path of the hive's file.
// The staged path is the two joined below W2KReg, which is why SYSTEM appears in it twice. The
// first result has no drive letter, and the second is the pattern to use below it.
TEST_F(RegistryBackupTest, HiveListLayout) {
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, host::kRegHiveListKey));
  auto hive = [&](const std::u16string& name, const std::u16string& file) {
    ASSERT_EQ(0u, host::regSetString(RegHive::LocalMachine, host::kRegHiveListKey, name, file));
  };
  hive(u"\\REGISTRY\\MACHINE\\SYSTEM", u"\\Device\\HarddiskVolume1\\Windows\\System32\\config\\SYSTEM");
  hive(u"\\REGISTRY\\USER\\S-1-5-21-1", u"\\Device\\HarddiskVolume1\\Users\\alice\\NTUSER.DAT");
  hive(u"\\REGISTRY\\MACHINE\\HARDWARE", u"");  // no file: nothing staged
  // The whole W2KReg tree is rebuilt on each run, so a directory from an earlier one may not
  // remain.
  ASSERT_EQ(0u, host::makeDirs(linux("W2KReg/old")));
  ASSERT_EQ(0u, host::replaceFileContents(linux("W2KReg/old/file"), "from an earlier run"));

  std::u16string hl, ll;
  ASSERT_EQ(RC_OK, regBackupWin2kReg(&hl, &ll));
  EXPECT_EQ(u"\\qelm.sys\\W2KReg", hl);
  EXPECT_EQ(u"\\*", ll);
  EXPECT_EQ(u"SYSTEM",
            savedName("W2KReg/REGISTRY/MACHINE/SYSTEM/Device/HarddiskVolume1/Windows/System32/config/SYSTEM"));
  EXPECT_EQ(u"S-1-5-21-1",
            savedName("W2KReg/REGISTRY/USER/S-1-5-21-1/Device/HarddiskVolume1/Users/alice/NTUSER.DAT"));
  EXPECT_FALSE(exists("W2KReg/REGISTRY/MACHINE/HARDWARE"));
  EXPECT_FALSE(exists("W2KReg/old"));
}

// ProcessRegistryEntry works out the key from the staging path itself, so it demands REGISTRY,
// then MACHINE in exactly that case, the key and a file below it. Parent steps are refused with
// either kind of separator. A well-formed path to a key that does not exist gets past these checks
// and fails as a save instead.
TEST_F(RegistryBackupTest, StagingPathsOutsideTheLayoutAreRefused) {
  const std::u16string root = u"C:\\qelm.sys";
  const std::u16string layout = root + u"\\W2KReg";
  struct Case {
    std::u16string path;
    int rc;
  };
  const Case cases[] = {
      {layout + u"\\REGISTRY\\MACHINE\\SYSTEM\\Device\\x\\SYSTEM", RC_OK},
      {layout + u"\\REGISTRY\\Machine\\SYSTEM\\Device\\x\\SYSTEM", RC_INVALID_PARM},  // case counts
      {layout + u"\\REGISTRY\\OTHER\\SYSTEM\\Device\\x\\SYSTEM", RC_INVALID_PARM},
      {layout + u"\\REGISTRY\\MACHINE\\SYSTEM", RC_INVALID_PARM},  // no file after the key
      {layout + u"\\REGISTRY\\MACHINE\\SYSTEM\\..\\..\\..\\..\\etc\\x", RC_INVALID_PARM},
      {layout + u"\\REGISTRY\\MACHINE\\SYSTEM\\a/../../../../x", RC_INVALID_PARM},
      {layout + u"\\REGISTRY\\MACHINE\\NOSUCHKEY\\Device\\x\\F", RC_REG_KEY_NOT_SAVED},
      {u"C:\\x", RC_INVALID_PARM},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rc, ProcessRegistryEntry(root, c.path)) << host::toUtf8(c.path);
  }
  EXPECT_FALSE(exists("../etc"));
  // This is C:\x, the target of the last case, which lies outside the staging root.
  EXPECT_FALSE(exists("../x"));
}

}  // namespace
