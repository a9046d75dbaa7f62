// The perform-action verb and its replies against hand-worked bytes, with
// the list forms they carry: the buffer-too-small answer and its retry,
// version and count checks, items longer than their entries, and running
// out of memory half-way through a list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "c2c_bytes.h"
#include "common/util/mem.h"
#include "session/c2c/iccu_action_verbs.h"
#include "session/c2c/iccu_lists.h"

namespace {

using namespace c2ctest;

TEST(IccuActionVerbs, PerformActionLayouts) {
  struct Case {
    const char* what;
    const char16_t* fileName;
    Bytes data;
    Bytes want;
  };
  Bytes noData = extVerb(0x1BA00, 44, 48);
  put(noData, 12, {0x00, 0x01, 0x01, 0x0B});  // verbVersion 1, appType 1, actionType 11
  put(noData, 20, desc(0, 4));               // fileName (0, 4); actionTypeData stays (0, 0)
  put(noData, 24, {0x01, 0x02, 0x03, 0x04});  // fileChkSum
  put(noData, 44, {0x00, 0x61, 0x00, 0x62});  // "ab"

  Bytes noName = extVerb(0x1BA00, 44, 47);
  put(noName, 12, {0x00, 0x01, 0x01, 0x0B});
  put(noName, 16, desc(0, 3));  // actionTypeData at data offset 0
  put(noName, 24, {0x01, 0x02, 0x03, 0x04});
  put(noName, 44, {0x07, 0x08, 0x09});

  Bytes both = extVerb(0x1BA00, 44, 49);
  put(both, 12, {0x00, 0x01, 0x01, 0x0B});
  put(both, 16, desc(4, 1));  // behind the file name
  put(both, 20, desc(0, 4));
  put(both, 24, {0x01, 0x02, 0x03, 0x04});
  put(both, 44, {0x00, 0x61, 0x00, 0x62, 0x05});

  const Case cases[] = {
      {"no data", u"ab", {}, noData},
      {"empty file name", u"", B({7, 8, 9}), noName},
      {"name and data", u"ab", B({5}), both},
  };
  for (const auto& c : cases) {
    Bytes buf = verbBuffer();
    ASSERT_EQ(iccuPackPerformAction(buf.data(), 1, 11, c.fileName, 0x01020304,
                                    static_cast<uint32_t>(c.data.size()),
                                    c.data.empty() ? nullptr : c.data.data()),
              0)
        << c.what;
    EXPECT_EQ(first(buf, c.want.size()), c.want) << c.what << dump(first(buf, c.want.size()));
  }
  EXPECT_EQ(iccuPackPerformAction(nullptr, 1, 11, u"ab", 0, 0, nullptr), 113);
}

// icPerformActionResp: fileName "F", fileChkSum 7, agentRC -1, agentErrMsg "err".
Bytes actionResp(int version) {
  Bytes v = extVerb(0x1BB00, 44, 0);
  put(v, 12, {0x00, version});
  put(v, 14, desc(0, 2));                  // fileName
  put(v, 18, {0x00, 0x00, 0x00, 0x07});    // fileChkSum
  put(v, 22, {0xFF, 0xFF});                // agentRC
  put(v, 24, desc(2, 6));                  // agentErrMsg
  append(v, B({0x00, 0x46, 0x00, 0x65, 0x00, 0x72, 0x00, 0x72}));
  return v;
}

TEST(IccuActionVerbs, GenericReplyChecksKindAndVersion) {
  auto r = std::make_unique<icActionReply>();
  ASSERT_EQ(iccuUnpackPerformActionResp(actionResp(1).data(), r.get()), 0);
  EXPECT_EQ(std::u16string(r->fileName), u"F");
  EXPECT_EQ(r->fileChkSum, 7);
  EXPECT_EQ(r->agentRC, -1);
  EXPECT_EQ(std::u16string(r->agentErrMsg), u"err");

  Bytes other = actionResp(1);
  put(other, 4, {0x00, 0x01, 0xBF, 0x00});
  auto bad = std::make_unique<icActionReply>();
  EXPECT_EQ(iccuUnpackPerformActionResp(actionResp(2).data(), bad.get()), 113);
  EXPECT_EQ(iccuUnpackPerformActionResp(other.data(), bad.get()), 113);
  EXPECT_EQ(iccuUnpackPerformActionResp(nullptr, bad.get()), 113);
  EXPECT_EQ(bad->fileChkSum, 0);
}

TEST(IccuActionVerbs, InitSnapReply) {
  Bytes v = extVerb(0x1BE00, 48, 0);
  put(v, 12, {0x00, 0x01});
  put(v, 14, desc(0, 2));                // fileName "S"
  put(v, 18, {0x00, 0x00, 0x01, 0x00});  // fileChkSum 256
  put(v, 22, {0x00, 0x00, 0x00, 0x2A});  // snapHandle 42
  put(v, 26, {0x00, 0x05});              // agentRC
  put(v, 28, desc(2, 0));                // agentErrMsg empty
  append(v, B({0x00, 0x53}));
  auto r = std::make_unique<icInitSnapReply>();
  ASSERT_EQ(iccuUnpackInitSnapResp(v.data(), r.get()), 0);
  EXPECT_EQ(std::u16string(r->fileName), u"S");
  EXPECT_EQ(r->fileChkSum, 256);
  EXPECT_EQ(r->snapHandle, 42);
  EXPECT_EQ(r->agentRC, 5);
  EXPECT_EQ(r->agentErrMsg[0], 0);
  put(v, 12, {0x00, 0x02});
  EXPECT_EQ(iccuUnpackInitSnapResp(v.data(), r.get()), 113);
}

// icPerformActionRlxResp with a version of 2, which its parser does not read.
Bytes rlxResp(const Bytes& sqlState) {
  Bytes v = extVerb(0x1BC00, 54, 0);
  put(v, 12, {0x00, 0x02});
  put(v, 14, desc(0, 2));                // fileName "R"
  put(v, 18, {0x00, 0x00, 0x00, 0x09});  // fileChkSum
  put(v, 22, {0x00, 0x03, 0x00, 0x04});  // agentRC, agentReason
  put(v, 26, {0xFF, 0xFF, 0xFE, 0xD4});  // sqlCode -300
  put(v, 30, desc(2, sqlState.size()));  // sqlState
  put(v, 34, desc(2 + sqlState.size(), 4));  // sqlMessage "no"
  append(v, cat({B({0x00, 0x52}), sqlState, B({0x00, 0x6E, 0x00, 0x6F})}));
  return v;
}

TEST(IccuActionVerbs, RlxAndHwRepliesIgnoreTheVersion) {
  auto r = std::make_unique<icActionRlxReply>();
  const Bytes state = B({0x00, 0x34, 0x00, 0x32, 0x00, 0x37, 0x00, 0x30, 0x00, 0x34});  // "42704"
  ASSERT_EQ(iccuUnpackPerformActionRlxResp(rlxResp(state).data(), r.get()), 0);
  EXPECT_EQ(std::u16string(r->fileName), u"R");
  EXPECT_EQ(r->agentRC, 3);
  EXPECT_EQ(r->agentReason, 4);
  EXPECT_EQ(r->sqlCode, -300);
  EXPECT_EQ(std::u16string(r->sqlState), u"42704");
  EXPECT_EQ(std::u16string(r->sqlMessage), u"no");
  auto bad = std::make_unique<icActionRlxReply>();
  EXPECT_EQ(iccuUnpackPerformActionRlxResp(rlxResp(ucsAs(6)).data(), bad.get()), 113);
  EXPECT_EQ(bad->sqlCode, 0);

  Bytes hw = extVerb(0x1BF00, 48, 0);
  put(hw, 12, {0x00, 0x02});
  put(hw, 14, desc(0, 0));                           // fileName empty
  put(hw, 18, {0x00, 0x00, 0x00, 0x01});             // fileChkSum
  put(hw, 22, {0x00, 0x02, 0x00, 0x03, 0x00, 0x04});  // hwType, agentRC, agentReason
  put(hw, 28, desc(0, 2));                           // hwMessage "h"
  append(hw, B({0x00, 0x68}));
  auto h = std::make_unique<icActionHwReply>();
  ASSERT_EQ(iccuUnpackPerformActionHwResp(hw.data(), h.get()), 0);
  EXPECT_EQ(h->hwType, 2);
  EXPECT_EQ(h->agentReason, 4);
  EXPECT_EQ(std::u16string(h->hwMessage), u"h");
  // Another kind: 0, nothing filled.
  auto untouched = std::make_unique<icActionHwReply>();
  EXPECT_EQ(iccuUnpackPerformActionHwResp(actionResp(1).data(), untouched.get()), 0);
  EXPECT_EQ(untouched->fileChkSum, 0);
  EXPECT_EQ(iccuUnpackPerformActionHwResp(nullptr, untouched.get()), 113);
}

// Changed-volume list: version 1, entries of two items.
Bytes volumeList(std::initializer_list<std::pair<Bytes, Bytes>> volumes, int version = 1) {
  Bytes out = B({0x00, version});
  for (const auto& v : volumes) out = cat({out, item(v.first), item(v.second)});
  return out;
}
// One log-path entry: u32 LE flag, 8,193 UTF-16LE units.
Bytes logEntry(uint32_t flag, const Bytes& pathLE) {
  Bytes e(16390, 0);
  put(e, 0, {static_cast<int>(flag & 0xFF), 0, 0, 0});
  put(e, 4, pathLE);
  return e;
}

// icPerformActionVmResp with one changed logical volume ("vg", "lv1"), no
// physical volume and one log path ("C:\l", overlapped).
Bytes vmResp() {
  const Bytes lv = volumeList({{B({0x00, 0x76, 0x00, 0x67}), B({0x00, 0x6C, 0x00, 0x76, 0x00, 0x31})}});
  const Bytes logs = cat({B({0x00, 0x01}),
                          logEntry(1, B({0x43, 0x00, 0x3A, 0x00, 0x5C, 0x00, 0x6C, 0x00}))});
  Bytes v = extVerb(0x1C000, 54, 0);
  put(v, 12, {0x00, 0x01});
  put(v, 14, desc(0, 2));                // fileName "V"
  put(v, 18, {0x00, 0x00, 0x00, 0x03});  // fileChkSum
  put(v, 22, {0x00, 0x00, 0x00, 0x01});  // agentRC, agentReason
  put(v, 26, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1});  // lvChgList 1, pvChgList 0, dbLogList 1
  put(v, 38, desc(2, 2));                // vmMessage "m"
  put(v, 42, desc(4, lv.size()));        // chgLvNames
  put(v, 46, desc(4 + lv.size(), 0));    // chgPvNames empty
  put(v, 50, desc(4 + lv.size(), logs.size()));  // dbLogPath
  append(v, cat({B({0x00, 0x56, 0x00, 0x6D}), lv, logs}));
  return v;
}

