// The backup-set media devices and the volume reader: the tape error table,
// the file device over the real file system and the fault-injecting one,
// the tape device's labels over the in-memory tape, and the read-ahead
// reader's bytes, ends, errors, rewinds and stops.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "host/tape_device.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "platform/ps_thread.h"
#include "support/fake_tape.h"
#include "support/faulty_file_system.h"
#include "../vs_fixture.h"
#include "vserver/media/pvr_device.h"
#include "vserver/media/pvr_obj.h"

namespace {

// Bytes 0, 1, 2, ... 250, 0, 1, ...: every offset tells where it came from.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

class PvrTest : public qeltest::VsTest {
 protected:
  // A mount request of a volume at path.
  PvrMountRequest request(const std::string& path, int deviceClass, uint32_t blockSize = 0,
                          uint32_t buffers = 0) {
    names_.push_back(host::toUtf16(path));
    PvrMountRequest r;
    r.volumeName = names_.back().c_str();
    r.deviceClass = deviceClass;
    r.volumeNumber = 1;
    if (deviceClass == PVR_CLASS_FILE) {
      r.fileBlockSize = blockSize;
      r.fileBuffers = buffers;
    } else {
      r.tapeBlockSize = blockSize;
      r.tapeBuffers = buffers;
    }
    return r;
  }
  // Reads everything in pieces of `piece` bytes until the reader's end or
  // error; *rc its last answer.
  static std::string readAll(DccPvrObj& pvr, uint32_t piece, int* rc) {
    std::string out;
    std::vector<uint8_t> buf(piece);
    for (;;) {
      uint32_t got = 0;
      *rc = pvr.pvrRead(buf.data(), piece, &got);
      out.append(reinterpret_cast<char*>(buf.data()), got);
      if (*rc != 0) return out;
    }
  }

  std::vector<std::u16string> names_;
};

TEST(PvrTapeErrors, DecodeDwRcTable) {
  struct Case {
    uint32_t dw;
    int rc;
  } cases[] = {
      {0, 0},          {1100, 0},       {19, RC_TAPE_WRITE_PROTECT},
      {21, RC_TAPE_NOT_READY},          {1112, RC_TAPE_NOT_READY},
      {232, RC_TAPE_NO_DATA},           {1101, RC_FINISHED},
      {1110, RC_TAPE_MEDIA_CHANGED},    {1111, RC_TAPE_MEDIA_CHANGED},
      {1117, RC_MEDIA_DEVICE_ERROR},    {234, RC_MEDIA_DEVICE_ERROR},
      {87, RC_MEDIA_DEVICE_ERROR},
  };
  for (const auto& c : cases) EXPECT_EQ(pvrDecodeDwRc(c.dw), c.rc) << c.dw;
}

TEST(PvrTapeErrors, ErrnoOfTheStDriverTable) {
  // What the st driver's errors become, and so what the reader reports.
  struct Case {
    int err;
    uint32_t win32;
    int rc;
  } cases[] = {
      {EIO, host::kErrIoDevice, RC_MEDIA_DEVICE_ERROR},
      {ENOMEDIUM, host::kErrNoMediaInDrive, RC_TAPE_NOT_READY},
      {EBUSY, host::kErrNotReady, RC_TAPE_NOT_READY},
      {ENOSPC, host::kErrEndOfMedia, 0},
      {ENOMEM, host::kErrMoreData, RC_MEDIA_DEVICE_ERROR},
      {EROFS, host::kErrWriteProtect, RC_TAPE_WRITE_PROTECT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::tapeErrorFromErrno(c.err), c.win32) << c.err;
    EXPECT_EQ(pvrDecodeDwRc(host::tapeErrorFromErrno(c.err)), c.rc) << c.err;
  }
}

TEST_F(PvrTest, FileDeviceOpensFilesOnlyAndTakesDefaults) {
  dir.write("set.vol", pattern(10));
  {
    DccPvrFileObj f;
    PvrMountRequest r = request(dir.path(), PVR_CLASS_FILE);
    EXPECT_EQ(RC_MEDIA_NOT_FOUND, f.pvrDeviceOpen(&r));  // a directory
    r = request(dir.file("missing"), PVR_CLASS_FILE);
    EXPECT_EQ(RC_MEDIA_NOT_FOUND, f.pvrDeviceOpen(&r));
    r = request(dir.file("set.vol"), PVR_CLASS_FILE);
    r.openMode = 2;
    EXPECT_EQ(RC_INVALID_PARM, f.pvrDeviceOpen(&r));
  }
  DccPvrFileObj f;
  PvrMountRequest r = request(dir.file("set.vol"), PVR_CLASS_FILE);
  r.tapeBlockSize = 7;
  r.tapeBuffers = 9;
  ASSERT_EQ(0, f.pvrDeviceOpen(&r));
  EXPECT_EQ(r.fileBlockSize, 0x8000u);
  EXPECT_EQ(r.fileBuffers, 3u);
  EXPECT_EQ(r.tapeBlockSize, 0u);
  EXPECT_EQ(r.tapeBuffers, 0u);
  uint8_t buf[16];
  uint32_t got = 0;
  ASSERT_EQ(0, f.pvrDeviceRead(buf, 16, &got));
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(RC_FINISHED, f.pvrDeviceRead(buf, 16, &got));
  EXPECT_EQ(RC_INVALID_PARM, f.psPvrFileSeek(0, 0, 1));
  ASSERT_EQ(0, f.pvrDeviceGoToHomePosition());
  ASSERT_EQ(0, f.pvrDeviceRead(buf, 4, &got));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), pattern(4));
  f.pvrDeviceClose();
  EXPECT_EQ(RC_FINISHED, f.pvrDeviceRead(buf, 4, &got));
}

