// Reparse points: reading an object's reparse data, telling its tag's kind
// (mount point or junction, symbolic link, single-instance-store link, the
// stub of an HSM product), the target of a junction, and setting a
// restored reparse point.
//
// On this platform an object's reparse point is
//   - a symbolic link: the link itself, read as a symbolic-link buffer
//     (tag 0xA000000C) whose names are the link's target in the client's
//     form ("\??\C:\data" for an absolute target the volume table maps,
//     "..\x" with the relative flag for a relative one);
//   - any other tag (HSM stubs, volume mount points, tags Linux has no
//     object for): the buffer kept verbatim in the extended attribute
//     user.qel.reparse of the file or directory.
// Restore makes symbolic links and junctions (to a path) real symbolic
// links, and keeps every other buffer verbatim in user.qel.reparse.
// Nothing here follows a link: links are read with readlink and lstat,
// attributes are only touched on objects that are no link.
//
// Buffers are in reparse_format.h. Tracked-allocator memory where a
// buffer is handed over. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/string/qschar.h"

namespace host {
class BeneathDir;
}

struct fileSpec;
struct ucFindData;

// The Win32 error for an object without a reparse point.
constexpr uint32_t ERROR_NOT_A_REPARSE_POINT = 4390;

// The parsed reparse-point block parked for HlClose (tracked allocator).
struct fioReparseRecord {
  uint16_t version;
  uint16_t length;
  uint8_t* data;  // the reparse buffer, length bytes
};

// Reads path's reparse buffer. *sizeP is set to 0 first. 0 with the size
// (and, when bufferP is not null, the buffer, which the caller frees with
// MEM_FREE); 0 with size 0 for an object that vanished (errors 2 and 3);
// 4390 for an object without a reparse point; 102; another Win32 error
// untranslated for a failed read, a translated code for a failed look-up.
// *mountFlagP (may be null) is 1 for mount points and symbolic links.
int GetReparsePoint(const qsChar* path, uint8_t** bufferP, uint16_t* sizeP, uint32_t* mountFlagP);
// The target of a junction (tag 0xA0000003): its substitute name without
// the "\??\" prefix, into target (cap characters with the terminator);
// other tags leave target as it is. 0, 102, or the error of the read.
int GetReparsePointTarget(const qsChar* path, qsChar* target, size_t cap);

// True for the HSM tag table's tags, for extraTag (non-zero) and for the
// value of the test flag HSMREPARSETAG.
bool isHsmReparseTag(uint32_t tag, uint32_t extraTag);
bool HasFileHsmReparseTag(const qsChar* path, uint32_t extraTag);
bool HasFindDataHsmReparseTag(const ucFindData* data, uint32_t extraTag);
bool IsHsmReparseBuffer(const uint8_t* buffer, size_t length, uint32_t extraTag);
bool HasFileVarnikReparseTag(const qsChar* path);
bool HasFindDataVarnikReparseTag(const ucFindData* data);
// The tag of a reparse buffer of at least 4 bytes, else 0.
uint32_t fioReparseTagOf(const uint8_t* buffer, size_t length);

// The reparse-point block (block 30) of a buffer: 4 + length bytes.
std::string fioBuildReparseBlock(const uint8_t* buffer, uint16_t length);
// Parses a whole block of either version into *record (data from the
// tracked allocator). 0; 122 for an unknown version; 197 when the length
// does not match the block or the buffer's own length does not add up;
// 102.
int fioParseReparseBlock(const uint8_t* block, size_t length, fioReparseRecord* record);

// Sets a restored object's reparse point from the parked buffer: a
// symbolic link or junction to a path replaces the object (a file, or an
// empty directory) by a symbolic link; any other buffer goes verbatim to
// user.qel.reparse of the object, which must be no link. *placedLink is
// set when the object is a link now. 0 or a Win32 error (145 for a
// directory that is not empty, 13 for a buffer whose names do not fit it).
uint32_t fioSetReparsePoint(const std::string& path, const uint8_t* buffer, size_t length,
                            bool isDir, bool* placedLink);
// The same on the entry name of a directory opened beneath a root: no link
// on the way, nor one standing at the name, is followed.
uint32_t fioSetEntryReparsePoint(host::BeneathDir& dir, const std::string& name,
                                 const uint8_t* buffer, size_t length, bool isDir,
                                 bool* placedLink);
// The Linux target a symbolic-link or junction buffer names; 13 when its
// names lie outside it, 4390 for another tag or a volume's name.
uint32_t fioLinkTargetOf(const uint8_t* buffer, size_t length, std::string* target);
// The symbolic-link buffer of a Linux link's target.
std::string fioSymlinkBufferOf(const std::string& target);
