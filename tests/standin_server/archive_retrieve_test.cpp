// The retrieve of archived objects against the stand-in over TCP, on its
// own: copies archived with the client's insert builder (two of one name
// with their descriptions, a large one) are found with the client's archive
// query and reader, and come back with the client's retrieve builder from
// the archive repository, each as BeginObjData, its bytes and EndObjData,
// then one commit. An archive id asked for from the backup repository,
// another node's copy, and a copy deleted are refused before any data
// (abort 104), with every copy left as it was.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_query.h"
#include "fileio/attrib/attrib_wire.h"
#include "fileio/attrib/attrib_wire_format.h"
#include "host/byte_order.h"
#include "options/policy_set.h"
#include "session/signon/cu_signon.h"
#include "session/verbs/cu_archive_verbs.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_policy_names.h"
#include "session/verbs/cu_psqry.h"
#include "session/verbs/cu_query_resp.h"
#include "session/verbs/cu_txn.h"
#include "standin_fixture.h"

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

// BeginObjData (0x50, 12 bytes) and EndObjData (0x51, 13 bytes) of an id,
// the server's EndTxn (0x13, 6 bytes).
std::string beginObjData(uint64_t id) {
  return byteString({0x00, 0x0C, 0x50, 0xA5}) + u32(static_cast<uint32_t>(id >> 32)) +
         u32(static_cast<uint32_t>(id));
}
std::string endObjData(uint64_t id, uint8_t reason) {
  return byteString({0x00, 0x0D, 0x51, 0xA5}) + u32(static_cast<uint32_t>(id >> 32)) +
         u32(static_cast<uint32_t>(id)) + byteString({reason});
}
std::string endTxn(uint8_t vote, uint8_t reason) { return byteString({0x00, 0x06, 0x13, 0xA5, vote, reason}); }

// The attribute block of a file of the size as this client stores it.
std::string attributeBlock(uint64_t size) {
  AttribDep dep{};
  dep.attribVersion = 8;
  dep.qwDataForkSize = size;
  uint8_t part[attribwire::kBlockBytes];
  const int n = transCliAttribDep(part, &dep);
  uint8_t h[22] = {7, 9, 22};
  putU16BE(h + 3, static_cast<uint16_t>(n));
  h[5] = ATTRIB_OS_THIS_CLIENT;
  h[6] = ATTRIB_FS_DEFAULT;
  h[7] = ATTRIB_CLIENT_THIS;
  putU64BE(h + 8, size);
  putU16BE(h + 16, ATTRIB_TYPE_FILE);
  return std::string(h, h + sizeof h) + std::string(part, part + n);
}

