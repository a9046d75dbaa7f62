// Object enumeration over a temporary tree: drive C: is the live volume,
// S: its snapshot (a copy of the tree) and M: the snapshot of the volume
// mounted at C:\mnt.
#include "operation/objsets/obj_enum.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/backup_fixture.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using qeltest::TempDir;

// Adapts the typed release function to the void pointer callback of the list, which thereby owns
// the pairs added to it.
void freePair(void* p) { objEnumFreeVolPair(static_cast<objEnumVolPair*>(p)); }

struct Entry {
  int32_t recursive;
  // An empty alt means the entry has no alternate location.
  std::u16string path, pattern, alt;
};

class ObjEnumTest : public qeltest::BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    ASSERT_EQ(0, trSetFlagString("OBJENUM VSS", 1));
    // Both trees get the same files, so a name found through S: has a live counterpart on C: and
    // differs from it just in the drive.
    for (const TempDir* d : {&live_, &snap_}) {
      for (const char* f : {"data/a.txt", "data/b.txt", "data/c.log", "data/abc.txt", "data/sub/d.txt",
                            "data/sub/skip.txt"})
        d->write(f, "x");
    }
    mnt_.write("x", "x");
    table_.setDrive(u'C', live_.path());
    table_.setDrive(u'S', snap_.path());
    table_.setDrive(u'M', mnt_.path());
    // Registers a pointer to the fixture's own table, so TearDown has to clear it before the
    // fixture is destroyed.
    host::setVolumes(&table_);
    // The shorter C: is added before C:\mnt, so a search that stopped at the first matching prefix
    // would pick the wrong volume for paths below the mount point.
    vols_ = qsListCreate(freePair, 0);
    vols_->addLast(vols_, objEnumNewVolPair(u"C:", u"S:"));
    vols_->addLast(vols_, objEnumNewVolPair(u"C:\\mnt", u"M:"));
  }
  void TearDown() override {
    qsListDestroy(vols_);
    host::setVolumes(nullptr);
    BackupTest::TearDown();
  }
  // Builds a set that the caller must release with objEnumFreeSetEntry. Entries are numbered from
  // 1 in their order, which lets a test tell a kind that was filled in from one still at 0.
  objEnumSet* makeSet(const std::vector<Entry>& entries) {
    objEnumSet* set = objEnumNewSet(u"component");
    uint8_t kind = 1;
    for (const Entry& e : entries)
      set->objList->addLast(set->objList,
                            objEnumNewObjEntry(e.recursive, kind++, e.path.c_str(), e.pattern.c_str(), e.alt.c_str()));
    return set;
  }

  TempDir live_, snap_, mnt_;
  host::VolumeTable table_;
  qsLinkedList* vols_ = nullptr;
};

