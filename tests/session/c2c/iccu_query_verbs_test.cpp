// The application and configuration query verbs against hand-worked
// bytes: icQryApp, the replies and their partition and application
// file-system lists, with the buffer-too-small retry and the refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "c2c_bytes.h"
#include "session/c2c/iccu_lists.h"
#include "session/c2c/iccu_query_verbs.h"

namespace {

using namespace c2ctest;

// Packs twice into one buffer, so the second call has to replace what the first wrote: appType and
// queryType go from 3, 3 to 1, 0, and the last argument appears big-endian at 16. want is reused
// too, and its version bytes at 12 and 13 carry over.
TEST(IccuQueryVerbs, QryAppForTheRemoteNodeCheck) {
  Bytes buf = verbBuffer();
  ASSERT_EQ(iccuPackQryApp(buf.data(), 3, 3, 0), 0);
  Bytes want = extVerb(0x1B400, 36, 36);
  put(want, 12, {0x00, 0x01, 0x03, 0x03});  // verbVersion, appType, queryType; 16..19 zero
  EXPECT_EQ(first(buf, 36), want);
  ASSERT_EQ(iccuPackQryApp(buf.data(), 1, 0, 0xA0B0C0D0), 0);
  put(want, 14, {0x01, 0x00, 0xA0, 0xB0, 0xC0, 0xD0});
  EXPECT_EQ(first(buf, 36), want);
  EXPECT_EQ(iccuPackQryApp(nullptr, 1, 0, 0), 113);
}

TEST(IccuQueryVerbs, InitAndTermAppReplies) {
  Bytes init = extVerb(0x1B100, 36, 0);
  put(init, 14, desc(0, 6));    // osVersion "6.1"
  // 0xFF9C read as a signed 16-bit value is 65,436 - 65,536 = -100; an unsigned read would give
  // 65,436.
  put(init, 18, {0xFF, 0x9C});  // agentRC -100
  append(init, B({0x00, 0x36, 0x00, 0x2E, 0x00, 0x31}));
  icInitAppReply r{};
  ASSERT_EQ(iccuUnpackInitAppResp(init.data(), &r), 0);
  EXPECT_EQ(std::u16string(r.osVersion), u"6.1");
  EXPECT_EQ(r.agentRC, -100);
  Bytes longOs = extVerb(0x1B100, 36, 0);
  put(longOs, 14, desc(0, 130));  // 65 characters for 64
  append(longOs, ucsAs(65));
  icInitAppReply bad{};
  EXPECT_EQ(iccuUnpackInitAppResp(longOs.data(), &bad), 113);

  EXPECT_EQ(iccuUnpackTermAppResp(extVerb(0x1B300, 30, 30).data()), 0);
  EXPECT_EQ(iccuUnpackTermAppResp(extVerb(0x1B300, 29, 29).data()), 113);
  // The init reply is long enough for this 30-byte verb, so its type is what gets it refused.
  EXPECT_EQ(iccuUnpackTermAppResp(init.data()), 113);
  EXPECT_EQ(iccuUnpackTermAppResp(nullptr), 113);
}

// Builds a valid reply with 59 fixed bytes and 14 text bytes. An empty text takes no space, so
// appAlias (6, 0) and appHome (6, 6) share an offset.
Bytes qryAppResp() {
  Bytes v = extVerb(0x1B500, 59, 0);
  put(v, 14, desc(0, 2));   // instName "i"
  put(v, 18, desc(2, 2));   // instHome "h"
  put(v, 22, desc(4, 2));   // appName "n"
  put(v, 26, desc(6, 0));   // appAlias empty
  put(v, 30, desc(6, 6));   // appHome "C:\"
  put(v, 34, desc(12, 2));  // appSrvVersion "9"
  put(v, 38, {0x01, 0x00, 0x02, 0x00, 0x03});  // isAppSrvAvailable, agentRC, agentReason
  append(v, B({0x00, 0x69, 0x00, 0x68, 0x00, 0x6E, 0x00, 0x43, 0x00, 0x3A, 0x00, 0x5C, 0x00, 0x39}));
  return v;
}

TEST(IccuQueryVerbs, QryAppReply) {
  auto r = std::make_unique<icQryAppReply>();
  ASSERT_EQ(iccuUnpackQryAppResp(qryAppResp().data(), r.get()), 0);
  EXPECT_EQ(std::u16string(r->instName), u"i");
  EXPECT_EQ(std::u16string(r->appAlias), u"");
  EXPECT_EQ(std::u16string(r->appHome), u"C:\\");
  EXPECT_EQ(std::u16string(r->appSrvVersion), u"9");
  EXPECT_EQ(r->isAppSrvAvailable, 1);
  EXPECT_EQ(r->agentRC, 2);
  EXPECT_EQ(r->agentReason, 3);
  // An application name of 256 characters does not fit its 255.
  Bytes longName = qryAppResp();
  // Offset 14 is the end of the existing texts, where the 256 characters are appended, so the name
  // is inside the verb and fails on its length.
  put(longName, 22, desc(14, 512));
  append(longName, ucsAs(256));
  auto bad = std::make_unique<icQryAppReply>();
  EXPECT_EQ(iccuUnpackQryAppResp(longName.data(), bad.get()), 113);
  // The verb carries agentRC 2, so the 0 shows that the name was refused before agentRC was
  // stored.
  EXPECT_EQ(bad->agentRC, 0);
}

// icQryRlxResp with the partition list given.
Bytes rlxResp(uint32_t partitions, const Bytes& list) {
  // The list comes first in the variable part, so the SQL texts start at its size and move with
  // it. partitions is written as given, not counted from list, and its low 16 bits are what is
  // sent.
  Bytes v = extVerb(0x1B600, 66, 0);
  put(v, 14, {0x01, 0x00});  // isMultiPartition, isCatPartition
  put(v, 16, {0, 0, static_cast<int>(partitions >> 8), static_cast<int>(partitions & 0xFF)});
  put(v, 20, desc(0, list.size()));                  // dbPartitionList
  put(v, 24, {0, 0, 0, 2, 0, 0, 0, 3});              // totalDbHosts, totalHostPartitions
  put(v, 32, {0x01, 0x01, 0x00, 0x04, 0x00, 0x05});  // log mode, exit, agentRC, agentReason
  put(v, 38, {0x00, 0x00, 0x00, 0x64});              // sqlCode
  put(v, 42, desc(list.size(), 0));                  // sqlState empty
  put(v, 46, desc(list.size(), 2));                  // sqlMessage "q"
  append(v, cat({list, B({0x00, 0x71})}));
  return v;
}

// Version 1, partitions 0 on "h0" and 7 on "host7".
Bytes partitionList() {
  // After the two-byte version come entries of a four-byte partition number and a host name. The
  // list holds no count, so its reader has to be given one.
  return cat({B({0x00, 0x01}), B({0, 0, 0, 0}), item(B({0x00, 0x68, 0x00, 0x30})), B({0, 0, 0, 7}),
              item(B({0x00, 0x68, 0x00, 0x6F, 0x00, 0x73, 0x00, 0x74, 0x00, 0x37}))});
}

// One parser copies the raw list into the caller's buffer, and a second turns that copy into
// entries. cap goes in as the buffer size and comes out as the list size. One byte too few gives
// 151 with the needed size in cap, so repeating the same call succeeds once the buffer is that
// large.
TEST(IccuQueryVerbs, RlxReplyWithItsPartitionsAndTheRetry) {
  const Bytes list = partitionList();
  const Bytes v = rlxResp(2, list);
  std::vector<uint8_t> buf(list.size());
  uint32_t cap = static_cast<uint32_t>(list.size()) - 1;
  auto r = std::make_unique<icQryRlxReply>();
  EXPECT_EQ(iccuUnpackQryRlxResp(v.data(), r.get(), &cap, buf.data()), 151);
  EXPECT_EQ(cap, list.size());
  EXPECT_EQ(r->totalDbPartitions, 2);  // the fields before the list are filled
  ASSERT_EQ(iccuUnpackQryRlxResp(v.data(), r.get(), &cap, buf.data()), 0);
  EXPECT_EQ(r->isMultiPartition, 1);
  EXPECT_EQ(r->isCatPartition, 0);
  EXPECT_EQ(r->totalDbHosts, 2);
  EXPECT_EQ(r->totalHostPartitions, 3);
  EXPECT_EQ(r->isDbExitEnabled, 1);
  EXPECT_EQ(r->agentReason, 5);
  EXPECT_EQ(r->sqlCode, 100);
  EXPECT_EQ(std::u16string(r->sqlMessage), u"q");
  ListOwner parts;
  ASSERT_EQ(iccuUnpackDbPartitionList(buf.data(), cap, 2, parts.list), 0);
  auto got = entries<icDbPartition>(parts.list);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->partitionNumber, 0);
  EXPECT_EQ(std::u16string(got[0]->hostName), u"h0");
  EXPECT_EQ(got[1]->partitionNumber, 7);
  EXPECT_EQ(std::u16string(got[1]->hostName), u"host7");
}

