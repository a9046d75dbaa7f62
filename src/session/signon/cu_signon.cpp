// The sign-on and session-level verbs.
#include "session/signon/cu_signon.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/core/comm_obj.h"
#include "comm/methods/tcp_method.h"
#include "common/nls/msg_numbers.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "options/opt_struct.h"
#include "platform/sys_info.h"
#include "session/verbs/cu_txn.h"
#include "session/verbs/lanfree_format.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/signon/sc_auth.h"
#include "session/core/session_services.h"
#include "session/wire/verb_builder.h"
#include "session/core/verb_exchange.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"
#include "session/wire/wire_convert.h"
#include "trace/verb_codes.h"

namespace {

// cuSignOn puts one of these two in byte 4 of the SignOn verb: 0x67 when the session's id type is
// 1, 0x66 for any other id type.
constexpr uint8_t kSignOnVersionAdmin = 0x67;
constexpr uint8_t kSignOnVersionNode = 0x66;
// Sent as four 16-bit numbers in the enhanced sign-on, so this client reports itself there as
// 6.1.5.0.
constexpr uint16_t kClientVersion = 6, kClientRelease = 1, kClientLevel = 5, kClientSubLevel = 0;
constexpr uint16_t kUseridAuthsRequested = 14;
// Stands in for the server's answer when it does not know user ids at sign-on, or when the
// session's user-id kind is 1.
constexpr uint16_t kDefaultUseridAuths = 2;
constexpr uint8_t kDefaultAutoFsRename = 2;
// Used when the server lacks FUNC_SIGNON_51, because its reply is then not read for a limit.
constexpr uint16_t kDefaultMaxNumMP = 999;
// Limits in bytes on the received fields, checked before conversion. They are separate from the
// sizes of the wide-character buffers that take the result.
constexpr size_t kServerNameMax = 64, kServerTypeMax = 32, kPlatformMax = 16;
constexpr size_t kSchedNodeNameLimit = 65;  // names of this length or more are refused
constexpr size_t kGuidLen = 16;
const char16_t kNasPlatform[] = u"QLNNAS";

// A received variable field converted to wide text of destChars
// characters; the field's byte count is checked against max first.
int readText(Sess* sess, uint8_t* verb, uint32_t fixedLength, uint32_t descOffset, size_t max,
             int kind, qsChar* dest, size_t destChars, const char* parser) {
  // The field pointer leads into the verb itself. No text is copied until the descriptor has
  // passed the check against the verb's length and max.
  const uint8_t* field = nullptr;
  uint16_t len = 0;
  int rc = cuGetCheckedField(verb, verbLength(verb), fixedLength, descOffset,
                             static_cast<uint32_t>(max), &field, &len, parser);
  if (rc != RC_OK) return rc;
  rc = cuExtractSessStringField(kind, dest, destChars, const_cast<uint8_t*>(field), len, sess, 0,
                                sessGetClientType(sess));
  if (rc == RC_UNEXPECTED_VERB) TRACE(TR_VERBINFO, "%s: Invalid field(s) in a verb\n", parser);
  return rc;
}

// Hands back a pointer into the verb, not a copy, so the bytes must be used or copied before the
// session buffer is filled again. No character conversion takes place.
int readBytes(uint8_t* verb, uint32_t fixedLength, uint32_t descOffset, size_t max,
              const uint8_t** field, uint16_t* len, const char* parser) {
  return cuGetCheckedField(verb, verbLength(verb), fixedLength, descOffset,
                           static_cast<uint32_t>(max), field, len, parser);
}

// Dates travel as raw bytes in the layout of qsDate, so they need no byte swapping. Each takes 7
// bytes, which is why a date at offset 4 is followed by the next field at 11.
void getDate(const uint8_t* at, qsDate* out) { std::memcpy(out, at, kQsDateBytes); }

// A null first text equals nothing, so a session without a platform is not taken for the NAS
// platform.
bool sameText(const qsChar* a, const char16_t* b) {
  return a != nullptr && std::u16string(a) == std::u16string(b);
}

// The send's own rc goes back unchanged. msgNum only selects the message logged on failure, so
// each caller can name the step that failed.
int sendLogged(Sess* sess, uint8_t* verb, int msgNum) {
  const int rc = sessSendVerb(sess, verb);
  if (rc != RC_OK) trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, msgNum, rc);
  return rc;
}

int recvLogged(Sess* sess, uint8_t** verb, int msgNum) {
  const int rc = sessRecvVerb(sess, verb);
  if (rc != RC_OK) trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, msgNum, rc);
  return rc;
}

// Logs the code of the verb that did arrive and gives the one rc used for it, so that callers can
// return the call directly.
int unexpected(uint8_t* verb, int msgNum) {
  trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, msgNum, static_cast<int>(verbCode(verb)));
  return RC_UNEXPECTED_VERB;
}

// The length is a minimum, so a longer verb with variable data passes. Callers rely on this test
// before they read fixed offsets: a shorter verb would leave them reading bytes that were not
// received.
bool isVerb(const uint8_t* v, uint32_t code, uint32_t fixedLength) {
  return verbCode(v) == code && verbLength(v) >= fixedLength;
}

// The identity fields of IdentifyResp and SAIdentifyResp.
struct Identity {
  // These come from bytes 4 and 5 of the reply. The character set is that of the sender, server or
  // agent.
  uint8_t version, charSet;
  qsDate date;
  qsChar name[SESS_NAME_CHARS];
  qsChar type[SESS_SERVER_TYPE_CHARS];
  uint16_t level[4];
  uint8_t funcMap[SESS_FUNC_MAP_LEN];
};

// Serves both identify replies, which share these offsets: the date at 6 to 12, the name and type
// descriptors at 13 and 17, four 16-bit levels at 21 to 28 and the function map from 29. The texts
// are converted in the session's current character set, so the caller must set that first.
int readIdentity(Sess* sess, uint8_t* v, Identity* id) {
  id->version = v[4];
  id->charSet = v[5];
  getDate(v + 6, &id->date);
  int rc = readText(sess, v, VBLEN_IdentifyResp, 13, kServerNameMax, FK_NODE, id->name,
                    SESS_NAME_CHARS, "cuIdentifyResp");
  if (rc == RC_OK) {
    rc = readText(sess, v, VBLEN_IdentifyResp, 17, kServerTypeMax, FK_NODE, id->type,
                  SESS_SERVER_TYPE_CHARS, "cuIdentifyResp");
  }
  // A failure in either text becomes RC_UNEXPECTED_VERB, whatever the conversion returned. The
  // caller stores nothing from a half-filled Identity.
  if (rc != RC_OK) return RC_UNEXPECTED_VERB;
  for (int i = 0; i < 4; ++i) id->level[i] = getU16BE(v + 21 + 2 * i);
  std::memcpy(id->funcMap, v + 29, SESS_FUNC_MAP_LEN);
  return RC_OK;
}

