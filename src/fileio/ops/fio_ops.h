// Small operations on single objects that the backup, restore and delete
// paths need, and the names the file layer gives objects on disk.
//
// Every operation that reaches the file system does so through the
// long-path calls (platform/uc_file.h), so names of up to 8,448
// characters work through the volume table; system errors become client
// codes through TransWin32RC with the context texts of the operation.
// Re-entrant; a fileSpec record is used by one thread at a time.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct fileSpec;
struct Attrib;

// Deletes the file the fileSpec record names (its read-only mark cleared
// first). A directory is left alone (0).
int fioDelete(fileSpec* spec);
// Removes the directory the fileSpec record names. A file is left alone (0).
int fioDirDelete(fileSpec* spec);
// Creates one directory; with secure set it is open to its owner only
// (the administrators and the system account stand for that owner here).
int fioMakeDirectory(const qsChar* path, int secure);
// True when the path exists: also when access is denied (5) or the object
// is in use (32), with that error in *sysErr; a missing object clears it;
// any other error answers false and keeps it. sysErr may be null.
bool fioFileExists(const qsChar* path, uint32_t* sysErr);
// True when the directory holds nothing (the root of a file space counts
// as empty, and so does a directory that cannot be searched).
bool fioIsDirEmpty(fileSpec* spec);
// Gives a restored file its recorded 8.3 short name; true on success.
bool fioSetFileShortName(fileSpec* spec, const Attrib* attrib);
// The first path name of the volume a mount path lies on, into name (513
// characters). 0 or a client code.
int getVolumeNameForMountPoint(const qsChar* mountPath, qsChar* name);
// True for a record of another client whose dependent part carries a
// version the reader does not know.
bool fioIsDepAttribInvalid(const Attrib* attrib);

// ---- Names as they are on disk ----

// Characters of the name NameCase writes, with its terminator.
constexpr int FIO_NAME_CASE_CHARS = 260;

// Gives ll the case it has on disk. 0; 105 when not found; 206 for a name
// too long; another code of the search.
int fioNameCase(fileSpec* spec);
// Gives hl the case it has on disk, component by component. 0 or the
// first failure (105 for a file space that is neither UNC nor a drive).
int fioPathCase(fileSpec* spec);
// As fioPathCase, replacing each component by the name found on disk
// (short components become long names).
int fioPathCase2(fileSpec* spec);
// The on-disk name of the object path names, into component
// (FIO_NAME_CASE_CHARS characters): terminated when inPlace is set,
// otherwise only the name's characters are written (over a component of
// the same length in a longer buffer). 0, 105, 206 or another code.
int NameCase(const qsChar* path, qsChar* component, int inPlace);

// Compares two names, by case when caseFlag is 1, else without; a null a
// sorts after anything, a null b before anything.
int fioCompareNames(void* unused1, const qsChar* a, const qsChar* b, void* unused2,
                    void* unused3, void* unused4, int caseFlag);
// fs, hl and ll end to end in a new string of the tracked allocator
// (MEM_FREE it); while the volume alias is in use its access file space
// (aliasFsName) stands in for fs. 0, 102, 109 for a null record or out.
int fioBuildFullName(const fileSpec* spec, qsChar** text);
// The platform's native name type (5).
int fioGetNativeNameType();
// The empty name.
const qsChar* fioGetEmptyName();
// The process's Unicode file-name mode.
void fioSetUnicodeFilenameMode(int mode);
int fioGetUnicodeFilenameMode();
