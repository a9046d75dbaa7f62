/*
 * Formats today's date, passes it as the insert of a message, and copies the resulting text into
 * the caller's buffer, cut to fit.
 */
#include "common/util/current_date_text.h"

#include "common/nls/dates.h"
#include "common/nls/nl_message.h"
#include "host/utf.h"

namespace {

// dstChars must be at least 1, as the terminator is always written; a size of 4 keeps "abc" of
// "abcdef".
void copyCut(qsChar* dst, size_t dstChars, const qsChar* src) {
  size_t i = 0;
  for (; i + 1 < dstChars && src[i] != u'\0'; ++i) dst[i] = src[i];
  dst[i] = u'\0';
}

}  // namespace

qsChar* qsGetCurrentDateText(qsChar* buffer, size_t bufferChars) {
  if (buffer == nullptr || bufferChars == 0) return nullptr;
  qsDate today;
  qsDateNow(&today);
  char date[kQsDateTextMax] = {};
  qsDateFormat(&today, date, nullptr);

  qsChar* text = nullptr;
  if (nlMessageW(&text, kCurrentDateMsg, date) != nullptr) {
    copyCut(buffer, bufferChars, text);
    nlFreeW(text);
  } else {
    copyCut(buffer, bufferChars, host::toUtf16(date).c_str());
  }
  return buffer;
}
