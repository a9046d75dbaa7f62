// The file system: every file call of the client goes through one
// FileSystem, so that tests can put a fake or a fault-injecting one in its
// place (tests/support/faulty_file_system.h).
//
// Paths are Linux paths of any length (the volume table has already mapped
// the client's names). Every call answers 0 or a Win32 error number (the
// errno table of win_error.h): 2 for a missing file, 3 for a missing
// directory on the way, 5 for a refused access, 112 (kErrDiskFull) for a
// full disk, 183 for an existing target where none may be. All members of
// FileSystem and the helpers below are safe to call from any thread; one
// File is used by one thread at a time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class BeneathDir;  // host/beneath_dir.h

// A missing extended attribute ("element not found").
enum : uint32_t { kErrNotFoundAttr = 1168 };

// How to open (one of the access words, any of the others).
enum OpenFlags : uint32_t {
  kOpenRead = 0x1,
  kOpenWrite = 0x2,
  kOpenReadWrite = 0x3,
  kOpenCreate = 0x4,      // create when missing
  kOpenExclusive = 0x8,   // with kOpenCreate: 183 (kErrAlreadyExists) when it exists
  kOpenTruncate = 0x10,   // empty an existing file
  kOpenAppend = 0x20,     // every write goes to the end
  kOpenDirectory = 0x40,  // must be a directory (opened for reading its metadata)
  kOpenNoFollow = 0x80,   // a symbolic link as last name answers an error
};

// kData and kHole move to the next byte of data or the next hole at or
// after offset (SEEK_DATA, SEEK_HOLE); past the last data kData answers 38
// (kErrHandleEof). A file system without holes has one hole, at the end.
enum class SeekFrom { kBegin, kCurrent, kEnd, kData, kHole };

// What access() asks (any of them; the values of access(2)).
enum AccessMode : int { kAccessExists = 0, kAccessExecute = 1, kAccessWrite = 2, kAccessRead = 4 };

enum class LockKind { kShared, kExclusive };

// An open file. Closing happens in the destructor when close() was not
// called (its error is then lost: writers call close()).
class File {
 public:
  virtual ~File() = default;

  // Reads up to size bytes at the position; *got is 0 at the end.
  virtual uint32_t read(void* buffer, size_t size, size_t* got) = 0;
  // Writes at the position (the end with kOpenAppend). Like write(2) it may
  // write fewer bytes than asked (*written says how many) and answer 0.
  virtual uint32_t write(const void* data, size_t size, size_t* written) = 0;
  // At an offset, the position untouched; the same rules.
  virtual uint32_t pread(void* buffer, size_t size, uint64_t offset, size_t* got) = 0;
  virtual uint32_t pwrite(const void* data, size_t size, uint64_t offset, size_t* written) = 0;
  // Moves the position; *position (may be null) receives the new one.
  virtual uint32_t seek(int64_t offset, SeekFrom from, uint64_t* position) = 0;
  // The data and metadata on stable storage (fsync).
  virtual uint32_t sync() = 0;
  // Starts writing the bytes [offset, offset + length) out without waiting
  // for them, so that a later sync() has less to wait for. Only a hint: the
  // bytes are durable once sync() answers 0, and a failure shows there.
  virtual void startWriteback(uint64_t offset, uint64_t length) {
    (void)offset;
    (void)length;
  }
  virtual uint32_t truncate(uint64_t size) = 0;
  virtual uint32_t stat(struct stat* st) = 0;
  // An advisory lock on the whole file, shared between processes and
  // between two opens in one process. wait false: 33 (kErrLockViolation)
  // when another holds it.
  virtual uint32_t lock(LockKind kind, bool wait) = 0;
  virtual uint32_t unlock() = 0;
  // Releases the file; later calls answer 6 (kErrInvalidHandle).
  virtual uint32_t close() = 0;

  // Writes all bytes (looping over short writes); a write that makes no
  // progress answers 112 (kErrDiskFull). On an error a part may be written.
  uint32_t writeAll(const void* data, size_t size);
  uint32_t writeAll(std::string_view bytes) { return writeAll(bytes.data(), bytes.size()); }
  // Reads until size bytes or the end; *got says how many.
  uint32_t readFull(void* buffer, size_t size, size_t* got);
};

// A directory being read: the names in the system's order, "." and ".."
// left out.
class DirReader {
 public:
  virtual ~DirReader() = default;
  // 0 with the next name; 18 (kErrNoMoreFiles) at the end.
  virtual uint32_t next(std::string* name) = 0;
};

// What a directory read through its descriptor tells of one entry.
struct EntryStat {
  struct stat st {};       // the entry itself (a link is not followed) unless asked to follow
  int64_t birthNs = 0;     // creation time, ns since 1970; 0 where the file system keeps none
  bool mountRoot = false;  // the entry is the root of a mount (a bind mount too)
};

