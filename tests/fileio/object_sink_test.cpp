// Restoring through the sink: a file recreated from its backup stream over
// an older file of its name, and the older file left whole when the
// stream, the disk or the final rename fails (fault-injecting file
// system), with no temporary file left behind.
#include "fileio/object_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/win_error.h"
#include "stream_files_fixture.h"
#include "support/faulty_file_system.h"

namespace {

class ObjectSinkTest : public qeltest::StreamFilesTest {
 protected:
  // Names in the drive's root other than the ones given.
  std::vector<std::string> Leftovers(std::initializer_list<std::string> known) {
    std::vector<std::string> out;
    std::unique_ptr<host::DirReader> d;
    EXPECT_EQ(host::fileSystem().openDir(dir_.path(), &d), 0u);
    std::string name;
    while (d != nullptr && d->next(&name) == 0) {
      if (name == "." || name == "..") continue;
      if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
  }
  // The stream through the sink in pieces of 1000 bytes: the first failing
  // code, or finish's.
  int Restore(const std::string& name, const Attrib& attrib, const std::string& stream) {
    fioObjectSink sink(u"Q:");
    std::u16string ll = u"\\" + std::u16string(name.begin(), name.end());
    if (int rc = sink.begin(u"", ll, attrib)) return rc;
    for (size_t at = 0; at < stream.size(); at += 1000) {
      const std::string piece = stream.substr(at, 1000);
      if (int rc = sink.write(reinterpret_cast<const uint8_t*>(piece.data()),
                              static_cast<uint32_t>(piece.size())))
        return rc;
    }
    return sink.finish();
  }
};

TEST_F(ObjectSinkTest, AFileIsRecreatedFromItsStreamOverTheOldOne) {
  const std::string content(70000, 'n');
  dir_.write("src", content);
  ASSERT_EQ(host::fileSystem().setTimes(Path("src"), 1500000000000000000, 1600000000123456700, true), 0u);
  Attrib attrib{};
  const std::string stream = Backup("src", 32768, &attrib);
  dir_.write("dst", "old");
  ASSERT_EQ(Restore("dst", attrib, stream), 0);
  EXPECT_EQ(dir_.read("dst"), content);
  EXPECT_EQ(Stat("dst").st_mtim.tv_sec, Stat("src").st_mtim.tv_sec);
  EXPECT_EQ(Stat("dst").st_mtim.tv_nsec, Stat("src").st_mtim.tv_nsec);
  // A name that did not exist.
  ASSERT_EQ(Restore("new", attrib, stream), 0);
  EXPECT_EQ(dir_.read("new"), content);
  EXPECT_TRUE(Leftovers({"src", "dst", "new"}).empty());
}

TEST_F(ObjectSinkTest, TheOldFileStaysWholeWhenTheRestoreFails) {
  const std::string content(70000, 'n');
  dir_.write("src", content);
  Attrib attrib{};
  const std::string stream = Backup("src", 32768, &attrib);
  struct Case {
    const char* what;
    qeltest::FsOp op;  // kCount: no fault, the stream is cut
    uint32_t err;
  } cases[] = {
      {"a write fails", qeltest::FsOp::kWrite, host::kErrIoDevice},
      {"the disk is full", qeltest::FsOp::kWrite, host::kErrDiskFull},
      {"the sync fails", qeltest::FsOp::kSync, host::kErrIoDevice},
      {"the rename fails", qeltest::FsOp::kRename, host::kErrAccessDenied},
      {"the stream is cut short", qeltest::FsOp::kCount, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("dst", "old");
    int rc = 0;
    {
      qeltest::FaultyFileSystem faulty;
      // The temporary file's calls; a rename is matched by its target.
      const std::string part = c.op == qeltest::FsOp::kRename ? "" : ".qelrst";
      if (c.op != qeltest::FsOp::kCount) faulty.failFrom(c.op, 1, c.err, part);
      rc = Restore("dst", attrib,
                   c.op == qeltest::FsOp::kCount ? stream.substr(0, stream.size() / 2) : stream);
    }
    EXPECT_NE(rc, 0);
    EXPECT_EQ(dir_.read("dst"), "old");
    const std::vector<std::string> left = Leftovers({"src", "dst"});
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

}  // namespace