// A reply without partitions is valid and sets cap to 0, but the list parser needs the two version
// bytes even for a count of 0. A caller that passes the empty list on gets 113.
TEST(IccuQueryVerbs, EmptyPartitionListParsesButCarriesNoVersion) {
  const Bytes v = rlxResp(0, Bytes());
  uint32_t cap = 64;
  uint8_t buf[64];
  auto r = std::make_unique<icQryRlxReply>();
  ASSERT_EQ(iccuUnpackQryRlxResp(v.data(), r.get(), &cap, buf), 0);
  EXPECT_EQ(cap, 0u);
  ListOwner parts;
  EXPECT_EQ(iccuUnpackDbPartitionList(buf, cap, 0, parts.list), 113);
  const Bytes versionOnly = B({0x00, 0x01});
  EXPECT_EQ(iccuUnpackDbPartitionList(versionOnly.data(), 2, 0, parts.list), 0);
  // Three of the four bytes of a partition number follow the version; the entry is refused and
  // nothing is added to the list.
  const Bytes partitionShort = B({0x00, 0x01, 0x00, 0x00, 0x00});  // half a number
  EXPECT_EQ(iccuUnpackDbPartitionList(partitionShort.data(), 5, 1, parts.list), 113);
  EXPECT_EQ(parts.list->count(parts.list), 0);
}

