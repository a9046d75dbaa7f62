// The wizard frame on the recording backend: routes by page id, the hooks
// and when they run, what runWizard answers, posted buttons, titles and
// headings, the bitmaps behind the pages and the browse helpers.
#include "gui/wizards/frame/wizard.h"

#include <gtest/gtest.h>

#include <optional>

#include "host/ui/backend.h"
#include "host/ui/driver.h"
#include "host/ui/recording/recording_backend.h"
#include "wizard_fixture.h"

namespace {

using host::ui::Driver;
using host::ui::Window;
using wizframe::TestWizard;
using wizframe::ThreePages;

class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ui::setBackend(&backend_);
    app_ = std::make_unique<wizframe::FrameApp>();
  }
  void TearDown() override {
    EXPECT_EQ(0, d().unusedScripts());
    app_.reset();
    host::ui::setBackend(nullptr);
  }
  Driver& d() { return backend_.driver(); }
  // Clicks a wizard button and lets what was posted run.
  void click(Window& w, int id) {
    d().click(w, id);
    d().runPending();
  }

  host::ui::RecordingBackend backend_;
  std::unique_ptr<wizframe::FrameApp> app_;
};

TEST_F(WizardTest, BackReturnsToWhereNextCameFrom) {
  TestWizard w;
  ThreePages p(&w);
  // A goes straight to C; B is skipped.
  p.a.nextPageId = 7003;
  d().scriptModal([&](Window& sheet) {
    d().runPending();
    click(sheet, host::ui::kIdWizBack);  // Back on the first page stays
    EXPECT_EQ(w.getActivePage(), &p.a);
    click(sheet, host::ui::kIdWizNext);
    EXPECT_EQ(w.getActivePage(), &p.c);
    click(sheet, host::ui::kIdWizBack);
    EXPECT_EQ(w.getActivePage(), &p.a) << "back to the first, not the second";
    // Now by B: A, B, C, Back to B, Next to C, Back still to B.
    p.a.nextPageId = 7002;
    click(sheet, host::ui::kIdWizNext);
    click(sheet, host::ui::kIdWizNext);
    EXPECT_EQ(w.getActivePage(), &p.c);
    click(sheet, host::ui::kIdWizBack);
    EXPECT_EQ(w.getActivePage(), &p.b);
    click(sheet, host::ui::kIdWizNext);
    click(sheet, host::ui::kIdWizBack);
    EXPECT_EQ(w.getActivePage(), &p.b);
    click(sheet, host::ui::kIdWizBack);
    EXPECT_EQ(w.getActivePage(), &p.a);
    click(sheet, host::ui::kIdCancel);
  });
  EXPECT_EQ(w.runWizard(), kWizardCancelled);
  EXPECT_EQ(w.cancels, 1);
}

TEST_F(WizardTest, RefusalsKeepThePage) {
  TestWizard w;
  ThreePages p(&w);
  d().scriptModal([&](Window& sheet) {
    d().runPending();
    p.a.valid = 0;
    click(sheet, host::ui::kIdWizNext);
    EXPECT_EQ(w.getActivePage(), &p.a) << "the page refused";
    EXPECT_EQ(p.a.saves, 1) << "saved first";
    p.a.valid = 1;
    w.nextAnswer = 0;
    click(sheet, host::ui::kIdWizNext);
    EXPECT_EQ(w.getActivePage(), &p.a) << "the wizard refused";
    EXPECT_EQ(w.lastForwardPage, -1);
    w.nextAnswer = 1;
    click(sheet, host::ui::kIdWizNext);
    click(sheet, host::ui::kIdWizNext);
    EXPECT_EQ(w.getActivePage(), &p.c);
    w.finishAnswer = 0;
    click(sheet, host::ui::kIdWizFinish);
    EXPECT_TRUE(sheet.exists()) << "a finish hook's 0 keeps the wizard open";
    EXPECT_EQ(w.getActivePage(), &p.c);
    w.finishAnswer = 1;
    click(sheet, host::ui::kIdWizFinish);
  });
  EXPECT_EQ(w.runWizard(), kWizardFinished);
  EXPECT_EQ(w.finishes, 2);
  EXPECT_EQ(w.cancels, 0);
}

TEST_F(WizardTest, ActivationIsToldOnceUnlessThePageAsksAgain) {
  TestWizard w;
  ThreePages p(&w);
  w.clearOnceOf = &p.b;
  d().scriptModal([&](Window& sheet) {
    d().runPending();
    click(sheet, host::ui::kIdWizNext);  // B: first display
    click(sheet, host::ui::kIdWizBack);
    click(sheet, host::ui::kIdWizNext);  // B again
    click(sheet, host::ui::kIdWizBack);  // A again: told once only
    click(sheet, host::ui::kIdCancel);
  });
  EXPECT_EQ(w.runWizard(), kWizardCancelled);
  // A at its creation; B twice on its first display (it cleared the flag
  // while being told) and once on each later activation.
  EXPECT_EQ(w.activated, (std::vector<int>{7001, 7002, 7002, 7002}));
}

