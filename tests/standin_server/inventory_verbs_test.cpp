// The client's own file-space, backup, archive and event verbs against the
// stand-in over loopback TCP after the real sign-on: a file space
// registered, queried, updated and deleted; a backup transaction of three
// objects with their data verbs committed and read back with the client's
// own backup query and its reply reader; archive copies inserted with
// their descriptions in each insert form and read back with the client's
// archive and description queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/nls/dates.h"
#include "common/util/verb_format.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/attrib/attrib_block_format.h"
#include "fileio/attrib/attrib_query.h"
#include "fileio/attrib/attrib_wire.h"
#include "fileio/attrib/attrib_wire_format.h"
#include "host/byte_order.h"
#include "host/utf.h"
#include "session/backup_txn.h"
#include "session/core/verb_exchange.h"
#include "session/verbs/cu_archive_verbs.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_query_resp.h"
#include "session/verbs/cu_txn.h"
#include "standin_fixture.h"
#include "support/server/server_transaction.h"
#include "trace/verb_codes.h"

namespace {

using qeltest::StandInTest;

void copyName(qsChar* out, size_t chars, const char16_t* text) {
  size_t i = 0;
  for (; i + 1 < chars && text[i] != 0; ++i) out[i] = text[i];
  out[i] = 0;
}

// The stand-in's policy: domain STANDARD, class STANDARD (number 1) whose
// copy groups are STANDARD, and class NOARCH (number 2).
class StandInInventoryTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    cuInsertServices s;
    s.domainName = [](Sess*, qsChar* out, size_t chars) {
      copyName(out, chars, u"STANDARD");
      return 0;
    };
    s.defaultClassName = s.domainName;
    s.classNames = [](Sess*, uint32_t mgmtClass, int, cuMgmtClassNames* out) {
      copyName(out->mgmtClass, CU_POLICY_NAME_CHARS, mgmtClass == 2 ? u"NOARCH" : u"STANDARD");
      copyName(out->copyGroup, CU_POLICY_NAME_CHARS, u"STANDARD");
      return 0;
    };
    cuRegisterInsertServices(s);
  }
  void TearDown() override {
    cuResetInsertServices();
    StandInTest::TearDown();
  }
  void start(const std::string& extraConfig = "") {
    configure("node NODE1 secret\n" + extraConfig);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  }
  // Every file space of the node as the client reads the query's replies;
  // *end is what ended the list.
  std::vector<cuFSQryEntry> query(const qsChar* pattern, int* end) {
    std::vector<cuFSQryEntry> out;
    *end = cuFSQry(sess, nullptr, pattern, 0);
    if (*end != 0) return out;
    for (;;) {
      auto e = std::make_unique<cuFSQryEntry>();
      *end = cuGetFSQryResp(sess, e.get());
      if (*end != 0) return out;
      out.push_back(*e);
    }
  }
  // One Data verb of the bytes.
  int sendData(const std::string& bytes) {
    uint8_t* v = sessGetBuffer(sess);
    if (v == nullptr) return -1;
    std::memcpy(v + VERB_BASIC_HEADER_LEN, bytes.data(), bytes.size());
    verbPutHeader(v, VB_Data, static_cast<uint32_t>(VERB_BASIC_HEADER_LEN + bytes.size()));
    return sessSendVerb(sess, v);
  }
};

const uint8_t kInfo[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2, 3};

// The attribute block this client stores with a file: the 22-byte header
// of major 7 (minor 9), then the dependent part as the file layer writes
// it (transCliAttribDep), no case maps.
std::string attributeBlock(uint64_t size, uint32_t fileAttributes, uint64_t writeTime) {
  Attrib r{};
  EXPECT_EQ(fioInitAttrib(nullptr, &r), 0);
  r.fileSize = size;
  r.dep.dwFileAttributes = fileAttributes;
  r.dep.ftLastWriteTime = writeTime;
  r.dep.qwDataForkSize = size;
  uint8_t block[attribblock::kMaxBlockThis];
  size_t length = 0;
  EXPECT_EQ(attribBlockEncode(&r, block, sizeof block, &length), 0);
  return std::string(block, block + length);
}

// One object of a backup query's answer as the client's reader gives it.
struct Answer {
  std::u16string hl, ll;
  Attrib attrib{};
  ServerAttrib server{};
};

