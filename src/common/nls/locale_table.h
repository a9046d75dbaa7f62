// The Windows locales this client knows: identifier, POSIX language and
// territory, abbreviated language name and English language name.
#pragma once

#include <cstdint>
#include <string_view>

struct PsLocaleInfo {
  uint32_t lcid;
  const char* language;   // ISO 639 code as in LANG ("de")
  const char* territory;  // ISO 3166 code as in LANG ("DE")
  const char16_t* abbrev;  // Windows abbreviated language name ("DEU")
  const char16_t* name;    // Windows language name ("German (Germany)")
};

// The locale of an identifier, or null.
const PsLocaleInfo* psLocaleByLcid(uint32_t lcid);
// The locale of a POSIX locale name ("de_DE.UTF-8@euro"): the exact
// language and territory, else the language's main locale; "C", "POSIX"
// and "" are English (United States). Null for an unknown language.
const PsLocaleInfo* psLocaleByPosixName(std::string_view name);
