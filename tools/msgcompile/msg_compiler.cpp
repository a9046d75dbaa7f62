/*
 * Turns message source text into the bytes of a repository, all in memory. Parsing collects a
 * message's line and its continuations, then encodes the joined text into a body: escapes are
 * decoded first, and the result is either kept as one printf format or split into literal pieces
 * and insert slots. Writing then sorts the messages by number, cuts the bodies into segments and
 * points an index at each message's first record. Failures return false with *error set, and the
 * first one ends the compilation.
 */
#include "msg_compiler.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>

#include "common/nls/msg_repository_format.h"

namespace msgc {
namespace {

// Decoding runs before the text is scanned for inserts, so an escaped character counts like a
// typed one: \x25 followed by d becomes the insert %d.
bool DecodeEscapes(const std::string& in, std::string* out, std::string* error) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++i >= in.size()) {
      *error = "backslash at the end of the text";
      return false;
    }
    switch (in[i]) {
      case 'n': *out += '\n'; break;
      case 't': *out += '\t'; break;
      case 'r': *out += '\r'; break;
      case '\\': *out += '\\'; break;
      case '"': *out += '"'; break;
      case 'x': {
        // Here i stands on the 'x' and both digits must exist. In a text of only \x41, i is 1 and
        // the size 4, so 3 is still inside.
        if (i + 2 >= in.size()) {
          *error = "short \\x escape";
          return false;
        }
        std::string hex = in.substr(i + 1, 2);
        char* end = nullptr;
        long v = std::strtol(hex.c_str(), &end, 16);
        // A zero value is refused because NUL ends strings in the encoded body.
        if (hex.size() != 2 || *end != '\0' || v == 0) {
          *error = "bad \\x escape";
          return false;
        }
        *out += static_cast<char>(v);
        // Steps onto the last digit; the loop's own increment then moves past it.
        i += 2;
        break;
      }
      default:
        *error = std::string("unknown escape \\") + in[i];
        return false;
    }
  }
  return true;
}

// One insert of the text. The printf conversion is kept without its argument number and without
// the l of %ls or %lc: %2$-10ls becomes spec "%-10s", wide true, position 2.
struct Slot {
  std::string spec;
  uint8_t type = 0;
  uint8_t extras = 0;
  bool wide = false;
  int position = 0;  // the caller's argument number (1-based), 0 unnumbered
};

// Parses one conversion at text[*i] (just after '%').
bool ParseConversion(const std::string& text, size_t* i, Slot* slot, std::string* error) {
  // Works on a copy of the index; *i moves past the conversion only on success.
  size_t p = *i;
  // "%N$": positional argument.
  size_t q = p;
  while (q < text.size() && std::isdigit(static_cast<unsigned char>(text[q]))) ++q;
  // Digits count as an argument number only when '$' follows. In %05d they do not, so p stays put
  // and the same digits are read again as flag and width.
  if (q > p && q < text.size() && text[q] == '$') {
    slot->position = std::stoi(text.substr(p, q - p));
    if (slot->position < 1) {
      *error = "argument number below 1";
      return false;
    }
    p = q + 1;
  }
  std::string spec = "%";
  while (p < text.size() && std::strchr("-+ #0", text[p]) != nullptr) spec += text[p++];
  // Reads a width or a precision, either digits or '*'. Each '*' adds one to extras, so %*.*f has
  // two extra integer arguments.
  auto number = [&](void) {
    if (p < text.size() && text[p] == '*') {
      spec += text[p++];
      ++slot->extras;
      return;
    }
    while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) spec += text[p++];
  };
  number();
  if (p < text.size() && text[p] == '.') {
    spec += text[p++];
    number();
  }
  std::string length;
  while (p < text.size() && std::strchr("hlLqjzt", text[p]) != nullptr) length += text[p++];
  if (p >= text.size()) {
    *error = "unfinished conversion";
    return false;
  }
  char conv = text[p++];
  // The l is not added to the spec here; it survives only as the wide flag, which EncodeBody turns
  // into a mask bit.
  if (conv == 's' || conv == 'c') {
    if (length == "l") {
      slot->wide = true;
    } else if (!length.empty()) {
      *error = "length modifier " + length + " on %" + conv;
      return false;
    }
    slot->type = conv == 's' ? msgrepo::kTypeString : msgrepo::kTypeInt;
  } else if (std::strchr("di", conv) != nullptr || std::strchr("uxXo", conv) != nullptr) {
    if (!length.empty() && length != "l" && length != "h" && length != "hh") {
      *error = "inserts are 32-bit; length modifier " + length + " refused";
      return false;
    }
    // Unlike for strings, the length modifier stays in the spec, so %lx is stored as "%lx".
    spec += length;
    slot->type = std::strchr("di", conv) != nullptr ? msgrepo::kTypeInt : msgrepo::kTypeInt2;
  } else if (std::strchr("feEgG", conv) != nullptr) {
    if (!length.empty()) {
      *error = "length modifier on a floating-point insert";
      return false;
    }
    slot->type = msgrepo::kTypeDouble;
  } else {
    *error = std::string("unsupported conversion %") + conv;
    return false;
  }
  spec += conv;
  // The limit counts the whole spec from '%' to the conversion letter, after the argument number
  // has been dropped.
  if (spec.size() > msgrepo::kMaxSpecLength) {
    *error = "conversion " + spec + " longer than 9 characters";
    return false;
  }
  slot->spec = spec;
  *i = p;
  return true;
}

