/*
 * Keeps one process-wide set of date, time and number patterns and derives the separators from
 * numeric codes. Each public function takes g_lock for its whole run, and state() fills in the
 * start values on first use. The setters store a code and then apply it, while the nlsApply
 * functions work again from the code already stored. The helpers in the unnamed namespace do not
 * lock: std::mutex is not recursive, so they rely on the caller holding g_lock.
 */
#include "common/nls/natfmt.h"

#include <cstring>
#include <mutex>

namespace {

// Indexed directly by the date code, so the range test in applyDate must change together with the
// number of entries.
const char* const kDatePatterns[] = {"%m/%d/%Y", "%m/%d/%Y", "%d-%m-%Y", "%Y-%m-%d",
                                     "%d.%m.%Y", "%Y.%m.%d", "%Y/%m/%d", "%d/%m/%Y"};
const char* const kTimePatterns[] = {"%H:%M:%S", "%H:%M:%S", "%H,%M,%S", "%H.%M.%S",
                                     "%I:%M:%S%p"};
constexpr int32_t kTimeFormat12Hour = 4;

struct NumberSeparators {
  int32_t code;
  qsChar thousands;
  qsChar decimal;
};
const NumberSeparators kNumberSeparators[] = {
    {1, u',', u'.'}, {2, u',', u','}, {3, u' ', u','},
    {4, u' ', u'.'}, {5, u'.', u','}, {6, u'\'', u','},
};

std::mutex g_lock;
NlsFormats g_state;
bool g_initialised = false;

// dst needs max + 1 bytes. strncpy writes no terminator when src has max or more characters, so
// dst[max] is set separately.
void copyText(char* dst, const char* src, size_t max) {
  std::strncpy(dst, src, max);
  dst[max] = '\0';
}

NlsFormats startState() {
  NlsFormats s{};
  copyText(s.datePattern, kDatePatterns[0], kNlsPatternMax);
  copyText(s.timePattern, kTimePatterns[0], kNlsPatternMax);
  s.dateSeparator = s.datePattern[2];
  s.timeSeparator = s.timePattern[2];
  return s;
}

// The state, set to its start values on first use. Caller holds g_lock.
NlsFormats& state() {
  if (!g_initialised) {
    g_state = startState();
    g_initialised = true;
  }
  return g_state;
}

void applyDate(NlsFormats& s) {
  // An unlisted code leaves the pattern and separator of the previous one in force, although
  // dateFormat already holds the new code.
  if (s.dateFormat < 0 || s.dateFormat > 7) return;
  copyText(s.datePattern, kDatePatterns[s.dateFormat], kNlsPatternMax);
  s.dateSeparator = s.datePattern[2];
}

void applyTime(NlsFormats& s) {
  s.amText[0] = '\0';
  s.pmText[0] = '\0';
  if (s.timeFormat < 0 || s.timeFormat > 4) return;
  copyText(s.timePattern, kTimePatterns[s.timeFormat], kNlsPatternMax);
  if (s.timeFormat == kTimeFormat12Hour) {
    copyText(s.amText, "AM", kNlsAmPmMax);
    copyText(s.pmText, "PM", kNlsAmPmMax);
  }
  s.timeSeparator = s.timePattern[2];
}

void applyNumber(NlsFormats& s) {
  for (const NumberSeparators& n : kNumberSeparators) {
    if (n.code == s.numberFormat) {
      s.thousandsSeparator = n.thousands;
      s.decimalSeparator = n.decimal;
      return;
    }
  }
  // Reached when no table row matches. After code 5, code 0 keeps '.' and ','; straight from the
  // start state, where both are 0, it gives ',' and '.'.
  if (s.thousandsSeparator == 0) s.thousandsSeparator = u',';
  if (s.decimalSeparator == 0) s.decimalSeparator = u'.';
}

}  // namespace

void nlsSetDateFormat(int32_t code) {
  std::lock_guard<std::mutex> guard(g_lock);
  state().dateFormat = code;
  applyDate(state());
}

void nlsSetTimeFormat(int32_t code) {
  std::lock_guard<std::mutex> guard(g_lock);
  state().timeFormat = code;
  applyTime(state());
}

void nlsSetNumberFormat(int32_t code) {
  std::lock_guard<std::mutex> guard(g_lock);
  state().numberFormat = code;
  applyNumber(state());
}

void nlsApplyDateFormat() {
  std::lock_guard<std::mutex> guard(g_lock);
  applyDate(state());
}

void nlsApplyTimeFormat() {
  std::lock_guard<std::mutex> guard(g_lock);
  applyTime(state());
}

void nlsApplyNumberFormat() {
  std::lock_guard<std::mutex> guard(g_lock);
  applyNumber(state());
}

// One lock spans all three steps, so a reader cannot see a new date pattern beside old number
// separators.
void nlsApplyAllFormats() {
  std::lock_guard<std::mutex> guard(g_lock);
  applyDate(state());
  applyTime(state());
  applyNumber(state());
}

void nlsGetFormats(NlsFormats* out) {
  std::lock_guard<std::mutex> guard(g_lock);
  *out = state();
}

char nlsDateSeparator() {
  std::lock_guard<std::mutex> guard(g_lock);
  return state().dateSeparator;
}

char nlsTimeSeparator() {
  std::lock_guard<std::mutex> guard(g_lock);
  return state().timeSeparator;
}

qsChar nlsThousandsSeparator() {
  std::lock_guard<std::mutex> guard(g_lock);
  return state().thousandsSeparator;
}

qsChar nlsDecimalSeparator() {
  std::lock_guard<std::mutex> guard(g_lock);
  return state().decimalSeparator;
}

void nlsResetFormats() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state = startState();
  g_initialised = true;
}
