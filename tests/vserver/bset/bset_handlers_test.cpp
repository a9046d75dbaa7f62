// The backup-set handlers over the socketpair stand-in: the test plays the
// client with exact bytes and lays the set's stream out by hand on file
// volumes. The no-query restore sends the header, the file spaces and the
// members the pattern selects with their data verbs, then EndTxn, takes
// the client's answer and ends with EndObjectNoQueryRestore; the queries
// answer the set's description, header, file spaces and contents.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../vs_fixture.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "vserver/bset/bset_filter.h"
#include "vserver/bset/bset_session_manager.h"

namespace bset_handlers_test {

using qeltest::bytes;
using qeltest::zeros;

// A verb laid out from its fixed length: bytes put at their offsets, texts
// appended to the data area with their descriptors (offset from the data
// area, length), both big-endian.
class Verb {
 public:
  // The fixed length counts the verb header too, so every offset given to at() and text() is
  // measured from the verb's first byte. The area starts as zeros, and fields a test does not set
  // go out as zero.
  Verb(uint32_t code, uint32_t fixed, bool extended = true)
      : code_(code), extended_(extended), fixed_(fixed, '\0') {}
  // Consecutive bytes go to consecutive offsets, which lets one call fill neighbouring fields. The
  // offset must stay inside the fixed length, as the string's index operator does not check it.
  // Values put in the header bytes are overwritten by str().
  Verb& at(uint32_t offset, std::initializer_list<int> b) {
    for (int x : b) fixed_[offset++] = static_cast<char>(x);
    return *this;
  }
  // The descriptor takes the data area's size before the append, so the order of calls decides the
  // layout: fileSpace("Q:") gives its name (0, 2), "EXT4" (2, 4) and an empty info (6, 0). Offset
  // and length have two bytes each, so both must stay below 65,536.
  Verb& text(uint32_t desc, const std::string& t) {
    const uint32_t off = static_cast<uint32_t>(data_.size());
    fixed_[desc] = static_cast<char>(off >> 8);
    fixed_[desc + 1] = static_cast<char>(off & 0xFF);
    fixed_[desc + 2] = static_cast<char>(t.size() >> 8);
    fixed_[desc + 3] = static_cast<char>(t.size() & 0xFF);
    data_ += t;
    return *this;
  }
  // The header is written last, into a copy, because the total length is known only once fixed
  // part and data are joined. The Verb itself stays unchanged.
  std::string str() const {
    std::string v = fixed_ + data_;
    const uint32_t n = static_cast<uint32_t>(v.size());
    // The extended header takes 12 bytes: the value 8 in byte 2 marks it, code and length follow
    // as four bytes each. Code 0x1100 becomes 00 00 11 00.
    if (extended_) {
      v[0] = v[1] = 0;
      v[2] = 8;
      v[3] = static_cast<char>(0xA5);
      for (int i = 0; i < 4; ++i) {
        v[4 + i] = static_cast<char>(code_ >> (24 - 8 * i));
        v[8 + i] = static_cast<char>(n >> (24 - 8 * i));
      }
    } else {
      // The short header has a two-byte length and a one-byte code: descQuery("NODE1") is 48 + 5 =
      // 53 bytes and starts 00 35 B8 A5.
      v[0] = static_cast<char>(n >> 8);
      v[1] = static_cast<char>(n & 0xFF);
      v[2] = static_cast<char>(code_);
      v[3] = static_cast<char>(0xA5);
    }
    return v;
  }

