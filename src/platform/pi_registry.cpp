/*
 * Discovers, loads and catalogues plug-in libraries, then hands out objects bound to them.
 * PiLoadPlugins drives discovery: psGetPluginDirs names the folder, psFindPlugins filters its
 * files, and a library that loads and answers the query is described by PiCopyAppInfo, bound
 * through kTypes by PiBindEntryPoints and appended to a linked list. Look-ups walk that list by
 * handle, type or capability, and new_PiObj initialises the chosen plug-in and copies its
 * description and function table. The shared state is gRegistry and gImgTerminate. Look-ups find
 * nothing until PiLoadPlugins has finished, and PiTerminateAll must come last because it frees
 * provider blocks that copied descriptions still point to.
 */
#include "platform/pi_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/client_util.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/dynlib.h"
#include "host/file_system.h"
#include "host/trusted_path.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "platform/client_dirs.h"
#include "platform/dyna_load.h"
#include "platform/os_version.h"
#include "platform/pi_varnik_ba.h"

namespace {

constexpr size_t kPathChars = 8192;
constexpr size_t kClientDirChars = 8174;

// Set by PiLoadPlugins and cleared by PiTerminateAll. PiGetRegistry hands out this same pointer,
// so a caller must not keep it past PiTerminateAll.
PiRegistry* gRegistry = nullptr;
// The image plug-in's "piTerminate", kept for PiImgTerminate.
piTerminateFn gImgTerminate = nullptr;

// One row per plug-in type. The position of a name in entries is its slot number: PiInitPlugin
// calls slot 0 and PiTerminateAll calls slot 1, so those two must stay first and the others must
// not be reordered.
struct TypeRow {
  uint8_t type;
  const char* name;
  // Decides PiIsSupportedType, and through it whether new_PiObj accepts the type.
  bool makesObjects;
  // Slots without a name are null and end the list early. The NAS row names all 16 slots and so
  // has no null at its end, which is why loops over a row must also stop at kPiFunctionSlots.
  const char* entries[kPiFunctionSlots];
};

const TypeRow kTypes[] = {
    {PI_TYPE_ENCRYPTION, "Encryption", false, {}},
    {PI_TYPE_IMAGE, "Image", true,
     {"piImgInit", "piTerminate", "piImgBeginQuery", "piImgClose", "piImgEndQuery", "piImgGet",
      "piImgGetQueryResp", "piImgOpen", "piImgSend", "piImgQueryDisk"}},
    {PI_TYPE_NAS, "NAS", true,
     {"piNasInit", "piTerminate", "piNasBeginQuery", "piNasClose", "piNasEndQuery", "piNasGet",
      "piNasGetQueryResp", "piNasOpen", "piNasSend", "piNasSignOnAsAdmin", "piNasSignOnAuthEx",
      "piNasSoAuthResult", "piNasBeginVerifierUpdate", "piNasVerifierUpdate", "piNasDelete",
      "piNasLoadToc"}},
    {PI_TYPE_SNAPSHOT, "SNAPSHOT", true,
     {"piSnapshotInit", "piTerminate", "qlnInitializeSnapshot", "qlnInitializeSnapshotSet",
      "qlnTerminateSnapshot", "qlnStartSnapshot", "qlnEndSnapshot", "qlnOBFGetInfo",
      "qlnSnapshotStatusCallback", "qlnPostStartSnapshot", "qlnPreStartSnapshot",
      "qlnSnapshotGetErrorInfo", "qlnCancelSnapshot", "qlnSnapshotAction"}},
    {PI_TYPE_TALV, "Talvo", true,
     {"piTalvInit", "piTerminate", "piTalvOpen", "piTalvClose", "piTalvBeginQuery",
      "piTalvEndQuery", "piTalvGetNextQObj", "piTalvSend", "piTalvRecv", "piTalvTerm"}},
    {PI_TYPE_RLX, "RLX", true,
     {"piRlxInit", "piTerminate", "piRlxOpen", "piRlxClose", "piRlxBeginQuery",
      "piRlxGetQueryResp", "piRlxEndQuery", "piRlxPerformAction"}},
    {PI_TYPE_HDW, "HDW", true,
     {"piHdwInit", "piTerminate", "piHdwOpen", "piHdwClose", "piHdwStatus",
      "piHdwPerformAction"}},
    {PI_TYPE_HSM, "VARNIKBA", true,
     {"piHsmBaInit", "piTerminate", "piIsStubReadable", "piRegister", "piCleanUpThread",
      "piRetrieveFile"}},
};

const TypeRow* typeRow(uint8_t type) {
  for (const TypeRow& row : kTypes)
    if (row.type == type) return &row;
  return nullptr;
}

// A registry whose loading stopped early still has magic 0 from the zeroed allocation and is
// refused here, just like a null pointer.
bool validRegistry(const PiRegistry* reg) {
  return reg != nullptr && reg->magic == PI_REGISTRY_MAGIC;
}

// Expects a registry that has already passed validRegistry. Handle 0 is never given out, so it is
// refused without a walk.
PiEntry* findEntry(const PiRegistry* reg, uint16_t handle) {
  if (handle == 0) return nullptr;
  for (PiEntry* e = reg->entries; e != nullptr; e = e->next)
    if (e->handle == handle) return e;
  return nullptr;
}

// Lets callers join with one backslash whether or not the directory name ended in some.
std::u16string stripSlash(std::u16string s) {
  while (!s.empty() && s.back() == u'\\') s.pop_back();
  return s;
}

// Folds only A to Z, by adding 32 ('P' 80 becomes 'p' 112), so the result does not depend on the
// locale.
bool lowerEquals(char a, char b) {
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return low(a) == low(b);
}

// "pi*.so", without regard to ASCII case.
bool isPluginName(const std::string& name) {
  // The shortest match is "pi.so", exactly 5 characters. The test also keeps the indexes counted
  // from the end in range and clear of the prefix.
  if (name.size() < 5) return false;
  return lowerEquals(name[0], 'p') && lowerEquals(name[1], 'i') &&
         lowerEquals(name[name.size() - 3], '.') && lowerEquals(name[name.size() - 2], 's') &&
         lowerEquals(name[name.size() - 1], 'o');
}

bool linuxPathOf(const std::u16string& windowsName, std::string* out) {
  return host::volumes().toLinux(windowsName, out) == 0;
}

// A path that cannot be examined is refused in the same way as one that fails the ownership and
// mode test.
bool trusted(const std::string& path, bool wantDirectory) {
  struct stat st {};
  if (host::fileSystem().lstat(path, &st) != 0) return false;
  return host::trustedInstallEntry(st, wantDirectory);
}

// The provider block is a separate allocation made by PiCopyAppInfo, so it has to go before the
// description that points to it. The library behind e->module is not unloaded.
void freeEntry(PiEntry* e) {
  if (e->info != nullptr) {
    if (e->info->provider != nullptr) MEM_FREE(e->info->provider);
    MEM_FREE(e->info);
  }
  if (e->functions != nullptr) MEM_FREE(e->functions);
  MEM_FREE(e);
}

std::string narrow(const void* field, size_t chars) {
  return host::toUtf8(piWideField(field, chars));
}

// Copies the plug-in's record into the registry's description.
void PiCopyAppInfo(piAppInfo* info, const piAppRecord* app, const std::u16string& libraryPath) {
  // Zeroing first means that whatever is not copied below reads as 0 or empty, and that a null
  // provider tells freeEntry there is no block to free.
  std::memset(info, 0, sizeof(*info));
  piSetWideField(PI_FIELD(info, name), PI_CHARS(piAppInfo, name),
                 piWideField(PI_CFIELD(app, name), PI_CHARS(piAppRecord, name)));
  piSetWideField(PI_FIELD(info, libraryFile), PI_CHARS(piAppInfo, libraryFile),
                 piWideField(PI_CFIELD(app, libraryFile), PI_CHARS(piAppRecord, libraryFile)));
  piSetWideField(PI_FIELD(info, text), PI_CHARS(piAppInfo, text),
                 piWideField(PI_CFIELD(app, text), PI_CHARS(piAppRecord, text)));
  info->capabilities = app->capabilities;
  info->type = app->type;
  info->version = app->version;
  info->release = app->release;
  info->level = app->level;
  // modLevel and build are read only from records of version 5.3 on: 5.3 gives 5 * 10 + 3 = 53 and
  // passes, 5.2 gives 52 and leaves both zero.
  if (app->version * 10 + app->release >= 53) {
    info->modLevel = app->modLevel;
    piSetWideField(PI_FIELD(info, build), PI_CHARS(piAppInfo, build),
                   piWideField(PI_CFIELD(app, build), PI_CHARS(piAppRecord, build)));
  }
  // The record points at a block on PiLoadPlugins' stack that is gone after the loop pass, so the
  // registry needs its own copy.
  if (app->provider != nullptr) {
    auto* copy = static_cast<piProviderBlock*>(MEM_ALLOC(sizeof(piProviderBlock)));
    if (copy == nullptr) {
      TRACE(TR_GENERAL, "PiCopyAppInfo(): No more memory.");
      return;
    }
    std::memcpy(copy, app->provider, sizeof(*copy));
    info->provider = copy;
  }
  piSetWideField(PI_FIELD(info, libraryPath), PI_CHARS(piAppInfo, libraryPath), libraryPath);
  TRACE(TR_GENERAL,
        "\n=========================================== \nplug-in name     : %s \nLibrary Path     : "
        "%s \nplug-in Version  : %d.%d.%d.%d %s \nPlugin specific-info : %s \n"
        "===========================================",
        narrow(PI_CFIELD(info, name), PI_CHARS(piAppInfo, name)).c_str(),
        narrow(PI_CFIELD(info, libraryPath), PI_CHARS(piAppInfo, libraryPath)).c_str(),
        info->version, info->release, info->level, info->modLevel,
        narrow(PI_CFIELD(info, build), PI_CHARS(piAppInfo, build)).c_str(),
        PiDescribeProvider(info->type, info->provider).c_str());
}

}  // namespace

