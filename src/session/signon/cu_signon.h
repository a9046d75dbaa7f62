// Sign-on and session-level verbs: Identify and its replies, SignOn and its
// two enhanced forms with their replies, the authentication message verbs
// and results, Ping, TimeQry, the scheduler's ping check, the client
// information a storage agent asks for, the agent's statistics, the
// management-class setting of a LAN-free transaction and NewClientSession.
//
// Builders fill the session's send buffer (sessGetBuffer) and send it with
// sessSendVerb; parsers take the next verb with sessRecvVerb, check its code
// and every descriptor against the bytes received, and store what it
// carries in session attributes or out-parameters. They keep no state and
// know nothing of session states: the session layer drives the order.
//
// Layouts (offsets from the first header byte; integers big-endian; dates
// the 7-byte qsDate; variable fields through 4-byte descriptors into the
// data area after the fixed part, appended in the order listed):
//   Identify         0x1D   4
//   IdentifyResp     0x1E  45  4 u8 version, 5 u8 charSet, 6 date
//   SAIdentifyResp   0xBB  45    serverDateTime, 13 desc serverName (<= 64),
//                                17 desc serverType (<= 32), 21/23/25/27
//                                u16 ver/rel/lev/sublev, 29 funcMap[16]
//   SignOn           0x1A  42  4 u8 version (0x67 administrator, else 0x66),
//                              5 desc platform, 9 u8 sessType, 10 u8 idType,
//                              11 desc id, 15 desc owner, 19 u8 matchMethod,
//                              20 desc language, 24 u8 anyMatchChar,
//                              25 u8 exactMatchChar, 26 funcMap[16]
//   SignOnEnhanced   0x1B  33  4/6/8/10 u16 clntVersion/Release/Level/SubLevel,
//                              12 desc clntOSLevel, 16 u8 applType,
//                              17 desc userid, 21 u16 reqUseridAuths,
//                              23 u16 serverAffinityID
//   SignOnEnhanced2  0x2A  41  4 u16 version 1, 6 u16 dataOffset 41, then the
//                              fields above at +4, 29 desc tcpipName,
//                              33 desc tcpipAddr, 37 desc guid
//   SignOnEResp      0x1F  29  4 u8 resultCode, 5 desc eventVector (<= 313),
//                              9 u32 commTimeout, 13 u16 useridAuths,
//                              15 u16 serverAffinityID, 17 u8 subfileBackup,
//                              18 u8 autofsrename, 19 u8 protocol, 20 u16 maxNumMP
//   SignOnResp       0x1C  18  4 desc platform (<= 16), 8 u8 resultCode,
//                              9..15 regMethod compression encryption archDel
//                              backDel disasterBackDel authentication,
//                              16 u16 txnGroupLimit
//   SignOnAuth       0x16   8  4 desc authMsg
//   SignOnAuthEx     0x3A  32  4 desc authMsgNode, 8 desc authMsgUserid (<= 64)
//   AuthResult       0x11  12  4 date lastAccess, 11 u8 resultCode
//   AuthResultEx     0x3B  44  4 date lastAccessNode, 11 date lastAccessUserid,
//                              18 u8 resultCodeNode, 19 u8 resultCodeUserid,
//                              20 desc remoteClientSessKey (<= 16)
//   Ping             0x18   4
//   TimeQry          0xB6   4;  TimeQryResp 0xB7 18: 4 date serverDate, 11 date gmtDate
//   CSSchedPing      0x26   8  4 desc nodeName (< 65)
//   GetClientInfoResp 0x10003 37  12 u8 version 2, 13 desc verifier,
//                              17 desc lanFreeOptionsStruct (9,306 bytes)
//   GetStats         0x10004 33  12 u8 version 1
//   GetStatsResp     0x10005 81  12 u8 version, 13..44 four u64 as Hi/Lo pairs
//   VsTxnMcSetting   0x10006 41  12 u32 copyGroup, 16 u32 mgmtClass, 20 u8 txnType
//   NewClientSession 0xA5   4
// Texts travel in the code-page form (never tagged UTF-8), wildcards not
// encoded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nls/dates.h"
#include "common/util/rc.h"
#include "session/verbs/lanfree_format.h"

