/*
 * Answers identity and machine questions by asking Linux directly: uname, gethostname, the
 * password and group databases, /proc and /sys. The computer name is kept after the first call,
 * while the other lookups are made again at each call. Replacements come first: gMutex guards the
 * version override and the administrator group, and the test answers are atomics in which a
 * negative value means none. privilegeHeld and enablePrivilege map the same privileges to
 * capabilities, the first by bit number, the second through libcap, so both mappings have to
 * change together.
 */
#include "host/system_facts.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/capability.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "host/utf.h"
#include "host/volumes.h"

namespace host {

namespace {
std::mutex gMutex;
std::optional<WindowsVersion> gVersionOverride;
// Unset lets QEL_ADMIN_GROUP decide; a set but empty name means no group at all, and the variable
// is then not read.
std::optional<std::string> gAdminGroup;

std::u16string decimal(const char* prefix, uint32_t n) {
  return toUtf16(std::string(prefix) + std::to_string(n));
}
}  // namespace

std::u16string computerName() {
  // Read once: like the Windows computer name it holds until the process
  // ends, and path conversions ask for it per object.
  static const std::u16string kName = [] {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return std::u16string();
    std::string name(buf);
    name = name.substr(0, name.find('.'));
    if (name.size() > 15) name.resize(15);
    for (auto& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return toUtf16(name);
  }();
  return kName;
}

std::u16string userName() {
  // The strings of the passwd entry lie in this buffer, so it has to outlive the conversion of
  // pw_name.
  std::vector<char> buf(16384);
  passwd pw;
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return u"";
  return toUtf16(found->pw_name);
}

std::u16string userSid(uint32_t uid) { return decimal("S-1-22-1-", uid); }
std::u16string groupSid(uint32_t gid) { return decimal("S-1-22-2-", gid); }
std::u16string processUserSid() { return userSid(geteuid()); }

void setAdminGroup(const std::string& group) {
  std::lock_guard<std::mutex> lock(gMutex);
  gAdminGroup = group;
}

namespace {
std::atomic<int> gAdministratorForTests{-1};
}  // namespace

void setAdministratorForTests(int answer) { gAdministratorForTests = answer; }

bool isAdministrator() {
  if (const int forced = gAdministratorForTests.load(); forced >= 0) return forced != 0;
  if (geteuid() == 0) return true;
  std::string group;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gAdminGroup) {
      group = *gAdminGroup;
    } else if (const char* env = std::getenv("QEL_ADMIN_GROUP")) {
      group = env;
    }
  }
  if (group.empty()) return false;
  std::vector<char> buf(16384);
  struct group gr;
  struct group* found = nullptr;
  if (getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found) return false;
  // The effective group is compared on its own because getgroups need not list it.
  if (getegid() == found->gr_gid) return true;
  int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  n = getgroups(n, groups.data());
  for (int i = 0; i < n; ++i) {
    if (groups[static_cast<size_t>(i)] == found->gr_gid) return true;
  }
  return false;
}

bool isLocalSystem() { return geteuid() == 0; }

namespace {
// Indexed by the value of Privilege, so a new enumerator needs another entry here, written out as
// -1: a zero would mean not held.
std::atomic<int> gPrivilegeForTests[5] = {-1, -1, -1, -1, -1};
}  // namespace

void setPrivilegeHeldForTests(Privilege privilege, int answer) {
  gPrivilegeForTests[static_cast<int>(privilege)] = answer;
}

bool privilegeHeld(Privilege privilege) {
  if (int answer = gPrivilegeForTests[static_cast<int>(privilege)]; answer >= 0) return answer != 0;
  std::ifstream status("/proc/self/status");
  std::string line;
  uint64_t caps = 0;
  bool found = false;
  while (std::getline(status, line)) {
    if (line.compare(0, 7, "CapEff:") == 0) {
      // The line holds the set as hexadecimal digits, bit n standing for capability n: a value
      // ending in 0004 has bit 2 set, which is what kBackup asks for. strtoull skips the tab after
      // the colon.
      caps = std::strtoull(line.c_str() + 7, nullptr, 16);
      found = true;
      break;
    }
  }
  // Without a readable /proc only root is taken to hold the privileges.
  if (!found) return geteuid() == 0;
  auto has = [caps](int bit) { return (caps >> bit) & 1u; };
  switch (privilege) {
    case Privilege::kBackup: return has(2);                        // CAP_DAC_READ_SEARCH
    case Privilege::kRestore: return has(1) && has(3) && has(0) && has(4);  // DAC_OVERRIDE, FOWNER, CHOWN, FSETID
    case Privilege::kSecurity: return has(21);                     // CAP_SYS_ADMIN
    case Privilege::kDebug: return has(19);                        // CAP_SYS_PTRACE
    case Privilege::kShutdown: return has(22);                     // CAP_SYS_BOOT
  }
  return false;
}

namespace {

std::vector<cap_value_t> capabilitiesOf(Privilege privilege) {
  switch (privilege) {
    case Privilege::kBackup: return {CAP_DAC_READ_SEARCH};
    case Privilege::kRestore: return {CAP_DAC_OVERRIDE, CAP_FOWNER, CAP_CHOWN, CAP_FSETID};
    case Privilege::kSecurity: return {CAP_SYS_ADMIN};
    case Privilege::kDebug: return {CAP_SYS_PTRACE};
    case Privilege::kShutdown: return {CAP_SYS_BOOT};
  }
  return {};
}

}  // namespace

