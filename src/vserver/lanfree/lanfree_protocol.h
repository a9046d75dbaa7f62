// The LAN-free protocol: one DccVsLanFreeProtocol per "VS_LANFreeMode"
// connection stands between the client's own session (the in-process
// channel), the server (TCP/IP) and a storage agent (TCP/IP, a named pipe
// or shared memory). It learns the server from the agent, signs on to
// either peer in the client's name, sends each transaction to the agent
// when its management class says its data go LAN-free and the rest to the
// server, answers the client's statistics itself and relays the peers'
// verbs to the client from two listener threads.
//
// Threads: the acceptor's session thread runs the client loop
// (runSession); the two listeners (threads of the thread manager, named
// "VS LanFreeProtocol ListenOnServerInbound" and "... ListenOnStorageAgent-
// Inbound") read one peer each. The fields the three share are atomics;
// sends on a peer session from two threads are serialised by a lock of the
// protocol's per peer.
//
// Buffers: the client's verbs live in the channel's pool and the peers'
// in a pool of the protocol's own; a relayed verb is copied once into a
// buffer of the other side, and every buffer goes back to its own pool
// exactly once.
//
// What it decides beside the relay:
// - the agent's IdentifyResp is relayed to the client as SAIdentifyResp
//   whole; one longer than its 141-byte image is refused (the protocol
//   ends), never relayed cut;
// - the server the agent names is used only when its address and port are
//   the client's own server (TCPSERVERADDRESS and TCPPORT of the client's
//   information): another one is refused and logged;
// - the server connection uses TLS when the client's options ask for it;
// - a sign-on to a peer fails on a non-zero sign-on result or an
//   authentication that does not prove; the client's password (its
//   verifier, which over the in-process channel is the password itself) is
//   kept for the sign-ons and wiped when the protocol ends;
// - a verb before Identify is refused; the copies kept of a BeginTxn,
//   GroupHandler and Ping hold the whole verb;
// - a server that ends the session between transactions (its last answer
//   complete, nothing sent since) is signed on to again in the client's
//   name by the next verb that needs it, unseen by the client; a peer that
//   fails while the client waits on it aborts the client's session.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/string/dstring.h"
#include "session/verbs/lanfree_format.h"
#include "vserver/vs_cu.h"
#include "platform/pk_thread.h"
#include "vserver/vs_modes.h"
#include "vserver/vs_signon_format.h"

struct CommObj;
struct fifoQueue;
struct PolicySetObj;

// Destinations of a transaction.
enum : int { kProxyDestUnknown = 0, kProxyDestServer = 1, kProxyDestStorAgent = 2 };

// The server function bits the protocol tests.
constexpr int kLfFuncServer42 = 21;       // no-query restores may be served LAN-free
constexpr int kLfFuncSignOffEnh = 23;     // SignOffEnhanced
constexpr int kLfFuncMigrLanFree = 30;    // migrated files may go LAN-free

// Data and ExtData: the verbs the data counters count.
inline bool lfIsDataVerb(uint32_t code) { return code == 0x07 || code == 0x100; }

// Bounds of the waits.
constexpr uint32_t kLfListenerStartMs = 15000;   // DoLogon waits for its listener
constexpr uint32_t kLfListenerEndMs = 15000;     // the end of the loop waits for both
constexpr uint32_t kLfDestructWaitMs = 60000;    // the destructor, after that
constexpr uint32_t kLfAgentSignOffWaitMs = 250;  // the agent's listener after its sign-off

class DccVirtualServerSession;

class DccVsLanFreeProtocol {
 public:
  DccVsLanFreeProtocol();
  // Waits (at most kLfDestructWaitMs) for the listeners; the caller
  // destroys the object only when threadsDone() says so.
  ~DccVsLanFreeProtocol();
  DccVsLanFreeProtocol(const DccVsLanFreeProtocol&) = delete;
  DccVsLanFreeProtocol& operator=(const DccVsLanFreeProtocol&) = delete;

  // The client loop until the client signs off or an operation fails, then
  // the end of the protocol. The last operation's code (0 after a clean
  // sign-off).
  int ExecuteProtocol(DccVirtualServerSession* client);
  // Waits up to ms for both listener threads to have ended: true when they
  // have (message 9999 for each that has not).
  bool waitForListeners(uint32_t ms, bool report);
  bool threadsDone() const { return srvListenDone_.load() == 1 && saListenDone_.load() == 1; }

  // The agent's counters as GetStatsResp reports them (tests).
  struct AgentCounters {
    uint64_t bytesSent, bytesRecv, dataBytesSent, dataBytesRecv;
  };
  AgentCounters agentCounters() const;

  // Thread bodies (public for the thread entries).
  void listenOnServerInbound();
  void listenOnStorageAgentInbound();

