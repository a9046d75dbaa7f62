/*
 * Builds writer component lists from small tables instead of gathered metadata and checks the
 * entries field by field. wcBuildList creates entries writer by writer, appends the two
 * system-state entries and then calls the finish step, which puts the list in its final order. The
 * other tests append drives to a finished list, cut the test prefix from names and select entries
 * by name. A list owns its entries through vssFreeWriterComponent, so pointers taken from it die
 * with qsListDestroy.
 */
#include "vss/writers/vss_writer_components.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace/test_flags.h"
#include "common/util/rc.h"

namespace {

// The pointers must stay valid until wcBuildList returns; the first test passes sg.c_str(), whose
// string lives as long as the test.
struct WcComp {
  const char16_t* name;
  const char16_t* caption;
  const char16_t* logicalPath;  // null: none
  bool selectable;
};
struct WcWriter {
  const char16_t* name;
  int usage;
  std::vector<WcComp> comps;
};

// What the requestor's query does with the writers it gathers, in order.
int wcBuildList(qsLinkedList* list, const std::vector<WcWriter>& writers) {
  // Group numbers: a user-data writer takes two, one for its own entry and the next shared by its
  // components; others take one. In the first test System Writer gets 1, WMI 2, SQL 3 and 4,
  // Exchange 5 and 6, Cluster Database 7.
  uint8_t counter = 0;
  for (const WcWriter& w : writers) {
    if (w.usage == host::kVssUtUserData) {
      if (list->addLast(list, vssNewWriterEntry(w.name, ++counter)) == nullptr) return RC_NO_MEMORY;
    }
    ++counter;
    // Marks the writer's first component, which for a system-state writer becomes the writer node.
    // A later one can go one level down, as Win32 Services Files does below System Writer.
    bool first = true;
    for (const WcComp& c : w.comps) {
      // info just points into these strings, so they have to live past the vssNewComponentEntry
      // call. A u16string cannot be built from null, hence the empty text, but info still receives
      // null.
      std::u16string name = c.name, caption = c.caption,
                     path = c.logicalPath != nullptr ? c.logicalPath : u"";
      host::VssComponentInfo info;
      info.componentName = name.data();
      info.caption = caption.data();
      info.logicalPath = c.logicalPath != nullptr ? path.data() : nullptr;
      info.selectable = c.selectable;
      vssWriterComponent_t* e = nullptr;
      // An error returns before the system-state entries are added, and the caller still owns the
      // list.
      if (int rc = vssNewComponentEntry(w.usage, w.name, info, counter, first, &e)) return rc;
      first = false;
      list->addLast(list, e);
    }
  }
  // Appended last, yet expected at the front: the finish step sorts them there.
  if (int rc = vssAppendSystemStateEntries(list)) return rc;
  return vssFinishWriterComponentList(list);
}

// The request string joins type, writer, component and logical path with bars; a user-data
// writer's own entry has * and NULL for the last two.
struct WcExpected {
  int type;
  std::u16string writer, component, caption, logicalPath, fullPath, objectName;
  int isWriter, selectable, writerNode, level, group;
  std::u16string request;
};

std::vector<vssWriterComponent_t*> wcEntries(qsLinkedList* l) {
  std::vector<vssWriterComponent_t*> out;
  for (qsListNode* n = l->getNext(l, nullptr); n != nullptr; n = l->getNext(l, n))
    out.push_back(static_cast<vssWriterComponent_t*>(l->getData(l, n)));
  return out;
}

std::string wcU8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

const char16_t kWcExchangePath[] = u"Microsoft Exchange Server\\Microsoft Information Store\\EX1";

TEST(VssWriterComponents, TheListEntryByEntry) {
  const std::u16string is = kWcExchangePath, sg = is + u"\\SG1";
  // The input order differs from the expected one. System-state entries come out by full path, so
  // Cluster Database, added last as group 7, stands before WMI. User-data entries come out by
  // group, so SQL (3, 4) precedes Exchange (5, 6). The logical path given for Win32 Services Files
  // must not show up in the result.
  const std::vector<WcWriter> writers = {
      {u"System Writer", 1, {{u"System Files", u"System Files", nullptr, true},
                             {u"Win32 Services Files", u"Services", u"ignored", true}}},
      {u"WMI Writer", 2, {{u"WMI", u"Windows Management Instrumentation", u"WMI", true}}},
      {u"SqlServerWriter", 3, {{u"master", u"", u"SQL1\\INST1", true},
                               {u"model", u"", u"SQL1\\INST1", false}}},
      {u"Microsoft Exchange Writer", 3, {{u"SG1", u"First Storage Group", kWcExchangePath, true},
                                         {u"DB1", u"Mailbox Store", sg.c_str(), false}}},
      {u"Cluster Database", 4, {{u"ClusterDB", u"Cluster Database", nullptr, true}}},
  };
  qsLinkedList* list = qsListCreate(vssFreeWriterComponent, 0);
  ASSERT_EQ(wcBuildList(list, writers), 0);
  const std::u16string bootable = u"Top\\SystemState\\Bootable";
  const WcExpected want[] = {
      {1, u"SystemState", u"SystemState", u"System State", u"Top\\SystemState", u"Top\\SystemState", u"",
       0, 1, 1, 0, 0, u"1|SystemState|SystemState|Top\\SystemState"},
      {1, u"Bootable", u"Bootable", u"Bootable", bootable, bootable, u"BOOTABLE", 0, 1, 1, 1, 0,
       u"1|Bootable|Bootable|Top\\SystemState\\Bootable"},
      {1, u"System Writer", u"System Files", u"System Files", bootable, bootable + u"\\System Files",
       u"SYSFILES", 0, 0, 1, 2, 1, u"1|System Writer|System Files|Top\\SystemState\\Bootable"},
      {1, u"System Writer", u"Win32 Services Files", u"Services", bootable + u"\\System Writer",
       bootable + u"\\System Writer\\Win32 Services Files", u"SYSFILES", 0, 0, 0, 3, 1,
       u"1|System Writer|Win32 Services Files|Top\\SystemState\\Bootable\\System Writer"},
      {1, u"Cluster Database", u"ClusterDB", u"Cluster Database", u"Top\\SystemState",
       u"Top\\SystemState\\ClusterDB", u"CLUSTERDB", 0, 0, 1, 1, 7,
       u"1|Cluster Database|ClusterDB|Top\\SystemState"},
      {1, u"WMI Writer", u"WMI", u"Windows Management Instrumentation", u"Top\\SystemState",
       u"Top\\SystemState\\WMI", u"WMI", 0, 0, 1, 1, 2, u"1|WMI Writer|WMI|Top\\SystemState"},
      {3, u"SqlServerWriter", u"*", u"VSS Writer", u"", u"", u"", 1, 0, 0, 0, 3,
       u"3|SqlServerWriter|*|NULL"},
      {3, u"SqlServerWriter", u"master", u"", u"SQL1\\INST1", u"SQL1\\INST1\\master",
       u"SqlServerWriter", 0, 1, 0, 1, 4, u"3|SqlServerWriter|master|SQL1\\INST1"},
      {3, u"SqlServerWriter", u"model", u"", u"SQL1\\INST1", u"SQL1\\INST1\\model",
       u"SqlServerWriter", 0, 0, 0, 1, 4, u"3|SqlServerWriter|model|SQL1\\INST1"},
      {3, u"Microsoft Exchange Writer", u"*", u"VSS Writer", u"", u"", u"", 1, 0, 0, 0, 5,
       u"3|Microsoft Exchange Writer|*|NULL"},
      {3, u"Microsoft Exchange Writer", u"SG1", u"First Storage Group", is, is + u"\\SG1",
       u"Microsoft Exchange Writer", 0, 1, 0, 1, 6, u"3|Microsoft Exchange Writer|SG1|" + is},
      // Nested in SG1: one level below it.
      {3, u"Microsoft Exchange Writer", u"DB1", u"Mailbox Store", sg, sg + u"\\DB1",
       u"Microsoft Exchange Writer", 0, 0, 0, 2, 6, u"3|Microsoft Exchange Writer|DB1|" + sg},
  };
  const auto got = wcEntries(list);
  // The loop indexes want by got's size, so a longer list has to stop the test here.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(testing::Message() << i << " " << wcU8(want[i].request));
    const vssWriterComponent_t& g = *got[i];
    const WcExpected& w = want[i];
    EXPECT_EQ(g.type, w.type);
    EXPECT_EQ(g.writerName, w.writer);
    EXPECT_EQ(g.componentName, w.component);
    // The Bootable caption is left out here; the next test asks just that it is not empty.
    if (w.writer != u"Bootable") {
      EXPECT_EQ(g.caption, w.caption);
    }
    EXPECT_EQ(g.logicalPath, w.logicalPath);
    EXPECT_EQ(g.fullPath, w.fullPath);
    EXPECT_EQ(g.objectName, w.objectName);
    EXPECT_EQ(g.isWriter, w.isWriter);
    EXPECT_EQ(g.selectable, w.selectable);
    EXPECT_EQ(g.writerNode, w.writerNode);
    EXPECT_EQ(g.level, w.level);
    EXPECT_EQ(g.group, w.group);
    EXPECT_EQ(g.requestString, w.request);
    EXPECT_EQ(g.selected, 0);
  }
  qsListDestroy(list);
}