 private:
  uint32_t code_;
  bool extended_;
  std::string fixed_, data_;
};

// ObjectSetInsNorm: version 12, node 13, descr 35, protocol 82, dataType 83.
std::string header(const std::string& node, int dataType = 0, int protocol = 6,
                   const std::string& descr = "weekly set") {
  // The last at() fills two fields, protocol at 82 and data type at 83. A protocol of 7 is what
  // the uplevel case below uses.
  return Verb(0x1100, 122).at(12, {3}).text(13, node).text(35, descr).at(82, {protocol, dataType}).str();
}
// ObjectInsNorm: fsName 26, dirDelim 34, objType 35, hl 36, ll 40, fsType
// 30, objInfo 56, version 12 (1: names in ASCII).
std::string fileSpace(const std::string& fs, const std::string& info = "") {
  // Delimiter and object type are neighbours, so one call sets 34 and 35. Type 8 is what tells a
  // file space from a member, since both travel under code 0x1000.
  return Verb(0x1000, 149).at(12, {1}).text(26, fs).text(30, "EXT4").at(34, {'\\', 8}).text(56, info).str();
}
std::string member(const std::string& fs, const std::string& hl, const std::string& ll, int type = 2) {
  return Verb(0x1000, 149).at(12, {1}).text(26, fs).at(34, {'\\', type}).text(36, hl).text(40, ll).str();
}
// FramedData (51 fixed) with payload, EndFramedData (52 fixed).
std::string framedFixed(const std::string& payload) {
  // str() knows only the 51 fixed bytes, so the length has to be corrected once the payload is
  // appended: "AAAA" makes 55, and bytes 10 and 11 become 00 37. Bytes 8 and 9 stay zero, which
  // limits the whole verb to 65,535 bytes.
  std::string v = Verb(0x200, 51).str() + payload;
  const uint32_t n = static_cast<uint32_t>(v.size());
  v[10] = static_cast<char>(n >> 8);
  v[11] = static_cast<char>(n & 0xFF);
  return v;
}
std::string endFramed() { return Verb(0x300, 52).str(); }
// ObjectSetTOC: objType 43, fsName 26, hl 44, ll 48.
std::string toc(const std::string& fs, const std::string& hl, const std::string& ll, int type = 2) {
  // The type byte at 43 sits directly before the high-level descriptor at 44 to 47, and the
  // low-level one follows at 48.
  return Verb(0x1200, 170).at(12, {3}).text(26, fs).at(43, {type}).text(44, hl).text(48, ll).str();
}
std::string tocIndex() { return Verb(0x1300, 36).str(); }
std::string mtoc() { return Verb(0x1900, 77).str(); }
std::string mtocIndex() { return Verb(0x1A00, 36).str(); }

// The client's verbs. Wildcards travel as 0x18 ('*') and 0x19 ('?').
std::string wire(std::string t) {
  // The parameter is a copy, so replacing in place leaves the caller's pattern alone. Backslashes
  // and dots pass through unchanged.
  for (char& c : t) {
    if (c == '*') c = 0x18;
    if (c == '?') c = 0x19;
  }
  return t;
}
// The node name goes in twice, each copy with its own descriptor: for NODE1 they are (0, 5) and
// (5, 5), and the file space starts at 10. With last = 0 the handler expects a further request
// before it starts on the set.
std::string restoreRequest(const std::string& node, const std::string& fs, const std::string& hl,
                           const std::string& ll, int objType = 5, int last = 1, int dataType = 0) {
  return Verb(0x1600, 105)
      .at(12, {2})
      .text(13, node)
      .text(26, node)
      .at(34, {objType})
      .text(35, wire(fs))
      .text(39, wire(hl))
      .text(43, wire(ll))
      .at(64, {last})
      .at(69, {dataType})
      .str();
}
std::string fsQuery(const std::string& node, const std::string& fs, int dataType = 0) {
  return Verb(0xBA, 49, false).text(4, node).text(8, wire(fs)).at(17, {dataType}).str();
}
std::string descQuery(const std::string& node) { return Verb(0xB8, 48, false).at(4, {1}).text(5, node).str(); }
std::string setQuery(const std::string& node) { return Verb(0x1400, 90).at(12, {2}).text(13, node).str(); }
std::string contentsQuery(const std::string& node) {
  return Verb(0x1500, 79).at(12, {1}).text(13, node).text(26, node).str();
}
// GetVolumeInfoResp of a file volume (version 2, class 1), no recSpecs.
std::string volumeAnswer(const std::string& path) { return Verb(0x10001, 38).at(12, {2, 1}).text(14, path).str(); }
// ConfirmRespNum: 1 go on, 2 stop.
std::string confirm(int answer) { return bytes({0x00, 0x07, 0x56, 0xA5, answer, 0x00, 0x00}); }
// The client's answer has the same shape as the server's own EndTxn: byte 4 is 1 for success or 2
// for failure, byte 5 the reason.
const std::string kEndTxnAnswer = bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00});

