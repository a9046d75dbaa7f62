// The plug-in registry: at client start it finds the plug-in libraries
// ("pi*.so") in the installation's plug-in directory, asks each through its
// export "piQueryApp" what it is, binds the entry points of its type and
// gives it a handle (1313, 1314, ... in discovery order). Code that needs an
// optional function looks plug-ins up by type and capability and creates a
// plug-in object (new_PiObj), which initialises the plug-in and carries a
// copy of its description and entry points.
//
// Libraries are loaded only from the client directory's "plugins" folder
// (psGetClientDir), never from the current directory; the folder and each
// library must be owned by root or by the user the client runs as and be
// writable by nobody else, or they are passed over (traced). Records are in
// pi_format.h. Before it loads them the loader sets up the HSM client's
// binding (pi_varnik_ba.h), and ends it at PiTerminateAll.
//
// The registry is built and freed on the initialising thread; look-ups take
// no lock; a plug-in's initialisation runs under the registry mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "platform/pi_format.h"
#include "platform/ps_thread.h"

// Plug-in types.
enum : uint8_t {
  PI_TYPE_ENCRYPTION = 4,
  PI_TYPE_IMAGE = 5,
  PI_TYPE_NAS = 8,
  PI_TYPE_SNAPSHOT = 9,
  PI_TYPE_TALV = 11,
  PI_TYPE_RLX = 12,
  PI_TYPE_HDW = 13,
  PI_TYPE_HSM = 14,
};

inline constexpr uint32_t PI_REGISTRY_MAGIC = 0x616C7554;  // "Tula"
inline constexpr uint16_t PI_FIRST_HANDLE = 1313;
inline constexpr uint8_t PI_STATE_READY = 1;
inline constexpr uint8_t PI_STATE_TERMINATING = 2;

// Discovery status bits (the function-map block's status word).
inline constexpr uint32_t PI_STATUS_DIRS = 0x00010000;
inline constexpr uint32_t PI_STATUS_DIRS_FAILED = 0xC2010000;
inline constexpr uint32_t PI_STATUS_FILES = 0x00020000;
inline constexpr uint32_t PI_STATUS_FILES_FAILED = 0xC2020000;
inline constexpr uint32_t PI_STATUS_NO_FILE = 0xC1000000;

struct PiFunctionMapBlock {
  uint32_t status;
  uint8_t bits[32];  // by plug-in type: the server function-map bit, 255 none
};

struct PiEntry {
  uint16_t handle;
  void* module;
  piQueryAppFn queryApp;
  piAppInfo* info;
  void** functions;  // kPiFunctionSlots entries
  int loaded;        // 1 while a plug-in object of it is initialised
  PiEntry* next;
};

struct PiRegistry {
  uint32_t magic;
  uint8_t state;
  PiEntry* entries;
  PiFunctionMapBlock* functionMap;
  psMutex mutex;
};

struct PiObj {
  piAppInfo info;
  void* functions[kPiFunctionSlots];
};

// Builds the registry once per process (a second call does nothing).
void PiLoadPlugins();
// Ends every initialised plug-in (slot 1), frees the registry; the libraries
// stay loaded. The result of destroying the mutex; 0 without a registry.
int PiTerminateAll();
// The registry; null before PiLoadPlugins and after PiTerminateAll.
PiRegistry* PiGetRegistry();

// Handles of the registered plug-ins whose type matches (0: any) and whose
// capability mask holds every bit of `capabilities`, in discovery order;
// `handles` has room for every registered plug-in. The count stored; 0 for
// an invalid or terminating registry.
int PiGetHandlesByType(const PiRegistry* reg, uint32_t capabilities, uint8_t type,
                       uint16_t* handles);
// 1 with the description copied whole; 0 for handle 0, an unknown handle or
// an invalid registry.
int PiGetAppInfo(const PiRegistry* reg, uint16_t handle, piAppInfo* dest);
// Copies the 32 function-map entries and stores 32 in *count; *count 0 for
// an invalid registry.
void PiGetFunctionMapBits(const PiRegistry* reg, uint8_t* dest, int* count);
// 1 when a plug-in of the type is registered (types 5, 8 and 9 also need
// Windows 2000 or later).
int PiIsTypeAvailable(uint8_t type);
// 1 on Windows 2000 or later when types 5 and 9 are both available.
int psImageSnapshotAvailable();

// A new plug-in object, or null with *rc 4001, 4004, 4005, 102 or the
// plug-in's own initialisation code. rc may be null.
PiObj* new_PiObj(PiRegistry* reg, uint16_t handle, void* initArg, void* secondArg, int* rc);
void delete_PiObj(PiObj* obj);
// 0 without an initialisation entry; 4005 for a type that makes no objects;
// else slot 0's result (16-bit, sign-extended).
int PiInitPlugin(void* initArg, void* secondArg, void** functions, uint8_t type);
// Calls the image plug-in's "piTerminate" with 0 and arg when one is loaded.
void PiImgTerminate(void* arg);
// True for the types of which objects can be created.
bool PiIsSupportedType(uint8_t type);

// "Encryption", "Image", "NAS", "SNAPSHOT", "Talvo", "RLX", "HDW",
// "VARNIKBA"; "Invalid" for other types.
std::string PiGetTypeName(uint8_t type);
// The provider's name; "UNKNOWN:<code>" for codes outside 1 to 12.
std::string PiGetSnapProviderName(uint32_t providerCode);
// "NONE" unless type 9 with a block; else "<Provider:..> <Stack Position:..>
// <SnapFuncMap:0x........>".
std::string PiDescribeProvider(uint8_t type, const piProviderBlock* block);
// 0: the GUI's optional plug-in menu entries are never added.
int psPluginMenuAvailable();

// Discovery steps, for tests and the registry. The plug-in directories
// (Windows names, each ending without "\"); *status gets the status bits.
std::vector<std::u16string> psGetPluginDirs(uint32_t* status);
// The plug-in files of the directories (Windows names dir + "\" + file),
// trusted ones only; *status gets the status bits.
std::vector<std::u16string> psFindPlugins(const std::vector<std::u16string>& dirs,
                                          uint32_t* status);
// Binds the entry points of the type's row into functions (16 slots, null
// where missing). 1 when every name of the row was found, else 0.
int PiBindEntryPoints(void* module, uint8_t type, void** functions);
