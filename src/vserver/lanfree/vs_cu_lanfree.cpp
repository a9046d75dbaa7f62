// The LAN-free members of the codec: the configuration query of a storage
// agent, the client-information exchange, the statistics answer, the
// CSQryPending query, and the inspection and rewriting of client verbs that
// pass through the proxy.
#include <cstring>
#include <vector>

#include "common/nls/dates.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/trace/verb_table.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "host/random_bytes.h"
#include "options/policy_set.h"
#include "session/verbs/lanfree_format.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"
#include "trace/verb_codes.h"
#include "vserver/vs_cu.h"
#include "vserver/vs_cu_fields.h"
#include "vserver/vs_signon_format.h"

using vscu::enter;
namespace f = lanfreefmt;

namespace {

// Every getString and putString call below passes this kind, so names read from a verb and names
// written into one are treated as the same kind of string.
constexpr int kKindName = 9;

// Only the first clear bytes are zeroed; whatever lies behind them in the session buffer is left
// over from earlier use. Callers therefore clear at least what they send without filling in, and
// must test for null, since no buffer may be available.
uint8_t* freshBuffer(DccVirtualServerSession* s, uint32_t clear) {
  uint8_t* v = s->getSessionBuffer();
  if (v != nullptr) std::memset(v, 0, clear);
  return v;
}

// Stores the high half first, so all eight bytes are in network order: 0x0000000100000002 becomes
// 00 00 00 01 00 00 00 02.
void putU64(uint8_t* at, uint64_t value) {
  putU32BE(at, static_cast<uint32_t>(value >> 32));
  putU32BE(at + 4, static_cast<uint32_t>(value));
}

// The class the name selects (the pending set before the active one): an
// empty or unknown name gives the default class.
psMgmtClass* classByName(PolicySetObj* ps, const DString& name) {
  if (ps == nullptr) return nullptr;
  // A null name asks findByName for the default class. An empty name goes straight to that lookup,
  // while an unknown one gets there after the first search has failed. The result is null only
  // without a policy set or without a default class.
  psMgmtClass* mc = name.isEmpty() ? nullptr : ps->findByName(ps, name.wideStr(), ps);
  if (mc == nullptr) mc = ps->findByName(ps, nullptr, ps);
  return mc;
}

// The class named by the descriptor at descOffset of a verb whose data
// area starts at base: its id and the id of its backup (archive false) or
// archive copy group.
void idsOfNamedClass(const uint8_t* verb, uint32_t base, uint32_t descOffset, int codePageKind,
                     PolicySetObj* ps, bool archive, uint32_t* mc, uint32_t* cg, const char* op) {
  DString name;
  // An unreadable name is no error here. The string is reset in case the failed call left
  // something in it, and the empty name then selects the default class.
  if (vscu::getString(verb, base, descOffset, kKindName, codePageKind, &name, op) != 0) {
    name = DString();
  }
  const psMgmtClass* c = classByName(ps, name);
  *mc = c != nullptr ? c->number : 0;
  // VB_MigrInsNorm passes null because it wants the class id alone.
  if (cg == nullptr) return;
  if (c == nullptr) {
    *cg = 0;
    return;
  }
  // A class can lack the copy group asked for. Then *cg is 0 while *mc still holds a real class
  // id, so callers can't take a zero copy group as a sign that no class was found.
  if (archive)
    *cg = c->archiveCG != nullptr ? c->archiveCG->number : 0;
  else
    *cg = c->backupCG != nullptr ? c->backupCG->number : 0;
}

}  // namespace

// ---- Configuration of a storage agent -----------------------------------

int DccVirtualServerCU::vscuSendQueryConfig(DccVirtualServerSession* s) {
  static const char op[] = "vscuSendQueryConfig";
  enter(op);
  // The whole fixed part is cleared, so each field other than the version set below goes out as
  // zero.
  uint8_t* v = freshBuffer(s, VBLEN_QueryConfig);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  v[f::kQcVersion] = 1;
  return vscu::send(s, v, VB_QueryConfig, VBLEN_QueryConfig, op, false, "Sent a QueryConfig");
}

