// The reconcile's local parts: the version information block's wire bytes
// (a hand-worked fixture), and the staging clean-up of a freed container,
// which removes the container's own staging directory and nothing that
// hostile stored values would name outside the staging root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/string/str_funcs.h"
#include "diskmap/lpm_props.h"
#include "diskmap/lsm_manager.h"
#include "diskmap/sbrm_manager.h"
#include "diskmap/snap_version_info.h"
#include "fileio/attrib/attrib.h"
#include "host/file_system.h"
#include "host/host_root.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "snapshot/snap_vol_list.h"
#include "support/temp_dir.h"

namespace {

// Encodes one version record and compares it with a fixed array, then sends it through an
// attribute block and encodes the result again, so both routes are held to the same bytes. The
// clean-up tests share a fixture that maps drive C: onto a temporary directory. They build real
// trees there, take a container through create, store, look-up, release and clean-up, and then
// check on disk what is left.
TEST(SnapVersionInfo, WireBytesAndTheAttributeRecordCarryingThem) {
  snapVersionInfo info;
  info.backupDate.year[0] = 0x07;
  info.backupDate.year[1] = 0xEA;  // 2026
  info.backupDate.mon = 3;
  info.backupDate.day = 5;
  info.backupDate.hour = 10;
  info.backupDate.min = 20;
  info.backupDate.sec = 30;
  info.provider = 4;
  info.destType = snapinfo::kDestBoth;
  info.status = 0x0102;
  info.copyType = 0x01020304;
  // Byte 0 comes from no field set above. The date fills bytes 1 to 7, zeros fill 8 to 15, then
  // come provider at 16 and destType at 17. Wider numbers go most significant byte first: status
  // 0x0102 is 1, 2 at 18, and copyType starts at 20.
  const uint8_t expected[snapinfo::kBytes] = {201, 0x07, 0xEA, 3, 5, 10, 20, 30, 0, 0, 0, 0,
                                              0,   0,    0,    0, 4, 3,  1,  2,  1, 2, 3, 4};
  uint8_t bytes[snapinfo::kBytes];
  snapInfoEncode(info, bytes);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + snapinfo::kBytes),
            std::vector<uint8_t>(expected, expected + snapinfo::kBytes));
  const snapVersionInfo back = snapInfoDecode(expected);
  EXPECT_EQ(back.copyType, 0x01020304u);
  EXPECT_EQ(back.status, 0x0102);
  EXPECT_EQ(back.backupDate.sec, 30);

  // Through an attribute block and back, as a query reply brings it.
  uint8_t block[512];
  size_t length = 0;
  ASSERT_EQ(0, snapInfoAttribBlock(info, block, sizeof block, &length));
  snapVersionInfo read;
  ASSERT_EQ(0, snapInfoFromObjInfo(block, length, &read));
  uint8_t again[snapinfo::kBytes];
  // Encoding the decoded record again compares all the wire fields at once.
  snapInfoEncode(read, again);
  EXPECT_EQ(std::vector<uint8_t>(again, again + snapinfo::kBytes),
            std::vector<uint8_t>(expected, expected + snapinfo::kBytes));
  // Fourteen digits and the terminator; month 3 and day 5 must come out padded, as 03 and 05.
  char text[15];
  snapInfoDateText(read.backupDate, text);
  EXPECT_STREQ(text, "20260305102030");
  // A block too short to hold it, or none.
  EXPECT_NE(0, snapInfoFromObjInfo(block, 3, &read));
  EXPECT_NE(0, snapInfoFromObjInfo(nullptr, 0, &read));
}

