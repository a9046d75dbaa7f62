// The file layer's and the drive names' services until those modules
// register theirs: calls that report an outcome answer RC_NOT_BUILT (or
// "no cluster"), the setters keep nothing.
#include "common/util/rc.h"
#include "options/opt_fs_services.h"

namespace {

int buildSystemExcludeList(std::vector<std::string>*) { return RC_NOT_BUILT; }
int makePath(const qsChar*) { return RC_NOT_BUILT; }
void ignoreFlag(int) {}
int getClusterDisksOnly() { return 0; }
void initCluster() {}
bool isClusterAvailable() { return false; }
int isClusterNodeActive() { return 0; }
std::u16string getClusterName() { return std::u16string(); }
int getClusterRc() { return RC_NOT_BUILT; }
// The rewrite of drives is the file layer's: not built until it registers.
int convertFileSpecDrive(const qsChar*, qsChar*, size_t, qsChar, size_t* length) {
  if (length != nullptr) *length = 0;
  return RC_NOT_BUILT;
}
// Names compare ignoring case until the file layer says otherwise.
int fsIsCaseSensitive(const qsChar*) { return 0; }

}  // namespace

const optFsServices& optNotBuiltFsServices() {
  static const optFsServices kNotBuilt = [] {
    optFsServices s;
    s.buildSystemExcludeList = buildSystemExcludeList;
    s.makePath = makePath;
    s.setCaseConflictCheck = ignoreFlag;
    s.setClusterNode = ignoreFlag;
    s.setClusterDisksOnly = ignoreFlag;
    s.getClusterDisksOnly = getClusterDisksOnly;
    s.initCluster = initCluster;
    s.isClusterAvailable = isClusterAvailable;
    s.isClusterNodeActive = isClusterNodeActive;
    s.getClusterName = getClusterName;
    s.getClusterRc = getClusterRc;
    s.convertFileSpecDrive = convertFileSpecDrive;
    s.fsIsCaseSensitive = fsIsCaseSensitive;
    s.setUnicodeFilenameMode = ignoreFlag;
    return s;
  }();
  return kNotBuilt;
}
