/*
 * Turns a return code into the number of a user message, first by a fixed table of code runs and,
 * when no run holds the code, through the core's map. Only that second way writes shared state,
 * the process return code; a code found in the table leaves it as it was. The plain function at
 * the end is a second way in, and table() hands out the very rows the lookup scans.
 */
#include "gui/controllers/gui_rc_map.h"

#include "common/nls/rc_map.h"
#include "common/trace/trace.h"
#include "common/util/global_rc.h"

namespace {

// Codes and their messages; a run of codes maps in order onto the run of
// messages from its first (one: every code onto the one message).
const std::vector<DcgRCMap::Run> kTable = {
    {-58, -58, 5053, false},  {-54, -54, 5105, false},  {-53, -53, 5104, false},
    {-52, -52, 5103, false},  {-51, -51, 5102, false},  {-50, -50, 5101, false},
    {0, 15, 5028, false},     {16, 17, 5117, false},    {18, 18, 5121, false},
    {20, 23, 5122, false},    {26, 26, 5091, false},    {29, 30, 5092, false},
    {32, 32, 5150, false},    {38, 38, 5151, false},    {46, 46, 5212, false},
    {51, 54, 5044, false},    {55, 58, 5049, false},    {59, 59, 5109, false},
    {62, 63, 5093, false},    {64, 64, 5120, false},    {65, 65, 5119, false},
    {67, 67, 5152, false},    {70, 70, 5153, false},    {101, 102, 5053, false},
    {104, 111, 5055, false},  {113, 117, 5063, false},  {118, 118, 5159, false},
    {119, 133, 5068, false},  {135, 137, 5083, false},  {139, 139, 5080, false},
    {140, 144, 5086, false},  {145, 147, 5080, true},   {148, 148, 1038, false},
    {150, 150, 5071, false},  {151, 155, 5096, false},  {156, 158, 5111, false},
    {159, 159, 5131, false},  {162, 163, 5115, false},  {164, 164, 5110, false},
    {165, 166, 5107, false},  {168, 168, 5155, false},  {172, 172, 5175, false},
    {175, 175, 5163, false},  {176, 176, 5218, false},  {184, 184, 5128, false},
    {185, 185, 1115, false},  {186, 186, 5129, false},  {189, 190, 5003, false},
    {197, 197, 11555, false}, {198, 198, 1014, false},  {199, 199, 5223, false},
    {265, 265, 14036, false}, {267, 268, 5173, false},  {274, 274, 1485, false},
    {280, 281, 5220, false},  {285, 285, 1058, false},  {287, 287, 5071, false},
    {288, 288, 11655, false}, {290, 290, 14099, false}, {407, 407, 5025, false},
    {415, 415, 5026, false},  {423, 423, 15288, false}, {600, 600, 5126, false},
    {601, 601, 5165, false},  {645, 646, 15308, false}, {821, 821, 5154, false},
    {919, 919, 1751, false},  {925, 925, 5158, false},  {933, 933, 15599, false},
    {935, 935, 5180, false},  {951, 951, 1256, false},  {980, 980, 24887, false},
    {981, 981, 15579, false}, {987, 987, 5116, false},  {993, 993, 5010, false},
    {3024, 3024, 1668, false}, {4208, 4209, 5181, false}, {4220, 4220, 1203, false},
    {4321, 4321, 5201, false}, {4323, 4323, 5203, false}, {4324, 4324, 5206, false},
    {4325, 4325, 5205, false}, {4330, 4331, 5197, false}, {4332, 4333, 5209, false},
    {4336, 4336, 1257, false}, {4582, 4582, 1109, false}, {4584, 4584, 1462, false},
    {5702, 5702, 1534, false}, {5705, 5705, 1535, false}, {5710, 5710, 1533, false},
    {5717, 5717, 1536, false}, {5722, 5722, 1532, false},
};

}  // namespace

// The reference is to the table itself, not a copy. The vector is filled during start-up, so
// initialisers of globals in other files must not count on it.
const std::vector<DcgRCMap::Run>& DcgRCMap::table() { return kTable; }

int DcgRCMap::cgMap(int rc) {
  TRACE(TR_ENTER, "Enter DcgRCMap::cgMap: rc = %d\n", rc);
  // Both ends belong to a run and the first run that holds rc wins, so a new row must not overlap
  // an old one. Codes in a gap, such as 19, fall through to the core's map.
  for (const Run& r : kTable) {
    if (rc < r.first || rc > r.last) continue;
    // Code 17 lies in the run 16 to 17 and gives 5117 + (17 - 16) = 5118; code 146 lies in a run
    // marked one and gives 5080 unchanged.
    return r.one ? r.message : r.message + (rc - r.first);
  }
  // The core's map words every other code, and the process return code
  // rises with the message it gives.
  const int msg = static_cast<uint16_t>(DccRCMap::ccMap(rc));
  GlobalrC::instance()->set(static_cast<unsigned>(msg));
  return msg;
}

int guiRcToMessage(int rc) { return DcgRCMap::cgMap(rc); }
