// The reparse-point mechanism (block 30, row 5 of sdbVector). On backup
// it sends the object's reparse buffer (reparse_point.h: a symbolic link's
// synthesized buffer, or the one kept beside an HSM stub or an object of
// another tag) once; on restore it checks the block (reparse_format.h) and
// parks the buffer on the open-object record, where HlClose sets it after
// the object's contents.
//
// Codes: 0; 102; 106 the wrong direction; 109 a backup open without an
// attribute record; 110 a bad handle; 122 an unknown block version; 197 a
// block whose lengths do not match it. A reparse point that can no longer
// be read at backup time gives an empty block (nothing is sent).
#pragma once

#include <cstdint>

struct fileSpec;
struct Attrib;

constexpr uint32_t NT_REPARSE_MAGIC = 0x56238951;

int NTReparseOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                  void** mechHandleP, void* objHandle);
int NTReparseRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP);
int NTReparseWrite(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP);
int NTReparseClose(void* mech);
