// The building blocks of the client-to-client builders and parsers
// (layouts in c2c_verb_format.h): a writer that lays out a verb in the
// session's verb buffer, and a reader that checks every field of a
// received verb against the bytes the verb holds and against the
// destination it fills before copying anything.
//
// Neither keeps state beyond the verb at hand; both are for one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "common/util/rc.h"

// Decodes a UCS-2 big-endian text of length bytes (an odd last byte is
// dropped) into dest, which holds destChars characters with the terminator;
// the text ends at its first zero character. 0, or RC_PROTOCOL_VIOLATION when the
// text is longer than kC2CTextMaxChars or than the destination; dest is
// then untouched.
int c2cTextFromWire(const uint8_t* bytes, size_t length, qsChar* dest, size_t destChars);

class C2CVerbWriter {
 public:
  // Clears the fixed part and writes verbVersion; the data area starts at
  // dataStart (the fixed length for every verb but diIdentify).
  C2CVerbWriter(uint8_t* verb, uint32_t fixedLength, uint16_t version, uint32_t dataStart);
  C2CVerbWriter(uint8_t* verb, uint32_t fixedLength, uint16_t version)
      : C2CVerbWriter(verb, fixedLength, version, fixedLength) {}

  void u8(uint32_t at, uint32_t value);
  void u16(uint32_t at, uint32_t value);
  void u32(uint32_t at, uint32_t value);
  // Appends a text (null counts as empty) at the running offset and writes
  // its descriptor (running offset, byte length).
  void text(uint32_t descAt, const qsChar* text);
  // The same for raw bytes.
  void bytes(uint32_t descAt, const uint8_t* data, size_t length);

  // Writes the header with the total length (fixedLength, or the length
  // the caller names, plus the data area) and answers 0; or 119 when a
  // text was longer than kC2CTextMaxChars or the data area would pass
  // 65,535 bytes (the header is then not written).
  int finish(uint32_t code);
  int finish(uint32_t code, uint32_t base);
  uint32_t dataUsed() const { return running_; }

 private:
  bool room(size_t length);
  uint8_t* v_;
  uint32_t fixed_;
  uint32_t data_;
  uint32_t running_ = 0;
  bool failed_ = false;
};

class C2CVerbReader {
 public:
  // The verb's code from byte 2, or the u32 at 4 when byte 2 is 8; its
  // length from the header (both 0 for a null verb).
  explicit C2CVerbReader(const uint8_t* verb);
  uint32_t code() const { return code_; }
  uint32_t length() const { return length_; }
  // Whether the verb holds its fixed part of fixedLength bytes (and is no
  // longer than a verb buffer); fixes the start of the data area.
  bool holds(uint32_t fixedLength);

  // Fixed fields (within the fixed part the caller checked with holds).
  uint8_t u8(uint32_t at) const { return v_[at]; }
  uint16_t u16(uint32_t at) const;
  uint32_t u32(uint32_t at) const;
  uint64_t u64(uint32_t hiAt) const;
  int16_t i16(uint32_t at) const { return static_cast<int16_t>(u16(at)); }
  const uint8_t* at(uint32_t offset) const { return v_ + offset; }

  // The bytes of the variable field whose descriptor is at descAt: 0, or
  // RC_PROTOCOL_VIOLATION when they lie outside the verb.
  int field(uint32_t descAt, const uint8_t** bytes, uint16_t* length) const;
  // The field as text into dest (destChars with the terminator): 0, or
  // RC_PROTOCOL_VIOLATION (outside the verb, too long for the wire or for dest).
  int text(uint32_t descAt, qsChar* dest, size_t destChars) const;
  // A list field copied into the caller's buffer of *capacity bytes: 0 with
  // *capacity set to the list's length (0 when empty), RC_OUTPUT_TOO_LONG
  // with *capacity set to the length needed (nothing copied), or
  // RC_PROTOCOL_VIOLATION. listName names the list in the shortage trace.
  int list(uint32_t descAt, uint8_t* buffer, uint32_t* capacity, const char* function,
           const char* listName) const;

 private:
  const uint8_t* v_;
  uint32_t code_;
  uint32_t length_;
  uint32_t data_ = 0;
};

// The entry and exit lines of a function under the C2C trace flag: each
// format takes the function's name, the exit format then the return code.
class C2CTraceScope {
 public:
  C2CTraceScope(const char* name, const char* enterFormat, const char* exitFormat);
  // Traces the exit and answers rc.
  int exit(int rc) const;
  const char* name() const { return name_; }

 private:
  const char* name_;
  const char* exitFormat_;
};

// Dumps a built or received verb when VERBDETAIL is on.
void c2cDumpVerb(const uint8_t* verb);

// A wide text as UTF-8 for a trace line (unpaired surrogates as they stand).
std::string c2cTraceText(const qsChar* text);
