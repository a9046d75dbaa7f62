// A writer's file descriptors turned into the client's file requests: the
// converted record (vssFileEntry) and where a request of a writer's own
// files goes (the exclude cache or an object-enumeration list).
//
// The descriptors come from the writer metadata of the shadow-copy
// service (path, file pattern, recursive flag, alternate location).
// Thread-safety: that of the exclude cache (serialised) and of the lists
// given (none).
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "common/util/linked_list.h"
#include "host/vss/vss_api.h"

// One file request as converted from VSS, or a row of the system-file
// templates (kind names the root there: 1 system directory, 2 its UNC
// form, 3 system drive, 4 its UNC form, 5 Windows directory).
struct vssFileEntry {
  uint8_t kind = 0;                  // 0 for a converted descriptor
  std::u16string path;               // directory of the files
  std::u16string fileSpec;           // file name or pattern
  std::u16string alternateLocation;  // where the writer wants them restored; empty: none
  int32_t recursive = 0;             // 1: the whole tree below path
  int32_t expand = 0;                // templates: add every match, one by one
};

// Frees the texts and clears the record. Null is ignored.
void vssFreeFileEntry(vssFileEntry* entry);

// Fills entry from the descriptor, whose reference is released in every
// case:
//   - a path in double quotes loses them, and one trailing "\";
//   - "\\?\Volume{...}\rest" becomes the volume's first mount path and
//     rest; another "\\?\" prefix is dropped;
//   - environment variables are expanded; a path without a drive
//     ("x:" at its start) is taken below "%SystemRoot%\system32";
//   - the last "/" of the file pattern becomes "\".
// 0; the translated system error of a failed volume look-up or
// expansion; 4344 when the descriptor cannot be read; 109 for a null
// argument. Failures are reported (message 5250).
int copyFileVss2Qln(host::IVssWMFiledesc* file, vssFileEntry* entry);

// Puts a writer's file request where ordinary backups find it: a plain
// file name (not recursive, no "*" or "?") of a writer that is not an
// application writer goes into the process's exclude cache when it has
// one; every other request is appended to list as an object-enumeration
// entry (objEnumObjEntry, freed by the list) with the recursive flag,
// path, file pattern and alternate location. writerName may be
// null. 0, 102, 109 for a null entry or, when the request goes to it, a
// null list, or the exclude cache's code.
int AddFileToLinkedList(const vssFileEntry* entry, qsLinkedList* list, const qsChar* writerName);

// One volume of a request's snapshot volume list (vssRequest::volumeList):
// its UNC name ("\\host\c$"), its VSS volume name ("\\?\Volume{...}\";
// empty when not resolved) and its drive ("c:").
struct vssSnapshotVolume {
  std::u16string uncName;
  std::u16string volumeName;
  std::u16string drive;
};
// The element free function of a list of them (null ignored).
void vssFreeSnapshotVolume(void* volume);