// An open directory whose entries are read and looked at through its
// descriptor: no path is rebuilt per entry, and an entry's facts are those
// of the object in this directory even when a name on the way is renamed
// meanwhile. Names are the system's (the bytes of the directory entry).
// Every call answers 0 or a Win32 error number as FileSystem does. Used by
// one thread at a time.
class DirHandle {
 public:
  virtual ~DirHandle() = default;
  // The directory itself.
  virtual uint32_t self(EntryStat* out) = 0;
  // 0 with the next name in the system's order ("." and ".." left out);
  // 18 (kErrNoMoreFiles) at the end.
  virtual uint32_t next(std::string* name) = 0;
  // The facts of an entry; follow: of a symbolic link's target.
  virtual uint32_t statEntry(const std::string& name, bool follow, EntryStat* out) = 0;
  // The names of an entry's extended attributes (a link's target is
  // followed, as FileSystem::getXattr does); 50 where none are kept.
  virtual uint32_t listEntryXattr(const std::string& name, std::vector<std::string>* names) = 0;
  virtual uint32_t getEntryXattr(const std::string& name, const std::string& attr,
                                 std::string* value) = 0;
  virtual uint32_t readEntryLink(const std::string& name, std::string* target) = 0;
  // A subdirectory, opened without following a link as its name.
  virtual uint32_t openEntryDir(const std::string& name, std::unique_ptr<DirHandle>* out) = 0;
  // A path naming the entry for calls that only take paths (valid while
  // the handle is open; it may be a /proc path through the descriptor).
  virtual std::string entryPath(const std::string& name) const = 0;
  // Whether statEntry, listEntryXattr, getEntryXattr, readEntryLink and
  // entryPath may run on several threads at once while one thread reads
  // the names (a scan then looks at entries ahead of itself). False
  // unless a handle says so.
  virtual bool concurrentLooks() const { return false; }
};

// Where a tree removal stopped (FileSystem::removeTree).
struct RemoveTreeFailure {
  enum Kind { kNone, kList, kFile, kDir } kind = kNone;
  std::string path;  // the Linux path of the object that could not be listed or removed
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Removes path with everything below it, reading and entering each
  // directory through a descriptor opened without following links: a
  // symbolic link anywhere (the path itself included) is removed as the
  // link, and what it points at is never touched. 0 (also for a missing
  // path), or the error of the first failure, described in *failure (may
  // be null). The default works on the real file system through *at calls.
  virtual uint32_t removeTree(const std::string& path, RemoveTreeFailure* failure);

  // mode applies when the file is created (less the umask).
  virtual uint32_t open(const std::string& path, uint32_t flags, unsigned mode,
                        std::unique_ptr<File>* out) = 0;
  virtual uint32_t openDir(const std::string& path, std::unique_ptr<DirReader>* out) = 0;
  // A directory read through its descriptor (DirHandle). The default reads
  // through the path calls of this file system (for fakes); the real one
  // uses the directory's descriptor. 267 (kErrDirectory) when the path is
  // not a directory.
  virtual uint32_t openDirHandle(const std::string& path, std::unique_ptr<DirHandle>* out);
  // The directory root/relative reached without following a symbolic link
  // below root (root itself may be reached through links), as a handle
  // whose calls work beneath it (host/beneath_dir.h). relative is a
  // relative Linux path ("" or "." for root itself; ".." may not climb
  // above root). 0; 1921 (kErrCantResolveFilename) for a link on the way
  // or a climb above root; 267 (kErrDirectory) for another object on the
  // way; 3 for a missing directory. The default works through the path
  // calls of this file system (for fakes; not atomic against a concurrent
  // swap); the real one through descriptors.
  virtual uint32_t openBeneath(const std::string& root, const std::string& relative,
                               std::unique_ptr<BeneathDir>* out);

  virtual uint32_t stat(const std::string& path, struct stat* st) = 0;
  virtual uint32_t lstat(const std::string& path, struct stat* st) = 0;
  // The creation (birth) time of the object itself (a link is not
  // followed) in nanoseconds since 1970 (UTC): 0, 50 (kErrNotSupported)
  // where the file system keeps none, or the error of the look-up.
  virtual uint32_t birthTime(const std::string& path, int64_t* ns) {
    (void)path;
    (void)ns;
    return 50;
  }
  // access(2) with the real ids (mode: the AccessMode bits).
  virtual uint32_t access(const std::string& path, int mode) = 0;

