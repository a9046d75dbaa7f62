// Field offsets of the verbs the sign-on, authentication and session-control
// members of the codec read and write (offsets from the verb's first byte;
// numbers big-endian; "desc" a 4-byte descriptor: 16-bit offset from the
// data area, 16-bit length). Codes and fixed lengths are VB_<name> and
// VBLEN_<name> of the verb catalogue; the data area starts at the fixed
// length.
//
//   Identify          0x1D      4
//   IdentifyResp      0x1E     45  4 version, 5 charSet, 6 date serverDateTime,
//                                  13 desc serverName, 17 desc serverType,
//                                  21/23/25/27 u16 ver/rel/lev/subLev, 29 funcMap[16]
//   SAIdentifyResp    0xBB     45  as IdentifyResp
//   SignOn            0x1A     42  4 version, 5 desc platform, 9 sessType, 10 idType,
//                                  11 desc id, 15 desc owner, 19 matchMethod,
//                                  20 desc language, 24 anyMatchChar, 25 exactMatchChar,
//                                  26 funcMap[16]
//   SignOnResp        0x1C     18  4 desc platform, 8 resultCode, 9 regMethod,
//                                  10 compression, 11 encryption, 12 archDel,
//                                  13 backDel, 14 disasterBackDel, 15 authentication,
//                                  16 u16 txnGroupLimit
//   SignOnEnhanced    0x1B     33  4/6/8/10 u16 clnt levels, 12 desc clntOSLevel,
//                                  16 applType, 17 desc userid, 21 u16 reqUseridAuths,
//                                  23 u16 serverAffinityID
//   SignOnEnhanced2   0x2A     41  4 u16 version, 6 u16 dataOffset, 8/10/12/14 levels,
//                                  16 desc clntOSLevel, 20 applType, 21 desc userid,
//                                  25 u16 reqUseridAuths, 27 u16 serverAffinityID,
//                                  29 desc tcpipName, 33 desc tcpipAddr, 37 desc guid
//   SignOnEResp       0x1F     29  4 resultCode, 5 desc eventVector, 9 u32 commTimeout,
//                                  13 u16 useridAuths, 15 u16 serverAffinityID,
//                                  17 subfileBackup, 18 autofsrename, 19 protocol,
//                                  20 u16 maxNumMP
//   SignOnAuth        0x16      8  4 desc authMsg
//   SignOnAuthEx      0x3A     32  4 desc authMsgNode, 8 desc authMsgUserid
//   AuthResult        0x11     12  4 date lastAccess, 11 resultCode
//   AuthResultEx      0x3B     44  4 date lastAccessNode, 11 date lastAccessUserid,
//                                  18 resultCodeNode, 19 resultCodeUserid,
//                                  20 desc remoteClientSessKey
//   SignOnAsAdmin     0x27     20  4 desc adminName, 8 desc adminToken
//   SignOnAsAdminResp 0x28     16  4 u16 authority, 6 authentication, 7 resultCode
//   AdmCmd            0xF0     10  4 desc command, 8 impliedCommit, 9 confirmation
//   AdmCmdResp        0xF1      4  then 4 form; form 1: 5 u16 characters, 7 text, 0;
//                                  form 0xFF: 5 u16 number, 7 u32 0
//   SignOff           0x14      4
//   SignOffEnhanced   0x10      6  4 version, 5 signOffType
//   Ping              0x18      4
//   Confirm           0x09      4
//   ConfirmResp       0x0A      5  4 resp
//   ConfirmRespNum    0x56      7  4 resp, 5 u16 nextConfirm
//   PSQry             0xA0      8  4 desc node
//   PSQryResp         0xA1      8  4 desc psData
//   PSQryEnhanced     0x9100   37  12 version, 13 desc node, 17 desc ssName
//   ProxyNodeQry      0x31400  26  12 proxQryVer, 13 qryType, 14 desc targetNode
//   ProxyNodeQryResp  0x31500  48  12 proxQryRVer, 13 u16 opRc, 15/19/23/27 desc
//                                  authTargetNode/peerTargetNode/hlAddress/llAddress,
//                                  31 addrType
//   ProxyNodeBegin    0x31100  31  12 proxBegVer, 13 desc targetNode, 17 desc platform,
//                                  21 u16 serverAffinityID
//   ProxyNodeOpResp   0x31200  50  12 verbVer, 13 opType, 14 u16 opRc, 16 desc nodeName,
//                                  20 desc platform, 24 compression, 25 encryption,
//                                  26 archDel, 27 backDel, 28 disasterBackDel,
//                                  29 u16 txnGroupLimit, 31 subfileBackup, 32 autofsrename,
//                                  33 u16 maxNumMP, 35 protocol, 36 desc eventVector,
//                                  40 u16 serverAffinityID
//   RegisterCad       0x31600  38  12 registerCadVer, 13 desc hlAddress, 17 desc llAddress,
//                                  21 addrType
//   RegisterCadResp   0x31700  33  12 regCadRespVer, 13 u32 opRC
//   BeginTxn          0x12      4
//   BeginTxnEnhanced  0xC4     20  4 u32 txnBytesHi, 8 u32 txnBytesLo, 12 txnFilesOnly
//   EndTxn            0x13      6  4 vote, 5 abortReasonCode
//   EndTxnEnhanced    0x3C     28  4 vote, 5 u16 abortReasonCode, 7 deferredVote,
//                                  8 u16 deferredAbortReasonCode, 10 u16 txnTune,
//                                  12 u16 version, 14 u32 grpLeaderHi, 18 u32 grpLeaderLo
#pragma once

#include <cstddef>
#include <cstdint>

// The areas the builders clear before they write (beyond some fixed parts).
constexpr uint32_t VS_SIGNON_CLEAR_LEN = 442;
constexpr uint32_t VS_SIGNONAUTH_CLEAR_LEN = 72;
constexpr uint32_t VS_SIGNONAUTHEX_CLEAR_LEN = 160;
constexpr uint32_t VS_SIGNONENH_CLEAR_LEN = 117;
constexpr uint32_t VS_PROXYQRYRESP_CLEAR_LEN = 272;

// Texts are cut to these many characters before they are converted.
constexpr size_t VS_SIGNON_TEXT_CHARS = 441;
constexpr size_t VS_SIGNONENH_TEXT_CHARS = 116;
constexpr size_t VS_PROXY_TEXT_CHARS = 110;
constexpr size_t VS_PROXYQRY_TEXT_CHARS = 271;
constexpr size_t VS_LONG_TEXT_CHARS = 8192;
constexpr size_t VS_ADMCMD_TEXT_CHARS = 65527;

// The saved IdentifyResp of a server or storage agent.
constexpr size_t VS_IDENTIFY_IMAGE_LEN = 141;
// An administrative command's bytes (and its deciphered form), terminator
// included.
constexpr size_t VS_ADMCMD_BUFFER_LEN = 8192;
// The CRC verb's code: a receiver skips one before the verb it expects.
constexpr uint32_t VS_CRC_CODE = 0x30000;
