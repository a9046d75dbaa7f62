// Building a verb in a buffer: the fixed part cleared, variable fields
// appended to the data area behind it with their descriptors, the header
// written last once the length is known. One builder per verb; it keeps
// nothing after finish().
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "session/core/sess.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"

// A copy of the text with its ASCII letters upper-cased (null: empty), as
// node names and user ids go to the server.
inline std::u16string cuAsciiUpperCopy(const qsChar* text) {
  std::u16string s = text != nullptr ? std::u16string(text) : std::u16string();
  for (char16_t& c : s) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return s;
}

class VerbBuilder {
 public:
  // The buffer holds VERB_BUFFER_LEN bytes; the fixed part is cleared.
  VerbBuilder(uint8_t* verb, uint32_t fixedLength, Sess* sess)
      : v_(verb), fixed_(fixedLength), sess_(sess) {
    std::memset(v_, 0, fixedLength);
  }
  uint8_t* fixed() { return v_; }
  // A text of the string kind (code-page or, with utf8Flag, tagged UTF-8
  // form) with the wildcard mode given; the text is copied first, the
  // caller's stays. 0 or the conversion's code (119 when it does not fit).
  int text(uint32_t descOffset, int kind, const qsChar* text,
           int wildcardMode = CU_WILDCARDS_LITERAL, int utf8Flag = 0) {
    std::u16string copy = text != nullptr ? std::u16string(text) : std::u16string();
    uint16_t len = 0;
    const int rc = cuInsertSessStringField(kind, wildcardMode, copy.data(), data(), room(), &len,
                                           sess_, utf8Flag, sessGetClientType(sess_));
    if (rc != RC_OK) return rc;
    cuSetVerbFieldDesc(v_ + descOffset, &running_, len);
    return RC_OK;
  }
  // An owner (kind 8, code-page form) of the inventory verbs: in a session
  // acting for another node a given owner travels as the any-match "*",
  // and with anyIfEmpty so does a missing or empty one. Wildcards encoded
  // or left as they are (CU_WILDCARDS_ENCODE or CU_WILDCARDS_LITERAL).
  int owner(uint32_t descOffset, const qsChar* owner, int wildcardMode, bool anyIfEmpty) {
    std::u16string o = owner != nullptr ? std::u16string(owner) : std::u16string();
    if ((!o.empty() && sessGetUint32(sess_, sessAttrId::proxyActive) == 1) ||
        (o.empty() && anyIfEmpty)) {
      o = u"*";
    }
    uint16_t len = 0;
    const int rc = cuInsertStringField(
        FK_OWNER, wildcardMode == CU_WILDCARDS_ENCODE ? 0 : 1, o.data(), data(), room(), &len,
        sessGetUint8(sess_, sessAttrId::idType) == 1 ? 1 : 0,
        sessGetUint8(sess_, sessAttrId::charSet), 0);
    if (rc != RC_OK) return rc;
    cuSetVerbFieldDesc(v_ + descOffset, &running_, len);
    return RC_OK;
  }
  // The length of the field whose descriptor lies at descOffset.
  uint16_t fieldLength(uint32_t descOffset) const {
    return static_cast<uint16_t>((v_[descOffset + 2] << 8) | v_[descOffset + 3]);
  }
  // A multibyte text of the string kind in the code-page form, wildcards
  // as given.
  int mbText(uint32_t descOffset, int kind, const char* text) {
    std::string copy = text != nullptr ? std::string(text) : std::string();
    uint16_t len = 0;
    const int rc = cuInsertSessMBStringField(kind, CU_WILDCARDS_LITERAL, copy.data(), data(), room(),
                                             &len, sess_);
    if (rc != RC_OK) return rc;
    cuSetVerbFieldDesc(v_ + descOffset, &running_, len);
    return RC_OK;
  }
  // Bytes as they are.
  int raw(uint32_t descOffset, const uint8_t* bytes, size_t length) {
    if (length > room() || length > 0xFFFF) return RC_NAME_TOO_LONG;
    if (length != 0) std::memcpy(data(), bytes, length);
    cuSetVerbFieldDesc(v_ + descOffset, &running_, static_cast<uint16_t>(length));
    return RC_OK;
  }
  // A qualifier entry at the running offset: a u16 big-endian length, then
  // the text converted as text() does, no descriptor. 0 or the
  // conversion's code.
  int entry(int kind, const qsChar* text, int wildcardMode, int utf8Flag) {
    if (room() < 2) return RC_NAME_TOO_LONG;
    std::u16string copy = text != nullptr ? std::u16string(text) : std::u16string();
    uint16_t len = 0;
    uint8_t* at = data();
    const int rc = cuInsertSessStringField(kind, wildcardMode, copy.data(), at + 2, room() - 2,
                                           &len, sess_, utf8Flag, sessGetClientType(sess_));
    if (rc != RC_OK) return rc;
    at[0] = static_cast<uint8_t>(len >> 8);
    at[1] = static_cast<uint8_t>(len);
    running_ = static_cast<uint16_t>(running_ + 2 + len);
    return RC_OK;
  }
  // Bytes used of the data area (the offset of the next field).
  uint16_t dataUsed() const { return running_; }
  uint32_t length() const { return fixed_ + running_; }
  // Whether the verb fits the 16-bit length of the short header.
  bool fitsShortHeader() const { return length() <= 0xFFFF; }
  // Writes the header; answers the total length.
  uint32_t finish(uint32_t code) {
    const uint32_t total = length();
    verbPutHeader(v_, code, total);
    return total;
  }

 private:
  uint8_t* data() { return v_ + fixed_ + running_; }
  // The data area ends with the buffer, and its offsets are 16-bit.
  size_t room() const {
    const size_t used = size_t{fixed_} + running_;
    const size_t byBuffer = used < VERB_BUFFER_LEN ? VERB_BUFFER_LEN - used : 0;
    const size_t byOffset = size_t{0xFFFF} - running_;
    return byBuffer < byOffset ? byBuffer : byOffset;
  }
  uint8_t* v_;
  uint32_t fixed_;
  Sess* sess_;
  uint16_t running_ = 0;
};

// A received variable field read into wide text of destChars characters:
// the descriptor is checked against the verb's bytes and max first. 0, 136
// (malformed or too long), or the conversion's code.
inline int verbReadText(Sess* sess, uint8_t* verb, uint32_t fixedLength, uint32_t descOffset,
                        size_t max, int kind, qsChar* dest, size_t destChars, int utf8Flag,
                        const char* parser) {
  const uint8_t* field = nullptr;
  uint16_t len = 0;
  const int rc = cuGetCheckedField(verb, verbLength(verb), fixedLength, descOffset,
                                   static_cast<uint32_t>(max), &field, &len, parser);
  if (rc != RC_OK) return rc;
  return cuExtractSessStringField(kind, dest, destChars, const_cast<uint8_t*>(field), len, sess,
                                  utf8Flag, sessGetClientType(sess));
}
