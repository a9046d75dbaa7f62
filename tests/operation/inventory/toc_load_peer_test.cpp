// The table-of-contents load of a backup set against a scripted server
// over TCP: the backup-set query (a newer server's set skipped), the load
// verbs with the delays the server asks for on the manual clock and their
// count traced, the server's abort, a server without the function; the
// file spaces of the loaded table of contents, alone and through the pool;
// a pool's loaded table kept when its reload fails; and the table of a
// backup set from the object-set query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/linked_list.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "operation/inventory/corr_table.h"
#include "operation/inventory/hl_query.h"
#include "session/core/func_map.h"
#include "session/tcp_session_fixture.h"
#include "support/manual_clock.h"
#include "support/peers/tcp_script_peer.h"
#include "support/temp_dir.h"

namespace {

using qeltest::byteString;
using qeltest::TcpScriptPeer;
using qeltest::verbHex;

std::string u16(uint32_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }
std::string desc(size_t offset, size_t length) { return u16(offset) + u16(length); }
std::string ext(uint32_t code, const std::string& body) {
  return byteString({0, 0, 0x08, 0xA5}) + u32(code) + u32(12 + body.size()) + body;
}

// ObjectSetInsNorm (0x1100, fixed 122) of a backup set: version, its
// name, toc-exists flag and object id; every other field empty or 0.
std::string objectSet(uint8_t version, const std::string& name, uint8_t tocExists, uint32_t idHi,
                      uint32_t idLo) {
  std::string b = byteString({version});             // 12 version
  b += desc(0, 0) + desc(0, 0) + desc(0, 0);         // 13 node, 17 platform, 21 domain
  b += desc(0, name.size());                         // 25 objectSetName
  b += byteString({7, tocExists});                   // 29 objectSetType, 30 tocExists
  b += desc(0, 0) + desc(0, 0) + desc(0, 0) + desc(0, 0);  // 31 fsNameList, descr, command, langAttr
  b += u32(30);                                      // 47 retention
  b += std::string(7, '\0');                         // 51 generationDate
  b += u32(idHi) + u32(idLo);                        // 58 objId
  b += desc(0, 0) + desc(0, 0) + desc(0, 0) + desc(0, 0);  // 66 owner, copy group, class, server
  b += byteString({0, 0}) + u32(0) + u32(0);         // 82 protocol, dataType, 84 baseObjId
  b += desc(0, 0) + byteString({0, 0});              // 92 nodeNmList, 96 baseDataType, skipMTOC
  b += std::string(122 - 12 - b.size(), '\0');       // to the end of the fixed part
  return ext(0x1100, b + name);
}

// LoadTocResp (0x22300, fixed 56).
std::string loadTocResp(uint32_t token, uint8_t status, uint16_t abortReason, uint16_t delay) {
  std::string b = u16(1) + u32(token) + byteString({status}) + u16(abortReason) +
                  byteString({50}) + u16(delay);
  b += std::string(56 - 12 - b.size(), '\0');
  return ext(0x22300, b);
}

// FSQryResp (0xB4, fixed 53) of one file space, no type or information.
std::string fsQryResp(const std::string& name, uint32_t fsID, uint8_t delimiter) {
  std::string b = desc(0, name.size()) + u32(fsID) + desc(name.size(), 0) + desc(name.size(), 0) +
                  byteString({delimiter}) + u16(0) + std::string(14, '\0') + std::string(16, '\0');
  return u16(4 + b.size() + name.size()) + byteString({0xB4, 0xA5}) + b + name;
}

// FSQryRespEnhanced (0xB5, fixed 76) of one file space, no type, a
// 3-byte information block.
std::string fsQryRespEnhanced(const std::string& name, uint32_t fsID, uint8_t delimiter) {
  std::string b = desc(0, name.size()) + u32(fsID) + desc(name.size(), 0) +
                  desc(name.size(), 3) + byteString({delimiter}) + u16(0) + std::string(53, '\0');
  return u16(4 + b.size() + name.size() + 3) + byteString({0xB5, 0xA5}) + b + name + "abc";
}
const std::string kConfirm = byteString({0x00, 0x04, 0x09, 0xA5});

const std::string kEndTxnCommit = byteString({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00});

class TocLoadPeer : public qeltest::TcpSessionTest {
 protected:
  void functions(std::initializer_list<int> bits) {
    uint8_t map[16] = {};
    for (int b : bits) funcMapSet(map, b);
    sessSetServerFuncMap(sess, map);
  }
  // The script up to the end of the backup-set query.
  void backupSetQuery(TcpScriptPeer& peer) {
    peer.expectVerb().expectVerb();  // BeginTxn, ObjectSetQuery
    peer.send(objectSet(7, "BSET1", 1, 0, 9));   // a newer server's: skipped
    peer.send(objectSet(6, "BSET1", 1, 1, 2));
    peer.send(kEndTxnCommit);
  }
  qeltest::ManualClock clock_;
};

TEST_F(TocLoadPeer, InProgressAnswersWaitTheirDelaysThenTheTableOfContentsLoads) {
  TcpScriptPeer peer;
  backupSetQuery(peer);
  peer.expectVerb().send(loadTocResp(77, 1, 0, 5));  // LoadToc start
  peer.expectVerb().send(loadTocResp(77, 1, 0, 7));  // status
  peer.expectVerb().send(loadTocResp(77, 2, 0, 0));  // done
  peer.expectVerb().expectVerb();                    // BeginTxn, FSQryEnhanced
  peer.send(fsQryResp("\\vol", 4, 0x5C)).send(fsQryResp("/skip", 5, 0x2F)).send(kEndTxnCommit);
  peer.start();
  ASSERT_NE(open(peer, 1), nullptr);
  functions({10, 37});

  qeltest::TempDir dir;
  ASSERT_EQ(0, trSetFlagString("ENTER", 1));
  ASSERT_EQ(0, trOpen(dir.file("trace.out").c_str(), 0));
  ctObject* t = new_CorrSTable(u"NODE1", u"bset1", 0, 0, nullptr, 0);
  ASSERT_NE(t, nullptr);
  const uint64_t sleptBefore = clock_.sleptMicros();
  EXPECT_EQ(RC_OK, t->ctGetTable(sess));
  ASSERT_TRUE(peer.join()) << peer.failure();
  trClose(0);
  trSetFlagString("-ENTER", 1);
  const std::string traced = dir.read("trace.out");
  EXPECT_NE(traced.find("Exit LoadToc with rc 0. Sent 3 loadToc verbs to server"), std::string::npos)
      << traced;
  EXPECT_EQ(t->ctGetToken(), 77u);
  ASSERT_EQ(t->ctGetEntryCount(), 1u);
  EXPECT_EQ(std::u16string(t->ctGetFsName(t->ctGetNextEntry(nullptr))), u"\\vol");
  EXPECT_EQ(clock_.sleptMicros() - sleptBefore, 12'000'000u) << "5 s, then 7 s";

  const std::vector<std::string> got = peer.received();
  ASSERT_EQ(got.size(), 7u);
  // LoadToc: version 2, action 5 with the set's id (1, 2), then action 2
  // with the token and no ids; the ids end one byte before the verb does.
  EXPECT_EQ(verbHex(got[2]), verbHex(ext(0x22200, u16(2) + byteString({5}) + desc(0, 8) + u32(0) +
                                                      std::string(32, '\0') + u32(1) + u32(2) +
                                                      byteString({0}))));
  EXPECT_EQ(verbHex(got[3]), verbHex(ext(0x22200, u16(2) + byteString({2}) + desc(0, 0) +
                                                      u32(77) + std::string(33, '\0'))));
  EXPECT_EQ(verbHex(got[4]), verbHex(got[3]));
  // The file-space query names the token.
  EXPECT_EQ(verbHex(got[6].substr(21, 4)), verbHex(u32(77)));
  delete_CorrSTable(t);
}

TEST_F(TocLoadPeer, TheServersAbortGives244) {
  TcpScriptPeer peer;
  backupSetQuery(peer);
  peer.expectVerb().send(loadTocResp(77, 1, 0, 5));
  peer.expectVerb().send(loadTocResp(77, 1, 12, 0));
  peer.start();
  ASSERT_NE(open(peer, 1), nullptr);
  functions({10, 37});
  ctObject* t = new_CorrSTable(u"NODE1", u"BSET1", 0, 0, nullptr, 0);
  EXPECT_EQ(RC_TOC_LOAD_ABORTED, t->ctGetTable(sess));
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_EQ(t->ctGetToken(), 0u);
  EXPECT_EQ(t->ctGetEntryCount(), 0u);
  delete_CorrSTable(t);
}

// A backup set the server does not have: 42, no load, no query.
TEST_F(TocLoadPeer, AnUnknownBackupSetIsNotFound) {
  TcpScriptPeer peer;
  peer.expectVerb().expectVerb().send(objectSet(6, "OTHER", 1, 1, 2)).send(kEndTxnCommit);
  peer.start();
  ASSERT_NE(open(peer, 1), nullptr);
  functions({10, 37});
  ctObject* t = new_CorrSTable(u"NODE1", u"BSET1", 0, 0, nullptr, 0);
  EXPECT_EQ(RC_BACKUPSET_NOT_FOUND, t->ctGetTable(sess));
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_EQ(peer.received().size(), 2u);
  delete_CorrSTable(t);
}

TEST_F(TocLoadPeer, AServerWithoutTheFunctionAnswersAsDownlevel) {
  TcpScriptPeer peer;
  peer.start();
  ASSERT_NE(open(peer, 1), nullptr);
  functions({10});
  ctObject* t = new_CorrSTable(u"NODE1", u"BSET1", 0, 0, nullptr, 0);
  const int rc = t->ctGetTable(sess);
  EXPECT_GE(rc, RC_FUNC_NOT_SUPPORTED_FIRST);
  EXPECT_LE(rc, RC_FUNC_NOT_SUPPORTED_LAST);
  ctObject* pool = new_CorrSTablePool(u"NODE1", u"BSET1", 0, 0, nullptr, 0);
  EXPECT_EQ(rc, pool->ctGetTable(sess));
  sessClose(sess);
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_TRUE(peer.received().empty()) << "nothing sent";
  delete_CorrSTablePool(pool);
  delete_CorrSTable(t);
}

// The backup-set query alone: the set of a newer server is not listed.
TEST_F(TocLoadPeer, BackupSetsOfANewerServerAreSkipped) {
  TcpScriptPeer peer;
  backupSetQuery(peer);
  peer.start();
  ASSERT_NE(open(peer, 1), nullptr);
  functions({10});
  const int pool = MP_CREATE(4);
  qsLinkedList* list = qsListCreate(nullptr, pool);
  EXPECT_EQ(RC_OK, hlQryBackupSet(sess, list, pool, nullptr, u"NODE1", nullptr, 7, u"BSET1",
                                  nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr));
  ASSERT_TRUE(peer.join()) << peer.failure();
  ASSERT_EQ(list->count(list), 1);
  auto* e = static_cast<BackupSetEntry*>(list->getData(list, list->getNext(list, nullptr)));
  EXPECT_EQ(e->version, 6);
  EXPECT_EQ(e->objId, (uint64_t{1} << 32) | 2);
  EXPECT_EQ(std::u16string(e->objectSetName), u"BSET1");
  EXPECT_EQ(e->retention, 30u);
  MP_DESTROY(pool);
  // Without the object-set function nothing is asked.
  functions({});
  EXPECT_EQ(RC_NOT_SUPPORTED, hlQryBackupSet(sess, nullptr, 0, nullptr, u"NODE1", nullptr, 7,
                                             u"BSET1", nullptr, nullptr, nullptr, nullptr, nullptr,
                                             0, 0, 0, nullptr));
}


// The pool's load of a backup set: the table of the token the server gave
// becomes the current one, beside the table of token 0.
TEST_F(TocLoadPeer, ThePoolSwitchesToTheTableOfTheLoadedToken) {
  TcpScriptPeer peer;
  backupSetQuery(peer);
  peer.expectVerb().send(loadTocResp(91, 2, 0, 0));
  peer.expectVerb().expectVerb();  // BeginTxn, FSQryEnhanced
  peer.send(fsQryResp("\\vol", 4, 0x5C)).send(kEndTxnCommit);
  peer.start();
  ASSERT_NE(open(peer, 1), nullptr);
  functions({10, 37});
  ctObject* pool = new_CorrSTablePool(u"NODE1", u"BSET1", 0, 0, nullptr, 0);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(RC_OK, pool->ctGetTable(sess));
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_EQ(pool->ctGetToken(), 91u);
  EXPECT_EQ(ctPoolTableCount(pool), 2);
  EXPECT_EQ(pool->ctGetEntryCount(), 1u);
  EXPECT_EQ(verbHex(peer.received().back().substr(21, 4)), verbHex(u32(91)));
  delete_CorrSTablePool(pool);
}

// A pool's table that loaded once is not removed when its reload fails: the
// reload's code comes back, the table and its entries stay, and the refusal
// to remove it is traced once.
TEST_F(TocLoadPeer, AFailedReloadKeepsTheLoadedTable) {
  TcpScriptPeer peer;
  peer.expectVerb().expectVerb();  // BeginTxn, FSQry
  peer.send(fsQryResp("\\vol", 4, 0x5C)).send(kEndTxnCommit);
  peer.expectVerb().expectVerb();
  peer.send(loadTocResp(1, 2, 0, 0));  // not a file space
  peer.start();
  ASSERT_NE(open(peer, 1), nullptr);
  ctObject* pool = new_CorrSTablePool(u"NODE1", nullptr, 0, 0, nullptr, 0);
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(RC_OK, pool->ctGetTable(sess));
  ASSERT_EQ(pool->ctGetEntryCount(), 1u);

  qeltest::TempDir dir;
  ASSERT_EQ(0, trSetFlagString("FS", 1));
  ASSERT_EQ(0, trOpen(dir.file("trace.out").c_str(), 0));
  const int rc = pool->ctGetTable(sess);
  trClose(0);
  trSetFlagString("-FS", 1);
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_NE(rc, RC_OK);
  EXPECT_NE(rc, RC_NOT_FOUND);
  EXPECT_NE(rc, RC_FINISHED);
  EXPECT_EQ(ctPoolTableCount(pool), 1);
  EXPECT_EQ(pool->ctGetEntryCount(), 1u);
  EXPECT_NE(pool->ctFindItem(4, nullptr), nullptr);
  const std::string traced = dir.read("trace.out");
  const std::string refusal = "removeCurrentCSTable: corrtable can not be removed as it is not empty.";
  const size_t at = traced.find(refusal);
  EXPECT_NE(at, std::string::npos) << traced;
  EXPECT_EQ(traced.find(refusal, at + 1), std::string::npos) << traced;
  delete_CorrSTablePool(pool);
}

// The table of a backup set on the server from the object-set query: the
// set's name upper-cased, the server's confirm request answered, the file
// spaces of a backslash or no delimiter entered; a question for a later
// volume without a status output to ask gives 131.
TEST_F(TocLoadPeer, ABackupSetsTableLoadsFromTheObjectSetQuery) {
  TcpScriptPeer peer;
  peer.expectVerb().expectVerb();  // BeginTxn, FSObjectSetQry
  peer.send(kConfirm).expectVerb();
  peer.send(fsQryRespEnhanced("\\vol", 4, 0x5C)).send(fsQryRespEnhanced("/skip", 5, 0x2F));
  peer.send(fsQryRespEnhanced("nodelim", 6, 0)).send(kEndTxnCommit);
  peer.expectVerb().expectVerb();
  peer.send(ext(0x10000, byteString({1, 3}) + std::string(21, '\0')));  // the last volume?
  peer.start();
  ASSERT_NE(open(peer, 1), nullptr);
  ctObject* t = new_CorrSTable(u"NODE1", nullptr, 0, 0, u"bset1", 1);
  ASSERT_NE(t, nullptr);
  t->ctSetTableType(CT_TYPE_SERVER_BACKUPSET);
  ASSERT_EQ(RC_OK, t->ctGetTable(sess));
  ASSERT_EQ(t->ctGetEntryCount(), 2u);
  EXPECT_EQ(std::u16string(t->ctGetFsName(t->ctFindItem(4, nullptr))), u"\\vol");
  EXPECT_NE(t->ctFindItem(6, nullptr), nullptr);
  EXPECT_EQ(t->ctFindItem(5, nullptr), nullptr);

  EXPECT_EQ(RC_SYSTEM_ERROR, t->ctGetTable(sess));
  EXPECT_EQ(t->ctGetEntryCount(), 0u);
  ASSERT_TRUE(peer.join()) << peer.failure();
  const std::vector<std::string> got = peer.received();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_NE(got[1].find("BSET1"), std::string::npos) << verbHex(got[1]);
  EXPECT_EQ(verbHex(got[2]), verbHex(byteString({0x00, 0x07, 0x56, 0xA5, 1, 0, 1})));
  delete_CorrSTable(t);
}

}  // namespace