class StandInArchiveRetrieveTest : public StandInTest {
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
  void start() {
    configure("node NODE1 secret\nnode NODE2 other\nclass STANDARD archive 30\n"
              "function 15 yes\nfunction 29 yes\nfunction 33 yes\n");
    startServer();
    signOnHome(u"NODE1", "secret");
  }
  void signOnHome(const char16_t* node, const std::string& pw) {
    if (sess != nullptr) sessRelease(&sess);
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
  cuNameSpec spec(const char16_t* ll) const {
    cuNameSpec s;
    s.fsID = fsID;
    s.fs = u"/home";
    s.hl = u"/docs";
    s.ll = ll;
    s.dirDelim = u'/';
    s.bIsFSCaseSensitive = 1;
    return s;
  }
  // One archive copy through cuArchIns, its data in Data verbs of at most
  // 30,000 bytes, in one transaction.
  void archive(const char16_t* ll, const char16_t* descr, const std::string& bytes) {
    const cuNameSpec s = spec(ll);
    const std::string block = attributeBlock(bytes.size());
    ASSERT_EQ(0, cuBeginTxn(sess));
    ASSERT_EQ(0, cuArchIns(sess, &s, OBJ_TYPE_FILE, 1, 1, nullptr, descr,
                           reinterpret_cast<const uint8_t*>(block.data()),
                           static_cast<uint16_t>(block.size()), bytes.size(), 0));
    for (size_t at = 0; at < bytes.size(); at += 30000) ASSERT_EQ(0, sendVerb(data(bytes.substr(at, 30000))));
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
    ASSERT_EQ(vote, TXN_VOTE_COMMIT) << int(reason);
  }
  // The node's archive copies of "/docs/*" as the client's query reads
  // them: "ll descr" to the id.
  std::map<std::u16string, uint64_t> query() {
    std::map<std::u16string, uint64_t> out;
    const cuNameSpec s = spec(u"/*");
    EXPECT_EQ(0, cuBeginTxn(sess));
    EXPECT_EQ(0, cuArchQry(sess, nullptr, &s, OBJ_TYPE_FILE, 0, 0, nullptr, 1, nullptr, nullptr,
                           nullptr, nullptr, nullptr));
    for (;;) {
      auto hl = std::make_unique<qsChar[]>(CU_QRY_HL_CHARS);
      auto ll = std::make_unique<qsChar[]>(CU_QRY_LL_CHARS);
      auto descr = std::make_unique<qsChar[]>(CU_QRY_DESCR_CHARS);
      uint32_t got = 0;
      uint8_t media = 0;
      Attrib attrib{};
      ServerAttrib sa{};
      const int rc = fioGetArchQryResp(sess, &got, hl.get(), ll.get(), &attrib, &sa, descr.get(), 0, &media);
      if (rc != 0) {
        EXPECT_TRUE(rc == RC_FINISHED || rc == RC_NOT_FOUND) << rc;
        break;
      }
      EXPECT_EQ(std::u16string(hl.get()), u"/docs");
      EXPECT_EQ(sa.objState, 1);
      out[std::u16string(ll.get()) + u" " + descr.get()] = sa.objId;
    }
    return out;
  }
  // The verbs of a retrieve up to and with the server's EndTxn.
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
  // The objects of a retrieve's verbs: their begin, bytes and end checked,
  // the bytes by id.
  std::map<uint64_t, std::string> objects(const std::vector<std::string>& got) {
    std::map<uint64_t, std::string> out;
    size_t i = 0;
    while (i + 1 < got.size()) {
      EXPECT_EQ(code(got[i]), 0x50);
      const uint64_t id = (uint64_t{getU32BE(reinterpret_cast<const uint8_t*>(got[i].data()) + 4)} << 32) |
                          getU32BE(reinterpret_cast<const uint8_t*>(got[i].data()) + 8);
      EXPECT_EQ(got[i], beginObjData(id));
      std::string bytes;
      for (++i; i < got.size() && code(got[i]) == 0x07; ++i) bytes += got[i].substr(4);
      EXPECT_LT(i, got.size());
      if (i >= got.size()) break;
      EXPECT_EQ(got[i++], endObjData(id, 0));
      out[id] = bytes;
    }
    EXPECT_EQ(i + 1, got.size());
    if (!got.empty()) {
      EXPECT_EQ(got.back(), endTxn(1, 0));
    }
    return out;
  }
  std::vector<uint64_t> archiveIds(const std::string& node) {
    std::vector<qelserver::ArchiveRecord> a;
    EXPECT_EQ(0, server->inventory().listArchives(node, &a));
    std::vector<uint64_t> out;
    for (const auto& r : a) out.push_back(r.id);
    return out;
  }
  uint32_t fsID = 0;
};

TEST_F(StandInArchiveRetrieveTest, ArchivedCopiesFoundByTheirDescriptionComeBackWhole) {
  start();
  std::string big;
  for (size_t i = 0; i < 70000; ++i) big += static_cast<char>('a' + (i * 11) % 26);
  archive(u"/report.txt", u"June", "the June report");
  archive(u"/report.txt", u"July", "the July report, longer");
  archive(u"/big.bin", u"June", big);
  const std::map<std::u16string, uint64_t> found = query();
  ASSERT_EQ(found.size(), 3u);
  const uint64_t june = found.at(u"/report.txt June"), july = found.at(u"/report.txt July"),
                 large = found.at(u"/big.bin June");
  EXPECT_NE(june, july);

  // One copy of the name by its description, then all three in one
  // transaction, in the order asked.
  std::map<uint64_t, std::string> got = objects(retrieve({july}, REPOS_ARCHIVE));
  EXPECT_EQ(got, (std::map<uint64_t, std::string>{{july, "the July report, longer"}}));
  const std::vector<std::string> verbs = retrieve({large, june, july}, REPOS_ARCHIVE);
  ASSERT_FALSE(verbs.empty());
  EXPECT_EQ(verbs.front(), beginObjData(large));
  got = objects(verbs);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(got[large], big);
  EXPECT_EQ(got[june], "the June report");
  // Any repository that takes archive copies.
  EXPECT_EQ(objects(retrieve({june}, REPOS_ALL)).size(), 1u);
  EXPECT_EQ(objects(retrieve({june}, REPOS_ANYMATCH)).size(), 1u);
  EXPECT_EQ(0, cuPing(sess)) << "each transaction is over";
  EXPECT_EQ(archiveIds("NODE1").size(), 3u) << "a retrieve changes nothing";
}

TEST_F(StandInArchiveRetrieveTest, CopiesTheNodeMayNotRetrieveAreRefusedBeforeAnyData) {
  start();
  archive(u"/mine.txt", u"mine", "mine");
  archive(u"/gone.txt", u"gone", "gone");
  const std::map<std::u16string, uint64_t> mine = query();
  ASSERT_EQ(mine.size(), 2u);
  const uint64_t kept = mine.at(u"/mine.txt mine"), gone = mine.at(u"/gone.txt gone");
  signOnHome(u"NODE2", "other");
  archive(u"/theirs.txt", u"theirs", "theirs");
  const uint64_t theirs = query().at(u"/theirs.txt theirs");
  signOnHome(u"NODE1", "secret");
  // The deleted copy.
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, cuArchDel(sess, gone));
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
  ASSERT_EQ(vote, TXN_VOTE_COMMIT);

  const std::vector<std::string> abort104 = {endTxn(2, 104)};
  struct Case {
    const char* what;
    std::vector<uint64_t> ids;
    uint8_t repository;
  };
  for (const Case& c : {Case{"from the backup repository", {kept}, REPOS_BACKUP},
                        Case{"another node's copy", {theirs}, REPOS_ARCHIVE},
                        Case{"a deleted copy", {gone}, REPOS_ARCHIVE},
                        Case{"a good copy and another node's", {kept, theirs}, REPOS_ARCHIVE}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(retrieve(c.ids, c.repository), abort104);
    EXPECT_EQ(archiveIds("NODE1"), (std::vector<uint64_t>{kept}));
    EXPECT_EQ(archiveIds("NODE2"), (std::vector<uint64_t>{theirs}));
  }
  EXPECT_EQ(objects(retrieve({kept}, REPOS_ARCHIVE)), (std::map<uint64_t, std::string>{{kept, "mine"}}));
  EXPECT_EQ(stopServer().refusedVerbs, 0) << "refused by their answer, not as bad verbs";
}

}  // namespace
