/*
 * Expands "%NAME%" in one pass from left to right, building the result aside and handing it over
 * once its length is known to fit. variableValue asks the process environment first and falls back
 * to the Windows directory for three names.
 */
#include "host/environment.h"

#include <cstdlib>

#include "host/system_facts.h"
#include "host/utf.h"
#include "host/win_error.h"

namespace host {

namespace {

// Folds ASCII letters; other characters must match exactly.
bool sameNameNoCase(std::u16string_view a, const char16_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == 0;
}

bool variableValue(std::u16string_view name, std::u16string* value) {
  // "%%" encloses an empty name and so stays as written.
  if (name.empty()) return false;
  // getenv minds case, unlike the fallback names below. A variable set to an empty text counts as
  // found.
  if (const char* v = std::getenv(toUtf8(name).c_str())) {
    *value = toUtf16(v);
    return true;
  }
  if (sameNameNoCase(name, u"SystemRoot") || sameNameNoCase(name, u"windir")) {
    *value = windowsDirectory();
    return true;
  }
  if (sameNameNoCase(name, u"SystemDrive")) {
    *value = windowsDirectory().substr(0, 2);
    return true;
  }
  return false;
}

}  // namespace

uint32_t expandEnvironmentStrings(std::u16string_view text, std::u16string* out, size_t maxChars) {
  std::u16string result;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find(u'%', i);
    if (open == std::u16string_view::npos) {
      result.append(text.substr(i));
      break;
    }
    result.append(text.substr(i, open - i));
    const size_t close = text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) {
      result.append(text.substr(open));
      break;
    }
    std::u16string value;
    if (variableValue(text.substr(open + 1, close - open - 1), &value)) {
      result += value;
      // Goes on behind the closing "%", so a "%" inside the value is not expanded again.
      i = close + 1;
    } else {
      // Left as written; its closing "%" may open the next name.
      result.append(text.substr(open, close - open));
      // With foo and SystemDrive unset, "%foo%SystemDrive%" first yields "%foo", then "C:" from
      // the shared "%".
      i = close;
    }
  }
  // Zero is tested first because maxChars - 1 would wrap round. "C:" needs maxChars of at least 3.
  if (maxChars == 0 || result.size() > maxChars - 1) return kErrInsufficientBuffer;
  *out = std::move(result);
  return kErrSuccess;
}

}  // namespace host
