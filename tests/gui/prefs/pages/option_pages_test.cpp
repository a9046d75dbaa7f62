// The small pages: Restore, Authorization, Command Line and Web Client -
// what they show, enable, check and store.
#include "gui/prefs/pages/option_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/prefs/prefs_resource_ids.h"
#include "page_fixture.h"

namespace {

using namespace prefsres;
using pagetest::PageTest;

class OptionPagesTest : public PageTest {
 protected:
  // The model read with an option forced by the server.
  void forceOption(int id) {
    live->sourceRecord[id] = 4;
    DGuiData forced(nullptr);
    ASSERT_EQ(writer.readGuiData(&forced), 1);
    model = forced;
    live->sourceRecord[id] = 0;
  }
  bool fileHas(const std::string& line) { return bytes().find(line + "\n") != std::string::npos; }
  // Types into a field, leaves it, and tries to leave the page: whether
  // each took it.
  template <class Page>
  void checkField(PrefsPage which, int id, const std::u16string& typed, bool good) {
    SCOPED_TRACE(std::string(typed.begin(), typed.end()));
    const size_t before = backend.boxes().size();
    withPage<Page>(which, [&](Page& p) {
      const std::u16string last = textOf(p, id);
      backend.typeText(p, id, typed);
      leave(p, id);
      EXPECT_EQ(backend.boxes().size(), before + (good ? 0 : 1));
      EXPECT_EQ(textOf(p, id), good ? typed : last);
      backend.typeText(p, id, typed);
      EXPECT_EQ(p.sheet()->setActivePage(0), good);
    }, false);
  }
};

// PROMPT keeps the all flag: with 2 and the flag, prompting disables the
// box but keeps its check, and OK stores 0 with the flag still 1.
TEST_F(OptionPagesTest, RestorePromptKeepsReplaceAll) {
  load("NODENAME n\nREPLACE ALL\n");
  ASSERT_EQ(model.replaceAll, 1);
  withPage<DPrefsRestorePage>(PrefsPage::kRestore, [&](DPrefsRestorePage& p) {
    EXPECT_EQ(p.control(kResYes)->check(), 1);
    EXPECT_TRUE(p.item(kResAll)->isEnabled());
    EXPECT_EQ(p.control(kResAll)->check(), 1);
    backend.click(p, kResPrompt);
    EXPECT_FALSE(p.item(kResAll)->isEnabled());
    EXPECT_EQ(p.control(kResAll)->check(), 1);
    EXPECT_EQ(p.control(kResYes)->check(), 0);
  });
  EXPECT_EQ(model.REPLACE.value(), GUI_REPLACE_PROMPT);
  EXPECT_EQ(model.replaceAll, 1);
  EXPECT_TRUE(fileHas("REPLACE\tPROMPT")) << bytes();
}

TEST_F(OptionPagesTest, RestoreForcedByTheServer) {
  load("NODENAME n\nREPLACE YES\n");
  forceOption(OPT_ID_REPLACE);
  withPage<DPrefsRestorePage>(PrefsPage::kRestore, [&](DPrefsRestorePage& p) {
    for (int id : {kResPrompt, kResNo, kResYes, kResAll}) EXPECT_FALSE(p.item(id)->isEnabled()) << id;
  });
  EXPECT_EQ(model.REPLACE.value(), GUI_REPLACE_YES);
  EXPECT_EQ(model.replaceAll, 0);
}

// ENCRYPTKEY 3 shows no choice and stores 2; the field under generate goes
// with generate; a password access the server forces disables its group.
TEST_F(OptionPagesTest, Authorization) {
  load("NODENAME n\nPASSWORDACCESS PROMPT\n");
  model.ENCRYPTKEY = 3ul;
  withPage<DPrefsAuthorizationPage>(PrefsPage::kAuthorization, [&](DPrefsAuthorizationPage& p) {
    for (int id : {kAutKeyPrompt, kAutKeySave, kAutKeyGenerate}) EXPECT_EQ(p.control(id)->check(), 0) << id;
    EXPECT_FALSE(p.item(kAutGenerated)->isEnabled());
    backend.click(p, kAutGenerate);
    EXPECT_TRUE(p.item(kAutGenerated)->isEnabled());
    backend.click(p, kAutPrompt);
    EXPECT_FALSE(p.item(kAutGenerated)->isEnabled());
    backend.click(p, kAutAes);
  });
  EXPECT_EQ(model.ENCRYPTKEY.value(), 2ul);
  EXPECT_EQ(model.PASSWORDACCESS.value(), 0ul);
  EXPECT_EQ(model.ENCRYPTIONTYPE.value(), 1ul);
  EXPECT_TRUE(fileHas("ENCRYPTKEY\tGENERATE")) << bytes();

  forceOption(OPT_ID_PASSWORDACCESS);
  withPage<DPrefsAuthorizationPage>(PrefsPage::kAuthorization, [&](DPrefsAuthorizationPage& p) {
    for (int id : {kAutPasswordFrame, kAutPrompt, kAutGenerate}) EXPECT_FALSE(p.item(id)->isEnabled()) << id;
    EXPECT_TRUE(p.item(kAutGenerated)->isEnabled()) << "left as the template made it";
  }, false);
}

TEST_F(OptionPagesTest, CommandLineLines) {
  load("NODENAME n\nSCROLLLINES 20\nSCROLLPROMPT yes\n");
  for (auto [typed, good] : {std::pair{u"0", false}, {u"81", false}, {u"", false}, {u"1", true}, {u"80", true}})
    checkField<DPrefsCmdLinePage>(PrefsPage::kCommandLine, kClLines, typed, good);
}

// The lines are checked as the page is left even while their field is
// disabled; quiet output is the opposite of VERBOSE.
TEST_F(OptionPagesTest, CommandLineQuietAndADisabledField) {
  load("NODENAME n\nVERBOSE\n");
  withPage<DPrefsCmdLinePage>(PrefsPage::kCommandLine, [&](DPrefsCmdLinePage& p) {
    EXPECT_EQ(p.control(kClQuiet)->check(), 0);
    EXPECT_FALSE(p.item(kClLines)->isEnabled());
    p.item(kClLines)->setText(u"99");
    EXPECT_FALSE(p.sheet()->setActivePage(0));
    EXPECT_EQ(backend.boxes().size(), 1u);
    backend.click(p, kClQuiet);
  });
  EXPECT_EQ(model.VERBOSE.value(), 0);
}

TEST_F(OptionPagesTest, WebClientPorts) {
  load("NODENAME n\nHTTPPORT 1581\nWEBPORTS 2000 2001\n");
  struct Case {
    int id;
    std::u16string typed;
    bool good;
  } cases[] = {{kWebFirst, u"0", true},      {kWebFirst, u"999", false}, {kWebSecond, u"32768", false},
               {kWebSecond, u"1000", true},  {kWebFirst, u"32767", true}, {kWebHttp, u"0", false},
               {kWebHttp, u"1000", true}};
  for (const Case& c : cases) checkField<DPrefsWebClientPage>(PrefsPage::kWebClient, c.id, c.typed, c.good);
}

TEST_F(OptionPagesTest, WebClientStores) {
  load("NODENAME n\nWEBPORTS 2000 2001\n");
  model.MANAGEDSERVICES_WEBCLIENT = 0;
  model.MANAGEDSERVICES_SCHEDULE = 0;
  withPage<DPrefsWebClientPage>(PrefsPage::kWebClient, [&](DPrefsWebClientPage& p) {
    EXPECT_EQ(p.control(kWebOnlyWeb)->check(), 1) << "neither flag: the web client";
    backend.typeText(p, kWebFirst, u"0");
  });
  EXPECT_EQ(model.WEBPORTS_FIRST.value(), 0);
  EXPECT_EQ(model.MANAGEDSERVICES_WEBCLIENT.value(), 1);
  EXPECT_EQ(model.MANAGEDSERVICES_SCHEDULE.value(), 0);
}

}  // namespace
