// The archive insert and the event verb over the real TCP/IP method to a
// scripted loopback server (the storage-server stand-in does not take
// them yet): the bytes that arrive are the hand-laid ones, and the
// server's answers come back through the client's readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "session/core/func_map.h"
#include "session/core/verb_exchange.h"
#include "session/session_fixture.h"
#include "session/tcp_session_fixture.h"
#include "session/verbs/cu_archive_verbs.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_event_log.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_txn.h"

namespace {

using qeltest::bytes;
using qeltest::hex;

void copyName(qsChar* out, size_t chars, const char16_t* text) {
  size_t i = 0;
  for (; i + 1 < chars && text[i] != 0; ++i) out[i] = text[i];
  out[i] = 0;
}

class ArchiveEventTcp : public qeltest::TcpSessionTest {
 protected:
  void SetUp() override {
    TcpSessionTest::SetUp();
    nlsCreateObject(nullptr, 0);
    nlsSetOutputMode(NLS_OUTPUT_QUIET);
    const char* b = std::getenv("QEL_BUILD_DIR");
    const std::string repo = std::string(b != nullptr ? b : ".") + "/generated";
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10, repo.c_str(), nullptr), 0);
    cuInsertServices s;
    s.domainName = [](Sess*, qsChar* out, size_t chars) {
      copyName(out, chars, u"STANDARD");
      return 0;
    };
    s.classNames = [](Sess*, uint32_t, int, cuMgmtClassNames* out) {
      copyName(out->mgmtClass, CU_POLICY_NAME_CHARS, u"MC");
      copyName(out->copyGroup, CU_POLICY_NAME_CHARS, u"ARCH");
      return 0;
    };
    cuRegisterInsertServices(s);
  }
  void TearDown() override {
    cuResetInsertServices();
    nlsTerm();
    nlsCreateObject(nullptr, 0);
    TcpSessionTest::TearDown();
  }
};

// BeginTxn, a short ArchInsNorm of "/docs/" "a.txt" with the description
// "monthly report", the client's EndTxn; the server commits.
TEST_F(ArchiveEventTcp, ArchiveInsertWithItsDescription) {
  qeltest::TcpScriptPeer peer;
  if (!peer.valid()) GTEST_SKIP() << "no loopback";
  peer.expectVerb().expectVerb().expectVerb().send(bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}));
  peer.start();
  ASSERT_NE(open(peer, 1), nullptr);
  uint8_t map[16] = {};
  funcMapSet(map, FUNC_NORMALISED_VERBS);
  sessSetServerFuncMap(sess, map);
  cuNameSpec spec;
  spec.fsID = 1;
  spec.fs = u"/home";
  spec.hl = u"/docs";
  spec.ll = u"/a.txt";
  spec.dirDelim = u'/';
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, cuArchIns(sess, &spec, 1, 1, 1, nullptr, u"monthly report", nullptr, 0, 5, 0));
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
  EXPECT_EQ(vote, TXN_VOTE_COMMIT);
  ASSERT_TRUE(peer.join()) << peer.failure();
  const auto got = peer.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(hex(got[0]), hex(bytes({0x00, 0x04, 0x12, 0xA5})));
  EXPECT_EQ(hex(got[1]), hex(bytes({
                             0x00, 0x7C, 0x92, 0xA5,  // 124 bytes, ArchInsNorm
                             0x00,                    // version: short form
                             0x00, 0x00, 0x00, 0x05,  // nodeName "node1"
                             0x00, 0x05, 0x00, 0x05,  // platform "Linux"
                             0x00, 0x0A, 0x00, 0x08,  // domainName "STANDARD"
                             0x00, 0x12, 0x00, 0x05,  // fsName "/home"
                             0x01,                    // objType FILE
                             0x00, 0x17, 0x00, 0x06,  // hl "/docs/"
                             0x00, 0x1D, 0x00, 0x05,  // ll "a.txt"
                             0x00, 0x22, 0x00, 0x04,  // copyGroupName "ARCH"
                             0x00, 0x26, 0x00, 0x02,  // mgmtClassName "MC"
                             0x00, 0x28, 0x00, 0x00,  // owner: none, empty
                             0x00, 0x28, 0x00, 0x0E,  // descr "monthly report"
                             0x00, 0x36, 0x00, 0x00,  // objInfo: none
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,  // sizeEstimate
                             0, 0, 0, 0, 0, 0, 0,     // archiveDate
                             0x00, 0x00, 0x00, 0x00, 0x00}) +  // spaceWait, mountWait, 67..69
                             "node1" "Linux" "STANDARD" "/home" "/docs/" "a.txt" "ARCH" "MC"
                             "monthly report"));
  EXPECT_EQ(hex(got[2]), hex(bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00})));
}

// An event within the limit goes whole; one of 3,513 bytes goes as message
// 14999 with its shortened text, and the client is told 623.
TEST_F(ArchiveEventTcp, EventsWithinTheLimitAndShortened) {
  qeltest::TcpScriptPeer peer;
  if (!peer.valid()) GTEST_SKIP() << "no loopback";
  peer.expectVerb().expectVerb();
  peer.start();
  ASSERT_NE(open(peer, 1), nullptr);
  uint8_t map[16] = {};
  funcMapSet(map, FUNC_ENHANCED_SIGNON);
  sessSetServerFuncMap(sess, map);
  uint8_t vector[125] = {};
  vector[124] = 0x01;  // 14999
  sessSetEventVector(sess, vector, sizeof vector);
  ASSERT_EQ(0, cuLogEvent(EVENT_TO_SERVER, sess, 14999, "short"));
  EXPECT_EQ(RC_EVENT_TOO_LONG, cuLogEvent(EVENT_TO_SERVER, sess, 14999, std::string(1750, 'z').c_str()));
  ASSERT_EQ(0, sessFlushVerb(sess));
  ASSERT_TRUE(peer.join()) << peer.failure();
  const auto got = peer.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(hex(got[0]), hex(bytes({0x00, 0x35, 0xE0, 0xA5,  // 53 bytes, EventLog
                                    0x3A, 0x97, 0x02, 0x00, 0x01, 0x15,
                                    0x00, 0x00, 0x00, 0x09,  // inserts: 9 bytes
                                    0x00, 0x09, 0x00, 0x0E,  // msgText: 14 bytes
                                    0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0x00, 0x09, 0x00, 0x05}) +
                                 "shortZUB4999I short"));
  const std::string shortened = "ZUB4999I " + std::string(191, 'z') + "..." + std::string(200, 'z');
  EXPECT_EQ(got[1].size(), 849u);
  EXPECT_EQ(got[1].substr(30), bytes({0x01, 0x97, 0x00, 0x05}) + shortened + "ZUB4999I " + shortened);
}

}  // namespace
