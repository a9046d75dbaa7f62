// The LAN-free protocol's client loop: the dispatch of the client's verbs,
// the deferred transaction and its destination, the verbs the protocol
// answers or rewrites itself, and the end of the protocol.
#include "vserver/lanfree/lanfree_protocol.h"

#include <cstring>
#include <new>

#include "comm/core/comm_obj.h"
#include "comm/methods/tcp_method.h"
#include "common/nls/dates.h"
#include "common/nls/msg_numbers.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/trace/verb_table.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "host/random_bytes.h"
#include "options/policy_set.h"
#include "platform/ps_thread.h"
#include "trace/verb_codes.h"
#include "vserver/vs_buffer_pool.h"
#include "vserver/vs_session.h"

namespace {

// Buffers of the peers' pool: one receiving on each listener, one for the
// client loop's forward, one for a listener's sign-off, and room.
constexpr uint32_t kPeerBuffers = 6;

// Falls back to "?" so that the traces' %s gets no null pointer for a code the table has no name
// for.
const char* verbNameOf(uint32_t code) {
  const char* n = trVerbNameMb(code);
  return n != nullptr ? n : "?";
}

// Overwrites a secret's characters before the string lets go of them.
void wipeDString(DString* d) {
  for (int i = 0; i < d->length(); ++i) d->setCharAt(i, 0);
  d->clear();
}

}  // namespace

// A failed allocation here does not stop construction. ExecuteProtocol tests both pools and the
// policy set before its first receive and returns RC_NO_MEMORY.
DccVsLanFreeProtocol::DccVsLanFreeProtocol() {
  memPool_ = MP_CREATE(2);
  if (memPool_ <= 0) {
    TRLOG(TR_SESSION, "DoIdentify: Error allocating memory pool\n");
    // Any failing value is folded into -1, so the tests for a pool above 0 in ExecuteProtocol and
    // the destructor both skip it.
    memPool_ = -1;
  }
  peerPool_ = vsBufferPoolCreate(kPeerBuffers);
  policySet_ = new_PolicySetObj(nullptr);
  options_.assign(lanfreefmt::kOptionsLen, 0);
  pkInitCondition(&event_);
}

DccVsLanFreeProtocol::~DccVsLanFreeProtocol() {
  protocolEnding_.store(1);
  TRACE(TR_THREAD,
        "DccVsLanFreeProtocol thread status:\n          Server Listen thread: %s\n   Storage agent "
        "Listen thread: %s\n",
        srvListenRunning_.load() ? "TRUE" : "FALSE", saListenRunning_.load() ? "TRUE" : "FALSE");
  // The mode manager deletes the object only once threadsDone() holds, so this wait matters only
  // for a caller that has not waited itself.
  if (!threadsDone()) {
    TRACE(TR_THREAD, "Waiting for all threads to complete.\n");
    waitForListeners(kLfDestructWaitMs, true);
  }
  // The client's session is borrowed from the caller of ExecuteProtocol: it is let go here, not
  // closed or deleted.
  clientSess_ = nullptr;
  TRACE(TR_VERBINFO,
        "~DccVsLanFreeProtocol: Transfer statistics:\nThese will be zero if the client has done "
        "cuGetStats()\nData bytes sent to agent  :%llu\tfrom agent :%llu\nTotal bytes sent to agent "
        ":%llu\tfrom agent :%llu\n\nData bytes sent to Client :%llu\tfrom Client:%llu\nTotal bytes "
        "sent to Client:%llu\tfrom Client:%llu\n\nData bytes sent to Server :%llu\tfrom "
        "Server:%llu\nTotal bytes sent to Server:%llu\tfrom Server:%llu\n",
        static_cast<unsigned long long>(agntDataBytesSent_.load()),
        static_cast<unsigned long long>(agntDataBytesRecv_.load()),
        static_cast<unsigned long long>(agntBytesSent_.load()),
        static_cast<unsigned long long>(agntBytesRecv_.load()),
        static_cast<unsigned long long>(dataBytesToClient_.load()),
        static_cast<unsigned long long>(dataBytesFromClient_),
        static_cast<unsigned long long>(bytesToClient_.load()),
        static_cast<unsigned long long>(bytesFromClient_),
        static_cast<unsigned long long>(dataBytesToServer_),
        static_cast<unsigned long long>(dataBytesFromServer_.load()),
        static_cast<unsigned long long>(bytesToServer_),
        static_cast<unsigned long long>(bytesFromServer_.load()));
  if (!threadsDone()) return;  // the owner keeps the object (see vsNewLanFreeProtocol)
  // Iterates over the addresses of the members so that each pointer is nulled after its delete.
  // The sessions go before the buffer pool and the memory pool, which they draw on.
  for (DccVirtualServerSession** s : {&srvSess_, &saSess_}) {
    if (*s == nullptr) continue;
    (*s)->sessClose();
    (*s)->sessTerm();
    delete *s;
    *s = nullptr;
  }
  // The password the sign-ons proved does not outlive the protocol.
  vsBufferPoolDestroy(peerPool_);
  peerPool_ = nullptr;
  if (memPool_ > 0) MP_DESTROY(memPool_);  // frees both communication objects
  delete_PolicySetObj(policySet_);
  pkDestroyCondition(&event_);
  host::secureWipe(options_.data(), options_.size());
}

