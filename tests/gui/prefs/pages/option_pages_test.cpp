// The small pages: Restore, Authorization, Command Line, Web Client,
// Regional Settings, VM Backup and HSM - what they show, enable, check and
// store; and the tabs the host's facts give.
#include "gui/prefs/pages/option_pages.h"

#include <gtest/gtest.h>

#include <string>

#include <algorithm>
#include <vector>

#include "common/trace/test_flags.h"
#include "gui/prefs/pages/incl_excl_page.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "host/registry.h"
#include "host/system_facts.h"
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

namespace {

constexpr char16_t kLanguagesKey16[] = u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\BackupClient\\Languages";

class RegionalPageTest : public OptionPagesTest {
 protected:
  void SetUp() override {
    OptionPagesTest::SetUp();
    host::setRegistry(&registry);
  }
  void TearDown() override {
    host::setRegistry(nullptr);
    OptionPagesTest::TearDown();
  }
  void install(const char16_t* name, const char16_t* lcid) {
    ASSERT_EQ(registry.createKey(host::RegHive::LocalMachine, kLanguagesKey16), 0u);
    ASSERT_EQ(host::regSetString(host::RegHive::LocalMachine, kLanguagesKey16, name, lcid), 0u);
  }
  host::FileRegistry registry{dir.path() + "/registry"};
};

// A language no installed one matches: the first shown, the loaded code
// stored back; the fifth date entry written as date format 5.
TEST_F(RegionalPageTest, TheLanguageAndTheFormats) {
  install(u"a", u"1031");  // German
  install(u"b", u"1036");  // French
  load("NODENAME n\nLANGUAGE ENU\n");
  const std::u16string loaded(model.LANGUAGE_CODE.text().wideStr());
  withPage<DPrefsNlsPage>(PrefsPage::kRegional, [&](DPrefsNlsPage& p) {
    host::ui::Control* languages = p.control(kNlsLanguage);
    ASSERT_EQ(languages->count(), 2);
    EXPECT_EQ(languages->curSel(), 0);
    backend.choose(p, kNlsDate, 4);
  });
  EXPECT_EQ(std::u16string(model.LANGUAGE_CODE.text().wideStr()), loaded);
  EXPECT_EQ(static_cast<int>(model.DATEFORMAT.value()), 4);
  EXPECT_TRUE(fileHas("DATEFORMAT\t5")) << bytes();
}

TEST_F(RegionalPageTest, NoInstalledLanguage) {
  load("NODENAME n\n");
  const std::u16string loaded(model.LANGUAGE_CODE.text().wideStr());
  withPage<DPrefsNlsPage>(PrefsPage::kRegional, [&](DPrefsNlsPage& p) {
    EXPECT_EQ(p.control(kNlsLanguage)->count(), 0);
  });
  EXPECT_EQ(std::u16string(model.LANGUAGE_CODE.text().wideStr()), loaded);
}

// The VM tab comes with its test flag; its password is masked and a
// cleared field stores an empty value.
TEST_F(OptionPagesTest, TheVmPage) {
  load("NODENAME n\nVMCHOST esx1\n");
  const int saved = TF_VMBACKUPTEST2.set;
  TF_VMBACKUPTEST2.set = 1;
  model.VMCPW = u"secret";
  withPage<DPrefsVirtualMachineBackupPage>(PrefsPage::kVmBackup, [&](DPrefsVirtualMachineBackupPage& p) {
    EXPECT_NE(p.control(kVmPassword)->styleFlags() & host::ui::kCtlPassword, 0u) << "masked";
    backend.typeText(p, kVmHost, u"");
  }, true);
  TF_VMBACKUPTEST2.set = saved;
  EXPECT_TRUE(model.VMCHOST.isEmpty());
  EXPECT_EQ(std::u16string(model.VMCPW.text().wideStr()), u"secret");
}

TEST_F(OptionPagesTest, TheHsmPage) {
  load("NODENAME n\n");
  model.RESTOREMIGSTATE_HSM = 0;
  model.RESTORECHECKSTUBACCESS = 1;
  DPrefsVarnikPage page(&model);
  host::ui::PropertySheet sheet(u"sheet", nullptr);
  sheet.addPage(&page);
  backend.scriptModal([&](host::ui::Window& w) {
    EXPECT_FALSE(page.item(kHsmCheckStub)->isEnabled());
    EXPECT_EQ(page.control(kHsmCheckStub)->check(), 1) << "keeps its check";
    backend.click(page, kHsmSkip);
    backend.click(w, host::ui::kIdOk);
  });
  EXPECT_EQ(sheet.doModal(), host::ui::kIdOk);
  EXPECT_EQ(model.RESTORECHECKSTUBACCESS.value(), 1);
  EXPECT_EQ(model.SKIPMIGRATED.value(), 1);
}

// The tabs on the host's facts: by default thirteen, without VM and HSM;
// the VM test flag brings its tab; an older Windows offers the system
// object types and two snapshot providers.
TEST_F(OptionPagesTest, TheTabsFollowTheHostsFacts) {
  load("NODENAME n\n");
  {
    DPreferencesDialog sheet(&model, &writer, nullptr);
    EXPECT_EQ(sheet.shownPages().size(), 13u);
    for (DPrefsPage* p : sheet.shownPages()) {
      EXPECT_NE(p, sheet.pageOf(PrefsPage::kVmBackup));
      EXPECT_NE(p, sheet.pageOf(PrefsPage::kHsm));
    }
  }
  const int saved = TF_VMBACKUPTEST2.set;
  TF_VMBACKUPTEST2.set = 1;
  {
    DPreferencesDialog sheet(&model, &writer, nullptr);
    EXPECT_EQ(sheet.shownPages().size(), 14u);
    EXPECT_EQ(sheet.shownPages().back(), sheet.pageOf(PrefsPage::kVmBackup));
  }
  TF_VMBACKUPTEST2.set = saved;
  host::WindowsVersion older;
  older.major = 5;
  older.minor = 0;
  host::setWindowsVersion(older);
  withPage<DPrefsInclExclPage>(PrefsPage::kInclExcl, [&](DPrefsInclExclPage& p) {
    backend.choose(p, kIeCategory, 0);
    host::ui::Control* types = p.control(kIeType);
    std::vector<std::u16string> texts;
    for (int i = 0; i < types->count(); ++i) texts.push_back(types->stringAt(i));
    EXPECT_NE(std::find(texts.begin(), texts.end(), u"EXCLUDE.SYSTEMOBJECT"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), u"INCLUDE.SYSTEMOBJECT"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), u"EXCLUDE.SYSTEMSERVICE"), texts.end());
    for (int i = 0; i < types->count(); ++i)
      if (types->stringAt(i) == u"INCLUDE.FS") backend.choose(p, kIeType, i);
    EXPECT_EQ(p.control(kIeProvider)->count(), 2) << "LVSA and NONE";
  }, false);
  host::resetWindowsVersion();
}

}  // namespace