bool EncodeRaw(const std::string& text, std::string* body, std::string* error) {
  // The format check takes a C string and would stop at an embedded NUL, leaving the rest
  // unchecked, so NUL is ruled out first.
  if (text.find('\0') != std::string::npos || !msgrepo::RawFormatIsSafe(text.c_str())) {
    *error = "a raw format may use only the conversions d i o u x X e E f F g G a A c s p "
             "(no %n, %S, %C, %ls, %lc, %N$ or L)";
    return false;
  }
  body->assign(1, static_cast<char>(msgrepo::kBodyPrintf));
  *body += text;
  body->push_back('\0');
  return true;
}

}  // namespace

// A typed body is a kind byte, a zero byte, three mask bytes, the slot count, the argument order,
// the slots and last the literal pieces.
bool EncodeBody(const std::string& rawText, bool raw, std::string* body, std::string* error) {
  std::string text;
  if (!DecodeEscapes(rawText, &text, error)) return false;
  if (raw) return EncodeRaw(text, body, error);
  // There is always one more piece than slots, even if empty: "Copied %d of %s" gives "Copied ", "
  // of " and "".
  std::vector<std::string> pieces(1);
  std::vector<Slot> slots;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      pieces.back() += text[i++];
      continue;
    }
    ++i;
    // A doubled percent becomes one literal '%' in the piece. Raw texts never get here and keep
    // both characters.
    if (i < text.size() && text[i] == '%') {
      pieces.back() += '%';
      ++i;
      continue;
    }
    Slot slot;
    if (!ParseConversion(text, &i, &slot, error)) return false;
    slots.push_back(slot);
    pieces.emplace_back();
  }
  size_t n = slots.size();
  // The limit also keeps every slot index within the 24 bits of the wide mask written below.
  if (n > msgrepo::kMaxSlots) {
    *error = "more than 24 inserts";
    return false;
  }
  // Argument order: order[k] is the slot that the caller's k-th insert fills.
  std::vector<int> order(n, -1);
  size_t numbered = std::count_if(slots.begin(), slots.end(),
                                  [](const Slot& s) { return s.position != 0; });
  // With mixed numbering, the caller's position for an unnumbered insert would be ambiguous.
  if (numbered != 0 && numbered != n) {
    *error = "either every insert or none carries an argument number";
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    // For "%2$s %1$d", slot 0 has position 2 and sets order[1] = 0, slot 1 has position 1 and sets
    // order[0] = 1, so order is {1, 0}.
    size_t k = numbered != 0 ? static_cast<size_t>(slots[i].position - 1) : i;
    // Refusing values out of range and repeats is enough to prove the order complete: n different
    // values below n leave no -1 behind.
    if (k >= n || order[k] != -1) {
      *error = "argument numbers must be 1 to the number of inserts, each once";
      return false;
    }
    order[k] = static_cast<int>(i);
  }
  // Bit i belongs to the i-th slot in text order, not to the caller's i-th argument.
  uint32_t mask = 0;
  for (size_t i = 0; i < n; ++i) {
    if (slots[i].wide) mask |= 1u << i;
  }
  body->clear();
  body->push_back(static_cast<char>(msgrepo::kBodyTyped));
  body->push_back('\0');
  // The mask is stored high byte first.
  body->push_back(static_cast<char>((mask >> 16) & 0xFF));
  body->push_back(static_cast<char>((mask >> 8) & 0xFF));
  body->push_back(static_cast<char>(mask & 0xFF));
  body->push_back(static_cast<char>(n));
  for (size_t k = 0; k < n; ++k) body->push_back(static_cast<char>(order[k]));
  // Slots are written in text order, matching the pieces around them; only the order bytes speak
  // in caller positions.
  for (const Slot& s : slots) {
    body->push_back(static_cast<char>(s.extras));
    body->push_back(static_cast<char>(s.type));
    *body += s.spec;
    body->push_back('\0');
  }
  for (const std::string& piece : pieces) {
    // Pieces are separated by their NUL alone, so one inside a piece would split it and shift
    // those after it.
    if (piece.find('\0') != std::string::npos) {
      *error = "NUL in the text";
      return false;
    }
    *body += piece;
    body->push_back('\0');
  }
  return true;
}

