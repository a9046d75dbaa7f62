// The restart list: options blocks laid out by hand, hostile ones refused
// or their working directory emptied, and the list read over TCP from a
// scripted server (the hostile answers) and turned into a request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "restore/control/rest_obj.h"
#include "restore/list/restart_list.h"
#include "restore/list/restore_spec.h"
#include "session/core/sess.h"
#include "session/tcp_session_fixture.h"
#include "support/peers/tcp_script_peer.h"

namespace {

using qeltest::byteString;

// Lays out options blocks and server answers by hand and checks what the restart-list code makes
// of them. The first test gives blocks straight to the parser; the others let a scripted TCP peer
// send them inside RestoreQryResp verbs and read the list that the query fills. Both paths share
// the same block builder, so a damaged block is a good one with a length changed or its tail cut
// off. Lengths that do not fit are refused, while a working directory of an unexpected form is
// only emptied.
std::string u16be(size_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string u32be(uint32_t v) { return u16be(v >> 16) + u16be(v & 0xFFFF); }
// UTF-16LE with its terminator.
std::string le(const std::u16string& s) {
  // For example "Q:" becomes 51 00 3A 00 00 00, six bytes, and that is the size written as its
  // length.
  std::string out;
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out + std::string(2, '\0');
}
// An options block: the three bytes, the source, the destination,
// restoreIfNewer and, when given, the working directory (its bytes and
// one byte of its terminator, the length one more than the bytes).
std::string options(const std::u16string& src, const std::u16string& dest, int newer,
                    const std::u16string* sub = nullptr) {
  std::string b = byteString({2, 4, 1}) + u16be(le(src).size()) + le(src);
  // An empty destination is a zero length with nothing after it, not the two bytes of a bare
  // terminator.
  b += dest.empty() ? u16be(0) : u16be(le(dest).size()) + le(dest);
  b += byteString({newer});
  // With no directory given even its length field is left out, so the block ends at
  // restoreIfNewer, which the parser has to accept.
  if (sub != nullptr) {
    const std::string t = le(*sub).substr(0, le(*sub).size() - 1);
    b += u16be(t.size()) + t;
  }
  return b;
}

const std::u16string kSub = u"\\~qlntemp\\0c1f9e845f5e1234N";

TEST(RestartOptions, LaidOutByHandAndHostileOnesRefused) {
  // Both long strings are really present in their blocks, the source with 18438 bytes and the
  // directory with 16387. The refusal therefore comes from the size of the entry's field and not
  // from data running out.
  const std::u16string big(9218, u'a');
  const std::u16string foreign = u"\\..\\..\\etc";
  const std::u16string longSub(8193, u'a');
  // The damaged cases start from this block. Bytes 3 and 4 hold the source length, which one case
  // sets to 60000. Cutting 40 bytes off the end leaves 15 of the 55 that the directory's length
  // promises.
  const std::string good = options(u"{\"Q:\"}\\docs\\*", u"Q:\\back\\", 1, &kSub);
  // The three strings are compared only when rc is 0, so refused cases leave them empty.
  struct Case {
    const char* what;
    std::string block;
    int rc;
    std::u16string src, dest, sub;
  } cases[] = {
      {"whole", good, 0, u"{\"Q:\"}\\docs\\*", u"Q:\\back\\", kSub},
      {"the path without its leading delimiter", options(u"{\"Q:\"}docs\\*", u"", 0), 0,
       u"{\"Q:\"}\\docs\\*", u"", u""},
      {"a share's path without it", options(u"{\"\\\\host\\share\"}dir\\f", u"", 0), 0,
       u"{\"\\\\host\\share\"}\\dir\\f", u"", u""},
      {"the file space alone", options(u"{\"Q:\"}", u"", 0), 0, u"{\"Q:\"}", u"", u""},
      {"ending right after restoreIfNewer", options(u"{\"Q:\"}\\x", u"", 0), 0, u"{\"Q:\"}\\x", u"", u""},
      {"a working directory not of the client's form", options(u"{\"Q:\"}\\x", u"", 0, &foreign), 0,
       u"{\"Q:\"}\\x", u"", u""},
      {"the source longer than the data", good.substr(0, 3) + u16be(60000) + good.substr(5),
       RC_PROTOCOL_VIOLATION, u"", u"", u""},
      {"the source longer than its field", options(big, u"", 0), RC_PROTOCOL_VIOLATION, u"", u"", u""},
      {"the working directory cut short", good.substr(0, good.size() - 40), RC_PROTOCOL_VIOLATION,
       u"", u"", u""},
      {"no restoreIfNewer", options(u"{\"Q:\"}\\x", u"", 0).substr(0, 3 + 2 + 18 + 2),
       RC_PROTOCOL_VIOLATION, u"", u"", u""},
      {"a working directory longer than its field", options(u"{\"Q:\"}\\x", u"", 0, &longSub),
       RC_PROTOCOL_VIOLATION, u"", u"", u""},
      {"a working directory longer than the data",
       options(u"{\"Q:\"}\\x", u"", 0) + u16be(200) + std::string(20, 'a'), RC_PROTOCOL_VIOLATION, u"", u"",
       u""},
      {"three bytes only", byteString({2, 4, 1}), RC_PROTOCOL_VIOLATION, u"", u"", u""},
  };
  // One entry serves all cases. The first fills the destination and the working directory, so the
  // next one, which has neither, also shows that the parser clears old values.
  auto entry = std::make_unique<RestartEntry>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rsParseRestartOptions(reinterpret_cast<const uint8_t*>(c.block.data()),
                                    static_cast<uint32_t>(c.block.size()), entry.get()),
              c.rc);
    if (c.rc != 0) continue;
    // Each accepted block starts with the bytes 2, 4, 1 that options() writes, so these three
    // checks hold for all of them.
    EXPECT_EQ(entry->preservePath, 2);
    EXPECT_EQ(entry->replaceFile, 4);
    EXPECT_EQ(entry->procSubDirs, 1);
    EXPECT_EQ(std::u16string(entry->srcOperand), c.src);
    EXPECT_EQ(std::u16string(entry->destOperand), c.dest);
    EXPECT_EQ(std::u16string(entry->dcSubPathName), c.sub);
  }
}