TEST(VssWriterComponents, NoWritersGiveTheTwoSystemStateEntries) {
  qsLinkedList* list = qsListCreate(vssFreeWriterComponent, 0);
  ASSERT_EQ(wcBuildList(list, {}), 0);
  const auto got = wcEntries(list);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->requestString, u"1|SystemState|SystemState|Top\\SystemState");
  EXPECT_EQ(got[1]->requestString, u"1|Bootable|Bootable|Top\\SystemState\\Bootable");
  EXPECT_FALSE(got[1]->caption.empty());
  // Drives come after every writer.
  ASSERT_EQ(vssAppendDriveEntry(list, u'D', 9), 0);
  // D is added before C and with the higher group, so the expected C, D order has to come from the
  // second finish call, not from insertion.
  ASSERT_EQ(vssAppendDriveEntry(list, u'C', 8), 0);
  ASSERT_EQ(vssFinishWriterComponentList(list), 0);
  const auto all = wcEntries(list);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2]->requestString, u"9|C:\\|*|none");
  EXPECT_EQ(all[3]->requestString, u"9|D:\\|*|none");
  EXPECT_EQ(all[2]->caption, u"logical drive");
  EXPECT_EQ(all[2]->selectable, 1);
  EXPECT_EQ(all[2]->level, 0);
  qsListDestroy(list);
}

