// The DFS mechanism (block 34, row 0 of sdbVector): on backup the DFS
// data of a directory that is a DFS link (dfs.h builds it), on restore the
// block checked, parked on the open-object record and applied at once.
// On this platform no directory is a DFS link (dfs.h), so backups send no
// block, and a restored block reports that its root does not exist.
//
// Codes: 0; 102; 106 the wrong direction; 109 a backup open without an
// attribute record; 110 a bad handle; 122 an unknown block version; 197 a
// block or DFS data whose lengths or counts do not match it; the status
// of a failed link creation.
#pragma once

#include <cstdint>

struct fileSpec;
struct Attrib;

constexpr uint32_t NT_MSDFS_MAGIC = 0x56238952;

// The parsed block parked for HlClose (tracked allocator).
struct fioDfsRecord {
  uint16_t version;
  uint16_t length;
  uint8_t* data;
};

int NTMSDfsOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                void** mechHandleP, void* objHandle);
int NTMSDfsRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP);
int NTMSDfsWrite(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP);
int NTMSDfsClose(void* mech);
