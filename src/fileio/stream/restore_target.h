// The place a restore writes one object: the object's directory, opened
// beneath the file space's root without following any symbolic link below
// the root (host/beneath_dir.h), and the object's name in it. The data, the
// replacement of what stands in the object's place, and every attribute,
// time, owner, security and reparse point a restore sets go through it, so
// no link below the root is ever followed, not even one swapped in while
// the object is being restored. The root itself may be reached through
// links: it is the destination the user named.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>

#include "common/string/qschar.h"
#include "host/beneath_dir.h"

struct fileSpec;

struct fioRestoreTarget {
  std::unique_ptr<host::BeneathDir> dir;  // the object's directory
  std::string name;                       // the object's name in it ("." for the root itself)
};

// Opens the directory of name (a client name of the object spec names)
// beneath the Linux path of spec's file space root. 0; 106 (logged) when a
// symbolic link lies below the root on the way or the name climbs above
// the root; otherwise the translated error (104 for a missing directory).
int fioOpenRestoreTarget(const fileSpec* spec, const qsChar* name, fioRestoreTarget* out);

// The same for the Linux path of the object, answering the Win32 error:
// 1921 (kErrCantResolveFilename) for a link on the way or a climb.
uint32_t fioOpenTargetOf(const fileSpec* spec, const std::string& path, fioRestoreTarget* out);

// The directory a restore holds open from one object to the next (the
// objects of one directory mostly come one after another): while a
// fioHeldDirScope names it on a thread, fioOpenRestoreTarget answers an
// object of that directory from it, and a directory it opens there is held
// in its place. The directory was opened beneath its root as any is, and
// every call goes through its descriptor: a directory of the way swapped
// for a link afterwards is never followed, the objects still go into the
// directory it was. Belongs to one thread at a time.
class fioHeldDir {
 public:
  fioHeldDir();
  ~fioHeldDir();
  fioHeldDir(const fioHeldDir&) = delete;
  fioHeldDir& operator=(const fioHeldDir&) = delete;
  // Lets the directory go.
  void release();
  // Between two objects: keeps the directory only where it still is what
  // its root and path reach (the system's path of its descriptor is the
  // root's and the path below it); one moved away, or under a root moved,
  // or where the system cannot tell, is let go, and the next object opens
  // its directory beneath the root again. One look instead of a new walk
  // for the next object of the same directory.
  void keepIfInPlace();
  // True the first time a directory (its Linux path) is named to this
  // record: what a restore does once in each directory it writes into
  // (clearing what killed restores left there). Past kFirstsKept
  // directories the record starts again.
  bool firstTimeIn(const std::string& directory);

  struct State;  // restore_target.cpp's

 private:
  friend struct fioHeldDirAccess;
  static constexpr size_t kFirstsKept = 4096;
  std::unique_ptr<State> state_;
  std::unordered_set<std::string> met_;
};

// Names held as the thread's held directory while it lives (the one it
// replaced, if any, again after it).
class fioHeldDirScope {
 public:
  explicit fioHeldDirScope(fioHeldDir* held);
  ~fioHeldDirScope();
  fioHeldDirScope(const fioHeldDirScope&) = delete;
  fioHeldDirScope& operator=(const fioHeldDirScope&) = delete;

 private:
  fioHeldDir* previous_;
};

// Opens the directory of name (a client name of the object spec names)
// beneath its root as the thread's held directory, when the thread names
// one, quietly: true when it could be opened (and is held, for a name below
// its root). A directory that cannot be opened so is left to the calls that
// need it, which say why.
bool fioHoldTargetDir(const fileSpec* spec, const qsChar* name);

// Whether the directory of name (an object of the file space fsName) is
// the thread's held directory now; nothing is opened. *leaf its Linux name
// there, *dir the directory (valid while the held directory lives and is
// not replaced).
bool fioHeldTargetOf(const qsChar* fsName, const qsChar* name, host::BeneathDir** dir,
                     std::string* leaf);

// The same for the Linux path of the name, which is not translated again.
bool fioHeldTargetOfPath(const qsChar* fsName, const std::string& path, host::BeneathDir** dir,
                         std::string* leaf);

// Whether t's directory is the thread's held directory and has no default
// access list, so that a file this restore makes in it has no access list
// of its own: asked of the directory once while it is held, and again
// after this process set or removed a default list anywhere
// (host::defaultAclWrites). False when it has one or cannot be asked.
bool fioHeldDirHasNoDefaultAcl(const fioRestoreTarget& t);

// The checks of an object note a name of the held directory dir they found
// absent (leaf, its Linux name there); the sink's look at the name that
// follows takes the note instead of looking again: true when leaf of dir
// was noted. Any note is gone after a take, when the directory is let go or
// another takes its place, and when fioHoldTargetDir starts an object.
void fioNoteHeldAbsent(const host::BeneathDir* dir, const std::string& leaf);
bool fioTakeHeldAbsent(const host::BeneathDir* dir, const std::string& leaf);

// The Linux path of spec's file space root, and path relative to it; 87
// when path does not lie below it.
uint32_t fioRelativeToRoot(const fileSpec* spec, const std::string& path, std::string* rootPath,
                           std::string* relative);
