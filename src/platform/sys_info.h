// psSysInfo: what the client knows about the machine and the process
// (names, account, privileges, OS level, domain-controller state, system
// paths, machine GUID, arguments), filled at the first psGetSysInfo call,
// and its dump to the trace.
//
// The record fills itself during single-threaded start-up; afterwards it is
// read from any thread without a lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/string/qschar.h"

constexpr size_t PS_NAME_CHARS = 255;
constexpr size_t PS_DIR_CHARS = 8192;

// Privilege bits.
enum : uint8_t {
  PS_PRIV_BACKUP = 1,
  PS_PRIV_RESTORE = 2,
  PS_PRIV_SECURITY = 4,
  PS_PRIV_DEBUG = 8,
};

struct psSysInfo {
  int32_t isSystemSupported;
  int32_t isAfsSupported;
  int32_t isDfsSupported;
  qsChar osLevel[16];
  int32_t osLevelNumber;
  int argc;
  char** argv;
  uint8_t guid[16];
  uint32_t guidStatus;
  int bRunningAsService;
  int bRunningAsLocalSystemAcct;
  int bRunningAsAdministrator;
  int bRunningWinNT;
  int bRunningWin2000;
  int bRunningWin2002;
  int bRunningDotNET;
  int bRunningVista;
  int bRunningVistaWorkstation;
  int bSupportVssAsr;
  int bRunningWinPEMode;
  int processorType;
  int bSupportTombstoneReanimation;
  int bSupportIADRestore;
  int bReadOnlyDC;
  int isDomainController;
  int isADDSRunning;
  int bServerServiceRunning;
  uint16_t wProductType;
  uint16_t wSuiteMask;
  qsChar szUserName[PS_NAME_CHARS + 1];
  qsChar szComputerName[PS_NAME_CHARS + 1];
  qsChar szUserSid[192];
  qsChar szSystemDir[PS_DIR_CHARS + 1];
  qsChar szSfpCatRootDir[PS_DIR_CHARS + 1];
  qsChar szDllCacheDir[PS_DIR_CHARS + 1];
  uint8_t privileges;
  uint16_t wMajor;
  uint16_t wMinor;
  uint16_t wServicePackMajor;
  uint16_t wServicePackMinor;
  qsChar szServicePack[129];
};

// The record (never null). The first call fills it; every call then runs
// the options hook, one call at a time (RUNASSERVICE into
// bRunningAsService, REPLACE PROMPT made NO for a service,
// USEUNICODEFILENAMES to the file layer) and, once
// per process, dumps the record when the GENERAL trace flag is on and a
// trace is active.
psSysInfo* psGetSysInfo();

// The options' refresh of the record's option-derived fields
// (optRefreshSysInfo, registered at start-up). Null (the default) leaves
// bRunningAsService 0.
using psSysInfoOptionsHook = void (*)(psSysInfo* info);
void psSetSysInfoOptionsHook(psSysInfoOptionsHook hook);
// The hook in force (null: none).
psSysInfoOptionsHook psSysInfoOptionsHookInForce();

// Stores the program's arguments (not copied: they live as long as main).
void psSetArgs(int argc, char** argv);

// Client initialisation: when no arguments are held yet, takes argc/argv
// (with an option block present) and enables the security, backup, restore
// and debug privileges (mask bits 4, 1, 2, 8 for those held). On Vista or
// later without the backup or restore privilege: message 7650, *initFailed
// set to 1 (may be null), -1. In WinPE mode the test flag LOCALQCR is set.
// Else 0.
int psInitSysInfo(int argc, char** argv, int hasOptionBlock, int* initFailed);

// The dump's lines (without line feeds), in order.
void psFormatSysInfo(const psSysInfo& info, std::vector<std::string>* lines);
// Writes the dump to the trace (source "osutl").
void psDumpSysInfo();

// 1 when the registry key "System\CurrentControlSet\Control\MiniNT" opens.
int psRunningWinPE();

// Empties the record (tests): the next psGetSysInfo fills it again.
void psResetSysInfo();