std::vector<std::u16string> psGetPluginDirs(uint32_t* status) {
  std::vector<std::u16string> dirs;
  // Reports that the directory step ran, even when the list comes back empty; callers tell success
  // by the list.
  if (status) *status = PI_STATUS_DIRS;
  // Only the installation's directory: a "plugins" folder under the current
  // directory is never searched.
  qsChar clientDir[kClientDirChars + 1] = {};
  if (psGetClientDir(clientDir, kClientDirChars) != 0 || clientDir[0] == 0) return dirs;
  // No separator is added, so this relies on the client directory ending in one.
  std::u16string dir = std::u16string(clientDir) + u"plugins";
  if (dir.size() >= kPathChars) return dirs;
  dirs.push_back(dir);
  return dirs;
}

std::vector<std::u16string> psFindPlugins(const std::vector<std::u16string>& dirs,
                                          uint32_t* status) {
  std::vector<std::u16string> files;
  // Overwrites the caller's status, which is why PiLoadPlugins merges the value into the function
  // map after each step.
  if (status) *status = dirs.empty() ? PI_STATUS_FILES_FAILED : PI_STATUS_FILES;
  for (const std::u16string& windowsDir : dirs) {
    std::u16string dir = stripSlash(windowsDir);
    std::string linuxDir;
    // A directory that cannot be mapped, checked or opened is skipped, and the remaining ones are
    // still searched.
    if (!linuxPathOf(dir, &linuxDir)) continue;
    if (!trusted(linuxDir, true)) {
      TRACE(TR_GENERAL, "psFindPlugins(): '%s' is not a directory owned by root or this user "
                        "and closed to others; no plug-in is loaded from it.\n",
            linuxDir.c_str());
      continue;
    }
    std::unique_ptr<host::DirReader> reader;
    if (host::fileSystem().openDir(linuxDir, &reader) != 0) continue;
    std::vector<std::string> names;
    std::string name;
    while (reader->next(&name) == 0)
      if (isPluginName(name)) names.push_back(name);
    // Directory order is arbitrary; sorting makes the handles repeatable for the same set of
    // files. The comparison is by byte, so "piB.so" comes before "pia.so".
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      if (!trusted(linuxDir + "/" + n, false)) {
        TRACE(TR_GENERAL, "psFindPlugins(): '%s/%s' is not a file owned by root or this user "
                          "and closed to others; skipped.\n",
              linuxDir.c_str(), n.c_str());
        continue;
      }
      // Results are Windows names although the checks used Linux paths; PiLoadPlugins maps them
      // back before loading.
      std::u16string path = dir + u"\\" + host::toUtf16(n);
      if (path.size() >= kPathChars) continue;
      files.push_back(path);
    }
  }
  // With directories given but no usable file the value becomes 0x00020000 | 0xC1000000 =
  // 0xC1020000. Merged with the directory step's 0x00010000, the function map ends up with
  // 0xC1030000.
  if (files.empty() && status) *status |= PI_STATUS_NO_FILE;
  return files;
}

