// The sign-on, identification, authentication, administration, sign-off,
// ping, confirmation, policy-set, proxy-node and transaction members of the
// codec.
#include <cstring>
#include <vector>

#include "comm/crypt/crypt_crypto.h"
#include "common/string/byte_dump.h"
#include "common/trace/trace.h"
#include "common/trace/verb_table.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/random_bytes.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"
#include "session/wire/wire_charset.h"
#include "trace/verb_codes.h"
#include "vserver/vs_cu.h"
#include "vserver/vs_cu_fields.h"
#include "vserver/vs_identity.h"
#include "vserver/vs_signon_format.h"

using vscu::enter;

namespace {

// The kinds select how the string helpers treat a field; the code page is a separate argument.
// Names from the peer are read as this kind, apart from the owner and the TCP/IP name.
constexpr int kKindNode = 9;    // node, platform, language and most names
constexpr int kKindOwner = 8;
constexpr int kKindOwnText = 11;  // the virtual server's own texts
constexpr int kAscii = 21;
// Compared with the session's code page to decide whether single match characters need
// translating; the strings leave that to the helpers.
constexpr int kEbcdic = 22;

// Writes 7 bytes in either case. A null date becomes seven zeros, so the field is defined even if
// the caller did not clear the buffer.
void putDate(uint8_t* at, const qsDate* d) {
  if (d == nullptr) {
    std::memset(at, 0, 7);
    return;
  }
  std::memcpy(at, d, 7);
}

// Fills the first 7 bytes of the date and leaves the rest of it, if there is more, as it was.
void getDate(const uint8_t* at, qsDate* d) {
  if (d != nullptr) std::memcpy(d, at, 7);
}

// A match character from the wire as a one-character string.
DString matchChar(uint8_t b, int codePageKind) {
  // Applied for the EBCDIC kind alone; with another kind the byte is taken as the character code
  // directly.
  if (codePageKind == kEbcdic) b = static_cast<uint8_t>(kEbcdicToAscii[b]);
  // A zero byte yields an empty string, which matchByte turns back into a zero byte.
  const qsChar text[2] = {static_cast<qsChar>(b), 0};
  return DString(text);
}

uint8_t matchByte(const DString& s, bool toEbcdic) {
  const qsChar c = s.isEmpty() ? 0 : s.charAt(0);
  // A verb has one byte for the character, so a code above 0xFF becomes a question mark. U+20AC is
  // sent as '?' and, if asked for, the '?' is then translated to EBCDIC.
  uint8_t b = c <= 0xFF ? static_cast<uint8_t>(c) : static_cast<uint8_t>('?');
  if (toEbcdic) b = kAsciiToEbcdic[b];
  return b;
}

int mapAuthResult(uint8_t code) {
  // Translates the peer's one-byte verdict into return codes: 1 is success and becomes 0. Values
  // without a case, 0 and 2 among them, count as a failed authentication.
  switch (code) {
    case 1: return 0;
    case 3: return 52;
    case 4: return 61;
    default: return RC_AUTH_FAILURE;
  }
}

// A request in a fresh session buffer, cleared for clear bytes.
uint8_t* freshBuffer(DccVirtualServerSession* s, uint32_t clear) {
  // The session's buffer may hold older content, and just the first clear bytes are zeroed. A
  // caller passing 0 must overwrite everything it sends. The buffer must then either go to
  // vscu::send or be handed back with returnSessionBuffer.
  uint8_t* v = s->getSessionBuffer();
  if (v != nullptr) std::memset(v, 0, clear);
  return v;
}

// The answer's buffer: the buffer object's verb, cleared for clear bytes.
uint8_t* answerBuffer(DccVirtualServerSession* s, uint32_t clear) {
  // The request being answered lies in this same buffer and is wiped here, so its fields must be
  // read before the answer is begun. When an answer fails before sendAnswer, the session simply
  // goes on holding the buffer.
  uint8_t* v = vscu::heldVerb(s);
  if (v != nullptr) std::memset(v, 0, clear);
  return v;
}

// Sends an answer built over the buffer object, which then lets it go.
int sendAnswer(DccVirtualServerSession* s, uint8_t* v, uint32_t code, uint32_t total,
               const char* op, const char* sent) {
  // The hold is dropped before the send, so that the session no longer refers to a buffer that is
  // on its way out. Callers do not touch v afterwards, whatever the send returns.
  vscu::release(s);
  return vscu::send(s, v, code, total, op, true, sent);
}

// The fixed four-byte verbs from a fresh buffer.
int sendBare(DccVirtualServerSession* s, uint32_t code, const char* op, int noBuffer,
             const char* sent) {
  // These verbs are a bare header: 4 bytes cleared and 4 bytes sent. noBuffer lets each caller
  // choose its code for a missing buffer, RC_COMM_GONE for the ping and the confirm request,
  // RC_UNEXPECTED_VERB for identify and sign-off.
  enter(op);
  uint8_t* v = freshBuffer(s, 4);
  if (v == nullptr) return noBuffer;
  return vscu::send(s, v, code, 4, op, false, sent);
}

}  // namespace

// ---- Identification ----------------------------------------------------

int DccVirtualServerCU::vscuGetIdentifyRequest(DccVirtualServerSession* s) {
  // The held verb is checked but not released, because vscuSendIdentifyResp writes its answer into
  // that buffer.
  static const char op[] = "vscuGetIdentifyRequest";
  enter(op);
  const int rc = vscu::checkVerb(vscu::heldVerb(s), VB_Identify, VBLEN_Identify, op);
  if (rc != 0) return rc;
  TRACE(TR_VERBINFO, "%s: Received an IdentifyRequest\n", op);
  return 0;
}

int DccVirtualServerCU::vscuSendIdentifyResp(DccVirtualServerSession* s) {
  static const char op[] = "vscuSendIdentifyResp";
  enter(op);
  uint8_t* v = answerBuffer(s, VBLEN_IdentifyResp);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  // The offsets are packed without gaps: version at 4, character set at 5, date at 6 to 12, two
  // 4-byte descriptors at 13 and 17, four 16-bit numbers from 21 to 28, and the function map from
  // 29.
  v[4] = kVsIdentifyVersion;
  v[5] = kVsIdentifyCharSet;
  qsDate now{};
  uint32_t us = 0;
  // The microseconds are asked for because the call delivers them, but the verb carries just the
  // 7-byte date.
  qsDateNowUs(&now, &us);
  putDate(v + 6, &now);
  uint16_t running = 0;
  // Both texts go into the data area behind the fixed part; running carries the end of the first
  // over to the second and gives the total length at the end.
  int rc = vscu::putString(v, VBLEN_IdentifyResp, &running, 13, kVsServerName, 64, kKindOwnText,
                           kAscii);
  if (rc == 0)
    rc = vscu::putString(v, VBLEN_IdentifyResp, &running, 17, kVsServerType, 32, kKindOwnText,
                         kAscii);
  if (rc != 0) return rc;
  putU16BE(v + 21, kVsServerVer);
  putU16BE(v + 23, kVsServerRel);
  putU16BE(v + 25, kVsServerLev);
  putU16BE(v + 27, kVsServerSubLev);
  std::memcpy(v + 29, s->ownFuncMap, VS_FUNC_MAP_LEN);
  return sendAnswer(s, v, VB_IdentifyResp, VBLEN_IdentifyResp + running, op,
                    "Sent an IdentifyResp");
}

int DccVirtualServerCU::vscuSendIdentify(DccVirtualServerSession* s) {
  return sendBare(s, VB_Identify, "vscuSendIdentify", RC_UNEXPECTED_VERB, "Sent an Identify verb");
}

