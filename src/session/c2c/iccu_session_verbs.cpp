// Connection, validation and transaction verbs of the client-to-client
// protocol.
#include "session/c2c/iccu_session_verbs.h"

#include <cstring>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "session/c2c/c2c_verb_format.h"
#include "trace/verb_codes.h"

namespace {

// "=========> Entering name()" and "Exiting name()" of the connection and
// validation verbs.
struct ConnTrace {
  // Declared as the first statement of a function, the object traces entry here and exit from its
  // destructor, so early returns are covered without a call at each one. The exit line carries no
  // return code.
  explicit ConnTrace(const char* name) : name_(name) {
    TRACE(TR_C2C, "=========> Entering %s()\n", name_);
  }
  ~ConnTrace() { TRACE(TR_C2C, "Exiting %s()\n", name_); }
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
};

// The sign-on ones add the return code.
int exitSignOn(const char* name, int rc) {
  TRACE(TR_C2C, "Exiting %s(), rc = %d\n", name, rc);
  // Handing rc back unchanged lets a caller trace and return in one expression. A return that
  // bypasses this helper leaves an entry line in the trace with no exit line.
  return rc;
}

// The counterpart of exitSignOn for the transaction verbs, with their own wording of the exit
// line.
int exitTxn(const char* name, int rc) {
  TRACE(TR_C2C, "%s(): Exiting, rc=<%d>...\n", name, rc);
  return rc;
}

// A verb that carries only its version.
int packBare(uint8_t* verb, uint32_t code, uint32_t fixedLength, uint16_t version) {
  // Tested before the writer is built over the buffer, so the callers of packBare need no null
  // test of their own.
  if (verb == nullptr) return RC_PROTOCOL_VIOLATION;
  C2CVerbWriter w(verb, fixedLength, version);
  return w.finish(code);
}

// Widens the byte without reducing it to 0 or 1: a wire value of 255 stays 255. Test the result
// for nonzero, not for equality with 1.
int32_t asFlag(uint8_t b) { return b; }

}  // namespace

// Sent with version 0, where the other verbs built through packBare use 1.
int iccuPackConnectionRequest(uint8_t* verb) {
  ConnTrace t("iccuPackConnectionRequest");
  return packBare(verb, VB_diRequestConnection, VBLEN_diRequestConnection, 0);
}

// The result code is held in a local and stored last, so a refused text leaves *resultCode
// untouched. The caller must look at *resultCode before using connectionData, since a nonzero code
// leaves that buffer as it was.
int iccuUnpackConnectionResp(const uint8_t* verb, uint16_t* resultCode, qsChar* connectionData,
                             size_t connectionDataChars) {
  ConnTrace t("iccuUnpackConnectionResp");
  if (verb == nullptr) return RC_PROTOCOL_VIOLATION;
  C2CVerbReader r(verb);
  // Unlike most parsers here, another kind of verb is an error. A 0 would otherwise suggest that
  // *resultCode had been filled.
  if (r.code() != VB_diRequestConnectionResp) return RC_UNEXPECTED_VERB;
  TRACE(TR_VERBINFO, "iccuUnpackConnectionResp: Received a RequestConnection\n");
  if (!r.holds(VBLEN_diRequestConnectionResp)) return RC_PROTOCOL_VIOLATION;
  c2cDumpVerb(verb);
  const uint16_t code = r.u16(diRequestConnectionResp_at::resultCode);
  // Only a reply with code 0 has its text read, so a refusal by the acceptor cannot turn into a
  // malformed-verb error because of what its text field holds.
  if (code == 0) {
    const int rc = r.text(diRequestConnectionResp_at::connectionData, connectionData,
                          connectionDataChars);
    if (rc != RC_OK) return rc;
  }
  *resultCode = code;
  return RC_OK;
}

int iccuPackIdentify(uint8_t* verb, const qsChar* nodeName, const qsChar* multiNodeName) {
  ConnTrace t("iccuPackIdentify");
  if (verb == nullptr) return RC_PROTOCOL_VIOLATION;
  // The writer is given the start of the data area, and the zero byte below is placed from the
  // same constant. The two must name the same offset, or the byte lands inside or beyond the
  // names.
  C2CVerbWriter w(verb, VBLEN_diIdentify, 1, diIdentify_at::dataArea);
  w.u16(diIdentify_at::charSet, diIdentify_at::charSetValue);
  w.text(diIdentify_at::nodeName, nodeName);
  // Both texts must be written before dataUsed() is read. With 20 bytes used by the two names the
  // zero goes to dataArea + 20; taken after the first name only, it would overwrite the second.
  w.text(diIdentify_at::multiNodeName, multiNodeName);
  // The length counts the whole fixed part: one zero byte follows the data.
  verb[diIdentify_at::dataArea + w.dataUsed()] = 0;
  return w.finish(VB_diIdentify, VBLEN_diIdentify);
}

