/*
 * Queries and updates a server file space by sending one verb over the caller's session and
 * reading the replies. The date and type functions share queryOne, which looks a name up in
 * multibyte form first and in Unicode form second, and insists on a single match. The rename
 * functions work out a decision from session attributes and client options, or send a decided
 * state to the server. The last three functions hand their work to the session's tables. No state
 * is kept here between calls, so results travel through return codes and out parameters.
 */
#include "operation/inventory/fs_update.h"

#include <cstring>

#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_stat.h"
#include "host/utf.h"
#include "operation/inventory/sess_fs_tables.h"
#include "options/opt_struct.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/verbs/cu_fs_verbs.h"

namespace {

// The session byte that says how the client runs: 5 without a user to ask.
constexpr uint8_t kSessNonInteractive = 5;

// A null name becomes an empty string, so the result can go straight to a %s.
std::string mb(const qsChar* s) { return host::toUtf8(s != nullptr ? s : u""); }

// Messages the query steps log: not sent, failed, more than one reply.
struct QueryMessages {
  // Callers fill this by position in braces, so the order of the fields matters.
  int notSent, failed, more;
};

// Queries the node's file space of the name, in multibyte form and, on a
// Unicode-enabled session that found nothing, again in Unicode form. 0
// with *entry (and *unicode telling the form that found it), RC_NOT_FOUND,
// 136 for a second reply, or the query's code (logged).
int queryOne(Sess* sess, const qsChar* name, const QueryMessages& m, cuFSQryEntry* entry,
             bool* unicode) {
  const bool unicodeSession = sessIsUtf8Tagged(sess) != 0;
  // A session that is not Unicode-enabled runs the loop once, with utf8 0. A Unicode-enabled one
  // gets a second round with utf8 1, but only if the first found nothing.
  for (uint8_t utf8 = 0; utf8 <= (unicodeSession ? 1 : 0); ++utf8) {
    int rc = cuFSQry(sess, sessGetString(sess, sessAttrId::node), name, utf8);
    if (rc != 0) {
      trNlLogPrintf(__FILE__, __LINE__, TR_FS, m.notSent, name, rc);
      return rc;
    }
    rc = cuGetFSQryResp(sess, entry);
    // Either code as the first reply means no match in this form. It is not logged here, because
    // the caller decides whether a missing file space is an error.
    if (rc == RC_NOT_FOUND || rc == RC_FINISHED) continue;
    if (rc != 0) {
      trNlLogPrintf(__FILE__, __LINE__, TR_FS, m.failed, name, rc);
      return rc;
    }
    // One more read must give RC_FINISHED. Another entry, or any error at this point, is reported
    // as more than one reply.
    cuFSQryEntry more;
    const int end = cuGetFSQryResp(sess, &more);
    if (end != RC_FINISHED) {
      trNlLogPrintf(__FILE__, __LINE__, TR_FS, m.more, name);
      return RC_UNEXPECTED_VERB;
    }
    if (unicode != nullptr) *unicode = utf8 != 0;
    return RC_OK;
  }
  return RC_NOT_FOUND;
}

}  // namespace

