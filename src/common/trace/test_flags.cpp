// The test-flag records, their table, the TESTFLAGS parser and the report.
#include "common/trace/test_flags.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/string/str_funcs.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_print.h"
#include "common/util/mem.h"

// Expands once per listed name, and the same list builds the table below, so records and rows
// cannot get out of step. The null row at the end stops the loops over the table.
#define QEL_DEFINE_TEST_FLAG(name) testFlag TF_##name = {0, 0, nullptr};
QEL_TEST_FLAG_LIST(QEL_DEFINE_TEST_FLAG)
#undef QEL_DEFINE_TEST_FLAG

#define QEL_TEST_FLAG_ROW(name) {#name, &TF_##name},
testFlagEntry testFlagTable[] = {QEL_TEST_FLAG_LIST(QEL_TEST_FLAG_ROW){nullptr, nullptr}};
#undef QEL_TEST_FLAG_ROW

namespace {

// Longest quoted value kept.
constexpr size_t kMaxQuotedBytes = 8447;
constexpr const char* kSrc = "test_flags.cpp";

// Used both ways: parseInstrument turns names into bits, and trPrintTestFlags turns bits back into
// names.
struct InstrClass {
  const char* name;
  int32_t bit;
};
const InstrClass kInstrClasses[] = {
    {"DETAIL", TF_INSTR_DETAIL}, {"API", TF_INSTR_API}, {"DBOPS", TF_INSTR_DBOPS}};

// Compares plain characters, so the locale has no effect and bytes above 0x7F are not blanks.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Null stays null. A failed allocation also gives null, which leaves a flag set but without its
// text.
char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* p = static_cast<char*>(memAlloc(n, kSrc, __LINE__));
  if (p != nullptr) std::memcpy(p, text, n);
  return p;
}

// The record owns its text, which must come from memAlloc. The old text is freed before the new
// one is copied, so text must not point into the record itself.
void setRow(testFlag* f, int32_t value, const char* text) {
  if (f->text != nullptr) memFree(f->text, kSrc, __LINE__);
  f->set = 1;
  f->value = value;
  f->text = copyText(text);
}

