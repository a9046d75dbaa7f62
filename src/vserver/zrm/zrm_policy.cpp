// The snapshot-manager mode's policy-set and proxy verbs: PSQry in the
// policy items a server sends (first answer and continuation blocks),
// ProxyNodeBegin, ProxyNodeQry and RegisterCad from the node-proxy
// database.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "host/utf.h"
#include "trace/verb_codes.h"
#include "vserver/vs_cu_fields.h"
#include "options/policy_set_format.h"
#include "vserver/vs_psqry_format.h"
#include "vserver/vs_session.h"
#include "vserver/zrm/zrm_session_manager.h"
#include "vserver/zrmdb/zrmdb_format.h"
#include "vserver/zrmdb/zrmdb_np_db.h"

namespace {

// Handed to each database open of this file as the wait argument, in seconds.
constexpr int kWaitSeconds = 60;
constexpr uint8_t kAscii = 21;
constexpr size_t kNodeChars = zdbfmt::kNpKeyNameChars;

std::string mb(const DString& d) { return host::toUtf8(std::u16string_view(d.wideStr())); }
std::string mb(const std::u16string& s) { return host::toUtf8(s); }

// Cuts to kNodeChars before folding, and folds only a to z, so the result doesn't depend on a
// locale and other letters pass unchanged. Names compared with == in this file must both have gone
// through here, or a difference in case alone would count as a different node.
std::u16string upperCut(const DString& d) {
  std::u16string s(d.wideStr());
  if (s.size() > kNodeChars) s.resize(kNodeChars);
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

// The compiler takes n from the array, so the bound can't drift from the field's size. At most n -
// 1 characters are copied: a field of 8 takes the first 7 of a 10-character name and puts the zero
// at index 7. What lies beyond the terminator is left as it was.
template <size_t n>
void setName(qsChar (&field)[n], const std::u16string& text) {
  const size_t len = text.size() < n - 1 ? text.size() : n - 1;
  std::memcpy(field, text.data(), len * sizeof(qsChar));
  field[len] = 0;
}

// The node-proxy database open for the scope.
class NpOpen {
 public:
  // The open happens in the initializer list and its code is kept, so a failure shows only through
  // rc(). Callers must test that before they run a query.
  explicit NpOpen(ZrmDbNodeProxyDatabase* db) : db_(db), rc_(db->ZrmDbNodeProxyDbOpen(1, kWaitSeconds, 0)) {}
  ~NpOpen() {
    // Only a successful open is paired with a close, so an early return after a failed open
    // doesn't close what this object never opened.
    if (rc_ == 0) db_->ZrmDbNodeProxyDbClose(0);
  }
  int rc() const { return rc_; }

 private:
  // Borrowed, not owned: the database object must outlive the scope.
  ZrmDbNodeProxyDatabase* db_;
  int rc_;
};

// Every result of one node-proxy query, taken whole. 0 (947 included), -1
// when it cannot begin, or the walk's code.
template <class Entry>
int queryAll(ZrmDbNodeProxyDatabase* db, int type, const void* criteria,
             std::vector<Entry>* out) {
  // Criteria must suit the query type, since they're passed as an untyped pointer. The caller must
  // already have the database open, as nothing here opens it.
  ZrmDbNodeProxyQueryHandle* h = db->ZrmDbNodeProxyDbQueryBegin(type, criteria);
  if (h == nullptr) return -1;
  ZrmDbNpResult* r = nullptr;
  int rc = 0;
  while ((rc = db->ZrmDbNodeProxyDbGetNextQueryResult(h, &r)) == 0) {
    // A record whose class isn't Entry is skipped without an error, so a wrong pairing of type and
    // Entry looks like an empty result. The record is copied because the next line frees it.
    if (auto* e = dynamic_cast<Entry*>(r)) out->push_back(*e);
    // Freed under the type code the query was begun with, once for each record fetched.
    ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbFreeQueryResult(type, r);
    r = nullptr;
  }
  // Reached on a normal end and on an error alike, so a handle that was begun is always ended.
  db->ZrmDbNodeProxyDbQueryEnd(h);
  // Running out of records is the normal stop and becomes 0; callers see "no match" as 0 with an
  // empty vector. With another code, out may still hold the records read before the failure.
  return rc == RC_ZRMDB_QUERY_END ? 0 : rc;
}

// ---- the policy items --------------------------------------------------------

void psItem(std::vector<uint8_t>* out, uint16_t code, const uint8_t* bytes, size_t n) {
  // An item is a 16-bit length, a 16-bit code, then the value. The length counts the header too,
  // so a one-byte value is written as kItemHeader + 1. Header and value together must stay within
  // 65535, or the length field would wrap. The start is kept as an index because the resize may
  // move the buffer.
  const size_t at = out->size();
  out->resize(at + psqfmt::kItemHeader + n);
  putU16BE(out->data() + at, static_cast<uint16_t>(psqfmt::kItemHeader + n));
  putU16BE(out->data() + at + 2, code);
  // An empty item may come with a null pointer, as kCgText4126 does, so the copy is skipped for
  // it.
  if (n > 0) std::memcpy(out->data() + at + psqfmt::kItemHeader, bytes, n);
}

// Text goes out as UTF-8 without a terminator; the item's length is what ends it. That length is
// in bytes, which can exceed the number of characters.
void psItemText(std::vector<uint8_t>* out, uint16_t code, const std::u16string& text) {
  const std::string t = host::toUtf8(text);
  psItem(out, code, reinterpret_cast<const uint8_t*>(t.data()), t.size());
}

void psItemU8(std::vector<uint8_t>* out, uint16_t code, uint8_t v) { psItem(out, code, &v, 1); }

void psItemU16(std::vector<uint8_t>* out, uint16_t code, uint16_t v) {
  // Numbers go out high byte first: 0x0102 becomes the bytes 01 02, whatever the host's own order.
  uint8_t b[2];
  putU16BE(b, v);
  psItem(out, code, b, 2);
}

void psItemU32(std::vector<uint8_t>* out, uint16_t code, uint32_t v) {
  uint8_t b[4];
  putU32BE(b, v);
  psItem(out, code, b, 4);
}

// A container: its header, then the items of body.
void psContainer(std::vector<uint8_t>* out, uint16_t code, const std::vector<uint8_t>& body) {
  // The length is written at once and covers all nested items, so body must be complete before
  // this call. Adding to it later would leave the container's length behind.
  psItem(out, code, body.data(), body.size());
}

}  // namespace

// Appends to out without clearing it and returns the number of bytes added. The name, number and
// the four version and retention values come from the record; the other items are fixed values
// that don't depend on it.
int DccZRMVirtualServerSessionManager::FormatBackupCopyGroup(std::vector<uint8_t>* out,
                                                             const ZrmDbPolicyEntry& cg) {
  const size_t before = out->size();
  psItemText(out, psqfmt::kCgName, cg.copyGroup);
  psItemU32(out, psqfmt::kCgNumber, cg.cgNum());
  psItemU16(out, psqfmt::kCgFrequency, 0);
  psItemU16(out, psqfmt::kCgVersionsExist, cg.verExists());
  psItemU16(out, psqfmt::kCgVersionsDeleted, cg.verDeleted());
  psItemU16(out, psqfmt::kCgRetainExtra, cg.retExtra());
  psItemU16(out, psqfmt::kCgRetainOnly, cg.retOnly());
  psItemU8(out, psqfmt::kCgSerialization, 1);
  psItemU8(out, psqfmt::kCgMode, 1);
  psItemText(out, psqfmt::kCgDestination, u"BACKUPPOOL");
  // A header with no value: the item is present but empty.
  psItem(out, psqfmt::kCgText4126, nullptr, 0);
  psItemU8(out, psqfmt::kCgFlag4120, 0);
  psItemU8(out, psqfmt::kCgFlagNas, 0);
  psItemU8(out, psqfmt::kCgByte4130, 0);
  return static_cast<int>(out->size() - before);
}

// Writes the class's own items first, then one container for each of its copy groups. It queries
// the node-proxy database without opening it, so the caller must hold it open, as DoPSQry does
// through its NpOpen.
int DccZRMVirtualServerSessionManager::FormatMgmtClass(std::vector<uint8_t>* out,
                                                       const ZrmDbPolicyEntry& mc) {
  static const char fn[] = "FormatMgmtClass";
  TRACE(TR_ENTER, "%s(): Entered...\n", fn);
  const size_t before = out->size();
  psItemText(out, psqfmt::kClassName, mc.mgmtClass);
  psItemText(out, psqfmt::kClassDescription, mc.description());
  psItemU32(out, psqfmt::kClassNumber, mc.mcNum());
  psItemU8(out, psqfmt::kSpaceMgmtTechnique, 3);
  psItemU16(out, psqfmt::kDaysNonUsage, 0);
  psItemU8(out, psqfmt::kBackupRequired, 1);
  psItemText(out, psqfmt::kMigrationDestination, u"SPACEMGPOOL");
  psItemU8(out, psqfmt::kClassFlag3080, 0);
  psItemU8(out, psqfmt::kClassByte3085, 0);
  psItemU8(out, psqfmt::kClassByte3090, 0);
  auto c = std::make_unique<ZrmDbPolicyCriteria>();
  // All three keys are needed: the same class name may occur in another domain or policy set, and
  // its copy groups must not be mixed in.
  setName(c->domain, mc.domain);
  setName(c->policySet, mc.policySet);
  setName(c->mgmtClass, mc.mgmtClass);
  std::vector<ZrmDbPolicyEntry> groups;
  const int rc = queryAll(ZrmDbNodeProxyDbObjP, kNpQueryCopyGroup, c.get(), &groups);
  if (rc == -1) TRACE(TR_VERBINFO, "%s(): Error in ZrmDbNodeProxyDbQueryBegin, qhp is NULL\n", fn);
  for (const ZrmDbPolicyEntry& g : groups) {
    // A new body for each group, because FormatBackupCopyGroup appends; a shared one would repeat
    // the earlier groups inside the later containers.
    std::vector<uint8_t> body;
    FormatBackupCopyGroup(&body, g);
    psContainer(out, psqfmt::kBackupCopyGroup, body);
  }
  TRACE(TR_EXIT, "%s(): Exiting ...  rc=%d\n", fn, rc);
  return static_cast<int>(out->size() - before);
}

// Works in two phases: with the database open it builds every answer in memory, then it closes the
// database and sends them. An error while formatting therefore reaches the peer as an EndTxn
// alone, never after half a policy. Violations and decoding errors return without an EndTxn and
// leave inTxn alone.
int DccZRMVirtualServerSessionManager::DoPSQry(DccVirtualServerSession* s) {
  static const char fn[] = "DoPSQry";
  TRACE(TR_ENTER, "%s(): Entered...\n", fn);
  if (!inTxnSignedOn()) {
    TRACE(TR_VERBINFO, "%s(): Protocol violation, not in a transaction\n", fn);
    return RC_PROTOCOL_VIOLATION;
  }
  DString named;
  int rc = codecP->vscuGetPSQry(s, s->sessGetUint8(vsAttr::peerCodePage), vscu::heldVerb(s), &named);
  // Done before rc is tested, so the verb is let go on the failure path too.
  dropHeld(s);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "%s(): Error from vscuGetPSQry, received rc=%d\n", fn, rc);
    return rc;
  }
  const DString node = nodeOf(s, named, "PSQry");
  std::vector<uint8_t> first;
  std::vector<std::vector<uint8_t>> blocks;
  {
    // This scope ends before the first send, so the database isn't kept open while answers go out.
    NpOpen np(ZrmDbNodeProxyDbObjP);
    if (np.rc() != 0) {
      TRACE(TR_VERBINFO, "%s(): Cannot open proxy node data base rc=%d\n", fn, np.rc());
      const int sent = SendEndTxn(s, np.rc());
      if (sent != 0) TRACE(TR_VERBINFO, "%s() SendEndTxn returned rc=%d\n", fn, sent);
      inTxn = 0;
      return np.rc();
    }
    std::vector<ZrmDbUserNodeEntry> users;
    rc = queryAll(ZrmDbNodeProxyDbObjP, kNpQueryUserNode, node.wideStr(), &users);
    // If several records match, the last one counts. With no record the domain stays empty, both
    // policy queries are skipped, and the node still gets a first answer with empty names and zero
    // numbers.
    std::u16string domain = users.empty() ? u"" : users.back().domain();
    std::u16string set, defaultClass;
    uint16_t setField = 0;
    uint32_t defaultNumber = 0;
    auto c = std::make_unique<ZrmDbPolicyCriteria>();
    std::vector<ZrmDbPolicyEntry> sets, classes;
    if (rc == 0 && !domain.empty()) {
      setName(c->domain, domain);
      rc = queryAll(ZrmDbNodeProxyDbObjP, kNpQueryPolicySet, c.get(), &sets);
      // The last active set found wins; without one, the class query below is skipped.
      for (const ZrmDbPolicyEntry& e : sets)
        if (e.active()) {
          set = e.policySet;
          // Read low byte first from the record and sent high byte first: stored bytes 1E 00 give
          // 30 and leave as 00 1E.
          setField = getU16LE(e.data);
        }
    }
    if (rc == 0 && !set.empty()) {
      // The same criteria object is reused with the domain still set, so this narrows the class
      // query to that one set.
      setName(c->policySet, set);
      rc = queryAll(ZrmDbNodeProxyDbObjP, kNpQueryClass, c.get(), &classes);
      for (const ZrmDbPolicyEntry& e : classes)
        if (e.isDefault()) {
          defaultClass = e.mgmtClass;
          defaultNumber = e.mcNum();
        }
    }
    if (rc == -1) TRACE(TR_VERBINFO, "%s(): Error in ZrmDbNodeProxyDbQueryBegin, qhp is NULL\n", fn);
    if (rc == 0) {
      TRACE(TR_VERBINFO, "%s(): Starting Policy Information Formatting\n", fn);
      static const uint8_t kNoDate[7] = {};
      psItemText(&first, psqfmt::kDomainName, domain);
      psItemText(&first, psqfmt::kPolicySetName, set);
      psItem(&first, psqfmt::kActivation, kNoDate, sizeof kNoDate);
      psItemText(&first, psqfmt::kDefaultClassName, defaultClass);
      psItemU32(&first, psqfmt::kDefaultClassNumber, defaultNumber);
      // The default class's number serves here as well.
      psItemU32(&first, psqfmt::kGraceClassNumber, defaultNumber);
      psItemU16(&first, psqfmt::kGraceBackupRetention, setField);
      psItemU16(&first, psqfmt::kGraceArchiveRetention, 0);
      // Each class whole in one verb, in the order found: the first answer
      // while it has room, then continuation blocks.
      bool continued = false;
      // Say a verb has room for 100 bytes, first already holds 30, and the classes take 50, 40 and
      // 10. The 50 makes 80 and stays; the 40 would make 120 and opens a block. The 10 follows it
      // into that block although first still had room, because going back would break the order.
      for (const ZrmDbPolicyEntry& e : classes) {
        std::vector<uint8_t> body, item;
        FormatMgmtClass(&body, e);
        psContainer(&item, psqfmt::kClass, body);
        // Classes aren't split across verbs, so one larger than an empty block ends the loop. The
        // non-zero rc then suppresses all policy answers, including those already packed.
        if (item.size() > kPsBlockItems) {
          rc = RC_INVALID_PARM;  // a class no verb can carry
          break;
        }
        if (!continued && first.size() + item.size() <= kPsBlockItems) {
          first.insert(first.end(), item.begin(), item.end());
          continue;
        }
        if (!continued) TRACE(TR_VERBINFO, "%s(): Start using extra buffers for mgmt class info.\n", fn);
        continued = true;
        // A block is opened when there is none yet or the last one can't take the whole item;
        // earlier blocks aren't revisited.
        if (blocks.empty() || blocks.back().size() + item.size() > kPsBlockItems) blocks.emplace_back();
        blocks.back().insert(blocks.back().end(), item.begin(), item.end());
      }
    }
  }
  if (rc == 0) {
    TRACE(TR_VERBINFO, "%s(): Sending first response\n", fn);
    rc = sendPolicyBlock(s, first);
    // The first failed send stops the loop, and its code goes into the EndTxn below.
    for (size_t i = 0; rc == 0 && i < blocks.size(); ++i) {
      TRACE(TR_VERBINFO, "%s(): Sending next response\n", fn);
      rc = sendPolicyBlock(s, blocks[i]);
    }
    if (rc != 0) TRACE(TR_VERBINFO, "%s(): Error in vscuSendPSQryResp, rc=%d\n", fn, rc);
  }
  const int sent = SendEndTxn(s, rc);
  if (sent != 0) TRACE(TR_VERBINFO, "%s() SendEndTxn returned rc=%d\n", fn, sent);
  // Cleared even when the EndTxn couldn't be sent, so the transaction is over for this manager
  // either way.
  inTxn = 0;
  TRACE(TR_EXIT, "%s(): Exiting ...  rc=%d\n", fn, rc);
  return rc;
}

