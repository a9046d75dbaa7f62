/*
 * Checks how a resource bundle is named, opened and searched, using the "tst" bundle of the test
 * data. Opening needs an absolute directory and a valid language code, and a refusal comes back as
 * null with an error text that tells the reason. Lookups of unknown ids or pages give empty or
 * null results. The last test covers labels given by message number, which go through a text
 * resolver shared by the whole process.
 */
#include "host/ui/bundle.h"

#include <gtest/gtest.h>

#include "layer_cases.h"

namespace {

using host::ui::Bundle;

TEST(Bundle, LanguageCodesAreThreeLettersAToZ) {
  struct Row {
    const char* code;
    bool valid;
  } rows[] = {{"enu", true}, {"fra", true}, {"tst", true}, {"EN", false}, {"ENU", false},
              {"en1", false}, {"enus", false}, {"", false}, {"../x", false}, {"e/u", false},
              {"é", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(r.valid, Bundle::validCode(r.code));
  }
  EXPECT_EQ("qsc30enu", Bundle::nameFor("enu"));
}

TEST(Bundle, OpensOnlyByAbsolutePathAndValidCode) {
  std::string dir = uitest::testBundleDir();
  std::string error;
  EXPECT_TRUE(Bundle::open(dir, "tst", &error)) << error;
  // The code is valid here, so the error names the bundle that was not found; the next refusal is
  // about the code itself.
  EXPECT_EQ(nullptr, Bundle::open(dir, "fra", &error));
  EXPECT_NE(std::string::npos, error.find("qsc30fra"));
  EXPECT_EQ(nullptr, Bundle::open(dir, "../x", &error));
  EXPECT_NE(std::string::npos, error.find("three letters"));
  EXPECT_EQ(nullptr, Bundle::open("tests/data/host/ui", "tst", &error));
  EXPECT_NE(std::string::npos, error.find("absolute"));
}

TEST(Bundle, IndexesTemplatesMenusStringsAndFiles) {
  std::string error;
  auto b = Bundle::open(uitest::testBundleDir(), "tst", &error);
  ASSERT_TRUE(b) << error;
  EXPECT_EQ((std::vector<int>{500, 520, 530, 540, 541, 550}), b->templateIds());
  EXPECT_EQ((std::vector<int>{600, 610}), b->menuIds());
  ASSERT_NE(nullptr, b->templateNode(541));
  EXPECT_EQ("wxPanel", b->templateNode(541)->attribute("class"));
  EXPECT_EQ(nullptr, b->templateNode(600)) << "a menu is no template";
  EXPECT_EQ(u"First", b->templateTitle(540));
  EXPECT_TRUE(b->hasBitmap(700));
  EXPECT_FALSE(b->hasBitmap(799));
  EXPECT_TRUE(b->hasToolBar(600));
  EXPECT_TRUE(b->hasIcon(600));
  EXPECT_EQ(u"Ready", b->string(57345));
  EXPECT_EQ(u"Makes a new one", b->commandPrompt(601));
  EXPECT_EQ(u"New", b->commandTip(601));
  EXPECT_EQ(u"", b->string(4711));
  EXPECT_FALSE(b->helpPath(u"qschtst.hlp").empty());
  EXPECT_TRUE(b->helpPath(u"qschenu.hlp").empty()) << "no such page";
  // A name that carries a path is turned down even though its last part names a page that exists.
  EXPECT_TRUE(b->helpPath(u"../qschtst.hlp").empty());
  EXPECT_TRUE(b->helpPath(u"/etc/passwd").empty());
}

TEST(Bundle, LabelsByMessageNumber) {
  host::ui::setTextResolver([](unsigned n) { return n == 15751 ? u"Backup" : u""; });
  EXPECT_EQ(u"Backup", host::ui::resolveLabel("#15751"));
  EXPECT_EQ(u"", host::ui::resolveLabel("#15752"));
  // Only digits may follow the "#"; with the trailing "a" the label is taken as literal text and
  // comes back unchanged.
  EXPECT_EQ(u"#15751a", host::ui::resolveLabel("#15751a"));
  EXPECT_EQ(u"&OK", host::ui::resolveLabel("&OK"));
  EXPECT_EQ(15751u, host::ui::labelMessage("#15751"));
  EXPECT_EQ(0u, host::ui::labelMessage("#"));
  EXPECT_EQ(0u, host::ui::labelMessage("15751"));
  // The reset also keeps this resolver from reaching later tests.
  host::ui::setTextResolver(nullptr);
  EXPECT_EQ(u"", host::ui::resolveLabel("#15751"));
}

}  // namespace