// The successor is read before the block is freed, as it lives inside that block. The data is a
// separate allocation and goes first. An empty list needs no special care.
void freeList(vsBlock* b) {
  while (b != nullptr) {
    vsBlock* next = b->next;
    MEM_FREE(b->data);
    MEM_FREE(b);
    b = next;
  }
}

constexpr uint32_t kGetVolumeInfo = 0x10000;

struct Sent {
  uint32_t code;
  std::string verb;
};

class BsetHandlerTest : public qeltest::TcpVsTest {
 protected:
  // Runs one handler on the request with the client's later verbs queued.
  int run(int (BsetSessionManager::*handler)(DccVirtualServerSession*), const std::string& request,
          const std::string& later, bool keepMedia = false) {
    // A new media session asks for volume 1; one kept rewinds it.
    if (!keepMedia) {
      // Deleting and clearing belong together: a pointer left in the session would be deleted a
      // second time by the next run.
      delete static_cast<vsOwnedObject*>(s->sessGetPointer(vsAttr::ownedObject));
      s->sessSetPointer(vsAttr::ownedObject, nullptr);
    }
    // Everything the client will say is queued up front, because the handler runs on this same
    // thread and no one could answer it midway. The later verbs must therefore stand in the order
    // the handler reads them.
    method->peerSend(request + later);
    uint8_t* v = nullptr;
    // The request is taken off the connection here and held in the session, since the handler is
    // given the session alone and has to find its verb there.
    EXPECT_EQ(0, s->sessRecvVerb(&v));
    s->holdVerb(v);
    s->clearCurRecvBufferP(v);
    const int rc = (manager.*handler)(s.get());
    // What the handler left in the buffer object goes back to the pool.
    if (s->getBufferObject()->data != nullptr) {
      // The pointer is saved before holdVerb(nullptr) lets go of it. A buffer not given back here
      // would show up in expectPoolWhole().
      uint8_t* held = s->getBufferObject()->data;
      s->holdVerb(nullptr);
      s->returnSessionBuffer(held);
    }
    return rc;
  }
  // Draining empties the peer's side, so each call returns just what was sent since the last one;
  // tests with several runs rely on that.
  std::vector<Sent> sent() {
    const std::string all = method->peerDrain();
    std::vector<Sent> out;
    size_t at = 0;
    while (at + 4 <= all.size()) {
      const auto* v = reinterpret_cast<const uint8_t*>(all.data() + at);
      // Byte 2 decides the header form, as in Verb::str(): 8 means a four-byte length at 8 and
      // code at 4, anything else a two-byte length at 0 with the code in byte 2 itself.
      const uint32_t length = v[2] == 8 ? getU32BE(v + 8) : getU16BE(v);
      // A length below 4 could leave the loop standing still, and one past the end means an
      // incomplete verb; either ends the split with the verbs found so far.
      if (length < 4 || at + length > all.size()) break;
      const uint32_t code = v[2] == 8 ? getU32BE(v + 4) : v[2];
      // The volume questions are the media session's, not the answer's.
      if (code != kGetVolumeInfo) out.push_back({code, all.substr(at, length)});
      at += length;
    }
    return out;
  }
  std::vector<uint32_t> codes(const std::vector<Sent>& list) {
    std::vector<uint32_t> c;
    for (const Sent& x : list) c.push_back(x.code);
    return c;
  }
  // The file is written while run()'s arguments are evaluated, so it exists before the handler
  // opens it. Reusing a name replaces the earlier contents.
  std::string volume(const std::string& name, const std::string& bytes) {
    dir.write(name, bytes);
    return volumeAnswer(dir.file(name));
  }
  BsetSessionManager manager;
};

