// No-query restore: a whole subtree restored without listing the
// inventory first. One NoQueryRestore request names the file space, the
// path pattern and an options block; the server streams every matching
// object (its header, its data, EndObjData) and the client writes each as
// it comes, through the restore writer (rc_write.h).
//
// A broken session is re-opened and the request sent again with restart:
// the client skips the objects the server sends again until it meets the
// one it was working on (the restart item), so nothing before it is
// written twice, whether the server streams again from that object or
// from the start. A server that splits the stream over sessions says so
// with RestoreObjectInfo; the sub-request goes to the restore monitor,
// which starts further consumers, each taking its share with the time
// stamp the verb brought. The end signal (restart 2) is sent once for the
// whole restore, and only to a server with function 21.
//
// The server's names are outside input: every component of the high-level
// and low-level names must be a plain name (not empty, ".", "..", nor with
// a separator or NUL) and the destination must stay under the one asked
// for; an object that breaks this is reported with 935 and its data
// skipped, and the stream goes on. An object's key is bounded by its field
// and must carry its CU_KEY_CHECK_BYTE prefix (else 4580 for that object).
// The restart name is bounded by NQR_RESTART_NAME_CHARS.
//
// The session-failure counts that decide whether a broken session is
// re-opened belong to the restore controller of the operation, so one
// restore's failures do not cut a later one short.
//
// Everything runs on the consumer thread that holds the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "common/util/rc.h"

struct RestObj;
struct RestoreSpec;
struct fileSpec;

// The options block's room, and the longest restart name.
constexpr uint32_t NQR_OPTIONS_INFO_MAX = 50186;
constexpr size_t NQR_RESTART_NAME_CHARS = 8192;
// How often a request is re-opened and sent again with restart while no
// object came whole in between; then the restore ends with the failure.
constexpr int NQR_MAX_IDLE_RESTARTS = 3;

// Status codes of this path beyond rest_obj.h's.
enum : int {
  NQR_MSG_REQUEST_SENT = 16,
  NQR_MSG_RESTART_ASK = 17,
  NQR_MSG_VOLUME = 30,
  NQR_MSG_DATA_SKIPPED = 36,
  NQR_MSG_KEY_UNVERIFIED = 86,
};

// The server's answer that asks the status callback whether to restart
// without the restart option.
constexpr int NQR_RC_RESTART_REFUSED = 37;
// The end verb's reason of a backup set written by a newer server.
constexpr int NQR_RC_UPLEVEL_BACKUP_SET = RC_BSET_UPLEVEL;

// The path inside the file space of a full source name: for a name that
// begins with two backslashes, what follows the backslash after the file
// space's own components; for a name holding "\SystemState\NULL\", what
// follows that text; otherwise what follows the volume path of the name
// (the mount table's longest prefix, through the volume table), kept with
// its leading delimiter; the whole name when no volume holds it.
std::u16string nqrPathInsideFs(const std::u16string& fullName, const std::u16string& fsName);

// The options block of the request (layout in restart_list.h): 0 with
// *size its bytes; 119 when it does not fit NQR_OPTIONS_INFO_MAX (or
// capacity); 109 without a source.
int buildOptionsInfo(const RestObj* obj, const RestoreSpec* spec, uint8_t* out, uint32_t capacity,
                     uint32_t* size);

// The restart bookkeeping of one receive loop.
struct nqrRestartState {
  bool pending = false;  // objects are skipped until the restart item
  bool found = false;
  std::u16string lastName;  // the object worked on (at most NQR_RESTART_NAME_CHARS)
};
// 1 when the object named fullName is to be worked on: the recorded name
// (compared by character code) or, without one, any name (then recorded);
// either ends the pending restart. 0 for an object before the restart item.
int IsThisTheRestartItem(nqrRestartState* st, const std::u16string& fullName);

// The destination of the object fs, hl, ll for the request: with a
// destination, the destination's names and the part of hl the request's
// preservePath keeps; without one, in place (the file space's local name
// from the process's client correspondence table, created once). *out a
// new file spec the caller deletes. 0, 935 for a name the server gave that
// is not a plain path below the destination, 128 for a result longer than
// 8,192 characters, 102.
int SetDestination(const RestoreSpec* spec, const qsChar* fs, const qsChar* hl, const qsChar* ll,
                   uint32_t fsID, fileSpec** out);