TEST(IccuActionVerbs, VmReplyListsAndTheRetryWithTheLengthNeeded) {
  const Bytes v = vmResp();
  const uint32_t lvLen = 2 + 2 + 4 + 2 + 6;  // version, item "vg", item "lv1"
  const uint32_t logLen = 2 + 16390;
  std::vector<uint8_t> lv(lvLen), pv(16), log(logLen - 1);
  uint32_t lvCap = lvLen, pvCap = 16, logCap = logLen - 1;
  auto r = std::make_unique<icActionVmReply>();
  // The log list is one byte longer than its buffer: 151 and the length needed.
  EXPECT_EQ(iccuUnpackPerformActionVmResp(v.data(), r.get(), lv.data(), &lvCap, pv.data(), &pvCap,
                                          log.data(), &logCap),
            151);
  EXPECT_EQ(logCap, logLen);
  EXPECT_EQ(lvCap, lvLen);  // lists before it were taken
  EXPECT_EQ(pvCap, 0u);
  EXPECT_EQ(std::u16string(r->fileName), u"V");  // so were the fields

  log.resize(logCap);
  lvCap = lvLen;
  pvCap = 16;
  ASSERT_EQ(iccuUnpackPerformActionVmResp(v.data(), r.get(), lv.data(), &lvCap, pv.data(), &pvCap,
                                          log.data(), &logCap),
            0);
  EXPECT_EQ(logCap, logLen);
  EXPECT_EQ(r->lvChgList, 1);
  EXPECT_EQ(r->pvChgList, 0);
  EXPECT_EQ(r->dbLogList, 1);
  EXPECT_EQ(r->agentReason, 1);
  EXPECT_EQ(std::u16string(r->vmMessage), u"m");

  ListOwner lvs, logs;
  ASSERT_EQ(iccuUnPackChgedVolList(lv.data(), lvCap, 1, lvs.list), 0);
  auto vols = entries<icChangedVolume>(lvs.list);
  ASSERT_EQ(vols.size(), 1u);
  EXPECT_EQ(std::u16string(vols[0]->volumeGroupName), u"vg");
  EXPECT_EQ(std::u16string(vols[0]->changedVolumeName), u"lv1");
  ASSERT_EQ(iccuUnpackDbLogPathList(log.data(), logCap, 1, logs.list), 0);
  auto paths = entries<icLogPath>(logs.list);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0]->isOverlapped, 1u);
  EXPECT_EQ(std::u16string(paths[0]->logPath), u"C:\\l");

  // A list exactly the size of its buffer fits.
  uint32_t lvExact = lvLen, pvNone = 0, logExact = logLen;
  EXPECT_EQ(iccuUnpackPerformActionVmResp(v.data(), r.get(), lv.data(), &lvExact, pv.data(),
                                          &pvNone, log.data(), &logExact),
            0);
  EXPECT_EQ(pvNone, 0u);
}

