// Finding a file's other names on drive Q: (psIsHardLink).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/links/hard_links.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "support/faulty_file_system.h"
#include "fileio/drive_fixture.h"

namespace {

// A null list reads as empty, because a file with a single name has no nameList at all. The texts
// are copied, so the result stays valid after the list is destroyed.
std::vector<std::u16string> texts(qsLinkedList* list) {
  std::vector<std::u16string> out;
  if (list == nullptr) return out;
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
    out.emplace_back(static_cast<const qsChar*>(list->getData(list, n)));
  }
  return out;
}

// Given to qsListCreate so that destroying the list also frees the names psIsHardLink put into it.
void freeText(void* p) { MEM_FREE(p); }

class HardLinkNames : public qeltest::DriveQTest {
 protected:
  // The link index outlives a single test, while each test has a new directory behind Q:. Without
  // the reset, names from an earlier test's tree could be found.
  void SetUp() override {
    DriveQTest::SetUp();
    psResetLinkIndex();
    seen_ = qsListCreate(freeText, 0);
  }
  void TearDown() override {
    qsListDestroy(seen_);
    psResetLinkIndex();
    DriveQTest::TearDown();
  }
  // A failed assertion leaves only this helper, not the test that called it.
  void link(const std::string& from, const std::string& to) {
    ASSERT_EQ(host::fileSystem().link(Path(from), Path(to)), 0u);
  }
  qsLinkedList* seen_ = nullptr;
};

TEST_F(HardLinkNames, AFileWithOneNameHasNoList) {
  dir_.write("a/one", "x");
  fileSpec* spec = Spec(u"\\a", u"\\one");
  // Success and a null nameList together mean that the file has no other name; the return value
  // alone does not tell a linked file from a single one.
  EXPECT_EQ(psIsHardLink(spec, seen_), 0);
  EXPECT_EQ(spec->nameList, nullptr);
  EXPECT_TRUE(texts(seen_).empty());
  // A missing file answers its translated error.
  EXPECT_EQ(psIsHardLink(Spec(u"\\a", u"\\none"), seen_), RC_FILE_NOT_FOUND);
}

TEST_F(HardLinkNames, ThreeNamesGiveTwoLinksOnceAcrossFiles) {
  dir_.write("a/f.txt", "data");
  dir_.write("c/unrelated", "y");
  ASSERT_EQ(host::fileSystem().mkdir(Path("b"), 0700), 0u);
  link("a/f.txt", "b/g.txt");
  link("a/f.txt", "a/h.txt");

  fileSpec* first = Spec(u"\\a", u"\\f.txt");
  ASSERT_EQ(psIsHardLink(first, seen_), 0);
  std::vector<std::u16string> names = texts(first->nameList);
  ASSERT_EQ(names.size(), 3u);
  // The file's own name comes first and carries the drive, while the other names start at the
  // drive's root. Their order is not fixed, so they are sorted before comparing.
  EXPECT_EQ(names[0], u"Q:\\a\\f.txt");
  std::vector<std::u16string> others(names.begin() + 1, names.end());
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others, (std::vector<std::u16string>{u"\\a\\h.txt", u"\\b\\g.txt"}));
  std::vector<std::u16string> seen = texts(seen_);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, others);

  // Another name of the same file adds nothing new to the caller's list.
  fileSpec* second = Spec(u"\\b", u"\\g.txt");
  ASSERT_EQ(psIsHardLink(second, seen_), 0);
  EXPECT_EQ(texts(second->nameList).size(), 3u);
  EXPECT_EQ(texts(second->nameList)[0], u"Q:\\b\\g.txt");
  // The list held \a\h.txt and \b\g.txt. Seen from g.txt the other names are \a\f.txt and
  // \a\h.txt, of which only the first is new: 2 + 1 = 3.
  EXPECT_EQ(texts(seen_).size(), 3u);  // \a\f.txt joins; nothing twice
}

