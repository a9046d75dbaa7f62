/*
 * Keeps each string's text in a reference-counted buffer that copies share until one of them
 * writes. Reads go through wideStr() or narrowStr(), which turn a null result into a static empty
 * text. In-place edits run between beginWrite(), which swaps buf_ for a buffer this string alone
 * holds and locks its wide side, and endWrite(). DStringWriter gives code that fills raw arrays
 * the same steps for either side, and DStringTokenizer walks a shared copy of the text with a
 * plain pointer.
 */
#include "common/string/dstring.h"

#include <cstdio>

#include "common/string/char_funcs.h"
#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"
#include "common/string/strutils.h"

namespace {

const qsChar kEmptyWide[1] = {0};
const char kEmptyNarrow[1] = {0};

// Compares subLen units without looking for a terminator in text, so callers first make sure that
// at + subLen stays within it.
bool matchesAt(const qsChar* text, int at, const qsChar* sub, int subLen) {
  for (int i = 0; i < subLen; ++i) {
    if (text[at + i] != sub[i]) return false;
  }
  return true;
}

DString fromAscii(const char* digits) {
  qsChar wide[32];
  int i = 0;
  for (; digits[i] != 0 && i < 31; ++i) wide[i] = static_cast<unsigned char>(digits[i]);
  wide[i] = 0;
  return DString(wide);
}

}  // namespace

DString::DString() : buf_(DSharedBuffer::create(1)) {}

DString::DString(int capacity) : buf_(DSharedBuffer::create(capacity > 0 ? capacity : 1)) {}

DString::DString(const DString& other)
    : buf_(other.buf_ != nullptr ? other.buf_->share() : nullptr) {}

DString::DString(const char* text) : buf_(DSharedBuffer::create(text, -1, 0)) {}

DString::DString(const qsChar* text) : buf_(DSharedBuffer::create(text, -1)) {}

DString::DString(const qsChar* text, int index, int count)
    : buf_(DSharedBuffer::create(text != nullptr ? text + index : nullptr, count)) {}

DString::DString(DSharedBuffer* buffer) : buf_(buffer) {}

DString::~DString() {
  if (buf_ != nullptr) buf_->release();
}

// Copies the characters instead of sharing. Strings already on one buffer hold the same text, and
// leaving early keeps assign() from being handed its own array.
DString& DString::operator=(const DString& other) {
  if (this == &other || buf_ == other.buf_) return *this;
  return *this = other.wideStr();
}

DString& DString::operator=(const qsChar* text) {
  if (buf_ == nullptr) {
    buf_ = DSharedBuffer::create(text, -1);
  } else {
    buf_ = buf_->assign(text);
  }
  return *this;
}

int DString::length() const { return buf_ != nullptr ? buf_->length() : 0; }

qsChar DString::charAt(int index) const { return wideStr()[index]; }

int DString::setCharAt(int index, qsChar ch) {
  if (index < 0 || index >= length() || !beginWrite()) return 0;
  buf_->lockedWide()[index] = ch;
  endWrite();
  return 1;
}

const qsChar* DString::wideStr() const {
  const qsChar* p = buf_ != nullptr ? buf_->wideStr() : nullptr;
  return p != nullptr ? p : kEmptyWide;
}

const char* DString::narrowStr() const {
  const char* p = buf_ != nullptr ? buf_->narrowStr() : nullptr;
  return p != nullptr ? p : kEmptyNarrow;
}

// buf_ is replaced only after makeWritable() succeeds, so on failure the string keeps its old
// text. Each true result needs one endWrite(), or the buffer stays locked.
bool DString::beginWrite() {
  if (buf_ == nullptr) buf_ = DSharedBuffer::create(1);
  if (buf_ == nullptr) return false;
  DSharedBuffer* w = buf_->makeWritable(DSyncBuffer::kWide);
  if (w == nullptr) return false;
  buf_ = w;
  return true;
}

void DString::endWrite() { buf_->unlockWrite(); }

void DString::ensureCapacity(int n) {
  if (!beginWrite()) return;
  buf_->wideBuffer().ensureCapacity(n, true);
  endWrite();
}

void DString::clear() {
  if (buf_ != nullptr) buf_->release();
  buf_ = DSharedBuffer::create(1);
}

void DString::append(const DString& other) {
  if (other.isEmpty()) return;
  // A share keeps the text alive while this string's buffer changes.
  DString keep(other);
  append(keep.wideStr());
}

