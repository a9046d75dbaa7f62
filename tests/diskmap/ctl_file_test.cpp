// The volume-mapping control file: bytes written for hand-made lists, the
// lists read back from hand-written files, and the refusals of the reader.
#include "diskmap/ctl_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/util/rc.h"
#include "support/temp_dir.h"

namespace {

// The list calls this for the data of each element, so the texts put into it must come from
// StrDup.
void freeLun(void* p) { StrFree(static_cast<qsChar*>(p)); }

// Copies every text, because the list frees its elements and literals cannot be freed. Adding at
// the end keeps the order of the argument.
qsLinkedList* lunList(const std::vector<const char16_t*>& luns) {
  qsLinkedList* l = qsListCreate(freeLun, 0);
  for (const char16_t* s : luns) l->addLast(l, StrDup(s));
  return l;
}

// Builds a node with its own copies of the names, while the two LUN lists are taken over as
// passed, null included. The caller must not free those lists or use them for a second node.
volMapNode_t* node(const char16_t* src, const char16_t* tgt, qsLinkedList* srcLuns,
                   qsLinkedList* tgtLuns) {
  volMapNode_t* n = ctlNewVolMapNode();
  n->srcVolume = StrDup(src);
  n->tgtVolume = StrDup(tgt);
  n->srcLuns = srcLuns;
  n->tgtLuns = tgtLuns;
  return n;
}

// Widens byte by byte, so the paths given to it must be ASCII.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Copies the texts out in list order. A null list and an empty one both give an empty vector, so a
// test that cares about the difference has to look at the list itself.
std::vector<std::u16string> texts(qsLinkedList* l) {
  std::vector<std::u16string> out;
  if (l == nullptr) return out;
  // Passing null as the current node starts at the head, and null comes back after the last one.
  for (qsListNode* n = l->getNext(l, nullptr); n != nullptr; n = l->getNext(l, n))
    out.emplace_back(static_cast<const qsChar*>(n->data));
  return out;
}

// A node's content by value, which can be compared directly and stays valid after the list is
// gone.
struct NodeView {
  std::u16string src, tgt;
  std::vector<std::u16string> srcLuns, tgtLuns;
};

// Missing names turn into empty texts. Unlike texts(), this needs a list that is not null, so the
// tests check the return code of the read first.
std::vector<NodeView> view(qsLinkedList* list) {
  std::vector<NodeView> out;
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
    auto* v = static_cast<volMapNode_t*>(n->data);
    out.push_back({v->srcVolume ? v->srcVolume : u"", v->tgtVolume ? v->tgtVolume : u"",
                   texts(v->srcLuns), texts(v->tgtLuns)});
  }
  return out;
}

// Every write puts this line in front of its blocks, also when it appends to a file that already
// has one.
const std::string kHeader = "#===  Volume mapping for Windows system  ===#\n";

TEST(CtlFileWrite, BlocksAsLaidOut) {
  qeltest::TempDir dir;
  std::u16string name = wide(dir.file("volmap.ctl"));
  WinMDCtlFile ctl;
  qsLinkedList* list = qsListCreate(ctlFreeVolMapNode, 0);
  // Three source LUNs, two target LUNs: two pairs are written.
  list->addLast(list, node(u"D:", u"E:", lunList({u"S1", u"S2", u"S3"}), lunList({u"T1", u"T2"})));
  list->addLast(list, node(u"F:", u"G:", nullptr, nullptr));
  // A target LUN without a source has no partner, so this block comes out like the one with no
  // lists at all.
  list->addLast(list, node(u"H:", u"I:", lunList({}), lunList({u"T9"})));
  ctl.setVolMapList(list);
  ASSERT_EQ(ctl.ctlWriteConfigToFile(name.c_str()), 0);
  EXPECT_EQ(ctl.ctlGetFileName(), name.c_str());
  // S3 is dropped because only two targets exist. Every pair is followed by a blank, the last one
  // too, and a node without pairs gets an empty line instead, so each block keeps four lines.
  const std::string blocks =
      "VOLUME_INFO_BEGIN: D:\n"
      "vol_source_target_pair: D:;E:\n"
      "lun_source_target_pair: S1;T1 S2;T2 \n"
      "VOLUME_INFO_END: D:\n"
      "VOLUME_INFO_BEGIN: F:\n"
      "vol_source_target_pair: F:;G:\n"
      "\n"
      "VOLUME_INFO_END: F:\n"
      "VOLUME_INFO_BEGIN: H:\n"
      "vol_source_target_pair: H:;I:\n"
      "\n"
      "VOLUME_INFO_END: H:\n";
  EXPECT_EQ(dir.read("volmap.ctl"), kHeader + blocks);

  // A second write appends; the reader then sees every node twice.
  ASSERT_EQ(ctl.ctlWriteConfigToFile(name.c_str()), 0);
  EXPECT_EQ(dir.read("volmap.ctl"), kHeader + blocks + kHeader + blocks);
  WinMDCtlFile back;
  ASSERT_EQ(back.ctlReadConfigFromFile(name.c_str()), 0);
  std::vector<NodeView> v = view(back.volMapList());
  // Three nodes in each of the two copies; entries 3 to 5 repeat 0 to 2.
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].src, u"D:");
  // The reader adds each LUN at the head, so the order is the reverse of the file.
  EXPECT_EQ(v[0].srcLuns, (std::vector<std::u16string>{u"S2", u"S1"}));
  EXPECT_EQ(v[3].src, u"D:");
  EXPECT_TRUE(v[4].srcLuns.empty());
}

