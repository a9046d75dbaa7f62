// The archive verbs against the socketpair peer: hand-laid bytes of each
// verb (cu_archive_verbs.h) and the refusals that send nothing.
#include <gtest/gtest.h>

#include <string>

#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "session/verbs/cu_archive_verbs.h"
#include "session/verbs/cu_backup_verbs.h"
#include "inventory_verbs_fixture.h"

namespace {

using qeltest::bytes;
using qeltest::hex;

class ArchiveVerbs : public qeltest::InventoryVerbs {};

TEST_F(ArchiveVerbs, NumericInsertCarriesTheDescription) {
  functions({});
  cuNameSpec s = name(u"\\d", u"\\f");
  const uint8_t info[2] = {0x01, 0x02};
  ASSERT_EQ(cuArchIns(sess, &s, OBJ_TYPE_FILE, 5, 3, nullptr, u"my desc", info, 2, 10, 0), 0);
  EXPECT_EQ(sent(60), hex(bytes({
                          0x00, 0x3C, 0x89, 0xA5,  // 60 bytes, ArchIns
                          0x00, 0x00, 0x00, 0x07,  // fsID
                          0x01,                    // objType
                          0x00, 0x00, 0x00, 0x03,  // hl "\d\"
                          0x00, 0x03, 0x00, 0x01,  // ll "f"
                          0x00, 0x00, 0x00, 0x03,  // copyGroup
                          0x00, 0x00, 0x00, 0x05,  // mgmtClass
                          0x00, 0x04, 0x00, 0x00,  // owner: missing, sent empty
                          0x00, 0x04, 0x00, 0x07,  // descr
                          0x00, 0x0B, 0x00, 0x02,  // objInfo
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A,  // sizeEstimate
                          0x00, 0x00,              // spaceWait, mountWait
                          '\\', 'd', '\\', 'f', 'm', 'y', ' ', 'd', 'e', 's', 'c', 0x01, 0x02})));
}

// The short normalised insert: data area at 70, version 0; a class named
// "default" travels as the policy set's default class with function 31.
TEST_F(ArchiveVerbs, ShortNormalisedInsertAndTheDefaultClass) {
  functions({FUNC_NORMALISED_VERBS, FUNC_RETENTION_PROTECTION});
  cuNameSpec s = name(u"\\d", u"\\f");
  ASSERT_EQ(cuArchIns(sess, &s, OBJ_TYPE_FILE, 6, 3, u"ann", u"d1", nullptr, 0, 10, 0), 0);
  EXPECT_EQ(sent(102), hex(bytes({
                           0x00, 0x66, 0x92, 0xA5,  // 102 bytes, ArchInsNorm
                           0x00,                    // version: short form
                           0x00, 0x00, 0x00, 0x05,  // nodeName "NODE1"
                           0x00, 0x05, 0x00, 0x05,  // platform "Linux"
                           0x00, 0x0A, 0x00, 0x03,  // domainName "DOM"
                           0x00, 0x0D, 0x00, 0x02,  // fsName "C:"
                           0x01,                    // objType
                           0x00, 0x0F, 0x00, 0x03,  // hl "\d\"
                           0x00, 0x12, 0x00, 0x01,  // ll "f"
                           0x00, 0x13, 0x00, 0x03,  // copyGroupName "ACG"
                           0x00, 0x16, 0x00, 0x05,  // mgmtClassName "DEFMC"
                           0x00, 0x1B, 0x00, 0x03,  // owner "ann"
                           0x00, 0x1E, 0x00, 0x02,  // descr "d1"
                           0x00, 0x20, 0x00, 0x00,  // objInfo: none
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A,  // sizeEstimate
                           0, 0, 0, 0, 0, 0, 0,     // archiveDate
                           0x00, 0x00,              // spaceWait, mountWait
                           0x00, 0x00, 0x00,        // 67 to 69: no key field
                           'N', 'O', 'D', 'E', '1', 'L', 'i', 'n', 'u', 'x', 'D', 'O', 'M',
                           'C', ':', '\\', 'd', '\\', 'f', 'A', 'C', 'G', 'D', 'E', 'F', 'M',
                           'C', 'a', 'n', 'n', 'd', '1'})));
  functions({FUNC_NORMALISED_VERBS});
  ASSERT_EQ(cuArchIns(sess, &s, OBJ_TYPE_FILE, 6, 3, u"ann", u"d1", nullptr, 0, 10, 0), 0);
  EXPECT_EQ(nextVerb().substr(92, 7), "default") << "without function 31 the class's own name";
}

// Function 33 takes the long form even under NONORMVERB; without it the
// flag falls back to ArchIns.
TEST_F(ArchiveVerbs, InsertForms) {
  cuNameSpec s = name(u"\\d", u"\\f");
  struct Case {
    std::initializer_list<int> functions;
    bool noNorm;
    uint8_t code, version;
    uint32_t fixed;
  } cases[] = {
      {{FUNC_INSERT_ENC_KEY}, true, 0x92, 2, CU_ARCH_INS_NORM_LONG},
      {{FUNC_NORMALISED_VERBS}, false, 0x92, 0, CU_ARCH_INS_NORM_SHORT},
      {{FUNC_NORMALISED_VERBS}, true, 0x89, 0, 47},
  };
  for (const Case& c : cases) {
    functions(c.functions);
    TF_NONORMVERB.set = c.noNorm ? 1 : 0;
    ASSERT_EQ(cuArchIns(sess, &s, OBJ_TYPE_FILE, 5, 3, nullptr, nullptr, nullptr, 0, 0, 0), 0);
    const std::string v = nextVerb();
    EXPECT_EQ(static_cast<uint8_t>(v[2]), c.code);
    if (c.code == 0x92) {
      EXPECT_EQ(static_cast<uint8_t>(v[4]), c.version);
      EXPECT_EQ(hex(v.substr(5, 4)), "00 00 00 05");
      EXPECT_EQ(v.substr(c.fixed, 5), "NODE1") << "the data area's start";
    }
  }
  functions({FUNC_INSERT_ENC_KEY});
  sessSetUint8(sess, sessAttrId::authEncrypted, 0);
  s.encKeyText = u"key";
  EXPECT_EQ(cuArchIns(sess, &s, OBJ_TYPE_FILE, 5, 3, nullptr, nullptr, nullptr, 0, 0, 0),
            RC_KEY_IN_CLEAR);
  EXPECT_EQ(drained(), "");
}

// The server's level compares component by component: 3.0.12.5 is older
// than 3.1.2.1 though its weighted sum is larger.
TEST_F(ArchiveVerbs, UpdateNeedsLevel3121) {
  struct Case {
    uint16_t v, r, l, s;
    int rc;
  } cases[] = {{3, 1, 2, 0, RC_DOWNLEVEL_SERVER}, {3, 0, 12, 5, RC_DOWNLEVEL_SERVER},
               {3, 1, 2, 1, 0},                 {3, 1, 10, 0, 0},
               {4, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    sessSetServerLevel(sess, c.v, c.r, c.l, c.s);
    EXPECT_EQ(cuArchUpd(sess, 0, 1, nullptr, nullptr, 0, nullptr, 0), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(static_cast<uint8_t>(nextVerb()[2]), 0x8A);
    }
  }
  EXPECT_EQ(drained(), "");
  ASSERT_EQ(cuArchUpd(sess, 0, 0x0000000100000002ull, u"bob", nullptr, 0, u"n*w", 5), 0);
  EXPECT_EQ(sent(32), hex(bytes({
                          0x00, 0x20, 0x8A, 0xA5,  // 32 bytes, ArchUpd
                          0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // versId
                          0x00, 0x05,              // actionVector
                          0x00, 0x00, 0x00, 0x03,  // owner "bob"
                          0x00, 0x00, 0x00, 0x00,  // objInfo: not updated
                          0x00, 0x03, 0x00, 0x03,  // descr: encoded
                          'b', 'o', 'b', 'n', 0x18, 'w'})));
  ASSERT_EQ(cuArchDel(sess, 0x0000000100000002ull), 0);
  EXPECT_EQ(sent(12), hex(bytes({0x00, 0x0C, 0x88, 0xA5, 0x00, 0x00, 0x00, 0x01,
                                 0x00, 0x00, 0x00, 0x02})));
}

TEST_F(ArchiveVerbs, QueriesEncodeAndSendTheAnyOwner) {
  cuNameSpec s = name(u"\\d", u"\\*");
  const qsDate lo = qeltest::date1(), hi = qeltest::date2();
  ASSERT_EQ(cuArchQry(sess, u"nb", &s, OBJ_TYPE_FILE, 0, 0, u"", 1, &lo, &hi, nullptr, nullptr,
                      nullptr),
            0);
  EXPECT_EQ(sent(74), hex(bytes({
                          0x00, 0x4A, 0x46, 0xA5,  // 74 bytes, ArchQry
                          0x00, 0x00, 0x00, 0x02,  // node "NB"
                          0x00, 0x00, 0x00, 0x07,  // fsID
                          0x01,                    // objType
                          0x00, 0x02, 0x00, 0x03,  // hl "\D\"
                          0x00, 0x05, 0x00, 0x01,  // ll 0x18
                          0x00, 0x00, 0x00, 0x00,  // copyGroup
                          0x00, 0x00, 0x00, 0x00,  // mgmtClass
                          0x00, 0x06, 0x00, 0x01,  // owner: empty, so "*" encoded
                          0x01,                    // ordering
                          0x07, 0xE9, 0x0C, 0x11, 0x0A, 0x1E, 0x00,  // insDateLowerBound
                          0x07, 0xEA, 0x01, 0x02, 0x03, 0x04, 0x05,  // insDateUpperBound
                          0, 0, 0, 0, 0, 0, 0,     // expDateLowerBound
                          0, 0, 0, 0, 0, 0, 0,     // expDateUpperBound
                          0x00, 0x07, 0x00, 0x00,  // descr: none, empty
                          0x00,                    // defunct
                          'N', 'B', '\\', 'D', '\\', 0x18, 0x18})));
  ASSERT_EQ(cuArchDescQry(sess, nullptr, u"ann", nullptr, nullptr, u"a*", 0), 0);
  EXPECT_EQ(sent(51), hex(bytes({
                          0x00, 0x33, 0x45, 0xA5,  // 51 bytes, ArchDescQry
                          0x00, 0x00, 0x00, 0x00,  // node: none
                          0x00, 0x00, 0x00, 0x02,  // descr "a" 0x18
                          0x00, 0x02, 0x00, 0x03,  // owner "ann"
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // dates
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          'a', 0x18, 'a', 'n', 'n'})));
}

uint64_t gIds[3] = {0x0000000100000002ull, 3, 4};

TEST_F(ArchiveVerbs, ObjectSignalLists) {
  functions({FUNC_OBJECT_SIGNAL});
  sessSetSignOnResp(sess, 0, 0, 0, 0, 0, 0, 0, 2);  // transaction group limit 2
  ASSERT_EQ(cuSignalObj(sess, SIGNAL_HOLD, nullptr), 0);
  EXPECT_EQ(sent(38), hex(bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x05, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x26,  // 38 bytes
                                 0x00, 0x02,              // version, signalType HOLD
                                 0x00, 0x00, 0x00, 0x00,  // versIdList: empty
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
  qsLinkedList* list = qsListCreate(nullptr, 0);
  list->addLast(list, &gIds[0]);
  list->addLast(list, &gIds[1]);
  ASSERT_EQ(cuSignalObj(sess, SIGNAL_EVENT, list), 0);
  const std::string v = nextVerb();
  EXPECT_EQ(hex(v.substr(8, 10)), "00 00 00 36 00 01 00 00 00 10");
  EXPECT_EQ(hex(v.substr(38)), "00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 03");
  list->addLast(list, &gIds[2]);
  EXPECT_EQ(cuSignalObj(sess, SIGNAL_EVENT, list), RC_INVALID_PARM) << "over the group limit";
  qsListDestroy(list);
  EXPECT_EQ(cuSignalObj(sess, 4, nullptr), RC_INVALID_PARM);
  functions({});
  EXPECT_EQ(cuSignalObj(sess, SIGNAL_RELEASE, nullptr), RC_DOWNLEVEL_SERVER);
  EXPECT_EQ(drained(), "");
}

}  // namespace
