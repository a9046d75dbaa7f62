/*
 * Registers a node's file spaces with the server and prepares a request's file spec from the local
 * and server tables. fsCheckAdd describes the volume, lets the name migration run, queries by
 * name, and then either adds and queries again or updates what it found. ctPrepareFilespace starts
 * from the tables instead and turns to the server table's check-add call only when no id is known.
 * The rename functions form a pair: one reads a file space's state out of the table, the other
 * turns a chosen state into a server update. Server answers end up in the caller's record, spec or
 * table entry.
 */
#include "operation/inventory/fs_register.h"

#include <cstring>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_info.h"
#include "fileio/volume/fs_stat.h"
#include "host/utf.h"
#include "operation/inventory/corr_client_table.h"
#include "operation/inventory/corr_table.h"
#include "operation/inventory/fs_update.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/verbs/cu_fs_verbs.h"

namespace {

// What the walk and the session's default names carry for a drive that has
// no letter.
constexpr qsChar kNoDriveLetter = u'z';
// The file-system types of the one update that also rewrites the type.
constexpr char16_t kTypeUnknown[] = u"UNKNOWN";
constexpr char16_t kTypeNss[] = u"NSS";
// The short information block: zeros and the drive letter last.
constexpr uint16_t kShortInfoBytes = 8;
// Both limits count UTF-16 units without the terminator.
constexpr size_t kNameLimit = 1020;  // renamed file-space names
constexpr size_t kOldLimit = 1021;   // names this long lose four characters

// Null reads as an empty string. The result is a temporary, so its c_str() may be used only within
// the same full expression, as the trace calls do.
std::string mb(const qsChar* s) { return host::toUtf8(s != nullptr ? s : u""); }

// Copies at most chars - 1 units and then terminates; null input gives an empty string. The
// terminator is written unconditionally, so chars must be at least 1. With chars 4, "SYSTEM"
// becomes "SYS".
void copyText(qsChar* out, size_t chars, const qsChar* in) {
  size_t i = 0;
  for (; in != nullptr && in[i] != 0 && i + 1 < chars; ++i) out[i] = in[i];
  out[i] = 0;
}

// Null equals the empty string; otherwise the match is exact, letter case included.
bool same(const qsChar* a, const qsChar* b) {
  return std::u16string_view(a != nullptr ? a : u"") == std::u16string_view(b != nullptr ? b : u"");
}

// The record takes the server's answer.
// The UTF-8 flag of a fileSpec on the file space: its names travel as
// tagged UTF-8 when the server holds it with the Unicode code page and the
// session speaks that form.
uint8_t unicodeNames(Sess* sess, uint16_t codePage) {
  return codePage == CT_CODEPAGE_UNICODE && sessIsUtf8Tagged(sess) != 0 ? 1 : 0;
}

// Leaves rec's fsName and updated alone: the name is the caller's key, and fsCheckAdd sets updated
// itself once a record is current.
void takeEntry(const cuFSQryEntry& e, fsQryRec* rec) {
  rec->fsID = e.fsID;
  copyText(rec->fsType, CT_FSTYPE_CHARS, e.type);
  // The length in the reply is capped before the copy, so it cannot carry memcpy past
  // CT_FSINFO_BYTES. Bytes after n keep what rec held before; fsInfoLength tells which ones count.
  const uint16_t n = e.infoLength < CT_FSINFO_BYTES ? e.infoLength : CT_FSINFO_BYTES;
  std::memcpy(rec->fsInfo, e.info, n);
  rec->fsInfoLength = n;
  rec->backStartDate = e.backStartDate;
  rec->backCompleteDate = e.backCompleteDate;
  rec->dirDelimiter = e.dirDelimiter;
  rec->codePage = e.codePage;
  rec->incrImageDate = e.incrImageDate;
  rec->fsRenameState = e.fsRenameState;
  rec->deletionDate = e.deletionDate;
  rec->maxPathLength = e.maxPathLength;
  rec->objectCount = e.objectCount;
}

// One query of the name in one form: 0 with *e, RC_NOT_FOUND, or a logged
// failure (queryMsg when the query cannot be sent, 21608 for a reply,
// 21609 and 136 for a second file space).
int queryForm(Sess* sess, const qsChar* name, uint8_t utf8, int queryMsg, cuFSQryEntry* e) {
  int rc = cuFSQry(sess, sessGetString(sess, sessAttrId::node), name, utf8);
  if (rc != 0) {
    trNlLogPrintf(__FILE__, __LINE__, TR_FS, queryMsg, name, rc);
    return rc;
  }
  rc = cuGetFSQryResp(sess, e);
  // A reply stream that finishes before giving an entry means the same as not found, so callers
  // have one code to test.
  if (rc == RC_NOT_FOUND || rc == RC_FINISHED) return RC_NOT_FOUND;
  if (rc != 0) {
    trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_REPLY_FAILED, name, rc);
    return rc;
  }
  // One more read has to report the end of the replies. Any other result, a read error included,
  // becomes RC_UNEXPECTED_VERB, although *e is already filled by then.
  cuFSQryEntry more;
  if (cuGetFSQryResp(sess, &more) != RC_FINISHED) {
    trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_MORE_REPLIES, name);
    return RC_UNEXPECTED_VERB;
  }
  return RC_OK;
}