DccVsLanFreeProtocol::AgentCounters DccVsLanFreeProtocol::agentCounters() const {
  // Four separate atomic loads: a listener may add between two of them, so the values are not one
  // consistent snapshot.
  return {agntBytesSent_.load(), agntBytesRecv_.load(), agntDataBytesSent_.load(),
          agntDataBytesRecv_.load()};
}

bool DccVsLanFreeProtocol::usable(const DccVirtualServerSession* s) {
  // Accepts null, so callers can pass sessionOf() straight in.
  return s != nullptr && s->isSignedOn() && !s->isBroken();
}

uint8_t DccVsLanFreeProtocol::peerCodePage(int dest) const {
  const DccVirtualServerSession* s = sessionOf(dest);
  const uint8_t cp = s != nullptr ? s->sessGetUint8(vsAttr::peerCodePage) : 0;
  // Only 22 is taken as it is. A missing session reads as 0 and, like any other value, gives 21.
  return cp == 22 ? 22 : 21;
}

// ---- The client loop ---------------------------------------------------------

int DccVsLanFreeProtocol::ExecuteProtocol(DccVirtualServerSession* client) {
  clientSess_ = client;
  if (peerPool_ == nullptr || policySet_ == nullptr || memPool_ <= 0) {
    TRLOG(TR_SESSION, "DoIdentify: Error allocating memory pool\n");
    // This early return skips endProtocol(), so the borrowed session is dropped here.
    clientSess_ = nullptr;
    return RC_NO_MEMORY;
  }
  int rc = 0;
  for (;;) {
    uint8_t* v = nullptr;
    rc = client->sessRecvVerb(&v);
    if (rc != 0) {
      // A failed receive may still hand out a buffer. It is returned only while the session calls
      // it its current one, so that it does not go back twice.
      if (v != nullptr && client->curRecvBuffer() == v) client->returnSessionBuffer(v);
      break;
    }
    // Code, length and header size are read before the dispatch because the buffer has gone back
    // to its pool by the time the counters below use them.
    const uint32_t code = verbCode(v);
    const uint32_t length = verbLength(v);
    const uint32_t header = verbHeaderLen(v);
    bytesFromClient_ += length;
    TRACE(TR_VERBINFO,
          "ExecuteProtocol(%p): Received Client verb: verbType: %X (%s), verbLen: %d, verbIsExt: "
          "%s, verbSize: %d\n",
          static_cast<void*>(this), code, verbNameOf(code), static_cast<int>(length),
          header == 12 ? "TRUE" : "FALSE", static_cast<int>(length));
    rc = dispatch(v, code, length);
    // The verb was copied where it went; its buffer goes back unless a
    // receive inside the handler gave it back already.
    if (client->curRecvBuffer() == v) client->returnSessionBuffer(v);
    // Counted after the dispatch because the handler may just have settled the transaction's
    // destination. With the agent, an ExtData of 5012 bytes under a 12-byte header adds 5012 to
    // the total and 5000 to the data count.
    if (proxyTxnDest_.load() == kProxyDestStorAgent) {
      agntBytesSent_ += length;
      if (lfIsDataVerb(code)) agntDataBytesSent_ += length - header;
    } else {
      bytesToServer_ += length;
      if (lfIsDataVerb(code)) dataBytesToServer_ += length;
    }
    // A SignOff ends the loop even when its handler returned 0. A failed receive leaves by the
    // break above, and both ways reach endProtocol().
    if (rc != 0 || code == VB_SignOff) break;
  }
  endProtocol();
  TRACE(TR_VERBINFO,
        "ExecuteProtocol(%p):This LanFree Protocol and Client Listening Loop complete with "
        "rc=%d.\n",
        static_cast<void*>(this), rc);
  return rc;
}

