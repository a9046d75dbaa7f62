// What the file layer asks of the system-state layer, which sits above it:
// a table that layer registers at start-up. While none is registered each
// question has the answer of a machine without the feature: no cluster
// software, no directory service, FRS, removable storage or certificate
// services, and no boot path (RC_NOT_BUILT).
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/service_table.h"

struct fioSysStateServices {
  // 0 no cluster software, 1 the Windows cluster service, 2 the other
  // cluster software's daemon.
  int (*getClusterType)();
  // Resolves the cluster library's functions; non-zero on failure.
  int (*resolveClusterFunctions)(void* clusapi);
  // The cluster's name (65 characters) for cluster type 1 or 2; 0 or the
  // failing code.
  int (*getClusterName)(int clusterType, qsChar* name);
  // Marks the drives (index 0 = A) that are cluster disks; 0 or a code.
  int (*fillClusterDiskMap)(int clusterType, int32_t* map26);
  // The boot path result and the boot drive letter.
  int (*getBootPath)(qsChar* bootDrive);
  // Live tests of system-object types 1, 8, 9, 5 and 12.
  bool (*isNtdsOnline)();
  bool (*isFrsAvailable)();
  bool (*isSysvolAvailable)();
  bool (*isRsmUsable)();
  bool (*isCertSrvUsable)();
  // Before and after the backup of a system object (directory database 512,
  // FRS 8192, certificate services 0x10000): its preparation and clean-up.
  // 0 or a client code.
  int (*prepareForBackup)(int32_t mask, void* object, void* attributes);
  int (*cleanupAfterBackup)(int32_t mask, void* object, int flag);

  template <class F>
  static void forEachMember(F&& f) {
    f("getClusterType", &fioSysStateServices::getClusterType);
    f("resolveClusterFunctions", &fioSysStateServices::resolveClusterFunctions);
    f("getClusterName", &fioSysStateServices::getClusterName);
    f("fillClusterDiskMap", &fioSysStateServices::fillClusterDiskMap);
    f("getBootPath", &fioSysStateServices::getBootPath);
    f("isNtdsOnline", &fioSysStateServices::isNtdsOnline);
    f("isFrsAvailable", &fioSysStateServices::isFrsAvailable);
    f("isSysvolAvailable", &fioSysStateServices::isSysvolAvailable);
    f("isRsmUsable", &fioSysStateServices::isRsmUsable);
    f("isCertSrvUsable", &fioSysStateServices::isCertSrvUsable);
    f("prepareForBackup", &fioSysStateServices::prepareForBackup);
    f("cleanupAfterBackup", &fioSysStateServices::cleanupAfterBackup);
  }
};

// Takes the table's non-null members (copied); the others stay as they
// are. Null unregisters every member (tests).
void fioRegisterSysStateServices(const fioSysStateServices* services);
// The table in force, or null.
const fioSysStateServices* fioSysStateServicesInForce();
