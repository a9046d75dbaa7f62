/*
 * Pins the virtual-table positions of SharedUtil and ClientUtil, then checks what a ClientUtil
 * object holds and forwards. The slot test needs no object: it turns pointers to members into
 * table entries and compares them with numbers written by hand. The settings tests set the global
 * flags first and construct the object afterwards, because construction copies the flags and later
 * changes stay unseen until loadSettings. The last test calls through a SharedUtil pointer, so
 * those calls go through the pinned table.
 */
#include "common/util/client_util.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "common/trace/trace.h"
#include "platform/pi_registry.h"

namespace {

// The virtual-table entry a pointer to a virtual member names (the
// Itanium C++ ABI keeps 1 + the entry's byte offset in the pointer).
template <typename PMF>
long entryOf(PMF pmf) {
  // Mirrors the two words of a member pointer; adj is not used. The assertion stops the build
  // where member pointers have another size, since the copy below would then be wrong.
  struct Raw { uintptr_t ptr; ptrdiff_t adj; } raw;
  static_assert(sizeof(pmf) == sizeof(raw));
  std::memcpy(&raw, &pmf, sizeof(raw));
  // With 8-byte pointers, a member at byte offset 16 is kept as 17, and (17 - 1) / 8 gives entry
  // 2, which is slot 1. This holds for virtual members only; a non-virtual one keeps its address
  // there.
  return static_cast<long>((raw.ptr - 1) / sizeof(void*));
}

// The destructor is slot 0 and takes two entries (complete and deleting
// destructor), so slot k > 0 sits at entry k + 1.
TEST(ClientUtilTest, SlotsKeepTheirFixedPositions) {
  using S = SharedUtil;
  using C = ClientUtil;
  // Each cast picks one overload, so swapping two overloads in the class fails here even though
  // callers still compile. Some slots, such as 6 and 7, have no row, but a virtual inserted before
  // them still shifts the later rows. The ClientUtil rows go on at 77 directly after slot 76, so a
  // virtual appended to SharedUtil moves them too.
  struct Slot { long entry; int slot; } slots[] = {
      {entryOf(static_cast<char* (S::*)(char*, const char*)>(&S::strCpy)), 1},
      {entryOf(static_cast<char* (S::*)(char*, const qsChar*)>(&S::strCpy)), 2},
      {entryOf(static_cast<qsChar* (S::*)(qsChar*, const char*)>(&S::strCpy)), 3},
      {entryOf(static_cast<qsChar* (S::*)(qsChar*, const qsChar*)>(&S::strCpy)), 4},
      {entryOf(static_cast<char* (S::*)(char*, const char*, size_t)>(&S::strnCpy)), 5},
      {entryOf(static_cast<qsChar* (S::*)(qsChar*, const qsChar*, size_t)>(&S::strnCpy)), 8},
      {entryOf(static_cast<char* (S::*)(char*, const char*)>(&S::strCat)), 9},
      {entryOf(static_cast<qsChar* (S::*)(qsChar*, const qsChar*)>(&S::strCat)), 12},
      {entryOf(static_cast<char* (S::*)(const char*, int)>(&S::strChr)), 13},
      {entryOf(static_cast<qsChar* (S::*)(const qsChar*, qsChar)>(&S::strRChr)), 16},
      {entryOf(static_cast<int (S::*)(const char*, const char*)>(&S::strCmp)), 17},
      {entryOf(static_cast<int (S::*)(const qsChar*, const qsChar*)>(&S::striCmp)), 24},
      {entryOf(static_cast<int (S::*)(const char*, const char*, size_t)>(&S::strnCmp)), 25},
      {entryOf(static_cast<int (S::*)(const qsChar*, const qsChar*, size_t)>(&S::strnCmp)), 27},
      {entryOf(static_cast<qsChar* (S::*)(const qsChar*, const qsChar*)>(&S::strStr)), 29},
      {entryOf(static_cast<qsChar* (S::*)(const qsChar*, const qsChar*)>(&S::strDupTo)), 30},
      {entryOf(static_cast<char* (S::*)(const char*, const char*)>(&S::strDupTo)), 33},
      {entryOf(static_cast<size_t (S::*)(const char*)>(&S::strLen)), 34},
      {entryOf(&S::strByteLen), 37},
      {entryOf(static_cast<char* (S::*)(char*, size_t)>(&S::strnUpr)), 40},
      {entryOf(static_cast<qsChar* (S::*)(qsChar*)>(&S::strLwr)), 43},
      {entryOf(static_cast<int (S::*)(const char*)>(&S::toInt)), 44},
      {entryOf(static_cast<uint32_t (S::*)(const char*, char**, int)>(&S::strToUL)), 46},
      {entryOf(static_cast<uint64_t (S::*)(const qsChar*, qsChar**, int)>(&S::strToUI64)), 51},
      {entryOf(static_cast<double (S::*)(const qsChar*)>(&S::toDouble)), 53},
      {entryOf(static_cast<qsChar* (S::*)(qsChar*, const qsChar*)>(&S::strTok)), 55},
      {entryOf(&S::memAlloc), 56}, {entryOf(&S::memFree), 57}, {entryOf(&S::memCalloc), 58},
      {entryOf(&S::loadSettings), 59}, {entryOf(&S::printError), 60},
      {entryOf(&S::trVPrintfW), 63}, {entryOf(&S::nlErrorLogWriteW), 64},
      {entryOf(&S::msgTextW), 66}, {entryOf(&S::msgPrintTo), 69}, {entryOf(&S::cmdExecute), 70},
      {entryOf(&S::mutexInit), 71}, {entryOf(&S::mutexUnlock), 74},
      {entryOf(&S::createPlugin), 75}, {entryOf(&S::deletePlugin), 76},
      {entryOf(&C::piIsTypeAvailable), 77}, {entryOf(&C::newHdwObject), 78},
      {entryOf(&C::hdwPerformAction), 83}, {entryOf(&C::createPluginBySubtype), 84},
  };
  for (const Slot& s : slots) EXPECT_EQ(s.entry, s.slot + 1) << "slot " << s.slot;
}

class ClientUtilSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    trClearFlags();
    trClearTestFlags();
  }
};