// icQryCfgFSResp with numFS 2 and numRawLV 1.
Bytes cfgFsResp(const Bytes& list) {
  // The list starts at offset 4, after "f" and "p", and both SQL texts are empty at its end, 4 +
  // list.size().
  Bytes v = extVerb(0x1B800, 82, 0);
  put(v, 14, desc(0, 2));                // fileName "f"
  put(v, 18, {0, 0, 0, 1});              // fileChkSum
  put(v, 22, {0, 0, 0, 1, 0, 0, 0, 2});  // numRawLV 1, numFS 2
  put(v, 30, {0, 0, 0, 4, 0, 0, 0, 8});  // fsBitMap, vmBitMap
  put(v, 38, desc(2, 2));                // appPath "p"
  put(v, 42, desc(4, 0));                // appLogPath empty
  put(v, 46, desc(4, list.size()));      // appFsList
  put(v, 50, {0x00, 0x06, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFF});  // agentRC, reason, sqlCode -1
  put(v, 58, desc(4 + list.size(), 0));  // sqlState
  put(v, 62, desc(4 + list.size(), 0));  // sqlMessage
  append(v, cat({B({0x00, 0x66, 0x00, 0x70}), list}));
  return v;
}

// Version 1; "/a" of 2^32 + 5 bytes, "/b" of 0 (eight zero bytes), "lv" of 9.
Bytes appFsList() {
  // An entry is an eight-byte size and a name. The first size has 1 in its high half and 5 in its
  // low half, so a 32-bit read would lose the 2^32. Nothing in the list marks where the file
  // systems end and the raw volume begins.
  return cat({B({0x00, 0x01}), B({0, 0, 0, 1, 0, 0, 0, 5}), item(B({0x00, 0x2F, 0x00, 0x61})),
              B({0, 0, 0, 0, 0, 0, 0, 0}), item(B({0x00, 0x2F, 0x00, 0x62})),
              B({0, 0, 0, 0, 0, 0, 0, 9}), item(B({0x00, 0x6C, 0x00, 0x76}))});
}

