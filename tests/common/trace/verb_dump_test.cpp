// The verb catalogue and trPrintVerb's dump, for a basic and an extended
// verb, with the output written out by hand from the dump's format.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/trace/trace.h"
#include "common/trace/verb_table.h"
#include "trace/verb_codes.h"
#include "trace_fixture.h"

namespace {

using qeltest::TraceTest;

// The dump behind the trace file's opening line.
class VerbDumpTest : public TraceTest {
 protected:
  std::string dump() {
    std::string b = body();
    const size_t p = b.find("Unicode Client\n");
    return p == std::string::npos ? b : b.substr(p + 15);
  }
};

// Fingerprint of the catalogue (FNV-1a over "name=code/length;" of every
// row in order). Codes and fixed lengths are wire contracts: a change here
// means a row changed, and every peer with it.
TEST(VerbTable, CatalogueIsPinned) {
  uint32_t h = 2166136261u;
  size_t basic = 0;
  for (const verbTableEntry& e : verbTable) {
    char row[96];
    std::snprintf(row, sizeof row, "%s=%#x/%u;", e.nameMb, e.code, e.fixedLength);
    for (const char* p = row; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    if (e.code <= 0xFF) ++basic;
  }
  EXPECT_EQ(basic, 130u);
  EXPECT_EQ(VERB_TABLE_ROWS - basic, 240u);
  EXPECT_EQ(h, 0xb65ba28au) << "fingerprint of the verb catalogue: 0x" << std::hex << h;
  // A few rows as published.
  EXPECT_EQ(VB_ArchIns, 0x89u);
  EXPECT_EQ(VBLEN_ArchIns, 47u);
  EXPECT_EQ(VB_CRC, 0x30000u);
  EXPECT_EQ(VBLEN_CRC, 21u);
  EXPECT_EQ(VBLEN_SignOn, 42u);
  EXPECT_EQ(VB_NoQueryRestoreEnh, 0x65200u);
  EXPECT_EQ(VBLEN_diGetIEInfoResp, 32811u);
}

TEST(VerbTable, NamesAndFieldListsFillTheirFixedParts) {
  EXPECT_EQ(std::u16string(trVerbName(0x30000)), u"CRC");
  EXPECT_EQ(std::u16string(trVerbName(0xE1)), u"Unknown");
  EXPECT_STREQ(trVerbNameMb(0x60400), "ClientTraceSignOn");
  for (const verbTableEntry& e : verbTable) {
    if (e.fields[0].type == VF_END) continue;
    uint32_t used = e.code <= 0xFF ? 4 : 12;
    for (const verbField* f = e.fields; f->type != VF_END; ++f) used += trVerbFieldSize(*f);
    EXPECT_EQ(used, e.fixedLength) << e.nameMb;
  }
}

// EndTxn (0x13, fixed 6): vote and reason bytes.
TEST_F(VerbDumpTest, DumpOfABasicVerb) {
  openPlain("v.out", "SESSVERB");
  TR_PREFIX = 0;
  TR_TIMESTAMP = 0;
  const uint8_t v[] = {0x00, 0x06, 0x13, 0xA5, 0x02, 0x05};
  trPrintVerb(__FILE__, __LINE__, v);
  EXPECT_EQ(dump(),
            "\nContents of verb (0x13) EndTxn, length: 6:\n"
            "vote                : 0x2\n"
            "reason              : 0x5\n");
}

// ClientTraceSignOn (0x60400, extended, fixed 50) with its date, a text
// field, four numbers and the function map, and the requester type
// "WinNT" in the variable area (total 55 bytes).
TEST_F(VerbDumpTest, DumpOfAnExtendedVerb) {
  openPlain("v.out", "SESSVERB");
  TR_TIMESTAMP = 0;
  const uint8_t v[55] = {
      0x00, 0x00, 0x08, 0xA5, 0x00, 0x06, 0x04, 0x00, 0x00, 0x00, 0x00, 0x37,  // header
      0x00, 0x01,                                                              // verbVersion
      0x15,                                                                    // charSet 21
      0x07, 0xEA, 0x0C, 0x11, 0x03, 0x04, 0x05,                                // 2026-12-17 03:04:05
      0x00, 0x00, 0x00, 0x05,                                                  // requesterType
      0x00, 0x06, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00,                          // 6.1.5.0
      0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // funcMap
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
      'W',  'i',  'n',  'N',  'T'};
  trPrintVerb("/src/session/sessverb.cpp", 42, v);
  EXPECT_EQ(dump(),
            "sessverb.cpp        (  42): "
            "\nContents of verb (0x60400) ClientTraceSignOn, length: 55:\n"
            "verbVersion         : 1\n"
            "charSet             : 0x15\n"
            "requesterDateTime   : 12/17/2026 03:04:05\n"
            "requesterType       : WinNT\n"
            "requesterVer        : 6\n"
            "requesterRel        : 1\n"
            "requesterLev        : 5\n"
            "requesterSubLev     : 0\n"
            "funcMap             : \n"
            "80000000 00000000 00000000 00000001\n");
}

TEST_F(VerbDumpTest, DumpOfUnknownCodesEmptyTextsAndShortVerbs) {
  openPlain("v.out", "SESSVERB");
  TR_PREFIX = 0;
  TR_TIMESTAMP = 0;
  const uint8_t unknown[] = {0x00, 0x04, 0xE1, 0xA5};
  trPrintVerb(__FILE__, __LINE__, unknown);
  // An empty text field prints an empty value.
  const uint8_t ctq[51] = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x06, 0x02, 0x00, 0x00, 0x00, 0x00, 0x33,
                           0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
  trPrintVerb(__FILE__, __LINE__, ctq);
  // A header that claims less than the fields need: nothing past it is read;
  // a descriptor pointing past the verb's end is not followed.
  const uint8_t endTxn[] = {0x00, 0x05, 0x13, 0xA5, 0x01, 0x77};
  trPrintVerb(__FILE__, __LINE__, endTxn);
  const uint8_t badText[51] = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x06, 0x02, 0x00, 0x00, 0x00, 0x00, 0x33,
                               0x00, 0x01, 0x00, 0x00, 0x00, 0x01};
  trPrintVerb(__FILE__, __LINE__, badText);
  EXPECT_EQ(dump(),
            "Unknown verb: 0xe1\n"
            "\nContents of verb (0x60200) ClientTraceQueryCmd, length: 51:\n"
            "verbVersion         : 1\n"
            "statQuery           : \n"
            "reserved            : \n"
            "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 \n00\n"
            "\nContents of verb (0x13) EndTxn, length: 5:\n"
            "vote                : 0x1\n"
            "reason              : <outside the verb>\n"
            "\nContents of verb (0x60200) ClientTraceQueryCmd, length: 51:\n"
            "verbVersion         : 1\n"
            "statQuery           : <outside the verb>\n"
            "reserved            : \n"
            "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 \n00\n");
}

}  // namespace