constexpr uint32_t kEndTxn = 0x13, kEonqr = 0x1700, kSetHdr = 0x1100, kIns = 0x1000, kFd = 0x200,
                   kEfd = 0x300, kFsResp = 0xB5;

// Member c lies between the two selected ones, so the walk must drop it together with its
// FramedData and EndFramedData and still find b behind it. Tables of contents are not sent either,
// and b, which has no data, still gets its EndFramedData.
TEST_F(BsetHandlerTest, NoQueryRestoreSendsTheSelectedMembersWithTheirData) {
  const std::string a = member("Q:", "\\d", "\\a"), b = member("Q:", "\\d\\sub", "\\b"),
                    c = member("Q:", "\\e", "\\c"), fs = fileSpace("Q:");
  const std::string dataA = framedFixed("AAAA"), dataC = framedFixed("CCCC");
  const std::string set = header("NODE1") + fs + a + dataA + endFramed() + c + dataC + endFramed() + b +
                          endFramed() + toc("Q:", "\\d", "\\a") + tocIndex() + mtoc() + mtocIndex();
  // The high-level name "\d\*" selects every depth below \d.
  ASSERT_EQ(0, run(&BsetSessionManager::DoObjectNoQueryRestore, restoreRequest("NODE1", "Q:", "\\d\\*", "*"),
                   volume("1.vol", set) + kEndTxnAnswer));
  const std::vector<Sent> out = sent();
  ASSERT_EQ(codes(out), (std::vector<uint32_t>{kSetHdr, kIns, kIns, kFd, kEfd, kIns, kEfd, kEndTxn, kEonqr}));
  EXPECT_EQ(out[0].verb, header("NODE1"));
  EXPECT_EQ(out[2].verb, a);
  EXPECT_EQ(out[3].verb, dataA);
  EXPECT_EQ(out[5].verb, b);
  EXPECT_EQ(out[7].verb, bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}));
  // The closing verb is 0x1D = 29 bytes: 12 of header, the reason (0 here) at 12 and 16 zeros.
  EXPECT_EQ(out[8].verb, bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00, 0x1D, 0x00}) + zeros(16));
  expectPoolWhole();
}

