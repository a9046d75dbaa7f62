// Data containers and the repository's files: the property rules, the
// bytes of the state file and the matching list after create and update,
// reading them back, the stale-record sweep and the container definitions.
#include <gtest/gtest.h>

#include <string>

#include "common/string/str_funcs.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "diskmap/lsm_container.h"
#include "diskmap/lsm_repo_files.h"
#include "host/utf.h"
#include "support/temp_dir.h"

namespace {

// 35 unset values, the tail of a new state record.
std::string dashes(int n) {
  // Each value brings its own leading blank, so the result can follow a record's last value
  // directly; dashes(2) gives " - -".
  std::string s;
  for (int i = 0; i < n; ++i) s += " -";
  return s;
}

// Builds one node of a pair list. MEM_CALLOC zeroes it, so a null argument leaves that name null
// and next ends the chain until a test links another node. StrDup gives the node its own copies of
// the names; the tests release the whole chain with FreeSnapList.
qlnSnapVolumeList_t* pair(const char16_t* src, const char16_t* tgt, const char16_t* snap) {
  auto* n = static_cast<qlnSnapVolumeList_t*>(MEM_CALLOC(1, sizeof(qlnSnapVolumeList_t)));
  if (src != nullptr) n->srcVolName = StrDup(src);
  if (tgt != nullptr) n->tgtVolName = StrDup(tgt);
  if (snap != nullptr) n->snapshotName = StrDup(snap);
  return n;
}

// The 38 properties match the 38 values of a state record: the id is value 1, the state value 3,
// and the 35 dashes after it are values 4 to 38.
std::unique_ptr<CDataContainer> snapDc(const char16_t* id) {
  auto dc = std::make_unique<CSnapShotDC>();
  dc->initialize(id, 2, kClassSnapShotDC);
  dc->addEmptyProperties(38);
  return dc;
}

TEST(LsmDataContainer, PropertyStateAndCopyRules) {
  auto dc = snapDc(u"VSSDC_1");
  const LsmText empty = u"", v = u"x";
  // Starts at a real value, so the null expected below can only come from getProperty writing it.
  const LsmText* got = &v;
  EXPECT_EQ(dc->setProperty(10, &empty), 0);
  dc->getProperty(10, &got);
  EXPECT_EQ(got, nullptr);  // stored "-", read as none
  // Property ids count from 1 and the list from 0, so id 10 is at index 9.
  EXPECT_EQ(*dc->getPropertyList()[9].value, u"-");
  EXPECT_EQ(dc->setProperty(99, &v), 0);  // unknown id: nothing changes
  EXPECT_EQ(dc->getPropertyList().size(), 38u);
  // A state that was never set reads as -1, which keeps it apart from state 0.
  EXPECT_EQ(dc->getDcState(), -1);
  dc->setDcState(3);
  EXPECT_EQ(dc->getDcState(), 3);
  const LsmText guid = u"VSSDC_1";
  dc->setGlobalUniqueID(&guid);

  // Both pairs share the source C:, so the lookup by source has two candidates while the lookup by
  // target has one.
  qlnSnapVolumeList_t* list = pair(u"C:", u"snapA", nullptr);
  list->next = pair(u"C:", u"snapB", nullptr);
  ASSERT_EQ(dc->setMatchingList(list), 0);
  // Freed before the lookups below, which therefore depend on the container holding its own copy
  // of the pairs.
  FreeSnapList(list, 1);
  EXPECT_EQ(LsmText(dc->getTargetMatchingLun(u"C:")), u"snapA");  // the first pair
  EXPECT_EQ(LsmText(dc->getSourceMatchingLun(u"snapB")), u"C:");

  CSnapShotDC copy;
  // The copy was given neither an id nor properties, so what is checked below, down to the second
  // matching pair, has to come from the source.
  ASSERT_EQ(copy.copyDataContainer(dc.get()), 0);
  EXPECT_EQ(copy.getId(), u"VSSDC_1");
  EXPECT_EQ(copy.getClassName(), kClassSnapShotDC);
  EXPECT_EQ(copy.getDcState(), 3);
  EXPECT_EQ(*copy.getGlobalUniqueID(), u"VSSDC_1");
  EXPECT_EQ(copy.getPropertyList().size(), 38u);
  EXPECT_EQ(LsmText(copy.getMatchingList()->next->tgtVolName), u"snapB");
  // A snapshot container has no LUNs: reading the list gives null, while setting the list or a
  // unit size is answered with RC_LSM_WRONG_KIND.
  EXPECT_EQ(copy.getLunList(), nullptr);
  EXPECT_EQ(copy.setLunList(nullptr), RC_LSM_WRONG_KIND);
  EXPECT_EQ(copy.setDcUnitSize(u"L1", &v), RC_LSM_WRONG_KIND);
  CSnapShotDC none;
  EXPECT_EQ(none.copyDataContainer(nullptr), RC_LSM_NO_SOURCE);

  CLunGroup g;
  std::vector<CLun> luns{CLun(u"L1")};
  g.setLunList(&luns);
  // A unit size belongs to a LUN already in the list; an unknown LUN id is an error and is not
  // added.
  EXPECT_EQ(g.setDcUnitSize(u"L9", &v), RC_LSM_LUN_NOT_IN_CONTAINER);
  EXPECT_EQ(g.setDcUnitSize(u"L1", &v), 0);
  EXPECT_EQ(*g.getDcUnitSize(u"L1"), u"x");
}

TEST(LsmDcFile, NewRecordsUpdatesAndTheStaleSweepAsBytes) {
  qeltest::TempDir dir;
  CLsmDcFile f(dir.file("TargetSetsState"));
  LsmContainerList list;
  list.push_back(snapDc(u"VSSDC_1"));
  list.push_back(snapDc(u"VSSDC_2"));
  list.push_back(snapDc(u"VSSDC_3"));
  ASSERT_EQ(f.create(list), 0);
  const LsmText inUse = u"2", path = u"C:\\My Files";
  // The numbers are value positions in the record. Value 3 becomes 2, values 4 to 9 stay as six
  // dashes, value 10 is the path, quoted because it holds a blank, and the null for value 11
  // leaves its dash. Values 11 to 38 are the 28 dashes expected below.
  ASSERT_EQ(f.updateM(u"VSSDC_2", {{3, &inUse}, {10, &path}, {11, nullptr}}), 0);
  // An update does not create a record: the unknown id fails, and the bytes below show three
  // records, not four.
  EXPECT_EQ(f.update(u"VSSDC_9", 3, &inUse), RC_LSM_RECORD_FAILED);
  ASSERT_TRUE(f.WriteData("w"));
  const std::string head =
      ">>> TARGET_SETS_STATE\r\n"
      "# \" each record describes the state of a target volumes set\"\r\n";
  EXPECT_EQ(dir.read("TargetSetsState"),
            head + "TARGET_SET: VSSDC_1 - 0" + dashes(35) + "\r\n" +
                "TARGET_SET: VSSDC_2 - 2 - - - - - - \"C:\\My Files\"" + dashes(28) + "\r\n" +
                "TARGET_SET: VSSDC_3 - 0" + dashes(35) + "\r\n" + "<<< TARGET_SETS_STATE\r\n");

  CLsmDcFile back(dir.file("TargetSetsState"));
  ASSERT_EQ(back.read(), 0);
  CSnapShotDC dc;
  dc.initialize(u"VSSDC_2", 2, kClassSnapShotDC);
  // The container has only its id, which selects the record; no empty properties were added first.
  ASSERT_EQ(back.fillDCsProperties(&dc), 0);
  EXPECT_EQ(dc.getDcState(), 2);
  const LsmText* v = nullptr;
  dc.getProperty(10, &v);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, u"\"C:\\My Files\"");  // the quotes are part of the value

