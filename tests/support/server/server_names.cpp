#include "server_names.h"

#include <time.h>

#include <cctype>

#include "common/nls/dates.h"

namespace qelserver {

// Wire wildcards of query patterns: 0x18 any run, 0x19 any one character.
constexpr char16_t kManyWildcard = 0x18, kOneWildcard = 0x19;

namespace {

// The classic backtracking walk: the last run-wildcard is retried one
// character further whenever the rest fails (never past the delimiter
// when one is given).
bool walk(const std::u16string& pattern, const std::u16string& name, char16_t delimiter, bool bounded) {
  size_t p = 0, n = 0, star = std::u16string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == kOneWildcard || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == kManyWildcard) {
      star = p++;
      mark = n;
    } else if (star != std::u16string::npos && !(bounded && name[mark] == delimiter)) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == kManyWildcard) ++p;
  return p == pattern.size();
}

}  // namespace

bool matches(const std::u16string& pattern, const std::u16string& name) { return walk(pattern, name, 0, false); }

bool matchesWithin(const std::u16string& pattern, const std::u16string& name, char16_t delimiter) {
  return walk(pattern, name, delimiter, true);
}

bool plainPattern(const std::u16string& pattern) {
  return pattern.find_first_of(std::u16string{kManyWildcard, kOneWildcard}) == std::u16string::npos;
}

std::string upperAscii(const std::u16string& t) {
  std::string out;
  for (char16_t c : t) out += c < 0x80 ? static_cast<char>(std::toupper(c)) : '?';
  return out;
}

// The wire form of a time of the server's clock (microseconds, UTC).
void wireDate(int64_t micros, uint8_t out[7]) {
  const time_t t = static_cast<time_t>(micros / 1000000);
  struct tm tm {};
  gmtime_r(&t, &tm);
  qsDate d{};
  qsDateFromTm(&tm, &d);
  qsDateStore(&d, out);
}

// A wire date as microseconds of the server's clock; the upper end of a
// range takes the whole second. 0 for all zeros (no bound).
int64_t boundMicros(const uint8_t date[7], bool upper) {
  bool given = false;
  for (int i = 0; i < 7; ++i) given = given || date[i] != 0;
  if (!given) return 0;
  qsDate d{};
  qsDateLoad(date, &d);
  struct tm tm {};
  qsDateToTm(&d, &tm);
  return static_cast<int64_t>(timegm(&tm)) * 1000000 + (upper ? 999999 : 0);
}

}  // namespace qelserver