// Reads an identify answer either from a verb the caller already has or, when verb is null, from
// the session. The caller keeps the ownership of a verb it passes in.
int DccVirtualServerCU::vscuGetIdentifyResp(DccVirtualServerSession* s, uint8_t* verb,
                                            vscuIdentifyResp* out) {
  static const char op[] = "vscuGetIdentifyResp";
  enter(op);
  // Remembered before receive() overwrites verb, since the final step must know whose buffer it
  // is.
  const bool received = verb == nullptr;
  if (received) {
    const int rc = vscu::receive(s, &verb);
    if (rc != 0) return rc;
  }
  int rc = 0;
  if (vscu::codeOf(verb) == VB_IdentifyResp) {
    rc = vscu::checkBounds(verb, VBLEN_IdentifyResp, op);
    if (rc == 0 && out != nullptr) {
      out->version = verb[4];
      out->charSet = verb[5];
      getDate(verb + 6, &out->serverDateTime);
      // The strings are decoded with the character set the answer itself names in byte 5, as the
      // session's code page may not be settled at this stage.
      rc = vscu::getString(verb, VBLEN_IdentifyResp, 13, kKindNode, verb[5], &out->serverName, op);
      if (rc == 0)
        rc = vscu::getString(verb, VBLEN_IdentifyResp, 17, kKindNode, verb[5], &out->serverType,
                             op);
      if (rc == 0) {
        out->serverVer = getU16BE(verb + 21);
        out->serverRel = getU16BE(verb + 23);
        out->serverLev = getU16BE(verb + 25);
        out->serverSubLev = getU16BE(verb + 27);
        // Copies bytes 29 to 44. The map's size in out has to be at least these 16 bytes.
        std::memcpy(out->funcMap, verb + 29, 16);
        // Only the verb's own bytes go into the image, never what lies
        // behind it in the buffer.
        const uint32_t n = verbLength(verb) < VS_IDENTIFY_IMAGE_LEN ? verbLength(verb)
                                                                    : VS_IDENTIFY_IMAGE_LEN;
        // Cleared first, so a verb shorter than the image leaves zeros at the end: one that is 10
        // bytes short gives 10 zero bytes.
        std::memset(out->image, 0, sizeof out->image);
        std::memcpy(out->image, verb, n);
      }
    }
    if (rc == 0) TRACE(TR_VERBINFO, "%s: Received an IdentifyResp\n", op);
  }
  // Hands back just a buffer this call received itself; returning the caller's verb as well would
  // release it twice.
  if (received) s->returnSessionBuffer(verb);
  return rc;
}

int DccVirtualServerCU::vscuSendSAIdentifyResponse(DccVirtualServerSession* s,
                                                   const uint8_t* image) {
  // Sends on an identify answer saved earlier, in the form vscuGetIdentifyResp leaves in
  // out->image, under the code VB_SAIdentifyResp. The image must be a full VS_IDENTIFY_IMAGE_LEN
  // bytes, because that many are copied whatever length its header states.
  static const char op[] = "vscuSendSAIdentifyResponse";
  enter(op);
  if (image == nullptr) return RC_INVALID_PARM;
  // Nothing is cleared, as the copy below fills every byte that can be sent.
  uint8_t* v = freshBuffer(s, 0);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  std::memcpy(v, image, VS_IDENTIFY_IMAGE_LEN);
  // The header's length, but never beyond the saved image: nothing stale
  // from the buffer goes out.
  uint32_t length = getU16BE(image);
  // The saved header holds the length of the original verb, which may have been longer than the
  // image. If it says 20 bytes more than the image has, the 20 are left off.
  if (length > VS_IDENTIFY_IMAGE_LEN) length = VS_IDENTIFY_IMAGE_LEN;
  return vscu::send(s, v, VB_SAIdentifyResp, length, op, false, "Sent a SAIdentifyResp verb");
}

// ---- Sign-on -------------------------------------------------------------

int DccVirtualServerCU::vscuGetSignOn(DccVirtualServerSession*, const uint8_t* verb,
                                      int codePageKind, vscuSignOn* out) {
  // Takes the sign-on apart. The session is not used and the verb is not returned, so its buffer
  // stays the caller's. A null out turns the call into a plain check of the verb.
  static const char op[] = "vscuGetSignOn";
  enter(op);
  int rc = vscu::checkVerb(verb, VB_SignOn, VBLEN_SignOn, op);
  if (rc != 0) return rc;
  if (out != nullptr) {
    constexpr uint32_t F = VBLEN_SignOn;
    out->version = verb[4];
    // The descriptors sit among the single bytes at 5, 11, 15 and 20, matching the layout
    // vscuSendSignOn writes. A string that fails ends the call with the fields before it already
    // stored.
    rc = vscu::getString(verb, F, 5, kKindNode, codePageKind, &out->platform, op);
    if (rc != 0) return rc;
    out->sessType = verb[9];
    out->idType = verb[10];
    if ((rc = vscu::getString(verb, F, 11, kKindNode, codePageKind, &out->id, op)) != 0) return rc;
    // The owner has a string kind of its own, and the sender uses the same one.
    if ((rc = vscu::getString(verb, F, 15, kKindOwner, codePageKind, &out->owner, op)) != 0)
      return rc;
    out->matchMethod = verb[19];
    if ((rc = vscu::getString(verb, F, 20, kKindNode, codePageKind, &out->language, op)) != 0)
      return rc;
    // Match characters are raw bytes, not string fields, so they don't pass through getString and
    // are translated separately.
    out->anyMatchChar = matchChar(verb[24], codePageKind);
    out->exactMatchChar = matchChar(verb[25], codePageKind);
    std::memcpy(out->funcMap, verb + 26, 16);
  }
  TRACE(TR_VERBINFO, "%s: Received a SignOn verb\n", op);
  return 0;
}

// The mirror of vscuGetSignOn: same offsets, same string kinds. The buffer is a fresh one, since a
// sign-on opens a conversation and answers nothing.
int DccVirtualServerCU::vscuSendSignOn(DccVirtualServerSession* s, int codePageKind,
                                       const vscuSignOn& in) {
  static const char op[] = "vscuSendSignOn";
  enter(op);
  uint8_t* v = freshBuffer(s, VS_SIGNON_CLEAR_LEN);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  constexpr uint32_t F = VBLEN_SignOn;
  v[4] = in.version;
  v[9] = in.sessType;
  v[10] = in.idType;
  v[19] = in.matchMethod;
  // Translation depends on the id type as well as on the code page. With an id type other than 1
  // the two match characters go out untranslated, even when the strings are written in EBCDIC.
  const bool ebcdic = in.idType == 1 && codePageKind == kEbcdic;
  v[24] = matchByte(in.anyMatchChar, ebcdic);
  v[25] = matchByte(in.exactMatchChar, ebcdic);
  TRACE(TR_VERBINFO, "%s: Id Type:          %s(%d)\n", op, in.idType == 2 ? "Node" : "Admin",
        in.idType);
  TRACE(TR_VERBINFO, "%s: Platform:         %s\n", op, in.platform.narrowStr());
  TRACE(TR_VERBINFO, "%s: Id:               %s\n", op, in.id.narrowStr());
  TRACE(TR_VERBINFO, "%s: Owner:            %s\n", op, in.owner.narrowStr());
  TRACE(TR_VERBINFO, "%s: Language:         %s\n", op, in.language.narrowStr());
  uint16_t running = 0;
  // The texts are appended in the order of their descriptors and each starts where the one before
  // ended. After a failure the remaining ones are skipped by the rc tests.
  int rc = vscu::putString(v, F, &running, 5, in.platform, VS_SIGNON_TEXT_CHARS, kKindNode,
                           codePageKind);
  if (rc == 0)
    rc = vscu::putString(v, F, &running, 11, in.id, VS_SIGNON_TEXT_CHARS, kKindNode, codePageKind,
                         true);
  if (rc == 0)
    rc = vscu::putString(v, F, &running, 15, in.owner, VS_SIGNON_TEXT_CHARS, kKindOwner,
                         codePageKind);
  if (rc == 0)
    rc = vscu::putString(v, F, &running, 20, in.language, VS_SIGNON_TEXT_CHARS, kKindNode,
                         codePageKind);
  // Nothing has been sent at this point, so the buffer must go back to the session here or it
  // would be lost to it.
  if (rc != 0) {
    s->returnSessionBuffer(v);
    return rc;
  }
  std::memcpy(v + 26, in.funcMap, 16);
  return vscu::send(s, v, VB_SignOn, F + running, op, false, "Sent a SignOn verb");
}

