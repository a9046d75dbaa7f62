// Conversions between the process's multibyte text and wide text.
//
// Multibyte text of the process is UTF-8. Decoding is strict: overlong
// forms, encoded surrogates, values above U+10FFFF and truncated sequences
// are invalid. Encoding refuses unpaired surrogates. All functions are
// reentrant and never allocate.
#pragma once

#include <cstddef>

#include "common/string/qschar.h"

namespace qstr {

// Converts the zero-terminated src into dst, at most max wide characters
// (never half a surrogate pair). Writes a terminator when fewer than max
// were converted. With dst null, counts the characters the whole of src
// gives (max ignored). Returns the characters written (without the
// terminator) or -1 when src is invalid (dst then holds what converted
// before the fault, unterminated). src null gives 0.
long MbToWide(qsChar* dst, const char* src, size_t max);

// Converts the zero-terminated src into dst, at most max bytes (never part
// of a character). Writes a terminator when fewer than max were written.
// With dst null, counts the bytes of the whole conversion. Returns the bytes
// written or -1 when src holds an unpaired surrogate. src null gives 0.
long WideToMb(char* dst, const qsChar* src, size_t max);

// Decodes one character of s (at most n bytes looked at). Returns its byte
// length (1 to 4) with the code point in *cp, 0 at a terminator or n 0, or
// -1 when the bytes do not form a valid character.
int DecodeMbChar(const char* s, size_t n, char32_t* cp);

// Encodes cp (not a surrogate, at most U+10FFFF) into out (4 bytes of
// room); returns its byte length.
int EncodeMbChar(char32_t cp, char* out);

// Converts src into a buffer of kMixedBufferSize wide characters the way
// every mixed-width call does: at most kMixedConvertMax characters, then a
// terminator at kMixedTakePart. Returns false (buf holds "") when src is
// invalid; src null gives an empty buffer and true.
bool MbToWideMixed(const char* src, qsChar* buf);

// The same for a wide argument brought to multibyte text in a buffer of
// kMixedBufferSize bytes.
bool WideToMbMixed(const qsChar* src, char* buf);

}  // namespace qstr
