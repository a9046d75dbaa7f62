// Retrieves against the stand-in over TCP: objects backed up with the
// client's own insert builder (one with a key, one empty) come back with
// the client's own retrieve builder, each as its begin verb, its bytes in
// data verbs of the configured size and its end verb, all in one
// transaction; the verbs are checked against bytes worked out from their
// layout (session/verbs/data_verb_format.h). Ids the session's node has no right
// to, and malformed retrieves, are refused with nothing sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_policy_names.h"
#include "session/verbs/cu_psqry.h"
#include "session/signon/cu_signon.h"
#include "trace/verb_codes.h"
#include "session/verbs/cu_txn.h"
#include "session/verbs/data_verb_format.h"
#include "session/signon/sc_auth.h"
#include "options/policy_set.h"
#include "standin_fixture.h"
#include "support/peers/tcp_script_peer.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;

std::string u32(uint32_t v) {
  return byteString({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
                     static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)});
}
std::string u16(uint32_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string data(const std::string& bytes) { return u16(4 + bytes.size()) + byteString({0x07, 0xA5}) + bytes; }
uint8_t code(const std::string& v) { return v.size() >= 4 ? static_cast<uint8_t>(v[2]) : 0; }
uint32_t extCode(const std::string& v) {
  return v.size() >= 12 ? getU32BE(reinterpret_cast<const uint8_t*>(v.data()) + 4) : 0;
}

// BeginObjData (0x50, 12 bytes) and EndObjData (0x51, 13 bytes) of an id.
std::string beginObjData(uint64_t id) {
  return byteString({0x00, 0x0C, 0x50, 0xA5}) + u32(static_cast<uint32_t>(id >> 32)) +
         u32(static_cast<uint32_t>(id));
}
std::string endObjData(uint64_t id, uint8_t reason) {
  return byteString({0x00, 0x0D, 0x51, 0xA5}) + u32(static_cast<uint32_t>(id >> 32)) +
         u32(static_cast<uint32_t>(id)) + byteString({reason});
}
const std::string kEndTxnCommit = byteString({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00});

class StandInRetrieveTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    psqSetSessionServices(sessPolicySetServices());
  }
  void TearDown() override {
    cuResetInsertServices();
    psqSetSessionServices(nullptr);
    StandInTest::TearDown();
  }
  // Signs NODE1 on (functions for inserts with keys) and registers /home.
  void start(const std::string& extra) {
    configure("node NODE1 secret\nnode NODE2 other\nfunction 15 yes\nfunction 29 yes\n"
              "function 33 yes\n" + extra);
    startServer();
    signOnHome(u"NODE1", "secret");
  }
  void signOnHome(const char16_t* node, const std::string& pw) {
    ASSERT_EQ(0, signOn(node, pw));
    cuRegisterInsertServices(cuPolicySetNameServices());
    ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
    ASSERT_EQ(0, cuFSAdd(sess, u"/home", nullptr, nullptr, 0, u'/', 0, 0, 0));
    ASSERT_EQ(0, cuFSQry(sess, nullptr, u"/home", 0));
    cuFSQryEntry fs;
    ASSERT_EQ(0, cuGetFSQryResp(sess, &fs));
    ASSERT_EQ(RC_FINISHED, cuGetFSQryResp(sess, &fs));
    fsID = fs.fsID;
  }
  // One object through cuBackIns (with the key when given) and its data in
  // Data verbs of at most 30,000 bytes, in one transaction.
  void backUp(const char16_t* ll, const std::string& bytes, const char16_t* key = nullptr) {
    cuNameSpec spec;
    spec.fsID = fsID;
    spec.fs = u"/home";
    spec.hl = u"/docs";
    spec.ll = ll;
    spec.dirDelim = u'/';
    spec.bIsFSCaseSensitive = 1;
    spec.encKeyText = key;
    ASSERT_EQ(0, cuBeginTxn(sess));
    ASSERT_EQ(0, cuBackIns(sess, &spec, OBJ_TYPE_FILE, 1, 1, nullptr, nullptr, 0, bytes.size(), 0,
                           nullptr, nullptr, 0, nullptr, 0));
    for (size_t at = 0; at < bytes.size(); at += 30000) ASSERT_EQ(0, sendVerb(data(bytes.substr(at, 30000))));
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
    ASSERT_EQ(vote, TXN_VOTE_COMMIT) << int(reason);
  }
  // The verbs of a retrieve up to and with the server's EndTxn (empty
  // entries when the connection ended first).
  std::vector<std::string> retrieve(const std::vector<uint64_t>& ids, uint8_t repository) {
    std::vector<std::string> out;
    if (cuBeginTxn(sess) != 0 || cuObjRtrv(sess, ids.data(), static_cast<uint32_t>(ids.size()),
                                           repository, 1) != 0)
      return out;
    for (;;) {
      out.push_back(receiveVerb());
      if (out.back().empty() || code(out.back()) == 0x13) return out;
    }
  }
  // The node's version ids, by id.
  std::vector<uint64_t> ids(const std::string& node) {
    std::vector<qelserver::VersionRecord> versions;
    EXPECT_EQ(0, server->inventory().listVersions(node, &versions));
    std::vector<uint64_t> out;
    for (const auto& v : versions) out.push_back(v.id);
    return out;
  }
  uint32_t fsID = 0;
};