 private:
  // ---- the client loop (lanfree_protocol.cpp) ----
  int dispatch(uint8_t* verb, uint32_t code, uint32_t length);
  int proxyVerbTo(int dest, uint8_t* verb, uint32_t length);
  int proxyVerbToServer(uint8_t* verb, uint32_t length) {
    return proxyVerbTo(kProxyDestServer, verb, length);
  }
  int proxyVerbToStorageAgent(uint8_t* verb, uint32_t length) {
    return proxyVerbTo(kProxyDestStorAgent, verb, length);
  }
  int proxyToDest(uint8_t* verb, uint32_t length) {
    return proxyVerbTo(proxyTxnDest_.load() == kProxyDestStorAgent ? kProxyDestStorAgent
                                                                   : kProxyDestServer,
                       verb, length);
  }
  int sendDeferredTxn(int dest);
  int chooseDeferredDest(const uint8_t* verb, uint32_t code);
  int doSignOn(uint8_t* verb, uint32_t code, uint32_t length);
  int doSignOnEnhanced2(uint8_t* verb, uint32_t length);
  int doPing(uint8_t* verb, uint32_t length);
  int doSignOff(uint8_t* verb);
  int doGroupHandler(uint8_t* verb, uint32_t length);
  int doNoQueryRestore(uint8_t* verb, uint32_t length);
  int doCrc(uint8_t* verb, uint32_t length);
  int doPSQry(uint8_t* verb);
  int doCSQryPending(uint8_t* verb, uint32_t length);
  int doGetClientInfoResp(uint8_t* verb);
  int doGetStats(uint8_t* verb);
  void endProtocol();
  // A copy of a client verb into a buffer of the peers' pool (null: none).
  uint8_t* copyForPeer(const uint8_t* verb, uint32_t length);
  // Sends a verb built in a peer buffer on the destination's session
  // under its lock, flushing when asked.
  int sendOnPeer(int dest, uint8_t* buffer, bool flush);
  bool isPingSignOff() const;

  // ---- peers (lanfree_peers.cpp) ----
  int doIdentify(uint8_t* verb);
  int createSession(int dest);
  int queryStorageAgentConfig();
  int checkServerAddress();
  int checkSession(int dest);
  int doLogon(int dest);
  int doAuthenticate(DccVirtualServerSession* s, const DString& node, const DString& userid);
  int startListenThread(int which);
  // Waits for the listener's running flag (DoLogon's bound): 0 or -1.
  int waitListenerStart(int which);
  // Before a verb goes to the server: signs on again when its listener
  // ended (the server closed the session between transactions).
  int ensureServer();
  int sendCopy(int dest, const std::vector<uint8_t>& verb, bool flush);
  uint8_t peerCodePage(int dest) const;
  // Relays a peer's verb to the client (copied into a channel buffer): 0
  // or the send's code.
  int relayToClient(const uint8_t* verb);
  void loadPolicyBlock(const uint8_t* verb);
  // The set the deferred transactions are decided by: the virtual server's
  // (every connection of the process reads the one the client queried),
  // else this connection's own. Under policyLock().
  PolicySetObj* decidingSet();
  static std::mutex& policyLock();
  DccVirtualServerSession* sessionOf(int dest) const {
    return dest == kProxyDestStorAgent ? saSess_ : srvSess_;
  }
  std::mutex& sendLockOf(int dest) {
    return dest == kProxyDestStorAgent ? saSendLock_ : srvSendLock_;
  }
  // 1 while the session is open and not broken.
  static bool usable(const DccVirtualServerSession* s);
  void signalListenerEvent();

  DccVirtualServerCU cu_;
  DccVirtualServerSession* clientSess_ = nullptr;
  DccVirtualServerSession* saSess_ = nullptr;
  DccVirtualServerSession* srvSess_ = nullptr;
  CommObj* saComm_ = nullptr;
  CommObj* srvComm_ = nullptr;
  int memPool_ = -1;
  fifoQueue* peerPool_ = nullptr;
  std::mutex saSendLock_, srvSendLock_;

  std::atomic<int> protocolEnding_{0};
  std::atomic<int> srvListenRunning_{0}, saListenRunning_{0};
  std::atomic<int> srvListenDone_{1}, saListenDone_{1};  // 1: no body is running or will run
  std::atomic<int> clientSignedOff_{0};
  std::atomic<int> txnEnded_{0};
  std::atomic<int> psContinuation_{0};
  std::atomic<int> proxyTxnDest_{kProxyDestServer};
  std::atomic<int> nqrActive_{0};
  std::atomic<int> identified_{0};
  std::atomic<int> srvQuiet_{1};  // nothing sent to the server since its last answer ended
  int txnDeferred_ = 0;
  int groupHandlerHeld_ = 0;
  int sent13380_ = 0;
  // Whole copies of the verbs that may have to be sent again.
  std::vector<uint8_t> savedPing_, savedBeginTxn_, savedGroupHandler_;
  uint8_t identifyImage_[4] = {};
  uint8_t saImage_[VS_IDENTIFY_IMAGE_LEN] = {};

  DString hlAddress_, llAddress_, ssName_;
  std::vector<uint8_t> options_;  // lanFreeOptionsStruct
  // The policy set of this connection's PSQryResp blocks, and the blocks
  // of the reply being read (loaded whole into the virtual server's set,
  // so that another connection's never interleave with them).
  PolicySetObj* policySet_ = nullptr;
  std::vector<std::vector<uint8_t>> policyBlocks_;

  // Counters: those of the agent as GetStatsResp tells them, the others
  // for the trace.
  std::atomic<uint64_t> agntBytesSent_{0}, agntBytesRecv_{0}, agntDataBytesSent_{0},
      agntDataBytesRecv_{0};
  std::atomic<uint64_t> bytesToClient_{0}, dataBytesToClient_{0};
  uint64_t bytesFromClient_ = 0, dataBytesFromClient_ = 0, bytesToServer_ = 0,
           dataBytesToServer_ = 0;
  std::atomic<uint64_t> bytesFromServer_{0}, dataBytesFromServer_{0};

  std::mutex clientSendLock_;
  // The listener event: a listener started, or the agent's ended.
  pkCond event_{};
};

// The factory of vs_modes.h (registered by client start-up).
vsModeManager* vsNewLanFreeProtocol(int* rc);