// Multibyte form, then Unicode form on a Unicode session.
int queryBoth(Sess* sess, const qsChar* name, bool unicodeSession, int queryMsg, cuFSQryEntry* e,
              bool* foundUnicode) {
  int rc = queryForm(sess, name, 0, queryMsg, e);
  *foundUnicode = false;
  // Only a plain "not found" leads to the second form; a failed query is returned at once.
  // *foundUnicode therefore turns true only when the Unicode form produced the entry, and
  // fsCheckAdd hands it on to cuFSUpd.
  if (rc == RC_NOT_FOUND && unicodeSession) {
    rc = queryForm(sess, name, 1, queryMsg, e);
    *foundUnicode = rc == RC_OK;
  }
  return rc;
}

int clientType() {
  // ctGUIBackup stands when there are no global options to ask.
  int type = ctGUIBackup;
  if (const optStruct* opt = optGetGlobalOptions(); opt != nullptr) optGetClientType(opt, &type);
  return type;
}

// Maps a letter to its place in the alphabet without regard to case: 'c' (99) becomes 'C' (67) and
// gives 3. Anything outside A to Z gives 0.
uint8_t letterCode(qsChar letter) {
  if (letter >= u'a' && letter <= u'z') letter = static_cast<qsChar>(letter - 32);
  return letter >= u'A' && letter <= u'Z' ? static_cast<uint8_t>(letter - 64) : 0;
}

// The information block FSAdd and FSUpd send: the short form under the
// MACENABLEHFSFSNAMES test setting, else the file layer's full record.
uint16_t buildInfo(qsChar driveLetter, const fsStatInfo& info, uint8_t* block) {
  // The whole buffer is cleared, whichever form follows, so block must have room for
  // CT_FSINFO_BYTES even when only 8 bytes are sent.
  std::memset(block, 0, CT_FSINFO_BYTES);
  if (TF_MACENABLEHFSFSNAMES.set) {
    // The letter goes into byte 7, the place fsCheckAdd reads it from. A letter outside ASCII does
    // not fit the byte's use here and is stored as 0.
    block[kShortInfoBytes - 1] = driveLetter < 0x80 ? static_cast<uint8_t>(driveLetter) : 0;
    return kShortInfoBytes;
  }
  const int type = clientType();
  // No base snapshot name or numbers are given here; updateNameCase is the caller that carries
  // stored ones over.
  fsSetFSInfo(block, letterCode(driveLetter), static_cast<uint8_t>(info.fsType), type, nullptr, 0,
              0, 0);
  fsSetFSInfoNameCase(block, info.bIsFSCaseSensitive);
  // The length returned has to follow the client type, because cuFSAdd and cuFSUpd are told to
  // send just that many bytes of the buffer.
  return type == FSINFO_CLIENT_TYPE_SHORT ? static_cast<uint16_t>(FSINFO_V3_BYTES)
                                          : static_cast<uint16_t>(FSINFO_V4_BYTES);
}

}  // namespace