// The new buffer must be obtained before heldVerb is read, since v has to point into that buffer.
// The items go right behind the fixed part of the verb and must fit there; DoPSQry keeps to this
// by packing up to kPsBlockItems.
int DccZRMVirtualServerSessionManager::sendPolicyBlock(DccVirtualServerSession* s,
                                                       const std::vector<uint8_t>& items) {
  if (freshBuffer(s) != 0) return RC_UNEXPECTED_VERB;
  uint8_t* v = vscu::heldVerb(s);
  if (!items.empty()) std::memcpy(v + VBLEN_PSQryResp, items.data(), items.size());
  return codecP->vscuSendPSQryResp(s, v, static_cast<uint32_t>(items.size()));
}

// ---- proxy verbs -----------------------------------------------------------------

int DccZRMVirtualServerSessionManager::QueryNode(const std::u16string& node, vsSmNodeSettings* out) {
  std::vector<ZrmDbUserNodeEntry> users;
  const int rc = queryAll(ZrmDbNodeProxyDbObjP, kNpQueryUserNode, node.c_str(), &users);
  if (rc != 0) return rc;
  if (users.empty()) return RC_ZRMDB_QUERY_END;
  const ZrmDbUserNodeEntry& u = users.back();
  if (out != nullptr) {
    out->ipAddress = u.ipAddress();
    out->port = u.port();
    // Both constants are offsets from the same base, so their difference is the position inside
    // data: with 10 for kUnData and 50 for kUnFixed it would be 40.
    const uint8_t* fixed = u.data + (zdbfmt::kUnFixed - zdbfmt::kUnData);
    out->compression = fixed[1];
    out->encryption = fixed[2];
    out->archDel = fixed[3];
    out->backDel = fixed[4];
    out->disasterBackDel = fixed[5];
  }
  return 0;
}

