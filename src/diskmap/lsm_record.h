// The local snapshot repository's records: a tokenised line (CTokenString),
// a record of a key and numbered values (CIdsRecord) and a topic, an
// ordered list of records between its opening and closing record
// (CLsmTopic). The grammar is in diskmap/lsm_file_format.h.
//
// Tokens are wide strings; an absent token is std::nullopt. No locking: a
// record belongs to one thread at a time.
#pragma once

#include <list>
#include <optional>
#include <string>
#include <vector>

using LsmText = std::u16string;
using LsmToken = std::optional<std::u16string>;

class CTokenString {
 public:
  // A line to be split by Tokenize; every character of delimiter separates.
  CTokenString(LsmText text, LsmText delimiter);
  // count unset tokens, no text.
  CTokenString(int count, LsmText delimiter);
  virtual ~CTokenString() = default;
  CTokenString(const CTokenString&) = default;
  CTokenString& operator=(const CTokenString&) = default;
  CTokenString(CTokenString&&) = default;
  CTokenString& operator=(CTokenString&&) = default;

  // Splits the text: runs of delimiters separate; a piece beginning with a
  // double quote opens a quoted token (unless it also ends with one and is
  // longer than one character) that takes the following pieces, each after
  // the whole delimiter string, up to a piece ending with a double quote.
  // The quotes stay part of the token; a quoted token still open at the end
  // is dropped. Always true.
  bool Tokenize();
  bool Tokenize(const LsmText& text);
  // The text rebuilt from the tokens joined by the delimiter, an unset or
  // empty token written as "-". False (the text absent) without tokens.
  bool Cumulate();
  // Token index takes value, quoted when it holds the delimiter and neither
  // begins nor ends with a double quote; the text is rebuilt. False for an
  // index out of range or no token slots, and for a value that would not
  // read back as itself in one token (a line end, a run of delimiters, a
  // quote that ends or opens a token inside it): the line is not changed,
  // so the tokens after it keep their places.
  bool SetTokenAt(int index, const LsmText& value);
  // Appends value (quoted when it holds the delimiter) and splits again;
  // false, nothing appended, for a value that would not read back.
  bool AppendToken(const LsmText& value);
  // The token, or null when out of range or unset.
  const LsmText* GetTokenAt(int index) const;
  int GetTokenCount() const { return static_cast<int>(tokens_.size()); }
  // The line (absent without text and tokens).
  const LsmToken& GetText() const {
    if (stale_) rebuild();
    return text_;
  }

 private:
  bool isDelimiter(char16_t c) const {
    return delimiter_.size() == 1 ? c == delimiter_[0] : delimiter_.find(c) != LsmText::npos;
  }
  bool holdsDelimiter(const LsmText& v) const { return v.find_first_of(delimiter_) != LsmText::npos; }
  // The text from the tokens (what Cumulate does).
  void rebuild() const;
  // True when a token written as stored is read back as stored, alone.
  bool readsBackAs(const LsmText& stored) const;

  LsmText delimiter_;
  // A record's values are set one by one: the text is rebuilt once, when
  // it is next looked at, instead of at every set.
  mutable LsmToken text_;
  mutable bool stale_ = false;
  std::vector<LsmToken> tokens_;
};

class CIdsRecord {
 public:
  // key with valueCount unset values.
  CIdsRecord(const LsmText& key, int valueCount);
  // A tokenised line.
  explicit CIdsRecord(const CTokenString& tokens);
  explicit CIdsRecord(CTokenString&& tokens);
  // A line, split with the blank.
  static CIdsRecord FromLine(const LsmText& line);
  virtual ~CIdsRecord() = default;
  CIdsRecord(const CIdsRecord&) = default;
  CIdsRecord& operator=(const CIdsRecord&) = default;
  CIdsRecord(CIdsRecord&&) = default;
  CIdsRecord& operator=(CIdsRecord&&) = default;

  // Token 0, or null.
  const LsmText* GetKey() const { return tokens_.GetTokenAt(0); }
  int GetValueCount() const;
  // Value i (1 to count), or null.
  const LsmText* GetValue(int i) const;
  // 1 <= i <= count sets value i; a larger i (up to kMaxValues) makes the
  // values between the last and i unset ("-") and value the i-th, so that a
  // short record's value lands at its number; i < 1, an i past kMaxValues, or
  // a value the line cannot hold (see SetTokenAt) changes nothing and
  // answers false.
  bool SetValue(int i, const LsmText& value);
  static constexpr int kMaxValues = 1024;
  // The line as written (unset values as "-").
  LsmText GetText();

 private:
  CTokenString tokens_;
};

class CLsmTopic {
 public:
  CLsmTopic() = default;
  // ">>>" name, then "#" comment when given, then "<<<" name.
  CLsmTopic(const LsmText& name, const LsmText* comment);

  // Value 1 of the first record, or null for an empty topic.
  const LsmText* GetName() const { return records_.empty() ? nullptr : records_.front().GetValue(1); }
  int GetRecordCount() const { return static_cast<int>(records_.size()); }
  // The i-th record from 1, or null.
  CIdsRecord* GetRecordAt(int i);
  // Inserts a copy just before the closing record; 0 (nothing done) when the
  // topic is empty or its first record has no value 1, else 1.
  int AddRecord(const CIdsRecord& record);
  // The same with the record itself moved in.
  int AddRecord(CIdsRecord&& record);
  // Removes every record whose key equals key without regard to case (the
  // records SelectRecordsByKey gives).
  void RemoveRecordsByKey(const LsmText& key);
  // 1 when the i-th record (from 1) was removed, 0 when out of range.
  int RemoveRecordAt(int i);
  // Copies of the records whose key equals key without regard to case.
  std::vector<CIdsRecord> SelectRecordsByKey(const LsmText& key) const;
  // The records in order (markers included).
  std::list<CIdsRecord>& records() { return records_; }
  const std::list<CIdsRecord>& records() const { return records_; }

 private:
  std::list<CIdsRecord> records_;
};

// Case-insensitive equality of repository names (ASCII and Latin letters as
// the run-time's wide compare folds them).
bool lsmEqualNoCase(const LsmText& a, const LsmText& b);

// Whether a name (a data container's id, a topic's name) reads back from the
// files as itself: one token, not the unset value "-", no quote, line end or
// NUL. A name that does not is refused where it would be stored.
bool lsmNameStorable(const LsmText& name);