int fsVirtualFsInfo(const fileSpec* spec, fsStatInfo* info) {
  // Clearing first is what leaves capacity, occupancy and the flags not set below at zero.
  std::memset(info, 0, sizeof *info);
  info->maxComponentLength = 1024;
  const bool letter = spec != nullptr && spec->driveLetter != 0;
  info->driveLetter = letter ? spec->driveLetter : kNoDriveLetter;
  const char16_t* type = u"QLNVFS";
  int16_t kind = FS_TYPE_VIRTUAL;
  // The VSS kind is tested first and so wins with or without a drive letter. Another system object
  // becomes "SYSTEM" only without a letter; with one, it keeps "QLNVFS". A null spec also ends as
  // "QLNVFS", with the letter z.
  if (spec != nullptr && spec->systemObjectType == FM_SYSOBJ_VSS_METADATA) {
    type = u"VSS";
    kind = FS_TYPE_VSS_SYSTEM_STATE;
  } else if (spec != nullptr && spec->systemObjectType != 0 && !letter) {
    type = u"SYSTEM";
  }
  copyText(info->fsTypeName, sizeof info->fsTypeName / sizeof(qsChar), type);
  info->fsType = kind;
  info->dirDelim = u'\\';
  info->bValid = 1;
  return RC_OK;
}

int fsCheckAdd(Sess* sess, fsQryRec* rec, fileSpec* spec) {
  if (TF_DISABLEUNICODEFLAG.set) return RC_UNICODE_DISABLED;
  const qsChar* name = rec->fsName;
  fsStatInfo info{};
  int rc = RC_OK;
  // A system object has no volume to ask, so its description is made up. A null spec takes the
  // other branch and ends there with RC_INVALID_PARM.
  if (spec != nullptr && spec->systemObjectType != 0) {
    rc = fsVirtualFsInfo(spec, &info);
  } else {
    rc = spec != nullptr ? fioStatFS(spec, &info) : RC_INVALID_PARM;
    if (rc != RC_OK) {
      trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_STAT_FAILED, name, rc);
      return rc;
    }
  }
  // A letter already in byte 7 of the caller's record takes precedence over the one found for the
  // volume.
  const qsChar driveLetter = rec->fsInfo[7] != 0 ? static_cast<qsChar>(rec->fsInfo[7]) : info.driveLetter;
  trNlPrintf(__FILE__, __LINE__, MSG_FS_CHECK_NAME, name, driveLetter != 0 ? driveLetter : u'-');
  // The shift by 20 divides the capacity by 1,048,576: 1,073,741,824 is shown as 1024.
  trNlPrintf(__FILE__, __LINE__, MSG_FS_CHECK_TYPE, info.fsTypeName,
             static_cast<unsigned>(info.fsCapacity >> 20));
  TRACE(TR_FS, "fsType = %s, fsRemovable = %s, fsIsMSDfs = %s fsRemote = %s bIsFSCaseSensitive %s\n",
        mb(info.fsTypeName).c_str(), info.fsRemovable ? "true" : "false",
        info.fsIsMSDfs ? "true" : "false", info.fsRemote ? "true" : "false",
        info.bIsFSCaseSensitive ? "true" : "false");

  const bool unicodeSession = sessIsUtf8Tagged(sess) != 0;
  // 4. A volume whose file space the server holds under another name.
  if (spec != nullptr) {
    // Migration has to come before the query. A file space still held under its former name would
    // otherwise be missed below and added a second time.
    if (rc = fsMigrateName(sess, spec, &info); rc != RC_OK) return rc;
    if (info.fsType == FS_TYPE_VSS_SYSTEM_STATE && (rc = fsNameMigrateVMP(sess, spec, &info)) != RC_OK) return rc;
  }
  cuFSQryEntry entry{};
  bool foundUnicode = false;
  rc = queryBoth(sess, name, unicodeSession, MSG_FS_QUERY_FAILED, &entry, &foundUnicode);
  // Fixed before the add, because rc is RC_OK after a successful add as well. It keeps a file
  // space that was just added from being updated in the same call.
  bool existed = rc == RC_OK;
  uint8_t block[CT_FSINFO_BYTES];
  // Built ahead of the branch since the add and the update both send it.
  uint16_t blockLength = buildInfo(driveLetter, info, block);
  if (rc == RC_NOT_FOUND) {
    if (unicodeSession) TRACE(TR_FS, "fsCheckAdd: Adding new unicode enabled fs name = %s\n", mb(name).c_str());
    const qsChar delimiter = rec->dirDelimiter != 0 ? rec->dirDelimiter : info.dirDelim;
    rc = cuFSAdd(sess, name, info.fsTypeName, block, blockLength, delimiter,
                 unicodeSession ? CU_FS_CODEPAGE_UTF8 : 0, info.fsCapacity, info.fsOccupancy);
    // "Already exists" goes on to the second query like a successful add, so the record is still
    // fetched; no update follows on this path.
    if (rc != RC_OK && rc != RC_FS_EXISTS) {
      trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_ADD_FAILED, name, rc);
      return rc;
    }
    if (rc == RC_FS_EXISTS) TRACE(TR_FS, "fsCheckAdd: '%s' exists on the server already\n", mb(name).c_str());
    // The add call hands back no id, so the record, id included, comes from asking again.
    rc = queryBoth(sess, name, unicodeSession, MSG_FS_REQUERY_FAILED, &entry, &foundUnicode);
    // queryBoth logs its other failures itself but stays silent on "not found", which is an error
    // at this point.
    if (rc == RC_NOT_FOUND) trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_REQUERY_FAILED, name, rc);
    if (rc != RC_OK) return rc;
    takeEntry(entry, rec);
    rec->updated = 1;
  } else if (rc != RC_OK) {
    return rc;
  }

  if (existed) {
    // Has to precede the choices below: the type compared with "UNKNOWN" and the delimiter
    // preferred over the volume's are then the server's.
    takeEntry(entry, rec);
    uint16_t flags = FS_UPD_INFO_FULL;
    const qsChar* type = nullptr;
    // A block of 8 bytes means the short form, which needs its own flag. The type is sent only
    // when the server has "UNKNOWN" and the volume reports "NSS"; in other cases type stays null
    // and the stored type is not replaced.
    if (blockLength == kShortInfoBytes) {
      flags = FS_UPD_INFO_SHORT;
      if (same(rec->fsType, kTypeUnknown) && same(info.fsTypeName, kTypeNss)) {
        flags = FS_UPD_INFO_SHORT_TYPE;
        type = info.fsTypeName;
        TRACE(TR_FS, "fsCheckAdd: Update %s with type %s from %s\n", mb(name).c_str(),
              mb(info.fsTypeName).c_str(), mb(rec->fsType).c_str());
      }
    }
    const uint64_t capacity = info.fsCapacity, occupancy = info.fsOccupancy;
    const qsChar delimiter = rec->dirDelimiter != 0 ? rec->dirDelimiter : info.dirDelim;
    rc = cuFSUpd(sess, rec->fsID, flags, nullptr, type, block, blockLength, &capacity, &occupancy,
                 &delimiter, foundUnicode ? 1 : 0);
    if (rc != RC_OK) {
      trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_REGISTER_UPDATE_FAILED, name, rc);
      return rc;
    }
    // The record keeps what the server now holds.
    std::memcpy(rec->fsInfo, block, blockLength);
    rec->fsInfoLength = blockLength;
    if (type != nullptr) copyText(rec->fsType, CT_FSTYPE_CHARS, type);
    rec->updated = 1;
  }
  if (spec != nullptr) {
    spec->fsID = rec->fsID;
    spec->groupFlag = unicodeNames(sess, rec->codePage);
  }
  return RC_OK;
}

