// The Scheduler page and the schedule command dialog: the mode's enabling,
// the number checks as fields and the page are left, the commands as they
// are stored (quoted unless a program with arguments), and the copies that
// reach the model only at OK.
#include "gui/prefs/pages/scheduler_page.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/prefs/prefs_resource_ids.h"
#include "host/utf.h"
#include "page_fixture.h"

namespace {

using namespace prefsres;
using pagetest::PageTest;

class SchedulerPageTest : public PageTest {
 protected:
  int run(const std::function<void(DPrefsSchedulerPage&)>& script, bool ok = true) {
    return withPage<DPrefsSchedulerPage>(PrefsPage::kScheduler, script, ok);
  }
  // Runs the command dialog from the page; script acts on it, then OK or
  // Cancel.
  void commands(DPrefsSchedulerPage& p, const std::function<void(host::ui::Window&)>& script, bool ok = true) {
    backend.scriptModal([&, ok](host::ui::Window& d) {
      script(d);
      backend.click(d, ok ? kOk : kCancel);
    });
    backend.click(p, kSchCmd);
  }
  bool fileHas(const std::string& line) { return bytes().find(line + "\n") != std::string::npos; }
};

TEST_F(SchedulerPageTest, TheModeEnablesItsControls) {
  load("NODENAME n\nSCHEDMODE POLLING\n");
  run([&](DPrefsSchedulerPage& p) {
    EXPECT_TRUE(p.item(kSchPeriod)->isEnabled());
    EXPECT_FALSE(p.item(kSchPort)->isEnabled());
    backend.click(p, kSchPrompted);
    EXPECT_FALSE(p.item(kSchPeriod)->isEnabled());
    for (int id : {kSchAddress, kSchPort, kSchInit}) EXPECT_TRUE(p.item(id)->isEnabled()) << id;
    EXPECT_EQ(p.control(kSchPolling)->check(), 0);
  });
  EXPECT_EQ(model.SCHEDMODE.value(), GUI_SCHED_PROMPTED);
  EXPECT_TRUE(fileHas("SCHEDMODE\tPROMPTED")) << bytes();

  live->sourceRecord[OPT_ID_SCHEDMODE] = 4;  // forced by the server
  {
    DGuiData forced(nullptr);
    ASSERT_EQ(writer.readGuiData(&forced), 1);
    model = forced;
  }
  live->sourceRecord[OPT_ID_SCHEDMODE] = 0;
  run([&](DPrefsSchedulerPage& p) {
    for (int id : {kSchPolling, kSchPrompted, kSchPeriod, kSchAddress, kSchPort, kSchInit})
      EXPECT_FALSE(p.item(id)->isEnabled()) << id;
  }, false);
}

// The ranges as a field loses the focus (the edit undone) and as the page
// is left (refused): client port 1000 to 32767, retries 0 to 9999, the
// periods 1 to 9999.
TEST_F(SchedulerPageTest, TheNumbersAreChecked) {
  load("NODENAME n\nSCHEDMODE PROMPTED\nTCPCLIENTPORT 1501\nRETRYPERIOD 20\nMAXCMDRETRIES 2\n");
  struct Case {
    int id;
    std::u16string typed;
    bool good;
  } cases[] = {{kSchPort, u"999", false},  {kSchPort, u"32768", false},    {kSchPort, u"1000", true},
               {kSchPort, u"32767", true}, {kSchRetryPeriod, u"", false},  {kSchRetryPeriod, u"0", false},
               {kSchRetries, u"0", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed.begin(), c.typed.end()));
    const size_t before = backend.boxes().size();
    run([&](DPrefsSchedulerPage& p) {
      const std::u16string good = textOf(p, c.id);
      backend.typeText(p, c.id, c.typed);
      leave(p, c.id);
      EXPECT_EQ(backend.boxes().size(), before + (c.good ? 0 : 1));
      EXPECT_EQ(textOf(p, c.id), c.good ? c.typed : good);
      backend.typeText(p, c.id, c.typed);
      EXPECT_EQ(p.sheet()->setActivePage(0), c.good);
    }, false);
  }
}

