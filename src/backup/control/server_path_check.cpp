/*
 * Answers whether the server holds objects under a path by running a query and counting the
 * replies. baCheckServerPath settles the wildcard without a session, otherwise obtains a file
 * spec, begins a transaction, sends a backup or archive query and lets readReplies drain the
 * answers. When a backup path without a low-level name yields nothing, imageAnswer puts the same
 * question to the image plug-in through the operation services table and translates the codes of
 * baImageQueryExists into path answers. The caller owns the spec left in *result. baGetSessionText
 * stands apart and copies out the session's owner.
 */
#include "backup/control/server_path_check.h"

#include <cstring>
#include <vector>

#include "backup/txn/txn_operation.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "fileio/names/operand_parse.h"
#include "platform/pi_image_format.h"
#include "session/core/sess.h"
#include "session/verbs/cu_archive_verbs.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_query_resp.h"
#include "session/verbs/cu_txn.h"

namespace {

constexpr const qsChar* kMatchAll = u"*";
constexpr const qsChar* kAllBelowRoot = u"\\*";
// Any object type, and the active and inactive versions.
constexpr uint8_t kAnyObjectType = 254;
constexpr uint8_t kActiveAndInactive = 255;
constexpr uint8_t kOrdering = 2;

// The replies of one query: 0 with at least one object, 121 with none, or
// the code that ended them.
int readReplies(Sess* sess, int kind, uint8_t utf8, int* found) {
  std::vector<qsChar> hl(CU_QRY_HL_CHARS), ll(CU_QRY_LL_CHARS);
  ServerAttrib info{};
  // The code that ended the loop is returned as it came, so the caller has to judge it together
  // with *found.
  int rc;
  for (;;) {
    uint32_t fsID = 0;
    cuQryBlocks blocks{};
    rc = kind == BA_CHECK_BACKUP
             ? cuGetBackQryResp(sess, &fsID, hl.data(), ll.data(), &blocks, &info, utf8, nullptr, 0, nullptr)
             : cuGetArchQryResp(sess, &fsID, hl.data(), ll.data(), &blocks, &info, nullptr, utf8, nullptr);
    if (rc != RC_OK) break;
    ++*found;
  }
  cuClearServerAttrib(&info);
  return rc;
}

// Whether the server holds images of the spec's file space, through the
// image plug-in: 0 found, 2 nothing found (also without the plug-in or
// the server's image function), 3 the query failed.
int imageAnswer(Sess* sess, fileSpec* spec) {
  const baOperationServices& svc = baOperationSvc();
  void* image = nullptr;
  const int rc = svc.imageCreate(sess, spec->fs, &image);
  if (rc != RC_OK || image == nullptr) {
    TRACE(TR_GENERAL, "baCheckServerPath(): no image query, rc %d\n", rc);
    if (image != nullptr) svc.imageDelete(image);
    // These three codes mean that images cannot be asked about here, which counts as none held.
    // Other codes, and RC_OK with a null image, count as a failed query.
    return rc == RC_DOWNLEVEL_SERVER || rc == RC_PLUGIN_UNAVAILABLE || rc == RC_NOT_BUILT
               ? BA_PATH_NOTHING_FOUND
               : BA_PATH_QUERY_FAILED;
  }
  const int answer = baImageQueryExists(image, spec);
  svc.imageDelete(image);
  return answer == RC_FINISHED ? BA_PATH_FOUND
                               : answer == RC_NOT_FOUND ? BA_PATH_NOTHING_FOUND : BA_PATH_QUERY_FAILED;
}

}  // namespace

int baImageQueryExists(void* image, fileSpec* spec) {
  const baOperationServices& svc = baOperationSvc();
  int rc = svc.imageQueryOpen(image, spec);
  if (rc != RC_OK) return rc;
  rc = svc.imageQueryBegin(image);
  // From here on the image is open, so a start that fails must close it; a failed open above has
  // nothing to close.
  if (rc != RC_OK) {
    svc.imageClose(image);
    return rc;
  }
  int images = 0;
  while ((rc = svc.imageQueryNext(image)) == PI_IMG_MORE) ++images;
  svc.imageQueryEnd(image);
  svc.imageClose(image);
  TRACE(TR_GENERAL, "baImageQueryExists(): %d image(s), rc %d\n", images, rc);
  // The count matters only at a regular end: three images and PI_IMG_END give RC_FINISHED, none
  // gives RC_NOT_FOUND. An error after three images is still a failure.
  if (rc == PI_IMG_END) return images > 0 ? static_cast<int>(RC_FINISHED) : static_cast<int>(RC_NOT_FOUND);
  return rc == RC_NOT_FOUND ? static_cast<int>(RC_NOT_FOUND) : BA_PATH_QUERY_FAILED;
}