// Needs a sign-on but no open transaction, and sends no EndTxn. Once the verb is decoded, every
// refusal is answered with a response verb instead of an error return.
int DccZRMVirtualServerSessionManager::DoProxyNodeBegin(DccVirtualServerSession* s) {
  if (signedOn == 0) {
    TRACE(TR_VERBINFO, "DoProxyNodeBegin protocol violation , received verb before signon\n");
    return RC_PROTOCOL_VIOLATION;
  }
  uint8_t* v = vscu::heldVerb(s);
  s->holdVerb(nullptr);
  DString target, platform;
  uint16_t affinity = 0;
  int rc = codecP->vscuGetProxyNodeBegin(s, v, &target, &platform, &affinity);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoProxyNodeBegin failure getting message data vscuGetProxyNodeBegin rc=%d\n", rc);
    return rc;
  }
  // Starts as a refusal and becomes 0 only where the rule is found, so the failing branches need
  // only trace and a new check fails closed.
  int op = RC_PROXY_RESULT_BASE + 16;
  const std::u16string wanted = upperCut(target);
  const std::u16string self = upperCut(s->sessGetString(vsAttr::signedOnNode));
  vsSmNodeSettings settings;
  // One session proxies for one target at a time; a second request is refused and the first target
  // stays in force.
  if (s->sessGetUint32(vsAttr::proxyBegun) != 0) {
    TRACE(TR_VERBINFO, "DoProxyNodeBegin node %s is already proxying to node %s so it cannot proxy to %s\n",
          mb(self).c_str(), mb(s->sessGetString(vsAttr::proxyTarget)).c_str(), mb(wanted).c_str());
  } else if (wanted == self) {
    TRACE(TR_VERBINFO, "DoProxyNodeBegin node cannot become itself %s\n", mb(wanted).c_str());
  } else {
    // Covers both node lookups and the rule query, and closes before the response is sent.
    NpOpen np(ZrmDbNodeProxyDbObjP);
    if (np.rc() != 0) {
      TRACE(TR_VERBINFO, "DoProxyNodeBegin cannot open node-proxy data base rc=%d\n", np.rc());
    } else if ((rc = QueryNode(self, nullptr)) != 0) {
      TRACE(TR_VERBINFO, "DoProxyNodeBegin node %s does not exist\n", mb(self).c_str());
    } else if ((rc = QueryNode(wanted, &settings)) != 0) {
      TRACE(TR_VERBINFO, "DoProxyNodeBegin target node %s does not exist\n", mb(wanted).c_str());
    } else {
      auto c = std::make_unique<ZrmDbProxyRuleCriteria>();
      setName(c->target, wanted);
      setName(c->agent, self);
      std::vector<ZrmDbProxyRuleEntry> rules;
      // Both nodes existing isn't enough: a rule for exactly this target and agent must be stored.
      rc = queryAll(ZrmDbNodeProxyDbObjP, kNpQueryProxyRule, c.get(), &rules);
      if (rc != 0 || rules.empty()) {
        TRACE(TR_VERBINFO,
              "DoProxyNodeBegin ZrmDbNodeProxyDbGetNextQueryResult failed to look up sessNode %s "
              "targetNode %s pair rc=%d\n",
              mb(self).c_str(), mb(wanted).c_str(), rc);
      } else {
        TRACE(TR_VERBINFO,
              "DoProxyNodeBegin success sessNode %s targetNode %s pair exists in proxy node rules\n",
              mb(self).c_str(), mb(wanted).c_str());
        // Target and flag are set together, and only on success, since the check above reads the
        // target whenever the flag is set.
        s->sessSetString(vsAttr::proxyTarget, DString(wanted.c_str()));
        s->sessSetUint32(vsAttr::proxyBegun, 1);
        op = 0;
      }
    }
  }
  // QueryNode may have filled these before the rule lookup failed; a refusal must not carry the
  // target's settings.
  if (op != 0) settings = vsSmNodeSettings{};
  if (freshBuffer(s) != 0) return RC_UNEXPECTED_VERB;
  // The target goes back cut and in upper case, as it was looked up, while platform and affinity
  // are returned as decoded.
  return codecP->vscuSendProxyNodeOpResp(s, MapRcToOpRc(op), 1, DString(wanted.c_str()), platform,
                                         settings.compression, settings.encryption, settings.archDel,
                                         settings.backDel, settings.disasterBackDel, affinity);
}