namespace {

bool ParseSeverity(const std::string& tok, unsigned* sev) {
  if (tok.size() == 1) {
    const char* p = std::strchr(msgrepo::kSeverityLetters, tok[0]);
    // strchr also matches the terminator of the letter list, hence the test of *p.
    if (p != nullptr && *p != '\0') {
      *sev = static_cast<unsigned>(p - msgrepo::kSeverityLetters);
      return true;
    }
  }
  if (tok.empty() || tok.find_first_not_of("0123456789") != std::string::npos) return false;
  *sev = static_cast<unsigned>(std::stoul(tok));
  return *sev <= 15;
}

// Settings are split at white space and stored as they are read, so a repeated key takes its last
// value.
bool ParseControl(const std::string& rest, Repository* repo, std::string* error) {
  std::istringstream in(rest);
  std::string kv;
  while (in >> kv) {
    size_t eq = kv.find('=');
    if (eq == std::string::npos) {
      *error = "control setting without '='";
      return false;
    }
    std::string key = kv.substr(0, eq), value = kv.substr(eq + 1);
    // Checks and stores a numeric code. The range test comes before the cast, which would
    // otherwise turn 256 into 0.
    auto code = [&](uint8_t* dst) {
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoul(value) > 255) {
        *error = "bad code for " + key;
        return false;
      }
      *dst = static_cast<uint8_t>(std::stoul(value));
      return true;
    };
    if (key == "dateformat") {
      if (!code(&repo->dateFormat)) return false;
    } else if (key == "timeformat") {
      if (!code(&repo->timeFormat)) return false;
    } else if (key == "numberformat") {
      if (!code(&repo->numberFormat)) return false;
    } else if (key == "prefix") {
      if (value.size() != 3) {
        *error = "the prefix has three letters";
        return false;
      }
      repo->prefix = value;
    } else if (key == "text") {
      // A value cannot hold a blank, as blanks separate settings, so underscores stand for them:
      // text=My_messages gives "My messages".
      std::replace(value.begin(), value.end(), '_', ' ');
      if (value.size() > msgrepo::kCtlTextSize - 1) {
        *error = "control text longer than 31 characters";
        return false;
      }
      repo->text = value;
    } else {
      *error = "unknown control setting " + key;
      return false;
    }
  }
  return true;
}

// Text of the latest message, held back because later '+' lines may still extend it.
struct PendingText {
  bool active = false;
  bool raw = false;
  std::string text;
};

}  // namespace

bool ParseSource(const std::string& source, Repository* repo, std::string* error) {
  std::istringstream in(source);
  std::string line;
  int lineNo = 0;
  PendingText pending;
  std::map<unsigned, int> seen;
  // Encodes the held text into the last message of the list, and does nothing when none is
  // pending. Errors name the line where the message began, not the one being read.
  auto finish = [&]() {
    if (!pending.active) return true;
    pending.active = false;
    Message& m = repo->messages.back();
    std::string err;
    if (!EncodeBody(pending.text, pending.raw, &m.body, &err)) {
      *error = "line " + std::to_string(m.line) + ": message " + std::to_string(m.number) +
               ": " + err;
      return false;
    }
    return true;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto fail = [&](const std::string& what) {
      *error = "line " + std::to_string(lineNo) + ": " + what;
      return false;
    };
    // Skipped before finish() is called, so blank and comment lines may stand between a message
    // and its continuation.
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '+') {
      if (!pending.active) return fail("continuation without a message");
      // Everything after the '+' is joined as it stands, leading blanks included. Decoding comes
      // later, so an escape or conversion may run across the break.
      pending.text += line.substr(1);
      continue;
    }
    // Any other line closes the pending message. After a control line none is pending, so a '+'
    // there is an error.
    if (!finish()) return false;
    if (line.rfind("@control", 0) == 0) {
      std::string err;
      if (!ParseControl(line.substr(8), repo, &err)) return fail(err);
      continue;
    }
    std::istringstream fields(line);
    std::string numTok, sevTok;
    fields >> numTok >> sevTok;
    // Five digits at most keep the conversion to a number from overflowing; the range is checked
    // after it.
    if (numTok.empty() || numTok.find_first_not_of("0123456789") != std::string::npos ||
        numTok.size() > 5) {
      return fail("a message line starts with its number");
    }
    Message m;
    m.number = static_cast<unsigned>(std::stoul(numTok));
    m.line = lineNo;
    if (m.number < 1 || m.number > 0xFFFF) return fail("message number out of range 1-65535");
    if (seen.count(m.number) != 0) {
      return fail("message " + numTok + " already defined at line " +
                  std::to_string(seen[m.number]));
    }
    seen[m.number] = lineNo;
    if (!ParseSeverity(sevTok, &m.severity)) return fail("bad severity " + sevTok);
    std::string rest;
    std::getline(fields, rest);
    size_t start = rest.find_first_not_of(' ');
    // Blanks before the text are dropped; a text that must begin with one can write it as \x20.
    rest = start == std::string::npos ? "" : rest.substr(start);
    pending = PendingText();
    pending.active = true;
    // Options may come in any order, with blanks between them. The response is stored as typed,
    // without escape decoding.
    while (!rest.empty() && rest[0] == '[') {
      size_t close = rest.find(']');
      if (close == std::string::npos) return fail("unclosed option");
      std::string opt = rest.substr(1, close - 1);
      if (opt == "raw") {
        pending.raw = true;
      } else if (opt.rfind("resp=", 0) == 0) {
        m.response = opt.substr(5);
        if (m.response.size() > msgrepo::kSegMaxResponse) return fail("response over 7 characters");
      } else {
        break;  // not an option: the text itself begins with "["
      }
      rest = rest.substr(close + 1);
      start = rest.find_first_not_of(' ');
      rest = start == std::string::npos ? "" : rest.substr(start);
    }
    pending.text = rest;
    // The body is still empty here and is filled by finish().
    repo->messages.push_back(m);
  }
  // The last message has no following line to close it.
  return finish();
}

