/*
 * Trims tool output and converts between volume names and their device-mapper spelling, with
 * splitDmName checking its own result through doubleDashes.
 */
#include "plugins/linuxsnap/tool_text.h"

namespace linuxsnap {

std::string trimBlanks(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool splitDmName(const std::string& dm, std::string* vg, std::string* lv) {
  for (size_t i = 0; i < dm.size(); ++i) {
    if (dm[i] != '-') continue;
    // A doubled dash belongs to the name and is stepped over whole: in "vg--a-lv" the split falls
    // at index 5, giving "vg-a" and "lv".
    if (i + 1 < dm.size() && dm[i + 1] == '-') {
      ++i;
      continue;
    }
    auto undouble = [](const std::string& s) {
      std::string out;
      for (size_t k = 0; k < s.size(); ++k) {
        out.push_back(s[k]);
        // Skips the second dash of a pair, so "----" becomes "--".
        if (s[k] == '-' && k + 1 < s.size() && s[k + 1] == '-') ++k;
      }
      return out;
    };
    *vg = undouble(dm.substr(0, i));
    *lv = undouble(dm.substr(i + 1));
    // A lone "-" in the volume's part is no name LVM makes (a layer below
    // a volume, "vg-lv-real", say).
    return !vg->empty() && !lv->empty() && doubleDashes(*lv) == dm.substr(i + 1);
  }
  return false;
}

std::string doubleDashes(const std::string& s) {
  std::string out;
  for (char c : s) {
    out.push_back(c);
    if (c == '-') out.push_back('-');
  }
  return out;
}

}  // namespace linuxsnap
