// The preferences sheet's tests: the recording backend, an application with
// the language bundle beside the programs, the message repository for the
// captions, and message boxes shown through the backend (answered by its
// scripts).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/nls/msg_box.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/data/gui_data_writer.h"
#include "gui/prefs/prefs_ui.h"
#include "host/ui/application.h"
#include "host/ui/backend.h"
#include "host/ui/bundle.h"
#include "host/ui/recording/recording_backend.h"
#include "../data/prefs_fixture.h"

namespace sheettest {

inline std::string buildDir() {
  // The tests run in the build directory; the bundle is opened by its
  // absolute path.
  const char* b = std::getenv("QEL_BUILD_DIR");
  return b != nullptr ? std::string(b) : std::filesystem::current_path().string();
}

inline int boxThroughBackend(const qsChar* text, const qsChar* caption, int kind) {
  using host::ui::BoxKind;
  const BoxKind k = kind == QS_BOX_ERROR          ? BoxKind::kError
                    : kind == QS_BOX_RETRY_CANCEL ? BoxKind::kRetryCancel
                    : kind == QS_BOX_YES_NO       ? BoxKind::kYesNo
                                                  : BoxKind::kInformation;
  // The layer's answers are the box answers' numbers (OK 1, Yes 6, No 7).
  return host::ui::backend().messageBox(text, caption != nullptr ? caption : u"", k);
}

class SheetTest : public prefstest::PrefsTest {
 protected:
  void SetUp() override {
    PrefsTest::SetUp();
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
    host::ui::setTextResolver([](unsigned msg) { return prefsText(msg); });
    qsSetMessageBoxHandler(boxThroughBackend);
  }
  void TearDown() override {
    qsSetMessageBoxHandler(nullptr);
    host::ui::setTextResolver(nullptr);
    app.reset();
    host::ui::setBackend(nullptr);
    nlsTerm();
    nlsFreeObject();
    nlsCreateObject(nullptr, 0);
    PrefsTest::TearDown();
  }

  // A writer on the live block and the model read from the file.
  void load(const std::string& fixture) {
    put(fixture);
    ASSERT_EQ(writer.open(0, live, 1), 1);
    ASSERT_EQ(writer.readGuiData(&model), 1) << writer.errors()->rc;
  }

  host::ui::RecordingBackend backend;
  std::unique_ptr<host::ui::Application> app;
  DGuiDataWriter writer;
  DGuiData model{nullptr};
};

}  // namespace sheettest
