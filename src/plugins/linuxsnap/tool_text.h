// What the snapshot plug-in reads of the system's answers: the output of
// a tool (lvs) and the device-mapper names of logical volumes.
#pragma once

#include <string>

namespace linuxsnap {

// s without the blanks, tabs and line ends around it.
std::string trimBlanks(const std::string& s);

// Splits a device-mapper name "vg-lv" at its first single "-" (a "-"
// inside either name is doubled, and undoubled here). False when there is
// none, either name is empty or the volume's part holds a single "-" too.
bool splitDmName(const std::string& dm, std::string* vg, std::string* lv);

// A name for a device-mapper name: each "-" doubled.
std::string doubleDashes(const std::string& s);

}  // namespace linuxsnap
