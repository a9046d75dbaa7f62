// Snapshot volume lists: copies with and without the duplicate check, the
// refusals that leave the destination as it was, the find, the append and
// the free of a node on the stack.
#include "snapshot/snap_vol_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/util/mem.h"
#include "common/util/rc.h"

namespace {

qsChar* dup(const char16_t* s) { return s == nullptr ? nullptr : StrDup(s); }

// A heap node with the pair and a few other fields.
qlnSnapVolumeList_t* node(const char16_t* src, const char16_t* tgt) {
  auto* n = static_cast<qlnSnapVolumeList_t*>(MEM_CALLOC(1, sizeof(qlnSnapVolumeList_t)));
  n->srcVolName = dup(src);
  n->tgtVolName = dup(tgt);
  return n;
}

qlnSnapVolumeList_t* chain(std::initializer_list<std::pair<const char16_t*, const char16_t*>> pairs) {
  qlnSnapVolumeList_t* head = nullptr;
  for (const auto& p : pairs) head = snapListAppend(head, node(p.first, p.second));
  return head;
}

std::u16string str(const qsChar* s) { return s == nullptr ? u"<null>" : std::u16string(s); }
// The text for a failure message (ASCII only).
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// "src>tgt" per node, in order.
std::vector<std::u16string> pairs(const qlnSnapVolumeList_t* l) {
  std::vector<std::u16string> out;
  for (; l != nullptr; l = l->next) out.push_back(str(l->srcVolName) + u">" + str(l->tgtVolName));
  return out;
}

TEST(SnapVolList, CopyWithoutCheckGivesEqualNodesInFreshMemory) {
  qlnSnapVolumeList_t* src = chain({{u"C:", u"S1"}, {u"D:", u"S2"}, {u"C:", u"S2"}});
  src->entryType = 1;
  src->srcAltName = dup(u"\\\\?\\Volume{1}");
  src->srcInfo = dup(u"info");
  src->tgtAltName = dup(u"alt");
  src->extraName = dup(u"extra");
  src->vmpVolName = dup(u"vmp");
  src->snapshotName = dup(u"snap1");
  src->srcValue1 = 11, src->srcValue2 = 12, src->volSizeLow = 13, src->volSizeHigh = 14;
  src->tgtValue = 15, src->flags = 16, src->value3 = 17, src->value4 = 18;
  src->snapTimeLow = 19, src->snapTimeHigh = 20, src->snapType = 4;
  // The second node: an empty snapshot name keeps no time.
  src->next->snapshotName = const_cast<qsChar*>(u"");
  src->next->snapTimeLow = 7, src->next->snapTimeHigh = 8;

  qlnSnapVolumeList_t* dst = nullptr;
  ASSERT_EQ(RC_OK, CopySnapList(src, &dst, 0));
  EXPECT_EQ(pairs(dst), (std::vector<std::u16string>{u"C:>S1", u"D:>S2", u"C:>S2"}));
  const qlnSnapVolumeList_t* c = dst;
  EXPECT_NE(c->srcVolName, src->srcVolName);
  EXPECT_EQ(str(c->srcAltName), u"\\\\?\\Volume{1}");
  EXPECT_EQ(str(c->srcInfo), u"info");
  EXPECT_EQ(str(c->tgtAltName), u"alt");
  EXPECT_EQ(str(c->extraName), u"extra");
  EXPECT_EQ(str(c->vmpVolName), u"vmp");
  EXPECT_EQ(str(c->snapshotName), u"snap1");
  EXPECT_NE(c->snapshotName, src->snapshotName);
  EXPECT_EQ(c->entryType, 1);
  EXPECT_EQ(std::vector<uint32_t>({c->srcValue1, c->srcValue2, c->volSizeLow, c->volSizeHigh,
                                   c->tgtValue, c->flags, c->value3, c->value4, c->snapTimeLow,
                                   c->snapTimeHigh}),
            std::vector<uint32_t>({11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
  EXPECT_EQ(c->snapType, 0);
  EXPECT_EQ(c->next->snapshotName, nullptr);
  EXPECT_EQ(c->next->snapTimeLow, 0u);
  EXPECT_EQ(c->next->snapTimeHigh, 0u);
  EXPECT_EQ(c->next->srcAltName, nullptr);

  src->next->snapshotName = nullptr;  // the literal is not the list's to free
  FreeSnapList(src, 1);
  FreeSnapList(dst, 1);
}

// The duplicate check against a destination holding C:>S1 and D:>S2: each
// row the source pairs, the code and the destination afterwards.
TEST(SnapVolList, DuplicateCheckSkipsPairsAndRefusesHalfMatches) {
  struct Case {
    std::vector<std::pair<const char16_t*, const char16_t*>> source;
    int rc;
    std::vector<std::u16string> after;
  };
  const std::vector<std::u16string> before{u"C:>S1", u"D:>S2"};
  const Case cases[] = {
      {{{u"C:", u"S1"}}, RC_OK, before},                                       // present: skipped
      {{{u"E:", u"S3"}}, RC_OK, {u"C:>S1", u"D:>S2", u"E:>S3"}},               // new: appended
      {{{u"E:", u"S3"}, {u"E:", u"S3"}}, RC_OK, {u"C:>S1", u"D:>S2", u"E:>S3"}},  // twice: once
      {{{u"E:", u"S1"}}, RC_SNAP_LIST_CONFLICT, before},                       // target only
      {{{u"C:", u"S9"}}, RC_SNAP_LIST_CONFLICT, before},                       // source only
      {{{u"E:", u"S3"}, {u"E:", u"S4"}}, RC_SNAP_LIST_CONFLICT, before},       // half of the new
      {{{u"c:", u"s1"}}, RC_OK, {u"C:>S1", u"D:>S2", u"c:>s1"}},               // case counts
      {{{u"F:", nullptr}}, RC_OK, {u"C:>S1", u"D:>S2", u"F:><null>"}},         // no target
  };
  for (const Case& k : cases) {
    qlnSnapVolumeList_t* dst = chain({{u"C:", u"S1"}, {u"D:", u"S2"}});
    qlnSnapVolumeList_t* const head = dst;
    qlnSnapVolumeList_t* src = nullptr;
    for (const auto& p : k.source) src = snapListAppend(src, node(p.first, p.second));
    EXPECT_EQ(k.rc, CopySnapList(src, &dst, 1)) << narrow(str(k.source.back().first));
    EXPECT_EQ(dst, head);
    EXPECT_EQ(pairs(dst), k.after) << narrow(str(k.source.back().first));
    FreeSnapList(src, 1);
    FreeSnapList(dst, 1);
  }
}

TEST(SnapVolList, CopyIntoAnEmptyDestinationWithTheCheck) {
  qlnSnapVolumeList_t* src = chain({{u"C:", u"S1"}, {u"C:", u"S1"}});
  qlnSnapVolumeList_t* dst = nullptr;
  ASSERT_EQ(RC_OK, CopySnapList(src, &dst, 1));
  EXPECT_EQ(pairs(dst), std::vector<std::u16string>{u"C:>S1"});
  FreeSnapList(dst, 1);
  // A null source leaves the destination alone.
  dst = reinterpret_cast<qlnSnapVolumeList_t*>(0x1);
  EXPECT_EQ(RC_OK, CopySnapList(nullptr, &dst, 0));
  EXPECT_EQ(dst, reinterpret_cast<qlnSnapVolumeList_t*>(0x1));
  FreeSnapList(src, 1);
}

int gAllocsLeft = 0;
void* failingAlloc(size_t n) { return gAllocsLeft-- > 0 ? std::malloc(n) : nullptr; }
void* failingCalloc(size_t c, size_t n) { return gAllocsLeft-- > 0 ? std::calloc(c, n) : nullptr; }
void* plainRealloc(void* p, size_t n) { return std::realloc(p, n); }
void plainFree(void* p) { std::free(p); }

// Memory running out at any allocation of a copy: 102, nothing of the new
// chain left (the leak check of the sanitizer build sees any), the
// destination as it was.
TEST(SnapVolList, OutOfMemoryLeavesNothingAndTheDestinationUnchanged) {
  qlnSnapVolumeList_t* src = chain({{u"E:", u"S3"}, {u"F:", u"S4"}});
  src->snapshotName = dup(u"snap");
  const MemRawAllocator failing = {failingAlloc, failingCalloc, plainRealloc, plainFree};
  int failures = 0;
  for (int budget = 0; budget < 12; ++budget) {
    for (int check = 0; check < 2; ++check) {
      qlnSnapVolumeList_t* dst = chain({{u"C:", u"S1"}});
      qlnSnapVolumeList_t* const head = dst;
      gAllocsLeft = budget;
      memSetRawAllocator(&failing);
      const int rc = CopySnapList(src, &dst, check);
      memSetRawAllocator(nullptr);
      if (rc == RC_NO_MEMORY) {
        ++failures;
        EXPECT_EQ(dst, head);
        EXPECT_EQ(pairs(dst), std::vector<std::u16string>{u"C:>S1"});
      } else {
        EXPECT_EQ(rc, RC_OK);
        if (check == 0) FreeSnapList(dst == head ? nullptr : dst, 1);
      }
      FreeSnapList(head, 1);
    }
  }
  EXPECT_GT(failures, 4);
  FreeSnapList(src, 1);
}

TEST(SnapVolList, FindReportsWholeAndPartialMatches) {
  qlnSnapVolumeList_t* l = chain({{u"C:", u"S1"}, {u"D:", u"S2"}, {nullptr, u"S3"}});
  struct Case {
    const char16_t* src;
    const char16_t* tgt;
    int found, partial;
  } cases[] = {
      {u"D:", u"S2", 1, 0}, {u"D:", u"S9", 0, 1}, {u"X:", u"S1", 0, 1}, {u"d:", u"s2", 0, 0},
      {nullptr, u"S3", 0, 1},  // a null source matches nothing, the target still does
      {nullptr, nullptr, 0, 0}, {u"", u"", 0, 0},
  };
  for (const Case& k : cases) {
    qlnSnapVolumeList_t probe{};
    probe.srcVolName = const_cast<qsChar*>(k.src);
    probe.tgtVolName = const_cast<qsChar*>(k.tgt);
    int partial = -1;
    EXPECT_EQ(k.found, snapListFindNode(l, &probe, &partial)) << narrow(str(k.src)) << " " << narrow(str(k.tgt));
    EXPECT_EQ(k.partial, partial) << narrow(str(k.src)) << " " << narrow(str(k.tgt));
  }
  FreeSnapList(l, 1);
}

// The strings of a node on the stack go, an empty one too (it was
// allocated as the others; kept, it leaked), and the node stays.
TEST(SnapVolList, FreeOfAStackNodeFreesAndClearsItsStringsEmptyOnesToo) {
  qlnSnapVolumeList_t n{};
  n.srcVolName = dup(u"C:");
  n.tgtVolName = dup(u"S1");
  n.snapshotName = dup(u"snap");
  n.srcAltName = dup(u"");
  n.vmpVolName = dup(u"vmp");
  FreeSnapList(&n, 0);
  EXPECT_EQ(n.srcVolName, nullptr);
  EXPECT_EQ(n.tgtVolName, nullptr);
  EXPECT_EQ(n.snapshotName, nullptr);
  EXPECT_EQ(n.srcAltName, nullptr);
  EXPECT_EQ(n.vmpVolName, nullptr);
  FreeSnapList(nullptr, 1);
}

TEST(SnapVolList, AppendToAnEmptyHeadGivesTheTail) {
  qlnSnapVolumeList_t* tail = chain({{u"C:", u"S1"}});
  EXPECT_EQ(snapListAppend(nullptr, tail), tail);
  qlnSnapVolumeList_t* head = chain({{u"A:", u"S0"}, {u"B:", u"S9"}});
  EXPECT_EQ(snapListAppend(head, tail), head);
  EXPECT_EQ(pairs(head), (std::vector<std::u16string>{u"A:>S0", u"B:>S9", u"C:>S1"}));
  FreeSnapList(head, 1);
}

}  // namespace
