// Tokens, abbreviated keywords and yes/no words of options and list files.
// The token functions let the GUI pump its messages (psPumpGuiMessages)
// before and after scanning a token. All functions are reentrant.
#pragma once

#include <cstddef>

#include "common/string/qschar.h"

// True when word is not empty, not longer than keyword, and equals keyword
// over the larger of its own length and minLen. Case-sensitive.
bool qsAbbrevMatchW(const qsChar* word, const qsChar* keyword, size_t minLen);
bool qsAbbrevMatch(const char* word, const char* keyword, size_t minLen);

// Skips white space and copies the next blank-separated token into dst (at
// most cap - 1 elements, terminated; cap > 0). *cursor stops at the first
// element not copied, so a token too long for dst continues in the next
// call. Returns dst.
qsChar* qsGetTokenW(const qsChar** cursor, qsChar* dst, size_t cap);
char* qsGetToken(const char** cursor, char* dst, size_t cap);

// Next token with quoting into dst, which holds kMaxTokenChars + 1
// elements. A token starting with " or ' runs to the same quote (the token
// is the text between); a token like name="a b" keeps its name, "=" and
// quotes. Returns 0 (cursor past the character that ended the token), 177
// RC_UNBALANCED_QUOTE, or 937 RC_TOKEN_TOO_LONG for a token longer than
// 8,447 elements; on failure dst is "" and the cursor is left where it was.
// At the end of the text dst is "" and 0 is returned.
int qsGetQuotedTokenW(const qsChar** cursor, qsChar* dst);
int qsGetQuotedToken(const char** cursor, char* dst);

// yesValue when word (at most 29 bytes) is one of the yes words, noValue
// when it is one of the no words, case-insensitively; otherwise -9999.
int qsYesNoValue(const char* word, int yesValue, int noValue);
int qsYesNoValue(const qsChar* word, int yesValue, int noValue);