  // Two stale records side by side both go.
  LsmContainerList only;
  // The list names the containers that still exist, so records 1 and 2 are stale. They are
  // neighbours because a sweep that steps on after a removal would pass over the second one.
  only.push_back(snapDc(u"VSSDC_3"));
  ASSERT_EQ(back.syncVtdAndStateFiles(only), 0);
  ASSERT_TRUE(back.WriteData("w"));
  // The comment line is gone because reading does not keep it, so head cannot be used here.
  EXPECT_EQ(dir.read("TargetSetsState"),
            ">>> TARGET_SETS_STATE\r\nTARGET_SET: VSSDC_3 - 0" + dashes(35) + "\r\n<<< TARGET_SETS_STATE\r\n");

  CLsmDcFile missing(dir.file("absent"));
  // A file that cannot be read and a readable file without the state topic give different codes.
  EXPECT_EQ(missing.read(), RC_LSM_READ_FAILED);
  dir.write("notopic", ">>> OTHER\r\n<<< OTHER\r\n");
  CLsmDcFile noTopic(dir.file("notopic"));
  EXPECT_EQ(noTopic.read(), RC_LSM_RECORD_FAILED);
}

TEST(LsmMatchingList, PairsAsBytesAndBack) {
  qeltest::TempDir dir;
  LsmContainerList list;
  list.push_back(snapDc(u"VSSDC_1"));
  qlnSnapVolumeList_t* pairs = pair(u"C:", u"tgt1", u"snap1");
  // The blank in the source forces quotes in the file, and the two null names must be written as
  // dashes to keep the later values in place.
  pairs->next = pair(u"D:\\mnt x", nullptr, nullptr);
  list.front()->setMatchingList(pairs);
  FreeSnapList(pairs, 1);
  auto lun = std::make_unique<CLunGroup>();
  lun->initialize(u"DC7", 2, kClassLunGroup);
  std::vector<CLun> luns{CLun(u"L1")};
  lun->setLunList(&luns);
  const LsmText size = u"5368709120_Bytes";
  // The size is stored with the LUN, not with the pair; create finds it through the pair's target
  // name L1 and writes it as the record's third value.
  lun->setDcUnitSize(u"L1", &size);
  pairs = pair(u"S1", u"L1", nullptr);
  lun->setMatchingList(pairs);
  FreeSnapList(pairs, 1);
  list.push_back(std::move(lun));

  CLsmMatchingList ml(dir.file("MatchingList"));
  ASSERT_EQ(ml.create(list), 0);
  ASSERT_TRUE(ml.WriteData("w"));
  // The values of a record are target, source, unit size and snapshot, in that order, with a dash
  // for each one missing.
  EXPECT_EQ(dir.read("MatchingList"),
            ">>> VSSDC_1\r\n"
            "# \" each record represent a target-source relationship\"\r\n"
            "TARGET_VOLUME tgt1 C: - snap1\r\n"
            "TARGET_VOLUME - \"D:\\mnt x\" - -\r\n"
            "<<< VSSDC_1\r\n"
            ">>> DC7\r\n"
            "# \" each record represent a target-source relationship\"\r\n"
            "TARGET_VOLUME L1 S1 5368709120_Bytes -\r\n"
            "<<< DC7\r\n");

  CLsmMatchingList back(dir.file("MatchingList"));
  ASSERT_EQ(back.read(), 0);
  std::vector<LsmText> ids;
  back.getDataContainerIDs(&ids);
  EXPECT_EQ(ids, (std::vector<LsmText>{u"VSSDC_1", u"DC7"}));
  CSnapShotDC lower;
  lower.initialize(u"vssdc_1", 2, kClassSnapShotDC);  // another container: topic names exactly
  ASSERT_EQ(back.fillDCsMatchingList(&lower), 0);
  EXPECT_EQ(lower.getMatchingList(), nullptr);
  CSnapShotDC dc;
  dc.initialize(u"VSSDC_1", 2, kClassSnapShotDC);
  ASSERT_EQ(back.fillDCsMatchingList(&dc), 0);
  qlnSnapVolumeList_t* n = dc.getMatchingList();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(LsmText(n->snapshotName), u"snap1");
  // The dash in the size position reads as zero.
  EXPECT_EQ(n->volSizeLow, 0u);
  ASSERT_NE(n->next, nullptr);
  EXPECT_EQ(n->next->tgtVolName, nullptr);  // a missing name comes back missing, not as "-"
  EXPECT_EQ(n->next->snapshotName, nullptr);
  EXPECT_EQ(LsmText(n->next->srcVolName), u"\"D:\\mnt x\"");
  CLunGroup g;
  g.initialize(u"DC7", 2, kClassLunGroup);
  // The LUN list goes in before the fill, because a unit size can only be set for a LUN the
  // container has.
  g.setLunList(&luns);
  ASSERT_EQ(back.fillDCsMatchingList(&g), 0);
  // 5368709120 is 1 * 4294967296 + 1073741824, hence 1 in the high half and 1073741824 in the low
  // half.
  EXPECT_EQ(g.getMatchingList()->volSizeLow, 1073741824u);  // 5 GiB, low half first
  EXPECT_EQ(g.getMatchingList()->volSizeHigh, 1u);
  EXPECT_EQ(*g.getDcUnitSize(u"L1"), size);
  CSnapShotDC other;
  other.initialize(u"VSSDC_5", 2, kClassSnapShotDC);
  // A container without a topic in the file is no error; its list just stays empty.
  EXPECT_EQ(back.fillDCsMatchingList(&other), 0);
  EXPECT_EQ(other.getMatchingList(), nullptr);
}