TEST(IccuQueryVerbs, CfgFsReplyWithThreeFileSystemsInOrder) {
  const Bytes list = appFsList();
  const Bytes v = cfgFsResp(list);
  std::vector<uint8_t> buf(list.size());
  uint32_t cap = static_cast<uint32_t>(list.size());
  auto r = std::make_unique<icQryCfgFSReply>();
  ASSERT_EQ(iccuUnpackQryCfgFSResp(v.data(), r.get(), &cap, buf.data()), 0);
  EXPECT_EQ(std::u16string(r->fileName), u"f");
  EXPECT_EQ(r->numRawLV, 1);
  EXPECT_EQ(r->numFS, 2);
  EXPECT_EQ(r->vmBitMap, 8);
  EXPECT_EQ(std::u16string(r->appPath), u"p");
  EXPECT_EQ(r->agentReason, 7);
  EXPECT_EQ(r->sqlCode, -1);
  ListOwner fss;
  // The count is numFS + numRawLV, 2 + 1, because both kinds share one list.
  ASSERT_EQ(iccuUnpackAppFsList(buf.data(), cap, 3, fss.list), 0);
  auto got = entries<icAppFs>(fss.list);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]->appFsSize, (uint64_t{1} << 32) + 5);
  EXPECT_EQ(std::u16string(got[0]->appFsName), u"/a");
  EXPECT_EQ(got[1]->appFsSize, 0u);  // what the byte-order codec reads from zero bytes
  EXPECT_EQ(std::u16string(got[2]->appFsName), u"lv");

  // The same retry rule as for the partitions: 151, with the needed size in place of the 4.
  uint32_t small = 4;
  EXPECT_EQ(iccuUnpackQryCfgFSResp(v.data(), r.get(), &small, buf.data()), 151);
  EXPECT_EQ(small, list.size());
  ListOwner more;
  EXPECT_EQ(iccuUnpackAppFsList(buf.data(), cap, 4, more.list), 113);  // a count beyond the list
  // Version 2 is refused; the lists accepted above carry version 1.
  const Bytes v2 = cat({B({0x00, 0x02}), Bytes(10, 0)});
  EXPECT_EQ(iccuUnpackAppFsList(v2.data(), v2.size(), 1, more.list), 113);
}

TEST(IccuQueryVerbs, CfgHwReply) {
  Bytes v = extVerb(0x1B900, 56, 0);
  put(v, 14, desc(0, 0));                    // fileName empty
  put(v, 18, {0, 0, 0, 2});                  // fileChkSum
  put(v, 22, {0x01, 0x00, 0x00, 0x03});      // isLogOverLap, isAppOverLap, hwType
  put(v, 26, desc(0, 4));                    // hwVersion "v1"
  put(v, 30, desc(4, 40));                   // multiPathVers: 20 characters fit
  put(v, 34, {0x00, 0x09});                  // agentRC
  put(v, 36, desc(44, 2));                   // hdwMessage "x"
  append(v, cat({B({0x00, 0x76, 0x00, 0x31}), ucsAs(20), B({0x00, 0x78})}));
  auto r = std::make_unique<icQryCfgHWReply>();
  ASSERT_EQ(iccuUnpackQryCfgHWResp(v.data(), r.get()), 0);
  EXPECT_EQ(r->isLogOverLap, 1);
  EXPECT_EQ(r->hwType, 3);
  EXPECT_EQ(std::u16string(r->hwVersion), u"v1");
  EXPECT_EQ(std::u16string(r->multiPathVers).size(), 20u);
  EXPECT_EQ(r->agentRC, 9);
  EXPECT_EQ(std::u16string(r->hdwMessage), u"x");
  // The texts hold 4 + 40 + 2 = 46 bytes, and 4 + 42 is 46 as well, so the longer text still ends
  // inside the verb. It is the limit of 20 characters that refuses it.
  put(v, 30, desc(4, 42));  // 21 characters
  auto bad = std::make_unique<icQryCfgHWReply>();
  EXPECT_EQ(iccuUnpackQryCfgHWResp(v.data(), bad.get()), 113);
}

}  // namespace
