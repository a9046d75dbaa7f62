// Access-rule verbs (a node lets other nodes, and owners on them, restore
// or retrieve its files) and the three proxy-node verbs (a session signed
// on as one node begins and ends acting for a target node).
//
// Layouts (offsets from the first header byte, integers big-endian, bytes
// no field covers are zero; descriptors point into the data area behind
// the fixed part):
//   AuthDef             0xC1     25  4 u8 repository (10 archive, 11 backup),
//                                    5 desc node, 9 desc owner, 13 u32 fsId
//                                    (0 = every file space), 17 desc hl,
//                                    21 desc ll
//   AuthDefEnhanced     0xC8     44  4 u8 repository, 5 u8 version 1,
//                                    6 u16 codePage (0x7000 tagged UTF-8
//                                    names, else 0), 8 desc node, 12 desc
//                                    owner, 16 u32 fsId, 20 desc hl,
//                                    24 desc ll, 28..43 reserved
//   AuthDel             0x03      8  4 u32 ruleNum
//   AuthQry             0x04      4
//   AuthQryResp         0xC2     29  4 u32 ruleNum, 8 u8 repository, 9 desc
//                                    node, 13 desc owner, 17 u32 fsId,
//                                    21 desc hl, 25 desc ll
//   AuthQryRespEnhanced 0xC7     48  4 u8 version, 5 u32 ruleNum,
//                                    9 u8 repository, 10 desc node, 14 desc
//                                    owner, 18 u16 codePage, 20 u32 fsId,
//                                    24 desc hl, 28 desc ll, 32..47 reserved
//   ProxyNodeBegin      0x31100  31  12 u8 proxBegVer 1, 13 desc targetNode,
//                                    17 desc platform, 21 u16
//                                    serverAffinityID, 23..30 reserved
//   ProxyNodeEnd        0x31300  25  12 u8 proxEndVer 1, 13..24 reserved
//   ProxyNodeOpResp     0x31200  50  12 u8 verbVer, 13 u8 opType, 14 u16
//                                    opRc, 16 desc nodeName, 20 desc
//                                    platform, 24 compression, 25
//                                    encryption, 26 archDel, 27 backDel,
//                                    28 disasterBackDel, 29 u16
//                                    txnGroupLimit, 31 subfileBackup,
//                                    32 autofsrename, 33 u16 maxNumMP,
//                                    35 protocol, 36 desc eventVector,
//                                    40 u16 serverAffinityID, 42..49 reserved
// Node and owner names travel with their wildcards encoded, node names
// upper-cased; the path of a rule with the server's delimiter rules
// (verb_strings.h). Every descriptor of a reply is checked against the
// bytes received.
//
// The caller holds the session for the whole transaction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/rc.h"

struct Sess;

// The path part of a rule: what the rule verbs take of a file name (the
// file layer fills it from its fileSpec record).
constexpr size_t CU_RULE_NAME_CHARS = 4097;
struct cuRulePath {
  uint32_t fsID;
  qsChar hl[CU_RULE_NAME_CHARS];  // without a trailing delimiter
  qsChar ll[CU_RULE_NAME_CHARS];  // beginning with the delimiter
  qsChar dirDelim;
  int32_t unicodeNames;           // names travel as tagged UTF-8
  int32_t caseSensitive;          // the file system keeps case
  int32_t hasNames;               // 0: no path (hl and ll empty)
};

constexpr int FUNC_AUTH_DEF_ENHANCED = 19;
constexpr uint16_t CU_CODEPAGE_UTF8 = 0x7000;

// Defines one rule, in the enhanced form when the server has function 19.
// A rule for every file space (fsID 0) is then defined a second time in the
// plain form with the Unicode-name flag cleared (path->unicodeNames is
// changed). 0, the server's reason when it votes 2, or the code of the
// failing step.
int cuAuthDefEnhanced(Sess* sess, uint8_t repository, const qsChar* node, const qsChar* owner,
                      cuRulePath* path);
int cuAuthDef(const qsChar* owner, Sess* sess, uint8_t repository, const qsChar* node,
              const cuRulePath* path);
// Opens a transaction and asks for the rules; cuGetAuthQryResp reads them.
int cuAuthQry(Sess* sess);
// One rule: 0 with the outputs filled (node and owner of SESS_NAME_CHARS
// characters); 2 with node and owner emptied when the server has none; 121
// at the end of the list; 136 for another verb or a malformed one.
int cuGetAuthQryResp(Sess* sess, uint32_t* ruleNum, uint8_t* repository, qsChar* node,
                     qsChar* owner, cuRulePath* path);
// Deletes one rule in its own transaction.
int cuAuthDel(Sess* sess, uint32_t ruleNum);

// Null or empty targetNode sends an empty field. 0, 136 or the send's code.
int cuProxyNodeBegin(Sess* sess, const qsChar* targetNode);
int cuProxyNodeEnd(Sess* sess);
// The server's answer to either: 0 with the node's policy switches, the
// server platform and the affinity id stored in the session; 5701 + opRc
// when refused; 136 for another verb; 102 without memory for the event
// vector; or the receive or conversion code.
int cuProxyNodeOpResp(Sess* sess);
