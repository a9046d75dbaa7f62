// The subfile restore list driven as the restore engine drives it
// (support/subfile_restore_driver.h): pairs arriving base first and delta
// first, rebuilt and placed with the delta object's times and attributes;
// round trips of byte and block deltas of random edits; a resumed no-query
// restore finding the delta an earlier run left; the restore-order sort;
// ignored items; incomplete pairs reported once with 646 and removed;
// working-directory names; damaged, foreign or encrypted components and a
// failed placement that leave the user's file alone; final paths that would
// leave the destination or pass a planted link; the injected missing
// component of the test builds, announced on the console.
#include "cache/subfile/subfile_restore_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cache/subfile/block_delta.h"
#include "cache/subfile/block_signature.h"
#include "cache/subfile/byte_delta.h"
#include "common/trace/test_flags.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/drive_fixture.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/clock.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "support/faulty_file_system.h"
#include "support/manual_clock.h"
#include "support/subfile_restore_driver.h"

namespace {

using qeltest::SubfileRestoreDriver;

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

constexpr uint64_t kDelta = 0x0000000500000001ull;
constexpr uint64_t kBase = 0x0000000000000007ull;  // its files: 0.7B, 0.7D, 0.7R
constexpr int64_t kMtimeNs = 1262304000LL * 1000000000LL;

std::string copyRec(uint32_t offset, uint32_t length) {
  const uint32_t high = length >> 5;
  return bytes({0xE0 | int(length & 31), int(offset >> 24), int((offset >> 16) & 255),
                int((offset >> 8) & 255), int(offset & 255), int(high >> 16),
                int((high >> 8) & 255), int(high & 255)});
}

class SubfileRestoreTest : public qeltest::DriveQTest {
 protected:
  void SetUp() override {
    DriveQTest::SetUp();
    table_.setDrive(u'R', r_.path());
    ASSERT_EQ(FioSetFsType(Spec(u"\\", u""), 27, 0x8), 0);
    meta_.set = true;
    meta_.mtimeNs = kMtimeNs;
    meta_.attributes = FILE_ATTR_HIDDEN | FILE_ATTR_ARCHIVE;
  }
  void TearDown() override {
    trClearTestFlags();
    DriveQTest::TearDown();
  }
  // The destination of an object, Q:<hl><ll> (or R:).
  fileSpec* Dest(const std::u16string& hl, const std::u16string& ll, const char16_t* fs = u"Q:") {
    fileSpec* s = fmNewFileSpec(fs, hl.c_str(), ll.c_str());
    specs_.push_back(s);
    return s;
  }
  bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  // The Linux path of a working file of the list's directory on Q:.
  std::string Working(SubfileRestoreDriver& d, const std::string& name) {
    std::string dir;
    EXPECT_EQ(ucLinuxPath((u"Q:" + std::u16string(d.list()->reconDir)).c_str(), &dir), 0u);
    return dir + "/" + name;
  }
  void ExpectPlaced(const std::string& rel, const std::string& content) {
    EXPECT_EQ(dir_.read(rel), content);
    struct stat st;
    ASSERT_EQ(stat(Path(rel).c_str(), &st), 0);
    EXPECT_EQ(int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec, kMtimeNs);
    std::u16string w = u"Q:\\" + host::toUtf16(rel);
    for (auto& c : w) if (c == u'/') c = u'\\';
    uint32_t err = 0;
    EXPECT_EQ(uc_GetFileAttributes(w.c_str(), &err) & (FILE_ATTR_HIDDEN | FILE_ATTR_ARCHIVE),
              FILE_ATTR_HIDDEN | FILE_ATTR_ARCHIVE);
  }

