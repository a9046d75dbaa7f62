/*
 * Keeps two layers of factories, a registered table and an optional override that wins while set,
 * and chooses the acceptor port the same way, with the built-in one as fallback.
 */
#include "vserver/vs_modes.h"

#include <atomic>

#include "common/util/service_table.h"
#include "vserver/vs_acceptor_port.h"
#include "vserver/vs_inprocess.h"
#include "vserver/vs_stubs.h"

namespace {

vsModeFactories notBuilt() {
  vsModeFactories f;
  // newZrmDbHolder stays null, so unless one is registered the VirtualServer constructor makes no
  // holder.
  f.newBackupSetManager = vsNewBackupSetManagerNotBuilt;
  f.newZrmSessionManager = vsNewZrmSessionManagerNotBuilt;
  f.newLanFreeProtocol = vsNewLanFreeProtocolNotBuilt;
  return f;
}

const vsModeFactories kNotBuilt = notBuilt();
// A separate copy, so that merging never alters kNotBuilt, which a null registration restores.
vsModeFactories gRegistered = notBuilt();
std::atomic<const vsModeFactories*> gFactories{nullptr};
std::atomic<const vsAcceptorPort*> gPort{nullptr};

}  // namespace

void vsRegisterModeFactories(const vsModeFactories* factories) {
  if (factories == nullptr) {
    gRegistered = kNotBuilt;
    return;
  }
  // Merges, so successive registrations add up.
  svcMerge(&gRegistered, *factories);
}

const vsModeFactories& vsRegisteredModeFactories() { return gRegistered; }
const vsModeFactories& vsNotBuiltModeFactories() { return kNotBuilt; }

void vsSetModeFactories(const vsModeFactories* factories) { gFactories.store(factories); }

const vsModeFactories* vsGetModeFactories() {
  const vsModeFactories* f = gFactories.load();
  return f != nullptr ? f : &gRegistered;
}

void vsSetAcceptorPort(const vsAcceptorPort* port) { gPort.store(port); }

const vsAcceptorPort* vsGetAcceptorPort() {
  const vsAcceptorPort* p = gPort.load();
  return p != nullptr ? p : vsBuiltInAcceptorPort();
}
