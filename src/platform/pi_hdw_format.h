// The records shared with a hardware snapshot plug-in (type 13): the
// hardware snapshot object (diskmap/hdw_object.h), which plug-ins also reach
// through the client utility facade's slots 78 to 83, and the request and
// reply blocks handed to the plug-in's open, close, status and perform-action
// entries.
//
// Every position below is the one of the 32-bit layout. A pointer keeps its
// place with the native pointer size, so each position after a pointer moves
// by kPiPointerGrowth (pi_format.h); hdwPos() turns a 32-bit position into
// the native one from the record's list of pointer positions. Multi-byte
// fields hold the processor's byte order and may lie at any alignment: read
// and write them with hdwGet / hdwPut. Texts are zero-terminated within
// their capacity, wide unless said otherwise; blocks are zero-filled before
// use, and every request begins with a u16 1.
//
// Hardware snapshot object, 306 bytes (32-bit):
//   0 ptr plug-in object  4 int handle  8 int last return code  12 ptr
//   message (wide, owned)  16 4 x u16 plug-in version  24 ptr client utility
//   facade  28 2 x u16 open information  32 int action type  36 8 unused
//   44..247 action area (pointers at 48 volume list, 62 pair node, 82 status
//   list)  248 ptr volume name  252 2 x u32 objects changed (low first)
//   260 int  264 int  268 u16 storage type  270 ptr primary server  274 ptr
//   secondary server  278 ptr port (text)  282 int timeout  286 int copy rate
//   290 ptr user name  294 ptr password  298 ptr installation directory
//   302 ptr Java directory.
// Initialisation request, 8,464 bytes: u16 1, u16 6, u16 1, u16 5; 8 trace
//   file name (multibyte, 8,448 bytes); 8,456 int option; 8,460 ptr facade.
//   Reply, 4,628 bytes: 2 int plug-in handle.
// Open request, 11,306 bytes: 0 u16 1; 2 int handle; 6 ptr facade; 10 u16
//   storage type; 12 user (257 chars); 526 password (257); 1,040 primary
//   (1,025); 3,090 secondary (1,025); 5,140 port (1,025); 7,190 installation
//   directory (1,025); 9,240 Java directory (1,025); 11,290 int timeout;
//   11,294 int copy rate. Reply, 8,202 bytes: 0 u16 1; 2, 4 u16 open
//   information; 6 int return code; 10 message (4,096 chars).
// Close request, 8 bytes: u16 1, int handle. Reply, 8,198 bytes: 2 int
//   return code; 6 message.
// Status request, 12 bytes: u16 1, int handle, ptr volume name. Reply, 8,206
//   bytes: 2 int return code; 6 message; 8,198 and 8,202 changed objects,
//   low then high.
// Perform-action request, 129 bytes: 0 u16 1; 2 int handle; 10 int action
//   type; parameters by the action map (pointers at 18 and 32). Reply, 8,339
//   bytes: 0 u16 1; 6 int return code; 10 message; results by the action map
//   (a pointer at 8,202).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/pi_format.h"

// The native position of a 32-bit position, given the record's pointer
// positions (32-bit, ascending).
template <size_t N>
constexpr size_t hdwPos(size_t pos32, const uint16_t (&pointers32)[N]) {
  size_t grown = 0;
  for (size_t i = 0; i < N; ++i)
    if (pointers32[i] < pos32) grown += kPiPointerGrowth;
  return pos32 + grown;
}
constexpr size_t hdwPos(size_t pos32) { return pos32; }

template <typename T>
inline T hdwGet(const void* base, size_t pos) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(base) + pos, sizeof(T));
  return v;
}
template <typename T>
inline void hdwPut(void* base, size_t pos, T v) {
  std::memcpy(static_cast<unsigned char*>(base) + pos, &v, sizeof(T));
}

// Pointer positions of each record (32-bit layout).
inline constexpr uint16_t kHdwObjectPointers[] = {0, 12, 24, 48, 62, 82, 248, 270,
                                                  274, 278, 290, 294, 298, 302};
inline constexpr uint16_t kHdwInitRequestPointers[] = {8460};
inline constexpr uint16_t kHdwOpenRequestPointers[] = {6};
inline constexpr uint16_t kHdwStatusRequestPointers[] = {8};
inline constexpr uint16_t kHdwActionRequestPointers[] = {18, 32};
inline constexpr uint16_t kHdwActionReplyPointers[] = {8202};
inline constexpr uint16_t kHdwNoPointers[] = {0xFFFF};