void DString::append(const qsChar* text) {
  if (text == nullptr || *text == 0) return;
  if (buf_ != nullptr) {
    const qsChar* own = buf_->wideStr();
    int cap = buf_->wideBuffer().capacity();
    // Growing or replacing the buffer could free the array that text points into, so such text is
    // copied first. The copy has its own array, so the nested call does not take this branch
    // again.
    if (own != nullptr && text >= own && text < own + cap) {
      DString copy(text);  // the text lies in this string's own array
      append(copy.wideStr());
      return;
    }
  }
  int len = length();
  int add = static_cast<int>(StrLen(text));
  if (!beginWrite()) return;
  // The extra unit is for the terminator: "abc" plus "de" needs 3 + 2 + 1 = 6, copied from d + 3
  // on. If growth failed, the test below leaves the text as it was.
  buf_->wideBuffer().ensureCapacity(len + add + 1, true);
  qsChar* d = buf_->lockedWide();
  if (d != nullptr && buf_->wideBuffer().capacity() >= len + add + 1) {
    StrCpy(d + len, text);
  }
  endWrite();
}

int DString::copyTo(char* buf, int n) const {
  if (buf == nullptr || n <= 0) return 0;
  long w = qstr::WideToMb(buf, wideStr(), static_cast<size_t>(n));
  if (w < 0) {
    buf[0] = 0;
    return 0;
  }
  // WideToMb() writes no terminator when it fills all n bytes, so the last character is given up
  // for one. With n = 4 and the bytes 61 62 C3 A9, k steps back from 3 over A9 to the lead byte at
  // 2, leaving "ab".
  if (w == n) {
    // Cut at the last whole character before the final byte.
    int k = n - 1;
    while (k > 0 && (static_cast<unsigned char>(buf[k]) & 0xC0) == 0x80) --k;
    buf[k] = 0;
    return 0;
  }
  return 1;
}

int DString::copyTo(qsChar* buf, int n) const {
  if (buf == nullptr || n <= 0) return 0;
  const qsChar* s = wideStr();
  int len = static_cast<int>(StrLen(s));
  if (len < n) {
    StrCpy(buf, s);
    return 1;
  }
  for (int i = 0; i < n; ++i) buf[i] = s[i];
  buf[n - 1] = 0;
  return 0;
}

int DString::compareTo(const DString& other) const {
  if (buf_ == other.buf_) return 0;
  return StrCmp(wideStr(), other.wideStr());
}

int DString::compareToIgnoreCase(const DString& other) const {
  if (buf_ == other.buf_) return 0;
  return StriCmp(wideStr(), other.wideStr());
}

// Brings both arguments into range instead of failing: on "hello", (3, 10) gives "lo", (9, 2)
// gives "", and a negative count takes the rest.
DString DString::substring(int index, int count) const {
  int len = length();
  if (index < 0) index = 0;
  if (index > len) index = len;
  if (count < 0 || count > len - index) count = len - index;
  return DString(wideStr(), index, count);
}

DString DString::left(int n) const {
  if (n > length()) return DString(*this);
  return substring(0, n);
}

int DString::indexOf(const qsChar* sub, int from) const {
  int m = static_cast<int>(StrLen(sub));
  int len = length();
  if (m == 0) return -1;
  if (from < 0) from = 0;
  const qsChar* s = wideStr();
  for (int i = from; i + m <= len; ++i) {
    if (matchesAt(s, i, sub, m)) return i;
  }
  return -1;
}

int DString::lastIndexOf(const qsChar* sub, int from) const {
  int m = static_cast<int>(StrLen(sub));
  int len = length();
  if (m == 0 || from < m) return -1;
  // from limits where a match ends, not where it starts: for "bc" in "abcabc", 5 gives start = 3
  // and finds 1, while 6 gives 4 and finds 4. A sub longer than the text makes start negative, so
  // the loop is skipped.
  int start = from - m;
  if (start > len - m) start = len - m;
  const qsChar* s = wideStr();
  for (int i = start; i >= 0; --i) {
    if (matchesAt(s, i, sub, m)) return i;
  }
  return -1;
}

// With no hit the span runs to the end, so the result is the length, not -1: "abc" with ";" from 1
// gives 1 + 2 = 3.
int DString::indexOfAny(const qsChar* set, int from) const {
  int len = length();
  if (from < 0) from = 0;
  if (from >= len) return from;
  return from + static_cast<int>(StrCSpn(wideStr() + from, set));
}

bool DString::startsWith(const qsChar* sub, int offset) const {
  int m = static_cast<int>(StrLen(sub));
  int len = length();
  if (offset < 0 || offset + m > len) return false;
  return matchesAt(wideStr(), offset, sub, m);
}

bool DString::endsWith(const qsChar* sub) const {
  int m = static_cast<int>(StrLen(sub));
  int len = length();
  if (m > len) return false;
  return matchesAt(wideStr(), len - m, sub, m);
}

void DString::trimLeft() {
  const qsChar* s = wideStr();
  int n = 0;
  while (s[n] != 0 && WCharIsSpace(s[n])) ++n;
  if (n == 0 || !beginWrite()) return;
  // beginWrite() may have moved the text to another buffer, so the count n is still good here but
  // the pointer s is not.
  buf_->shift(n, -n, -1);
  endWrite();
}

