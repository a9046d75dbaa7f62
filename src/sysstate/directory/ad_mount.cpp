// The snapshot adaptor: the directory database mounted through dirmount on
// a free local port, for the adaptor's life.
#include <cstring>
#include <string>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/ads/mount_process.h"
#include "host/clock.h"
#include "host/random_bytes.h"
#include "host/utf.h"
#include "sysstate/directory/ad_adaptor.h"
#include "sysstate/directory/ad_text.h"

using namespace host;
using namespace host::ads;

namespace {
// Limits the search for a free port; when this many draws all hit ports in use, the constructor
// gives up with RC_AD_MOUNT_FAILED.
constexpr int kPortProbes = 100;
constexpr uint32_t kAttemptMs = 5000;
// Replaces randomBytes as the source of port numbers when set; like it, it must return 0 on
// success. It is shared by all adaptors, so set it before constructing one.
AdPortDraw g_draw = nullptr;
}  // namespace

void adSetPortDraw(AdPortDraw draw) { g_draw = draw; }

// Picks a port, starts the mount tool on it, then polls until the directory answers. The int
// errors thrown inside end up in *rc, where 0 means connected, so the caller must check *rc. Once
// the process runs, mountStarted stays true even after a failure, so that stopMount can still end
// it.
ADAdaptor::ADAdaptor(const qsChar* dbPath, int* rc) {
  static const char* kFn = "ADADaptor()";
  TRACE(TR_ACTIVEDIR, "%s: entering\n", kFn);
  clearMembers();
  coInitializeEx(nullptr, kCoInitApartmentThreaded);
  *rc = 0;
  try {
    // No valid path holds a double quote, and one ending in a backslash
    // would escape the quote that closes it on the tool's command line.
    if (dbPath == nullptr || *dbPath == 0 || std::u16string(dbPath).find(u'"') != std::u16string::npos ||
        dbPath[StrLen(dbPath) - 1] == u'\\') {
      throw static_cast<int>(RC_INVALID_PARM);
    }
    bool free = false;
    for (int probe = 0; probe < kPortProbes && !free; ++probe) {
      uint32_t r = 0;
      if ((g_draw != nullptr ? g_draw(&r) : randomBytes(&r, sizeof r)) != 0) {
        TRACE(TR_ACTIVEDIR, "%s(): rand_s failed\n", kFn);
        throw static_cast<int>(RC_AD_MOUNT_FAILED);
      }
      // Scales the 32-bit draw to 32768 through 62768: 0 gives 32768 and 4294967295 gives 32768 +
      // 30000 = 62768. The product needs 64 bits, as it would overflow 32.
      ldapPort = static_cast<uint16_t>(32768u + static_cast<uint64_t>(r) * 30000u / 4294967295u);
      TRACE(TR_ACTIVEDIR, "%s(): trying port %d\n", kFn, ldapPort);
      int err = 0;
      // An answer means the port is taken. No answer with err set means the probe itself failed,
      // which says nothing about the port, so the search stops.
      if (portAnswers(ldapPort, &err)) {
        TRACE(TR_ACTIVEDIR, "%s(): connect succeeded, will try another port\n", kFn);
        continue;
      }
      if (err != 0) {
        TRACE(TR_ACTIVEDIR, "%s(): error returned by socket(): %ld\n", kFn, static_cast<long>(err));
        throw static_cast<int>(RC_AD_MOUNT_FAILED);
      }
      TRACE(TR_ACTIVEDIR, "%s(): connect failed, great! error = %ld\n", kFn, 0L);
      TRACE(TR_ACTIVEDIR, "%s(): port %d is available\n", kFn, ldapPort);
      free = true;
    }
    // A port where something listens is never used: what answers there
    // would be taken for the snapshot.
    if (!free) throw static_cast<int>(RC_AD_MOUNT_FAILED);
    const std::string path = toUtf8(dbPath);
    const std::vector<std::string> toolArgs = {"dsamain.exe", "-dbpath", path, "-ldapPort", std::to_string(ldapPort)};
    const std::string dir = programDir();
    if (dir.empty()) throw static_cast<int>(RC_AD_MOUNT_FAILED);
    uint32_t err = 0;
    if (TF_ADNODIRMOUNT.set) {
      TRACE(TR_ACTIVEDIR, "%s: launching dsamain directly\n", kFn);
      err = startMountProcess(dir + "dsamain.exe", toolArgs, false, &mountProcess, &childStdinWrite,
                              &childOutputRead);
    } else {
      TRACE(TR_ACTIVEDIR, "%s: launching dsamain via dirmount\n", kFn);
      // dirmount gets the tool's whole command line, its program name included, after its own
      // name.
      std::vector<std::string> argv = {dir + "dirmount"};
      argv.insert(argv.end(), toolArgs.begin(), toolArgs.end());
      err = startMountProcess(dir + "dirmount", argv, true, &mountProcess, &childStdinWrite, &childOutputRead);
      if (err == 31) TRACE(TR_ACTIVEDIR, "%s: could not create pipe(s)\n", kFn);
    }
    if (err != 0) {
      TRACE(TR_ACTIVEDIR, "%s: CreateProcess(%s) returned rc=%d\n", kFn, path.c_str(), static_cast<int>(err));
      throw static_cast<int>(RC_AD_MOUNT_FAILED);
    }
    // Set before anything below can throw, because stopMount does nothing without it.
    mountStarted = true;
    // The closing slash lets MakeADsPath append a DN directly.
    std::u16string p = u"LDAP://localhost:" + toUtf16(std::to_string(ldapPort)) + u"/";
    ldapPath = StrDup(p.c_str());
    if (ldapPath == nullptr) throw static_cast<int>(RC_NO_MEMORY);
    // Without a nonzero flag value the wait is 10 minutes: 10 * 12 = 120 attempts, each after a
    // sleep of 5000 ms, plus the time the checks take.
    const int minutes = TF_ADMOUNTWAIT.set && TF_ADMOUNTWAIT.value != 0 ? TF_ADMOUNTWAIT.value : 10;
    TRACE(TR_ACTIVEDIR, "%s: Mount wait time is %d minutes\n", kFn, minutes);
    *rc = RC_AD_NOT_REACHED;
    for (int attempt = 0; attempt < minutes * 12; ++attempt) {
      host::sleepMs(kAttemptMs);
      *rc = CheckConnection();
      // Only "not reached" is worth another try; success and every other error end the wait.
      if (*rc != RC_AD_NOT_REACHED) {
        TRACE(TR_ACTIVEDIR, "%s: CheckConnection() returned %d. Won't try again.\n", kFn, *rc);
        break;
      }
      TRACE(TR_ACTIVEDIR, "%s: Can't connect to LDAP.\n", kFn);
      // Looked at only after a failed check. A dead process will never answer, so the remaining
      // attempts are skipped.
      if (!processRunning(mountProcess)) {
        TRACE(TR_ACTIVEDIR, "%s: The child process went bye-bye :(\n", kFn);
        *rc = RC_AD_MOUNT_FAILED;
        break;
      }
      TRACE(TR_ACTIVEDIR, "%s: Will try again in 5 seconds...\n", kFn);
    }
    // What answered must be the mount: its listener belongs to the process
    // started here or to one it started.
    if (*rc == 0) {
      pid_t listener = listenerOf(ldapPort);
      if (listener <= 0 || !inProcessTree(listener, mountProcess)) {
        TRACE(TR_ACTIVEDIR, "%s: port %d is served by process %d, not by the mount\n", kFn, ldapPort,
              static_cast<int>(listener));
        *rc = RC_AD_MOUNT_FAILED;
        StrFree(domainDN);
        StrFree(deletedObjectsDN);
        // Nulled after freeing, so that no later use or second free touches the old strings.
        domainDN = deletedObjectsDN = nullptr;
        stopMount();
      }
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    *rc = code;
  }
  TRACE(TR_ACTIVEDIR, "%s: exiting with rc=%d\n", kFn, *rc);
}

// Does nothing when no mount runs, so it may be called repeatedly. A process started directly, or
// one without an input pipe, is terminated; dirmount is asked to end by closing its pipes.
void ADAdaptor::stopMount() {
  if (!mountStarted) return;
  if (TF_ADNODIRMOUNT.set || childStdinWrite < 0) {
    terminateProcess(mountProcess);
  } else {
    // The end of its input makes dirmount stop the mount tool and exit.
    closeHandle(childStdinRead);
    closeHandle(childStdinWrite);
    closeHandle(childOutputRead);
    closeHandle(childOutputWrite);
    childStdinRead = childStdinWrite = childOutputRead = childOutputWrite = -1;
    // Must follow the closing: dirmount ends when its input does, so waiting first could block
    // forever.
    waitProcess(mountProcess);
  }
  mountStarted = false;
}