// Each case: the set's flags and entries, whether the scan has the volume
// list, and every name (sorted) with the codes met on the way.
TEST_F(ObjEnumTest, ScanCases) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    int32_t altVolScan = 0, bestVolMatch = 0, dirOption = 0;
    std::vector<std::u16string> excludes;
    bool withVolList = true;
    std::vector<std::u16string> want;  // sorted names, "rc N" for a failure met
    std::u16string wantVolume;        // of the last name, under a snapshot scan
  };
  // In the exclusion case the results carry S: names while the patterns name C:, so matching uses
  // the live name. There C:\...\*.log removes C:\data\c.log, which shows that the dots stand for
  // the directories in between and that a plain, unexpanded entry is filtered too.
  const Case cases[] = {
      {"one directory's .txt files",
       {{0, u"C:\\data", u"*.txt", u""}}, 0, 0, 0, {}, true,
       {u"C:\\data\\a.txt", u"C:\\data\\abc.txt", u"C:\\data\\b.txt"}, u""},
      {"a question mark expands through the listing",
       {{0, u"C:\\data", u"a?c.txt", u""}}, 0, 0, 0, {}, true, {u"C:\\data\\abc.txt"}, u""},
      {"recursive",
       {{1, u"C:\\data", u"*.txt", u""}}, 0, 0, 0, {}, true,
       {u"C:\\data\\a.txt", u"C:\\data\\abc.txt", u"C:\\data\\b.txt", u"C:\\data\\sub\\d.txt",
        u"C:\\data\\sub\\skip.txt"}, u""},
      {"a plain name is not looked for",
       {{0, u"C:\\data", u"gone.txt", u""}}, 0, 0, 0, {}, true, {u"C:\\data\\gone.txt"}, u""},
      {"an expansion to nothing yields nothing and goes on",
       {{0, u"C:\\data", u"*.none", u""}, {0, u"C:\\data", u"c.log", u""}}, 0, 0, 0, {}, true,
       {u"C:\\data\\c.log"}, u""},
      {"the alternate location is listed instead",
       {{0, u"C:\\elsewhere", u"*.txt", u"C:\\data\\sub"}}, 0, 0, 0, {}, true,
       {u"C:\\data\\sub\\d.txt", u"C:\\data\\sub\\skip.txt"}, u""},
      {"from the snapshot, excluded on the live name",
       {{1, u"C:\\data", u"*.txt", u""}, {0, u"C:\\data", u"c.log", u""}}, 1, 0, 0,
       {u"C:\\data\\sub\\skip.txt", u"C:\\...\\*.log"}, true,
       {u"S:\\data\\a.txt", u"S:\\data\\abc.txt", u"S:\\data\\b.txt", u"S:\\data\\sub\\d.txt"}, u"C:"},
      {"the longest volume wins",
       {{0, u"C:\\mnt", u"x", u""}}, 1, 1, 0, {}, true, {u"M:\\x"}, u"C:\\mnt"},
      {"the directory itself first",
       {{0, u"C:\\data\\sub", u"*", u""}}, 1, 0, 1, {}, true,
       {u"S:\\data\\sub", u"S:\\data\\sub\\d.txt", u"S:\\data\\sub\\skip.txt"}, u"C:"},
      {"a snapshot scan without a volume list fails each entry and goes on",
       {{0, u"C:\\data", u"*.txt", u""}, {0, u"C:\\data", u"c.log", u""}}, 1, 0, 0, {}, false,
       {u"rc 109", u"rc 109"}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    objEnumSet* set = makeSet(c.entries);
    set->altVolScan = c.altVolScan;
    set->bestVolMatch = c.bestVolMatch;
    set->dirOption = c.dirOption;
    for (const auto& x : c.excludes) ASSERT_EQ(RC_OK, objEnumAddExclude(set, x.c_str()));
    objEnumScan* scan = nullptr;
    // Beginning a scan succeeds even without a volume list. The lack shows later, as code 109 from
    // each entry that needs a snapshot.
    ASSERT_EQ(RC_OK, objEnumScanBegin(&scan, c.withVolList ? vols_ : nullptr));
    std::vector<std::u16string> got;
    std::u16string name, volume;
    uint8_t kind = 0;
    int rc;
    int calls = 0;
    // A failure is recorded and the loop goes on, since one bad entry must not end the scan. The
    // call limit stops a scan that never finishes, and the check after the loop then fails.
    while ((rc = objEnumGetNextObj(scan, set, &name, &volume, &kind)) != RC_FINISHED && ++calls < 50) {
      got.push_back(rc == RC_OK ? name : u"rc " + host::toUtf16(std::to_string(rc)));
      // Also runs after a failed call, so the kind must be set even for an entry that yields no
      // name.
      EXPECT_GE(kind, 1);
    }
    EXPECT_EQ(RC_FINISHED, rc);
    EXPECT_EQ(RC_FINISHED, objEnumGetNextObj(scan, set, &name, &volume, &kind));  // stays at the end
    // Sorting makes the comparison independent of directory listing order, so the sequence in
    // which names arrive is not checked here.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(c.want, got);
    if (!c.wantVolume.empty()) {
      // Read after the calls that returned RC_FINISHED, so these must leave the volume of the last
      // name in place.
      EXPECT_EQ(c.wantVolume, volume);
    }
    objEnumScanEnd(scan);
    objEnumFreeSetEntry(set);
  }
}