TEST_F(BsetHandlerTest, NoQueryRestoreEndsWithTheReasonOfWhatWentWrong) {
  const std::string fs = fileSpace("Q:"), a = member("Q:", "\\d", "\\a");
  const std::string tail = toc("Q:", "\\d", "\\a") + tocIndex() + mtoc() + mtocIndex();
  // The expected codes show how far each restore came. A wrong node or data type ends it before
  // the header is sent, the uplevel header goes out before the refusal, and a pattern that selects
  // nothing still lets the file space through. The truncated set holds 30 of its last verb's 55
  // bytes, so the reader has to ask for more.
  struct Case {
    const char* name;
    std::string set, request;
    std::string laterBefore;  // the client's answers before its EndTxn answer
    int reason;
    std::vector<uint32_t> codes;
  } cases[] = {
      {"nothing selected: 2", header("NODE1") + fs + a + endFramed() + tail,
       restoreRequest("NODE1", "Q:", "\\x", "\\*"), "", 2, {kSetHdr, kIns, kEndTxn, kEonqr}},
      {"another node: 42", header("NODE1") + fs + a + tail, restoreRequest("NODE2", "Q:", "\\d", "\\a"), "", 42,
       {kEndTxn, kEonqr}},
      {"another data type: 42", header("NODE1", 1) + fs + a + tail, restoreRequest("NODE1", "Q:", "\\d", "\\a"), "",
       42, {kEndTxn, kEonqr}},
      {"not a backup set: 253", std::string(200, 'x'), restoreRequest("NODE1", "Q:", "\\d", "\\a"), "", 253,
       {kEndTxn, kEonqr}},
      {"an uplevel header: sent, then 1", header("NODE1", 0, 7) + fs + a + tail,
       restoreRequest("NODE1", "Q:", "\\d", "\\a"), "", 1, {kSetHdr, kEndTxn, kEonqr}},
      {"a length past the limit: 1",
       header("NODE1") + fs + a + bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x02, 0x00, 0x7F, 0xFF, 0xFF, 0xFF}) +
           zeros(64),
       restoreRequest("NODE1", "Q:", "\\d", "\\a"), "", 1, {kSetHdr, kIns, kIns, kEndTxn, kEonqr}},
      // The volume ends inside a verb: the client is asked for volume 2
      // and declines it.
      {"a truncated set, volume 2 declined: 3", header("NODE1") + fs + a + framedFixed("AAAA").substr(0, 30),
       restoreRequest("NODE1", "Q:", "\\d", "\\a"), confirm(2), 3, {kSetHdr, kIns, kIns, 0x09, kEndTxn, kEonqr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, run(&BsetSessionManager::DoObjectNoQueryRestore, c.request,
                     volume("1.vol", c.set) + c.laterBefore + kEndTxnAnswer));
    const std::vector<Sent> out = sent();
    EXPECT_EQ(codes(out), c.codes);
    // The check above does not stop the test on a mismatch, and with fewer than two verbs the
    // index size() - 2 would wrap around.
    if (out.size() >= 2) {
      // The reason appears twice, in EndTxn just before the end and in the closing verb, and both
      // must agree: 42 gives 02 2A at the end of EndTxn.
      EXPECT_EQ(out[out.size() - 2].verb,
                bytes({0x00, 0x06, 0x13, 0xA5, c.reason == 0 ? 1 : 2, c.reason}));
      // Going through uint8_t keeps reason 253 from turning into -3 where char is signed.
      EXPECT_EQ(static_cast<int>(static_cast<uint8_t>(out.back().verb[12])), c.reason);
    }
    expectPoolWhole();
  }
}

TEST_F(BsetHandlerTest, RequestsNotFlaggedLastAreGatheredIntoOneStream) {
  const std::string a = member("Q:", "\\d", "\\a"), c = member("Q:", "\\e", "\\c"), z = member("Q:", "\\z", "\\z");
  const std::string set = header("NODE1") + fileSpace("Q:") + a + endFramed() + c + endFramed() + z + endFramed() +
                          tocIndex() + mtoc();
  // The second request stands before the volume's answer because the handler gathers requests
  // first and opens the media afterwards. Both selections are then served in one pass, with a
  // single header and a single end; z matches neither.
  ASSERT_EQ(0, run(&BsetSessionManager::DoObjectNoQueryRestore, restoreRequest("NODE1", "Q:", "\\d", "\\a", 5, 0),
                   restoreRequest("NODE1", "Q:", "\\e", "\\c", 5, 1) + volume("1.vol", set) + kEndTxnAnswer));
  EXPECT_EQ(codes(sent()), (std::vector<uint32_t>{kSetHdr, kIns, kIns, kEfd, kIns, kEfd, kEndTxn, kEonqr}));
  expectPoolWhole();
}

