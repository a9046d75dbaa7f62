// UTF-16 <-> UTF-8 for the host layer's own use (names of files, keys and
// objects). Ill-formed input becomes U+FFFD; nothing fails.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string toUtf8(std::u16string_view text);
// The same appended to *out.
void appendUtf8(std::u16string_view text, std::string* out);
std::u16string toUtf16(std::string_view text);
// The same into *out (its buffer reused: no allocation once it is large
// enough, as for the names of a directory read one after another).
void toUtf16(std::string_view text, std::u16string* out);

}  // namespace host