TEST_F(StandInInventoryTest, FileSpaceRegisteredQueriedUpdatedAndDeleted) {
  start();
  ASSERT_EQ(0, cuFSAdd(sess, u"/home", u"EXT4", kInfo, 8, u'/', 0, 0x0000000300000004ull,
                       0x0000000100000002ull));
  int end = 0;
  std::vector<cuFSQryEntry> all = query(nullptr, &end);
  EXPECT_EQ(end, RC_FINISHED);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(std::u16string(all[0].name), u"/home");
  EXPECT_EQ(std::u16string(all[0].type), u"EXT4");
  EXPECT_EQ(all[0].dirDelimiter, u'/');
  EXPECT_EQ(std::string(all[0].info, all[0].info + all[0].infoLength),
            std::string(kInfo, kInfo + 8));
  const uint32_t id = all[0].fsID;
  ASSERT_NE(id, 0u);

  // The type and the object count change; the pattern finds it again.
  const uint32_t count = 3;
  ASSERT_EQ(0, cuFSUpdEx(sess, id, 0x0002 | 0x1000, nullptr, u"XFS", nullptr, 0, nullptr, nullptr,
                         nullptr, 0, nullptr, &count));
  all = query(u"/h*", &end);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(std::u16string(all[0].type), u"XFS");
  EXPECT_EQ(all[0].objectCount, 3u);
  EXPECT_EQ(query(u"/x?", &end).size(), 0u);
  EXPECT_EQ(end, 2) << "nothing matched";
  // No image date until an image-incremental update sets the server's
  // time; the backup dates stay as they were.
  EXPECT_EQ(qsDateYear(&all[0].incrImageDate), 0);
  ASSERT_EQ(0, cuFSUpd(sess, id, 0x0100, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0));
  all = query(u"/home", &end);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(qsDateYear(&all[0].incrImageDate), 0);
  EXPECT_EQ(qsDateYear(&all[0].backStartDate), 0);
  EXPECT_EQ(qsDateYear(&all[0].backCompleteDate), 0);

  // A file space the server does not have is its abort, with its reason.
  EXPECT_NE(0, cuFSUpd(sess, id + 100, 0x0002, nullptr, u"NTFS", nullptr, 0, nullptr, nullptr,
                       nullptr, 0));
  EXPECT_NE(0, cuFSDel(sess, id + 100, REPOS_ALL));

  ASSERT_EQ(0, cuFSDel(sess, id, REPOS_ALL));
  EXPECT_EQ(query(nullptr, &end).size(), 0u);
  EXPECT_EQ(end, 2);
  EXPECT_EQ(0, sessClose(sess));
}

