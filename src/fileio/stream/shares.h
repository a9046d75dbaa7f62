// The share definitions that travel with a file space's root directory:
// block 26 for a share of this machine (its value under the registry's
// Shares key, share_format.h), block 40 for a share of another machine
// (its level-502 definition). The mechanisms are rows of the data
// mechanism table (sdb_vector.h).
//
// This machine's shares are the host registry's table under the host root
// (the Shares key of share_format.h, HKEY_LOCAL_MACHINE); another machine's registry and share table cannot be reached
// here (host/net_shares.h), so their definitions are neither read nor set.
//
// Restore writes a definition only when asked for (fioSetShareRestore);
// otherwise the block is read, checked and passed. A share's password is
// never written into a block. Share failures never fail an object: they
// are traced or logged and the object goes on without its share.
//
// The sequence counters only number traces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "host/net_shares.h"

struct fileSpec;
struct Attrib;

// The registry definition of one share (block 26). M, S and D as the
// block counts them; the three fields' bytes.
struct NtShareInfo {
  uint16_t version;
  uint16_t second;
  uint32_t machineLength, shareLength, dataLength;
  uint32_t valueType;
  std::vector<uint8_t> machine, share, data;
};

// The definition of another machine's share (block 40).
struct DirLevelShareInfo {
  uint8_t sdbVersion = 0;
  uint32_t magic = 0;
  uint32_t aggregateSize = 0;
  uint32_t dataLength = 0;
  uint32_t crc = 0;
  std::u16string serverName;      // without backslashes
  host::ShareInfo502* share = nullptr;
};

// Whether a restore writes share definitions (off unless asked for).
void fioSetShareRestore(int on);
int fioShareRestore();

// ---- Block 26 ----

// The scan form for the attribute record: dwMachNameLen, dwShrNameLen,
// dwShrBuffLen and shareCRC of the object's share (all 0 when none is
// found). 0 always; failures are traced.
int GetFileShareInfo(fileSpec* spec, Attrib* attrib);
// The read form: the record of the object's share. True when found.
bool GetFileShareRecord(fileSpec* spec, NtShareInfo* record);
// Writes the record's value under the object's volume name. 0 always;
// failures are logged.
int SetFileShareInfo(fileSpec* spec, const NtShareInfo& record);
// The version-1 block of a record (20 + M + S + D bytes).
std::vector<uint8_t> ntShareBlock(const NtShareInfo& record);
// Parses a block of either layout. 0, or 122 for a block shorter than its
// header or its fields.
int parseShareBlock(const uint8_t* block, size_t len, NtShareInfo* record);

// ---- Block 40 ----

// Whether the object is the root of another machine's share with a valid
// definition; its data length and CRC into *lengthP and *crcP (0 when
// not). With a record the definition stays in it for the Read.
bool NTShareGetDirLevelShareInfo(fileSpec* spec, uint32_t* lengthP, uint32_t* crcP);
bool NTShareGetDirLevelShareInfo(fileSpec* spec, uint32_t* lengthP, uint32_t* crcP,
                                 DirLevelShareInfo* record);
// The six lengths (server, share, remark, path, password 0, descriptor)
// and their sum; 0 for a share without a valid descriptor.
uint32_t GetDirLevelShareSizes(uint32_t sizes[6], const std::u16string& serverName,
                               const host::ShareInfo502& share);
// The data buffer of the six parts; empty on failure.
std::vector<uint8_t> GetDirLevelShareBuffer(const std::u16string& serverName,
                                            const host::ShareInfo502& share);
// Writes the block (61 + L bytes) into *block and fills the record's
// lengths and CRC. 1, or 0 for a share without a valid descriptor.
int CreateDirLevelShareSDB(std::vector<uint8_t>* block, DirLevelShareInfo* record);
// Reads a block into the record (a new share definition). 1, or 0 with
// the reason in the error log: version, magic, missing server name or
// descriptor, lengths or CRC that do not match, an invalid descriptor.
int ExtractDirLevelShareSDB(const uint8_t* block, size_t len, DirLevelShareInfo* record);
void FreeDirLevelShareInfo(DirLevelShareInfo* record);
