// The process's code pages and conversions between OEM text, Windows
// (ANSI) text and wide text. Code page 65001 is UTF-8; others are reached
// through ICU converters ("windows-1252", "ibm-437", ...).
#pragma once

#include <cstddef>

#include "common/string/qschar.h"

// Code pages recorded at start-up on this platform: the console and the
// files of a Linux system are UTF-8 on both sides.
inline constexpr unsigned kDefaultAnsiCodePage = 65001;
inline constexpr unsigned kDefaultOemCodePage = 65001;

// With localeFlag 1 sets the process locale from the environment; records
// the Windows and OEM code pages. Returns 4.
int psInitCodePages(int localeFlag);

// Replaces the recorded code pages (0 keeps one). For configuration and
// tests; not thread-safe against running conversions.
void psSetCodePages(unsigned ansiCodePage, unsigned oemCodePage);
unsigned psGetAnsiCodePage();
unsigned psGetOemCodePage();

// Converts s in place from the OEM to the Windows code page; nothing when
// they are equal or s is null. A nonzero value of the test flag OEMNLSREPOS
// replaces the OEM (source) page, one of ANSINLSREPOS the target page. A result longer than s is cut at a character
// boundary within s's length.
void psOemToAnsiInPlace(char* s);

// OEM text to wide text (dst must hold StrLen(src) + 1 characters); nothing
// when either is null.
void psOemToWide(qsChar* dst, const char* src);
// Wide text to OEM text (dst must hold 3 * StrLen(src) + 1 bytes);
// unconvertible characters become '?'. Nothing when either is null.
void psWideToOem(char* dst, const qsChar* src);
// Converts s to OEM bytes and back to wide text in place (characters the
// OEM page lacks become '?'). Returns s (null for null).
qsChar* psWideToOemForm(qsChar* s);
// True when s converts to multibyte text within 8,448 bytes.
bool psIsMbConvertible(const qsChar* s);

// Copies n characters of src into dst and terminates; returns 0.
int psStrnCpy(const qsChar* src, size_t n, qsChar* dst);
// The same, with dst's length in bytes in *byteLen (when not null).
int psStrnCpyLen(const qsChar* src, size_t n, qsChar* dst, int unused,
                 size_t* byteLen);

// Converts text between any code page and wide text. Returns the
// characters (bytes) written without the terminator, or -1 when the code
// page is unknown. Characters a page lacks become '?' (U+FFFD when
// decoding). dst is always terminated within cap (cap > 0).
long CodePageToWide(unsigned codePage, const char* src, qsChar* dst,
                    size_t cap);
long WideToCodePage(unsigned codePage, const qsChar* src, char* dst,
                    size_t cap);
