// The snapshot helpers: which provider the registry names for a feature,
// the snapshot cache directory's excludes (added once per volume), the
// client cache directory, the hardware provider's settings with its stored
// password deciphered under the recorded derivation, and the co-operating
// product's dismount through a fake shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/host_root.h"
#include "host/registry.h"
#include "host/system_facts.h"
#include "host/volumes.h"
#include "options/ie_list.h"
#include "options/mx_pattern.h"
#include "options/opt_block.h"
#include "platform/client_dirs.h"
#include "platform/os_version.h"
#include "snapshot/brv_helper.h"
#include "snapshot/snap_cache_dir.h"
#include "snapshot/snap_provider.h"
#include "snapshot/snap_vol_list.h"
#include "support/temp_dir.h"

namespace {

using host::RegHive;

// Each UTF-16 unit is cut to one char, so this is correct only for ASCII text.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class SnapHelpersTest : public ::testing::Test {
 protected:
  SnapHelpersTest() : reg_(dir_.path() + "/registry") {
    host::setRegistry(&reg_);
    // Drive C is mapped to the folder c in the temporary directory, so a path such as C:\qel in a
    // test lands in c/qel there.
    volumes_.setDrive(u'C', dir_.path() + "/c");
    host::setVolumes(&volumes_);
    EXPECT_EQ(0u, host::makeDirs(dir_.path() + "/c", 0700));
  }
  ~SnapHelpersTest() override {
    // The process-wide pointers refer to members of this fixture, so they are cleared before those
    // members are destroyed. The version resets undo what a single test may have changed.
    host::setVolumes(nullptr);
    host::setRegistry(nullptr);
    host::resetWindowsVersion();
    psResetOsVersion();
  }
  void setString(const char16_t* key, const char16_t* name, const std::u16string& value) {
    // The key may exist from an earlier call; creating it again has to succeed, because tests
    // write several values under one key.
    ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, key));
    ASSERT_EQ(0u, host::regSetString(RegHive::LocalMachine, key, name, value));
  }
  void setDword(const char16_t* key, const char16_t* name, uint32_t value) {
    ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, key));
    ASSERT_EQ(0u, host::regSetDword(RegHive::LocalMachine, key, name, value));
  }
  // A text value whose UTF-16LE bytes are exactly these (a terminator
  // after them).
  void setRawText(const char16_t* key, const char16_t* name, std::vector<uint8_t> bytes) {
    ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, key));
    bytes.push_back(0);
    bytes.push_back(0);
    // The bytes are stored under the text type although they need not form readable text, which is
    // how the enciphered value reaches its reader.
    ASSERT_EQ(0u, reg_.setValue(RegHive::LocalMachine, key, name, host::RegValue{host::kRegSz, bytes}));
  }
  // dir_ must stay ahead of reg_, since the registry's constructor argument is built from the
  // directory's path and members are initialised in this order.
  qeltest::TempDir dir_;
  host::FileRegistry reg_;
  host::VolumeTable volumes_;
};