// The character set the agent's texts are read in: ASCII unless it is
// already one of the two.
uint8_t readableCharSet(uint8_t cs) {
  // A value that is neither ASCII nor EBCDIC, such as one not yet set by a server, falls back to
  // ASCII so that texts can be converted before the server's reply has come.
  return cs == CS_ASCII || cs == EBCDIC ? cs : static_cast<uint8_t>(CS_ASCII);
}

// Builds both forms of the enhanced sign-on. The second form puts two extra 16-bit fields at 4 and
// 6, which moves the common fields up by 4, and adds computer name, address and GUID behind them.
int signOnEnhancedCommon(Sess* sess, bool second) {
  uint8_t* buf = sessGetBuffer(sess);
  if (buf == nullptr) return RC_UNEXPECTED_VERB;
  const uint32_t fixed = second ? VBLEN_SignOnEnhanced2 : VBLEN_SignOnEnhanced;
  // With the shift, the client version sits at 4 in the first form and at 8 in the second. The
  // last common field, the affinity id, ends at byte 24 or 28, so the second form's own
  // descriptors begin at 29.
  const uint32_t at = second ? 4 : 0;  // the shift of the common fields
  VerbBuilder b(buf, fixed, sess);
  uint8_t* v = b.fixed();
  if (second) {
    putU16BE(v + 4, 1);
    putU16BE(v + 6, VBLEN_SignOnEnhanced2);
  }
  putU16BE(v + at + 4, kClientVersion);
  putU16BE(v + at + 6, kClientRelease);
  putU16BE(v + at + 8, kClientLevel);
  putU16BE(v + at + 10, kClientSubLevel);
  psSysInfo* si = psGetSysInfo();
  char os[32];
  // The minor number is padded to two digits: major 6 with minor 1 gives "6.01".
  std::snprintf(os, sizeof os, "%d.%02d", si->wMajor, si->wMinor);
  const std::u16string osLevel(os, os + std::strlen(os));
  int rc = b.text(at + 12, FK_NODE, osLevel.c_str());
  const uint8_t appl = cuApplType(sessGetClientType(sess));
  v[at + 16] = appl;
  // The user id goes out only if it was requested, the server's map has FUNC_SIGNON_USERID and the
  // kind is not 1. cuSignOnEResp treats kind 1 the same way and then ignores the server's
  // authorities.
  const bool sendUserid = sessGetUint32(sess, sessAttrId::useridRequested) == 1 &&
                          sessTestFuncMap(sess, FUNC_SIGNON_USERID) &&
                          sessGetUint8(sess, sessAttrId::useridKind) != 1;
  if (rc == RC_OK && sendUserid) {
    rc = b.text(at + 17, FK_NODE, cuAsciiUpperCopy(sessGetString(sess, sessAttrId::userid)).c_str());
    putU16BE(v + at + 21, kUseridAuthsRequested);
  }
  // 0 while the session has no affinity id. Once cuSignOnEResp has stored one, later sign-ons on
  // this session send it back.
  putU16BE(v + at + 23, sessGetUint16(sess, sessAttrId::serverAffinityID));
  // The identifying fields of the second form are left out for the NAS platform, so its computer
  // name, address and GUID descriptors carry nothing.
  if (rc == RC_OK && second && !sameText(sessGetString(sess, sessAttrId::platform), kNasPlatform)) {
    rc = b.text(29, FK_KINDS - 1, si->szComputerName);
    const uint16_t method = sessGetUint16(sess, sessAttrId::commMethod);
    // Only a TCP/IP connection has an address to report. If it cannot be obtained, the field is
    // left out and the sign-on still goes ahead.
    if (rc == RC_OK && (method == COMM_METHOD_TCPIP || method == COMM_METHOD_TCPIP6) &&
        sess->commObj != nullptr) {
      qsChar addr[kTcpValueChars] = {};
      if (psTcpGetAddressString(sess->commObj, addr) == 0) rc = b.text(33, FK_KINDS - 1, addr);
    }
    bool anyGuid = false;
    // A GUID of 16 zero bytes counts as not set and is not sent.
    for (size_t i = 0; i < kGuidLen; ++i) anyGuid = anyGuid || si->guid[i] != 0;
    if (rc == RC_OK && anyGuid) rc = b.raw(37, si->guid, kGuidLen);
  }
  // One field that did not fit or convert stops the whole verb, so the server does not get a
  // partly filled sign-on.
  if (rc != RC_OK) return rc;
  TRACE(TR_VERBINFO, "SignOnEnhanced: client %u.%u.%u.%u, OS level %s, application type %u\n",
        kClientVersion, kClientRelease, kClientLevel, kClientSubLevel, os, appl);
  b.finish(second ? VB_SignOnEnhanced2 : VB_SignOnEnhanced);
  return sendLogged(sess, buf, MSG_SIGNON_SEND_FAILED);
}

// 0, 19 accepted as success, or 50 + code.
int signOnResult(Sess* sess, uint8_t code) {
  if (code == 0) return RC_OK;
  // Code 19 passes only on a session that is not a child, and resultCode19 keeps the fact for
  // later. On a child session the same code ends as 50 + 19 = 69.
  if (code == 19 && sessGetUint32(sess, sessAttrId::childSession) == 0) {
    sessSetUint32(sess, sessAttrId::resultCode19, 1);
    return RC_OK;
  }
  if (TR_ON(TR_SESSION)) trNlPrintf(__FILE__, __LINE__, MSG_SIGNON_RESULT, code);
  return RC_SIGNON_RESULT_BASE + code;
}

// Codes without a case of their own, 0 included, count as failure. The user codes need their own
// table because 4 means an expired password here and an expired user id there.
int mapNodeResult(uint8_t code) {
  switch (code) {
    case 1: return RC_OK;
    case 3: return RC_AUTH_REJECTED;
    case 4: return RC_AUTH_PASSWORD_EXPIRED;
    default: return RC_AUTH_FAILURE;
  }
}

// Differs from the node's table in code 4 and in knowing 24 (locked) and 25 (unknown). A node
// reply with 24 or 25 would be a plain failure.
int mapUserResult(uint8_t code) {
  switch (code) {
    case 1: return RC_OK;
    case 3: return RC_AUTH_REJECTED;
    case 4: return RC_AUTH_USERID_EXPIRED;
    case 24: return RC_AUTH_USERID_LOCKED;
    case 25: return RC_AUTH_USERID_UNKNOWN;
    default: return RC_AUTH_FAILURE;
  }
}