int DccVirtualServerCU::vscuSendSignOnResp(DccVirtualServerSession* s, uint8_t authentication,
                                           uint8_t resultCode, uint8_t regMethod) {
  static const char op[] = "vscuSendSignOnResp";
  enter(op);
  uint8_t* v = answerBuffer(s, VBLEN_SignOnResp);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  uint16_t running = 0;
  // The one text of this answer, and the one step that can fail. It is this server's own constant,
  // written as ASCII whatever the client's code page.
  const int rc = vscu::putString(v, VBLEN_SignOnResp, &running, 4, kVsSignOnPlatform, 16,
                                 kKindOwnText, kAscii);
  if (rc != 0) return rc;
  // The plain code goes on the wire. The receiving side, vscuGetSignOnResp, adds
  // RC_SIGNON_RESULT_BASE when it reads the byte.
  v[8] = resultCode;
  v[9] = regMethod;
  v[10] = kVsCompression;
  v[11] = kVsEncryption;
  v[12] = kVsArchDel;
  v[13] = kVsBackDel;
  v[14] = kVsDisasterBackDel;
  v[15] = authentication;
  putU16BE(v + 16, kVsTxnGroupLimit);
  return sendAnswer(s, v, VB_SignOnResp, VBLEN_SignOnResp + running, op, "Sent an SignOnResp");
}

// The return value says whether an answer was received and could be read. Whether the peer
// accepted the sign-on is in out->resultCode, which has to be looked at separately.
int DccVirtualServerCU::vscuGetSignOnResp(DccVirtualServerSession* s, int receive,
                                          int codePageKind, vscuSignOnResp* out) {
  static const char op[] = "vscuGetSignOnResp";
  enter(op);
  // Only the value 1 is supported, and others are refused before the session is read.
  if (receive != 1) return RC_INVALID_PARM;
  uint8_t* v = nullptr;
  int rc = vscu::receive(s, &v);
  if (rc != 0) return rc;
  if (vscu::codeOf(v) == VB_SignOnResp) {
    rc = vscu::checkBounds(v, VBLEN_SignOnResp, op);
    if (rc == 0 && out != nullptr) {
      rc = vscu::getString(v, VBLEN_SignOnResp, 4, kKindNode, codePageKind, &out->platform, op);
      if (rc == 0) {
        // Moves the peer's small code into the range of return codes: a 2 on the wire comes out as
        // RC_SIGNON_RESULT_BASE + 2.
        out->resultCode = v[8] + RC_SIGNON_RESULT_BASE;
        out->regMethod = v[9];
        out->compression = v[10];
        out->encryption = v[11];
        out->archDel = v[12];
        out->backDel = v[13];
        out->disasterBackDel = v[14];
        out->authentication = v[15];
        out->txnGroupLimit = getU16BE(v + 16);
      }
    }
    if (rc == 0) TRACE(TR_VERBINFO, "%s: Received a SignOnResp verb\n", op);
  }
  // Reached from every path after a successful receive; the strings and numbers have been copied
  // into out by then.
  s->returnSessionBuffer(v);
  return rc;
}

namespace {

// Reads the block that both enhanced sign-on verbs share, at base 4 in the first and base 8 in the
// second. The verb must have been checked before, because the numbers are read straight from their
// offsets.
int getEnhanced(const uint8_t* v, uint32_t fixed, uint32_t base, int codePageKind,
                vscuSignOnEnhanced* out, const char* op) {
  out->clntVersion = getU16BE(v + base);
  out->clntRelease = getU16BE(v + base + 2);
  out->clntLevel = getU16BE(v + base + 4);
  out->clntSubLevel = getU16BE(v + base + 6);
  // With base 4 this descriptor is at 12, the application type at 16, the user id's descriptor at
  // 17 and the last two numbers at 21 and 23, which are the places vscuSendSignOnEnhanced writes.
  int rc = vscu::getString(v, fixed, base + 8, kKindNode, codePageKind, &out->clntOSLevel, op);
  if (rc != 0) return rc;
  out->applType = v[base + 12];
  rc = vscu::getString(v, fixed, base + 13, kKindNode, codePageKind, &out->userid, op);
  if (rc != 0) return rc;
  out->reqUseridAuths = getU16BE(v + base + 17);
  out->serverAffinityID = getU16BE(v + base + 19);
  return 0;
}

}  // namespace

int DccVirtualServerCU::vscuGetSignOnEnhanced(DccVirtualServerSession*, const uint8_t* verb,
                                              int codePageKind, vscuSignOnEnhanced* out) {
  static const char op[] = "vscuGetSignOnEnhanced";
  enter(op);
  int rc = vscu::checkVerb(verb, VB_SignOnEnhanced, VBLEN_SignOnEnhanced, op);
  // The shared reader dereferences out without a test, so the null case is dealt with here: the
  // verb is then checked and nothing is stored.
  if (rc == 0 && out != nullptr)
    rc = getEnhanced(verb, VBLEN_SignOnEnhanced, 4, codePageKind, out, op);
  if (rc == 0) TRACE(TR_VERBINFO, "%s: Received a SignOnEnhanced verb\n", op);
  return rc;
}

int DccVirtualServerCU::vscuGetSignOnEnhanced2(DccVirtualServerSession*, const uint8_t* verb,
                                               int codePageKind, vscuSignOnEnhanced* out) {
  static const char op[] = "vscuGetSignOnEnhanced2";
  enter(op);
  int rc = vscu::checkVerb(verb, VB_SignOnEnhanced2, VBLEN_SignOnEnhanced2, op);
  if (rc == 0 && out != nullptr) {
    // With base 8 the shared block ends at byte 28 (8 + 19 and two bytes of affinity id), which
    // puts the extra descriptor of this version at 29.
    rc = getEnhanced(verb, VBLEN_SignOnEnhanced2, 8, codePageKind, out, op);
    if (rc == 0)
      rc = vscu::getString(verb, VBLEN_SignOnEnhanced2, 29, kKindOwnText, codePageKind,
                           &out->tcpipName, op);
  }
  if (rc == 0) TRACE(TR_VERBINFO, "%s: Received a SignOnEnhanced2 verb\n", op);
  return rc;
}

int DccVirtualServerCU::vscuSendSignOnEnhanced(DccVirtualServerSession* s, int codePageKind,
                                               const vscuSignOnEnhanced& in) {
  static const char op[] = "vscuSendSignOnEnhanced";
  enter(op);
  // The clearing has to cover the fixed part at least, since the descriptors and numbers are
  // filled in piece by piece.
  uint8_t* v = freshBuffer(s, VS_SIGNONENH_CLEAR_LEN);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  constexpr uint32_t F = VBLEN_SignOnEnhanced;
  putU16BE(v + 4, in.clntVersion);
  putU16BE(v + 6, in.clntRelease);
  putU16BE(v + 8, in.clntLevel);
  putU16BE(v + 10, in.clntSubLevel);
  v[16] = in.applType;
  putU16BE(v + 21, in.reqUseridAuths);
  putU16BE(v + 23, in.serverAffinityID);
  uint16_t running = 0;
  int rc = vscu::putString(v, F, &running, 12, in.clntOSLevel, VS_SIGNONENH_TEXT_CHARS, kKindNode,
                           codePageKind);
  if (rc == 0)
    rc = vscu::putString(v, F, &running, 17, in.userid, VS_SIGNONENH_TEXT_CHARS, kKindNode,
                         codePageKind, true);
  // The texts are the last thing that can fail, and an unsent buffer goes back to the session.
  if (rc != 0) {
    s->returnSessionBuffer(v);
    return rc;
  }
  return vscu::send(s, v, VB_SignOnEnhanced, F + running, op, true,
                    "Sent a SignOnEnhanced verb");
}

