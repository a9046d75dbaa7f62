// Layout of a message repository file ("qscenu.txt" and its translations).
//
// The file is addressed in records of 64 bytes, record 0 first; every
// multi-byte number is big-endian. The reader (msg_repository.cpp) and the
// build-time compiler (tools/msgcompile) share this description.
//
// Control record (record 0):
//   0   4  magic 63 55 41 26
//   4  16  four u32, not used by the client
//   20  1  default DATEFORMAT code of the repository's language
//   21  1  default TIMEFORMAT code
//   22  1  default NUMBERFORMAT code
//   23  4  u32, not used
//   27  4  message prefix, NUL-terminated ("ZUB")
//   31 32  NUL-terminated text, not used
//   63  1  not used
//
// Index: records 1 .. K. The entry of message n (n >= 1) is a u16 at byte
// IndexEntryOffset(n); it holds the 1-based record number of the message's
// first segment, 0 when the repository has no message n. Message records
// follow the last index record.
//
// Message: segments back to back from byte 64 * (record - 1). A segment is
// a u16 header (bit 15 more segments follow, bits 14-11 severity, bits 10-8
// response length R, bits 7-0 text length L), R response bytes, L text bytes.
// The text is the concatenation; the severity and response are the last ones
// given.
//
// Body (the concatenated text), first byte the kind:
//   kind 1: the rest is a printf format applied to the caller's arguments.
//   kind 0: typed inserts:
//     [0]=0 [1]=unused [2..4]=24-bit wide mask (bit i: slot i is wide)
//     [5]=n slots (<= 24), n order bytes (k-th caller insert fills slot),
//     n descriptors {extra ints s (0..2), type t, NUL-terminated spec <= 9},
//     n + 1 NUL-terminated text pieces.
#pragma once

#include <cstdint>
#include <cstring>

namespace msgrepo {

constexpr uint32_t kRecordSize = 64;
constexpr uint8_t kMagic[4] = {0x63, 0x55, 0x41, 0x26};
constexpr uint32_t kMagicValue = 0x63554126;

// Control record offsets.
constexpr uint32_t kCtlDateFormat = 20;
constexpr uint32_t kCtlTimeFormat = 21;
constexpr uint32_t kCtlNumberFormat = 22;
constexpr uint32_t kCtlPrefix = 27;
constexpr uint32_t kCtlPrefixSize = 4;
constexpr uint32_t kCtlText = 31;
constexpr uint32_t kCtlTextSize = 32;

constexpr uint32_t kEntriesPerIndexRecord = 32;

// Byte offset of message n's index entry (n >= 1).
constexpr uint64_t IndexEntryOffset(uint32_t n) {
  return uint64_t{kRecordSize} * (1 + (n - 1) / kEntriesPerIndexRecord) +
         2 * ((n - 1) % kEntriesPerIndexRecord);
}

// Number of index records that cover messages 1 .. highest.
constexpr uint32_t IndexRecordCount(uint32_t highest) {
  return highest == 0 ? 0 : (highest - 1) / kEntriesPerIndexRecord + 1;
}

// Segment header fields.
constexpr uint16_t kSegMore = 0x8000;
constexpr int kSegSeverityShift = 11;
constexpr uint16_t kSegSeverityMask = 0x0F;
constexpr int kSegResponseShift = 8;
constexpr uint16_t kSegResponseMask = 0x07;
constexpr uint16_t kSegTextMask = 0xFF;
constexpr uint32_t kSegMaxText = 255;
constexpr uint32_t kSegMaxResponse = 7;

constexpr uint16_t SegmentHeader(bool more, unsigned severity,
                                 unsigned respLen, unsigned textLen) {
  return static_cast<uint16_t>((more ? kSegMore : 0) |
                               ((severity & kSegSeverityMask) << kSegSeverityShift) |
                               ((respLen & kSegResponseMask) << kSegResponseShift) |
                               (textLen & kSegTextMask));
}

// Body kinds and limits.
constexpr uint8_t kBodyTyped = 0;
constexpr uint8_t kBodyPrintf = 1;
constexpr uint32_t kMaxSlots = 24;
constexpr uint32_t kMaxSpecLength = 9;  // characters, NUL not counted

// The conversions a kind-1 (printf) body may hold, the formatter and the
// compiler alike: flags "-+ #0'", a width and a precision of digits or "*",
// a length modifier hh h l ll j z t on d i o u x X (l also on the floating
// conversions), and one of d i o u x X e E f F g G a A c s p, or "%%".
// Everything else is refused: %n writes through an argument; %S, %C, %ls
// and %lc are glibc's wide conversions, whose wchar_t is not the client's
// character; %N$ places, L, q and unknown letters would read the argument
// list differently from the insert encoder.
inline bool RawFormatIsSafe(const char* f) {
  auto digits = [](const char*& p) {
    while (*p >= '0' && *p <= '9') ++p;
  };
  for (const char* p = f; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) ++p;
    if (*p == '*') ++p; else digits(p);
    if (*p == '.') {
      ++p;
      if (*p == '*') ++p; else digits(p);
    }
    int length = 0;  // 0 none, 1 l, 2 any other
    if (*p == 'h') {
      length = 2;
      if (*++p == 'h') ++p;
    } else if (*p == 'l') {
      length = 1;
      if (*++p == 'l') {
        length = 2;
        ++p;
      }
    } else if (*p == 'j' || *p == 'z' || *p == 't') {
      length = 2;
      ++p;
    }
    if (*p == '\0') return false;
    if (std::strchr("diouxX", *p) != nullptr) continue;
    if (std::strchr("eEfFgGaA", *p) != nullptr && length < 2) continue;
    if (std::strchr("csp", *p) != nullptr && length == 0) continue;
    return false;
  }
  return true;
}

// Slot value types.
constexpr uint8_t kTypeString = 0;
constexpr uint8_t kTypeInt = 1;
constexpr uint8_t kTypeInt2 = 2;
constexpr uint8_t kTypeDouble = 3;

// Severities and their letters, severity 0 first.
constexpr char kSeverityLetters[] = "ZTRKIWESL";
constexpr unsigned kSeverityCount = 9;
// Letter of a severity; the unassigned severities 9-15 (a damaged or
// foreign repository) show '?'.
constexpr char kUnassignedSeverityLetter = '?';
constexpr char SeverityLetter(unsigned severity) {
  return severity < kSeverityCount ? kSeverityLetters[severity] : kUnassignedSeverityLetter;
}

// Messages of these severities carry the "ZUB0102W " prefix.
constexpr bool SeverityHasPrefix(unsigned severity) {
  return severity > 2 && severity != 8;
}
constexpr uint32_t kPrefixLength = 9;

}  // namespace msgrepo