// Ids that differ only in case are two containers: each keeps its own
// matching list through a write, a read and an update of the other.
TEST(LsmMatchingList, IdsThatDifferInCaseKeepTheirOwnTopics) {
  qeltest::TempDir dir;
  LsmContainerList list;
  list.push_back(snapDc(u"dc_1"));
  list.push_back(snapDc(u"DC_1"));
  qlnSnapVolumeList_t* lower = pair(u"s-lower", u"t-lower", nullptr);
  list.front()->setMatchingList(lower);
  FreeSnapList(lower, 1);
  qlnSnapVolumeList_t* upper = pair(u"s-upper", u"t-upper", nullptr);
  list.back()->setMatchingList(upper);
  FreeSnapList(upper, 1);
  CLsmMatchingList ml(dir.file("MatchingList"));
  ASSERT_EQ(ml.create(list), 0);
  ASSERT_TRUE(ml.WriteData("w"));

  CLsmMatchingList back(dir.file("MatchingList"));
  ASSERT_EQ(back.read(), 0);
  qlnSnapVolumeList_t* changed = pair(u"s-new", u"t-new", nullptr);
  list.back()->setMatchingList(changed);
  FreeSnapList(changed, 1);
  // Changes only the topic DC_1 in memory; the loop below reads from the same object without
  // another write.
  ASSERT_EQ(back.update(list.back().get()), 0);
  for (const auto& [id, source] : {std::pair{u"dc_1", u"s-lower"}, std::pair{u"DC_1", u"s-new"}}) {
    CSnapShotDC dc;
    dc.initialize(id, 2, kClassSnapShotDC);
    ASSERT_EQ(back.fillDCsMatchingList(&dc), 0);
    ASSERT_NE(dc.getMatchingList(), nullptr) << host::toUtf8(id);
    EXPECT_EQ(LsmText(dc.getMatchingList()->srcVolName), source);
    // One pair each: the update replaced the old pair of DC_1, and neither topic picked up the
    // other's.
    EXPECT_EQ(dc.getMatchingList()->next, nullptr);
  }
}

