// The steps of the attribute read that the directory scan shares with
// fioGetAttrib: the record made from an object's find data, the security
// summary made from its descriptor, and the drive and short-name fields.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct Attrib;
struct fileSpec;
struct ucFindData;

// Clears the record and fills what the find data say: client, os, fs,
// size, dependent version, attribute bits, times and DOS date and time,
// build, mod, type (file or directory) and the backup-format mark.
void fioAttribFromFind(const ucFindData& find, int16_t fsType, uint32_t ntBackupFormat,
                       Attrib* attrib);
// Whether the object's security is summarised: the file system is NTFS on
// NT, SKIPNTPERMISSIONS is off and the system object type carries one.
bool fioAttribContainsSecurity(const fileSpec* spec, int16_t fsType);
// objDrive from the access name: behind a leading "\\" the character after
// the next backslash, otherwise the first character.
uint8_t fioAttribObjDrive(const qsChar* accessName);
// The short name when ENABLE8DOT3NAMESUPPORT asks for it.
void fioAttribShortName(const ucFindData& find, Attrib* attrib);
// dwSDSize and securityCRC from a self-relative descriptor of length bytes
// (the CRC skips the first four bytes of a revision-1 descriptor, or
// starts at CRCOFFSET when that test setting is given). 13 for an empty
// one.
int fioAttribSecuritySummary(const uint8_t* descriptor, uint32_t length, Attrib* attrib);
