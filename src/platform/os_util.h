// Operating-system helpers of the platform layer: running a command, the
// computer name, administrator membership, reboots, replacing a locked file
// at the next reboot, code-page conversions, the UTF-8 length check, the
// installation paths and process liveness.
//
// All functions may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

// Returned by psCmdExecute mode 0 when the command interpreter does not start.
constexpr int PS_CMD_START_FAILED = 901;
// psCheckUtf8NameLength: the name's UTF-8 form is too long for the server.
constexpr int PS_NAME_TOO_LONG_UTF8 = 986;

// Runs a user's command line through the shell (running it is the feature).
// Mode 1 with output: waits, and *output receives the command's standard
// error as a new terminated block (tracked allocator; free with memFree).
// Mode 0: starts the interpreter named by $ComSpec with "-c" and the
// command without waiting: 0, or 901 when it cannot start (also when
// ComSpec is unset). Other modes: waits and captures nothing. Answers the
// command's exit status.
int psCmdExecute(const char* command, int mode, char** output);

// Copies the computer name (at most 15 characters) into dest, which holds
// 16; returns dest.
qsChar* psGetComputerName(qsChar* dest);

// 1 when the process counts as an administrator (root, or a member of the
// configured administrator group).
int psIsAdminGroupMember();

// There is no reboot from here: the request is refused and logged.
void psRebootMachine();
// -1: a forced reboot is always refused here.
int psForceReboot();

// Replaces target by source at the next reboot: queues the removal of
// target and the rename of source to target in the pending-rename list.
// 0, or the client code of the failure.
int psReplaceOnReboot(const qsChar* target, const qsChar* source);

// Appends (existing, newName or "") in the object-manager form "\??\..."
// to the registry value "PendingFileRenameOperations". 1 on success, 0 with
// *err set: 206 for a name over 8,448 characters, 87 for a name that is not
// a drive or UNC name, or the registry's error.
int qelMoveFileExWin2000(const qsChar* existing, const qsChar* newName, uint32_t* err);

// Code pages as Windows numbers them (65001 UTF-8; 0 the ANSI page, 1 the
// OEM page). Text without its terminator converted into at most 8,193
// bytes, not terminated; *count and the result are the bytes; 0 for null or
// empty text; -1 on failure (logged).
int psWideToMultiByte(unsigned codePage, const qsChar* text, char* dest, int* count);
// length bytes converted into at most 8,192 characters and terminated
// (dest holds 8,193); the characters, 0 for length 0, -1 on failure.
int psMultiByteToWide(unsigned codePage, qsChar* dest, const char* text, int length);

// 986 when the UTF-8 form of name has 248 bytes or more, else 0.
int psCheckUtf8NameLength(const qsChar* name);

// The installation path from the registry: kind 1 the backup client (ends
// with "\"), kind 0 the ODBC driver ("...\odbc"). 1 with the path in dest
// (size characters), 0 when missing, empty or too long.
int psGetInstallPath(int kind, qsChar* dest, size_t size);

// 1 while the process runs.
int psIsProcessRunning(uint32_t pid);