int DccVirtualServerCU::vscuGetQueryConfigResp(DccVirtualServerSession* s, int codePageKind,
                                               DString* hlAddress, DString* llAddress,
                                               DString* ssName) {
  static const char op[] = "vscuGetQueryConfigResp";
  enter(op);
  uint8_t* v = nullptr;
  // Receives until something other than a VS_CRC_CODE verb arrives. Those verbs may come ahead of
  // the answer and carry nothing this method needs.
  for (;;) {
    const int rc = s->sessRecvVerb(&v);
    if (rc != 0) {
      TRACE(TR_VERBINFO, "Rc from sessRecv() = %d\n", rc);
      s->returnSessionBuffer(v);
      return rc;
    }
    if (verbCode(v) != VS_CRC_CODE) break;
    // Each skipped verb gives its buffer back before the next receive; otherwise every pass
    // through the loop would keep one more.
    s->returnSessionBuffer(v);
  }
  // From here rc holds the first failure and later steps are skipped, but control still reaches
  // the single buffer return at the end. After a failure some of the three strings may already be
  // set, so they count only when the result is 0.
  int rc = vscu::checkVerb(v, VB_QueryConfigResp, VBLEN_QueryConfigResp, op);
  if (rc == 0)
    rc = vscu::getString(v, VBLEN_QueryConfigResp, f::kQcrHlAddress, kKindName, codePageKind,
                         hlAddress, op);
  if (rc == 0)
    rc = vscu::getString(v, VBLEN_QueryConfigResp, f::kQcrLlAddress, kKindName, codePageKind,
                         llAddress, op);
  if (rc == 0)
    rc = vscu::getString(v, VBLEN_QueryConfigResp, f::kQcrSsName, kKindName, codePageKind, ssName,
                         op);
  if (rc == 0) TRACE(TR_VERBINFO, "%s: Got a QueryConfigResp\n", op);
  s->returnSessionBuffer(v);
  return rc;
}

// ---- Client information and statistics ----------------------------------

int DccVirtualServerCU::vscuSendGetClientInfo(DccVirtualServerSession* s) {
  static const char op[] = "vscuSendGetClientInfo";
  enter(op);
  // This request has no fields to fill in: a zeroed fixed part and the header are all it consists
  // of.
  uint8_t* v = freshBuffer(s, VBLEN_GetClientInfo);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  return vscu::send(s, v, VB_GetClientInfo, VBLEN_GetClientInfo, op, false,
                    "Sent a GetClientInfo verb");
}

int DccVirtualServerCU::vscuGetGetClientInfoResp(DccVirtualServerSession* s, uint8_t* verb,
                                                 int, DString* verifier, uint8_t* options) {
  static const char op[] = "vscuGetGetClientInfoResp";
  enter(op);
  // A null verb means the answer is still to be received, and the buffer then belongs to this
  // method. A verb passed in stays with the caller, though its verifier bytes are wiped all the
  // same.
  const bool received = verb == nullptr;
  if (received) {
    const int rc = vscu::receive(s, &verb);
    if (rc != 0) return rc;
  }
  int rc = vscu::checkVerb(verb, VB_GetClientInfoResp, VBLEN_GetClientInfoResp, op);
  const uint8_t* field = nullptr;
  uint16_t length = 0;
  if (rc == 0)
    rc = cuGetCheckedField(verb, verbLength(verb), VBLEN_GetClientInfoResp, f::kGciVerifier,
                           kVerifierMax - 1, &field, &length, op);
  if (rc == 0 && verifier != nullptr) {
    // The field check above allows at most kVerifierMax - 1 bytes, so in this zeroed array at
    // least one zero byte follows the text and ends the string.
    std::vector<char> text(kVerifierMax, 0);
    std::memcpy(text.data(), field, length);
    *verifier = DString(text.data());
    // The vector would free its memory with the verifier still in it, so the copy is wiped first.
    host::secureWipe(text.data(), text.size());
  }
  // The secret does not stay in a buffer that goes back to the pool.
  if (rc == 0 && length > 0) host::secureWipe(const_cast<uint8_t*>(field), length);
  const uint8_t* record = nullptr;
  uint16_t recordLength = 0;
  if (rc == 0)
    rc = cuGetCheckedField(verb, verbLength(verb), VBLEN_GetClientInfoResp, f::kGciOptions,
                           f::kOptionsLen, &record, &recordLength, op);
  // The caller's area must hold kOptionsLen bytes. A shorter record is accepted and the rest stays
  // zero, so old contents never show through.
  if (rc == 0 && options != nullptr) {
    std::memset(options, 0, f::kOptionsLen);
    std::memcpy(options, record, recordLength);
  }
  if (rc == 0) TRACE(TR_VERBINFO, "%s: Got a GetClientInfoResp\n", op);
  if (received) s->returnSessionBuffer(verb);
  return rc;
}