int DccVirtualServerCU::vscuSendSignOnEnhancedResp(DccVirtualServerSession* s,
                                                   uint8_t resultCode) {
  static const char op[] = "vscuSendSignOnEnhancedResp";
  enter(op);
  uint8_t* v = answerBuffer(s, VBLEN_SignOnEResp);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  // Bytes 5 to 8, where vscuGetSignOnEnhancedResp looks for the event vector's descriptor, and
  // bytes 15 to 17 with the affinity id and the subfile flag are not set here and keep the zeros
  // from the clearing.
  v[4] = resultCode;
  putU32BE(v + 9, kVsCommTimeout);
  putU16BE(v + 13, kVsUseridAuths);
  return sendAnswer(s, v, VB_SignOnEResp, VBLEN_SignOnEResp, op, "Sent an SignOnResp");
}

// As with the plain sign-on, the return value covers the transport and the layout, while the
// peer's verdict is in out->resultCode.
int DccVirtualServerCU::vscuGetSignOnEnhancedResp(DccVirtualServerSession* s, int receive,
                                                  vscuSignOnEResp* out,
                                                  DFccBuffer* eventVector) {
  static const char op[] = "vscuGetSignOnEnhancedResp";
  enter(op);
  if (receive != 1) return RC_INVALID_PARM;
  uint8_t* v = nullptr;
  int rc = vscu::receive(s, &v);
  if (rc != 0) return rc;
  if (vscu::codeOf(v) == VB_SignOnEResp) {
    rc = vscu::checkBounds(v, VBLEN_SignOnEResp, op);
    // The variable field is taken before out is filled, so a bad descriptor leaves out unchanged.
    if (rc == 0) rc = vscu::getRaw(v, VBLEN_SignOnEResp, 5, eventVector, op);
    if (rc == 0 && out != nullptr) {
      out->resultCode = v[4] + RC_SIGNON_RESULT_BASE;
      out->commTimeout = getU32BE(v + 9);
      out->useridAuths = getU16BE(v + 13);
      out->serverAffinityID = getU16BE(v + 15);
      out->subfileBackup = v[17];
    }
    if (rc == 0) TRACE(TR_VERBINFO, "%s: Received a SignOnEResp verb\n", op);
  }
  s->returnSessionBuffer(v);
  return rc;
}

// ---- Authentication ------------------------------------------------------

namespace {

// Gives the number of bytes to send from a block: 0 for a null or empty one, otherwise its length
// up to 64. A length of 80 gives 64 and one of -1 gives 0, so the cast to 16 bits can't wrap.
uint16_t blockLength(const DFccBuffer& b) {
  if (b.data == nullptr || b.length <= 0) return 0;
  return static_cast<uint16_t>(b.length < 64 ? b.length : 64);
}

// Common receiver for the authentication messages with one or two blocks. The blocks are at the
// descriptors 4 and 8; second is null for the verb that has just one.
int getAuthMessages(DccVirtualServerSession* s, int receive, uint32_t code, uint32_t fixed,
                    DFccBuffer* first, DFccBuffer* second, const char* op, const char* got) {
  enter(op);
  if (receive != 1) return RC_INVALID_PARM;
  uint8_t* v = nullptr;
  int rc = vscu::receive(s, &v);
  if (rc != 0) return rc;
  // The code is tested before the bounds, since fixed is the length of the expected verb and says
  // nothing about another one.
  if (vscu::codeOf(v) != code) {
    // Traces a single header byte, not the full verb code, so verbs with an extended code may look
    // alike in this line.
    TRLOG(TR_VERBINFO, "%s: Out of sequence verb received. Verb # %hd: \n", op,
          static_cast<short>(v[VERB_HDR_TYPE]));
    s->returnSessionBuffer(v);
    return RC_UNEXPECTED_VERB;
  }
  rc = vscu::checkBounds(v, fixed, op);
  if (rc == 0) rc = vscu::getRaw(v, fixed, 4, first, op);
  if (rc == 0 && second != nullptr) rc = vscu::getRaw(v, fixed, 8, second, op);
  // The blocks have been copied into the caller's buffers or refused by now, and the buffer goes
  // back in either case.
  s->returnSessionBuffer(v);
  if (rc == 0) TRACE(TR_VERBINFO, "%s: %s\n", op, got);
  return rc;
}

}  // namespace

int DccVirtualServerCU::vscuSendSignOnAuth(DccVirtualServerSession* s, const DFccBuffer& block) {
  static const char op[] = "vscuSendSignOnAuth";
  enter(op);
  uint8_t* v = freshBuffer(s, VS_SIGNONAUTH_CLEAR_LEN);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  uint16_t running = 0;
  // putRaw reports no failure; the 64-byte limit of blockLength is what keeps the data within
  // bounds. A missing block is sent as an empty field.
  vscu::putRaw(v, VBLEN_SignOnAuth, &running, 4, block.data, blockLength(block));
  return vscu::send(s, v, VB_SignOnAuth, VBLEN_SignOnAuth + running, op, false,
                    "Sent a SignOnAuth verb");
}

int DccVirtualServerCU::vscuSendSignOnAuthEx(DccVirtualServerSession* s,
                                             const DFccBuffer& nodeBlock,
                                             const DFccBuffer& useridBlock) {
  static const char op[] = "vscuSendSignOnAuthEx";
  enter(op);
  uint8_t* v = freshBuffer(s, VS_SIGNONAUTHEX_CLEAR_LEN);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  uint16_t running = 0;
  // The node's block goes first in the data and at descriptor 4, the user id's second at
  // descriptor 8, in the order vscuGetSignOnAuthEx reads them.
  vscu::putRaw(v, VBLEN_SignOnAuthEx, &running, 4, nodeBlock.data, blockLength(nodeBlock));
  vscu::putRaw(v, VBLEN_SignOnAuthEx, &running, 8, useridBlock.data, blockLength(useridBlock));
  return vscu::send(s, v, VB_SignOnAuthEx, VBLEN_SignOnAuthEx + running, op, false,
                    "Sent a SignOnAuthEx verb");
}

int DccVirtualServerCU::vscuGetSignOnAuth(DccVirtualServerSession* s, int receive,
                                          DFccBuffer* block) {
  return getAuthMessages(s, receive, VB_SignOnAuth, VBLEN_SignOnAuth, block, nullptr,
                         "vscuGetSignOnAuth", "Received a SignOnAuth verb");
}

int DccVirtualServerCU::vscuGetSignOnAuthEx(DccVirtualServerSession* s, int receive,
                                            DFccBuffer* nodeBlock, DFccBuffer* useridBlock) {
  // Stands in when the caller does not want the second block. Passing null on would make the
  // common receiver skip the field, and a malformed second descriptor would go unnoticed.
  DFccBuffer none(0);
  return getAuthMessages(s, receive, VB_SignOnAuthEx, VBLEN_SignOnAuthEx, nodeBlock,
                         useridBlock != nullptr ? useridBlock : &none, "vscuGetSignOnAuthEx",
                         "Received a SignOnAuthEx verb");
}

int DccVirtualServerCU::vscuSendAuthResult(DccVirtualServerSession* s, const qsDate* lastAccess,
                                           uint8_t resultCode) {
  static const char op[] = "vscuSendAuthResult";
  enter(op);
  uint8_t* v = answerBuffer(s, VBLEN_AuthResult);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  // The date fills bytes 4 to 10 and the result code follows at 11. With no last access the date
  // is sent as zeros.
  putDate(v + 4, lastAccess);
  v[11] = resultCode;
  return sendAnswer(s, v, VB_AuthResult, VBLEN_AuthResult, op, "Sent an AuthResult");
}

