// The client's directories and installation paths: its own directory, the
// installation's registry values, the default staging directory, the
// installations of VMware Consolidated Backup and of the continuous-backup
// product Brevant, and the server address taken from the directory service
// (USEDIRECTORY). Registry look-ups answer "not found" instead of failing.
//
// All functions may run on any thread (psUseDirectoryOverrides on the one
// that owns the options it changes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/string/qschar.h"

// psGetBrevantInstallPath: the product is not installed.
constexpr int PS_BREVANT_NOT_FOUND = 6300;
constexpr size_t PS_STAGING_DIR_CHARS = 1034;

// 0 with the client directory ending in "\" ($QEL_DIR, else the value
// "Path" of the BackupClient key); -1 with an empty dest when there is none
// or it does not fit size characters.
int psGetClientDir(qsChar* dest, size_t size);
// 0 with "QLNClientPath" of the CurrentVersion key, without a trailing
// "\"; -1 with an empty dest.
int psGetQLNDir(qsChar* dest, size_t size);
// The API client's directory: the string "Path" of the CurrentVersion
// key's "Api" subkey; 0 with it, -1 with an empty dest when it cannot be
// read or does not fit.
int psGetApiDir(qsChar* dest, size_t size);
// *out (which must hold null) receives a new string (memFree it): the
// system's temporary path followed by "QLN\". 109 for a null pointer or
// one already holding a string; 102 without memory; -1 when there is no
// temporary path.
int psGetDefaultStagingDir(qsChar** out);
// 0 when the product is found (dest, when not null, receives its path with
// a trailing "\"; it holds 8,193 characters), -1 when not, 102 without
// memory.
int psGetVCBInstallLocation(qsChar* dest);
// 1 when virtual-machine backup can run (the product found, or the test
// flag VMBACKUPTEST2 set).
int psSupportsVMBackup();
// 0 with the path (no trailing "\"), 6300 with an empty dest.
int psGetBrevantInstallPath(qsChar* dest, size_t sizeChars);
// 1 when the product's command-line shell program exists.
int psIsBrevantShellInstalled();

// The options psUseDirectoryOverrides reads and changes.
struct psDirectoryOptions {
  std::u16string nodeName;      // NODENAME
  std::u16string clusterName;   // the active cluster's name, "" off a cluster
  std::string tcpServerAddress; // TCPSERVERADDRESS
  long tcpPort = 0;             // TCPPORT
  long commMethod = 0;          // COMMMETHOD: 1 TCP/IP, 2 named pipe
  std::string pipeName;         // NAMEDPIPENAME
};

// The directory-lookup library's entry points; a null table (the default:
// no such library here) makes the session start fail with RC_NOT_BUILT.
struct psDirectoryLibrary {
  int (*sessionStart)();
  void (*sessionEnd)();
  int (*getServerList)(std::vector<std::string>* servers);
  int (*getNodeList)(const std::string& server, std::vector<std::string>* nodes);
  // 0 with address and port text when the server has TCP/IP settings.
  int (*getTcpInfo)(const std::string& server, std::string* address, std::string* port);
  // 0 with the pipe name when the server has named-pipe settings.
  int (*getNamedPipeInfo)(const std::string& server, std::string* pipe);
};
void psSetDirectoryLibrary(const psDirectoryLibrary* library);

// USEDIRECTORY: finds NODENAME in the directory's servers and takes the
// last matching server's TCP/IP (else named-pipe) settings. 0 when an entry
// matched (or before Windows 2000), -1 when none did, or the library's
// error.
int psUseDirectoryOverrides(psDirectoryOptions* options);