// What an older or damaged file holds reads back as it was meant: pairs
// whose key is in another case are replaced by an update, not kept beside
// the new ones; a short state record takes each value at its number; a
// value that begins with NUL is no name (and leaks nothing).
TEST(LsmRepositoryFiles, RecordsOfAnOlderFileAreReplacedAndFilledAtTheirNumbers) {
  qeltest::TempDir dir;
  // The length 2 is needed: without it the string would end at the NUL and the x after it would be
  // lost.
  dir.write("MatchingList", std::string(">>> DC_1\ntarget_volume t-old s-old - -\nTARGET_VOLUME ") +
                                std::string("\0x", 2) + " s2 - -\n<<< DC_1\n");
  CLsmMatchingList ml(dir.file("MatchingList"));
  ASSERT_EQ(ml.read(), 0);
  CSnapShotDC dc;
  dc.initialize(u"DC_1", 2, kClassSnapShotDC);
  ASSERT_EQ(ml.fillDCsMatchingList(&dc), 0);
  ASSERT_NE(dc.getMatchingList(), nullptr);
  ASSERT_NE(dc.getMatchingList()->next, nullptr);
  EXPECT_EQ(dc.getMatchingList()->next->tgtVolName, nullptr);
  qlnSnapVolumeList_t* now = pair(u"s-new", u"t-new", nullptr);
  dc.setMatchingList(now);
  FreeSnapList(now, 1);
  // Repeated so that an update which left old pairs in place would show up as a growing file.
  for (int commit = 0; commit < 3; ++commit) {
    ASSERT_EQ(ml.update(&dc), 0);
    ASSERT_TRUE(ml.WriteData("w"));
  }
  EXPECT_EQ(dir.read("MatchingList"), ">>> DC_1\r\nTARGET_VOLUME t-new s-new - -\r\n<<< DC_1\r\n");

  // The record holds its id alone. Setting value 3 must first fill value 2 with a placeholder;
  // appended directly, the 2 would land at number 2 and the state would not be found at number 3.
  dir.write("TargetSetsState", ">>> TARGET_SETS_STATE\nTARGET_SET: VSSDC_1\n<<< TARGET_SETS_STATE\n");
  CLsmDcFile f(dir.file("TargetSetsState"));
  ASSERT_EQ(f.read(), 0);
  const LsmText inUse = u"2";
  ASSERT_EQ(f.update(u"VSSDC_1", 3, &inUse), 0);
  CSnapShotDC state;
  state.initialize(u"VSSDC_1", 2, kClassSnapShotDC);
  ASSERT_EQ(f.fillDCsProperties(&state), 0);
  EXPECT_EQ(state.getDcState(), 2);
  EXPECT_EQ(state.getGlobalUniqueID(), nullptr);
}