// The stored record of a file space the server holds under the other name
// rule than its file system has now says the new one from this backup on,
// once: its information block again, with the name case of the file system.
// The entry follows on success; 0 or the update's code.
int updateNameCase(Sess* sess, ctObject* serverTable, corrEntry* entry, int caseSensitive) {
  uint8_t block[FSINFO_V4_BYTES] = {};
  qsChar base[FSINFO_EXT_NAME_BYTES] = {};
  uint32_t lo = 0, hi = 0;
  uint8_t byClient = 0;
  // The table lock covers building the block and, later, changing the entry, but is released
  // around cuFSUpd so that other users of the table do not wait for the server.
  serverTable->ctLock();
  // The new block starts as zeros, so the base snapshot details are read from the stored entry and
  // put back; without this the update would send the record without them.
  psGetBaseSnapShotInfo(&entry->info, base, FSINFO_EXT_NAME_BYTES, &lo, &hi, &byClient);
  fsSetFSInfo(block, entry->info.lastFSLetter, entry->info.fsType, entry->info.cliType, base, lo, hi,
              byClient);
  fsSetFSInfoNameCase(block, caseSensitive);
  serverTable->ctUnlock();
  const uint16_t length = entry->info.cliType == FSINFO_CLIENT_TYPE_SHORT
                              ? static_cast<uint16_t>(FSINFO_V3_BYTES)
                              : static_cast<uint16_t>(FSINFO_V4_BYTES);
  TRACEW(TR_FS, u"fsPrepareFilespace(): '%s' (fsID %lu) held with names %s, its file system %s them: the record says so from now on\n",
         entry->fsName, static_cast<unsigned long>(entry->fsID),
         caseSensitive ? u"upper-cased" : u"as spelled", caseSensitive ? u"keeps the case of" : u"folds");
  // The null arguments leave out name, type, sizes and delimiter; the information block is the
  // only content sent.
  const int rc = cuFSUpd(sess, entry->fsID, FS_UPD_INFO, nullptr, nullptr, block, length, nullptr, nullptr,
                         nullptr, entry->codePage == CT_CODEPAGE_UNICODE ? 1 : 0);
  if (rc != RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_REGISTER_UPDATE_FAILED, entry->fsName, rc);
    return rc;
  }
  // The entry changes only after the server accepted the update. After a failure the mismatch
  // remains, and the next ctPrepareFilespace for this file space tries again.
  serverTable->ctLock();
  entry->caseSensitive = caseSensitive ? 1 : 0;
  entry->info.nameCase = caseSensitive ? FSINFO_NAMES_AS_SPELLED : 0;
  serverTable->ctUnlock();
  return RC_OK;
}

