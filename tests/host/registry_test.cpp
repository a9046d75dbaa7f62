/*
 * Tests the file-backed registry store: typed values, lookup without regard to case, key creation
 * and deletion, and what happens when the disk, the file system or a second process interferes.
 * Each test works in a fresh temporary directory, through reg_ for the store's own operations and
 * through the typed helper functions, which use the registry that the fixture installs. Some tests
 * go below that interface and read or damage the values file of a key directly, so they depend on
 * the store's directory layout: the hive name, then the key names in lower case.
 */
#include "host/registry.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "host/win_error.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using host::RegHive;

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() : reg_(dir_.path() + "/registry") { host::setRegistry(&reg_); }
  // Runs before the members are destroyed, so the installed pointer is cleared while reg_ still
  // exists.
  ~RegistryTest() override { host::setRegistry(nullptr); }
  qeltest::TempDir dir_;
  host::FileRegistry reg_;
};

constexpr char16_t kKey[] = u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\BackupClient";

TEST_F(RegistryTest, TypedValuesRoundTrip) {
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, kKey));
  EXPECT_EQ(0u, host::regSetString(RegHive::LocalMachine, kKey, u"Path", u"C:\\Program Files\\qel"));
  // The four bytes all differ, so a mistake in byte order would change the number read back.
  EXPECT_EQ(0u, host::regSetDword(RegHive::LocalMachine, kKey, u"Count", 0x01020304));
  // The last byte is 0 on purpose: binary data must keep it, not lose it as if it were a string
  // terminator.
  const uint8_t guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};
  EXPECT_EQ(0u, reg_.setValue(RegHive::LocalMachine, kKey, u"Blob", host::regBinaryValue(guid, 16)));
  EXPECT_EQ(0u, reg_.setValue(RegHive::LocalMachine, kKey, u"List",
                              host::regMultiStringValue({u"ENU", u"DEU", u"\u00e9t\u00e9"})));

  std::u16string s;
  EXPECT_EQ(0u, host::regGetString(RegHive::LocalMachine, kKey, u"path", &s));  // any case
  EXPECT_EQ(u"C:\\Program Files\\qel", s);
  uint32_t d = 0;
  EXPECT_EQ(0u, host::regGetDword(RegHive::LocalMachine, kKey, u"Count", &d));
  EXPECT_EQ(0x01020304u, d);
  host::RegValue v;
  EXPECT_EQ(0u, reg_.getValue(RegHive::LocalMachine, kKey, u"Blob", &v));
  EXPECT_EQ(static_cast<uint32_t>(host::kRegBinary), v.type);
  EXPECT_EQ(std::vector<uint8_t>(guid, guid + 16), v.data);
  std::vector<std::u16string> list;
  EXPECT_EQ(0u, host::regGetMultiString(RegHive::LocalMachine, kKey, u"List", &list));
  EXPECT_EQ((std::vector<std::u16string>{u"ENU", u"DEU", u"\u00e9t\u00e9"}), list);
  // The stored bytes of a string are UTF-16LE with the terminator.
  EXPECT_EQ(0u, reg_.getValue(RegHive::LocalMachine, kKey, u"Path", &v));
  EXPECT_EQ((std::vector<uint8_t>{'C', 0, ':', 0}), std::vector<uint8_t>(v.data.begin(), v.data.begin() + 4));
  // The OR is 0 only if both bytes of the last UTF-16 unit are 0.
  EXPECT_EQ(0, v.data[v.data.size() - 1] | v.data[v.data.size() - 2]);
  // A value of another type is refused by the typed getter.
  EXPECT_EQ(host::kErrDatatypeMismatch, host::regGetDword(RegHive::LocalMachine, kKey, u"Path", &d));

  std::vector<std::u16string> names;
  EXPECT_EQ(0u, reg_.listValues(RegHive::LocalMachine, kKey, &names));
  // Values come back in the order they were set, with the spelling they were created with.
  EXPECT_EQ((std::vector<std::u16string>{u"Path", u"Count", u"Blob", u"List"}), names);
  // Only direct children are listed, so BackupClient one level further down is missing. The vector
  // still held four value names, which shows that the call replaces its contents.
  EXPECT_EQ(0u, reg_.listSubkeys(RegHive::LocalMachine, u"SOFTWARE\\OZI\\QELM", &names));
  EXPECT_EQ((std::vector<std::u16string>{u"CurrentVersion"}), names);
}

