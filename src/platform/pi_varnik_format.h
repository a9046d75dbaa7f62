// The records exchanged with the HSM client's plug-in (plug-in type 14,
// "VARNIKBA"). Each call of its function table takes an input record and an
// output record and answers a 16-bit rc (0 success). The records are packed,
// field after field, in the order below, with native pointer sizes; a
// plug-in built against this header relies on each position.
//
// Every output record begins with a u32 structure version that the plug-in
// sets; a version above kPiHsmStructVersion is an "uplevel" record this
// client does not read. The client clears every text field of an output
// record before the call. Texts are UTF-16, terminated, cut to the field.
//
// Initialisation (slot 0, through new_PiObj: initArg the input, secondArg
// the output):
//   in:  u32 structure version 1; u16 client version, release, level (6.1.5)
//   out: u32 structure version; u16 HSM client version, release, level;
//        u16 rc; u32 API rc; log file name (kPiHsmNameChars); log path
//        (kPiHsmPathChars); message (kPiHsmMessageChars)
// Is the stub readable (slot 2):
//   in:  u32 structure version 1; ptr stub's full name; ptr volume name
//   out: u32 structure version; u32 readable (1 yes); u16 rc; u32 API rc;
//        message
// Clean up the calling thread's context (slot 4):
//   in:  u32 structure version 1
//   out: u32 structure version; u16 rc; u32 API rc; message
// Retrieve a stub's contents into a file (slot 5), never recalling the stub:
//   in:  u32 structure version 1; ptr stub's full name; ptr target file name
//   out: u32 structure version (preset to 1); u16 rc; u32 API rc; message
//
// Names are the client's Windows names. Wide fields may lie at odd offsets:
// read and write them with piWideField and piSetWideField (pi_format.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/util/rc.h"
#include "platform/pi_format.h"

inline constexpr uint32_t kPiHsmStructVersion = 1;
// The client version the initialisation input carries.
inline constexpr uint16_t kPiHsmClientVersion = 6;
inline constexpr uint16_t kPiHsmClientRelease = 1;
inline constexpr uint16_t kPiHsmClientLevel = 5;
// Lengths of the output texts, in UTF-16 units with the terminator; ours to
// choose, fixed here once for plug-ins built against this header.
inline constexpr size_t kPiHsmNameChars = 256;
inline constexpr size_t kPiHsmPathChars = 1024;
inline constexpr size_t kPiHsmMessageChars = 1024;
// The capability mask a usable plug-in covers.
inline constexpr uint32_t kPiHsmCapabilities = 7;

// Slots of the type-14 function table (pi_registry.cpp binds them by name:
// piHsmBaInit, piTerminate, piIsStubReadable, piRegister, piCleanUpThread,
// piRetrieveFile).
enum : int {
  PI_HSM_SLOT_INIT = 0,
  PI_HSM_SLOT_TERMINATE = 1,
  PI_HSM_SLOT_IS_STUB_READABLE = 2,
  PI_HSM_SLOT_REGISTER = 3,
  PI_HSM_SLOT_CLEANUP_THREAD = 4,
  PI_HSM_SLOT_RETRIEVE_FILE = 5,
};

#pragma pack(push, 1)

struct piHsmInitIn {
  uint32_t stVersion;
  uint16_t version;
  uint16_t release;
  uint16_t level;
};

struct piHsmInitOut {
  uint32_t stVersion;
  uint16_t hsmVersion;
  uint16_t hsmRelease;
  uint16_t hsmLevel;
  uint16_t rc;
  uint32_t apiRc;
  char16_t logFileName[kPiHsmNameChars];
  char16_t logPath[kPiHsmPathChars];
  char16_t message[kPiHsmMessageChars];
};

struct piHsmStubIn {
  uint32_t stVersion;
  const char16_t* stubName;
  const char16_t* volume;
};

struct piHsmReadableOut {
  uint32_t stVersion;
  uint32_t readable;
  uint16_t rc;
  uint32_t apiRc;
  char16_t message[kPiHsmMessageChars];
};

struct piHsmThreadIn {
  uint32_t stVersion;
};

// The output of the clean-up and retrieve calls.
struct piHsmStatusOut {
  uint32_t stVersion;
  uint16_t rc;
  uint32_t apiRc;
  char16_t message[kPiHsmMessageChars];
};

struct piHsmRetrieveIn {
  uint32_t stVersion;
  const char16_t* stubName;
  const char16_t* targetName;
};

#pragma pack(pop)

static_assert(sizeof(piHsmInitIn) == 10);
static_assert(offsetof(piHsmInitOut, apiRc) == 12);
static_assert(offsetof(piHsmInitOut, logFileName) == 16);
static_assert(offsetof(piHsmReadableOut, message) == 14);
static_assert(offsetof(piHsmStatusOut, message) == 10);

// Slots 2, 4 and 5.
using piHsmCallFn = int16_t (*)(void* in, void* out);
