/*
 * Finds the HSM client through its registry values, binds its plug-in and forwards stub calls to
 * it. The loader's steps come first: psSetVarnikBaDllDir puts the client's directory on the
 * library search list and psInitCriticalSection creates the mutex. psIsPiVarnikBaLoaded then binds
 * under that mutex, leaving a copy of the plug-in object in gPlugin and the outcome in gLoaded or
 * gFailed. The call wrappers test gLoaded, pass an input and a cleared output record through
 * gPlugin's function table, and turn the answer into a bool or rc.
 */
#include "platform/pi_varnik_ba.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "host/dynlib.h"
#include "host/file_system.h"
#include "host/registry.h"
#include "host/trusted_path.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "platform/os_version.h"
#include "platform/pi_registry.h"
#include "platform/pi_varnik_format.h"

namespace {

// Set after gInstalled, so a thread that sees true here also reads the finished answer.
std::atomic<bool> gInstalledChecked{false};
std::atomic<bool> gInstalled{false};
std::atomic<bool> gLoaded{false};
// Latches a failed binding, so later calls answer false without taking the mutex.
std::atomic<bool> gFailed{false};
// The critical section of the first binding; null outside the loader's
// load and end of the plug-ins.
std::atomic<std::mutex*> gSection{nullptr};
// The process's copy of the bound plug-in object, written once before
// gLoaded is set.
PiObj gPlugin;

// The size counts UTF-16 units, not bytes.
std::string narrow(const void* field, size_t chars) {
  return host::toUtf8(piWideField(field, chars));
}

std::string narrow(const qsChar* text) {
  return text == nullptr ? std::string("(null)") : host::toUtf8(std::u16string(text));
}

// Before a binding the table is all zeros, and a bound plug-in may leave an entry null, so the
// wrappers test the result before calling it.
piHsmCallFn slot(int index) {
  return reinterpret_cast<piHsmCallFn>(gPlugin.functions[index]);
}

// An output record of a later structure version than this client reads.
bool uplevel(const char* call, uint32_t stVersion) {
  // A plug-in that leaves the version unset passes, because the cleared record reads 0: versions 0
  // and 1 are accepted, 2 is refused.
  if (stVersion <= kPiHsmStructVersion) return false;
  TRACE(TR_SM, "VARNIK - %s: unable to process uplevel plugIn result (stVersion: %d)!\n", call,
        static_cast<int>(stVersion));
  return true;
}

void traceApiMessage(const char* call, uint32_t apiRc, const void* message) {
  if (apiRc != 0) {
    TRACE(TR_SM, "VARNIK - %s: API rc=%u, message: '%s'\n", call, static_cast<unsigned>(apiRc),
          narrow(message, kPiHsmMessageChars).c_str());
  }
}

// One binding attempt, under the critical section.
void bindPlugin() {
  PiRegistry* reg = PiGetRegistry();
  size_t count = 0;
  if (reg != nullptr)
    for (const PiEntry* e = reg->entries; e != nullptr; e = e->next) ++count;
  // One handle per registry entry and one spare: three entries give room for four, and an empty or
  // null registry still leaves data() a valid element to point at.
  std::vector<uint16_t> handles(count + 1);
  // When several plug-ins match, just the first handle is used below.
  int found = PiGetHandlesByType(reg, kPiHsmCapabilities, PI_TYPE_HSM, handles.data());
  if (found <= 0) {
    TRACE(TR_SM, "VARNIK - psIsPiVarnikBaLoaded: no plug-in of type %d found.\n", PI_TYPE_HSM);
    gFailed = true;
    return;
  }
  piHsmInitIn in{};
  in.stVersion = kPiHsmStructVersion;
  in.version = kPiHsmClientVersion;
  in.release = kPiHsmClientRelease;
  in.level = kPiHsmClientLevel;
  auto out = std::make_unique<piHsmInitOut>();
  // Fields the plug-in doesn't fill then read as version 0, rc 0 and empty texts, which the checks
  // and traces below rely on.
  std::memset(out.get(), 0, sizeof(*out));
  int rc = 0;
  PiObj* obj = new_PiObj(reg, handles[0], &in, out.get(), &rc);
  // The version is tested before rc or message is read, since a later layout may hold them
  // elsewhere. After that a null object, the registry's rc or the plug-in's own rc each fail the
  // binding.
  if (uplevel("psIsPiVarnikBaLoaded", out->stVersion)) {
    gFailed = true;
  } else if (obj == nullptr || rc != 0 || out->rc != 0) {
    TRACE(TR_SM, "VARNIK - psIsPiVarnikBaLoaded: plug-in initialisation failed, rc=%d, "
                 "plug-in rc=%d, API rc=%u, message: '%s'\n",
          rc, static_cast<int>(out->rc), static_cast<unsigned>(out->apiRc),
          narrow(PI_CFIELD(out.get(), message), kPiHsmMessageChars).c_str());
    gFailed = true;
  } else {
    TRACE(TR_SM, "VARNIK - psIsPiVarnikBaLoaded: plug-in bound.\n");
    // A non-zero API rc doesn't undo a binding whose other codes are 0; it is just traced.
    traceApiMessage("psIsPiVarnikBaLoaded", out->apiRc, PI_CFIELD(out.get(), message));
    TRACE(TR_SM, "VARNIK - HSM client version: %d.%d.%d\n", out->hsmVersion, out->hsmRelease,
          out->hsmLevel);
    TRACE(TR_SM, "VARNIK - plug-in log: '%s' '%s'\n",
          narrow(PI_CFIELD(out.get(), logPath), kPiHsmPathChars).c_str(),
          narrow(PI_CFIELD(out.get(), logFileName), kPiHsmNameChars).c_str());
    // The copy must be complete before gLoaded is set, because the wrappers read gPlugin without a
    // lock as soon as they see the flag. It is a byte copy, so the calls no longer need obj, which
    // is deleted below.
    std::memcpy(&gPlugin, obj, sizeof(gPlugin));
    gLoaded = true;
  }
  delete_PiObj(obj);
}

bool windowsAbove51() {
  uint16_t major = 0;
  uint16_t minor = 0;
  psGetOsVersion(&major, &minor);
  // 5.1 gives false; 5.2 and 6.0 give true.
  return major > 5 || (major == 5 && minor > 1);
}

}  // namespace

