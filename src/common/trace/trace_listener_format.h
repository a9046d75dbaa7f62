// The verbs of the trace-control pipes, byte by byte. All numbers are
// big-endian. Every verb starts with the extended verb header:
//
//   0  2  header length, 12
//   2  1  verb type, 8 (extended)
//   3  1  magic 0xA5
//   4  4  verb code
//   8  4  total length of the verb, header included
//
// A text field is a pair of u16 values, offset and length, into the
// variable area that follows the verb's fixed part.
//
// ClientTraceSignOn (controller to client), fixed part 50:
//   12 u16 verbVersion; 14 u8 charSet; 15 7 requesterDateTime (qsDate);
//   22 text requesterType; 26 u16 requesterVer; 28 u16 requesterRel;
//   30 u16 requesterLev; 32 u16 requesterSubLev; 34 16 funcMap;
//   50 variable area: the requester type as a zero-terminated text.
// ClientTraceSignOnResp (client to controller), fixed part 55:
//   12 u16 verbVersion 1; 14 u8 resp (0 success, 12 refused);
//   15 text msg (offset: behind the type text; length 0 when none);
//   19 u8 charSet 21; 20 7 targetDateTime (qsDate); 27 text targetType
//   (offset 0); 31 u16 targetVer 6; 33 u16 targetRel 1; 35 u16 targetLev 5;
//   37 u16 targetSubLev 0; 39 16 funcMap, zero; 55 variable area: type
//   text, message text, one zero byte. Total 56 + both lengths.
// ClientTraceEnableCmd and ClientTraceQueryCmd (controller to client),
//   fixed part 50: 12 u16 verbVersion; 14 text traceSettings / statQuery;
//   50 variable area: zero-terminated strings one after another from the
//   field's offset, ended by an empty one (length 0: no strings).
// ClientTraceDisableCmd, fixed part 46: 12 u16 verbVersion.
// ClientTraceCmdResp (client to controller), fixed part 64:
//   12 u16 verbVersion 1; 14 u8 resp (0, 8 warning, 12 error);
//   15 u32 traceMax 0; 19 u32 traceSegSize 0; 23 u8 traceEnabled 0;
//   24 text traceFileName, empty; 28 text msg (offset 0); 64 the response
//   text. Always sent as a zero-filled block of 1,048,576 bytes whose total
//   length says 1,048,576.
// ClientTraceShutdown, 46 bytes: 12 u16 verbVersion 1, the rest zero.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t TL_HEADER_LEN = 12;
inline constexpr uint8_t TL_VERB_TYPE_EXTENDED = 8;
inline constexpr uint8_t TL_MAGIC = 0xA5;
// Verbs longer than the receive buffer (and the response block) are refused.
inline constexpr uint32_t TL_MAX_VERB = 1048576;
inline constexpr size_t TL_MAX_RESPONSE_TEXT = 65535;

enum : uint32_t {
  ClientTraceEnableCmd = 0x60000,
  ClientTraceDisableCmd = 0x60100,
  ClientTraceQueryCmd = 0x60200,
  ClientTraceCmdResp = 0x60300,
  ClientTraceSignOn = 0x60400,
  ClientTraceSignOnResp = 0x60500,
  ClientTraceShutdown = 0x60600,
};

// Header fields.
inline constexpr size_t TL_OFF_HEADER_LEN = 0;
inline constexpr size_t TL_OFF_TYPE = 2;
inline constexpr size_t TL_OFF_MAGIC = 3;
inline constexpr size_t TL_OFF_CODE = 4;
inline constexpr size_t TL_OFF_TOTAL = 8;
inline constexpr size_t TL_OFF_VERB_VERSION = 12;

// ClientTraceSignOn.
inline constexpr size_t TL_SO_FIXED = 50;
inline constexpr size_t TL_SO_CHARSET = 14;
inline constexpr size_t TL_SO_DATE = 15;
inline constexpr size_t TL_SO_TYPE = 22;
inline constexpr size_t TL_SO_VER = 26;
inline constexpr size_t TL_SO_REL = 28;
inline constexpr size_t TL_SO_LEV = 30;
inline constexpr size_t TL_SO_SUBLEV = 32;
inline constexpr size_t TL_SO_FUNCMAP = 34;

// ClientTraceSignOnResp.
inline constexpr size_t TL_SOR_FIXED = 55;
inline constexpr size_t TL_SOR_RESP = 14;
inline constexpr size_t TL_SOR_MSG = 15;
inline constexpr size_t TL_SOR_CHARSET = 19;
inline constexpr size_t TL_SOR_DATE = 20;
inline constexpr size_t TL_SOR_TYPE = 27;
inline constexpr size_t TL_SOR_VER = 31;
inline constexpr size_t TL_SOR_REL = 33;
inline constexpr size_t TL_SOR_LEV = 35;
inline constexpr size_t TL_SOR_SUBLEV = 37;
inline constexpr size_t TL_SOR_FUNCMAP = 39;
inline constexpr uint8_t TL_SOR_CHARSET_VALUE = 21;

// ClientTraceEnableCmd, ClientTraceQueryCmd, ClientTraceDisableCmd.
inline constexpr size_t TL_CMD_FIXED = 50;
inline constexpr size_t TL_CMD_STRINGS = 14;
inline constexpr size_t TL_DISABLE_FIXED = 46;

// ClientTraceCmdResp.
inline constexpr size_t TL_CR_FIXED = 64;
inline constexpr size_t TL_CR_RESP = 14;
inline constexpr size_t TL_CR_TRACEMAX = 15;
inline constexpr size_t TL_CR_SEGSIZE = 19;
inline constexpr size_t TL_CR_ENABLED = 23;
inline constexpr size_t TL_CR_FILENAME = 24;
inline constexpr size_t TL_CR_MSG = 28;

inline constexpr size_t TL_SHUTDOWN_LEN = 46;