// The three objects in one retrieve, for data verbs of 1, 7 and the most
// bytes: the plain ones with BeginObjData, the keyed one with
// BeginObjDataEnhanced whose field opens under the session's cipher to the
// prefix and the key; every data verb within the size, the bytes as they
// were inserted, each end naming its id with reason 0, then one commit.
TEST_F(StandInRetrieveTest, ThreeObjectsComeBackWholeInOneTransaction) {
  struct Case {
    const char* fault;
    size_t most, size;
  };
  for (const Case& c : {Case{"fault data-verb-bytes 1\n", 1, 20}, Case{"fault data-verb-bytes 7\n", 7, 45},
                        Case{"", 32764, 70000}}) {
    SCOPED_TRACE(c.most);
    if (sess != nullptr) sessRelease(&sess);
    server.reset();
    std::remove(dir.file(qelserver::kInventoryFileName).c_str());
    start(c.fault);
    std::string big;
    for (size_t i = 0; i < c.size; ++i) big += static_cast<char>('a' + (i * 7) % 26);
    const std::string keyed = "the keyed object's bytes";
    backUp(u"/big.bin", big);
    backUp(u"/empty", "");
    backUp(u"/keyed.bin", keyed, u"k3y-Text");
    const std::vector<uint64_t> all = ids("NODE1");
    ASSERT_EQ(all.size(), 3u);
    const std::vector<std::string> got = retrieve(all, REPOS_BACKUP);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), kEndTxnCommit);
    size_t i = 0;
    const std::string contents[3] = {big, "", keyed};
    for (int o = 0; o < 3; ++o) {
      ASSERT_LT(i, got.size());
      if (o < 2) {
        EXPECT_EQ(got[i], beginObjData(all[o]));
      } else {
        const std::string& b = got[i];
        ASSERT_EQ(extCode(b), 0x50100u);
        ASSERT_GE(b.size(), VBLEN_BeginObjDataEnhanced);
        const auto* v = reinterpret_cast<const uint8_t*>(b.data());
        EXPECT_EQ(v[12], 1);  // version
        EXPECT_EQ((uint64_t{getU32BE(v + 13)} << 32) | getU32BE(v + 17), all[o]);
        const uint16_t off = getU16BE(v + 21), len = getU16BE(v + 23);
        ASSERT_EQ(size_t{VBLEN_BeginObjDataEnhanced} + off + len, b.size());
        uint8_t clear[128] = {};
        uint32_t clearLen = sizeof clear;
        ASSERT_EQ(0, sessPswdDecrypt(sess, v + VBLEN_BeginObjDataEnhanced + off, len, clear, &clearLen));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(clear), clearLen), "KKKKk3y-Text");
      }
      ++i;
      std::string bytes;
      while (i < got.size() && code(got[i]) == 0x07) {
        EXPECT_LE(got[i].size() - 4, c.most);
        EXPECT_GT(got[i].size(), 4u) << "no empty data verb";
        bytes += got[i].substr(4);
        ++i;
      }
      EXPECT_EQ(bytes, contents[o]);
      ASSERT_LT(i, got.size());
      EXPECT_EQ(got[i++], endObjData(all[o], 0));
    }
    EXPECT_EQ(i + 1, got.size());
    EXPECT_EQ(0, cuPing(sess)) << "the transaction is over";
  }
}

