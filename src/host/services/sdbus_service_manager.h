// The real service manager: unit files in the configured unit directory
// (configuredUnitDirectory()), everything else asked of systemd's manager
// over D-Bus (object /org/freedesktop/systemd1, interface
// org.freedesktop.systemd1.Manager):
//
//   reload   Reload()
//   enable   EnableUnitFiles([unit], runtime false, force false)
//   disable  DisableUnitFiles([unit], runtime false)
//   start    StartUnit(unit, "replace"), then waits for the job's
//   stop     StopUnit(unit, "replace")   JobRemoved signal (Subscribe()
//                                       once per connection)
//   isActive GetUnit(unit), then the unit's ActiveState ("active" or
//            "reloading" is running; a unit the manager has not loaded
//            is not)
//
// A job's result "done" (and "skipped" for a stop) is 0, "timeout" and
// "canceled" 1053, "dependency" 1068, any other 1067. The manager's errors
// become 1060 (no such unit), 1058 (masked), 5 (access denied), 1061
// (any other refusal); no manager to talk to is 1722.
//
// Every call holds the connection's lock; thread-safe.
#pragma once

#include <cstdint>

#include "host/services/service_manager.h"

namespace host {

// A new manager on the system bus, connected at its first call.
ServiceManager* systemBusServiceManager();
// A new manager on a connection to a manager of its own (one end of a
// socket pair, say); it takes the descriptor. jobWaitMicros bounds the wait
// for a start's or stop's job (default 90 s).
ServiceManager* peerServiceManager(int fd, uint64_t jobWaitMicros = 90'000'000);

}  // namespace host
