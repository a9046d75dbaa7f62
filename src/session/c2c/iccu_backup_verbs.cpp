// Remote backup verbs of the client-to-client protocol.
#include "session/c2c/iccu_backup_verbs.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "session/c2c/c2c_verb_format.h"
#include "trace/verb_codes.h"

namespace {

// A text of the request goes out only when it is set and not empty.
void optionalText(C2CVerbWriter& w, uint32_t descAt, const qsChar* text) {
  // The null test comes first, so text[0] is read only from a real string. A skipped text writes
  // nothing at descAt, which makes a null and an empty text look the same to the agent.
  if (text != nullptr && text[0] != 0) w.text(descAt, text);
}

}  // namespace

// Writes the request field by field through one C2CVerbWriter at the offsets of diBackup_at. No
// step is checked on its own: the only writer result handed back is that of finish, so a text over
// 8,192 characters is reported there and not at the call that wrote it. A new field must therefore
// be written before finish.
int iccuPackDiBackup(uint8_t* verb, const C2CBackupRequest* q) {
  TRACE(TR_C2C, "iccuPackDiBackup(): Entering...\n");
  if (verb == nullptr) {
    TRACE(TR_C2C, "iccuPackDiBackup(): verbBuffP is NULL...\n");
    return RC_PROTOCOL_VIOLATION;
  }
  // A missing request is refused before the writer is set up, so the buffer is still untouched,
  // and the caller gets another code than for a missing buffer.
  if (q == nullptr) return RC_INVALID_PARM;
  namespace at = diBackup_at;
  C2CVerbWriter w(verb, VBLEN_diBackup, 0);
  w.u16(at::confirms, q->confirms);
  optionalText(w, at::node, q->node);
  optionalText(w, at::fs, q->fs);
  optionalText(w, at::hl, q->hl);
  optionalText(w, at::ll, q->ll);
  w.u8(at::backupType, q->backupType);
  // Many int32_t members go into one-byte fields from here on, and only the low byte survives: 1
  // arrives as 1, but 256 would arrive as 0.
  w.u8(at::fullyWildcarded, q->fullyWildcarded);
  w.u8(at::wildcarded, q->wildcarded);
  w.u8(at::isSubdirsIncluded, q->isSubdirsIncluded);
  w.u8(at::backupVolInfo, q->backupVolInfo);
  w.u8(at::dirsOnly, q->dirsOnly);
  w.u8(at::filesOnly, q->filesOnly);
  w.u8(at::journaled, q->journaled);
  w.u8(at::solveSparseTree, q->solveSparseTree);
  optionalText(w, at::archDescription, q->archDescription);
  w.u8(at::deleteAfterArchive, q->deleteAfterArchive);
  w.u8(at::isEntireFilespace, q->isEntireFilespace);
  w.u8(at::isRootDir, q->isRootDir);
  w.u8(at::compression, q->compression);
  w.u8(at::compressAlways, q->compressAlways);
  w.u8(at::skipNTPermissions, q->skipNTPermissions);
  w.u8(at::skipNTSecurity, q->skipNTSecurity);
  w.u8(at::incrSpeed, q->incrSpeed);
  // The cast turns the signed value into its bit pattern before it is cut to a byte: -1 becomes
  // 0xFFFFFFFF and goes out as 255.
  w.u8(at::tapePrompt, static_cast<uint32_t>(q->tapePrompt));
  optionalText(w, at::overrideInclExclList, q->overrideInclExclList);
  w.u32(at::backHives, q->backHives);
  w.u8(at::backupRegistry, static_cast<uint32_t>(q->backupRegistry));
  w.u32(at::objectType, q->objectType);
  w.u8(at::archSymLink, q->archSymLink);
  w.u8(at::imageTOC, q->imageTOC);
  w.u8(at::finished, q->finished);
  w.u8(at::dRecover, q->dRecover);
  w.u8(at::txnFilesOnly, q->txnFilesOnly);
  optionalText(w, at::DRImageDestination, q->DRImageDestination);
  optionalText(w, at::driveLetter, q->driveLetter);
  // yulType and yulInstanceName stay 0.
  w.u32(at::nlsMsgId, q->nlsMsgId);
  w.u8(at::bumpSpecsCount, static_cast<uint32_t>(q->bumpSpecsCount));
  w.u32(at::actionType, q->actionType);
  optionalText(w, at::domCfgPath, q->domCfgPath);
  optionalText(w, at::optFilePath, q->optFilePath);
  optionalText(w, at::virtualFS, q->virtualFS);
  optionalText(w, at::virtualHL, q->virtualHL);
  // The 64-bit id travels as two 32-bit halves: 0x0000000500000007 goes out as 5 in the high field
  // and 7 in the low one.
  w.u32(at::parentGroupIdHi, static_cast<uint32_t>(q->parentGroupId >> 32));
  w.u32(at::parentGroupIdLo, static_cast<uint32_t>(q->parentGroupId));
  w.u8(at::isRemoteNode, q->isRemoteNode);
  optionalText(w, at::remoteNodeName, q->remoteNodeName);
  optionalText(w, at::remoteNodeHlAddress, q->remoteNodeHlAddress);
  optionalText(w, at::remoteNodeLlAddress, q->remoteNodeLlAddress);
  // Without a VSS part none of these seven fields is written. isUseVSS and vssBitMap below belong
  // to the request itself and go out either way, so the two must be set consistently by the
  // caller.
  if (const C2CBackupVssPart* vss = q->vssPart) {
    optionalText(w, at::request, vss->request);
    optionalText(w, at::backupXML, vss->backupXML);
    optionalText(w, at::providerId, vss->providerId);
    w.u8(at::vssBackupType, static_cast<uint32_t>(vss->vssBackupType));
    w.u8(at::isPartialFileSupport, static_cast<uint32_t>(vss->isPartialFileSupport));
    w.u8(at::backupDestination, vss->backupDestination);
    w.u8(at::isBackupPreview, vss->isBackupPreview);
  }
  w.u8(at::isUseVSS, q->isUseVSS);
  optionalText(w, at::qlnMC, q->qlnMC);
  optionalText(w, at::localMC, q->localMC);
  w.u32(at::vssBitMap, q->vssBitMap);
  const int rc = w.finish(VB_diBackup);
  TRACE(TR_C2C, "iccuPackDiBackup(): Exiting...\n");
  return rc;
}