// Ids the node may not retrieve: another node's, a backup id asked for
// from the archive, one that names nothing, and one good id beside them.
// Each retrieve aborts before any data with reason 104; nothing changes.
TEST_F(StandInRetrieveTest, IdsOfOthersOrOfNothingAbortWithoutData) {
  start("");
  backUp(u"/mine", "mine");
  const uint64_t mine = ids("NODE1").at(0);
  sessRelease(&sess);
  signOnHome(u"NODE2", "other");
  backUp(u"/theirs", "theirs");
  const uint64_t theirs = ids("NODE2").at(0);
  sessRelease(&sess);
  signOnHome(u"NODE1", "secret");
  const std::string abort104 = byteString({0x00, 0x06, 0x13, 0xA5, 0x02, 104});
  struct Case {
    const char* what;
    std::vector<uint64_t> ids;
    uint8_t repository;
  };
  for (const Case& c : {Case{"another node's", {theirs}, REPOS_BACKUP},
                        Case{"from the other repository", {mine}, REPOS_ARCHIVE},
                        Case{"of nothing", {theirs + mine + 100}, REPOS_BACKUP},
                        Case{"a good one and a bad one", {mine, theirs}, REPOS_ALL}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(retrieve(c.ids, c.repository), std::vector<std::string>{abort104});
  }
  EXPECT_EQ(retrieve({mine}, REPOS_ANYMATCH).size(), 4u) << "begin, data, end, EndTxn";
  EXPECT_EQ(stopServer().refusedVerbs, 0);
  EXPECT_EQ(versionsAfterStop("NODE1").size(), 1u);
}

// Retrieves whose bytes break their layout end the connection unanswered,
// and the stand-in counts each as a refused verb: a list of a length that
// is no multiple of 8, a list past the verb's end, an enhanced retrieve of
// another version, and a retrieve outside a transaction.
TEST_F(StandInRetrieveTest, MalformedRetrievesAreRefused) {
  start("");
  backUp(u"/a", "abc");
  const uint64_t id = ids("NODE1").at(0);
  const std::string idBytes = u32(static_cast<uint32_t>(id >> 32)) + u32(static_cast<uint32_t>(id));
  struct Case {
    const char* what;
    bool inTxn;
    std::string verb;
  };
  const std::vector<Case> cases = {
      {"a list of 7 bytes", true,
       byteString({0x00, 0x11, 0x48, 0xA5, 11, 1, 0, 0, 0, 7}) + idBytes.substr(0, 7)},
      {"a list past the end", true, byteString({0x00, 0x12, 0x48, 0xA5, 11, 1, 0, 0, 0, 16}) + idBytes},
      {"ObjRtrvEnhanced of version 2", true,
       byteString({0, 0, 8, 0xA5, 0, 0x02, 0xF4, 0x00, 0, 0, 0, 48, 0, 2, 11, 1, 0, 0, 0, 0, 0, 0, 0, 8}) +
           std::string(16, '\0') + idBytes},
      {"outside a transaction", false, byteString({0x00, 0x12, 0x48, 0xA5, 11, 1, 0, 0, 0, 8}) + idBytes},
  };
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (sess != nullptr) sessRelease(&sess);
    signOnHome(u"NODE1", "secret");
    if (c.inTxn) {
      ASSERT_EQ(0, cuBeginTxn(sess));
    }
    ASSERT_EQ(0, sendVerb(c.verb));
    EXPECT_EQ(receiveVerb(), "") << "the connection ends unanswered";
    ++refused;
  }
  EXPECT_EQ(stopServer().refusedVerbs, refused);
  const auto left = versionsAfterStop("NODE1");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].size, 3u);
}