int DccVirtualServerCU::vscuSendGetStats(DccVirtualServerSession* s, uint64_t bytesSent,
                                         uint64_t bytesReceived, uint64_t dataBytesSent,
                                         uint64_t dataBytesReceived) {
  static const char op[] = "vscuSendGetStats";
  enter(op);
  uint8_t* v = freshBuffer(s, VBLEN_GetStatsResp);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  // The four counters that follow are 64 bits wide on the wire, so totals beyond 4 GiB keep their
  // high half.
  v[f::kGsVersion] = 1;
  putU64(v + f::kGsrBytesSent, bytesSent);
  putU64(v + f::kGsrBytesRecv, bytesReceived);
  putU64(v + f::kGsrDataBytesSent, dataBytesSent);
  putU64(v + f::kGsrDataBytesRecv, dataBytesReceived);
  return vscu::send(s, v, VB_GetStatsResp, VBLEN_GetStatsResp, op, false,
                    "Sent a GetStatsRespVerb verb");
}

// ---- CSQryPending --------------------------------------------------------

int DccVirtualServerCU::vscuGetCSQryPending(DccVirtualServerSession*, int codePageKind,
                                            const uint8_t* verb, DString* nodeName,
                                            uint32_t* addressType, DString* hlAddress,
                                            DString* llAddress, int* hasAddress) {
  static const char op[] = "vscuGetCSQryPending";
  enter(op);
  // Cleared before any check, so that every early return reads as "no address".
  if (hasAddress != nullptr) *hasAddress = 0;
  if (addressType == nullptr) return RC_INVALID_PARM;
  int rc = vscu::checkVerb(verb, VB_CSQryPending, VBLEN_CSQryPending, op);
  if (rc != 0) return rc;
  if (nodeName != nullptr) {
    rc = vscu::getString(verb, VBLEN_CSQryPending, f::kCsqNodeName, kKindName, codePageKind,
                         nodeName, op);
    if (rc != 0) return rc;
    TRACE(TR_VERBINFO, "%s: extracted nodeName %s\n", op, nodeName->narrowStr());
  }
  *addressType = getU32BE(verb + f::kCsqAddressType);
  // Only address type 1 is followed by address strings. Any other type is a success with
  // *hasAddress 0, and hlAddress and llAddress keep what the caller had in them.
  if (*addressType != 1) return 0;
  // Both parts are decoded into locals first, so the caller gets either the complete address or no
  // change to it. The node name has already been handed over by this point.
  DString hl, ll;
  rc = vscu::getString(verb, VBLEN_CSQryPending, f::kCsqHlAddress, kKindName, codePageKind, &hl,
                       op);
  if (rc == 0)
    rc = vscu::getString(verb, VBLEN_CSQryPending, f::kCsqLlAddress, kKindName, codePageKind, &ll,
                         op);
  if (rc != 0) return rc;
  if (hasAddress != nullptr) *hasAddress = 1;
  TRACE(TR_VERBINFO, "%s: extracted hladdress %s\n", op, hl.narrowStr());
  TRACE(TR_VERBINFO, "%s: extracted lladdress %s\n", op, ll.narrowStr());
  if (hlAddress != nullptr) *hlAddress = hl;
  if (llAddress != nullptr) *llAddress = ll;
  return 0;
}