// Little-endian record writers of the client-information record.
void putWide(uint8_t* rec, size_t offset, size_t chars, const qsChar* text) {
  // Stops one short of chars, so the last 16-bit unit stays untouched: a field of 9 characters
  // takes at most 8. The terminator is not written, which makes a zeroed record a precondition. A
  // null text leaves the field as it is.
  for (size_t i = 0; text != nullptr && i + 1 < chars && text[i] != 0; ++i) {
    putU16LE(rec + offset + 2 * i, text[i]);
  }
}

}  // namespace

// The application type byte of the enhanced sign-on: 3 for the API client, 2 for space management,
// 1 for every other client type.
uint8_t cuApplType(int clientType) {
  if (clientType == ctCLAPI) return 3;
  if (clientType == ctCLSpaceMGT) return 2;
  return 1;
}

// Sends a verb that is only a header. The answer is read by cuIdentifyResp, which must run before
// sign-on because it stores the character set and function map that the sign-on verbs depend on.
int cuIdentify(Sess* sess) {
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  verbPutHeader(v, VB_Identify, VBLEN_Identify);
  return sendLogged(sess, v, MSG_IDENTIFY_SEND_FAILED);
}

// Takes up to three verbs in a fixed order: an optional GetClientInfo, which is answered at once,
// an optional SAIdentifyResp from a storage agent, and the server's IdentifyResp, which is
// required. Agent and server data go to separate session attributes.
int cuIdentifyResp(Sess* sess) {
  uint8_t* v = nullptr;
  int rc = recvLogged(sess, &v, MSG_IDENTIFY_RECV_FAILED);
  if (rc != RC_OK) return rc;
  if (verbCode(v) == VB_GetClientInfo) {
    const uint8_t saved = sessGetUint8(sess, sessAttrId::charSet);
    // No server has set the character set yet, so a readable one is put in for the answer. The
    // saved value goes back before rc is looked at, so that a failed send does not leave the
    // substitute behind.
    sessSetUint8(sess, sessAttrId::charSet, readableCharSet(saved));
    rc = cuSendClientInfo(sess);
    sessSetUint8(sess, sessAttrId::charSet, saved);
    if (rc != RC_OK) return rc;
    rc = recvLogged(sess, &v, MSG_IDENTIFY_RECV_FAILED);
    if (rc != RC_OK) return rc;
  }
  if (isVerb(v, VB_SAIdentifyResp, VBLEN_SAIdentifyResp)) {
    Identity agent{};
    const uint8_t saved = sessGetUint8(sess, sessAttrId::charSet);
    // The agent's name and type are read under the same temporary set. The agent's own character
    // set is kept in agentCharSet and does not replace the session's.
    sessSetUint8(sess, sessAttrId::charSet, readableCharSet(saved));
    rc = readIdentity(sess, v, &agent);
    sessSetUint8(sess, sessAttrId::charSet, saved);
    if (rc != RC_OK) return rc;
    sessSetUint8(sess, sessAttrId::agentVersion, agent.version);
    sessSetUint8(sess, sessAttrId::agentCharSet, agent.charSet);
    sessSetDate(sess, sessAttrId::agentDateTime, &agent.date);
    sessSetString(sess, sessAttrId::agentName, agent.name);
    sessSetString(sess, sessAttrId::agentType, agent.type);
    sessSetAgentLevel(sess, agent.level[0], agent.level[1], agent.level[2], agent.level[3]);
    sessSetAgentFuncMap(sess, agent.funcMap);
    // The agent's reply stands in front of the server's, so one more receive is needed to reach
    // IdentifyResp.
    rc = recvLogged(sess, &v, MSG_IDENTIFY_RECV_FAILED);
    if (rc != RC_OK) return rc;
  }
  if (!isVerb(v, VB_IdentifyResp, VBLEN_IdentifyResp)) return unexpected(v, MSG_IDENTIFY_UNEXPECTED);
  // Version and character set first: the server's texts are read in its set.
  sessSetUint8(sess, sessAttrId::identifyVersion, v[4]);
  sessSetUint8(sess, sessAttrId::charSet, v[5]);
  Identity server{};
  rc = readIdentity(sess, v, &server);
  if (rc != RC_OK) return rc;
  qsDate date = server.date;
  // With this flag set, the stored server date is the received one moved by the flag's value in
  // days. Otherwise the date is stored as received.
  if (TF_BUMPDAYS.set) qsDateAddDays(&server.date, TF_BUMPDAYS.value, &date);
  sessSetDate(sess, sessAttrId::serverDateTime, &date);
  sessSetString(sess, sessAttrId::serverName, server.name);
  sessSetString(sess, sessAttrId::serverType, server.type);
  sessSetServerLevel(sess, server.level[0], server.level[1], server.level[2], server.level[3]);
  sessSetServerFuncMap(sess, server.funcMap);
  // Applies only to a LAN-free session whose server does not offer FUNC_SIGNON_AES. The test reads
  // the map that has just arrived, so it cannot move ahead of readIdentity.
  if (!funcMapTest(server.funcMap, FUNC_SIGNON_AES) &&
      sessGetUint8(sess, sessAttrId::sessMode) == SESS_MODE_LANFREE) {
    // The bit itself is the record of the change: the session keeps no
    // separate attribute for it.
    sessClearClientFuncBit(sess, FUNC_SIGNON_FORCE_RENAME);
  }
  sessSetUint8(sess, sessAttrId::cryptoKind, 1);  // DES-56 until sign-on raises it
  return RC_OK;
}