// Clears all slots first, so a type without a row or without names leaves the whole table null and
// returns 0. A missing export turns the result to 0 but does not stop the binding of the names
// after it.
int PiBindEntryPoints(void* module, uint8_t type, void** functions) {
  for (int i = 0; i < kPiFunctionSlots; ++i) functions[i] = nullptr;
  const TypeRow* row = typeRow(type);
  if (row == nullptr || row->entries[0] == nullptr) return 0;
  int all = 1;
  for (int i = 0; i < kPiFunctionSlots && row->entries[i] != nullptr; ++i) {
    void* address = nullptr;
    if (psGetProcAddress(module, row->entries[i], &address) != 0) all = 0;
    functions[i] = address;
  }
  // This pointer is global, not per entry: with several image plug-ins the one bound last is the
  // one PiImgTerminate reaches.
  if (type == PI_TYPE_IMAGE) {
    void* address = nullptr;
    if (psGetProcAddress(module, "piTerminate", &address) != 0) all = 0;
    gImgTerminate = reinterpret_cast<piTerminateFn>(address);
  }
  return all;
}

void PiLoadPlugins() {
  psSetVarnikBaDllDir();
  psInitCriticalSection();
  // The two calls above run on every call; only the building of the registry is limited to once.
  if (gRegistry != nullptr) return;
  auto* reg = static_cast<PiRegistry*>(MEM_CALLOC(1, sizeof(PiRegistry)));
  if (reg == nullptr) return;
  // The registry comes from zeroed raw memory, so the mutex must be constructed in place here and
  // destroyed by hand wherever the registry is freed.
  new (&reg->mutex) psMutex();
  psMutexInit(&reg->mutex, 0, "PiRegistry");
  reg->functionMap = static_cast<PiFunctionMapBlock*>(MEM_CALLOC(1, sizeof(PiFunctionMapBlock)));
  if (reg->functionMap == nullptr) {
    psMutexDestroy(&reg->mutex);
    reg->mutex.~psMutex();
    MEM_FREE(reg);
    return;
  }
  // Marks every type as having no function-map bit; the load loop overwrites the entries of the
  // types it finds.
  std::memset(reg->functionMap->bits, 255, sizeof(reg->functionMap->bits));
  // Published before discovery so that PiTerminateAll can free the registry even when one of the
  // early returns below is taken. Look-ups still refuse it, because magic is not set yet.
  gRegistry = reg;

  uint32_t status = 0;
  std::vector<std::u16string> dirs = psGetPluginDirs(&status);
  reg->functionMap->status |= status;
  if (dirs.empty()) return;
  std::vector<std::u16string> files = psFindPlugins(dirs, &status);
  reg->functionMap->status |= status;
  if (files.empty()) return;

  // Points at the link to fill next, so the first entry needs no special case and the list keeps
  // discovery order.
  PiEntry** tail = &reg->entries;
  uint16_t nextHandle = PI_FIRST_HANDLE;
  for (const std::u16string& file : files) {
    // Loaded by the Linux path found above, so no library search applies.
    std::string linuxPath;
    if (!linuxPathOf(file, &linuxPath)) continue;
    void* module = nullptr;
    if (DynaLoadLibrary(host::toUtf16(linuxPath).c_str(), &module) != 0) {
      TRACE(TR_GENERAL, "PiLoadPlugins(): '%s' could not be loaded.\n", linuxPath.c_str());
      continue;
    }
    void* query = nullptr;
    if (psGetProcAddress(module, kPiQueryAppName, &query) != 0) continue;  // stays loaded
    auto* e = static_cast<PiEntry*>(MEM_CALLOC(1, sizeof(PiEntry)));
    auto* info = static_cast<piAppInfo*>(MEM_CALLOC(1, sizeof(piAppInfo)));
    auto* functions = static_cast<void**>(MEM_CALLOC(kPiFunctionSlots, sizeof(void*)));
    auto* app = static_cast<piAppRecord*>(MEM_CALLOC(1, sizeof(piAppRecord)));
    // Releases whichever of the four allocations succeeded and gives up on this plug-in only.
    if (e == nullptr || info == nullptr || functions == nullptr || app == nullptr) {
      if (e) MEM_FREE(e);
      if (info) MEM_FREE(info);
      if (functions) MEM_FREE(functions);
      if (app) MEM_FREE(app);
      continue;
    }
    e->queryApp = reinterpret_cast<piQueryAppFn>(query);
    // Lent to the plug-in to fill during the query; it lives only for this pass of the loop.
    piProviderBlock provider{};
    app->provider = &provider;
    piHostRecord hostRecord{1, qsGetClientUtil()};
    e->queryApp(&hostRecord, app);
    if (app->provider != &provider) app->provider = nullptr;  // the host's block only
    PiCopyAppInfo(info, app, file);
    MEM_FREE(app);
    e->info = info;
    e->functions = functions;
    // Must follow PiCopyAppInfo, which supplies info->type. The result is ignored, so a plug-in
    // with missing exports is still registered, with those slots null.
    PiBindEntryPoints(module, info->type, functions);
    // Advances only for a registered plug-in, so skipped libraries leave no gaps: if the second of
    // three files fails to load, the others get 1313 and 1314.
    e->handle = nextHandle++;
    e->module = module;
    e->loaded = 0;
    if (info->type == PI_TYPE_IMAGE) reg->functionMap->bits[PI_TYPE_IMAGE] = 10;
    if (info->type == PI_TYPE_NAS) reg->functionMap->bits[PI_TYPE_NAS] = 22;
    *tail = e;
    tail = &e->next;
  }
  // Set last, so look-ups accept the registry only once the list is complete. The list may be
  // empty if no file could be loaded and registered.
  reg->magic = PI_REGISTRY_MAGIC;
  reg->state = PI_STATE_READY;
}

