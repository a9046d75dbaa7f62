// Perform-action verb and the parsers of its replies.
#include "session/c2c/iccu_action_verbs.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "session/c2c/c2c_verb_format.h"
#include "trace/verb_codes.h"

namespace {

// The generic and snapshot replies: buffer, kind and version checked, with
// the traces of their parser.
int checkStrict(const char* name, const uint8_t* verb, uint32_t code, uint32_t fixedLength,
                C2CVerbReader* r) {
  // The parsers build their reader over verb before calling here, so the null test has to come
  // ahead of the first use of r.
  if (verb == nullptr) {
    TRACE(TR_C2C, "%s(): verbBuffP is NULL...\n", name);
    return RC_PROTOCOL_VIOLATION;
  }
  // The kind is settled before the length, because fixedLength is the fixed size of the expected
  // verb and says nothing about another one.
  if (r->code() != code) {
    TRACE(TR_C2C, "%s(): received unknown verb type %8.8x\n", name, r->code());
    return RC_PROTOCOL_VIOLATION;
  }
  if (!r->holds(fixedLength)) return RC_PROTOCOL_VIOLATION;
  c2cDumpVerb(verb);
  const uint16_t version = r->u16(kC2CVersionAt);
  // Version 1 alone is accepted: a reply carrying 2 ends here, before its parser has written
  // anything to the record.
  if (version != 1) {
    TRACE(TR_C2C, "%s(): invalid version=%d\n", name, version);
    return RC_PROTOCOL_VIOLATION;
  }
  return RC_OK;
}

// The other replies: another kind answers 0 with nothing filled (*mine
// false).
int checkLoose(const char* name, const uint8_t* verb, uint32_t code, uint32_t fixedLength,
               C2CVerbReader* r, bool* mine) {
  *mine = false;
  if (verb == nullptr) {
    TRACE(TR_C2C, "%s(): verbBuffP is NULL...\n", name);
    return RC_PROTOCOL_VIOLATION;
  }
  // RC_OK here does not mean that a reply was parsed; only *mine tells the two apart. The parsers
  // pass this 0 on, so their caller must have matched the verb code beforehand or must be able to
  // live with an unfilled record. Unlike checkStrict, this check does not look at the version.
  if (r->code() != code) return RC_OK;
  if (!r->holds(fixedLength)) return RC_PROTOCOL_VIOLATION;
  c2cDumpVerb(verb);
  *mine = true;
  return RC_OK;
}

}  // namespace

// Builds the verb in place in the caller's buffer. No buffer size is passed in, so the caller must
// provide room for the fixed part, the file name and dataLength bytes of data. The result is the
// one finish gives.
int iccuPackPerformAction(uint8_t* verb, uint8_t appType, uint8_t actionType,
                          const qsChar* fileName, uint32_t fileChkSum, uint32_t dataLength,
                          const uint8_t* data) {
  TRACE(TR_C2C, "%s(): Entering...\n", "iccuPackPerformAction");
  if (verb == nullptr) return RC_PROTOCOL_VIOLATION;
  namespace at = icPerformAction_at;
  C2CVerbWriter w(verb, VBLEN_icPerformAction, 1);
  w.u8(at::appType, appType);
  w.u8(at::actionType, actionType);
  w.text(at::fileName, fileName);
  w.u32(at::fileChkSum, fileChkSum);
  // The action data is optional and needs both a pointer and a length: null with length 12, or a
  // valid pointer with length 0, sends the verb without it.
  if (data != nullptr && dataLength != 0) w.bytes(at::actionTypeData, data, dataLength);
  return w.finish(VB_icPerformAction);
}

// The texts, which can be refused, are read before the numbers, so after a failure the numeric
// members are unchanged while fileName may already be filled.
int iccuUnpackPerformActionResp(const uint8_t* verb, icActionReply* out) {
  C2CVerbReader r(verb);
  int rc = checkStrict("iccuUnpackPerformActionResp", verb, VB_icPerformActionResp,
                       VBLEN_icPerformActionResp, &r);
  if (rc != RC_OK) return rc;
  namespace at = icPerformActionResp_at;
  // The limit counts the terminator: a name of 8192 characters fits, one of 8193 is refused.
  rc = r.text(at::fileName, out->fileName, kIcFileNameChars);
  if (rc == RC_OK) rc = r.text(at::agentErrMsg, out->agentErrMsg, kIcMessageChars);
  if (rc != RC_OK) return rc;
  out->fileChkSum = static_cast<int32_t>(r.u32(at::fileChkSum));
  out->agentRC = r.i16(at::agentRC);
  return RC_OK;
}

// Takes the same strict path as iccuUnpackPerformActionResp, so a verb of another kind is an error
// here and not a silent 0.
int iccuUnpackInitSnapResp(const uint8_t* verb, icInitSnapReply* out) {
  C2CVerbReader r(verb);
  int rc = checkStrict("iccuUnpackInitSnapResp", verb, VB_icPerformActionInitSnapResp,
                       VBLEN_icPerformActionInitSnapResp, &r);
  if (rc != RC_OK) return rc;
  namespace at = icPerformActionInitSnapResp_at;
  rc = r.text(at::fileName, out->fileName, kIcFileNameChars);
  if (rc == RC_OK) rc = r.text(at::agentErrMsg, out->agentErrMsg, kIcMessageChars);
  if (rc != RC_OK) return rc;
  out->fileChkSum = static_cast<int32_t>(r.u32(at::fileChkSum));
  out->snapHandle = static_cast<int32_t>(r.u32(at::snapHandle));
  out->agentRC = r.i16(at::agentRC);
  return RC_OK;
}