// Fills the fixed part in order: version 4, platform 5, session type 9, id type 10, node 11, owner
// 15, match method 19, language 20, the two match characters 24 and 25, and the function map from
// 26. Texts take a 4-byte descriptor there and have their bytes in the variable part.
int cuSignOn(Sess* sess) {
  uint8_t* buf = sessGetBuffer(sess);
  if (buf == nullptr) return RC_UNEXPECTED_VERB;
  VerbBuilder b(buf, VBLEN_SignOn, sess);
  uint8_t* v = b.fixed();
  const uint8_t idType = sessGetUint8(sess, sessAttrId::idType);
  v[4] = idType == 1 ? kSignOnVersionAdmin : kSignOnVersionNode;
  const qsChar* platform = sessGetString(sess, sessAttrId::platform);
  int rc = b.text(5, FK_NODE, platform);
  v[9] = sessGetUint8(sess, sessAttrId::sessType);
  v[10] = idType;
  // The node name is upper-cased in a copy, so the session keeps the spelling it was given.
  if (rc == RC_OK) rc = b.text(11, FK_NODE, cuAsciiUpperCopy(sessGetString(sess, sessAttrId::node)).c_str());
  // The owner travels for an API client that prompts for its password and
  // for the NAS platform; every other client signs on without one.
  const qsChar* owner = sessGetString(sess, sessAttrId::owner);
  const bool hasOwner = owner != nullptr && owner[0] != 0;
  std::u16string sentOwner;
  // Password access 0, an API client and a non-empty owner must all hold for this branch. An API
  // client without an owner falls through to the branches below.
  if (sess->options != nullptr && sess->options->v.passwordaccess == 0 &&
      sessGetClientType(sess) == ctCLAPI && hasOwner) {
    sentOwner = owner;
  } else if (sameText(platform, kNasPlatform)) {
    // The NAS platform sends its owner, or an empty text if there is none, and the session's owner
    // attribute is left alone.
    sentOwner = hasOwner ? owner : u"";
  } else {
    // The session's owner is cleared as well as left out of the verb, so later code sees the same
    // empty owner that the server was given.
    sessSetString(sess, sessAttrId::owner, u"");
  }
  if (rc == RC_OK) rc = b.text(15, FK_OWNER, sentOwner.c_str());
  v[19] = sessGetUint8(sess, sessAttrId::matchMethod);
  if (rc == RC_OK) rc = b.text(20, FK_NODE, sessGetString(sess, sessAttrId::language));
  if (rc != RC_OK) return rc;
  for (int which = 1; which <= 2; ++which) {
    // Both stay 0 in this client's sessions; a 0 goes out as a 0 byte.
    const qsChar c = static_cast<qsChar>(sessGetMatchChar(sess, which));
    const qsChar ch[2] = {c, 0};
    uint8_t out[8] = {};
    // For id type 1 the character goes through the session's field conversion, with wildcards
    // taken literally. Other id types use the local multibyte form. Either way only the first byte
    // is sent, at offset 24 or 25.
    if (idType == 1) {
      std::u16string copy(ch);
      uint16_t len = 0;
      cuInsertSessStringField(FK_NODE, CU_WILDCARDS_LITERAL, copy.data(), out, sizeof out, &len,
                              sess, 0, sessGetClientType(sess));
    } else {
      char mb[8] = {};
      qstr::WideToMb(mb, ch, sizeof mb - 1);
      out[0] = static_cast<uint8_t>(mb[0]);
    }
    v[23 + which] = out[0];
  }
  const qsChar* map = sessGetString(sess, sessAttrId::clientFuncMap);
  // The map is kept under a string attribute but is binary, so it is copied by its fixed length
  // and not up to a terminator.
  if (map != nullptr) std::memcpy(v + 26, map, SESS_FUNC_MAP_LEN);
  // Clears the lowest bit of the first map byte when large buffers are off, for example 0xFF to
  // 0xFE. Only the copy in the verb changes, and it must come after the memcpy, which would bring
  // the bit back.
  if (sessGetUint32(sess, sessAttrId::largeBuffers) == 0) v[26] &= 0xFE;
  b.finish(VB_SignOn);
  return sendLogged(sess, buf, MSG_SIGNON_SEND_FAILED);
}

// The server's function map picks the form, so cuIdentifyResp must have stored it before this
// call.
int cuSignOnEhanched(Sess* sess) {
  return signOnEnhancedCommon(sess, sessTestFuncMap(sess, FUNC_SIGNON_ENHANCED2) != 0);
}

// Sends the first form whatever the server's map says.
int cuSignOnEhanchedPrev(Sess* sess) { return signOnEnhancedCommon(sess, false); }

// Reads the answer to the enhanced sign-on. Every setting is stored before the result in byte 4 is
// judged, so the session also holds them when the server refuses. Which bytes count depends on the
// server's function map; the others get defaults.
int cuSignOnEResp(Sess* sess) {
  uint8_t* v = nullptr;
  int rc = recvLogged(sess, &v, MSG_SIGNON_RECV_FAILED);
  if (rc != RC_OK) return rc;
  if (!isVerb(v, VB_SignOnEResp, VBLEN_SignOnEResp)) return unexpected(v, MSG_SIGNON_UNEXPECTED);
  const uint8_t* events = nullptr;
  uint16_t eventsLen = 0;
  rc = readBytes(v, VBLEN_SignOnEResp, 5, kEventVectorMax, &events, &eventsLen, "cuSignOnEResp");
  if (rc != RC_OK) return rc;
  // The event vector still lies in the receive buffer here, at most kEventVectorMax bytes long.
  sessSetEventVector(sess, events, eventsLen);
  sessSetCommTimeout(sess, static_cast<int32_t>(getU32BE(v + 9)), v[17]);
  const bool userids = sessTestFuncMap(sess, FUNC_SIGNON_USERID) != 0;
  if (userids) {
    // Kind 1 sent no user id, so the server's number is not used and the default of 2 applies.
    sessSetUint16(sess, sessAttrId::useridAuths,
                  sessGetUint8(sess, sessAttrId::useridKind) == 1 ? kDefaultUseridAuths
                                                                  : getU16BE(v + 13));
    // An affinity id the session already has is kept. Only a session with 0 takes the server's, so
    // a repeated sign-on stays with the first id.
    if (sessGetUint16(sess, sessAttrId::serverAffinityID) == 0) {
      sessSetUint16(sess, sessAttrId::serverAffinityID, getU16BE(v + 15));
    }
  } else {
    sessSetUint16(sess, sessAttrId::useridAuths, kDefaultUseridAuths);
  }
  // Without FUNC_SIGNON_UTF8 byte 18 is not looked at and the value is 2.
  sessSetUint8(sess, sessAttrId::autofsrename,
               sessTestFuncMap(sess, FUNC_SIGNON_UTF8) ? v[18] : kDefaultAutoFsRename);
  // On a server without this function the protocol attribute keeps its earlier value; only
  // maxNumMP gets a default, 999.
  if (sessTestFuncMap(sess, FUNC_SIGNON_51)) {
    sessSetUint8(sess, sessAttrId::protocol, v[19]);
    sessSetUint16(sess, sessAttrId::maxNumMP, getU16BE(v + 20));
  } else {
    sessSetUint16(sess, sessAttrId::maxNumMP, kDefaultMaxNumMP);
  }
  return signOnResult(sess, v[4]);
}

