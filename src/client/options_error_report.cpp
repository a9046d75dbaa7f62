/*
 * Turns a recorded options-file failure into one user message, choosing the most specific that the
 * record supports. File, option and line texts first pass through a filter that shortens them and
 * masks unprintable characters. The option name is then looked up in the option table to tell an
 * unknown option from a refused value. The chosen message goes to the caller's buffer and is
 * issued as well.
 */
#include "client/options_error_report.h"

#include <cstring>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "options/opt_file.h"
#include "options/opt_names.h"
#include "options/option_ids.h"

namespace {

constexpr size_t kShownName = 64;
constexpr size_t kShownLine = 160;

// A text from a file as a message insert: at most `max` characters (then
// "..."), control characters, unpaired surrogates and replacement
// characters shown as '?'.
std::u16string shown(const qsChar* text, size_t max) {
  // The limit counts UTF-16 units and is tested before each character, so a pair starting at unit
  // 63 of 64 is kept whole and gives 65. A text of exactly `max` units gets no dots.
  std::u16string out;
  for (size_t i = 0; text[i] != 0; ++i) {
    if (out.size() >= max) {
      out += u"...";
      break;
    }
    char16_t c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += c;
      out += text[++i];
      continue;
    }
    if (c < 0x20 || c == 0x7F || high || low || c == 0xFFFD) c = u'?';
    out += c;
  }
  return out;
}

bool knownOption(const optStruct* opt, const qsChar* name) {
  std::string mb = host::toUtf8(name);
  // Only ASCII letters are folded, so the bytes of multibyte characters stay intact.
  for (char& c : mb)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const int id = optLookupName(opt, mb.c_str());
  return id > 0 && id < OPT_ID_END;
}

template <typename... Inserts>
void issue(char* out, size_t size, unsigned msgNum, Inserts... inserts) {
  char* text = nullptr;
  nlMessage(&text, msgNum, inserts...);
  if (size > 0) {
    // One byte is kept for the terminator: a size of 10 takes at most 9 bytes of text.
    const size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n > 0) std::memcpy(out, text, n);
    out[n] = '\0';
  }
  nlFree(text);
  nlprintf(msgNum, inserts...);
}

}  // namespace

void qsIssueOptionsError(const optErrObj* err, int rc, const optStruct* opt, char* out,
                         size_t size) {
  if (err == nullptr || rc == 0) return;
  const std::u16string file = shown(err->fileName, OPT_ERR_FILE_CHARS);
  if (rc == RC_OPT_FILE_NOT_FOUND) {
    issue(out, size, MSG_OPT_FILE_MISSING, file.c_str());
    return;
  }
  if (err->lineNumber > 0 && err->optionName[0] != 0) {
    const std::u16string name = shown(err->optionName, kShownName);
    if (!knownOption(opt, err->optionName)) {
      issue(out, size, MSG_OPT_UNKNOWN_OPTION, file.c_str(), name.c_str(),
            static_cast<int>(err->lineNumber));
    } else {
      const std::u16string line = shown(err->line, kShownLine);
      issue(out, size, MSG_OPT_BAD_VALUE_AT, file.c_str(), name.c_str(),
            static_cast<int>(err->lineNumber), line.c_str());
    }
    return;
  }
  issue(out, size, MSG_OPT_NOT_PROCESSED, rc, file.c_str());
}
