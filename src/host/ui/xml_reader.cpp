/*
 * Turns XML text into a tree of owned nodes by recursive descent, in one forward pass. The
 * parser's methods share a view of the text and one position that they advance; document() skips
 * what precedes the root, element() calls itself for children, and the input must then end. A
 * method that fails records a reason and returns false or null, its callers pass that up at once,
 * and the partly built tree is freed on the way.
 */
#include "host/ui/xml_reader.h"

#include <cstdint>

namespace host::ui {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up pass, so UTF-8 names go through undecoded; the cast matters where char is
// signed.
bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Expects a code point that reference() has already checked; U+20AC becomes E2 82 AC.
void appendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::unique_ptr<XmlNode> document(std::string* error) {
    if (s_.size() > kXmlMaxBytes) return fail(error, "the document is too large");
    // A byte-order mark is skipped.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    if (!skipMisc()) return fail(error, error_);
    if (pos_ >= s_.size() || s_[pos_] != '<') return fail(error, "no root element");
    std::unique_ptr<XmlNode> root = element(0);
    if (!root) return fail(error, error_);
    if (!skipMisc()) return fail(error, error_);
    if (pos_ != s_.size()) return fail(error, "text after the root element");
    return root;
  }

 private:
  std::unique_ptr<XmlNode> fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = "line " + std::to_string(line()) + ": " + why;
    return nullptr;
  }

  // The line of the position; positions only move forward, so the count
  // goes on from the last one.
  int line() {
    size_t end = pos_ < s_.size() ? pos_ : s_.size();
    for (; counted_ < end; ++counted_) lines_ += s_[counted_] == '\n';
    return lines_;
  }

  // Keeps the first reason given, and returns false so that a caller can fail in one statement.
  bool bad(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  bool startsWith(std::string_view p) const { return s_.substr(pos_, p.size()) == p; }

  // On failure the position stays at the opening of the construct, so the error names the line
  // where it began.
  bool skipPast(std::string_view end) {
    size_t at = s_.find(end, pos_);
    if (at == std::string_view::npos) return bad("an unterminated construct");
    pos_ = at + end.size();
    return true;
  }

  // White space, comments, processing instructions and a document type.
  bool skipMisc() {
    for (;;) {
      while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
      if (startsWith("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (startsWith("<?")) {
        if (!skipPast("?>")) return false;
      } else if (startsWith("<!DOCTYPE")) {
        // Without a '[' find gives npos, the largest size_t, and the test is false, so a plain
        // DOCTYPE passes. With an internal subset, skipping to the first '>' could stop inside it.
        if (s_.find('[', pos_) < s_.find('>', pos_)) return bad("an internal document type");
        if (!skipPast(">")) return false;
      } else {
        return true;
      }
    }
  }

  bool name(std::string* out) {
    if (pos_ >= s_.size() || !isNameStart(s_[pos_])) return bad("a name was expected");
    size_t b = pos_;
    while (pos_ < s_.size() && isNameChar(s_[pos_])) ++pos_;
    *out = std::string(s_.substr(b, pos_ - b));
    return true;
  }

  // Character data up to stop, with the references replaced.
  bool chars(char stop, std::string* out) {
    // Running out of input also returns true, so callers check for the end themselves; the stop
    // character is left unread.
    while (pos_ < s_.size() && s_[pos_] != stop) {
      char c = s_[pos_];
      if (c == '<' && stop == '"') return bad("'<' in an attribute");
      if (c == '<' && stop == '\'') return bad("'<' in an attribute");
      if (c == '&') {
        if (!reference(out)) return false;
        continue;
      }
      out->push_back(c);
      ++pos_;
    }
    return true;
  }

  bool reference(std::string* out) {
    size_t semi = s_.find(';', pos_);
    // The ';' may stand at most 12 places after the '&', which leaves room for &#x10FFFF; at 9 and
    // keeps a stray '&' from pairing with a distant semicolon.
    if (semi == std::string_view::npos || semi - pos_ > 12) return bad("a bad reference");
    std::string_view ref = s_.substr(pos_ + 1, semi - pos_ - 1);
    pos_ = semi + 1;
    if (ref == "lt") out->push_back('<');
    else if (ref == "gt") out->push_back('>');
    else if (ref == "amp") out->push_back('&');
    else if (ref == "quot") out->push_back('"');
    else if (ref == "apos") out->push_back('\'');
    else if (!ref.empty() && ref[0] == '#') {
      uint32_t cp = 0;
      bool hex = ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X');
      std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) return bad("a bad character reference");
      for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return bad("a bad character reference");
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        // Checked after each digit, so cp is always small enough for the next multiplication by 16
        // to fit in 32 bits.
        if (cp > 0x10FFFF) return bad("a character reference out of range");
      }
      // Zero and the surrogates are not XML characters, and surrogates have no valid UTF-8 form.
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return bad("a bad character reference");
      appendUtf8(cp, out);
    } else {
      return bad("an unknown entity");
    }
    return true;
  }

  // Expects the position on the element's '<' and leaves it just after the element. The root has
  // depth 0, so 64 levels pass and the 65th is refused, which bounds the recursion.
  std::unique_ptr<XmlNode> element(size_t depth) {
    if (depth >= kXmlMaxDepth) {
      bad("elements nested too deep");
      return nullptr;
    }
    auto node = std::make_unique<XmlNode>();
    // Taken before the tag is read, because line() cannot go back to an earlier position.
    node->line = line();
    ++pos_;  // '<'
    if (!name(&node->name)) return nullptr;
    for (;;) {
      size_t before = pos_;
      while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
      if (pos_ >= s_.size()) {
        bad("an unterminated tag");
        return nullptr;
      }
      if (s_[pos_] == '/' || s_[pos_] == '>') break;
      // Nothing was skipped and the tag has not ended: a="1"b="2" is refused here, at the b.
      if (pos_ == before) {
        bad("white space was expected");
        return nullptr;
      }
      std::string key, value;
      if (!name(&key)) return nullptr;
      while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
      if (pos_ >= s_.size() || s_[pos_] != '=') {
        bad("'=' was expected");
        return nullptr;
      }
      ++pos_;
      while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) {
        bad("a quoted value was expected");
        return nullptr;
      }
      char quote = s_[pos_++];
      if (!chars(quote, &value)) return nullptr;
      if (pos_ >= s_.size()) {
        bad("an unterminated value");
        return nullptr;
      }
      ++pos_;
      // For a key already present, emplace keeps the first value and reports false.
      if (!node->attributes.emplace(key, value).second) {
        bad("an attribute given twice");
        return nullptr;
      }
    }
    if (s_[pos_] == '/') {
      if (!startsWith("/>")) {
        bad("'/>' was expected");
        return nullptr;
      }
      pos_ += 2;
      return node;
    }
    ++pos_;  // '>'
    // One buffer gathers the text on both sides of child elements, so a<b/>c gives "ac".
    std::string text;
    for (;;) {
      if (pos_ >= s_.size()) {
        bad("an element is not closed");
        return nullptr;
      }
      if (startsWith("</")) {
        pos_ += 2;
        std::string end;
        if (!name(&end)) return nullptr;
        if (end != node->name) {
          bad("the end tag does not match");
          return nullptr;
        }
        while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
        if (pos_ >= s_.size() || s_[pos_] != '>') {
          bad("'>' was expected");
          return nullptr;
        }
        ++pos_;
        // Trimming follows decoding, so outer spaces written as &#32; or inside CDATA are removed
        // too.
        node->text = trim(text);
        return node;
      }
      if (startsWith("<!--")) {
        if (!skipPast("-->")) return nullptr;
      } else if (startsWith("<![CDATA[")) {
        size_t b = pos_ + 9;
        if (!skipPast("]]>")) return nullptr;
        // The position is now past "]]>", hence the 3: for <![CDATA[ab]]> at offset 0, b is 9 and
        // pos_ is 14, which leaves 2 characters. They are taken as they stand, with no references
        // replaced.
        text.append(s_.substr(b, pos_ - 3 - b));
      } else if (startsWith("<?")) {
        if (!skipPast("?>")) return nullptr;
      } else if (s_[pos_] == '<') {
        std::unique_ptr<XmlNode> child = element(depth + 1);
        if (!child) return nullptr;
        node->children.push_back(std::move(child));
      } else {
        // The current character is not '<', so this either consumes something or fails, and the
        // loop cannot stall.
        if (!chars('<', &text)) return nullptr;
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  // Newlines before this offset are already included in lines_.
  size_t counted_ = 0;
  int lines_ = 1;
  std::string error_;
};

}  // namespace

std::string XmlNode::attribute(const std::string& key) const {
  auto it = attributes.find(key);
  return it == attributes.end() ? std::string() : it->second;
}

// Searches direct children only, in document order. The node returned still belongs to this one
// and lives no longer than it.
const XmlNode* XmlNode::child(std::string_view childName) const {
  for (const auto& c : children) {
    if (c->name == childName) return c.get();
  }
  return nullptr;
}

std::string XmlNode::childText(std::string_view childName) const {
  const XmlNode* c = child(childName);
  return c != nullptr ? c->text : std::string();
}

// The nodes hold copies, so the text need only last for the call. A null error is allowed, and on
// success *error is left untouched.
std::unique_ptr<XmlNode> parseXml(std::string_view text, std::string* error) {
  Parser p(text);
  return p.document(error);
}

}  // namespace host::ui