TEST_F(BsetHandlerTest, FileSpaceQueryAnswersEachWantedFileSpace) {
  // The member carries the same verb code as the file spaces and must not be answered as one.
  const std::string set = header("NODE1") + fileSpace("Q:", "info") + fileSpace("R:") + member("Q:", "\\d", "\\a") +
                          endFramed() + tocIndex() + mtoc();
  struct Case {
    const char* name;
    std::string fs;
    std::vector<std::string> answered;
    int reason;
  } cases[] = {
      {"every file space", "*", {"Q:", "R:"}, 0},
      {"one by its name", "R:", {"R:"}, 0},
      {"none", "S:", {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No EndTxn answer is queued: unlike the restore, a query ends with its own EndTxn and does
    // not wait for the client.
    EXPECT_EQ(0, run(&BsetSessionManager::DoObjectSetFsQuery, fsQuery("NODE1", c.fs), volume("1.vol", set)));
    const std::vector<Sent> out = sent();
    // One more than the file spaces, for the closing EndTxn. The assertion must stop the test
    // here, as the loop indexes by the expected count.
    ASSERT_EQ(out.size(), c.answered.size() + 1);
    for (size_t i = 0; i < c.answered.size(); ++i) {
      EXPECT_EQ(out[i].code, kFsResp);
      const auto* v = reinterpret_cast<const uint8_t*>(out[i].verb.data());
      // The name at its descriptor (offset 4), the delimiter at 20.
      EXPECT_EQ(out[i].verb.substr(76 + getU16BE(v + 4), getU16BE(v + 6)), c.answered[i]);
      EXPECT_EQ(v[20], '\\');
    }
    EXPECT_EQ(out.back().verb, bytes({0x00, 0x06, 0x13, 0xA5, c.reason == 0 ? 1 : 2, c.reason}));
    expectPoolWhole();
  }
}

TEST_F(BsetHandlerTest, DescriptionSetAndContentsQueries) {
  const std::string a = member("Q:", "\\d", "\\a");
  // The two table entries differ in type: the one of type 8 stands for a file space and is left
  // out of the contents answer, the one of \d\a is told.
  const std::string set = header("NODE1", 0, 6, "the weekly set") + fileSpace("Q:") + a + framedFixed("AAAA") +
                          endFramed() + toc("Q:", "", "", 8) + toc("Q:", "\\d", "\\a") + tocIndex() + mtoc();
  const std::string ok = bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00});

  EXPECT_EQ(0, run(&BsetSessionManager::DoObjectDescQuery, descQuery("NODE1"), volume("1.vol", set)));
  std::vector<Sent> out = sent();
  ASSERT_EQ(codes(out), (std::vector<uint32_t>{0xB9, kEndTxn}));
  // ObjectDescQryResp: the description at its descriptor (5), version 20.
  EXPECT_EQ(out[0].verb.substr(38), "the weekly set");
  // Offset 0 and length 14, the size of "the weekly set", which follows the 38 fixed bytes.
  EXPECT_EQ(out[0].verb.substr(5, 4), bytes({0x00, 0x00, 0x00, 14}));
  EXPECT_EQ(static_cast<int>(out[0].verb[20]), 20);
  EXPECT_EQ(out[1].verb, ok);

  // The volume stays mounted: the next query reads it again from its
  // start without asking for it.
  EXPECT_EQ(0, run(&BsetSessionManager::DoObjectSetQuery, setQuery("NODE1"), "", true));
  out = sent();
  ASSERT_EQ(codes(out), (std::vector<uint32_t>{kSetHdr, kEndTxn}));
  EXPECT_EQ(out[0].verb, header("NODE1", 0, 6, "the weekly set"));

  // The contents: the member as it is, then its table-of-contents entry;
  // file spaces and data verbs are not told.
  EXPECT_EQ(0, run(&BsetSessionManager::DoObjectSetContentsQuery, contentsQuery("NODE1"), "", true));
  out = sent();
  ASSERT_EQ(codes(out), (std::vector<uint32_t>{kIns, 0x1200, kEndTxn}));
  EXPECT_EQ(out[0].verb, a);
  EXPECT_EQ(out[2].verb, ok);

  // Another node's sets: the queries end with 42.
  EXPECT_EQ(0, run(&BsetSessionManager::DoObjectSetQuery, setQuery("NODE2"), volume("1.vol", set)));
  out = sent();
  ASSERT_EQ(codes(out), (std::vector<uint32_t>{kEndTxn}));
  EXPECT_EQ(out[0].verb, bytes({0x00, 0x06, 0x13, 0xA5, 0x02, 42}));
  expectPoolWhole();
}

