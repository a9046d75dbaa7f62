// Tokenised lines, records and topics of the repository files.
#include "diskmap/lsm_record.h"

#include <algorithm>
#include <string_view>

#include "common/string/str_funcs.h"
#include "diskmap/lsm_file_format.h"

// Splits repository lines into tokens and joins them again so that each value keeps its position
// when the line is next read. A record wraps one token string, with the key as token 0 and the
// values from token 1, and a topic keeps records in a list whose last entry is the closing marker.
// Setting a token only marks the text stale; the next look at the text rebuilds it, even through a
// const method. Values are first split on trial by readsBackAs, and one that would come back
// changed is refused.
CTokenString::CTokenString(LsmText text, LsmText delimiter)
    : delimiter_(std::move(delimiter)), text_(std::move(text)) {}

CTokenString::CTokenString(int count, LsmText delimiter)
    : delimiter_(std::move(delimiter)), tokens_(count > 0 ? count : 0) {}

bool CTokenString::Tokenize(const LsmText& text) {
  text_ = text;
  return Tokenize();
}

bool CTokenString::Tokenize() {
  // Without this, values set since the last rebuild would be lost, as the split below starts from
  // the text.
  if (stale_) rebuild();  // the line as the tokens now stand
  tokens_.clear();
  if (!text_) return true;
  const LsmText& t = *text_;
  const size_t n = t.size();
  if (delimiter_.size() == 1) tokens_.reserve(std::count(t.begin(), t.end(), delimiter_[0]) + 1);
  LsmToken open;
  size_t i = 0;
  for (;;) {
    while (i < n && isDelimiter(t[i])) ++i;
    if (i == n) break;
    const size_t start = i;
    while (i < n && !isDelimiter(t[i])) ++i;
    // The piece has at least one character, because start is not on a delimiter, so front() and
    // back() are valid.
    const std::u16string_view piece(t.data() + start, i - start);
    // With a blank as delimiter, the line "a b" c gives the pieces "a and b" and c, which become
    // the two tokens "a b" and c.
    if (open) {
      *open += delimiter_;
      *open += piece;
      if (piece.back() == u'"') {
        tokens_.push_back(std::move(open));
        // A moved-from optional still counts as set, so without the reset the next piece would be
        // joined to the finished token.
        open.reset();
      }
    } else if (piece.front() == u'"' && !(piece.size() > 1 && piece.back() == u'"')) {
      open.emplace(piece);
    } else {
      tokens_.emplace_back(std::in_place, piece);
    }
  }
  return true;  // a quoted token still open is dropped
}

bool CTokenString::Cumulate() {
  rebuild();
  return !tokens_.empty();
}

void CTokenString::rebuild() const {
  stale_ = false;
  if (tokens_.empty()) {
    text_.reset();
    return;
  }
  LsmText out;
  for (size_t i = 0; i < tokens_.size(); ++i) {
    if (i > 0) out += delimiter_;
    // An empty token would leave two delimiters side by side, which read
    // back as one: the values after it would move. It is written as unset.
    if (tokens_[i] && !tokens_[i]->empty()) {
      out += *tokens_[i];
    } else {
      out += lsmfmt::kEmptyValue;
    }
  }
  text_ = std::move(out);
}

bool CTokenString::readsBackAs(const LsmText& stored) const {
  if (stored.empty()) return true;  // written as unset
  // Line ends are not delimiters, so the trial split below would let them through.
  if (stored.find_first_of(u"\r\n") != LsmText::npos) return false;
  CTokenString back(stored, delimiter_);
  back.Tokenize();
  // A quoted value with two blanks in a row comes back with one and fails the comparison; a lone
  // double quote opens a token that never closes, so the count is 0.
  return back.GetTokenCount() == 1 && back.tokens_[0] == stored;
}

bool CTokenString::SetTokenAt(int index, const LsmText& value) {
  if (tokens_.empty() || index < 0 || index >= GetTokenCount()) return false;
  // An empty value holds no delimiter, so front() and back() are not reached for it. A value that
  // already begins or ends with a quote is taken as it stands.
  LsmText stored = holdsDelimiter(value) && value.front() != u'"' && value.back() != u'"'
                       ? u"\"" + value + u"\""
                       : value;
  if (!readsBackAs(stored)) return false;
  tokens_[index] = std::move(stored);
  stale_ = true;
  return true;
}

bool CTokenString::AppendToken(const LsmText& value) {
  LsmText stored = holdsDelimiter(value) ? u"\"" + value + u"\"" : value;
  if (!readsBackAs(stored)) return false;
  // Cumulate also clears stale_; otherwise Tokenize would rebuild the line from the old tokens and
  // drop the appended one.
  if (!tokens_.empty()) Cumulate();  // unset slots keep their places as "-"
  LsmText line = text_.value_or(LsmText());
  // With no text before it, the line starts with a delimiter, which Tokenize skips.
  line += delimiter_;
  line += stored;
  return Tokenize(line);
}

