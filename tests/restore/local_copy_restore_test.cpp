// The double-buffered copy of one file (FileBackupCopy) between a source's
// stream and a destination begun through the object writer: whole streams
// of sizes around the buffers' edges arrive whole, a failure on either side
// ends both threads with that side's code, and a failed copy leaves the
// replaced file as it was.
#include "restore/local_copy_restore.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/fio_stream.h"
#include "host/volumes.h"
#include "restore/rc_write.h"
#include "restore/rest_obj.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"
#include "support/thread_manager_env.h"

namespace {

// Guards gProgressBytes, since the status callback may run on either of the copy's threads. The
// tests read the count without the lock, but only once copy() has returned.
std::mutex gMu;
uint64_t gProgressBytes = 0;
int progress(int type, RestStatusInfo*, void*, int, uint32_t bytes, uint32_t, double, int) {
  std::lock_guard<std::mutex> g(gMu);
  if (type == RS_MSG_PROGRESS) gProgressBytes += bytes;
  return RS_ANSWER_GO_ON;
}

class FileBackupCopyTest : public ::testing::Test {
 protected:
  FileBackupCopyTest() {
    table_.setDrive(u'Q', dir_.path());
    host::setVolumes(&table_);
    obj_ = rsNewRestObj(nullptr, RP_TYPE_RESTORE, progress, nullptr);
    obj_->globalData = &global_;
    global_.replaceFile = RS_REPLACE_YES;
    global_.openKind = rsOpenKindFor(RS_REPLACE_YES);
    gProgressBytes = 0;
  }
  // The volume table and the global data are members that the host layer and obj_ point to, so
  // both ties are cut here, before the members themselves are destroyed.
  ~FileBackupCopyTest() override {
    rsFreeRestObj(obj_);
    host::setVolumes(nullptr);
  }
  // The stream of Q:\src as the copy's reader gets it.
  uint64_t streamLength() {
    fileSpec* s = fmNewFileSpec(u"Q:", u"", u"\\src");
    Attrib a{};
    EXPECT_EQ(0, fioGetAttrib(s, &a));
    fioHandle* h = nullptr;
    EXPECT_EQ(0, fioOpen(s, &a, FIO_OPEN_BACKUP, 0, &h));
    std::vector<uint8_t> buf(1 << 16);
    uint64_t total = 0;
    uint32_t got = 0;
    while (fioRead(h, buf.data(), static_cast<uint32_t>(buf.size()), &got, nullptr) == 0) total += got;
    fioClose(h);
    fmDeleteFileSpec(s);
    return total;
  }
  // Copies Q:\src to Q:\dst: FileBackupCopy's code, then the close's when
  // it succeeded.
  int copy() {
    fileSpec* s = fmNewFileSpec(u"Q:", u"", u"\\src");
    fileSpec* d = fmNewFileSpec(u"Q:", u"", u"\\dst");
    Attrib a{};
    EXPECT_EQ(0, fioGetAttrib(s, &a));
    fioHandle* in = nullptr;
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_EQ(0, fioOpen(s, &a, FIO_OPEN_BACKUP, 0, &in));
    rcState st;
    rcBeginObject(&st, d, a);
    EXPECT_EQ(0, rcOpenForRestore(obj_, nullptr, &st, nullptr, 0));
    fbcReaderArg reader{in, nullptr};
    fbcWriterArg writer{&st, obj_, nullptr};
    int rc = FileBackupCopy(&reader, &writer);
    fioClose(in);
    // Exactly one of the two ends the state: the close, whose own failure becomes the result, or
    // the abandon, which keeps the copy's code.
    if (rc == 0) rc = rcCloseFile(obj_, &st);
    else rcAbandonFile(&st);
    fmDeleteFileSpec(s);
    fmDeleteFileSpec(d);
    return rc;
  }

  qeltest::ThreadManagerEnv threads_;
  qeltest::TempDir dir_;
  host::VolumeTable table_;
  DccRestoreGlobalData global_;
  RestObj* obj_ = nullptr;
};

std::string bytes(size_t n) {
  std::string s(n, '\0');
  // The i / 7 term stretches the pattern's period from 256 bytes to 1792 (7 * 256), so blocks a
  // power of two apart are not alike and a swapped or repeated buffer shows. At i = 7 the sum is
  // 917 + 1 = 918, stored as 150.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

TEST_F(FileBackupCopyTest, WholeStreamsOfEverySizeArriveWhole) {
  ASSERT_TRUE(threads_.ok());
  const size_t kBuf = kFileCopyBufferBytes;
  for (size_t size : {size_t{0}, size_t{1}, kBuf - 64, kBuf, 4 * kBuf, 4 * kBuf + 1, 9 * kBuf + 17}) {
    SCOPED_TRACE(size);
    dir_.write("src", bytes(size));
    // These 16 bytes are longer than the first two sources (0 and 1 byte), so any old tail left
    // behind would fail the comparison.
    dir_.write("dst", "the old contents");
    // The callback only adds, so each size needs its own start from zero.
    gProgressBytes = 0;
    ASSERT_EQ(0, copy());
    EXPECT_EQ(dir_.read("dst"), bytes(size));
    EXPECT_EQ(gProgressBytes, streamLength()) << "every byte of the stream went through one buffer once";
  }
}

TEST_F(FileBackupCopyTest, AFailureOnEitherSideEndsBothWithItsCode) {
  ASSERT_TRUE(threads_.ok());
  const struct {
    const char* what;
    qeltest::FsOp op;
    const char* path;
    // Which matching call fails, counted from 1. If none matched, the copy would succeed and the
    // check for a nonzero code would fail.
    uint32_t nth;
  } rows[] = {
      {"the second write of the destination", qeltest::FsOp::kWrite, ".qelrst", 2},
      {"the first write of the destination", qeltest::FsOp::kWrite, ".qelrst", 1},
      {"the third read of the source", qeltest::FsOp::kRead, "/src", 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Six buffers of data, so that the third read and the second write are reached.
    dir_.write("src", bytes(6 * kFileCopyBufferBytes));
    dir_.write("dst", "the old contents");
    int rc = 0;
    {
      // Lives only for the copy, so the old contents are read back after it is gone.
      qeltest::FaultyFileSystem faulty;
      faulty.failCall(r.op, r.nth, host::kErrIoDevice, r.path);
      rc = copy();
    }
    EXPECT_NE(rc, 0);
    EXPECT_EQ(dir_.read("dst"), "the old contents");
  }
}

}  // namespace