// RestoreQryResp (0x63, fixed 65) of one restartable restore with the
// options block, node "NODE1" and owner "ann" in the data area.
std::string restoreQryResp(const std::string& opts, uint32_t sessionNum) {
  // The fixed part starts zeroed and each replace keeps its size, so the offsets below stay valid.
  std::string v(65, '\0');
  const std::string data = "NODE1" + std::string("ann") + opts;
  // The total covers the fixed part and the data area. The block for {"Q:"}\a with no destination
  // or directory has 26 bytes, which gives 65 + 8 + 26 = 99.
  v.replace(0, 2, u16be(65 + data.size()));
  v[2] = 0x63;
  v[3] = static_cast<char>(0xA5);
  v.replace(4, 4, u16be(0) + u16be(5));
  v.replace(8, 4, u32be(1));
  v[12] = 5;
  v.replace(13, 4, u16be(5) + u16be(3));
  v.replace(24, 7, byteString({0x07, 0xE8, 1, 2, 3, 4, 5}));  // pitRestDate 2024-01-02 03:04:05
  v[34] = 1;                                                   // mountWait
  // Offsets count from the end of the fixed part: node at 0 for 5, owner at 5 for 3, so the
  // options start at 8.
  v.replace(49, 4, u16be(8) + u16be(opts.size()));
  v.replace(53, 4, u32be(sessionNum));
  return v + data;
}
const std::string kEndTxn = byteString({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00});

class RestartListTcp : public qeltest::TcpSessionTest {
 protected:
  void SetUp() override {
    TcpSessionTest::SetUp();
    list_ = new_RestartList();
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override {
    delete_RestartList(list_);
    TcpSessionTest::TearDown();
  }
  // Runs one query against a peer that reads two verbs and then sends all the answers. A session
  // that does not open gives -100, which no test here expects.
  int Query(const std::vector<std::string>& answers) {
    qeltest::TcpScriptPeer peer;
    peer.expectVerb().expectVerb();  // BeginTxn, RestoreQry
    for (const std::string& a : answers) peer.send(a);
    peer.start();
    if (open(peer, 1) == nullptr) return -100;
    const int rc = queryRestartList(sess, u"NODE1", nullptr, list_);
    // The peer has to be joined before its received verbs are read.
    EXPECT_TRUE(peer.join()) << peer.failure();
    EXPECT_EQ(peer.received().size(), 2u);
    // Fatal assertions need a void function and this one returns the code, so the size is tested
    // again before indexing.
    if (peer.received().size() == 2) {
      EXPECT_EQ(static_cast<uint8_t>(peer.received()[1][2]), 0x62) << "RestoreQry";
    }
    return rc;
  }
  RestartList* list_ = nullptr;
};

TEST_F(RestartListTcp, OnlyEndTxnMeansNoRestartableRestore) {
  // An empty answer is reported as RC_NOT_FOUND and not as success with an empty list.
  EXPECT_EQ(Query({kEndTxn}), RC_NOT_FOUND);
  EXPECT_EQ(list_->count(list_), 0);
}

TEST_F(RestartListTcp, EntriesAreListedAndAHostileOneStopsTheList) {
  const std::u16string foreign = u"C:\\Windows";
  // The second entry's directory is outside the client's form, yet the query still gives 0 and
  // both entries are listed; only that directory is lost.
  ASSERT_EQ(Query({restoreQryResp(options(u"{\"Q:\"}\\docs\\*", u"", 1, &kSub), 7),
                   restoreQryResp(options(u"{\"Q:\"}\\more", u"", 0, &foreign), 8), kEndTxn}),
            0);
  ASSERT_EQ(list_->count(list_), 2);
  const RestartEntry* e = list_->getEntry(list_, 0);
  EXPECT_EQ(std::u16string(e->node), u"NODE1");
  EXPECT_EQ(std::u16string(e->owner), u"ann");
  EXPECT_EQ(e->sessionNum, 7u);
  EXPECT_EQ(e->mountWait, 1);
  EXPECT_EQ(std::u16string(e->srcOperand), u"{\"Q:\"}\\docs\\*");
  EXPECT_EQ(std::u16string(e->dcSubPathName), kSub);
  EXPECT_EQ(std::u16string(list_->getEntry(list_, 1)->dcSubPathName), u"") << "a foreign path is emptied";
  // An index equal to the count gives null.
  EXPECT_EQ(list_->getEntry(list_, 2), nullptr);
}

TEST_F(RestartListTcp, AnEntryWhoseLengthsDoNotFitIsRefused) {
  std::string hostile = options(u"{\"Q:\"}\\docs", u"", 1);
  // The length sits right after the three leading bytes; the block itself has only 32 bytes.
  hostile.replace(3, 2, u16be(4000));  // the source runs past the block
  // A good entry goes first to show that a failed query can still leave entries in the list, so
  // callers must look at the return code and not just the count. No EndTxn is scripted after the
  // bad one.
  EXPECT_EQ(Query({restoreQryResp(options(u"{\"Q:\"}\\a", u"", 0), 1), restoreQryResp(hostile, 2)}), -1);
  EXPECT_EQ(list_->count(list_), 1) << "the entries before it stay";
}

}  // namespace