// Parses into a local copy and stores it in one assignment at the end, which is what keeps *info
// whole when a text is refused halfway.
int iccuUnPackIdentifyResp(const uint8_t* verb, C2CAgentInfo* info) {
  ConnTrace t("iccuUnPackIdentifyResp");
  if (verb == nullptr) return RC_PROTOCOL_VIOLATION;
  C2CVerbReader r(verb);
  if (r.code() != VB_diIdentifyResp) return RC_OK;
  if (!r.holds(VBLEN_diIdentifyResp)) return RC_PROTOCOL_VIOLATION;
  c2cDumpVerb(verb);
  namespace at = diIdentifyResp_at;
  // The copy starts from the caller's record and not from zeros, so that members the reply does
  // not supply, such as authNodeName, survive the final assignment.
  C2CAgentInfo a = *info;
  a.verbVersion = r.u16(kC2CVersionAt);
  a.version = r.u8(at::version);
  qsDateLoad(r.at(at::serverDateTime), &a.serverDateTime);
  int rc = r.text(at::serverName, a.serverName, kC2CNameChars);
  if (rc == RC_OK) rc = r.text(at::serverType, a.serverType, kC2CTypeChars);
  // Numbers are read whatever rc holds, while texts are skipped after the first refusal. This does
  // no harm: the reads stay within the length tested above, and the copy is dropped if rc is not
  // 0.
  a.serverVer = r.u16(at::serverVer);
  a.serverRel = r.u16(at::serverRel);
  a.serverLev = r.u16(at::serverLev);
  a.serverSubLev = r.u16(at::serverSubLev);
  if (rc == RC_OK) rc = r.text(at::agentPlatformName, a.agentPlatformName, kC2CPlatformChars);
  a.agentPathMax = r.u32(at::agentPathMax);
  a.agentNameMax = r.u32(at::agentNameMax);
  a.agentVolNameMax = r.u32(at::agentVolNameMax);
  a.agentFSNameMax = r.u32(at::agentFSNameMax);
  a.agentDirDelimiter = r.u8(at::agentDirDelimiter);
  a.agentVolDelimiter = r.u8(at::agentVolDelimiter);
  a.agentNDSDelimiter = r.u8(at::agentNDSDelimiter);
  a.agentServerDelimiter = r.u8(at::agentServerDelimiter);
  a.casePreserving = asFlag(r.u8(at::casePreserving));
  a.caseInsensitive = asFlag(r.u8(at::caseInsensitive));
  a.useDriveLetters = asFlag(r.u8(at::useDriveLetters));
  a.useFsName = asFlag(r.u8(at::useFsName));
  // The copied length comes from the verb layout, but the arrays are sized by kC2CFuncMapLen,
  // which is 16. The layout length must not exceed that, or the copy runs into the members that
  // follow.
  std::memcpy(a.agentFuncMap, r.at(at::agentFuncMap), at::funcMapLen);
  std::memcpy(a.funcMap, r.at(at::funcMap), at::funcMapLen);
  a.anyMatchChar = r.u8(at::anyMatchChar);
  a.exactMatchChar = r.u8(at::exactMatchChar);
  a.agentCharSet = r.u16(at::agentCharSet);
  a.serverCharSet = r.u16(at::serverCharSet);
  if (rc == RC_OK) rc = r.text(at::owner, a.owner, kC2CNameChars);
  if (rc == RC_OK) rc = r.text(at::machineName, a.machineName, kC2CNameChars);
  a.authentication = asFlag(r.u8(at::authentication));
  a.resultCode = r.u16(at::resultCode);
  if (rc == RC_OK) rc = r.text(at::win32ComputerName, a.win32ComputerName, kC2CNameChars);
  if (rc == RC_OK) rc = r.text(at::win32UserName, a.win32UserName, kC2CNameChars);
  a.win32LocalSystemAcct = asFlag(r.u8(at::win32LocalSystemAcct));
  a.isClusterEnabled = asFlag(r.u8(at::isClusterEnabled));
  a.bClusterDisksOnly = asFlag(r.u8(at::bClusterDisksOnly));
  a.isWin2000 = asFlag(r.u8(at::isWin2000));
  // The same rule holds here: isSupportedLen has to fit the four bytes of the record's array.
  std::memcpy(a.isSupported, r.at(at::isSupported), at::isSupportedLen);
  a.isDotNET = asFlag(r.u8(at::isDotNET));
  a.proxyState = r.u8(at::proxyState);
  a.isLocalBackupset = asFlag(r.u8(at::isLocalBackupset));
  if (rc == RC_OK) rc = r.text(at::SAName, a.SAName, kC2CNameChars);
  if (rc == RC_OK) rc = r.text(at::SAType, a.SAType, kC2CTypeChars);
  a.SAVer = r.u16(at::SAVer);
  a.SARel = r.u16(at::SARel);
  a.SALev = r.u16(at::SALev);
  a.SASubLev = r.u16(at::SASubLev);
  a.isLanFreeMode = asFlag(r.u8(at::isLanFreeMode));
  a.agentBuild = r.u8(at::agentBuild);
  a.agentMod = r.u8(at::agentMod);
  // One check serves all the texts, since rc keeps the first failure. It must stay ahead of the
  // assignment to *info.
  if (rc != RC_OK) return rc;
  *info = a;
  return RC_OK;
}

