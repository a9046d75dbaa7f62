// The security mechanisms of the object data stream: block 41 (one
// self-relative descriptor, the normal form) and block 14 (the legacy
// form: four descriptors, owner, group, DACL and SACL, after four
// little-endian lengths). Rows 3 and 4 of sdbVector; both share Open and
// Close. On backup exactly one delivers (41, or 14 under the test flag
// LEGACYNTSECURITY); on restore whichever arrives is checked and parked on
// the open-object record, and HlClose applies it after the contents.
//
// The descriptors come from and go to the file through uc_GetFileSecurity
// and uc_SetFileSecurity (host/file_security.h says how Linux security
// maps). Every length in a block is checked against the block: a block 41
// must be one valid descriptor, a block 14 must hold exactly the parts its
// lengths announce, each a valid descriptor.
//
// Codes: 0; 102 out of memory; 106 the wrong direction; 109 a backup open
// without an attribute record; 110 a bad handle; 146 a caller's buffer
// smaller than the block; 267 a legacy read failure; the translated system
// error otherwise (a malformed descriptor is the system's 1338).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct fileSpec;
struct Attrib;
struct hlObject;
struct NtSecurityInfo;

constexpr uint32_t NT_SECURITY_MAGIC = 0x65746550;
constexpr size_t NT_LEGACY_HEADER_SIZE = 16;  // four u32 lengths, little-endian

struct NtSecurityHandle {
  uint32_t magic;
  uint32_t seqNum;
  uint32_t done;
  NtSecurityInfo* info;
  hlObject* obj;
};

// The mechanism operations (sdb_vector.h gives the contract).
int NtSecurityOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                   void** mechHandleP, void* objHandle);
int NtSecurityClose(void* handle);
int NTSecurityReadV2(void* handle, uint8_t* buffer, uint32_t bufferLen, uint32_t* gotP);
int NTSecurityWriteV2(void* handle, const uint8_t* block, uint32_t len, uint32_t* doneP);
int NtSecurityRead(void* handle, uint8_t* buffer, uint32_t bufferLen, uint32_t* gotP);
int NtSecurityWrite(void* handle, const uint8_t* block, uint32_t len, uint32_t* doneP);

// The legacy block of four parts (lengths 0 for absent ones).
std::string buildLegacySecurityBlock(const uint8_t* const parts[4], const uint32_t lengths[4]);
// Copies the parts of a legacy block into info (legacy[] and
// legacyLength[], tracked allocator). 0, 102, or 1338 when the lengths do
// not add up to the block or a part is no descriptor.
uint32_t parseLegacySecurityBlock(const uint8_t* block, size_t len, NtSecurityInfo* info);

// Whether the object's file system keeps security for the stream: NTFS,
// and on this platform every Linux file system that keeps owners and
// modes (all but FAT, HPFS and CD file systems).
bool fioKeepsNtSecurity(int16_t fsType, int32_t ntfsOnNT);
