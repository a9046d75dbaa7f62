#include "options/opt_fs_services.h"

namespace {

optFsServices& table() {
  static optFsServices services = optNotBuiltFsServices();
  return services;
}

template <typename Fn>
void take(Fn* into, Fn from, Fn fallback) {
  *into = from != nullptr ? from : fallback;
}

}  // namespace

void optRegisterFsServices(const optFsServices& s) {
  const optFsServices& stub = optNotBuiltFsServices();
  optFsServices& gServices = table();
  take(&gServices.buildSystemExcludeList, s.buildSystemExcludeList, stub.buildSystemExcludeList);
  take(&gServices.makePath, s.makePath, stub.makePath);
  take(&gServices.setCaseConflictCheck, s.setCaseConflictCheck, stub.setCaseConflictCheck);
  take(&gServices.setClusterNode, s.setClusterNode, stub.setClusterNode);
  take(&gServices.setClusterDisksOnly, s.setClusterDisksOnly, stub.setClusterDisksOnly);
  take(&gServices.getClusterDisksOnly, s.getClusterDisksOnly, stub.getClusterDisksOnly);
  take(&gServices.initCluster, s.initCluster, stub.initCluster);
  take(&gServices.isClusterAvailable, s.isClusterAvailable, stub.isClusterAvailable);
  take(&gServices.isClusterNodeActive, s.isClusterNodeActive, stub.isClusterNodeActive);
  take(&gServices.getClusterName, s.getClusterName, stub.getClusterName);
  take(&gServices.getClusterRc, s.getClusterRc, stub.getClusterRc);
  take(&gServices.convertFileSpecDrive, s.convertFileSpecDrive, stub.convertFileSpecDrive);
  take(&gServices.fsIsCaseSensitive, s.fsIsCaseSensitive, stub.fsIsCaseSensitive);
}

void optResetFsServices() { table() = optNotBuiltFsServices(); }

const optFsServices& optFs() { return table(); }
