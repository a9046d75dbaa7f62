// The long-path file calls: every file call of the client that takes a name
// goes through these wrappers. On the NT platform they put the name into
// its long-path form ("\\?\C:\..." or "\\?\UNC\server\share\...") so that
// names of up to 8,448 characters work, and refuse longer names with 206
// (the Win32 error for a name that exceeds the range) without calling the
// system. Below them the host's volume table turns the name into a Linux
// path and the host's *at() calls reach it at any length.
//
// Each wrapper takes the wide name(s), the call's own arguments and an
// out-parameter (may be null) that receives 0 or the Win32 error; the
// thread's last error (host::lastError) is set as well. All are re-entrant:
// the long-path buffers live on the caller's stack.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/string/qschar.h"

// Longest name the wrappers take, and the buffer of its long-path form: the
// name, the longest prefix growth ("\\?\UNC" for the leading "\") and the
// terminator (8,450 would cut the long form of an 8,448-character name).
constexpr size_t UC_MAX_PATH = 8448;
constexpr size_t UC_LONG_PATH_BUFFER = UC_MAX_PATH + 6 + 1;
constexpr size_t UC_MAX_PATH_CREATEDIR = 8193;
constexpr size_t UC_MAX_PATH_DIRHANDLE = 8192;

namespace host {
class File;
class DirHandle;
class BeneathDir;
}

using ucHandle = intptr_t;
constexpr ucHandle UC_INVALID_HANDLE = -1;

// Access, sharing, disposition and flag words of the create call.
enum : uint32_t {
  UC_GENERIC_READ = 0x80000000u,
  UC_GENERIC_WRITE = 0x40000000u,
  UC_ACCESS_SYSTEM_SECURITY = 0x01000000u,
  UC_FILE_SHARE_READ = 1,
  UC_FILE_SHARE_WRITE = 2,
  UC_FILE_SHARE_DELETE = 4,
  UC_CREATE_NEW = 1,
  UC_CREATE_ALWAYS = 2,
  UC_OPEN_EXISTING = 3,
  UC_OPEN_ALWAYS = 4,
  UC_TRUNCATE_EXISTING = 5,
  UC_FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u,
  UC_FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u,
};

// File attribute bits.
enum : uint32_t {
  UC_FILE_ATTRIBUTE_READONLY = 0x1,
  UC_FILE_ATTRIBUTE_HIDDEN = 0x2,
  UC_FILE_ATTRIBUTE_SYSTEM = 0x4,
  UC_FILE_ATTRIBUTE_DIRECTORY = 0x10,
  UC_FILE_ATTRIBUTE_ARCHIVE = 0x20,
  UC_FILE_ATTRIBUTE_NORMAL = 0x80,
  UC_FILE_ATTRIBUTE_SPARSE_FILE = 0x200,
  UC_FILE_ATTRIBUTE_REPARSE_POINT = 0x400,
  UC_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu,
};

// Move flags.
enum : uint32_t {
  UC_MOVEFILE_REPLACE_EXISTING = 1,
  UC_MOVEFILE_COPY_ALLOWED = 2,
  UC_MOVEFILE_DELAY_UNTIL_REBOOT = 4,
};

// Times are 100-nanosecond intervals since 1 January 1601 (UTC). The
// creation time is the one the client recorded for the object, else the
// file system's birth time, else the modification time; alternateName is
// the recorded 8.3 name (empty when none).
struct ucFindData {
  uint32_t attributes;
  uint64_t creationTime;
  uint64_t lastAccessTime;
  uint64_t lastWriteTime;
  uint32_t sizeHigh;
  uint32_t sizeLow;
  qsChar name[260];
  qsChar alternateName[14];
  uint32_t reserved0;  // the reparse tag when attributes has REPARSE_POINT, else 0
  // What Linux adds: the object's own status-change time (ns since 1970),
  // and whether creationTime is one kept beside the object rather than the
  // file system's own (its birth time, else its modification time).
  int64_t changeTimeNs;
  bool creationKept;
};

