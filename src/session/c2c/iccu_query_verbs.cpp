// Application and configuration query verbs.
#include "session/c2c/iccu_query_verbs.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "session/c2c/c2c_verb_format.h"
#include "trace/verb_codes.h"

namespace {

// 113 without a buffer or for a short verb of the kind; *mine false (and
// 0) for another kind.
int check(const uint8_t* verb, uint32_t code, uint32_t fixedLength, C2CVerbReader* r,
          bool* mine) {
  *mine = false;
  // Callers build their reader over the pointer before calling here, so this is the first test of
  // verb and it precedes each read made through r in this function.
  if (verb == nullptr) return RC_PROTOCOL_VIOLATION;
  // Another kind returns 0 with *mine still false. The return code alone therefore does not say
  // whether the verb was the expected one, and callers must test both values before they touch
  // their record.
  if (r->code() != code) return RC_OK;
  // This one length test covers the fixed-offset reads the callers make afterwards, which have no
  // length tests of their own there.
  if (!r->holds(fixedLength)) return RC_PROTOCOL_VIOLATION;
  c2cDumpVerb(verb);
  *mine = true;
  return RC_OK;
}

}  // namespace

// The three numbers sit at fixed offsets and no text follows them. They go out as given, with no
// check of their range, in a verb of version 1.
int iccuPackQryApp(uint8_t* verb, uint8_t appType, uint8_t queryType, uint32_t queryObjectId) {
  if (verb == nullptr) return RC_PROTOCOL_VIOLATION;
  C2CVerbWriter w(verb, VBLEN_icQryApp, 1);
  w.u8(icQryApp_at::appType, appType);
  w.u8(icQryApp_at::queryType, queryType);
  w.u32(icQryApp_at::queryObjectId, queryObjectId);
  return w.finish(VB_icQryApp);
}

// The text is taken first, so a refused osVersion returns with agentRC still holding the caller's
// old value.
int iccuUnpackInitAppResp(const uint8_t* verb, icInitAppReply* out) {
  C2CVerbReader r(verb);
  bool mine = false;
  int rc = check(verb, VB_icInitAppResp, VBLEN_icInitAppResp, &r, &mine);
  if (rc != RC_OK || !mine) return rc;
  rc = r.text(icInitAppResp_at::osVersion, out->osVersion, kIcOsVersionChars);
  if (rc != RC_OK) return rc;
  out->agentRC = r.i16(icInitAppResp_at::agentRC);
  return RC_OK;
}

// Does not go through check(), which answers 0 for another kind. With no output record here, a
// caller could not tell that 0 from a real answer, so a wrong kind is an error instead.
int iccuUnpackTermAppResp(const uint8_t* verb) {
  if (verb == nullptr) return RC_PROTOCOL_VIOLATION;
  C2CVerbReader r(verb);
  if (r.code() != VB_icTermAppResp || !r.holds(VBLEN_icTermAppResp)) return RC_PROTOCOL_VIOLATION;
  c2cDumpVerb(verb);
  return RC_OK;
}

int iccuUnpackQryAppResp(const uint8_t* verb, icQryAppReply* out) {
  C2CVerbReader r(verb);
  bool mine = false;
  int rc = check(verb, VB_icQryAppResp, VBLEN_icQryAppResp, &r, &mine);
  if (rc != RC_OK || !mine) return rc;
  namespace at = icQryAppResp_at;
  // Each text is read only while rc is still 0, so the first refusal ends the chain. If appName is
  // too long, instName and instHome are already filled, while appAlias and everything after it
  // stay as they were.
  rc = r.text(at::instName, out->instName, kIcAppTextChars);
  if (rc == RC_OK) rc = r.text(at::instHome, out->instHome, kIcAppTextChars);
  if (rc == RC_OK) rc = r.text(at::appName, out->appName, kIcAppTextChars);
  if (rc == RC_OK) rc = r.text(at::appAlias, out->appAlias, kIcAppTextChars);
  if (rc == RC_OK) rc = r.text(at::appHome, out->appHome, kIcAppHomeChars);
  if (rc == RC_OK) rc = r.text(at::appSrvVersion, out->appSrvVersion, kIcAppTextChars);
  if (rc != RC_OK) return rc;
  out->isAppSrvAvailable = r.u8(at::isAppSrvAvailable);
  out->agentRC = r.i16(at::agentRC);
  out->agentReason = r.i16(at::agentReason);
  return RC_OK;
}

