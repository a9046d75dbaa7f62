// The restore side's face of the file layer: one object at a time is
// begun with its names and attribute record, given its data stream (the
// stream fioRead gives on backup, cut anywhere) and finished.
// Engines take this instead of the open, write and close for restore
// beneath it (fio_stream.h).
//
// A file is restored under a temporary name beside it (".<name>.qelrst
// <pid>_<n>", the name cut to keep it within NAME_MAX:
// fileio/stream/restore_temp_name.h) and renamed over its real name only
// when the stream is whole and the object closed without error: until then
// a file of that name is left as it was, and after a failure nothing of the
// new one remains. Directories and other objects are restored under their
// own names. The first file a restore writes into a directory (as the held
// directory's record tells, fioHeldDir::firstTimeIn) removes the temporary
// files there of restores that were killed before they finished (their
// process gone); never a running restore's, never anything else.
//
// A file that is one more name of a hard-linked file this restore has
// restored already, in the same version (fileio/links/restored_links.h),
// becomes a link to that file instead: made beside the real name, renamed
// over it at finish, its data let go. Where the link cannot be made
// (another file system, too many links) it is restored as a copy. The
// other names a file's stream gives are made links to it only once it is
// whole under its real name: a file that fails or is abandoned gives its
// names nothing.
//
// The directory of an object is opened once, beneath the file space's
// root, and every call of the object goes through it (restore_target.h);
// a sink given a held directory keeps it open for the next object, so the
// objects of one directory cost no walk of its path each. A directory of
// the way swapped for a link meanwhile is never followed: the objects go
// into the directory it was.
//
// An object's client name becomes its Linux path once: target, or begin
// for an object not targeted, translates it; its temporary name's path is
// made from that one, and the file layer's calls for the object (the
// checks, the open, the close) are answered that path while the sink
// works on them (host::KnownPaths).
//
// The restore writer takes the checks around an object from here too:
// the directories made for a directory object, a link standing at its
// name, the access checks of a file and its normal attributes.
//
// A sink belongs to one thread at a time; it keeps no process-wide state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fileio/attrib/attrib.h"
// The held directory a restore keeps from one object to the next
// (fioHeldDir), which the sink's callers own.
#include "fileio/stream/restore_target.h"

namespace host {
class BeneathDir;
}
struct fioHandle;
struct fioHardLinkRecord;
struct fileSpec;
struct stat;

class fioObjectSink {
 public:
  // Restores into the file space fsName (a drive "Q:" or share name).
  explicit fioObjectSink(std::u16string fsName);
  // Restores into the file space of base, whose record (its drive, share
  // and volume as parsed) every object's record starts from; base is
  // copied and may go once the sink is made.
  explicit fioObjectSink(const fileSpec* base);
  // The same, keeping the directories of its objects open in held (which
  // outlives the sink and is used by one thread at a time); base is not
  // copied and must outlive the sink.
  fioObjectSink(const fileSpec* base, fioHeldDir* held);
  // Abandons an object still in progress.
  ~fioObjectSink();
  fioObjectSink(const fioObjectSink&) = delete;
  fioObjectSink& operator=(const fioObjectSink&) = delete;

  // ---- Directories and the name of an object, before a sink is made ----
  // Makes the directory dest names and the missing ones above it
  // (fioMkDirPath): 0, also where it exists; 126 where a file or a link
  // stands at its name or on the way; else the file layer's code.
  static int makeDirectory(fileSpec* dest);
  // Whether a symbolic link stands at dest's name, looked at beneath the
  // file space's root and never followed.
  static bool linkAtName(fileSpec* dest);
  // Removes the symbolic link at dest's name (beneath the root, never
  // followed): 0, the system error, or 2 when no link stands there.
  static uint32_t removeLinkAtName(fileSpec* dest);
  // Gives dest's object the normal attributes (a read-only file becomes
  // writable): 0 or the file layer's code.
  static int setNormalAttributes(fileSpec* dest);
  // The checks of a name no sink writes through (a file the restore puts
  // in place by a rename of its own): whether an object stands at dest's
  // name, and whether it can be written over (the file layer's access
  // check: 0; a refusal in either of its two codes, 933 in use, 126, 104,
  // 993 as the file layer answers them).
  static bool nameExists(fileSpec* dest);
  static int checkWritable(fileSpec* dest);