TEST_F(ClientUtilSettingsTest, TraceBlockHoldsOnlyTheNamedFlagsThatAreOn) {
  // The loop below expects 0 from every entry but one, so flags left on by an earlier test must go
  // first.
  trClearFlags();
  TR_VSS = 1;
  TR_GENERAL = 1;  // not one of the block's flags
  ClientUtil util;
  for (int i = 0; i < static_cast<int>(kCuTraceBlockSize); ++i)
    EXPECT_EQ(util.traceFlag(i), i == CU_TR_VSS ? 1 : 0) << i;
  TR_VSS = 0;
  TR_RLX = 1;
  EXPECT_EQ(util.traceFlag(CU_TR_VSS), 1);  // a snapshot until reloaded
  // The reload has to clear as well as set: CU_TR_VSS returns to 0 while CU_TR_RLX becomes 1.
  EXPECT_EQ(util.loadSettings(), 0);
  EXPECT_EQ(util.traceFlag(CU_TR_VSS), 0);
  EXPECT_EQ(util.traceFlag(CU_TR_RLX), 1);
}

TEST_F(ClientUtilSettingsTest, TestBlockCopiesSetByteAndValueOfTheNamedFlags) {
  // Must come before the object is constructed. A name may carry a value after a colon; NASOFS has
  // none, so it counts as set with value 0.
  ASSERT_EQ(trSetTestFlags("SNAPSHOTCACHESIZEOVERRIDE:500 NASOFS"), 0);
  ClientUtil util;
  struct { int entry; uint8_t set; int32_t value; } want[] = {
      {CU_TF_SNAPSHOTCACHESIZEOVERRIDE, 1, 500}, {CU_TF_NASOFS, 1, 0}, {CU_TF_LVSADEBUG, 0, 0},
      {0, 0, 0}, {6, 0, 0}, {49, 0, 0},
  };
  for (const auto& w : want) {
    // Start values that no row expects, so testFlag must write both outputs even where the answer
    // is zero.
    uint8_t set = 9;
    int32_t value = -1;
    util.testFlag(w.entry, &set, &value);
    EXPECT_EQ(set, w.set) << w.entry;
    EXPECT_EQ(value, w.value) << w.entry;
  }
}

TEST_F(ClientUtilSettingsTest, WorkAreaIsZeroedAndTextsStayInTheirParts) {
  ClientUtil util;
  ASSERT_NE(util.workArea(), nullptr);
  for (size_t i = 0; i < kCuWorkAreaSize; ++i) ASSERT_EQ(util.workArea()[i], 0) << i;
  util.setText(CU_TEXT_ERROR_LOG, "/var/log/qelerror.log");
  // Fifty characters too many: the text is cut to kCuTextBytes - 1, which leaves room for the
  // terminating null. The other texts are read after this write, so a spill into them would show.
  util.setText(CU_TEXT_TRACE_FLAGS, std::string(kCuTextBytes + 50, 'x').c_str());
  EXPECT_EQ(util.text(CU_TEXT_ERROR_LOG), "/var/log/qelerror.log");
  EXPECT_EQ(util.text(CU_TEXT_TRACE_FLAGS).size(), kCuTextBytes - 1);
  EXPECT_EQ(util.text(CU_TEXT_SCHED_LOG), "");
  // CU_TEXT_COUNT used as an index yields an empty text.
  EXPECT_EQ(util.text(CU_TEXT_COUNT), "");
}

TEST(ClientUtilTest, ForwardsAndItsOwnSlots) {
  ClientUtil util;
  SharedUtil* s = &util;
  char narrow[32] = "abc";
  EXPECT_STREQ(s->strnUpr(narrow, 2), "ABc");
  qsChar wide[32] = {};
  s->strCpy(wide, "x1");
  EXPECT_EQ(s->strCmp(wide, u"x1"), 0);
  EXPECT_EQ(s->toInt(u"-42"), -42);
  EXPECT_DOUBLE_EQ(s->toDouble(u"2.5"), 2.5);
  s->memFree(nullptr);  // ignored, nothing logged
  // 4 x 8 is 32 bytes, so index 31 below is the last one.
  void* p = s->memCalloc(4, 8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(p)[31], 0);
  s->memFree(p);
  int rc = -5;
  // A null result pointer is accepted. With a real one, rc keeps its -5 after the failed
  // creations, so callers must test the returned pointer and not rc.
  EXPECT_EQ(s->createPlugin(PI_TYPE_SNAPSHOT, nullptr), nullptr);
  EXPECT_EQ(s->createPlugin(PI_TYPE_SNAPSHOT, &rc), nullptr);  // no registry
  EXPECT_EQ(util.createPluginBySubtype(&rc, 3), nullptr);
  EXPECT_EQ(rc, -5);
  void* obj = nullptr;
  EXPECT_EQ(util.newHdwObject(&obj, 0), 991);
  EXPECT_EQ(util.hdwOpen(obj, nullptr), 991);
}

}  // namespace
