// No-query restores against the stand-in over TCP, with the client's own
// request, list and cancel builders: what the qualifier and the point in
// time select, in restore order; the stream's transactions of at most so
// many bytes; a stream dropped midway listed with its options bytes,
// restarted from the object in flight, ended, cancelled, and kept by a
// restarted stand-in; and the requests that name no restore.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/byte_order.h"
#include "session/signon/cu_signon.h"
#include "session/verbs/cu_nqr.h"
#include "session/verbs/cu_txn.h"
#include "standin_fixture.h"
#include "support/manual_clock.h"
#include "support/peers/tcp_script_peer.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;

std::string u32(uint32_t v) {
  return byteString({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
                     static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)});
}
std::string u16(uint32_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string desc(size_t offset, size_t length) { return u16(offset) + u16(length); }
std::string data(const std::string& bytes) { return u16(4 + bytes.size()) + byteString({0x07, 0xA5}) + bytes; }
uint8_t code(const std::string& v) { return v.size() >= 4 ? static_cast<uint8_t>(v[2]) : 0; }

// BackIns (0x8D, fixed 43) of hl, ll in file space 1, class 1.
std::string backIns(const std::string& hl, const std::string& ll) {
  const std::string names = hl + ll;
  return u16(43 + names.size()) + byteString({0x8D, 0xA5}) + u32(1) + byteString({0x01}) +
         desc(0, hl.size()) + desc(hl.size(), ll.size()) + u32(1) + u32(1) + desc(0, 0) +
         desc(0, 0) + u32(0) + u32(0) + byteString({0, 0}) + names;
}
// FSAdd of "/home" (0xB0, fixed 35): no type, no information.
const std::string kFSAddHome = byteString({0x00, 0x28, 0xB0, 0xA5}) + desc(0, 5) + desc(5, 0) +
                               desc(5, 0) + byteString({'/', 0, 0}) + std::string(16, '\0') + "/home";

// The options block the restore engine would send: opaque to the server.
const std::string kOptions = byteString({0x02, 0x04, 0x01, 0x00, 0x03, 'x', 'y', 'z', 0x00});

class StandInNqrTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    clock_.setWall(1600000000);
  }
  void start(const std::string& extra = "") {
    configure("node NODE1 secret\n" + extra);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  }
  void commit(const std::vector<std::string>& verbs) {
    ASSERT_EQ(0, cuBeginTxn(sess));
    for (const std::string& v : verbs) ASSERT_EQ(0, sendVerb(v));
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
    ASSERT_EQ(vote, TXN_VOTE_COMMIT) << int(reason);
  }
  // One version of hl, ll whose data is its own name and a tag.
  void backUp(const std::string& hl, const std::string& ll, const std::string& tag) {
    commit({backIns(hl, ll), data(hl + ll + tag)});
  }
  // The tree: a.txt twice (day 1 and day 3), b.txt and other/d.txt on
  // day 1, sub/c.txt on day 2. Stored ids 1 (a, old), 2 (b), 3 (d), 4 (c),
  // 5 (a, new).
  void tree() {
    commit({kFSAddHome});
    backUp("/docs/", "a.txt", "-1");
    backUp("/docs/", "b.txt", "");
    backUp("/other/", "d.txt", "");
    clock_.advanceMs(86400ull * 1000);
    backUp("/docs/sub/", "c.txt", "");
    clock_.advanceMs(86400ull * 1000);
    backUp("/docs/", "a.txt", "-2");
  }
  cuNqrFileSpec docs() {
    cuNqrFileSpec f{};
    f.fsID = 1;
    f.fs = u"/home";
    f.hl = u"/docs";
    f.ll = u"/*";
    f.dirDelim = u'/';
    f.caseSensitive = 1;
    return f;
  }
  // Sends the request and reads the stream: each object's name and data,
  // the EndTxns of the stream answered with a commit, up to the end verb
  // (whose reason goes to *reason; -1 when the connection ended first).
  // A RestoreObjectInfo of the stream goes to *objectInfo; timeStamp is
  // the request's (a share of a restore split over sessions).
  std::vector<std::string> restore(uint8_t restart, uint32_t maxTxn = 0, const qsDate* pit = nullptr,
                                   int* reason = nullptr, int* txns = nullptr,
                                   const qsDate* timeStamp = nullptr, std::string* objectInfo = nullptr) {
    cuNqrFileSpec f = docs();
    NqrRestoreInfo info{};
    info.objType = 5;
    info.mountWait = 2;
    info.maxTxnByteLimit = maxTxn;
    std::vector<std::string> out;
    if (reason != nullptr) *reason = -1;
    if (txns != nullptr) *txns = 0;
    if (cuNoQryRestore(sess, &f, nullptr, nullptr, &info, restart,
                       reinterpret_cast<const uint8_t*>(kOptions.data()),
                       static_cast<uint16_t>(kOptions.size()), pit, nullptr, timeStamp, nullptr) != 0)
      return out;
    std::string current;
    for (;;) {
      const std::string v = receiveVerb();
      if (v.empty()) return out;
      const auto* b = reinterpret_cast<const uint8_t*>(v.data());
      if (code(v) == 0xC5) {  // the object's header: hl at 22, ll at 26, data from 104
        current = v.substr(104 + getU16BE(b + 22), getU16BE(b + 24)) +
                  v.substr(104 + getU16BE(b + 26), getU16BE(b + 28)) + "=";
      } else if (code(v) == 0x07) {
        current += v.substr(4);
      } else if (code(v) == 0x51) {
        out.push_back(current);
      } else if (code(v) == 0x13) {
        if (txns != nullptr) ++*txns;
        if (cuEndTxnResp(sess, 1, 0) != 0) return out;
      } else if (code(v) == 0x55) {
        if (reason != nullptr) *reason = b[4];
        return out;
      } else if (code(v) == 0x08 && v.size() >= 12 && getU32BE(b + 4) == 0x7200 && objectInfo != nullptr) {
        *objectInfo = v;
      } else {
        ADD_FAILURE() << "verb " << int(code(v));
        return out;
      }
    }
  }
  // The restartable restores the stand-in lists: their options bytes.
  std::vector<std::string> listed(std::vector<NqrRestoreInfo>* infos = nullptr) {
    std::vector<std::string> out;
    if (cuRestoreQry(sess, nullptr, nullptr) != 0) return out;
    for (;;) {
      NqrRestoreInfo info{};
      const uint8_t* options = nullptr;
      uint16_t n = 0;
      const int rc = cuGetRestoreQryResp(sess, nullptr, nullptr, &info, &options, &n);
      if (rc != 0) return out;
      out.emplace_back(reinterpret_cast<const char*>(options), n);
      if (infos != nullptr) infos->push_back(info);
    }
  }
  qeltest::ManualClock clock_;
};

