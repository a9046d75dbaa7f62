// Facts about the machine and the process, as the Windows calls answer
// them: computer and user names, SIDs, administrator and local-system
// standing, the processor, and the emulated Windows version.
//
// All functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// The computer name: the host name up to its first ".", upper-cased, at
// most 15 characters (the NetBIOS name Windows answers).
std::u16string computerName();

// The login name of the effective user ("" when it has none).
std::u16string userName();

// SIDs of Linux users and groups: "S-1-22-1-<uid>" and "S-1-22-2-<gid>".
std::u16string userSid(uint32_t uid);
std::u16string groupSid(uint32_t gid);
// The SID of the process's effective user.
std::u16string processUserSid();

// True for root, or a member of the administrator group (setAdminGroup, else
// $QEL_ADMIN_GROUP; none by default).
bool isAdministrator();
void setAdminGroup(const std::string& group);
// Tests: isAdministrator answers this (0 or 1) in place of the process's
// identity; -1 asks the identity again.
void setAdministratorForTests(int answer);
// True for root, which stands for the local system account.
bool isLocalSystem();

// The Windows privileges the client enables, as Linux capabilities:
// backup = CAP_DAC_READ_SEARCH, restore = CAP_DAC_OVERRIDE with CAP_FOWNER,
// CAP_CHOWN and CAP_FSETID (without it the set-group-id bit of a file given
// back to a group the process is not in is cleared in silence), security =
// CAP_SYS_ADMIN, debug = CAP_SYS_PTRACE, shutdown = CAP_SYS_BOOT. True when
// the process's effective set holds them.
enum class Privilege { kBackup, kRestore, kSecurity, kDebug, kShutdown };
bool privilegeHeld(Privilege privilege);
// Tests: privilegeHeld answers this (0 or 1) for the privilege in place of
// the process's capabilities; -1 asks the capabilities again.
void setPrivilegeHeldForTests(Privilege privilege, int answer);
// Enables a privilege: its capabilities that the calling thread's
// permitted set holds are raised into its effective set (as a Windows
// token enables a privilege it holds; nothing is gained that was not
// permitted). True when the effective set then holds them all.
bool enablePrivilege(Privilege privilege);

// 1 Intel 32-bit, 2 x86-64, 3 Itanium, 0 any other processor.
int processorType();

// The emulated Windows release. The default is 6.1, a workstation, NT,
// without service pack; $QEL_WINDOWS_VERSION ("major.minor" with an optional
// ",type" of 1 workstation, 2 domain controller, 3 server) changes it, and
// setWindowsVersion overrides both for the process (tests).
struct WindowsVersion {
  uint16_t major = 6;
  uint16_t minor = 1;
  bool nt = true;
  uint8_t productType = 1;
  uint16_t suiteMask = 0;
  uint16_t servicePackMajor = 0;
  uint16_t servicePackMinor = 0;
  std::u16string servicePack;
  // False: the extended information cannot be read.
  bool extendedInfo = true;
};
WindowsVersion windowsVersion();
void setWindowsVersion(const WindowsVersion& version);
void resetWindowsVersion();

// The Windows name the system directory answers ("C:\Windows\System32"):
// there is no such directory here, the name only keeps its place.
std::u16string systemDirectory();
// The Windows directory, likewise ("C:\Windows").
std::u16string windowsDirectory();

// The temporary directory ($TMPDIR, else /tmp) as a Windows name with a
// trailing "\", through the volume table ("" when no volume holds it).
std::u16string tempPath();

// The hardware address of the first network interface that has one (not
// the loopback); false when there is none.
bool networkNodeAddress(uint8_t out[6]);

// True while a process of that id exists (a zombie counts as ended).
bool processRunning(uint32_t pid);
// The user id this process acts as (its effective uid).
uint32_t processUserId();

}  // namespace host
