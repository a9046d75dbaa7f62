// Communication settings: what setCommInfo copies from the option block into
// a communication object's 516-byte method-private area before the object
// is loaded or opened, and the setting kinds of commSetOptVal and
// commGetOptVal.
//
// The private area lives in process memory only (never stored or sent):
// numbers are in the processor's order, texts as noted. Layouts by method
// (byte offsets):
//
// TCP/IP and TCP/IP v6 (1 and 6):
//     0   4  server port     TCPPORT, or the storage agent's port when above 0
//     4   4  client port     TCPCLIENTPORT
//     8  65  client address  TCPCLIENTADDRESS, multibyte, terminated
//    73   8  ICSS name       ICSSNAME, multibyte, not terminated
//    81  65  server address  TCPSERVERADDRESS, or the agent's address, multibyte
//   146   4  window size     TCPWINDOWSIZE
//   154   4  buffer size     TCPBUFFSIZE
//   158   4  debug switch    TCPDEBUG
//   162   4  no-delay switch TCPNODELAY
// Named pipe (2):
//     0   4  quiet flag      1: a missing pipe is traced, not logged
//     4 512  pipe name       NAMEDPIPENAME, 256 wide characters
// Shared memory (3):
//     0  64  queue name      SHMQUEUENAME, 32 wide characters
//    64   4  port            SHMPORT
//    (the session's persistent-connection flag: CommObj::persistentFlag)
// In-process channel (5):
//     0 128  mode name       64 wide characters ("VS_LANFreeMode" unless
//                            another mode is named)
#pragma once

#include <cstddef>
#include <cstdint>

#include "comm/core/comm_obj.h"
#include "common/string/qschar.h"

struct optStruct;

enum : size_t {
  COMM_TCP_SERVER_PORT = 0,
  COMM_TCP_CLIENT_PORT = 4,
  COMM_TCP_CLIENT_ADDR = 8,
  COMM_TCP_ICSS_NAME = 73,
  COMM_TCP_SERVER_ADDR = 81,
  COMM_TCP_WINDOW_SIZE = 146,
  COMM_TCP_BUFF_SIZE = 154,
  COMM_TCP_DEBUG = 158,
  COMM_TCP_NODELAY = 162,
  COMM_TCP_ADDR_BYTES = 65,   // 64 and a terminator
  COMM_TCP_ICSS_BYTES = 8,

  COMM_NP_QUIET = 0,
  COMM_NP_NAME = 4,
  COMM_NP_NAME_CHARS = 256,

  COMM_SHM_QUEUE = 0,
  COMM_SHM_QUEUE_CHARS = 32,
  COMM_SHM_PORT = 64,

  COMM_VS_MODE = 0,
  COMM_VS_MODE_CHARS = 64,
};

// Setting kinds of commSetOptVal / commGetOptVal, by method.
enum : int {
  COMM_TCP_OPT_SERVER_PORT = 0,
  COMM_TCP_OPT_CLIENT_PORT = 1,
  COMM_TCP_OPT_WINDOW_SIZE = 2,
  COMM_TCP_OPT_DEBUG = 3,
  COMM_TCP_OPT_NODELAY = 4,
  COMM_TCP_OPT_BUFF_SIZE = 5,
  COMM_TCP_OPT_ICSS_NAME = 6,    // 8 bytes as two 32-bit words
  COMM_TCP_OPT_SERVER_ADDR = 7,  // 64 bytes and a terminator
  COMM_TCP_OPT_CLIENT_ADDR = 8,
  COMM_NP_OPT_NAME = 0,          // multibyte on the caller's side
  COMM_SHM_OPT_QUEUE = 0,        // multibyte on the caller's side
  COMM_SHM_OPT_PORT = 1,
  COMM_VS_OPT_MODE = 0,          // multibyte on the caller's side
};

// The longest a connection waits on its peer, to receive or to hand it
// data, before it gives the connection up: the POLLTIMEOUT test flag's
// seconds when it is 1 or more, else kCommPeerSilenceSeconds. A server may
// stay silent a long while for good reason (it mounts a volume for a
// restore, it commits a large transaction), so the default is generous; a
// dead host or a broken network is found sooner by the TCP keepalive.
constexpr int64_t kCommPeerSilenceSeconds = 3600;
int64_t commPeerSilenceSeconds();

// The in-process mode names.
extern const qsChar kVsLanFreeMode[];   // "VS_LANFreeMode"
extern const qsChar kVsObjectSetMode[]; // "VS_ObjectSetMode"
extern const qsChar kVsZrmMode[];       // "VS_ZRMMode"

// Stores the shared-memory pool flag, the pool buffer count, the held-buffer
// slot and the TLS flag in the object, then fills the private area of the
// method from the options (agentAddress and agentPort, when given, stand in
// for the server's; persistentFlag is kept in the object for shared
// memory; modeName replaces "VS_LANFreeMode" for the in-process channel).
// 0, or 156 for a method other than 1, 2, 3, 5 and 6 (only the four values
// are stored).
[[nodiscard]] int setCommInfo(CommObj* obj, const optStruct* options, uint16_t method,
                              int32_t tlsFlag, const qsChar* agentAddress, int32_t agentPort,
                              uint8_t poolBufferCount, int32_t shmPoolFlag,
                              uint8_t** heldBufferSlot, int32_t* persistentFlag,
                              const qsChar* modeName);

// The setting kinds of the methods' commSetOptVal/commGetOptVal over the
// private area of the object's method (obj->method). value points to a
// record whose first 32-bit word carries a number, or whose first bytes
// carry a multibyte text (addresses: 64 bytes and a terminator; converted
// names: their capacity in characters). A handled kind answers 1, any other
// 0. Methods put these in their tables.
int commPrivSetOpt(CommObj* obj, int kind, void* value);
int commPrivGetOpt(CommObj* obj, int kind, void* value);

// Number and text fields of the private area.
int32_t commPrivGetI32(const CommObj* obj, size_t offset);
void commPrivSetI32(CommObj* obj, size_t offset, int32_t value);
// A wide text of `chars` characters (terminator included) at offset.
void commPrivGetWide(const CommObj* obj, size_t offset, size_t chars, qsChar* out);
void commPrivSetWide(CommObj* obj, size_t offset, size_t chars, const qsChar* text);
