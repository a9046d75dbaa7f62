// The tape-image stand-in drives: an image file laid out by hand read
// block by block as the st driver reads a tape, records the layout does
// not allow answered as device errors, the scripted faults, and the host
// root choosing the stand-in.
#include "host/tape_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/host_root.h"
#include "host/win_error.h"
#include "support/fake_tape.h"
#include "support/temp_dir.h"

namespace {

// Lays out tape images byte by byte, stores them under a temporary host root and reads them back
// through the tape drive interface. An image is this magic followed by records: a kind byte, 1 for
// a block and 2 for a tape mark, then a four-byte length with the high byte first, then the
// block's bytes. openDrive stores an image as tapes/nst0 and opens /dev/nst0, which the host root
// leads to that file; read then asks for one record. A script file beside the image can make
// chosen calls fail.
const std::string kMagic("QELTAPE\x01", 8);

// "AB", a tape mark, six bytes "ZZZZZZ", "C".
const std::string kImage = kMagic + std::string("\x01\x00\x00\x00\x02" "AB", 7) +
                           std::string("\x02\x00\x00\x00\x00", 5) +
                           std::string("\x01\x00\x00\x00\x06" "ZZZZZZ", 11) +
                           std::string("\x01\x00\x00\x00\x01" "C", 6);

class TapeImageTest : public ::testing::Test {
 protected:
  // The tapes folder has to be there: with the root set, its presence is what selects the image
  // drives.
  void SetUp() override {
    std::filesystem::create_directories(root_.file("tapes"));
    host::setHostRoot(root_.path());
  }
  void TearDown() override { host::setHostRoot(""); }

  // Writes the image anew before each open. The result is null when the open fails, with the
  // reason in err.
  std::unique_ptr<host::TapeDevice> openDrive(const std::string& image, uint32_t* err) {
    root_.write("tapes/nst0", image);
    std::unique_ptr<host::TapeDevice> d;
    *err = host::tapeDrives().open("/dev/nst0", &d);
    return d;
  }
  struct Read {
    uint32_t err;
    std::string bytes;
  };
  static Read read(host::TapeDevice& d, size_t size) {
    std::string buf(size, '\0');
    // A count no read here should give. If readBlock left it alone on an error, the result would
    // hold NUL bytes and not the empty text the tests expect.
    size_t got = 99;
    const uint32_t err = d.readBlock(buf.data(), size, &got);
    return {err, buf.substr(0, got)};
  }

