/*
 * Tests the conversion of drive specifications and paths to their drive and network forms, and the
 * size query for raw volumes. The fixture maps D: to a temporary directory in its own volume
 * table, so D: is a known drive and Q: an unknown one. Device lengths come from a replaceable
 * query, which lets the size arithmetic be checked against fixed numbers whatever disk the machine
 * has.
 */
#include "platform/drive_names.h"

#include <string>

#include <gtest/gtest.h>

#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "host/devices.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "platform/os_version.h"
#include "support/temp_dir.h"

namespace {

class DriveNamesTest : public ::testing::Test {
 protected:
  DriveNamesTest() {
    mpInit();
    pool_ = mpCreate(1, __FILE__, __LINE__);
    table_.setDrive(u'D', dir_.path());
    host::setVolumes(&table_);
    // The OS version is reset so that nothing carries over from an earlier test.
    psResetOsVersion();
  }
  ~DriveNamesTest() override {
    // The tests never free the names they get back; the pool given to each spec is destroyed here.
    mpDestroy(pool_, __FILE__, __LINE__);
    host::setVolumes(nullptr);
    host::setDeviceLengthQuery(nullptr);
  }
  psDriveSpec spec(qsChar letter, const qsChar* fs, int mountPoint) {
    psDriveSpec s{};
    s.pool = pool_;
    s.fsName = fs;
    s.volumeName = u"d$";
    s.driveLetter = letter;
    s.isMountPoint = mountPoint;
    return s;
  }
  qeltest::TempDir dir_;
  host::VolumeTable table_;
  int pool_ = -1;
};

TEST_F(DriveNamesTest, DriveForms) {
  psDriveSpec s = spec(u'd', u"\\\\host\\d$\\longer\\name", 0);
  // Without a mount point the longer path is ignored and the letter alone, in upper case, gives
  // the name.
  EXPECT_EQ(u"D:", std::u16string(psGetFsDriveName(&s)));
  s = spec(u'c', u"\\\\host\\c$\\mnt", 1);
  // For a mount point the part after the dollar sign is appended in upper case, so \\host\c$\mnt
  // becomes C:\MNT.
  EXPECT_EQ(u"C:\\MNT", std::u16string(psGetFsDriveName(&s)));
  s.aliasFlag = 1;
  s.aliasDriveLetter = u'e';
  s.aliasName = u"\\\\host\\e$\\data";
  // With the alias flag set, the alias letter and name replace the original pair.
  EXPECT_EQ(u"E:\\DATA", std::u16string(psGetFsDriveName(&s)));
  s.aliasName = u"nodollar";
  // There is no dollar sign to mark where the path begins, so no name can be formed.
  EXPECT_EQ(nullptr, psGetFsDriveName(&s));
}

TEST_F(DriveNamesTest, UniversalPaths) {
  std::string host = host::toUtf8(host::computerName());
  // D: is in the volume table and becomes a share of this host. Q: is not, so it keeps its drive
  // form, in upper case. A network path needs both a server and a share and then passes unchanged.
  struct Row {
    const char* in;
    int rc;
    std::string out;
  } rows[] = {
      {"D:", 0, "\\\\" + host + "\\d$"},
      // The path on a drive of this machine keeps its case: its names are
      // Linux names, which case tells apart.
      {"d:\\Dir\\File", 0, "\\\\" + host + "\\d$\\Dir\\File"},
      {"D:\\", 400, ""},
      {"D:x", 400, ""},
      {"Q:\\Dir", 0, "Q:\\DIR"},
      {"\\\\srv\\share\\x", 0, "\\\\srv\\share\\x"},
      {"\\\\srv", 400, ""},
      {"\\\\srv\\", 400, ""},
      {"relative", 400, ""},
  };
  for (const Row& r : rows) {
    char out[256];
    EXPECT_EQ(r.rc, psGetUniversalPath(r.in, out, sizeof out)) << r.in;
    if (r.rc == 0) {
      EXPECT_EQ(r.out, out) << r.in;
    }
  }
  char tiny[4];
  // A result that does not fit gives the same 400 as a malformed path.
  EXPECT_EQ(400, psGetUniversalPath("\\\\srv\\share\\x", tiny, sizeof tiny));
}

uint32_t tenGiB(int, uint64_t* length) {
  *length = uint64_t{10} << 30;
  return 0;
}
uint32_t invalidFunction(int, uint64_t*) { return 1; }

TEST_F(DriveNamesTest, RawVolumeLength) {
  // A file stands in for the device; the length query is the test's.
  dir_.write("device", "x");
  std::u16string dev = u"\\\\?\\Volume{" + host::toUtf16(dir_.file("device")) + u"}";
  psRawVolumeStats st{};
  EXPECT_EQ(RC_SYSTEM_ERROR, GetDevIoVolInfo(&st, dev.c_str()));  // no block device: 131
  host::setDeviceLengthQuery(tenGiB);
  ASSERT_EQ(0, GetDevIoVolInfo(&st, dev.c_str()));
  EXPECT_EQ(10737418240ull, st.capacity);
  // A raw volume has no free-space figure, so it counts as completely full.
  EXPECT_EQ(st.capacity, st.occupancy);
  EXPECT_EQ(100u, st.percentUsed);
  EXPECT_EQ(512u, st.blockSize);
  // 10737418240 / 1024 is 10485760, and the KB figure carries an extra half.
  EXPECT_DOUBLE_EQ(10485760.5, st.capacityKB);
  EXPECT_EQ(10240u, st.capacity >> 20);
  host::setDeviceLengthQuery(invalidFunction);
  // A failing length query is reported as a system error, not as a size of zero.
  EXPECT_EQ(RC_SYSTEM_ERROR, GetDevIoVolInfo(&st, dev.c_str()));
}

TEST_F(DriveNamesTest, RawVolumeRecord) {
  psDriveSpec s = spec(u'D', u"\\\\host\\d$", 0);
  qsChar dev[PS_DEVICE_PATH_CHARS];
  ASSERT_EQ(0, psGetDevIoDriveString(&s, dev));
  EXPECT_EQ(u"\\\\.\\D:", std::u16string(dev));
  std::string device;
  // Some file systems, such as tmpfs, have no block device, and opening one usually needs extra
  // rights; either case skips the test.
  if (host::volumeDevice(dir_.path(), &device) != 0) GTEST_SKIP() << "no block device behind the test directory";
  uint32_t err = 0;
  intptr_t fd = psGetDevIoHandle(dev, 1, &err);
  if (fd < 0) GTEST_SKIP() << "device not readable here: " << err;
  host::deviceClose(static_cast<int>(fd));
  // The device is real from here on but its length is not, so the capacity can be compared
  // exactly.
  host::setDeviceLengthQuery(tenGiB);
  psRawVolumeStats st;
  ASSERT_EQ(0, GetLVAttrib(&s, &st));
  EXPECT_EQ(10737418240ull, st.capacity);
  EXPECT_EQ(u"RAW", std::u16string(st.fsType));
  EXPECT_EQ(u'\\', st.delimiter);
  EXPECT_EQ(u'D', st.driveLetter);
}

TEST_F(DriveNamesTest, UnknownDeviceFails) {
  psRawVolumeStats st;
  uint32_t err = 0;
  EXPECT_EQ(-1, psGetDevIoHandle(u"\\\\.\\Q:", 0, &err));
  // The two calls report the same unknown drive differently: 15 through the error output here, 133
  // as the return code below.
  EXPECT_EQ(15u, err);
  EXPECT_EQ(133, GetDevIoVolInfo(&st, u"\\\\.\\Q:"));
  EXPECT_EQ(RC_NO_MEMORY, GetLVAttrib(nullptr, &st));
}

}  // namespace
