// A three-page wizard over the frame's test bundle
// (tests/data/gui/wizards/frame/qsc30tst): page 7001 an exterior page (the
// watermark 7102 behind it), 7002 and 7003 interior pages (the header band
// 7101); each has the heading control and one edit (7011, 7012, 7013). The
// wizard's title is message 7900, the headings 7902 and 7903. The hooks
// count what they were told.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gui/wizards/frame/wizard.h"
#include "host/ui/application.h"
#include "host/ui/bundle.h"

namespace wizframe {

inline std::string bundleDir() {
  const char* data = std::getenv("QEL_TEST_DATA");
  return std::string(data != nullptr ? data : "tests/data") + "/gui/wizards/frame";
}

class FrameApp : public host::ui::Application {
 public:
  FrameApp() {
    std::string error;
    std::unique_ptr<host::ui::Bundle> b = host::ui::Bundle::open(bundleDir(), "tst", &error);
    EXPECT_TRUE(b != nullptr) << error;
    setResources(std::move(b));
    host::ui::setTextResolver([](unsigned n) -> std::u16string {
      switch (n) {
        case 7900: return u"Client Setup";
        case 7902: return u"The options file";
        case 7903: return u"Ready to finish";
        case 24355: return u"Select a file";
        case 24356: return u"Select a folder";
        case 24357: return u"Select a computer";
        default: return u"";
      }
    });
  }
  ~FrameApp() override { host::ui::setTextResolver(nullptr); }
};

class TestWizard : public DWizard {
 public:
  std::vector<int> activated;  // page ids, in order
  std::vector<int> helped;
  int cancels = 0, finishes = 0;
  int finishAnswer = 1;
  int nextAnswer = 1;
  // Buttons the sheet showed when each page told of its activation.
  std::vector<uint32_t> buttonsAtActivation;
  DWizardPage* clearOnceOf = nullptr;

  void ciOnSetActive(DWizardPage* page) override {
    activated.push_back(page->pageId);
    buttonsAtActivation.push_back(wizardButtons());
    if (page == clearOnceOf) page->activateOnce = 0;
  }
  int ciOnWizardNext(DWizardPage*) override { return nextAnswer; }
  void ciOnHelp(DWizardPage* page) override { helped.push_back(page->pageId); }
  void ciOnCancel() override { ++cancels; }
  int ciOnWizardFinish() override {
    ++finishes;
    return finishAnswer;
  }
};

class TestPage : public DWizardPage {
 public:
  TestPage(int id, int heading, DWizard* w, int next, uint32_t buttons, int interior)
      : DWizardPage(id) {
    initPageData(id, heading, w, next, buttons, interior);
  }
  int valid = 1;
  int saves = 0;
  int validatePage() override { return valid; }
  void savePage() override { ++saves; }
};

// The three pages, A -> B -> C by their next ids.
struct ThreePages {
  explicit ThreePages(TestWizard* w)
      : a(7001, 0, w, 7002, host::ui::kWizNext, 0),
        b(7002, 7902, w, 7003, host::ui::kWizBack | host::ui::kWizNext, 1),
        c(7003, 7903, w, -1, host::ui::kWizBack | host::ui::kWizFinish, 1) {
    w->setTitleMessage(7900);
    w->setBitmaps(7101, 7102);
    w->addPage(&a);
    w->addPage(&b);
    w->addPage(&c);
  }
  TestPage a, b, c;
};

}  // namespace wizframe
