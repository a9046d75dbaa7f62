// The LAN-free members of the server-side verb codec against verbs laid
// out by hand from the layouts of session/verbs/lanfree_format.h: the
// builders' bytes on the wire, the storage agent's configuration answer
// behind CRC verbs, the client's information, CSQryPending, the management
// class read from each insert verb, and the restore information read from
// and written into a no-query restore request.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "options/policy_set.h"
#include "options/policy_set_fixture.h"
#include "session/verbs/lanfree_format.h"
#include "../vs_fixture.h"
#include "vserver/vs_cu.h"

namespace {

using qeltest::bytes;
using qeltest::hex;
using qeltest::zeros;

// 2026-12-17 05:30:00 (year big-endian).
const std::string kDate = bytes({0x07, 0xEA, 0x0C, 0x11, 0x05, 0x1E, 0x00});

// CRC of 21 bytes announcing the verb that follows.
std::string crc(uint32_t following) {
  // The verb carries its own length, 0x15: 12 bytes of extended header, 5 fixed bytes and the 4
  // bytes of the announced code make 21.
  std::string v = bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15,
                         0x01, 0x12, 0x34, 0x56, 0x78});
  // The announced code goes big-endian, so crc(0x9300) ends in 00 00 93 00. The top byte needs no
  // mask, since shifting a uint32_t right by 24 leaves 8 bits.
  v += bytes({static_cast<int>(following >> 24), static_cast<int>((following >> 16) & 0xFF),
              static_cast<int>((following >> 8) & 0xFF), static_cast<int>(following & 0xFF)});
  return v;
}

// QueryConfigResp: server 127.0.0.1, port 1500, storage agent AGENT1.
const std::string kQueryConfigResp = bytes({
    0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x93, 0x00, 0x00, 0x00, 0x00, 0x3C,  // 60 bytes
    0x01,                    // version
    0x00, 0x00, 0x00, 0x09,  // hlAddress at 0
    0x00, 0x09, 0x00, 0x04,  // llAddress at 9
    0x00, 0x0D, 0x00, 0x06}) +  // ssName at 13
    zeros(16) + "127.0.0.11500AGENT1";

// Tests of the codec over a connection whose other end the test plays: a builder's bytes are read
// back there, and a reader's verbs are sent from there or placed in a session buffer with feed.
class LanFreeCodecTest : public qeltest::TcpVsTest {
 protected:
  // Both sides are compared as hex text, so a mismatch prints as readable bytes. The pool check
  // that follows requires the builder to have kept no session buffer.
  void expectSent(const std::string& want) {
    EXPECT_EQ(hex(sent(want.size())), hex(want));
    expectPoolWhole();
  }
  static std::string text(const DString& d) { return d.narrowStr(); }

  DccVirtualServerCU cu;
};

