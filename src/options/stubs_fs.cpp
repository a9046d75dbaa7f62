// File-layer and drive-name services until their modules land. Weak, so
// the modules' definitions replace them; calls that report an outcome
// answer RC_NOT_BUILT (or "no cluster"), the setters keep nothing.
#include "common/util/rc.h"
#include "options/opt_fs_services.h"

#define OPT_WEAK __attribute__((weak))

OPT_WEAK int psBuildSystemExcludeList(std::vector<std::string>* list) {
  (void)list;
  return RC_NOT_BUILT;
}
OPT_WEAK int fioMakePath(const qsChar* path) {
  (void)path;
  return RC_NOT_BUILT;
}
OPT_WEAK void fioSetCaseConflictCheck(int flag) { (void)flag; }
OPT_WEAK void fioSetClusterNode(int flag) { (void)flag; }
OPT_WEAK void fioSetClusterDisksOnly(int flag) { (void)flag; }
OPT_WEAK int fioGetClusterDisksOnly() { return 0; }
OPT_WEAK void fioInitCluster() {}
OPT_WEAK bool fioIsClusterAvailable() { return false; }
OPT_WEAK int fioIsClusterNodeActive() { return 0; }
OPT_WEAK std::u16string fioGetClusterName() { return std::u16string(); }
OPT_WEAK int fioGetClusterRc() { return RC_NOT_BUILT; }
