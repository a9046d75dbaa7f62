// The GUI's map of client return codes to the messages that tell a user of
// them: the codes the GUI words in its own way have a GUI message (most in
// 5003 to 5223); every other code is the core's (DccRCMap::ccMap), which
// then also raises the process return code for the message it gives.
#pragma once

#include <cstdint>
#include <vector>

class DcgRCMap {
 public:
  // The message number (16 bits) of rc. Any thread.
  static int cgMap(int rc);
  // One run of the table: codes first..last map onto messages message,
  // message + 1, ... (or all onto message when `one`).
  struct Run {
    int first;
    int last;
    uint16_t message;
    bool one;
  };
  // The table as it stands, for the checks of the messages the GUI names.
  static const std::vector<Run>& table();
};

// The GUI's entry to the map: DcgRCMap::cgMap.
int guiRcToMessage(int rc);
