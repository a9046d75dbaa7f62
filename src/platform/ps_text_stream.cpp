/*
 * Sends text to streams, and reads lines from them, with the code page changed where the
 * message-module settings ask for it. The settings are read on each call, so a change shows from
 * the next one. OEM output from both writers ends in one helper that takes wide text, so narrow
 * text is widened first.
 */
#include "platform/ps_text_stream.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/nls/nls_object.h"
#include "common/string/code_pages.h"
#include "common/string/mb_convert.h"

namespace {

bool isConsole(std::FILE* stream) {
  return stream == stdout || stream == stderr;
}

bool oemOut(std::FILE* stream) {
  const nlsObject& nls = nlsObj();
  return (isConsole(stream) && nls.oemDisplay) || nls.oemLogMessages;
}

int putWideAsOem(const qsChar* wide, size_t length, std::FILE* stream) {
  // psWideToOem is given no size, so the room is reserved up front: 10 units get 31 bytes.
  std::vector<char> oem(3 * length + 1);
  psWideToOem(oem.data(), wide);
  return std::fputs(oem.data(), stream);
}

}  // namespace

int psFputs(const char* text, std::FILE* stream) {
  if (text == nullptr || stream == nullptr) return EOF;
  if (!oemOut(stream)) return std::fputs(text, stream);
  const size_t n = std::strlen(text);
  std::vector<qsChar> wide(n + 1);
  // Text that cannot be widened still goes out, with its bytes unchanged.
  if (CodePageToWide(psGetAnsiCodePage(), text, wide.data(), wide.size()) < 0) {
    return std::fputs(text, stream);
  }
  return putWideAsOem(wide.data(), n, stream);
}

int psFputws(const qsChar* text, std::FILE* stream) {
  if (text == nullptr || stream == nullptr) return EOF;
  size_t n = 0;
  while (text[n] != u'\0') ++n;
  const nlsObject& nls = nlsObj();
  const bool oem = isConsole(stream) ? nls.oemDisplay : nls.oemLogMessages;
  if (oem) return putWideAsOem(text, n, stream);
  std::vector<char> mb(3 * n + 1);
  WideToCodePage(psGetAnsiCodePage(), text, mb.data(), mb.size());
  return std::fputs(mb.data(), stream);
}

char* psFgets(char* buffer, int size, std::FILE* stream) {
  if (buffer == nullptr || size <= 0 || stream == nullptr) return nullptr;
  if (std::fgets(buffer, size, stream) == nullptr) return nullptr;
  const nlsObject& nls = nlsObj();
  const bool convert = stream == stdin ? !nls.ansiInput : nls.oemLogMessages;
  // The null destination makes this a validity test; a line that fails it keeps its line feed and
  // its bytes.
  if (convert && qstr::MbToWide(nullptr, buffer, 0) >= 0) {
    const size_t n = std::strlen(buffer);
    if (n > 0 && buffer[n - 1] == '\n') buffer[n - 1] = '\0';
    psOemToAnsiInPlace(buffer);
  }
  return buffer;
}