// The qualifier /docs/* selects the active versions below /docs in the
// order they were stored, not that of names; a point in time the versions
// active then; a byte limit of 1 ends the stream's transaction after every
// object but the last.
TEST_F(StandInNqrTest, StreamsWhatTheQualifierAndDateSelect) {
  start();
  tree();
  int reason = 0, txns = 0;
  EXPECT_EQ(restore(0, 0, nullptr, &reason, &txns),
            (std::vector<std::string>{"/docs/b.txt=/docs/b.txt", "/docs/sub/c.txt=/docs/sub/c.txt",
                                      "/docs/a.txt=/docs/a.txt-2"}));
  EXPECT_EQ(reason, 0);
  EXPECT_EQ(txns, 0);
  qsDate day2{};  // the end of day 2 (the day c.txt came)
  uint8_t wire[7];
  const std::string d2 = byteString({0x07, 0xE4, 9, 14, 23, 0, 0});
  std::memcpy(wire, d2.data(), 7);
  qsDateLoad(wire, &day2);
  EXPECT_EQ(restore(0, 0, &day2, &reason, &txns),
            (std::vector<std::string>{"/docs/a.txt=/docs/a.txt-1", "/docs/b.txt=/docs/b.txt",
                                      "/docs/sub/c.txt=/docs/sub/c.txt"}));
  EXPECT_EQ(restore(0, 1, nullptr, &reason, &txns).size(), 3u);
  EXPECT_EQ(txns, 2);
  EXPECT_EQ(reason, 0);
  EXPECT_TRUE(listed().empty()) << "a stream that ended is no restartable restore";
}

