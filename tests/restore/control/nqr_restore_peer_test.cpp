// What a no-query restore answers that the stand-in does not ask, against
// a scripted peer over TCP. On a LAN-free session the server's four
// LAN-free byte counts are asked for once the stream has ended, added to
// the status record's counters and reported (status code 87); a session
// that is not LAN-free, or one no longer signed on, is not asked. A
// backup-set volume the server asks for in the stream is named by the
// status callback (status code 30, with the volume's order and number in
// the status record) and answered; a stop there ends the restore unanswered.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "fileio/names/file_spec.h"
#include "host/byte_order.h"
#include "restore/control/noquery_restore.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_processing.h"
#include "restore/list/restore_spec.h"
#include "session/core/sess.h"
#include "session/tcp_session_fixture.h"
#include "support/peers/tcp_script_peer.h"

namespace {

std::vector<int>* gTold = nullptr;
// The answer to the volume question, and the position words it saw.
int gVolumeAnswer = RS_ANSWER_GO_ON;
uint8_t gVolumeClass = 0;  // the class the user names the volume with (0: none)
uint32_t gVolumeSeen[2] = {};
int told(int msg, RestStatusInfo* info, void*, int, uint32_t, uint32_t, double, int) {
  if (gTold != nullptr) gTold->push_back(msg);
  if (msg == NQR_MSG_VOLUME && info != nullptr) {
    gVolumeSeen[0] = info->reqVolumePosition[0];
    gVolumeSeen[1] = info->reqVolumePosition[1];
    const char16_t name[] = u"VOL2";
    for (size_t i = 0; i < 5; ++i) info->reqVolumeName[i] = name[i];
    info->reqVolumeClass = gVolumeClass;
    return gVolumeAnswer;
  }
  return RS_ANSWER_GO_ON;
}

// EndNoQueryRestore with reason 0: the stream held nothing.
std::string endOfStream() {
  std::string v(5, '\0');
  verbPutHeader(reinterpret_cast<uint8_t*>(v.data()), 0x55, 5);
  return v;
}

// GetStatsResp (extended 0x10005, 81 bytes): version 1, then the four
// counts, each as its high and its low 32-bit half.
std::string statsAnswer(const uint64_t (&counts)[4]) {
  std::string v(81, '\0');
  auto* b = reinterpret_cast<uint8_t*>(v.data());
  verbPutHeader(b, 0x10005, 81);
  b[12] = 1;
  for (int i = 0; i < 4; ++i) {
    putU32BE(b + 13 + 8 * i, static_cast<uint32_t>(counts[i] >> 32));
    putU32BE(b + 17 + 8 * i, static_cast<uint32_t>(counts[i]));
  }
  return v;
}

// GetVolumeInfo (extended 0x10000, 35 bytes): version 1, the order, the
// volume's number (one byte at 14).
std::string volumeQuestion(uint8_t order, uint8_t number) {
  std::string v(35, '\0');
  auto* b = reinterpret_cast<uint8_t*>(v.data());
  verbPutHeader(b, 0x10000, 35);
  b[12] = 1;
  b[13] = order;
  b[14] = number;
  return v;
}

// EndObjectNoQueryRestore (extended 0x1700, 29 bytes) with its reason.
std::string endOfSet(uint8_t reason) {
  std::string v(29, '\0');
  auto* b = reinterpret_cast<uint8_t*>(v.data());
  verbPutHeader(b, 0x1700, 29);
  b[12] = reason;
  return v;
}

class NqrRestorePeer : public qeltest::TcpSessionTest {
 protected:
  // A no-query request of Q:\SRC\* on a fresh restore object.
  void prepare() {
    spec_ = new_RestoreSpec(-1);
    fileSpec* src = fmNewFileSpec(u"Q:", u"\\SRC", u"\\*");
    fmSetFsID(src, 7);
    ASSERT_EQ(0, rsInitSpec(spec_, sess, src, nullptr, RS_FUNC_RESTORE, 1));
    fmDeleteFileSpec(src);
    spec_->noQuery = 1;
    gTold = &msgs_;
    obj_ = rsNewRestObj(sess, RP_TYPE_NO_QUERY, told, nullptr);
    ASSERT_NE(obj_, nullptr);
  }
  void release() {
    gTold = nullptr;
    rsFreeRestObj(obj_);
    obj_ = nullptr;
    rsFreeSpecExtras(spec_);
    spec_ = nullptr;
    msgs_.clear();
    sessRelease(&sess);
  }
  void TearDown() override {
    if (obj_ != nullptr) release();
    TcpSessionTest::TearDown();
  }
  RestObj* obj_ = nullptr;
  RestoreSpec* spec_ = nullptr;
  std::vector<int> msgs_;
};

TEST_F(NqrRestorePeer, ABackupSetVolumeIsNamedByTheUserAndAnswered) {
  struct Case {
    const char* what;
    uint8_t order;
    uint32_t wantOrder;
    int answer;
    uint8_t named;        // the class the user named the volume with
    uint8_t sentClass;    // byte 13 of the answer
    std::string end;      // how the server ends the stream after the answer
    int rc;
  } cases[] = {
      {"the last volume", 3, 3, RS_ANSWER_GO_ON, 0, 1, endOfStream(), 0},
      {"another volume", 7, 2, RS_ANSWER_GO_ON, 0, 1, endOfStream(), 0},
      {"a tape volume", 2, 2, RS_ANSWER_GO_ON, 2, 2, endOfStream(), 0},
      {"a file volume", 2, 2, RS_ANSWER_GO_ON, 1, 1, endOfStream(), 0},
      // The server waits for the answer: the stop goes as an answer
      // without a name, and the set's reading ends with reason 3.
      {"a stop", 1, 1, RS_ANSWER_STOP, 0, 1, endOfSet(3), RC_ABORT_BY_CLIENT},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const bool answered = k.answer == RS_ANSWER_GO_ON;
    qeltest::TcpScriptPeer peer;
    peer.expectVerb().send(volumeQuestion(k.order, 42));  // NoQueryRestore
    peer.expectVerb();                                    // GetVolumeInfoResp
    peer.send(k.end).pauseMs(100);
    peer.start();
    ASSERT_NE(open(peer, 1), nullptr);
    prepare();
    gVolumeAnswer = k.answer;
    gVolumeClass = k.named;
    EXPECT_EQ(k.rc, nqrNoQryRestore(obj_, spec_));
    EXPECT_TRUE(peer.join()) << peer.failure();
    EXPECT_EQ(std::count(msgs_.begin(), msgs_.end(), NQR_MSG_VOLUME), 1);
    EXPECT_EQ(gVolumeSeen[0], k.wantOrder);
    EXPECT_EQ(gVolumeSeen[1], 42u);
    ASSERT_EQ(peer.received().size(), 2u);
    const std::string r = peer.received()[1];
    ASSERT_GE(r.size(), 38u);
    EXPECT_EQ(getU32BE(reinterpret_cast<const uint8_t*>(r.data()) + 4), 0x10001u) << "GetVolumeInfoResp";
    EXPECT_EQ(static_cast<uint8_t>(r[13]), k.sentClass) << "the device class of the volume named";
    // The name's descriptor at 14: the name the user gave, or none.
    EXPECT_EQ(getU16BE(reinterpret_cast<const uint8_t*>(r.data()) + 16), answered ? 4u : 0u);
    if (answered) {
      EXPECT_NE(r.find("VOL2"), std::string::npos) << "the volume the user named";
    }
    release();
  }
  gVolumeAnswer = RS_ANSWER_GO_ON;
  gVolumeClass = 0;
}

TEST_F(NqrRestorePeer, TheLanFreeByteCountsAreAddedOnceTheStreamHasEnded) {
  struct Case {
    const char* what;
    uint8_t mode;
    int32_t state;
    bool asked;
  } cases[] = {
      {"LAN-free and signed on", SESS_MODE_LANFREE, sSignedOn, true},
      {"not LAN-free", 0, sSignedOn, false},
      {"LAN-free, no longer signed on", SESS_MODE_LANFREE, sOpened, false},
  };
  const uint64_t counts[4] = {0x100000002ULL, 30, 0x7FFFFFFF00000001ULL, 5};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    qeltest::TcpScriptPeer peer;
    peer.expectVerb().send(endOfStream());  // NoQueryRestore
    if (k.asked) peer.expectVerb().send(statsAnswer(counts));  // GetStats
    peer.pauseMs(100);
    peer.start();
    ASSERT_NE(open(peer, 1), nullptr);
    sessSetUint8(sess, sessAttrId::sessMode, k.mode);
    sess->state = k.state;
    prepare();
    RestObj* obj = obj_;
    for (uint64_t& c : obj->statusInfo->lanFree) c = 99;  // the stream's start clears them

    EXPECT_EQ(0, nqrNoQryRestore(obj, spec_));
    EXPECT_TRUE(peer.join()) << peer.failure();
    EXPECT_EQ(peer.received().size(), k.asked ? 2u : 1u);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(obj->statusInfo->lanFree[i], k.asked ? counts[i] : 0) << i;
    EXPECT_EQ(std::count(msgs_.begin(), msgs_.end(), RS_MSG_LANFREE_STATS), k.asked ? 1 : 0);
    release();
  }
}

}  // namespace