// Three objects with their data in one transaction, with each of the four
// insert forms the server's functions choose; once committed the client's
// own backup query (BackQry without function 15, else BackQryEnhanced3)
// in a transaction of its own reads the three back with their names and
// attribute blocks, and only for their owner; the inventory holds their
// data.
TEST_F(StandInInventoryTest, BackupTransactionOfThreeObjectsIsCommitted) {
  // The forms: BackIns, BackInsNorm, BackInsEnhanced, BackInsNormEnhanced.
  struct Case {
    const char* functions;
    const char16_t* fs;
  } cases[] = {
      {"function 15 no\nfunction 29 no\n", u"/one"},
      {"function 15 no\nfunction 29 yes\n", u"/two"},
      {"function 15 yes\nfunction 29 no\n", u"/three"},
      {"function 15 yes\nfunction 29 yes\n", u"/four"},
  };
  const char16_t* names[3] = {u"/a.txt", u"/b.txt", u"/c.txt"};
  const std::string contents[3] = {"alpha", std::string(40000, 'b'), ""};
  const uint32_t fileAttributes[3] = {0x20, 0x21, 0x80};
  const uint64_t writeTimes[3] = {0x01D5000011112222ull, 0x01D6000033334444ull,
                                  0x01D7000055556666ull};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.functions);
    start(c.functions);
    ASSERT_EQ(0, cuFSAdd(sess, c.fs, u"EXT4", kInfo, 8, u'/', 0, 0, 0));
    int end = 0;
    const std::vector<cuFSQryEntry> spaces = query(c.fs, &end);
    ASSERT_EQ(spaces.size(), 1u);

    cuNameSpec spec;
    spec.fsID = spaces[0].fsID;
    spec.fs = c.fs;
    spec.hl = u"/docs";
    spec.dirDelim = u'/';
    spec.bIsFSCaseSensitive = 1;
    std::string blocks[3];
    ASSERT_EQ(0, cuBeginTxn(sess));
    for (int i = 0; i < 3; ++i) {
      spec.ll = names[i];
      blocks[i] = attributeBlock(contents[i].size(), fileAttributes[i], writeTimes[i]);
      ASSERT_EQ(0, cuBackIns(sess, &spec, OBJ_TYPE_FILE, 1, 1, u"ann",
                             reinterpret_cast<const uint8_t*>(blocks[i].data()),
                             static_cast<uint16_t>(blocks[i].size()), contents[i].size(), 0,
                             nullptr, nullptr, 0, nullptr, 0));
      for (size_t at = 0; at < contents[i].size(); at += 16000) {
        ASSERT_EQ(0, sendData(contents[i].substr(at, 16000)));
      }
    }
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
    EXPECT_EQ(vote, TXN_VOTE_COMMIT) << "reason " << static_cast<int>(reason);

    // Every active file under /docs/ of the owner, as the client asks.
    auto backQuery = [&](const char16_t* owner, int* end) {
      std::vector<Answer> out;
      cuNameSpec pattern = spec;
      pattern.ll = u"/*";
      *end = cuBeginTxn(sess);
      if (*end == 0)
        *end = cuBackQryEnh(sess, nullptr, &pattern, OBJ_TYPE_FILE, 1, 1, owner, 1, 0, nullptr,
                            0, 0, 0);
      while (*end == 0) {
        auto a = std::make_unique<Answer>();
        auto hl = std::make_unique<qsChar[]>(CU_QRY_HL_CHARS);
        auto ll = std::make_unique<qsChar[]>(CU_QRY_LL_CHARS);
        uint32_t fsID = 0;
        int caseSensitive = 0;
        uint8_t leader = 0, media = 0;
        uint16_t infoLength = 0;
        auto info = std::make_unique<uint8_t[]>(API_OBJINFO_MAX);
        *end = fioGetBackQryResp(sess, &fsID, hl.get(), ll.get(), &a->attrib, nullptr, &a->server,
                                0, &caseSensitive, &leader, 0, info.get(), &infoLength, &media);
        if (*end != 0) break;
        EXPECT_EQ(fsID, spec.fsID);
        a->hl = hl.get();
        a->ll = ll.get();
        out.push_back(*a);
      }
      return out;
    };
    std::vector<Answer> answers = backQuery(u"ann", &end);
    EXPECT_EQ(end, RC_FINISHED);
    ASSERT_EQ(answers.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      const Answer& a = answers[i];
      EXPECT_EQ(a.hl, u"/docs");
      EXPECT_EQ(a.ll, names[i]);
      EXPECT_EQ(a.server.objState, 1) << "active";
      EXPECT_EQ(a.server.objType, OBJ_TYPE_FILE);
      EXPECT_EQ(a.attrib.fileSize, contents[i].size());
      EXPECT_EQ(a.attrib.type, ATTRIB_TYPE_FILE);
      EXPECT_EQ(a.attrib.os, ATTRIB_OS_THIS_CLIENT);
      EXPECT_EQ(a.attrib.dep.dwFileAttributes, fileAttributes[i]);
      EXPECT_EQ(a.attrib.dep.ftLastWriteTime, writeTimes[i]);
      EXPECT_EQ(a.attrib.dep.qwDataForkSize, contents[i].size());
    }
    EXPECT_NE(answers[0].server.objId, answers[1].server.objId);
    EXPECT_EQ(backQuery(u"bob", &end).size(), 0u);
    EXPECT_EQ(end, 2) << "another owner's query finds nothing";

    EXPECT_EQ(0, sessClose(sess));
    server->stop();
    int stored = 0;
    for (const auto& r : versionsAfterStop("NODE1")) {
      if (r.fsID != spec.fsID) continue;
      ++stored;
      const int i = r.ll == u"a.txt" ? 0 : r.ll == u"b.txt" ? 1 : 2;
      EXPECT_EQ(r.hl, u"/docs/");
      EXPECT_EQ(r.size, contents[i].size());
      EXPECT_EQ(r.owner, u"ann");
      EXPECT_EQ(r.objInfo, blocks[i]);
    }
    EXPECT_EQ(stored, 3);
  }
}

