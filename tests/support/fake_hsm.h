// The exports of the fake HSM client plug-in (tests/support/plugins/
// fake_hsm_plugin.cpp) once the plug-in registry has loaded it.
#pragma once

#include <dlfcn.h>

#include "platform/pi_registry.h"

namespace qeltest {

// The export `name` of the loaded type-14 plug-in as F; null when none is
// loaded.
template <typename F>
F fakeHsmEntry(const char* name) {
  for (PiEntry* e = PiGetRegistry() ? PiGetRegistry()->entries : nullptr; e; e = e->next)
    if (e->info != nullptr && e->info->type == PI_TYPE_HSM)
      return reinterpret_cast<F>(dlsym(e->module, name));
  return nullptr;
}

// The fake plug-in's count of calls of one kind ("init", "readable",
// "retrieve", "cleanup"); -1 when it is not loaded.
inline int fakeHsmCalls(const char* what) {
  auto f = fakeHsmEntry<int (*)(const char*)>("fakeHsmCalls");
  return f ? f(what) : -1;
}

}  // namespace qeltest
