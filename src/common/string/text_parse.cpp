/*
 * Splits option text into tokens and interprets single words. The char and UTF-16 entry points are
 * thin wrappers over shared templates, so a change to a template alters both. The token readers
 * keep their place in the caller's cursor and hold no state of their own; a caller repeats the
 * call with the same cursor until the text is used up.
 */
#include "common/string/text_parse.h"

#include <cstring>

#include "common/string/char_funcs.h"
#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"
#include "common/string/str_limits.h"
#include "common/util/rc.h"
#include "platform/gui_hooks.h"

namespace {

// Every word needs a blank on both sides and must be in upper case, because qsYesNoValue searches
// for the padded, upper-cased word as a substring.
constexpr char kYesWords[] =
    " YES YE Y YUP TRUE T ON YOUBETCHA OUI SI JA 1 COOL AFFIRMATIVE 10-4 WAY "
    "EXCELLENT BODACIOUS SURE ";
constexpr char kNoWords[] =
    " NO N NOPE FALSE F OFF OF NOWAYMAN NON NEIN 0 UNCOOL NEGATIVE BOGUS ";
constexpr size_t kYesNoWordMax = 29;

bool isWhite(qsChar ch) { return WCharIsSpace(ch); }
bool isWhite(char ch) { return CharIsSpace(ch); }

template <typename C>
bool abbrevMatch(const C* word, const C* keyword, size_t minLen) {
  if (word == nullptr || keyword == nullptr || *word == 0) return false;
  size_t lw = StrLen(word);
  if (lw > StrLen(keyword)) return false;
  // A word shorter than minLen has its terminator compared too, so it passes only if it is the
  // whole keyword. With keyword "QUIET" and minLen 2, "Q" fails at 0 against U, while "QUI"
  // matches.
  size_t n = lw > minLen ? lw : minLen;
  for (size_t i = 0; i < n; ++i) {
    if (word[i] != keyword[i]) return false;
    if (word[i] == 0) break;
  }
  return true;
}

template <typename C>
C* getToken(const C** cursor, C* dst, size_t cap) {
  if (dst == nullptr || cap == 0) return dst;
  dst[0] = 0;
  if (cursor == nullptr || *cursor == nullptr) return dst;
  psPumpGuiMessages(0);
  const C* p = *cursor;
  while (*p != 0 && isWhite(*p)) ++p;
  // One element is reserved for the terminator. With cap 4, "abcdef gh" is returned as "abc",
  // "def" and "gh" in three calls.
  size_t n = 0;
  while (*p != 0 && !isWhite(*p) && n + 1 < cap) dst[n++] = *p++;
  dst[n] = 0;
  *cursor = p;
  psPumpGuiMessages(0);
  return dst;
}

template <typename C>
bool isQuote(C ch) {
  return ch == static_cast<C>('"') || ch == static_cast<C>('\'');
}

// Finds the extent of the next token: [begin, end) is copied, resume is
// where the cursor goes. Returns 0 or RC_UNBALANCED_QUOTE.
template <typename C>
int scanQuoted(const C* p, const C** begin, const C** end, const C** resume) {
  if (isQuote(*p)) {
    C quote = *p;
    const C* q = p + 1;
    while (*q != 0 && *q != quote) ++q;
    if (*q == 0) return RC_UNBALANCED_QUOTE;
    // A closing quote must be followed by white space or the end of the text, so 'ab'c is refused.
    // The other kind of quote inside is ordinary text.
    if (q[1] != 0 && !isWhite(q[1])) return RC_UNBALANCED_QUOTE;
    *begin = p + 1;
    *end = q;
    *resume = q + 1;
    return RC_OK;
  }
  const C* q = p;
  while (*q != 0 && !isWhite(*q)) {
    if (isQuote(*q)) {
      // Only a quote directly behind "=" opens a quoted value in the middle of a token. Elsewhere,
      // as in don't, it is an ordinary character, unless it is the last one of the text.
      if (q > p && q[-1] == static_cast<C>('=')) {
        C quote = *q;
        const C* close = q + 1;
        while (*close != 0 && *close != quote) ++close;
        if (*close == 0) return RC_UNBALANCED_QUOTE;
        if (close[1] != 0 && !isWhite(close[1])) return RC_UNBALANCED_QUOTE;
        *begin = p;
        *end = close + 1;
        *resume = close + 1;
        return RC_OK;
      }
      if (q[1] == 0) return RC_UNBALANCED_QUOTE;
    }
    ++q;
  }
  *begin = p;
  *end = q;
  *resume = *q != 0 ? q + 1 : q;
  return RC_OK;
}

template <typename C>
int getQuotedToken(const C** cursor, C* dst) {
  if (dst == nullptr) return RC_INVALID_PARM;
  dst[0] = 0;
  if (cursor == nullptr || *cursor == nullptr) return RC_INVALID_PARM;
  psPumpGuiMessages(0);
  const C* p = *cursor;
  while (*p != 0 && isWhite(*p)) ++p;
  // An empty pair of quotes also gives RC_OK with an empty dst, so an empty dst alone does not
  // prove that the text has ended.
  if (*p == 0) {
    *cursor = p;
    return RC_OK;
  }
  const C* begin;
  const C* end;
  const C* resume;
  int rc = scanQuoted(p, &begin, &end, &resume);
  // Measures the part to be copied: enclosing quotes do not count, but those of name="a b" do.
  if (rc == RC_OK && static_cast<size_t>(end - begin) > qstr::kMaxTokenChars) {
    rc = RC_TOKEN_TOO_LONG;
  }
  if (rc == RC_OK) {
    size_t n = static_cast<size_t>(end - begin);
    std::memcpy(dst, begin, n * sizeof(C));
    dst[n] = 0;
    *cursor = resume;
  }
  psPumpGuiMessages(0);
  return rc;
}

}  // namespace

