// The journal-based incremental of one request (types 0 and 32 when the
// request is journal-based): instead of walking the file space, the
// journal service is asked what changed since the last backup and only
// those objects are handled. A deleted object is expired, a changed one
// compared and sent (as a new object: nothing is loaded from the server),
// an attribute-only change becomes an attribute update, and a renamed
// directory is handed back to the controller as two requests of its own
// (the old tree to expire, the new tree to back up).
//
// The journal's word is checked against the disk: a deletion or a
// renamed directory's old name is acted on only when the object is gone
// locally; a "deleted" object that exists is backed up as a changed one.
//
// Thread-safety: the producer thread of the request context; the query's
// response thread (unless JNLDISABLEQUERYTHREAD) feeds it through a queue.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/string/qschar.h"

struct backupSpec;
struct baRequestCtx;
struct Sess;
class DccBackupController;

// Status sub-events of the journal-based backup (status callback 83).
enum : int32_t {
  BA_JBB_STATUS_START = 14,
  BA_JBB_STATUS_PROGRESS = 15,
  BA_JBB_STATUS_COUNT = 16,
  BA_JBB_STATUS_READ_ERROR = 17,
  BA_JBB_STATUS_QUERY_ERROR = 18,
};

// Object types of the requests a renamed directory makes.
constexpr uint32_t BA_JBB_REN_OLD = 0x100000;
constexpr uint32_t BA_JBB_REN_NEW = 2;

// 0 (the outcome recorded as the request's return code), 140 for an
// excluded request directory, or the result of ending the list.
int BaJournaled(baRequestCtx* ctx, backupSpec* request);

// True when a name component has the form of a generated short name (all
// capitals; "???????~", "??????~?", or 10 to 12 characters as
// "???????~.?*" or "??????~?.?*").
bool baJnlIsShortName(std::u16string_view component);

// Hands a sub-request to its controller (a deep copy is queued). Tests
// and drivers without a controller put their own; null restores the
// controller's bacRequestHandler. 0 or a code.
using baJnlHandOverFn = int (*)(DccBackupController* controller, Sess* session, backupSpec* copy);
void baJnlSetHandOver(baJnlHandOverFn fn);

struct baServices;
// The journal members of the backup engine's services (sign-on, close,
// a producer's response pipe, the file-space state, closing a pipe), for
// the start-up registration. A sign-on that finds no service logs once,
// as information, that the operation walks its file spaces.
baServices baJournalServices();
