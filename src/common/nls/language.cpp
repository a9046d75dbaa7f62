/*
 * Chooses the language codes and the repository file name from the environment's locale, and lists
 * the installed languages from the registry. The three psGet functions share one path:
 * environmentLocale finds the table entry, a code is derived from it, and copyOut fills the
 * caller's buffer. The repository functions also check that the file exists and otherwise fall
 * back to English; psGetUserLanguage uses them only for languages missing from its own table.
 * psListLanguages works in three steps that depend on each other: fill a zeroed array, sort it
 * with the nameless entries first, then compact it.
 */
#include "common/nls/language.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/nls/locale_table.h"
#include "common/string/str_funcs.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/registry.h"
#include "host/utf.h"
#include "host/volumes.h"

namespace {

constexpr char16_t kDefaultCode[] = u"enu";
constexpr size_t kValueNameMax = 80;   // characters of a value name read
constexpr size_t kValueDataMax = 9;    // characters of a value's text read

// The locale of the environment, as the system and the user default.
const PsLocaleInfo* environmentLocale() {
  // The first variable with a non-empty value decides alone. If it names an unknown language the
  // result is null, and the later variables are not tried.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return psLocaleByPosixName(value);
  }
  return psLocaleByPosixName("");
}

// The abbreviation as a repository code: lower case, "esn" read as "esp".
std::u16string repositoryCode(const char16_t* abbrev) {
  std::u16string code(abbrev);
  for (char16_t& c : code) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  // The table abbreviates its main Spanish locale as ESN, while the code used for Spanish is
  // "esp"; without this step "es_ES" would look for another file.
  if (code == u"esn") code = u"esp";
  return code;
}

