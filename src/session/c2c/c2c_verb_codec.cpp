// Writer and reader of client-to-client verbs.
#include "session/c2c/c2c_verb_codec.h"

#include <array>
#include <cstring>
#include <string>

#include "common/string/utf_convert.h"
#include "common/trace/trace.h"
#include "common/trace/verb_table.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "session/c2c/c2c_verb_format.h"
#include "session/wire/wire_convert.h"

namespace {

// The largest data area whose offsets and lengths fit the 16-bit
// descriptor fields.
constexpr uint32_t kDataAreaMax = 0xFFFF;

// A text and its terminator in the machine's order, as the byte swap of
// the wire conversion works on it.
using Scratch = std::array<char16_t, kC2CTextMaxChars + 2>;

}  // namespace

// Every check runs before the final copy, so a refusal leaves dest as it was. The length test also
// bounds the copy into the scratch array.
int c2cTextFromWire(const uint8_t* bytes, size_t length, qsChar* dest, size_t destChars) {
  if (length > kC2CTextMaxBytes || dest == nullptr || destChars == 0) return RC_PROTOCOL_VIOLATION;
  Scratch scratch;
  if (length != 0) std::memcpy(scratch.data(), bytes, length);
  // The byte swap takes no length, so the text needs its terminator first; zero reads the same in
  // either byte order. With 5 bytes, unit 2 holds the stray fifth byte and is overwritten here,
  // leaving two characters.
  scratch[length / 2] = 0;
  ucsFromBigEndian(scratch.data());
  const size_t n = std::char_traits<char16_t>::length(scratch.data());
  // The terminator counts: 63 characters fit a destination of 64, 64 are refused.
  if (n + 1 > destChars) return RC_PROTOCOL_VIOLATION;
  std::memcpy(dest, scratch.data(), (n + 1) * sizeof(qsChar));
  return RC_OK;
}

C2CVerbWriter::C2CVerbWriter(uint8_t* verb, uint32_t fixedLength, uint16_t version,
                             uint32_t dataStart)
    : v_(verb), fixed_(fixedLength), data_(dataStart) {
  // A descriptor in the fixed part that is not written later reads as offset 0, length 0. The data
  // area keeps whatever the buffer held.
  std::memset(v_, 0, fixed_);
  putU16BE(v_ + kC2CVersionAt, version);
}

void C2CVerbWriter::u8(uint32_t at, uint32_t value) { v_[at] = static_cast<uint8_t>(value); }
void C2CVerbWriter::u16(uint32_t at, uint32_t value) { putU16BE(v_ + at, value); }
void C2CVerbWriter::u32(uint32_t at, uint32_t value) { putU32BE(v_ + at, value); }

bool C2CVerbWriter::room(size_t length) {
  // Subtracting cannot wrap, because running_ grows only after this test and so stays within
  // 65,535. At 65,000 used, 535 more bytes pass and 536 fail. A failure sticks, so later appends
  // are refused too.
  if (failed_ || length > kDataAreaMax - running_) {
    failed_ = true;
    return false;
  }
  return true;
}

void C2CVerbWriter::text(uint32_t descAt, const qsChar* text) {
  const size_t n = text != nullptr ? std::char_traits<char16_t>::length(text) : 0;
  // The character limit is tested first because it also bounds the copy into the scratch array.
  if (n > kC2CTextMaxChars || !room(2 * n)) {
    failed_ = true;
    return;
  }
  Scratch scratch;
  if (n != 0) std::memcpy(scratch.data(), text, n * sizeof(qsChar));
  scratch[n] = 0;
  ucsToBigEndian(scratch.data());
  std::memcpy(v_ + data_ + running_, scratch.data(), 2 * n);
  // The offset is relative to the data area and must be written before running_ advances: after a
  // first text of two characters (offset 0, length 4), the next field gets offset 4.
  putU16BE(v_ + descAt, running_);
  putU16BE(v_ + descAt + 2, static_cast<uint32_t>(2 * n));
  running_ += static_cast<uint32_t>(2 * n);
}

void C2CVerbWriter::bytes(uint32_t descAt, const uint8_t* data, size_t length) {
  // Null data still gets a descriptor, with length 0.
  if (data == nullptr) length = 0;
  if (!room(length)) return;
  if (length != 0) std::memcpy(v_ + data_ + running_, data, length);
  putU16BE(v_ + descAt, running_);
  putU16BE(v_ + descAt + 2, static_cast<uint32_t>(length));
  running_ += static_cast<uint32_t>(length);
}

int C2CVerbWriter::finish(uint32_t code) { return finish(code, data_); }