int DccVirtualServerCU::vscuSendAuthResultEx(DccVirtualServerSession* s,
                                             const qsDate* lastAccessNode,
                                             const qsDate* lastAccessUserid,
                                             uint8_t resultCodeNode, uint8_t resultCodeUserid) {
  static const char op[] = "vscuSendAuthResultEx";
  enter(op);
  uint8_t* v = answerBuffer(s, VBLEN_AuthResultEx);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  // Two 7-byte dates back to back, 4 to 10 and 11 to 17, and then the two result codes at 18 and
  // 19.
  putDate(v + 4, lastAccessNode);
  putDate(v + 11, lastAccessUserid);
  v[18] = resultCodeNode;
  v[19] = resultCodeUserid;
  return sendAnswer(s, v, VB_AuthResultEx, VBLEN_AuthResultEx, op, "Sent an AuthResultEx");
}

// The answer is good for several results at once: the return value concerns the verb, and the
// node's and the user id's verdicts are in out, each already mapped to a return code.
int DccVirtualServerCU::vscuGetAuthResultEx(DccVirtualServerSession* s, int receive,
                                            vscuAuthResultEx* out,
                                            DFccBuffer* remoteClientSessKey) {
  static const char op[] = "vscuGetAuthResultEx";
  enter(op);
  if (receive != 1) return RC_INVALID_PARM;
  uint8_t* v = nullptr;
  int rc = vscu::receive(s, &v);
  if (rc != 0) return rc;
  rc = vscu::checkVerb(v, VB_AuthResultEx, VBLEN_AuthResultEx, op);
  // Byte 20 is the descriptor right behind the two result codes. If this field fails, out is not
  // filled, although the rest of the verb may be readable.
  if (rc == 0) rc = vscu::getRaw(v, VBLEN_AuthResultEx, 20, remoteClientSessKey, op);
  if (rc == 0 && out != nullptr) {
    getDate(v + 4, &out->lastAccessNode);
    getDate(v + 11, &out->lastAccessUserid);
    // The mapping turns a wire value of 1 into 0, so these members can be tested like other return
    // codes; 3 gives 52.
    out->resultCodeNode = mapAuthResult(v[18]);
    out->resultCodeUserid = mapAuthResult(v[19]);
  }
  s->returnSessionBuffer(v);
  if (rc == 0) TRACE(TR_VERBINFO, "%s: Received a AuthResultEx verb\n", op);
  return rc;
}

// ---- Administration --------------------------------------------------------

int DccVirtualServerCU::vscuGetSignOnAsAdmin(DccVirtualServerSession* s, uint8_t* verb) {
  static const char op[] = "vscuGetSignOnAsAdmin";
  enter(op);
  const int rc = vscu::checkVerb(verb, VB_SignOnAsAdmin, VBLEN_SignOnAsAdmin, op);
  if (rc == 0 && TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  // Done whether or not the check passed. The caller gives the verb up with this call and must not
  // read it afterwards.
  s->returnSessionBuffer(verb);
  return rc;
}

int DccVirtualServerCU::vscuSendSignOnAsAdminResp(DccVirtualServerSession* s) {
  static const char op[] = "vscuSendSignOnAsAdminResp";
  enter(op);
  uint8_t* v = answerBuffer(s, VBLEN_SignOnAsAdminResp);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  putU16BE(v + 4, kVsAdminAuthority);
  v[6] = kVsAdminAuthentication;
  v[7] = 0;
  return sendAnswer(s, v, VB_SignOnAsAdminResp, VBLEN_SignOnAsAdminResp, op,
                    "Sent an SignOnAsAdminResp");
}

int DccVirtualServerCU::vscuGetAdmCmd(DccVirtualServerSession* s, const uint8_t* verb,
                                      DString* command, uint8_t* impliedCommit,
                                      uint8_t* confirmation) {
  static const char op[] = "vscuGetAdmCmd";
  enter(op);
  int rc = vscu::checkVerb(verb, VB_AdmCmd, VBLEN_AdmCmd, op);
  if (rc != 0) return rc;
  // Needed further down for an enciphered command. Which cipher applies and whether one applies at
  // all are both attributes of the session, not of the verb.
  const uint8_t keyType = s->sessGetUint8(vsAttr::keyType);
  if (impliedCommit != nullptr) *impliedCommit = verb[8];
  if (confirmation != nullptr) *confirmation = verb[9];
  // A caller that passes no string gets the two flags and stops here; the command field is then
  // not checked.
  if (command == nullptr) return 0;
  const uint8_t* field = nullptr;
  uint16_t length = 0;
  rc = cuGetCheckedField(verb, verbLength(verb), VBLEN_AdmCmd, 4, 0xFFFF, &field, &length, op);
  if (rc != 0) return rc;
  // Refuses a command that would fill the buffer completely, because one byte must remain as the
  // terminator. The longest accepted is VS_ADMCMD_BUFFER_LEN - 1 bytes.
  if (length >= VS_ADMCMD_BUFFER_LEN) {
    TRACE(TR_VERBINFO, "%s: command of %u bytes refused\n", op, static_cast<unsigned>(length));
    return RC_INVALID_PARM;
  }
  // Despite its name this holds the bytes as received, which are still enciphered when the
  // session's flag is 1. The zeros behind the copied bytes end the string in the unenciphered
  // case.
  std::vector<char> plain(VS_ADMCMD_BUFFER_LEN, 0);
  std::memcpy(plain.data(), field, length);
  if (s->sessGetUint8(vsAttr::cmdsEnciphered) != 1) {
    *command = DString(plain.data());
    return 0;
  }
  int crc = 0;
  Crypto* crypto = new_Crypto(keyType, &crc);
  if (crypto == nullptr) {
    TRACE(TR_VERBINFO, "vscuGetAdmCmd: new_Crypto failed RC:%d\n", crc);
    // Makes sure that a missing cipher object is reported as a failure even if the factory left
    // its code at 0.
    return crc != 0 ? crc : RC_NO_MEMORY;
  }
  TRACE(TR_VERBINFO, "vscuGetAdmCmd KeyType:%d KeySize:%d\n", keyType, crypto->getKeyLen());
  std::vector<char> clear(VS_ADMCMD_BUFFER_LEN, 0);
  // Goes in as the room available and comes back as the length produced. One byte is held back for
  // the terminator.
  uint32_t outLen = VS_ADMCMD_BUFFER_LEN - 1;
  rc = crypto->cipherData(0, s->sessGetSessKey(), reinterpret_cast<const uint8_t*>(plain.data()),
                          length, reinterpret_cast<uint8_t*>(clear.data()), &outLen);
  // Deleted before the result is looked at, so the failure path below needs no cleanup of its own.
  delete_Crypto(crypto);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "vscuGetAdmCmd: cipherData failed RC:%d\n", rc);
    return rc;
  }
  // A second guard on the index used next: should the reported length reach the buffer's size, it
  // is pulled back to the last byte.
  if (outLen >= VS_ADMCMD_BUFFER_LEN) outLen = VS_ADMCMD_BUFFER_LEN - 1;
  clear[outLen] = 0;
  *command = DString(clear.data());
  // Wipes the deciphered command from the scratch memory before the vector frees it. The string
  // handed to the caller keeps its own copy.
  host::secureWipe(clear.data(), clear.size());
  return 0;
}

