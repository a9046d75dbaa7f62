// The client-to-client verbs of connecting, identifying, signing on and
// authenticating through a remote client agent, and of its transactions
// (layouts in c2c_verb_format.h):
//
//   to the client acceptor  diRequestConnection; back diRequestConnectionResp
//                           (the agent's port as text)
//   to the agent            diIdentify, diSignOn, diSignOnAuthEx, diPing,
//                           diBeginTxn, diEndTxn, diKillProcess, diResponse
//                           (the answer to the agent's diConfirm),
//                           diDisconnect, and Data (a file's bytes)
//   from the agent          diIdentifyResp (C2CAgentInfo), diSignOnResp,
//                           diSignOnAuthEx, diAuthResultEx, diEndTxn
//
// Every function takes the session's verb buffer first (C2CGetVerbBuffer:
// room for the longest verb). A builder writes the verb from byte 0 and
// returns; a parser reads the verb received into the buffer, whose header
// gives its length. None sends, receives, waits or keeps state; verbs of
// different sessions may be built and parsed on different threads at once.
//
// Parsers check the verb's code first; what they then read is bounded by
// the received verb and by the destination: a verb shorter than its fixed
// part, a field beyond the verb, or a text or message longer than its
// destination is refused with 113 (RC_PROTOCOL_VIOLATION) before anything is copied
// (outputs read before the fault may have been filled). A parser handed a
// verb of another kind answers 0 and leaves its outputs as they were,
// unless it says otherwise.
//
// Builders refuse with 119 a text of more than 8,192 characters, which no
// parser on the other side would take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "session/c2c/c2c_verb_codec.h"

// Capacities in characters, terminator included.
constexpr size_t kC2CNameChars = 65;
constexpr size_t kC2CTypeChars = 33;
constexpr size_t kC2CPlatformChars = 17;
constexpr size_t kC2CFuncMapLen = 16;
// The caller's buffers for the agent's authentication messages.
constexpr size_t kC2CAuthMsgMax = 64;
// diResponse answers.
constexpr uint16_t kC2CRespContinue = 1;
constexpr uint16_t kC2CRespStop = 2;
// diEndTxn votes.
constexpr uint8_t kC2CVoteCommit = 0;
constexpr uint8_t kC2CVoteAbort = 2;

// The remote agent as diIdentifyResp describes it. The caller clears it
// before the parse; authNodeName is not filled from the reply.
struct C2CAgentInfo {
  uint16_t verbVersion;
  uint8_t version;
  qsDate serverDateTime;
  qsChar serverName[kC2CNameChars];
  qsChar serverType[kC2CTypeChars];
  uint16_t serverVer, serverRel, serverLev, serverSubLev;
  qsChar agentPlatformName[kC2CPlatformChars];
  uint32_t agentPathMax, agentNameMax, agentVolNameMax, agentFSNameMax;
  uint8_t agentDirDelimiter, agentVolDelimiter, agentNDSDelimiter, agentServerDelimiter;
  int32_t casePreserving, caseInsensitive, useDriveLetters, useFsName;
  uint8_t agentFuncMap[kC2CFuncMapLen];
  uint8_t funcMap[kC2CFuncMapLen];
  uint8_t anyMatchChar, exactMatchChar;
  uint16_t agentCharSet, serverCharSet;
  qsChar owner[kC2CNameChars];
  qsChar machineName[kC2CNameChars];
  qsChar authNodeName[kC2CNameChars];
  int32_t authentication;
  uint16_t resultCode;
  qsChar win32ComputerName[kC2CNameChars];
  qsChar win32UserName[kC2CNameChars];
  int32_t win32LocalSystemAcct, isClusterEnabled, bClusterDisksOnly, isWin2000;
  uint8_t isSupported[4];
  int32_t isDotNET;
  uint8_t proxyState;
  int32_t isLocalBackupset;
  qsChar SAName[kC2CNameChars];
  qsChar SAType[kC2CTypeChars];
  uint16_t SAVer, SARel, SALev, SASubLev;
  int32_t isLanFreeMode;
  uint8_t agentBuild, agentMod;
};

int iccuPackConnectionRequest(uint8_t* verb);
// *resultCode from the reply; connectionData (connectionDataChars with the
// terminator) only when that code is 0. 136 when the verb is not
// diRequestConnectionResp; 113 (malformed); else 0.
int iccuUnpackConnectionResp(const uint8_t* verb, uint16_t* resultCode, qsChar* connectionData,
                             size_t connectionDataChars);

// Both texts are sent whole (null or empty: length 0).
int iccuPackIdentify(uint8_t* verb, const qsChar* nodeName, const qsChar* multiNodeName);
// Fills *info only from a diIdentifyResp; 0, or 113 (malformed: the record
// is then left as it was).
int iccuUnPackIdentifyResp(const uint8_t* verb, C2CAgentInfo* info);

// 113 without a buffer.
int iccuPackSignOn(uint8_t* verb, const qsChar* identity);
// platform holds platformChars characters with the terminator. 113 without
// a buffer or malformed; else 0, the outputs filled only from diSignOnResp.
int iccuUnpackSignResp(const uint8_t* verb, qsChar* platform, size_t platformChars,
                       uint16_t* resultCode, uint8_t* regMethod, uint8_t* compression,
                       uint8_t* encryption, uint8_t* archDel, uint8_t* backDel,
                       uint8_t* disasterBackDel, uint16_t* authorityLevel, int32_t* isUnicode);

// The node message first in the data area, the user-id message after it.
int iccuPackSignOnAuthEx(uint8_t* verb, const uint8_t* nodeMsg, uint16_t nodeLength,
                         const uint8_t* userMsg, uint16_t userLength);
// The buffers hold kC2CAuthMsgMax bytes each. 113 without a buffer, for
// another verb, or for a message longer than its buffer; else 0.
int iccuUnpackSignOnAuthEx(const uint8_t* verb, uint8_t* nodeMsg, uint16_t* nodeLength,
                           uint8_t* userMsg, uint16_t* userLength);
// 113 without a buffer or malformed; else 0, filled only from diAuthResultEx.
int iccuUnpackAuthResultEx(const uint8_t* verb, qsDate* lastAccessNode, qsDate* lastAccessUserid,
                           uint8_t* resultCodeNode, uint8_t* resultCodeUserid);

int iccuPackPing(uint8_t* verb);
int iccuPackBeginTxn(uint8_t* verb);
int iccuPackDisconnect(uint8_t* verb);
// Vote 2 aborts the transaction with reason as the return code.
int iccuPackEndTxn(uint8_t* verb, uint8_t vote, uint16_t reason);
// *reason is the 16-bit wire value taken as a signed code (a negative
// return code sent as its low 16 bits comes back as itself). 113 without a
// buffer or malformed; else 0, filled only from diEndTxn.
int iccuUnpackEndTxn(const uint8_t* verb, uint8_t* vote, int32_t* reason);
int iccuPackKillProcess(uint8_t* verb, uint16_t abortCode);
int iccuPackResponse(uint8_t* verb, uint16_t resp);
// Writes the header of a Data verb whose dataBytes bytes the caller has put
// at byte 4. 113 without a buffer; 109 for more than kC2CDataMax bytes.
int iccuPackExtData(uint8_t* verb, uint32_t dataBytes);
