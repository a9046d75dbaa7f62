// Objects of drive Q: (an NTFS volume by the type cache) backed up through
// fioOpen and fioRead and restored from their stream through fioWrite in
// pieces of random size.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "drive_fixture.h"
#include "fileio/attrib/attrib.h"
#include "fileio/stream/fio_stream.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/file_system.h"

namespace qeltest {

class StreamFilesTest : public DriveQTest {
 protected:
  // The volume flags Q: reports (persistent ACLs; tests add sparse files,
  // reparse points and named streams as they need them).
  virtual uint32_t VolumeFlags() const { return 0x8; }
  void SetUp() override {
    DriveQTest::SetUp();
    ASSERT_EQ(FioSetFsType(Spec(u"\\", u""), 27, VolumeFlags()), 0);
  }
  // Q:\<name>, name with "\" between directories.
  fileSpec* Q(const std::string& name) {
    std::u16string w(name.begin(), name.end());
    const size_t cut = w.find_last_of(u'\\');
    if (cut == std::u16string::npos) return Spec(u"", u"\\" + w);
    return Spec(u"\\" + w.substr(0, cut), w.substr(cut));
  }
  // The backup stream of Q:\<name> in buffers of bufLen.
  std::string Backup(const std::string& name, uint32_t bufLen, Attrib* attrib) {
    fileSpec* spec = Q(name);
    EXPECT_EQ(fioGetAttrib(spec, attrib), 0);
    fioHandle* h = nullptr;
    EXPECT_EQ(fioOpen(spec, attrib, FIO_OPEN_BACKUP, 0, &h), 0);
    if (h == nullptr) return "";
    std::string out;
    std::vector<uint8_t> buf(bufLen);
    for (;;) {
      uint32_t got = 0;
      int rc = fioRead(h, buf.data(), bufLen, &got, nullptr);
      if (rc == 121) break;
      EXPECT_EQ(rc, 0);
      if (rc != 0) break;
      out.append(reinterpret_cast<char*>(buf.data()), got);
    }
    EXPECT_EQ(fioClose(h), 0);
    return out;
  }
  // Restores stream as Q:\<name>, in pieces of 1 to maxPiece bytes.
  int Restore(const std::string& name, Attrib* attrib, const std::string& stream, unsigned seed,
              size_t maxPiece = 4000) {
    fileSpec* spec = Q(name);
    fioHandle* h = nullptr;
    if (int rc = fioOpen(spec, attrib, FIO_OPEN_RESTORE_REPLACE, 0, &h)) return rc;
    std::mt19937 rng(seed);
    int rc = 0;
    for (size_t at = 0; at < stream.size() && rc == 0;) {
      size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % maxPiece);
      uint32_t took = 0;
      rc = fioWrite(h, reinterpret_cast<const uint8_t*>(stream.data()) + at,
                    static_cast<uint32_t>(n), &took);
      at += n;
    }
    int closeRc = fioClose(h);
    return rc != 0 ? rc : closeRc;
  }
  struct stat Stat(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(host::fileSystem().stat(Path(name), &st), 0u);
    return st;
  }
};

}  // namespace qeltest