int baCheckServerPath(Sess* sess, int kind, fileSpec** result, psFsTable* table, const qsChar* name) {
  TRACE(TR_ENTER, "=========> Entering baCheckServerPath()\n");
  if (result == nullptr || name == nullptr) return BA_PATH_NAME_NOT_USABLE;
  // 1.
  if (name[0] == kMatchAll[0] && name[1] == 0) {
    fileSpec* all = fmNewFileSpec(u"", kAllBelowRoot, u"");
    if (all == nullptr) return BA_PATH_NAME_NOT_USABLE;
    all->fsID = 0;
    *result = all;
    return BA_PATH_FOUND;
  }
  // Tested after the wildcard, so "*" is accepted even with a null session or another kind.
  if (sess == nullptr || (kind != BA_CHECK_BACKUP && kind != BA_CHECK_ARCHIVE)) return BA_PATH_NAME_NOT_USABLE;
  // 2.
  fileSpec* spec = *result;
  // With a spec supplied, name is not parsed and table may be null. A spec parsed here is stored
  // in *result before the query, so the caller must delete it after answers 1, 2 and 3 too.
  if (spec == nullptr) {
    if (table == nullptr) return BA_PATH_NAME_NOT_USABLE;
    std::vector<qsChar> fsName(PARSE_COMPONENT_CHARS, 0);
    int prc = 0;
    spec = parseRestOperand(name, nullptr, fsName.data(), table, sess, -1, 1, &prc);
    if (spec == nullptr) return BA_PATH_NAME_NOT_USABLE;
    *result = spec;
  }
  if (spec->fsID == 0) return BA_PATH_FS_NOT_REGISTERED;
  cuNameSpec view;
  fmGetNameSpec(spec, &view);
  // Only the view gets the default; the spec in *result keeps its empty high-level name.
  if (cuIsEmpty(view.hl)) view.hl = kAllBelowRoot;
  // 3.
  if (cuBeginTxn(sess) != RC_OK) return BA_PATH_QUERY_FAILED;
  const qsChar* owner = sessGetString(sess, sessAttrId::owner);
  int rc = kind == BA_CHECK_BACKUP
               ? cuBackQry(sess, nullptr, &view, kAnyObjectType, 0, 0, owner, kActiveAndInactive, kOrdering,
                           nullptr, 0)
               : cuArchQry(sess, nullptr, &view, kAnyObjectType, 0, 0, owner, kOrdering, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
  if (rc != RC_OK) return BA_PATH_QUERY_FAILED;
  int found = 0;
  rc = readReplies(sess, kind, spec->groupFlag, &found);
  TRACE(TR_GENERAL, "baCheckServerPath(): %d object(s) found, rc %d\n", found, rc);
  // Objects alone are not enough: five replies followed by a communication error give
  // BA_PATH_QUERY_FAILED, because the listing did not end normally.
  if (found > 0 && (rc == RC_FINISHED || rc == RC_NOT_FOUND)) return BA_PATH_FOUND;
  if (rc != RC_FINISHED && rc != RC_NOT_FOUND) return BA_PATH_QUERY_FAILED;
  // 4. No backup under it: a path naming a directory may still lie on a
  // volume the server holds images of.
  if (kind == BA_CHECK_BACKUP && cuIsEmpty(spec->ll)) return imageAnswer(sess, spec);
  return BA_PATH_NOTHING_FOUND;
}

void baGetSessionText(Sess* sess, qsChar* buffer, size_t chars) {
  // Zero chars must leave here, since chars - 1 below would wrap round.
  if (buffer == nullptr || chars == 0) return;
  buffer[0] = 0;
  const qsChar* text = sess != nullptr ? sessGetString(sess, sessAttrId::owner) : nullptr;
  if (text == nullptr) return;
  size_t n = std::char_traits<qsChar>::length(text);
  // Room is kept for the terminator: with chars 8 and a text of 10, 7 characters are copied and
  // buffer[7] ends them.
  if (n >= chars) n = chars - 1;
  std::memcpy(buffer, text, n * sizeof(qsChar));
  buffer[n] = 0;
}