int psGetRegSZValue(const qsChar* valueName, qsChar** valueP, uint32_t* typeP,
                    uint32_t* lengthP) {
  // Cleared before the other checks, so each failure return leaves the caller a null pointer.
  if (valueP != nullptr) *valueP = nullptr;
  if (valueName == nullptr || valueP == nullptr) return 0;
  host::Registry& reg = host::registry();
  if (uint32_t err = reg.openKey(host::RegHive::LocalMachine, kVarnikInstallKey, false)) {
    TRACE(TR_SM, "VARNIK - psGetRegSZValue: installation key not opened, rc=%u\n",
          static_cast<unsigned>(err));
    return 0;
  }
  host::RegValue value;
  if (uint32_t err = reg.getValue(host::RegHive::LocalMachine, kVarnikInstallKey, valueName,
                                  &value)) {
    TRACE(TR_SM, "VARNIK - psGetRegSZValue: value '%s' not read, rc=%u\n",
          narrow(valueName).c_str(), static_cast<unsigned>(err));
    return 0;
  }
  // Twice the size, so that a value without its terminator still ends.
  size_t bytes = 2 * value.data.size() + sizeof(qsChar);
  // A 10-byte value gets 22 zeroed bytes, so 12 zero bytes follow the text. An empty value gives
  // an empty string rather than null.
  auto* text = static_cast<qsChar*>(MEM_CALLOC(1, bytes));
  if (text == nullptr) {
    TRACE(TR_SM, "VARNIK - psGetRegSZValue: no memory for '%s'\n", narrow(valueName).c_str());
    return 0;
  }
  if (!value.data.empty()) std::memcpy(text, value.data.data(), value.data.size());
  *valueP = text;
  if (typeP != nullptr) *typeP = value.type;
  // The size as stored in the registry, not that of the allocation. On failure neither the type
  // nor the length is written.
  if (lengthP != nullptr) *lengthP = static_cast<uint32_t>(value.data.size());
  return 1;
}

