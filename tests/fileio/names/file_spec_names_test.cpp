// The insert verbs' view of a fileSpec record and the HSM client's
// recognition-check decision the file layer registers with them.
#include <gtest/gtest.h>

#include "common/trace/test_flags.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "session/verbs/cu_insert_services.h"

namespace {

TEST(FileSpecNames, ViewPointsIntoTheRecord) {
  fileSpec* spec = fmNewFileSpec(u"\\\\host\\c$", u"\\dir", u"\\file");
  ASSERT_NE(spec, nullptr);
  spec->fsID = 9;
  spec->groupFlag = 1;
  spec->bIsFSCaseSensitive = 1;
  // The elements get the different values 4 and 1, so a view that swapped workWords2_3 and
  // workWords7_1 would fail below.
  spec->workWords2[3] = 4;
  spec->workWords7[1] = 1;
  cuNameSpec view;
  fmGetNameSpec(spec, &view);
  EXPECT_EQ(view.fsID, 9u);
  EXPECT_EQ(std::u16string(view.fs), u"\\\\host\\c$");
  EXPECT_EQ(std::u16string(view.hl), u"\\dir");
  EXPECT_EQ(std::u16string(view.ll), u"\\file");
  EXPECT_EQ(view.groupFlag, 1);
  EXPECT_EQ(view.bIsFSCaseSensitive, 1);
  EXPECT_EQ(view.workWords2_3, 4);
  EXPECT_EQ(view.workWords7_1, 1);
  fmDeleteFileSpec(spec);
}

// The same question is asked in three states: no services registered, services registered, and
// registered with the test flag set. Id 9 gets 1 just in the middle state, and id 1 gets 0 even
// there.
TEST(FileSpecNames, DeltaObjectsMaySkipTheRecognitionCheck) {
  cuResetInsertServices();
  EXPECT_EQ(cuInsert().bypassRecogCheck(9), 0) << "not registered";
  cuRegisterInsertServices(fmInsertServices());
  EXPECT_EQ(cuInsert().bypassRecogCheck(9), 1);
  EXPECT_EQ(cuInsert().bypassRecogCheck(1), 0);
  TF_DISABLEVARNIKINTEGRATION.set = 1;
  EXPECT_EQ(cuInsert().bypassRecogCheck(9), 0) << "HSM integration switched off";
  // Assigning a fresh testFlag and resetting the services undoes this test's global changes for
  // tests that run later in the same process.
  TF_DISABLEVARNIKINTEGRATION = testFlag{};
  cuResetInsertServices();
}

}  // namespace