// Dropped after two objects, the stream is listed with its options bytes,
// and a restarted stand-in still lists it; restart 1 streams from the
// object that was in flight; restart 2 ends one, CancelRestore another,
// after which neither is listed.
TEST_F(StandInNqrTest, ADroppedStreamIsListedRestartedAndCancelled) {
  start("fault drop-after-objects 2\n");
  tree();
  sessRelease(&sess);
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  int reason = 0;
  EXPECT_EQ(restore(0, 0, nullptr, &reason).size(), 2u);
  EXPECT_EQ(reason, -1) << "dropped";
  EXPECT_EQ(stopServer().dropped, 1);

  configure("node NODE1 secret\n");  // the stand-in again, without the fault
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  std::vector<NqrRestoreInfo> infos;
  EXPECT_EQ(listed(&infos), std::vector<std::string>{kOptions});
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].objType, 5);
  EXPECT_EQ(infos[0].sessionNum, 1u);
  EXPECT_EQ(restore(1, 0, nullptr, &reason), std::vector<std::string>{"/docs/a.txt=/docs/a.txt-2"})
      << "from the object in flight";
  EXPECT_EQ(reason, 0);
  EXPECT_TRUE(listed().empty());

  // A second dropped stream, ended by restart 2; a third, cancelled.
  stopServer();
  configure("node NODE1 secret\nfault drop-after-objects 1\n");
  startServer();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    EXPECT_EQ(restore(0).size(), 1u);
  }
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  infos.clear();
  ASSERT_EQ(listed(&infos).size(), 2u);
  EXPECT_EQ(restore(2, 0, nullptr, &reason).size(), 0u);
  EXPECT_EQ(reason, 0);
  std::vector<NqrRestoreInfo> left;
  ASSERT_EQ(listed(&left).size(), 1u);
  EXPECT_EQ(left[0].sessionNum, infos[1].sessionNum) << "restart 2 ended the first of the two";
  NqrRestoreInfo wrong = left[0];
  wrong.sessionNum += 7;
  EXPECT_EQ(cuCancelRestore(sess, &wrong), 2) << "no such restore";
  EXPECT_EQ(listed().size(), 1u) << "unchanged";
  EXPECT_EQ(cuCancelRestore(sess, &left[0]), 0);
  EXPECT_TRUE(listed().empty());
}

// A restart that names no recorded restore ends at once with reason 2 and
// records nothing; so does a request for a file space the node lacks.
TEST_F(StandInNqrTest, RequestsThatNameNothingEndWithReason2) {
  start();
  tree();
  int reason = 0;
  EXPECT_TRUE(restore(1, 0, nullptr, &reason).empty());
  EXPECT_EQ(reason, 2);
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(0, cuPing(sess)) << "the session goes on";
  EXPECT_EQ(stopServer().refusedVerbs, 0);
}

// A server that offers multi-session restores (function 23) and two
// sessions splits a no-query restore: the first request's stream begins
// with RestoreObjectInfo (one more LAN path and the restore's time stamp)
// and carries every other object in restore order; a request with that
// time stamp (which clients send to a server with function 21) carries the
// rest; a third share is not there. A server without the database-server
// bit beside function 21 is taken for a storage agent and refused.
TEST_F(StandInNqrTest, ARestoreSplitOverTwoSessions) {
  configure("node NODE1 secret\nfunction 21 yes\nfunction 16 no\n");
  startServer();
  EXPECT_EQ(961, signOn(u"NODE1", "secret")) << "a storage agent, to the client";
  stopServer();
  start("function 21 yes\nfunction 23 yes\nrestoresessions 2\n");
  EXPECT_EQ(sessGetUint16(sess, sessAttrId::maxNumMP), 2) << "the sign-on tells the sessions";
  tree();
  int reason = -1;
  std::string info;
  EXPECT_EQ(restore(0, 0, nullptr, &reason, nullptr, nullptr, &info),
            (std::vector<std::string>{"/docs/b.txt=/docs/b.txt", "/docs/a.txt=/docs/a.txt-2"}));
  EXPECT_EQ(reason, 0);
  // RestoreObjectInfo (extended 0x7200, fixed 48): version 1, no LAN-free
  // path, one LAN path, the time stamp (the restore's start).
  const std::string start = byteString({0x07, 0xE4, 9, 15, 12, 26, 40});
  EXPECT_EQ(qeltest::verbHex(info),
            qeltest::verbHex(byteString({0x00, 0x00, 0x08, 0xA5}) + u32(0x7200) + u32(48) +
                             byteString({0x01, 0x00, 0x00, 0x00, 0x01}) + start + std::string(24, '\0')));
  qsDate stamp{};
  uint8_t wire[7];
  std::memcpy(wire, start.data(), 7);
  qsDateLoad(wire, &stamp);
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  EXPECT_EQ(restore(0, 0, nullptr, &reason, nullptr, &stamp),
            (std::vector<std::string>{"/docs/sub/c.txt=/docs/sub/c.txt"}));
  EXPECT_EQ(reason, 0);
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  EXPECT_TRUE(restore(0, 0, nullptr, &reason, nullptr, &stamp).empty());
  EXPECT_EQ(reason, 2) << "no third share";
  EXPECT_TRUE(listed().empty());
}

}  // namespace