// An archive copy with its description in each insert form the server's
// functions choose, committed with its data; the client's ArchQry and its
// reply reader give it back with the description and the attribute
// block, ArchDescQry gives the description. A copy for a class without an
// archive copy group is refused and leaves nothing.
TEST_F(StandInInventoryTest, ArchiveInsertWithItsDescriptionIsCommittedAndQueried) {
  // The forms: ArchIns, the short ArchInsNorm, the long ArchInsNorm.
  struct Case {
    const char* functions;
    const char16_t* fs;
  } cases[] = {
      {"function 29 no\nfunction 33 no\n", u"/one"},
      {"function 29 yes\nfunction 33 no\n", u"/two"},
      {"function 33 yes\n", u"/three"},
  };
  const std::string block = attributeBlock(5, 0x20, 0x01D5000011112222ull);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.functions);
    start(std::string(c.functions) + "class STANDARD archive 365\nclass NOARCH\n");
    ASSERT_EQ(0, cuFSAdd(sess, c.fs, u"EXT4", kInfo, 8, u'/', 0, 0, 0));
    int end = 0;
    const std::vector<cuFSQryEntry> spaces = query(c.fs, &end);
    ASSERT_EQ(spaces.size(), 1u);
    cuNameSpec spec;
    spec.fsID = spaces[0].fsID;
    spec.fs = c.fs;
    spec.hl = u"/docs";
    spec.ll = u"/report.txt";
    spec.dirDelim = u'/';
    spec.bIsFSCaseSensitive = 1;
    const auto* info = reinterpret_cast<const uint8_t*>(block.data());
    const auto infoLen = static_cast<uint16_t>(block.size());

    ASSERT_EQ(0, cuBeginTxn(sess));
    ASSERT_EQ(0, cuArchIns(sess, &spec, OBJ_TYPE_FILE, 1, 1, u"ann", u"Quarter 3 figures", info,
                           infoLen, 5, 0));
    ASSERT_EQ(0, sendData("12345"));
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
    EXPECT_EQ(vote, TXN_VOTE_COMMIT) << "reason " << static_cast<int>(reason);

    // Refused: nothing of it stays.
    ASSERT_EQ(0, cuBeginTxn(sess));
    spec.ll = u"/other.txt";
    ASSERT_EQ(0, cuArchIns(sess, &spec, OBJ_TYPE_FILE, 2, 2, u"ann", u"never", info, infoLen, 4,
                           0));
    ASSERT_EQ(0, sendData("lost"));
    vote = TXN_VOTE_COMMIT;
    ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
    EXPECT_EQ(vote, TXN_VOTE_ABORT);
    EXPECT_EQ(reason, qelserver::kReasonNoArchiveGroup);

    cuNameSpec pattern = spec;
    pattern.ll = u"/*";
    ASSERT_EQ(0, cuBeginTxn(sess));
    ASSERT_EQ(0, cuArchQry(sess, nullptr, &pattern, OBJ_TYPE_FILE, 1, 1, u"", 0, nullptr, nullptr,
                           nullptr, nullptr, nullptr));
    auto hl = std::make_unique<qsChar[]>(CU_QRY_HL_CHARS);
    auto ll = std::make_unique<qsChar[]>(CU_QRY_LL_CHARS);
    qsChar description[CU_QRY_DESCR_CHARS];
    uint32_t fsID = 0;
    auto attrib = std::make_unique<Attrib>();
    ServerAttrib stored{};
    uint8_t media = 0;
    ASSERT_EQ(0, fioGetArchQryResp(sess, &fsID, hl.get(), ll.get(), attrib.get(), &stored,
                                  description, 0, &media));
    EXPECT_EQ(fsID, spec.fsID);
    EXPECT_EQ(std::u16string(hl.get()), u"/docs");
    EXPECT_EQ(std::u16string(ll.get()), u"/report.txt");
    EXPECT_EQ(std::u16string(description), u"Quarter 3 figures");
    EXPECT_EQ(attrib->fileSize, 5u);
    EXPECT_EQ(attrib->dep.dwFileAttributes, 0x20u);
    EXPECT_EQ(attrib->dep.ftLastWriteTime, 0x01D5000011112222ull);
    EXPECT_EQ(media, 16) << "fixed";
    EXPECT_NE(stored.objId, 0u);
    EXPECT_EQ(RC_FINISHED, fioGetArchQryResp(sess, &fsID, hl.get(), ll.get(), attrib.get(),
                                                     &stored, description, 0, &media));

    ASSERT_EQ(0, cuBeginTxn(sess));
    ASSERT_EQ(0, cuArchDescQry(sess, nullptr, u"", nullptr, nullptr, nullptr, 0));
    qsChar fsName[CU_QRY_FSNAME_CHARS], owner[CU_QRY_OWNER_CHARS];
    uint8_t insDate[7] = {}, descrVer = 0;
    int ucs2 = -1;
    // One description for each file space of the node (one more with each
    // form); this one's among them.
    int found = 0, listed = 0;
    while ((end = cuGetArchDescQryResp(sess, description, fsName, &fsID, owner, insDate, &descrVer,
                                       1, &ucs2)) == 0) {
      ++listed;
      if (fsID != spec.fsID) continue;
      ++found;
      EXPECT_EQ(std::u16string(description), u"Quarter 3 figures");
      EXPECT_EQ(std::u16string(fsName), c.fs);
      EXPECT_EQ(std::u16string(owner), u"ann");
    }
    EXPECT_EQ(end, RC_FINISHED);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(listed, &c - cases + 1);
    EXPECT_EQ(0, sessClose(sess));
    server->stop();
    std::vector<qelserver::ArchiveRecord> copies;
    EXPECT_EQ(0, server->inventory().open(dir.path()));
    EXPECT_EQ(0, server->inventory().listArchives("NODE1", &copies));
    ASSERT_EQ(copies.size(), static_cast<size_t>(&c - cases + 1)) << "one more with each form";
    copies.erase(copies.begin(), copies.end() - 1);
    EXPECT_EQ(copies[0].owner, u"ann");
    EXPECT_EQ(copies[0].objInfo, block);
    EXPECT_EQ(copies[0].fsID, spec.fsID);
    EXPECT_EQ(storedData(copies[0].content), "12345");
  }
}