bool psIsVarnikInstalled() {
  if (gInstalledChecked) return gInstalled;
  qsChar* level = nullptr;
  uint32_t type = 0;
  uint32_t length = 0;
  bool installed = psGetRegSZValue(kVarnikPtfLevelValue, &level, &type, &length) == 1;
  // Type and length choose the trace text alone: a value of another type still counts as
  // installed. More than 2 bytes means more than a lone terminator.
  if (installed && type == host::kRegSz && length > 2) {
    TRACE(TR_SM, "VARNIK - psIsVarnikInstalled: HSM client installed, level '%s'\n",
          narrow(level).c_str());
  } else {
    TRACE(TR_SM, "VARNIK - psIsVarnikInstalled: %s\n", installed ? "yes" : "no");
  }
  if (level != nullptr) MEM_FREE(level);
  gInstalled = installed;
  gInstalledChecked = true;
  return installed;
}

// Each refusal returns before setLibraryDirs, so a false answer leaves the library directories as
// they were.
bool psSetVarnikBaDllDir() {
  if (!psIsVarnikInstalled()) return false;
  if (!windowsAbove51()) {
    uint16_t major = 0;
    uint16_t minor = 0;
    psGetOsVersion(&major, &minor);
    TRACE(TR_SM, "VARNIK - setDllDir() not supported by Windows version: '%d.%d'.\n", major,
          minor);
    return false;
  }
  qsChar* path = nullptr;
  uint32_t type = 0;
  uint32_t length = 0;
  if (psGetRegSZValue(kVarnikPathValue, &path, &type, &length) != 1) return false;
  // Copied up to the first terminator, so the allocation can be freed ahead of the checks that
  // return early.
  std::u16string dir = path;
  MEM_FREE(path);
  // The length is in bytes with the terminator: "C:" takes 6 and is refused, "C:\" takes 8 and
  // passes.
  if (type != host::kRegSz || length <= 6) {
    TRACE(TR_SM, "VARNIK - psSetVarnikBaDllDir: no usable installation path.\n");
    return false;
  }
  while (dir.size() > 1 && dir.back() == u'\\') dir.pop_back();
  std::string linuxDir;
  struct stat st {};
  // The order matters: lstat needs the translated path, and st holds the entry's data only once
  // lstat succeeds. lstat doesn't follow a final symbolic link, so a link is judged as a link.
  if (host::volumes().toLinux(dir, &linuxDir) != 0 ||
      host::fileSystem().lstat(linuxDir, &st) != 0 || !host::trustedInstallEntry(st, true)) {
    TRACE(TR_SM, "VARNIK - psSetVarnikBaDllDir: '%s' is not a directory owned by root or this "
                 "user and closed to others; not used.\n",
          host::toUtf8(dir).c_str());
    return false;
  }
  std::vector<std::string> dirs = host::libraryDirs();
  // A directory already listed moves to the front instead of appearing twice: A, H, B becomes H,
  // A, B.
  auto known = std::find(dirs.begin(), dirs.end(), linuxDir);
  if (known != dirs.end()) dirs.erase(known);
  dirs.insert(dirs.begin(), linuxDir);
  host::setLibraryDirs(dirs);
  TRACE(TR_SM, "VARNIK - psSetVarnikBaDllDir: library directory set to '%s'.\n",
        linuxDir.c_str());
  return true;
}

void psInitCriticalSection() {
  if (gSection.load() != nullptr) return;
  auto* section = new std::mutex();
  std::mutex* expected = nullptr;
  // If two threads get here together, one installs its mutex and the other deletes its own, so
  // both go on with the same one.
  if (!gSection.compare_exchange_strong(expected, section)) delete section;
  TRACE(TR_SM, "VARNIK - psInitCriticalSection: critical section ready.\n");
}

void psDeleteCriticalSection() {
  // Swapped out before the delete, so a second call gets null and deletes nothing. No thread may
  // still be using the mutex at this point.
  std::mutex* section = gSection.exchange(nullptr);
  delete section;
}