void DString::trimRight() {
  if (isEmpty() || !beginWrite()) return;
  strTrimTrailing(buf_->lockedWide());
  endWrite();
}

// The order matters: trimLeft() turns pure white space into "", which trimRight() leaves alone,
// while trimRight() by itself would keep one character.
void DString::trim() {
  trimLeft();
  trimRight();
}

void DString::toUpperCase() {
  if (!beginWrite()) return;
  StrUpr(buf_->lockedWide());
  endWrite();
}

void DString::toLowerCase() {
  if (!beginWrite()) return;
  StrLwr(buf_->lockedWide());
  endWrite();
}

DString DString::valueOf(int v) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%d", v);
  return fromAscii(digits);
}

DString DString::valueOf(long v) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%ld", v);
  return fromAscii(digits);
}

DString DString::valueOf(unsigned long v) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%lu", v);
  return fromAscii(digits);
}

// The byte goes into the narrow side, and the writer's unlock() converts it to the string's wide
// text before s is returned.
DString DString::valueOf(char c) {
  DString s(2);
  DStringWriter w;
  if (w.lockNarrow(s)) {
    char* p = w.narrowBuffer();
    if (p != nullptr) {
      p[0] = c;
      p[1] = 0;
    }
    w.unlock();
  }
  return s;
}

DStringWriter::~DStringWriter() { unlock(); }

bool DStringWriter::lock(DString& s, DSyncBuffer::Side side) {
  // A writer remembers one string only, so an earlier lock ends first. It keeps a plain pointer to
  // s, which must outlive the lock.
  unlock();
  if (s.buf_ == nullptr) s.buf_ = DSharedBuffer::create(1);
  if (s.buf_ == nullptr) return false;
  DSharedBuffer* w = s.buf_->makeWritable(side);
  if (w == nullptr) return false;
  s.buf_ = w;
  str_ = &s;
  return true;
}

bool DStringWriter::lockNarrow(DString& s) { return lock(s, DSyncBuffer::kNarrow); }
bool DStringWriter::lockWide(DString& s) { return lock(s, DSyncBuffer::kWide); }

char* DStringWriter::narrowBuffer() {
  if (str_ == nullptr || str_->buf_->currentSide() != DSyncBuffer::kNarrow) return nullptr;
  return str_->buf_->lockedNarrow();
}

qsChar* DStringWriter::wideBuffer() {
  if (str_ == nullptr || str_->buf_->currentSide() != DSyncBuffer::kWide) return nullptr;
  return str_->buf_->lockedWide();
}

void DStringWriter::unlock() {
  if (str_ == nullptr) return;
  str_->buf_->unlockWrite();
  str_ = nullptr;
}

// text_ holds its own reference, so a later change to the caller's string goes to another buffer
// and cursor_ stays valid. cursor_ must stay declared after text_, because its initialiser reads
// text_.
DStringTokenizer::DStringTokenizer(const DString& text, const DString& delims,
                                   bool returnDelims)
    : text_(text), delims_(delims), returnDelims_(returnDelims),
      cursor_(text_.wideStr()) {
  if (!returnDelims_) skipDelims(&cursor_);
}

DStringTokenizer::~DStringTokenizer() = default;

bool DStringTokenizer::isDelim(qsChar ch) const {
  for (const qsChar* d = delims_.wideStr(); *d != 0; ++d) {
    if (*d == ch) return true;
  }
  return false;
}

void DStringTokenizer::skipDelims(const qsChar** p) const {
  while (**p != 0 && isDelim(**p)) ++*p;
}

bool DStringTokenizer::hasMoreTokens() const { return *cursor_ != 0; }

DString DStringTokenizer::nextToken() {
  if (*cursor_ == 0) return DString();
  const qsChar* start = cursor_;
  // Reached only with returnDelims_, since otherwise delimiters have been skipped beforehand.
  // "a;;b" gives "a", ";", ";", "b" with it and "a", "b" without.
  if (isDelim(*cursor_)) {
    ++cursor_;
    return DString(start, 0, 1);
  }
  while (*cursor_ != 0 && !isDelim(*cursor_)) ++cursor_;
  DString token(start, 0, static_cast<int>(cursor_ - start));
  if (!returnDelims_) skipDelims(&cursor_);
  return token;
}

// Walks a second tokenizer from the start of the text, so cursor_ does not move and tokens already
// taken count too.
int DStringTokenizer::countTokens() const {
  DStringTokenizer fresh(text_, delims_, returnDelims_);
  int n = 0;
  while (fresh.hasMoreTokens()) {
    fresh.nextToken();
    ++n;
  }
  return n;
}