// Whether a file of the Windows name exists (a directory does not count).
bool fileExists(const std::u16string& windowsName) {
  std::string path;
  // A name that cannot be turned into a Linux path counts as a missing file.
  if (host::volumes().toLinux(windowsName, &path) != 0) return false;
  struct stat st;
  return host::fileSystem().stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

std::u16string inDirectory(const std::u16string& dir, const std::u16string& file) {
  if (dir.empty()) return file;
  char16_t last = dir.back();
  return last == u'\\' || last == u'/' ? dir + file : dir + u"\\" + file;
}

// The directory named by QEL_DIR (one pair of quotes removed), if set.
bool qelDir(std::u16string* dir) {
  const char* value = std::getenv("QEL_DIR");
  if (value == nullptr) return false;
  std::string v(value);
  // The length test keeps a value of one lone quote from matching as both the opening and the
  // closing one.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  *dir = host::toUtf16(v);
  return true;
}

// Looks for the file in the current directory, then in QEL_DIR, else in
// fallbackDir (when given), else in the root directory.
bool repositoryPresent(const std::u16string& file, const qsChar* fallbackDir) {
  if (fileExists(file)) return true;
  std::u16string dir;
  // QEL_DIR, once set, replaces fallbackDir altogether, even when its value is empty; inDirectory
  // then gives the bare file name.
  if (!qelDir(&dir)) dir = fallbackDir != nullptr && *fallbackDir != 0 ? std::u16string(fallbackDir) : u"\\";
  return fileExists(inDirectory(dir, file));
}

// There is no length check, so the buffer must have room for the text and its terminator: 4
// characters for "deu", 11 for "qscdeu.txt".
void copyOut(qsChar* buf, const std::u16string& text) {
  std::copy(text.begin(), text.end(), buf);
  buf[text.size()] = 0;
}

// The user-language code of the table by the primary language, or "".
std::u16string userCode(const PsLocaleInfo* locale) {
  struct { const char* language; const char16_t* code; } table[] = {
      {"de", u"deu"}, {"en", u"enu"}, {"es", u"esp"}, {"fr", u"fra"}, {"it", u"ita"},
      {"ja", u"jpn"}, {"ko", u"kor"}, {"pt", u"ptb"},
  };
  if (locale == nullptr) return u"";
  if (std::strcmp(locale->language, "zh") == 0) {
    constexpr uint32_t kSubLanguagePrc = 2;
    // The bits of the identifier above the lowest ten hold the sublanguage: 2052 >> 10 is 2 and
    // gives "chs", 1028 >> 10 is 1 and gives "cht".
    return (locale->lcid >> 10) == kSubLanguagePrc ? u"chs" : u"cht";
  }
  for (const auto& e : table) {
    if (std::strcmp(locale->language, e.language) == 0) return e.code;
  }
  return u"";
}

// Copies at most max - 1 characters and a terminator.
void copyBounded(qsChar* dst, const char16_t* src, size_t max) {
  // With max 5, at most 4 characters are copied, so the terminator always has a place.
  size_t i = 0;
  for (; i + 1 < max && src[i] != 0; ++i) dst[i] = src[i];
  dst[i] = 0;
}

// The decimal value at the front of the text; 0 when none.
uint32_t decimalValue(const std::u16string& text) {
  uint64_t v = 0;
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    v = v * 10 + (text[i] - u'0');
    // The sum is kept in 64 bits so that a value above 32 bits is noticed here instead of wrapping
    // round to some other identifier. It becomes 0, which psListLanguages skips.
    if (v > 0xFFFFFFFFu) return 0;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

bool psLocaleNames(uint32_t lcid, const char16_t** name, const char16_t** abbrev) {
  const PsLocaleInfo* l = psLocaleByLcid(lcid);
  if (l == nullptr) return false;
  // The pointers lead into the constant locale table, so the caller must not free them.
  if (name != nullptr) *name = l->name;
  if (abbrev != nullptr) *abbrev = l->abbrev;
  return true;
}

int psGetRepositoryLanguage(qsChar* buf) {
  if (buf == nullptr) return RC_INVALID_PARM;
  const PsLocaleInfo* locale = environmentLocale();
  if (locale != nullptr) {
    std::u16string code = repositoryCode(locale->abbrev);
    if (repositoryPresent(u"qsc" + code + u".txt", nullptr)) {
      copyOut(buf, code);
      return RC_OK;
    }
  }
  // The English code is given without a check that its file exists, so a non-null buffer always
  // receives a code.
  copyOut(buf, kDefaultCode);
  return RC_OK;
}

int psGetUserLanguage(qsChar* buf) {
  if (buf == nullptr) return RC_INVALID_PARM;
  std::u16string code = userCode(environmentLocale());
  if (code.empty()) return psGetRepositoryLanguage(buf);
  copyOut(buf, code);
  return RC_OK;
}

int psGetRepositoryName(qsChar* buf, bool snapshotProduct, const qsChar* dir) {
  if (buf == nullptr) return RC_INVALID_PARM;
  const PsLocaleInfo* locale = environmentLocale();
  if (locale != nullptr) {
    std::u16string name =
        std::u16string(snapshotProduct ? u"kvr" : u"qsc") + repositoryCode(locale->abbrev) + u".txt";
    if (repositoryPresent(name, dir)) {
      copyOut(buf, name);
      return RC_OK;
    }
  }
  copyOut(buf, u"qscenu.txt");
  return RC_OK;
}

int psCompareLanguages(const PsLanguageEntry* a, const PsLanguageEntry* b) {
  bool aNamed = a->name[0] != 0;
  bool bNamed = b->name[0] != 0;
  // Two nameless entries compare as equal, which keeps the order consistent, as std::sort requires
  // of its comparison.
  if (!aNamed || !bNamed) return aNamed == bNamed ? 0 : (aNamed ? 1 : -1);
  return StriCmp(a->name, b->name);
}

size_t psCompactLanguages(PsLanguageEntry* entries, size_t count) {
  size_t first = 0;
  while (first < count && entries[first].name[0] == 0) ++first;
  if (first > 0 && first < count) {
    // Source and target may overlap, hence memmove. With names "", "", "A", "B", first is 2, two
    // entries move to the front and 2 is returned.
    std::memmove(entries, entries + first, (count - first) * sizeof(PsLanguageEntry));
  }
  return count - first;
}

int psListLanguages(PsLanguageEntry** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  host::Registry& reg = host::registry();
  if (reg.openKey(host::RegHive::LocalMachine, kLanguagesKey, false) != 0) return 0;
  std::vector<std::u16string> names;
  if (reg.listValues(host::RegHive::LocalMachine, kLanguagesKey, &names) != 0 || names.empty()) return 0;

  // The zeroed memory matters: a value skipped in the loop leaves its entry with an empty name, by
  // which sorting and compacting drop it afterwards.
  auto* entries = static_cast<PsLanguageEntry*>(MEM_CALLOC(names.size(), sizeof(PsLanguageEntry)));
  if (entries == nullptr) return 0;
  for (size_t i = 0; i < names.size(); ++i) {
    std::u16string name = names[i].substr(0, kValueNameMax);
    if (name.empty()) continue;
    host::RegValue value;
    if (reg.getValue(host::RegHive::LocalMachine, kLanguagesKey, names[i], &value) != 0) continue;
    if (value.type != host::kRegSz && value.type != host::kRegExpandSz) continue;
    uint32_t lcid = decimalValue(host::regDecodeString(value).substr(0, kValueDataMax));
    const char16_t* languageName = nullptr;
    const char16_t* abbrev = nullptr;
    if (lcid == 0 || !psLocaleNames(lcid, &languageName, &abbrev)) continue;
    copyBounded(entries[i].name, languageName, kLanguageNameChars);
    copyBounded(entries[i].abbrev, abbrev, kLanguageAbbrevChars);
  }
  std::sort(entries, entries + names.size(), [](const PsLanguageEntry& a, const PsLanguageEntry& b) {
    return psCompareLanguages(&a, &b) < 0;
  });
  size_t count = psCompactLanguages(entries, names.size());
  // No value named a known locale: the array is freed here, and *out keeps the null set at the
  // start.
  if (count == 0) {
    MEM_FREE(entries);
    return 0;
  }
  *out = entries;
  return static_cast<int>(count);
}

void psFreeLanguages(PsLanguageEntry* entries) {
  if (entries != nullptr) MEM_FREE(entries);
}
