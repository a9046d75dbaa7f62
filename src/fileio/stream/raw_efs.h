// Encrypted files in their raw (still encrypted) form: the mechanism of
// block type 36 (RawEfsOpen, RawEfsRead, RawEfsWrite, RawEfsClose in the
// data mechanism table) and the two helpers of the subfile backup that copy
// a raw form into a plain file and back.
//
// Block 36: byte 0 the header byte 0x01, then the raw export unchanged.
//
// Raw export hands the data to a callback and raw import asks a callback,
// so both directions go through a cache: the whole raw form is gathered
// first, in memory or in a temporary file ("Efs..." in the file layer's
// temporary directory), then streamed out (backup) or imported at Close
// (restore): a restored encrypted file exists only once its stream is
// closed. The raw calls are the host's (host/raw_encryption.h); on this
// platform they answer that encryption is not available, and a restore to
// a file system without encryption support discards the block.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct Attrib;

constexpr uint32_t RAW_EFS_MAGIC = 0x56238952u;
constexpr uint8_t RAW_EFS_HEADER_BYTE = 0x01;
// The file-system flag of encryption support.
constexpr uint32_t RAW_EFS_FS_SUPPORTS_ENCRYPTION = 0x20000u;

// The raw size estimate: one fifth more than the file (65,536 for an empty
// file).
uint64_t rawEfsCacheEstimate(uint64_t fileSize);
// The file size plus its estimate, for the object's size. 0.
int efsRawSizeEstimate(const Attrib* attrib, uint64_t* size);

// Writes the raw form of an encrypted file into a new plain file; *sizeP
// its size. 0, 106 when encryption is not available, or a translated error.
int copyRawEfsToFile(const qsChar* objectName, const qsChar* outFileName, uint64_t* sizeP);
// Creates the encrypted file targetName from a plain file of its raw form.
int recreateEfsFileFromRaw(const qsChar* rawFileName, const qsChar* targetName);
