// The language bundle the GUI opens: the code's, English in the place of
// one that is missing or not three letters a-z, and the box that ends the
// start when not even English is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gui/shell/qel_application.h"
#include "host/ui/backend.h"
#include "host/ui/bundle.h"
#include "host/ui/recording/recording_backend.h"
#include "support/temp_dir.h"

namespace {

std::string binDir() {
  const char* b = std::getenv("QEL_BUILD_DIR");
  return (b != nullptr ? std::string(b) : std::filesystem::current_path().string()) + "/bin";
}

TEST(LanguageBundle, EnglishStandsInForAMissingOrInvalidCode) {
  struct Case {
    const char* code;
    const char* used;
  };
  const Case cases[] = {
      {"enu", "enu"}, {"ENU", "enu"}, {"fra", "enu"},  // no French bundle
      {"../x", "enu"}, {"en", "enu"}, {"enus", "enu"}, {"e1u", "enu"}, {"", "enu"},
  };
  for (const Case& c : cases) {
    std::string used = "unset";
    auto b = DQelApplication::openLanguageBundle(binDir(), c.code, &used);
    ASSERT_NE(nullptr, b) << c.code;
    EXPECT_EQ(c.used, used) << c.code;
    EXPECT_EQ(c.used, b->code()) << c.code;
    EXPECT_EQ(binDir() + "/qsc30enu", b->path()) << "opened by absolute path: " << c.code;
  }
  qeltest::TempDir empty;
  std::string used = "unset";
  EXPECT_EQ(nullptr, DQelApplication::openLanguageBundle(empty.path(), "enu", &used));
  EXPECT_EQ("unset", used);
  EXPECT_EQ(nullptr, DQelApplication::openLanguageBundle("bin", "enu", &used))
      << "never from the current directory";
}

TEST(LanguageBundle, WithoutAnyBundleTheStartTellsAndStops) {
  // The test program's directory holds no bundle.
  host::ui::RecordingBackend backend;
  host::ui::setBackend(&backend);
  {
    DQelApplication app;
    EXPECT_EQ(0, app.loadLanguageDll(u""));
    ASSERT_EQ(1u, backend.boxes().size());
    EXPECT_EQ(host::ui::BoxKind::kError, backend.boxes()[0].kind);
    EXPECT_EQ(u"Failed loading language DLL (qsc30enu).\nPlease make sure the DLL is installed correctly.",
              backend.boxes()[0].text);
    EXPECT_EQ(nullptr, app.resources());
  }
  host::ui::setBackend(nullptr);
}

}  // namespace
