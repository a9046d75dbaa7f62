// Formatting a message body (the text after the prefix) with the caller's
// inserts. Internal to common/nls; the layout is in msg_repository_format.h.
#pragma once

#include <cstdarg>
#include <string>

#include "common/string/qschar.h"

// Formats `body` (kind 0 typed inserts or kind 1 printf format) with the
// inserts of `*ap`, appending multibyte text to `out`. A malformed body
// (bounds, slot conversion spec that does not fit its type) adds what was
// formatted before the fault. Caller holds the NLS mutex.
void nlOrderInsert(const std::string& body, va_list* ap, std::string* out);
// The wide form.
void nlOrderInsertW(const std::string& body, va_list* ap, std::u16string* out);

// Builds the typed insert items of a body into buf (at most space bytes);
// sets *insertCount. Returns the bytes written, or -1 when they do not fit.
int nlEncodeInsertItems(const std::string& body, va_list* ap, unsigned char* buf,
                        size_t space, unsigned* insertCount);

// UTF-16 to UTF-8, each unit that has no multibyte form (an unpaired
// surrogate) written as "_".
std::string nlReplaceUnconvertible(const qsChar* s);
// UTF-8 to UTF-16; an invalid byte becomes U+FFFD.
std::u16string nlWiden(const char* s, size_t len);
