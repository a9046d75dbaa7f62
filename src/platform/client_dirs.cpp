/*
 * Finds installation directories in the environment and the local-machine registry, and takes
 * server settings from a pluggable directory library. The path functions read a value into a
 * UTF-16 string, adjust its trailing backslash where needed, and copy it to the caller's buffer
 * through one bounded helper. The checks for VM backup and for the Brevant shell are built on the
 * matching path look-ups. The only state kept between calls is the pointer to the directory
 * library's table, which has to be set before the directory override can succeed.
 */
#include "platform/client_dirs.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/registry.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "platform/os_version.h"
#include "platform/uc_file.h"

namespace {

constexpr const char* kSource = "psutil";
constexpr char16_t kCurrentVersionKey[] = u"SOFTWARE\\OZI\\QELM\\CurrentVersion";
constexpr char16_t kBackupClientKey[] = u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\BackupClient";
constexpr size_t kTempPathChars = 1024;
// With an added backslash and the terminator, the longest accepted path takes 8,192 of the 8,193
// characters the caller provides.
constexpr size_t kVcbPathChars = 8190;
constexpr size_t kBrevantPathChars = 1024;

// Borrowed, not copied: the table must stay valid for as long as it is registered or a call is
// using it.
std::atomic<const psDirectoryLibrary*> gDirectory{nullptr};

// Copies all of the text or none of it. size counts the terminator, so a size of 4 accepts three
// characters; a longer text leaves dest empty and returns false.
bool put(qsChar* dest, size_t size, const std::u16string& text) {
  if (!dest || size == 0) return false;
  if (text.size() + 1 > size) {
    dest[0] = 0;
    return false;
  }
  std::memcpy(dest, text.data(), text.size() * sizeof(qsChar));
  dest[text.size()] = 0;
  return true;
}

bool regString(const char16_t* key, const char16_t* value, std::u16string* out) {
  return host::regGetString(host::RegHive::LocalMachine, key, value, out) == 0;
}

std::string mb(const std::u16string& s) { return host::toUtf8(s); }

// Folds only ASCII letters; other bytes, such as those of multi-byte UTF-8 characters, must match
// exactly.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

int psGetClientDir(qsChar* dest, size_t size) {
  if (!dest || size == 0) return -1;
  dest[0] = 0;
  std::u16string dir;
  // An environment variable that is set but empty counts as unset, and the registry is consulted
  // instead.
  if (const char* env = std::getenv("QEL_DIR"); env && *env) {
    dir = host::toUtf16(env);
  } else if (host::registry().openKey(host::RegHive::LocalMachine, kBackupClientKey, false) != 0 ||
             !regString(kBackupClientKey, u"Path", &dir)) {
    return -1;
  }
  if (dir.empty()) return -1;
  // The added backslash counts against size: a 10-character directory without one needs a buffer
  // of 12.
  if (dir.back() != u'\\') dir += u'\\';
  return put(dest, size, dir) ? 0 : -1;
}

int psGetQLNDir(qsChar* dest, size_t size) {
  if (!dest || size == 0) return -1;
  dest[0] = 0;
  uint32_t rc = host::registry().openKey(host::RegHive::LocalMachine, kCurrentVersionKey, false);
  if (rc != 0) {
    TRACE(TR_NTREGISTRY, "psGetQLNDir(): RegOpenPathEx(): Win32 RC=%d\n", static_cast<int>(rc));
    return -1;
  }
  std::u16string dir;
  rc = host::regGetString(host::RegHive::LocalMachine, kCurrentVersionKey, u"QLNClientPath", &dir);
  if (rc != 0) {
    TRACE(TR_NTREGISTRY, "psGetQLNDir(): getRegValue(): Win32 RC=%d\n", static_cast<int>(rc));
    return -1;
  }
  // Removes a single backslash, so a value of just "\" becomes empty and is reported as not found
  // by the next test.
  if (!dir.empty() && dir.back() == u'\\') dir.pop_back();
  if (dir.empty()) return -1;
  return put(dest, size, dir) ? 0 : -1;
}

int psGetApiDir(qsChar* dest, size_t size) {
  if (!dest || size == 0) return -1;
  dest[0] = 0;
  const std::u16string key = std::u16string(kCurrentVersionKey) + u"\\Api";
  std::u16string dir;
  // The value is copied as stored; unlike in the two functions above, a trailing backslash is
  // neither added nor removed.
  if (!regString(key.c_str(), u"Path", &dir) || !put(dest, size, dir)) {
    dest[0] = 0;
    return -1;
  }
  return 0;
}

int psGetDefaultStagingDir(qsChar** out) {
  TRACE(TR_ENTER, "=========> Entering psGetDefaultStagingDir()\n");
  int rc = 0;
  // Refusing a pointer that already holds a string keeps that string from being overwritten and
  // leaked.
  if (!out || *out) {
    rc = RC_INVALID_PARM;
  } else {
    auto* block = static_cast<qsChar*>(memAlloc(PS_STAGING_DIR_CHARS * sizeof(qsChar), MEM_SRC_FILE, __LINE__));
    if (!block) {
      rc = RC_NO_MEMORY;
    } else {
      std::u16string temp = host::tempPath();
      if (temp.empty() || temp.size() > kTempPathChars) {
        // The block is handed over only on success, so the caller has nothing to free after an
        // error.
        memFree(block, MEM_SRC_FILE, __LINE__);
        *out = nullptr;
        rc = -1;
      } else {
        // Cannot overflow: 1,024 characters of temporary path, four of "QLN\" and the terminator
        // make 1,029, within the 1,034 allocated.
        put(block, PS_STAGING_DIR_CHARS, temp + u"QLN\\");
        *out = block;
      }
    }
  }
  TRACE(TR_ENTER, "=========> psGetDefaultStagingDir(): Exiting, rc = %d\n", rc);
  return rc;
}

// Tries four registry places in order, the uninstall entries before the product's own keys and the
// plain key before its Wow6432Node twin, and stops at the first non-empty path. A null dest turns
// the call into a mere presence test.
int psGetVCBInstallLocation(qsChar* dest) {
  TRACE(TR_ENTER, "=========> Entering psGetVCBInstallLocation()\n");
  struct Place {
    const char16_t* key;
    const char16_t* value;
  } const places[] = {
      {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{EE247ED5-FD9F-432C-BEBA-458BBAA8766C}",
       u"InstallLocation"},
      {u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{EE247ED5-FD9F-432C-BEBA-"
       u"458BBAA8766C}",
       u"InstallLocation"},
      {u"SOFTWARE\\VMware, Inc.\\VMware Consolidated Backup", u"InstallPath"},
      {u"SOFTWARE\\Wow6432Node\\VMware, Inc.\\VMware Consolidated Backup", u"InstallPath"},
  };
  int rc = -1;
  for (const Place& p : places) {
    if (TR_GENERAL) {
      trPrintf(kSource, __LINE__, "psGetVCBInstallLocation(): Searching registry path <%s>\n",
               mb(p.key).c_str());
    }
    host::RegValue v;
    if (host::registry().getValue(host::RegHive::LocalMachine, p.key, p.value, &v) != 0) continue;
    TRACE(TR_GENERAL, "psGetVCBInstallLocation(): Found key, singleValue, size=%d\n",
          static_cast<int>(v.data.size()));
    std::u16string path = host::regDecodeString(v);
    if (path.empty()) continue;  // just the terminator: try the next place
    rc = 0;
    if (dest && path.size() <= kVcbPathChars) {
      // back() needs a non-empty string, which the test above has ensured.
      if (path.back() != u'\\') path += u'\\';
      put(dest, kVcbPathChars + 3, path);
      TRACE(TR_GENERAL, "psGetVCBInstallLocation(): Found VCB Path <%s>\n", mb(path).c_str());
    }
    break;
  }
  if (rc != 0) TRACE(TR_GENERAL, "psGetVCBInstallLocation(): Could not locate VCB Path rc=%d.\n", rc);
  TRACE(TR_ENTER, "=========> psGetVCBInstallLocation(): Exiting, rc = %d\n", rc);
  return rc;
}

int psSupportsVMBackup() {
  TRACE(TR_ENTER, "=========> Entering psSupportsVMBackup()\n");
  // Only the presence matters here, so no buffer is passed.
  int rc = psGetVCBInstallLocation(nullptr);
  int supported = 0;
  if (rc == 0) {
    TRACE(TR_GENERAL, "psSupportsVMBackup(): Found VCB Installed on system. VM Backup is Supported rc=%d\n", rc);
    supported = 1;
  } else {
    TRACE(TR_GENERAL, "psSupportsVMBackup(): VCB Not Installed on system. Backup VM Not Supported rc=%d\n", rc);
    // The test flag is consulted only when the product was not found; it can turn the answer to 1
    // but not to 0.
    if (TF_VMBACKUPTEST2.set) {
      TRACE(TR_GENERAL,
            "psSupportsVMBackup(): testflag 'vmbackuptest2' set. Bypassing Env check. return True.\n");
      supported = 1;
    } else {
      TRACE(TR_GENERAL,
            "psSupportsVMBackup(): testflag 'vmbackuptest2' set. Bypassing Env check. Return False.\n");
    }
  }
  TRACE(TR_ENTER, "=========> vmBackupInit(): Exiting, rc = %d\n", supported);
  return supported;
}

namespace {
// Returns the first of the two keys that opens, the plain one before the Wow6432Node one, or null.
// The array is static so that the returned pointer outlives the call.
const char16_t* brevantKey() {
  static constexpr char16_t kKeys[2][40] = {u"SOFTWARE\\OZI\\Brevant", u"SOFTWARE\\Wow6432Node\\OZI\\Brevant"};
  for (const auto& k : kKeys) {
    if (host::registry().openKey(host::RegHive::LocalMachine, k, false) == 0) return k;
  }
  return nullptr;
}
}  // namespace

int psGetBrevantInstallPath(qsChar* dest, size_t sizeChars) {
  if (dest && sizeChars) dest[0] = 0;
  const char16_t* key = brevantKey();
  if (!key) {
    TRACE(TR_NTREGISTRY, "Brevant Install Directory root value NOT FOUND in WinRegistry, rc = %ld.\n",
          static_cast<long>(host::kErrFileNotFound));
    return PS_BREVANT_NOT_FOUND;
  }
  std::u16string path;
  uint32_t rc = host::regGetString(host::RegHive::LocalMachine, key, u"InstallPath", &path);
  if (rc != 0) {
    TRACE(TR_NTREGISTRY, "Brevant InstallPath value NOT FOUND in WinRegistry, rc = %ld.\n", static_cast<long>(rc));
    return PS_BREVANT_NOT_FOUND;
  }
  // The limit includes the terminator. A longer path is cut rather than refused: with sizeChars
  // 10, nine characters remain. The backslash is removed after the cut, so one that the cut leaves
  // at the end goes too.
  size_t limit = sizeChars < kBrevantPathChars ? sizeChars : kBrevantPathChars;
  if (path.size() + 1 > limit) path.resize(limit > 0 ? limit - 1 : 0);
  if (!path.empty() && path.back() == u'\\') path.pop_back();
  // Fails for a null dest or a size of 0, the cases in which the limit above could not help.
  if (!put(dest, sizeChars, path)) return PS_BREVANT_NOT_FOUND;
  return 0;
}

int psIsBrevantShellInstalled() {
  if (!brevantKey()) {
    TRACE(TR_NTREGISTRY, "Brevant Shell is NOT installed.\n");
    return 0;
  }
  TRACE(TR_NTREGISTRY, "Brevant root exists.\n");
  qsChar path[kBrevantPathChars + 32];
  // An empty install path counts as not installed; otherwise the program name would be appended to
  // nothing and looked up from the root.
  if (psGetBrevantInstallPath(path, kBrevantPathChars) != 0 || !path[0]) {
    TRACE(TR_NTREGISTRY, "Brevant Install directory does NOT exist.\n");
    return 0;
  }
  std::u16string shell = std::u16string(path) + u"\\shell\\BrevantShell.exe";
  bool exists = uc_qelAccess(shell.c_str(), 0) == 0;
  if (exists) {
    TRACE(TR_NTREGISTRY, "Brevant CLI shell program '%s' exists.\n", mb(shell).c_str());
  } else {
    TRACE(TR_NTREGISTRY, "Brevant CLI shell program '%s' does NOT exist.\n", mb(shell).c_str());
  }
  return exists ? 1 : 0;
}

// Affects later calls only; an override already running keeps using the table it loaded at its
// start.
void psSetDirectoryLibrary(const psDirectoryLibrary* library) { gDirectory.store(library); }

// Opens a library session, settles the node name, then searches the node list of each server for
// it. Once the session has started, each way out closes it if the library supplies sessionEnd.
// Apart from a node name filled in by default, the options change only when a match with usable
// settings is found.
int psUseDirectoryOverrides(psDirectoryOptions* o) {
  TRACE(TR_ACTIVEDIR, "psUseDirectoryOverrides(): Enter...\n");
  if (!psRunningWin2000()) {
    TRACE(TR_ACTIVEDIR, "psUseDirectoryOverrides(): runningWin2000Mode() returned FALSE\n");
    return 0;
  }
  const psDirectoryLibrary* ad = gDirectory.load();
  // A missing table or a missing sessionStart yields an error and the return below, so ad is known
  // to be non-null from there on.
  int rc = ad && ad->sessionStart ? ad->sessionStart() : RC_NOT_BUILT;
  if (rc != 0) {
    TRACE(TR_ACTIVEDIR, "psUseDirectoryOverrides(): QlnAdSessionStartFP failed with RC=%d\n", rc);
    return rc;
  }
  // A configured name is kept as it is; the default is the cluster's name, else the computer's, in
  // upper case. It is written back to the options and stays there even if the search then fails.
  if (o->nodeName.empty()) {
    o->nodeName = !o->clusterName.empty() ? o->clusterName : host::computerName();
    o->nodeName = StrUprAscii(o->nodeName);
  }
  const std::string node = mb(o->nodeName);
  std::vector<std::string> servers;
  // getServerList and getNodeList are called without a null test, so a table that supplies
  // sessionStart must supply them too; the other entries may be null.
  rc = ad->getServerList(&servers);
  if (rc != 0) {
    TRACE(TR_ACTIVEDIR,
          "psUseDirectoryOverrides(): QlnAdGetQLNServerlistFP failed (RC=%d) to retrieve list of QLN Servers from AD.\n",
          rc);
    if (ad->sessionEnd) ad->sessionEnd();
    return rc;
  }
  TRACE(TR_ACTIVEDIR, "psUseDirectoryOverrides(): QlnAdGetQLNServerlistFP found %d servers\n",
        static_cast<int>(servers.size()));
  bool success = false;
  int lastNodeRc = 0;
  // The loop goes on after a match, so a later server overrides an earlier one. If the node is on
  // A with TCP/IP and then on B with a named pipe, the result is commMethod 2 with B's pipe name,
  // while A's address and port remain in the options.
  for (const std::string& server : servers) {
    std::vector<std::string> nodes;
    int nrc = ad->getNodeList(server, &nodes);
    if (nrc != 0) {
      TRACE(TR_ACTIVEDIR, "psUseDirectoryOverrides(): QlnAdGetQLNNodeInfolistFP(%s) returned RC=%d\n",
            server.c_str(), nrc);
      // A server whose node list cannot be read is skipped and does not fail the whole search.
      continue;
    }
    TRACE(TR_ACTIVEDIR, "psUseDirectoryOverrides(): QlnAdGetQLNNodeInfolistFP found %d nodes for Server '%s'\n",
          static_cast<int>(nodes.size()), server.c_str());
    TRACE(TR_ACTIVEDIR, "psUseDirectoryOverrides(): Looping through nodesList, looking for node '%s'...\n",
          node.c_str());
    for (const std::string& n : nodes) {
      if (!sameIgnoringCase(n, node)) continue;
      TRACE(TR_ACTIVEDIR, "psUseDirectoryOverrides(): Found matching entry for node '%s' in Server '%s'\n",
            node.c_str(), server.c_str());
      std::string address, port, pipe;
      // TCP/IP is preferred; the named pipe is queried only when no TCP/IP settings were obtained.
      if (ad->getTcpInfo && ad->getTcpInfo(server, &address, &port) == 0) {
        // Text that does not start with a number gives port 0, without an error.
        o->tcpPort = std::strtol(port.c_str(), nullptr, 10);
        o->tcpServerAddress = address;
        o->commMethod = 1;
        TRACE(TR_ACTIVEDIR,
              "psUseDirectoryOverrides(): USEDIRECTORY Override successful. Using TCP/IP: tcpServerAddr=%s  tcpPort=%ld\n",
              address.c_str(), o->tcpPort);
        success = true;
        // nrc is 0 at this point, since a failed node list was skipped above, so a successful
        // search returns 0.
        lastNodeRc = nrc;
        // Leaves only the loop over this server's nodes; the next server is still examined.
        break;
      }
      TRACE(TR_ACTIVEDIR,
            "psUseDirectoryOverrides(): No TCP/IP info defined on Server %s, querying NamedPipe info...\n",
            server.c_str());
      if (ad->getNamedPipeInfo && ad->getNamedPipeInfo(server, &pipe) == 0) {
        o->pipeName = pipe;
        o->commMethod = 2;
        TRACE(TR_ACTIVEDIR,
              "psUseDirectoryOverrides(): USEDIRECTORY Override successful. Using NamedPipe: pipeName=%s\n",
              pipe.c_str());
        success = true;
        lastNodeRc = nrc;
        break;
      }
      TRACE(TR_ACTIVEDIR, "psUseDirectoryOverrides(): No NamedPipe info defined on Server %s, quitting...\n",
            server.c_str());
    }
  }
  if (ad->sessionEnd) ad->sessionEnd();
  // A node that was found on servers offering neither kind of settings also ends here, with -1.
  if (!success) {
    TRACE(TR_ACTIVEDIR,
          "psUseDirectoryOverrides(): USEDIRECTORY Override failed. Using default settings commMethod=%ld  "
          "tcpServerAddr=%s  tcpPort=%ld  pipeName=%s\n",
          o->commMethod, o->tcpServerAddress.c_str(), o->tcpPort, o->pipeName.c_str());
    rc = -1;
  } else {
    rc = lastNodeRc;
  }
  TRACE(TR_ACTIVEDIR, "psUseDirectoryOverrides(): Normal Exit with RC=%d.\n", rc);
  return rc;
}