class StagingCleanup : public ::testing::Test {
 protected:
  StagingCleanup() {
    EXPECT_EQ(0u, host::makeDirs(dir_.path() + "/c/snapdata", 0700));
    volumes_.setDrive(u'C', dir_.path() + "/c");
    host::setVolumes(&volumes_);
  }
  // The global table pointer is cleared here because this body runs before volumes_ is destroyed.
  ~StagingCleanup() override { host::setVolumes(nullptr); }
  std::string c(const std::string& rest) const { return dir_.path() + "/c/" + rest; }
  // The file inside makes the directory non-empty, so only a recursive removal can delete it.
  void makeTree(const std::string& path) {
    ASSERT_EQ(0u, host::makeDirs(path, 0700));
    ASSERT_EQ(0u, host::replaceFileContents(path + "/data", "x"));
  }
  static bool exists(const std::string& path) {
    struct stat st {};
    // lstat judges a link in the last component itself, not its target.
    return host::fileSystem().lstat(path, &st) == 0;
  }
  // A released container with these staging values, cleaned up.
  void cleanUp(const std::u16string& stageDir, const std::u16string& node, const std::u16string& address,
               const std::u16string& date) {
    CLsmLunManager m;
    const LsmText prefix = kLsmRepositoryDir;
    const LsmText path = u"C:\\snapdata\\LSM_REP_LOG_VOL_SNAP";
    int rc = m.lsmInitialize(path, nullptr, nullptr, &prefix);
    // The hostile test comes here once per row over the same directory, so the repository is
    // created only when opening it reports that there is none.
    if (rc == RC_LSM_NO_DIRECTORY) rc = m.lsmCreate(path, nullptr, nullptr, &prefix);
    ASSERT_EQ(0, rc);
    CSbrmManager sbrm;
    ASSERT_EQ(0, sbrm.sbrmInit(nullptr, &m, SBRM_MODE_VSS));
    sbrm.setStagingRoot(u"C:\\snapdata");
    ASSERT_EQ(0, m.lsmLockLocalRepository(600));
    LsmText id;
    CDataContainer* dc = m.lsmCreateDataContainer(nullptr, kVssDcPrefix, &id);
    ASSERT_NE(dc, nullptr);
    ASSERT_EQ(0, setDCProps({{LM_DC_ID, id},
                             {LM_SNAPSHOT_STAGEDIR, stageDir},
                             {LM_NODENAME, node},
                             {LM_TCPSERVERADDRES, address},
                             {LM_BACKUP_DATE, date}},
                            dc, &m));
    // Owns the looked-up container, which the clean-up is given after the release.
    std::unique_ptr<CDataContainer> copy;
    const LsmCriteria criteria{{LM_DC_ID, &id}};
    ASSERT_EQ(0, m.lsmGetDataContainer(&criteria, &copy, LSM_DC_IN_USE, 1));
    ASSERT_EQ(0, m.lsmReleaseDataContainer(copy.get()));
    // Zero is expected for hostile values too: declining to remove anything is not an error.
    EXPECT_EQ(0, sbrm.snapShotStagingCleanup(copy.get()));
    m.lsmUnlockLocalRepository();
  }
  qeltest::TempDir dir_;
  host::VolumeTable volumes_;
};

TEST_F(StagingCleanup, RemovesTheOwnDirectoryOnly) {
  makeTree(c("snapdata/NODE1/127.0.0.1/20260305102030"));
  makeTree(c("snapdata/NODE1/127.0.0.1/20260306000000"));
  // The stored root differs from the configured one only in case and must still match. Node,
  // address and date are the levels below it, so the sibling date under the same address has to
  // survive.
  cleanUp(u"c:\\SNAPDATA", u"NODE1", u"127.0.0.1", u"20260305102030");
  EXPECT_FALSE(exists(c("snapdata/NODE1/127.0.0.1/20260305102030")));
  EXPECT_TRUE(exists(c("snapdata/NODE1/127.0.0.1/20260306000000/data")));
}

TEST_F(StagingCleanup, HostileStoredValuesRemoveNothing) {
  makeTree(c("victim/127.0.0.1/20260305102030"));
  makeTree(c("other/NODE1/127.0.0.1/20260305102030"));
  makeTree(dir_.path() + "/outside/127.0.0.1/20260305102030");
  ASSERT_EQ(0, ::symlink((dir_.path() + "/outside").c_str(), c("snapdata/LINK").c_str()));
  makeTree(c("snapdata/NODE1/x"));
  struct Row {
    const char* what;
    std::u16string stageDir, node, address, date;
  } const rows[] = {
      {"a node climbing out", u"C:\\snapdata", u"..\\victim", u"127.0.0.1", u"20260305102030"},
      {"a node of \"..\"", u"C:\\snapdata", u"..", u"victim", u"127.0.0.1"},
      {"another staging directory", u"C:\\other", u"NODE1", u"127.0.0.1", u"20260305102030"},
      {"a node that is a link", u"C:\\snapdata", u"LINK", u"127.0.0.1", u"20260305102030"},
      {"an address with separators", u"C:\\snapdata", u"NODE1", u"a/../..", u"x"},
      {"a date of \".\"", u"C:\\snapdata", u"NODE1", u"x", u"."},
  };
  // The trees are not rebuilt between rows, so the first row reported is the one that removed
  // something.
  for (const Row& r : rows) {
    cleanUp(r.stageDir, r.node, r.address, r.date);
    EXPECT_TRUE(exists(c("victim/127.0.0.1/20260305102030/data"))) << r.what;
    EXPECT_TRUE(exists(c("other/NODE1/127.0.0.1/20260305102030/data"))) << r.what;
    EXPECT_TRUE(exists(dir_.path() + "/outside/127.0.0.1/20260305102030/data")) << r.what;
    EXPECT_TRUE(exists(c("snapdata/NODE1/x/data"))) << r.what;
  }
}

}  // namespace