  virtual uint32_t mkdir(const std::string& path, unsigned mode) = 0;
  // Removes a file (or a link); a directory answers 5.
  virtual uint32_t remove(const std::string& path) = 0;
  virtual uint32_t removeDir(const std::string& path) = 0;
  // replace false: an existing target answers 183 and stays.
  virtual uint32_t rename(const std::string& from, const std::string& to, bool replace) = 0;
  virtual uint32_t truncate(const std::string& path, uint64_t size) = 0;
  // Makes the directory's entries (a rename, a new file) durable.
  virtual uint32_t syncDir(const std::string& path) = 0;
  // Makes everything written to the file system that holds path durable:
  // one flush of the file system where many files were written, instead
  // of a sync of each (which costs a journal commit each).
  virtual uint32_t syncFileSystem(const std::string& path) = 0;

  virtual uint32_t chmod(const std::string& path, unsigned mode) = 0;
  // follow false changes a symbolic link itself. -1 keeps an id.
  virtual uint32_t chown(const std::string& path, int64_t uid, int64_t gid, bool follow) = 0;
  // Access and modification times in nanoseconds since 1970 (UTC).
  virtual uint32_t setTimes(const std::string& path, int64_t accessNs, int64_t modifyNs,
                            bool follow) = 0;

  virtual uint32_t link(const std::string& existing, const std::string& newPath) = 0;
  virtual uint32_t symlink(const std::string& target, const std::string& linkPath) = 0;
  virtual uint32_t readLink(const std::string& path, std::string* target) = 0;

  // Extended attributes of the file itself (a link's target is followed).
  // 1168 (kErrNotFoundAttr) for a missing one, 50 where none are kept.
  virtual uint32_t getXattr(const std::string& path, const std::string& name,
                            std::string* value) = 0;
  virtual uint32_t setXattr(const std::string& path, const std::string& name,
                            const std::string& value) = 0;
  virtual uint32_t removeXattr(const std::string& path, const std::string& name) = 0;
  virtual uint32_t listXattr(const std::string& path, std::vector<std::string>* names) = 0;
};

// One look at objects by their paths, taken by a thread at one moment:
// while a look is open on the thread, LinuxFileSystem answers a path's
// stat, lstat, attribute list and the values of its "user." attributes
// from what it read of that path first in the look (a "user." attribute
// the list does not name reads as none, without asking the system), as if
// every such call came when the first did. A change the thread makes
// through the file system (a path's, an open file's, a tree's removal or
// an entry's of a directory reached beneath a root) ends what the look
// knew; changes of other threads and processes stay unseen until the look
// ends. Looks nest; the outermost one's end forgets everything. For
// reading an object's facts several times over in a few microseconds
// (the backup of one file), never around waiting.
class OneLook {
 public:
  OneLook();
  ~OneLook();
  OneLook(const OneLook&) = delete;
  OneLook& operator=(const OneLook&) = delete;
};

// How LinuxFileSystem::openBeneath resolves: one openat2 call with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel takes it (else the
// walk), or always the walk: one openat(O_NOFOLLOW | O_DIRECTORY) per name.
enum class BeneathResolution { kAuto, kWalk };

// The real file system: POSIX *at() calls that reach paths of any length.
class LinuxFileSystem : public FileSystem {
 public:
  explicit LinuxFileSystem(BeneathResolution resolution = BeneathResolution::kAuto)
      : resolution_(resolution) {}
  uint32_t open(const std::string& path, uint32_t flags, unsigned mode,
                std::unique_ptr<File>* out) override;
  uint32_t openDir(const std::string& path, std::unique_ptr<DirReader>* out) override;
  uint32_t openDirHandle(const std::string& path, std::unique_ptr<DirHandle>* out) override;
  uint32_t openBeneath(const std::string& root, const std::string& relative,
                       std::unique_ptr<BeneathDir>* out) override;
  uint32_t stat(const std::string& path, struct stat* st) override;
  uint32_t lstat(const std::string& path, struct stat* st) override;
  uint32_t birthTime(const std::string& path, int64_t* ns) override;
  uint32_t access(const std::string& path, int mode) override;
  uint32_t mkdir(const std::string& path, unsigned mode) override;
  uint32_t remove(const std::string& path) override;
  uint32_t removeDir(const std::string& path) override;
  uint32_t rename(const std::string& from, const std::string& to, bool replace) override;
  uint32_t truncate(const std::string& path, uint64_t size) override;
  uint32_t syncDir(const std::string& path) override;
  uint32_t syncFileSystem(const std::string& path) override;
  uint32_t chmod(const std::string& path, unsigned mode) override;
  uint32_t chown(const std::string& path, int64_t uid, int64_t gid, bool follow) override;
  uint32_t setTimes(const std::string& path, int64_t accessNs, int64_t modifyNs,
                    bool follow) override;
  uint32_t link(const std::string& existing, const std::string& newPath) override;
  uint32_t symlink(const std::string& target, const std::string& linkPath) override;
  uint32_t readLink(const std::string& path, std::string* target) override;
  uint32_t getXattr(const std::string& path, const std::string& name,
                    std::string* value) override;
  uint32_t setXattr(const std::string& path, const std::string& name,
                    const std::string& value) override;
  uint32_t removeXattr(const std::string& path, const std::string& name) override;
  uint32_t listXattr(const std::string& path, std::vector<std::string>* names) override;