// Reads the answer to cuSignOn: the platform text by its descriptor at 4, the result at 8, then
// the server's single-byte settings and a 16-bit value at 16. As in cuSignOnEResp, the settings
// are stored before the result is judged.
int cuSignOnResp(Sess* sess) {
  uint8_t* v = nullptr;
  int rc = recvLogged(sess, &v, MSG_SIGNON_RECV_FAILED);
  if (rc != RC_OK) return rc;
  if (!isVerb(v, VB_SignOnResp, VBLEN_SignOnResp)) return unexpected(v, MSG_SIGNON_UNEXPECTED);
  qsChar platform[SESS_SERVER_PLATFORM_CHARS] = {};
  rc = readText(sess, v, VBLEN_SignOnResp, 4, kPlatformMax, FK_NODE, platform,
                SESS_SERVER_PLATFORM_CHARS, "cuSignOnResp");
  if (rc != RC_OK) return RC_UNEXPECTED_VERB;
  sessSetString(sess, sessAttrId::serverPlatform, platform);
  sessSetSignOnResp(sess, v[9], v[10], v[11], v[12], v[13], v[14], v[15], getU16BE(v + 16));
  rc = signOnResult(sess, v[8]);
  // A refused sign-on drops the affinity id. The next enhanced sign-on then sends 0, and
  // cuSignOnEResp can take a new id.
  if (rc != RC_OK) sessSetUint16(sess, sessAttrId::serverAffinityID, 0);
  return rc;
}

// Sends one authentication message as raw bytes, without conversion. A message the builder does
// not accept ends the call before anything is sent.
int cuSignOnAuth(Sess* sess, const uint8_t* msg, uint16_t length) {
  uint8_t* buf = sessGetBuffer(sess);
  if (buf == nullptr) return RC_UNEXPECTED_VERB;
  VerbBuilder b(buf, VBLEN_SignOnAuth, sess);
  const int rc = b.raw(4, msg, length);
  if (rc != RC_OK) return rc;
  b.finish(VB_SignOnAuth);
  return sendLogged(sess, buf, MSG_AUTH_SEND_FAILED);
}

// Carries the node's and the user's messages in one verb, with descriptors at 4 and 8. If either
// cannot be placed, neither is sent.
int cuSignOnAuthEx(Sess* sess, const uint8_t* nodeMsg, uint16_t nodeLength, const uint8_t* userMsg,
                   uint16_t userLength) {
  uint8_t* buf = sessGetBuffer(sess);
  if (buf == nullptr) return RC_UNEXPECTED_VERB;
  VerbBuilder b(buf, VBLEN_SignOnAuthEx, sess);
  int rc = b.raw(4, nodeMsg, nodeLength);
  if (rc == RC_OK) rc = b.raw(8, userMsg, userLength);
  if (rc != RC_OK) return rc;
  b.finish(VB_SignOnAuthEx);
  return sendLogged(sess, buf, MSG_AUTH_SEND_FAILED);
}

// Receives the counterpart of cuSignOnAuthEx. Both message buffers must hold kAuthMsgMax bytes,
// since a field of that length is accepted, and none of the output pointers may be null.
int cuGetSignOnAuthEx(Sess* sess, uint8_t* nodeMsg, uint16_t* nodeLength, uint8_t* userMsg,
                      uint16_t* userLength) {
  uint8_t* v = nullptr;
  int rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) return rc;
  // A request for client information can arrive in place of the expected verb. It is answered with
  // the session's character set as it stands, and the expected verb is then received; a second
  // such request is out of sequence.
  if (verbCode(v) == VB_GetClientInfo) {
    rc = cuSendClientInfo(sess);
    if (rc != RC_OK) return rc;
    rc = sessRecvVerb(sess, &v);
    if (rc != RC_OK) return rc;
  }
  if (!isVerb(v, VB_SignOnAuthEx, VBLEN_SignOnAuthEx)) {
    TRACE(TR_VERBINFO, "cuGetSignOnAuth: Out of sequence verb received. Verb # %hd: \n",
          static_cast<short>(verbCode(v)));
    return RC_UNEXPECTED_VERB;
  }
  const uint8_t* node = nullptr;
  const uint8_t* user = nullptr;
  uint16_t nl = 0, ul = 0;
  rc = readBytes(v, VBLEN_SignOnAuthEx, 4, kAuthMsgMax, &node, &nl, "cuGetSignOnAuthEx");
  if (rc == RC_OK) rc = readBytes(v, VBLEN_SignOnAuthEx, 8, kAuthMsgMax, &user, &ul, "cuGetSignOnAuthEx");
  if (rc != RC_OK) return RC_UNEXPECTED_VERB;
  // Copied only after both fields have passed, so a bad second field leaves all four outputs
  // untouched. The copy is needed because the fields lie in the session's receive buffer.
  std::memcpy(nodeMsg, node, nl);
  *nodeLength = nl;
  std::memcpy(userMsg, user, ul);
  *userLength = ul;
  return RC_OK;
}

namespace {

// The date is at 4 to 10 and the code at 11. The last-access date is written only for code 1, so
// on any other result the caller's variable keeps its old value.
int plainAuthResult(uint8_t* v, qsDate* lastAccess) {
  const uint8_t code = v[11];
  if (code == 1 && lastAccess != nullptr) getDate(v + 4, lastAccess);
  const int rc = mapNodeResult(code);
  if (rc == RC_AUTH_FAILURE) TRACE(TR_VERBINFO, "cuGetAuthResult: result code %u\n", code);
  return rc;
}

// Two dates at 4 and 11, the node and user codes at 18 and 19, and the session key's descriptor at
// 20. Unlike plainAuthResult, the dates are copied whatever the codes say.
int extendedAuthResult(uint8_t* v, int* nodeResult, int* userResult, qsDate* nodeAccess,
                       qsDate* userAccess, uint8_t* key, uint16_t* keyLength) {
  if (nodeAccess != nullptr) getDate(v + 4, nodeAccess);
  if (userAccess != nullptr) getDate(v + 11, userAccess);
  const int node = mapNodeResult(v[18]);
  const int user = mapUserResult(v[19]);
  if (nodeResult != nullptr) *nodeResult = node;
  if (userResult != nullptr) *userResult = user;
  // A null key skips the field without checking it. Otherwise the buffer must hold kSessKeyMax
  // bytes. On a bad field the results and dates above have already been written.
  if (key != nullptr) {
    const uint8_t* field = nullptr;
    uint16_t len = 0;
    const int rc = readBytes(v, VBLEN_AuthResultEx, 20, kSessKeyMax, &field, &len, "cuGetAuthResultEx");
    if (rc != RC_OK) return RC_UNEXPECTED_VERB;
    std::memcpy(key, field, len);
    if (keyLength != nullptr) *keyLength = len;
  }
  // RC_OK here does not mean that both ids were accepted. Node code 1 with user code 24 returns
  // RC_OK while userResult holds RC_AUTH_USERID_LOCKED, so callers have to look at the two
  // results.
  if (node == RC_AUTH_FAILURE && user == RC_AUTH_FAILURE) return RC_AUTH_FAILURE;
  if (user == RC_AUTH_USERID_EXPIRED) return RC_AUTH_USERID_EXPIRED;
  return RC_OK;
}

}  // namespace