// Once the verb is decoded this returns 0 in all cases; the outcome of the query reaches the peer
// in the EndTxn instead.
int DccZRMVirtualServerSessionManager::DoProxyNodeQry(DccVirtualServerSession* s) {
  if (signedOn == 0 || inTxn == 0) {
    TRACE(TR_VERBINFO, signedOn == 0
                           ? "DoProxyNodeQry protocol violation , received verb before signon\n"
                           : "DoProxyNodeQry protocol violation , received verb outside of transaction\n");
    return RC_PROTOCOL_VIOLATION;
  }
  DString named;
  int rc = codecP->vscuGetProxyNodeQry(s, vscu::heldVerb(s), &named);
  dropHeld(s);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoProxyNodeQry failure getting message data vscuGetProxyNodeQry rc=%d\n", rc);
    return rc;
  }
  // The rules of the session's node as agent, whatever node the verb names.
  const std::u16string agent = upperCut(nodeOf(s, named, "ProxyNodeQry"));
  int outcome = 0;
  // Stays open to the end of the method, because QueryNode needs it for each rule in the loop.
  NpOpen np(ZrmDbNodeProxyDbObjP);
  if (np.rc() != 0) {
    TRACE(TR_VERBINFO, "DoProxyNodeQry cannot open data base rc=%d\n", np.rc());
    outcome = np.rc();
  } else {
    auto c = std::make_unique<ZrmDbProxyRuleCriteria>();
    // Only the agent is filled in, so one query can yield several targets.
    setName(c->agent, agent);
    std::vector<ZrmDbProxyRuleEntry> rules;
    rc = queryAll(ZrmDbNodeProxyDbObjP, kNpQueryProxyRule, c.get(), &rules);
    if (rc == -1) TRACE(TR_VERBINFO, "DoProxyNodeQry ZrmDbNodeProxyDbQueryBegin failed\n");
    else outcome = rc;
    // The rules were copied out and their query ended before this loop, so the queries made by
    // QueryNode don't run inside another walk.
    for (const ZrmDbProxyRuleEntry& r : rules) {
      // Also ends the loop after a failed send, whose code was put into outcome on the pass
      // before.
      if (outcome != 0) break;
      TRACE(TR_VERBINFO, "DoProxyNodeQry Proxy Node Rule %s %s\n", mb(r.target).c_str(), mb(r.agent).c_str());
      vsSmNodeSettings t;
      rc = QueryNode(r.target, &t);
      if (rc != 0) {
        TRACE(TR_VERBINFO, "DoProxyNodeQry QueryNode %s failed %d\n", mb(r.target).c_str(), rc);
        outcome = rc;
        break;
      }
      // Address and port are those of the target node, not of the agent that asks.
      rc = codecP->vscuSendProxyNodeQryResp(s, kAscii, DString(r.agent.c_str()), DString(r.target.c_str()),
                                            DString(t.ipAddress.c_str()), DString(t.port.c_str()));
      if (rc != 0) outcome = rc;
    }
  }
  SendEndTxn(s, outcome);
  inTxn = 0;
  return 0;
}

