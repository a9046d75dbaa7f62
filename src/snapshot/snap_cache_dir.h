// The snapshot cache directory on a volume and its automatic exclusion
// from backups, the volume behind a mount point, and the client cache
// directory.
//
// The client cache directory is the "Path" value of
// "SOFTWARE\Ozi\QELM\CurrentVersion\BackupClient" (HKEY_LOCAL_MACHINE)
// with "\cache" after it, or ".\cache" without that value.
//
// Every function works on its caller's data; any thread (the exclude list
// only on the thread that processes options).
#pragma once

#include <cstddef>

#include "common/string/qschar.h"

struct optStruct;
struct ieListSet;
struct qlnSnapVolumeList_t;

inline constexpr char16_t kSnapshotCacheDirName[] = u"qlnlvsacache";
inline constexpr char16_t kBackupClientKey[] = u"SOFTWARE\\Ozi\\QELM\\CurrentVersion\\BackupClient";
// The source index the generated excludes carry while they are added.
constexpr unsigned PS_SNAP_CACHE_EXCL_SOURCE = 3;

// "qlnlvsacache" into buf (size characters): 0; 102 when it does not fit;
// 109 for a null buffer.
int psGetSnapshotCacheFixedDir(qsChar* buf, size_t size);
// out = volume, one "\" (unless the volume ends with one), "qlnlvsacache".
// 0; 102 when it does not fit size characters; 109 for null arguments.
int psBuildSnapshotCacheExcludePath(const qsChar* volume, qsChar* out, size_t size);
// *found = 1 when an exclude statement has rawForm as its text, ignoring
// case: with func 6 a directory exclude (its pattern turned back into
// text), else a file exclude (kind 2) of function func. 109 for a null
// rawForm or found, else 0 (*found untouched when none matches).
int psCheckDupSnapshotCacheExclList(ieListSet* entries, int func, const qsChar* rawForm, int* found);
// Adds EXCLUDE.DIR "<volume>\qlnlvsacache" and EXCLUDE.ARCHIVE
// "<volume>\qlnlvsacache\...\*" with the option source byte `source`,
// each only when no statement of its kind has that text already, under
// the statement source PS_SNAP_CACHE_EXCL_SOURCE (the set's own restored
// afterwards). 109 for null arguments, else 0; an empty volume adds
// nothing.
int psBuildSnapshotCacheExclList(optStruct* optBlock, const qsChar* volume, unsigned char source);

// When path is a volume mount point, node->vmpVolName gets the name of the
// volume behind node->srcVolName. 0 (also when path is no mount point);
// 102 without memory; the look-up's code (the node keeps its old name).
int psHandleMountPoint(const qsChar* path, qlnSnapVolumeList_t* node);

// 0 when the directory exists or has been made (with its parents), 4551
// otherwise.
int psCreateCacheDir(const qsChar* path);
// The client cache directory into buf (size characters, at least 8);
// always 0 (an empty buf only when size is below 8).
int psGetCacheDirPath(qsChar* buf, size_t size);
