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
// A sink belongs to one thread at a time; it keeps no process-wide state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fileio/attrib/attrib.h"

class fioHeldDir;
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
  void release();
  bool linkToRestored(const Attrib& attrib, const struct stat* there);
  int finishLink();
  void makeLinks(fioHardLinkRecord* links);
  // The entry of a client name in the held directory (null when not held).
  host::BeneathDir* heldEntry(const std::u16string& name, std::string* leaf) const;
  // afterChecks: the object's checks looked at the name just before (begin);
  // what they found absent is not looked at again.
  uint32_t statReal(struct stat* st, bool afterChecks = false) const;
  uint32_t renameToReal();
  void removeTemp();
  bool tempStillThere() const;
  void removeDeadTemps();
};
