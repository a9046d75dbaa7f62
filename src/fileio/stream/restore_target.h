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

// The Linux path of spec's file space root, and path relative to it; 87
// when path does not lie below it.
uint32_t fioRelativeToRoot(const fileSpec* spec, const std::string& path, std::string* rootPath,
                           std::string* relative);