bool psIsPiVarnikBaLoaded() {
  if (gLoaded) return true;
  if (gFailed) {
    TRACE(TR_SM, "VARNIK - psIsPiVarnikBaLoaded: an earlier attempt failed.\n");
    return false;
  }
  std::mutex* section = gSection.load();
  // gFailed stays unset here, so a call made after psInitCriticalSection can still bind.
  if (section == nullptr) {
    TRACE(TR_SM, "VARNIK - psIsPiVarnikBaLoaded: no critical section.\n");
    return false;
  }
  std::lock_guard<std::mutex> lock(*section);
  // Both flags are tested again because another thread may have finished the attempt while this
  // one waited for the lock.
  if (!gLoaded && !gFailed) bindPlugin();
  return gLoaded;
}

bool psIsStubReadable(const qsChar* stubName, const qsChar* volume) {
  if (!gLoaded || slot(PI_HSM_SLOT_IS_STUB_READABLE) == nullptr) return false;
  piHsmStubIn in{kPiHsmStructVersion, stubName, volume};
  auto out = std::make_unique<piHsmReadableOut>();
  std::memset(out.get(), 0, sizeof(*out));
  int rc = slot(PI_HSM_SLOT_IS_STUB_READABLE)(&in, out.get());
  // Tested first because the readable field has a known position only in a version this client
  // reads.
  if (uplevel("psIsStubReadable", out->stVersion)) return false;
  traceApiMessage("psIsStubReadable", out->apiRc, PI_CFIELD(out.get(), message));
  if (rc != 0) {
    TRACE(TR_SM, "VARNIK - psIsStubReadable: rc=%d for '%s'\n", rc, narrow(stubName).c_str());
    return false;
  }
  // Exactly 1 means yes; any other number counts as no.
  bool readable = out->readable == 1;
  TRACE(TR_SM, "VARNIK - psIsStubReadable: stub file '%s' is readable: '%s'.\n",
        narrow(stubName).c_str(), readable ? "yes" : "no");
  return readable;
}

int psRetrieveFile(const qsChar* stubName, const qsChar* targetName) {
  if (!gLoaded || slot(PI_HSM_SLOT_RETRIEVE_FILE) == nullptr) return -1;
  piHsmRetrieveIn in{kPiHsmStructVersion, stubName, targetName};
  auto out = std::make_unique<piHsmStatusOut>();
  std::memset(out.get(), 0, sizeof(*out));
  // The other calls leave this at 0. Here the plug-in finds the client's version on entry, and the
  // trace below shows 1 if it changes nothing.
  out->stVersion = kPiHsmStructVersion;
  int rc = slot(PI_HSM_SLOT_RETRIEVE_FILE)(&in, out.get());
  traceApiMessage("psRetrieveFile", out->apiRc, PI_CFIELD(out.get(), message));
  if (rc == RC_PI_HSM_INCOMPATIBLE) {
    TRACE(TR_SM, "VARNIK - psRetrieveFile: incompatible plugin structure versions: BA in/out "
                 "%d%d, plugin in/out %d%d.\n",
          1, 1, static_cast<int>(in.stVersion), static_cast<int>(out->stVersion));
  } else if (rc != 0) {
    TRACE(TR_SM, "VARNIK - psRetrieveFile: rc=%d for '%s'\n", rc, narrow(stubName).c_str());
  }
  return rc;
}

bool psCleanUpThreadContext() {
  // Without a bound plug-in there is nothing to free, so this counts as success.
  if (!gLoaded || slot(PI_HSM_SLOT_CLEANUP_THREAD) == nullptr) return true;
  piHsmThreadIn in{kPiHsmStructVersion};
  auto out = std::make_unique<piHsmStatusOut>();
  std::memset(out.get(), 0, sizeof(*out));
  int rc = slot(PI_HSM_SLOT_CLEANUP_THREAD)(&in, out.get());
  if (uplevel("psCleanUpThreadContext", out->stVersion)) return false;
  traceApiMessage("psCleanUpThreadContext", out->apiRc, PI_CFIELD(out.get(), message));
  if (rc != 0) {
    TRACE(TR_SM, "VARNIK - psCleanUpThreadContext: rc=%d\n", rc);
    return false;
  }
  return true;
}

// Must not run while another thread is in a wrapper, since gPlugin is wiped without a lock.
void psVarnikBaResetForTests() {
  gInstalledChecked = false;
  gInstalled = false;
  gFailed = false;
  gLoaded = false;
  std::memset(&gPlugin, 0, sizeof(gPlugin));
}