// One registry fixture per row: the provider and legacy answers for a
// feature, as the Snapshot key's values say.
TEST_F(SnapHelpersTest, ProviderAndLegacyAnswersFollowTheSnapshotKey) {
  // The provider's own value decides when it is present: a legacy "lvsa" alone gives provider 1,
  // but with "Other" in LVSAProvider the provider is 0 while legacy stays 1. The code and the two
  // outputs are independent, so a legacy value that is too long returns an error and still leaves
  // provider 1.
  struct Row {
    const char* what;
    const char16_t* lvsaProvider;  // null: no value
    const char16_t* legacy;        // "Image" or "OFS" by feature; null: none
    bool keyExists;
    int feature, provider;
    int rc, providerOut, legacyOut;
  } rows[] = {
      {"no key", nullptr, nullptr, false, 1, 1, 0, 0, 0},
      {"legacy lvsa, lower case, alone", nullptr, u"lvsa", true, 1, 1, 0, 1, 1},
      {"legacy LVSA, provider elsewhere", u"Other", u"LVSA", true, 1, 1, 0, 0, 1},
      {"provider LVSA, no legacy", u"LVSA", nullptr, true, 0, 0, 0, 1, 0},
      {"legacy not LVSA", nullptr, u"None", true, 0, 1, 0, 0, 0},
      // A value too long for its buffer is a read error: the query goes on
      // to the legacy value and then answers the failure.
      {"provider value too long", u"LVSA-and-more", u"LVSA", true, 1, 1, RC_SNAP_HELPER_FAILED, 0, 1},
      {"legacy value too long", u"LVSA", u"LVSA-and-more", true, 1, 1, RC_SNAP_HELPER_FAILED, 1, 0},
      {"unchecked provider", nullptr, nullptr, false, 1, SNAP_PROVIDER_UNCHECKED, 0, 5, 0},
      {"unknown provider", u"LVSA", nullptr, true, 1, 7, RC_SNAP_HELPER_FAILED, 0, 0},
  };
  for (const Row& r : rows) {
    // The rows share one registry, so the key is removed first and a row's values cannot leak into
    // the next.
    reg_.deleteKey(RegHive::LocalMachine, kSnapshotProviderKey);
    if (r.keyExists) {
      ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, kSnapshotProviderKey));
    }
    if (r.lvsaProvider != nullptr) setString(kSnapshotProviderKey, u"LVSAProvider", r.lvsaProvider);
    if (r.legacy != nullptr) setString(kSnapshotProviderKey, r.feature == 1 ? u"Image" : u"OFS", r.legacy);
    // The other feature's legacy value never counts.
    if (r.keyExists) setString(kSnapshotProviderKey, r.feature == 1 ? u"OFS" : u"Image", u"LVSA");
    // Neither output is ever expected to be 99, so a row passes only when the query writes both,
    // on failure too.
    int provider = 99, legacy = 99;
    EXPECT_EQ(r.rc, psQuerySnapshotProviderForFeature(r.feature, r.provider, &provider, nullptr, &legacy)) << r.what;
    EXPECT_EQ(r.providerOut, provider) << r.what;
    EXPECT_EQ(r.legacyOut, legacy) << r.what;
  }
}

TEST_F(SnapHelpersTest, VssNeedsItsServiceAndAWindowsThatHasIt) {
  int provider = 9, legacy = 9;
  EXPECT_EQ(RC_SNAP_SERVICE_MISSING, psQuerySnapshotProviderForFeature(0, SNAP_PROVIDER_VSS, &provider, nullptr, &legacy));
  // The failure overwrites the earlier 9 with 0, so a caller does not go on with an old provider.
  EXPECT_EQ(0, provider);
  // The service's registry key is enough to count as installed; the test writes no value under it.
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Services\\VSS"));
  EXPECT_EQ(0, psQuerySnapshotProviderForFeature(0, SNAP_PROVIDER_VSS, &provider, nullptr, &legacy));
  EXPECT_EQ(SNAP_PROVIDER_VSS, provider);
  EXPECT_EQ(0, legacy);
  host::WindowsVersion xp;
  xp.major = 5;
  xp.minor = 1;
  host::setWindowsVersion(xp);
  // The client's own idea of the system version is reset after the change, so that the next query
  // works from 5.1.
  psResetOsVersion();
  // The service key is still there, so this refusal comes from the version alone.
  EXPECT_EQ(RC_SNAP_VSS_UNSUPPORTED, psQuerySnapshotProviderForFeature(1, SNAP_PROVIDER_VSS, &provider, nullptr, &legacy));
  EXPECT_EQ(0, provider);
}