// Answers in one of two forms: form 1 carries a text, and every other value of form carries a
// number. Both are built over the held verb.
int DccVirtualServerCU::vscuSendAdmCmdResp(DccVirtualServerSession* s, int form, int number,
                                           const DString& text) {
  static const char op[] = "vscuSendAdmCmdResp";
  enter(op);
  // Eleven bytes cover the whole number form. In the text form the bytes from 7 on are overwritten
  // by the text and its terminator.
  uint8_t* v = answerBuffer(s, 11);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  if (form == 1) {
    // The first cut counts characters. One character may take several bytes, so the byte count is
    // tested again below. mb points into cut, which must therefore stay alive until the copy.
    DString cut = text.left(static_cast<int>(VS_ADMCMD_TEXT_CHARS));
    const char* mb = cut.narrowStr();
    size_t bytes = std::strlen(mb);
    // The verb's 16-bit length holds 7 bytes and the text: a longer
    // multibyte form is cut at a character boundary.
    if (bytes > VS_ADMCMD_TEXT_CHARS) {
      // Steps back while the first byte left out is a continuation byte (10xxxxxx). If the limit
      // falls inside E2 82 AC, bytes ends at the index of E2 and the whole character is dropped,
      // so no half character is sent.
      bytes = VS_ADMCMD_TEXT_CHARS;
      while (bytes > 0 && (static_cast<uint8_t>(mb[bytes]) & 0xC0) == 0x80) --bytes;
    }
    size_t chars = 0;
    // Counts the bytes that begin a character. For 61 E2 82 AC there are 4 bytes but 2 characters,
    // so the verb is 11 bytes long while its count field says 2.
    for (size_t i = 0; i < bytes; ++i)
      if ((static_cast<uint8_t>(mb[i]) & 0xC0) != 0x80) ++chars;
    v[4] = 1;
    putU16BE(v + 5, static_cast<uint32_t>(chars));
    std::memcpy(v + 7, mb, bytes);
    // A terminator just behind the text. It lies outside the length passed to sendAnswer, so it is
    // not part of the verb.
    v[7 + bytes] = 0;
    return sendAnswer(s, v, VB_AdmCmdResp, static_cast<uint32_t>(7 + bytes), op,
                      "Sent an AdmCmd");
  }
  // The number form: a marker in byte 4, the number in bytes 5 and 6, and four zero bytes up to
  // the total of 11.
  v[4] = 0xFF;
  putU16BE(v + 5, static_cast<uint32_t>(number));
  putU32BE(v + 7, 0);
  return sendAnswer(s, v, VB_AdmCmdResp, 11, op, "Sent an AdmCmd");
}

// ---- Sign-off, ping, confirmation -------------------------------------------

int DccVirtualServerCU::vscuSendSignOff(DccVirtualServerSession* s) {
  return sendBare(s, VB_SignOff, "vscuSendSignOff", RC_UNEXPECTED_VERB, "Sent a SignOff");
}

int DccVirtualServerCU::vscuSendSignOffEnhanced(DccVirtualServerSession* s) {
  static const char op[] = "vscuSendSignOffEnhanced";
  enter(op);
  // Unlike the plain sign-off this verb has content of its own, two bytes behind the header, so it
  // can't go through sendBare.
  uint8_t* v = freshBuffer(s, VBLEN_SignOffEnhanced);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  v[4] = 1;
  v[5] = 1;
  return vscu::send(s, v, VB_SignOffEnhanced, VBLEN_SignOffEnhanced, op, false, "Sent a SignOff");
}

int DccVirtualServerCU::vscuSendPing(DccVirtualServerSession* s) {
  // Sent without a trace text. A missing buffer is reported as RC_COMM_GONE, the code for a
  // connection that is no longer there.
  return sendBare(s, VB_Ping, "vscuSendPing", RC_COMM_GONE, nullptr);
}

int DccVirtualServerCU::vscuGetPingRequest(DccVirtualServerSession* s) {
  static const char op[] = "vscuGetPingRequest";
  enter(op);
  // The held verb stays in place after the check, for vscuSendPingResp to reuse.
  const int rc = vscu::checkVerb(vscu::heldVerb(s), VB_Ping, VBLEN_Ping, op);
  if (rc == 0) TRACE(TR_VERBINFO, "%s: Received an PingRequest\n", op);
  return rc;
}

int DccVirtualServerCU::vscuSendPingResp(DccVirtualServerSession* s) {
  static const char op[] = "vscuSendPingResp";
  enter(op);
  uint8_t* v = answerBuffer(s, 4);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  // A ping is answered with the same four-byte verb and the same code, so the two directions can
  // be told apart just by who is waiting.
  return sendAnswer(s, v, VB_Ping, 4, op, "Sent a PingResp");
}

int DccVirtualServerCU::vscuSendConfirmRequest(DccVirtualServerSession* s) {
  return sendBare(s, VB_Confirm, "vscuSendConfirmRequest", RC_COMM_GONE,
                  "Sent a Confirm Request");
}

int DccVirtualServerCU::vscuGetConfirmNumResponse(DccVirtualServerSession* s, int* goOn) {
  static const char op[] = "vscuGetConfirmNumResponse";
  enter(op);
  // Set to 0 before anything can fail, so a lost or malformed reply never reads as a go-ahead.
  if (goOn != nullptr) *goOn = 0;
  uint8_t* v = nullptr;
  int rc = vscu::receive(s, &v);
  if (rc != 0) return rc;
  rc = vscu::checkVerb(v, VB_ConfirmRespNum, VBLEN_ConfirmRespNum, op);
  // The value 2 means no; other values in a well-formed reply count as yes.
  if (rc == 0 && goOn != nullptr) *goOn = v[4] == 2 ? 0 : 1;
  s->returnSessionBuffer(v);
  if (rc == 0) TRACE(TR_VERBINFO, "%s: Received a ConfirmNumResponse\n", op);
  return rc;
}

int DccVirtualServerCU::vscuSendConfirmResp(DccVirtualServerSession* s) {
  static const char op[] = "vscuSendConfirmResp";
  enter(op);
  // Takes a fresh buffer although it is an answer, so the held verb, if there is one, is not
  // overwritten.
  uint8_t* v = freshBuffer(s, VBLEN_ConfirmResp);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  v[4] = 1;
  return vscu::send(s, v, VB_ConfirmResp, VBLEN_ConfirmResp, op, true, "Sent a ConfirmResp");
}

// ---- Policy-set query --------------------------------------------------------

int DccVirtualServerCU::vscuGetPSQry(DccVirtualServerSession*, int codePageKind,
                                     const uint8_t* verb, DString* node) {
  static const char op[] = "vscuGetPSQry";
  enter(op);
  int rc = vscu::checkVerb(verb, VB_PSQry, VBLEN_PSQry, op);
  // The node name is the one field read. The verb's buffer remains with the caller, as the session
  // is not used.
  if (rc == 0) rc = vscu::getString(verb, VBLEN_PSQry, 4, kKindNode, codePageKind, node, op);
  if (rc == 0) TRACE(TR_VERBINFO, "%s: Received an PSQry\n", op);
  return rc;
}

// The caller has already placed the policy data behind the fixed part of verb; this adds the
// descriptor and sends it. The buffer is given up with the call, whether it is sent or refused.
int DccVirtualServerCU::vscuSendPSQryResp(DccVirtualServerSession* s, uint8_t* verb,
                                          uint32_t length) {
  static const char op[] = "vscuSendPSQryResp";
  enter(op);
  if (verb == nullptr) return RC_COMM_GONE;
  // Two limits apply: the largest verb, and the 16-bit length field. The fixed length is
  // subtracted from the limits instead of being added to length, so a huge length can't wrap round
  // and pass.
  if (length > VERB_MAX_LEN_LARGE - VBLEN_PSQryResp || length > 0xFFFF - VBLEN_PSQryResp) {
    s->returnSessionBuffer(verb);
    return RC_INVALID_PARM;
  }
  // The buffer may be the one the session holds or a separate one. In the first case the hold is
  // dropped before sending, as sendAnswer does.
  if (vscu::heldVerb(s) == verb) vscu::release(s);
  // Written by hand since the data is in place already: offset 0 in the data area, then the
  // length. vscuGetPSQryResp reads the same descriptor at 4.
  putU16BE(verb + 4, 0);
  putU16BE(verb + 6, length);
  return vscu::send(s, verb, VB_PSQryResp, VBLEN_PSQryResp + length, op, true,
                    "Sent an PSQryResp verb");
}

int DccVirtualServerCU::vscuGetPSQryResp(DccVirtualServerSession*, const uint8_t* verb,
                                         DFccBuffer* block) {
  static const char op[] = "vscuGetPSQryResp";
  enter(op);
  int rc = vscu::checkVerb(verb, VB_PSQryResp, VBLEN_PSQryResp, op);
  if (rc == 0) rc = vscu::getRaw(verb, VBLEN_PSQryResp, 4, block, op);
  return rc;
}

