/*
 * Turns the bytes of trace-control verbs into structs, string lists and settings, and builds the
 * byte blocks for the opposite direction. Input is taken in stages: tlReadHeader judges the twelve
 * header bytes, then the reader for the verb's kind takes the whole verb with its received size.
 * The strings that tlReadFlagStrings extracts go on to tlParseEnable or tlParseQueryMode. The
 * builders allocate a zero-filled vector of the final size and then write at fixed offsets, so a
 * field they don't set goes out as zero. No state is kept between calls.
 */
#include "common/trace/trace_listener_verbs.h"

#include <cstring>

#include "common/util/rc.h"
#include "host/byte_order.h"

namespace {

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte characters pass
// through as they are.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// A number as the TRACEMAX and TRACESEGSIZE values take it: decimal digits,
// or 0x and hexadecimal digits; false for anything else or above max.
bool parseNumber(const std::string& text, uint64_t max, uint32_t* out) {
  if (text.empty()) return false;
  size_t i = 0;
  int base = 10;
  // A bare "0x" is too short for this branch; it is read as decimal and refused at the "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
    // Testing after each digit keeps v at or below max before the next multiplication, so with a
    // 32-bit max the 64-bit value can't wrap. With max 1000, "1001" runs 1, 10, 100, 1001 and is
    // refused; *out then stays unchanged.
    if (v > max) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// There is no bounds check here: the caller must have sized the vector for at + text.size() bytes.
// No terminator is written either; the vector's zero fill supplies it.
void putText(std::vector<uint8_t>* v, size_t at, const std::string& text) {
  std::memcpy(v->data() + at, text.data(), text.size());
}

void putHeader(std::vector<uint8_t>* v, uint32_t code, uint32_t total) {
  putU16BE(v->data() + TL_OFF_HEADER_LEN, TL_HEADER_LEN);
  (*v)[TL_OFF_TYPE] = TL_VERB_TYPE_EXTENDED;
  (*v)[TL_OFF_MAGIC] = TL_MAGIC;
  putU32BE(v->data() + TL_OFF_CODE, code);
  putU32BE(v->data() + TL_OFF_TOTAL, total);
}

// The bytes of a text field whose pair is at `field`, in the variable area
// from `fixed`; false when it lies outside the verb.
bool fieldBytes(const uint8_t* verb, size_t size, size_t field, size_t fixed, size_t* start,
                size_t* length) {
  // Makes the four bytes of the pair readable and keeps size - fixed below from wrapping.
  if (size < fixed || field + 4 > fixed) return false;
  size_t off = getU16BE(verb + field);
  size_t len = getU16BE(verb + field + 2);
  // Compares by subtraction because a sum could wrap. off must be tested first, or the second
  // subtraction could wrap. With size 60 and fixed 50, offset 4 and length 6 are accepted and
  // start at 54; length 7 is refused.
  if (off > size - fixed || len > size - fixed - off) return false;
  *start = fixed + off;
  *length = len;
  return true;
}

}  // namespace

int tlReadHeader(const uint8_t* bytes, size_t size, tlHeader* h) {
  if (bytes == nullptr || size < TL_HEADER_LEN || h == nullptr) return TL_BAD_LENGTH;
  h->headerLen = getU16BE(bytes + TL_OFF_HEADER_LEN);
  h->type = bytes[TL_OFF_TYPE];
  h->magic = bytes[TL_OFF_MAGIC];
  h->code = getU32BE(bytes + TL_OFF_CODE);
  h->total = getU32BE(bytes + TL_OFF_TOTAL);
  // Comes after all fields are filled, so the caller can still use the code. It also comes before
  // the length test: on TL_BAD_HEADER the total hasn't been range-checked.
  if (h->magic != TL_MAGIC || h->type != TL_VERB_TYPE_EXTENDED) return TL_BAD_HEADER;
  if (h->total < TL_HEADER_LEN || h->total > TL_MAX_VERB) return TL_BAD_LENGTH;
  return TL_OK;
}

int tlReadSignOn(const uint8_t* verb, size_t size, tlSignOn* out) {
  if (verb == nullptr || size < TL_SO_FIXED || out == nullptr) return TL_BAD_FIELD;
  out->verbVersion = getU16BE(verb + TL_OFF_VERB_VERSION);
  out->charSet = verb[TL_SO_CHARSET];
  std::memcpy(out->dateTime, verb + TL_SO_DATE, 7);
  out->ver = getU16BE(verb + TL_SO_VER);
  out->rel = getU16BE(verb + TL_SO_REL);
  out->lev = getU16BE(verb + TL_SO_LEV);
  out->subLev = getU16BE(verb + TL_SO_SUBLEV);
  std::memcpy(out->funcMap, verb + TL_SO_FUNCMAP, 16);
  const char* p = reinterpret_cast<const char*>(verb + TL_SO_FIXED);
  // strnlen stops at the verb's end when no zero byte is there; a verb of exactly the fixed length
  // gives an empty type.
  out->requesterType.assign(p, strnlen(p, size - TL_SO_FIXED));
  return TL_OK;
}

int tlReadFlagStrings(const uint8_t* verb, size_t size, std::vector<std::string>* out) {
  // Cleared before the checks, so a refused verb leaves an empty list and not the strings of an
  // earlier call.
  out->clear();
  size_t start = 0, length = 0;
  if (verb == nullptr || !fieldBytes(verb, size, TL_CMD_STRINGS, TL_CMD_FIXED, &start, &length))
    return TL_BAD_FIELD;
  const char* p = reinterpret_cast<const char*>(verb + start);
  size_t pos = 0;
  while (pos < length) {
    // The search is bounded by what is left of the field, so a last string without its zero byte
    // is still taken. For "-A", zero, "-B", zero, zero (length 7), pos runs 0, 3, 6 and the empty
    // string at 6 ends the loop.
    size_t n = strnlen(p + pos, length - pos);
    if (n == 0) break;  // the empty text ends the list
    out->emplace_back(p + pos, n);
    pos += n + 1;
  }
  return TL_OK;
}

int tlLookupExact(const char* name) {
  if (std::strcmp(name, "TRACEFILE") == 0) return TL_NAME_TRACEFILE;
  if (std::strcmp(name, "TRACEFLAGS") == 0) return TL_NAME_TRACEFLAGS;
  if (std::strcmp(name, "TRACEMAX") == 0) return TL_NAME_TRACEMAX;
  if (std::strcmp(name, "TRACESEGSIZE") == 0) return TL_NAME_TRACESEGSIZE;
  return TL_NAME_OTHER;
}

int getFlagAndValue(const std::string& text, std::string* name, std::string* value,
                    bool* hasValue) {
  name->clear();
  value->clear();
  *hasValue = false;
  if (text.empty()) return RC_OPT_INVALID;
  // Starting at position 1 keeps the name from being empty: "=X" is a name without value. Only the
  // first "=" found splits, so "TRACEFILE=a=b" has the value "a=b".
  size_t eq = text.find('=', 1);
  if (eq == std::string::npos) {
    *name = text;
    return 0;
  }
  *name = text.substr(0, eq);
  *value = text.substr(eq + 1);
  *hasValue = !value->empty();
  return 0;
}

int tlParseEnable(const std::vector<std::string>& strings, tlNameLookup lookup, tfFlags* out,
                  std::string* failing) {
  *out = tfFlags{};
  failing->clear();
  if (strings.empty()) return RC_OPT_INVALID;
  if (lookup == nullptr) lookup = tlLookupExact;
  // A later string overrides an earlier one of the same name. On a refusal *out keeps the settings
  // read before it, so it counts only when the result is 0.
  for (const std::string& s : strings) {
    std::string body = !s.empty() && s[0] == '-' ? s.substr(1) : s;
    std::string name, value;
    bool hasValue = false;
    if (getFlagAndValue(body, &name, &value, &hasValue) != 0) {
      *failing = s;
      return RC_OPT_INVALID;
    }
    // In this switch "continue" accepts the string and moves to the next one, while "break" falls
    // to the refusal below. A new case must end in one or the other.
    switch (lookup(upper(name).c_str())) {
      case TL_NAME_TRACEFILE:
        if (!hasValue) break;
        out->traceFileName = value;
        out->hasFile = true;
        continue;
      case TL_NAME_TRACEFLAGS:
        if (!hasValue) break;
        out->traceFlags = value;
        out->hasFlags = true;
        continue;
      case TL_NAME_TRACEMAX:
        // The has flag is set only after the number parsed, which lets a given 0 be told from an
        // absent setting.
        if (!hasValue || !parseNumber(value, 0xFFFFFFFFull, &out->traceMax)) break;
        out->hasMax = true;
        continue;
      case TL_NAME_TRACESEGSIZE:
        if (!hasValue || !parseNumber(value, 1000, &out->traceSegSize)) break;
        out->hasSegSize = true;
        continue;
      default:
        break;
    }
    *failing = s;
    return RC_OPT_INVALID;
  }
  return 0;
}

int tlParseQueryMode(const std::vector<std::string>& strings, int* mode, std::string* failing) {
  *mode = 'g';
  failing->clear();
  for (const std::string& s : strings) {
    // The whole word is compared, without splitting at "=", so "ALL=1" is refused while "-all" is
    // accepted.
    std::string name = upper(!s.empty() && s[0] == '-' ? s.substr(1) : s);
    if (name == "ALL") *mode = 'g';
    else if (name == "ON") *mode = 'e';
    else if (name == "OFF") *mode = 'f';
    else if (name == "BASIC") *mode = 'b';
    else {
      *failing = s;
      return RC_OPT_INVALID;
    }
  }
  return 0;
}

void tlCommasToBlanks(std::string* text) {
  bool quoted = false;
  for (char& c : *text) {
    // The quotes stay in the text, and an unclosed one protects the commas up to the end. For
    // example a,"b,c",d becomes a "b,c" d.
    if (c == '"') quoted = !quoted;
    else if (c == ',' && !quoted) c = ' ';
  }
}

std::vector<uint8_t> tlBuildSignOnResp(uint8_t severity, const std::string& typeText,
                                       const std::string& message, const uint8_t date[7]) {
  std::string type = typeText.substr(0, 0xFFFF);
  // The message gets only the room the type leaves, so its offset and its length both fit their
  // 16-bit fields. A type of 5 and a message of 3 bytes give offset 5, the message at byte 60 and
  // a total of 64.
  std::string msg = message.substr(0, 0xFFFF - type.size());
  size_t total = TL_SOR_FIXED + type.size() + msg.size() + 1;
  std::vector<uint8_t> v(total, 0);
  putHeader(&v, ClientTraceSignOnResp, static_cast<uint32_t>(total));
  putU16BE(v.data() + TL_OFF_VERB_VERSION, 1);
  v[TL_SOR_RESP] = severity;
  putU16BE(v.data() + TL_SOR_MSG, static_cast<uint32_t>(type.size()));
  putU16BE(v.data() + TL_SOR_MSG + 2, static_cast<uint32_t>(msg.size()));
  v[TL_SOR_CHARSET] = TL_SOR_CHARSET_VALUE;
  if (date != nullptr) std::memcpy(v.data() + TL_SOR_DATE, date, 7);
  putU16BE(v.data() + TL_SOR_TYPE, 0);
  putU16BE(v.data() + TL_SOR_TYPE + 2, static_cast<uint32_t>(type.size()));
  putU16BE(v.data() + TL_SOR_VER, 6);
  putU16BE(v.data() + TL_SOR_REL, 1);
  putU16BE(v.data() + TL_SOR_LEV, 5);
  putU16BE(v.data() + TL_SOR_SUBLEV, 0);
  putText(&v, TL_SOR_FIXED, type);
  putText(&v, TL_SOR_FIXED + type.size(), msg);
  return v;
}

std::vector<uint8_t> tlBuildCmdResp(uint8_t severity, const std::string& text) {
  // The cut keeps the length within its 16-bit field.
  std::string msg = text.substr(0, TL_MAX_RESPONSE_TEXT);
  std::vector<uint8_t> v(TL_MAX_VERB, 0);
  putHeader(&v, ClientTraceCmdResp, TL_MAX_VERB);
  putU16BE(v.data() + TL_OFF_VERB_VERSION, 1);
  v[TL_CR_RESP] = severity;
  putU16BE(v.data() + TL_CR_MSG, 0);
  putU16BE(v.data() + TL_CR_MSG + 2, static_cast<uint32_t>(msg.size()));
  putText(&v, TL_CR_FIXED, msg);
  return v;
}

std::vector<uint8_t> tlBuildShutdown() {
  std::vector<uint8_t> v(TL_SHUTDOWN_LEN, 0);
  putHeader(&v, ClientTraceShutdown, TL_SHUTDOWN_LEN);
  putU16BE(v.data() + TL_OFF_VERB_VERSION, 1);
  return v;
}

std::vector<uint8_t> tlBuildSignOn(const std::string& requesterType) {
  size_t total = TL_SO_FIXED + requesterType.size() + 1;
  std::vector<uint8_t> v(total, 0);
  putHeader(&v, ClientTraceSignOn, static_cast<uint32_t>(total));
  putU16BE(v.data() + TL_OFF_VERB_VERSION, 1);
  putU16BE(v.data() + TL_SO_TYPE, 0);
  putU16BE(v.data() + TL_SO_TYPE + 2, static_cast<uint32_t>(requesterType.size()));
  putText(&v, TL_SO_FIXED, requesterType);
  return v;
}

std::vector<uint8_t> tlBuildCommand(uint32_t code, const std::vector<std::string>& strings) {
  std::string area;
  // Each string carries its own zero byte and one more ends the list: "ALL" gives an area of 5
  // bytes and a total of 55. An empty string among them would end the list early for
  // tlReadFlagStrings.
  for (const std::string& s : strings) area += s + '\0';
  if (!area.empty()) area += '\0';
  size_t fixed = code == ClientTraceDisableCmd ? TL_DISABLE_FIXED : TL_CMD_FIXED;
  size_t total = fixed + area.size();
  std::vector<uint8_t> v(total, 0);
  putHeader(&v, code, static_cast<uint32_t>(total));
  putU16BE(v.data() + TL_OFF_VERB_VERSION, 1);
  if (code != ClientTraceDisableCmd) {
    putU16BE(v.data() + TL_CMD_STRINGS, 0);
    putU16BE(v.data() + TL_CMD_STRINGS + 2, static_cast<uint32_t>(area.size()));
    putText(&v, fixed, area);
  }
  return v;
}

int tlReadCmdResp(const uint8_t* verb, size_t size, uint8_t* severity, std::string* text) {
  size_t start = 0, length = 0;
  if (verb == nullptr || !fieldBytes(verb, size, TL_CR_MSG, TL_CR_FIXED, &start, &length))
    return TL_BAD_FIELD;
  if (severity) *severity = verb[TL_CR_RESP];
  if (text) text->assign(reinterpret_cast<const char*>(verb + start), length);
  return TL_OK;
}

int tlReadSignOnResp(const uint8_t* verb, size_t size, uint8_t* severity, std::string* type,
                     std::string* message) {
  size_t ts = 0, tl = 0, ms = 0, ml = 0;
  // Both fields are checked before any output is written, so a refused response leaves the
  // caller's variables alone. Each output pointer may be null.
  if (verb == nullptr || !fieldBytes(verb, size, TL_SOR_TYPE, TL_SOR_FIXED, &ts, &tl) ||
      !fieldBytes(verb, size, TL_SOR_MSG, TL_SOR_FIXED, &ms, &ml))
    return TL_BAD_FIELD;
  if (severity) *severity = verb[TL_SOR_RESP];
  if (type) type->assign(reinterpret_cast<const char*>(verb + ts), tl);
  if (message) message->assign(reinterpret_cast<const char*>(verb + ms), ml);
  return TL_OK;
}
