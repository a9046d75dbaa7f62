// The statement types of the include-exclude page: each a message whose
// text is the option name that begins the statement (as the options core's
// canonical name gives it), grouped in three categories. The page writes
// the text as the statement's first word and knows a statement by it.
//
// Four are fixed by what they compose (INCLUDE.IMAGE, INCLUDE.FS,
// EXCLUDE.SYSTEMOBJECT, EXCLUDE.SYSTEMSERVICE); the others were chosen
// once, here, and never change: an options file read by another language
// names its statements by the same options.
#pragma once

#include <cstddef>

namespace prefsie {

// Categories (the category list's entries) and their captions.
enum : int { kCategoryFiles = 0, kCategoryTransforms = 1, kCategoryNas = 2, kCategoryCount = 3 };
constexpr unsigned kCategoryCaption[kCategoryCount] = {24238, 24237, 24983};

// Statement types by message.
enum : unsigned {
  kTypeNone = 24236,              // no statement type
  kTypeExclude = 24235,           // EXCLUDE
  kTypeExcludeArchive = 24905,    // EXCLUDE.ARCHIVE
  kTypeExcludeEncrypt = 24437,    // EXCLUDE.ENCRYPTION
  kTypeExcludeDir = 24900,        // EXCLUDE.DIR
  kTypeExcludeCompress = 24967,   // EXCLUDE.COMPRESSION
  kTypeExcludeFile = 24901,       // EXCLUDE.FILE
  kTypeExcludeFileBackup = 24906, // EXCLUDE.FILE.BACKUP
  kTypeExcludeFs = 24907,         // EXCLUDE.FS
  kTypeExcludeBackup = 24439,     // EXCLUDE.BACKUP
  kTypeExcludeSysObject = 24940,  // EXCLUDE.SYSTEMOBJECT (before Windows 5.2)
  kTypeExcludeSysService = 24481, // EXCLUDE.SYSTEMSERVICE (Windows 5.2 and later)
  kTypeInclude = 24234,           // INCLUDE
  kTypeIncludeArchive = 24903,    // INCLUDE.ARCHIVE
  kTypeIncludeEncrypt = 24438,    // INCLUDE.ENCRYPTION
  kTypeIncludeCompress = 24968,   // INCLUDE.COMPRESSION
  kTypeIncludeFile = 24908,       // INCLUDE.FILE
  kTypeIncludeImage = 24904,      // INCLUDE.IMAGE
  kTypeIncludeFs = 15553,         // INCLUDE.FS
  kTypeIncludeSubfile = 24440,    // INCLUDE.SUBFILE
  kTypeIncludeSysObject = 24441,  // INCLUDE.SYSTEMOBJECT ALL (before Windows 5.2)
  kTypeIncludeSysState = 24480,   // INCLUDE.SYSTEMSTATE ALL (Windows 5.2 and later)
  kTypeIncludeBackup = 24899,     // INCLUDE.BACKUP
  kTypeExcludeSymlink = 24982,    // EXCLUDE.ATTRIBUTE.SYMLINK
  kTypeExcludeNas = 24984,        // EXCLUDE.FS.NAS
};

// The types of each category in list order (0 ends a list).
constexpr unsigned kCategoryTypes[kCategoryCount][23] = {
    {kTypeNone, kTypeExclude, kTypeExcludeArchive, kTypeExcludeEncrypt, kTypeExcludeDir, kTypeExcludeCompress,
     kTypeExcludeFile, kTypeExcludeFileBackup, kTypeExcludeFs, kTypeExcludeBackup, kTypeExcludeSysObject,
     kTypeExcludeSysService, kTypeInclude, kTypeIncludeArchive, kTypeIncludeEncrypt, kTypeIncludeCompress,
     kTypeIncludeFile, kTypeIncludeImage, kTypeIncludeFs, kTypeIncludeSubfile, kTypeIncludeSysObject,
     kTypeIncludeSysState, 0},
    {kTypeNone, kTypeInclude, kTypeIncludeBackup, kTypeIncludeEncrypt, kTypeIncludeCompress, kTypeIncludeFs,
     kTypeExcludeSymlink, kTypeExcludeEncrypt, kTypeExcludeCompress, 0},
    {kTypeNone, kTypeExcludeNas, 0},
};

// Whether a type is offered on this system: the system-object types before
// Windows 5.2, the system-service and system-state types from it.
inline bool typeOffered(unsigned type, bool version52) {
  if (type == kTypeExcludeSysObject || type == kTypeIncludeSysObject) return !version52;
  if (type == kTypeExcludeSysService || type == kTypeIncludeSysState) return version52;
  return true;
}

}  // namespace prefsie