// For the plain reply, where the returned rc is itself the node's result. RC_AUTH_FAILURE can
// therefore come from the server's code and not only from the exchange.
int cuGetAuthResult(Sess* sess, qsDate* lastAccess) {
  uint8_t* v = nullptr;
  int rc = recvLogged(sess, &v, MSG_AUTH_RECV_FAILED);
  if (rc != RC_OK) return rc;
  if (!isVerb(v, VB_AuthResult, VBLEN_AuthResult)) return unexpected(v, MSG_AUTH_UNEXPECTED);
  return plainAuthResult(v, lastAccess);
}

int cuGetAuthResultEx(Sess* sess, int* nodeResult, int* userResult, qsDate* nodeAccess,
                      qsDate* userAccess, uint8_t* key, uint16_t* keyLength) {
  uint8_t* v = nullptr;
  int rc = recvLogged(sess, &v, MSG_AUTH_RECV_FAILED);
  if (rc != RC_OK) return rc;
  // The code is checked, unlike the other fields' layout would need: a verb
  // of another kind is never read as a result.
  if (!isVerb(v, VB_AuthResultEx, VBLEN_AuthResultEx)) return unexpected(v, MSG_AUTH_UNEXPECTED);
  return extendedAuthResult(v, nodeResult, userResult, nodeAccess, userAccess, key, keyLength);
}

int cuGetAuthResultEither(Sess* sess, bool* extended, int* nodeResult, int* userResult, qsDate* nodeAccess,
                          qsDate* userAccess) {
  *extended = false;
  uint8_t* v = nullptr;
  int rc = recvLogged(sess, &v, MSG_AUTH_RECV_FAILED);
  if (rc != RC_OK) return rc;
  // With the plain reply, extended stays false and the return value is the node's result.
  // nodeResult, userResult and userAccess are not written, so the caller must test extended before
  // using them.
  if (isVerb(v, VB_AuthResult, VBLEN_AuthResult)) return plainAuthResult(v, nodeAccess);
  if (!isVerb(v, VB_AuthResultEx, VBLEN_AuthResultEx)) return unexpected(v, MSG_AUTH_UNEXPECTED);
  *extended = true;
  // The null key means that a session key in the reply is not taken; cuGetAuthResultEx is the call
  // that returns it.
  return extendedAuthResult(v, nodeResult, userResult, nodeAccess, userAccess, nullptr, nullptr);
}

// A round trip with a bare header. The answer must carry the Ping code, but its length is not
// tested because nothing is read from it.
int cuPing(Sess* sess) {
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  verbPutHeader(v, VB_Ping, VBLEN_Ping);
  int rc = sessSendVerb(sess, v);
  if (rc != RC_OK) return rc;
  rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) return rc;
  if (verbCode(v) != VB_Ping) return unexpected(v, MSG_PING_UNEXPECTED);
  return RC_OK;
}

int cuTimeQryResp(Sess* sess, qsDate* serverDate, qsDate* gmtDate) {
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  verbPutHeader(v, VB_TimeQry, VBLEN_TimeQry);
  int rc = sessSendVerb(sess, v);
  if (rc != RC_OK) return rc;
  rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) return rc;
  if (!isVerb(v, VB_TimeQryResp, VBLEN_TimeQryResp)) return RC_UNEXPECTED_VERB;
  // The server's date comes first at 4 and the GMT date at 11. Either pointer may be null if the
  // caller does not need that date.
  if (serverDate != nullptr) getDate(v + 4, serverDate);
  if (gmtDate != nullptr) getDate(v + 11, gmtDate);
  return RC_OK;
}

// Accepts the scheduler's ping only if the node name in it is the one this session works under.
// Each way to fail, from a null verb to a different name, gives the same RC_SCHED_PING_REFUSED.
int cuProcessSchedPing(Sess* sess, const uint8_t* verb) {
  if (verb == nullptr || !isVerb(verb, VB_CSSchedPing, VBLEN_CSSchedPing)) {
    return RC_SCHED_PING_REFUSED;
  }
  const uint8_t* field = nullptr;
  uint16_t len = 0;
  // The limit passed is 65 - 1 = 64 bytes, so the 65-byte copy below always keeps a zero at its
  // end.
  if (cuGetCheckedField(verb, verbLength(verb), VBLEN_CSSchedPing, 4, kSchedNodeNameLimit - 1,
                        &field, &len, nullptr) != RC_OK) {
    return RC_SCHED_PING_REFUSED;
  }
  char name[4 * SESS_NAME_CHARS] = {};
  uint8_t copy[kSchedNodeNameLimit] = {};
  // The verb is const here, while the conversion takes a writable field, so it works on a copy.
  std::memcpy(copy, field, len);
  if (cuExtractSessMBStringField(FK_NODE, name, sizeof name, copy, len, sess) != RC_OK) {
    return RC_SCHED_PING_REFUSED;
  }
  // While a check of the as-node name is pending, the ping is compared with that name and not with
  // the session's own node.
  const qsChar* node = sessGetUint32(sess, sessAttrId::asNodeCheckPending) == 1
                           ? sessGetString(sess, sessAttrId::asNode)
                           : sessGetString(sess, sessAttrId::node);
  char mine[4 * SESS_NAME_CHARS] = {};
  if (node != nullptr) qstr::WideToMb(mine, node, sizeof mine - 1);
  // The comparison is exact, letter case included, and is made after both names are in the local
  // multibyte form.
  if (std::strcmp(name, mine) != 0) {
    TRACE(TR_SCHED, "cuProcessSchedPing(): The node name doesn't match\n");
    return RC_SCHED_PING_REFUSED;
  }
  return RC_OK;
}