// Each builder must return 0 and put exactly these bytes on the wire. The length in each header
// counts the whole verb: GetStatsResp is 12 header bytes, 1 version byte, four 8-byte counters and
// 36 zeros, which is 81 or 0x51.
TEST_F(LanFreeCodecTest, BuildersBytes) {
  struct Case {
    const char* name;
    std::function<int()> build;
    std::string want;
  } cases[] = {
      {"QueryConfig", [&] { return cu.vscuSendQueryConfig(s.get()); },
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x92, 0x00, 0x00, 0x00, 0x00, 0x1D, 0x01}) +
           zeros(16)},
      {"GetClientInfo", [&] { return cu.vscuSendGetClientInfo(s.get()); },
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x21}) +
           zeros(21)},
      {"GetStatsResp",
       [&] {
         // The counters differ in their high and low halves, so swapped words or a value cut to 32
         // bits would show. The last one, all ones, must pass through unchanged.
         return cu.vscuSendGetStats(s.get(), 0x0000000100000002ull, 3, 0x0000000400000005ull,
                                    0xFFFFFFFFFFFFFFFFull);
       },
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x51, 0x01,
              0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,     // bytes sent
              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,     // bytes received
              0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05,     // data bytes sent
              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) +  // data bytes received
           zeros(36)},
      {"CSQryPending with an address",
       [&] {
         // With address type 1 the three strings follow a fixed part of 20 bytes: 5 + 8 + 4 more
         // give 37, and each offset is the sum of the lengths before it, 0, 5 and 13.
         return cu.vscuSendCSQryPending(s.get(), 21, DString("NODE1"), 1, DString("10.0.0.5"),
                                        DString("1501"));
       },
       bytes({0x00, 0x25, 0x20, 0xA5,     // 37 bytes
              0x00, 0x00, 0x00, 0x05,     // nodeName at 0
              0x00, 0x00, 0x00, 0x01,     // addressType 1
              0x00, 0x05, 0x00, 0x08,     // hlAddress at 5
              0x00, 0x0D, 0x00, 0x04}) +  // llAddress at 13
           "NODE110.0.0.51501"},
      {"CSQryPending without one",
       [&] {
         // The same address is passed with type 2, yet neither its descriptors nor its text may be
         // sent: 20 fixed bytes and the 5 of the node name make 25, or 0x19.
         return cu.vscuSendCSQryPending(s.get(), 21, DString("NODE1"), 2, DString("10.0.0.5"),
                                        DString("1501"));
       },
       bytes({0x00, 0x19, 0x20, 0xA5, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02}) +
           zeros(8) + "NODE1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.build(), 0);
    expectSent(c.want);
  }
}

TEST_F(LanFreeCodecTest, QueryConfigRespIsReadBehindCrcVerbs) {
  // The two CRC verbs in front must both be skipped before the answer is read; a reader that
  // passes over just one would take the second for the answer and refuse it.
  method->peerSend(crc(0x9300) + crc(0x9300) + kQueryConfigResp);
  DString hl, ll, ss;
  ASSERT_EQ(cu.vscuGetQueryConfigResp(s.get(), 21, &hl, &ll, &ss), 0);
  EXPECT_EQ(text(hl), "127.0.0.1");
  EXPECT_EQ(text(ll), "1500");
  EXPECT_EQ(text(ss), "AGENT1");
  expectPoolWhole();

  // Another verb, and an answer whose ssName runs past its end, are refused
  // and handed back.
  std::string outside = kQueryConfigResp;
  // Byte 24 is the low byte of ssName's length. Raised from 6 to 32 with the offset still 13, the
  // name would end at byte 45 of the data, which holds only 19.
  outside[24] = 0x20;
  for (const std::string& v : {bytes({0x00, 0x04, 0x18, 0xA5}), outside}) {
    method->peerSend(v);
    // The pool check after each refusal matters as much as the code: the reader received the verb
    // itself, so it must also return the buffer when it fails.
    EXPECT_EQ(cu.vscuGetQueryConfigResp(s.get(), 21, &hl, &ll, &ss), RC_UNEXPECTED_VERB);
    expectPoolWhole();
  }
}

// GetClientInfoResp with the verifier "secretpw" and an options record of
// recordLength bytes whose first word is 1 and LANFREECOMMMETHOD 2.
std::string clientInfoResp(uint32_t recordLength) {
  // The record starts as zeros, and the two fields are set only if it is long enough to hold them,
  // so a record cut before the communication method stays valid input.
  std::string record(recordLength, '\0');
  if (recordLength >= 4) record[0] = 1;
  if (recordLength > lanfreefmt::kOptLanFreeCommMethod) record[lanfreefmt::kOptLanFreeCommMethod] = 2;
  // The 37 is where the data start: 12 header bytes, the version, two 4-byte descriptors and 16
  // reserved zeros. The 8 is the verifier's length, and also the record's offset in the data.
  const uint32_t total = 37 + 8 + recordLength;
  std::string v = bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x00, 0x03});
  v += bytes({static_cast<int>(total >> 24), static_cast<int>((total >> 16) & 0xFF),
              static_cast<int>((total >> 8) & 0xFF), static_cast<int>(total & 0xFF)});
  v += bytes({0x02, 0x00, 0x00, 0x00, 0x08, 0x00, 0x08});  // version 2, verifier at 0
  v += bytes({static_cast<int>(recordLength >> 8), static_cast<int>(recordLength & 0xFF)});
  v += zeros(16) + "secretpw" + record;
  return v;
}

