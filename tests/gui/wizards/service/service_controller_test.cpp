// The service wizard controllers on the host root's service manager: the
// scheduler with a new or an existing client acceptor, the undo of a
// failed second install and of a failed options-file write, removals that
// keep what another service still needs, and updates.
#include "gui/wizards/service/service_controller.h"

#include <gtest/gtest.h>

#include "gui/wizards/service/util_wrapper.h"
#include "service_fixture.h"
#include "support/faulty_file_system.h"

namespace {

using svctest::boxes;

// Each test drives DServiceWizardController as the wizard's pages would, then judges the result
// from outside through the settings key, the manager's units and qel.opt, not only through the
// controller's return value.
class ControllerTest : public svctest::ServiceTest {
 protected:
  // A scheduler wizard's install run up to Finish: the options file read,
  // the pages' slots filled.
  void prepare(DServiceWizardController& c, DcgServiceParameters& p) {
    c.task = DCG_TASK_INSTALL;
    // An ASSERT that fails here returns from prepare() alone, not from the calling test, which
    // then runs on with slots that are only partly filled.
    ASSERT_EQ(c.loadOptionData(opt->optionsFilePath), 1);
    // prepareInstall() fills slots of its own from the options data, so it runs before the test's
    // values go in. The node name is one such slot: "mynode" in qel.opt reads back as MYNODE.
    ASSERT_EQ(c.prepareInstall(&p), 1);
    p.set(DCG_SLOT_OPTIONS_FILE, opt->optionsFilePath);
    p.set(DCG_SLOT_ACCOUNT_USER, u"LocalSystem");
    p.set(DCG_SLOT_AUTOMATIC_START, u"YES");
  }
  // The tests compare this list with its order included. It comes back sorted by name, not in
  // order of installation: Acceptor One, Acceptor Three, Acceptor Two, though Two was installed
  // before Three.
  std::vector<std::u16string> services() {
    QELUtilWrapper w;
    std::vector<DString> names;
    int count = 0;
    w.listInstalledServices(&names, &count, DCG_SERVICE_ALL);
    std::vector<std::u16string> out;
    for (const DString& n : names) out.emplace_back(n.wideStr());
    return out;
  }
  // This walks the listed services, so a unit whose service entry is already gone does not show up
  // here. Tests of an undo therefore also ask the manager for the unit by its name.
  std::vector<std::string> units() {
    std::vector<std::string> out;
    for (const std::u16string& s : services())
      if (!unitText(s).empty()) out.push_back(host::serviceUnitName(s));
    return out;
  }
};

TEST_F(ControllerTest, ASchedulerWithANewAcceptorIsTwoUnitsAndOnlyTheAcceptorStartsWithTheMachine) {
  DcgServiceParameters p;
  DServiceWizardController c(DCG_WIZARD_SCHEDULER, opt);
  prepare(c, p);
  EXPECT_EQ(std::u16string(p.get(DCG_SLOT_NODE_NAME).wideStr()), u"MYNODE");
  p.set(DCG_SLOT_SERVICE_NAME, u"QLN Scheduler");
  // This flag with the acceptor's name makes the single installService() call below create two
  // services and link them.
  p.setFlag(DCG_SLOT_MANAGES_SCHEDULER, 1);
  p.set(DCG_SLOT_ACCEPTOR_SERVICE_NAME, u"QLN Client Acceptor");
  ASSERT_EQ(c.installService(&p), 1);
  EXPECT_EQ(services(), (std::vector<std::u16string>{u"QLN Client Acceptor", u"QLN Scheduler"}));
  // prepare() chose an automatic start, yet the scheduler's unit stays disabled: the choice goes
  // to the acceptor, which is what starts the scheduler.
  EXPECT_FALSE(manager.isEnabled(host::serviceUnitName(u"QLN Scheduler")));
  EXPECT_TRUE(manager.isEnabled(host::serviceUnitName(u"QLN Client Acceptor")));
  EXPECT_EQ(stored(u"QLN Client Acceptor", u"ManagedScheduler"), u"QLN Scheduler");
  // The link is kept on one side only. The acceptor names its scheduler, and the scheduler's own
  // value stays empty.
  EXPECT_EQ(stored(u"QLN Scheduler", u"ManagedScheduler"), u"");
  EXPECT_EQ(stored(u"QLN Scheduler", u"LogFilesChoice"), u"YES");
  // The options file now lets the acceptor manage the scheduler and keeps
  // the password.
  const std::string file = dir.read("qel.opt");
  // The fixture's file has no MANAGEDSERVICES line and says PASSWORDACCESS PROMPT, so finding both
  // words shows that the install rewrote it. The server address shows that the other lines
  // survived.
  EXPECT_NE(file.find("MANAGEDSERVICES"), std::string::npos) << file;
  EXPECT_NE(file.find("GENERATE"), std::string::npos) << file;
  EXPECT_NE(file.find("TCPSERVERADDRESS 127.0.0.1"), std::string::npos) << file;
  // Starting from true means the check below passes only if isActive() really wrote false.
  bool active = true;
  manager.isActive(host::serviceUnitName(u"QLN Scheduler"), &active);
  EXPECT_FALSE(active);  // slot 27 not YES: nothing started
}

TEST_F(ControllerTest, TheNewAcceptorOfAManagedSchedulerStartsWithTheMachineWithoutAStartChoice) {
  // No start choice made: the acceptor does not take the managed
  // scheduler's "not with the machine".
  DcgServiceParameters p;
  DServiceWizardController c(DCG_WIZARD_SCHEDULER, opt);
  // prepare() is not used here because it would set the automatic start slot to YES, the very
  // choice this test leaves open.
  c.task = DCG_TASK_INSTALL;
  ASSERT_EQ(c.loadOptionData(opt->optionsFilePath), 1);
  ASSERT_EQ(c.prepareInstall(&p), 1);
  // A slot that was never set and one set to an empty text both count as no choice; only a filled
  // one would spoil the test.
  ASSERT_FALSE(p.isSet(DCG_SLOT_AUTOMATIC_START) && !p.get(DCG_SLOT_AUTOMATIC_START).isEmpty());
  p.set(DCG_SLOT_ACCOUNT_USER, u"LocalSystem");
  p.set(DCG_SLOT_SERVICE_NAME, u"QLN Scheduler");
  p.setFlag(DCG_SLOT_MANAGES_SCHEDULER, 1);
  p.set(DCG_SLOT_ACCEPTOR_SERVICE_NAME, u"QLN Client Acceptor");
  ASSERT_EQ(c.installService(&p), 1);
  EXPECT_FALSE(manager.isEnabled(host::serviceUnitName(u"QLN Scheduler")));
  EXPECT_TRUE(manager.isEnabled(host::serviceUnitName(u"QLN Client Acceptor")));
}

TEST_F(ControllerTest, ASecondInstallThatFailsUndoesTheFirstAndLeavesTheOptionsFile) {
  // Each row breaks the service that is installed second, so the first install succeeds and there
  // is something to undo.
  struct Row {
    const char* why;
    const char16_t* missingProgram;  // the second service's
    int wizard;
  } rows[] = {
      {"the scheduler's new acceptor", u"AcceptorProgram", DCG_WIZARD_SCHEDULER},
      {"the web client's agent", u"AgentProgram", DCG_WIZARD_WEB_CLIENT},
  };
  for (const Row& r : rows) {
    // An empty program path makes the install of that one service fail, while the paths written by
    // the fixture keep the others installable.
    ASSERT_EQ(host::regSetString(host::RegHive::LocalMachine, host::kServiceSettingsKey,
                                 r.missingProgram, u""),
              0u);
    DcgServiceParameters p;
    DServiceWizardController c(r.wizard, opt);
    prepare(c, p);
    // The order of installation differs by wizard. The scheduler comes before its acceptor, but
    // the web client's acceptor comes before its agent and is named in both the service slot and
    // the acceptor slot.
    if (r.wizard == DCG_WIZARD_SCHEDULER) {
      p.set(DCG_SLOT_SERVICE_NAME, u"QLN Scheduler");
      p.setFlag(DCG_SLOT_MANAGES_SCHEDULER, 1);
      p.set(DCG_SLOT_ACCEPTOR_SERVICE_NAME, u"QLN Client Acceptor");
    } else {
      p.set(DCG_SLOT_SERVICE_NAME, u"QLN Client Acceptor");
      p.set(DCG_SLOT_AGENT_SERVICE_NAME, u"QLN Remote Client Agent");
      p.set(DCG_SLOT_ACCEPTOR_SERVICE_NAME, u"QLN Client Acceptor");
    }
    // Boxes of the previous row would satisfy the check for a message below, so the record starts
    // empty for each row.
    boxes().clear();
    EXPECT_EQ(c.installService(&p), 0) << r.why;
    EXPECT_TRUE(services().empty()) << r.why;
    EXPECT_TRUE(units().empty()) << r.why;
    std::string leftover;
    // units() would miss a unit left behind without its service entry, so both names are asked for
    // directly.
    EXPECT_EQ(manager.readUnit(host::serviceUnitName(u"QLN Scheduler"), &leftover), 2u) << r.why;
    EXPECT_EQ(manager.readUnit(host::serviceUnitName(u"QLN Client Acceptor"), &leftover), 2u) << r.why;
    EXPECT_EQ(dir.read("qel.opt"), svctest::kOptionsFile) << r.why;
    EXPECT_FALSE(boxes().empty()) << r.why;  // the utility said why
    // Any path that is not empty will do. It keeps the next row from failing for this row's
    // reason.
    ASSERT_EQ(host::regSetString(host::RegHive::LocalMachine, host::kServiceSettingsKey,
                                 r.missingProgram, u"/opt/qel/bin/x"),
              0u);
  }
}

TEST_F(ControllerTest, AFreshInstallWhoseOptionsFileCannotBeWrittenIsRemovedAgain) {
  DcgServiceParameters p;
  DServiceWizardController c(DCG_WIZARD_SCHEDULER, opt);
  prepare(c, p);
  p.set(DCG_SLOT_SERVICE_NAME, u"QLN Scheduler");
  p.setFlag(DCG_SLOT_MANAGES_SCHEDULER, 1);
  p.set(DCG_SLOT_ACCEPTOR_SERVICE_NAME, u"QLN Client Acceptor");
  {
    // The faults live only in this block, so the checks after it read the disk normally.
    qeltest::FaultyFileSystem faulty;
    // Both ways of saving are made to fail, replacing the file by a rename and writing to it. All
    // programs are set here, so the two installs succeed and only the later save fails.
    faulty.failFrom(qeltest::FsOp::kRename, 1, host::kErrDiskFull, "qel.opt");
    faulty.failFrom(qeltest::FsOp::kWrite, 1, host::kErrDiskFull, "qel.opt");
    EXPECT_EQ(c.installService(&p), 0);
  }
  EXPECT_TRUE(services().empty());
  EXPECT_TRUE(units().empty());
  std::string leftover;
  EXPECT_EQ(manager.readUnit(host::serviceUnitName(u"QLN Scheduler"), &leftover), 2u);
  EXPECT_EQ(manager.readUnit(host::serviceUnitName(u"QLN Client Acceptor"), &leftover), 2u);
  EXPECT_EQ(dir.read("qel.opt"), svctest::kOptionsFile);
}

TEST_F(ControllerTest, ASchedulerForAnExistingAcceptorIsLinkedToItAndTakesNoneOfItsSettings) {
  {
    DcgServiceParameters p;
    DServiceWizardController web(DCG_WIZARD_WEB_CLIENT, opt);
    prepare(web, p);
    p.set(DCG_SLOT_SERVICE_NAME, u"QLN Client Acceptor");
    p.set(DCG_SLOT_AGENT_SERVICE_NAME, u"QLN Remote Client Agent");
    p.set(DCG_SLOT_ACCEPTOR_SERVICE_NAME, u"QLN Client Acceptor");
    ASSERT_EQ(web.installService(&p), 1);
    // As with a managed scheduler, the agent does not start with the machine although the slot
    // says YES.
    EXPECT_FALSE(manager.isEnabled(host::serviceUnitName(u"QLN Remote Client Agent")));
    EXPECT_EQ(stored(u"QLN Client Acceptor", u"RemoteAgent"), u"QLN Remote Client Agent");
  }
  // A new parameter set carries nothing over from the web client's install, so the controller has
  // to find the existing acceptor on the host.
  DcgServiceParameters p;
  DServiceWizardController c(DCG_WIZARD_SCHEDULER, opt);
  prepare(c, p);
  p.set(DCG_SLOT_SERVICE_NAME, u"QLN Scheduler");
  p.setFlag(DCG_SLOT_MANAGES_SCHEDULER, 1);
  p.set(DCG_SLOT_ACCEPTOR_SERVICE_NAME, u"QLN Client Acceptor");
  ASSERT_EQ(c.installService(&p), 1) << (boxes().empty() ? "" : host::toUtf8(boxes()[0].text));
  // The call also works on the acceptor, but the caller's service slot must still name the
  // scheduler afterwards.
  EXPECT_EQ(std::u16string(p.get(DCG_SLOT_SERVICE_NAME).wideStr()), u"QLN Scheduler");
  EXPECT_EQ(stored(u"QLN Client Acceptor", u"ManagedScheduler"), u"QLN Scheduler");
  EXPECT_EQ(stored(u"QLN Client Acceptor", u"RemoteAgent"), u"QLN Remote Client Agent");
  // The scheduler does not take the acceptor's own settings.
  EXPECT_EQ(stored(u"QLN Scheduler", u"RemoteAgent"), u"");
  EXPECT_FALSE(manager.isEnabled(host::serviceUnitName(u"QLN Scheduler")));
  // Acceptor, agent and scheduler make three: the existing acceptor was reused and not installed a
  // second time.
  EXPECT_EQ(services().size(), 3u);
}

TEST_F(ControllerTest, RemovingASchedulerTwoAcceptorsManageClearsBothAndKeepsThem) {
  QELUtilWrapper w;
  for (const char16_t* name : {u"QLN Scheduler", u"Acceptor One", u"Acceptor Two", u"Acceptor Three"}) {
    DcgServiceParameters p;
    p.set(DCG_SLOT_SERVICE_NAME, name);
    p.set(DCG_SLOT_ACCOUNT_USER, u"LocalSystem");
    // The first letter picks the kind: only "QLN Scheduler" begins with Q, and the other three are
    // acceptors.
    const int kind = name[0] == u'Q' ? DCG_SERVICE_SCHEDULER : DCG_SERVICE_CLIENT_ACCEPTOR;
    // The utility is used without a controller here, so the test itself connects the target and
    // selects the options before it installs.
    w.connectTarget(&p);
    w.selectServiceOptions(name, kind, DCG_TASK_INSTALL, &p);
    ASSERT_EQ(w.installService(name, kind, &p), 1);
  }
  ASSERT_EQ(w.setAcceptorScheduler(u"Acceptor One", u"QLN Scheduler"), 1);
  ASSERT_EQ(w.setAcceptorScheduler(u"Acceptor Three", u"QLN Scheduler"), 1);
  // This scheduler is never installed; the link is just a stored name. It shows that the removal
  // clears links by their value and not on every acceptor.
  ASSERT_EQ(w.setAcceptorScheduler(u"Acceptor Two", u"Other Scheduler"), 1);

  DServiceWizardController c(DCG_WIZARD_SCHEDULER, opt);
  c.task = DCG_TASK_REMOVE;
  // One and Three name the removed scheduler and lose the value, while Two names another and keeps
  // it.
  EXPECT_EQ(c.removeService(u"QLN Scheduler"), 1);
  EXPECT_EQ(services(),
            (std::vector<std::u16string>{u"Acceptor One", u"Acceptor Three", u"Acceptor Two"}));
  EXPECT_EQ(stored(u"Acceptor One", u"ManagedScheduler"), u"");
  EXPECT_EQ(stored(u"Acceptor Three", u"ManagedScheduler"), u"");
  EXPECT_EQ(stored(u"Acceptor Two", u"ManagedScheduler"), u"Other Scheduler");
  std::string leftover;
  EXPECT_EQ(manager.readUnit(host::serviceUnitName(u"QLN Scheduler"), &leftover), 2u);

  // The web client of an acceptor that still manages a scheduler: the agent
  // goes, the acceptor stays without its agent setting.
  DcgServiceParameters p;
  p.set(DCG_SLOT_SERVICE_NAME, u"Agent");
  p.set(DCG_SLOT_ACCOUNT_USER, u"LocalSystem");
  w.connectTarget(&p);
  w.selectServiceOptions(u"Agent", DCG_SERVICE_REMOTE_AGENT, DCG_TASK_INSTALL, &p);
  ASSERT_EQ(w.installService(u"Agent", DCG_SERVICE_REMOTE_AGENT, &p), 1);
  ASSERT_EQ(w.setAcceptorAgent(u"Acceptor Two", u"Agent"), 1);
  DServiceWizardController web(DCG_WIZARD_WEB_CLIENT, opt);
  web.task = DCG_TASK_REMOVE;
  // The name passed is the acceptor's. The agent is reached through the acceptor's RemoteAgent
  // value, which is why the link was set above.
  EXPECT_EQ(web.removeService(u"Acceptor Two"), 1);
  EXPECT_EQ(services(),
            (std::vector<std::u16string>{u"Acceptor One", u"Acceptor Three", u"Acceptor Two"}));
  EXPECT_EQ(stored(u"Acceptor Two", u"RemoteAgent"), u"");
  EXPECT_EQ(stored(u"Acceptor Two", u"ManagedScheduler"), u"Other Scheduler");
}

TEST_F(ControllerTest, AWebClientUpdateForNoKnownTargetCallsNothing) {
  DServiceWizardController web(DCG_WIZARD_WEB_CLIENT, opt);
  web.task = DCG_TASK_UPDATE;
  DcgServiceParameters p;
  p.set(DCG_SLOT_SERVICE_NAME, u"QLN Client Acceptor");
  p.webTarget = 2;
  // Calls recorded up to this point are dropped, so any entry found below comes from
  // updateService().
  manager.clearCalls();
  EXPECT_EQ(web.updateService(&p), 0);
  EXPECT_TRUE(manager.calls().empty());
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ControllerTest, AnOptionsFileWithoutAServerAddressIsRefused) {
  dir.write("qel.opt", "NODENAME mynode\n");
  DServiceWizardController c(DCG_WIZARD_SCHEDULER, opt);
  EXPECT_EQ(c.loadOptionData(opt->optionsFilePath), 0);
  // A refused load leaves neither option data nor a holder behind, so a caller can test either for
  // null.
  EXPECT_EQ(c.optionData(), nullptr);
  EXPECT_EQ(c.holder(), nullptr);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].kind, QS_BOX_ERROR);
  // The refusal leaves the path in the option block as it was.
  EXPECT_EQ(std::u16string(opt->optionsFilePath), host::toUtf16(dir.file("qel.opt")));
}

}  // namespace
