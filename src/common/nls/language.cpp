#include "common/nls/language.h"

#include "common/util/rc.h"

int psGetRepositoryLanguage(qsChar*) { return RC_NOT_BUILT; }
int psGetUserLanguage(qsChar*) { return RC_NOT_BUILT; }
int psGetRepositoryName(qsChar*, bool, const qsChar*) { return RC_NOT_BUILT; }
int psListLanguages(PsLanguageEntry** out) {
  if (out) *out = nullptr;
  return 0;
}
void psFreeLanguages(PsLanguageEntry*) {}
int psCompareLanguages(const PsLanguageEntry*, const PsLanguageEntry*) { return 0; }
size_t psCompactLanguages(PsLanguageEntry*, size_t) { return 0; }
bool psLocaleNames(uint32_t, const char16_t**, const char16_t**) { return false; }
