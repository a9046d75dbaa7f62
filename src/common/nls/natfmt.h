// National formats: the DATEFORMAT, TIMEFORMAT and NUMBERFORMAT codes and
// the patterns and separators they give to every date, time and number text.
//
// The state is process-wide and starts as: date pattern "%m/%d/%Y", time
// pattern "%H:%M:%S", empty AM and PM texts, date separator '/', time
// separator ':', empty (0) thousands and decimal separators, all codes 0.
//
// DATEFORMAT: 0, 1 "%m/%d/%Y"; 2 "%d-%m-%Y"; 3 "%Y-%m-%d"; 4 "%d.%m.%Y";
//   5 "%Y.%m.%d"; 6 "%Y/%m/%d"; 7 "%d/%m/%Y"; above 7 leaves the pattern.
// TIMEFORMAT: 0, 1 "%H:%M:%S"; 2 "%H,%M,%S"; 3 "%H.%M.%S"; 4 "%I:%M:%S%p"
//   with AM text "AM" and PM text "PM"; above 4 leaves the pattern. Every
//   code clears the AM and PM texts first.
// NUMBERFORMAT (thousands, decimal): 1 ',' '.'; 2 ',' ','; 3 ' ' ',';
//   4 ' ' '.'; 5 '.' ','; 6 '\'' ','; any other code keeps the separators,
//   an empty thousands separator becoming ',' and an empty decimal one '.'.
// Each separator of a pattern is the pattern's third character.
//
// Thread-safety: all functions may be called from any thread; a reader
// sees the state before or after a change, never half of one.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

// Longest date or time pattern (characters, without terminator).
constexpr int kNlsPatternMax = 11;
// Longest AM or PM text (characters, without terminator).
constexpr int kNlsAmPmMax = 7;

struct NlsFormats {
  char datePattern[kNlsPatternMax + 1];
  char timePattern[kNlsPatternMax + 1];
  char amText[kNlsAmPmMax + 1];
  char pmText[kNlsAmPmMax + 1];
  char dateSeparator;
  char timeSeparator;
  qsChar thousandsSeparator;  // 0: none applied yet
  qsChar decimalSeparator;    // 0: none applied yet
  int32_t dateFormat;
  int32_t timeFormat;
  int32_t numberFormat;
};

// Stores the code and applies it.
void nlsSetDateFormat(int32_t code);
void nlsSetTimeFormat(int32_t code);
void nlsSetNumberFormat(int32_t code);

// Apply the stored code again (the message module does so for all three
// once the repositories are open).
void nlsApplyDateFormat();
void nlsApplyTimeFormat();
void nlsApplyNumberFormat();
void nlsApplyAllFormats();

// A consistent copy of the whole state.
void nlsGetFormats(NlsFormats* out);

// Single items of the state.
char nlsDateSeparator();
char nlsTimeSeparator();
qsChar nlsThousandsSeparator();
qsChar nlsDecimalSeparator();

// Returns the state to its start values (for tests and re-initialisation).
void nlsResetFormats();