int DccVsLanFreeProtocol::dispatch(uint8_t* v, uint32_t code, uint32_t length) {
  // The refusal is a non-zero code, so it also ends the client loop.
  if (!identified_.load() && code != VB_Identify) {
    TRLOG(TR_SESSION, "ExecuteProtocol(%p): verb %X before Identify refused.\n",
          static_cast<void*>(this), code);
    return RC_UNEXPECTED_VERB;
  }
  int rc = 0;
  switch (code) {
    case VB_Identify:
      if (identified_.load()) return RC_UNEXPECTED_VERB;
      return doIdentify(v);
    case VB_SignOn:
    case VB_SignOnEnhanced:
      return doSignOn(v, code, length);
    case VB_SignOnEnhanced2:
      return doSignOnEnhanced2(v, length);
    case VB_SignOff:
      return doSignOff(v);
    case VB_Ping:
      return doPing(v, length);
    case VB_BeginTxn:
    case VB_BeginTxnEnhanced:
      // BeginTxn is only stored: nobody knows yet which peer should get it. A later verb settles
      // that and sendDeferredTxn() sends the copy first. A GroupHandler held for an earlier
      // transaction is forgotten here.
      savedBeginTxn_.assign(v, v + length);
      txnDeferred_ = 1;
      groupHandlerHeld_ = 0;
      proxyTxnDest_.store(kProxyDestUnknown);
      txnEnded_.store(0);
      return 0;
    case VB_EndTxn:
    case VB_EndTxnEnhanced:
      // If no verb has settled the destination by now, BeginTxn goes to the server first, so that
      // the peer receiving the EndTxn has seen the start.
      if (txnDeferred_ && (rc = sendDeferredTxn(kProxyDestServer)) != 0) return rc;
      rc = proxyToDest(v, length);
      // Set even when the send failed. isPingSignOff() reads it later to choose the form of the
      // sign-off.
      txnEnded_.store(1);
      return rc;
    case VB_PSQry:
      if (txnDeferred_ && (rc = sendDeferredTxn(kProxyDestServer)) != 0) return rc;
      return doPSQry(v);
    case VB_MigrRtrv:
    case VB_MigrRtrvPartial:
    case VB_ObjRtrv:
    case VB_ObjRtrvPartial: {
      if (txnDeferred_ && (rc = sendDeferredTxn(kProxyDestStorAgent)) != 0) return rc;
      // The destination is read back rather than assumed, because sendDeferredTxn() falls back to
      // the server when the agent cannot be used.
      bool toAgent = proxyTxnDest_.load() == kProxyDestStorAgent;
      // Retrieves of migrated files need one more condition: the server's function map must have
      // the kLfFuncMigrLanFree bit, else the verb goes to the server.
      if (toAgent && (code == VB_MigrRtrv || code == VB_MigrRtrvPartial))
        toAgent = usable(srvSess_) && srvSess_->sessTestFuncMapBit(vsAttr::peerFuncMap,
                                                                   kLfFuncMigrLanFree) == 1;
      return toAgent ? proxyVerbToStorageAgent(v, length) : proxyVerbToServer(v, length);
    }
    case VB_Data:
    case VB_ExtData:
      // Only Data and ExtData are counted here; from this point they are handled like the insert
      // verbs below.
      dataBytesFromClient_ += length;
      [[fallthrough]];
    case VB_MigrIns:
    case VB_ArchIns:
    case VB_BackIns:
    case VB_BackInsNorm:
    case VB_ArchInsNorm:
    case VB_MigrInsNorm:
    case VB_BackInsNormEnhanced:
    case VB_BackInsEnhanced:
      // The first of these verbs after a BeginTxn settles the destination. Those that follow find
      // txnDeferred_ at 0 and go straight to the same peer.
      if (txnDeferred_ && (rc = chooseDeferredDest(v, code)) != 0) return rc;
      return proxyToDest(v, length);
    case VB_VsTxnMcSetting:
      // This verb is not forwarded to either peer. It only supplies the management class for the
      // decision, and once the destination is settled it has no effect.
      if (txnDeferred_) return chooseDeferredDest(v, code);
      return 0;
    case VB_CSQryPending:
      return doCSQryPending(v, length);
    case VB_NoQueryRestore:
    case VB_NoQueryRestoreEnh:
      return doNoQueryRestore(v, length);
    case VB_GroupHandler:
      return doGroupHandler(v, length);
    case VB_GetClientInfoResp:
      return doGetClientInfoResp(v);
    case VB_GetStats:
      return doGetStats(v);
    case VS_CRC_CODE:
      return doCrc(v, length);
    default:
      // A verb without a case of its own settles a pending transaction for the server.
      if (txnDeferred_ && (rc = sendDeferredTxn(kProxyDestServer)) != 0) return rc;
      return proxyToDest(v, length);
  }
}

uint8_t* DccVsLanFreeProtocol::copyForPeer(const uint8_t* verb, uint32_t length) {
  // A verb longer than a pool buffer is refused, since the copy below would run past its end.
  if (peerPool_ == nullptr || length > VERB_BUFFER_LEN) return nullptr;
  // Whichever session exists can supply the buffer, because both peers share one pool. With
  // neither session the result is null.
  DccVirtualServerSession* s = srvSess_ != nullptr ? srvSess_ : saSess_;
  uint8_t* b = s != nullptr ? s->getSessionBuffer() : nullptr;
  if (b != nullptr) std::memcpy(b, verb, length);
  return b;
}

int DccVsLanFreeProtocol::sendOnPeer(int dest, uint8_t* buffer, bool flush) {
  DccVirtualServerSession* s = sessionOf(dest);
  // The session is tested under the lock, so its state is judged at the moment of sending and not
  // while another thread is in the middle of a send.
  std::lock_guard<std::mutex> g(sendLockOf(dest));
  if (!usable(s)) {
    // The caller gives up the buffer in either case: it goes back here when the session is
    // unusable and otherwise passes to sessSendVerb().
    if (s != nullptr) s->returnSessionBuffer(buffer);
    return -1;
  }
  // Cleared before the send: done afterwards, it could overwrite the mark of a quick answer that
  // had already ended.
  if (dest == kProxyDestServer) srvQuiet_.store(0);
  int rc = s->sessSendVerb(buffer);
  if (rc == 0 && flush) rc = s->sessFlush();
  return rc;
}