  qeltest::TempDir root_;
};

TEST_F(TapeImageTest, BlocksAndMarksReadOneARead) {
  uint32_t err = 1;
  auto d = openDrive(kImage, &err);
  ASSERT_EQ(err, 0u);
  EXPECT_EQ(d->setVariableBlockSize(), 0u);
  const struct {
    size_t size;
    uint32_t err;
    const char* bytes;
  } steps[] = {
      {100, 0, "AB"},
      {100, 0, ""},                    // the tape mark
      {4, host::kErrMoreData, ""},     // larger than the read: passed
      {100, 0, "C"},
      {100, host::kErrNoData, ""},     // past the recorded end
  };
  // The reads share one position, so the order of the steps matters. The 4-byte read meets the six
  // Z bytes, answers that there is more, and still moves on, so the next read gives "C".
  for (const auto& s : steps) {
    const Read r = read(*d, s.size);
    EXPECT_EQ(r.err, s.err) << s.bytes;
    EXPECT_EQ(r.bytes, s.bytes);
  }
  ASSERT_EQ(d->rewind(), 0u);
  // A read of exactly the block's size is enough.
  EXPECT_EQ(read(*d, 2).bytes, "AB");
  uint32_t max = 0;
  EXPECT_EQ(d->maxBlockSize(&max), 0u);
  EXPECT_EQ(max, 262144u);
  EXPECT_EQ(d->close(), 0u);
  EXPECT_EQ(read(*d, 2).err, host::kErrInvalidHandle);
}

// The lengths are chosen for the check they hit: 9 claims more than the two bytes that follow, and
// 01 00 00 01 is 16,777,217, above the largest block of 262,144.
TEST_F(TapeImageTest, RecordsTheLayoutDoesNotAllowAreDeviceErrors) {
  const struct {
    const char* name;
    std::string image;
  } cases[] = {
      {"bad magic", std::string("QELTAPE\x02", 8) + std::string("\x01\x00\x00\x00\x01" "C", 6)},
      {"a short file header", std::string("QELT", 4)},
      {"an unknown kind", kMagic + std::string("\x03\x00\x00\x00\x01" "C", 6)},
      {"a block of no bytes", kMagic + std::string("\x01\x00\x00\x00\x00", 5)},
      {"a mark with a length", kMagic + std::string("\x02\x00\x00\x00\x01" "C", 6)},
      {"a block beyond the file", kMagic + std::string("\x01\x00\x00\x00\x09" "CC", 7)},
      {"a block passed beyond the file", kMagic + std::string("\x01\x00\x00\x10\x00" "CC", 7)},
      {"a length above the largest block", kMagic + std::string("\x01\x01\x00\x00\x01" "C", 6)},
      {"a cut record header", kMagic + std::string("\x01\x00\x00", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t err = 1;
    auto d = openDrive(c.image, &err);
    // Opening succeeds even with a bad magic; the damage is reported by the first read.
    ASSERT_EQ(err, 0u);
    // Asked for less than the passed block's 4,096 bytes, more than the others'.
    const Read r = read(*d, 100);
    EXPECT_EQ(r.err, host::kErrIoDevice);
    EXPECT_EQ(r.bytes, "");
  }
}

TEST_F(TapeImageTest, ScriptedFaults) {
  {
    SCOPED_TRACE("not ready, then ready once the script is gone");
    // The script is in place before the open it is meant to fail, and 21 is the number the caller
    // gets as kErrNotReady.
    root_.write("tapes/nst0.faults", "open 21\n");
    uint32_t err = 0;
    EXPECT_EQ(openDrive(kImage, &err), nullptr);
    EXPECT_EQ(err, host::kErrNotReady);
    std::filesystem::remove(root_.file("tapes/nst0.faults"));
    EXPECT_NE(openDrive(kImage, &err), nullptr);
    EXPECT_EQ(err, 0u);
  }
  {
    SCOPED_TRACE("a read error, a failed rewind and a smaller drive");
    // The second read fails with 1117 and each rewind with 1110, while maxblock replaces the usual
    // 262,144.
    root_.write("tapes/nst0.faults", "rewind 1110\nread 2 1117\nmaxblock 65536\n");
    uint32_t err = 1;
    auto d = openDrive(kImage, &err);
    ASSERT_EQ(err, 0u);
    EXPECT_EQ(read(*d, 100).bytes, "AB");
    EXPECT_EQ(read(*d, 100).err, host::kErrIoDevice);
    // The failed read passed nothing: the mark comes next.
    const Read mark = read(*d, 100);
    EXPECT_EQ(mark.err, 0u);
    EXPECT_EQ(mark.bytes, "");
    EXPECT_EQ(d->rewind(), host::kErrMediaChanged);
    uint32_t max = 0;
    EXPECT_EQ(d->maxBlockSize(&max), 0u);
    EXPECT_EQ(max, 65536u);
  }
}

TEST_F(TapeImageTest, TheHostRootChoosesTheDrives) {
  // Addresses are compared because the question is which set of drives is in use, not what it
  // contains.
  EXPECT_EQ(&host::tapeDrives(), &host::tapeImageDrives());
  std::unique_ptr<host::TapeDevice> d;
  EXPECT_EQ(host::tapeDrives().open("/dev/nst7", &d), host::kErrFileNotFound);
  {
    // A fake in the process comes first.
    qeltest::FakeTape fake;
    EXPECT_EQ(&host::tapeDrives(), &fake);
  }
  std::filesystem::remove_all(root_.file("tapes"));
  // Taking the folder away changes the answer although the host root is still set, so the choice
  // is made at each call.
  EXPECT_NE(&host::tapeDrives(), &host::tapeImageDrives());
}

TEST_F(TapeImageTest, TheFakeTapeWritesItsTapeAsAnImage) {
  qeltest::FakeTape fake;
  fake.block("/dev/nst0", "AB");
  fake.mark("/dev/nst0");
  fake.block("/dev/nst0", "ZZZZZZ");
  fake.block("/dev/nst0", "C");
  EXPECT_EQ(fake.image("/dev/nst0"), kImage);
  // A drive that was given no records still yields a valid image, the magic alone.
  EXPECT_EQ(fake.image("/dev/nst9"), kMagic);
}

}  // namespace
