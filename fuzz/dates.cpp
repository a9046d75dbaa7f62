// Date and time parsing with format masks: the text against the pattern of
// every DATEFORMAT and TIMEFORMAT code and against a mask from the input,
// in multibyte and wide form; a date read is valid and prints.
//
// Input: byte 0 chooses the DATEFORMAT (bits 0-2) and TIMEFORMAT (bits
// 3-5) codes; then a mask of at most 11 characters up to the first line
// feed, then the text.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/nls/dates.h"
#include "common/nls/natfmt.h"
#include "fuzz_support.h"

namespace {

std::u16string Widen(const std::string& s) {
  std::u16string w;
  for (unsigned char c : s) w.push_back(c);  // Latin-1: every byte a character
  return w;
}

void Check(const qsDate& d) {
  char date[kQsDateTextMax] = {}, time[kQsDateTextMax] = {};
  qsDateFormat(&d, date, time);
  char text[64];
  qsDateToString(&d, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view maskText, body;
  qelfuzz::Split(data + 1, size - 1, '\n', &maskText, &body);
  const std::string mask(maskText.substr(0, 11));
  const std::string text(body);
  const std::u16string wide = Widen(text);

  nlsSetDateFormat(data[0] & 7);
  nlsSetTimeFormat((data[0] >> 3) & 7);
  qsDate d{};
  if (qsDateParse(text.c_str(), &d) == 0) Check(d);
  qsDateParse(wide.c_str(), &d);
  if (qsTimeParse(text.c_str(), &d) == 0) Check(d);
  qsTimeParse(wide.c_str(), &d);
  if (std::strlen(mask.c_str()) == mask.size()) {
    qsDate m{};
    qsDateParseText(text.c_str(), &m, mask.c_str());
    qsDateParseText(wide.c_str(), &m, mask.c_str());
    qsTimeParseText(&m, text.c_str(), mask.c_str());
    qsTimeParseText(&m, wide.c_str(), mask.c_str());
  }
  nlsResetFormats();
  return 0;
}