// icPerformActionLunResp with three source LUNs of 10, 20 and 30 characters.
Bytes lunResp() {
  const Bytes luns = cat({item(ucsAs(10)), item(ucsAs(20)), item(ucsAs(30))});
  Bytes v = extVerb(0x1BD00, 42, 0);
  put(v, 12, {0x00, 0x07});              // verbVersion not read
  put(v, 14, desc(0, luns.size()));      // srcLunList
  put(v, 18, desc(luns.size(), 2));      // fileName "L"
  put(v, 22, {0x00, 0x00, 0x00, 0x0B});  // fileChkSum
  append(v, cat({luns, B({0x00, 0x4C})}));
  return v;
}

TEST(IccuActionVerbs, LunReplyAndItsListInOrder) {
  const Bytes v = lunResp();
  const uint32_t len = 3 * 2 + 2 * (10 + 20 + 30);
  std::vector<uint8_t> buf(len);
  uint32_t cap = len - 1;
  auto r = std::make_unique<icActionLunReply>();
  EXPECT_EQ(iccuUnpackPerformActionLunResp(v.data(), r.get(), buf.data(), &cap), 151);
  EXPECT_EQ(cap, len);
  ASSERT_EQ(iccuUnpackPerformActionLunResp(v.data(), r.get(), buf.data(), &cap), 0);
  EXPECT_EQ(std::u16string(r->fileName), u"L");
  EXPECT_EQ(r->fileChkSum, 11);
  ListOwner luns;
  ASSERT_EQ(iccuUnpackSourceLunList(buf.data(), cap, luns.list), 0);
  auto got = entries<icSourceLun>(luns.list);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::u16string(got[0]->name).size(), 10u);
  EXPECT_EQ(std::u16string(got[1]->name).size(), 20u);
  EXPECT_EQ(std::u16string(got[2]->name).size(), 30u);
}