int DccVirtualServerCU::vscuSendCSQryPending(DccVirtualServerSession* s, int codePageKind,
                                             const DString& nodeName, uint32_t addressType,
                                             const DString& hlAddress,
                                             const DString& llAddress) {
  static const char op[] = "vscuSendCSQryPending";
  enter(op);
  uint8_t* v = freshBuffer(s, f::kCsqClearLen);
  // A missing buffer is reported as RC_COMM_GONE here, whereas the other senders in this codec
  // section return RC_UNEXPECTED_VERB.
  if (v == nullptr) return RC_COMM_GONE;
  // Counts the string bytes placed behind the fixed part; each putString starts where the previous
  // one stopped. Strings taking 10, 8 and 4 bytes leave it at 22, and the verb is sent with a
  // length of VBLEN_CSQryPending + 22.
  uint16_t running = 0;
  int rc = vscu::putString(v, VBLEN_CSQryPending, &running, f::kCsqNodeName, nodeName.wideStr(),
                           VS_LONG_TEXT_CHARS, kKindName, codePageKind);
  putU32BE(v + f::kCsqAddressType, addressType);
  // Mirrors vscuGetCSQryPending, which looks for the two address strings only when the type is 1.
  if (rc == 0 && addressType == 1) {
    rc = vscu::putString(v, VBLEN_CSQryPending, &running, f::kCsqHlAddress, hlAddress.wideStr(),
                         VS_LONG_TEXT_CHARS, kKindName, codePageKind);
    if (rc == 0)
      rc = vscu::putString(v, VBLEN_CSQryPending, &running, f::kCsqLlAddress,
                           llAddress.wideStr(), VS_LONG_TEXT_CHARS, kKindName, codePageKind);
  }
  // Nothing has been sent yet, so the buffer has to be given back here. Once vscu::send has been
  // called, this method no longer touches it.
  if (rc != 0) {
    s->returnSessionBuffer(v);
    return rc;
  }
  return vscu::send(s, v, VB_CSQryPending, VBLEN_CSQryPending + running, op, false,
                    "Sent the CSQryPending verb");
}

// ---- Inspection of passing verbs -------------------------------------------

int DccVirtualServerCU::vscuReadMCFromVerb(const uint8_t* verb, int codePageKind,
                                           PolicySetObj* policySet, uint32_t* mc, uint32_t* cg,
                                           int* archive) {
  static const char op[] = "vscuReadMCFromVerb";
  // The class id starts at 0, but the copy group starts from the caller's value. Verbs that carry
  // no copy group, VB_MigrIns and VB_MigrInsNorm, thereby leave *cg as it was.
  uint32_t m = 0, c = cg != nullptr ? *cg : 0;
  int a = archive != nullptr ? *archive : 0;
  const uint32_t code = verb != nullptr ? verbCode(verb) : 0;
  // A verb too short for its fields reads as one of another kind.
  auto fits = [&](uint32_t fixed) { return vscu::checkBounds(verb, fixed, op) == 0; };
  // Cleared by the default case and by each length check that fails, so an unknown code and a
  // truncated verb end in the same branch after the switch.
  bool known = true;
  switch (code) {
    case VB_MigrIns:
      // The assignment inside the condition is intended: it records the outcome in known and
      // leaves the switch before any field is read from a verb that is too short.
      if (!(known = fits(VBLEN_MigrIns))) break;
      m = getU32BE(verb + f::kMigrInsMgmtClass);
      a = 0;
      TRACE(TR_VERBINFO, "%s:VB_MigrIns verb has mc=%d\n", op, static_cast<int>(m));
      break;
    case VB_ArchIns:
    case VB_BackIns:
    case VB_BackInsEnhanced: {
      // The three verbs keep both ids at the same offsets and differ only in the length of their
      // fixed part, which is why one case can serve them all.
      const uint32_t fixed = code == VB_ArchIns ? VBLEN_ArchIns
                             : code == VB_BackIns ? VBLEN_BackIns
                                                  : VBLEN_BackInsEnhanced;
      if (!(known = fits(fixed))) break;
      m = getU32BE(verb + f::kInsMgmtClass);
      c = getU32BE(verb + f::kInsCopyGroup);
      a = code == VB_ArchIns ? 1 : 0;
      TRACE(TR_VERBINFO, "%s:%s verb has mc=%d cg=%d.\n", op,
            code == VB_ArchIns ? "VB_ArchIns" : code == VB_BackIns ? "VB_BackIns"
                                                                   : "VB_BackInsEnhanced",
            static_cast<int>(m), static_cast<int>(c));
      break;
    }
    case VB_BackInsNorm:
    case VB_BackInsNormEnhanced: {
      const uint32_t fixed = code == VB_BackInsNorm ? VBLEN_BackInsNorm : VBLEN_BackInsNormEnhanced;
      if (!(known = fits(fixed))) break;
      // These verbs name the class instead of giving ids, so the ids come from the policy set. The
      // string data starts right after the fixed part, whose length depends on the verb.
      idsOfNamedClass(verb, fixed, f::kInsNormClassName, codePageKind, policySet, false, &m, &c,
                      op);
      a = 1;
      TRACE(TR_VERBINFO, "%s:%s verb has mc=%d cg=%d.\n", op,
            code == VB_BackInsNorm ? "VB_BackInsNorm" : "VB_BackInsNormEnhanced",
            static_cast<int>(m), static_cast<int>(c));
      break;
    }
    case VB_ArchInsNorm: {
      // Two checks are needed because the version byte decides how long the fixed part is. The
      // shorter layout must fit before that byte may be read. A nonzero version then moves the
      // data area to VBLEN_ArchInsNorm, and the verb is checked again against that length.
      if (!(known = fits(f::kArchInsNormDataV0))) break;
      const uint32_t base =
          verb[f::kArchInsNormVersion] != 0 ? VBLEN_ArchInsNorm : f::kArchInsNormDataV0;
      if (!(known = fits(base))) break;
      idsOfNamedClass(verb, base, f::kInsNormClassName, codePageKind, policySet, true, &m, &c, op);
      a = 1;
      TRACE(TR_VERBINFO, "%s:VB_ArchInsNorm verb has mc=%d cg=%d.\n", op, static_cast<int>(m),
            static_cast<int>(c));
      break;
    }
    case VB_MigrInsNorm:
      if (!(known = fits(VBLEN_MigrInsNorm))) break;
      idsOfNamedClass(verb, VBLEN_MigrInsNorm, f::kMigrInsNormClassName, codePageKind, policySet,
                      false, &m, nullptr, op);
      a = 1;
      break;
    case VB_VsTxnMcSetting:
      if (!(known = fits(VBLEN_VsTxnMcSetting))) break;
      m = getU32BE(verb + f::kMcsMgmtClass);
      c = getU32BE(verb + f::kMcsCopyGroup);
      // This verb states its transaction type itself; any nonzero value is reported as archive.
      a = verb[f::kMcsTxnType] != 0 ? 1 : 0;
      TRACE(TR_VERBINFO, "%s:VB_VsTxnMcSetting verb has mc=%d cg=%d.\n", op, static_cast<int>(m),
            static_cast<int>(c));
      break;
    default:
      known = false;
      break;
  }
  // The return code is 0 here too, so callers recognise this case by the zero ids. *archive is not
  // written and keeps the caller's value.
  if (!known) {
    m = 0;
    c = 0;
    TRACE(TR_VERBINFO, "%s:Error Do not know verb %d. Set mc=%d cg=%d.\n", op,
          static_cast<int>(code), 0, 0);
    if (mc != nullptr) *mc = 0;
    if (cg != nullptr) *cg = 0;
    return 0;
  }
  if (mc != nullptr) *mc = m;
  if (cg != nullptr) *cg = c;
  if (archive != nullptr) *archive = a;
  return 0;
}