int DccVirtualServerCU::vscuSendPSQryEnhanced(DccVirtualServerSession* s, int codePageKind,
                                              const DString& node, const DString& ssName) {
  static const char op[] = "vscuSendPSQryEnhanced";
  enter(op);
  uint8_t* v = freshBuffer(s, VBLEN_PSQryEnhanced);
  if (v == nullptr) return RC_COMM_GONE;
  // This verb's own fields begin at byte 12 instead of 4, as they do in the proxy-node and
  // RegisterCad verbs. The descriptors follow at 13 and 17.
  v[12] = 1;
  uint16_t running = 0;
  int rc = vscu::putString(v, VBLEN_PSQryEnhanced, &running, 13, node, VS_LONG_TEXT_CHARS,
                           kKindNode, codePageKind);
  if (rc == 0)
    rc = vscu::putString(v, VBLEN_PSQryEnhanced, &running, 17, ssName, VS_LONG_TEXT_CHARS,
                         kKindNode, codePageKind);
  if (rc != 0) {
    s->returnSessionBuffer(v);
    return rc;
  }
  return vscu::send(s, v, VB_PSQryEnhanced, VBLEN_PSQryEnhanced + running, op, true,
                    "Sent an PSQryEnhanced verb");
}

// ---- Proxy node ------------------------------------------------------------

int DccVirtualServerCU::vscuGetProxyNodeQry(DccVirtualServerSession* s, const uint8_t* verb,
                                            DString* targetNode) {
  static const char op[] = "vscuGetProxyNodeQry";
  enter(op);
  int rc = vscu::checkVerb(verb, VB_ProxyNodeQry, VBLEN_ProxyNodeQry, op);
  // The code page comes from the session's attribute here, where the neighbouring readers are
  // given it as an argument.
  if (rc == 0)
    rc = vscu::getString(verb, VBLEN_ProxyNodeQry, 14, kKindNode,
                         s->sessGetUint8(vsAttr::peerCodePage), targetNode, op);
  if (rc == 0) TRACE(TR_VERBINFO, "%s: Received an ProxyNodeQry\n", op);
  return rc;
}

int DccVirtualServerCU::vscuSendProxyNodeQryResp(DccVirtualServerSession* s, int codePageKind,
                                                 const DString& authTargetNode,
                                                 const DString& peerTargetNode,
                                                 const DString& hlAddress,
                                                 const DString& llAddress) {
  static const char op[] = "vscuSendProxyNodeQryResp";
  enter(op);
  uint8_t* v = freshBuffer(s, VS_PROXYQRYRESP_CLEAR_LEN);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  v[12] = 1;
  putU16BE(v + 13, 0);
  uint16_t running = 0;
  // The two arrays run in parallel: text i belongs to the descriptor at descs[i]. A new text needs
  // an entry in both and a larger loop bound.
  const DString* texts[4] = {&authTargetNode, &peerTargetNode, &hlAddress, &llAddress};
  const uint32_t descs[4] = {15, 19, 23, 27};
  for (int i = 0; i < 4; ++i) {
    TRACE(TR_VERBINFO, "%s: %s\n", op, texts[i]->narrowStr());
    const int rc = vscu::putString(v, VBLEN_ProxyNodeQryResp, &running, descs[i], *texts[i],
                                   VS_PROXYQRY_TEXT_CHARS, kKindNode, codePageKind);
    // The strings before this one are already in the buffer, but nothing has been sent, so the
    // whole buffer is returned.
    if (rc != 0) {
      s->returnSessionBuffer(v);
      return rc;
    }
  }
  // The byte directly behind the last descriptor, which takes up 27 to 30.
  v[31] = 1;
  return vscu::send(s, v, VB_ProxyNodeQryResp, VBLEN_ProxyNodeQryResp + running, op, true,
                    "Sent an ProxyNodeQryResp verb");
}

// Checks the bounds but not the verb code, so the caller must have selected this reader by the
// code. The buffer is handed back at the end on success and on failure, and the verb is not to be
// used after the call.
int DccVirtualServerCU::vscuGetProxyNodeBegin(DccVirtualServerSession* s, uint8_t* verb,
                                              DString* targetNode, DString* platform,
                                              uint16_t* serverAffinityID) {
  static const char op[] = "vscuGetProxyNodeBegin";
  enter(op);
  const int cp = s->sessGetUint8(vsAttr::peerCodePage);
  int rc = vscu::checkBounds(verb, VBLEN_ProxyNodeBegin, op);
  if (rc == 0) rc = vscu::getString(verb, VBLEN_ProxyNodeBegin, 13, kKindNode, cp, targetNode, op);
  if (rc == 0) rc = vscu::getString(verb, VBLEN_ProxyNodeBegin, 17, kKindNode, cp, platform, op);
  // Stored last and just when both names could be read.
  if (rc == 0 && serverAffinityID != nullptr) *serverAffinityID = getU16BE(verb + 21);
  s->returnSessionBuffer(verb);
  return rc;
}

int DccVirtualServerCU::vscuSendProxyNodeOpResp(DccVirtualServerSession* s, uint16_t opRc,
                                                uint8_t opType, const DString& targetNode,
                                                const DString& platform, uint8_t compression,
                                                uint8_t encryption, uint8_t archDel,
                                                uint8_t backDel, uint8_t disasterBackDel,
                                                uint16_t serverAffinityID) {
  static const char op[] = "vscuSendProxyNodeOpResp";
  enter(op);
  uint8_t* v = answerBuffer(s, VBLEN_ProxyNodeOpResp);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  // The names are written in the peer's code page, taken from the session, so the peer can read
  // them with its own.
  const int cp = s->sessGetUint8(vsAttr::peerCodePage);
  v[12] = 1;
  v[13] = opType;
  putU16BE(v + 14, opRc);
  uint16_t running = 0;
  int rc = vscu::putString(v, VBLEN_ProxyNodeOpResp, &running, 16, targetNode, VS_LONG_TEXT_CHARS,
                           kKindNode, cp);
  if (rc == 0)
    rc = vscu::putString(v, VBLEN_ProxyNodeOpResp, &running, 20, platform, VS_LONG_TEXT_CHARS,
                         kKindNode, cp);
  // No returnSessionBuffer here, unlike in the request senders: the buffer is still the held one
  // and stays with the session.
  if (rc != 0) return rc;
  v[24] = compression;
  v[25] = encryption;
  v[26] = archDel;
  v[27] = backDel;
  v[28] = disasterBackDel;
  // Bytes 29 to 39 are not set and keep their zeros. The affinity id is at 40, where
  // vscuGetProxyNodeOpResp reads it.
  putU16BE(v + 40, serverAffinityID);
  return sendAnswer(s, v, VB_ProxyNodeOpResp, VBLEN_ProxyNodeOpResp + running, op,
                    "Sent an ProxyNodeOpResp");
}

int DccVirtualServerCU::vscuSendProxyNodeBegin(DccVirtualServerSession* s,
                                               const DString& targetNode,
                                               uint16_t serverAffinityID) {
  static const char op[] = "vscuSendProxyNodeBegin";
  enter(op);
  uint8_t* v = freshBuffer(s, VBLEN_ProxyNodeBegin);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  const int cp = s->sessGetUint8(vsAttr::peerCodePage);
  // A reference, not a copy, to the platform text the session keeps; it is used again in the trace
  // after the verb has been filled.
  const DString& platform = s->sessGetString(vsAttr::platform);
  v[12] = 1;
  uint16_t running = 0;
  int rc = vscu::putString(v, VBLEN_ProxyNodeBegin, &running, 13, targetNode, VS_PROXY_TEXT_CHARS,
                           kKindNode, cp, true);
  if (rc == 0)
    rc = vscu::putString(v, VBLEN_ProxyNodeBegin, &running, 17, platform, VS_PROXY_TEXT_CHARS,
                         kKindNode, cp);
  if (rc != 0) {
    s->returnSessionBuffer(v);
    return rc;
  }
  // The offsets 13, 17 and 21 match those in vscuGetProxyNodeBegin, so the two must be changed
  // together.
  putU16BE(v + 21, serverAffinityID);
  if (TR_VERBINFO || TR_PROXY)
    trPrintf(__FILE__, __LINE__,
             "Sending a ProxyNodeBegin verb: targetNode = %s current platform = %s\n",
             targetNode.narrowStr(), platform.narrowStr());
  return vscu::send(s, v, VB_ProxyNodeBegin, VBLEN_ProxyNodeBegin + running, op, true, nullptr);
}

