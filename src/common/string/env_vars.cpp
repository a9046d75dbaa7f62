/*
 * Reads a table of environment variables into tracked copies and frees them again. Each entry
 * pairs a name with the address of a global pointer, and both functions walk the entries up to the
 * empty name. The globals point at the copies themselves, so a second read or a free invalidates
 * pointers taken from them earlier.
 */
#include "common/string/env_vars.h"

#include <cstdlib>
#include <cstring>

#include "common/string/str_alloc.h"
#include "common/trace/trace.h"

char* qsEnvQelLog = nullptr;
char* qsEnvQelDir = nullptr;
char* qsEnvQelConfig = nullptr;
char* qsEnvLang = nullptr;
char* qsEnvQeliLog = nullptr;
char* qsEnvQeliDir = nullptr;
char* qsEnvQeliConfig = nullptr;
char* qsEnvQelodbcConfig = nullptr;
char* qsEnvQelodbcDir = nullptr;
char* qsEnvQelodbcLog = nullptr;
char* qsEnvQelgDir = nullptr;
char* qsEnvQelCdp = nullptr;

// New entries go before the empty name, which ends both loops; an entry with a null slot is merely
// skipped.
qsEnvVar qsClientEnvVars[] = {
    {"QEL_LOG", &qsEnvQelLog},
    {"QEL_DIR", &qsEnvQelDir},
    {"QEL_CONFIG", &qsEnvQelConfig},
    {"LANG", &qsEnvLang},
    {"QELI_LOG", &qsEnvQeliLog},
    {"QELI_DIR", &qsEnvQeliDir},
    {"QELI_CONFIG", &qsEnvQeliConfig},
    {"QELODBC_CONFIG", &qsEnvQelodbcConfig},
    {"QELODBC_DIR", &qsEnvQelodbcDir},
    {"QELODBC_LOG", &qsEnvQelodbcLog},
    {"QELG_DIR", &qsEnvQelgDir},
    {"QEL_CDP", &qsEnvQelCdp},
    {"", nullptr},
};

namespace {
constexpr int kLineEnvCopy = 4120;  // allocation tag of an environment slot
}  // namespace

void qsReadEnvVars(qsEnvVar* table) {
  if (table == nullptr) table = qsClientEnvVars;
  for (int i = 0; table[i].varName[0] != 0; ++i) {
    char** slot = table[i].varValue;
    if (slot == nullptr) continue;
    if (*slot != nullptr) {
      qstr::StrFreeTagged(*slot, kLineEnvCopy);
      *slot = nullptr;
    }
    const char* value = std::getenv(table[i].varName);
    if (value != nullptr) {
      size_t len = std::strlen(value);
      const char* start = value;
      // Both ends must carry the same quote: a quoted abc has length 5 and keeps 3 characters from
      // value + 1. Quotes that differ stay in the value.
      if (len >= 1 && (value[0] == '"' || value[0] == '\'') && value[len - 1] == value[0]) {
        // One pair of surrounding quotes; a lone quote leaves nothing.
        start = len >= 2 ? value + 1 : value + len;
        len = len >= 2 ? len - 2 : 0;
      }
      // A copy is needed because a later change of the environment may alter what getenv()
      // returned. When the allocation fails the slot stays null, as for an unset variable.
      auto* copy = static_cast<char*>(qstr::StrAlloc(len + 1, kLineEnvCopy));
      if (copy != nullptr) {
        std::memcpy(copy, start, len);
        copy[len] = 0;
      }
      *slot = copy;
    }
    TRACE(TR_CONFIG, "vars[%d].varName: %s, vars[%d].varValue: \"%s\"\n", i,
          table[i].varName, i, *slot != nullptr ? *slot : "NULL");
  }
}

void qsFreeEnvVars(qsEnvVar* table) {
  if (table == nullptr) table = qsClientEnvVars;
  for (int i = 0; table[i].varName[0] != 0; ++i) {
    char** slot = table[i].varValue;
    if (slot != nullptr && *slot != nullptr) {
      qstr::StrFreeTagged(*slot, kLineEnvCopy);
      *slot = nullptr;
    }
  }
}