int iccuUnpackDiBackupResp(const uint8_t* verb, qsChar* fs, size_t fsChars, qsChar* hl,
                           size_t hlChars, qsChar* ll, size_t llChars, uint64_t* fileSize,
                           uint8_t* type, uint16_t* resultCode, uint8_t* msgType,
                           qsChar* reopenTime, size_t reopenTimeChars) {
  if (verb == nullptr) return RC_PROTOCOL_VIOLATION;
  C2CVerbReader r(verb);
  // The length check has to pass before any field is read, since the reads below go to fixed
  // offsets inside the verb's fixed part.
  if (r.code() != VB_diBackupResp || !r.holds(VBLEN_diBackupResp)) return RC_PROTOCOL_VIOLATION;
  c2cDumpVerb(verb);
  namespace at = diBackupResp_at;
  // The texts can fail, so they come before the numbers, and the first failure stops the chain.
  // Buffers copied before it may then hold new text, while fileSize, type, resultCode and msgType
  // are still as the caller left them.
  int rc = r.text(at::fs, fs, fsChars);
  if (rc == RC_OK) rc = r.text(at::hl, hl, hlChars);
  if (rc == RC_OK) rc = r.text(at::ll, ll, llChars);
  if (rc == RC_OK) rc = r.text(at::reopenTime, reopenTime, reopenTimeChars);
  // The number pointers are written without a null test, so the caller must pass all four. u64
  // takes both halves from the offset of the high one: high 1 and low 0 give 4,294,967,296.
  if (rc != RC_OK) return rc;
  *fileSize = r.u64(at::fileSizeHi);
  *type = r.u8(at::type);
  *resultCode = r.u16(at::resultCode);
  *msgType = r.u8(at::msgType);
  return RC_OK;
}

