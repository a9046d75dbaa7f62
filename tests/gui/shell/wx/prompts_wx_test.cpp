// The operation prompts on the wx backend under Xvfb: the file-exists
// question, the key prompt and the mount prompt shown with real widgets,
// taken as pictures (screenshots/ of the build directory), their layouts
// checked, and answered as a user answers them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/nls/msg_box.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/operation_prompts.h"
#include "gui/shell/prompt_dialog.h"
#include "host/ui/application.h"
#include "host/ui/backend.h"
#include "host/ui/bundle.h"
#include "host/ui/controls.h"
#include "host/ui/driver.h"
#include "host/ui/wx/wx_backend.h"

namespace {

using host::ui::Window;
using namespace promptres;

// The message repository, the language bundle and the pictures are all looked for below this
// directory, so without QEL_BUILD_DIR the program has to be started in the build directory.
std::string buildDir() {
  const char* b = std::getenv("QEL_BUILD_DIR");
  return b != nullptr ? std::string(b) : std::filesystem::current_path().string();
}

// A modal call blocks until its dialog ends, so each test queues a script with scriptModal before
// it calls the prompt. The script runs while the dialog is up and must end it by a button or a
// key.
class PromptsWx : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before anything else is set up, so that an assertion raised during the setup also
    // shows in the comparison in TearDown.
    assertions_ = host::ui::wxAssertionCount();
    nlsCreateObject(nullptr, 0);
    // A fatal failure here skips the test's body, but TearDown still runs, so TearDown has to cope
    // with an app_ that was never made.
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit, (buildDir() + "/generated").c_str(),
                               nullptr),
              0);
    app_ = std::make_unique<host::ui::Application>();
    std::string error;
    auto bundle = host::ui::Bundle::open(buildDir() + "/bin", "enu", &error);
    ASSERT_NE(bundle, nullptr) << error;
    app_->setResources(std::move(bundle));
    host::ui::setTextResolver([](unsigned msg) { return std::u16string(guiGetMessage(msg)); });
    screens_ = buildDir() + "/screenshots";
    std::filesystem::create_directories(screens_);
  }
  // The order matters: pending events run while the application and its texts still exist, and the
  // application goes before the message library is ended.
  void TearDown() override {
    driver().runPending();
    host::ui::setTextResolver(nullptr);
    app_.reset();
    nlsTerm();
    nlsFreeObject();
    nlsCreateObject(nullptr, 0);
    EXPECT_EQ(assertions_, host::ui::wxAssertionCount()) << "wxWidgets asserted";
    // A script left over means that an expected dialog never came up.
    EXPECT_EQ(0, driver().unusedScripts());
  }
  host::ui::Driver& driver() { return host::ui::wxBackend().driver(); }
  // Both checks only record a failure, so the calling script goes on to answer the prompt and the
  // modal call can return. The name "key" gives screenshots/prompt_key.png.
  void look(Window& w, const std::string& name) {
    const std::string png = screens_ + "/prompt_" + name + ".png";
    driver().passTime(200);
    EXPECT_TRUE(host::ui::backend().capture(w, png)) << png;
    EXPECT_EQ(host::ui::checkLayout(w), std::vector<std::string>()) << name;
  }

  std::unique_ptr<host::ui::Application> app_;
  std::string screens_;
  int assertions_ = 0;
};

TEST_F(PromptsWx, FileExistsReplaceForAll) {
  driver().scriptModal([&](Window& w) {
    look(w, "file_exists");
    // The box is set first because Replace ends the dialog; the two together give RC_ANSWER_ALL.
    driver().click(w, kFeForAll);
    driver().click(w, kFeReplace);
  });
  EXPECT_EQ(RC_ANSWER_ALL,
            runFileExistsDialog(u"quarterly report.xlsx", u"/home/ann/documents/finance", "12/28/2026 09:14:02",
                                u"48,213", u"/home/ann/documents/finance/quarterly report.xlsx",
                                "12/01/2026 17:40:55", u"45,970", 0, 0));
}

TEST_F(PromptsWx, KeyPromptMaskedAndEscCancels) {
  driver().scriptModal([&](Window& w) {
    driver().typeText(w, kEkKey, u"Plans_2026");
    driver().typeText(w, kEkRepetition, u"Plans_2026");
    look(w, "key");
    driver().pressKey(*w.item(kEkKey), host::ui::KeyPress{host::ui::Key::kEscape});
  });
  // Both buffers start with a character other than zero, so the zeros checked below can only come
  // from the call, which must hand back empty strings although text was typed before Escape.
  qsChar key[ENCRYPT_KEY_CHARS] = {u'x'};
  qsChar repetition[ENCRYPT_KEY_CHARS] = {u'y'};
  EXPECT_EQ(RC_ABORT_BY_CLIENT, runEncryptKeyDialog(key, repetition, u"/home/ann/.../plans.txt", 1));
  EXPECT_EQ(0, key[0]);
  EXPECT_EQ(0, repetition[0]);
}

TEST_F(PromptsWx, MountPromptEscIsACancel) {
  driver().scriptModal([&](Window& w) {
    look(w, "mount");
    driver().pressKey(w, host::ui::KeyPress{host::ui::Key::kEscape});
  });
  EXPECT_EQ(RC_ABORT_BY_CLIENT, runMountPromptDialog(u"/srv/data/archive.tar", u"VOL0042", u"LTO drive 1", 1, 0));
}

// The other prompts: each laid out without a fault, and cancelled.
TEST_F(PromptsWx, TheOtherPromptsLayOut) {
  driver().scriptModal([&](Window& w) {
    look(w, "fs_rename");
    driver().pressKey(w, host::ui::KeyPress{host::ui::Key::kEscape});
  });
  EXPECT_EQ(RC_ABORT_BY_CLIENT, runFsRenameDialog(u"/home"));

  DcgBSLocation location;
  location.kind = BS_LOCATION_TAPE;
  location.reason = 3;
  driver().scriptModal([&](Window& w) {
    look(w, "backup_set_location");
    driver().click(w, kBsCancel);
  });
  EXPECT_EQ(RC_ABORT_BY_CLIENT, runBackupSetLocationDialog(&location));

  qsLinkedList* items = qsListCreate(nullptr, 0);
  DcgRestartItem rows[2];
  rows[0].index = 0;
  rows[0].description = u"Restore of /home/ann/documents";
  rows[1].index = 1;
  rows[1].description = u"Restore of /srv/www";
  // The loop variable is a reference, so the list is given the addresses of the rows themselves,
  // which outlive the dialog and the list.
  for (DcgRestartItem& r : rows) {
    qsDateSetYear(&r.date, 2026);
    r.date.mon = 12;
    r.date.day = 27;
    r.date.hour = 22;
    items->addLast(items, &r);
  }
  driver().scriptModal([&](Window& w) {
    look(w, "restartable");
    driver().click(w, kRrClose);
  });
  int32_t index = -1;
  EXPECT_EQ(RC_ABORT_BY_CLIENT, runRestartableDialog(items, &index));
  qsListDestroy(items);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display, so it is done before wx is started.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!host::ui::startWxForTests(argc, argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  host::ui::setBackend(&host::ui::wxBackend());
  int rc = RUN_ALL_TESTS();
  // The backend is taken away before wx stops, and the result is held in rc so that both steps
  // happen before the return.
  host::ui::setBackend(nullptr);
  host::ui::stopWxForTests();
  return rc;
}
