// Wide formats through the masked formatter, then UTF-8.
#include "common/trace/trace_wide.h"

#include <cstring>
#include <string>

#include "common/util/pk_sprintf.h"
#include "host/utf.h"

size_t trFormatWide(char* out, size_t size, const qsChar* format, va_list args) {
  if (size == 0) return 0;
  out[0] = '\0';
  // A wide text never needs more UTF-16 units than its UTF-8 bytes.
  std::u16string wide(size, u'\0');
  va_list copy;
  va_copy(copy, args);
  int n = pkVsnprintf(kPkAllWide, wide.data(), wide.size(), format, copy);
  va_end(copy);
  if (n <= 0) return 0;
  wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
  std::string narrow = host::toUtf8(wide);
  size_t len = narrow.size() < size ? narrow.size() : size - 1;
  // Cut on a character boundary.
  while (len > 0 && len < narrow.size() && (static_cast<unsigned char>(narrow[len]) & 0xC0) == 0x80)
    --len;
  std::memcpy(out, narrow.data(), len);
  out[len] = '\0';
  return len;
}
