// Building the restore list from the server's answers: the queries a
// restore request's operation sends, the decision per answer (dates,
// replace mode, newer-only, the destination name) and the entries added.
//
// Destination names are built from the server's names, which are outside
// input: every component the server gives (of the high-level name below
// the selection and of the low-level name) must be a plain name - not
// empty, not "." or "..", without "/" or ":" - and the result must lie
// under the destination; a name that breaks this is refused with 935, the
// object reported (message type 4) and the build goes on.
//
// The routines run on the consumer thread that holds the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/string/qschar.h"

struct RestObj;
struct RestoreSpec;
struct fileSpec;
struct Attrib;
struct ServerAttrib;
struct Sess;
struct dirTree;

// The longest destination path, in characters.
constexpr size_t RP_MAX_DEST_CHARS = 8192;

// The destination of one object: its high-level and low-level names.
struct rpDestName {
  std::u16string hl, ll;
  bool singleObject = false;  // the destination names this one object
};

// True when text is one plain name component.
bool rpIsPlainComponent(std::u16string_view text);

// The destination of the object hl, ll for the request. selectionHl is the
// high-level name of the request's selection (what is below it is the
// part kept with preservePath 1). 0; 128 when the path would exceed
// RP_MAX_DEST_CHARS; 935 when a server name is refused (traced).
int rpBuildOneFile(const fileSpec* destBase, const RestoreSpec* spec, const qsChar* hl,
                   const qsChar* ll, const qsChar* selectionHl, rpDestName* out);

// Whether a directory object hl, ll is restored for the request: the
// file-space root (hl empty, ll "\" or empty) only in place; with a
// destination, a directory below the request's selection, every directory
// when the whole path is kept (preservePath 2) and the object a
// single-object request names; in place, every directory. A directory
// at or above the selection restored elsewhere would land beside the
// restored tree under a name of its own.
bool rcRestoreThisDir(const RestoreSpec* spec, const qsChar* hl, const qsChar* ll);

// The include state of one answer in the attribute record's low three
// flag bits: 0 when an EXCLUDE.RESTORE statement of the session's options
// excludes the name the file space's local name, hl and ll make, else 3
// (also without restore statements). 0; -1 with message 9999 when the
// options have restore statements and an argument is missing.
int rpCheckRestoreExclude(Sess* sess, const fileSpec* spec, const qsChar* hl, const qsChar* ll, Attrib* attrib);
// 1 when the session's options hold restore statements.
int rpHasRestoreStatements(Sess* sess);

// Reads the answers of the backup (kind 0, 8, 13) or archive (kind 1) query
// sent just before and adds the kept objects. 0 at the end of the answers
// (121 counts as 0), 2 when there were none, 101 when the user stopped
// (the rest drained), or the reader's error.
int GetFiles2RestoreRetrieve(RestObj* obj, RestoreSpec* spec, const fileSpec* query, int kind);

// Queries by operation code and fills the list: the selection, then (for
// selections with subdirectories) everything below it, then the
// directories the restored objects need (the file-space root, the
// directories of the tree, the missing parents of the selection). 0, 2
// (nothing found) or an error.
int rpBuildRestList(RestObj* obj, RestoreSpec* spec);

// The directory passes. Each queries single directories (object type 2)
// and adds what the server answers through GetFiles2RestoreRetrieve; 0
// also when the server holds none of them, or the query's code.
// The file-space root (unless filesOnly).
int rpQueryFsRoot(RestObj* obj, RestoreSpec* spec);
// The directories of the restore object's directory tree (entered while
// the answers were read) that no entry of the list restores and that the
// destination lacks, depth first.
int rpRestoreTreeDirs(RestObj* obj, dirTree* tree, RestoreSpec* spec);
// From the selection upward to the file-space root: each directory that
// is restored for the request and missing at the destination (backup and
// archive forms).
int rpAddMissingBackDirs(RestoreSpec* spec, RestObj* obj);
int rpAddMissingArchDirs(RestoreSpec* spec, RestObj* obj);

// Answers between two progress messages (type 18).
constexpr uint32_t RP_PROGRESS_EVERY = 1000;