TEST_F(RegistryTest, KeyWithValueAppearsOnceAndKeepsTheFirstValue) {
  const uint8_t first[2] = {1, 2}, second[2] = {3, 4};
  // The key does not exist yet, so the call makes the key and its value in one operation. Of two
  // callers, the second gets kErrAlreadyExists and can read the value of the first.
  EXPECT_EQ(0u, reg_.createKeyWithValueIfAbsent(RegHive::LocalMachine, kKey, u"Guid",
                                                host::regBinaryValue(first, 2)));
  EXPECT_EQ(host::kErrAlreadyExists,
            reg_.createKeyWithValueIfAbsent(RegHive::LocalMachine, kKey, u"Guid",
                                            host::regBinaryValue(second, 2)));
  host::RegValue v;
  ASSERT_EQ(0u, reg_.getValue(RegHive::LocalMachine, kKey, u"Guid", &v));
  EXPECT_EQ(std::vector<uint8_t>(first, first + 2), v.data);
  // The store's lock was released: a plain change goes through.
  EXPECT_EQ(0u, reg_.setValue(RegHive::LocalMachine, kKey, u"Other", host::regBinaryValue(second, 2)));
}

TEST_F(RegistryTest, MissingKeysAndValuesAnswerNotFound) {
  std::u16string s;
  EXPECT_EQ(host::kErrFileNotFound, reg_.openKey(RegHive::LocalMachine, u"SOFTWARE\\Kandel\\Guid", false));
  EXPECT_EQ(host::kErrFileNotFound, host::regGetString(RegHive::LocalMachine, u"SOFTWARE\\Nope", u"x", &s));
  // Setting a value does not create the key; createKey must come first.
  EXPECT_EQ(host::kErrFileNotFound, host::regSetString(RegHive::LocalMachine, u"SOFTWARE\\Nope", u"x", u"y"));
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, u"SOFTWARE\\Kandel\\Guid"));
  EXPECT_EQ(0u, reg_.openKey(RegHive::LocalMachine, u"software\\KANDEL\\guid", true));
  // A missing value in an existing key gives the same code as a missing key, so a caller cannot
  // tell the two apart by the code.
  EXPECT_EQ(host::kErrFileNotFound, host::regGetString(RegHive::LocalMachine, u"SOFTWARE\\Kandel\\Guid", u"Kandguid", &s));
  // The hives are separate trees.
  EXPECT_EQ(host::kErrFileNotFound, reg_.openKey(RegHive::CurrentUser, u"SOFTWARE\\Kandel\\Guid", false));
  EXPECT_EQ(host::kErrFileNotFound, reg_.deleteValue(RegHive::LocalMachine, u"SOFTWARE\\Kandel\\Guid", u"v"));
  // Deleting a key takes its subkeys along: Guid below it is gone as well.
  EXPECT_EQ(0u, reg_.deleteKey(RegHive::LocalMachine, u"SOFTWARE\\Kandel"));
  EXPECT_EQ(host::kErrFileNotFound, reg_.openKey(RegHive::LocalMachine, u"SOFTWARE\\Kandel\\Guid", false));
}

TEST_F(RegistryTest, OddKeyNamesStayInsideTheStore) {
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, u"A\\..\\..\\b/c\\."));
  std::vector<std::u16string> names;
  // The name ".." is listed as a child of A, so it was stored as an ordinary name and not followed
  // upwards in the file system.
  EXPECT_EQ(0u, reg_.listSubkeys(RegHive::LocalMachine, u"A", &names));
  EXPECT_EQ((std::vector<std::u16string>{u".."}), names);
  struct stat st;
  EXPECT_NE(0, stat((dir_.path() + "/b").c_str(), &st));
}

// A key the process may read but not change (its directory refuses write
// access), made so by the file system, not by a mode root would bypass.
class ReadOnlyFileSystem : public qeltest::FaultyFileSystem {
 public:
  explicit ReadOnlyFileSystem(std::string dir) : dir_(std::move(dir)) {}
  uint32_t access(const std::string& path, int mode) override {
    // Only this exact directory with the write bit in the mode is refused. Reads of it and all
    // other paths go on to the base class.
    if (path == dir_ && (mode & host::kAccessWrite)) return host::kErrAccessDenied;
    return FaultyFileSystem::access(path, mode);
  }

 private:
  std::string dir_;
};

TEST_F(RegistryTest, ReadOnlyKeyRefusesWriteAccess) {
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, u"Locked"));
  // Made after the key, whose creation needs write access. The path must use the lower-case
  // directory name, or the comparison in access() would not match.
  ReadOnlyFileSystem fs(dir_.path() + "/registry/HKLM/locked");
  EXPECT_EQ(0u, reg_.openKey(RegHive::LocalMachine, u"Locked", false));
  EXPECT_EQ(host::kErrAccessDenied, reg_.openKey(RegHive::LocalMachine, u"Locked", true));
  EXPECT_EQ(host::kErrAccessDenied, host::regSetDword(RegHive::LocalMachine, u"Locked", u"x", 1));
  // Another key can still be created, so the refusal belongs to the one directory and not to the
  // whole store.
  EXPECT_EQ(0u, reg_.createKey(RegHive::LocalMachine, u"Other"));
}