int iccuPackSignOn(uint8_t* verb, const qsChar* identity) {
  // The null test precedes the entry line, so a call without a buffer traces only its exit.
  if (verb == nullptr) return exitSignOn("iccuPackSignOn", RC_PROTOCOL_VIOLATION);
  TRACE(TR_C2C, "=========> Entering iccuPackSignOn()\n");
  C2CVerbWriter w(verb, VBLEN_diSignOn, 1);
  w.text(diSignOn_at::id, identity);  // written also for an empty identity
  // finish() runs before the helper is entered, so the exit line shows its result. The result of
  // text() is not looked at, so a refused identity reaches the caller through finish().
  return exitSignOn("iccuPackSignOn", w.finish(VB_diSignOn));
}

// Another kind of verb gives 0 with nothing stored, so a caller that must tell the cases apart has
// to preset *resultCode to a value of its own.
int iccuUnpackSignResp(const uint8_t* verb, qsChar* platform, size_t platformChars,
                       uint16_t* resultCode, uint8_t* regMethod, uint8_t* compression,
                       uint8_t* encryption, uint8_t* archDel, uint8_t* backDel,
                       uint8_t* disasterBackDel, uint16_t* authorityLevel, int32_t* isUnicode) {
  const char* name = "iccuUnpackSignResp";
  TRACE(TR_C2C, "=========> Entering %s()\n", name);
  if (verb == nullptr) return exitSignOn(name, RC_PROTOCOL_VIOLATION);
  C2CVerbReader r(verb);
  if (r.code() != VB_diSignOnResp) return exitSignOn(name, RC_OK);
  if (!r.holds(VBLEN_diSignOnResp)) return exitSignOn(name, RC_PROTOCOL_VIOLATION);
  c2cDumpVerb(verb);
  namespace at = diSignOnResp_at;
  const int rc = r.text(at::platform, platform, platformChars);
  // The platform text is the one field that can be refused after the length test. Reading it first
  // means the nine outputs below are stored together or not at all.
  if (rc != RC_OK) return exitSignOn(name, rc);
  *resultCode = r.u16(at::resultCode);
  *regMethod = r.u8(at::regMethod);
  *compression = r.u8(at::compression);
  *encryption = r.u8(at::encryption);
  *archDel = r.u8(at::archDel);
  *backDel = r.u8(at::backDel);
  *disasterBackDel = r.u8(at::disasterBackDel);
  *authorityLevel = r.u16(at::authorityLevel);
  *isUnicode = asFlag(r.u8(at::isUnicode));
  return exitSignOn(name, RC_OK);
}

// Sent with version 0. This function makes no check against kC2CAuthMsgMax; the 64-byte limit is
// applied by iccuUnpackSignOnAuthEx on the receiving side.
int iccuPackSignOnAuthEx(uint8_t* verb, const uint8_t* nodeMsg, uint16_t nodeLength,
                         const uint8_t* userMsg, uint16_t userLength) {
  const char* name = "iccuPackSignOnAuthEx";
  TRACE(TR_C2C, "=========> Entering %s()\n", name);
  if (verb == nullptr) return exitSignOn(name, RC_PROTOCOL_VIOLATION);
  C2CVerbWriter w(verb, VBLEN_diSignOnAuthEx, 0);
  w.bytes(diSignOnAuthEx_at::authMsgNode, nodeMsg, nodeLength);
  w.bytes(diSignOnAuthEx_at::authMsgUserid, userMsg, userLength);
  return exitSignOn(name, w.finish(VB_diSignOnAuthEx));
}