TEST_F(PvrTest, AFailedFileReadIsAnErrorNotTheEnd) {
  dir.write("set.vol", pattern(100));
  qeltest::FaultyFileSystem faulty;
  DccPvrFileObj f;
  PvrMountRequest r = request(dir.file("set.vol"), PVR_CLASS_FILE);
  ASSERT_EQ(0, f.pvrDeviceOpen(&r));
  faulty.failCall(qeltest::FsOp::kRead, 1, host::kErrIoDevice, "set.vol");
  uint8_t buf[16];
  uint32_t got = 7;
  EXPECT_EQ(RC_MEDIA_DEVICE_ERROR, f.pvrDeviceRead(buf, 16, &got));
  EXPECT_EQ(got, 0u);
  f.pvrDeviceClose();
}

TEST_F(PvrTest, TapeLabels) {
  struct Case {
    const char* name;
    bool uhl1;
    const char* third;  // the third label's text (empty: HDR2)
    int rc;
  } cases[] = {
      {"VOL1 HDR1 HDR2 and the tape mark", false, "", 0},
      {"with UHL1, whose tape mark the dummy read passes", true, "", 0},
      {"HDR3 in place of HDR2", false, "HDR3F32768", RC_TAPE_BAD_LABEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qeltest::FakeTape tape;
    const std::string dev = "/dev/nst0";
    if (c.third[0] == 0) {
      tape.labels(dev, 0x8000, c.uhl1);
    } else {
      tape.block(dev, qeltest::FakeTape::ebcdicLabel("VOL1QEL001"));
      tape.block(dev, qeltest::FakeTape::ebcdicLabel("HDR1BACKUPSET"));
      tape.block(dev, qeltest::FakeTape::ebcdicLabel(c.third));
      tape.mark(dev);
    }
    tape.block(dev, "first data block");
    tape.mark(dev);
    DccPvrTapeObj t;
    PvrMountRequest r = request(dev, PVR_CLASS_TAPE);
    r.fileBlockSize = 5;
    ASSERT_EQ(c.rc, t.pvrDeviceOpen(&r));
    if (c.rc != 0) continue;
    EXPECT_EQ(r.tapeBlockSize, 0x40000u);
    EXPECT_EQ(r.tapeBuffers, 3u);
    EXPECT_EQ(r.fileBlockSize, 0u);
    std::vector<uint8_t> buf(0x40000);
    uint32_t got = 0;
    ASSERT_EQ(0, t.pvrDeviceRead(buf.data(), 0x40000, &got));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), got), "first data block");
    EXPECT_EQ(RC_FINISHED, t.pvrDeviceRead(buf.data(), 0x40000, &got));
    // Home again: after the labels.
    ASSERT_EQ(0, t.pvrDeviceGoToHomePosition());
    ASSERT_EQ(0, t.pvrDeviceRead(buf.data(), 0x40000, &got));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), got), "first data block");
  }
}

