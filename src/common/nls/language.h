// Language selection: the three-letter code that picks the message
// repository ("qsc" + code + ".txt") and the GUI's language resources, and
// the list of installed languages.
//
// On this platform the system's and the user's default locale are both the
// locale of the environment: LC_ALL, else LC_MESSAGES, else LANG (as
// "de_DE.UTF-8"); "C", "POSIX" and an empty or unset value are English
// (United States). A locale's abbreviated language name is the Windows one
// ("DEU", "ENU", "ESN", ...).
//
// Thread-safety: all functions are reentrant (they read the environment and
// the registry).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

// Registry key (HKEY_LOCAL_MACHINE) whose values list the installed
// languages: any value name, data a decimal locale identifier as text.
inline constexpr char16_t kLanguagesKey[] = u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\BackupClient\\Languages";

// Characters of a language name and abbreviation, terminator included.
constexpr size_t kLanguageNameChars = 50;
constexpr size_t kLanguageAbbrevChars = 5;
// Characters of a three-letter code with terminator.
constexpr size_t kLanguageCodeChars = 4;
// Characters of a repository file name with terminator ("qscenu.txt").
constexpr size_t kRepositoryNameChars = 11;

// One installed language, 110 bytes.
struct PsLanguageEntry {
  qsChar name[kLanguageNameChars];      // e.g. u"German (Germany)"
  qsChar abbrev[kLanguageAbbrevChars];  // e.g. u"DEU"
};
static_assert(sizeof(PsLanguageEntry) == 110, "language list entry is 110 bytes");

// The system locale's abbreviation in lower case ("esn" read as "esp") when
// "qsc" + it + ".txt" exists in the current directory or in QEL_DIR (without
// QEL_DIR: the root directory), else "enu". buf: kLanguageCodeChars. 0, or
// RC_INVALID_PARM for a null buf.
int psGetRepositoryLanguage(qsChar* buf);

// The code of the user's primary language: Chinese "chs" (PRC) or "cht",
// German "deu", English "enu", Spanish "esp", French "fra", Italian "ita",
// Japanese "jpn", Korean "kor", Portuguese "ptb"; any other language gives
// psGetRepositoryLanguage. buf: kLanguageCodeChars. 0 or RC_INVALID_PARM.
int psGetUserLanguage(qsChar* buf);

// The repository file name (no directory) for the system language: "qsc"
// ("kvr" with snapshotProduct) + abbreviation ("esn" read as "esp") +
// ".txt" in lower case, when that file exists in the current directory or
// in QEL_DIR, else dir (may be null), else the root directory; otherwise
// "qscenu.txt". buf: kRepositoryNameChars. 0 or RC_INVALID_PARM.
int psGetRepositoryName(qsChar* buf, bool snapshotProduct, const qsChar* dir);

// Reads the installed languages from kLanguagesKey: *out receives a new
// array (free it with psFreeLanguages) of the entries with a name, sorted by
// name ignoring case, and the count is returned. A missing key, or no value
// naming a known locale, returns 0 with *out null.
int psListLanguages(PsLanguageEntry** out);
void psFreeLanguages(PsLanguageEntry* entries);

// Orders two entries by name ignoring case; nameless entries first.
int psCompareLanguages(const PsLanguageEntry* a, const PsLanguageEntry* b);
// Moves the entries with a name of a sorted array to its front; returns
// their count.
size_t psCompactLanguages(PsLanguageEntry* entries, size_t count);

// The locale's language name and abbreviation for a Windows locale
// identifier; false for a locale this client does not know.
bool psLocaleNames(uint32_t lcid, const char16_t** name, const char16_t** abbrev);
