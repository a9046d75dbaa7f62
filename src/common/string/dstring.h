// DString: the client's string class, wide text with copy-on-write sharing
// whose text can also be read or written in multibyte (UTF-8) form.
//
// Copies share one buffer until one of them changes; a change never shows in
// another copy. One DString object is used by one thread at a time, but
// copies sharing a buffer may live in different threads. When memory runs
// out in a constructor the string's buffer is null and it reads as empty.
#pragma once

#include "common/string/dshared_buffer.h"
#include "common/string/qschar.h"

class DString {
 public:
  // Empty, in a buffer of capacity 1 (or of the given capacity, at least 1).
  DString();
  explicit DString(int capacity);
  // Shares other's buffer.
  DString(const DString& other);
  DString(const char* text);     // converted from multibyte text
  DString(const qsChar* text);
  // count characters of text starting at index.
  DString(const qsChar* text, int index, int count);
  // Adopts a buffer that already carries this string's reference.
  explicit DString(DSharedBuffer* buffer);
  virtual ~DString();

  // Copy the text into this string's own buffer (no sharing).
  DString& operator=(const DString& other);
  DString& operator=(const qsChar* text);

  int length() const;
  bool isEmpty() const { return length() == 0; }
  // The character at index (index within the text).
  qsChar charAt(int index) const;
  // 0 when index is not within the text; otherwise writes ch and returns 1.
  int setCharAt(int index, qsChar ch);

  // The wide text (never null: "" when the buffer is null).
  operator const qsChar*() const { return wideStr(); }
  const qsChar* wideStr() const;
  // The multibyte text, converted from the wide side when needed.
  const char* narrowStr() const;

  // Grows the wide buffer to at least n characters, keeping the text.
  void ensureCapacity(int n);
  // Drops the text; a new empty buffer of capacity 1.
  void clear();
  void append(const DString& other);
  void append(const qsChar* text);

  // Converts into buf of n bytes. 0 when the text filled all n bytes (the
  // last is then 0), else 1.
  int copyTo(char* buf, int n) const;
  // 1 when the length is below n (the whole text copied), else n characters
  // copied with the last set to 0 and 0 returned.
  int copyTo(qsChar* buf, int n) const;

  // 0 at once when both share a buffer; otherwise StrCmp / StriCmp.
  int compareTo(const DString& other) const;
  int compareToIgnoreCase(const DString& other) const;

  DString substring(int index, int count) const;
  // The first n characters; a shared copy when n exceeds the length.
  DString left(int n) const;
  // First position at or after from where sub starts; -1 when absent or sub
  // is empty.
  int indexOf(const qsChar* sub, int from = 0) const;
  // Last position i, 0 <= i <= from - length(sub), where sub starts; -1
  // when absent or from is below the length of sub.
  int lastIndexOf(const qsChar* sub, int from) const;
  // from plus the complementary span of the text from there over set.
  int indexOfAny(const qsChar* set, int from = 0) const;
  bool startsWith(const qsChar* sub, int offset = 0) const;
  // False for a suffix longer than the text.
  bool endsWith(const qsChar* sub) const;

  void trimLeft();
  // White space only keeps its first character.
  void trimRight();
  // trimLeft then trimRight: white space only gives "".
  void trim();
  void toUpperCase();
  void toLowerCase();

  static DString valueOf(int v);
  static DString valueOf(long v);
  static DString valueOf(unsigned long v);
  // Capacity 2, the byte held as multibyte text.
  static DString valueOf(char c);

  // The shared buffer (for DStringWriter, DStringTokenizer and tests).
  DSharedBuffer* buffer() const { return buf_; }

 private:
  friend class DStringWriter;
  // Replaces buf_ by a writable, wide-locked buffer; false when none.
  bool beginWrite();
  void endWrite();

  DSharedBuffer* buf_ = nullptr;
};

// A locked window onto a DString's buffer for code that fills raw arrays.
// Grow the string first (DString::ensureCapacity) when room is needed.
class DStringWriter {
 public:
  DStringWriter() = default;
  DStringWriter(const DStringWriter&) = delete;
  DStringWriter& operator=(const DStringWriter&) = delete;
  // Unlocks when still locked.
  ~DStringWriter();

  // Takes a private buffer of s locked on that side; false when memory ran
  // out (nothing locked).
  bool lockNarrow(DString& s);
  bool lockWide(DString& s);
  // The locked arrays (null when not locked on that side).
  char* narrowBuffer();
  qsChar* wideBuffer();
  // Ends the write; narrow text becomes the string's wide text at once.
  void unlock();

 private:
  bool lock(DString& s, DSyncBuffer::Side side);
  DString* str_ = nullptr;
};

// Splits a DString at delimiter characters.
class DStringTokenizer {
 public:
  // Keeps shared copies of both strings. Without returnDelims, delimiters
  // are dropped and empty tokens never occur; with it every delimiter is a
  // token of its own.
  DStringTokenizer(const DString& text, const DString& delims,
                   bool returnDelims = false);
  virtual ~DStringTokenizer();

  bool hasMoreTokens() const;
  // The next token ("" when there is none).
  DString nextToken();
  // Tokens a fresh tokenizer over the same text would return.
  int countTokens() const;

 private:
  bool isDelim(qsChar ch) const;
  void skipDelims(const qsChar** p) const;

  DString text_;
  DString delims_;
  bool returnDelims_;
  const qsChar* cursor_;
};