int DccVirtualServerCU::vscuReadRestInfoFromVerb(const uint8_t* verb, uint8_t* processLAN,
                                                 uint8_t* restart, qsDate* timeStamp) {
  static const char op[] = "vscuReadRestInfoFromVerb";
  // All three outputs are required, unlike in vscuReadMCFromVerb, where each may be null.
  if (processLAN == nullptr || restart == nullptr || timeStamp == nullptr) return RC_INVALID_PARM;
  const uint32_t code = verb != nullptr ? verbCode(verb) : 0;
  // A verb of the right code that is too short fails this test and the next one, and so ends in
  // the fallback below instead of having its fields read.
  if (code == VB_NoQueryRestore && vscu::checkBounds(verb, VBLEN_NoQueryRestore, op) == 0) {
    *processLAN = verb[f::kNqrProcessLan];
    *restart = verb[f::kNqrRestart];
    // The seven bytes are copied as they stand, so qsDate has to begin with its fields in wire
    // order.
    std::memcpy(timeStamp, verb + f::kNqrTimeStamp, 7);
    TRACE(TR_VERBINFO, "%s:VB_NoQueryRestore verb has processLAN=%d.\n", op, *processLAN);
    return 0;
  }
  if (code == VB_NoQueryRestoreEnh && vscu::checkBounds(verb, VBLEN_NoQueryRestoreEnh, op) == 0) {
    *processLAN = verb[f::kNqreProcessLan];
    *restart = verb[f::kNqreRestart];
    std::memcpy(timeStamp, verb + f::kNqreTimeStamp, 7);
    TRACE(TR_VERBINFO, "%s:VB_NoQueryRestoreEnh verb has processLAN=%d.\n", op, *processLAN);
    return 0;
  }
  *processLAN = 1;
  // The fallback is an answer and not an error: processLAN is 1, the date is zero and the result
  // is 0.
  qsDateSetZero(timeStamp);
  TRACE(TR_VERBINFO, "%s:Error Do not know verb %d. Set processLAN=%d.\n", op,
        static_cast<int>(code), 1);
  return 0;
}