int DccVsLanFreeProtocol::sendCopy(int dest, const std::vector<uint8_t>& verb, bool flush) {
  // Nothing saved means nothing to send, which counts as success.
  if (verb.empty()) return 0;
  uint8_t* b = copyForPeer(verb.data(), static_cast<uint32_t>(verb.size()));
  if (b == nullptr) return RC_COMM_GONE;
  return sendOnPeer(dest, b, flush);
}

int DccVsLanFreeProtocol::proxyVerbTo(int dest, uint8_t* verb, uint32_t length) {
  if (dest == kProxyDestServer) {
    // Must come before the session is looked up, since it may sign on to the server again.
    const int rc = ensureServer();
    if (rc != 0) return rc;
  }
  // The negative code says that no usable session was there; doPing() retries on it.
  if (!usable(sessionOf(dest))) return -1;
  uint8_t* b = copyForPeer(verb, length);
  if (b == nullptr) return RC_COMM_GONE;
  return sendOnPeer(dest, b, true);
}

// ---- Transactions ----------------------------------------------------------------

int DccVsLanFreeProtocol::sendDeferredTxn(int dest) {
  if (!txnDeferred_) return 0;
  // checkSession() runs before anything is sent, so an agent that cannot be reached costs nothing
  // but the change of destination.
  if (dest == kProxyDestStorAgent && checkSession(kProxyDestStorAgent) != 0) dest = kProxyDestServer;
  txnDeferred_ = 0;
  int rc = 0;
  if (dest == kProxyDestStorAgent) {
    // Sent without a flush: the verb that settled the destination follows and is flushed by
    // proxyVerbTo(), which pushes these out with it.
    rc = sendCopy(kProxyDestStorAgent, savedBeginTxn_, false);
    if (groupHandlerHeld_) rc = rc != 0 ? 1 : sendCopy(kProxyDestStorAgent, savedGroupHandler_, false);
    // The transaction falls back to the server.
    if (rc != 0) dest = kProxyDestServer;
  }
  // Records where the transaction really went. Later verbs, the counters and chooseDeferredDest()
  // rely on this and not on the destination asked for.
  proxyTxnDest_.store(dest);
  // A second test and not an else, so that a failed start with the agent runs through here and the
  // server gets BeginTxn and the held GroupHandler from the saved copies.
  if (dest == kProxyDestServer) {
    rc = ensureServer();
    if (rc == 0) rc = sendCopy(kProxyDestServer, savedBeginTxn_, false);
    if (rc == 0 && groupHandlerHeld_) rc = sendCopy(kProxyDestServer, savedGroupHandler_, false);
  }
  groupHandlerHeld_ = 0;
  return rc;
}

int DccVsLanFreeProtocol::chooseDeferredDest(const uint8_t* v, uint32_t code) {
  uint32_t mc = 0, cg = 0;
  int archive = 0;
  int lanFree = 0;
  {
    // The lock covers only the reading of the policy set. It is released before sendDeferredTxn(),
    // so no other connection waits on this one's network traffic.
    std::lock_guard<std::mutex> g(policyLock());
    PolicySetObj* ps = decidingSet();
    cu_.vscuReadMCFromVerb(v, peerCodePage(kProxyDestServer), ps, &mc, &cg, &archive);
    const psMgmtClass* c = ps->findByNumber(ps, mc, ps);
    // A class number the set does not know is looked up again with a null name. If that finds
    // nothing either, lanFree stays 0 and the transaction goes to the server.
    if (c == nullptr) c = ps->findByName(ps, nullptr, ps);
    if (c != nullptr) {
      // The archive result read from the verb counts only for VsTxnMcSetting; the archive inserts
      // imply it by their code. So a BackIns looks at the backup copy group whatever archive says.
      const bool useArchive = code == VB_ArchIns || code == VB_ArchInsNorm ||
                              (code == VB_VsTxnMcSetting && archive == 1);
      // Migration is decided by a flag of the class itself, the other verbs by a flag of the copy
      // group. A class without that copy group gives 0, hence the server.
      if (code == VB_MigrIns || code == VB_MigrInsNorm)
        lanFree = c->flag3080;
      else if (useArchive)
        lanFree = c->archiveCG != nullptr ? c->archiveCG->flag4120 : 0;
      else
        lanFree = c->backupCG != nullptr ? c->backupCG->flag4120 : 0;
    }
  }
  int dest = kProxyDestServer;
  // The test flag outranks the policy and also skips the function bit test made for migrated files
  // below.
  if (TF_FORCELANFREEDEST.set) {
    TRACE(TR_VERBINFO, "ExecuteProtocol(%p):FORCELANFREEDEST test flag set. Forcing dest to StorAgent.\n",
          static_cast<void*>(this));
    dest = kProxyDestStorAgent;
  } else if (lanFree != 1) {
    TRACE(TR_VERBINFO, "ExecuteProtocol(%p):In deferred txn MC has bLanFreeDest=FALSE. Set dest to Server.\n",
          static_cast<void*>(this));
  } else {
    TRACE(TR_VERBINFO, "ExecuteProtocol(%p):In deferred txn MC has bLanFreeDest=TRUE. Set dest to StorAgent.\n",
          static_cast<void*>(this));
    dest = kProxyDestStorAgent;
    if ((code == VB_MigrIns || code == VB_MigrInsNorm) &&
        !(srvSess_ != nullptr && srvSess_->sessTestFuncMapBit(vsAttr::peerFuncMap, kLfFuncMigrLanFree) == 1))
      dest = kProxyDestServer;
  }
  const int rc = sendDeferredTxn(dest);
  // The message is given once per protocol object, and only if the transaction stayed with the
  // agent: after a fallback proxyTxnDest_ names the server.
  if (rc == 0 && dest == kProxyDestStorAgent && proxyTxnDest_.load() == kProxyDestStorAgent &&
      !sent13380_) {
    sent13380_ = 1;
    trNlPrintf(__FILE__, __LINE__, MSG_LANFREE_IN_USE);
  }
  return rc;
}

