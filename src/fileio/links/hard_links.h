// The hard links of files: finding a file's other names on backup, the
// hard-link block (type 42, hard_links_format.h) of its data stream, and
// making the other names again once the file is restored.
//
// Names. A file's other names are found by its (device, inode) beneath the
// volume that holds it: the directory tree of the device, walked once and
// kept per device (each name checked again before use, so a name removed
// since is never reported). Names are given relative to the volume's root
// ("\dir\file"), as the link-name functions of the original platform give
// them; the file's own name leads the fileSpec record's nameList in full
// ("Q:\dir\file").
//
// Restore. Links are made only beneath the destination of the restored
// file: in place, on the volume it was restored to; restored elsewhere,
// under the same relative place beneath the directory that took the place
// of the original's (C:\a\f.txt restored as Q:\dest\a\f.txt puts the link
// \b\g.txt at Q:\dest\b\g.txt). A link name with "." or ".." components,
// one that leads outside the destination or through a symbolic link, is
// refused. An existing file under a link's name stays as it is unless it
// already is that link, or is a link this restore made to an earlier copy
// of the same file (the file restored again: a batch sent again after a
// session was opened again), which is made a link to this copy in one
// step: nothing unrelated is removed or renamed. The
// original platform's moves delayed until the next restart become the
// link made at once under its name (an atomic creation that fails on a
// taken name).
//
// Calls for one file run on one thread; the per-device name index is
// shared and locked.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/linked_list.h"

struct fileSpec;
struct fioHardLinkRecord;

// Whether the fileSpec record's file has further links: 0 when it has one
// name, or when its other names were recorded in its nameList (the own
// full name first) and, where missing, in hardLinks (qsChar* texts from the
// tracked allocator, relative to the volume's root). 102 when memory runs
// out; else the translated system error.
int psIsHardLink(fileSpec* spec, qsLinkedList* hardLinks);
// 0 for equal names (character by character), 2 otherwise.
int psCompareLinkName(const qsChar* a, const qsChar* b);
// Forgets the per-device name indexes (tests, and after a walk).
void psResetLinkIndex();

// Recreates the parked record's other names as links to restoredName (the
// name the file was just restored under, whole; null: in place). 0, or
// the code that ended the walk: a directory that could not be made. A link
// that cannot be made is reported (message 1707) and passed, elsewhere as
// in place. The record's own name is never made a link.
int CreateFileHardLinks(const qsChar* restoredName, const fioHardLinkRecord* record);
// Makes linkName a hard link to targetName, at once. 0 also when linkName
// already is that link; 183 mapped when another object holds the name.
int CreateTempHardLink(const qsChar* linkName, const qsChar* targetName);