int DccVirtualServerCU::vscuInsertRestInfoIntoVerb(uint8_t* verb, int codePageKind,
                                                   const uint8_t* processLAN,
                                                   const DString* stAgentName) {
  static const char op[] = "vscuInsertRestInfoIntoVerb";
  const uint32_t code = verb != nullptr ? verbCode(verb) : 0;
  const bool plain = code == VB_NoQueryRestore;
  // Other verbs pass through unchanged with result 0, so callers may hand over any verb without
  // looking at its code first.
  if (!plain && code != VB_NoQueryRestoreEnh) {
    TRACE(TR_VERBINFO, "%s: Error Do not know verb %d.\n", op, static_cast<int>(code));
    return 0;
  }
  const uint32_t fixed = plain ? VBLEN_NoQueryRestore : VBLEN_NoQueryRestoreEnh;
  // A short verb is an error here, unlike in the reading methods, because the lines below write
  // into its fixed part. The check also keeps length - fixed from going below zero.
  if (vscu::checkBounds(verb, fixed, op) != 0) return RC_UNEXPECTED_VERB;
  if (TR_VERBDETAIL) {
    TRACE(TR_VERBDETAIL, "%s: Before processing data:\n", op);
    trPrintVerb(__FILE__, __LINE__, verb);
  }
  // A null processLAN or stAgentName means that field is to stay as it is. The flag is written
  // first, so it remains changed even if the name is refused afterwards.
  if (processLAN != nullptr) {
    verb[plain ? f::kNqrProcessLan : f::kNqreProcessLan] = *processLAN;
    TRACE(TR_VERBINFO, "vscuReadRestInfoFromVerb: Made processLAN =  %d into verb.\n",
          *processLAN);
  }
  if (stAgentName != nullptr) {
    const uint32_t length = verbLength(verb);
    const uint32_t dataLength = length - fixed;
    // The name must fit a descriptor's offset, the verb's header and one
    // verb buffer; the session refuses more than its limit on the wire.
    const uint32_t headerMax = plain ? 0xFFFF : VERB_BUFFER_LEN;
    if (dataLength > 0xFFFF) return RC_NAME_TOO_LONG;
    // Starting from the data already present makes putString append the name behind it, so the
    // offsets in other descriptors remain valid. With 40 data bytes and a name that takes 12,
    // running ends at 52 and the verb is fixed + 52 bytes long. An earlier agent name would stay
    // in the data with no descriptor pointing at it.
    uint16_t running = static_cast<uint16_t>(dataLength);
    uint8_t* desc = verb + (plain ? f::kNqrAgentName : f::kNqreAgentName);
    uint8_t savedDesc[4];
    // putString overwrites the descriptor before the final length is known, so its old four bytes
    // are kept for the refusal below.
    std::memcpy(savedDesc, desc, sizeof savedDesc);
    const int rc = vscu::putString(verb, fixed, &running, plain ? f::kNqrAgentName : f::kNqreAgentName,
                                   stAgentName->wideStr(), VS_LONG_TEXT_CHARS, kKindName,
                                   codePageKind);
    if (rc != 0) return rc;
    const uint32_t total = fixed + running;
    // running has 16 bits, and a sum that wraps comes out smaller than the starting value: 65530
    // data bytes plus 10 would give 4. The second test applies the limit of the verb's own header
    // form.
    if (running < dataLength || total > headerMax) {
      // With the old descriptor back and the header not yet touched, the verb again describes
      // exactly the data it had before.
      std::memcpy(desc, savedDesc, sizeof savedDesc);
      return RC_NAME_TOO_LONG;
    }
    // The header comes last, once the new length is accepted. Without this the name would lie
    // beyond the length the verb states.
    verbPutHeader(verb, code, total);
    TRACE(TR_VERBINFO, "vscuReadRestInfoFromVerb: Added %s into verb.\n",
          stAgentName->narrowStr());
  }
  if (TR_VERBDETAIL) {
    TRACE(TR_VERBDETAIL, "%s: After processing data:\n", op);
    trPrintVerb(__FILE__, __LINE__, verb);
  }
  return 0;
}
