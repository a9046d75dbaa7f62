// File calls on Linux paths of any length.
//
// A path longer than the system's PATH_MAX is reached by opening its
// directories piece by piece and calling the *at() form on the last name,
// so names as long as the client's long-path limit work. Every call answers
// 0 or a Win32 error number (through the errno table of win_error.h) and is
// safe to call from any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace host {

// Opens a file as open(2) does (O_CLOEXEC is added); *fd receives it.
uint32_t fileOpen(const std::string& path, int flags, unsigned mode, int* fd);
uint32_t fileClose(int fd);
uint32_t fileMkdir(const std::string& path, unsigned mode);
uint32_t fileUnlink(const std::string& path);
uint32_t fileRmdir(const std::string& path);
// Renames; with replace false an existing target answers 183.
uint32_t fileRename(const std::string& from, const std::string& to, bool replace);
// stat(2) (follow true) or lstat(2).
uint32_t fileStat(const std::string& path, struct stat* st, bool follow = true);
// access(2) with the real ids.
uint32_t fileAccess(const std::string& path, int mode);
uint32_t fileChmod(const std::string& path, unsigned mode);

// Replaces the file's content at once: the bytes go to a temporary file in
// the same directory, are synced and renamed over the file, so a reader or
// a crash sees the old or the new content, never a part. An existing file
// keeps its mode (and, where permitted, its owner); a new one gets 0666
// less the umask.
uint32_t fileReplaceContents(const std::string& path, const std::string& bytes);

// Extended attributes: 2 (kErrFileNotFound) for a missing file,
// kErrNotFoundAttr (1168, "element not found") for a missing attribute, 50
// where the file system keeps none.
enum : uint32_t { kErrNotFoundAttr = 1168 };
uint32_t fileGetXattr(const std::string& path, const std::string& name, std::string* value);
uint32_t fileSetXattr(const std::string& path, const std::string& name, const std::string& value);
uint32_t fileRemoveXattr(const std::string& path, const std::string& name);

// A directory listing. dirNext answers 0 with the next name ("." and ".."
// skipped), 18 (kErrNoMoreFiles) at the end.
struct DirStream;
uint32_t dirOpen(const std::string& path, DirStream** out);
uint32_t dirNext(DirStream* dir, std::string* name);
// The directory's own path as opened.
const std::string& dirPath(const DirStream* dir);
void dirClose(DirStream* dir);

}  // namespace host
