// The components of a subfile pair in a restore. A file saved by subfile
// backup comes back as two objects, its delta and the base the delta was
// made against, in either order. Each is written like any other object,
// but into the subfile restore list's working directory (dcListObj,
// cache/subfile/subfile_restore_list.h); the arrival that completes the
// pair rebuilds the file there and puts it at its final name in one rename,
// so that a cut anywhere before leaves the file that stood there as it was.
//
// For each component the verb handlers call, in order:
//   rcSubfileRedirect once the object's destination is built: its final
//   name checked, the destination turned to the working file;
//   the writer's calls as for any object;
//   rcSubfileFinish once the component's file is whole.
//
// One consumer thread per restore object and state; the list is shared by
// the consumers and guards itself.
#pragma once

#include <cstdint>

#include "restore/list/rest_list_order.h"

struct RestObj;
struct dcListItem;
struct RestoreSpec;
struct fileSpec;
struct rcState;

// Before a rebuilt file replaces its destination: 0 when the replace mode
// is all or the destination does not exist. An existing destination is
// asked about in prompt mode (rcFileExists: 159 a skip, 101 a stop), is
// kept in mode no (159, told as an existing file), and must allow writing
// (the access-denied and in-use prompts; 126 reported as such). The pair's
// record is marked checked, and declined or inaccessible by the result.
// Traced "rcCheckSubFileFinalPath: Checking Access: '%s'" and
// "rcCheckSubFileFinalPath: Return Code: %d".
int rcCheckSubFileFinalPath(RestObj* obj, const RestoreSpec* spec, rcState* st, fileSpec* finalSpec);

// The component of the object objId arrives with the destination dest
// (its final name): the pair's record found in the restore object's list,
// the final name checked once per pair, dest turned to the component's
// working file; the state remembers the record (st->subfileRec) and which
// component this is. *finalOut receives a copy of the final name for the
// messages (the caller frees it with fmDeleteFileSpec), also on failure.
// 0; 646 when the object belongs to no pair of the list (or there is no
// list): its data must not be written as the file; 159 when the pair was
// declined or failed already (told); 106 when its final name lies outside
// the destination; 101 a stop; the list's codes.
int rcSubfileRedirect(RestObj* obj, const RestoreSpec* spec, rcState* st, uint64_t objId, fileSpec* dest,
                      fileSpec** finalOut);

// A no-query restore names a component by its pair's base id (which
// DC_WHICH_BASE or DC_WHICH_DELTA): the pair's record in the list, a new
// one when no pair of the base waits for that component. 0, 646 without a
// list or base id, 102.
int rcSubfileAnnounced(RestObj* obj, uint64_t baseId, int which, dcListItem** out);
// rcSubfileRedirect for the pair's record item (null: 646) and component.
int rcSubfileRedirectItem(RestObj* obj, const RestoreSpec* spec, rcState* st, dcListItem* item, int which,
                          fileSpec* dest, fileSpec** finalOut);

// The component in the state is whole in its working file: marked
// received; when it completes its pair, the file is rebuilt and put at its
// final name (*placed true). 0; 645 or 646 when the pair cannot be rebuilt
// or placed, 111 when the disk filled up during the rebuild: the file at
// the final name stays as it was, and the pair's working files are gone.
int rcSubfileFinish(RestObj* obj, rcState* st, bool* placed);

// The order step's view of the restore object's subfile list
// (rest_list_order.h): a delta the order step leaves out (an older
// version) has its pair passed over by the list.
rpDeltaCache rcSubfileDeltaCache(RestObj* obj);

// A classic restore's request, before its list is processed: the list in
// restore mode 1, its pairs in the bases' restore order, and the final
// names bound beneath the request's destination (its directory; without
// one, each object's file space).
void rcSubfileStartClassic(RestObj* obj, const RestoreSpec* spec);
// The end of a request: every pair of which one component came is told
// of as a failed file (646, with its final name), and the pairs' working
// files and directories are removed.
void rcSubfileEndRequest(RestObj* obj);