// The server keeps an attribute block as it came, but one of this
// client's form whose dependent part runs past its end is refused: the
// transaction is aborted with its reason and keeps nothing.
TEST_F(StandInInventoryTest, AnInsertWhoseBlockDoesNotHoldItsPartIsRefused) {
  start();
  ASSERT_EQ(0, cuFSAdd(sess, u"/data", u"EXT4", kInfo, 8, u'/', 0, 0, 0));
  int end = 0;
  const std::vector<cuFSQryEntry> spaces = query(u"/data", &end);
  ASSERT_EQ(spaces.size(), 1u);
  cuNameSpec spec;
  spec.fsID = spaces[0].fsID;
  spec.fs = u"/data";
  spec.hl = u"/docs";
  spec.ll = u"/cut.txt";
  spec.dirDelim = u'/';
  spec.bIsFSCaseSensitive = 1;
  const std::string whole = attributeBlock(4, 0x20, 0x01D5000011112222ull);
  ASSERT_EQ(whole.size(), attribblock::kHeader78 + 149u);  // a version-8 part, no Linux part behind it
  const std::string cut = whole.substr(0, whole.size() - 1);
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, cuBackIns(sess, &spec, OBJ_TYPE_FILE, 1, 1, u"ann",
                         reinterpret_cast<const uint8_t*>(cut.data()),
                         static_cast<uint16_t>(cut.size()), 4, 0, nullptr, nullptr, 0, nullptr, 0));
  ASSERT_EQ(0, sendData("data"));
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
  EXPECT_EQ(vote, TXN_VOTE_ABORT);
  EXPECT_EQ(reason, qelserver::kReasonBadObjInfo);
  EXPECT_EQ(0, sessClose(sess));
  server->stop();
  for (const auto& r : versionsAfterStop("NODE1")) EXPECT_NE(r.fsID, spec.fsID);
}

// The backup transaction face: three objects with their data (one of
// two Data verbs, one empty, one small) committed in one transaction over
// TCP, each with the attribute block the encoder writes; an aborted
// transaction leaves nothing.
class StringReader : public BackupDataReader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  int read(uint8_t* buffer, uint32_t room, uint32_t* got) override {
    if (at_ >= s_.size()) return RC_FINISHED;
    *got = static_cast<uint32_t>(std::min<size_t>(room, s_.size() - at_));
    std::memcpy(buffer, s_.data() + at_, *got);
    at_ += *got;
    return 0;
  }

 private:
  std::string s_;
  size_t at_ = 0;
};