// The stream faults: a mount request before the second object (the
// client's answer 3 skips it, 1 waits and gets it, 2 ends the retrieve with
// abort 3), and the first object ended with a reason and no data.
TEST_F(StandInRetrieveTest, MountRequestsAndObjectsEndedWithAReason) {
  struct Case {
    const char* fault;
    uint8_t mountAnswer;  // 0: no mount request expected
    std::vector<std::string> shape;  // B begin, D data, E0 or E5 the end, M the mount, T commit, A abort
  };
  for (const Case& c : {Case{"fault mount-before 2\n", 3, {"B", "D", "E0", "M", "T"}},
                        Case{"fault mount-before 2\n", 1, {"B", "D", "E0", "M", "B", "D", "E0", "T"}},
                        Case{"fault mount-before 2\n", 2, {"B", "D", "E0", "M", "A3"}},
                        Case{"fault end-object 5\n", 0, {"B", "E5", "B", "D", "E0", "T"}}}) {
    SCOPED_TRACE(std::string(c.fault) + std::to_string(c.mountAnswer));
    if (sess != nullptr) sessRelease(&sess);
    server.reset();
    std::remove(dir.file(qelserver::kInventoryFileName).c_str());
    start(c.fault);
    backUp(u"/one", "first");
    backUp(u"/two", "second");
    const std::vector<uint64_t> all = ids("NODE1");
    ASSERT_EQ(0, cuBeginTxn(sess));
    ASSERT_EQ(0, cuObjRtrv(sess, all.data(), 2, REPOS_BACKUP, 1));
    std::vector<std::string> shape;
    for (;;) {
      const std::string v = receiveVerb();
      ASSERT_FALSE(v.empty());
      const uint8_t k = code(v);
      if (k == 0x50) shape.push_back("B");
      else if (k == 0x07) shape.push_back("D");
      else if (k == 0x51) shape.push_back("E" + std::to_string(static_cast<int>(v[12])));
      else if (k == 0x57) {
        shape.push_back("M");
        ASSERT_EQ(0, cuMediaMountResp(sess, c.mountAnswer));
      } else if (k == 0x13) {
        shape.push_back(v[4] == 1 ? "T" : "A" + std::to_string(static_cast<int>(v[5])));
        break;
      } else {
        FAIL() << "verb " << int(k);
      }
    }
    EXPECT_EQ(shape, c.shape);
    EXPECT_EQ(0, cuPing(sess));
  }
}

// The object faults: the data of the object they name goes out damaged as
// a store that damaged it would send it, the other objects' as stored;
// what is stored stays whole.
TEST_F(StandInRetrieveTest, DamagedObjectsGoOutAsTheFaultsSay) {
  struct Case {
    const char* fault;
    std::vector<std::string> shape;  // B begin, the data verbs' bytes, E and the end's reason, T commit
  };
  const Case cases[] = {
      {"fault object-bytes /one 1 4142\n", {"B", "fABst", "E0", "B", "second", "E0", "T"}},
      {"fault object-bytes /docs/two 5 5a5a5a\n", {"B", "first", "E0", "B", "seconZ", "E0", "T"}},
      {"fault object-short /one 3\n", {"B", "fir", "E131", "B", "second", "E0", "T"}},
      {"fault object-short /one 5\n", {"B", "first", "E0", "B", "second", "E0", "T"}},
      {"fault object-missing /two\n", {"B", "first", "E0", "B", "E131", "T"}},
      {"fault object-missing /three\n", {"B", "first", "E0", "B", "second", "E0", "T"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    if (sess != nullptr) sessRelease(&sess);
    server.reset();
    std::remove(dir.file(qelserver::kInventoryFileName).c_str());
    start(std::string("fault data-verb-bytes 10\n") + c.fault);
    backUp(u"/one", "first");
    backUp(u"/two", "second");
    const std::vector<uint64_t> all = ids("NODE1");
    std::vector<std::string> shape;
    for (const std::string& v : retrieve(all, REPOS_BACKUP)) {
      ASSERT_FALSE(v.empty());
      const uint8_t k = code(v);
      if (k == 0x50) shape.push_back("B");
      else if (k == 0x07) shape.push_back(v.substr(4));
      else if (k == 0x51) shape.push_back("E" + std::to_string(static_cast<int>(static_cast<uint8_t>(v[12]))));
      else if (k == 0x13) shape.push_back(v[4] == 1 ? "T" : "A");
    }
    EXPECT_EQ(shape, c.shape);
    std::vector<qelserver::VersionRecord> versions;
    ASSERT_EQ(0, server->inventory().listVersions("NODE1", &versions));
    for (const auto& r : versions) {
      std::string stored;
      ASSERT_EQ(0u, qelserver::ContentStore::readStoredContent(server->inventory().contentStore().dir(), r.content,
                                                               &stored));
      EXPECT_EQ(stored, r.ll == u"one" ? "first" : "second");
    }
  }
}

}  // namespace