TEST_F(PvrTest, TapeFaults) {
  const std::string dev = "/dev/nst1";
  {
    qeltest::FakeTape tape;
    tape.labels(dev, 0x8000, false);
    tape.failOpen(host::kErrNotReady);
    DccPvrTapeObj t;
    PvrMountRequest r = request(dev, PVR_CLASS_TAPE);
    EXPECT_EQ(RC_TAPE_NOT_READY, t.pvrDeviceOpen(&r));
    r.openMode = PVR_OPEN_WRITE;
    EXPECT_EQ(RC_NOT_SUPPORTED, t.pvrDeviceOpen(&r));
  }
  {
    qeltest::FakeTape tape;
    tape.labels(dev, 0x8000, false);
    tape.failRewind(host::kErrIoDevice);
    DccPvrTapeObj t;
    PvrMountRequest r = request(dev, PVR_CLASS_TAPE);
    EXPECT_EQ(RC_TAPE_REWIND_FAILED, t.pvrDeviceOpen(&r));
  }
  {
    // A block larger than the read, and a read the drive fails: 4206; the
    // tape changed: 4215.
    qeltest::FakeTape tape;
    tape.labels(dev, 0x8000, false);
    tape.block(dev, std::string(100, 'x'));
    tape.block(dev, "b");
    tape.block(dev, "c");
    DccPvrTapeObj t;
    PvrMountRequest r = request(dev, PVR_CLASS_TAPE);
    ASSERT_EQ(0, t.pvrDeviceOpen(&r));
    uint8_t buf[64];
    uint32_t got = 0;
    EXPECT_EQ(RC_MEDIA_DEVICE_ERROR, t.pvrDeviceRead(buf, 64, &got));
    tape.failRead(1, host::kErrIoDevice);
    EXPECT_EQ(RC_MEDIA_DEVICE_ERROR, t.pvrDeviceRead(buf, 64, &got));
    tape.failRead(1, host::kErrMediaChanged);
    EXPECT_EQ(RC_TAPE_MEDIA_CHANGED, t.pvrDeviceRead(buf, 64, &got));
  }
}

TEST_F(PvrTest, AVolumeReadsBackWholeInAnyPieces) {
  struct Case {
    const char* name;
    size_t size;
    uint32_t blockSize, buffers, piece;
  } cases[] = {
      {"default blocks, odd pieces", 100000, 0, 0, 4097},
      {"an exact multiple of the block size", 3 * 0x8000, 0, 0, 0x8000},
      {"pieces spanning three blocks", 1000, 16, 3, 40},
      {"one-byte pieces", 300, 16, 2, 1},
      {"an empty volume", 0, 0, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("v.vol", pattern(c.size));
    DccPvrObj pvr;
    PvrMountRequest r = request(dir.file("v.vol"), PVR_CLASS_FILE, c.blockSize, c.buffers);
    ASSERT_EQ(0, pvr.pvrMountVolume(&r));
    int rc = 0;
    const std::string got = readAll(pvr, c.piece, &rc);
    EXPECT_EQ(rc, RC_FINISHED);
    EXPECT_TRUE(got == pattern(c.size)) << got.size();
    // The end stays the end; nothing waits for a block that cannot come.
    uint8_t b[4];
    uint32_t n = 9;
    EXPECT_EQ(RC_FINISHED, pvr.pvrRead(b, 4, &n));
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(0, pvr.pvrDisMountVolume());
    EXPECT_FALSE(pvr.readThreadActive());
  }
}

TEST_F(PvrTest, MountRewindAndSwitch) {
  dir.write("a.vol", pattern(5000));
  dir.write("b.vol", std::string(300, 'b'));
  DccPvrObj pvr;
  PvrMountRequest a = request(dir.file("a.vol"), PVR_CLASS_FILE, 64, 3);
  ASSERT_EQ(0, pvr.pvrMountVolume(&a));
  std::vector<uint8_t> buf(2500);
  uint32_t got = 0;
  ASSERT_EQ(0, pvr.pvrRead(buf.data(), 2500, &got));
  // The same volume again: nothing happens, reading goes on where it was.
  ASSERT_EQ(0, pvr.pvrMountVolume(&a));
  ASSERT_EQ(0, pvr.pvrRead(buf.data(), 10, &got));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 10), pattern(2510).substr(2500));
  // Home: from the first byte again.
  ASSERT_EQ(0, pvr.pvrGoToHomePosition());
  int rc = 0;
  EXPECT_TRUE(readAll(pvr, 333, &rc) == pattern(5000));
  EXPECT_EQ(rc, RC_FINISHED);
  // Another volume of the class: its own bytes, the blocks kept.
  PvrMountRequest b = request(dir.file("b.vol"), PVR_CLASS_FILE);
  ASSERT_EQ(0, pvr.pvrMountVolume(&b));
  EXPECT_EQ(pvr.blockSize(), 64u);
  EXPECT_EQ(readAll(pvr, 100, &rc), std::string(300, 'b'));
  // A volume that is missing fails the mount and leaves no thread.
  PvrMountRequest m = request(dir.file("missing.vol"), PVR_CLASS_FILE);
  EXPECT_EQ(RC_MEDIA_NOT_FOUND, pvr.pvrMountVolume(&m));
  EXPECT_FALSE(pvr.readThreadActive());
}

