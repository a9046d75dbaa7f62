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
// The same into a fixed buffer of capacity units (at least one), for
// secrets that must not be copied to the heap: at most capacity - 1 units
// and a terminator. The number of units of the whole text (capacity - 1
// or more: it was cut).
size_t toUtf16(std::string_view text, char16_t* out, size_t capacity);

}  // namespace host