TEST_F(LanFreeCodecTest, ClientInfoGivesTheVerifierAndTheRecordAndWipesTheVerifier) {
  // Here the verb is handed in, so its buffer stays with the caller, who can look into it
  // afterwards and must return it. With a null verb, as further down, the method receives one and
  // returns the buffer itself.
  uint8_t* v = feed(clientInfoResp(lanfreefmt::kOptionsLen));
  s->holdVerb(nullptr);
  DString verifier;
  // The 0xEE filling makes sure that the values checked below were written by the call and were
  // not there before.
  std::vector<uint8_t> options(lanfreefmt::kOptionsLen, 0xEE);
  ASSERT_EQ(cu.vscuGetGetClientInfoResp(s.get(), v, 21, &verifier, options.data()), 0);
  EXPECT_EQ(text(verifier), "secretpw");
  // The numbers inside the record are little-endian, unlike the verb's own fields, which are
  // big-endian.
  EXPECT_EQ(getU32LE(options.data()), 1u);
  EXPECT_EQ(getU32LE(options.data() + lanfreefmt::kOptLanFreeCommMethod), 2u);
  // The secret's bytes are gone from the buffer before it goes back.
  EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(v) + 37, 8)), hex(zeros(8)));
  s->returnSessionBuffer(v);

  // Received behind a CRC verb: a shorter record is padded with zeros.
  method->peerSend(crc(0x10003) + clientInfoResp(100));
  // The options still hold the 2 from the first call, so reading 0 below proves that the part past
  // the 100 received bytes is overwritten and not just left. The verifier may be null when the
  // caller doesn't want it.
  ASSERT_EQ(cu.vscuGetGetClientInfoResp(s.get(), nullptr, 21, nullptr, options.data()), 0);
  EXPECT_EQ(getU32LE(options.data()), 1u);
  EXPECT_EQ(getU32LE(options.data() + lanfreefmt::kOptLanFreeCommMethod), 0u);
  expectPoolWhole();

  // A record longer than the struct is refused, not copied.
  method->peerSend(clientInfoResp(lanfreefmt::kOptionsLen + 1));
  // One byte more than the struct is the smallest length that must be refused; the exact length
  // was accepted above.
  EXPECT_EQ(cu.vscuGetGetClientInfoResp(s.get(), nullptr, 21, &verifier, options.data()),
            RC_UNEXPECTED_VERB);
  expectPoolWhole();
}

