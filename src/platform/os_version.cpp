/*
 * Takes the host's Windows version once, derives a set of yes/no flags from it and answers the
 * predicates from that stored copy. Whichever call first needs the data fills it through
 * psGetOsVersion, under a mutex; later readers check an atomic flag and take no lock. The product
 * type and suite mask getters don't trigger the fill, so their answers depend on an earlier call.
 */
#include "platform/os_version.h"

#include <atomic>
#include <mutex>

#include "host/system_facts.h"

namespace {

constexpr size_t kServicePackChars = 128;

struct VersionCache {
  uint16_t major = 0;
  uint16_t minor = 0;
  const char* platform = nullptr;
  bool nt = false, win2000 = false, win2002 = false, dotNet = false, vista = false, version6 = false;
  uint8_t productType = 0;
  uint16_t suiteMask = 0;
  qsChar servicePack[kServicePackChars + 1] = {};
  uint16_t spMajor = 0, spMinor = 0;
  int16_t result = -1;
};

std::mutex gFillMutex;
std::atomic<bool> gFilled{false};
VersionCache gCache;

const VersionCache& cache() {
  // Called with nulls just for the fill. It takes gFillMutex, which is not recursive, so cache()
  // must not be used while holding that lock.
  if (!gFilled.load(std::memory_order_acquire)) psGetOsVersion(nullptr, nullptr);
  return gCache;
}

}  // namespace

int16_t psGetOsVersion(uint16_t* major, uint16_t* minor) {
  if (!gFilled.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(gFillMutex);
    // Checked again because another thread may have filled the cache while this one waited; the
    // mutex already gives the ordering, so relaxed is enough.
    if (!gFilled.load(std::memory_order_relaxed)) {
      const host::WindowsVersion v = host::windowsVersion();
      VersionCache c;
      c.major = v.major & 0xFF;
      c.minor = v.minor & 0xFF;
      if (v.nt) {
        c.platform = "WinNT";
        c.nt = true;
        c.result = 0;
      }
      // Without extended information these flags stay false even on NT 5 or later, so
      // psIsWin2000OrLater can answer 0 where psRunningWin2000, which tests the major number,
      // answers 1.
      if (c.nt && c.major >= 5 && v.extendedInfo) {
        c.productType = v.productType;
        c.suiteMask = v.suiteMask;
        c.win2000 = true;
        if (c.major >= 6) {
          c.win2002 = c.vista = c.version6 = c.dotNet = true;
        } else {
          // 5.0 sets neither flag, 5.1 only win2002, 5.2 both.
          c.win2002 = c.minor >= 1;
          c.dotNet = c.minor >= 2;
        }
        size_t n = 0;
        for (; n < v.servicePack.size() && n < kServicePackChars; ++n) c.servicePack[n] = v.servicePack[n];
        c.servicePack[n] = 0;
        c.spMajor = v.servicePackMajor;
        c.spMinor = v.servicePackMinor;
      }
      gCache = c;
      // Must follow the copy into gCache: the release store makes the complete record visible to
      // readers that see true.
      gFilled.store(true, std::memory_order_release);
    }
  }
  if (major) *major = gCache.major;
  if (minor) *minor = gCache.minor;
  return gCache.result;
}

void psResetOsVersion() {
  std::lock_guard<std::mutex> lock(gFillMutex);
  gCache = VersionCache();
  gFilled.store(false, std::memory_order_release);
}

int psIsOsVersionAbove5() { return cache().major > 5; }
int psIsOsVersion61OrLater() { return cache().major > 5 && cache().minor != 0; }
int psRunningWinNT() { return cache().nt; }
int psRunningWin2000() { return cache().nt && cache().major >= 5; }
int psRunningWin2002() { return cache().win2002; }
int psRunningDotNET() { return cache().dotNet; }
int psRunningVista() { return cache().vista; }
int psRunningVersion6() { return cache().version6; }
int psRunningVistaWorkstation() { return cache().vista && cache().productType == 1; }
int psRunningVistaDomainController() { return cache().vista && cache().productType == 2; }
int psIsWorkstation() { return cache().productType == 1; }
int psRunningNTOrLater() { return cache().nt || cache().win2000; }
int psIsWin2000OrLater() { return cache().win2000 ? 1 : 0; }
int psIsDotNETOrLater() { return cache().dotNet ? 1 : 0; }
uint8_t psGetProductType() { return gFilled.load(std::memory_order_acquire) ? gCache.productType : 0; }
uint16_t psGetSuiteMask() { return gFilled.load(std::memory_order_acquire) ? gCache.suiteMask : 0; }
uint16_t psGetServicePackMajor() { return cache().spMajor; }
uint16_t psGetServicePackMinor() { return cache().spMinor; }

void psGetServicePackText(qsChar* dest) {
  if (!dest) return;
  const qsChar* src = cache().servicePack;
  size_t i = 0;
  // At i = 128 src[i] is still inside the array, which has 129 elements.
  for (; src[i] && i < kServicePackChars; ++i) dest[i] = src[i];
  dest[i] = 0;
}

const char* psGetPlatformName() { return cache().platform; }

int psGetProcessorType() { return host::processorType(); }