int ctPrepareFilespace(Sess* sess, ctClientObject* clientTable, ctObject* serverTable,
                       fileSpec* spec, const qsChar** fsNameOut, int32_t value) {
  TRACE(TR_ENTER, "=========> Entering fsPrepareFilespace()\n");
  // Cleared before the first check, so a caller sees null after any failure.
  if (fsNameOut != nullptr) *fsNameOut = nullptr;
  if (spec == nullptr || clientTable == nullptr || serverTable == nullptr) return RC_INVALID_PARM;
  // Applied before the look-ups, so this change to spec stays even when the call fails later.
  if (sessTestFuncMap(sess, FS_FUNC_NAME_MODE) == 0) spec->nameMode = FS_NAME_MODE_NO_FUNCTION;
  clientCorrEntry* local = nullptr;
  if (clientTable->ctGetEntry(spec, &local) != RC_OK || local == nullptr) return RC_FS_NOT_IN_TABLE;
  const optStruct* opt = optGetGlobalOptions();
  const bool clusterNode = opt != nullptr && opt->v.clusternode != 0;
  const bool localDrive = local->driveLetter != 0;
  // On a cluster node, clusterdisksonly decides which disks pass: set, only cluster disks; clear,
  // only the others. Off a cluster node, cluster disks are refused. The drive letter only selects
  // between two codes for the same refusal. These tests precede the one for availability, so a
  // cluster code wins over a missing medium.
  if (clusterNode && opt->v.clusterdisksonly != 0 && local->clusterDisk == 0)
    return localDrive ? RC_FS_NOT_CLUSTER_DISK : RC_FS_NOT_CLUSTER_DISK_OTHER;
  if (clusterNode && opt->v.clusterdisksonly == 0 && local->clusterDisk != 0)
    return RC_FS_CLUSTER_DISK_NOT_WANTED;
  if (!clusterNode && local->clusterDisk != 0)
    return localDrive ? RC_FS_CLUSTER_DISK_OFF_NODE : RC_FS_CLUSTER_DISK_OFF_NODE_OTHER;
  if (local->available == 0) return local->removable != 0 ? RC_FS_NO_MEDIA : RC_FS_UNUSABLE;

  // The local table's spelling of the name is preferred; the spec's own serves when the table has
  // none.
  const qsChar* name = local->fsName != nullptr && local->fsName[0] != 0 ? local->fsName : spec->fs;
  trNlPrintf(__FILE__, __LINE__, MSG_FS_PREPARE, value, name, spec->hl != nullptr ? spec->hl : u"",
             spec->ll != nullptr ? spec->ll : u"");
  corrEntry* entry = serverTable->ctFindItem(0, name);
  // An entry with id 0 is known by name but not registered, so it is treated like a missing one.
  if (entry == nullptr || entry->fsID == 0) {
    uint32_t fsID = 0;
    const int rc = serverTable->ctCheckAddFileSpace(sess, name, local->driveLetter, &fsID, spec);
    if (rc != RC_OK) return rc;
    // Looked up again by the new id, because the pointer from the first look-up may be null.
    entry = serverTable->ctFindItem(fsID, nullptr);
    if (entry == nullptr) return RC_FS_NOT_REGISTERED_HERE;
  }
  // The request's names follow its file system's rule; a file space the
  // server holds under the other one is told of the change first.
  const int caseSensitive = local->caseSensitive != 0 ? 1 : 0;
  // Clients of the short type and the test setting skip the update, and the entry then keeps the
  // old rule. The spec still takes the local file system's rule below.
  if (entry->caseSensitive != caseSensitive && clientType() != FSINFO_CLIENT_TYPE_SHORT &&
      !TF_MACENABLEHFSFSNAMES.set) {
    if (const int rc = updateNameCase(sess, serverTable, entry, caseSensitive); rc != RC_OK) return rc;
  }
  spec->bIsFSCaseSensitive = caseSensitive;
  spec->fsID = entry->fsID;
  spec->groupFlag = unicodeNames(sess, entry->codePage);
  // This pointer and *fsNameOut refer into the server table, so they hold only as long as the
  // table keeps the entry.
  spec->fsEntry = entry;
  if (fsNameOut != nullptr) *fsNameOut = entry->fsName;
  return RC_OK;
}

