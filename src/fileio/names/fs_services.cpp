/*
 * Keeps one process-wide table of functions that a higher layer lends to the file-space code, and
 * forwards calls through it. Registration fills the owned copy first and then publishes its
 * address; a forwarded call answers RC_NOT_BUILT while that pointer or the member it needs is
 * null.
 */
#include "fileio/names/fs_services.h"

#include <atomic>

#include "common/trace/trace.h"
#include "common/util/rc.h"

namespace {
fsUpperServices gOwned{};
std::atomic<const fsUpperServices*> gServices{nullptr};
}

void fsRegisterUpperServices(const fsUpperServices* services) {
  if (services == nullptr) {
    gServices.store(nullptr);
    gOwned = fsUpperServices{};
    return;
  }
  svcMerge(&gOwned, *services);
  gServices.store(&gOwned);
}

const fsUpperServices& fsUpperServicesInForce() { return gOwned; }

int fsBuildVssFsName(const std::u16string& node, const std::u16string& kind,
                     const std::u16string& sub, const std::u16string& label,
                     const std::u16string& component, std::u16string* out) {
  const fsUpperServices* s = gServices.load();
  if (s == nullptr || s->buildVssFsName == nullptr) {
    TRACE(TR_FS, "fsBuildVssFsName(): the VSS layer is not built yet\n");
    return RC_NOT_BUILT;
  }
  return s->buildVssFsName(node, kind, sub, label, component, out);
}