// Fills the record in three stages: texts, then numbers, then the list. Only the texts and the
// list can end the parse early once check() has passed.
int iccuUnpackQryRlxResp(const uint8_t* verb, icQryRlxReply* out, uint32_t* listCapacity,
                         uint8_t* listBuffer) {
  C2CVerbReader r(verb);
  bool mine = false;
  int rc = check(verb, VB_icQryRlxResp, VBLEN_icQryRlxResp, &r, &mine);
  if (rc != RC_OK || !mine) return rc;
  namespace at = icQryRlxResp_at;
  rc = r.text(at::sqlState, out->sqlState, kIcSqlStateChars);
  if (rc == RC_OK) rc = r.text(at::sqlMessage, out->sqlMessage, kIcSqlMessageChars);
  if (rc != RC_OK) return rc;
  out->isMultiPartition = r.u8(at::isMultiPartition);
  out->isCatPartition = r.u8(at::isCatPartition);
  // Counts travel as unsigned 32-bit values and are kept signed, so 0xFFFFFFFF on the wire shows
  // up as -1 in the record.
  out->totalDbPartitions = static_cast<int32_t>(r.u32(at::totalDbPartitions));
  out->totalDbHosts = static_cast<int32_t>(r.u32(at::totalDbHosts));
  out->totalHostPartitions = static_cast<int32_t>(r.u32(at::totalHostPartitions));
  out->isLogModeSet = r.u8(at::isLogModeSet);
  out->isDbExitEnabled = r.u8(at::isDbExitEnabled);
  out->agentRC = r.i16(at::agentRC);
  out->agentReason = r.i16(at::agentReason);
  // The cast brings negative SQL codes back: wire value 0xFFFFFC18 becomes -1000.
  out->sqlCode = static_cast<int32_t>(r.u32(at::sqlCode));
  // The list comes last so that the record is complete even when the buffer is too small. On 151
  // the caller can enlarge the buffer and parse the same verb again, which simply refills the
  // record.
  return r.list(at::dbPartitionList, listBuffer, listCapacity, "iccuUnpackQryRlxResp",
                "DB Partition list");
}

// Works in the same three stages as iccuUnpackQryRlxResp, with five texts ahead of the numbers.
int iccuUnpackQryCfgFSResp(const uint8_t* verb, icQryCfgFSReply* out, uint32_t* listCapacity,
                           uint8_t* listBuffer) {
  C2CVerbReader r(verb);
  bool mine = false;
  int rc = check(verb, VB_icQryCfgFSResp, VBLEN_icQryCfgFSResp, &r, &mine);
  if (rc != RC_OK || !mine) return rc;
  namespace at = icQryCfgFSResp_at;
  rc = r.text(at::fileName, out->fileName, kIcFileNameChars);
  if (rc == RC_OK) rc = r.text(at::appPath, out->appPath, kIcFileNameChars);
  if (rc == RC_OK) rc = r.text(at::appLogPath, out->appLogPath, kIcFileNameChars);
  if (rc == RC_OK) rc = r.text(at::sqlState, out->sqlState, kIcSqlStateChars);
  if (rc == RC_OK) rc = r.text(at::sqlMessage, out->sqlMessage, kIcSqlMessageChars);
  if (rc != RC_OK) return rc;
  out->fileChkSum = static_cast<int32_t>(r.u32(at::fileChkSum));
  out->numRawLV = static_cast<int32_t>(r.u32(at::numRawLV));
  out->numFS = static_cast<int32_t>(r.u32(at::numFS));
  // Both bit maps end up in signed members. A map with its top bit set is negative, so test single
  // bits with a mask and not with a comparison against zero.
  out->fsBitMap = static_cast<int32_t>(r.u32(at::fsBitMap));
  out->vmBitMap = static_cast<int32_t>(r.u32(at::vmBitMap));
  out->agentRC = r.i16(at::agentRC);
  out->agentReason = r.i16(at::agentReason);
  out->sqlCode = static_cast<int32_t>(r.u32(at::sqlCode));
  // numFS and numRawLV are stored before this copy because the caller needs both to walk the list:
  // 3 and 2 mean five entries.
  return r.list(at::appFsList, listBuffer, listCapacity, "iccuUnpackQryCfgFSResp",
                "Application FS list");
}

// This reply has no list, so nothing can fail once the four texts are accepted.
int iccuUnpackQryCfgHWResp(const uint8_t* verb, icQryCfgHWReply* out) {
  C2CVerbReader r(verb);
  bool mine = false;
  int rc = check(verb, VB_icQryCfgHWResp, VBLEN_icQryCfgHWResp, &r, &mine);
  if (rc != RC_OK || !mine) return rc;
  namespace at = icQryCfgHWResp_at;
  rc = r.text(at::fileName, out->fileName, kIcFileNameChars);
  if (rc == RC_OK) rc = r.text(at::hwVersion, out->hwVersion, kIcHwVersionChars);
  if (rc == RC_OK) rc = r.text(at::multiPathVers, out->multiPathVers, kIcHwVersionChars);
  if (rc == RC_OK) rc = r.text(at::hdwMessage, out->hdwMessage, kIcMessageChars);
  if (rc != RC_OK) return rc;
  out->fileChkSum = static_cast<int32_t>(r.u32(at::fileChkSum));
  out->isLogOverLap = r.u8(at::isLogOverLap);
  out->isAppOverLap = r.u8(at::isAppOverLap);
  out->hwType = r.i16(at::hwType);
  out->agentRC = r.i16(at::agentRC);
  return RC_OK;
}