TEST_F(SchedulerPageTest, TheAddressAndSessionInitiationAreNotChecked) {
  load("NODENAME n\nSCHEDMODE PROMPTED\n");
  run([&](DPrefsSchedulerPage& p) {
    backend.typeText(p, kSchPort, u"5");  // not left: the flag decides on leaving
    p.setCheckOnLeaving(false);
    backend.typeText(p, kSchAddress, u"");
    backend.choose(p, kSchInit, 1);
    EXPECT_TRUE(p.sheet()->setActivePage(0));
    EXPECT_TRUE(backend.boxes().empty());
  }, false);
}

// The dialog's commands as stored: quoted when they hold a blank, as typed
// when quoted already or when the first word names an existing program.
TEST_F(SchedulerPageTest, TheCommandsAreQuotedUnlessAProgramWithArguments) {
  dir.write("pre.sh", "#!/bin/sh\n");
  const std::u16string program(host::toUtf16(dir.file("pre.sh")));
  struct Case {
    std::u16string typed, stored;
  } cases[] = {
      {u"C:\\My Scripts\\pre.cmd", u"\"C:\\My Scripts\\pre.cmd\""},
      {u"\"C:\\My Scripts\\pre.cmd\"", u"\"C:\\My Scripts\\pre.cmd\""},
      {program + u" -full", program + u" -full"},
      {u"nosuchprogram -full", u"\"nosuchprogram -full\""},
      {u"C:\\pre.cmd", u"C:\\pre.cmd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed.begin(), c.typed.end()));
    load("NODENAME n\n");
    run([&](DPrefsSchedulerPage& p) {
      commands(p, [&](host::ui::Window& d) {
        EXPECT_FALSE(d.item(kCmdPreWait)->isEnabled()) << "no command: no writing form";
        backend.typeText(d, kCmdPre, c.typed);
        EXPECT_TRUE(d.item(kCmdPreWait)->isEnabled());
        backend.click(d, kCmdPreWait);
      });
      EXPECT_TRUE(p.modified());
    });
    EXPECT_EQ(std::u16string(model.schedCmd.PRESCHEDULECMD.text().wideStr()), c.stored);
    EXPECT_EQ(model.schedCmd.preWait, 1);
  }
}

TEST_F(SchedulerPageTest, NoCommandStoresAnEmptyOne) {
  load("NODENAME n\nPRESCHEDULECMD C:\\pre.cmd\n");
  run([&](DPrefsSchedulerPage& p) {
    commands(p, [&](host::ui::Window& d) {
      EXPECT_EQ(d.item(kCmdPre)->text(), u"C:\\pre.cmd");
      backend.click(d, kCmdPreNone);
      EXPECT_FALSE(d.item(kCmdPre)->isEnabled());
      EXPECT_FALSE(d.item(kCmdPreWait)->isEnabled());
    });
  });
  EXPECT_TRUE(model.schedCmd.PRESCHEDULECMD.isEmpty());
  EXPECT_EQ(model.schedCmd.preCommandEmpty, 1);
}

// The dialogs edit the page's copies: a cancelled dialog leaves the page
// unmodified, a confirmed one reaches the model only with the sheet's OK.
TEST_F(SchedulerPageTest, TheCopiesReachTheModelAtOkOnly) {
  load("NODENAME n\nPOSTSCHEDULECMD C:\\post.cmd\n");
  run([&](DPrefsSchedulerPage& p) {
    commands(p, [&](host::ui::Window& d) { backend.typeText(d, kCmdPost, u"C:\\other.cmd"); }, false);
    EXPECT_FALSE(p.modified());
    commands(p, [&](host::ui::Window& d) { backend.typeText(d, kCmdPost, u"C:\\other.cmd"); });
    EXPECT_TRUE(p.modified());
    EXPECT_EQ(std::u16string(p.commands().POSTSCHEDULECMD.text().wideStr()), u"C:\\other.cmd");
  }, false);
  EXPECT_EQ(std::u16string(model.schedCmd.POSTSCHEDULECMD.text().wideStr()), u"C:\\post.cmd")
      << "the sheet cancelled";
}

}  // namespace
