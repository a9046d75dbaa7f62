// The client's string family: one set of functions overloaded for wide
// (qsChar) and multibyte (char, UTF-8) text, including mixed calls.
//
// Conventions of the whole family:
// - A null string is accepted wherever a comment says so. Compares sort a
//   null string before every other string; two nulls are equal.
// - Mixed-width calls bring the argument of the other width to the
//   needed width in a stack buffer of kMixedBufferSize elements
//   (str_limits.h); at most kMixedTakePart characters of it take part. No
//   heap allocation happens on these paths.
// - Case mapping and classification of wide text go through ICU, one code
//   unit at a time.
// - Duplicates are allocated with the tracked allocator (str_alloc.h); the
//   caller releases them with StrFree.
// - Every function is reentrant except the multibyte StrTok (one
//   process-wide state; use it from one thread at a time). The wide StrTok
//   keeps its state per thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "common/string/char_funcs.h"
#include "common/string/str_limits.h"

// ---- Lengths and stepping -------------------------------------------------

// Characters (bytes) before the terminator; 0 for null.
size_t StrLen(const qsChar* s);
size_t StrLen(const char* s);
// Bytes of a wide string before its terminator (s not null).
size_t StrByteLen(const qsChar* s);
// Lengths without the null test (s not null).
size_t StrLenUnchecked(const qsChar* s);
size_t StrLenUnchecked(const char* s);
// Characters of multibyte text; an undecodable byte counts as one. 0 for null.
size_t StrCharCount(const char* s);
// The next character; null when s is null or stands on the terminator. The
// multibyte form steps over a whole character (an undecodable byte alone).
const qsChar* StrNextChar(const qsChar* s);
const char* StrNextChar(const char* s);

// ---- Copies and concatenation ---------------------------------------------
// Each returns dst, which must be large enough. A null source copies
// nothing and returns null.

qsChar* StrCpy(qsChar* dst, const qsChar* src);
// At most 8,959 characters are converted (dst holds 8,960 then). A source
// that does not convert gives "Conversion error - invalid source!" cut to
// the source's byte length (at most its 34 characters).
qsChar* StrCpy(qsChar* dst, const char* src);
// At most 8,959 bytes are written.
char* StrCpy(char* dst, const qsChar* src);
char* StrCpy(char* dst, const char* src);

// Bounded copies as strncpy: at most n elements, the rest of n filled with
// zeros, no terminator when n is reached.
qsChar* StrnCpy(qsChar* dst, const qsChar* src, size_t n);
qsChar* StrnCpy(qsChar* dst, const char* src, size_t n);
// Converts at most n bytes straight into dst (terminated when it fits).
char* StrnCpy(char* dst, const qsChar* src, size_t n);
char* StrnCpy(char* dst, const char* src, size_t n);

qsChar* StrCat(qsChar* dst, const qsChar* src);
qsChar* StrCat(qsChar* dst, const char* src);
// The source is converted into a stack buffer of 17,920 bytes (at most
// 17,918 take part).
char* StrCat(char* dst, const qsChar* src);
char* StrCat(char* dst, const char* src);

// A new string of a followed by b; frees a on success. Null (a kept) when
// either is null or memory runs out.
qsChar* StrCatAlloc(qsChar* a, const qsChar* b);

// Replaces every oldCh by newCh in place. A string of 8,447 characters or
// more is instead cut to 8,447 characters. Null is ignored. Returns s.
qsChar* StrReplaceChar(qsChar* s, qsChar oldCh, qsChar newCh);

// ---- Duplicates (tracked; null for null or when memory runs out) ----------

qsChar* StrDup(const qsChar* s);
char* StrDup(const char* s);
// The first argument (the destination's old value) is neither read nor
// freed; the caller assigns the result.
qsChar* StrDupTo(const qsChar* old, const char* s);
char* StrDupTo(const char* old, const qsChar* s);
qsChar* StrDupTo(const qsChar* old, const qsChar* s);
char* StrDupTo(const char* old, const char* s);

// ---- Compares (-1, 0, 1 unless said otherwise; null first) -----------------

// Unsigned code-unit (byte) order. A mixed pair compares in the width of
// the first argument.
int StrCmp(const qsChar* a, const qsChar* b);
int StrCmp(const qsChar* a, const char* b);
int StrCmp(const char* a, const qsChar* b);
int StrCmp(const char* a, const char* b);
int StrnCmp(const qsChar* a, const qsChar* b, size_t n);
int StrnCmp(const qsChar* a, const char* b, size_t n);
int StrnCmp(const char* a, const char* b, size_t n);