int iccuUnpackPerformActionRlxResp(const uint8_t* verb, icActionRlxReply* out) {
  C2CVerbReader r(verb);
  bool mine = false;
  int rc = checkLoose("iccuUnpackPerformActionRlxResp", verb, VB_icPerformActionRlxResp,
                      VBLEN_icPerformActionRlxResp, &r, &mine);
  // Two exits share this line: a failed check returns its code, and a verb of another kind returns
  // 0 with out untouched.
  if (rc != RC_OK || !mine) return rc;
  namespace at = icPerformActionRlxResp_at;
  rc = r.text(at::fileName, out->fileName, kIcFileNameChars);
  if (rc == RC_OK) rc = r.text(at::sqlState, out->sqlState, kIcSqlStateChars);
  if (rc == RC_OK) rc = r.text(at::sqlMessage, out->sqlMessage, kIcSqlMessageChars);
  if (rc != RC_OK) return rc;
  out->fileChkSum = static_cast<int32_t>(r.u32(at::fileChkSum));
  out->agentRC = r.i16(at::agentRC);
  out->agentReason = r.i16(at::agentReason);
  // The field is read unsigned and cast back to keep negative SQL codes: 0xFFFFFC7C becomes -900.
  out->sqlCode = static_cast<int32_t>(r.u32(at::sqlCode));
  return RC_OK;
}

int iccuUnpackPerformActionHwResp(const uint8_t* verb, icActionHwReply* out) {
  C2CVerbReader r(verb);
  bool mine = false;
  int rc = checkLoose("iccuUnpackPerformActionHwResp", verb, VB_icPerformActionHwResp,
                      VBLEN_icPerformActionHwResp, &r, &mine);
  if (rc != RC_OK || !mine) return rc;
  namespace at = icPerformActionHwResp_at;
  rc = r.text(at::fileName, out->fileName, kIcFileNameChars);
  if (rc == RC_OK) rc = r.text(at::hwMessage, out->hwMessage, kIcMessageChars);
  if (rc != RC_OK) return rc;
  out->fileChkSum = static_cast<int32_t>(r.u32(at::fileChkSum));
  out->hwType = r.i16(at::hwType);
  out->agentRC = r.i16(at::agentRC);
  out->agentReason = r.i16(at::agentReason);
  return RC_OK;
}

// Fills the scalar members and texts of out, but hands the three lists over as raw bytes in the
// caller's buffers. The list pointers changedLvs, changedPvs and logPaths are not touched, so the
// caller has to set them and turn the bytes into entries.
int iccuUnpackPerformActionVmResp(const uint8_t* verb, icActionVmReply* out, uint8_t* lvBuffer,
                                  uint32_t* lvCapacity, uint8_t* pvBuffer, uint32_t* pvCapacity,
                                  uint8_t* logBuffer, uint32_t* logCapacity) {
  const char* name = "iccuUnpackPerformActionVmResp";
  C2CVerbReader r(verb);
  bool mine = false;
  int rc = checkLoose(name, verb, VB_icPerformActionVmResp, VBLEN_icPerformActionVmResp, &r,
                      &mine);
  if (rc != RC_OK || !mine) return rc;
  namespace at = icPerformActionVmResp_at;
  rc = r.text(at::fileName, out->fileName, kIcFileNameChars);
  if (rc == RC_OK) rc = r.text(at::vmMessage, out->vmMessage, kIcMessageChars);
  if (rc != RC_OK) return rc;
  out->fileChkSum = static_cast<int32_t>(r.u32(at::fileChkSum));
  out->agentRC = r.i16(at::agentRC);
  out->agentReason = r.i16(at::agentReason);
  out->lvChgList = static_cast<int32_t>(r.u32(at::lvChgList));
  out->pvChgList = static_cast<int32_t>(r.u32(at::pvChgList));
  out->dbLogList = static_cast<int32_t>(r.u32(at::dbLogList));
  // The lists are fetched whatever lvChgList, pvChgList and dbLogList say. The first failure skips
  // the remaining lists, and by then the scalar members of out are already set, so a nonzero
  // return can leave a partly filled record.
  rc = r.list(at::chgLvNames, lvBuffer, lvCapacity, name, "changed logical volume list");
  if (rc == RC_OK)
    rc = r.list(at::chgPvNames, pvBuffer, pvCapacity, name, "changed logical volume list");
  if (rc == RC_OK) rc = r.list(at::dbLogPath, logBuffer, logCapacity, name, "db Log Path list");
  return rc;
}

// As with the volume reply, the list goes to the caller's buffer and out->sourceLuns is left
// alone.
int iccuUnpackPerformActionLunResp(const uint8_t* verb, icActionLunReply* out, uint8_t* lunBuffer,
                                   uint32_t* lunCapacity) {
  const char* name = "iccuUnpackPerformActionLunResp";
  C2CVerbReader r(verb);
  bool mine = false;
  int rc = checkLoose(name, verb, VB_icPerformActionLunResp, VBLEN_icPerformActionLunResp, &r,
                      &mine);
  if (rc != RC_OK || !mine) return rc;
  namespace at = icPerformActionLunResp_at;
  // The limit is one less than for the other replies' file names: 8192 with the terminator, so at
  // most 8191 characters.
  rc = r.text(at::fileName, out->fileName, kIcLunFileNameChars);
  if (rc != RC_OK) return rc;
  out->fileChkSum = static_cast<int32_t>(r.u32(at::fileChkSum));
  return r.list(at::srcLunList, lunBuffer, lunCapacity, name, "DB Partition list");
}