int DccVsLanFreeProtocol::doGroupHandler(uint8_t* v, uint32_t length) {
  // The action is two big-endian bytes at offset 12, so the verb needs 14 bytes. A shorter one
  // reads as 0 and takes the path of the other actions.
  const uint16_t action = length >= 14 ? getU16BE(v + 12) : 0;
  int rc = 0;
  // These two actions are forwarded at once, settling a pending transaction for the server. Other
  // actions are held until the destination is known.
  if (action == 5 || action == 6) {
    if (txnDeferred_ && (rc = sendDeferredTxn(kProxyDestServer)) != 0) return rc;
    return proxyToDest(v, length);
  }
  savedGroupHandler_.assign(v, v + length);
  if (txnDeferred_) {
    groupHandlerHeld_ = 1;
    return 0;
  }
  const int dest = proxyTxnDest_.load() == kProxyDestStorAgent ? kProxyDestStorAgent : kProxyDestServer;
  // Without a session the verb is dropped and reported as done, so the client loop goes on.
  if (sessionOf(dest) == nullptr) {
    TRACE(TR_VERBINFO, "ExecuteProtocol(%p): no session for a GroupHandler\n", static_cast<void*>(this));
    return 0;
  }
  return sendCopy(dest, savedGroupHandler_, false);
}

// ---- Verbs the protocol answers or rewrites ------------------------------------

int DccVsLanFreeProtocol::doPing(uint8_t* v, uint32_t length) {
  // Copied first because the retry below sends the Ping again from this copy.
  savedPing_.assign(v, v + length);
  const int dest = proxyTxnDest_.load() == kProxyDestStorAgent ? kProxyDestStorAgent : kProxyDestServer;
  const int first = proxyVerbTo(dest, v, length);
  // Only the negative "no usable session" code is retried, after checkSession() has tried to
  // restore the peer. Zero and positive codes are final.
  if (first >= 0) return first;
  if (checkSession(dest) != 0) return first;
  if (dest == kProxyDestServer && srvSess_ == nullptr) return 0;
  return sendCopy(dest, savedPing_, true);
}

bool DccVsLanFreeProtocol::isPingSignOff() const {
  const uint8_t t = clientSess_ != nullptr ? clientSess_->sessGetUint8(vsAttr::sessType) : 0;
  // All three conditions are needed: session type 4 or 5, a sign-off noted and the transaction
  // ended. With no client session the type reads as 0 and the answer is false.
  return (t == 4 || t == 5) && clientSignedOff_.load() == 1 && txnEnded_.load() == 1;
}

int DccVsLanFreeProtocol::doSignOff(uint8_t* v) {
  // Set before anything else: isPingSignOff() below depends on it, and endProtocol() sends its own
  // Ping to the server only while it is 0. The agent is signed off later, in endProtocol().
  clientSignedOff_.store(1);
  if (srvSess_ == nullptr) {
    TRACE(TR_VERBINFO, "ExecuteProtocol(%p): SERVER - Not Signing Off; SRVSessP == NULL\n",
          static_cast<void*>(this));
    return 0;
  }
  if (!usable(srvSess_)) {
    TRACE(TR_VERBINFO, "ExecuteProtocol(%p): SERVER - Not Signing Off; We're not Signed On\n",
          static_cast<void*>(this));
    return 0;
  }
  // The lock is held across the choice, the send and the flush. sendOnPeer() must not be called
  // under it, because it takes the same non-recursive mutex.
  std::lock_guard<std::mutex> g(srvSendLock_);
  int rc = 0;
  if (srvSess_->sessTestFuncMapBit(vsAttr::peerFuncMap, kLfFuncSignOffEnh) == 1) {
    rc = cu_.vscuSendSignOffEnhanced(srvSess_);
  } else if (isPingSignOff()) {
    rc = cu_.vscuSendPing(srvSess_);
  } else {
    uint8_t* b = copyForPeer(v, verbLength(v));
    if (b == nullptr) return RC_COMM_GONE;
    rc = srvSess_->sessSendVerb(b);
  }
  if (rc == 0) rc = srvSess_->sessFlush();
  return rc;
}