struct ucFileAttributeData {
  uint32_t attributes;
  uint64_t creationTime;
  uint64_t lastAccessTime;
  uint64_t lastWriteTime;
  uint32_t sizeHigh;
  uint32_t sizeLow;
  int64_t changeTimeNs;  // as in ucFindData
  bool creationKept;
};

// Writes the long-path form of name into dest (UC_LONG_PATH_BUFFER
// characters): "x:\..." gets "\\?\" in front, "\\server\..." becomes
// "\\?\UNC\server\...", every other name is copied unchanged. 0, or 206 when
// the form does not fit, 102 without memory.
int ucMakeLongPath(const qsChar* name, qsChar* dest);

// _waccess: 0 or -1 (mode 0 exists, 2 write, 4 read, 6 both); beyond the
// limit -1 with the last error 206.
int uc_qelAccess(const qsChar* name, int mode);

// The open file as a handle (a descriptor), or UC_INVALID_HANDLE. A
// directory opens only with UC_FILE_FLAG_BACKUP_SEMANTICS. security and
// templateFile are accepted and ignored.
ucHandle uc_CreateFile(const qsChar* name, uint32_t access, uint32_t share, void* security,
                       uint32_t disposition, uint32_t flags, ucHandle templateFile,
                       uint32_t* err);
// The open file behind a handle of uc_CreateFile (null for an invalid one);
// it stays the handle's.
host::File* ucFileOfHandle(ucHandle h);
// Closes a handle of uc_CreateFile or getDirectoryHandle; non-zero on success.
int ucCloseHandle(ucHandle h);

// Non-zero on success.
int uc_CreateDirectory(const qsChar* name, void* security, uint32_t* err);
int uc_DeleteFile(const qsChar* name, uint32_t* err);
int uc_RemoveDirectory(const qsChar* name, uint32_t* err);
int uc_MoveFile(const qsChar* from, const qsChar* to, uint32_t* err);
// With UC_MOVEFILE_DELAY_UNTIL_REBOOT the move (to null: a removal) is
// queued in the pending-rename list instead of done now.
int uc_MoveFileEx(const qsChar* from, const qsChar* to, uint32_t flags, uint32_t* err);

// A search over the entries of a directory matching the last name of the
// pattern ("*" and "?", without regard to ASCII case). The search handle,
// or UC_INVALID_HANDLE (2 when nothing matches).
ucHandle uc_FindFirstFile(const qsChar* pattern, ucFindData* data, uint32_t* err);
// Non-zero when an entry is returned; 0 with 18 at the end.
int uc_FindNextFile(ucHandle search, ucFindData* data, uint32_t* err);
int uc_FindClose(ucHandle search);
// The search's test of a name against the last name of a pattern ("*"
// and "?", without regard to ASCII case).
bool ucWildMatch(std::u16string_view pattern, std::u16string_view name);

// One entry of a directory read through its descriptor, with what a scan
// needs beyond the find data.
struct ucEntryFacts {
  ucFindData find;                      // as uc_FindFirstFile gives it for the entry
  struct stat st;                       // the entry itself (a link is not followed)
  bool mountRoot;                       // the entry is the root of a mount
  std::vector<std::string> xattrNames;  // the object's extended attributes (a link's target's)
  std::u16string wideName;              // the whole name in UTF-16 (find.name may be cut)
  bool xattrsRead;                      // false: the attributes were not looked at (below)
};
// The facts of the entry name of dir: one look at the entry (two for a
// link), one listing of its extended attributes, and a read of only those
// the find data take from them. 0 or the Win32 error of the look. *facts
// may be the one of the entry before: every field is set anew, and its
// buffers are reused. With xattrs false no extended attribute is listed or
// read: the find data are those of an object that keeps none (xattrNames
// empty, xattrsRead false).
uint32_t ucGetEntryFacts(host::DirHandle& dir, const std::string& name, ucEntryFacts* facts,
                         bool xattrs = true);

