// Field descriptors of verbs.
#include "session/wire/verb_fields.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"

// Packs and unpacks the 4-byte descriptors that place variable fields in a verb's data area; a
// writer carries one running offset from field to field, and a reader gets a pointer into the verb
// itself, not a copy.
void cuSetVerbFieldDesc(uint8_t* descriptor, uint16_t* runningOffset, uint16_t length) {
  putU16BE(descriptor, *runningOffset);
  putU16BE(descriptor + 2, length);
  *runningOffset = static_cast<uint16_t>(*runningOffset + length);
}

uint16_t cuGetVerbFieldDesc(const uint8_t* descriptor, uint16_t* length, uint16_t* offset) {
  *offset = getU16BE(descriptor);
  *length = getU16BE(descriptor + 2);
  return *offset;
}

int cuGetCheckedField(const uint8_t* verb, uint32_t verbLength, uint32_t fixedLength,
                      uint32_t descOffset, uint32_t capacity, const uint8_t** field,
                      uint16_t* length, const char* parser) {
  *field = nullptr;
  *length = 0;
  // Sums are taken in 64 bits so that large 32-bit inputs cannot wrap past the checks. The
  // descriptor is read only once it is known to lie inside the verb.
  const uint64_t descEnd = static_cast<uint64_t>(descOffset) + VERB_DESC_LEN;
  bool bad = descEnd > fixedLength || fixedLength > verbLength;
  uint16_t len = 0, off = 0;
  if (!bad) {
    cuGetVerbFieldDesc(verb + descOffset, &len, &off);
    bad = len > capacity || static_cast<uint64_t>(fixedLength) + off + len > verbLength;
  }
  if (bad) {
    if (parser != nullptr) TRACE(TR_SESSION, "%s: Invalid field(s) in a verb\n", parser);
    return RC_UNEXPECTED_VERB;
  }
  *field = verb + fixedLength + off;
  *length = len;
  return RC_OK;
}