// Here the alternate location is a destination, not a place to list. Its last component gives way
// to the name relative to the entry's directory: with D:\restore\data, C:\data\sub\d.txt goes to
// D:\restore\sub\d.txt. An entry without one gets an empty destination.
TEST_F(ObjEnumTest, CopyScanGivesPlainNamesAndDestinations) {
  objEnumSet* set = makeSet({{0, u"C:\\data", u"a?c.txt", u""},
                             {1, u"C:\\data", u"*.txt", u"D:\\restore\\data"},
                             {0, u"C:\\data", u"c.log", u"D:\\restore\\c.log"}});
  objEnumScan* scan = nullptr;
  ASSERT_EQ(RC_OK, objEnumScanBegin(&scan, vols_));
  std::vector<std::pair<std::u16string, std::u16string>> got;
  std::u16string name, volume, dest;
  int rc;
  while ((rc = objEnumGetNextDestObj(scan, set, &name, &volume, &dest)) == RC_OK) got.emplace_back(name, dest);
  // The loop ends on any code other than RC_OK, so this tells a normal end from a failure.
  EXPECT_EQ(RC_FINISHED, rc);
  std::sort(got.begin(), got.end());
  const std::vector<std::pair<std::u16string, std::u16string>> want = {
      {u"C:\\data\\a.txt", u"D:\\restore\\a.txt"},
      {u"C:\\data\\a?c.txt", u""},  // "?" alone does not expand a copy's entry
      {u"C:\\data\\abc.txt", u"D:\\restore\\abc.txt"},
      {u"C:\\data\\b.txt", u"D:\\restore\\b.txt"},
      {u"C:\\data\\c.log", u"D:\\restore\\c.log"},
      {u"C:\\data\\sub\\d.txt", u"D:\\restore\\sub\\d.txt"},
      {u"C:\\data\\sub\\skip.txt", u"D:\\restore\\sub\\skip.txt"},
  };
  EXPECT_EQ(want, got);
  objEnumScanEnd(scan);
  objEnumFreeSetEntry(set);
}

TEST_F(ObjEnumTest, BestVolumeMatchTakesTheLongestWholeComponentPrefix) {
  // Matching ignores case but returns the volume as the list spells it, so c:\MNT gives C:\mnt.
  // C:\mntdata falls back to C: because the prefix C:\mnt is not followed by a backslash there.
  // The rest keeps its leading backslash, ready to append to the snapshot name.
  const struct {
    std::u16string path;
    int rc;
    std::u16string volume, snap, rest;
  } cases[] = {
      {u"C:\\mnt\\x", RC_OK, u"C:\\mnt", u"M:", u"\\x"},
      {u"c:\\MNT", RC_OK, u"C:\\mnt", u"M:", u""},
      {u"C:\\mntdata\\y", RC_OK, u"C:", u"S:", u"\\mntdata\\y"},
      {u"C:", RC_OK, u"C:", u"S:", u""},
      {u"D:\\x", 105, u"", u"", u""},
  };
  for (const auto& c : cases) {
    // New strings for each case, so the row for D:, which has no volume, finds them empty after
    // code 105.
    std::u16string volume, snap, rest;
    EXPECT_EQ(c.rc, GetBestVolumeMatch(&volume, c.path.c_str(), vols_, &snap, &rest)) << host::toUtf8(c.path);
    EXPECT_EQ(c.volume, volume);
    EXPECT_EQ(c.snap, snap);
    EXPECT_EQ(c.rest, rest);
  }
  std::u16string v, s, r;
  EXPECT_EQ(RC_INVALID_PARM, GetBestVolumeMatch(&v, u"C:\\x", nullptr, &s, &r));
}

TEST_F(ObjEnumTest, ListFileRewriteMapsVolumesReportsTheRestAndRestoresOnFailure) {
  const std::string list = live_.file("list.txt");
  // One line on each listed volume and one on E:, which has none, with both kinds of line ending.
  const std::string before = "C:\\data\\a.txt\nE:\\nowhere\\f\r\nC:\\mnt\\x\n";
  live_.write("list.txt", before);
  // Without bit 0 nothing is touched.
  EXPECT_EQ(RC_OK, objEnumAuditFileSub(u"C:\\list.txt", 0, vols_));
  EXPECT_EQ(before, live_.read("list.txt"));
  {
    // A write that fails puts the list back whole; no partial file stays.
    qeltest::FaultyFileSystem faulty;
    // Fails writes to the list from the first one on. The error must come back as 104.
    faulty.failFrom(qeltest::FsOp::kWrite, 1, host::kErrIoDevice, "list.txt");
    EXPECT_EQ(104, objEnumAuditFileSub(u"C:\\list.txt", 1, vols_));
  }
  EXPECT_EQ(before, live_.read("list.txt"));
  // Lists the whole directory, so a leftover under any name is noticed, not just one ending in
  // .tmp.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(live_.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"data", "list.txt"}), names);

  // With bit 0 set, C:\data\a.txt becomes S:\data\a.txt and C:\mnt\x becomes M:\x. The E: line is
  // left out of the new list, yet the call still returns RC_OK.
  EXPECT_EQ(RC_OK, objEnumAuditFileSub(u"C:\\list.txt", 1, vols_));
  EXPECT_EQ("S:\\data\\a.txt\nM:\\x\n", live_.read("list.txt"));
  EXPECT_FALSE(std::filesystem::exists(list + ".tmp"));
}

}  // namespace
