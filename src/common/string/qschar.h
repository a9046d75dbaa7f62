// The character type of the client.
//
// All text inside the client is UTF-16 code units, so wide text keeps its
// byte layout in files and on the wire. Literals are u"...". wchar_t is four
// bytes here and never appears in a record, a file or a verb.
#pragma once

#include <cstddef>
#include <cstdint>

using qsChar = char16_t;