TEST_F(SnapHelpersTest, CachePathHasOneBackslashAndRefusesWhatDoesNotFit) {
  qsChar out[64];
  for (const char16_t* volume : {u"D:", u"D:\\"}) {
    ASSERT_EQ(0, psBuildSnapshotCacheExcludePath(volume, out, 64));
    EXPECT_EQ(std::u16string(u"D:\\qlnlvsacache"), out);
  }
  EXPECT_EQ(RC_NO_MEMORY, psBuildSnapshotCacheExcludePath(u"D:", out, 15));  // 15 characters, no room for the end
  // "D:\" has 3 characters and the directory name 12, so 15 plus the terminator just fit into 16.
  EXPECT_EQ(0, psBuildSnapshotCacheExcludePath(u"D:", out, 16));
  EXPECT_EQ(RC_INVALID_PARM, psBuildSnapshotCacheExcludePath(nullptr, out, 64));
  // The name alone has 12 characters and needs 13 with its terminator.
  EXPECT_EQ(RC_NO_MEMORY, psGetSnapshotCacheFixedDir(out, 12));
  EXPECT_EQ(0, psGetSnapshotCacheFixedDir(out, 13));
  EXPECT_EQ(std::u16string(u"qlnlvsacache"), out);
  EXPECT_EQ(RC_INVALID_PARM, psGetSnapshotCacheFixedDir(nullptr, 13));
}

// The generated excludes of a volume: each statement once however often
// the volume's snapshot asks, each volume its own, the set's statement
// source as it was afterwards.
TEST_F(SnapHelpersTest, CacheExcludesAreAddedOncePerVolume) {
  auto block = std::make_unique<optStruct>();
  optStruct* opt = optInitClient(block.get(), ctCLBackup);
  ASSERT_EQ(1, opt->initialised);
  ieListSet* set = mxGetIEListSet(opt);
  ASSERT_NE(set, nullptr);
  // A known tag is set first, so the check after the calls can tell whether they put it back.
  mxSetIESourceTag(set, 0);
  // Directory excludes are held as patterns, so each one is turned back into text to be compared.
  // The buffer size is passed in bytes, two per character, and case is ignored, so entries for
  // "C:" and "c:" would both be counted.
  auto dirs = [&](const std::u16string& text) {
    int n = 0;
    std::u16string buf(IE_PATTERN_TEXT_CHARS, u'\0');
    for (const DirExclEntry* e = set->dirExList; e != nullptr; e = e->next)
      if (mxPatternToText(e->pattern, buf.data(), buf.size() * 2) == 0 && StriCmp(buf.c_str(), text.c_str()) == 0) ++n;
    return n;
  };
  // File excludes are compared by their raw text, and only archive excludes count, so includes and
  // statements for other functions with the same text do not disturb the number.
  auto archives = [&](const std::u16string& text) {
    int n = 0;
    for (const InclExclEntry* e = set->fileInExList; e != nullptr; e = e->next)
      if (e->modeIE == IE_EXCLUDE && e->funcIE == FUNC_IE_ARCHIVE && e->rawText != nullptr &&
          StriCmp(e->rawText, text.c_str()) == 0)
        ++n;
    return n;
  };
  // Three of the four spellings name drive C, with and without the backslash and in lower case.
  // They must leave one directory and one archive exclude between them, and E: adds its own pair.
  for (const char16_t* volume : {u"C:", u"C:\\", u"c:", u"E:"}) EXPECT_EQ(0, psBuildSnapshotCacheExclList(opt, volume, 8));
  EXPECT_EQ(1, dirs(u"C:\\qlnlvsacache"));
  EXPECT_EQ(1, archives(u"C:\\qlnlvsacache\\...\\*"));
  EXPECT_EQ(1, dirs(u"E:\\qlnlvsacache"));
  EXPECT_EQ(1, archives(u"E:\\qlnlvsacache\\...\\*"));
  // This covers the whole directory list, so an exclude from another source would fail here too.
  for (const DirExclEntry* e = set->dirExList; e != nullptr; e = e->next) EXPECT_EQ(PS_SNAP_CACHE_EXCL_SOURCE, e->sourceIndex);
  EXPECT_EQ(0u, mxGetIESourceTag(set));
  int found = 0;
  // Finding no duplicate is a success with found set to 0; the error code is kept for bad
  // arguments such as the null text below.
  EXPECT_EQ(0, psCheckDupSnapshotCacheExclList(set, FUNC_IE_DIR, u"F:\\qlnlvsacache", &found));
  EXPECT_EQ(0, found);
  EXPECT_EQ(RC_INVALID_PARM, psCheckDupSnapshotCacheExclList(set, FUNC_IE_DIR, nullptr, &found));
  EXPECT_EQ(RC_INVALID_PARM, psBuildSnapshotCacheExclList(opt, nullptr, 8));
  // The options are released before the unique_ptr frees the block they were set up in.
  optDeleteOptions(opt);
}