// First locates both messages inside the verb, then checks both lengths, then copies. No output is
// touched until both messages have been accepted.
int iccuUnpackSignOnAuthEx(const uint8_t* verb, uint8_t* nodeMsg, uint16_t* nodeLength,
                           uint8_t* userMsg, uint16_t* userLength) {
  const char* name = "iccuUnpackSignOnAuthEx";
  TRACE(TR_C2C, "=========> Entering %s()\n", name);
  if (verb == nullptr) return exitSignOn(name, RC_PROTOCOL_VIOLATION);
  C2CVerbReader r(verb);
  if (r.code() != VB_diSignOnAuthEx || !r.holds(VBLEN_diSignOnAuthEx))
    return exitSignOn(name, RC_PROTOCOL_VIOLATION);
  c2cDumpVerb(verb);
  const uint8_t* node = nullptr;
  const uint8_t* user = nullptr;
  uint16_t nLen = 0, uLen = 0;
  int rc = r.field(diSignOnAuthEx_at::authMsgNode, &node, &nLen);
  if (rc == RC_OK) rc = r.field(diSignOnAuthEx_at::authMsgUserid, &user, &uLen);
  // The buffer sizes are not passed in, so kC2CAuthMsgMax is the contract with the caller: 64
  // bytes are accepted, 65 refused. Testing both lengths here keeps the first message from being
  // copied when the second is too long.
  if (rc == RC_OK && (nLen > kC2CAuthMsgMax || uLen > kC2CAuthMsgMax)) {
    TRACE(TR_C2C, "%s(): authentication message of %u and %u bytes refused\n", name, nLen, uLen);
    rc = RC_PROTOCOL_VIOLATION;
  }
  if (rc != RC_OK) return exitSignOn(name, rc);
  // An empty message is skipped because memcpy must not be given a null pointer, even for zero
  // bytes. The buffer then keeps its old content, so callers must go by the returned length.
  if (nLen != 0) std::memcpy(nodeMsg, node, nLen);
  if (uLen != 0) std::memcpy(userMsg, user, uLen);
  *nodeLength = nLen;
  *userLength = uLen;
  return exitSignOn(name, RC_OK);
}

// All four fields lie in the fixed part, so once the length test passes nothing more can fail and
// the outputs are filled together.
int iccuUnpackAuthResultEx(const uint8_t* verb, qsDate* lastAccessNode, qsDate* lastAccessUserid,
                           uint8_t* resultCodeNode, uint8_t* resultCodeUserid) {
  const char* name = "iccuUnpackAuthResultEx";
  TRACE(TR_C2C, "=========> Entering %s()\n", name);
  if (verb == nullptr) return exitSignOn(name, RC_PROTOCOL_VIOLATION);
  C2CVerbReader r(verb);
  if (r.code() != VB_diAuthResultEx) return exitSignOn(name, RC_OK);
  if (!r.holds(VBLEN_diAuthResultEx)) return exitSignOn(name, RC_PROTOCOL_VIOLATION);
  c2cDumpVerb(verb);
  qsDateLoad(r.at(diAuthResultEx_at::lastAccessNode), lastAccessNode);
  qsDateLoad(r.at(diAuthResultEx_at::lastAccessUserid), lastAccessUserid);
  *resultCodeNode = r.u8(diAuthResultEx_at::resultCodeNode);
  *resultCodeUserid = r.u8(diAuthResultEx_at::resultCodeUserid);
  return exitSignOn(name, RC_OK);
}

int iccuPackPing(uint8_t* verb) {
  TRACE(TR_C2C, "%s Entering...\n", "iccuPackPing():");
  // packBare runs first as the argument, which puts the exit line after the verb has been built or
  // refused.
  return exitTxn("iccuPackPing", packBare(verb, VB_diPing, VBLEN_diPing, 1));
}

int iccuPackBeginTxn(uint8_t* verb) {
  TRACE(TR_C2C, "%s Entering...\n", "iccuPackBeginTxn():");
  // Only the code and the fixed length differ from iccuPackPing; a null buffer is refused inside
  // packBare.
  return exitTxn("iccuPackBeginTxn", packBare(verb, VB_diBeginTxn, VBLEN_diBeginTxn, 1));
}