int DccVsLanFreeProtocol::doCrc(uint8_t* v, uint32_t length) {
  // While BeginTxn is still held back, no peer is waiting for a checksum, so the verb is dropped.
  if (txnDeferred_) return 0;
  // Four big-endian bytes at offset 17, hence the minimum of 21 bytes. The value is compared with
  // verb codes, and a match ends the checksum verb here instead of forwarding it.
  const uint32_t following = length >= 21 ? getU32BE(v + 17) : 0;
  switch (following) {
    case VB_BeginTxn:
    case VB_SignOff:
    case VB_Ping:
    case VB_Identify:
    case VB_BeginTxnEnhanced:
    case VB_GetClientInfoResp:
    case VB_GetStats:
      return 0;
    default:
      return proxyToDest(v, length);
  }
}

int DccVsLanFreeProtocol::doNoQueryRestore(uint8_t* v, uint32_t length) {
  nqrActive_.store(1);
  // A server without the kLfFuncServer42 bit, or no server session yet, gets the verb unchanged,
  // and the destination is fixed to the server.
  if (srvSess_ == nullptr ||
      srvSess_->sessTestFuncMapBit(vsAttr::peerFuncMap, kLfFuncServer42) != 1) {
    TRACE(TR_RESTORE, "ExecuteProtocol(%p): server is not MAP_SERVER_V42 or higher.\n",
          static_cast<void*>(this));
    proxyTxnDest_.store(kProxyDestServer);
    return proxyVerbToServer(v, length);
  }
  uint8_t processLAN = 1, restart = 0;
  qsDate stamp{};
  cu_.vscuReadRestInfoFromVerb(v, &processLAN, &restart, &stamp);
  // This value sends the restore to the server unchanged: no storage agent name is inserted and
  // proxyTxnDest_ stays as it was.
  if (processLAN == 2) {
    const int rc = checkSession(kProxyDestServer);
    if (rc != 0) return rc;
    return proxyVerbToServer(v, length);
  }
  qsDate zero{};
  qsDateSetZero(&zero);
  int dest = kProxyDestServer;
  // A date stamp other than zero selects the agent, as does the test flag. Unlike a deferred
  // transaction, a failing agent session is returned as an error here, without a fallback to the
  // server.
  if (TF_FORCELANFREEDEST.set || qsDateCompare(&stamp, &zero) != 0) {
    const int rc = checkSession(kProxyDestStorAgent);
    if (rc != 0) {
      TRACE(TR_RESTORE, "ExecuteProtocol(%p): CheckSession to Storage Agent failed with rc = %d.\n",
            static_cast<void*>(this), rc);
      return rc;
    }
    dest = kProxyDestStorAgent;
  } else {
    const int rc = ensureServer();
    if (rc != 0) return rc;
  }
  proxyTxnDest_.store(dest);
  if (!usable(sessionOf(dest))) return -1;
  uint8_t* b = copyForPeer(v, length);
  if (b == nullptr) return RC_COMM_GONE;
  // The name is inserted into the peer's copy, so the client's own buffer is left alone.
  const int rc = cu_.vscuInsertRestInfoIntoVerb(b, peerCodePage(dest), nullptr, &ssName_);
  if (rc != 0) {
    // sendOnPeer() is not reached on this path, so the buffer has to be returned here.
    sessionOf(dest)->returnSessionBuffer(b);
    return rc;
  }
  return sendOnPeer(dest, b, true);
}

int DccVsLanFreeProtocol::doPSQry(uint8_t* v) {
  DString node;
  int rc = cu_.vscuGetPSQry(clientSess_, peerCodePage(kProxyDestServer), v, &node);
  if (rc != 0) return rc;
  if ((rc = ensureServer()) != 0) return rc;
  if (!usable(srvSess_)) return -1;
  {
    std::lock_guard<std::mutex> g(policyLock());
    // Emptied before the query goes out, so that the blocks of the new reply are not added to
    // those of an earlier one. The policy lock is released before the send lock is taken.
    policyBlocks_.clear();
  }
  std::lock_guard<std::mutex> g(srvSendLock_);
  srvQuiet_.store(0);
  rc = cu_.vscuSendPSQryEnhanced(srvSess_, peerCodePage(kProxyDestServer), node, ssName_);
  if (rc == 0) rc = srvSess_->sessFlush();
  return rc;
}

int DccVsLanFreeProtocol::doCSQryPending(uint8_t* v, uint32_t length) {
  TRACE(TR_ENTER, "DoCSQryPending: =========> Entering \n");
  DString node, hl, ll;
  uint32_t type = 0;
  int has = 0;
  int rc = cu_.vscuGetCSQryPending(clientSess_, peerCodePage(kProxyDestServer), v, &node, &type,
                                   &hl, &ll, &has);
  if (rc != 0) return rc;
  // Only this type with a host name is rewritten, replacing the name by its address text. Any
  // other query is forwarded as it came.
  if (type == 1 && !hl.isEmpty() && srvComm_ != nullptr) {
    qsChar text[VS_LONG_TEXT_CHARS + 1] = {};
    const qsChar* w = hl.wideStr();
    // At most VS_LONG_TEXT_CHARS characters are copied. The array is one longer and zero-filled,
    // so the text stays terminated even when the name is cut.
    for (size_t i = 0; i < VS_LONG_TEXT_CHARS && w[i] != 0; ++i) text[i] = w[i];
    rc = psTcpGetAddressString(srvComm_, text);
    // A failed lookup is only traced: control falls through to the end, where the verb is
    // forwarded with the name unresolved.
    if (rc != 0) {
      TRACE(TR_VERBINFO, "DoCSQryPending: failed to resolve host %s, rc = %d\n", hl.narrowStr(), rc);
    } else {
      const DString resolved(text);
      TRACE(TR_VERBINFO, "DoCSQryPending: will use %s ip address\n", resolved.narrowStr());
      if ((rc = ensureServer()) != 0) return rc;
      std::lock_guard<std::mutex> g(srvSendLock_);
      if (!usable(srvSess_)) return -1;
      srvQuiet_.store(0);
      rc = cu_.vscuSendCSQryPending(srvSess_, peerCodePage(kProxyDestServer), node, type, resolved, ll);
      if (rc == 0) rc = srvSess_->sessFlush();
      return rc;
    }
  }
  return proxyVerbToServer(v, length);
}

