// The object data stream of one object (sdb_format.h): fioRead produces it
// on backup by walking the mechanism table (sdb_vector.h), fioWrite takes
// it on restore in pieces of any size and hands each block to the
// mechanism of its type; fioOpen and fioClose open and finish the object
// around them.
//
// Backup: fioOpen (types 1 or 8), fioRead until 121, fioClose; fioRewind
// may start the stream again before anything was sent. Restore: fioOpen
// (types 2, 4 or 64), fioWrite for every piece received, fioClose. When
// the data part comes separately from the metadata part, fioOpen again on
// the same handle resets the markers before its first byte.
//
// Return codes: 0; 102 out of memory; 106 the wrong direction for the
// handle's open type; 110 a null or closed handle; 121 (fioRead) the
// stream is exhausted; 131 bytes after the end block, or after the raw
// contents of a partial file restore; 150 an unknown stream version or
// block type, or a buffered block larger than its type may be; 152 a
// streamed block that ended before the size its header announced, or
// (fioClose) a restore stream that ended without the contents of a file
// whose record gives it a size: the file is then not made, and one the
// restore had already made or emptied is removed again; 236 (fioWrite,
// fioClose) the stream's check block does not match the bytes before it,
// bytes follow it, or a stream due to have one ended without it: nothing
// of the object is finished; any
// code of a mechanism or of the object's open and close, unchanged. After
// a failure the handle keeps answering the same code and must still be
// closed.
//
// A handle belongs to one thread at a time; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/attrib/attrib.h"
#include "fileio/stream/hl_open.h"
#include "fileio/stream/sdb_format.h"
#include "fileio/stream/sdb_vector.h"

struct fileSpec;

// Open types beyond those of the open-object record (hl_open.h).
enum : uint16_t {
  FIO_OPEN_HSM_READ = 16,
  FIO_OPEN_HSM_WRITE = 32,
  FIO_OPEN_FORCED = 64,  // restore over a read-only object
  FIO_OPEN_READ_ONLY = 128,
  FIO_OPEN_WRITE_ONLY = 256,
};

// Bits of fioOpen's value for a restore. FRESH_NAME: the object's name
// was made for it alone by the caller (a temporary name beside the real
// one): it is neither checked nor looked for, and the file is created
// there exclusively (hl_open.h, hlOpenHints).
enum : int32_t {
  FIO_OPEN_VALUE_FRESH_NAME = 0x1,
};

constexpr uint32_t FIO_HANDLE_MAGIC = 0x89ABCDEF;
constexpr uint32_t FIO_HANDLE_DEAD = 0xFFFFFFFF;

// Handle flags.
enum : uint32_t {
  FIOH_NO_ATTRIB = 0x01,      // no attribute record given; mechanisms get none
  FIOH_MECH_OPEN = 0x02,
  FIOH_OBJ_OPEN = 0x04,       // the object's open succeeded
  FIOH_MAIN_HEADER = 0x08,    // the main header is written or received
  FIOH_BLOCK = 0x10,          // a block header is done, its data in progress
  FIOH_EMPTY_PENDING = 0x20,  // restore: the empty file is still to create
  FIOH_FAILED = 0x40,         // the stream failed; the code is in failedRc
  FIOH_CHUNK_SPANS = 0x80,    // backup: a buffered chunk's copy began in an earlier call
  FIOH_CONTENTS = 0x100,      // restore: a block of the object's contents has begun
  FIOH_STREAM_BYTES = 0x200,  // a byte of the stream has been written or received
  FIOH_CHECK_BLOCK = 0x400,   // the check block's header is done: nothing more is counted
  FIOH_CHECK_DONE = 0x800,    // the check block is written, or received and verified
  FIOH_CHECK_DUE = 0x1000,    // restore: the stream must end with its check block
};

// The context of one backup caller, zeroed before its first fioRead.
struct fioStreamInfo {
  uint32_t StreamProtocol;    // in: split metadata and data
  uint32_t bHasMetadata;
  uint32_t bHasData;
  uint32_t bMetadataEndSeen;
  uint32_t reserved5;
  uint32_t MetadataMarker;    // the end-of-metadata block went out in this buffer
  uint32_t DataMarker;        // a data part's main header went out
  uint32_t reserved8;
};

// What a stream calls around its mechanisms: the table, the object's open
// and close, and the checks fioOpen makes. The handles of fioOpen use the
// real ones; tests of the framing give their own (fioOpenWith).
struct fioStreamEnv {
  const sdbVectorEntry* rows;
  size_t rowCount;
  int (*objOpen)(fileSpec* spec, Attrib* attrib, uint16_t openType, int32_t value,
                 uint64_t* size, void** objHandle);
  int (*objClose)(void* objHandle);
  // Ends the object without finishing it, removing what the restore made
  // of it; null: objClose serves.
  int (*objAbandon)(void* objHandle);
  int (*getAttrib)(fileSpec* spec, Attrib* attrib);
  int (*checkAccess)(fileSpec* spec, int access);
  int (*setNormalAttrib)(fileSpec* spec);
  int (*chgAttrib)(fileSpec* spec, const Attrib* attrib);
  // Creates the missing directories above the object.
  int (*makeParentPath)(fileSpec* spec);
};
const fioStreamEnv& fioDefaultStreamEnv();