int PiTerminateAll() {
  psDeleteCriticalSection();
  PiRegistry* reg = gRegistry;
  if (reg == nullptr) return 0;
  // From here PiGetHandlesByType reports no plug-ins, even if a terminate routine asks.
  reg->state = PI_STATE_TERMINATING;
  for (PiEntry* e = reg->entries; e != nullptr;) {
    PiEntry* next = e->next;
    // Only a plug-in whose latest initialisation through new_PiObj succeeded is ended; one that
    // was merely loaded and queried is not called.
    if (e->loaded && e->functions != nullptr && e->functions[1] != nullptr)
      reinterpret_cast<piTerminateFn>(e->functions[1])(0, nullptr);
    e->loaded = 0;
    freeEntry(e);
    e = next;
  }
  reg->entries = nullptr;
  MEM_FREE(reg->functionMap);
  gRegistry = nullptr;
  gImgTerminate = nullptr;
  // The mutex lies inside the registry, so it is destroyed, and its result saved, before the
  // memory is freed.
  int rc = psMutexDestroy(&reg->mutex);
  reg->mutex.~psMutex();
  MEM_FREE(reg);
  return rc;
}

PiRegistry* PiGetRegistry() { return gRegistry; }

int PiGetHandlesByType(const PiRegistry* reg, uint32_t capabilities, uint8_t type,
                       uint16_t* handles) {
  if (!validRegistry(reg) || reg->state == PI_STATE_TERMINATING || handles == nullptr) return 0;
  int count = 0;
  for (const PiEntry* e = reg->entries; e != nullptr; e = e->next) {
    if (e->handle == 0 || e->info == nullptr) continue;
    if (type != 0 && e->info->type != type) continue;
    // Every requested bit must be present: a request of 0x5 matches capabilities 0x7 but not 0x4,
    // and a request of 0 matches any plug-in.
    if ((e->info->capabilities & capabilities) != capabilities) continue;
    // There is no bound check; the caller's array must be large enough for every match.
    handles[count++] = e->handle;
  }
  return count;
}

