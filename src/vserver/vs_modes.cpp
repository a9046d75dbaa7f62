#include "vserver/vs_modes.h"

#include <atomic>

#include "vserver/vs_acceptor_port.h"
#include "vserver/vs_inprocess.h"
#include "vserver/vs_stubs.h"

namespace {

const vsModeFactories kBuiltIn = {vsNewBackupSetManagerNotBuilt, vsNewZrmDbHolderNotBuilt,
                                  vsNewZrmSessionManagerNotBuilt, vsNewLanFreeProtocolNotBuilt};
std::atomic<const vsModeFactories*> gFactories{nullptr};
std::atomic<const vsAcceptorPort*> gPort{nullptr};

}  // namespace

void vsSetModeFactories(const vsModeFactories* factories) { gFactories.store(factories); }

const vsModeFactories* vsGetModeFactories() {
  const vsModeFactories* f = gFactories.load();
  return f != nullptr ? f : &kBuiltIn;
}

void vsSetAcceptorPort(const vsAcceptorPort* port) { gPort.store(port); }

const vsAcceptorPort* vsGetAcceptorPort() {
  const vsAcceptorPort* p = gPort.load();
  return p != nullptr ? p : vsBuiltInAcceptorPort();
}