// A symbolic link keeps no word (nothing is set, success); its target is
// never changed through it.
int uc_SetFileAttributes(const qsChar* name, uint32_t attributes, uint32_t* err);
// Sets the times given (null: unchanged): last access and last write on the
// object, the creation time in its record beside the object (Linux keeps
// no settable birth time). A symbolic link's own times are set, and it
// records no creation time.
int uc_SetFileTime(const qsChar* name, const uint64_t* creation, const uint64_t* lastAccess,
                   const uint64_t* lastWrite, uint32_t* err);
// The same two on the entry name of a directory opened beneath a root
// (host/beneath_dir.h): nothing on the way nor the entry is followed if it
// is a link. 0 or the Win32 error.
uint32_t ucSetEntryFileTime(host::BeneathDir& dir, const std::string& name, const uint64_t* creation,
                            const uint64_t* lastAccess, const uint64_t* lastWrite);
uint32_t ucSetEntryFileAttributes(host::BeneathDir& dir, const std::string& name,
                                  uint32_t attributes);
// The same two through a regular file held open (a restore's, which it
// made): the object it is, whatever its name meanwhile. fresh: the file was
// created by this open, so it keeps no attribute word yet and none is read
// back. after (may be null): the file's status as the call leaves it, its
// mode the one it set, for the steps that follow (valid when 0 is
// returned). 0 or the Win32 error.
uint32_t ucSetOpenFileTime(host::File* file, const uint64_t* creation, const uint64_t* lastAccess,
                           const uint64_t* lastWrite);
uint32_t ucSetOpenFileAttributes(host::File* file, uint32_t attributes, bool fresh,
                                 struct stat* after = nullptr);
// The Linux path of a client name, through the long-path form on NT: 0, or
// 206 for a name beyond the limit and the volume table's error.
uint32_t ucLinuxPath(const qsChar* name, std::string* path);
// The attributes, or UC_INVALID_FILE_ATTRIBUTES.
uint32_t uc_GetFileAttributes(const qsChar* name, uint32_t* err);
// The same, but a missing object is 2 (file not found) whether or not its
// directory is there: one look less for a caller that does not tell the two
// apart.
uint32_t ucGetObjectAttributes(const qsChar* name, uint32_t* err);
// Whether the object (not what a link leads to) is there: as
// uc_GetFileAttributes answers, without reading its attributes. *err as
// there (2 or 3 when it is not).
bool ucObjectThere(const qsChar* name, uint32_t* err);
// 0 or the error code itself.
uint32_t uc_GetFileAttributesEx(const qsChar* name, ucFileAttributeData* data);

// The object's self-relative security descriptor with the parts requested
// (SECINFO_* of host/security_descriptor_format.h): the one the client set,
// while it still says what the file is, else one made from the file's
// owner, group, mode and access lists (host/file_security.h). With a buffer
// too small: 0, error 122 and *needed the size. Setting applies what maps
// onto Linux and keeps the descriptor; 1338 for malformed bytes.
int uc_GetFileSecurity(const qsChar* name, uint32_t requested, void* buffer, uint32_t length,
                       uint32_t* needed, uint32_t* err);
int uc_SetFileSecurity(const qsChar* name, uint32_t information, const void* descriptor,
                       uint32_t length, uint32_t* err);

// Opens a directory for reading its entries and security: 0 with the
// handle in *handle, else the error (-1 in *handle). Limit 8,192.
uint32_t getDirectoryHandle(const qsChar* name, ucHandle* handle);

// The pending-rename list (uc_MoveFileEx with DELAY_UNTIL_REBOOT): the
// registry value "PendingFileRenameOperations" of the Session Manager key,
// pairs of (existing, new or "") names in the object-manager form "\??\...".
extern const qsChar* const UC_SESSION_MANAGER_KEY;
extern const qsChar* const UC_PENDING_RENAMES_VALUE;