// The record a storage agent asks for, in the machine's little-endian form.
// The two fields that would carry addresses of this process stay zero: they
// mean nothing outside it and tell a peer where the client's memory lies.
int cuSendClientInfo(Sess* sess) {
  // The parentheses zero the record. putWide relies on that for its terminators, and fields that
  // are not filled go out as zeros, not as old heap contents.
  auto* rec = new (std::nothrow) uint8_t[kLanFreeOptionsLen]();
  if (rec == nullptr) return RC_NO_MEMORY;
  namespace f = lanfreefmt;
  putU32LE(rec + f::kOptPswdAccessKind, sessGetUint32(sess, sessAttrId::pswdAccessKind));
  const optStruct* o = sess->options;
  // A session without options still answers; its record then holds only the password access kind
  // and the client type.
  if (o != nullptr) {
    const optValues& ov = o->v;
    putWide(rec, f::kOptPasswordDir, f::kOptPasswordDirChars, ov.passworddir);
    putWide(rec, f::kOptServerName, f::kOptServerNameChars, ov.servername);
    putWide(rec, f::kOptLanguage, f::kOptLanguageChars, ov.language);
    putWide(rec, f::kOptErrorLogName, f::kOptErrorLogNameChars, ov.errorlogname);
    putU32LE(rec + f::kOptTcpPort, static_cast<uint32_t>(ov.tcpport));
    putU32LE(rec + f::kOptTcpClientPort, static_cast<uint32_t>(ov.tcpclientport));
    putU32LE(rec + f::kOptTcpWindowSize, static_cast<uint32_t>(ov.tcpwindowsize));
    putU32LE(rec + f::kOptTcpDebug, static_cast<uint32_t>(ov.tcpdebug));
    putU32LE(rec + f::kOptTcpNoDelay, static_cast<uint32_t>(ov.tcpnodelay));
    putU32LE(rec + f::kOptTcpBuffSize, static_cast<uint32_t>(ov.tcpbuffsize));
    putWide(rec, f::kOptIcssName, f::kOptIcssNameChars, ov.icssname);  // cut at 8 characters
    putWide(rec, f::kOptTcpServerAddress, f::kOptTcpServerAddressChars, ov.tcpserveraddress);
    putWide(rec, f::kOptTcpClientAddress, f::kOptTcpClientAddressChars, ov.tcpclientaddress);
    putU32LE(rec + f::kOptCommMethod, static_cast<uint32_t>(ov.commmethod));
    putU32LE(rec + f::kOptEnableLanFree, static_cast<uint32_t>(ov.enablelanfree));
    putU32LE(rec + f::kOptLanFreeCommMethod, static_cast<uint32_t>(ov.lanfreecommmethod));
    putU32LE(rec + f::kOptLanFreeTcpPort, static_cast<uint32_t>(ov.lanfreetcpport));
    putWide(rec, f::kOptLanFreeTcpServerAddress, f::kOptLanFreeTcpServerAddressChars,
            ov.lanfreetcpserveraddress);
    putU32LE(rec + f::kOptLanFreeShmPort, static_cast<uint32_t>(ov.lanfreeshmport));
  }
  putU32LE(rec + f::kOptClientType, static_cast<uint32_t>(sessGetClientType(sess)));
  // The record is only needed until this call returns, since the verb is built and sent inside it.
  // It is released on success and on failure alike.
  const int rc = cuSendGetClientInfoResp(sess, sessGetPassword(sess), rec);
  delete[] rec;
  return rc;
}

// The verifier goes only to a storage agent. To the virtual server's
// LAN-free protocol over the in-process channel, which never leaves the
// process, it is the password as it stands: the protocol signs on to the
// server and the agent in the client's name with it, and wipes it when it
// ends. Over any connection it goes only enciphered under the password key;
// to any other peer, or when it cannot be enciphered, the field stays
// empty.
int cuSendGetClientInfoResp(Sess* sess, const char* password, const uint8_t* record) {
  uint8_t* buf = sessGetBuffer(sess);
  if (buf == nullptr) return RC_UNEXPECTED_VERB;
  std::memset(buf, 0, 101);
  VerbBuilder b(buf, VBLEN_GetClientInfoResp, sess);
  buf[lanfreefmt::kGciVersion] = lanfreefmt::kGciVersionValue;
  uint8_t verifier[SESS_PASSWORD_LEN + 32] = {};
  // A null password counts as length 0 and gives an empty verifier field.
  size_t vlen = password != nullptr ? strnlen(password, SESS_PASSWORD_LEN) : 0;
  int rc = RC_OK;
  const bool lanFree = sessGetUint8(sess, sessAttrId::sessMode) == SESS_MODE_LANFREE;
  if (vlen != 0 && lanFree && sess->commMethod == COMM_METHOD_INPROCESS) {
    std::memcpy(verifier, password, vlen);
  } else if (vlen != 0 && lanFree) {
    std::memcpy(verifier, password, vlen);
    // The password is brought into the session's character set before it is enciphered, since the
    // receiver can only convert what it has deciphered. The length stays the same.
    cvtAsciiToHost(sessGetUint8(sess, sessAttrId::charSet), verifier, vlen);
    uint8_t plain[SESS_PASSWORD_LEN + 1] = {};
    // The cipher reads from plain and writes to verifier, so input and output do not overlap. The
    // 32 extra bytes of verifier leave room for a result longer than the password.
    std::memcpy(plain, verifier, vlen);
    uint32_t outLen = 0;
    rc = sessPswdEncrypt(sess, plain, static_cast<uint32_t>(vlen), verifier, &outLen);
    std::memset(plain, 0, sizeof plain);
    if (rc == RC_OK) vlen = outLen;
    if (rc != RC_OK) {
      TRACE(TR_VERBINFO, "cuSendGetClientInfoResp: the verifier cannot be enciphered (rc %d); "
                         "it is not sent.\n", rc);
      // A cipher failure is not the caller's failure: rc is overwritten by the next builder call
      // and the verb goes out with an empty verifier.
      vlen = 0;
    }
  } else {
    vlen = 0;
  }
  rc = b.raw(lanfreefmt::kGciVerifier, verifier, vlen);
  // Wiped before rc is tested, so the local copy is gone on each way out. From here on the bytes
  // exist only in the verb.
  std::memset(verifier, 0, sizeof verifier);
  if (rc == RC_OK) rc = b.raw(lanfreefmt::kGciOptions, record, kLanFreeOptionsLen);
  if (rc != RC_OK) return rc;
  b.finish(VB_GetClientInfoResp);
  rc = sessSendVerb(sess, buf);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "cuSendGetClientInfoResp: Received rc: %d trying to send GetClientInfoResp verb\n", rc);
  }
  return rc;
}

int cuGetStats(Sess* sess) {
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  // The clearing must come first, as it would wipe the header that verbPutHeader writes.
  std::memset(v, 0, VBLEN_GetStats);
  v[lanfreefmt::kGsVersion] = 1;
  verbPutHeader(v, VB_GetStats, VBLEN_GetStats);
  return sessSendVerb(sess, v);
}

int cuGetStatsResp(Sess* sess, uint64_t* bytesSent, uint64_t* bytesRecv, uint64_t* dataSent,
                   uint64_t* dataRecv) {
  uint8_t* v = nullptr;
  const int rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) return rc;
  if (!isVerb(v, VB_GetStatsResp, VBLEN_GetStatsResp)) return RC_UNEXPECTED_VERB;
  // The four counters stand one after another, 8 bytes each, in the order of the parameters.
  uint64_t* out[4] = {bytesSent, bytesRecv, dataSent, dataRecv};
  for (int i = 0; i < 4; ++i) {
    const uint8_t* at = v + lanfreefmt::kGsrBytesSent + 8 * i;
    // High word first: the bytes 00 00 00 01 00 00 00 02 give 2^32 + 2 = 4294967298. A null
    // pointer skips its counter without shifting the others.
    const uint64_t value = (uint64_t{getU32BE(at)} << 32) | getU32BE(at + 4);
    if (out[i] != nullptr) *out[i] = value;
  }
  return RC_OK;
}