// Reports the database result in the response verb rather than in the EndTxn, which carries 0 even
// when op isn't 0.
int DccZRMVirtualServerSessionManager::DoRegisterCad(DccVirtualServerSession* s) {
  if (signedOn == 0 || inTxn == 0) {
    TRACE(TR_VERBINFO, signedOn == 0
                           ? "DoRegisterCad protocol violation , received verb before signon\n"
                           : "DoRegisterCad protocol violation , received verb outside of transaction\n");
    return RC_PROTOCOL_VIOLATION;
  }
  uint8_t* v = vscu::heldVerb(s);
  s->holdVerb(nullptr);
  DString hl, ll;
  int rc = codecP->vscuGetRegisterCad(s, v, &hl, &ll);
  if (rc != 0) return rc;
  // An address is always stored: a blank one is replaced before the database is touched, while a
  // blank ll is passed on as it is.
  if (hl.length() == 0) {
    TRACE(TR_VERBINFO, "CAD address is blank using 'localhost' as CAD address\n");
    hl = DString(u"localhost");
  }
  int op = 0;
  {
    NpOpen np(ZrmDbNodeProxyDbObjP);
    if (np.rc() != 0) {
      TRACE(TR_VERBINFO, "DoRegisterCad cannot open data base rc=%d\n", np.rc());
      op = np.rc();
    } else {
      // The address only: the node's admin mark stays as it is.
      const DString& node = s->sessGetString(vsAttr::signedOnNode);
      vsSmNodeSettings ignored;
      std::vector<ZrmDbUserNodeEntry> users;
      queryAll(ZrmDbNodeProxyDbObjP, kNpQueryUserNode, node.wideStr(), &users);
      // AddUser takes the mark as an argument, so the current one must be read first and handed
      // back. A node with no record yet gets 0.
      const uint32_t admin = !users.empty() && users.back().isAdmin() ? 1 : 0;
      op = ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbAddUser(node.wideStr(), 0, u"", hl.wideStr(),
                                                         ll.wideStr(), u"", admin);
      if (op != 0)
        TRACE(TR_VERBINFO, "DoRegisterCad ZrmDbNodeProxyDbAddUser failed nodeName %s rc=%d\n",
              mb(node).c_str(), op);
    }
  }
  if (freshBuffer(s) != 0) return RC_UNEXPECTED_VERB;
  rc = codecP->vscuSendRegisterCadResp(s, static_cast<uint32_t>(op));
  // If the response couldn't be sent, no EndTxn follows, inTxn stays set and the caller gets the
  // send error.
  if (rc == 0) {
    SendEndTxn(s, 0);
    inTxn = 0;
  }
  return rc;
}