int DccVsLanFreeProtocol::doGetClientInfoResp(uint8_t* v) {
  DString verifier;
  // Read into a local buffer, so that a verb that cannot be read leaves the current options
  // untouched.
  std::vector<uint8_t> options(lanfreefmt::kOptionsLen, 0);
  const int rc = cu_.vscuGetGetClientInfoResp(clientSess_, v, 21, &verifier, options.data());
  if (rc == 0) {
    // An empty verifier does not replace a password stored earlier.
    if (!verifier.isEmpty()) clientSess_->sessSetString(vsAttr::password, verifier);
    options_.swap(options);
  }
  wipeDString(&verifier);
  // After the swap this buffer holds the previous options, after a failure whatever was read.
  // Either way it is wiped before its memory is released.
  host::secureWipe(options.data(), options.size());
  return rc;
}

int DccVsLanFreeProtocol::doGetStats(uint8_t*) {
  std::lock_guard<std::mutex> g(clientSendLock_);
  // exchange(0) reads and resets in one step, so bytes a listener adds meanwhile count for the
  // next report instead of being lost. The counters are reset even if the send then fails.
  const int rc = cu_.vscuSendGetStats(clientSess_, agntBytesSent_.exchange(0), agntBytesRecv_.exchange(0),
                                      agntDataBytesSent_.exchange(0), agntDataBytesRecv_.exchange(0));
  if (rc == 0) clientSess_->sessFlush();
  return rc;
}

// ---- The end of the protocol ------------------------------------------------------

bool DccVsLanFreeProtocol::waitForListeners(uint32_t ms, bool report) {
  // Polls in steps of 10 ms, so a bound of 15000 allows up to 1500 delays. With ms at 0 it is a
  // plain test.
  for (uint32_t waited = 0; !threadsDone() && waited < ms; waited += 10) psThreadDelay(10);
  // Tested again because the threads may have ended during the last delay.
  if (threadsDone()) return true;
  if (report) {
    if (srvListenDone_.load() == 0)
      trNlLogPrintf(__FILE__, __LINE__, TR_THREAD, MSG_UNKNOWN_ERROR, __FILE__, __LINE__,
                    "Server listen thread could not be shut down.");
    if (saListenDone_.load() == 0)
      trNlLogPrintf(__FILE__, __LINE__, TR_THREAD, MSG_UNKNOWN_ERROR, __FILE__, __LINE__,
                    "Storage agent listen thread could not be shut down.");
  }
  return false;
}

