// The platform layer's small file operations that the rest of the client
// uses instead of the system's: files with client return codes, mapped
// files, removal with the retries Windows needs, directories along a path,
// full paths and the letter case stored on disk, temporary names, entry
// lists, volume locks, and the dispatchers of system objects.
//
// Every name goes through the long-path calls (platform/uc_file.h) and the
// volume table; system errors become client codes through TransWin32RC with
// a text naming the operation. Re-entrant; the allocation granularity and
// the temporary-name counter are the only shared state (both atomic).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "common/util/linked_list.h"
#include "platform/uc_file.h"

struct fileSpec;

// ---- Files ----

// uc_CreateFile; on failure *rc is TransWin32RC of the error, and the
// handle is UC_INVALID_HANDLE.
ucHandle psFileOpen(const qsChar* path, uint32_t access, uint32_t share, uint32_t disposition,
                    uint32_t flags, int* rc);
// Bytes read (written) with *rc 0, or 0 with *rc the client code.
uint32_t psFileRead(ucHandle h, void* buffer, uint32_t count, int* rc);
uint32_t psFileWrite(ucHandle h, const void* buffer, uint32_t count, int* rc);
void psFileClose(ucHandle h);
// Seek methods.
enum : int { PS_FILE_BEGIN = 0, PS_FILE_CURRENT = 1, PS_FILE_END = 2 };
// The new position's low 32 bits (0xFFFFFFFF on failure).
uint32_t psFileSeek(ucHandle h, int32_t distance, int method);
// The new position into *position; 1, or 0 on failure.
int psFileSeek64(ucHandle h, int64_t offset, int method, uint64_t* position);
// Times of an open file (100-ns intervals since 1601; null: not wanted or
// unchanged). 0, or the client code of the failure.
int psFileGetTime(ucHandle h, uint64_t* creation, uint64_t* lastAccess, uint64_t* lastWrite);
// Sets them through the handle (a null or 0 time stays as it is; the
// creation time goes into the file's creation-time attribute). 0; 110 for
// an invalid handle; the code of a time ns cannot hold or of the failure.
int psFileSetTime(ucHandle h, const uint64_t* creation, const uint64_t* lastAccess,
                  const uint64_t* lastWrite);
bool psFileExists(const qsChar* path);
// 0 with the size; 104 when the path cannot be reached or found.
int psFileGetFileSize(const qsChar* path, uint64_t* size);
// 0 or the system error.
uint32_t psFileMove(const qsChar* source, const qsChar* target);
// 65,536, as Windows maps views (a multiple of every page size here).
uint32_t psGetAllocGranularity();
// Without a backslash: current directory + "\" + name without leading
// blanks (multibyte, out of outSize bytes); else out is left alone. 0.
int psQualifyFileName(char* out, size_t outSize, const char* name);
// No name is a link the client resolves here: 104.
int psResolveLinkName(const qsChar* name, qsChar* out);

// ---- Mapped files (read-only) ----

// A mapping of a whole file: the handle, or UC_INVALID_HANDLE; *size and
// *file (may be null) receive its size and the open file, which the caller
// closes with psFileClose; the mapping with psCloseFileMap.
ucHandle psCreateFileMap(const qsChar* path, uint64_t* size, ucHandle* file);
void psCloseFileMap(ucHandle mapping);
// A view of length bytes at offset (a multiple of the granularity); null on
// failure. Released by psFileUnmap.
const void* psFileMapView(ucHandle mapping, uint64_t offset, size_t length);
// The whole file (or length bytes at offset) mapped; the file and mapping
// are closed before returning, the view stays. Null with *rc on failure
// (an empty file maps to nothing: null with *rc 0 and size 0).
const void* psFileMap(const qsChar* path, uint64_t* size, int* rc);
const void* psFileMap(const qsChar* path, uint64_t offset, size_t length, uint64_t* size);
void psFileUnmap(const void* view);

// ---- Removal ----

