/*
 * Turns the process's arguments into option settings, stopping at the first one that is refused.
 * qsGuiParseArgs splits each argument with keywordOf, handles the few keywords of its own and
 * passes the others to the option block, which should be the global one by then. Password values
 * are cleared in the argument vector itself, so the parser works on a private copy that it clears
 * after use.
 */
#include "gui/shell/gui_args.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/trace/trace_file.h"
#include "gui/shell/gui_msg_numbers.h"
#include "options/opt_block.h"
#include "options/opt_file.h"
#include "options/opt_set.h"
#include "options/opt_struct.h"

namespace {

// The source byte of options set by the application's command line.
constexpr uint8_t kSourceCommandLine = 8;

// Changes ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The keyword of an argument (upper case, the dash dropped) and where its
// value begins (null without "=").
std::string keywordOf(const char* arg, const char** value) {
  // The first equals sign splits the argument, so a value may contain more of them: "-optfile=a=b"
  // gives OPTFILE and "a=b".
  const char* eq = std::strchr(arg, '=');
  *value = eq != nullptr ? eq + 1 : nullptr;
  std::string k(arg, eq != nullptr ? static_cast<size_t>(eq - arg) : std::strlen(arg));
  // Drops one dash only; "--nodename" keeps its second dash and matches no name here.
  if (!k.empty() && k[0] == '-') k.erase(0, 1);
  return upper(k);
}

// Writing through a volatile pointer keeps the compiler from dropping stores to a string that is
// about to die. The length stays as it was.
void wipe(std::string* s) {
  volatile char* p = s->data();
  for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
}

}  // namespace

// For PASSWORD, "PAS" and "PASSW" match, "PA" is too short and "PASSWORDS" too long.
bool guiKeywordIs(const char* keyword, const char* name) {
  size_t n = std::strlen(keyword);
  return n >= 3 && n <= std::strlen(name) && std::strncmp(keyword, name, n) == 0;
}

void guiWipePasswordArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] != '-') continue;
    const char* value = nullptr;
    std::string k = keywordOf(argv[i], &value);
    if (value != nullptr && guiKeywordIs(k.c_str(), "PASSWORD"))
      std::memset(const_cast<char*>(value), 0, std::strlen(value));
  }
}

int qsGuiParseArgs(int argc, char** argv) {
  optStruct* o = optGetGlobalOptions();
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    // The terminator is not counted: 8446 bytes pass, 8447 are refused.
    if (std::strlen(arg) >= kGuiArgumentLimit) {
      nlfprintf(stderr, MSG_GUI_ARG_TOO_LONG, static_cast<int>(kGuiArgumentLimit));
      return -1;
    }
    const char* valueAt = nullptr;
    std::string keyword = keywordOf(arg, &valueAt);
    // This copy must be made before the argument is zeroed below, or the option would be set to an
    // empty value.
    std::string value = valueAt != nullptr ? valueAt : "";
    // The argument's keyword as given and its value, a secret's value never.
    const std::string given(arg, valueAt != nullptr ? static_cast<size_t>(valueAt - 1 - arg)
                                                    : std::strlen(arg));
    if (value.empty())
      TRACE(TR_GENERAL, "Argument %d is: '%s'\n", i, given.c_str());
    else
      TRACE(TR_GENERAL, "Argument %d is: '%s'   value: %s\n", i, given.c_str(),
            optNameIsSecret(o, keyword.c_str()) ? "(not shown)" : value.c_str());
    if (arg[0] != '-') {
      nlfprintf(stderr, MSG_GUI_ARG_INVALID, arg);
      wipe(&value);
      return -1;
    }
    if (guiKeywordIs(keyword.c_str(), "NOTRACE")) {
      trReset(0);
      continue;
    }
    if (guiKeywordIs(keyword.c_str(), "PASSWORD") && valueAt != nullptr)
      std::memset(const_cast<char*>(valueAt), 0, std::strlen(valueAt));
    if (guiKeywordIs(keyword.c_str(), "OPTFILE")) continue;
    int rc = o != nullptr ? optSetOptionAllSources(o, value.c_str(), keyword.c_str(), 0, 1,
                                                   kSourceCommandLine)
                          : -1;
    wipe(&value);
    // 408 is let through like 0, so parsing goes on with the next argument. A missing option block
    // gives -1 and ends here, which is why o can be used without a check below.
    if (rc != 0 && rc != 408) {
      // The argument as it stands now: a password in it is wiped already.
      nlfprintf(stderr, MSG_GUI_ARG_INVALID, argv[i]);
      return -1;
    }
    // Prefix tests on the keyword as typed: both "NODE" and "NODENAME" set nodeNameFixed.
    if (keyword.compare(0, 7, "CLUSTER") == 0) o->clusterNodeFixed = 1;
    if (keyword.compare(0, 3, "NOD") == 0) o->nodeNameFixed = 1;
  }
  return 0;
}
