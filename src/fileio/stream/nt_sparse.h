// The sparse-range mechanism (block 29, row 6 of sdbVector) and the range
// query it shares with the attribute read.
//
// On backup the mechanism sends the file's allocated ranges (the data
// between its holes, found with SEEK_DATA and SEEK_HOLE) once the
// attribute record says the file has sparse data (attrFlags 0x400); on
// restore it checks the block and parks the ranges on the open-object
// record, where the file-contents mechanism writes only what lies in them.
// Layout in sparse_format.h.
//
// Codes: 0; 102 out of memory; 106 the wrong direction; 109 a backup open
// without an attribute record; 110 a bad handle; 122 an unknown block
// version; 197 a block whose count or ranges do not match it; a translated
// system error of the range query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <vector>

#include "common/string/qschar.h"
#include "fileio/attrib/attrib_extras.h"

namespace host {
class File;
}
struct fileSpec;
struct Attrib;

constexpr uint32_t NT_SPARSE_MAGIC = 0x56238947;

// The allocated ranges of the file name (the client's name). *bytesP is the
// byte length of the list (16 a range); with rangesP the list itself
// (tracked allocator, the caller frees it; null when there are none). A
// missing file: 0 with 0 bytes. 102, or a translated error of the open or
// of the query.
int QueryAllocatedRanges(const qsChar* name, uint8_t** rangesP, uint32_t* bytesP);

// The data runs of an open file of size bytes (SEEK_DATA, SEEK_HOLE), in
// order. 0 or the seek's error.
uint32_t fioAllocatedRangesOf(host::File* file, uint64_t size, std::vector<fioAllocRange>* out);

// The block of a range list (16n bytes, as QueryAllocatedRanges gives it).
std::string fioBuildSparseBlock(const uint8_t* ranges, uint32_t bytes);
// Parses a whole block of either version into *list (tracked allocator).
// 0, 102, 122 or 197.
int fioParseSparseBlock(const uint8_t* block, size_t length, fioAllocRangeList* list);

int NTSparseOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                 void** mechHandleP, void* objHandle);
int NTSparseRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP);
int NTSparseWrite(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP);
int NTSparseClose(void* mech);