// Works on the capabilities themselves and does not look at the answers set by
// setPrivilegeHeldForTests.
bool enablePrivilege(Privilege privilege) {
  std::vector<cap_value_t> wanted = capabilitiesOf(privilege);
  cap_t caps = cap_get_proc();
  if (caps == nullptr) return false;
  std::vector<cap_value_t> raise;
  for (cap_value_t c : wanted) {
    cap_flag_value_t permitted = CAP_CLEAR, effective = CAP_CLEAR;
    cap_get_flag(caps, c, CAP_PERMITTED, &permitted);
    cap_get_flag(caps, c, CAP_EFFECTIVE, &effective);
    // Raising a capability outside the permitted set would make cap_set_proc refuse the whole
    // change, including the part that is allowed.
    if (permitted == CAP_SET && effective != CAP_SET) raise.push_back(c);
  }
  if (!raise.empty()) {
    cap_set_flag(caps, CAP_EFFECTIVE, static_cast<int>(raise.size()), raise.data(), CAP_SET);
    cap_set_proc(caps);
  }
  cap_free(caps);
  // The set is read afresh instead of relying on the change above, so a refused cap_set_proc shows
  // as false, and a privilege that was already enabled answers true.
  caps = cap_get_proc();
  if (caps == nullptr) return false;
  bool all = true;
  for (cap_value_t c : wanted) {
    cap_flag_value_t effective = CAP_CLEAR;
    cap_get_flag(caps, c, CAP_EFFECTIVE, &effective);
    all = all && effective == CAP_SET;
  }
  cap_free(caps);
  return all;
}

int processorType() {
  utsname u;
  if (uname(&u) != 0) return 0;
  std::string m = u.machine;
  if (m == "x86_64" || m == "amd64") return 2;
  if (m == "i386" || m == "i486" || m == "i586" || m == "i686") return 1;
  if (m == "ia64") return 3;
  return 0;
}

namespace {
WindowsVersion versionFromEnvironment() {
  WindowsVersion v;
  const char* env = std::getenv("QEL_WINDOWS_VERSION");
  if (!env || !*env) return v;
  unsigned major = 0, minor = 0, type = 1;
  int n = std::sscanf(env, "%u.%u,%u", &major, &minor, &type);
  // The value is taken whole or not at all: 6.3,3 sets all three fields, 10.0 leaves the type at
  // 1, while 10 alone or 6.1,4 keeps the defaults.
  if (n >= 2 && major < 100 && minor < 100 && type >= 1 && type <= 3) {
    v.major = static_cast<uint16_t>(major);
    v.minor = static_cast<uint16_t>(minor);
    v.productType = static_cast<uint8_t>(type);
  }
  return v;
}
}  // namespace

WindowsVersion windowsVersion() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gVersionOverride) return *gVersionOverride;
  return versionFromEnvironment();
}

void setWindowsVersion(const WindowsVersion& version) {
  std::lock_guard<std::mutex> lock(gMutex);
  gVersionOverride = version;
}

void resetWindowsVersion() {
  std::lock_guard<std::mutex> lock(gMutex);
  gVersionOverride.reset();
}

std::u16string systemDirectory() { return u"C:\\Windows\\System32"; }

std::u16string windowsDirectory() { return u"C:\\Windows"; }

std::u16string tempPath() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  std::u16string name = volumes().toWindows(dir);
  if (name.empty()) return name;
  if (name.back() != u'\\') name.push_back(u'\\');
  return name;
}

bool networkNodeAddress(uint8_t out[6]) {
  DIR* d = opendir("/sys/class/net");
  if (!d) return false;
  std::vector<std::string> names;
  while (dirent* de = readdir(d)) {
    if (de->d_name[0] != '.' && std::strcmp(de->d_name, "lo") != 0) names.push_back(de->d_name);
  }
  closedir(d);
  // readdir gives no fixed order; sorting makes the same interface win on every call, eth0 before
  // wlan0, as long as the interfaces stay the same.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::ifstream f("/sys/class/net/" + n + "/address");
    std::string text;
    unsigned b[6];
    if (!std::getline(f, text) ||
        std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) {
      continue;
    }
    // An address of all zeros identifies nothing, so the next interface is tried. out is written
    // only when true is returned.
    if ((b[0] | b[1] | b[2] | b[3] | b[4] | b[5]) == 0) continue;
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(b[i]);
    return true;
  }
  return false;
}

uint32_t processUserId() { return static_cast<uint32_t>(geteuid()); }

bool processRunning(uint32_t pid) {
  if (pid == 0) return false;
  // Signal 0 delivers nothing and only checks the target; EPERM proves that the process exists
  // under another user.
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (std::getline(stat, line)) {
    // The command name stands in parentheses and may itself hold a parenthesis or spaces, so the
    // state letter is found from the last one: in 42 (a) b) Z 1 it is the Z. If the file cannot be
    // read, the process counts as running.
    size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return false;
  }
  return true;
}

}  // namespace host
