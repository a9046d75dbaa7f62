// Registry hives saved into files under the staging root, so that the
// backup engine sends them as the ordinary files of the registry object.
//
// Two layouts. The hive set ("\Registry\<computer>"): "Machine" holds
// "Sam", "Security", "System" and "Software", "Users" holds "Default" (the
// .DEFAULT hive) and one directory per user profile (the profile folder's
// name, ".user" appended to a folder named "Default"), holding the user's
// hive under the SID's name. The hive list ("\W2KReg"): every loaded hive
// of the hive list at "<staging root>\W2KReg<registry path><hive file>".
//
// Hives are read with the backup-restore open, which takes the backup
// privilege: no key's access is ever changed to read it, and a key that
// cannot be read so is a hive not saved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "host/registry.h"

// The hive set of a registry object.
constexpr uint32_t REG_HIVE_USERS = 0x400000;     // every loaded user hive
constexpr uint32_t REG_HIVE_DEFAULT = 0x800000;   // HKEY_USERS\.DEFAULT
constexpr uint32_t REG_HIVE_SAM = 0x1000000;
constexpr uint32_t REG_HIVE_SECURITY = 0x2000000;
constexpr uint32_t REG_HIVE_SYSTEM = 0x4000000;
constexpr uint32_t REG_HIVE_SOFTWARE = 0x8000000;
constexpr uint32_t REG_HIVE_ALL_USERS = 0xC00000;
constexpr uint32_t REG_HIVE_MACHINE = 0xF000000;
constexpr uint32_t REG_HIVE_ALL = 0xFC00000;

constexpr const qsChar* REG_PROFILE_LIST_KEY = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The directories of the hive-set layout; currentUser is empty unless asked
// for and the process runs under an account other than the local system.
struct RegistryDirs {
  std::u16string computerRoot;  // "<sysdrive>:\qelm.sys\Registry\<computer>"
  std::u16string machine;       // computerRoot + "\Machine"
  std::u16string users;         // computerRoot + "\Users"
  std::u16string currentUser;   // users + "\<profile>"
};

// Makes the hive-set directories under stagingRoot + layoutRoot, the
// staging root's drive set to the system drive. 0, 109 for a missing or
// driveless name, else the code of the failing creation.
int NTmkRegistryDirPath(bool makeCurrentUserDir, const qsChar* stagingRoot, const qsChar* layoutRoot,
                        RegistryDirs* dirs);

// The staging file of one hive bit (userKey names the user's SID key for
// REG_HIVE_USERS, saved in dirs.users), or for REG_HIVE_MACHINE,
// REG_HIVE_ALL_USERS and REG_HIVE_ALL the pattern "<dir>\*"; "" for any
// other bit.
std::u16string buildRegFilePath(uint32_t hiveBit, const RegistryDirs& dirs, const std::u16string& profile,
                                const std::u16string& userKey);

// The next subkey of HKEY_USERS from *index on, ".DEFAULT" (case ignored)
// skipped: 1 with *name and *index past it; 1 with *name empty at the end;
// 0 when the keys cannot be listed.
int getUserKey(std::u16string* name, uint32_t* index);

// The profile folder's name of a SID (the text after the last "\" of its
// "ProfileImagePath"): 0, 2 when the SID has no profile, 13 for a folder
// name that is empty, "." or "..", else the registry's error.
uint32_t lookupUserName(const std::u16string& sid, std::u16string* profile);

// The longest staging file name a key is saved to.
constexpr size_t REG_FILE_NAME_MAX = 8448;

// Saves one key to file (a Windows name), deleting a file of that name and
// one with ".log" appended first. 1 on success, 0 on failure (a file name
// longer than REG_FILE_NAME_MAX included).
int backupRegistryKey(host::RegHive root, const std::u16string& key, const std::u16string& file);

// Saves the hives of set in the hive-set layout: SOFTWARE, SYSTEM,
// SECURITY, SAM, .DEFAULT (4323 when one is not saved, the rest not
// tried), then for REG_HIVE_USERS each user key with a profile (one without
// is skipped) into its profile's directory (131 when one fails or the keys
// cannot be listed). 0 with *lastPath the last file written, or the
// pattern of the composite sets (the users' pattern for REG_HIVE_USERS).
int NTBackupRegistry(uint32_t set, const RegistryDirs& dirs, std::u16string* lastPath);

// The states of a save told to the progress callback.
enum RegSaveState { REG_SAVE_STARTING = 0, REG_SAVE_DONE = 1, REG_SAVE_FAILED = 2 };
// root key's name ("HKEY_LOCAL_MACHINE", "HKEY_USERS"), key, file, state.
using RegistryProgress =
    std::function<void(const char* root, const std::u16string& key, const std::u16string& file, RegSaveState)>;

// The same saves for a system drive prepared for system objects: progress
// (may be empty) is told of each save before and after it, each file is
// appended to *created before its save (for the clean-up). 0, or 131 at the first hive not saved or when the
// user keys cannot be listed.
int NTBackupRegistry(uint32_t set, const RegistryDirs& dirs, std::vector<std::u16string>* created,
                     const RegistryProgress& progress);

// The hive-list layout: "<sysdrive>:\qelm.sys\W2KReg" emptied, then every
// hive of the hive list with a file saved under it (ProcessRegistryEntry).
// 0 with *highLevel "\qelm.sys\W2KReg" and *lowLevel "\*" (an empty hive
// list saves nothing and answers 0); 131 when the list cannot be read; the
// code of the first hive that fails (reported by name with message 5250).
int regBackupWin2kReg(std::u16string* highLevel, std::u16string* lowLevel);

// Saves the hive a staging path names: after stagingRoot, "\W2KReg" and
// "\REGISTRY", "\MACHINE\<key>\..." (HKEY_LOCAL_MACHINE) or
// "\USER\<key>\..." (HKEY_USERS), compared with case. 109 for a path of
// another form or one holding a "." or ".." name; the directory's creation
// code; 4323 when the key is not saved.
int ProcessRegistryEntry(const std::u16string& stagingRoot, const std::u16string& path);