namespace {

// Stores high byte first, 0x0102 as 01 02. Both bytes must already exist in the buffer.
void PutU16(std::string* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<char>(v >> 8);
  (*b)[at + 1] = static_cast<char>(v & 0xFF);
}

}  // namespace

bool WriteRepository(const Repository& repo, std::string* bytes, std::string* error) {
  unsigned highest = 0;
  for (const Message& m : repo.messages) highest = std::max(highest, m.number);
  uint32_t indexRecords = msgrepo::IndexRecordCount(highest);
  // One control record and the index come first, zero-filled. Since record numbers start at 1, an
  // index entry left at zero belongs to no message.
  std::string out((1 + indexRecords) * msgrepo::kRecordSize, '\0');
  std::memcpy(&out[0], msgrepo::kMagic, 4);
  out[msgrepo::kCtlDateFormat] = static_cast<char>(repo.dateFormat);
  out[msgrepo::kCtlTimeFormat] = static_cast<char>(repo.timeFormat);
  out[msgrepo::kCtlNumberFormat] = static_cast<char>(repo.numberFormat);
  // Copying at most one byte less than the field leaves a zero at its end.
  std::memcpy(&out[msgrepo::kCtlPrefix], repo.prefix.data(),
              std::min<size_t>(repo.prefix.size(), msgrepo::kCtlPrefixSize - 1));
  std::memcpy(&out[msgrepo::kCtlText], repo.text.data(),
              std::min<size_t>(repo.text.size(), msgrepo::kCtlTextSize - 1));

  std::vector<const Message*> sorted;
  for (const Message& m : repo.messages) sorted.push_back(&m);
  std::sort(sorted.begin(), sorted.end(),
            [](const Message* a, const Message* b) { return a->number < b->number; });
  for (const Message* m : sorted) {
    // The buffer is a whole number of records here, so the division is exact. With one index
    // record it holds two records, and the first message gets number 3.
    size_t record = out.size() / msgrepo::kRecordSize + 1;  // 1-based
    if (record > 0xFFFF) {
      *error = "repository larger than 16-bit record numbers allow";
      return false;
    }
    PutU16(&out, msgrepo::IndexEntryOffset(m->number), static_cast<uint16_t>(record));
    const std::string& body = m->body;
    size_t pos = 0;
    // Runs at least once, so even an empty body gets a segment.
    do {
      size_t len = std::min<size_t>(body.size() - pos, msgrepo::kSegMaxText);
      bool more = pos + len < body.size();
      // The response goes only into the last segment, ahead of that segment's text; earlier ones
      // carry length 0.
      unsigned respLen = more ? 0 : static_cast<unsigned>(m->response.size());
      size_t at = out.size();
      out.resize(at + 2);
      PutU16(&out, at, msgrepo::SegmentHeader(more, m->severity, respLen,
                                              static_cast<unsigned>(len)));
      if (respLen > 0) out += m->response;
      out.append(body, pos, len);
      pos += len;
    } while (pos < body.size());
    // Rounds up to a whole record, so the next message starts on a record boundary, as the record
    // number computed above requires.
    out.resize((out.size() + msgrepo::kRecordSize - 1) / msgrepo::kRecordSize *
               msgrepo::kRecordSize, '\0');
  }
  *bytes = std::move(out);
  return true;
}

// *bytes is assigned only once the layout is complete, so a failure leaves it unchanged.
bool CompileSource(const std::string& source, std::string* bytes, std::string* error) {
  Repository repo;
  return ParseSource(source, &repo, error) && WriteRepository(repo, bytes, error);
}

}  // namespace msgc