int PiGetAppInfo(const PiRegistry* reg, uint16_t handle, piAppInfo* dest) {
  if (!validRegistry(reg) || dest == nullptr) return 0;
  const PiEntry* e = findEntry(reg, handle);
  if (e == nullptr || e->info == nullptr) return 0;
  // The copy is shallow: dest->provider still points to the registry's block, so the caller must
  // neither free it nor use it after PiTerminateAll.
  std::memcpy(dest, e->info, sizeof(*dest));
  return 1;
}

// dest needs room for 32 bytes. A null dest gives a count of 0, as an invalid registry does.
void PiGetFunctionMapBits(const PiRegistry* reg, uint8_t* dest, int* count) {
  if (!validRegistry(reg) || dest == nullptr || reg->functionMap == nullptr) {
    if (count) *count = 0;
    return;
  }
  std::memcpy(dest, reg->functionMap->bits, sizeof(reg->functionMap->bits));
  if (count) *count = 32;
}

// Works on the process registry rather than on one passed in, and answers 0 before loading has
// completed.
int PiIsTypeAvailable(uint8_t type) {
  const PiRegistry* reg = gRegistry;
  if (!validRegistry(reg)) return 0;
  if ((type == PI_TYPE_IMAGE || type == PI_TYPE_NAS || type == PI_TYPE_SNAPSHOT) &&
      !psIsWin2000OrLater())
    return 0;
  for (const PiEntry* e = reg->entries; e != nullptr; e = e->next)
    if (e->info != nullptr && e->info->type == type) return 1;
  return 0;
}

