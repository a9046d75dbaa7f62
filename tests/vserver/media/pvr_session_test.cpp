// The backup-set media session: whole verbs out of the volumes of a set,
// the client asked for each volume in the middle of the request (Confirm
// before every volume after the first, then GetVolumeInfo), verbs cut in
// their header or their body across two volumes, a volume declined, a
// wrong volume asked for again, and streams that hold no verb. The test
// plays the client with exact bytes over the socketpair stand-in.
#include <gtest/gtest.h>

#include <string>

#include "common/util/rc.h"
#include "../vs_fixture.h"
#include "vserver/media/pvr_obj.h"
#include "vserver/media/pvr_session.h"

namespace {

using qeltest::bytes;
using qeltest::hex;
using qeltest::zeros;

// A verb of type 7 (Data) of n bytes whose data are `fill`.
std::string dataVerb(int n, char fill) {
  return bytes({0x00, n, 0x07, 0xA5}) + std::string(static_cast<size_t>(n - 4), fill);
}
// An extended verb (FramedData's code) of n bytes.
std::string extVerb(int n, char fill) {
  return bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, n >> 8, n & 0xFF}) +
         std::string(static_cast<size_t>(n - 12), fill);
}

// The client's GetVolumeInfoResp: a file at path, file blocks of 16 bytes
// in 2 buffers (the record big-endian).
std::string volumeInfoResp(const std::string& path) {
  const int n = static_cast<int>(path.size());
  const int total = 38 + n + 16;
  return bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, total >> 8, total & 0xFF,
                0x02, 0x01,              // version, volumeType (a file)
                0x00, 0x00, 0x00, n,     // volumeName at 0
                0x00, n, 0x00, 0x10}) +  // recSpecs behind it
         zeros(16) + path +
         bytes({0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 2});
}
const std::string kGoOn = bytes({0x00, 0x07, 0x56, 0xA5, 0x01, 0x00, 0x00});
const std::string kStop = bytes({0x00, 0x07, 0x56, 0xA5, 0x02, 0x00, 0x00});
const std::string kConfirm = bytes({0x00, 0x04, 0x09, 0xA5});
std::string getVolumeInfo(int order, int number) {
  return bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x23, 0x01, order,
                number}) +
         zeros(20);
}

class PvrSessionTest : public qeltest::TcpVsTest {
 protected:
  std::string volume(const std::string& name, const std::string& bytes) {
    dir.write(name, bytes);
    return dir.file(name);
  }
  std::string next(DccPvrSession& media, int* rc) {
    DFccBuffer buf(0x100000);
    *rc = media.readVerb(&buf);
    if (*rc == 0) {
      EXPECT_EQ(buf.cursor, buf.data);
    }
    return std::string(reinterpret_cast<char*>(buf.data), static_cast<size_t>(buf.length));
  }
};