// Case-insensitive: both sides as wide text, compared after the wide
// upper-case mapping. Where they differ the result is the difference of
// the two mappings (first minus second); an ended side gives -1 or 1.
int StriCmp(const qsChar* a, const qsChar* b);
int StriCmp(const qsChar* a, const char* b);
int StriCmp(const char* a, const qsChar* b);
int StriCmp(const char* a, const char* b);
int StrniCmp(const qsChar* a, const qsChar* b, size_t n);
int StrniCmp(const qsChar* a, const char* b, size_t n);
int StrniCmp(const char* a, const char* b, size_t n);

// Collating compare (root collation); nulls sort first.
int StrColl(const qsChar* a, const qsChar* b);

// ---- Searches, spans and tokens -------------------------------------------

// First occurrence of pat; null when s or pat is null or empty.
qsChar* StrStr(const qsChar* s, const qsChar* pat);
char* StrStr(const char* s, const char* pat);
// First occurrence of ch. The multibyte form searches the wide conversion
// of s for the wide form of ch (a byte, or one UTF-8 character given by its
// code point) and answers a pointer into s; null when absent, s empty or
// null, or on a conversion failure. A zero ch finds the terminator.
qsChar* StrChr(const qsChar* s, qsChar ch);
char* StrChr(const char* s, int ch);
// Last occurrence. *rc (when not null) is 0, or 207 when multibyte s does
// not convert.
qsChar* StrRChr(const qsChar* s, qsChar ch, int* rc);
qsChar* StrRChr(const qsChar* s, qsChar ch);
char* StrRChr(const char* s, int ch, int* rc);
char* StrRChr(const char* s, int ch);
// First occurrence of ch in its lower- or upper-case form; null for a null
// or empty s or a zero ch.
qsChar* StrChrNoCase(const qsChar* s, qsChar ch);
// First character of s that is in set; null when either is null or empty
// (or, multibyte, on a conversion failure).
qsChar* StrPBrk(const qsChar* s, const qsChar* set);
char* StrPBrk(const char* s, const char* set);
// Span of characters in set / not in set; 0 when either is null or empty.
size_t StrSpn(const qsChar* s, const qsChar* set);
size_t StrCSpn(const qsChar* s, const qsChar* set);
// Tokenizer as strtok: s begins a new text, null continues. Null when the
// delimiters are null or empty, the text is empty, or no token is left.
// The wide form keeps its state per thread; the multibyte form converts
// the text into one process-wide buffer (at most 8,959 characters) and
// writes its terminators into the caller's text.
qsChar* StrTok(qsChar* s, const qsChar* delims);
char* StrTok(char* s, const char* delims);

// ---- Case and numbers -----------------------------------------------------

// In place; null ignored. Return s.
qsChar* StrUpr(qsChar* s);
qsChar* StrLwr(qsChar* s);
// Multibyte: characters whose mapping keeps their byte length are mapped.
char* StrUpr(char* s);
char* StrLwr(char* s);
// At most n characters.
qsChar* StrnUpr(qsChar* s, size_t n);
// Only a to z.
qsChar* StrUprAscii(qsChar* s);
char* StrUprAscii(char* s);
// The same on a copy.
std::string StrUprAscii(std::string s);
std::u16string StrUprAscii(std::u16string s);
// True when no character changes under the lower (upper) mapping; true for
// null.
bool StrIsLower(const qsChar* s);
bool StrIsUpper(const qsChar* s);

// As strtoul, strtoll and strtoull (leading white space, sign, radix 0 or 2
// to 36, saturation on overflow); *end (when not null) gets the first
// character not used.
uint32_t StrToUL(const qsChar* s, qsChar** end, int radix);
uint32_t StrToUL(const char* s, char** end, int radix);
int64_t StrToI64(const qsChar* s, qsChar** end, int radix);
int64_t StrToI64(const char* s, char** end, int radix);
uint64_t StrToUI64(const qsChar* s, qsChar** end, int radix);
uint64_t StrToUI64(const char* s, char** end, int radix);

// Wide formatted print into buf of cap characters, always terminated (the
// text is cut to fit). The format is printf's with wide conventions: %s
// and %ls take a wide string, %hs and %S a multibyte one, %c a wide
// character, %hc a byte; integer, floating and %p conversions as printf,
// with the I64 prefix accepted for 64-bit integers. Returns the characters
// written, or -1 when the text was cut.
int StrPrintf(qsChar* buf, size_t cap, const qsChar* fmt, ...);
int StrVPrintf(qsChar* buf, size_t cap, const qsChar* fmt, va_list args);