bool qsAbbrevMatchW(const qsChar* word, const qsChar* keyword, size_t minLen) {
  return abbrevMatch(word, keyword, minLen);
}

bool qsAbbrevMatch(const char* word, const char* keyword, size_t minLen) {
  return abbrevMatch(word, keyword, minLen);
}

qsChar* qsGetTokenW(const qsChar** cursor, qsChar* dst, size_t cap) {
  return getToken(cursor, dst, cap);
}

char* qsGetToken(const char** cursor, char* dst, size_t cap) {
  return getToken(cursor, dst, cap);
}

int qsGetQuotedTokenW(const qsChar** cursor, qsChar* dst) {
  return getQuotedToken(cursor, dst);
}

int qsGetQuotedToken(const char** cursor, char* dst) {
  return getQuotedToken(cursor, dst);
}

int qsYesNoValue(const char* word, int yesValue, int noValue) {
  constexpr int kNeither = -9999;
  if (word == nullptr) return kNeither;
  size_t len = std::strlen(word);
  if (len == 0 || len > kYesNoWordMax) return kNeither;
  // Room for a blank on each side and the terminator. "yes" becomes " YES " and is found, while
  // "o" becomes " O " and matches neither list, although OFF starts with it.
  char padded[kYesNoWordMax + 3];
  padded[0] = ' ';
  for (size_t i = 0; i < len; ++i) {
    char c = word[i];
    padded[i + 1] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  padded[len + 1] = ' ';
  padded[len + 2] = 0;
  if (std::strstr(kYesWords, padded) != nullptr) return yesValue;
  if (std::strstr(kNoWords, padded) != nullptr) return noValue;
  return kNeither;
}

int qsYesNoValue(const qsChar* word, int yesValue, int noValue) {
  char narrow[kYesNoWordMax + 2];
  // Counts UTF-16 units; the char version checks the length again in bytes after the conversion.
  if (word == nullptr || StrLen(word) > kYesNoWordMax) return -9999;
  if (qstr::WideToMb(narrow, word, kYesNoWordMax + 1) < 0) return -9999;
  narrow[kYesNoWordMax + 1] = 0;
  return qsYesNoValue(narrow, yesValue, noValue);
}