TEST(VssWriterComponents, AComponentOfAnOtherKindOfWriterHasNoPlace) {
  qsLinkedList* list = qsListCreate(vssFreeWriterComponent, 0);
  // Usage type 4 alone gives no place in the tree, though Cluster Database of the same type gets
  // one in the first test. The error comes from the component entry, before the system-state
  // entries, so the list stays empty.
  EXPECT_EQ(wcBuildList(list, {{u"Some Other Writer", 4, {{u"c", u"c", nullptr, true}}}}), RC_NO_MEMORY);
  EXPECT_EQ(list->count(list), 0);
  qsListDestroy(list);
}

// Exactly three characters are cut, so the space after QLN stays. The cut needs the flag set with
// a value from 1 to 3 and the prefix in upper case; a name that is just the prefix becomes empty.
TEST(VssWriterComponents, TestPrefixRemoval) {
  const struct {
    int set;
    int value;
    const char16_t* name;
    const char16_t* shown;
  } cases[] = {
      {0, 0, u"QLN System Writer", u"QLN System Writer"},
      {1, 1, u"QLN System Writer", u" System Writer"},
      {1, 2, u"QLNWMI Writer", u"WMI Writer"},
      {1, 3, u"QLNx", u"x"},
      {1, 0, u"QLN System Writer", u"QLN System Writer"},
      {1, 4, u"QLN System Writer", u"QLN System Writer"},
      {1, 1, u"qln System Writer", u"qln System Writer"},
      {1, 1, u"System Writer", u"System Writer"},
      {1, 1, u"QLN", u""},
  };
  for (const auto& c : cases) {
    trClearTestFlags();
    TF_VSSFILTERWRITER.set = static_cast<uint8_t>(c.set);
    TF_VSSFILTERWRITER.value = c.value;
    EXPECT_EQ(changeQLNTestWriterName(c.name), c.shown);
  }
  trClearTestFlags();
}

TEST(VssWriterComponents, SelectionByName) {
  qsLinkedList* list = qsListCreate(vssFreeWriterComponent, 0);
  EXPECT_EQ(psSelectVssComponent(list, u"SystemState"), RC_VSS_COMPONENT_NOT_FOUND);
  ASSERT_EQ(vssAppendSystemStateEntries(list), 0);
  ASSERT_EQ(vssAppendSystemStateEntries(list), 0);  // two entries of each name
  EXPECT_EQ(psSelectVssComponent(list, u"systemstate"), 0);
  EXPECT_EQ(psSelectVssComponent(list, u"Nobody"), RC_VSS_COMPONENT_NOT_FOUND);
  // Without a finish call the entries stand as appended: SystemState, Bootable, SystemState,
  // Bootable. The failed search for Nobody has not cleared the earlier selection.
  const auto got = wcEntries(list);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0]->selected, 1);
  EXPECT_EQ(got[1]->selected, 0);
  EXPECT_EQ(got[2]->selected, 0) << "only the first of two of that name";
  EXPECT_EQ(psSelectVssComponent(nullptr, u"SystemState"), RC_VSS_COMPONENT_NOT_FOUND);
  qsListDestroy(list);
}

}  // namespace