int fsPrepareFilespaceForRestore(void*, ctObject* table, uint32_t fsID, fileSpec* spec,
                                 corrEntry** out) {
  TRACE(TR_ENTER, "=========> Entering fsPrepareFilespaceForRestore()\n");
  if (out != nullptr) *out = nullptr;
  if (table == nullptr) return RC_OK;
  corrEntry* entry = nullptr;
  // A non-zero fsID decides alone, and the spec is not consulted even if nothing is found.
  // Otherwise the look-up uses the spec's id, or its name when that id is 0, never both.
  if (fsID != 0) entry = table->ctFindItem(fsID, nullptr);
  else if (spec != nullptr) entry = table->ctFindItem(spec->fsID, spec->fsID != 0 ? nullptr : spec->fs);
  if (entry == nullptr) return RC_NOT_FOUND;
  if (spec != nullptr) {
    // Follows the code page alone; unlike unicodeNames, it does not ask whether the session speaks
    // tagged UTF-8.
    spec->groupFlag = entry->codePage == CT_CODEPAGE_UNICODE ? 1 : 0;
    spec->fsID = entry->fsID;
  }
  if (out != nullptr) *out = entry;
  return RC_OK;
}

int fsPrepareNewFsName(qsChar* out, size_t outChars, const qsChar* name, ctObject* table) {
  std::u16string base = name != nullptr ? name : u"";
  if (base.size() >= kOldLimit) base.resize(base.size() - 4);
  // The colon is taken off and put back after the suffix, so "C:" becomes "C_OLD:" and, if that is
  // taken, "C_OLD0:".
  const bool colon = !base.empty() && base.back() == u':';
  if (colon) base.pop_back();
  std::u16string candidate = base + u"_OLD" + (colon ? u":" : u"");
  bool counted = false;
  // Without a table the first candidate is accepted untested. With one, the name is only as free
  // as the table's contents show.
  for (unsigned counter = 0; table != nullptr && table->ctFindItem(0, candidate.c_str()) != nullptr;
       ++counter) {
    const std::string n = std::to_string(counter);
    const std::u16string suffix = u"_OLD" + std::u16string(n.begin(), n.end()) + (colon ? u":" : u"");
    // Each round starts from the full base, so cuts do not add up. For "_OLD12" (6 units) a head
    // of 1,017 would make 1,023, so it is cut to 1,014 and the result is exactly 1,020.
    std::u16string head = base;
    if (head.size() + suffix.size() > kNameLimit) head.resize(kNameLimit - suffix.size());
    candidate = head + suffix;
    counted = true;
  }
  // The extra unit is the terminator. When the name does not fit, out is left untouched.
  if (candidate.size() + 1 > outChars) return RC_NO_MEMORY;
  std::memcpy(out, candidate.c_str(), (candidate.size() + 1) * sizeof(qsChar));
  if (counted) TRACE(TR_FS, "fsPrepareNewFsName: new fs name = %s\n", mb(out).c_str());
  return RC_OK;
}

