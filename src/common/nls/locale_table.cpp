/*
 * Holds a constant table of locales and finds entries in it by Windows identifier or by POSIX
 * name. Both searches run from the front and return pointers into the table, which stay valid for
 * the whole run and must not be freed. The order of the entries matters for the POSIX search,
 * where the first entry of a language stands in for territories the table lacks.
 */
#include "common/nls/locale_table.h"

#include <cstring>
#include <string>

namespace {

// The first locale of each language is its main one.
const PsLocaleInfo kLocales[] = {
    {1033, "en", "US", u"ENU", u"English (United States)"},
    {2057, "en", "GB", u"ENG", u"English (United Kingdom)"},
    {3081, "en", "AU", u"ENA", u"English (Australia)"},
    {4105, "en", "CA", u"ENC", u"English (Canada)"},
    {1031, "de", "DE", u"DEU", u"German (Germany)"},
    {2055, "de", "CH", u"DES", u"German (Switzerland)"},
    {3079, "de", "AT", u"DEA", u"German (Austria)"},
    {1036, "fr", "FR", u"FRA", u"French (France)"},
    {2060, "fr", "BE", u"FRB", u"French (Belgium)"},
    {3084, "fr", "CA", u"FRC", u"French (Canada)"},
    {4108, "fr", "CH", u"FRS", u"French (Switzerland)"},
    {1040, "it", "IT", u"ITA", u"Italian (Italy)"},
    {2064, "it", "CH", u"ITS", u"Italian (Switzerland)"},
    {3082, "es", "ES", u"ESN", u"Spanish (Spain, International Sort)"},
    {1034, "es", "", u"ESP", u"Spanish (Spain, Traditional Sort)"},
    {2058, "es", "MX", u"ESM", u"Spanish (Mexico)"},
    {1041, "ja", "JP", u"JPN", u"Japanese (Japan)"},
    {1042, "ko", "KR", u"KOR", u"Korean (Korea)"},
    {2052, "zh", "CN", u"CHS", u"Chinese (Simplified, PRC)"},
    {4100, "zh", "SG", u"ZHI", u"Chinese (Simplified, Singapore)"},
    {1028, "zh", "TW", u"CHT", u"Chinese (Traditional, Taiwan)"},
    {3076, "zh", "HK", u"ZHH", u"Chinese (Traditional, Hong Kong S.A.R.)"},
    {1046, "pt", "BR", u"PTB", u"Portuguese (Brazil)"},
    {2070, "pt", "PT", u"PTG", u"Portuguese (Portugal)"},
    {1043, "nl", "NL", u"NLD", u"Dutch (Netherlands)"},
    {1053, "sv", "SE", u"SVE", u"Swedish (Sweden)"},
    {1030, "da", "DK", u"DAN", u"Danish (Denmark)"},
    {1035, "fi", "FI", u"FIN", u"Finnish (Finland)"},
    {1044, "nb", "NO", u"NOR", u"Norwegian, Bokmal (Norway)"},
    {1045, "pl", "PL", u"PLK", u"Polish (Poland)"},
    {1029, "cs", "CZ", u"CSY", u"Czech (Czech Republic)"},
    {1038, "hu", "HU", u"HUN", u"Hungarian (Hungary)"},
    {1049, "ru", "RU", u"RUS", u"Russian (Russia)"},
};

}  // namespace

const PsLocaleInfo* psLocaleByLcid(uint32_t lcid) {
  for (const PsLocaleInfo& l : kLocales) {
    if (l.lcid == lcid) return &l;
  }
  return nullptr;
}

const PsLocaleInfo* psLocaleByPosixName(std::string_view name) {
  // Code set and modifier are cut off at the first '.' or '@': "de_DE.UTF-8@euro" leaves "de_DE".
  // Without either, the whole name is kept.
  size_t end = name.find_first_of(".@");
  std::string_view base = name.substr(0, end);
  // The result is the table's first entry, so English (United States) has to stay at the front.
  if (base.empty() || base == "C" || base == "POSIX") return &kLocales[0];
  size_t bar = base.find('_');
  std::string language(base.substr(0, bar));
  std::string territory(bar == std::string_view::npos ? "" : base.substr(bar + 1));
  const PsLocaleInfo* main = nullptr;
  for (const PsLocaleInfo& l : kLocales) {
    if (language != l.language) continue;
    // Remembers the first entry of the language while the search for the exact territory goes on.
    // "de_LU" matches no territory and ends with 1031, German (Germany).
    if (main == nullptr) main = &l;
    // The entry 1034 has an empty territory, and an empty one is never compared, so that entry is
    // found only by its identifier.
    if (!territory.empty() && territory == l.territory) return &l;
  }
  return main;
}