struct Sess;

// Server functions tested here.
enum : int {
  FUNC_SIGNON_ENHANCED = 6,
  FUNC_SIGNON_USERID = 10,
  FUNC_SIGNON_UTF8 = 19,
  FUNC_SIGNON_51 = 23,
  FUNC_SIGNON_FORCE_RENAME = 25,
  FUNC_SIGNON_ENHANCED2 = 26,
  FUNC_SIGNON_AES = 34,
};

// Sizes.
constexpr size_t kLanFreeOptionsLen = lanfreefmt::kOptionsLen;
constexpr size_t kAuthMsgMax = 64;
constexpr size_t kSessKeyMax = 16;
constexpr size_t kEventVectorMax = 313;

int cuIdentify(Sess* sess);
// Answers a storage agent's GetClientInfo and takes its SAIdentifyResp when
// they come first. 0, 136, or the receive's code.
int cuIdentifyResp(Sess* sess);
int cuSignOn(Sess* sess);
// SignOnEnhanced2 to a server with function 26, else SignOnEnhanced.
int cuSignOnEhanched(Sess* sess);
int cuSignOnEhanchedPrev(Sess* sess);
// 0, or 50 + the server's result code; 136 for another verb.
int cuSignOnEResp(Sess* sess);
int cuSignOnResp(Sess* sess);
int cuSignOnAuth(Sess* sess, const uint8_t* msg, uint16_t length);
int cuSignOnAuthEx(Sess* sess, const uint8_t* nodeMsg, uint16_t nodeLength,
                   const uint8_t* userMsg, uint16_t userLength);
// The buffers hold kAuthMsgMax bytes each.
int cuGetSignOnAuthEx(Sess* sess, uint8_t* nodeMsg, uint16_t* nodeLength, uint8_t* userMsg,
                      uint16_t* userLength);
int cuGetAuthResult(Sess* sess, qsDate* lastAccess);
// key (kSessKeyMax bytes) and keyLength may be null.
int cuGetAuthResultEx(Sess* sess, int* nodeResult, int* userResult, qsDate* nodeAccess,
                      qsDate* userAccess, uint8_t* key, uint16_t* keyLength);
// Either result verb, for a peer whose choice depends on what it was told
// (the virtual server of a local backup set answers AuthResultEx only to a
// user id equal to the node): *extended says which came. The plain one's
// code as cuGetAuthResult answers it, its date in *nodeAccess.
int cuGetAuthResultEither(Sess* sess, bool* extended, int* nodeResult, int* userResult, qsDate* nodeAccess,
                          qsDate* userAccess);
// -72 without a buffer; 136 when the reply is not Ping.
int cuPing(Sess* sess);
int cuTimeQryResp(Sess* sess, qsDate* serverDate, qsDate* gmtDate);
// 307 unless the verb is a CSSchedPing naming this node.
int cuProcessSchedPing(Sess* sess, const uint8_t* verb);
// The client's information for a storage agent (see cu_signon.cpp for what
// is and is not sent).
int cuSendClientInfo(Sess* sess);
int cuSendGetClientInfoResp(Sess* sess, const char* password, const uint8_t* record);
int cuGetStats(Sess* sess);
int cuGetStatsResp(Sess* sess, uint64_t* bytesSent, uint64_t* bytesRecv, uint64_t* dataSent,
                   uint64_t* dataRecv);
int cuVsTxnMcSetting(Sess* sess, uint32_t mgmtClass, uint32_t copyGroup, int archive);
int cuGetNewClientSession(Sess* sess);
// The password (verifier) update in its own transaction. 113 for a password
// of 0 or more than 64 bytes, before anything is sent.
int cuVerUpd(Sess* sess, char* newPassword);
int cuVerUpdEx(Sess* sess, char* newPassword, int sendOld);

// The application type of the enhanced sign-on for a client type.
uint8_t cuApplType(int clientType);