// An id the lines cannot hold is refused, never written as another one.
TEST(LsmDcFile, AnIdTheFileCannotHoldIsRefused) {
  // A carriage return would break the line, a blank would split the id into two values, a lone
  // dash is the mark for an unset value, and quotes have a meaning of their own to the tokeniser.
  for (const char16_t* bad : {u"dc\r1", u"dc 1", u"-", u"dc\"1"}) {
    qeltest::TempDir dir;
    LsmContainerList list;
    list.push_back(snapDc(bad));
    CLsmDcFile f(dir.file("TargetSetsState"));
    // The refusal comes from create, before anything is written to disk.
    EXPECT_EQ(f.create(list), RC_LSM_RECORD_FAILED) << host::toUtf8(bad);
    CLsmMatchingList ml(dir.file("MatchingList"));
    EXPECT_EQ(ml.create(list), RC_LSM_RECORD_FAILED) << host::toUtf8(bad);
  }
}

TEST(LsmVtdFile, ContainersAndTheirLunsFromTheDefinitionFile) {
  qeltest::TempDir dir;
  dir.write("defs",
            ">>> VTD_12\n"
            "TARGET_VOLUME L1 P1\n"
            "target_volume L2\n"
            "OTHER x\n"
            "<<< VTD_12\n"
            ">>> VTD_13\n"
            "OTHER y\n"
            "<<< VTD_13\n");
  CLsmVtdFile f(dir.file("defs"));
  // The prefix is cut from the topic name to form the container id: VTD_12 becomes 12.
  f.setDataContainerPrefix(u"VTD_");
  f.setTargetIdentifier(0);
  ASSERT_EQ(f.read(), 0);
  LsmContainerList list;
  EXPECT_EQ(f.getVtdDataContainers(&list), RC_LSM_NO_TARGET_LUN);  // VTD_13 has no targets
  ASSERT_EQ(list.size(), 1u);                                        // the one before it stays
  CDataContainer& dc = *list.front();
  EXPECT_EQ(dc.getId(), u"12");
  EXPECT_EQ(dc.getClassName(), kClassLunGroup);
  // Two of the three records count: the key matches in either case, and OTHER is passed over.
  ASSERT_EQ(dc.getLunList()->size(), 2u);
  EXPECT_EQ(*(*dc.getLunList())[0].getPairLunID(), u"P1");
  // The record of L2 ends after the LUN id, so its pair id is null.
  EXPECT_EQ((*dc.getLunList())[1].getPairLunID(), nullptr);

  CLsmVtdFile missing(dir.file("absent"));
  EXPECT_EQ(missing.read(), RC_LSM_READ_FAILED);
  CLsmVtdFile unnamed("");
  EXPECT_EQ(unnamed.read(), 0);
}

}  // namespace