int iccuUnpackDiStatsNew(const uint8_t* verb, icStatsNew* s, icMiniStat* miniStats,
                         size_t miniStatCount) {
  if (verb == nullptr) return RC_PROTOCOL_VIOLATION;
  C2CVerbReader r(verb);
  if (r.code() != VB_diStatsNew || !r.holds(VBLEN_diStatsNew)) return RC_PROTOCOL_VIOLATION;
  c2cDumpVerb(verb);
  namespace at = diStatsNew_at;
  const uint32_t slots = r.u32(at::numMiniStat);
  // Both limits are needed: the first keeps the loop inside the slots of the verb, the second
  // inside the caller's array. Three entries for an array of two are refused, not cut short, and
  // nothing has been stored yet. With zero entries miniStats is not touched.
  if (slots > at::miniStatSlots || slots > miniStatCount) {
    TRACE(TR_C2C, "iccuUnpackDiStatsNew(): %u mini status entries refused\n", slots);
    return RC_PROTOCOL_VIOLATION;
  }
  // Later texts can still fail after numbers have been stored, so on any result but 0 the record
  // may be a mix of old and new values and must not be used.
  int rc = r.text(at::lastErrMsg, s->lastErrMsg, kIcStatsTextChars);
  if (rc == RC_OK) rc = r.text(at::statusMsg, s->statusMsg, kIcStatsTextChars);
  if (rc != RC_OK) return rc;
  s->funcType = r.u8(at::funcType);
  s->objectsExamined = r.u32(at::objectsExamined);
  s->objectsCompleted = r.u32(at::objectsCompleted);
  s->objectsFailed = r.u32(at::objectsFailed);
  s->objectsDeleted = r.u32(at::objectsDeleted);
  qsDateLoad(r.at(at::elapTime), &s->elapTime);
  s->transferRate = r.u64(at::transferRateHi);
  s->aggrTransferRate = r.u64(at::aggrTransferRateHi);
  s->aggrRateProgress = r.u32(at::aggrRateProgress);
  s->networkRateProgress = r.u32(at::networkRateProgress);
  s->totalBytes = r.u64(at::totalBytesHi);
  s->validFlag = r.u32(at::validFlag);
  s->completedFlag = r.u8(at::completedFlag);
  s->numMiniStat = slots;
  s->objectsExpired = r.u32(at::objectsExpired);
  s->objectsRebound = r.u32(at::objectsRebound);
  s->objectsUpdated = r.u32(at::objectsUpdated);
  s->postCompressBytes = r.u64(at::postCompressBytesHi);
  s->preCompressBytes = r.u64(at::preCompressBytesHi);
  s->compressRatio = r.u32(at::compressRatio);
  s->usingJournal = r.u8(at::usingJournal);
  // Exactly 1 counts as set. For any other value journaledFs is neither read nor cleared, so a
  // reused record keeps its former text; test usingJournal before using it.
  if (s->usingJournal == 1) {
    rc = r.text(at::journaledFs, s->journaledFs, kIcStatsTextChars);
    if (rc != RC_OK) return rc;
  }
  s->lanfreeEnabled = r.u8(at::lanfreeEnabled);
  // The same rule holds for the four agent byte counts: without the value 1 they keep what the
  // record held before.
  if (s->lanfreeEnabled == 1) {
    s->agentBytesSent = r.u64(at::VsAgntBytesSentHi);
    s->agentBytesRecv = r.u64(at::VsAgntBytesRecvHi);
    s->agentDataBytesSent = r.u64(at::VsAgntDataBytesSentHi);
    s->agentDataBytesRecv = r.u64(at::VsAgntDataBytesRecvHi);
  }
  s->tsType = r.u8(at::tsType);
  for (uint32_t i = 0; i < slots; ++i) {
    // The slots lie one after another at a fixed stride, and the slot offsets below are relative
    // to this start: entry 2 begins 2 * miniStatLen bytes after miniStat.
    const uint32_t slot = at::miniStat + i * at::miniStatLen;
    icMiniStat& m = miniStats[i];
    // A text that does not fit ends the whole parse; the entries before this one stay filled.
    rc = r.text(slot + at::slotFileSpace, m.fileSpace, kIcMiniStatFileSpaceChars);
    if (rc == RC_OK) rc = r.text(slot + at::slotPathName, m.pathName, kIcMiniStatPathNameChars);
    if (rc == RC_OK) rc = r.text(slot + at::slotFileName, m.fileName, kIcMiniStatFileNameChars);
    if (rc == RC_OK)
      rc = r.text(slot + at::slotStatusMsg, m.statusMsg, kIcMiniStatStatusMsgChars);
    if (rc != RC_OK) return rc;
    m.statValue = r.u32(slot + at::slotStatValue);
    m.statValue64 = r.u64(slot + at::slotStatValue64Hi);
    m.progPercent = r.u32(slot + at::slotProgPercent);
    m.statFlag1 = r.u8(slot + at::slotFlag1);
    m.statFlag2 = r.u8(slot + at::slotFlag2);
  }
  return RC_OK;
}
