// The setup wizard chooser on the recording backend: what it offers with
// and without an options file and to a user who is no administrator, the
// Next button following the choice, a cancelled wizard keeping the
// chooser, and a finished one closing it with 0.
#include "gui/wizards/setup/setup_chooser.h"

#include <gtest/gtest.h>

#include "gui/wizards/setup/lvsa_wizard.h"
#include "gui/wizards/setup/setup_resource_ids.h"
#include "host/system_facts.h"
#include "setup_fixture.h"

namespace {

using namespace setupres;

constexpr int kChoices[6] = {kIntroOptionsFile, kIntroWebClient, kIntroScheduler,
                             kIntroJournal,     kIntroSnapImage, kIntroSnapOfs};

class ChooserTest : public setuptest::SetupTest {
 protected:
  void TearDown() override {
    host::setAdministratorForTests(-1);
    SetupTest::TearDown();
  }
  // Runs the chooser; the script sees the wizard and its page.
  int run(const std::function<void(host::ui::Window&, DWizard&, DSetupIntroPage&)>& script) {
    DWizard wizard;
    wizard.setTitleMessage(5172);
    DSetupIntroPage page(&wizard, opt);
    wizard.addPage(&page);
    d().scriptModal([&](host::ui::Window& sheet) {
      d().runPending();
      script(sheet, wizard, page);
    });
    return wizard.runWizard();
  }
};

TEST_F(ChooserTest, WhatItOffersFollowsTheOptionsFileAndTheUser) {
  struct Row {
    const char* why;
    bool file;
    int admin;
    uint32_t buttons;       // after the first display
    int selected;           // the choice checked, -1 none
    bool choicesShown;
    bool othersEnabled;
  } rows[] = {
      {"an administrator with an options file", true, 1, 0, -1, true, true},
      {"no options file", false, 1, host::ui::kWizNext, 0, false, true},
      {"no administrator", true, 0, 0, -1, true, false},
  };
  for (const Row& r : rows) {
    if (r.file) dir.write("qel.opt", "TCPSERVERADDRESS 127.0.0.1\n");
    else std::remove(dir.file("qel.opt").c_str());
    host::setAdministratorForTests(r.admin);
    EXPECT_EQ(run([&](host::ui::Window& sheet, DWizard& w, DSetupIntroPage& page) {
                EXPECT_EQ(w.wizardButtons(), r.buttons) << r.why;
                for (int i = 0; i < 6; ++i) {
                  EXPECT_EQ(page.control(kChoices[i])->check(), i == r.selected ? 1 : 0) << r.why << i;
                  EXPECT_EQ(page.item(kChoices[i])->isVisible(), r.choicesShown) << r.why << i;
                  EXPECT_EQ(page.item(kChoices[i])->isEnabled(), i == 0 || r.othersEnabled) << r.why << i;
                }
                if (r.file) {
                  // A disabled choice cannot be taken.
                  click(page, kIntroScheduler);
                  EXPECT_EQ(w.wizardButtons(), r.othersEnabled ? uint32_t{host::ui::kWizNext} : 0u) << r.why;
                  EXPECT_EQ(page.selected(),
                            r.othersEnabled ? DSetupIntroPage::kScheduler : DSetupIntroPage::kNone)
                      << r.why;
                }
                click(sheet, host::ui::kIdCancel);
              }),
              kWizardCancelled)
        << r.why;
  }
}

TEST_F(ChooserTest, ACancelledWizardKeepsTheChooserAndAFinishedOneClosesIt) {
  dir.write("qel.opt", "TCPSERVERADDRESS 127.0.0.1\n");
  qeltest::PluginDir plugins({"pi_snapa"});
  EXPECT_EQ(run([&](host::ui::Window& sheet, DWizard& w, DSetupIntroPage& page) {
              // The scheduler's wizard does not finish: the chooser stays with
              // the choice.
              click(page, kIntroScheduler);
              click(sheet, host::ui::kIdWizNext);
              EXPECT_EQ(w.getActivePage(), &page);
              EXPECT_EQ(page.selected(), DSetupIntroPage::kScheduler);
              // The snapshot driver's wizard finishes on VSS: the chooser
              // closes with 0.
              d().scriptModal([&](host::ui::Window& inner) {
                d().runPending();
                click(inner, kSnapChoiceVss);
                click(inner, host::ui::kIdWizNext);
                click(inner, host::ui::kIdWizFinish);
              });
              click(page, kIntroSnapOfs);
              click(sheet, host::ui::kIdWizNext);
            }),
            kWizardFinished);
  EXPECT_NE(dir.read("qel.opt").find("SNAPSHOTPROVIDERFS\tVSS\n"), std::string::npos) << dir.read("qel.opt");
}

}  // namespace