  qeltest::ManualClock clock_{1'000'000, 1'600'000'000LL * 1'000'000};
  qeltest::TempDir r_;
  SubfileRestoreDriver::Meta meta_;
  const std::string base_ = "The quick brown fox jumps over the lazy dog.";
  // ADD "A " + COPY "quick brown fox" + ADD "!".
  const std::string delta_ = bytes({0xC5, 0x01, 0x02, 'A', ' '}) + copyRec(4, 15) +
                             bytes({0x01, '!', 0x00});
  const std::string rebuilt_ = "A quick brown fox!";
};

TEST_F(SubfileRestoreTest, PairsArriveInEitherOrderAndArePlaced) {
  for (bool baseFirst : {true, false}) {
    SCOPED_TRACE(baseFirst ? "base first" : "delta first");
    dir_.write("docs/report.doc", "the user's old version");
    SubfileRestoreDriver d;
    ASSERT_EQ(d.addPair(kDelta, kBase), 0);
    d.startClassic();
    bool component = false;
    // Another object of the request is no component.
    EXPECT_EQ(d.arrive(99, Dest(u"\\docs", u"\\other.txt"), "x", {}, &component), 0);
    EXPECT_FALSE(component);
    const uint64_t first = baseFirst ? kBase : kDelta, second = baseFirst ? kDelta : kBase;
    const std::string& firstData = baseFirst ? base_ : delta_;
    const std::string& secondData = baseFirst ? delta_ : base_;
    EXPECT_EQ(d.arrive(first, Dest(u"\\docs", u"\\report.doc"), firstData, baseFirst ? SubfileRestoreDriver::Meta{} : meta_,
                       &component),
              0);
    EXPECT_TRUE(component);
    // The first waits in the working directory "\~qlntemp\<hash><time>C";
    // the final file is not touched yet.
    EXPECT_EQ(std::u16string(d.list()->reconDir), u"\\~qlntemp\\04c1f9e85f5e1000C");
    std::string waiting;
    ASSERT_EQ(host::readFile(Working(d, baseFirst ? "0.7B" : "0.7D"), &waiting), 0u);
    EXPECT_EQ(waiting, firstData);
    EXPECT_EQ(dir_.read("docs/report.doc"), "the user's old version");
    // An id whose component has arrived finds nothing.
    int which = -1;
    EXPECT_EQ(d.list()->findListItem(d.list(), uint32_t(first), uint32_t(first >> 32), &which), nullptr);
    EXPECT_EQ(which, DC_WHICH_NONE);

    EXPECT_EQ(d.arrive(second, Dest(u"\\docs", u"\\report.doc"), secondData,
                       baseFirst ? meta_ : SubfileRestoreDriver::Meta{}, &component),
              0);
    ExpectPlaced("docs/report.doc", rebuilt_);
    EXPECT_FALSE(Exists(Working(d, "0.7B")));
    EXPECT_FALSE(Exists(Working(d, "0.7D")));
    EXPECT_FALSE(Exists(Working(d, "0.7R")));
    EXPECT_EQ(d.endRequest(), 0);
    EXPECT_TRUE(d.reports().empty());
    EXPECT_FALSE(Exists(Path("~qlntemp")));
  }
}

TEST_F(SubfileRestoreTest, RoundTripsOfByteAndBlockDeltas) {
  std::mt19937 rng(5);
  std::string base(300000, '\0');
  for (char& c : base) c = static_cast<char>(rng());
  // Random edits: overwrites, an insertion and a cut, and a new tail.
  std::string now = base;
  for (int k = 0; k < 20; ++k) now[rng() % now.size()] ^= 0x5A;
  now.insert(123456, "inserted text");
  now.erase(200000, 5000);
  now += "a tail the base never had";
  dir_.write("work/base", base);
  dir_.write("work/new", now);
  uint64_t sigBytes = 0;
  ASSERT_EQ(ccBlockCacheFile(4096, Path("work/base"), Path("work/base.sig"), base.size(), &sigBytes), 0u);
  ASSERT_EQ(dcBlock2DeltaFile(Path("work/base.sig"), Path("work/new"), Path("work/block.delta"), now.size()), 0u);
  ASSERT_EQ(dcHPCPDiffFile(Path("work/base"), Path("work/new"), Path("work/byte.delta")), 0u);
  int n = 0;
  for (const char* kind : {"block.delta", "byte.delta"}) {
    SCOPED_TRACE(kind);
    const std::string delta = dir_.read(std::string("work/") + kind);
    ASSERT_FALSE(delta.empty());
    SubfileRestoreDriver d;
    ASSERT_EQ(d.addPair(kDelta + n, kBase + n), 0);
    d.startClassic();
    const std::u16string name = u"\\restored" + host::toUtf16(std::to_string(n)) + u".bin";
    EXPECT_EQ(d.arrive(kDelta + n, Dest(u"\\out", name), delta, meta_), 0);
    EXPECT_EQ(d.arrive(kBase + n, Dest(u"\\out", name), base), 0);
    ExpectPlaced("out/restored" + std::to_string(n) + ".bin", now);
    EXPECT_EQ(d.endRequest(), 0);
    ++n;
  }
}

TEST_F(SubfileRestoreTest, ResumedNoQueryRestoreFindsTheEarlierDelta) {
  // The interrupted run left the delta (the base completes the pair), or
  // the base (the delta completes it).
  for (bool deltaLeft : {true, false}) {
    SCOPED_TRACE(deltaLeft ? "delta left" : "base left");
    const int left = deltaLeft ? DC_WHICH_DELTA : DC_WHICH_BASE;
    const int next = deltaLeft ? DC_WHICH_BASE : DC_WHICH_DELTA;
    std::u16string saved;
    {
      SubfileRestoreDriver first;
      ASSERT_EQ(first.startNoQuery(u"\\~qlntemp\\04c1f9e85f5e1000N", false), 0);
      dcListItem* item = first.announce(kBase);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(first.announce(kBase), item);  // one item per pair
      EXPECT_EQ(first.deliver(item, left, Dest(u"\\f", u"\\big.db"), deltaLeft ? delta_ : base_,
                              deltaLeft ? meta_ : SubfileRestoreDriver::Meta{}),
                0);
      // The interrupted run ends with the keep flag: its files stay.
      first.endNoQuery();
      EXPECT_EQ(first.endRequest(), 0);
      EXPECT_TRUE(first.reports().empty());
      saved = first.list()->reconDir;
      EXPECT_TRUE(Exists(Working(first, deltaLeft ? "0.7D" : "0.7B")));
    }
    SubfileRestoreDriver resumed;
    ASSERT_EQ(resumed.startNoQuery(saved.c_str(), true), 0);
    dcListItem* item = resumed.announce(kBase);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(resumed.deliver(item, next, Dest(u"\\f", u"\\big.db"), deltaLeft ? base_ : delta_,
                              deltaLeft ? SubfileRestoreDriver::Meta{} : meta_),
              0);
    EXPECT_EQ(item->done, 1u);
    ExpectPlaced("f/big.db", rebuilt_);
    EXPECT_EQ(resumed.endRequest(), 0);
    EXPECT_TRUE(resumed.reports().empty());
    EXPECT_FALSE(Exists(Path("~qlntemp")));
    unlink(Path("f/big.db").c_str());
  }
  // A saved name that is no working-directory name is refused.
  SubfileRestoreDriver other;
  EXPECT_EQ(other.startNoQuery(u"\\~qlntemp\\..", true), RC_INVALID_PARM);
  EXPECT_EQ(other.startNoQuery(u"\\~qlntemp\\a\\..\\..\\etc", true), RC_INVALID_PARM);
  EXPECT_EQ(other.startNoQuery(u"\\etc", true), RC_INVALID_PARM);
}

TEST_F(SubfileRestoreTest, RestoreOrderSort) {
  SubfileRestoreDriver d;
  const std::vector<std::vector<uint32_t>> orders = {
      {1, 0, 0, 0, 0}, {0, 9, 9, 9, 9}, {0, 0, 0, 0, 2}, {0, 0, 0, 0, 1}, {0, 9, 9, 9, 9}};
  for (size_t k = 0; k < orders.size(); ++k) ASSERT_EQ(d.addPair(100 + k, 200 + k, orders[k]), 0);
  d.startClassic();
  std::vector<uint64_t> got;
  for (qsListNode* n = d.list()->itemList->head; n != nullptr; n = n->next)
    got.push_back(static_cast<dcListItem*>(n->data)->deltaId);
  // Ascending, first number first; equal orders keep their places.
  EXPECT_EQ(got, (std::vector<uint64_t>{103, 102, 101, 104, 100}));
}

TEST_F(SubfileRestoreTest, IncompletePairsReportedOnceAndRemoved) {
  SubfileRestoreDriver d;
  ASSERT_EQ(d.addPair(11, 21), 0);  // only its delta arrives
  ASSERT_EQ(d.addPair(12, 22), 0);  // only its base arrives
  ASSERT_EQ(d.addPair(13, 23), 0);  // ignored
  ASSERT_EQ(d.addPair(14, 24), 0);  // complete
  ASSERT_EQ(d.addPair(15, 25), 0);  // only its base, then the user declined the replace
  d.startClassic();
  EXPECT_EQ(d.list()->setListItemIgnore(d.list(), 13, 0, 1), 1);
  EXPECT_EQ(d.list()->setListItemIgnore(d.list(), 99, 0, 1), 0);
  bool component = true;
  EXPECT_EQ(d.arrive(13, Dest(u"", u"\\ignored"), delta_, {}, &component), 0);
  EXPECT_FALSE(component);
  d.arrive(11, Dest(u"", u"\\deltaonly"), delta_);
  d.arrive(22, Dest(u"", u"\\baseonly"), base_);
  d.arrive(14, Dest(u"", u"\\whole"), delta_, meta_);
  d.arrive(24, Dest(u"", u"\\whole"), base_);
  d.arrive(25, Dest(u"", u"\\declined"), base_);
  int which = 0;
  d.list()->findListItem(d.list(), 15, 0, &which)->replaceDeclined = 1;
  EXPECT_TRUE(Exists(Working(d, "0.21D")));
  EXPECT_TRUE(Exists(Working(d, "0.22B")));
  EXPECT_TRUE(Exists(Working(d, "0.25B")));
  EXPECT_EQ(d.endRequest(), 0);
  ASSERT_EQ(d.reports().size(), 2u);
  for (const auto& r : d.reports()) {
    EXPECT_EQ(r.kind, DC_MSG_MISSING_COMPONENT);
    EXPECT_EQ(r.rc, RC_DIFF_MISSING_COMPONENT);
  }
  EXPECT_EQ(d.reports()[0].name, "Q:\\deltaonly");
  EXPECT_EQ(d.reports()[1].name, "Q:\\baseonly");
  ExpectPlaced("whole", rebuilt_);
  EXPECT_FALSE(Exists(Path("deltaonly")));
  EXPECT_FALSE(Exists(Path("~qlntemp")));  // every working file and directory gone
  // After the pool is gone a new item starts a fresh one.
  ASSERT_EQ(d.addPair(31, 41), 0);
  EXPECT_EQ(d.list()->itemList->count(d.list()->itemList), 1);
  EXPECT_EQ(d.list()->reconDirSet, 0u);
  // No items: nothing to do.
  SubfileRestoreDriver empty;
  EXPECT_EQ(empty.endRequest(), 0);
  EXPECT_TRUE(empty.reports().empty());
}

TEST_F(SubfileRestoreTest, WorkingDirectoriesAndComponentNames) {
  qsChar name[40];
  makeReconFileName(name, 0x0000000100000002ull, u"B");
  EXPECT_EQ(std::u16string(name), u"\\1.2B");
  makeReconFileName(name, 0xFFFFFFFE80000000ull, u"D");
  EXPECT_EQ(std::u16string(name), u"\\-2.-2147483648D");
  // A name already taken on the file space: the next second's is used.
  ASSERT_EQ(mkdir(Path("~qlntemp").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Path("~qlntemp/04c1f9e85f5e1000C").c_str(), 0700), 0);
  SubfileRestoreDriver d;
  ASSERT_EQ(d.addPair(kDelta, kBase), 0);
  ASSERT_EQ(d.addPair(kDelta + 1, kBase + 1), 0);
  d.startClassic();
  d.arrive(kDelta, Dest(u"", u"\\onq"), delta_);
  EXPECT_EQ(std::u16string(d.list()->reconDir), u"\\~qlntemp\\04c1f9e85f5e1001C");
  // A second file space gets a directory of the same name.
  d.arrive(kDelta + 1, Dest(u"", u"\\onr", u"R:"), delta_);
  EXPECT_TRUE(Exists(r_.file("~qlntemp/04c1f9e85f5e1001C/0.8D")));
  EXPECT_EQ(d.endRequest(), 0);
  EXPECT_EQ(d.reports().size(), 2u);
  // Both working directories go, and the parents that became empty.
  EXPECT_FALSE(Exists(Path("~qlntemp/04c1f9e85f5e1001C")));
  EXPECT_TRUE(Exists(Path("~qlntemp/04c1f9e85f5e1000C")));
  EXPECT_FALSE(Exists(r_.file("~qlntemp")));
}

struct BadPairCase {
  const char* what;
  std::string base, delta;
  uint64_t fullDiskAfter;  // 0: no limit
  int rc;
  bool encrypted = false;  // the delta object carries the encrypted attribute
};

TEST_F(SubfileRestoreTest, DamagedOrForeignComponentsLeaveTheUsersFile) {
  const BadPairCase cases[] = {
      // A base from another pair, shorter than the delta's COPY reaches.
      {"short or foreign base", "The quick", delta_, 0, RC_DIFF_REBUILD_FAILED},
      {"corrupt delta", base_, "\x01\x02garbage", 0, RC_DIFF_REBUILD_FAILED},
      {"delta cut short", base_, delta_.substr(0, 9), 0, RC_DIFF_REBUILD_FAILED},
      {"full disk", base_, bytes({0xC5, 0x01, 0x7F}) + std::string(127, 'z') + bytes({0x00}), 100,
       RC_DISK_FULL},
      // Its data is no delta this client applies: never placed as the file.
      {"encrypted", base_, delta_, 0, RC_DIFF_REBUILD_FAILED, true},
  };
  for (const BadPairCase& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("keep/data.bin", "the user's data");
    SubfileRestoreDriver d;
    Attrib attrib{};
    attrib.dep.dwFileAttributes = c.encrypted ? uint32_t{FILE_ATTR_ENCRYPTED} : 0u;
    ASSERT_EQ(d.addPair(kDelta, kBase, {}, &attrib), 0);
    d.startClassic();
    EXPECT_EQ(d.arrive(kBase, Dest(u"\\keep", u"\\data.bin"), c.base), 0);
    qeltest::FaultyFileSystem faulty;
    d.beforeRebuild = [&] {
      if (c.fullDiskAfter != 0) faulty.fullDiskAfter(c.fullDiskAfter, "0.7D");
    };
    SubfileRestoreDriver::Meta meta = meta_;
    if (c.encrypted) meta.attributes |= FILE_ATTR_ENCRYPTED;
    EXPECT_EQ(d.arrive(kDelta, Dest(u"\\keep", u"\\data.bin"), c.delta, meta), c.rc);
    EXPECT_EQ(dir_.read("keep/data.bin"), "the user's data");
    EXPECT_FALSE(Exists(Working(d, "0.7D")));
    EXPECT_FALSE(Exists(Working(d, "0.7B")));
    EXPECT_FALSE(Exists(Working(d, "0.7R")));
    EXPECT_EQ(d.endRequest(), 0);
    EXPECT_EQ(d.reports().size(), 1u);  // the engine's failure; cleanUp adds none
    EXPECT_FALSE(Exists(Path("~qlntemp")));
  }
}

TEST_F(SubfileRestoreTest, FailedPlacementLeavesTheUsersFile) {
  dir_.write("keep/data.bin", "the user's data");
  SubfileRestoreDriver d;
  ASSERT_EQ(d.addPair(kDelta, kBase), 0);
  d.startClassic();
  d.arrive(kBase, Dest(u"\\keep", u"\\data.bin"), base_);
  qeltest::FaultyFileSystem faulty;
  // The placement is the only rename after the rebuild starts.
  d.beforeRebuild = [&] { faulty.failCall(qeltest::FsOp::kRename, 1, host::kErrAccessDenied); };
  EXPECT_EQ(d.arrive(kDelta, Dest(u"\\keep", u"\\data.bin"), delta_), RC_DIFF_REBUILD_FAILED);
  EXPECT_EQ(dir_.read("keep/data.bin"), "the user's data");
  EXPECT_FALSE(Exists(Working(d, "0.7D")));
  EXPECT_EQ(d.endRequest(), 0);
}

struct EscapeCase {
  const char* what;
  std::u16string hl, ll;
};

TEST_F(SubfileRestoreTest, FinalPathsMayNotLeaveTheDestination) {
  dir_.write("dest/.keep", "");
  dir_.write("outside/.keep", "");
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("dest/link").c_str()), 0);
  const EscapeCase cases[] = {
      {"a climb in the directory", u"\\dest\\..\\outside", u"\\f"},
      {"a climb in the name", u"\\dest", u"\\..\\outside\\f"},
      {"a climb with slashes", u"\\dest/../../outside", u"\\f"},
      {"an absolute name beside the destination", u"\\outside", u"\\f"},
      {"through a planted link", u"\\dest\\link\\sub", u"\\f"},
  };
  uint64_t id = 1000;
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    SubfileRestoreDriver d;
    ASSERT_EQ(d.list()->setListObjDestination(d.list(), u"Q:\\dest"), 0);
    ASSERT_EQ(d.addPair(id, id + 1), 0);
    d.startClassic();
    d.arrive(id, Dest(c.hl, c.ll), delta_, meta_);
    EXPECT_EQ(d.lastCalculateRc(), RC_ACCESS_DENIED);
    EXPECT_EQ(d.arrive(id + 1, Dest(c.hl, c.ll), base_), RC_DIFF_MISSING_COMPONENT);
    EXPECT_EQ(d.endRequest(), 0);
    // Nothing made outside the destination, nothing left in the working
    // directory.
    EXPECT_FALSE(Exists(Path("outside/f")));
    EXPECT_FALSE(Exists(Path("outside/sub")));
    EXPECT_FALSE(Exists(Path("f")));
    EXPECT_FALSE(Exists(Path("~qlntemp")));
    id += 2;
  }
  // Beneath the destination a new directory is made for the file.
  SubfileRestoreDriver d;
  ASSERT_EQ(d.list()->setListObjDestination(d.list(), u"Q:\\dest"), 0);
  ASSERT_EQ(d.addPair(kDelta, kBase), 0);
  d.startClassic();
  d.arrive(kDelta, Dest(u"\\dest\\new\\dir", u"\\f"), delta_, meta_);
  EXPECT_EQ(d.arrive(kBase, Dest(u"\\dest\\new\\dir", u"\\f"), base_), 0);
  ExpectPlaced("dest/new/dir/f", rebuilt_);
}

