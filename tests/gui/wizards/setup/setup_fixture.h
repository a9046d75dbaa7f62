// The setup wizards' tests on the recording backend: an application with
// the language bundle beside the programs, the message repository, boxes
// through the backend, a host root of the test's own, the snapshot plug-in
// in a client directory and an option block on <dir>/qel.opt.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "client/client_modules.h"
#include "common/nls/msg_box.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "host/host_root.h"
#include "host/registry.h"
#include "host/ui/application.h"
#include "host/ui/backend.h"
#include "host/ui/bundle.h"
#include "host/ui/driver.h"
#include "host/ui/recording/recording_backend.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/opt_value.h"
#include "platform/pi_registry.h"
#include "support/plugin_dir.h"
#include "support/temp_dir.h"

namespace setuptest {

// Sets up and takes down the process-wide state that the setup wizard tests run on. SetUp puts the
// host root, message repository, backend, application and option block in place in that order, and
// TearDown clears or restores them, so the next test in the process depends on both having run.
// The free functions turn a message number into the text a label or a box shows, which lets a test
// compare a recorded box with its message. The build directory comes from QEL_BUILD_DIR, or is the
// current directory when that is unset.
inline std::string buildDir() {
  const char* b = std::getenv("QEL_BUILD_DIR");
  return b != nullptr ? std::string(b) : std::filesystem::current_path().string();
}

// Any kind other than QS_BOX_ERROR is shown as an information box, and a null caption becomes an
// empty one.
inline int boxThroughBackend(const qsChar* text, const qsChar* caption, int kind) {
  using host::ui::BoxKind;
  const BoxKind k = kind == QS_BOX_ERROR ? BoxKind::kError : BoxKind::kInformation;
  return host::ui::backend().messageBox(text, caption != nullptr ? caption : u"", k);
}

// The text a box shows for message n (line ends as blanks, the last cut).
inline std::u16string shown(unsigned n) {
  qsChar* p = nullptr;
  nlMessageW(&p, n);
  std::u16string s = p != nullptr ? p : u"";
  nlFreeW(p);
  for (char16_t& c : s)
    if (c == u'\n') c = u' ';
  // One blank at most is cut: "Done\n" gives "Done", but "Done\n\n" keeps a blank at its end.
  if (!s.empty() && s.back() == u' ') s.pop_back();
  return s;
}

// Unlike shown, this keeps inner line ends and drops all trailing ones: "A\nB\n\n" gives "A\nB".
inline std::u16string label(unsigned n) {
  qsChar* p = nullptr;
  nlMessageW(&p, n, u"");
  std::u16string s = p != nullptr ? p : u"";
  nlFreeW(p);
  while (!s.empty() && s.back() == u'\n') s.pop_back();
  return s;
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A static local is initialised once per process, so the service tables are registered once
    // however many tests run.
    static const bool wired = [] {
      qsRegisterServiceTables();
      return true;
    }();
    (void)wired;
    host::setHostRoot(root.path());
    nlsCreateObject(nullptr, 0);
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit,
                               (buildDir() + "/generated").c_str(), nullptr),
              0);
    host::ui::setBackend(&backend);
    app = std::make_unique<host::ui::Application>();
    std::string error;
    auto bundle = host::ui::Bundle::open(buildDir() + "/bin", "enu", &error);
    ASSERT_NE(bundle, nullptr) << error;
    app->setResources(std::move(bundle));
    host::ui::setTextResolver([](unsigned n) { return label(n); });
    qsSetMessageBoxHandler(boxThroughBackend);

    block_ = std::make_unique<optStruct>();
    opt = optInitClient(block_.get(), ctGUIBackup);
    ASSERT_EQ(opt->initialised, 1);
    optStoreFixed(opt->optionsDir, OPT_PATH_CHARS, host::toUtf16(dir.path()).c_str());
    optStoreFixed(opt->optionsFilePath, OPT_PATH_CHARS, host::toUtf16(dir.file("qel.opt")).c_str());
    savedGlobal_ = optGetGlobalOptions();
    optSetGlobalOptions(opt);
  }
  void TearDown() override {
    PiTerminateAll();
    // The global pointer goes back to the earlier options before the block is deleted, so it is
    // not left on deleted options.
    optSetGlobalOptions(savedGlobal_);
    optDeleteOptions(opt);
    qsSetMessageBoxHandler(nullptr);
    host::ui::setTextResolver(nullptr);
    app.reset();
    host::ui::setBackend(nullptr);
    nlsTerm();
    nlsFreeObject();
    nlsCreateObject(nullptr, 0);
    host::setHostRoot("");
  }
  host::ui::Driver& d() { return backend.driver(); }
  // Work queued by the click is run before returning, so the caller can check its effects at once.
  void click(host::ui::Window& w, int id) {
    d().click(w, id);
    d().runPending();
  }
  std::vector<std::u16string> boxTexts() {
    std::vector<std::u16string> out;
    for (const host::ui::BoxRecord& b : backend.driver().boxes()) out.push_back(b.text);
    return out;
  }

  qeltest::TempDir root;
  qeltest::TempDir dir;
  host::ui::RecordingBackend backend;
  std::unique_ptr<host::ui::Application> app;
  optStruct* opt = nullptr;

 private:
  std::unique_ptr<optStruct> block_;
  optStruct* savedGlobal_ = nullptr;
};

}  // namespace setuptest