int fsUpdateFsDate(Sess* sess, uint32_t fsID, const qsChar* fsName, int kind, qsDate* out) {
  // The update goes out before anything is read back, so the date returned below is the one the
  // server holds after it.
  int rc = cuFSUpd(sess, fsID, static_cast<uint16_t>(kind), nullptr, nullptr, nullptr, 0, nullptr,
                   nullptr, nullptr, 0);
  if (rc != 0) {
    trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_UPDATE_FAILED, fsID, kind, rc);
    return rc;
  }
  if (out == nullptr) return RC_OK;
  // Cleared before the query, so a failed query leaves an empty date in *out and not the caller's
  // old value.
  std::memset(out, 0, sizeof *out);
  cuFSQryEntry entry{};
  rc = queryOne(sess, fsName,
                {MSG_FS_UPD_QUERY_NOT_SENT, MSG_FS_UPD_QUERY_FAILED, MSG_FS_UPD_MORE_REPLIES},
                &entry, nullptr);
  // queryOne logs its other failures but stays silent on a missing name. Here the file space was
  // just updated by id, so not finding it by name is logged as a failed query.
  if (rc == RC_NOT_FOUND) trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_UPD_QUERY_FAILED, fsName, rc);
  if (rc != 0) return rc;
  switch (kind) {
    case FS_UPD_BACKUP_START:
      *out = entry.backStartDate;
      return RC_OK;
    case FS_UPD_BACKUP_COMPLETE:
      *out = entry.backCompleteDate;
      return RC_OK;
    case FS_UPD_INCR_IMAGE:
      *out = entry.incrImageDate;
      return RC_OK;
    // No date is copied for this kind, so *out keeps the zeros set above.
    case FS_UPD_IMAGE:
      return RC_OK;
    // Reached only when out was given, and after the update has already been accepted by the
    // server.
    default:
      trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_UPD_BAD_KIND, kind);
      return RC_FS_BAD_UPDATE_KIND;
  }
}

int fsTypeUpdate(Sess* sess, const qsChar* fsName, const qsChar* fsType,
                 const qsChar* alternateName) {
  const QueryMessages m{MSG_FS_TYPE_QUERY_NOT_SENT, MSG_FS_TYPE_QUERY_FAILED,
                        MSG_FS_TYPE_MORE_REPLIES};
  cuFSQryEntry entry{};
  bool unicode = false;
  int rc = queryOne(sess, fsName, m, &entry, &unicode);
  if (rc == RC_NOT_FOUND) {
    // Without an alternate name there is nothing more to try, and the generic not-found code
    // becomes the specific one callers test for.
    if (alternateName == nullptr || alternateName[0] == 0) return RC_FS_NOT_ON_SERVER;
    TRACE(TR_FS,
          "fsTypeUpdate(): Making queries with macHfsFsName (%s) but this is not a Mac system!\n",
          mb(alternateName).c_str());
    // Reuses entry and unicode, so the update below works on whichever of the two names matched.
    rc = queryOne(sess, alternateName, m, &entry, &unicode);
    if (rc == RC_NOT_FOUND) return RC_FS_NOT_ON_SERVER;
  }
  if (rc != 0) return rc;
  // The last argument repeats the form that found the entry, multibyte or Unicode, so query and
  // update agree on it.
  return cuFSUpd(sess, entry.fsID, FS_UPD_TYPE, u"", fsType, nullptr, 0, nullptr, nullptr, nullptr,
                 unicode ? 1 : 0);
}

void fsFsTypeName(const qsChar* fsName, qsChar* type, size_t typeChars) {
  if (type == nullptr || typeChars == 0) return;
  // Terminated first, so each early way out below leaves an empty string.
  type[0] = 0;
  fileSpec* spec = fmNewFileSpec(fsName, u"", u"");
  if (spec == nullptr) return;
  fsStatInfo info{};
  if (fioStatFS(spec, &info) == RC_OK) {
    size_t i = 0;
    // The test on i + 1 keeps room for the terminator. With typeChars 4, "NTFS" is cut to "NTF"
    // and type[3] gets the zero.
    for (; info.fsTypeName[i] != 0 && i + 1 < typeChars; ++i) type[i] = info.fsTypeName[i];
    type[i] = 0;
  }
  fmDeleteFileSpec(spec);
}

