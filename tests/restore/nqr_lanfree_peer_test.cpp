// The end of a no-query restore on a LAN-free session, against a scripted
// peer over TCP: the server's four LAN-free byte counts are asked for once
// the stream has ended, added to the status record's counters and
// reported (status code 87); a session that is not LAN-free, or one no
// longer signed on, is not asked and nothing is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "fileio/names/file_spec.h"
#include "host/byte_order.h"
#include "restore/rest_obj.h"
#include "restore/restore_processing.h"
#include "restore/restore_spec.h"
#include "session/core/sess.h"
#include "session/tcp_session_fixture.h"
#include "support/peers/tcp_script_peer.h"

namespace {

std::vector<int>* gTold = nullptr;
int told(int msg, RestStatusInfo*, void*, int, uint32_t, uint32_t, double, int) {
  if (gTold != nullptr) gTold->push_back(msg);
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

class NqrLanFreePeer : public qeltest::TcpSessionTest {};

TEST_F(NqrLanFreePeer, TheLanFreeByteCountsAreAddedOnceTheStreamHasEnded) {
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

    RestoreSpec* s = new_RestoreSpec(-1);
    fileSpec* src = fmNewFileSpec(u"Q:", u"\\SRC", u"\\*");
    fmSetFsID(src, 7);
    ASSERT_EQ(0, rsInitSpec(s, sess, src, nullptr, RS_FUNC_RESTORE, 1));
    fmDeleteFileSpec(src);
    s->noQuery = 1;
    std::vector<int> msgs;
    gTold = &msgs;
    RestObj* obj = rsNewRestObj(sess, RP_TYPE_NO_QUERY, told, nullptr);
    ASSERT_NE(obj, nullptr);
    for (uint64_t& c : obj->statusInfo->lanFree) c = 99;  // the stream's start clears them

    EXPECT_EQ(0, nqrNoQryRestore(obj, s));
    EXPECT_TRUE(peer.join()) << peer.failure();
    EXPECT_EQ(peer.received().size(), k.asked ? 2u : 1u);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(obj->statusInfo->lanFree[i], k.asked ? counts[i] : 0) << i;
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(), RS_MSG_LANFREE_STATS), k.asked ? 1 : 0);

    gTold = nullptr;
    rsFreeRestObj(obj);
    rsFreeSpecExtras(s);
    sessRelease(&sess);
  }
}

}  // namespace