// Native sizes.
inline constexpr size_t kHdwObjectSize = hdwPos(306, kHdwObjectPointers);
inline constexpr size_t kHdwInitRequestSize = hdwPos(8464, kHdwInitRequestPointers);
inline constexpr size_t kHdwInitReplySize = 4628;
inline constexpr size_t kHdwOpenRequestSize = hdwPos(11306, kHdwOpenRequestPointers);
inline constexpr size_t kHdwOpenReplySize = 8202;
inline constexpr size_t kHdwCloseRequestSize = 8;
inline constexpr size_t kHdwCloseReplySize = 8198;
inline constexpr size_t kHdwStatusRequestSize = hdwPos(12, kHdwStatusRequestPointers);
inline constexpr size_t kHdwStatusReplySize = 8206;
inline constexpr size_t kHdwActionRequestSize = hdwPos(129, kHdwActionRequestPointers);
inline constexpr size_t kHdwActionReplySize = hdwPos(8339, kHdwActionReplyPointers);

// Positions of the object's fields (32-bit) used by name.
enum : uint16_t {
  HDW_OBJ_PIOBJ = 0,
  HDW_OBJ_HANDLE = 4,
  HDW_OBJ_RC = 8,
  HDW_OBJ_MESSAGE = 12,
  HDW_OBJ_VERSION = 16,
  HDW_OBJ_CLIENT_UTIL = 24,
  HDW_OBJ_OPEN_INFO = 28,
  HDW_OBJ_ACTION_TYPE = 32,
  HDW_OBJ_VOLUME_LIST = 48,
  HDW_OBJ_STATUS_MODE = 52,
  HDW_OBJ_PAIR_NODE = 62,
  HDW_OBJ_STATUS_LIST = 82,
  HDW_OBJ_VOLUME_STATUS = 86,
  HDW_OBJ_PAIR_USABLE = 94,
  HDW_OBJ_VOLUME_NAME = 248,
  HDW_OBJ_OBJECTS_CHANGED = 252,
  HDW_OBJ_STORAGE_TYPE = 268,
  HDW_OBJ_PRIMARY = 270,
  HDW_OBJ_SECONDARY = 274,
  HDW_OBJ_PORT = 278,
  HDW_OBJ_TIMEOUT = 282,
  HDW_OBJ_COPY_RATE = 286,
  HDW_OBJ_USER = 290,
  HDW_OBJ_PASSWORD = 294,
  HDW_OBJ_INSTALL_DIR = 298,
  HDW_OBJ_JAVA_DIR = 302,
};

// Open request and the common reply positions (32-bit).
enum : uint16_t {
  HDW_OPEN_HANDLE = 2, HDW_OPEN_UTIL = 6, HDW_OPEN_STORAGE = 10, HDW_OPEN_USER = 12,
  HDW_OPEN_PASSWORD = 526, HDW_OPEN_PRIMARY = 1040, HDW_OPEN_SECONDARY = 3090,
  HDW_OPEN_PORT = 5140, HDW_OPEN_INSTALL = 7190, HDW_OPEN_JAVA = 9240, HDW_OPEN_TIMEOUT = 11290,
  HDW_OPEN_RATE = 11294,
};
inline constexpr size_t kHdwUserChars = 257;
inline constexpr size_t kHdwServerChars = 1025;
inline constexpr size_t kHdwMessageChars = 4096;
inline constexpr size_t kHdwTraceNameBytes = 8448;

// Action types the repository uses by name.
enum : int32_t {
  HDW_ACTION_LIST_STATUS = 1,
  HDW_ACTION_VOLUME_STATUS = 4,
  HDW_ACTION_CHECK_PAIR = 8,
  HDW_ACTION_LIST_PROPERTIES = 10,
};
// Reply codes of perform action that still count as done.
inline constexpr int32_t kHdwAcceptedRcs[] = {6116, 6117, 6132};

// The plug-in's entries, in the registry's slots 2 to 5. Each answers a
// 16-bit code of its own; the outcome is the reply's return code.
enum : int { HDW_SLOT_OPEN = 2, HDW_SLOT_CLOSE = 3, HDW_SLOT_STATUS = 4, HDW_SLOT_ACTION = 5 };
extern "C" {
using piHdwCallFn = int16_t (*)(void* request, void* reply);
}