// "..." stands for any number of directories, none included: it accepts both \d\a and \d\x\y\b. A
// lone "*" stays within one level, which is why Q:\d\* refuses \d\x\b. Patterns here hold plain
// wildcards, not the wire's 0x18 and 0x19.
TEST(BsetFilter, PatternsSelectMembers) {
  struct Case {
    const char* pattern;
    const char16_t* name;
    int want;
  } cases[] = {
      {"Q:\\d\\...\\*", u"Q:\\d\\a", 1},
      {"Q:\\d\\...\\*", u"Q:\\d\\x\\y\\b", 1},
      {"Q:\\d\\...\\*", u"Q:\\e\\a", 0},
      {"Q:\\d\\*", u"Q:\\d\\x\\b", 0},
      {"Q:\\d\\a?", u"Q:\\d\\ab", 1},
      {"Q:\\d\\A", u"Q:\\d\\a", 0},  // names differ by case alone
      {"\\\\host\\share\\...\\*", u"\\\\host\\share\\f", 1},
  };
  for (const auto& c : cases) {
    vsBlock* list = nullptr;
    // Each char is widened to one char16_t, which is correct for ASCII patterns only.
    const std::u16string p(c.pattern, c.pattern + std::char_traits<char>::length(c.pattern));
    ASSERT_EQ(0, AddFilterItem(&list, p.c_str(), BSET_FILTER_INCLUDE)) << c.pattern;
    EXPECT_EQ(WantObject(list, c.name), c.want) << c.pattern;
    freeList(list);
  }
}

TEST(BsetFilter, TheSameIncludeTwiceIsOneItemAndNamesJoinTheirFileSpace) {
  vsBlock* list = nullptr;
  ASSERT_EQ(0, AddFilterItem(&list, u"Q:\\d\\*", BSET_FILTER_INCLUDE));
  ASSERT_EQ(0, AddFilterItem(&list, u"Q:\\d\\*", BSET_FILTER_INCLUDE));
  // The same pattern with the other kind is an item of its own, so the list ends with two items
  // after three calls.
  ASSERT_EQ(0, AddFilterItem(&list, u"Q:\\d\\*", BSET_FILTER_EXCLUDE));
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->next->next, nullptr);
  // The exclude at the head decides.
  EXPECT_EQ(WantObject(list, u"Q:\\d\\a"), 0);
  // An empty list selects nothing, rather than everything.
  EXPECT_EQ(WantObject(nullptr, u"Q:\\d\\a"), 0);
  freeList(list);

  // A colon is put in only where the file space lacks one: "Q:" has it, "SYS" gets it. A name
  // starting with two backslashes is joined without, unless it holds a wildcard, as the fourth
  // check shows.
  EXPECT_EQ(bsetFullName(u"Q:", u"\\d", u"\\a"), u"Q:\\d\\a");
  EXPECT_EQ(bsetFullName(u"SYS", u"\\d", u"\\a"), u"SYS:\\d\\a");
  EXPECT_EQ(bsetFullName(u"\\\\h\\s", u"\\d", u"\\a"), u"\\\\h\\s\\d\\a");
  EXPECT_EQ(bsetFullName(u"\\\\h\\*", u"\\d", u"\\a"), u"\\\\h\\*:\\d\\a");
  vsBlock* bad = nullptr;
  // A pattern that ends in "..." names no object and is refused. The list stays null, so there is
  // nothing to free.
  EXPECT_NE(0, AddFilterItem(&bad, u"Q:\\d\\...", BSET_FILTER_INCLUDE));
  EXPECT_EQ(bad, nullptr);
}

}  // namespace bset_handlers_test