 private:
  BeneathResolution resolution_;
};

// The file system the process uses (a LinuxFileSystem unless replaced).
// setFileSystem(nullptr) returns to it; the caller keeps ownership of a
// file system it sets and must keep it alive while it is in use (also by
// files opened through it). Swapped by tests while no other thread uses it.
FileSystem& fileSystem();
void setFileSystem(FileSystem* replacement);

// --- Helpers over fileSystem() ---

// A text or byte stream on a file, for the formatted writers and line
// readers (fputs, fgets, fprintf): every byte goes through the File, so the
// stream sees the same faults. mode is fopen's ("r", "w", "a", "r+", "w+",
// "a+", with or without "b"); the file is created 0666 less the umask. 0
// with *out, which fclose releases; an error: *out is null and errno is
// set for the error's text. A failed File call shows as the stream's error
// with its errno (ENOSPC for a full disk).
uint32_t openStream(const std::string& path, const char* mode, FILE** out);
// openStream in fopen's form: the stream, or null with errno set.
FILE* openFileStream(const std::string& path, const char* mode);
// openStream for the owner alone, for logs and traces (which may hold
// names and texts others must not read): a new file is created 0600 (less
// the umask), and an existing one whose group or others may use it loses
// those bits (its owner's stay) before the stream is handed out; a failure
// to tighten it is the answer, with nothing written.
uint32_t openPrivateStream(const std::string& path, const char* mode, FILE** out);
FILE* openPrivateFileStream(const std::string& path, const char* mode);
// A stream over an open file; the stream owns it from now on. Null (the
// file closed) when no stream can be made.
FILE* streamOf(std::unique_ptr<File> file, const char* mode);
// A stream over a file that stays the caller's: fclose flushes the stream
// and leaves the file open. The file must outlive the stream.
FILE* borrowedStreamOf(File* file, const char* mode);

// The process's file-mode creation mask (its umask), read without changing
// it (022 where the system does not tell).
unsigned creationMask();

// The process's working directory (an absolute Linux path).
uint32_t currentDirectory(std::string* path);

// The whole content of a file.
uint32_t readFile(const std::string& path, std::string* bytes);

// Replacing a file whole so that a reader or a crash sees the old or the new
// content, never a part: the bytes go to a temporary file in the same
// directory (".<name>.tmp<pid>_<n>"), which is synced, renamed over the
// file, and the directory synced. An existing file keeps its mode (and,
// where permitted, its owner); a new one gets 0600 less the umask, and the
// temporary file is 0600 from its creation.
class AtomicReplace {
 public:
  // tempPath names the temporary file where the caller has a fixed one
  // (it is then opened whether or not it exists); empty: a fresh name.
  explicit AtomicReplace(std::string path, std::string tempPath = "");
  // Removes the temporary file unless committed.
  ~AtomicReplace();
  AtomicReplace(const AtomicReplace&) = delete;
  AtomicReplace& operator=(const AtomicReplace&) = delete;

  // Creates the temporary file; 5 when the target is not a regular file.
  uint32_t begin();
  // The temporary file, to write the new content into (after begin()).
  File* file() { return file_.get(); }
  // A stream over the temporary file for formatted writing ("w+b": it can
  // be read back too); made once, closed by commit and abandon.
  FILE* stream();
  const std::string& tempPath() const { return temp_; }
  // The mode, owner and group the file gets at commit in place of the
  // replaced file's (after begin()): for a copy that carries another
  // file's security. -1 leaves the owner or group as it is.
  void setCommitMode(unsigned mode, int64_t uid, int64_t gid) {
    mode_ = mode;
    uid_ = uid;
    gid_ = gid;
  }
  // Sync, close, rename over the target, sync the directory. On an error
  // the temporary file is gone and the target as it was.
  uint32_t commit();
  // Drops the new content.
  void abandon();

 private:
  std::string path_;
  std::string fixedTemp_;
  std::string temp_;
  std::unique_ptr<File> file_;
  FILE* stream_ = nullptr;
  unsigned mode_ = 0;
  int64_t uid_ = -1, gid_ = -1;
};

// AtomicReplace with the whole new content at once.
uint32_t replaceFileContents(const std::string& path, std::string_view bytes);

}  // namespace host