int cuVsTxnMcSetting(Sess* sess, uint32_t mgmtClass, uint32_t copyGroup, int archive) {
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  std::memset(v, 0, VBLEN_VsTxnMcSetting);
  putU32BE(v + lanfreefmt::kMcsCopyGroup, copyGroup);
  putU32BE(v + lanfreefmt::kMcsMgmtClass, mgmtClass);
  // Any nonzero archive becomes 1, so the wire carries only 0 or 1.
  v[lanfreefmt::kMcsTxnType] = archive ? 1 : 0;
  verbPutHeader(v, VB_VsTxnMcSetting, VBLEN_VsTxnMcSetting);
  TRACE(TR_VERBINFO, "Sending VsTxnMcSetting verb: mcNum = %d, cgNum = %d isArchiveTxn = %s\n",
        static_cast<int>(mgmtClass), static_cast<int>(copyGroup), archive ? "Yes" : "No");
  const int rc = sessSendVerb(sess, v);
  if (rc != RC_OK) TRACE(TR_VERBINFO, "Error sending VsTxnMcSetting verb: rc = %d\n", rc);
  return rc;
}

// Waits for the notice of a new client session. Only the code matters; no field of the verb is
// read.
int cuGetNewClientSession(Sess* sess) {
  uint8_t* v = nullptr;
  const int rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) return rc;
  return verbCode(v) == VB_NewClientSession ? RC_OK : RC_UNEXPECTED_VERB;
}

namespace {

// A verifier ready for the wire: upper-cased, in the server's code page and
// enciphered under the session key. A password is never sent in clear: a
// session whose sign-on secrets are not enciphered gets 137.
int makeVerifier(Sess* sess, const char* text, uint8_t* out, size_t* outLen) {
  // The caller has already upper-cased the text and must supply an out buffer larger than
  // SESS_PASSWORD_LEN, as the enciphered form can be longer. cuVerUpdEx allows 32 bytes more.
  const size_t n = strnlen(text, SESS_PASSWORD_LEN);
  uint8_t plain[SESS_PASSWORD_LEN + 1] = {};
  std::memcpy(plain, text, n);
  cvtAsciiToHost(sessGetUint8(sess, sessAttrId::charSet), plain, n);
  if (sessGetUint8(sess, sessAttrId::authEncrypted) != 1) return RC_AUTH_FAILURE;
  uint32_t len = 0;
  const int rc = sessPswdEncrypt(sess, plain, static_cast<uint32_t>(n), out, &len);
  // Wiped before rc is tested, so a failed cipher call leaves no plain copy on the stack either.
  std::memset(plain, 0, sizeof plain);
  if (rc != RC_OK) return rc;
  *outLen = len;
  return RC_OK;
}

bool validPassword(const char* p) {
  if (p == nullptr) return false;
  // Looks one character past the limit: a password of exactly SESS_PASSWORD_LEN passes, a longer
  // one counts as limit + 1 and is refused, and the scan does not run on beyond that.
  const size_t n = strnlen(p, SESS_PASSWORD_LEN + 1);
  return n >= 1 && n <= SESS_PASSWORD_LEN;
}

// Changes only a to z, in place and without regard to the locale. Other bytes, such as accented
// letters, stay as they are.
void upperAscii(char* p) {
  for (; *p != 0; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
}

}  // namespace

// Changes the password inside a transaction of its own: validate, upper-case, make the verifiers,
// begin, send VerUpd, end. newPassword is upper-cased in the caller's buffer. With sendOld 0 the
// old password is not checked and its field goes out empty.
int cuVerUpdEx(Sess* sess, char* newPassword, int sendOld) {
  char oldPassword[SESS_PASSWORD_LEN + 1] = {};
  const char* current = sessGetPassword(sess);
  // The array is zeroed and one longer than the copy limit, so the text is terminated even at full
  // length.
  if (current != nullptr) std::strncpy(oldPassword, current, SESS_PASSWORD_LEN);
  if (!validPassword(newPassword) || (sendOld && !validPassword(oldPassword))) {
    std::memset(oldPassword, 0, sizeof oldPassword);
    return RC_VERUPD_BAD_PASSWORD;
  }
  upperAscii(oldPassword);
  upperAscii(newPassword);
  // The verifiers are made before the transaction opens, so that a cipher
  // failure leaves no transaction open on the server.
  uint8_t oldV[SESS_PASSWORD_LEN + 32], newV[SESS_PASSWORD_LEN + 32];
  size_t oldLen = 0, newLen = 0;
  // oldLen stays 0 when the old password is not sent, so the uninitialised oldV is not read for
  // the verb.
  int rc = sendOld ? makeVerifier(sess, oldPassword, oldV, &oldLen) : RC_OK;
  if (rc == RC_OK) rc = makeVerifier(sess, newPassword, newV, &newLen);
  // The verifiers now hold what is needed, so the clear copy goes before any traffic with the
  // server.
  std::memset(oldPassword, 0, sizeof oldPassword);
  if (rc == RC_OK) rc = cuBeginTxn(sess);
  if (rc == RC_OK) {
    uint8_t* buf = sessGetBuffer(sess);
    if (buf == nullptr) {
      rc = RC_UNEXPECTED_VERB;
    } else {
      VerbBuilder b(buf, VBLEN_VerUpd, sess);
      b.raw(4, oldV, oldLen);
      b.raw(8, newV, newLen);
      b.finish(VB_VerUpd);
      TRACE(TR_VERBINFO, "cuVerUpd: sending the password update\n");
      rc = sendLogged(sess, buf, MSG_VERUPD_SEND_FAILED);
    }
  }
  // Reached whether or not the transaction opened or the verb was sent, so both verifiers are
  // wiped in each case.
  std::memset(oldV, 0, sizeof oldV);
  std::memset(newV, 0, sizeof newV);
  if (rc != RC_OK) return rc;
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != RC_OK) return rc;
  // When the server votes to abort, its reason byte becomes the return value: a reason of 5 is
  // returned as 5. Callers therefore see server reasons and local return codes through the same
  // int.
  return vote == TXN_VOTE_ABORT ? static_cast<int>(reason) : static_cast<int>(RC_OK);
}

// The usual form, which sends the current password along with the new one; the session must
// therefore hold a valid password.
int cuVerUpd(Sess* sess, char* newPassword) { return cuVerUpdEx(sess, newPassword, 1); }