TEST_F(WizardTest, ButtonsComeAfterTheActivation) {
  TestWizard w;
  ThreePages p(&w);
  w.clearOnceOf = &p.b;  // tells on every activation of B
  d().scriptModal([&](Window& sheet) {
    d().runPending();
    EXPECT_EQ(w.wizardButtons(), host::ui::kWizNext);
    EXPECT_FALSE(sheet.item(host::ui::kIdWizBack)->isEnabled());
    d().click(sheet, host::ui::kIdWizNext);
    // B's buttons are posted: A's are in force until the post is handled.
    EXPECT_EQ(w.wizardButtons(), host::ui::kWizNext);
    d().runPending();
    EXPECT_EQ(w.wizardButtons(), host::ui::kWizBack | host::ui::kWizNext);
    EXPECT_TRUE(sheet.item(host::ui::kIdWizBack)->isEnabled());
    click(sheet, host::ui::kIdWizNext);
    EXPECT_TRUE(sheet.item(host::ui::kIdWizFinish)->isEnabled());
    click(sheet, host::ui::kIdWizFinish);
  });
  EXPECT_EQ(w.runWizard(), kWizardFinished);
  // While B was told of its activation the sheet still showed A's buttons.
  ASSERT_GE(w.buttonsAtActivation.size(), 2u);
  EXPECT_EQ(w.buttonsAtActivation[1], host::ui::kWizNext);
}

TEST_F(WizardTest, TitleHeadingAndBitmaps) {
  TestWizard w;
  ThreePages p(&w);
  EXPECT_EQ(w.headerLoaded(), 1);
  EXPECT_EQ(w.watermarkLoaded(), 1);
  d().scriptModal([&](Window& sheet) {
    d().runPending();
    EXPECT_EQ(sheet.text(), u"Client Setup");
    bool band = true;
    EXPECT_EQ(p.a.background(&band), 7102) << "the watermark behind the exterior page";
    EXPECT_FALSE(band);
    click(sheet, host::ui::kIdWizNext);
    EXPECT_EQ(sheet.text(), u"Client Setup");
    EXPECT_EQ(p.b.background(&band), 7101) << "the header band across the interior page";
    EXPECT_TRUE(band);
    ASSERT_NE(p.b.headingControl(), nullptr);
    EXPECT_EQ(p.b.headingControl()->text(), u"The options file");
    EXPECT_EQ(p.b.headingControl()->font().face, u"Times");
    EXPECT_EQ(p.b.headingControl()->font().height, kWizHeadingPixels);
    EXPECT_TRUE(p.a.headingControl()->text().empty()) << "heading 0: none";
    click(sheet, host::ui::kIdCancel);
  });
  EXPECT_EQ(w.runWizard(), kWizardCancelled);

  // Bitmaps the bundle lacks leave their flags 0 and the pages bare.
  TestWizard bare;
  ThreePages q(&bare);
  bare.setBitmaps(7199, 0);
  EXPECT_EQ(bare.headerLoaded(), 0);
  EXPECT_EQ(bare.watermarkLoaded(), 0);
  d().scriptModal([&](Window& sheet) {
    d().runPending();
    EXPECT_EQ(q.a.background(), 0);
    click(sheet, host::ui::kIdWizNext);
    EXPECT_EQ(q.b.background(), 0);
    click(sheet, host::ui::kIdCancel);
  });
  EXPECT_EQ(bare.runWizard(), kWizardCancelled);
}

TEST_F(WizardTest, HelpGoesToTheActivePage) {
  TestWizard w;
  ThreePages p(&w);
  d().scriptModal([&](Window& sheet) {
    d().runPending();
    click(sheet, host::ui::kIdWizNext);
    sheet.handleCommand(host::ui::kIdHelp, host::ui::kBnClicked);
    host::ui::KeyPress f1;
    f1.key = host::ui::Key::kF1;
    d().pressKey(*p.b.item(7012), f1);  // answered, nothing done
    click(sheet, host::ui::kIdCancel);
  });
  EXPECT_EQ(w.runWizard(), kWizardCancelled);
  EXPECT_EQ(w.helped, std::vector<int>{7002});
}

TEST_F(WizardTest, BrowseHelpersFillTheFieldOrLeaveIt) {
  TestWizard w;
  ThreePages p(&w);
  std::u16string computerTitle;
  int computerAnswer = 101;
  DWizardBrowsers fakes;
  fakes.computer = [&](const std::u16string& title, std::u16string* result) {
    computerTitle = title;
    if (computerAnswer == 0) *result = u"WINBOX";
    return computerAnswer;
  };
  dwizSetBrowsers(fakes);
  d().scriptModal([&](Window& sheet) {
    d().runPending();
    click(sheet, host::ui::kIdWizNext);
    Window* field = p.b.item(7012);
    d().typeText(p.b, 7012, u"typed");
    d().scriptFileDialog(u"/etc/qel/qel.opt");
    p.b.browseForFile(field);
    EXPECT_EQ(field->text(), u"/etc/qel/qel.opt");
    d().scriptFileDialog(std::nullopt);
    p.b.browseForFile(field);
    EXPECT_EQ(field->text(), u"/etc/qel/qel.opt") << "cancelled: kept";
    d().scriptFileDialog(u"/var/log");
    p.b.browseForFolder(field);
    EXPECT_EQ(field->text(), u"/var/log");
    p.b.browseForComputer(field);
    EXPECT_EQ(field->text(), u"/var/log") << "cancelled: kept";
    EXPECT_EQ(computerTitle, u"Select a computer");
    computerAnswer = 0;
    p.b.browseForComputer(field);
    EXPECT_EQ(field->text(), u"WINBOX");
    click(sheet, host::ui::kIdCancel);
  });
  EXPECT_EQ(w.runWizard(), kWizardCancelled);
  dwizSetBrowsers({});
}

}  // namespace