TEST_F(SnapHelpersTest, ClientCacheDirectoryWithAndWithoutItsValue) {
  qsChar buf[128];
  // Without the registry value the answer is a relative directory and the code is still 0.
  EXPECT_EQ(0, psGetCacheDirPath(buf, 128));
  EXPECT_EQ(std::u16string(u".\\cache"), buf);
  // The stored path ends in a backslash here and does not below; in both cases exactly one stands
  // before "cache".
  setString(kBackupClientKey, u"Path", u"C:\\Program Files\\Client\\");
  EXPECT_EQ(0, psGetCacheDirPath(buf, 128));
  EXPECT_EQ(std::u16string(u"C:\\Program Files\\Client\\cache"), buf);
  setString(kBackupClientKey, u"Path", u"C:\\qel");
  EXPECT_EQ(0, psGetCacheDirPath(buf, 128));
  EXPECT_EQ(std::u16string(u"C:\\qel\\cache"), buf);
  // A value that does not fit the buffer is not used.
  EXPECT_EQ(0, psGetCacheDirPath(buf, 10));
  // The joined path C:\qel\cache needs 13 characters with its terminator, more than the 10 given,
  // while the fallback needs 8 and fits.
  EXPECT_EQ(std::u16string(u".\\cache"), buf);

  // None of the parent directories exist yet, so the call has to create the whole chain.
  EXPECT_EQ(0, psCreateCacheDir(u"C:\\qel\\cache\\deep"));
  struct stat st {};
  EXPECT_EQ(0u, host::fileSystem().stat(dir_.path() + "/c/qel/cache/deep", &st));
  EXPECT_EQ(0, psCreateCacheDir(u"C:\\qel\\cache\\deep"));  // there already
  // A plain file stands where a parent directory would be needed, so the directory below it cannot
  // be made.
  dir_.write("c/file", "x");
  EXPECT_EQ(RC_SUBFILE_DIR, psCreateCacheDir(u"C:\\file\\below"));
  EXPECT_EQ(RC_SUBFILE_DIR, psCreateCacheDir(u""));
}

// The cipher texts were made outside the program (MD5 of the pass phrase's
// UTF-16LE bytes as the RC4 key, over the password's UTF-16LE bytes):
//   key(default phrase) 5b16ed974bc1d35140d503d3e5fc0a3e
//   "Passw0rd!" -> 32f1b8beb886f45a841e60ada83fc8b036de
//   key("a-custom-pass-phrase") 04962cdc9b58f59d74c2806f23b43145
//   "Passw0rd!" -> 012c2158dc8f4a6908590f00183ef24b921f
const std::vector<uint8_t> kCipherDefault = {0x32, 0xf1, 0xb8, 0xbe, 0xb8, 0x86, 0xf4, 0x5a, 0x84,
                                             0x1e, 0x60, 0xad, 0xa8, 0x3f, 0xc8, 0xb0, 0x36, 0xde};
const std::vector<uint8_t> kCipherCustom = {0x01, 0x2c, 0x21, 0x58, 0xdc, 0x8f, 0x4a, 0x69, 0x08,
                                            0x59, 0x0f, 0x00, 0x18, 0x3e, 0xf2, 0x4b, 0x92, 0x1f};

