// The data mechanism table (sdbVector): which kinds of Windows data an
// object carries into its data stream, in which order, and the four
// operations that read and write each kind. fioRead walks it row by row on
// backup; fioWrite looks a block's type up in it on restore. Built at
// compile time, never changed.
//
// The operations' contract (every one answers a client code, 0 success):
//   Open(spec, attrib or null, openType, sizeP, mechHandleP, objHandle)
//     sets *mechHandleP (null: nothing to do) and, on backup, *sizeP: the
//     exact bytes Read will give (streamed rows) or an upper bound
//     (buffered rows). sizeP is null on restore. objHandle is the
//     open-object record of the object.
//   Read(mech, buffer, len, gotP)     backup: 0, or 121 for no more data
//   Write(mech, buffer, len, doneP)   restore: *doneP the bytes taken
//   Close(mech)
// A null mechanism handle makes Read give nothing, Write take everything
// (the block is discarded) and Close answer 0.
#pragma once

#include <cstddef>
#include <cstdint>

struct fileSpec;
struct Attrib;

using sdbOpenFn = int (*)(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                          void** mechHandleP, void* objHandle);
using sdbReadFn = int (*)(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP);
using sdbWriteFn = int (*)(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP);
using sdbCloseFn = int (*)(void* mech);

// Object kinds a row applies to.
enum : uint32_t {
  SDB_OBJ_ALL = 0,
  SDB_OBJ_FILES = 1,  // files and other objects (kind 1 or 4)
  SDB_OBJ_DIRS = 2,   // directories (kind 2)
  SDB_OBJ_SYSTEM = 3, // directory-database or certificate-services objects only
};

// Read and write operation types.
enum : uint32_t {
  SDB_OP_END = 0,          // end of the table for the backup walk
  SDB_OP_DONT_PERFORM = 1, // no data; the row is passed
  SDB_OP_STREAMED = 2,     // bytes straight to and from the caller's buffer
  SDB_OP_BUFFERED = 3,     // the whole block in one buffer
};

// Stream types.
enum : uint32_t {
  STREAM_NONE = 0,
  STREAM_METADATA = 1,
  STREAM_DATA = 2,
};

struct sdbVectorEntry {
  uint32_t blockType;
  uint32_t objectKinds;
  uint32_t readOpType;
  uint32_t writeOpType;
  sdbOpenFn open;
  sdbCloseFn close;
  sdbReadFn read;
  sdbWriteFn write;
  uint32_t streamType;
};

extern const sdbVectorEntry sdbVector[];
extern const size_t sdbVectorCount;

// The row of a block type on restore: rows from the first up to the one of
// block type 1 (BLOCK_LOOKUP_END), which ends the look-up; -1 when none.
int sdbFindRow(const sdbVectorEntry* rows, size_t count, uint32_t blockType);

// ---- The mechanisms the table names ----
// Built in their own modules; those not built yet answer from stubs.cpp:
// on backup "nothing to do" only where the object cannot carry that kind
// of data on this platform, RC_NOT_BUILT where it does; on restore always
// RC_NOT_BUILT, so that no block is dropped unseen.

int NTMSDfsOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int NTMSDfsClose(void*);
int NTMSDfsRead(void*, uint8_t*, uint32_t, uint32_t*);
int NTMSDfsWrite(void*, const uint8_t*, uint32_t, uint32_t*);
int NtShareOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int NtShareClose(void*);
int NtShareRead(void*, uint8_t*, uint32_t, uint32_t*);
int NtShareWrite(void*, const uint8_t*, uint32_t, uint32_t*);
int NTDirLevelShareOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int NTDirLevelShareClose(void*);
int NTDirLevelShareRead(void*, uint8_t*, uint32_t, uint32_t*);
int NTDirLevelShareWrite(void*, const uint8_t*, uint32_t, uint32_t*);
int NtSecurityOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int NtSecurityClose(void*);
int NTSecurityReadV2(void*, uint8_t*, uint32_t, uint32_t*);
int NTSecurityWriteV2(void*, const uint8_t*, uint32_t, uint32_t*);
int NtSecurityRead(void*, uint8_t*, uint32_t, uint32_t*);
int NtSecurityWrite(void*, const uint8_t*, uint32_t, uint32_t*);
int NTReparseOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int NTReparseClose(void*);
int NTReparseRead(void*, uint8_t*, uint32_t, uint32_t*);
int NTReparseWrite(void*, const uint8_t*, uint32_t, uint32_t*);
int NTSparseOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int NTSparseClose(void*);
int NTSparseRead(void*, uint8_t*, uint32_t, uint32_t*);
int NTSparseWrite(void*, const uint8_t*, uint32_t, uint32_t*);
int AfpAfpInfoOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int AfpInfoOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int AfpResourceOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int AfpDeskTopOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int AfpIndIndexOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int AltStreamClose(void*);
int AltStreamRead(void*, uint8_t*, uint32_t, uint32_t*);
int AltStreamWrite(void*, const uint8_t*, uint32_t, uint32_t*);
int NTDSOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int NTDSClose(void*);
int NTDSRead(void*, uint8_t*, uint32_t, uint32_t*);
int CERTSRVOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int CERTSRVClose(void*);
int CERTSRVRead(void*, uint8_t*, uint32_t, uint32_t*);
// The Write of the two system-object rows: never called on restore (their
// blocks go to the file contents); answers 0.
int sdbSystemObjectWrite(void*, const uint8_t*, uint32_t, uint32_t*);
int HardLinksOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int HardLinksClose(void*);
int HardLinksRead(void*, uint8_t*, uint32_t, uint32_t*);
int HardLinksWrite(void*, const uint8_t*, uint32_t, uint32_t*);
int sdbFileOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int sdbFileClose(void*);
int sdbFileRead(void*, uint8_t*, uint32_t, uint32_t*);
int sdbFileWrite(void*, const uint8_t*, uint32_t, uint32_t*);
int RawEfsOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int RawEfsClose(void*);
int RawEfsRead(void*, uint8_t*, uint32_t, uint32_t*);
int RawEfsWrite(void*, const uint8_t*, uint32_t, uint32_t*);
int NTBackupOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int NTBackupClose(void*);
int NTBackupRead(void*, uint8_t*, uint32_t, uint32_t*);
int NTBackupWrite(void*, const uint8_t*, uint32_t, uint32_t*);
int NTNamedStreamOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int NTNamedStreamClose(void*);
int NTNamedStreamRead(void*, uint8_t*, uint32_t, uint32_t*);
int NTNamedStreamWrite(void*, const uint8_t*, uint32_t, uint32_t*);