const LsmText* CTokenString::GetTokenAt(int index) const {
  if (index < 0 || index >= GetTokenCount() || !tokens_[index]) return nullptr;
  return &*tokens_[index];
}

CIdsRecord::CIdsRecord(const LsmText& key, int valueCount)
    : tokens_(valueCount + 1, lsmfmt::kDelimiter) {
  tokens_.SetTokenAt(0, key);
}

CIdsRecord::CIdsRecord(const CTokenString& tokens) : tokens_(tokens) {}

CIdsRecord::CIdsRecord(CTokenString&& tokens) : tokens_(std::move(tokens)) {}

CIdsRecord CIdsRecord::FromLine(const LsmText& line) {
  CTokenString t(line, lsmfmt::kDelimiter);
  t.Tokenize();
  return CIdsRecord(std::move(t));
}

int CIdsRecord::GetValueCount() const {
  int n = tokens_.GetTokenCount();
  return n > 0 ? n - 1 : 0;
}

const LsmText* CIdsRecord::GetValue(int i) const {
  if (i < 1 || i > GetValueCount()) return nullptr;
  return tokens_.GetTokenAt(i);
}

bool CIdsRecord::SetValue(int i, const LsmText& value) {
  if (i < 1 || i > kMaxValues) return false;
  if (i <= GetValueCount()) return tokens_.SetTokenAt(i, value);
  // The padding is done on a copy, so a refused value leaves the record as it was. Setting value 5
  // in a record with two values grows 3 tokens to 5 with "-", and the value then becomes token 5.
  CTokenString grown = tokens_;
  while (grown.GetTokenCount() < i) {
    if (!grown.AppendToken(lsmfmt::kEmptyValue)) return false;
  }
  if (!grown.AppendToken(value)) return false;  // a value the line cannot hold
  tokens_ = std::move(grown);
  return true;
}

LsmText CIdsRecord::GetText() {
  // Rebuilds even when nothing is stale, so runs of blanks in a line that was read are written as
  // one.
  tokens_.Cumulate();
  return tokens_.GetText().value_or(LsmText());
}

bool lsmEqualNoCase(const LsmText& a, const LsmText& b) {
  // Case folding keeps the length.
  return a.size() == b.size() && StriCmp(a.c_str(), b.c_str()) == 0;
}

bool lsmNameStorable(const LsmText& name) {
  if (name.empty() || name == lsmfmt::kEmptyValue) return false;
  for (char16_t ch : name) {
    // Quoting cannot rescue a name with a blank, since the quotes stay in the token and the name
    // would come back different.
    if (ch == u' ' || ch == u'"' || ch == u'\r' || ch == u'\n' || ch == 0) return false;
  }
  return true;
}

CLsmTopic::CLsmTopic(const LsmText& name, const LsmText* comment) {
  CIdsRecord open(lsmfmt::kTopicOpen, 1);
  open.SetValue(1, name);
  records_.push_back(open);
  if (comment != nullptr) {
    CIdsRecord c(lsmfmt::kComment, 1);
    c.SetValue(1, *comment);
    records_.push_back(c);
  }
  CIdsRecord close(lsmfmt::kTopicClose, 1);
  close.SetValue(1, name);
  records_.push_back(close);
}


CIdsRecord* CLsmTopic::GetRecordAt(int i) {
  if (i < 1 || i > GetRecordCount()) return nullptr;
  auto it = records_.begin();
  std::advance(it, i - 1);
  return &*it;
}

int CLsmTopic::AddRecord(const CIdsRecord& record) { return AddRecord(CIdsRecord(record)); }

int CLsmTopic::AddRecord(CIdsRecord&& record) {
  // An empty list has no last element for std::prev to step back to.
  if (records_.empty() || records_.front().GetValue(1) == nullptr) return 0;
  records_.insert(std::prev(records_.end()), std::move(record));
  return 1;
}

void CLsmTopic::RemoveRecordsByKey(const LsmText& key) {
  // Markers are not exempt: a key equal to a marker's key removes that marker too.
  records_.remove_if([&](const CIdsRecord& r) { return r.GetKey() != nullptr && lsmEqualNoCase(*r.GetKey(), key); });
}

int CLsmTopic::RemoveRecordAt(int i) {
  if (i < 1 || i > GetRecordCount()) return 0;
  auto it = records_.begin();
  std::advance(it, i - 1);
  // Later records move down by one, so a loop that removes by position should run from the end. In
  // a complete topic, positions 1 and the last are the markers.
  records_.erase(it);
  return 1;
}

std::vector<CIdsRecord> CLsmTopic::SelectRecordsByKey(const LsmText& key) const {
  std::vector<CIdsRecord> out;
  for (const CIdsRecord& r : records_) {
    // Changes to these copies do not reach the topic; GetRecordAt gives the stored record.
    if (r.GetKey() != nullptr && lsmEqualNoCase(*r.GetKey(), key)) out.push_back(r);
  }
  return out;
}