// A full disk or a crash while a key's values are saved leaves the values
// as they were: the new file is written beside them and renamed over them
// only when it is complete and synced.
TEST_F(RegistryTest, SaveOnFullDiskOrCrashKeepsTheOldValues) {
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, u"K"));
  ASSERT_EQ(0u, host::regSetString(RegHive::LocalMachine, u"K", u"Name", u"old"));
  // The raw file is kept for comparison because reading the value alone would not show other
  // changes to its bytes.
  const std::string before = dir_.read("registry/HKLM/k/values");
  struct Case {
    const char* what;
    // Arms one fault on a new file system; rc is the code that the interrupted save must then
    // return.
    std::function<void(qeltest::FaultyFileSystem&)> arm;
    uint32_t rc;
  } cases[] = {
      {"full disk", [](qeltest::FaultyFileSystem& f) { f.fullDiskAfter(10); }, host::kErrDiskFull},
      {"sync fails", [](qeltest::FaultyFileSystem& f) { f.failCall(qeltest::FsOp::kSync, 1); },
       host::kErrIoDevice},
      {"crash before the rename",
       [](qeltest::FaultyFileSystem& f) { f.crashAt(qeltest::FsOp::kRename, 1); }, host::kErrIoDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The inner block ends the faulty file system before the checks below, which must read the
      // real files without the armed fault.
      qeltest::FaultyFileSystem faulty;
      c.arm(faulty);
      EXPECT_EQ(c.rc, host::regSetString(RegHive::LocalMachine, u"K", u"Name", u"a much longer new value"));
    }
    EXPECT_EQ(before, dir_.read("registry/HKLM/k/values"));
    std::u16string text;
    ASSERT_EQ(0u, host::regGetString(RegHive::LocalMachine, u"K", u"Name", &text));
    EXPECT_EQ(u"old", text);
  }
  // Room again: the change goes through.
  EXPECT_EQ(0u, host::regSetString(RegHive::LocalMachine, u"K", u"Name", u"new"));
  std::u16string text;
  ASSERT_EQ(0u, host::regGetString(RegHive::LocalMachine, u"K", u"Name", &text));
  EXPECT_EQ(u"new", text);
}

TEST_F(RegistryTest, DamagedValueFileIsReportedNotOverread) {
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, u"K"));
  ASSERT_EQ(0u, host::regSetString(RegHive::LocalMachine, u"K", u"name", u"value"));
  std::string file = "registry/HKLM/k/values";
  std::string bytes = dir_.read(file);
  // Three bytes are cut from the end, so the last stored item is incomplete and reading it must
  // stop at the end of the file.
  dir_.write(file, bytes.substr(0, bytes.size() - 3));
  std::u16string s;
  EXPECT_EQ(host::kErrBadDatabase, host::regGetString(RegHive::LocalMachine, u"K", u"name", &s));
  // Eight header characters and four 0xff bytes make a file of 12 bytes. Nothing follows them, so
  // no count or length taken from them could be met.
  dir_.write(file, "QELREG01\xff\xff\xff\xff");
  EXPECT_EQ(host::kErrBadDatabase, host::regGetString(RegHive::LocalMachine, u"K", u"name", &s));
}

TEST_F(RegistryTest, TwoProcessesWritingOneKeyLoseNothing) {
  ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, u"Shared"));
  constexpr int kPerProcess = 40;
  // Both processes run the loop below on the same directory, the child with its own copy of the
  // installed store. Each save rewrites the key's values, so without a lock between processes one
  // could write back a list that lacks the other's newest value.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // Different prefixes keep the names apart: c00 to c39 and p00 to p39. A lost update therefore
  // shows as a missing name.
  const char16_t prefix = child == 0 ? u'c' : u'p';
  int failures = 0;
  for (int i = 0; i < kPerProcess; ++i) {
    std::u16string name(1, prefix);
    name += static_cast<char16_t>(u'0' + i / 10);
    name += static_cast<char16_t>(u'0' + i % 10);
    if (host::regSetDword(RegHive::LocalMachine, u"Shared", name, static_cast<uint32_t>(i)) != 0) ++failures;
  }
  // _exit ends the child here, so it runs neither the fixture's destructors nor the remaining
  // tests. The failure count is at most 40 and fits into the eight bits of an exit status.
  if (child == 0) _exit(failures);
  int status = 0;
  // Waiting comes before the listing, since the child may still be writing when the parent has
  // finished its own loop.
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(0, failures);
  std::vector<std::u16string> names;
  ASSERT_EQ(0u, reg_.listValues(RegHive::LocalMachine, u"Shared", &names));
  EXPECT_EQ(2u * kPerProcess, names.size());
  uint32_t d = 0;
  EXPECT_EQ(0u, host::regGetDword(RegHive::LocalMachine, u"Shared", u"c25", &d));
  EXPECT_EQ(25u, d);
}

}  // namespace
