// What the service utility library (qlnutil.h) keeps and hands out.
//
// Services: one key per installed service under the host registry's
// service settings (HKEY_LOCAL_MACHINE host::kServiceSettingsKey), named
// for the service:
//
//   <name>              "ServiceType" REG_DWORD  the library's service type
//                       "StartType"   REG_DWORD  2 automatic, 3 on demand
//                       "Account"     REG_SZ     "LocalSystem" or domain\user
//                       "Program"     REG_SZ     the unit's program (absolute)
//                       "ImagePath"   REG_SZ     the program as the wizards
//                                                see it (client directory, "\",
//                                                the program's file name)
//                       "Unit"        REG_SZ     the systemd unit's name
//   <name>\Parameters   the stored settings, one REG_SZ each, named in
//                       kQlnStoredSettings
//
// The node password (setting 5) goes into the client's password store
// (the node's record without a server), the account password (24) nowhere:
// a unit runs as its user without one. The programs of the service types
// are values of the service settings key ("SchedulerProgram",
// "AcceptorProgram", "AgentProgram", "JournalProgram"; absolute paths);
// without one the type cannot be installed.
//
// GetInstalledServices' list: one record of kQlnServiceRecordSize bytes per
// service, in the order of the names:
//
//   offset 0    int32 LE  service type
//   offset 4    int32 LE  start type (2 automatic, 3 on demand)
//   offset 8    196 bytes zero
//   offset 204  the service name, UTF-16LE, zero-terminated (at most 511
//               characters), the rest zero
#pragma once

#include <cstddef>
#include <cstdint>

// The library's service types.
enum : int {
  QLN_TYPE_SCHEDULER = 0,
  QLN_TYPE_ACCEPTOR = 1,
  QLN_TYPE_AGENT = 2,
  QLN_TYPE_JOURNAL = 4,
};

// The settings the wizards use, by number.
enum : int {
  QLN_SET_SERVICE_NAME = 0,
  QLN_SET_CLIENT_DIRECTORY = 1,
  QLN_SET_OPTIONS_FILE = 2,
  QLN_SET_LOG_FILES_CHOICE = 3,
  QLN_SET_NODE_NAME = 4,
  QLN_SET_NODE_PASSWORD = 5,
  QLN_SET_REMOTE_MACHINE = 7,
  QLN_SET_SERVER_ONLY = 10,
  QLN_SET_AUTOMATIC_START = 12,
  QLN_SET_CARRIED_1 = 18,
  QLN_SET_CARRIED_2 = 19,
  QLN_SET_CARRIED_3 = 20,
  QLN_SET_SCHEDULE_LOG = 21,
  QLN_SET_ERROR_LOG = 22,
  QLN_SET_ACCOUNT_USER = 23,
  QLN_SET_ACCOUNT_PASSWORD = 24,
  QLN_SET_VALIDATE = 25,
  QLN_SET_ACCOUNT_DOMAIN = 26,
  QLN_SET_REMOTE_FIRST_CHOICE = 28,
  QLN_SET_REMOTE_CHECK_BOX = 29,
  QLN_SET_REMOTE_AGENT = 30,
  QLN_SET_MANAGED_SCHEDULER = 31,
  QLN_SET_HTTP_PORT = 32,
  QLN_SET_CLUSTER_NODE = 34,
  QLN_SETTING_COUNT = 35,
};

// The stored settings and their value names (chosen once; installed
// services keep them).
struct QlnStoredSetting {
  int setting;
  const char16_t* valueName;
};
inline constexpr QlnStoredSetting kQlnStoredSettings[] = {
    {QLN_SET_CLIENT_DIRECTORY, u"ClientDirectory"},
    {QLN_SET_OPTIONS_FILE, u"OptionsFile"},
    {QLN_SET_LOG_FILES_CHOICE, u"LogFilesChoice"},
    {QLN_SET_NODE_NAME, u"NodeName"},
    {QLN_SET_SERVER_ONLY, u"ServerInitiatedOnly"},
    {QLN_SET_CARRIED_1, u"Carried1"},
    {QLN_SET_CARRIED_2, u"Carried2"},
    {QLN_SET_CARRIED_3, u"Carried3"},
    {QLN_SET_SCHEDULE_LOG, u"ScheduleLog"},
    {QLN_SET_ERROR_LOG, u"ErrorLog"},
    {QLN_SET_REMOTE_FIRST_CHOICE, u"RemoteFirstChoice"},
    {QLN_SET_REMOTE_CHECK_BOX, u"RemoteCheckBox"},
    {QLN_SET_REMOTE_AGENT, u"RemoteAgent"},
    {QLN_SET_MANAGED_SCHEDULER, u"ManagedScheduler"},
    {QLN_SET_HTTP_PORT, u"HttpPort"},
    {QLN_SET_CLUSTER_NODE, u"ClusterNode"},
};

inline constexpr size_t kQlnServiceRecordSize = 1228;
inline constexpr size_t kQlnRecordTypeOffset = 0;
inline constexpr size_t kQlnRecordStartOffset = 4;
inline constexpr size_t kQlnRecordNameOffset = 204;
inline constexpr size_t kQlnRecordNameChars = (kQlnServiceRecordSize - kQlnRecordNameOffset) / 2;

// The library's error codes, handed to the progress callback's error
// events (the wrapper words them as messages 17064 and after).
enum : int {
  QLN_ERR_NONE = 0,
  QLN_ERR_EXISTS = 1,           // a service of that name is installed
  QLN_ERR_NO_SERVICE = 2,       // no service of that name
  QLN_ERR_NO_PROGRAM = 3,       // no program is set for the service type
  QLN_ERR_ACCOUNT = 4,          // the account is none of this machine's
  QLN_ERR_REMOTE = 5,           // remote machines cannot be managed
  QLN_ERR_UNIT = 6,             // the unit file could not be written
  QLN_ERR_MANAGER = 7,          // the service manager refused
  QLN_ERR_REGISTRY = 8,         // the settings could not be stored
  QLN_ERR_PASSWORD = 9,         // the node password could not be stored
  QLN_ERR_NAME = 10,            // no name, or one a unit cannot carry
  QLN_ERR_NOT_CONNECTED = 33,   // no connection to the registry
};
