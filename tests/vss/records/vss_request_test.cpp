#include "vss/records/vss_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/attrib/attrib_format.h"
#include "fileio/attrib/attrib_wire.h"
#include "operation/objsets/obj_enum.h"

namespace {

std::vector<uint8_t> bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

qsDate date(uint16_t year, uint8_t mon, uint8_t day, uint8_t hour, uint8_t min, uint8_t sec) {
  return qsDate{{static_cast<uint8_t>(year >> 8), static_cast<uint8_t>(year)}, mon, day, hour, min, sec};
}

// The block a group leader carries, worked out byte by byte: 0xC9, the
// date (year big-endian), eight zeros, a zero, the destination, the flags,
// four zeros; on the wire the flags are big-endian, in the record's
// dependent part in memory little-endian.
TEST(VssGroupBlock, TheTwentyFourBytesOnTheWireAndInMemory) {
  struct Case {
    uint8_t destination;
    uint16_t flags;
    uint8_t wireFlags[2];
    uint8_t memoryFlags[2];
  } cases[] = {
      {1, vssGroupCreatedFlags(false), {0x00, 0x01}, {0x01, 0x00}},
      {2, vssGroupCreatedFlags(true), {0x20, 0x01}, {0x01, 0x20}},
      {2, vssGroupUpdatedFlags(vssGroupCreatedFlags(true)), {0x20, 0x02}, {0x02, 0x20}},
      {1, vssGroupUpdatedFlags(vssGroupCreatedFlags(false)), {0x00, 0x02}, {0x02, 0x00}},
  };
  const qsDate when = date(2026, 12, 28, 13, 45, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    std::vector<uint8_t> want = {0xC9, 0x07, 0xEA, 0x0C, 0x1C, 0x0D, 0x2D, 0x1E, 0, 0, 0, 0,
                                 0,    0,    0,    0,    0,    c.destination, c.wireFlags[0], c.wireFlags[1],
                                 0,    0,    0,    0};
    uint8_t wire[24];
    std::memset(wire, 0xAA, sizeof wire);
    vssGroupBlockEncode(when, c.destination, c.flags, wire);
    EXPECT_EQ(bytes(wire, 24), want);

    Attrib record{};
    record.dep.dwFileAttributes = 0x20;  // what lies behind the block stays
    ASSERT_EQ(vssGroupBlockToAttrib(when, c.destination, c.flags, &record), 0);
    EXPECT_EQ(record.dep.attribVersion, 201);
    uint8_t image[attribfmt::kDepBytes];
    attribDepToImage(record.dep, image);
    std::vector<uint8_t> memory = want;
    memory[18] = c.memoryFlags[0];
    memory[19] = c.memoryFlags[1];
    EXPECT_EQ(bytes(image, 24), memory);
    uint8_t sent[24];
    ASSERT_EQ(lbDepAttribToNet(sent, &record.dep), 24);
    EXPECT_EQ(bytes(sent, 24), want);
  }
  EXPECT_EQ(vssGroupBlockToAttrib(when, 1, 1, nullptr), RC_INVALID_PARM);
}

// A node is within a component's path when it is the path or a parent of
// it, never a name that only begins alike.
TEST(VssGroupNodes, WithinMeansEqualOrAParentDirectory) {
  struct Case {
    const char16_t* node;
    const char16_t* path;
    bool within;
  } cases[] = {
      {u"Top\\DB1", u"Top\\DB1", true},
      {u"Top\\DB1", u"Top\\DB1\\Logs", true},
      {u"Top\\DB1\\", u"Top\\DB1\\Logs", true},
      {u"Top\\DB1", u"Top\\DB10", false},
      {u"Top\\DB1", u"Top\\DB10\\Logs", false},
      {u"Top\\DB1\\Logs", u"Top\\DB1", false},
      {u"DB1", u"Top\\DB1", false},
      {u"top\\db1", u"Top\\DB1", false},
      {u"", u"Top", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vssGroupPathWithin(c.node, c.path), c.within) << std::string(c.node, c.node + std::char_traits<char16_t>::length(c.node));
}

// The search takes the first node of the destination within the path: a
// parent registered earlier wins over a deeper node registered later.
TEST(VssGroupNodes, TheFirstNodeOfTheDestinationWins) {
  qsLinkedList* nodes = qsListCreate(vssFreeGroupNodeFn, 0);
  ASSERT_NE(nodes, nullptr);
  auto add = [&](const char16_t* path, uint64_t id, uint8_t dest) {
    auto* n = new vssGroupNode{path, vssObjectId::of(id), dest};
    ASSERT_NE(nodes->addLast(nodes, n), nullptr);
  };
  add(u"Top\\DB1", 0x100000005ull, VSS_DEST_SERVER);
  add(u"Top\\DB1\\Logs", 6, VSS_DEST_SERVER);
  add(u"Top\\DB1", 7, VSS_DEST_LOCAL);
  add(u"Top\\DB10", 8, VSS_DEST_SERVER);
  struct Case {
    const char16_t* path;
    uint8_t dest;
    uint64_t leader;  // 0: none
  } cases[] = {
      {u"Top\\DB1\\Logs\\Now", VSS_DEST_SERVER, 0x100000005ull},
      {u"Top\\DB1", VSS_DEST_LOCAL, 7},
      {u"Top\\DB10\\X", VSS_DEST_SERVER, 8},
      {u"Top\\DB10\\X", VSS_DEST_LOCAL, 0},
      {u"Top\\DB2", VSS_DEST_SERVER, 0},
  };
  for (const Case& c : cases) {
    vssGroupNode* found = vssFindGroupNode(nodes, c.path, c.dest);
    EXPECT_EQ(found != nullptr ? found->leaderId.value() : 0, c.leader);
    const vssGroupNode key{c.path, {}, c.dest};
    qsListNode* byFind = nodes->find(nodes, &key, vssGroupNodeMatch);
    EXPECT_EQ(byFind != nullptr ? static_cast<vssGroupNode*>(byFind->data) : nullptr, found);
  }
  const vssObjectId id = vssObjectId::of(0x100000005ull);
  EXPECT_EQ(id.lo, 5u);
  EXPECT_EQ(id.hi, 1u);
  qsListDestroy(nodes);
}

TEST(VssFileEntries, FoundByTheirPatternWithoutRegardToCase) {
  objEnumObjEntry* e = objEnumNewObjEntry(0, 0, u"C:\\db", u"Main.EDB", u"");
  ASSERT_NE(e, nullptr);
  struct Case {
    const char16_t* key;
    int answer;
  } cases[] = {{u"main.edb", 0}, {u"MAIN.EDB", 0}, {u"main.edc", 2}, {u"main", 1}, {u"a", 1}, {u"z", 2}};
  for (const Case& c : cases) EXPECT_EQ(vssFileEntryCompare(e, c.key), c.answer);
  objEnumFreeObjEntry(e);
}

// A request with every member filled goes with one call, and so does each
// list once: a list handed over belongs to the taker alone, one kept is
// freed with its record, references are left alone. The sanitizer reports
// a leak or a second free.
TEST(VssRecords, EveryListIsFreedOnceByItsOwner) {
  int notOwned[3] = {};
  vssRequest* request = vssNewRequest();
  ASSERT_NE(request, nullptr);
  request->name = u"SystemState";
  request->remoteStagingPath = u"\\\\remote\\c$\\staging";
  request->documentObjects = {&notOwned[0], &notOwned[1]};
  auto freeText = [](void* p) { delete static_cast<std::u16string*>(p); };
  qsLinkedList* volumes = vssVolumeList(request, freeText);
  ASSERT_NE(volumes, nullptr);
  ASSERT_EQ(vssVolumeList(request, freeText), volumes);
  volumes->addLast(volumes, new std::u16string(u"C:"));

  auto full = [&](bool handOver, qsLinkedList** taken) {
    vssComponent_t* c = vssNewComponent();
    c->writerName = u"System Writer";
    c->componentName = c->caption = c->fullPath = c->logicalPath = c->vssLogicalPath = u"System Files";
    c->writerId = c->writerInstanceId = u"{e8132975-6f93-4464-a53e-1050253ae220}";
    c->fileServerName = u"NODE";
    c->fsName = u"NODE\\SystemState\\NULL\\System State\\SystemState";
    for (int i = 0; i < 3; ++i) {
      c->fileList.get()->addLast(c->fileList.get(), objEnumNewObjEntry(0, 0, u"C:\\Windows", u"win.ini", u""));
      c->excludeList.get()->addLast(c->excludeList.get(), objEnumNewObjEntry(1, 0, u"C:\\Temp", u"*", u""));
    }
    EXPECT_EQ(vssAddComponentVolume(c, u"C:"), 1);
    EXPECT_EQ(vssAddComponentVolume(c, u"c:"), 0);
    EXPECT_EQ(vssAddComponentVolume(c, u"D:"), 1);
    c->objectList = {&notOwned[2]};
    c->restoreFileList = {u"C:\\Windows\\system32\\config\\SOFTWARE"};
    if (handOver) *taken = c->fileList.release();
    EXPECT_EQ(vssAddComponent(request, c), 0);
  };
  qsLinkedList* taken = nullptr;
  full(false, nullptr);
  full(true, &taken);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->count(taken), 3);
  // What the enumeration request does with the list it took.
  objEnumSet* set = objEnumNewSet(u"System Files");
  ASSERT_NE(set, nullptr);
  qsListDestroy(set->objList);
  set->objList = taken;
  // A component with nothing in it.
  EXPECT_EQ(vssAddComponent(request, vssNewComponent()), 0);
  EXPECT_EQ(vssAddComponent(nullptr, vssNewComponent()), RC_INVALID_PARM);
  EXPECT_EQ(request->componentList->count(request->componentList), 3);

  // The second request hands its volume list to the backup request.
  vssRequest* second = vssNewRequest();
  qsLinkedList* handed = vssVolumeList(second, freeText);
  handed->addLast(handed, new std::u16string(u"E:"));
  EXPECT_EQ(vssTakeVolumeList(second), handed);
  EXPECT_EQ(second->volumeList, nullptr);
  EXPECT_EQ(vssTakeVolumeList(second), nullptr);

  EXPECT_EQ(vssFreeRequest(request), 0);
  EXPECT_EQ(vssFreeRequest(second), 0);
  EXPECT_EQ(vssFreeRequest(nullptr), 0);
  EXPECT_EQ(vssFreeComponent(nullptr), 0);
  objEnumFreeSetEntry(set);
  qsListDestroy(handed);
  EXPECT_EQ(notOwned[0] + notOwned[1] + notOwned[2], 0);
}

}  // namespace
