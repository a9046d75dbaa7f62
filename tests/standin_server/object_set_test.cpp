// The stand-in as a server without backup sets, over TCP with the
// client's own builders and readers: the object-set queries find nothing
// (the server's EndTxn with reason 2), a table of contents cannot be
// loaded (LoadTocResp aborting with reason 2 and no token), and a query
// naming a table of contents finds nothing; malformed verbs end the
// connection and leave the inventory as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "session/signon/cu_signon.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_object_set_verbs.h"
#include "session/verbs/cu_query_resp.h"
#include "session/verbs/cu_remote_op.h"
#include "session/verbs/cu_txn.h"
#include "standin_fixture.h"
#include "support/peers/tcp_script_peer.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;
using qeltest::verbHex;

std::string u16(uint32_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }
std::string desc(size_t offset, size_t length) { return u16(offset) + u16(length); }

const std::string kFSAddHome = byteString({0x00, 0x28, 0xB0, 0xA5}) + desc(0, 5) + desc(5, 0) +
                               desc(5, 0) + byteString({'/', 0, 0}) + std::string(16, '\0') + "/home";
const std::string kNothing = byteString({0x00, 0x06, 0x13, 0xA5, 2, 2});

// ObjectSetContentsQuery (extended 0x1500, fixed 79), which no client
// builder sends: version 1, the set's name "SET1" and hl "/docs/".
std::string contentsQuery(size_t hlLength = 6) {
  return byteString({0x00, 0x00, 0x08, 0xA5}) + u32(0x1500) + u32(79 + 10) + byteString({0x01}) +
         desc(0, 0) + desc(0, 0) + desc(0, 4) + byteString({7}) + desc(4, 0) + desc(4, 0) +
         byteString({1}) + desc(4, 0) + desc(4, hlLength) + desc(10, 0) + std::string(32, '\0') +
         "SET1" + "/docs/";
}
// LoadToc (extended 0x22200, fixed 56): the version, action 5, the ids
// from byte 55, token and mergeActive 0.
std::string loadToc(uint16_t version, uint16_t listLength, size_t ids) {
  return byteString({0x00, 0x00, 0x08, 0xA5}) + u32(0x22200) + u32(56 + 8 * ids) + u16(version) +
         byteString({5}) + desc(0, listLength) + u32(0) + std::string(32, '\0') +
         std::string(8 * ids, '\x07') + byteString({0});
}

class StandInObjectSetTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    configure("node NODE1 secret\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(0, cuBeginTxn(sess));
    ASSERT_EQ(0, sendVerb(kFSAddHome));
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
    ASSERT_EQ(vote, TXN_VOTE_COMMIT);
  }
};

TEST_F(StandInObjectSetTest, ObjectSetsAndTablesOfContentsAreNotThere) {
  // Object-set descriptions and object sets, each in a transaction.
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, cuObjectDescQry(sess, 7, nullptr, nullptr, nullptr, nullptr, nullptr));
  auto d = std::make_unique<cuObjectDesc>();
  EXPECT_EQ(cuObjectDescQryResp(sess, d.get()), 2);
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, cuObjectSetQuery(sess, u"NODE1", nullptr, u"SET1", 7, nullptr, nullptr, nullptr,
                                nullptr, nullptr, 0, 1));
  auto r = std::make_unique<cuObjectSetRecord>();
  EXPECT_EQ(cuObjectSetQryResp(sess, r.get()), 2);
  // The file spaces of an object set (the builder opens its transaction).
  const uint8_t volType = 1;
  ASSERT_EQ(0, cuFSObjectSetQry(sess, nullptr, u"*", u"SET1", &volType, 0, 0));
  auto e = std::make_unique<cuFSQryEntry>();
  EXPECT_EQ(cuGetObjSetFSQryResp(sess, e.get()), 2);
  // The contents of an object set, alone.
  ASSERT_EQ(0, sendVerb(contentsQuery()));
  EXPECT_EQ(verbHex(receiveVerb()), verbHex(kNothing));

  // A table of contents for an id: not loaded, no token.
  uint64_t id = 1;
  qsLinkedList* ids = qsListCreate(nullptr, 0);
  ids->addLast(ids, &id);
  ASSERT_EQ(0, cuSendLoadToc(sess, 5, ids, 0, 0));
  qsListDestroy(ids);
  uint32_t token = 99;
  uint8_t status = 9, percent = 9;
  uint16_t reason = 0, delay = 9;
  ASSERT_EQ(0, cuGetLoadTocResp(sess, &token, &status, &reason, &percent, &delay));
  EXPECT_EQ(token, 0u);
  EXPECT_EQ(reason, 2);
  EXPECT_NE(status, 2) << "not done";
  EXPECT_EQ(percent, 0);
  // The status query of the load goes the same way.
  ASSERT_EQ(0, cuSendLoadToc(sess, 2, nullptr, 5, 0));
  ASSERT_EQ(0, cuGetLoadTocResp(sess, &token, &status, &reason, &percent, &delay));
  EXPECT_EQ(reason, 2);

  // A file-space query naming a table of contents finds nothing, one
  // without it the file space.
  for (uint32_t toc : {7u, 0u}) {
    SCOPED_TRACE(toc);
    ASSERT_EQ(0, cuFSQryEnhanced(sess, nullptr, u"*", 0, toc));
    int n = 0, end = 0;
    while ((end = cuGetFSQryResp(sess, e.get())) == 0) ++n;
    EXPECT_EQ(n, toc != 0 ? 0 : 1);
    EXPECT_EQ(end, toc != 0 ? 2 : RC_FINISHED);
  }
  EXPECT_EQ(0, cuPing(sess)) << "the session goes on";
  EXPECT_EQ(stopServer().refusedVerbs, 0);
}

TEST_F(StandInObjectSetTest, MalformedObjectSetVerbsEndTheConnection) {
  const std::vector<qelserver::FileSpaceRecord> before = [&] {
    std::vector<qelserver::FileSpaceRecord> f;
    EXPECT_EQ(0, server->inventory().listFileSpaces("NODE1", &f));
    return f;
  }();
  struct Case {
    const char* what;
    std::string verb;
  } cases[] = {
      {"an hl past the verb", contentsQuery(40)},
      {"a LoadToc of another version", loadToc(1, 8, 1)},
      {"a LoadToc list past the verb", loadToc(2, 16, 1)},
      {"a LoadToc list of part of an id", loadToc(2, 4, 1)},
      {"a FSObjectSetQry shorter than its fixed part",
       u16(30) + byteString({0xBA, 0xA5}) + std::string(26, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(0, sendVerb(c.verb));
    EXPECT_EQ(receiveVerb(), "") << "no answer, the connection ended";
  }
  // A well-formed LoadToc of two ids is answered.
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(0, sendVerb(loadToc(2, 16, 2)));
  const std::string answer = receiveVerb();
  EXPECT_EQ(verbHex(answer), verbHex(byteString({0x00, 0x00, 0x08, 0xA5}) + u32(0x22300) + u32(56) +
                                     byteString({0x00, 0x01}) + u32(0) + byteString({0, 0, 2, 0}) +
                                     u16(0) + std::string(32, '\0')));
  std::vector<qelserver::FileSpaceRecord> after;
  ASSERT_EQ(0, server->inventory().listFileSpaces("NODE1", &after));
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(stopServer().refusedVerbs, static_cast<int>(std::size(cases)));
}

}  // namespace
