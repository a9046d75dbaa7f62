// UTF-16 <-> UTF-8 for the host layer's own use (names of files, keys and
// objects). Ill-formed input becomes U+FFFD; nothing fails.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);

}  // namespace host
