/*
 * Checks which addresses may be opened and what gets started for them. The fixture replaces the
 * process starter with one that records each argument vector, so no real program runs and the
 * tests can count starts and read their arguments. A refused address must leave that record
 * unchanged, and a file address must also name an existing page.
 */
#include "host/ui/url_open.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layer_cases.h"

namespace {

using host::ui::openUrl;
using host::ui::urlAllowed;

class UrlOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ui::setProcessStarter([this](const std::vector<std::string>& argv) {
      started.push_back(argv);
      // A nonzero answer plays a failed start, which openUrl has to report as -1 even for an
      // allowed address.
      return refuse ? 2u : 0u;
    });
  }
  // The starter captures this fixture, so it must not outlive it.
  void TearDown() override { host::ui::setProcessStarter(nullptr); }
  std::vector<std::vector<std::string>> started;
  bool refuse = false;
};

TEST_F(UrlOpen, OnlyWebAndFileAddresses) {
  struct Row {
    const char16_t* url;
    bool allowed;
  } rows[] = {
      {u"http://example.com/a", true}, {u"HTTPS://example.com", true},
      {u"file:///tmp/x", true},        {u"ftp://example.com", false},
      {u"javascript:alert(1)", false}, {u"mailto:a@b", false},
      {u"", false},                    {u"http://a\nb", false},
      {u"-http://a", false},           {u" http://a", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.allowed, urlAllowed(r.url));
  }
}

TEST_F(UrlOpen, StartsXdgOpenWithTheAddressAsOneArgument) {
  EXPECT_EQ(0, openUrl(u"https://example.com/a b;rm -rf /"));
  ASSERT_EQ(1u, started.size());
  EXPECT_EQ((std::vector<std::string>{"xdg-open", "https://example.com/a b;rm -rf /"}),
            started[0]);
  EXPECT_EQ(-1, openUrl(u"ftp://example.com"));
  EXPECT_EQ(1u, started.size()) << "a scheme not allowed starts nothing";
  refuse = true;
  EXPECT_EQ(-1, openUrl(u"http://example.com"));
}

TEST_F(UrlOpen, AFilePageMustExist) {
  std::string page = uitest::testBundleDir() + "/qsc30tst/help/qschtst.html";
  EXPECT_EQ(0, openUrl(u"file://" + std::u16string(page.begin(), page.end()) + u"#t80000764"));
  EXPECT_EQ(-1, openUrl(u"file:///nonexistent/README_enu.htm"));
  EXPECT_EQ(-1, openUrl(u"file://relative/path"));
  EXPECT_EQ(-1, openUrl(u"file:///tmp/%zz"));
  // Just the existing page was started, and its fragment did not hinder the lookup.
  EXPECT_EQ(1u, started.size());
}

}  // namespace