// Two bytes make one UTF-16 unit, low byte first, so 0x32, 0xf1 becomes 0xf132 and 18 bytes become
// 9 units. A single byte left over at the end would be dropped.
std::vector<qsChar> units(const std::vector<uint8_t>& bytes) {
  std::vector<qsChar> out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(static_cast<qsChar>(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

TEST_F(SnapHelpersTest, StoredPasswordDeciphersUnderTheKeySet) {
  qsChar plain[64];
  // The odd starting value makes the 0 below show that the failing call wrote the length.
  uint32_t length = 77;
  const std::vector<qsChar> cipher = units(kCipherDefault);
  // No key set: an error, and nothing that reads as a password.
  EXPECT_EQ(RC_SNAP_HELPER_FAILED, DecryptICATPass(cipher.data(), cipher.size(), plain, 64, &length));
  EXPECT_EQ(0u, length);
  EXPECT_EQ(0, plain[0]);
  // An empty key is enough: while it has no pass phrase value, the default phrase is used.
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, kVssKeySetKey));
  // The cipher's length is given in 16-bit units, not bytes, like the length that comes back.
  ASSERT_EQ(0, DecryptICATPass(cipher.data(), cipher.size(), plain, 64, &length));
  EXPECT_EQ(9u, length);
  EXPECT_EQ(std::u16string(u"Passw0rd!"), plain);
  // The key set's own pass phrase replaces the default.
  setString(kVssKeySetKey, kVssKeySetPassPhraseValue, u"a-custom-pass-phrase");
  const std::vector<qsChar> custom = units(kCipherCustom);
  ASSERT_EQ(0, DecryptICATPass(custom.data(), custom.size(), plain, 64, &length));
  EXPECT_EQ(std::u16string(u"Passw0rd!"), plain);
  // The plain text has 9 characters and needs a tenth place for its terminator, so a buffer of 9
  // is refused.
  EXPECT_EQ(RC_SNAP_HELPER_FAILED, DecryptICATPass(custom.data(), custom.size(), plain, 9, &length));
}

TEST_F(SnapHelpersTest, ProviderSettingsWithTheirDefaults) {
  psOmbrantInfo info;
  // Without the provider's key there are no settings to read, which is an error and not a set of
  // defaults.
  EXPECT_EQ(RC_SNAP_HELPER_FAILED, psGetOziOmbrantInfo(&info));
  setString(kOmbrantProviderKey, u"cimomHost", u"cim.example");
  setDword(kOmbrantProviderKey, u"cimomPort", 5989);
  setString(kOmbrantProviderKey, u"username", u"admin");
  setRawText(kOmbrantProviderKey, u"secret", kCipherDefault);
  setDword(kOmbrantProviderKey, u"usingSSL", 1);
  // Without the key set the password stays empty and the code says why;
  // the other values are read all the same.
  EXPECT_EQ(RC_SNAP_HELPER_FAILED, psGetOziOmbrantInfo(&info));
  EXPECT_EQ(std::u16string(u"cim.example"), info.cimomHost);
  EXPECT_EQ(0, info.password[0]);
  EXPECT_EQ(1u, info.usingSSL);
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, kVssKeySetKey));
  // Rates from 1 to 100 are kept as stored. A missing value, 0 and 101 become 50, so the rows
  // touch both ends of the range from inside and outside.
  struct Rate {
    bool set;
    uint32_t value, expected;
  } rates[] = {{false, 0, 50}, {true, 0, 50}, {true, 101, 50}, {true, 100, 100}, {true, 1, 1}};
  for (const Rate& r : rates) {
    // The first row needs the value to be absent, and deleting one that was never written does no
    // harm.
    if (r.set) setDword(kOmbrantProviderKey, u"backgroundCopy", r.value);
    else reg_.deleteValue(RegHive::LocalMachine, kOmbrantProviderKey, u"backgroundCopy");
    ASSERT_EQ(0, psGetOziOmbrantInfo(&info));
    EXPECT_EQ(r.expected, info.copyRate) << r.set << " " << r.value;
  }
  EXPECT_EQ(5989u, info.cimomPort);
  EXPECT_EQ(std::u16string(u"admin"), info.username);
  EXPECT_EQ(std::u16string(u"Passw0rd!"), info.password);
  // No such password was stored, so it must read as empty and leave the result at 0.
  EXPECT_EQ(0, info.trustPassword[0]);
  // The structure now holds the password in plain text, so it is wiped as soon as the checks are
  // done.
  psWipeOmbrantInfo(&info);
  EXPECT_EQ(0, info.password[0]);
}