// An entry has a single type, so this takes two registered plug-ins.
int psImageSnapshotAvailable() {
  return psIsWin2000OrLater() && PiIsTypeAvailable(PI_TYPE_IMAGE) &&
                 PiIsTypeAvailable(PI_TYPE_SNAPSHOT)
             ? 1
             : 0;
}

bool PiIsSupportedType(uint8_t type) {
  const TypeRow* row = typeRow(type);
  return row != nullptr && row->makesObjects;
}

int PiInitPlugin(void* initArg, void* secondArg, void** functions, uint8_t type) {
  if (!PiIsSupportedType(type)) return RC_PI_UNSUPPORTED_TYPE;
  // A plug-in without an initialisation entry counts as initialised: 0 is success to new_PiObj.
  if (functions == nullptr || functions[0] == nullptr) return 0;
  TRACE(TR_ENTER, "Enter: PiInitPlugin");
  return static_cast<int>(reinterpret_cast<piInitFn>(functions[0])(initArg, secondArg));
}

PiObj* new_PiObj(PiRegistry* reg, uint16_t handle, void* initArg, void* secondArg, int* rc) {
  int dummy = 0;
  // Binding to a local when rc is null lets every path below store its code without a test.
  int& out = rc != nullptr ? *rc : dummy;
  out = 0;
  if (!validRegistry(reg)) {
    out = RC_PI_INVALID_REGISTRY;
    return nullptr;
  }
  TRACE(TR_ENTER, "Enter: new_PiObj: handle(%d)", handle);
  PiEntry* e = findEntry(reg, handle);
  if (e == nullptr) {
    out = RC_PLUGIN_UNAVAILABLE;
    return nullptr;
  }
  // Allocated before the plug-in is initialised, so running out of memory cannot leave an
  // initialised plug-in without an object.
  auto* obj = static_cast<PiObj*>(MEM_CALLOC(1, sizeof(PiObj)));
  if (obj == nullptr) {
    out = RC_NO_MEMORY;
    return nullptr;
  }
  if (!PiIsSupportedType(e->info->type)) {
    MEM_FREE(obj);
    out = RC_PI_UNSUPPORTED_TYPE;
    return nullptr;
  }
  // The mutex covers both the initialisation and the loaded flag, so two threads creating objects
  // cannot interleave them. Every object created runs the plug-in's initialisation again.
  psMutexLock(&reg->mutex, 0);
  int init = PiInitPlugin(initArg, secondArg, e->functions, e->info->type);
  if (init != 0) {
    e->loaded = 0;
    psMutexUnlock(&reg->mutex);
    MEM_FREE(obj);
    out = init;
    return nullptr;
  }
  e->loaded = 1;
  psMutexUnlock(&reg->mutex);
  // obj->info.provider still refers to the registry's block, while the function table is copied in
  // full. The object must therefore not be used for provider data after PiTerminateAll.
  std::memcpy(&obj->info, e->info, sizeof(obj->info));
  std::memcpy(obj->functions, e->functions, sizeof(obj->functions));
  return obj;
}

