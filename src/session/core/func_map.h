// Function maps: the 128-bit maps in which client and server (and a storage
// agent) tell each other at sign-on which protocol functions they support.
//
// Bit k lives in byte k / 8 under the mask 0x80 >> (k % 8): the most
// significant bit of byte 0 is bit 0. The same layout travels in the
// funcMap fields of SignOn, IdentifyResp and SAIdentifyResp.
//
// Every optional protocol path tests a bit of the server's map first
// (sessTestFuncMap); a missing function becomes a down-level return code,
// 994 to 998, reported by sessReportDownlevel. The maps are written while
// signing on and read afterwards without a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

struct Sess;

// Server function bits the session layer itself tests.
enum : int {
  FUNC_EXTENDED_DATA = 5,        // verbs above 32 KB
  FUNC_ENHANCED_SIGNON = 6,
  FUNC_USERID_SIGNON = 10,       // server version 3.5
  FUNC_MF_FILENAME = 11,
  FUNC_UTF8_TAGGED = 19,
  FUNC_SERVER_42 = 21,
  FUNC_CRC = 23,                 // server version 5.1
  FUNC_ENHANCED2_SIGNON = 26,
  FUNC_NIMBRA_CLIENT = 27,
  FUNC_RETENTION_PROTECTION = 31,
  FUNC_PROXY_NODE = 33,
  FUNC_NIMBRA_SERVER = 36,
  FUNC_NIMBRA_UPGRADED = 39,
};

// Outcome kinds of sessTestFuncMap (session attribute downlevelKind).
enum : uint8_t {
  DOWNLEVEL_SERVER_HAS = 0,      // not LAN-free
  DOWNLEVEL_BOTH_HAVE = 1,
  DOWNLEVEL_SERVER_LACKS = 2,
  DOWNLEVEL_AGENT_LACKS = 3,
  DOWNLEVEL_NEITHER = 4,
};

// Buffer size of sessReportDownlevel's name text.
constexpr size_t FUNC_NAME_BUFFER_CHARS = 8960;

// The pure map operations (bit 0..127; others read as 0 and change nothing).
int funcMapTest(const uint8_t map[16], int bit);
void funcMapSet(uint8_t map[16], int bit);
void funcMapClear(uint8_t map[16], int bit);

// The client's map at construction: the 29 bits, then the clearing rules of
// DISABLEUNICODEFLAG, ENABLEARCHIVERETENTIONPROTECTION and
// ENABLESPMRETENTIONPROTECTION; bits 26 and 27 clear until sessInit.
void sessInitClientFuncMap(Sess* sess);

// 1 when the function is available, else 0; records the outcome kind.
int sessTestFuncMap(Sess* sess, int bit);
int sessIsUtf8Tagged(Sess* sess);
int sessTestClientFuncMap(const Sess* sess, int bit);
void sessClearClientFuncBit(Sess* sess, int bit);
void sessSetServerFuncMap(Sess* sess, const uint8_t* map);
void sessSetAgentFuncMap(Sess* sess, const uint8_t* map);
// The bit's name ("<unknown>" for an unnamed bit) into buffer, at most
// chars characters with the terminator.
void sessFuncMapName(const Sess* sess, int bit, qsChar* buffer, size_t chars);
// Kind 0: 994; 1: 995; 2, 3, 4: messages 1978, 1979 or 1980, the function's
// name, message 1981 with both levels, and 996, 997 or 998; other kinds: 0.
int sessReportDownlevel(Sess* sess, int kind, int bit);