int fsGetFsRenameState(Sess* sess, int* state) {
  *state = FS_RENAME_NON_INTERACTIVE;
  // The early returns from here on succeed and leave the state at FS_RENAME_NON_INTERACTIVE, which
  // stands for no decision.
  if (sessIsUtf8Tagged(sess) == 0) {
    TRACE(TR_FS, "fsGetRenameState: Session is not unicode enabled.\n");
    return RC_OK;
  }
  const optStruct* opt = sess->options;
  if (opt != nullptr && opt->clientType == ctCLAPI) {
    TRACE(TR_FS, "fsGetRenameState:  Api session does not support AUTOFSRENAME.\n");
    return RC_OK;
  }
  switch (sessGetUint8(sess, sessAttrId::autofsrename)) {
    case 1:
      *state = FS_RENAME_SERVER_ALL;
      TRACE(TR_FS, "fsGetFsRenameState: Server forced %s\n", "RENAME ALL");
      return RC_OK;
    case 2:
      *state = FS_RENAME_SERVER_NOT_NOW;
      TRACE(TR_FS, "fsGetFsRenameState: Server forced %s\n", "NO RENAMING AT THIS POINT");
      return RC_OK;
    // Value 3 leaves the choice to the client's option below; values other than 1 to 3 end with
    // the default state.
    case 3:
      break;
    default:
      return RC_OK;
  }
  // Without options the value is 0, which falls to the last branch and gives
  // FS_RENAME_NO_RENAMING.
  const int32_t option = opt != nullptr ? opt->v.autofsrename : 0;
  if (option == 1) {
    *state = FS_RENAME_ALL;
  } else if (option == 2) {
    // Prompting needs a user, so a non-interactive session keeps the default state instead of
    // FS_RENAME_PROMPT.
    if (sessGetUint8(sess, sessAttrId::sessType) == kSessNonInteractive) {
      TRACE(TR_FS, "fsGetFsRenameState: Non-interactive - ignoring autofsrename option.\n");
      TRACE(TR_FS, "fsGetFsRenameState: Non-unicode filespaces will not generate a prompt\n");
      return RC_OK;
    }
    *state = FS_RENAME_PROMPT;
  } else {
    *state = FS_RENAME_NO_RENAMING;
  }
  TRACE(TR_FS, "fsGetFsRenameState: Client decide %s\n",
        *state == FS_RENAME_ALL ? "RENAME ALL" : *state == FS_RENAME_PROMPT ? "PROMPT" : "NO RENAMING");
  return RC_OK;
}

int fsUpdFsRenameState(Sess* sess, uint16_t flags, uint32_t fsID, const qsChar* name) {
  // Id 0 or a session that is not Unicode-enabled counts as success with nothing sent, so RC_OK
  // does not prove that the server changed anything.
  if (fsID == 0 || sessIsUtf8Tagged(sess) == 0) return RC_OK;
  const int rc = cuFSUpd(sess, fsID, flags, name, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 1);
  if (rc == 0)
    TRACE(TR_FS, "fsUpdFsRenameState:  Filespace updated successfully: fsID = %lu\n",
          static_cast<unsigned long>(fsID));
  else
    TRACE(TR_FS, "fsUpdFsRenameState:  Unable to update filespace: fsID = %lu, rc = %d\n",
          static_cast<unsigned long>(fsID), rc);
  return rc;
}

int fsRenameAnswerToState(int answer) {
  switch (answer) {
    case 952:
      return FS_RENAME_ANSWER_RENAME_ONE;
    case 953:
      return FS_RENAME_ALL;
    case 954:
      return FS_RENAME_ANSWER_UNICODE_ONE;
    case 955:
      return FS_RENAME_NO_RENAMING;
    default:
      return FS_RENAME_CANCEL;
  }
}

int fsPrepareFilespace(Sess* sess, void* table, void* checkAddTable, fileSpec* spec,
                       qsChar* nameOut, int value) {
  return ctSessPrepareFilespace(sess, table, checkAddTable, spec, nameOut, value);
}

int fsGetFsRenameId(Sess* sess, fileSpec* spec, uint32_t* fsID, void* table, int* found,
                    int* serverState) {
  return ctSessGetFsRenameId(sess, spec, fsID, table, found, serverState);
}

int fsUpdFilespace(Sess* sess, fileSpec* spec, uint32_t fsID, void* table, int state) {
  return ctSessUpdFilespace(sess, spec, fsID, table, state);
}
