/*
 * Checks that a file specification built from a drive path holds the UNC name of the lower-cased
 * path in its file space and leaves the other two name parts empty, and that a null or empty path
 * yields null.
 */
#include "client/unc_file_spec.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileio/names/file_spec.h"
#include "fileio/names/fs_names.h"

namespace {

TEST(UncFileSpecTest, FileSpaceIsTheUncNameOfTheLowerCasedPath) {
  fileSpec* spec = psNewUncFileSpec(u"C:\\Data\\Sub");
  ASSERT_NE(spec, nullptr);
  std::vector<qsChar> want(PS_UNC_NAME_CHARS, 0);
  ASSERT_EQ(psGetUncName(want.data(), u"c:\\data\\sub"), 0);
  EXPECT_EQ(std::u16string(spec->fs), std::u16string(want.data()));
  // "\c$\data\sub" is 12 characters long, so a match at size minus 12 means the name ends with it.
  EXPECT_EQ(std::u16string(spec->fs).find(u"\\c$\\data\\sub"), std::u16string(spec->fs).size() - 12);
  EXPECT_EQ(std::u16string(spec->hl), u"");
  EXPECT_EQ(std::u16string(spec->ll), u"");
  fmDeleteFileSpec(spec);
}

TEST(UncFileSpecTest, APathWithoutAUncFormGivesNone) {
  EXPECT_EQ(psNewUncFileSpec(nullptr), nullptr);
  EXPECT_EQ(psNewUncFileSpec(u""), nullptr);
}

}  // namespace
