// The registered session operations.

#include "comm/crypt_sess_services.h"

#include <atomic>

namespace {
// Null until commSetSessServices runs; only the pointer is kept, so the registered object must
// stay alive.
std::atomic<const commSessServices*> gServices{nullptr};
}

void commSetSessServices(const commSessServices* services) { gServices = services; }

const commSessServices* commGetSessServices() { return gServices; }
