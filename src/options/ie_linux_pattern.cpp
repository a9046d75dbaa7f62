#include "options/ie_linux_pattern.h"

#include "host/utf.h"
#include "host/volumes.h"

bool mxLinuxPatternToClient(const qsChar* pattern, std::u16string* out) {
  if (pattern == nullptr) return false;
  std::u16string p(pattern);
  if (p.find(u'/') == std::u16string::npos) return false;
  if (p.size() >= 2 && p[1] == u':') return false;                  // a drive
  if (p.size() >= 2 && p[0] == u'/' && p[1] == u'/') return false;  // a network name
  if (p[0] != u'/') {
    if (p.find(u'\\') != std::u16string::npos) return false;        // a client name
    while (p.size() > 1 && p.back() == u'/') p.pop_back();
    for (char16_t& c : p)
      if (c == u'/') c = u'\\';
    *out = p;
    return true;
  }
  while (p.size() > 1 && p.back() == u'/') p.pop_back();
  // The volume table takes the whole pattern as a path: a drive's directory
  // is matched as written, never through a wildcard of the pattern.
  std::u16string name = host::volumes().toWindows(host::toUtf8(p));
  if (name.empty()) return false;  // no drive holds it: the compiler decides
  *out = name;
  return true;
}
