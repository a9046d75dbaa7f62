// The service utility library: the client's services created, configured,
// started, stopped, listed and removed for the setup wizards, as the
// service utility wrapper (util_wrapper.h) calls it. A service is a
// systemd unit of the process's service manager (host/services) and a key
// of stored settings in the host registry (qlnutil_format.h).
//
// The library keeps one selection of numbered settings (qlnutil_format.h),
// a parameter block and a settings block for the process; the calls that
// create or change a service take the selected settings. Only this
// machine is served: with the settings block's local flag 0 the registry
// is not reached and every call that needs it fails. There is no cluster.
//
// Functions answer nonzero for success unless they say otherwise; the
// error texts they write into a message buffer (at most
// kQlnMessageChars) are short English texts for the trace, not for the
// user (the user reads the progress callback's events). Used on one
// thread (the GUI's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "gui/wizards/service/qlnutil_format.h"

inline constexpr size_t kQlnMessageChars = 1024;
inline constexpr size_t kQlnPasswordChars = 80;
inline constexpr size_t kQlnNodePasswordChars = 255;

// The parameter block: the fields the wrapper reads and writes.
struct qlnServiceParameters {
  std::u16string machine;        // the target machine; every service call takes it first
  std::u16string domain;         // the service account's domain
  std::u16string optionsFile;
  std::u16string nodeName;
  std::u16string servicePath;    // the service's program, then its directory
  char16_t password1[kQlnPasswordChars + 1] = {};
  char16_t password2[kQlnPasswordChars + 1] = {};
  std::u16string clusterName;
  int clusterFlag = 0;
  std::u16string extra1, extra2;  // emptied before a service's settings are loaded
};

// The settings block.
struct qlnServiceSettings {
  int local = 1;                // 1 the target is this machine, 0 remote
  int target = 0;               // what GetInstalledServices lists (0: this machine)
  std::u16string machineName;   // at most 1,024 characters
};

// The progress and error callback: event number, show (1 or 2: show the
// text), and up to five inserts (an error event's first is the library's
// error code in decimal). Null inserts are empty.
using qlnProgressFn = int (*)(int event, int show, const qsChar* a, const qsChar* b,
                              const qsChar* c, const qsChar* d, const qsChar* e);
using qlnRegistryFn = void (*)();

// Clears every selected setting.
void resetOptions();
// Nonzero when the target's registry is reachable (this machine only).
int connectToRegistry(qlnRegistryFn before, qlnRegistryFn after);
void closeRegistryKeys();
qlnServiceParameters* getServiceParametersHandle();
qlnServiceSettings* getServiceSettingsHandle();
int LoadQlnApi();
void UnloadQlnApi();
// The service type of the following calls.
void setQELMServiceType(int type);

// Selects a setting's value: nonzero when accepted (a known number, and
// for setting 0 a name of 1 to 255 characters without a control
// character, "/" or "\").
int selectOptionValue(int setting, const qsChar* text);
int isOptionSelected(int setting);
// The selected value into buffer (at most kQlnMessageChars characters and
// the terminator); empty when not selected.
void getOptionValue(int setting, qsChar* buffer);

// Whether the service is installed; *type gets its service type.
int serviceExists(const qsChar* name, int* type, qsChar* message);
// The service's start type (2 automatic, 3 on demand), account (domain,
// "\", user; at most 511 characters) and program (the parameter block's
// service path takes it too).
int GetServiceConfig(const qsChar* machine, const qsChar* name, int* startType,
                     qsChar* account, qsChar* program, qsChar* message);
// Selects the stored settings of the service of setting 0 (kind 1: all)
// and fills the parameter block's options file, node name and service
// path.
int LoadServiceRegistryEntries(int kind, int type, qlnProgressFn progress);

// Creates the service of setting 0 with the current type from the selected
// settings: its unit (the type's program, "--service" and the name; the
// account's user, root for "LocalSystem"), the manager's reload, the
// automatic start unless setting 12 is "NO", and its key. Nothing is left
// of a service that failed.
int InstallQLNService(qlnProgressFn progress);
// Store the selected settings with the service of setting 0 (a node
// password as the node's stored password; the unchanged mark or an empty
// one stores nothing). The update also follows setting 12.
int InstallServiceRegistryEntries(int type, qlnProgressFn progress);
int UpdateServiceRegistryEntries(int type, qlnProgressFn progress);
// Makes the service of setting 0 run as account ("LocalSystem", ".\user"
// or DOMAIN\user of this machine); the password is not kept. *status gets
// the library's error code.
int UpdateServiceAccount(const qsChar* machine, qlnServiceParameters* params,
                         const qsChar* account, const qsChar* password, qsChar* message,
                         int* status);
int IsServiceStarted(const qsChar* machine, const qsChar* name, qsChar* message, int* status);
int StartSvc(const qsChar* machine, const qsChar* name, qlnProgressFn progress, qsChar* message,
             int* status);
int StopSvc(const qsChar* machine, const qsChar* name, qlnProgressFn progress, qsChar* message,
            int* status);
// Stops nothing: disables the unit, removes its file and the service's key.
int RemoveService(const qsChar* machine, const qsChar* name, qsChar* message, int* status);

// The installed services as records (qlnutil_format.h): *list is null and
// *count 0 when there are none. Free the list with FreeServicesList.
int GetInstalledServices(int target, uint8_t** list, int* count, qsChar* message);
void FreeServicesList(uint8_t* list);

// The node's stored password (the node of setting 4, else of the parameter
// block) into buffer (multibyte, at most kQlnNodePasswordChars bytes and
// the terminator): nonzero when found.
int GetRegistryPassword(qlnProgressFn progress, char* buffer);
// Deletes a stored setting of the service of setting 0.
int DeleteServiceRegistryParameter(int setting, qlnProgressFn progress);
// Deletes the stored settings of the service of setting 0.
int DeleteSchedNameEntry(int type, qlnProgressFn progress);

// The text that stands for "the stored node password, unchanged" in slot
// 5 and setting 5: no password begins with a control character.
inline constexpr char16_t kQlnPasswordUnchanged[] = u"\x01unchanged";