TEST_F(PvrSessionTest, VerbsCutInTheirBodyOrHeaderComeWhole) {
  const std::string v1 = dataVerb(20, 'a'), v3 = dataVerb(12, 'c');
  struct Case {
    const char* name;
    std::string v2;
    size_t onFirst;  // bytes of v2 on volume 1
  } cases[] = {
      {"the header on volume 1, the body on volume 2", dataVerb(30, 'b'), 14},
      {"the header itself cut", extVerb(40, 'b'), 2},
      {"cut behind the short header of an extended verb", extVerb(40, 'b'), 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = volume("1.vol", v1 + c.v2.substr(0, c.onFirst));
    const std::string b = volume("2.vol", c.v2.substr(c.onFirst) + v3);
    method->peerSend(volumeInfoResp(a) + kGoOn + volumeInfoResp(b));
    DccPvrSession media(s.get());
    ASSERT_EQ(0, media.mountVolume(s.get(), 1, 1));
    // The record settings (recSpecs) read big-endian.
    EXPECT_EQ(media.reader()->blockSize(), 16u);
    EXPECT_EQ(media.reader()->numBuffers(), 2u);
    int rc = 0;
    EXPECT_EQ(hex(next(media, &rc)), hex(v1));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(hex(next(media, &rc)), hex(c.v2));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(media.volumeNumber(), 2);
    // The verb read ahead to check volume 2 comes next.
    EXPECT_EQ(hex(next(media, &rc)), hex(v3));
    EXPECT_EQ(rc, 0);
    const std::string want = getVolumeInfo(1, 1) + kConfirm + getVolumeInfo(2, 2);
    EXPECT_EQ(hex(sent(want.size())), hex(want));
    media.dismountVolume();
    EXPECT_FALSE(media.reader()->readThreadActive());
  }
  expectPoolWhole();
}

TEST_F(PvrSessionTest, ADeclinedVolumeEndsTheRead) {
  const std::string v2 = dataVerb(30, 'b');
  const std::string a = volume("1.vol", dataVerb(20, 'a') + v2.substr(0, 10));
  method->peerSend(volumeInfoResp(a) + kStop);
  DccPvrSession media(s.get());
  ASSERT_EQ(0, media.mountVolume(s.get(), 1, 1));
  int rc = 0;
  next(media, &rc);
  ASSERT_EQ(rc, 0);
  next(media, &rc);
  EXPECT_EQ(rc, RC_ABORT_BY_CLIENT);
  const std::string want = getVolumeInfo(1, 1) + kConfirm;
  EXPECT_EQ(hex(sent(want.size())), hex(want));
  expectPoolWhole();
}

TEST_F(PvrSessionTest, AWrongVolumeIsAskedForAgain) {
  const std::string v1 = dataVerb(20, 'a'), v2 = dataVerb(30, 'b'), v3 = dataVerb(12, 'c');
  const std::string a = volume("1.vol", v1 + v2.substr(0, 14));
  const std::string wrong = volume("w.vol", std::string(64, 'X'));
  const std::string b = volume("2.vol", v2.substr(14) + v3);
  method->peerSend(volumeInfoResp(a) + kGoOn + volumeInfoResp(wrong) + kGoOn + volumeInfoResp(b));
  DccPvrSession media(s.get());
  ASSERT_EQ(0, media.mountVolume(s.get(), 1, 1));
  int rc = 0;
  EXPECT_EQ(hex(next(media, &rc)), hex(v1));
  EXPECT_EQ(hex(next(media, &rc)), hex(v2));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(hex(next(media, &rc)), hex(v3));
  const std::string want =
      getVolumeInfo(1, 1) + kConfirm + getVolumeInfo(2, 2) + kConfirm + getVolumeInfo(2, 2);
  EXPECT_EQ(hex(sent(want.size())), hex(want));
  expectPoolWhole();
}

TEST_F(PvrSessionTest, NoVerbWhereOneIsExpected) {
  struct Case {
    const char* name;
    std::string bad;
  } cases[] = {
      {"a bad magic byte", bytes({0x00, 0x10, 0x07, 0xA4}) + zeros(12)},
      {"a length below the header", bytes({0x00, 0x02, 0x07, 0xA5}) + zeros(12)},
      {"an extended length below its header",
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x05}) + zeros(8)},
      {"an extended length above 0x100000",
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x02, 0x00, 0x00, 0x20, 0x00, 0x00}) + zeros(8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = volume("1.vol", dataVerb(20, 'a') + c.bad);
    method->peerSend(volumeInfoResp(a));
    DccPvrSession media(s.get());
    ASSERT_EQ(0, media.mountVolume(s.get(), 1, 1));
    int rc = 0;
    next(media, &rc);
    ASSERT_EQ(rc, 0);
    next(media, &rc);
    EXPECT_EQ(rc, RC_MEDIA_NO_VERB);
    // Nothing more was asked of the client.
    EXPECT_EQ(hex(sent(35)), hex(getVolumeInfo(1, 1)));
  }
  expectPoolWhole();
}

TEST_F(PvrSessionTest, TheMountedVolumeAgainIsOnlyRewound) {
  const std::string v1 = dataVerb(20, 'a');
  const std::string a = volume("1.vol", v1 + dataVerb(8, 'z'));
  method->peerSend(volumeInfoResp(a));
  DccPvrSession media(s.get());
  ASSERT_EQ(0, media.mountVolume(s.get(), 1, 1));
  int rc = 0;
  EXPECT_EQ(hex(next(media, &rc)), hex(v1));
  ASSERT_EQ(0, media.mountVolume(s.get(), 1, 1));
  EXPECT_EQ(hex(next(media, &rc)), hex(v1));
  EXPECT_EQ(hex(sent(35)), hex(getVolumeInfo(1, 1)));  // asked once
  expectPoolWhole();
}

}  // namespace