// The index is deliberately not reset between the look-ups: what the first one learned must not
// hide the new link q or keep the removed g alive.
TEST_F(HardLinkNames, NamesMadeOrRemovedSinceTheLastLookUpAreSeen) {
  dir_.write("f", "1");
  link("f", "g");
  ASSERT_EQ(psIsHardLink(Spec(u"", u"\\f"), seen_), 0);
  ASSERT_EQ(host::fileSystem().remove(Path("g")), 0u);
  dir_.write("p", "2");
  link("p", "q");
  fileSpec* spec = Spec(u"", u"\\p");
  ASSERT_EQ(psIsHardLink(spec, seen_), 0);
  EXPECT_EQ(texts(spec->nameList), (std::vector<std::u16string>{u"Q:\\p", u"\\q"}));
  // f now has one name left.
  fileSpec* f = Spec(u"", u"\\f");
  EXPECT_EQ(psIsHardLink(f, seen_), 0);
  EXPECT_EQ(f->nameList, nullptr);
}

// Names that lie together are found without walking the rest of the
// volume; a name far away is still found, the volume walked for it.
TEST_F(HardLinkNames, NamesNearTheFileAreFoundWithoutWalkingTheVolume) {
  dir_.write("tree/a/p", "1");
  ASSERT_EQ(host::fileSystem().mkdir(Path("tree/b"), 0700), 0u);
  link("tree/a/p", "tree/b/q");
  for (int i = 0; i < 5; ++i) dir_.write("elsewhere/d" + std::to_string(i) + "/x", "x");
  dir_.write("tree/a/r", "2");
  // This second name lies outside tree, so a search near the file can't find it.
  link("tree/a/r", "elsewhere/d3/r");
  struct Case {
    const char16_t* hl;
    const char16_t* ll;
    std::vector<std::u16string> names;
    bool walksElsewhere;
  } cases[] = {
      {u"\\tree\\a", u"\\p", {u"Q:\\tree\\a\\p", u"\\tree\\b\\q"}, false},
      {u"\\tree\\a", u"\\r", {u"Q:\\tree\\a\\r", u"\\elsewhere\\d3\\r"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host::toUtf8(c.ll));
    // Each case starts without an index; otherwise directories read for one case could spare the
    // next one its walk and change what is recorded as opened.
    psResetLinkIndex();
    qeltest::FaultyFileSystem faulty;
    fileSpec* spec = Spec(c.hl, c.ll);
    ASSERT_EQ(psIsHardLink(spec, seen_), 0);
    EXPECT_EQ(texts(spec->nameList), c.names);
    const std::vector<std::string> opened = faulty.paths(qeltest::FsOp::kOpenDir);
    // Counts the directory itself and those below it. Opening the drive's root does not count,
    // since its path lacks this part.
    const bool elsewhere = std::any_of(opened.begin(), opened.end(), [](const std::string& p) {
      return p.find("/elsewhere") != std::string::npos;
    });
    EXPECT_EQ(elsewhere, c.walksElsewhere);
  }
}

TEST_F(HardLinkNames, ALongNameSkipsLinksShapedAsItsShortAlias) {
  dir_.write("d/longfilename.txt", "z");
  // LONGFI~1.TXT is a real link here but has the form of the short alias of longfilename.txt, so
  // it is left out: three names on disk, two in the list.
  link("d/longfilename.txt", "d/LONGFI~1.TXT");
  link("d/longfilename.txt", "d/other");
  fileSpec* spec = Spec(u"\\d", u"\\longfilename.txt");
  ASSERT_EQ(psIsHardLink(spec, seen_), 0);
  EXPECT_EQ(texts(spec->nameList),
            (std::vector<std::u16string>{u"Q:\\d\\longfilename.txt", u"\\d\\other"}));
  // A short own name keeps such a link.
  fileSpec* shortName = Spec(u"\\d", u"\\other");
  // The caller's list is optional: with null the names still go into the spec's own nameList.
  ASSERT_EQ(psIsHardLink(shortName, nullptr), 0);
  EXPECT_EQ(texts(shortName->nameList).size(), 3u);
}

// The answer is 0 for equal names and 2 for a difference, with no ordering. Case counts, and a
// name that is only the beginning of the other is different.
TEST(CompareLinkName, EqualOnlyCharacterByCharacter) {
  EXPECT_EQ(psCompareLinkName(u"\\a\\b", u"\\a\\b"), 0);
  EXPECT_EQ(psCompareLinkName(u"\\a\\b", u"\\A\\b"), 2);
  EXPECT_EQ(psCompareLinkName(u"\\a\\b", u"\\a\\bc"), 2);
}

}  // namespace
