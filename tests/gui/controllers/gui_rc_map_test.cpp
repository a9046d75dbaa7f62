// The GUI's return-code map against its table, written out here run by run,
// and the codes it leaves to the core's map.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/nls/rc_map.h"
#include "common/util/global_rc.h"
#include "gui/controllers/gui_rc_map.h"

namespace {

// first code, last code, message of the first code; a run whose codes all
// take one message has `same`.
struct Run {
  int first, last, message;
  // For a run in which the message does not advance with the code: 145, 146 and 147 all give 5080.
  bool same = false;
};

// Within a run the message rises with the code: 104 gives 5055 and 106 gives 5057. Codes in the
// gaps between the runs, such as 103 and 112, have no GUI message. The runs don't overlap, so
// their order does not affect the result.
const Run kRuns[] = {
    {-58, -58, 5053}, {-54, -54, 5105}, {-53, -53, 5104}, {-52, -52, 5103}, {-51, -51, 5102},
    {-50, -50, 5101}, {0, 15, 5028},    {16, 17, 5117},   {18, 18, 5121},   {20, 23, 5122},
    {26, 26, 5091},   {29, 30, 5092},   {32, 32, 5150},   {38, 38, 5151},   {46, 46, 5212},
    {51, 54, 5044},   {55, 58, 5049},   {59, 59, 5109},   {62, 63, 5093},   {64, 64, 5120},
    {65, 65, 5119},   {67, 67, 5152},   {70, 70, 5153},   {101, 102, 5053}, {104, 111, 5055},
    {113, 117, 5063}, {118, 118, 5159}, {119, 133, 5068}, {135, 137, 5083}, {139, 139, 5080},
    {140, 144, 5086}, {145, 147, 5080, true},             {148, 148, 1038}, {150, 150, 5071},
    {151, 155, 5096}, {156, 158, 5111}, {159, 159, 5131}, {162, 163, 5115}, {164, 164, 5110},
    {165, 166, 5107}, {168, 168, 5155}, {172, 172, 5175}, {175, 175, 5163}, {176, 176, 5218},
    {184, 184, 5128}, {185, 185, 1115}, {186, 186, 5129}, {189, 190, 5003}, {197, 197, 11555},
    {198, 198, 1014}, {199, 199, 5223}, {265, 265, 14036}, {267, 268, 5173}, {274, 274, 1485},
    {280, 281, 5220}, {285, 285, 1058}, {287, 287, 5071}, {288, 288, 11655}, {290, 290, 14099},
    {407, 407, 5025}, {415, 415, 5026}, {423, 423, 15288}, {600, 600, 5126}, {601, 601, 5165},
    {645, 646, 15308}, {821, 821, 5154}, {919, 919, 1751}, {925, 925, 5158}, {933, 933, 15599},
    {935, 935, 5180}, {951, 951, 1256}, {980, 980, 24887}, {981, 981, 15579}, {987, 987, 5116},
    {993, 993, 5010}, {3024, 3024, 1668}, {4208, 4209, 5181}, {4220, 4220, 1203},
    {4321, 4321, 5201}, {4323, 4323, 5203}, {4324, 4324, 5206}, {4325, 4325, 5205},
    {4330, 4331, 5197}, {4332, 4333, 5209}, {4336, 4336, 1257}, {4582, 4582, 1109},
    {4584, 4584, 1462}, {5702, 5702, 1534}, {5705, 5705, 1535}, {5710, 5710, 1533},
    {5717, 5717, 1536}, {5722, 5722, 1532},
};

// The GUI's message of rc, or -1 where the table has none.
int expected(int rc) {
  for (const Run& r : kRuns)
    if (rc >= r.first && rc <= r.last) return r.same ? r.message : r.message + (rc - r.first);
  return -1;
}

// The generated message catalog lies below this directory. Without the variable the test has to be
// started from the build directory.
std::string buildDir() {
  const char* b = std::getenv("QEL_BUILD_DIR");
  return b != nullptr ? std::string(b) : std::filesystem::current_path().string();
}

class GuiRcMap : public ::testing::Test {
 protected:
  void SetUp() override {
    nlsCreateObject(nullptr, 0);
    ASSERT_EQ(0, nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit,
                                  (buildDir() + "/generated").c_str(), nullptr));
    // Starts the test with a fresh process return code, so a value raised earlier can't be
    // mistaken for the result of this test.
    GlobalrC::destroy();
  }
  void TearDown() override {
    GlobalrC::destroy();
    nlsTerm();
    nlsFreeObject();
    // Leaves an empty message object in place of the one just freed, the same call that SetUp
    // begins with.
    nlsCreateObject(nullptr, 0);
  }
};

TEST_F(GuiRcMap, EveryCodeOfTheTableAndNoOther) {
  // The range covers the whole table, which runs from -58 to 5722. Codes for which the table has
  // no entry are skipped here, since their message depends on the core's map.
  for (int rc = -100; rc <= 6000; ++rc) {
    const int want = expected(rc);
    if (want < 0) continue;
    EXPECT_EQ(want, DcgRCMap::cgMap(rc)) << "rc " << rc;
    EXPECT_EQ(want, guiRcToMessage(rc)) << "rc " << rc;
  }
  // Checked once after the whole loop, so a single mapped code that raised the value would show.
  EXPECT_EQ(0, GlobalrC::instance()->rc()) << "a mapped code leaves the process return code";
  // The shared messages.
  EXPECT_EQ(5053, guiRcToMessage(101));
  EXPECT_EQ(5053, guiRcToMessage(-58));
  // Different rows meet in one message: 131 is the thirteenth code of the run from 119, 5068 + 12,
  // while 139 has a row of its own and 145 to 147 share one.
  for (int rc : {131, 139, 145, 146, 147}) EXPECT_EQ(5080, guiRcToMessage(rc)) << rc;
  for (int rc : {122, 150, 287}) EXPECT_EQ(5071, guiRcToMessage(rc)) << rc;
}

TEST_F(GuiRcMap, CodesWithoutAnEntryReachTheCoreAndRaiseTheReturnCode) {
  for (int rc : {19, 103, 112, 4606}) {
    ASSERT_EQ(-1, expected(rc));
    // The core's map is asked first for the expected message. Dropping the object before and after
    // that call ensures that the return code checked below was raised by guiRcToMessage alone.
    GlobalrC::destroy();
    // Only the low 16 bits are the message number to compare with.
    const int core = static_cast<uint16_t>(DccRCMap::ccMap(rc));
    GlobalrC::destroy();
    const int msg = guiRcToMessage(rc);
    EXPECT_EQ(core, msg) << "rc " << rc;
    // The expected return code follows from the message, not from rc, so the check holds whatever
    // severity the message carries.
    EXPECT_EQ(GlobalrC::msgRC(static_cast<unsigned>(msg)), GlobalrC::instance()->rc()) << "rc " << rc;
  }
  // 19 words a failure: the process return code rises above 0.
  GlobalrC::destroy();
  guiRcToMessage(19);
  EXPECT_GT(GlobalrC::instance()->rc(), 0);
  GlobalrC::destroy();
  guiRcToMessage(4606);
  EXPECT_GT(GlobalrC::instance()->rc(), 0);
}

}  // namespace