struct fioHandle {
  uint32_t magic;
  uint16_t openType;
  Attrib attrib;
  uint32_t vectorPos;
  uint32_t flags;
  void* objHandle;
  void* mechHandle;
  uint64_t remaining;
  uint8_t* gatherBuf;
  size_t gatherSize;
  size_t gatherOffset;  // backup: copy position; restore: fill count
  uint64_t processed;
  uint8_t dbHdr[SDB_BLOCK_HEADER_SIZE];
  uint32_t dbPos;
  uint32_t dbHdrLen;
  uint8_t sdbVersion;
  uint8_t blockType;  // of the block in progress
  bool lastReadDone;  // backup: the buffered Read answered 121
  uint32_t streamTyping;
  uint8_t sdhBuf[SDB_STREAM_DATA_HEADER_SIZE];
  uint32_t SDHPos;
  uint32_t sdhLen;
  int failedRc;
  // The check (sdb_format.h): the CRC-32 register over the stream so far,
  // and the check block's four bytes with the count written or received.
  uint32_t crc;
  uint8_t check[SDB_CHECK_SIZE];
  uint32_t checkPos;
  fileSpec* spec;
  const fioStreamEnv* env;
};

// Opens the object's stream; see the file comment. attrib may be null
// (restore without a record; backup then reads it). When *handleP already
// holds a handle only its markers are reset.
int fioOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, int32_t value, fioHandle** handleP);
int fioOpenWith(const fioStreamEnv* env, fileSpec* spec, Attrib* attrib, uint16_t openType,
                int32_t value, fioHandle** handleP);

// The next bytes of the stream into buffer (at least 10 bytes): 0 with
// *bytesReadP (which may be less than the buffer: at most 8 bytes stay
// unused, a block header is never split), or 121 with nothing placed.
// streamInfo may be null (no metadata split).
int fioRead(fioHandle* handle, uint8_t* buffer, uint32_t bufferLen, uint32_t* bytesReadP,
            fioStreamInfo* streamInfo);
// Consumes the whole buffer, the stream's next bytes cut anywhere.
int fioWrite(fioHandle* handle, const uint8_t* buffer, uint32_t bufferLen,
             uint32_t* bytesWrittenP);
// Closes an open mechanism, creates a restored object that received no
// block, finishes the object; the handle is freed. 110 for a bad handle.
int fioClose(fioHandle* handle);
// Drops a restore without finishing it: the open mechanism is closed, the
// object ended as its open-object record's abandon ends it (what the
// restore made of it is removed, nothing is set on it); the handle is
// freed. 110 for a bad handle.
int fioAbandon(fioHandle* handle);
// Tells a restore handle that its stream, when it has any byte, ends with
// a check block (the data sender's header said so): one that ends without
// it fails at fioClose with 236. Nothing for another handle.
void fioRequireCheck(fioHandle* handle);
// Whether the restore's stream parked a hard-link record so far: the
// object's finish makes its other names (hard_links.h).
bool fioParksHardLinks(const fioHandle* handle);
// fioClose of a backup handle whose contents were read, and then one more
// look at its regular file by name (one lstat: no status with the birth
// time, no list of extended attributes): *unchanged tells whether it is
// still as scanned says, the same status-change time (scanned must carry
// one, ATTRIB_LINUX_CHANGE_TIME) and size. The kernel moves that time with
// every change of a file (data, mode, owner, extended attributes, links)
// and a file put in its place has its own, so an equal time says that a
// whole fresh read of its attributes would find what scanned holds. By
// name, not through the open file: a file replaced under its name while it
// was read is changed for the backup although the file read never was.
// *unchanged is false when that cannot be told so (no time in scanned, not
// a regular file, read from a substitute, a failed stream, a close that
// failed, another handle): the caller then reads the attributes again, as
// before. Returns fioClose's answer.
int fioCloseUnchanged(fioHandle* handle, const Attrib* scanned, bool* unchanged);
// Closes as fioClose does, except that a hard-link record the restore's
// stream parked is not made into links by the close: it is handed back in
// *links (null when none), for the caller to make once the object is
// whole under its name (fioCreateParkedHardLinks) and to free
// (fioFreeHardLinkRecord) whatever the result.
int fioCloseKeepingHardLinks(fioHandle* handle, fioHardLinkRecord** links);
// Restarts a backup stream from its first row (the object opened again).
int fioRewind(fioHandle* handle);
// Clears the main-header and block markers and the header fill counts.
void fioResetHandleMarkers(fioHandle* handle);
// Sets a restore handle up for raw file contents of the given size without
// framing: every byte fioWrite gets goes to the file-contents mechanism.
void fioPrepareForPFR(fioHandle* handle, uint32_t sizeLow, uint32_t sizeHigh);
// Creates the restored file (the file-contents mechanism opened and closed).
int MakeEmptyFile(fioHandle* handle);