// Frees only the object. The plug-in stays initialised and its loaded flag stays set until
// PiTerminateAll ends it.
void delete_PiObj(PiObj* obj) {
  if (obj != nullptr) MEM_FREE(obj);
}

// Leaves the pointer and the entry's loaded flag unchanged, so PiTerminateAll may still call the
// same plug-in's slot 1 later.
void PiImgTerminate(void* arg) {
  if (gImgTerminate != nullptr) gImgTerminate(0, arg);
}

std::string PiGetTypeName(uint8_t type) {
  const TypeRow* row = typeRow(type);
  return row != nullptr ? row->name : "Invalid";
}

std::string PiGetSnapProviderName(uint32_t providerCode) {
  static const char* const kNames[] = {
      "LVSA", "LVM", "VSS", "Hardware Storage Server Snapshot Provider", "Vornat", "Vemtra",
      "Lodar", "NETAPP", "Ravmark", "Holmark", "Tessary/NetApp NAS",
      "OZI Tamrel VSS HW Provider"};
  // Codes count from 1: code 3 reads index 2, "VSS", and code 0 gives "UNKNOWN:0". The cast to int
  // makes codes from 0x80000000 up print as negative numbers.
  if (providerCode >= 1 && providerCode <= 12) return kNames[providerCode - 1];
  char text[32];
  std::snprintf(text, sizeof(text), "UNKNOWN:%d", static_cast<int>(providerCode));
  return text;
}

std::string PiDescribeProvider(uint8_t type, const piProviderBlock* block) {
  // Only snapshot plug-ins have their block read in this layout; for other types it is ignored
  // even when present.
  if (type != PI_TYPE_SNAPSHOT || block == nullptr) return "NONE";
  piProviderBlock b;
  std::memcpy(&b, block, sizeof(b));
  std::string out = "<Provider:" + PiGetSnapProviderName(b.providerCode) + ">";
  out += " <Stack Position:";
  switch (b.stackPosition) {
    case 1: out += "File-System"; break;
    case 2: out += "Volume Manager"; break;
    case 3: out += "HARDWARE"; break;
    default: out += std::to_string(b.stackPosition); break;
  }
  out += ">";
  char map[40];
  // Prints at least eight hex digits: 0x30 appears as 0x00000030. For a map of 0 the # flag adds
  // no prefix, so the text is 00000000.
  std::snprintf(map, sizeof(map), " <SnapFuncMap:%#8.8x>", b.snapFuncMap);
  return out + map;
}

int psPluginMenuAvailable() { return 0; }
