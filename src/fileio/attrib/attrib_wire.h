// The codec of the Windows-dependent attribute block (layouts in
// attrib_wire_format.h): the block this client sends, every layout that
// clients of this platform have written over time when it comes back, and
// the common block in front of it.
//
// Readers take the bytes received and their count, check that count
// before each layout is read, and never read past it. Re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"

// Writes the dependent part into block (attribwire::kBlockBytes bytes,
// cleared first). Answers the bytes to send: 149 for version 200 and every
// layout but 101 and 201, L + 5 for version 101, 24 for version 201; 0 (a
// block too long to send, traced) for a data block whose length exceeds
// what its version carries. Booleans go as 1 or 0.
int transCliAttribDep(uint8_t* block, const AttribDep* dep);

// Fills the record's dependent part from the block received (length
// bytes). The version byte decides the layout; common may be null and is
// not consulted. 0, or 287 with message 5250 for an unknown version, a
// block shorter than its layout, or a data length beyond 202 bytes or
// beyond the bytes received: the part then reads version 255 and is
// otherwise zero. Sets attrFlags bit 0x40 for every version but 6, 7 and 8.
int transSrvAttribDep(const uint8_t* common, Attrib* record, const uint8_t* block,
                      size_t length);

// Version 201: the 24-byte block, both ways. lbNetToDepAttrib answers 109
// for null pointers and a version other than 201; the block holds at least
// 24 bytes. lbDepAttribToNet answers 24.
int lbNetToDepAttrib(AttribDep* dep, const uint8_t* block, uint8_t version);
int lbDepAttribToNet(uint8_t* block, const AttribDep* dep);

// Traces the dependent part (FIOATTRIBS with the test setting
// NTDEPATTRCHECK).
void traceAttribDep(const AttribDep* dep);

// The bytes of the dependent part a block carries: 149, 159 for a
// version-8 part with this platform's part behind it (linuxVersion not
// 0), L + 5 for version 101, 24 for version 201; 0 for a data block too
// long to send.
size_t attribDepWireLength(const AttribDep* dep);

// This platform's part (attrib_wire_format.h), written at out (room for
// attribwire::kLinuxBytes) behind a version-8 part: the bytes written,
// attribwire::kLinuxBytes, or 0 for a part that carries none (linuxVersion
// 0, data blocks, version 201). transSrvAttribLinux reads the length bytes
// behind the 149 of a version-8 part received: a part of version 0 or
// shorter than its fields leaves linuxVersion, linuxFlags and
// changeTimeNs 0. transSrvAttribDep calls it for a version-8 block longer
// than 149 bytes.
size_t transCliAttribLinux(uint8_t* out, const AttribDep* dep);
void transSrvAttribLinux(const uint8_t* part, size_t length, AttribDep* dep);

// The header of the attribute block (attribwire::kCommonBytes bytes,
// attrib_block_format.h) of a record, and back. Offset 3 gets
// attribDepWireLength of the record's dependent part. Flag bits below
// 0x200 and above 0x80000 do not travel. attribFromCommon
// answers 0, or 287 for fewer than 22 bytes or a dependent-block offset
// other than 22; on 287 the record is left as it was.
void attribToCommon(const Attrib* record, uint8_t* out);
int attribFromCommon(const uint8_t* in, size_t length, Attrib* record);