TEST_F(PvrTest, ADeviceErrorIsReportedAfterTheGoodBytesAndStays) {
  dir.write("e.vol", pattern(200));
  qeltest::FaultyFileSystem faulty;
  // The third read of the volume fails: two blocks of 64 come, then 4205,
  // also when the failed block brought no data.
  faulty.failCall(qeltest::FsOp::kRead, 3, host::kErrIoDevice, "e.vol");
  DccPvrObj pvr;
  PvrMountRequest r = request(dir.file("e.vol"), PVR_CLASS_FILE, 64, 3);
  ASSERT_EQ(0, pvr.pvrMountVolume(&r));
  int rc = 0;
  EXPECT_EQ(readAll(pvr, 50, &rc), pattern(128));
  EXPECT_EQ(rc, RC_MEDIA_BLOCK_ERROR);
  uint8_t b[4];
  uint32_t n = 0;
  EXPECT_EQ(RC_MEDIA_BLOCK_ERROR, pvr.pvrRead(b, 4, &n));
  ASSERT_EQ(0, pvr.pvrDisMountVolume());
}

TEST_F(PvrTest, TapeReadSizeFollowsItsFirstBlock) {
  qeltest::FakeTape tape;
  const std::string dev = "/dev/nst2";
  const std::string bytes = pattern(0x10000 * 3 + 100);
  tape.labels(dev, 0x10000, true);
  tape.data(dev, bytes, 0x10000);
  tape.mark(dev);
  DccPvrObj pvr;
  PvrMountRequest r = request(dev, PVR_CLASS_TAPE);
  ASSERT_EQ(0, pvr.pvrMountVolume(&r));
  int rc = 0;
  EXPECT_TRUE(readAll(pvr, 5000, &rc) == bytes);
  EXPECT_EQ(rc, RC_FINISHED);
  ASSERT_EQ(0, pvr.pvrDisMountVolume());
  // The labels' reads of 80, the first block asked at 0x40000, every later
  // one at the first block's 0x10000.
  const std::vector<size_t> sizes = tape.readSizes();
  ASSERT_EQ(sizes.size(), 5u + 5u);  // five labels, four blocks and the mark
  EXPECT_EQ(sizes[5], 0x40000u);
  for (size_t i = 6; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], 0x10000u) << i;
  EXPECT_EQ(tape.openDrives(), 0);
}

TEST_F(PvrTest, ADismountWithEveryBlockFilledDoesNotWait) {
  // Nothing read: the read thread fills both blocks and waits for a free
  // one that no consumer gives back. The dismount must still end it.
  dir.write("f.vol", pattern(10000));
  for (int round = 0; round < 3; ++round) {
    DccPvrObj pvr;
    PvrMountRequest r = request(dir.file("f.vol"), PVR_CLASS_FILE, 16, 2);
    ASSERT_EQ(0, pvr.pvrMountVolume(&r));
    while (pvr.filledBlocks() < 2) psThreadYield();
    ASSERT_EQ(0, pvr.pvrDisMountVolume());
    EXPECT_FALSE(pvr.readThreadActive());
    // Mounted again, it reads from the start with both blocks.
    ASSERT_EQ(0, pvr.pvrMountVolume(&r));
    int rc = 0;
    EXPECT_TRUE(readAll(pvr, 999, &rc) == pattern(10000));
  }
}

}  // namespace