int C2CVerbWriter::finish(uint32_t code, uint32_t base) {
  // Appends report nothing themselves; a failure in any of them surfaces here, so the caller must
  // check this result before sending.
  if (failed_) return RC_NAME_TOO_LONG;
  verbPutHeader(v_, code, base + running_);
  c2cDumpVerb(v_);
  return RC_OK;
}

C2CVerbReader::C2CVerbReader(const uint8_t* verb)
    : v_(verb),
      code_(verb != nullptr ? verbCode(verb) : 0),
      length_(verb != nullptr ? verbLength(verb) : 0) {}

bool C2CVerbReader::holds(uint32_t fixedLength) {
  // Set even when the answer is false. Until this call the data area counts from the verb's first
  // byte, so field, text and list depend on it.
  data_ = fixedLength;
  return v_ != nullptr && length_ >= fixedLength && length_ <= VERB_BUFFER_LEN;
}

uint16_t C2CVerbReader::u16(uint32_t at) const { return getU16BE(v_ + at); }
uint32_t C2CVerbReader::u32(uint32_t at) const { return getU32BE(v_ + at); }
uint64_t C2CVerbReader::u64(uint32_t hiAt) const { return getU64BE(v_ + hiAt); }

// The descriptor itself is read unchecked and must lie within the part confirmed by holds.
int C2CVerbReader::field(uint32_t descAt, const uint8_t** bytes, uint16_t* length) const {
  const uint16_t off = getU16BE(v_ + descAt);
  const uint16_t len = getU16BE(v_ + descAt + 2);
  *bytes = nullptr;
  *length = 0;
  // Summed in 64 bits so that it cannot wrap. With data at 20, offset 10 and length 8, the field
  // ends at 38: a 38-byte verb passes, a 37-byte one is refused.
  if (static_cast<uint64_t>(data_) + off + len > length_) {
    TRACE(TR_C2C, "Client-to-client verb %#x: field at %u (offset %u, length %u) beyond the "
                  "verb's %u bytes\n",
          code_, descAt, off, len, length_);
    return RC_PROTOCOL_VIOLATION;
  }
  *bytes = v_ + data_ + off;
  *length = len;
  return RC_OK;
}

int C2CVerbReader::text(uint32_t descAt, qsChar* dest, size_t destChars) const {
  const uint8_t* bytes = nullptr;
  uint16_t len = 0;
  int rc = field(descAt, &bytes, &len);
  if (rc == RC_OK) rc = c2cTextFromWire(bytes, len, dest, destChars);
  // A field outside the verb is traced a second time here, with length 0.
  if (rc != RC_OK)
    TRACE(TR_C2C, "Client-to-client verb %#x: text at %u refused (%u bytes for %zu characters)\n",
          code_, descAt, len, destChars);
  return rc;
}

int C2CVerbReader::list(uint32_t descAt, uint8_t* buffer, uint32_t* capacity,
                        const char* function, const char* listName) const {
  const uint8_t* bytes = nullptr;
  uint16_t len = 0;
  const int rc = field(descAt, &bytes, &len);
  if (rc != RC_OK) return rc;
  // An empty list succeeds whatever the capacity. The trace comes before *capacity is overwritten,
  // so it shows the caller's own value.
  if (len != 0 && *capacity < len) {
    TRACE(TR_C2C, "%s(): Buffer too small for %s.\nInput    length: <%d>\nRequired length: <%d>\n",
          function, listName, static_cast<int>(*capacity), static_cast<int>(len));
    *capacity = len;
    return RC_OUTPUT_TOO_LONG;
  }
  if (len != 0) std::memcpy(buffer, bytes, len);
  *capacity = len;
  return RC_OK;
}

// Keeps the pointers, not copies, so the strings must outlive the object. Without a call to exit,
// no exit line is traced.
C2CTraceScope::C2CTraceScope(const char* name, const char* enterFormat, const char* exitFormat)
    : name_(name), exitFormat_(exitFormat) {
  TRACE(TR_C2C, enterFormat, name_);
}

int C2CTraceScope::exit(int rc) const {
  TRACE(TR_C2C, exitFormat_, name_, rc);
  return rc;
}

void c2cDumpVerb(const uint8_t* verb) {
  if (TR_ON(TR_VERBDETAIL)) trPrintVerb(__FILE__, __LINE__, verb);
}

std::string c2cTraceText(const qsChar* text) {
  if (text == nullptr) return std::string();
  const size_t n = std::char_traits<char16_t>::length(text);
  // Three bytes per UTF-16 unit is the worst case; a surrogate pair takes four bytes for its two
  // units.
  std::string out(3 * n, '\0');
  const qsChar* src = text;
  uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
  utf16ToUtf8(&src, text + n, &dst, dst + out.size());
  // The conversion moved dst past the last byte written, which gives the real length.
  out.resize(static_cast<size_t>(dst - reinterpret_cast<uint8_t*>(out.data())));
  return out;
}