TEST(CtlFileWrite, EmptyListWritesOnlyTheHeaderAndReadsEmpty) {
  qeltest::TempDir dir;
  std::u16string name = wide(dir.file("empty.ctl"));
  WinMDCtlFile ctl;
  // No list was ever set here, and that counts as an empty one and not as an error.
  ASSERT_EQ(ctl.ctlWriteConfigToFile(name.c_str()), 0);
  EXPECT_EQ(dir.read("empty.ctl"), kHeader);
  ASSERT_EQ(ctl.ctlReadConfigFromFile(name.c_str()), 0);
  // A file without blocks leaves an empty list. Null is what a refused file leaves, so the two can
  // be told apart.
  ASSERT_NE(ctl.volMapList(), nullptr);
  EXPECT_EQ(ctl.volMapList()->count(ctl.volMapList()), 0);
}

TEST(CtlFileWrite, NodeWithoutNamesWritesNothing) {
  qeltest::TempDir dir;
  std::u16string name = wide(dir.file("x.ctl"));
  WinMDCtlFile ctl;
  qsLinkedList* list = qsListCreate(ctlFreeVolMapNode, 0);
  list->addLast(list, node(u"D:", u"E:", nullptr, nullptr));
  // A fresh node has neither a source nor a target name.
  list->addLast(list, ctlNewVolMapNode());
  ctl.setVolMapList(list);
  // One nameless node stops the whole write: neither the header nor the good node ahead of it
  // reaches the file.
  EXPECT_EQ(ctl.ctlWriteConfigToFile(name.c_str()), RC_INVALID_PARM);
  EXPECT_EQ(dir.read("x.ctl"), "");
}

TEST(CtlFileWrite, UnopenableFileIs104) {
  qeltest::TempDir dir;
  std::u16string name = wide(dir.file("no/such/dir/x.ctl"));
  WinMDCtlFile ctl;
  EXPECT_EQ(ctl.ctlWriteConfigToFile(name.c_str()), RC_FILE_NOT_FOUND);
  EXPECT_EQ(ctl.ctlReadConfigFromFile(name.c_str()), RC_FILE_NOT_FOUND);
  // The name is kept even though both opens failed.
  EXPECT_EQ(ctl.ctlGetFileName(), name.c_str());
}