// found is written without a null check. With *found 0, *fsID and *serverState are not set, so a
// caller must look at *found before using them.
int ctGetFsRenameId(Sess* sess, fileSpec* spec, uint32_t* fsID, ctObject* table, int* found,
                    int* serverState) {
  *found = 0;
  if (sessIsUtf8Tagged(sess) == 0 || table == nullptr || spec == nullptr) return RC_OK;
  const int rc = table->ctGetTable(sess);
  if (rc != RC_OK) {
    TRACE(TR_FS, "fsGetFsRenameId: ctGetTable failed: rc = %d\n", rc);
    return rc;
  }
  corrEntry* e = table->ctFindItem(0, spec->fs);
  if (e == nullptr) {
    TRACE(TR_FS, "fsGetFsRenameId: Filespace not found, rename not needed: fs = %s\n",
          mb(spec->fs).c_str());
    return RC_OK;
  }
  *found = 1;
  *fsID = e->fsID;
  // The check flag matters only for a multibyte file space. It is the lowest bit of fsRenameState:
  // 3 has it set and gives FS_RENAME_FS_MB_CHECK, 2 does not and gives FS_RENAME_FS_MB_NO_RENAME.
  const bool unicode = e->codePage == CT_CODEPAGE_UNICODE;
  // The server marks a multibyte file space to be checked before a rename.
  constexpr uint8_t kCheckFlag = 1;
  *serverState = unicode ? FS_RENAME_FS_UNICODE
                 : (e->fsRenameState & kCheckFlag) != 0 ? FS_RENAME_FS_MB_CHECK
                                                        : FS_RENAME_FS_MB_NO_RENAME;
  TRACE(TR_FS, "fsGetFsRenameId: Filespace Name   : %s\n", mb(e->fsName).c_str());
  TRACE(TR_FS, "fsGetFsRenameId: Filespace Id     : %lu\n", static_cast<unsigned long>(e->fsID));
  TRACE(TR_FS, "fsGetFsRenameId: Filespace CSType : %s\n", unicode ? "QS_FS_CS_UCS2" : "QS_FS_CS_MB");
  return RC_OK;
}

int ctUpdFilespace(Sess* sess, fileSpec* spec, uint32_t fsID, ctObject* table, int state) {
  TRACE(TR_FS, "fsUpdFilespace: fsRenameState = %d\n", state);
  const qsChar* name = spec != nullptr ? spec->fs : nullptr;
  if (state == FS_RENAME_ANSWER_UNICODE_ONE || state == FS_RENAME_NO_RENAMING) {
    TRACE(TR_FS, "fsUpdFilespace: Updating filespace '%s', fsID = %lu\n", mb(name).c_str(),
          static_cast<unsigned long>(fsID));
    TRACE(TR_FS, "fsUpdFilespace: Updating fsRenameState to never prompt.\n");
    return fsUpdFsRenameState(sess, FS_UPD_RENAME_STATE, fsID, name);
  }
  // A range test, so it depends on the numeric order of the state constants; a new value placed
  // between these two would also cause a rename.
  if (state >= FS_RENAME_ANSWER_RENAME_ONE && state <= FS_RENAME_SERVER_ALL) {
    qsChar newName[CT_FSNAME_CHARS];
    // The new name is settled before anything is sent, so a failure here leaves the server's file
    // space as it was.
    const int rc = fsPrepareNewFsName(newName, CT_FSNAME_CHARS, name, table);
    if (rc != RC_OK) return rc;
    TRACE(TR_FS, "fsUpdFilespace: Updating filespace %lu\n", static_cast<unsigned long>(fsID));
    TRACE(TR_FS, "fsUpdFilespace: Rename From '%s'.\n", mb(name).c_str());
    TRACE(TR_FS, "fsUpdFilespace: Rename To   '%s'.\n", mb(newName).c_str());
    TRACE(TR_FS, "fsUpdFilespace: '%s' will be added as a unicode enabled fs.\n", mb(name).c_str());
    return fsUpdFsRenameState(sess, FS_UPD_RENAME_UNICODE, fsID, newName);
  }
  return RC_OK;
}