void DccVsLanFreeProtocol::endProtocol() {
  protocolEnding_.store(1);
  // The agent is signed off only while its listener runs, because the wait below is for the event
  // that listener raises.
  if (saSess_ != nullptr && usable(saSess_) && saListenRunning_.load()) {
    pkAcquireMutexNoCount(event_.mutex);
    // Reset before the sign-off is sent. A signal left from a listener's start would end the wait
    // at once, and a reset after the send could erase the real one.
    event_.signalled = 0;
    pkReleaseMutexNoCount(event_.mutex);
    int rc = 0;
    {
      std::lock_guard<std::mutex> g(saSendLock_);
      if (saSess_->sessTestFuncMapBit(vsAttr::peerFuncMap, kLfFuncSignOffEnh) == 1) {
        TRACE(TR_VERBINFO, "ExecuteProtocol(%p): STAGENT - Sending Enhanced SignOff()\n", static_cast<void*>(this));
        rc = cu_.vscuSendSignOffEnhanced(saSess_);
      } else if (isPingSignOff()) {
        TRACE(TR_VERBINFO, "ExecuteProtocol(%p): STAGENT - Sending Ping for SignOff()\n", static_cast<void*>(this));
        rc = cu_.vscuSendPing(saSess_);
      } else {
        TRACE(TR_VERBINFO, "ExecuteProtocol(%p): STAGENT - Sending Regular SignOff()\n", static_cast<void*>(this));
        rc = cu_.vscuSendSignOff(saSess_);
      }
      if (rc == 0) rc = saSess_->sessFlush();
    }
    TRACE(TR_VERBINFO, "ExecuteProtocol(%p): STAGENT - sign-off rc = %d\n", static_cast<void*>(this), rc);
    pkAcquireMutexNoCount(event_.mutex);
    // The flag is tested under the mutex, so a signal raised before this point is not missed. The
    // wait is bounded by 250 ms, since the agent may not answer.
    if (!event_.signalled) pkTimedWaitCondition(&event_, kLfAgentSignOffWaitMs);
    pkReleaseMutexNoCount(event_.mutex);
  } else {
    TRACE(TR_VERBINFO, saSess_ == nullptr ? "ExecuteProtocol(%p): STAGENT - Not Signing Off; SASessP == NULL\n"
                                          : "ExecuteProtocol(%p): STAGENT - Not Signing Off; We are not Signed On\n",
          static_cast<void*>(this));
  }
  const uint8_t t = clientSess_ != nullptr ? clientSess_->sessGetUint8(vsAttr::sessType) : 0;
  // Covers a client of session type 4 or 5 that went away without a SignOff: the server gets a
  // Ping in its place, provided its listener still runs.
  if (!clientSignedOff_.load() && srvSess_ != nullptr && (t == 4 || t == 5) && usable(srvSess_) &&
      srvListenRunning_.load()) {
    clientSignedOff_.store(1);
    TRACE(TR_VERBINFO, "ExecuteProtocol(%p): SERVER - Did not receive a Sign Off.  Sending Ping\n",
          static_cast<void*>(this));
    std::lock_guard<std::mutex> g(srvSendLock_);
    if (cu_.vscuSendPing(srvSess_) == 0) srvSess_->sessFlush();
  }
  // Gives the listeners up to 15 seconds to end by themselves before their connections are forced
  // shut below.
  for (uint32_t waited = 0; (srvListenRunning_.load() || saListenRunning_.load()) && waited < kLfListenerEndMs;
       waited += 10) {
    psThreadDelay(10);
  }
  TRACE(TR_VERBINFO, "ExecuteProtocol(%p): Server Listen: %d; Storage Agent Listen: %d.\n",
        static_cast<void*>(this), srvListenRunning_.load(), saListenRunning_.load());
  // A listener still blocked in its receive is woken by the sockets'
  // shutdown; its session is closed once it has ended.
  for (int dest : {kProxyDestServer, kProxyDestStorAgent}) {
    DccVirtualServerSession* s = sessionOf(dest);
    CommObj* c = dest == kProxyDestServer ? srvComm_ : saComm_;
    if (s == nullptr) continue;
    const bool running = dest == kProxyDestServer ? srvListenRunning_.load() : saListenRunning_.load();
    if (running && c != nullptr) {
      // TCP/IP is stopped from here; the other methods' abort ends a
      // blocked read.
      if (c->method == COMM_METHOD_TCPIP || c->method == COMM_METHOD_TCPIP6) psTcpForceClose(c);
      else commAbort(c);
    }
  }
  // A second wait, now that blocked receives have been broken off. It reports nothing; the mode
  // manager's longer wait does.
  waitForListeners(kLfListenerEndMs, false);
  for (int dest : {kProxyDestServer, kProxyDestStorAgent}) {
    DccVirtualServerSession* s = sessionOf(dest);
    // Only sessions whose listener is done are closed. Ending and deleting them is left to the
    // destructor.
    if (s != nullptr && (dest == kProxyDestServer ? srvListenDone_.load() : saListenDone_.load())) {
      std::lock_guard<std::mutex> g(sendLockOf(dest));
      s->sessClose();
    }
  }
  // The client's password is not kept beyond the conversation.
  if (clientSess_ != nullptr) {
    DString none;
    clientSess_->sessSetString(vsAttr::password, none);
  }
}

// ---- The mode's factory ---------------------------------------------------------

namespace {

// Ties the protocol to the session's mode: it owns the protocol object and hands the client's
// session to its loop.
class LanFreeModeManager : public vsModeManager {
 public:
  explicit LanFreeModeManager(DccVsLanFreeProtocol* p) : p_(p) {}
  ~LanFreeModeManager() override {
    // A listener that never ended still uses the object: it is left to it.
    DccVsLanFreeProtocol* p = p_;
    p_ = nullptr;
    if (p == nullptr) return;
    // Up to another 60 seconds, with a message for each listener still alive. When it succeeds,
    // the protocol's destructor finds the threads done and does not wait again.
    p->waitForListeners(kLfDestructWaitMs, true);
    if (p->threadsDone()) delete p;
  }
  int runSession(DccVirtualServerSession* s) override { return p_->ExecuteProtocol(s); }

 private:
  DccVsLanFreeProtocol* p_;
};

}  // namespace

vsModeManager* vsNewLanFreeProtocol(int* rc) {
  auto* p = new (std::nothrow) DccVsLanFreeProtocol();
  auto* m = p != nullptr ? new (std::nothrow) LanFreeModeManager(p) : nullptr;
  // Covers both allocations. If only the manager failed, p is deleted at once: the done flags
  // start at 1, so its destructor does not wait. If p itself is null, the delete does nothing.
  if (m == nullptr) {
    delete p;
    if (rc != nullptr) *rc = RC_NO_MEMORY;
    return nullptr;
  }
  if (rc != nullptr) *rc = 0;
  return m;
}
