// The co-operating product's dismount through its command shell.
#include "snapshot/brv_helper.h"

#include <new>
#include <string>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/host_root.h"
#include "host/process.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "platform/client_dirs.h"

namespace {

constexpr size_t kPathChars = 1024;
constexpr char16_t kShellProgram[] = u"\\shell\\BrevantShell.exe";
constexpr char16_t kLogName[] = u"Mount.log";

std::string u8(const std::u16string& s) { return host::toUtf8(s); }

// The log directory: the default staging directory's "log\" (made when
// missing), or "C:\".
std::u16string logDirectory() {
  // The look-up hands over a buffer that is released here once its text has been copied into dir.
  // No delimiter is put before "log\", so the staging directory has to end in one: "C:\st\" gives
  // "C:\st\log\".
  qsChar* staging = nullptr;
  std::u16string dir;
  if (psGetDefaultStagingDir(&staging) == 0 && staging != nullptr) {
    dir = std::u16string(staging) + u"log\\";
    MEM_FREE(staging);
    std::string lpath;
    // A directory that cannot be mapped or created is cleared rather than reported, which selects
    // the fallback below. A dismount therefore isn't given up just because its log directory is
    // unavailable.
    if (host::clientPathToLinux(dir, &lpath) != 0 || host::makeDirs(lpath, 0700) != 0) dir.clear();
  }
  if (dir.empty()) dir = u"C:\\";
  return dir;
}

}  // namespace

psBrevantHlpr* psBrevantHlpr::instance(int* rc) {
  int scratch = 0;
  // From here on rc can be written without further null checks.
  if (rc == nullptr) rc = &scratch;
  *rc = 0;
  qsChar install[kPathChars] = {};
  int found = psGetBrevantInstallPath(install, kPathChars);
  if (found != 0) {
    TRACE(TR_CONFIG, "error: Brevant Install directory NOT FOUND: rc = %d\n", found);
    *rc = found;
    return nullptr;
  }
  std::string cwd;
  // The working directory is not essential: when it cannot be read or is too long, the helper is
  // still made, with an empty one.
  if (host::currentDirectory(&cwd) != 0 || cwd.size() >= kPathChars) cwd.clear();
  const std::u16string current = host::toUtf16(cwd);
  TRACE(TR_CONFIG, "Brevant Install directory is : ---[%s]---\n", u8(install).c_str());
  TRACE(TR_CONFIG, "QLN current working directory is : ---[%s]---\n", cwd.c_str());
  // The nothrow form turns a failed allocation into a null pointer, so the code set below reaches
  // the caller instead of an exception.
  auto* helper = new (std::nothrow) psBrevantHlpr(install, current);
  if (helper == nullptr) *rc = RC_NO_MEMORY;
  return helper;
}

int psBrevantHlpr::disMountBrvVolume(const qsChar* mountPoint) {
  if (mountPoint == nullptr) {
    TRACE(TR_GENERAL, "error: failed to get Brevant Volumes Selected.\n");
    return RC_BRV_NO_MOUNT_POINT;
  }
  const std::u16string program = installDir_ + kShellProgram;
  const std::u16string log = logDirectory() + kLogName;
  std::string programPath, logPath;
  // Both paths are resolved before anything is started, so a log path that cannot be mapped stops
  // the dismount without the shell having run.
  if (host::clientPathToLinux(program, &programPath) != 0 || host::clientPathToLinux(log, &logPath) != 0) {
    TRACE(TR_GENERAL, "psBrevantHlpr::disMountBrvVolume: the shell '%s' or the log '%s' has no path here\n",
          u8(program).c_str(), u8(log).c_str());
    return RC_SNAP_HELPER_FAILED;
  }
  // The trace below picks the mount point out as argv[5]; an argument added before it would shift
  // that index. The quotes in that trace are only for the reader, since none are added to the
  // argument itself.
  const std::vector<std::string> argv = {programPath, "-c", "mount", "del", "-target", u8(mountPoint), "-force"};
  TRACE(TR_GENERAL, "psBrevantHlpr::disMountBrvVolume: Brevant cmdString: '\"%s\" -c mount del -target \"%s\" -force' >> '%s'\n",
        programPath.c_str(), argv[5].c_str(), logPath.c_str());
  int exitCode = -1;
  const uint32_t started = host::runProcessToLog(argv, logPath, &exitCode);
  if (started != 0) {
    TRACE(TR_GENERAL, "disMount command Failed: the shell could not be started (%u)\n", started);
    return RC_SNAP_HELPER_FAILED;
  }
  // Two results are kept apart: started tells whether the process could be run, exitCode what the
  // shell answered. Success is 10, not the usual 0.
  if (exitCode == BRV_SHELL_SUCCESS) {
    TRACE(TR_GENERAL, "disMount command successful\n");
    return 0;
  }
  TRACE(TR_GENERAL, "disMount command Failed (exit code %d)\n", exitCode);
  // An exit code of 0 is a failure here, but returned as it is it would read as success to the
  // caller. So 10 returns 0, 0 returns RC_SNAP_HELPER_FAILED, and 3 returns 3.
  return exitCode == 0 ? RC_SNAP_HELPER_FAILED : exitCode;
}

int brvEndOffloadMount(const qsChar* mountPoint) {
  if (mountPoint == nullptr) {
    TRACE(TR_SNAPSHOT, "Error - Input Mount point is NULL\n");
    return RC_SNAP_HELPER_FAILED;
  }
  int rc = 0;
  psBrevantHlpr* helper = psBrevantHlpr::instance(&rc);
  if (helper == nullptr) {
    TRACE(TR_SNAPSHOT, "Error - Can't load a QlnBrevantHlpr instance\n");
    // The installation look-up's code or the out-of-memory code passes through unchanged, unlike a
    // failed dismount, whose code is only traced and then replaced by RC_SNAP_HELPER_FAILED.
    return rc;
  }
  TRACE(TR_SNAPSHOT, "brvEndOffloadMount: Dismounting Volume at fsAccess=%s\n", u8(mountPoint).c_str());
  rc = helper->disMountBrvVolume(mountPoint);
  // Deleted before the result is examined, so both returns below leave nothing allocated.
  delete helper;
  if (rc != 0) {
    TRACE(TR_SNAPSHOT, "Unable to dismount Path %s return code from mount command is %d.\n", u8(mountPoint).c_str(), rc);
    return RC_SNAP_HELPER_FAILED;
  }
  return 0;
}
