// The open database file of a bTree: positioned reads and writes, size,
// truncation, sync and the whole-file lock, over the host's file system
// (host::fileSystem(), which tests replace to inject faults).
//
// Paths are the client's multibyte names (a Windows name such as
// "C:\dir\file.db" or a plain Linux path); the host's volume table turns
// them into Linux paths. Errors are reported as the run-time library's
// error numbers (errno values: 2 missing, 12 memory, 13 access, 22 invalid,
// 28 no space, 5 any other I/O failure), which the tree keeps in dbErrno.
//
// One object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {
class File;
}

class btFile {
 public:
  ~btFile();
  btFile(const btFile&) = delete;
  btFile& operator=(const btFile&) = delete;

  // Opens the file for update; with create a missing file is made (empty).
  // Without it a missing file answers 2. Nothing is truncated here: callers
  // that re-create a file take the lock first, then truncate. 0 or an
  // errno value.
  static int openThroughFileSystem(const std::string& path, bool create, std::unique_ptr<btFile>* out);
  // The size of the file at path, or -1 when it cannot be had.
  static int64_t fileSize(const std::string& path);

  // Reads up to n bytes at pos; *got receives the count (short at the end
  // of the file). 0 or an errno value.
  int readAt(int64_t pos, void* buffer, size_t n, size_t* got);
  // Writes all n bytes at pos. 0, or an errno value (28 for a full disk,
  // 5 for a short write).
  int writeAt(int64_t pos, const void* buffer, size_t n);
  int size(int64_t* out);
  int truncate(int64_t length);
  int sync();
  // The exclusive lock on the whole file that tells processes apart: 0
  // taken, 11 (EAGAIN) another process holds it, else an errno value.
  // Released by close.
  int tryLock();

  // Whole-file calls on client names; 0 or an errno value.
  static int removeFile(const std::string& path);
  // Replaces an existing target.
  static int renameFile(const std::string& from, const std::string& to);
  static int copyFile(const std::string& from, const std::string& to);
  // Creates the directory and every missing parent.
  static int makeDirs(const std::string& dir);
  // Removes an empty directory.
  static int removeDir(const std::string& dir);
  // Removes the files of dir whose names start with prefix and end with
  // suffix, except those another process holds open (locked). 0, or the
  // errno value of a directory that cannot be read (2 when missing).
  static int removeUnlocked(const std::string& dir, const std::string& prefix,
                            const std::string& suffix);

  // The Linux path of a client name; false when the name does not map.
  static bool linuxPath(const std::string& path, std::string* out);

 private:
  explicit btFile(std::unique_ptr<host::File> file);
  std::unique_ptr<host::File> file_;
};
