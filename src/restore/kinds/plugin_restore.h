// The restore engine's drivers that hand the data transfer to a plug-in
// layer instead of the retrieve loop: the NAS restore (operations 9 and 10)
// through the NAS object, reached through the operation services
// (backup/txn/txn_operation.h), and the groupware-server restore (operation 14)
// through the groupware driver (backup/txn/talv_driver.h). The image restore
// (operation 3) is image_restore.h.
//
// The request block a plug-in layer is handed is a zeroed restore status
// record (RestStatusInfo) that names the source (its file-space id and
// copies of its three names in srcFs, srcHl, srcLl), the destination
// (copies in fsName, hlName, llName, and the destination file spec), the
// session, and the kind of the operation in the record's attribute client
// byte (1 image, 3 NAS or groupware).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

struct RestObj;
struct RestStatusInfo;
struct RestoreSpec;
struct Sess;
struct fileSpec;
struct talvContext;

// The attribute client byte of a request block.
enum : uint8_t { RP_PLUGIN_REQUEST_IMAGE = 1, RP_PLUGIN_REQUEST_NAS = 3 };

// Fills a zeroed request block for the source and destination (the source
// when dest is null) on the session. 0, or 102 when a copy cannot be had
// (the copies made are freed). The names are freed by rpFreePluginRequest.
int rpFillPluginRequest(RestStatusInfo* request, Sess* sess, const fileSpec* src, const fileSpec* dest,
                        uint8_t kind);
// Frees the request block's name copies and zeroes it.
void rpFreePluginRequest(RestStatusInfo* request);

// One database of a groupware restore, as the front end queued it.
struct rpGroupwareItem {
  const qsChar* name = nullptr;      // the database
  const qsChar* name2 = nullptr;     // null: none
  const qsChar* names[4] = {};       // optional names 3 to 6
  int32_t kind = 0;                  // the restore kind
  int32_t settings[3] = {};          // the plug-in's values 5 to 7
  void* work = nullptr;              // the plug-in's work buffer, or null
};

// What a groupware request's groupwareObj points at: the driver context
// (its plug-in entries set) and the databases to restore. Not owned by
// the request.
struct rpGroupwareRequest {
  talvContext* driver = nullptr;
  const rpGroupwareItem* items = nullptr;
  size_t count = 0;
};

// The NAS restore of the request's NAS object (extObj2, made for the
// session by whoever queued the request): the source the request's file
// space, the destination the destination's (else the source's), both
// "/NAS" "/IMAGE"; the version selection the request's pickInactive. The
// NAS layer reports the outcome through the restore object's status
// callback. The object is closed and deleted (extObj2 cleared) whatever
// happens. 0; 102 (also without memory); a name's code; 991 while the
// NAS layer is not built; 131 without an object.
int rpDoNasRestore(RestObj* obj, RestoreSpec* spec);

// The groupware restore of each item of the request's groupwareObj,
// through the restore object's status callback: the plug-in is handed the
// item's kind, names, work buffer and settings (values 5 to 7), the
// request's opWords[0..2] (values 1 to 3) and procSubDirs (value 4), its
// point-in-time date when pitSet, and the last item is flagged as last. A
// text the plug-in leaves is traced. The last item's result; 0 for no
// items; 102; 131 without a request or a driver.
int DoTalvRestore(RestObj* obj, RestoreSpec* spec);