TEST_F(LanFreeCodecTest, CSQryPendingAddressOnlyForTypeOne) {
  const std::string withAddress = bytes({0x00, 0x25, 0x20, 0xA5, 0x00, 0x00, 0x00, 0x05,
                                         0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x08,
                                         0x00, 0x0D, 0x00, 0x04}) + "NODE1host.lan1501";
  std::string typeTwo = withAddress;
  // Bytes 8 to 11 hold the address type. Only that changes, so the address is still in the verb
  // and must be ignored because of the type alone.
  typeTwo[11] = 2;
  struct Case {
    const char* name;
    std::string verb;
    uint32_t type;
    int has;
    const char* hl;
  } cases[] = {
      {"type 1", withAddress, 1, 1, "host.lan"},
      {"type 2", typeTwo, 2, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t* v = feed(c.verb);
    DString node, hl, ll;
    // Neither 99 is a possible answer, so the checks below fail if the method leaves the type or
    // the flag unset.
    uint32_t type = 99;
    int has = 99;
    ASSERT_EQ(cu.vscuGetCSQryPending(s.get(), 21, v, &node, &type, &hl, &ll, &has), 0);
    EXPECT_EQ(text(node), "NODE1");
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(has, c.has);
    EXPECT_EQ(text(hl), c.hl);
    s->holdVerb(nullptr);
    s->returnSessionBuffer(v);
  }
  // An address that points past the verb's end is refused.
  std::string outside = withAddress;
  // Byte 15 is the low byte of hlAddress's length: offset 5 plus 64 reaches byte 69 of the data,
  // which has only 17.
  outside[15] = 0x40;
  uint8_t* v = feed(outside);
  uint32_t type = 0;
  int has = 7;
  // The outputs for the names may be null. The flag, set to 7 before, must be cleared even though
  // the call fails, so a caller never takes an address from a refused verb.
  EXPECT_EQ(cu.vscuGetCSQryPending(s.get(), 21, v, nullptr, &type, nullptr, nullptr, &has),
            RC_UNEXPECTED_VERB);
  EXPECT_EQ(has, 0);
  s->holdVerb(nullptr);
  s->returnSessionBuffer(v);
  expectPoolWhole();
}

// ---- The management class of a passing verb ------------------------------

// A verb of the code with a fixed part of fixed bytes (all zero but the
// fields), then data.
struct Field {
  // Counted from the start of the verb, header included.
  uint32_t offset;
  std::string bytes;
};
std::string verbOf(uint32_t code, uint32_t fixed, std::vector<Field> fields,
                   const std::string& data = "") {
  // Fields are laid over the zeros and must lie wholly inside the fixed part, or replace would
  // lengthen the verb and shift the data. The header goes in last because it needs the final size.
  std::string v(fixed, '\0');
  for (const Field& f : fields) v.replace(f.offset, f.bytes.size(), f.bytes);
  v += data;
  verbPutHeader(reinterpret_cast<uint8_t*>(v.data()), code, static_cast<uint32_t>(v.size()));
  return v;
}
std::string u32(uint32_t x) {
  return bytes({static_cast<int>(x >> 24), static_cast<int>((x >> 16) & 0xFF),
                static_cast<int>((x >> 8) & 0xFF), static_cast<int>(x & 0xFF)});
}
// A string's descriptor, offset then length, both big-endian. The offset counts from the end of
// the fixed part: desc(2, 7) over "xxLANFREE" gives "LANFREE".
std::string desc(uint16_t offset, uint16_t length) {
  return bytes({offset >> 8, offset & 0xFF, length >> 8, length & 0xFF});
}

// Tests that need a policy set: it is built once per test from a hand-made reply with two
// management classes, whose copy groups all have different ids, so an answer shows which class and
// which group were chosen.
class ReadMcTest : public qeltest::VsTest {
 protected:
  void SetUp() override {
    VsTest::SetUp();
    ps = new_PolicySetObj(nullptr);
    ASSERT_NE(ps, nullptr);
    // STANDARD (1; copy groups 11 and 12) is the default; LANFREE (5) has
    // backup copy group 7 and archive copy group 8.
    pstest::Items lanFree;
    // Item 4000 holds the backup copy group and 4001 the archive one.
    lanFree.text(3010, "LANFREE").u32(3020, 5)
        .sub(4000, pstest::Items().u32(4020, 7).byte(4120, 1))
        .sub(4001, pstest::Items().u32(4020, 8).u16(4080, 30));
    pstest::Items reply = pstest::Header("STANDARD", 1);
    reply.sub(3000, pstest::Class("STANDARD", 1, 60, 30)).sub(3000, lanFree);
    ASSERT_EQ(ps->psqSetObjectFromVerbPsDataBuf(ps, 21, reply.b.data(),
                                                static_cast<uint32_t>(reply.b.size()), 0),
              0);
  }
  void TearDown() override {
    delete_PolicySetObj(ps);
    VsTest::TearDown();
  }
  PolicySetObj* ps = nullptr;
  DccVirtualServerCU cu;
};

TEST_F(ReadMcTest, ClassAndCopyGroupOfEachVerb) {
  // In these verbs the copy group comes before the class, and the two values differ so that
  // reading them in the wrong order fails. The expected archive value is 1 in each case that gives
  // its class by name, backups included; where the class is a number it is 1 just for the archive
  // cases.
  const std::string ids = u32(7) + u32(5);  // copyGroup at 17, mgmtClass at 21
  struct Case {
    const char* name;
    std::string verb;
    uint32_t mc, cg;
    int archive;
  } cases[] = {
      {"MigrIns", verbOf(0x30, 50, {{12, u32(5)}}), 5, 99, 0},
      {"ArchIns", verbOf(0x89, 47, {{17, u32(8) + u32(5)}}), 5, 8, 1},
      {"BackIns", verbOf(0x8D, 43, {{17, ids}}), 5, 7, 0},
      {"BackInsEnhanced", verbOf(0xC6, 79, {{17, ids}}), 5, 7, 0},
      {"BackInsNorm", verbOf(0x8F, 66, {{34, desc(0, 7)}}, "LANFREE"), 5, 7, 1},
      {"BackInsNormEnhanced", verbOf(0xC5, 104, {{34, desc(2, 7)}}, "xxLANFREE"), 5, 7, 1},
      {"ArchInsNorm version 1", verbOf(0x92, 83, {{4, bytes({1})}, {34, desc(0, 7)}}, "LANFREE"),
       5, 8, 1},
      {"ArchInsNorm version 0", verbOf(0x92, 70, {{34, desc(0, 7)}}, "LANFREE"), 5, 8, 1},
      {"MigrInsNorm", verbOf(0x93, 73, {{25, desc(0, 7)}}, "LANFREE"), 5, 99, 1},
      {"VsTxnMcSetting backup", verbOf(0x10006, 41, {{12, u32(7) + u32(5)}}), 5, 7, 0},
      {"VsTxnMcSetting archive", verbOf(0x10006, 41, {{12, u32(8) + u32(5) + bytes({1})}}), 5,
       8, 1},
      {"an unknown class is the default", verbOf(0x8F, 66, {{34, desc(0, 6)}}, "NOSUCH"), 1, 11,
       1},
      {"an empty name is the default", verbOf(0x8F, 66, {}), 1, 11, 1},
      {"a name outside the verb is the default", verbOf(0x8F, 66, {{34, desc(0, 9)}}, "LANFREE"),
       1, 11, 1},
      {"another verb", bytes({0x00, 0x04, 0x18, 0xA5}), 0, 0, 42},
      {"an insert too short for its fields", verbOf(0x8D, 20, {}), 0, 0, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string v = c.verb;
    // These values show what the method leaves alone. The migration inserts carry no copy group,
    // so 99 stays; a verb that is not understood gives 0 for class and group but keeps archive at
    // 42, and still returns 0.
    uint32_t mc = 99, cg = 99;
    int archive = 42;
    EXPECT_EQ(cu.vscuReadMCFromVerb(reinterpret_cast<uint8_t*>(v.data()), 21, ps, &mc, &cg,
                                    &archive),
              0);
    EXPECT_EQ(mc, c.mc);
    EXPECT_EQ(cg, c.cg);
    EXPECT_EQ(archive, c.archive);
  }
}

// ---- Restore information ---------------------------------------------------

std::string nqr(uint32_t dataBytes) {
  // Byte 33 is the restart flag, byte 46 processLAN, and the 7 date bytes fill 47 to 53. The last
  // 4 fixed bytes, left zero here, are the descriptor of the storage agent's name.
  return verbOf(0x53, 58, {{33, bytes({1})}, {46, bytes({2}) + kDate}},
                std::string(dataBytes, 'x'));
}
std::string nqre(uint32_t dataBytes) {
  // The same fields lie further back in the enhanced request: restart at 42, processLAN at 55, the
  // date from 56 to 62 and the name's descriptor at 63, with 24 more fixed bytes behind it.
  return verbOf(0x65200, 91, {{12, bytes({1})}, {42, bytes({1})}, {55, bytes({2}) + kDate}},
                std::string(dataBytes, 'x'));
}

TEST_F(ReadMcTest, RestoreInformationOfEachRequest) {
  struct Case {
    const char* name;
    std::string verb;
    uint8_t processLAN, restart;
    std::string date;
  } cases[] = {
      {"NoQueryRestore", nqr(0), 2, 1, kDate},
      {"NoQueryRestoreEnh", nqre(0), 2, 1, kDate},
      {"another verb", bytes({0x00, 0x04, 0x18, 0xA5}), 1, 7, zeros(7)},
      {"a request too short", verbOf(0x53, 40, {}), 1, 7, zeros(7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string v = c.verb;
    // For a verb that is no usable request, processLAN must become 1 and the date be cleared from
    // 0x55 to zeros, while restart keeps its 7. That is not an error: the call returns 0.
    uint8_t processLAN = 0, restart = 7;
    qsDate date;
    std::memset(&date, 0x55, sizeof date);
    ASSERT_EQ(cu.vscuReadRestInfoFromVerb(reinterpret_cast<uint8_t*>(v.data()), &processLAN,
                                          &restart, &date),
              0);
    EXPECT_EQ(processLAN, c.processLAN);
    EXPECT_EQ(restart, c.restart);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(&date), 7)), hex(c.date));
  }
}

TEST_F(ReadMcTest, StorageAgentNameIsAppendedToTheRequest) {
  // The name goes behind the data already there, so its offset is their length: with 12 bytes of
  // data the descriptor is (12, 3) and the verb grows from 70 to 73 bytes, 0x49 in the header. The
  // header is the only other thing that changes.
  const DString name("SA1");
  struct Case {
    const char* name;
    std::string verb;
    std::string want;
  } cases[] = {
      {"NoQueryRestore of 58 bytes", nqr(0),
       bytes({0x00, 0x3D, 0x53, 0xA5}) + nqr(0).substr(4, 50) + desc(0, 3) + "SA1"},
      {"NoQueryRestore of 70 bytes", nqr(12),
       bytes({0x00, 0x49, 0x53, 0xA5}) + nqr(12).substr(4, 50) + desc(12, 3) +
           std::string(12, 'x') + "SA1"},
      {"NoQueryRestoreEnh of 91 bytes", nqre(0),
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x06, 0x52, 0x00, 0x00, 0x00, 0x00, 0x5E}) +
           nqre(0).substr(12, 51) + desc(0, 3) + zeros(24) + "SA1"},
      {"NoQueryRestoreEnh of 95 bytes", nqre(4),
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x06, 0x52, 0x00, 0x00, 0x00, 0x00, 0x62}) +
           nqre(4).substr(12, 51) + desc(4, 3) + zeros(24) + "xxxxSA1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The verb grows in place, so it needs a full-size buffer; one of just the verb's length would
    // leave no room for the name.
    std::vector<uint8_t> buffer(VERB_BUFFER_LEN, 0);
    std::memcpy(buffer.data(), c.verb.data(), c.verb.size());
    // A null processLAN keeps the request's own value, the 2 at byte 46 or 55.
    ASSERT_EQ(cu.vscuInsertRestInfoIntoVerb(buffer.data(), 21, nullptr, &name), 0);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(buffer.data()), c.want.size())),
              hex(c.want));
  }

  // processLAN alone changes its byte only; another verb is left alone.
  std::vector<uint8_t> buffer(VERB_BUFFER_LEN, 0);
  const std::string request = nqr(0);
  std::memcpy(buffer.data(), request.data(), request.size());
  const uint8_t two = 2, one = 1;
  ASSERT_EQ(cu.vscuInsertRestInfoIntoVerb(buffer.data(), 21, &one, nullptr), 0);
  std::string want = request;
  want[46] = 1;
  // The three bytes past the end are compared too, to show that no name was appended there.
  EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(buffer.data()), want.size() + 3)),
            hex(want + zeros(3)));
  const std::string ping = bytes({0x00, 0x04, 0x18, 0xA5});
  std::memcpy(buffer.data(), ping.data(), ping.size());
  // Both values are given this time, so it is the verb's code alone that keeps the buffer
  // unchanged. The four bytes behind the short verb are zeros left from the request before it.
  ASSERT_EQ(cu.vscuInsertRestInfoIntoVerb(buffer.data(), 21, &two, &name), 0);
  EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(buffer.data()), 8)), hex(ping + zeros(4)));
}

}  // namespace