TEST(IccuActionVerbs, HostileListsAreRefusedBeforeTheyAreCopied) {
  const Bytes vg = B({0x00, 0x76});
  struct Case {
    const char* what;
    Bytes list;
    uint32_t count;
    size_t appended;  // entries in the list afterwards
  };
  Bytes runsPast = volumeList({{vg, vg}});
  runsPast[runsPast.size() - 3] = 0x09;  // the second item claims 9 bytes
  const Case cases[] = {
      {"version 2", volumeList({{vg, vg}}, 2), 1, 0},
      {"no version", Bytes(), 0, 0},
      {"count beyond the list", volumeList({{vg, vg}}), 3, 0},
      {"huge count", volumeList({{vg, vg}}), 0x80000000u, 0},
      {"item running past the list", runsPast, 1, 0},
      {"name of 256 characters", volumeList({{vg, vg}, {ucsAs(256), vg}}), 2, 1},
      {"second name over 255", volumeList({{vg, ucsAs(256)}}), 1, 0},
  };
  for (const auto& c : cases) {
    ListOwner l;
    EXPECT_EQ(iccuUnPackChgedVolList(c.list.data(), c.list.size(), c.count, l.list), 113) << c.what;
    EXPECT_EQ(l.list->count(l.list), static_cast<int32_t>(c.appended)) << c.what;
  }
  ListOwner fits;
  const Bytes longest = volumeList({{ucsAs(255), ucsAs(255)}});
  EXPECT_EQ(iccuUnPackChgedVolList(longest.data(), longest.size(), 1, fits.list), 0);

  // Log paths: an entry without a terminator, a short entry.
  Bytes unterminated = cat({B({0x00, 0x01}), Bytes(16390, 0x41)});
  Bytes shortEntry = cat({B({0x00, 0x01}), Bytes(16389, 0)});
  for (const Bytes& l : {unterminated, shortEntry}) {
    ListOwner o;
    EXPECT_EQ(iccuUnpackDbLogPathList(l.data(), l.size(), 1, o.list), 113);
    EXPECT_EQ(o.list->count(o.list), 0);
  }
  // Source LUNs: 99 characters fit, 100 do not; a truncated item.
  const Bytes lun99 = item(ucsAs(99)), lun100 = item(ucsAs(100));
  ListOwner ok, tooLong, truncated;
  EXPECT_EQ(iccuUnpackSourceLunList(lun99.data(), lun99.size(), ok.list), 0);
  EXPECT_EQ(iccuUnpackSourceLunList(lun100.data(), lun100.size(), tooLong.list), 113);
  EXPECT_EQ(iccuUnpackSourceLunList(lun99.data(), lun99.size() - 1, truncated.list), 113);
  EXPECT_EQ(tooLong.list->count(tooLong.list), 0);
  // An item read: consumed is the length plus 2, and a lone length byte is refused.
  qsChar out[4];
  size_t consumed = 0;
  const Bytes two = item(B({0x00, 0x61}));
  EXPECT_EQ(iccuUnpackItemText(two.data(), two.size(), &consumed, out, 4), 0);
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(iccuUnpackItemText(two.data(), 1, &consumed, out, 4), 113);
}

// The tracked allocator's raw allocations fail after a budget.
int gAllocsLeft = 0;
void* budgetAlloc(size_t n) { return gAllocsLeft-- > 0 ? std::malloc(n) : nullptr; }
void* budgetCalloc(size_t c, size_t n) { return gAllocsLeft-- > 0 ? std::calloc(c, n) : nullptr; }
void* plainRealloc(void* p, size_t n) { return std::realloc(p, n); }
void plainFree(void* p) { std::free(p); }

TEST(IccuActionVerbs, OutOfMemoryKeepsTheEntriesAppendedSoFar) {
  const Bytes vg = B({0x00, 0x76});
  const Bytes list = volumeList({{vg, vg}, {vg, vg}, {vg, vg}});
  const MemRawAllocator failing = {budgetAlloc, budgetCalloc, plainRealloc, plainFree};
  ListOwner l;
  gAllocsLeft = 3;  // the first entry and its node, then the second entry
  memSetRawAllocator(&failing);
  const int rc = iccuUnPackChgedVolList(list.data(), list.size(), 3, l.list);
  memSetRawAllocator(nullptr);
  EXPECT_EQ(rc, 102);
  EXPECT_EQ(l.list->count(l.list), 1);
}

}  // namespace