TEST(CtlFileRead, HandWrittenFile) {
  qeltest::TempDir dir;
  // Lower-case keyword, tabs, a volume name with a blank, a header and
  // unknown lines skipped, LUNs in head order.
  dir.write("in.ctl",
            kHeader +
                "some comment line\n"
                "volume_info_begin: D:\n"
                "vol_source_target_pair: D:;E:\n"
                "lun_source_target_pair: a;b c;d \n"
                "VOLUME_INFO_END: D:\n"
                "VOLUME_INFO_BEGIN:\tMy Vol\n"
                "vol_source_target_pair:\tMy Vol;\\\\?\\Volume{x y}\n"
                "\n"
                "VOLUME_INFO_END: My Vol\n");
  WinMDCtlFile ctl;
  std::u16string name = wide(dir.file("in.ctl"));
  ASSERT_EQ(ctl.ctlReadConfigFromFile(name.c_str()), 0);
  std::vector<NodeView> v = view(ctl.volMapList());
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].src, u"D:");
  EXPECT_EQ(v[0].tgt, u"E:");
  // The pairs a;b and c;d come back in reverse, but both lists are turned the same way, so entries
  // at the same position still belong together: c with d and a with b.
  EXPECT_EQ(v[0].srcLuns, (std::vector<std::u16string>{u"c", u"a"}));
  EXPECT_EQ(v[0].tgtLuns, (std::vector<std::u16string>{u"d", u"b"}));
  // In a volume name a blank is part of the text, and only the semicolon splits source from
  // target. In a LUN line the blank separates the pairs.
  EXPECT_EQ(v[1].src, u"My Vol");
  EXPECT_EQ(v[1].tgt, u"\\\\?\\Volume{x y}");
  EXPECT_TRUE(v[1].srcLuns.empty());

  volMapKey_t key{u"D:", u"E:"};
  EXPECT_NE(ctl.volMapList()->find(ctl.volMapList(), &key, ctlMatchVolMapNode), nullptr);
  // The names are compared with their case, so d: does not find the node of D:.
  volMapKey_t other{u"d:", u"E:"};
  EXPECT_EQ(ctl.volMapList()->find(ctl.volMapList(), &other, ctlMatchVolMapNode), nullptr);
}

// Each case: a block after a good one; every refusal leaves no list.
TEST(CtlFileRead, Refusals) {
  // A complete block that would be accepted alone. Placed first, it makes a refusal throw away a
  // node that has already been read.
  const std::string good =
      "VOLUME_INFO_BEGIN: D:\nvol_source_target_pair: D:;E:\nVOLUME_INFO_END: D:\n";
  // The cases break either the form of a line or the order of the lines. In the odd LUN line, a;b
  // c splits into three parts and leaves c without a partner; the correct block after it must not
  // hide that.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"keyword without value", good + "VOLUME_INFO_BEGIN:\n"},
      {"keyword with blanks only", good + "VOLUME_INFO_BEGIN: D:\nlun_source_target_pair:   \n"},
      {"odd volume pair", good + "VOLUME_INFO_BEGIN: F:\nvol_source_target_pair: F:\n"},
      {"odd LUN line", good + "VOLUME_INFO_BEGIN: F:\nvol_source_target_pair: F:;G:\n"
                              "lun_source_target_pair: a;b c \nVOLUME_INFO_END: F:\n"
                              "VOLUME_INFO_BEGIN: H:\nvol_source_target_pair: H:;I:\n"
                              "lun_source_target_pair: x;y \n"},
      {"pair before any block", "vol_source_target_pair: D:;E:\n" + good},
      {"LUNs after a block's end", good + "lun_source_target_pair: a;b \n"},
      {"block without its volume pair", good + "VOLUME_INFO_BEGIN: F:\nVOLUME_INFO_END: F:\n"},
      {"file ends inside a block without a pair", good + "VOLUME_INFO_BEGIN: F:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so no file is left over from the one before.
    qeltest::TempDir dir;
    dir.write("bad.ctl", kHeader + c.text);
    std::u16string name = wide(dir.file("bad.ctl"));
    WinMDCtlFile ctl;
    EXPECT_EQ(ctl.ctlReadConfigFromFile(name.c_str()), RC_INVALID_FORMAT);
    // Nothing read so far survives a refusal, and the list is null rather than short.
    EXPECT_EQ(ctl.volMapList(), nullptr);
  }
}

TEST(CtlFileRead, FailedOpenKeepsTheOldList) {
  qeltest::TempDir dir;
  // The block has no end line, yet it is accepted because its volume pair was read before the file
  // ended.
  dir.write("a.ctl", kHeader + "VOLUME_INFO_BEGIN: D:\nvol_source_target_pair: D:;E:\n");
  std::u16string a = wide(dir.file("a.ctl"));
  std::u16string missing = wide(dir.file("missing.ctl"));
  WinMDCtlFile ctl;
  ASSERT_EQ(ctl.ctlReadConfigFromFile(a.c_str()), 0);
  qsLinkedList* before = ctl.volMapList();
  EXPECT_EQ(ctl.ctlReadConfigFromFile(missing.c_str()), RC_FILE_NOT_FOUND);
  // The very same list is still in place, because a failed open comes before the old list is given
  // up. A file that opens but has a bad format loses it.
  EXPECT_EQ(ctl.volMapList(), before);
  EXPECT_EQ(view(before).size(), 1u);
}

}  // namespace
