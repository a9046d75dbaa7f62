// cuConvertCharSet.
#include "session/wire/wire_charset.h"

#include "common/trace/trace.h"
#include "session/core/sess.h"

namespace {

// The wildcard bytes are tested before the look-up, so an encoded pattern keeps its 0x18 and 0x19
// whatever the table holds at those two positions.
void convert(const uint8_t* table, uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    if (b != WIRE_MANY_WILDCARD && b != WIRE_ONE_WILDCARD) bytes[i] = table[b];
  }
}

void fault(const char* text, unsigned line) {
  TRACE(TR_SESSION, "%s(%d): %s\n", "cuconvert.cpp", static_cast<int>(line), text);
}

}  // namespace

// Equality is tested before either code is checked: 7 to 7 returns silently, while 7 to 21 is
// traced as an unknown source. Every traced case returns with the bytes unconverted, and the
// caller gets no return code for it.
void cuConvertCharSet(int sourceSet, int targetSet, uint8_t* bytes, size_t length) {
  if (sourceSet == targetSet) return;
  if (sourceSet == CS_ASCII) {
    if (targetSet == EBCDIC) {
      convert(kAsciiToEbcdic, bytes, length);
    } else {
      fault("unknown target character set for CS_ASCII\n", __LINE__);
    }
  } else if (sourceSet == EBCDIC) {
    if (targetSet == CS_ASCII) {
      convert(kEbcdicToAscii, bytes, length);
    } else {
      fault("unknown target character set for EBCDIC\n", __LINE__);
    }
  } else {
    fault("Fatal Error.  Unknown source character set.\n", __LINE__);
  }
}