// Reads names separated by slashes, in either case: "detail/api" gives TF_INSTR_DETAIL |
// TF_INSTR_API. An empty name fails, so "API/" is refused.
bool parseInstrument(const std::string& v, int32_t* bits) {
  *bits = 0;
  size_t start = 0;
  for (;;) {
    size_t slash = v.find('/', start);
    std::string name = StrUprAscii(v.substr(start, slash == std::string::npos ? std::string::npos
                                                                          : slash - start));
    bool found = false;
    for (const InstrClass& c : kInstrClasses)
      if (name == c.name) {
        *bits |= c.bit;
        found = true;
      }
    if (!found) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

bool parseInteger(const std::string& v, int32_t* value) {
  // strtol would read an empty string as 0 and stop at its end, which the test below could not
  // tell from a number.
  if (v.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  // Refuses trailing text such as "12x". The range test matters where long is wider than 32 bits,
  // because strtol then reports no error.
  if (end == nullptr || *end != '\0' || errno != 0 || n < INT32_MIN || n > INT32_MAX) return false;
  *value = static_cast<int32_t>(n);
  return true;
}

}  // namespace

// Flags are set token by token, so when a bad token returns -1, those before it stay set. Null
// text or a null table counts as nothing to do.
int trSetTestFlagsIn(const char* text, testFlagEntry* table) {
  if (text == nullptr || table == nullptr) return 0;
  const char* p = text;
  for (;;) {
    while (*p != '\0' && isBlank(*p)) ++p;
    if (*p == '\0') return 0;
    // A token runs to the next blank outside double quotes.
    std::string token;
    bool quoted = false;
    // The quotes stay in the token and are taken off later. An unclosed quote runs to the end of
    // the text.
    while (*p != '\0' && (quoted || !isBlank(*p))) {
      if (*p == '"') quoted = !quoted;
      token.push_back(*p++);
    }
    std::string name = token;
    int32_t value = 0;
    std::string valueText;
    bool hasText = false;
    // Only the first colon separates; later ones belong to the value. Without a colon the flag is
    // set with value 0 and no text.
    size_t colon = token.find(':');
    if (colon != std::string::npos) {
      name = StrUprAscii(token.substr(0, colon));
      std::string v = token.substr(colon + 1);
      if (name == "INSTRUMENT") {
        if (!parseInstrument(v, &value)) return -1;
      } else if (!v.empty() && v[0] == '"') {
        // For "a b" in quotes the closing quote is at 4, so the 3 characters from 1 are kept. Text
        // after the closing quote is dropped, and without one the rest is taken.
        size_t close = v.find('"', 1);
        valueText = v.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (valueText.size() > kMaxQuotedBytes) valueText.resize(kMaxQuotedBytes);
        hasText = true;
      } else if (!parseInteger(v, &value)) {
        return -1;
      }
    } else {
      name = StrUprAscii(name);
    }
    const char* t = hasText ? valueText.c_str() : nullptr;
    if (name == "ALL") {
      // Each row gets its own copy of the text, so freeing one leaves the others intact.
      for (testFlagEntry* e = table; e->name != nullptr; ++e) setRow(e->flag, value, t);
      continue;
    }
    testFlagEntry* row = nullptr;
    for (testFlagEntry* e = table; e->name != nullptr; ++e)
      if (name == e->name) row = e;
    if (row == nullptr) return -1;
    setRow(row->flag, value, t);
    // Tested after each named flag, so a SHOWALLCONSISTENTRC that follows in the text is switched
    // off again. A caller's own table does not touch these global flags.
    if (table == testFlagTable && TF_DISABLECONSISTENTRC.set) {
      TF_IGNOREPRESCHEDULECMD.set = 1;
      TF_IGNOREPOSTSCHEDULECMD.set = 1;
      TF_SHOWALLCONSISTENTRC.set = 0;
    }
  }
}

int trSetTestFlags(const char* text) { return trSetTestFlagsIn(text, testFlagTable); }

// The match is case-sensitive: a name ending in PW is secret, one merely beginning with it is not.
// The length test keeps the pointer from falling before a one-letter name.
bool trTestFlagIsSecret(const char* name) {
  if (name == nullptr) return false;
  const size_t n = std::strlen(name);
  return std::strcmp(name, "ADLDAPLOGIN") == 0 || std::strstr(name, "PASSWORD") != nullptr ||
         (n >= 2 && std::strcmp(name + n - 2, "PW") == 0);
}

void trPrintTestFlags() {
  if (!trIsActive()) return;
  trWriteLine("Current testflags enabled: \n");
  for (testFlagEntry* e = testFlagTable; e->name != nullptr; ++e) {
    const testFlag* f = e->flag;
    if (!f->set) continue;
    const bool secret = trTestFlagIsSecret(e->name);
    if (f == &TF_INSTRUMENT) {
      std::string names;
      for (const InstrClass& c : kInstrClasses)
        if (f->value & c.bit) {
          if (!names.empty()) names += ' ';
          names += c.name;
        }
      if (names.size() > 99) names.resize(99);
      trPrintfRaw("%s:%s\n", e->name, names.c_str());
    } else if (f->value != 0) {
      if (secret) {
        trPrintfRaw("%s:%s\n", e->name, "********");
      } else {
        trPrintfRaw("%s:%d\n", e->name, f->value);
      }
    } else if (f->text != nullptr) {
      trPrintfRaw("%s:%s\n", e->name, secret ? "********" : f->text);
    } else {
      trPrintfRaw("%s\n", e->name);
    }
  }
}

// Frees only the texts; set and value stay, so the flags remain in force. The null pointer keeps a
// later trClearTestFlags from freeing twice.
void trFreeTestFlagTexts() {
  for (testFlagEntry* e = testFlagTable; e->name != nullptr; ++e) {
    if (e->flag->text != nullptr) memFree(e->flag->text, kSrc, __LINE__);
    e->flag->text = nullptr;
  }
}

// Returns each record to its initial state, freeing the text before its pointer is lost.
void trClearTestFlags() {
  for (testFlagEntry* e = testFlagTable; e->name != nullptr; ++e) {
    if (e->flag->text != nullptr) memFree(e->flag->text, kSrc, __LINE__);
    e->flag->text = nullptr;
    e->flag->set = 0;
    e->flag->value = 0;
  }
}
