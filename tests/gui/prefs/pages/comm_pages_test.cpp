// The communication pages: the page of the method in force, another
// method's page put in its place (the edits of the one taken out not
// stored), the method and the directory flag stored, and the checks of the
// TCP/IP pages as their fields and the pages are left.
#include "gui/prefs/pages/comm_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "common/nls/rc_map.h"
#include "common/util/rc.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "page_fixture.h"

namespace {

using namespace prefsres;
using pagetest::PageTest;

class CommPagesTest : public PageTest {
 protected:
  int run(PrefsPage which, const std::function<void(DPrefsCommPage&)>& script, bool ok = true) {
    return withPage<DPrefsCommPage>(which, script, ok);
  }
  static DPreferencesDialog& sheetOf(DPrefsCommPage& p) { return *dynamic_cast<DPreferencesDialog*>(p.sheet()); }
  // The method list's entry of a page kind (all five are listed here).
  static int entryOf(int kind) { return kind; }
  bool fileHas(const std::string& line) { return bytes().find(line + "\n") != std::string::npos; }
};

// Choosing another method puts its page in the tab at once; the edits of
// the page taken out are not stored; the method of the page in the sheet
// at OK is stored, USEDIRECTORY with it.
TEST_F(CommPagesTest, AnotherMethodReplacesThePage) {
  struct Case {
    int kind;
    PrefsPage page;
    int method;  // COMMMETHOD stored
    int useDirectory;
    const char* line;  // a line of the file written
  } cases[] = {
      {PREFS_COMM_SHAREDMEM, PrefsPage::kSharedMemory, GUI_COMM_SHAREDMEM, 0, "COMMMETHOD\tSHAREDMEM"},
      {PREFS_COMM_NAMEDPIPE, PrefsPage::kNamedPipe, GUI_COMM_NAMEDPIPES, 0, "COMMMETHOD\tNAMEDPIPES"},
      {PREFS_COMM_V6TCPIP, PrefsPage::kV6Tcpip, GUI_COMM_V6TCPIP, 0, "COMMMETHOD\tV6TCPIP"},
      {PREFS_COMM_USEDIRECTORY, PrefsPage::kUseDirectory, GUI_COMM_TCPIP, 1, "USEDIRECTORY\tYES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    load("NODENAME n\nTCPPORT 1500\nCOMMMETHOD TCPIP\n");
    run(PrefsPage::kTcpip, [&](DPrefsCommPage& p) {
      DPreferencesDialog& sheet = sheetOf(p);
      const int tabs = sheet.pageCount();
      backend.typeText(p, kComPort, u"1600");
      backend.choose(p, kComMethod, entryOf(c.kind));
      EXPECT_EQ(sheet.pageCount(), tabs);
      EXPECT_EQ(sheet.activePage(), sheet.pageOf(c.page));
      EXPECT_EQ(sheet.commPageKind(), c.kind);
      EXPECT_EQ(sheet.tabText(sheet.pageCount() - 1), prefsText(15380));
      for (int i = 0; i < sheet.pageCount(); ++i) EXPECT_NE(sheet.page(i), sheet.pageOf(PrefsPage::kTcpip));
      EXPECT_EQ(sheet.switchingCommPage(), 0);
    });
    EXPECT_EQ(model.COMMMETHOD.value(), c.method);
    EXPECT_EQ(model.USEDIRECTORY.value(), c.useDirectory);
    EXPECT_EQ(model.TCPPORT.value(), 1500) << "the replaced page's edit is dropped";
    EXPECT_TRUE(fileHas(c.line)) << bytes();
    EXPECT_TRUE(fileHas("TCPPORT 1500"));
  }
}

TEST_F(CommPagesTest, ChoosingThePagesOwnMethodDoesNothing) {
  load("NODENAME n\n");
  run(PrefsPage::kTcpip, [&](DPrefsCommPage& p) {
    backend.choose(p, kComMethod, entryOf(PREFS_COMM_TCPIP));
    EXPECT_EQ(sheetOf(p).activePage(), &p);
    EXPECT_FALSE(p.modified());
  }, false);
}

// The directory page keeps COMMMETHOD; a TCP/IP page confirmed turns the
// directory off.
TEST_F(CommPagesTest, TheDirectoryPageKeepsTheMethod) {
  load("NODENAME n\nCOMMMETHOD SHAREDMEM\nUSEDIRECTORY yes\n");
  run(PrefsPage::kUseDirectory, [&](DPrefsCommPage& p) {
    EXPECT_EQ(sheetOf(p).commPageKind(), PREFS_COMM_USEDIRECTORY);
    backend.typeText(p, kComDuration, u"5");
  });
  EXPECT_EQ(model.USEDIRECTORY.value(), 1);
  EXPECT_EQ(model.COMMMETHOD.value(), GUI_COMM_SHAREDMEM);
  EXPECT_EQ(model.COMMRESTARTDURATION.value(), 5);
  EXPECT_TRUE(fileHas("COMMMETHOD SHAREDMEM"));

  load("NODENAME n\nUSEDIRECTORY yes\n");
  run(PrefsPage::kUseDirectory, [&](DPrefsCommPage& p) { backend.choose(p, kComMethod, entryOf(PREFS_COMM_TCPIP)); });
  EXPECT_EQ(model.USEDIRECTORY.value(), 0);
  EXPECT_TRUE(fileHas("USEDIRECTORY\tNO")) << bytes();
}

// An administrative port of 0: as its field loses the focus the TCP/IP
// page refuses it and version 6 takes it; leaving either page takes it.
// (The options file takes no 0: the writer refuses to write it.)
TEST_F(CommPagesTest, AnAdministrativePortOfZero) {
  struct Case {
    const char* fixture;
    PrefsPage page;
    bool refusedOnFocusLoss;
  } cases[] = {{"NODENAME n\nTCPADMINPORT 1501\n", PrefsPage::kTcpip, true},
               {"NODENAME n\nCOMMMETHOD V6TCPIP\nTCPADMINPORT 1501\n", PrefsPage::kV6Tcpip, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    load(c.fixture);
    const size_t before = backend.boxes().size();
    run(c.page, [&](DPrefsCommPage& p) {
      backend.typeText(p, kComAdminPort, u"0");
      leave(p, kComAdminPort);
      EXPECT_EQ(backend.boxes().size(), before + (c.refusedOnFocusLoss ? 1 : 0));
      EXPECT_EQ(textOf(p, kComAdminPort), c.refusedOnFocusLoss ? u"1501" : u"0");
      backend.typeText(p, kComAdminPort, u"0");
      EXPECT_TRUE(p.sheet()->setActivePage(0));
      EXPECT_EQ(backend.boxes().size(), before + (c.refusedOnFocusLoss ? 1 : 0));
      EXPECT_EQ(textOf(p, kComAdminPort), u"0");
    }, false);
  }
}

// The TCP/IP fields' checks as the page is left: only the field edited
// last; a refused one keeps the user on the page with its text put back.
TEST_F(CommPagesTest, LeavingChecksTheFieldEditedLast) {
  struct Case {
    int id;
    std::u16string typed;
    bool good;
  } cases[] = {{kComPort, u"0", false},    {kComPort, u"32768", false}, {kComPort, u"32767", true},
               {kComBuffer, u"513", false}, {kComWindow, u"2049", false}, {kComWindow, u"0", true},
               {kComAddress, u"   ", false}, {kComDuration, u"", false}, {kComInterval, u"65535", true}};
  load("NODENAME n\nTCPSERVERADDRESS host\nTCPPORT 1500\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed.begin(), c.typed.end()));
    const size_t before = backend.boxes().size();
    run(PrefsPage::kTcpip, [&](DPrefsCommPage& p) {
      const std::u16string good = textOf(p, c.id);
      p.setCheckOnLeaving(false);
      backend.typeText(p, kComBuffer, u"999");  // not checked: the flag is clear
      backend.typeText(p, c.id, c.typed);       // the buffer loses the focus: the flag is set
      EXPECT_EQ(backend.boxes().size(), before);
      EXPECT_EQ(p.sheet()->setActivePage(0), c.good);
      EXPECT_EQ(backend.boxes().size(), before + (c.good ? 0 : 1));
      if (!c.good) {
        EXPECT_EQ(textOf(p, c.id), good);
        EXPECT_EQ(backend.boxes().back().text, rangeMessage());
      }
    }, false);
  }
}

TEST_F(CommPagesTest, TheAddressLimitAndThePortsState) {
  load("NODENAME n\n");
  live->sourceRecord[OPT_ID_TCPPORT] = 4;  // forced by the server
  {
    DGuiData forced(nullptr);
    ASSERT_EQ(writer.readGuiData(&forced), 1);
    model = forced;
  }
  live->sourceRecord[OPT_ID_TCPPORT] = 0;
  run(PrefsPage::kTcpip, [&](DPrefsCommPage& p) {
    backend.typeText(p, kComAddress, std::u16string(65, u'a'));
    EXPECT_EQ(textOf(p, kComAddress).size(), 64u);
    EXPECT_FALSE(p.item(kComPort)->isEnabled());
    EXPECT_FALSE(p.item(kComAdminPort)->isEnabled()) << "it follows the port";
    EXPECT_TRUE(p.item(kComBuffer)->isEnabled());
    EXPECT_FALSE(p.item(kComLookup)->isEnabled()) << "no directory";
  }, false);
}

// The other pages check their fields as they lose the focus, not as they
// are left.
TEST_F(CommPagesTest, TheOtherPagesCheckOnFocusLoss) {
  load("NODENAME n\nCOMMMETHOD NAMEDPIPES\nNAMEDPIPENAME \\\\.\\pipe\\qel\n");
  run(PrefsPage::kNamedPipe, [&](DPrefsCommPage& p) {
    const std::u16string loaded = textOf(p, kComPipe);
    backend.typeText(p, kComPipe, u" ");
    EXPECT_TRUE(p.sheet()->setActivePage(0)) << "nothing checked on leaving";
    p.sheet()->setActivePage(p.sheet()->pageCount() - 1);
    leave(p, kComPipe);
    EXPECT_EQ(backend.boxes().size(), 1u);
    EXPECT_EQ(textOf(p, kComPipe), loaded);
    backend.typeText(p, kComPipe, u"\\\\.\\pipe\\other");
  });
  EXPECT_EQ(std::u16string(model.NAMEDPIPENAME.text().wideStr()), u"\\\\.\\pipe\\other");
  EXPECT_EQ(model.COMMMETHOD.value(), GUI_COMM_NAMEDPIPES);
}

}  // namespace
