// The double-buffered copy of one file (FileBackupCopy) between a source's
// stream and a destination begun through the object writer: whole streams
// of sizes around the buffers' edges arrive whole, a failure on either side
// ends both threads with that side's code, and a failed copy leaves the
// replaced file as it was.
#include "restore/kinds/local_copy_restore.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/fio_stream.h"
#include "host/volumes.h"
#include "host/threads.h"
#include "platform/thread_manager_list.h"
#include "restore/control/rest_obj.h"
#include "restore/write/rc_write.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"
#include "support/thread_manager_env.h"

namespace {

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
    EXPECT_EQ(0, fioOpen(s, &a, FIO_OPEN_BACKUP, 0, &in));
    rcState st;
    rcBeginObject(&st, d, a);
    EXPECT_EQ(0, rcOpenForRestore(obj_, nullptr, &st, nullptr, 0));
    fbcReaderArg reader{in, nullptr};
    fbcWriterArg writer{&st, obj_, nullptr};
    int rc = FileBackupCopy(&reader, &writer);
    fioClose(in);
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
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

TEST_F(FileBackupCopyTest, WholeStreamsOfEverySizeArriveWhole) {
  ASSERT_TRUE(threads_.ok());
  const size_t kBuf = kFileCopyBufferBytes;
  for (size_t size : {size_t{0}, size_t{1}, kBuf - 64, kBuf, 4 * kBuf, 4 * kBuf + 1, 9 * kBuf + 17}) {
    SCOPED_TRACE(size);
    dir_.write("src", bytes(size));
    dir_.write("dst", "the old contents");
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
    uint32_t nth;
  } rows[] = {
      {"the second write of the destination", qeltest::FsOp::kWrite, ".qelrst", 2},
      {"the first write of the destination", qeltest::FsOp::kWrite, ".qelrst", 1},
      {"the third read of the source", qeltest::FsOp::kRead, "/src", 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    dir_.write("src", bytes(6 * kFileCopyBufferBytes));
    dir_.write("dst", "the old contents");
    int rc = 0;
    {
      qeltest::FaultyFileSystem faulty;
      faulty.failCall(r.op, r.nth, host::kErrIoDevice, r.path);
      rc = copy();
    }
    EXPECT_NE(rc, 0);
    EXPECT_EQ(dir_.read("dst"), "the old contents");
    // The restore object's copy threads go on with its next copy.
    dir_.write("src", bytes(2 * kFileCopyBufferBytes + 5));
    ASSERT_EQ(0, copy());
    EXPECT_EQ(dir_.read("dst"), bytes(2 * kFileCopyBufferBytes + 5));
  }
}

// The managed threads of the copies, "reader,writer" each as its number.
std::string copyThreads(thrdMgr* m) {
  std::string reader, writer;
  const std::string list = thrdMgrListThreads(m);
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = list.find('\n', at);
    const std::string line = list.substr(at, end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    const std::string number = line.substr(0, line.find(' ', 7));
    if (line.find("\"File Copy Reader\"") != std::string::npos) reader += number;
    if (line.find("\"File Copy Writer\"") != std::string::npos) writer += number;
  }
  return reader + "," + writer;
}

// True once no copy thread is listed (a thread leaves the list just after
// its routine returns).
bool noCopyThreadsOf(thrdMgr* m) {
  for (int i = 0; i < 5000; ++i) {
    if (copyThreads(m) == ",") return true;
    host::sleepMs(uint32_t{1});
  }
  return false;
}

// The two threads are started with the restore object's first copy, do
// every later one and end with the object; a copy without a restore
// object has threads of its own for its length.
TEST_F(FileBackupCopyTest, ARestoreObjectsCopiesShareTwoThreadsThatEndWithIt) {
  ASSERT_TRUE(threads_.ok());
  auto noCopyThreads = [&] { return noCopyThreadsOf(threads_.manager()); };
  EXPECT_EQ(copyThreads(threads_.manager()), ",");
  std::string seen;
  for (size_t size : {size_t{0}, 3 * size_t{kFileCopyBufferBytes}, size_t{77}}) {
    SCOPED_TRACE(size);
    dir_.write("src", bytes(size));
    ASSERT_EQ(0, copy());
    EXPECT_EQ(dir_.read("dst"), bytes(size));
    const std::string now = copyThreads(threads_.manager());
    EXPECT_NE(now, ",");
    if (seen.empty()) seen = now;
    EXPECT_EQ(now, seen) << "the same two threads";
  }
  EXPECT_EQ(seen.rfind("thread ", 0), 0u) << seen;
  EXPECT_NE(seen.find(",thread "), std::string::npos) << seen;
  rsFreeRestObj(obj_);
  obj_ = nullptr;
  EXPECT_TRUE(noCopyThreads()) << "they end with the restore object";

  // Without a restore object the copy's threads are its own.
  dir_.write("src", bytes(kFileCopyBufferBytes + 3));
  fileSpec* s = fmNewFileSpec(u"Q:", u"", u"\\src");
  fileSpec* d = fmNewFileSpec(u"Q:", u"", u"\\dst");
  Attrib a{};
  ASSERT_EQ(0, fioGetAttrib(s, &a));
  fioHandle* in = nullptr;
  ASSERT_EQ(0, fioOpen(s, &a, FIO_OPEN_BACKUP, 0, &in));
  RestObj* other = rsNewRestObj(nullptr, RP_TYPE_RESTORE, progress, nullptr);
  other->globalData = &global_;
  rcState st;
  rcBeginObject(&st, d, a);
  ASSERT_EQ(0, rcOpenForRestore(other, nullptr, &st, nullptr, 0));
  fbcReaderArg reader{in, nullptr};
  fbcWriterArg writer{&st, nullptr, nullptr};
  EXPECT_EQ(0, FileBackupCopy(&reader, &writer));
  EXPECT_TRUE(noCopyThreads()) << "they end with the copy";
  fioClose(in);
  EXPECT_EQ(0, rcCloseFile(other, &st));
  EXPECT_EQ(dir_.read("dst"), bytes(kFileCopyBufferBytes + 3));
  rsFreeRestObj(other);
  fmDeleteFileSpec(s);
  fmDeleteFileSpec(d);
}

}  // namespace
