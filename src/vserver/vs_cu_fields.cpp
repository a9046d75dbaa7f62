/*
 * Moves variable fields in and out of verbs and carries whole verbs across a session, for the
 * codec's parsers and builders. On the way in, a verb's code, magic and length are checked first,
 * and a field's descriptor is then checked against that length before its bytes are read. On the
 * way out, fields are appended behind the fixed part while a running count owned by the caller
 * tracks the data area. The header goes in last, when the total is known, just before the send. No
 * state is kept here between calls.
 */
#include "vserver/vs_cu_fields.h"

#include <cstring>
#include <vector>

#include "common/trace/trace.h"
#include "common/trace/verb_table.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"
#include "vserver/vs_signon_format.h"

namespace vscu {

namespace {

// Text of one field: 8,192 characters and a terminator.
constexpr size_t kTextChars = VS_LONG_TEXT_CHARS + 1;

}  // namespace

void enter(const char* op) { TRACE(TR_ENTER, "=========> Entering %s()\n", op); }

uint32_t codeOf(const uint8_t* verb) { return verbCode(verb); }

int checkBounds(const uint8_t* verb, uint32_t fixedLength, const char* op) {
  if (verb == nullptr) return RC_UNEXPECTED_VERB;
  const uint32_t length = verbLength(verb);
  // Later field checks are measured against the header's own length, so a length below the fixed
  // part or above a verb buffer has to stop here.
  if (length < fixedLength || length > VERB_BUFFER_LEN || verbMagic(verb) != VERB_MAGIC) {
    TRACE(TR_VERBINFO, "%s: Invalid field(s) in a verb\n", op);
    return RC_UNEXPECTED_VERB;
  }
  return 0;
}

int checkVerb(const uint8_t* verb, uint32_t code, uint32_t fixedLength, const char* op) {
  if (verb == nullptr || verbCode(verb) != code) return RC_UNEXPECTED_VERB;
  return checkBounds(verb, fixedLength, op);
}

int getString(const uint8_t* verb, uint32_t fixedLength, uint32_t descOffset, int kind,
              int codePageKind, DString* out, const char* op) {
  const uint8_t* field = nullptr;
  uint16_t length = 0;
  int rc = cuGetCheckedField(verb, verbLength(verb), fixedLength, descOffset, 0xFFFF, &field,
                             &length, op);
  if (rc != 0) return rc;
  // Tested after the descriptor check, so a caller can validate a field without converting it.
  if (out == nullptr) return 0;
  if (length == 0) {
    *out = DString();
    return 0;
  }
  std::vector<qsChar> text(kTextChars, 0);
  rc = cuExtractStringField(kind, text.data(), text.size(), field, length, 0, codePageKind, 0);
  if (rc != 0) return rc;
  *out = DString(text.data());
  return 0;
}

int getRaw(const uint8_t* verb, uint32_t fixedLength, uint32_t descOffset, DFccBuffer* out,
           const char* op) {
  const uint8_t* field = nullptr;
  uint16_t length = 0;
  const int rc = cuGetCheckedField(verb, verbLength(verb), fixedLength, descOffset, 0xFFFF,
                                   &field, &length, op);
  if (rc != 0 || out == nullptr) return rc;
  // A field longer than the buffer is cut without an error: 300 bytes into a capacity of 255 leave
  // 255 and return 0.
  const int n = out->data == nullptr ? 0 : (length < out->capacity ? length : out->capacity);
  if (n > 0) std::memcpy(out->data, field, static_cast<size_t>(n));
  out->length = n;
  out->cursor = out->data;
  return 0;
}

int putString(uint8_t* verb, uint32_t fixedLength, uint16_t* running, uint32_t descOffset,
              const qsChar* text, size_t maxChars, int kind, int codePageKind, bool upper) {
  // The extra zeroed slot keeps a cut text terminated for the upper-casing and the conversion.
  std::vector<qsChar> copy(maxChars + 1, 0);
  size_t n = 0;
  if (text != nullptr)
    while (n < maxChars && text[n] != 0) {
      copy[n] = text[n];
      ++n;
    }
  if (upper) cuUpperCaseName(copy.data());
  uint16_t written = 0;
  if (n > 0) {
    uint8_t* dest = verb + fixedLength + *running;
    const size_t room = VERB_BUFFER_LEN - fixedLength - *running;
    const int rc = cuInsertStringField(kind, 1, copy.data(), dest, room, &written, 0,
                                       codePageKind, 0);
    if (rc != 0) return rc;
  }
  // Reached for empty text too, which gets a descriptor of length 0. A failed conversion returns
  // earlier and leaves the descriptor and the running count as they were.
  cuSetVerbFieldDesc(verb + descOffset, running, written);
  return 0;
}

// Makes no check of room: the caller must know that the bytes fit behind the running end.
void putRaw(uint8_t* verb, uint32_t fixedLength, uint16_t* running, uint32_t descOffset,
            const uint8_t* bytes, uint16_t length) {
  if (length > 0 && bytes != nullptr) std::memcpy(verb + fixedLength + *running, bytes, length);
  cuSetVerbFieldDesc(verb + descOffset, running, bytes != nullptr ? length : 0);
}

int send(DccVirtualServerSession* s, uint8_t* verb, uint32_t code, uint32_t total,
         const char* op, bool dump, const char* sent) {
  verbPutHeader(verb, code, total);
  if (dump && TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  const int rc = s->sessSendVerb(verb);
  if (rc == 0 && sent != nullptr) TRACE(TR_VERBINFO, "%s: %s\n", op, sent);
  return rc;
}

uint8_t* heldVerb(DccVirtualServerSession* s) {
  DFccBuffer* b = s->getBufferObject();
  return b == nullptr ? nullptr : b->data;
}

void release(DccVirtualServerSession* s) { s->holdVerb(nullptr); }

int receive(DccVirtualServerSession* s, uint8_t** verb) {
  *verb = nullptr;
  for (int pass = 0; pass < 2; ++pass) {
    uint8_t* v = nullptr;
    const int rc = s->sessRecvVerb(&v);
    if (rc != 0) {
      TRACE(TR_VERBINFO, "Rc from sessRecv() = %d\n", rc);
      s->returnSessionBuffer(v);
      return rc;
    }
    // Only the first verb can be skipped; a second CRC verb in a row is handed to the caller like
    // any other.
    if (pass == 0 && verbCode(v) == VS_CRC_CODE) {
      s->returnSessionBuffer(v);
      continue;
    }
    *verb = v;
    return 0;
  }
  return RC_UNEXPECTED_VERB;
}

}  // namespace vscu