  // ---- The restore writer's file, checked before it begins ----
  // Takes dest (base of this sink, its file space resolved to the name it
  // is reached by here) as the file begin(dest's hl, ll) will restore:
  // its name is made its Linux path, for the checks below and begin, and
  // its directory held open beneath the root when the sink has a held
  // directory (one that cannot be opened is left to the calls that need
  // it). The name itself is not looked at yet; one without a Linux path
  // fails at begin (RC_INVALID_PARM), the checks answering as the file
  // layer does.
  void target(fileSpec* dest);
  // Whether this restore made the target's name a link to a file it
  // restored (so the name holds nothing of the user's).
  bool targetIsRestoredLink() const;
  // Whether an object stands at the target's name.
  bool targetExists();
  // The target can be written over: 0; 106 refused (also a read-only file,
  // unless clearReadOnly, which gives it the normal attributes first and
  // answers 106 only when that fails), 933 in use, 126 not a directory on
  // the way; another code of the check when the name is not there (104)
  // or the case of the name alone matches (993), which begin then meets.
  int checkTargetWritable(bool clearReadOnly);

  // Begins the object hl ("" for the root, "\" between names) and ll ("\"
  // and its name; a directory "\" alone with hl "" is the file space's
  // root) with its record, creating missing directories above it.
  // 0; RC_INVALID_PARM while another object is in progress; the open's
  // code (fio_stream.h), with nothing begun.
  [[nodiscard]] int begin(const std::u16string& hl, const std::u16string& ll, const Attrib& attrib);
  // The object's stream, when it has any byte, ends with its check block
  // (fileio/stream/sdb_format.h): one that ends without it is not
  // finished (finish answers 236). Called after begin; a stream that has
  // its check block is verified whether or not it was due.
  void requireCheck();
  // The stream's next bytes. 0, or the stream's code: the object is then
  // abandoned (finish is not to be called).
  [[nodiscard]] int write(const uint8_t* data, uint32_t length);
  // Finishes the object: closes it (times, attributes, security) and gives
  // a file its real name; a file that replaces one is made durable first
  // (its content, then the name), so that the old one is lost only to a
  // whole new one even when the system goes down. A new file is not
  // synced: there is nothing of the user's to lose, and a sync per object
  // would set the pace of a restore. 0, or the code of
  // the close, the sync or the rename, with the object abandoned.
  [[nodiscard]] int finish();
  // Drops the object in progress: the temporary file is removed, a file of
  // the real name is left as it was. Nothing in progress: nothing happens.
  void abandon();
  // Runs before a file whose stream named other names of it (hard links)
  // is finished: with several writers, the objects before it must be done
  // first (an earlier name of the same file may make this name a link).
  // Such a file that this restore has meanwhile given another name of is
  // then made one more name of it instead (its data let go), as begin
  // would have. Empty: nothing waits.
  void setBeforeLinkedFinish(std::function<void()> wait) { beforeLinked_ = std::move(wait); }

 private:
  std::u16string fs_;
  fileSpec* base_ = nullptr;        // owned copy, or null
  const fileSpec* from_ = nullptr;  // the record objects start from: base_, or the caller's
  std::unique_ptr<fioHeldDir> ownHeld_;
  fioHeldDir* held_ = nullptr;  // ownHeld_'s, or the one given
  std::u16string realName_, tempName_;  // client names of the file and its temporary name
  std::u16string realLl_;               // the real name's low-level part
  fileSpec* spec_ = nullptr;
  fioHandle* handle_ = nullptr;
  std::string tempPath_;  // Linux paths of a file restored under a temporary name
  std::string realPath_;
  bool replacing_ = false;  // the real name held an object when the file began
  bool linked_ = false;     // the file is a link to a restored one: no data written
  Attrib attrib_{};         // the object's record
  std::function<void()> beforeLinked_;
  fileSpec* target_ = nullptr;  // the target's record (the caller's), or null
  std::u16string targetName_;   // its client name as the file layer reaches it
  std::string targetPath_;      // and its Linux path ("" when it has none)
  struct Scope;  // the held directory and the known paths of a call
  void release();
  bool linkToRestored(const Attrib& attrib, const struct stat* there);
  int finishLink();
  void makeLinks(fioHardLinkRecord* links);
  // The entry of a Linux path in the held directory (null when not held).
  host::BeneathDir* heldEntry(const std::string& path, std::string* leaf) const;
  // The Linux paths of the file's real and temporary names: 0 or
  // RC_INVALID_PARM.
  int pathsOfNames();
  // afterChecks: the object's checks looked at the name just before (begin);
  // what they found absent is not looked at again.
  uint32_t statReal(struct stat* st, bool afterChecks = false) const;
  uint32_t renameToReal();
  void removeTemp();
  bool tempStillThere() const;
  void removeDeadTemps();
};