// Removes one file: 0 also for a null or missing path; *size (may be null)
// receives the removed file's size. Else the client code of the failure.
int psFileRemove(const qsChar* path, uint64_t* size);
// Removes the directory's files matching pattern. 0 (also for a missing
// directory); 164 when nothing matches.
int psFileRemoveEx(const qsChar* directory, const qsChar* pattern);
// Removes an empty directory, trying once more after a second. 0 (also when
// missing), 106 access denied, 164 otherwise.
int psFileRemoveDir(const qsChar* path);
// Removes a directory and everything below it, beneath directory
// descriptors: a symbolic link (to a directory or anything else) is removed
// as the link, never followed. 0 (also when missing); the first failure.
int psFileRemoveDirTree(const qsChar* path);

// ---- Paths ----

// Each component of path ("\a\b", appended to prefix) in the case stored
// on disk, into out. 0; -250 for a component found under another length
// (or not starting with a backslash), the rest copied unchanged; 102.
int psGetTrueCasePath(const std::u16string& prefix, const std::u16string& path,
                      std::u16string* out);
// The full path of a relative, drive or local administrative-share name
// (\\thiscomputer\x$\... gives x:\...). 0; 109 for another computer, a
// share without '$' or a bad "." form; 0 without writing out for any other
// form.
int psGetFullPath(const qsChar* name, std::u16string* out);
// Creates every missing directory along such a path. 0; 109 for a form
// psGetFullPath leaves alone; 131 when a directory cannot be made.
int psCreateDirPath(const qsChar* path, void* security);
// A temporary name in directory: "\$QLN" (or "\$QLNInUse") "." seconds "."
// milliseconds "." two hex digits of a counter [ "." fileName while under
// 255 characters ]. The name is reserved by creating it, empty and
// exclusively (never a test for its existence followed by a creation);
// the caller replaces or removes it. out receives the part from the last
// backslash. 0; -1 for a directory name without a backslash; else the
// client code of the creation.
int psGetAccessibleTempName(const qsChar* directory, const qsChar* fileName, int inUse,
                            std::u16string* out);

// ---- Entry lists ----

// One entry of psFileEnumEntries' list.
struct psDirEntry {
  qsChar* path;    // full path (tracked allocator)
  int32_t isFile;  // 1 a file, 0 a directory
};
// Flags: 1 list files, 2 list directories.
enum : uint32_t { PS_ENUM_FILES = 1, PS_ENUM_DIRS = 2 };
// A new list of the directory's entries matching pattern (case ignored),
// recursing into every directory (matching or not) with recurse; a
// directory that is a reparse point (a link here) is not entered. 0; 109
// for a list already set or no directory; 102; 110 for a directory that
// cannot be listed.
int psFileEnumEntries(const qsChar* directory, const qsChar* pattern, int recurse,
                      qsLinkedList** list, uint32_t flags);

// ---- Volumes ----

// Locking a volume has no counterpart here: after ten tries a second apart
// (the clock's), message 5250 and 164. An invalid handle: 164 at once.
int psFileLock(ucHandle volume);
int psFileUnlock(ucHandle volume);

// Copies a file for backup with what a backup carries of it: contents,
// security descriptor, attribute word, named streams and creation time;
// with copyTimes its access and write times too. The destination is
// written under a temporary name beside it and takes its name only when
// whole (an existing destination is replaced). 0, or the code of the
// failure (the destination then stays as it was).
int psFileBackupCopy(const qsChar* source, const qsChar* destination, int copyTimes);

// ---- System objects ----

// The file scan types of a system object (four bytes, 0-ended): 512 gives
// 7 and 8, 0x10000 gives 10, 11 and 15. 1 when filled, else 0 (all zero).
int psSysObjScanTypes(uint8_t types[4], int32_t mask);
// Preparation before and clean-up after a backup belong to the
// system-state layer; masks it does not handle answer 0.
int psSysObjPrepare(int32_t mask, void* object, void* attributes);
int psSysObjCleanup(int32_t mask, void* object, int flag);
// True for the system objects whose directory entries the backup drops.
bool psSysObjDropDirEntries(int32_t mask);
// The name used in messages and include-exclude matching; null for null.
const qsChar* psGetFileSpecName(fileSpec* spec);