// The fake shell sits where the installation keeps the real one; what it
// printed (standard output and error) lands in the log the client opened.
class BrevantShellTest : public SnapHelpersTest {
 protected:
  void SetUp() override {
    // This is the place that C:\Brevant, the InstallPath written below, resolves to through the
    // drive table.
    const std::string install = dir_.path() + "/c/Brevant";
    ASSERT_EQ(0u, host::makeDirs(install + "/shell", 0700));
    std::ifstream in(QEL_FAKE_BREVANT_SHELL_BIN, std::ios::binary);
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    dir_.write("c/Brevant/shell/BrevantShell.exe", bytes);
    // The bytes are written as an ordinary file, so the right to execute has to be added before
    // the client can start it.
    ASSERT_EQ(0, ::chmod((install + "/shell/BrevantShell.exe").c_str(), 0700));
    setString(u"SOFTWARE\\OZI\\Brevant", u"InstallPath", u"C:\\Brevant");
    // The client's log goes below TMPDIR, so pointing it into the fixture's directory lets log()
    // read it and lets it vanish with the test.
    setenv("TMPDIR", (dir_.path() + "/c/tmp").c_str(), 1);
    ASSERT_EQ(0u, host::makeDirs(dir_.path() + "/c/tmp", 0700));
  }
  void TearDown() override {
    // Environment variables belong to the process, so they are removed before another test can see
    // them.
    unsetenv("QEL_FAKE_SHELL_EXIT");
    unsetenv("TMPDIR");
  }
  std::string log() { return dir_.read("c/tmp/QLN/log/Mount.log"); }
};

TEST_F(BrevantShellTest, MountPointArrivesAsOneArgumentAndOnlyTenIsSuccess) {
  int rc = -5;
  // instance() hands over ownership, hence the unique_ptr. On success it also overwrites rc, which
  // starts at -5, with 0.
  std::unique_ptr<psBrevantHlpr> helper(psBrevantHlpr::instance(&rc));
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(0, rc);
  EXPECT_EQ(u"C:\\Brevant", helper->installDir());
  // The spaces, quotes and shell signs would split or change the text if a command line were
  // parsed on the way. It must come out whole as argument 5.
  const std::u16string mountPoint = u"C:\\mnt\\my \"odd\" disk; rm -rf x & $(y)";
  ASSERT_EQ(0, helper->disMountBrvVolume(mountPoint.c_str()));
  EXPECT_EQ("arg 1 [-c]\narg 2 [mount]\narg 3 [del]\narg 4 [-target]\narg 5 [" + narrow(mountPoint) +
                "]\narg 6 [-force]\nstderr line\n",
            log());
  // Exit code 10 is the success, and 0 counts as a failure. The helper passes other codes such as
  // 3 through, while brvEndOffloadMount turns them into one general failure.
  struct Exit {
    const char* code;
    int helperRc, endRc;
  } exits[] = {{"10", 0, 0}, {"0", RC_SNAP_HELPER_FAILED, RC_SNAP_HELPER_FAILED}, {"3", 3, RC_SNAP_HELPER_FAILED}};
  for (const Exit& e : exits) {
    setenv("QEL_FAKE_SHELL_EXIT", e.code, 1);
    EXPECT_EQ(e.helperRc, helper->disMountBrvVolume(u"C:\\mnt")) << e.code;
    EXPECT_EQ(e.endRc, brvEndOffloadMount(u"C:\\mnt")) << e.code;
  }
  EXPECT_EQ(RC_BRV_NO_MOUNT_POINT, helper->disMountBrvVolume(nullptr));
  // The helper names the missing mount point with a code of its own; the outer function folds that
  // into the general failure as well.
  EXPECT_EQ(RC_SNAP_HELPER_FAILED, brvEndOffloadMount(nullptr));
}

TEST_F(BrevantShellTest, WithoutTheProductNoHelper) {
  // The shell program is still on disk, so it is the missing registry key that makes the product
  // count as absent.
  reg_.deleteKey(RegHive::LocalMachine, u"SOFTWARE\\OZI\\Brevant");
  int rc = 0;
  EXPECT_EQ(nullptr, psBrevantHlpr::instance(&rc));
  EXPECT_EQ(PS_BREVANT_NOT_FOUND, rc);
  // This code comes through unchanged, unlike the failures of the dismount itself, so a caller can
  // tell an absent product from a failed dismount.
  EXPECT_EQ(PS_BREVANT_NOT_FOUND, brvEndOffloadMount(u"C:\\mnt"));
}

}  // namespace