int iccuPackDisconnect(uint8_t* verb) {
  TRACE(TR_C2C, "%s Entering...\n", "iccuPackDisconnect():");
  // Only builds the verb; the caller still has to send it and close the connection.
  return exitTxn("iccuPackDisconnect", packBare(verb, VB_diDisconnect, VBLEN_diDisconnect, 1));
}

int iccuPackEndTxn(uint8_t* verb, uint8_t vote, uint16_t reason) {
  TRACE(TR_C2C, "%s Entering...\n", "iccuPackEndTxn():");
  if (verb == nullptr) return exitTxn("iccuPackEndTxn", RC_PROTOCOL_VIOLATION);
  C2CVerbWriter w(verb, VBLEN_diEndTxn, 1);
  w.u8(diEndTxn_at::vote, vote);
  // A negative return code goes out as its low 16 bits: -50 is written as 65486, and
  // iccuUnpackEndTxn reads it back as -50.
  w.u16(diEndTxn_at::reason, reason);
  return exitTxn("iccuPackEndTxn", w.finish(VB_diEndTxn));
}

int iccuUnpackEndTxn(const uint8_t* verb, uint8_t* vote, int32_t* reason) {
  TRACE(TR_C2C, "%s Entering...\n", "iccuUnpackEndTxn():");
  // Prints the same line as exitTxn, with the parentheses in the argument and not in the format.
  // Each return goes through it so that the exit is traced.
  auto done = [](int rc) {
    TRACE(TR_C2C, "%s: Exiting, rc=<%d>...\n", "iccuUnpackEndTxn()", rc);
    return rc;
  };
  if (verb == nullptr) return done(RC_PROTOCOL_VIOLATION);
  C2CVerbReader r(verb);
  // Another verb in place of diEndTxn leaves *vote as it was. Commit is vote 0, so a caller must
  // not clear *vote beforehand and then take 0 as the peer's answer.
  if (r.code() != VB_diEndTxn) return done(RC_OK);
  if (!r.holds(VBLEN_diEndTxn)) return done(RC_PROTOCOL_VIOLATION);
  c2cDumpVerb(verb);
  *vote = r.u8(diEndTxn_at::vote);
  *reason = r.i16(diEndTxn_at::reason);
  return done(RC_OK);
}

// abortCode is passed on as it is, without a check of its value.
int iccuPackKillProcess(uint8_t* verb, uint16_t abortCode) {
  TRACE(TR_C2C, "%s Entering...\n", "iccuPackKillProcess():");
  if (verb == nullptr) return exitTxn("iccuPackKillProcess", RC_PROTOCOL_VIOLATION);
  C2CVerbWriter w(verb, VBLEN_diKillProcess, 1);
  w.u16(diKillProcess_at::abortCode, abortCode);
  return exitTxn("iccuPackKillProcess", w.finish(VB_diKillProcess));
}

// resp is expected to be kC2CRespContinue or kC2CRespStop; the value is not checked here.
int iccuPackResponse(uint8_t* verb, uint16_t resp) {
  TRACE(TR_C2C, "%s Entering...\n", "iccuPackResponse():");
  if (verb == nullptr) return exitTxn("iccuPackResponse", RC_PROTOCOL_VIOLATION);
  C2CVerbWriter w(verb, VBLEN_diResponse, 1);
  w.u16(diResponse_at::resp, resp);
  return exitTxn("iccuPackResponse", w.finish(VB_diResponse));
}

// Writes only the header in front of data already in place, so the file's bytes need no second
// copy. They must be in the buffer before the call, because the verb is dumped to the trace here.
int iccuPackExtData(uint8_t* verb, uint32_t dataBytes) {
  TRACE(TR_C2C, "%s(): Entering...\n", "iccuPackExtData");
  int rc = RC_OK;
  if (verb == nullptr) {
    rc = RC_PROTOCOL_VIOLATION;
  } else if (dataBytes > kC2CDataMax) {
    TRACE(TR_C2C, "iccuPackExtData(): %u data bytes are more than one Data verb carries\n",
          dataBytes);
    rc = RC_INVALID_PARM;
  } else {
    // The length in the header counts the header too: 1000 data bytes give 1004. The limit is
    // tested before this addition, so a huge dataBytes cannot wrap around to a small length. Zero
    // bytes are accepted and give a bare header.
    verbPutHeader(verb, VB_Data, dataBytes + VERB_BASIC_HEADER_LEN);
    c2cDumpVerb(verb);
  }
  TRACE(TR_EXIT, "Exit: function %s() rc=%d\n", "iccuPackExtData", rc);
  return rc;
}