TEST_F(StandInInventoryTest, BackupTxnCommitsThreeObjectsAndAnAbortLeavesNothing) {
  start("function 15 yes\nfunction 29 no\n");
  ASSERT_EQ(0, cuFSAdd(sess, u"/data", u"EXT4", kInfo, 8, u'/', 0, 0, 0));
  int end = 0;
  const std::vector<cuFSQryEntry> spaces = query(u"/data", &end);
  ASSERT_EQ(spaces.size(), 1u);
  const char16_t* names[3] = {u"/big.bin", u"/empty", u"/small.txt"};
  const std::string contents[3] = {std::string(BACKUP_TXN_DATA_MAX + 100, 'z'), "", "tiny"};
  std::string blocks[3];
  auto object = [&](int i, const char16_t* hl) {
    BackupObject o;
    o.names.fsID = spaces[0].fsID;
    o.names.fs = u"/data";
    o.names.hl = hl;
    o.names.ll = names[i];
    o.names.dirDelim = u'/';
    o.names.bIsFSCaseSensitive = 1;
    o.objType = OBJ_TYPE_FILE;
    o.mgmtClass = 1;
    o.copyGroup = 1;
    o.owner = u"ann";
    blocks[i] = attributeBlock(contents[i].size(), 0x20, 0x01D5000011112222ull);
    o.objInfo = reinterpret_cast<const uint8_t*>(blocks[i].data());
    o.objInfoLength = static_cast<uint16_t>(blocks[i].size());
    o.sizeEstimate = contents[i].size();
    return o;
  };

  BackupTxn txn(sess);
  ASSERT_EQ(0, txn.begin());
  EXPECT_EQ(RC_UNEXPECTED_VERB, txn.begin()) << "one transaction at a time";
  for (int i = 0; i < 3; ++i) {
    StringReader data(contents[i]);
    ASSERT_EQ(0, txn.insert(object(i, u"/kept"), &data));
  }
  EXPECT_EQ(txn.dataBytes(), contents[0].size() + contents[2].size());
  BackupTxnOutcome outcome;
  ASSERT_EQ(0, txn.end(TXN_VOTE_COMMIT, &outcome));
  EXPECT_EQ(outcome.vote, TXN_VOTE_COMMIT);

  // Aborted by the client after two inserts: none of them is kept.
  ASSERT_EQ(0, txn.begin());
  for (int i = 0; i < 2; ++i) {
    StringReader data(contents[i]);
    ASSERT_EQ(0, txn.insert(object(i, u"/dropped"), &data));
  }
  EXPECT_EQ(qelserver::kReasonClientAbort,
            txn.end(TXN_VOTE_ABORT, &outcome, qelserver::kReasonClientAbort));
  EXPECT_EQ(outcome.vote, TXN_VOTE_ABORT);
  EXPECT_EQ(RC_UNEXPECTED_VERB, txn.insert(object(0, u"/late"), nullptr)) << "no transaction open";

  // A reader that stops giving data without finishing fails the insert
  // (no hang); the session goes on and the transaction is voted down.
  class StalledReader : public BackupDataReader {
   public:
    int read(uint8_t* buffer, uint32_t, uint32_t* got) override {
      if (calls++ == 0) {
        buffer[0] = 'x';
        *got = 1;
      } else {
        *got = 0;
      }
      return 0;
    }
    int calls = 0;
  } stalled;
  ASSERT_EQ(0, txn.begin());
  EXPECT_EQ(RC_READ_FAILED, txn.insert(object(2, u"/stalled"), &stalled));
  EXPECT_EQ(stalled.calls, 1 + BACKUP_TXN_MAX_EMPTY_READS);
  EXPECT_EQ(qelserver::kReasonClientAbort,
            txn.end(TXN_VOTE_ABORT, &outcome, qelserver::kReasonClientAbort));

  EXPECT_EQ(0, sessClose(sess));
  server->stop();
  std::map<std::u16string, qelserver::VersionRecord> stored;
  for (const auto& r : versionsAfterStop("NODE1")) {
    if (r.fsID == spaces[0].fsID) stored[r.hl + r.ll] = r;
  }
  ASSERT_EQ(stored.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const std::u16string key = std::u16string(u"/kept/") + (names[i] + 1);
    ASSERT_EQ(stored.count(key), 1u) << host::toUtf8(key);
    EXPECT_EQ(stored[key].size, contents[i].size());
    EXPECT_EQ(stored[key].objInfo, blocks[i]);
  }
}

}  // namespace
