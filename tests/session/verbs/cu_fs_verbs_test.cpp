// The file-space verbs against the socketpair peer: each change in its own
// transaction with hand-laid bytes (cu_fs_verbs.h), the server's votes,
// the refusals that send nothing, and the query replies read from
// hand-made fixtures, malformed ones included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/util/rc.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_txn.h"
#include "inventory_verbs_fixture.h"

namespace {

using qeltest::bytes;
using qeltest::dateBytes;
using qeltest::endTxnVerb;
using qeltest::hex;
using qeltest::kBeginTxnVerb;
using qeltest::utf8Tag;

class FileSpaceVerbs : public qeltest::InventoryVerbs {};

const uint8_t kInfo8[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// FSAdd of a UTF-8 file space to a server with function 19: the name in
// UTF-8 with its tag, the '?' as 0x19, the type in the code-page form;
// the server's votes decide the result, an abort without a reason is no
// success.
TEST_F(FileSpaceVerbs, AddInItsOwnTransaction) {
  functions({FUNC_UTF8_TAGGED});
  const std::string fsAdd =
      bytes({0x00, 0x3C, 0xB0, 0xA5,  // 60 bytes, FSAdd
             0x00, 0x00, 0x00, 0x0D,  // fsName: offset 0, 13 bytes
             0x00, 0x0D, 0x00, 0x04,  // fsType: offset 13, 4 bytes
             0x00, 0x11, 0x00, 0x08,  // fsInfo: offset 17, 8 bytes
             0x2F,                    // dirDelimiter '/'
             0x70, 0x00,              // codePage UTF-8
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,   // occupancy
             0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}) +  // capacity
      bytes({'/', 'h', 0x19, 'm', 'e'}) + utf8Tag() + "EXT4" +
      bytes({1, 2, 3, 4, 5, 6, 7, 8});
  struct Case {
    std::string reply;
    int rc;
  } cases[] = {
      {endTxnVerb(1, 0), 0},
      {endTxnVerb(2, 13), 13},
      {endTxnVerb(2, 0), RC_TXN_ABORT_NO_REASON},
  };
  for (const Case& c : cases) {
    method->peerSend(c.reply);
    EXPECT_EQ(cuFSAdd(sess, u"/h?me", u"EXT4", kInfo8, 8, u'/', CU_FS_CODEPAGE_UTF8,
                      0x0000000200000000ull, 0x1000),
              c.rc);
    EXPECT_EQ(sent(4), hex(kBeginTxnVerb));
    EXPECT_EQ(sent(60), hex(fsAdd));
    EXPECT_EQ(sent(6), hex(endTxnVerb(1, 0)));
  }
  functions({});
  method->peerSend(endTxnVerb(1, 0));
  ASSERT_EQ(cuFSAdd(sess, u"/h?me", nullptr, nullptr, 0, u'/', CU_FS_CODEPAGE_UTF8, 0, 0), 0);
  sent(4);
  const std::string v = nextVerb();
  EXPECT_EQ(hex(v.substr(4, 12)), "00 00 00 05 00 00 00 00 00 00 00 00")
      << "name in the code-page form, no type, no information";
  EXPECT_EQ(hex(v.substr(35)), hex(bytes({'/', 'h', 0x19, 'm', 'e'})));
  sent(6);
}

TEST_F(FileSpaceVerbs, UpdatesInTheirOwnTransactions) {
  const uint64_t capacity = 5;
  const qsChar delimiter = u'/';
  method->peerSend(endTxnVerb(1, 0));
  ASSERT_EQ(cuFSUpd(sess, 3, CU_FSUPD_NAME, u"/x", nullptr, nullptr, 0, &capacity, nullptr, &delimiter,
                    0),
            0);
  EXPECT_EQ(sent(4), hex(kBeginTxnVerb));
  EXPECT_EQ(sent(41), hex(bytes({
                          0x00, 0x29, 0xB1, 0xA5,  // 41 bytes, FSUpd
                          0x00, 0x00, 0x00, 0x03,  // fsID
                          0x00, 0x01,              // actionVector
                          0x00, 0x00, 0x00, 0x02,  // fsName "/x"
                          0x00, 0x00, 0x00, 0x00,  // fsType: not given
                          0x00, 0x00, 0x00, 0x00,  // fsInfo: not given
                          0x2F,                    // dirDelimiter
                          0, 0, 0, 0, 0, 0, 0, 0,  // occupancy: not given
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,  // capacity
                          '/', 'x'})));
  EXPECT_EQ(sent(6), hex(endTxnVerb(1, 0)));

  const uint32_t maxPath = 4096, count = 3;
  method->peerSend(endTxnVerb(2, 0));
  EXPECT_EQ(cuFSUpdEx(sess, 3, CU_FSUPD_NAME, u"/x", nullptr, nullptr, 0, &capacity, nullptr,
                      &delimiter, 0, &maxPath, &count),
            RC_TXN_ABORT_NO_REASON);
  EXPECT_EQ(sent(4), hex(kBeginTxnVerb));
  EXPECT_EQ(sent(65), hex(bytes({
                          0x00, 0x41, 0x87, 0xA5,  // 65 bytes, FSUpdEx
                          0x00, 0x00, 0x00, 0x03, 0x00, 0x01,
                          0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x2F,
                          0, 0, 0, 0, 0, 0, 0, 0,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
                          0, 0, 0, 0, 0, 0, 0,     // dateTimeStamp: zero
                          0x00,                    // dateTimeInGMT: zero
                          0x00, 0x00, 0x10, 0x00,  // maxPathLength
                          0x00, 0x00, 0x00, 0x03,  // objectCount
                          0, 0, 0, 0, 0, 0, 0, 0,  // 55 to 62
                          '/', 'x'})));
  EXPECT_EQ(sent(6), hex(endTxnVerb(1, 0)));

  for (uint16_t bits : {CU_FSUPD_NAME, CU_FSUPD_RENAME}) {
    EXPECT_EQ(cuFSUpd(sess, 3, bits, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0),
              RC_INVALID_NAME);
    EXPECT_EQ(cuFSUpdEx(sess, 3, bits, u"", nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0,
                        nullptr, nullptr),
              RC_INVALID_NAME);
  }
  EXPECT_EQ(cuFSAdd(sess, u"", nullptr, nullptr, 0, u'/', 0, 0, 0), RC_INVALID_NAME);
  EXPECT_EQ(drained(), "") << "not even BeginTxn";
}

TEST_F(FileSpaceVerbs, DeleteSendsTheRepository) {
  method->peerSend(endTxnVerb(1, 0) + endTxnVerb(2, 4));
  EXPECT_EQ(cuFSDel(sess, 3, REPOS_BACKUP), 0);
  EXPECT_EQ(cuFSDel(sess, 3, REPOS_ALL), 4) << "the server's reason";
  EXPECT_EQ(hex(method->peerRecv(19)), hex(kBeginTxnVerb + bytes({0x00, 0x09, 0xB2, 0xA5, 0x00, 0x00,
                                                                  0x00, 0x03, 0x0B}) +
                                           endTxnVerb(1, 0)));
  EXPECT_EQ(hex(method->peerRecv(19)), hex(kBeginTxnVerb + bytes({0x00, 0x09, 0xB2, 0xA5, 0x00, 0x00,
                                                                  0x00, 0x03, 0x01}) +
                                           endTxnVerb(1, 0)));
}

TEST_F(FileSpaceVerbs, QueriesOpenATransaction) {
  ASSERT_EQ(cuFSQry(sess, u"nb", u"/h*", 0), 0);
  EXPECT_EQ(sent(4), hex(kBeginTxnVerb));
  EXPECT_EQ(sent(17), hex(bytes({0x00, 0x11, 0xB3, 0xA5,  // 17 bytes, FSQry
                                 0x00, 0x00, 0x00, 0x02,  // node "NB"
                                 0x00, 0x02, 0x00, 0x03,  // fsName "/h" 0x18
                                 'N', 'B', '/', 'h', 0x18})));
  ASSERT_EQ(cuFSQryEnhanced(sess, nullptr, nullptr, 0, 9), 0);
  EXPECT_EQ(sent(4), hex(kBeginTxnVerb));
  EXPECT_EQ(sent(41), hex(bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x02, 0xF1, 0x00,
                                 0x00, 0x00, 0x00, 0x29,  // 41 bytes
                                 0x01,                    // version
                                 0x00, 0x00, 0x00, 0x00,  // node: none
                                 0x00, 0x00, 0x00, 0x00,  // fsName: none
                                 0x00, 0x00, 0x00, 0x09,  // tocSetToken
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
}

// An FSQryResp: a file space in the code-page form; no incremental image
// or deletion date, no counts.
std::string plainReply() {
  return bytes({0x00, 0x41, 0xB4, 0xA5,  // 65 bytes, FSQryResp
                0x00, 0x00, 0x00, 0x05,  // fsName: offset 0, 5 bytes
                0x00, 0x00, 0x00, 0x05,  // fsID 5
                0x00, 0x05, 0x00, 0x04,  // fsType
                0x00, 0x09, 0x00, 0x03,  // fsInfo
                0x2F,                    // dirDelimiter
                0x01, 0xB5}) +           // codePage 437
         dateBytes(qeltest::date1()) + dateBytes(qeltest::date2()) +  // backStart, backComplete
         bytes({0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 1, 0, 0, 0, 0}) +  // occupancy, capacity
         "/homeEXT4" + bytes({1, 2, 3});
}

// An FSQryRespEnhanced of a UTF-8 file space.
std::string enhancedReply() {
  std::string info;
  for (int i = 0; i < 16; ++i) info.push_back(static_cast<char>(0x10 + i));
  return bytes({0x00, 0x6B, 0xB5, 0xA5,  // 107 bytes, FSQryRespEnhanced
                0x00, 0x00, 0x00, 0x0B,  // fsName: UTF-8 with its tag
                0x00, 0x00, 0x00, 0x09,  // fsID 9
                0x00, 0x0B, 0x00, 0x04,  // fsType
                0x00, 0x0F, 0x00, 0x10,  // fsInfo: 16 bytes
                0x2F, 0x70, 0x00}) +     // dirDelimiter, codePage UTF-8
         dateBytes(qeltest::date1()) + std::string(7, '\0') + std::string(16, '\0') +
         dateBytes(qeltest::date2()) +   // incrImageDate
         bytes({0x01}) +                 // fsRenameState
         dateBytes(qeltest::date1()) +   // deletionDate
         bytes({0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x03}) +  // maxPathLength, objectCount
         bytes({'/', 0xC3, 0xA9}) + utf8Tag() + "EXT4" + info;
}

TEST_F(FileSpaceVerbs, RepliesAreReadUntilTheEndOfTheList) {
  functions({FUNC_UTF8_TAGGED});
  method->peerSend(plainReply() + enhancedReply() + endTxnVerb(1, 0));
  cuFSQryEntry e;
  ASSERT_EQ(cuGetFSQryResp(sess, &e), 0);
  EXPECT_EQ(std::u16string(e.name), u"/home");
  EXPECT_EQ(e.fsID, 5u);
  EXPECT_EQ(std::u16string(e.type), u"EXT4");
  EXPECT_EQ(e.infoLength, 3);
  EXPECT_EQ(hex(std::string(e.info, e.info + 3)), "01 02 03");
  EXPECT_EQ(e.dirDelimiter, u'/');
  EXPECT_EQ(e.codePage, 0x01B5);
  EXPECT_EQ(dateBytes(e.backStartDate), dateBytes(qeltest::date1()));
  EXPECT_EQ(dateBytes(e.backCompleteDate), dateBytes(qeltest::date2()));
  EXPECT_EQ(dateBytes(e.incrImageDate), std::string(7, '\0'));
  EXPECT_EQ(dateBytes(e.deletionDate), std::string(7, '\0'));
  EXPECT_EQ(e.maxPathLength, 0u);
  EXPECT_EQ(e.objectCount, 0u);

  ASSERT_EQ(cuGetFSQryResp(sess, &e), 0);
  EXPECT_EQ(std::u16string(e.name), u"/\u00e9");
  EXPECT_EQ(e.fsID, 9u);
  EXPECT_EQ(std::u16string(e.type), u"EXT4");
  EXPECT_EQ(e.infoLength, 16);
  EXPECT_EQ(e.info[15], 0x1F);
  EXPECT_EQ(dateBytes(e.incrImageDate), dateBytes(qeltest::date2()));
  EXPECT_EQ(e.fsRenameState, 1);
  EXPECT_EQ(dateBytes(e.deletionDate), dateBytes(qeltest::date1()));
  EXPECT_EQ(e.maxPathLength, 4096u);
  EXPECT_EQ(e.objectCount, 3u);
  EXPECT_EQ(cuGetFSQryResp(sess, &e), RC_FINISHED);

  functions({});
  method->peerSend(enhancedReply());
  ASSERT_EQ(cuGetFSQryResp(sess, &e), 0);
  EXPECT_EQ(e.fsRenameState, 0) << "the rename state needs function 19";
}

TEST_F(FileSpaceVerbs, BadRepliesAndAborts) {
  std::string outside = plainReply();
  outside[7] = 0x40;  // the name runs past the verb
  std::string bigInfo = plainReply();
  bigInfo[18] = 0x04;  // an information block of 1,027 bytes, past the verb
  struct Case {
    std::string reply;
    int rc;
  } cases[] = {
      {outside, RC_UNEXPECTED_VERB},
      {bigInfo, RC_UNEXPECTED_VERB},
      {plainReply().substr(0, 20).replace(1, 1, 1, '\x14'), RC_UNEXPECTED_VERB},  // 20 bytes
      {bytes({0x00, 0x04, 0x18, 0xA5}), RC_UNEXPECTED_VERB},                     // Ping
      {endTxnVerb(2, 5), 5},
      {endTxnVerb(2, 2), 2},
      {endTxnVerb(2, 0), RC_TXN_ABORT_NO_REASON},
  };
  for (const Case& c : cases) {
    method->peerSend(c.reply);
    cuFSQryEntry e;
    EXPECT_EQ(cuGetFSQryResp(sess, &e), c.rc) << hex(c.reply.substr(0, 8));
  }
}

}  // namespace