// The working directory is made beneath the file space without following
// a link: a link planted as ~qlntemp (or in the place of the working
// directory below it) leads no component elsewhere; the component is
// refused and nothing is made where the link points.
TEST_F(SubfileRestoreTest, ALinkInTheWorkingDirectorysPlaceLeadsNothingElsewhere) {
  dir_.write("elsewhere/.keep", "");
  struct Case {
    const char* what;
    const char* link;  // relative to Q:'s directory
  } cases[] = {{"~qlntemp itself", "~qlntemp"}, {"the working directory below it", "~qlntemp/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SubfileRestoreDriver d;
    ASSERT_EQ(d.addPair(kDelta, kBase), 0);
    d.startClassic();
    // The working directory's name, as a resumed restore takes it.
    ASSERT_EQ(d.list()->setListObjReconDir(d.list(), u"\\~qlntemp\\04c1f9e85f5e1000C"), 0);
    const std::string working = "04c1f9e85f5e1000C";
    std::string link = c.link;
    if (link.back() == '/') {
      ASSERT_EQ(::mkdir(Path("~qlntemp").c_str(), 0700), 0);
      link += working;
    }
    ASSERT_EQ(::symlink(Path("elsewhere").c_str(), Path(link).c_str()), 0);
    int which = DC_WHICH_NONE;
    dcListItem* item = d.list()->findListItem(d.list(), static_cast<uint32_t>(kBase), 0, &which);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(d.list()->calculatePath(d.list(), item, Dest(u"\\docs", u"\\report.doc"), which), RC_ACCESS_DENIED);
    EXPECT_FALSE(Exists(Path("elsewhere/" + working))) << "made through the link";
    EXPECT_TRUE(Exists(Path("elsewhere/.keep")));
    ::unlink(Path(link).c_str());
    ::rmdir(Path("~qlntemp").c_str());
  }
}

TEST_F(SubfileRestoreTest, InjectedMissingComponent) {
  ASSERT_EQ(trSetTestFlags("FAILEDFILE:\"Victim.txt\" FAILEDRC:646"), 0);
  SubfileRestoreDriver d;
  ASSERT_EQ(d.addPair(kDelta, kBase), 0);
  d.startClassic();
  testing::internal::CaptureStdout();
  d.arrive(kDelta, Dest(u"", u"\\victim.txt"), delta_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "calculatePath(\\victim.txt): Inject error <646>\n");
  EXPECT_EQ(d.arrive(kBase, Dest(u"", u"\\victim.txt"), base_), RC_DIFF_MISSING_COMPONENT);
  EXPECT_FALSE(Exists(Path("victim.txt")));
  EXPECT_EQ(d.endRequest(), 0);
}

}  // namespace
