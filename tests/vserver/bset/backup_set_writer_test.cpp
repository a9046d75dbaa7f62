// The backup-set writer of tests/support: its records against bytes worked
// out from the stated offsets, its tape labels in EBCDIC, and its streams
// read back by the virtual server: the set of a node and data type found
// among several, and a no-query restore of a set cut into two volumes
// inside a verb's header and inside a verb's body.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../vs_fixture.h"
#include "host/byte_order.h"
#include "support/bset/backup_set_writer.h"
#include "vserver/bset/bset_session_manager.h"

namespace bset_writer_test {

using qeltest::BackupSetWriter;
using qeltest::bytes;
using qeltest::zeros;

// The verbs of a stream: (code, bytes).
std::vector<std::pair<uint32_t, std::string>> verbsOf(const std::string& stream) {
  std::vector<std::pair<uint32_t, std::string>> out;
  for (size_t at = 0; at + 12 <= stream.size();) {
    const auto* v = reinterpret_cast<const uint8_t*>(stream.data() + at);
    const uint32_t n = getU32BE(v + 8);
    if (n < 12 || at + n > stream.size()) break;
    out.emplace_back(getU32BE(v + 4), stream.substr(at, n));
    at += n;
  }
  return out;
}

TEST(BackupSetWriter, RecordsAtTheirStatedOffsets) {
  BackupSetWriter w;
  BackupSetWriter::SetOptions o;
  o.node = "N1";
  o.utf8 = false;
  o.dataType = 1;
  w.beginSet(o);
  w.setFramedBytes(3);
  w.addMember(u"Q:", u"\\d", u"\\f", 1, "IN", "abcd");
  const auto verbs = verbsOf(w.finish());
  // Header, member, two FramedData, EndFramedData, TOC, TOC index,
  // volume list, MTOC, MTOC index.
  ASSERT_EQ(verbs.size(), 10u);
  const std::string& hdr = verbs[0].second;
  EXPECT_EQ(verbs[0].first, 0x1100u);
  EXPECT_EQ(hdr.substr(0, 12), bytes({0, 0, 8, 0xA5, 0, 0, 0x11, 0, 0, 0, 0, static_cast<int>(hdr.size())}));
  EXPECT_EQ(hdr[12], 3);                                  // version
  EXPECT_EQ(hdr.substr(13, 4), bytes({0, 0, 0, 2}));      // node: first in the data area, 2 bytes
  EXPECT_EQ(hdr.substr(122, 2), "N1");
  EXPECT_EQ(hdr[82], 6);                                  // protocol
  EXPECT_EQ(hdr[83], 1);                                  // data type

  // ObjectInsNorm: fsName at 26, dirDelim 34, objType 35, hl 36, ll 40,
  // objInfo 56, size 60, objId 83, code page 118, version 1 (ASCII).
  const std::string& m = verbs[1].second;
  const auto* mb = reinterpret_cast<const uint8_t*>(m.data());
  EXPECT_EQ(verbs[1].first, 0x1000u);
  EXPECT_EQ(m[12], 1);
  EXPECT_EQ(m[34], '\\');
  EXPECT_EQ(m[35], 1);
  auto field = [&](uint32_t desc) { return m.substr(149 + getU16BE(mb + desc), getU16BE(mb + desc + 2)); };
  EXPECT_EQ(field(26), "Q:");
  // The delimiter at the end of hl, as the wire has it.
  EXPECT_EQ(field(36), "\\d\\");
  EXPECT_EQ(field(40), "f");
  EXPECT_EQ(field(56), "IN");
  EXPECT_EQ(m.substr(60, 8), bytes({0, 0, 0, 0, 0, 0, 0, 4}));
  EXPECT_EQ(m.substr(118, 2), bytes({0, 0}));
  // FramedData: the data behind its 51 bytes; the object's id at 23.
  EXPECT_EQ(verbs[2].second.substr(51), "abc");
  EXPECT_EQ(verbs[3].second.substr(51), "d");
  EXPECT_EQ(verbs[2].second.substr(23, 8), m.substr(83, 8));
  EXPECT_EQ(verbs[4].first, 0x300u);
  EXPECT_EQ(verbs[4].second.size(), 52u);
  EXPECT_EQ(verbs[4].second.substr(24, 8), m.substr(83, 8));
  EXPECT_EQ(verbs[5].first, 0x1200u);
  EXPECT_EQ(verbs[6].first, 0x1300u);
  // ObjectSetVol: class "FILE", one name, its descriptor in the table.
  const std::string& vol = verbs[7].second;
  EXPECT_EQ(verbs[7].first, 0x1800u);
  EXPECT_EQ(vol.substr(17, 12), bytes({0, 0, 0, 4, 0, 0, 0, 1, 0, 4, 0, 4}));
  EXPECT_EQ(vol.substr(29), std::string("FILE") + bytes({0, 8, 0, 4}) + "VOL1");
  EXPECT_EQ(verbs[8].first, 0x1900u);
  EXPECT_EQ(verbs[9].first, 0x1A00u);
}

TEST(BackupSetWriter, UnicodeMembersCarryTheTagAndCodePage) {
  BackupSetWriter w;
  w.beginSet({});
  w.addMember(u"Q:", u"\\d", u"\\\u00e9", 1, "", "");
  const auto verbs = verbsOf(w.finish());
  const std::string& m = verbs[1].second;
  const auto* mb = reinterpret_cast<const uint8_t*>(m.data());
  EXPECT_EQ(m[12], 2);
  EXPECT_EQ(m.substr(118, 2), bytes({0x70, 0x00}));
  EXPECT_EQ(m.substr(149 + getU16BE(mb + 40), getU16BE(mb + 42)),
            bytes({0xC3, 0xA9, 0x01, 0xFF, 0xFE, 0x11, 0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST(BackupSetWriter, TapeLabelsInEbcdic) {
  const auto r = BackupSetWriter::tapeImage("A1", std::string(10, 'x'), 4, true, 3);
  ASSERT_EQ(r.size(), 9u);
  // "VOL1A1": V E5, O D6, L D3, 1 F1, A C1, 1 F1, then blanks.
  EXPECT_EQ(r[0].bytes, bytes({0xE5, 0xD6, 0xD3, 0xF1, 0xC1, 0xF1}) + std::string(74, '\x40'));
  // HDR2: the block length as five digits at offset 5.
  EXPECT_EQ(r[2].bytes.substr(0, 10), bytes({0xC8, 0xC4, 0xD9, 0xF2, 0xC6, 0xF0, 0xF0, 0xF0, 0xF0, 0xF4}));
  EXPECT_EQ(r[3].bytes.substr(0, 4), bytes({0xE4, 0xC8, 0xD3, 0xF1}));
  EXPECT_TRUE(r[4].mark);
  // A first block shorter than the rest, then blocks of 4.
  EXPECT_EQ(r[5].bytes.size(), 3u);
  EXPECT_EQ(r[6].bytes.size(), 4u);
  EXPECT_EQ(r[7].bytes.size(), 3u);
  EXPECT_TRUE(r[8].mark);
  EXPECT_EQ(BackupSetWriter::tapeImage("A1", "", 4, false).size(), 5u);
}

class BsetWriterStreamTest : public qeltest::TcpVsTest {
 protected:
  std::string volumeAnswer(const std::string& path) {
    const int n = static_cast<int>(path.size());
    const int total = 38 + n;
    return bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, total >> 8, total & 0xFF, 0x02,
                  0x01, 0x00, 0x00, 0x00, n, 0x00, n, 0x00, 0x00}) +
           zeros(16) + path;
  }
  // ObjectNoQueryRestore of everything below \d of Q: for node (ASCII).
  // utf8: the names in UTF-8, each ending with the tag.
  std::string request(const std::string& node, int dataType, bool utf8 = false) {
    const std::string tag = utf8 ? bytes({0x01, 0xFF, 0xFE, 0x11, 0xFF, 0xFF, 0xFF, 0xFE}) : "";
    const int n = static_cast<int>(node.size()), t = static_cast<int>(tag.size());
    std::string v = bytes({0, 0, 8, 0xA5, 0, 0, 0x16, 0}) + zeros(4) + zeros(93);
    v[12] = 2;
    auto desc = [&](int at, int off, int len) {
      v[at] = static_cast<char>(off >> 8);
      v[at + 1] = static_cast<char>(off);
      v[at + 2] = static_cast<char>(len >> 8);
      v[at + 3] = static_cast<char>(len);
    };
    desc(13, 0, n);
    desc(26, 0, n);
    v[34] = 5;
    desc(35, n, 2 + t);
    desc(39, n + 2 + t, 4 + t);
    desc(43, n + 6 + 2 * t, 1 + t);
    v[64] = 1;
    v[69] = static_cast<char>(dataType);
    v += node + "Q:" + tag + "\\d\\\x18" + tag + "\x18" + tag;
    putU32BE(reinterpret_cast<uint8_t*>(v.data()) + 8, static_cast<uint32_t>(v.size()));
    return v;
  }
  // The codes the handler sent, and the data behind each FramedData.
  std::vector<uint32_t> run(const std::string& req, const std::string& later, std::string* data) {
    method->peerSend(req + later);
    uint8_t* v = nullptr;
    EXPECT_EQ(0, s->sessRecvVerb(&v));
    s->holdVerb(v);
    s->clearCurRecvBufferP(v);
    EXPECT_EQ(0, manager.DoObjectNoQueryRestore(s.get()));
    if (uint8_t* held = s->getBufferObject()->data) {
      s->holdVerb(nullptr);
      s->returnSessionBuffer(held);
    }
    delete static_cast<vsOwnedObject*>(s->sessGetPointer(vsAttr::ownedObject));
    s->sessSetPointer(vsAttr::ownedObject, nullptr);
    std::vector<uint32_t> codes;
    const std::string all = method->peerDrain();
    for (size_t at = 0; at + 4 <= all.size();) {
      const auto* b = reinterpret_cast<const uint8_t*>(all.data() + at);
      const uint32_t n = b[2] == 8 ? getU32BE(b + 8) : getU16BE(b);
      if (n < 4 || at + n > all.size()) break;
      const uint32_t code = b[2] == 8 ? getU32BE(b + 4) : b[2];
      codes.push_back(code);
      if (code == 0x200 && data != nullptr) *data += all.substr(at + 51, n - 51);
      at += n;
    }
    return codes;
  }
  BsetSessionManager manager;
};

const std::string kEndTxnAnswer = bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00});
const std::string kConfirmGoOn = bytes({0x00, 0x07, 0x56, 0xA5, 0x01, 0x00, 0x00});

TEST_F(BsetWriterStreamTest, TheNodesSetOfTheDataTypeAmongSeveral) {
  BackupSetWriter w;
  const struct {
    const char* node;
    uint8_t dataType;
    const char* payload;
  } sets[] = {{"NODEA", 0, "a0"}, {"NODEB", 0, "b0"}, {"NODEB", 1, "b1"}};
  for (const auto& x : sets) {
    BackupSetWriter::SetOptions o;
    o.node = x.node;
    o.dataType = x.dataType;
    o.utf8 = false;  // the requests' names are not in UTF-8
    w.beginSet(o);
    w.addFileSpace(u"Q:");
    w.addMember(u"Q:", u"\\d", u"\\f", 1, "", x.payload);
  }
  dir.write("set.vol", w.finish());
  const std::string answer = volumeAnswer(dir.file("set.vol"));
  for (const auto& x : sets) {
    SCOPED_TRACE(x.payload);
    std::string data;
    run(request(x.node, x.dataType), answer + kEndTxnAnswer, &data);
    EXPECT_EQ(data, x.payload);
  }
  expectPoolWhole();
}

TEST_F(BsetWriterStreamTest, UnicodeMembersGoOnlyToARequestInUtf8) {
  BackupSetWriter w;
  w.beginSet({});  // names in UTF-8
  w.addFileSpace(u"Q:");
  w.addMember(u"Q:", u"\\d", u"\\\u00e9t\u00e9", 1, "", "summer");
  dir.write("set.vol", w.finish());
  const std::string answer = volumeAnswer(dir.file("set.vol"));
  std::string data;
  // After the volume question: not in UTF-8, the set's members are
  // dropped, and nothing was selected.
  auto codes = run(request("NODE1", 0, false), answer + kEndTxnAnswer, &data);
  EXPECT_EQ(codes, (std::vector<uint32_t>{0x10000, 0x1100, 0x13, 0x1700}));
  EXPECT_EQ(data, "");
  codes = run(request("NODE1", 0, true), answer + kEndTxnAnswer, &data);
  EXPECT_EQ(codes, (std::vector<uint32_t>{0x10000, 0x1100, 0x1000, 0x1000, 0x200, 0x300, 0x13, 0x1700}));
  EXPECT_EQ(data, "summer");
  expectPoolWhole();
}

TEST_F(BsetWriterStreamTest, TwoVolumesCutInAHeaderAndInABody) {
  BackupSetWriter w;
  BackupSetWriter::SetOptions o;
  o.utf8 = false;
  w.beginSet(o);
  w.addFileSpace(u"Q:");
  w.setFramedBytes(100);
  const std::string payload(250, 'p');
  w.addMember(u"Q:", u"\\d", u"\\f", 1, "", payload);
  const std::string stream = w.finish();
  // Where the member's first FramedData starts.
  size_t framed = 0;
  for (size_t at = 0; at + 12 <= stream.size(); at += getU32BE(reinterpret_cast<const uint8_t*>(stream.data()) + at + 8))
    if (getU32BE(reinterpret_cast<const uint8_t*>(stream.data()) + at + 4) == 0x200) {
      framed = at;
      break;
    }
  ASSERT_NE(framed, 0u);
  for (const size_t cut : {framed + 5, framed + 70}) {
    SCOPED_TRACE(cut);
    const auto vols = BackupSetWriter::split(stream, {cut});
    dir.write("v1", vols[0]);
    dir.write("v2", vols[1]);
    std::string data;
    // Volume 1, then mid-verb Confirm and GetVolumeInfo for volume 2.
    const auto codes = run(request("NODE1", 0),
                           volumeAnswer(dir.file("v1")) + kConfirmGoOn + volumeAnswer(dir.file("v2")) + kEndTxnAnswer,
                           &data);
    EXPECT_EQ(data, payload);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[codes.size() - 2], 0x13u);
    EXPECT_EQ(codes.back(), 0x1700u);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x09u), 1);
  }
  expectPoolWhole();
}

}  // namespace bset_writer_test
