// The registered session operations.

#include "comm/crypt/crypt_sess_services.h"

#include <atomic>

namespace {
commSessServices gOwned{};
std::atomic<const commSessServices*> gServices{nullptr};
}

void commSetSessServices(const commSessServices* services) {
  if (services == nullptr) {
    // The pointer is cleared first, so a caller that asks from here on gets null rather than a
    // table that is being emptied.
    gServices = nullptr;
    gOwned = commSessServices{};
    return;
  }
  svcMerge(&gOwned, *services);
  gServices = &gOwned;
}

const commSessServices* commGetSessServices() { return gServices; }
