// The steps of the attribute read that the directory scan shares with
// fioGetAttrib: the record made from an object's find data, the security
// summary made from its descriptor, and the drive and short-name fields.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct Attrib;
struct fileSpec;
struct optStruct;
struct ucFindData;

// The options an attribute record depends on, passed in by the caller
// rather than read from the process-wide options inside the file layer.
struct fioAttribOptions {
  bool hsmReparseTag = false;        // HSMREPARSETAG: reparse-tagged files can be HSM stubs
  bool skipNtPermissions = false;    // SKIPNTPERMISSIONS
  int shortNames = 2;                // ENABLE8DOT3NAMESUPPORT (2: no short names)
  bool dfsBackupMountPoint = false;  // DFSBACKUPMNTPNT: DFS junctions carry their data
  // The record carries the status-change time: not while PRESERVELASTACCESSDATE
  // or RESETARCHIVEATTRIBUTE is on, whose resets after the backup move it.
  bool changeTime = true;
};
// The values of an option block; the defaults above for null.
fioAttribOptions fioAttribOptionsOf(const optStruct* options);
// fioGetAttrib (attrib.h) with the options given; fioGetAttrib itself passes
// the active options' (optGetActiveOptions).
[[nodiscard]] int fioGetAttribWith(fileSpec* spec, Attrib* attrib,
                                   const fioAttribOptions& options);

// Clears the record and fills what the find data say: client, os, fs,
// size, dependent version, attribute bits, times and DOS date and time,
// build, mod, type (file or directory), the backup-format mark and this
// platform's part (the status-change time on file-system type 27).
void fioAttribFromFind(const ucFindData& find, int16_t fsType, uint32_t ntBackupFormat,
                       Attrib* attrib);
// Whether the object's security is summarised: the file system is NTFS on
// NT, SKIPNTPERMISSIONS is off and the system object type carries one.
bool fioAttribContainsSecurity(const fileSpec* spec, int16_t fsType,
                               const fioAttribOptions& options);
// objDrive from the access name: behind a leading "\\" the character after
// the next backslash, otherwise the first character.
uint8_t fioAttribObjDrive(const qsChar* accessName);
// The short name when ENABLE8DOT3NAMESUPPORT asks for it.
void fioAttribShortName(const ucFindData& find, Attrib* attrib, const fioAttribOptions& options);
// Whether the find data show an HSM stub (HSMREPARSETAG on, the test
// setting DISABLEHSMSTUBFILESSUPP off, a reparse tag of the HSM kind).
bool fioAttribIsHsmStub(const ucFindData& find, const fioAttribOptions& options);
// dwSDSize and securityCRC from a self-relative descriptor of length bytes
// (the CRC skips the first four bytes of a revision-1 descriptor, or
// starts at CRCOFFSET when that test setting is given). 13 for an empty
// one.
int fioAttribSecuritySummary(const uint8_t* descriptor, uint32_t length, Attrib* attrib);