// Evaluates the answer to a proxy request and, on success, records the proxy state in the session.
// The verb stays the caller's.
int DccVirtualServerCU::vscuGetProxyNodeOpResp(DccVirtualServerSession* s, const uint8_t* verb,
                                               int codePageKind, int* opRc) {
  static const char op[] = "vscuGetProxyNodeOpResp";
  enter(op);
  if (verb == nullptr || vscu::codeOf(verb) != VB_ProxyNodeOpResp) return RC_PROTOCOL_VIOLATION;
  int rc = vscu::checkBounds(verb, VBLEN_ProxyNodeOpResp, op);
  if (rc != 0) return rc;
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  const uint16_t code = getU16BE(verb + 14);
  if (opRc != nullptr) *opRc = code;
  // A refusal by the peer is returned as an ordinary failure: code 5 gives RC_PROXY_RESULT_BASE +
  // 5, both as the return value and in opRc. The session's proxy attributes are not touched.
  if (code != 0) {
    if (opRc != nullptr) *opRc = code + RC_PROXY_RESULT_BASE;
    return code + RC_PROXY_RESULT_BASE;
  }
  DString node;
  // The name is decoded before the first attribute is set, so a bad string can't leave the session
  // marked as begun without a target.
  rc = vscu::getString(verb, VBLEN_ProxyNodeOpResp, 16, kKindNode, codePageKind, &node, op);
  if (rc != 0) return rc;
  s->sessSetUint32(vsAttr::proxyBegun, 1);
  s->sessSetString(vsAttr::proxyTarget, node);
  s->sessSetUint16(vsAttr::affinityId, getU16BE(verb + 40));
  TRACE(TR_VERBINFO, "vscuGetSignOnResp: Received a ProxyNodeOpResp verb\n");
  return 0;
}

int DccVirtualServerCU::vscuGetRegisterCad(DccVirtualServerSession* s, uint8_t* verb,
                                           DString* hlAddress, DString* llAddress) {
  static const char op[] = "vscuGetRegisterCad";
  enter(op);
  const int cp = s->sessGetUint8(vsAttr::peerCodePage);
  // As in vscuGetProxyNodeBegin, just the bounds are checked, and the buffer goes back whatever
  // the outcome.
  int rc = vscu::checkBounds(verb, VBLEN_RegisterCad, op);
  if (rc == 0) rc = vscu::getString(verb, VBLEN_RegisterCad, 13, kKindNode, cp, hlAddress, op);
  if (rc == 0) rc = vscu::getString(verb, VBLEN_RegisterCad, 17, kKindNode, cp, llAddress, op);
  s->returnSessionBuffer(verb);
  return rc;
}

int DccVirtualServerCU::vscuSendRegisterCadResp(DccVirtualServerSession* s, uint32_t opRC) {
  static const char op[] = "vscuSendRegisterCadResp";
  enter(op);
  uint8_t* v = answerBuffer(s, VBLEN_RegisterCadResp);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  v[12] = 1;
  // The result takes four bytes here, where the proxy answer has two.
  putU32BE(v + 13, opRC);
  return sendAnswer(s, v, VB_RegisterCadResp, VBLEN_RegisterCadResp, op,
                    "Sent an RegisterCadResp");
}

// ---- Transactions ------------------------------------------------------------

int DccVirtualServerCU::vscuGetBeginTxnRequest(DccVirtualServerSession* s) {
  static const char op[] = "vscuGetBeginTxnRequest";
  enter(op);
  uint8_t* v = vscu::heldVerb(s);
  // Read now because the trace below needs it after the buffer has been returned. Without a held
  // verb it is 0.
  const uint32_t code = v != nullptr ? vscu::codeOf(v) : 0;
  const int rc = vscu::checkVerb(v, VB_BeginTxn, VBLEN_BeginTxn, op);
  // First the hold is dropped, then the buffer is returned; the other way round the session would
  // for a moment hold a buffer it no longer owns. This happens before the check's result is looked
  // at, so a wrong verb is disposed of as well.
  vscu::release(s);
  s->returnSessionBuffer(v);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "vscuGetBeginTxnRequest expected VB_BeginTxn got %d\n",
          static_cast<int>(code));
    return rc;
  }
  TRACE(TR_VERBINFO, "%s: Received an BeginTxnRequest\n", op);
  return 0;
}

// Like vscuGetBeginTxnRequest it uses up the held verb on every path. The outputs are to be used
// just when 0 comes back, since the verb code is compared after they have been stored.
int DccVirtualServerCU::vscuGetBeginTxnEnhanced(DccVirtualServerSession* s, uint64_t* txnBytes,
                                                int* filesOnly) {
  static const char op[] = "vscuGetBeginTxnEnhanced";
  enter(op);
  uint8_t* v = vscu::heldVerb(s);
  int rc = vscu::checkBounds(v, VBLEN_BeginTxnEnhanced, op);
  if (rc == 0) {
    if (txnBytes != nullptr)
      *txnBytes = (static_cast<uint64_t>(getU32BE(v + 4)) << 32) | getU32BE(v + 8);
    // Reduces the byte to 0 or 1, so that callers can compare it with either.
    if (filesOnly != nullptr) *filesOnly = v[12] != 0 ? 1 : 0;
    if (vscu::codeOf(v) != VB_BeginTxnEnhanced) rc = RC_UNEXPECTED_VERB;
  }
  vscu::release(s);
  s->returnSessionBuffer(v);
  if (rc == 0) TRACE(TR_VERBINFO, "%s: Received an BeginTxnEnhanced\n", op);
  return rc;
}

int DccVirtualServerCU::vscuSendEndTxnResp(DccVirtualServerSession* s, int reason) {
  static const char op[] = "vscuSendEndTxnResp";
  enter(op);
  uint8_t* v = answerBuffer(s, VBLEN_EndTxn);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  // The outcome is derived from the reason: 0 gives 1, another reason gives 2. The reason itself
  // follows in one byte, where vscuSendEndTxnEnhancedResp has two.
  v[4] = reason == 0 ? 1 : 2;
  v[5] = static_cast<uint8_t>(reason);
  return sendAnswer(s, v, VB_EndTxn, VBLEN_EndTxn, op, "Sent an EndTxn");
}

int DccVirtualServerCU::vscuSendEndTxnEnhancedResp(DccVirtualServerSession* s, int reason,
                                                   uint8_t deferredVote, uint64_t groupLeader) {
  static const char op[] = "vscuSendEndTxnEnhancedResp";
  enter(op);
  uint8_t* v = answerBuffer(s, VBLEN_EndTxnEnhanced);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  v[4] = reason == 0 ? 1 : 2;
  putU16BE(v + 5, static_cast<uint32_t>(reason));
  v[7] = deferredVote;
  // The 64-bit id goes out as two words, high one first: 0x100000005 is sent as 1 at offset 14 and
  // 5 at offset 18. Bytes 8 to 13 stay zero.
  putU32BE(v + 14, static_cast<uint32_t>(groupLeader >> 32));
  putU32BE(v + 18, static_cast<uint32_t>(groupLeader));
  return sendAnswer(s, v, VB_EndTxnEnhanced, VBLEN_EndTxnEnhanced, op,
                    "Sent an EndTxnEnhancedVerb");
}
