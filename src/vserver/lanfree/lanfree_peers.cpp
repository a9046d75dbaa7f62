// The LAN-free protocol's peers: the connections to the storage agent and
// the server, the agent's configuration, the sign-on in the client's name
// with its authentication, and the two listeners that relay the peers'
// verbs to the client.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "comm/crypt/crypt_crypto.h"
#include "comm/methods/tcp_method.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "host/random_bytes.h"
#include "host/sockets.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/policy_set.h"
#include "platform/anchor.h"
#include "platform/ps_thread.h"
#include "platform/sys_info.h"
#include "platform/thread_manager.h"
#include "session/signon/cu_signon.h"
#include "session/wire/wire_charset.h"
#include "trace/verb_codes.h"
#include "vserver/lanfree/lanfree_protocol.h"
#include "vserver/vs_cu_fields.h"
#include "vserver/vs_frame.h"
#include "vserver/vs_session.h"

namespace f = lanfreefmt;

namespace {

constexpr int kDefaultWindowSize = 64512;
constexpr int kDefaultServerPort = 1500;
// One round of the wait in waitListenerStart, so a missed signal costs about this long at most.
constexpr uint32_t kListenerRoundMs = 250;
constexpr char kLanFreePipe[] = "\\\\.\\pipe\\lanfree";

// Verbs of the agent's own sign-on: never the client's.
bool agentSignOnVerb(uint32_t code) {
  // The agent's listener holds back these verbs. The server's listener relays the same codes,
  // because the client signs on to the server through the proxy.
  switch (code) {
    case VB_AuthResult:
    case VB_SignOnAuth:
    case VB_SignOnResp:
    case VB_IdentifyResp:
    case VB_SignOnEResp:
    case VB_SignOnAuthEx:
    case VB_AuthResultEx:
      return true;
    default:
      return false;
  }
}

uint32_t recordU32(const std::vector<uint8_t>& rec, size_t offset) {
  // A field beyond the end of a shorter record reads as 0. In a record of 100 bytes, 96 is the
  // last offset that is read.
  return offset + 4 <= rec.size() ? getU32LE(rec.data() + offset) : 0;
}

// A UTF-16 text of the record as multibyte, at most chars characters.
std::string recordText(const std::vector<uint8_t>& rec, size_t offset, size_t chars) {
  std::u16string w;
  // chars includes the terminating zero, so at most chars - 1 characters are taken, 64 for a field
  // of 65. A record that ends early also ends the text.
  for (size_t i = 0; i + 1 < chars && offset + 2 * i + 2 <= rec.size(); ++i) {
    const char16_t c = getU16LE(rec.data() + offset + 2 * i);
    if (c == 0) break;
    w.push_back(c);
  }
  return DString(w.c_str()).narrowStr();
}

std::set<std::string> addressesOf(const std::string& host) {
  std::set<std::string> out;
  std::vector<host::NetAddress> found;
  std::string why;
  // An empty name or a failed lookup gives the empty set, which shares no address with another
  // host.
  if (host.empty() || host::resolver().lookupAll(host.c_str(), "0", 0, false, &found, &why) != 0)
    return out;
  for (const host::NetAddress& a : found) out.insert(host::addressText(a));
  return out;
}

bool sameHost(const std::string& a, const std::string& b) {
  // An unset name matches nothing, not even another unset one. Equal names pass without a lookup;
  // otherwise one common address is enough, so a host name matches its own numeric address.
  if (a.empty() || b.empty()) return false;
  if (strcasecmp(a.c_str(), b.c_str()) == 0) return true;
  const std::set<std::string> x = addressesOf(a), y = addressesOf(b);
  for (const std::string& s : x)
    if (y.count(s) != 0) return true;
  return false;
}

// A decimal port of at most 31 characters; -1 when it is none.
long portOf(const std::string& text) {
  if (text.empty() || text.size() > 31) return -1;
  char* end = nullptr;
  // The number must use up the whole text: "1500" gives 1500, while "1500x", "0" and "65536" give
  // -1.
  const long n = std::strtol(text.c_str(), &end, 10);
  return (end != nullptr && *end == 0 && n > 0 && n <= 65535) ? n : -1;
}

void setText(CommObj* obj, int kind, const std::string& text) {
  char buffer[COMM_TCP_ADDR_BYTES] = {};
  std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
  commPrivSetOpt(obj, kind, buffer);
}

void setNumber(CommObj* obj, int kind, int32_t value) { commPrivSetOpt(obj, kind, &value); }

int setAgentWindowSize(int size) {
  TRACE(TR_VERBINFO, size == kDefaultWindowSize ? "setAgentWindowSize: the default window size %d\n"
                                                : "setAgentWindowSize: window size %d\n",
        size);
  return size;
}

// arg is the protocol object that startListenThread passed. It must outlive the thread, and the
// listener's done flag tells when the thread has finished with it.
unsigned serverListenEntry(void* arg) {
  static_cast<DccVsLanFreeProtocol*>(arg)->listenOnServerInbound();
  return 0;
}
unsigned agentListenEntry(void* arg) {
  static_cast<DccVsLanFreeProtocol*>(arg)->listenOnStorageAgentInbound();
  return 0;
}

}  // namespace

// ---- Identify and the connections ---------------------------------------------

int DccVsLanFreeProtocol::doIdentify(uint8_t* verb) {
  // Saved because the Identify's buffer is given up before the server is connected; the last step
  // sends this image on. The order is fixed: the client's options say how to reach the agent, the
  // agent's configuration names the server, and the server is connected only after that name was
  // checked.
  std::memcpy(identifyImage_, verb, sizeof identifyImage_);
  int rc = 0;
  {
    std::lock_guard<std::mutex> g(clientSendLock_);
    rc = cu_.vscuSendGetClientInfo(clientSess_);
    if (rc == 0) rc = clientSess_->sessFlush();
  }
  if (rc != 0) return rc;
  DString verifier;
  // The client's next verb replaces the Identify as the current one.
  rc = cu_.vscuGetGetClientInfoResp(clientSess_, nullptr, 21, &verifier, options_.data());
  // Kept on the client session, since doAuthenticate later builds the proof for a peer from it.
  if (rc == 0 && !verifier.isEmpty()) clientSess_->sessSetString(vsAttr::password, verifier);
  // Overwrites the local copy before the result is tested, so a failed parse leaves none either.
  for (int i = 0; i < verifier.length(); ++i) verifier.setCharAt(i, 0);
  if (rc != 0) return rc;
  if ((rc = createSession(kProxyDestStorAgent)) != 0) return rc;
  if ((rc = queryStorageAgentConfig()) != 0) return rc;
  if ((rc = checkServerAddress()) != 0) return rc;
  {
    std::lock_guard<std::mutex> g(clientSendLock_);
    // queryStorageAgentConfig filled saImage_. The client hears the agent's answer only after the
    // server check has passed.
    rc = cu_.vscuSendSAIdentifyResponse(clientSess_, saImage_);
    if (rc == 0) rc = clientSess_->sessFlush();
  }
  if (rc != 0) return rc;
  if ((rc = createSession(kProxyDestServer)) != 0) return rc;
  // The listener starts before the Identify goes out: it reads the server's IdentifyResp, records
  // the code page and function map, and relays the answer to the client.
  if ((rc = startListenThread(0)) != 0) return rc;
  identified_.store(1);
  const std::vector<uint8_t> identify(identifyImage_, identifyImage_ + sizeof identifyImage_);
  return sendCopy(kProxyDestServer, identify, true);
}

int DccVsLanFreeProtocol::createSession(int dest) {
  const bool agent = dest == kProxyDestStorAgent;
  const char* who = agent ? "CreateSessiontoStorageAgent" : "CreateSessionToServer";
  // One session per peer: an existing one is kept as it is, even when closed, and checkSession is
  // what reopens it.
  if (sessionOf(dest) != nullptr) return 0;
  CommObj* obj = memPool_ > 0 ? new_CommObj(memPool_) : nullptr;
  if (obj == nullptr) {
    TRLOG(TR_SESSION, "%s: Error: Insufficient memory to allocate comm object.\n", who);
    return RC_NO_MEMORY;
  }
  int method = 0;
  if (agent) {
    const int m = static_cast<int>(recordU32(options_, f::kOptLanFreeCommMethod));
    if (m == COMM_METHOD_TCPIP || m == COMM_METHOD_TCPIP6 || m == COMM_METHOD_NAMEDPIPE ||
        m == COMM_METHOD_SHM) {
      method = m;
    } else {
      // No method to open: the agent cannot be reached, and the client goes
      // on without the LAN-free path.
      TRLOG(TR_SESSION, "Invalid lanfree comm method %d specified.\n", m);
      return RC_INVALID_PARM;
    }
  } else {
    method = recordU32(options_, f::kOptCommMethod) == COMM_METHOD_TCPIP6 ? COMM_METHOD_TCPIP6
                                                                          : COMM_METHOD_TCPIP;
    TRACE(TR_COMM, method == COMM_METHOD_TCPIP6 ? "CreateSessionToServer: Using comm method TCP/IP v6\n"
                                                : "CreateSessionToServer: Using comm method TCP/IP v4\n");
  }
  int rc = commLoad(obj, static_cast<uint16_t>(method));
  if (rc != 0) return rc;
  if (method == COMM_METHOD_TCPIP || method == COMM_METHOD_TCPIP6) {
    if (agent) {
      setText(obj, COMM_TCP_OPT_SERVER_ADDR,
              recordText(options_, f::kOptLanFreeTcpServerAddress, f::kOptLanFreeTcpServerAddressChars));
      setNumber(obj, COMM_TCP_OPT_SERVER_PORT, static_cast<int32_t>(recordU32(options_, f::kOptLanFreeTcpPort)));
    } else {
      // Address and port come from the agent's configuration. In doIdentify, checkServerAddress
      // has compared them with the client's options before this, so the port text is known to give
      // a valid number.
      setText(obj, COMM_TCP_OPT_SERVER_ADDR, std::string(hlAddress_.narrowStr()).substr(0, 64));
      setNumber(obj, COMM_TCP_OPT_SERVER_PORT,
                static_cast<int32_t>(portOf(std::string(llAddress_.narrowStr()).substr(0, 31))));
      // The client's options ask for TLS: the server connection uses it.
      const optStruct* o = optGetGlobalOptions();
      obj->tlsFlag = o != nullptr && o->v.ssl ? 1 : 0;
    }
    const int32_t window = static_cast<int32_t>(recordU32(options_, f::kOptTcpWindowSize));
    setNumber(obj, COMM_TCP_OPT_WINDOW_SIZE, agent ? setAgentWindowSize(window) : window);
    setNumber(obj, COMM_TCP_OPT_NODELAY, static_cast<int32_t>(recordU32(options_, f::kOptTcpNoDelay)));
    setNumber(obj, COMM_TCP_OPT_DEBUG, static_cast<int32_t>(recordU32(options_, f::kOptTcpDebug)));
    const int32_t buff = static_cast<int32_t>(recordU32(options_, f::kOptTcpBuffSize));
    if (buff > 0) setNumber(obj, COMM_TCP_OPT_BUFF_SIZE, buff);
  } else if (method == COMM_METHOD_NAMEDPIPE) {
    // The agent's pipe, whatever the client's options name.
    char name[COMM_NP_NAME_CHARS] = {};
    std::snprintf(name, sizeof name, "%s", kLanFreePipe);
    commPrivSetOpt(obj, COMM_NP_OPT_NAME, name);
  } else {
    char empty[COMM_SHM_QUEUE_CHARS] = {};
    commPrivSetOpt(obj, COMM_SHM_OPT_QUEUE, empty);
    setNumber(obj, COMM_SHM_OPT_PORT, static_cast<int32_t>(recordU32(options_, f::kOptLanFreeShmPort)));
  }
  if (agent) obj->largeBuffers = clientSess_->commObj() != nullptr ? clientSess_->commObj()->largeBuffers : 0;
  auto* s = new (std::nothrow) DccVirtualServerSession(obj);
  if (s == nullptr) return RC_NO_MEMORY;
  s->setBufferPool(peerPool_);
  if (agent) s->sessSetUint32(vsAttr::bigVerbs, clientSess_->sessGetUint32(vsAttr::bigVerbs));
  (agent ? saSess_ : srvSess_) = s;
  (agent ? saComm_ : srvComm_) = obj;
  // The state machine opens only from sInit, so sessInit comes first. The session is already
  // recorded, and a failed open leaves it in place.
  s->sessInit();
  return s->sessOpen();
}

int DccVsLanFreeProtocol::queryStorageAgentConfig() {
  DccVirtualServerSession* s = saSess_;
  // A short conversation of its own: Identify, configuration query, SignOff, close. No agent
  // listener runs yet in doIdentify's sequence, so the answers are read here directly. A step runs
  // only while rc is 0, but the close runs in any case.
  int rc = cu_.vscuSendIdentify(s);
  if (rc == 0) rc = s->sessFlush();
  uint8_t* v = nullptr;
  if (rc == 0) {
    rc = s->sessRecvVerb(&v);
    if (rc == 0 && verbCode(v) != VB_IdentifyResp) rc = RC_UNEXPECTED_VERB;
    // The image relayed to the client is the whole answer: a longer one is
    // refused, never sent cut.
    if (rc == 0 && verbLength(v) > VS_IDENTIFY_IMAGE_LEN) {
      TRLOG(TR_SESSION, "QueryStorageAgentConfig: the storage agent's IdentifyResp of %u bytes is "
                        "longer than %u; refused.\n",
            verbLength(v), static_cast<unsigned>(VS_IDENTIFY_IMAGE_LEN));
      rc = RC_UNEXPECTED_VERB;
    }
    vscuIdentifyResp resp;
    if (rc == 0) rc = cu_.vscuGetIdentifyResp(s, v, &resp);
    s->returnSessionBuffer(v);
    if (rc == 0) {
      std::memcpy(saImage_, resp.image, sizeof saImage_);
      s->sessSetUint8(vsAttr::peerCodePage, resp.charSet == 22 ? 22 : 21);
      s->sessSetFuncMap(vsAttr::peerFuncMap, resp.funcMap);
    }
  }
  if (rc == 0) rc = cu_.vscuSendQueryConfig(s);
  if (rc == 0) rc = s->sessFlush();
  if (rc == 0) rc = cu_.vscuGetQueryConfigResp(s, peerCodePage(kProxyDestStorAgent), &hlAddress_, &llAddress_, &ssName_);
  if (rc == 0) rc = cu_.vscuSendSignOff(s);
  if (rc == 0) rc = s->sessFlush();
  // Closing takes the session back to sInit, from which doLogon opens it anew for the real
  // sign-on. An earlier error wins over the close's result.
  const int closed = s->sessClose();
  return rc != 0 ? rc : closed;
}

int DccVsLanFreeProtocol::checkServerAddress() {
  const std::string named = hlAddress_.narrowStr();
  const std::string own = recordText(options_, f::kOptTcpServerAddress, f::kOptTcpServerAddressChars);
  long ownPort = static_cast<long>(recordU32(options_, f::kOptTcpPort));
  // A missing or zero port means 1500, so an agent that names 1500 matches a client that set none.
  if (ownPort <= 0) ownPort = kDefaultServerPort;
  const long port = portOf(llAddress_.narrowStr());
  // The port is compared first, so a mismatch there costs no address lookup. A port text that is
  // no number gives -1 and cannot match, since ownPort is positive by now.
  if (port == ownPort && sameHost(named, own)) return 0;
  TRLOG(TR_SESSION, "The storage agent names the server %s port %s, not the client's server %s port %ld: "
                    "the LAN-free path is not used.\n",
        named.c_str(), llAddress_.narrowStr(), own.c_str(), ownPort);
  return RC_AUTH_FAILURE;
}

// ---- Sign-on to a peer ---------------------------------------------------------------

int DccVsLanFreeProtocol::ensureServer() {
  // Without a session there is nothing to reopen. A caller that needs one tests for it itself, as
  // doSignOnEnhanced2 does with usable.
  if (srvSess_ == nullptr) return 0;
  // A server that closed the session while it had nothing to answer: the
  // listener is given the time to see the close before the next verb goes
  // out on the old connection.
  if (srvQuiet_.load() && srvListenRunning_.load() && srvComm_ != nullptr) {
    // Input the listener has not taken yet may be the close. The loop waits in steps of 10 ms
    // until the input is gone, the listener ends or kLfListenerEndMs is reached.
    for (uint32_t waited = 0; waited < kLfListenerEndMs && srvListenRunning_.load() &&
                              psIsSocketReady(srvComm_, 2, 0, 0, 0) == 1;
         waited += 10)
      psThreadDelay(10);
  }
  if (srvListenRunning_.load()) return 0;
  return checkSession(kProxyDestServer);
}

int DccVsLanFreeProtocol::checkSession(int dest) {
  const bool agent = dest == kProxyDestStorAgent;
  // A running listener stands for a usable session. Without one the order is: wait until the old
  // listener has let go, close what is still open, then sign on again.
  if ((agent ? saListenRunning_ : srvListenRunning_).load()) return 0;
  DccVirtualServerSession* s = sessionOf(agent ? kProxyDestStorAgent : kProxyDestServer);
  if (s == nullptr) return -1;
  if (protocolEnding_.load()) return -1;
  // The old listener has let go of the session.
  for (uint32_t waited = 0; (agent ? saListenDone_ : srvListenDone_).load() == 0 && waited < kLfListenerEndMs;
       waited += 10)
    psThreadDelay(10);
  if ((agent ? saListenDone_ : srvListenDone_).load() == 0) return -1;
  if (s->state() == FCC_S_OPENED || s->state() == FCC_S_SIGNEDON) {
    // The lock ends with this block, because doLogon takes the same std::mutex, which one thread
    // cannot lock twice.
    std::lock_guard<std::mutex> g(sendLockOf(agent ? kProxyDestStorAgent : kProxyDestServer));
    const int rc = s->sessClose();
    // Only a positive code stops the new sign-on. After a negative one the connection is broken,
    // but the close has still put the state back to sInit, so it can be opened.
    if (rc > 0) return rc;
  }
  return doLogon(agent ? kProxyDestStorAgent : kProxyDestServer);
}

int DccVsLanFreeProtocol::doLogon(int dest) {
  const bool agent = dest == kProxyDestStorAgent;
  DccVirtualServerSession* s = sessionOf(dest);
  DccVirtualServerSession* c = clientSess_;
  // Held for the whole sign-on, so that no verb sent under this lock gets between its steps, and
  // released before the listener starts.
  std::unique_lock<std::mutex> g(sendLockOf(dest));
  int rc = s->sessOpen();
  vscuIdentifyResp id;
  if (rc == 0) rc = cu_.vscuSendIdentify(s);
  if (rc == 0) rc = s->sessFlush();
  if (rc == 0) {
    uint8_t* v = nullptr;
    rc = s->sessRecvVerb(&v);
    if (rc == 0 && verbCode(v) != VB_IdentifyResp) rc = RC_UNEXPECTED_VERB;
    if (rc == 0) rc = cu_.vscuGetIdentifyResp(s, v, &id);
    s->returnSessionBuffer(v);
  }
  if (rc == 0) {
    // Stored before the sign-on is built: the texts are written in this code page, and the map
    // decides on the enhanced sign-on and on the cipher.
    s->sessSetUint8(vsAttr::peerCodePage, id.charSet == 22 ? 22 : 21);
    s->sessSetFuncMap(vsAttr::peerFuncMap, id.funcMap);
  }
  const int cp = peerCodePage(dest);
  if (rc == 0) {
    vscuSignOn on;
    // Rebuilds the client's SignOn from the attributes doSignOn recorded. A sessType of 5 goes to
    // the agent as 4 and to the server unchanged.
    on.idType = c->sessGetUint8(vsAttr::idType);
    on.version = on.idType == 1 ? 0x67 : 0x66;
    on.platform = c->sessGetString(vsAttr::platform);
    on.sessType = c->sessGetUint8(vsAttr::sessType);
    if (agent && on.sessType == 5) on.sessType = 4;
    on.id = c->sessGetString(vsAttr::node);
    on.owner = c->sessGetString(vsAttr::owner);
    on.matchMethod = c->sessGetUint8(vsAttr::matchMethod);
    on.language = c->sessGetString(vsAttr::language);
    // A zero attribute, recorded when the client sent no such character, becomes an empty string
    // again.
    const qsChar any[2] = {c->sessGetChar(vsAttr::anyMatchChar), 0};
    const qsChar exact[2] = {c->sessGetChar(vsAttr::exactMatchChar), 0};
    on.anyMatchChar = DString(any);
    on.exactMatchChar = DString(exact);
    const uint8_t* map = c->sessGetFuncMap(vsAttr::clientFuncMap);
    if (map != nullptr) std::memcpy(on.funcMap, map, sizeof on.funcMap);
    rc = cu_.vscuSendSignOn(s, cp, on);
  }
  // The peer must offer the enhanced sign-on in its function map, and the client's idType must be
  // 2. The same flag decides below whether a SignOnEResp is read, so sending and reading stay in
  // step.
  const bool enhanced = s->sessTestFuncMapBit(vsAttr::peerFuncMap, FUNC_SIGNON_ENHANCED) == 1 &&
                        c->sessGetUint8(vsAttr::idType) == 2;
  if (rc == 0 && enhanced) {
    vscuSignOnEnhanced e;
    e.clntVersion = 6;
    e.clntRelease = 1;
    e.clntLevel = 5;
    e.clntSubLevel = 0;
    psSysInfo* si = psGetSysInfo();
    char os[32] = {};
    if (si != nullptr) std::snprintf(os, sizeof os, "%d.%02d", si->wMajor, si->wMinor);
    e.clntOSLevel = DString(os);
    e.applType = c->sessGetUint8(vsAttr::applType);
    e.userid = c->sessGetString(vsAttr::userid);
    e.reqUseridAuths = c->sessGetUint16(vsAttr::reqUseridAuths);
    e.serverAffinityID = 0;
    rc = cu_.vscuSendSignOnEnhanced(s, cp, e);
  }
  if (rc == 0) rc = s->sessFlush();
  if (rc == 0 && enhanced) {
    vscuSignOnEResp er;
    er.resultCode = -1;
    DFccBuffer events(0);
    rc = cu_.vscuGetSignOnEnhancedResp(s, 1, &er, &events);
    // A refused sign-on is a failure, not a session (another verb too).
    if (rc == 0 && er.resultCode != RC_SIGNON_RESULT_BASE)
      rc = er.resultCode > RC_SIGNON_RESULT_BASE ? er.resultCode : RC_UNEXPECTED_VERB;
  }
  vscuSignOnResp sr;
  // Starts as -1, so an answer that leaves it unset is not taken as success. The base code means
  // accepted, a greater one is returned as the error, and a smaller one becomes
  // RC_UNEXPECTED_VERB.
  sr.resultCode = -1;
  if (rc == 0) rc = cu_.vscuGetSignOnResp(s, 1, cp, &sr);
  if (rc == 0 && sr.resultCode != RC_SIGNON_RESULT_BASE)
    rc = sr.resultCode > RC_SIGNON_RESULT_BASE ? sr.resultCode : RC_UNEXPECTED_VERB;
  if (rc == 0 && sr.authentication == 1) {
    rc = doAuthenticate(s, c->sessGetString(vsAttr::node), c->sessGetString(vsAttr::userid));
    if (rc == 0) {
      vscuAuthResultEx ar;
      // Both results start as refused. A single 0 is enough, because doAuthenticate may have sent
      // a proof for the node alone or the user id alone.
      ar.resultCodeNode = ar.resultCodeUserid = RC_AUTH_FAILURE;
      DFccBuffer key(16);
      rc = cu_.vscuGetAuthResultEx(s, 1, &ar, &key);
      if (rc == 0 && ar.resultCodeNode != 0 && ar.resultCodeUserid != 0) rc = RC_AUTH_FAILURE;
    }
  }
  // Tells the agent of a proxy target already set on the server session. The answer is not awaited
  // here: the agent's listener takes the ProxyNodeOpResp, keeps it from the client and ends when
  // it reports an error.
  if (rc == 0 && agent && srvSess_ != nullptr && srvSess_->sessGetUint32(vsAttr::proxyTargetSet) == 1) {
    rc = cu_.vscuSendProxyNodeBegin(s, srvSess_->sessGetString(vsAttr::proxyTarget), 0);
    if (rc == 0) rc = s->sessFlush();
  }
  g.unlock();
  if (rc == 0) {
    pkAcquireMutexNoCount(event_.mutex);
    // A signal left from an earlier start would end the first wait at once, so the event is
    // cleared before the new thread can raise it.
    event_.signalled = 0;
    pkReleaseMutexNoCount(event_.mutex);
    rc = startListenThread(agent ? 1 : 0);
    if (rc == 0) rc = waitListenerStart(agent ? 1 : 0);
  }
  // Failures from the open to the listener's start meet here. The close lets a later checkSession
  // begin again.
  if (rc != 0) {
    std::lock_guard<std::mutex> l(sendLockOf(dest));
    s->sessClose();
  }
  TRACE(TR_VERBINFO, "DoLogon: ProxyDest = %d, rc = %d\n", dest, rc);
  return rc;
}

int DccVsLanFreeProtocol::doAuthenticate(DccVirtualServerSession* s, const DString& node,
                                         const DString& userid) {
  // Chooses the proofs: an empty user id proves the node, one equal to the node proves both, and a
  // different one proves the user id alone. So at least one is wanted.
  const bool hasUser = !userid.isEmpty();
  const bool wantNode = !hasUser || DString(userid).compareTo(node) == 0;
  const bool wantUser = hasUser;
  const bool plain = recordU32(options_, f::kOptPswdAccessKind) != 0;
  const uint8_t kind = s->sessTestFuncMapBit(vsAttr::peerFuncMap, FUNC_SIGNON_AES) == 1 &&
                               (cryptoGetAvailableTypes() & CRYPT_TYPE_AES) != 0
                           ? CRYPT_TYPE_AES
                           : CRYPT_TYPE_DES;
  int rc = 0;
  Crypto* crypto = new_Crypto(kind, &rc);
  if (crypto == nullptr) return rc != 0 ? rc : RC_NO_MEMORY;
  const uint32_t n = crypto->getKeyLen();
  uint8_t r1[16] = {}, r2[16] = {}, pwKey[16] = {}, plainText[32] = {};
  DFccBuffer nodeMsg(64), userMsg(64), inNode(64), inUser(64);
  // Every return after the cipher object exists goes through this helper, so the object is deleted
  // and the keys and plain text are wiped on failure as well.
  auto finish = [&](int result) {
    delete_Crypto(crypto);
    host::secureWipe(r1, sizeof r1);
    host::secureWipe(r2, sizeof r2);
    host::secureWipe(pwKey, sizeof pwKey);
    host::secureWipe(plainText, sizeof plainText);
    return result;
  };
  // r1 and r2 hold at most 16 bytes, and plainText takes both: a key length of 16 fills all 32.
  if (n == 0 || n > sizeof r1) return finish(RC_AUTH_FAILURE);
  if ((rc = crypto->utRandKey(r1)) != 0 || (rc = crypto->utRandKey(r2)) != 0) return finish(rc);
  if (!plain) {
    char pw[72] = {};
    const DString& password = clientSess_->sessGetString(vsAttr::password);
    std::snprintf(pw, sizeof pw, "%s", password.narrowStr());
    size_t len = std::strlen(pw);
    if (len == 0) return finish(RC_AUTH_FAILURE);
    // Capitals first, translation second: the test for a to z works on ASCII codes, and the EBCDIC
    // table is indexed by ASCII.
    for (size_t i = 0; i < len; ++i)
      if (pw[i] >= 'a' && pw[i] <= 'z') pw[i] = static_cast<char>(pw[i] - 'a' + 'A');
    if (peerCodePage(kProxyDestServer) == 22 && s == srvSess_)
      for (size_t i = 0; i < len; ++i) pw[i] = static_cast<char>(kAsciiToEbcdic[static_cast<uint8_t>(pw[i])]);
    // The password text is wiped before this result is tested, so the error return leaves no copy
    // in pw.
    rc = crypto->utEncKey(pw, static_cast<uint32_t>(len), pwKey);
    host::secureWipe(pw, sizeof pw);
    if (rc != 0) return finish(rc);
    // The proof is r1 followed by r2, encrypted under the key made from the password. A peer with
    // the same key can read r1, which then serves as the key for the answers.
    std::memcpy(plainText, r1, n);
    std::memcpy(plainText + n, r2, n);
    for (DFccBuffer* b : {wantNode ? &nodeMsg : nullptr, wantUser ? &userMsg : nullptr}) {
      if (b == nullptr) continue;
      uint32_t outLen = static_cast<uint32_t>(b->capacity);
      if ((rc = crypto->cipherData(CRYPT_ENCRYPT, pwKey, plainText, 2 * n, b->data, &outLen)) != 0)
        return finish(rc);
      b->length = static_cast<int>(outLen);
    }
  }
  if ((rc = cu_.vscuSendSignOnAuthEx(s, nodeMsg, userMsg)) != 0) return finish(rc);
  if ((rc = s->sessFlush()) != 0) return finish(rc);
  if ((rc = cu_.vscuGetSignOnAuthEx(s, 1, &inNode, &inUser)) != 0) return finish(rc);
  // Each answer must echo r2 under r1 before its challenge is answered: a
  // peer that could not read the proof learns nothing more.
  bool proved = false;
  for (int i = 0; i < 2; ++i) {
    DFccBuffer* in = i == 0 ? &inNode : &inUser;
    DFccBuffer* out = i == 0 ? &nodeMsg : &userMsg;
    const bool wanted = i == 0 ? wantNode : wantUser;
    // The message buffers are used again for the second round. Length 0 comes first, so an answer
    // that fails the check gets an empty reply and not the first proof once more.
    out->length = 0;
    if (!wanted || in->length <= 0) continue;
    uint8_t opened[80] = {};
    uint32_t openedLen = sizeof opened;
    const int crc = crypto->cipherData(CRYPT_QUIET, r1, in->data, static_cast<uint32_t>(in->length), opened,
                                       &openedLen);
    // An opened answer holds r2 in its first n bytes and the peer's challenge in the next n: with
    // n = 16, bytes 0 to 15 and 16 to 31. A shorter one is refused before the compare.
    const bool echo = crc == 0 && openedLen >= 2 * n && std::memcmp(opened, r2, n) == 0;
    if (echo) {
      uint32_t outLen = static_cast<uint32_t>(out->capacity);
      if (crypto->cipherData(CRYPT_ENCRYPT, r1, opened + n, n, out->data, &outLen) == 0) {
        out->length = static_cast<int>(outLen);
        proved = true;
      }
    }
    host::secureWipe(opened, sizeof opened);
  }
  if (!proved) return finish(RC_AUTH_FAILURE);
  if ((rc = cu_.vscuSendSignOnAuthEx(s, nodeMsg, userMsg)) != 0) return finish(rc);
  return finish(s->sessFlush());
}

// ---- Listeners ----------------------------------------------------------------------

int DccVsLanFreeProtocol::startListenThread(int which) {
  std::atomic<int>& done = which == 0 ? srvListenDone_ : saListenDone_;
  // Cleared before the thread exists. Cleared afterwards, it could wipe out the 1 of a listener
  // that ended at once, and checkSession would wait for it in vain.
  done.store(0);
  const qsChar* name = which == 0 ? u"VS LanFreeProtocol ListenOnServerInbound"
                                  : u"VS LanFreeProtocol ListenOnStorageAgentInbound";
  thrdStartRoutine routine = which == 0 ? serverListenEntry : agentListenEntry;
  DccAnchor* a = dccAnchorGet();
  auto* mgr = a != nullptr ? static_cast<thrdMgr*>(a->getData(DCC_ANCHOR_THREAD_MANAGER)) : nullptr;
  int rc = 0;
  if (mgr != nullptr) {
    rc = mgr->create(mgr, routine, this, 0, name, 0);
  } else {
    psThreadParms parms;
    pkThreadParmsInit(&parms);
    uint32_t id = 0;
    parms.threadId = &id;
    parms.routine = routine;
    parms.argument = this;
    rc = psThreadCreate(&parms);
  }
  // After a failed start no thread will set the flag, so it is set here to keep checkSession from
  // waiting.
  if (rc != 0) done.store(1);
  return rc;
}

int DccVsLanFreeProtocol::waitListenerStart(int which) {
  std::atomic<int>& running = which == 0 ? srvListenRunning_ : saListenRunning_;
  std::atomic<int>& done = which == 0 ? srvListenDone_ : saListenDone_;
  // Both listeners signal the same event, so a wake-up proves nothing by itself and the flags are
  // tested again in each round. waited grows by 250 even when a signal came sooner: it limits the
  // rounds, not the exact time.
  for (uint32_t waited = 0; !running.load() && !done.load() && waited < kLfListenerStartMs;
       waited += kListenerRoundMs) {
    pkAcquireMutexNoCount(event_.mutex);
    if (!event_.signalled) pkTimedWaitCondition(&event_, kListenerRoundMs);
    event_.signalled = 0;
    pkReleaseMutexNoCount(event_.mutex);
  }
  // A listener that already ended has run: its end is the session's.
  if (running.load() || done.load()) return 0;
  TRLOG(TR_SESSION, "Error starting listen thread\n");
  return -1;
}

void DccVsLanFreeProtocol::signalListenerEvent() { pkSignalCondition(&event_); }

int DccVsLanFreeProtocol::relayToClient(const uint8_t* verb) {
  const uint32_t length = verbLength(verb);
  // Both listeners and the protocol itself send to the client. The lock keeps a verb and its flush
  // together and also covers the byte counters.
  std::lock_guard<std::mutex> g(clientSendLock_);
  // The verb is copied because its buffer belongs to the peer session, while the send gives its
  // buffer away on the client's side. The caller still has to return verb.
  uint8_t* b = clientSess_->getSessionBuffer();
  if (b == nullptr) return RC_COMM_GONE;
  std::memcpy(b, verb, length);
  int rc = clientSess_->sessSendVerb(b);
  if (rc == 0) rc = clientSess_->sessFlush();
  bytesToClient_ += length;
  if (lfIsDataVerb(verbCode(verb))) dataBytesToClient_ += length;
  return rc;
}

std::mutex& DccVsLanFreeProtocol::policyLock() {
  // A function-local static gives one lock for the whole process, since the set in the anchor is
  // shared by connections.
  static std::mutex lock;
  return lock;
}

PolicySetObj* DccVsLanFreeProtocol::decidingSet() {
  DccAnchorVS* anchor = vsGetAnchor();
  auto* shared = anchor != nullptr ? static_cast<PolicySetObj*>(anchor->getData(0)) : nullptr;
  if (shared != nullptr && shared->policySetData(shared, shared) != nullptr) return shared;
  return policySet_;
}

void DccVsLanFreeProtocol::loadPolicyBlock(const uint8_t* verb) {
  DFccBuffer block(32736);
  if (cu_.vscuGetPSQryResp(srvSess_, verb, &block) != 0 || block.length <= 0) return;
  std::lock_guard<std::mutex> g(policyLock());
  // 0 means this block starts a new reply, so the blocks kept from the last one are dropped. The
  // flag becomes 1 only after a block has loaded, and the server's listener sets it back to 0 at
  // the end of a transaction.
  const int append = psContinuation_.load();
  if (!append) policyBlocks_.clear();
  policyBlocks_.emplace_back(block.data, block.data + block.length);
  const int cp = peerCodePage(kProxyDestServer);
  if (policySet_->psqSetObjectFromVerbPsDataBuf(policySet_, cp, block.data,
                                                static_cast<uint32_t>(block.length), append) == 0)
    psContinuation_.store(1);
  // The virtual server's set takes the reply read so far whole: another
  // connection's blocks never interleave with these.
  DccAnchorVS* anchor = vsGetAnchor();
  auto* shared = anchor != nullptr ? static_cast<PolicySetObj*>(anchor->getData(0)) : nullptr;
  if (shared == nullptr) return;
  // Replayed from the start each time: at the third block the connection's own set is appended
  // once, while the shared set gets blocks one, two and three, the first with append 0.
  for (size_t i = 0; i < policyBlocks_.size(); ++i)
    shared->psqSetObjectFromVerbPsDataBuf(shared, cp, policyBlocks_[i].data(),
                                          static_cast<uint32_t>(policyBlocks_[i].size()), i == 0 ? 0 : 1);
}

void DccVsLanFreeProtocol::listenOnServerInbound() {
  srvListenRunning_.store(1);
  signalListenerEvent();
  psContinuation_.store(0);
  TRACE(TR_VERBINFO, "ListenOnServerInbound(%p):Starting new Server Listening thread.\n", static_cast<void*>(this));
  DccVirtualServerSession* s = srvSess_;
  int rc = 0;
  bool failed = false;
  for (;;) {
    uint8_t* v = nullptr;
    // The loop ends in two ways: failed for a lost peer or client, end for a sign-off. Only failed
    // can abort the client's session afterwards.
    rc = s->sessRecvVerb(&v);
    if (rc != 0) {
      s->returnSessionBuffer(v);
      failed = true;
      break;
    }
    const uint32_t code = verbCode(v);
    const uint32_t length = verbLength(v);
    bytesFromServer_ += length;
    bool relay = true, end = false;
    switch (code) {
      case VB_SignOffEnhanced:
        TRACE(TR_VERBINFO, "ListenOnServerInbound(%p): Received VB_SignOffEnhanced. Protocol is ending.\n",
              static_cast<void*>(this));
        relay = false;
        end = true;
        break;
      case VB_EndTxn:
      case VB_EndTxnEnhanced:
        psContinuation_.store(0);
        txnEnded_.store(1);
        srvQuiet_.store(1);  // before the client hears it and goes on
        break;
      case VB_Ping:
        if (clientSignedOff_.load()) {
          std::lock_guard<std::mutex> g(srvSendLock_);
          int src = cu_.vscuSendSignOff(s);
          if (src == 0) src = s->sessFlush();
          TRACE(TR_VERBINFO, "ListenOnServerInbound(%p): Received VB_Ping from SignOff condition; Protocol is ending.\n",
                static_cast<void*>(this));
          relay = false;
          end = true;
        }
        break;
      case VB_IdentifyResp: {
        vscuIdentifyResp id;
        if (cu_.vscuGetIdentifyResp(s, v, &id) == 0) {
          s->sessSetUint8(vsAttr::peerCodePage, id.charSet == 22 ? 22 : 21);
          s->sessSetFuncMap(vsAttr::peerFuncMap, id.funcMap);
          // The client writes its texts in the server's character set.
          clientSess_->sessSetUint8(vsAttr::peerCodePage, id.charSet == 22 ? 22 : 21);
        }
        break;
      }
      case VB_SignOnAuthEx: {
        // The client is sent GetClientInfo before the SignOnAuthEx itself, which is relayed below.
        // The lock ends with this case block, because relayToClient takes it again.
        std::lock_guard<std::mutex> g(clientSendLock_);
        if (cu_.vscuSendGetClientInfo(clientSess_) == 0) clientSess_->sessFlush();
        break;
      }
      case VB_PSQryResp:
        loadPolicyBlock(v);
        break;
      case VB_ProxyNodeOpResp: {
        int opRc = 0;
        cu_.vscuGetProxyNodeOpResp(s, v, peerCodePage(kProxyDestServer), &opRc);
        break;
      }
      case VS_CRC_CODE: {
        // The following verb's code stands big-endian at offsets 17 to 20, hence the minimum of 21
        // bytes; a shorter frame gives 0 and is relayed. Frames ahead of the three verbs tested
        // next are not passed on.
        const uint32_t following = length >= 21 ? getU32BE(v + 17) : 0;
        if (following == VB_SignOffEnhanced || following == VB_Ping || following == VB_SignOnAuthEx) {
          relay = false;
          std::lock_guard<std::mutex> g(clientSendLock_);
          clientSess_->sessFlush();
          bytesToClient_ += length;
        }
        break;
      }
      default:
        break;
    }
    if (relay) {
      TRACE(TR_VERBINFO, "ListenOnServerInbound(%p): Proxying verb %X to client\n", static_cast<void*>(this), code);
      if (lfIsDataVerb(code)) dataBytesFromServer_ += length;
      rc = relayToClient(v);
      if (rc != 0) {
        TRACE(TR_VERBINFO, "ListenOnServerInbound(%p): Error %d sending verb %X to client.\n",
              static_cast<void*>(this), rc, code);
        failed = true;
      }
    }
    s->returnSessionBuffer(v);
    if (failed || end) break;
  }
  // The client waits on the server: its session ends with the server's.
  if (failed && proxyTxnDest_.load() != kProxyDestStorAgent && !protocolEnding_.load() &&
      !clientSignedOff_.load() && !srvQuiet_.load())
    clientSess_->sessAbort();
  // running goes to 0 before done goes to 1: checkSession first sees that no listener runs and
  // then waits on done before it closes and reopens the session.
  srvListenRunning_.store(0);
  TRACE(TR_VERBINFO, "ListenOnServerInbound(%p):Server Listening thread complete with rc=%d.\n",
        static_cast<void*>(this), rc);
  signalListenerEvent();
  srvListenDone_.store(1);  // the last touch of the object
}

void DccVsLanFreeProtocol::listenOnStorageAgentInbound() {
  saListenRunning_.store(1);
  signalListenerEvent();
  TRACE(TR_VERBINFO, "ListenOnStorageAgentInbound(%p):Starting new Storage Agent Listening thread.\n",
        static_cast<void*>(this));
  DccVirtualServerSession* s = saSess_;
  int rc = 0;
  bool failed = false;
  for (;;) {
    uint8_t* v = nullptr;
    rc = s->sessRecvVerb(&v);
    if (rc != 0) {
      s->returnSessionBuffer(v);
      failed = true;
      break;
    }
    const uint32_t code = verbCode(v);
    const uint32_t length = verbLength(v);
    agntBytesRecv_ += length;
    bool relay = true, end = false;
    // The code the switch decides on. A CRC frame in front of one of the agent's sign-on verbs
    // takes that verb's code, so both are held back together; another frame keeps its own code and
    // is relayed.
    uint32_t as = code;
    if (code == VS_CRC_CODE) {
      const uint32_t following = length >= 21 ? getU32BE(v + 17) : 0;
      if (agentSignOnVerb(following)) as = following;
    }
    switch (as) {
      case VB_SignOffEnhanced:
        TRACE(TR_VERBINFO, "ListenOnStorageAgentInbound(%p): Received VB_SignOffEnhanced. Protocol is ending.\n",
              static_cast<void*>(this));
        relay = false;
        end = true;
        break;
      case VB_EndTxn:
      case VB_EndTxnEnhanced:
        // While a no-query restore is active, the end of a transaction leaves the route unchanged;
        // VB_EndNoQueryRestore is what clears it then.
        if (!nqrActive_.load()) proxyTxnDest_.store(kProxyDestUnknown);
        txnEnded_.store(1);
        break;
      case VB_Ping:
        if (clientSignedOff_.load()) {
          std::lock_guard<std::mutex> g(saSendLock_);
          rc = cu_.vscuSendSignOff(s);
          if (rc == 0) rc = s->sessFlush();
          TRACE(TR_VERBINFO, "ListenOnStorageAgentInbound(%p): Received VB_Ping from SignOff condition; Protocol is ending.\n",
                static_cast<void*>(this));
          relay = false;
          end = true;
        }
        break;
      case VB_EndTxnResp:
        proxyTxnDest_.store(kProxyDestServer);
        break;
      case VB_EndNoQueryRestore:
        nqrActive_.store(0);
        proxyTxnDest_.store(kProxyDestUnknown);
        break;
      case VB_ProxyNodeOpResp: {
        int opRc = 0;
        const int prc = cu_.vscuGetProxyNodeOpResp(s, v, peerCodePage(kProxyDestStorAgent), &opRc);
        relay = false;
        // The client does not see this answer, good or bad. A bad one is treated like a lost
        // connection, and rc gets a nonzero value for the closing trace.
        if (opRc != 0 || prc != 0) {
          TRACE(TR_VERBINFO, "ListenOnStorageAgentInbound(%p): Received opRc %d rc %d. Protocol is ending.\n",
                static_cast<void*>(this), opRc, prc);
          rc = prc != 0 ? prc : RC_UNEXPECTED_VERB;
          failed = true;
        }
        break;
      }
      default:
        if (agentSignOnVerb(as)) {
          TRACE(TR_VERBINFO, "ListenOnStorageAgentInbound(%p): NOT proxying verb %X to client\n",
                static_cast<void*>(this), code);
          relay = false;
        }
        break;
    }
    if (relay) {
      TRACE(TR_VERBINFO, "ListenOnStorageAgentInbound(%p): Proxying verb %X to client\n", static_cast<void*>(this), code);
      // Counts the data without its header: a verb of 1000 bytes with a 4-byte header adds 996.
      if (lfIsDataVerb(code)) agntDataBytesRecv_ += length - verbHeaderLen(v);
      rc = relayToClient(v);
      if (rc != 0) {
        TRACE(TR_VERBINFO, "ListenOnStorageAgentInbound(%p): Error %d sending verb to client.\n",
              static_cast<void*>(this), rc);
        failed = true;
      }
    }
    s->returnSessionBuffer(v);
    if (failed || end) break;
  }
  // Read once, so the trace and the test below agree. The client is aborted only when its
  // transaction was with the agent; losing an idle agent ends just this listener, and checkSession
  // can sign on again.
  const int dest = proxyTxnDest_.load();
  TRACE(TR_VERBINFO, "proxyTxnDest %s, bProtocolEnding %s, clientSessP %p.\n",
        dest == kProxyDestStorAgent ? "ProxyDestStorAgent" : dest == kProxyDestServer ? "ProxyDestServer   "
                                                                                      : "unKnown           ",
        protocolEnding_.load() ? "true" : "false", static_cast<void*>(clientSess_));
  if (failed && dest == kProxyDestStorAgent && !protocolEnding_.load() && !clientSignedOff_.load())
    clientSess_->sessAbort();
  saListenRunning_.store(0);
  signalListenerEvent();
  TRACE(TR_VERBINFO, "ListenOnStorageAgentInbound(%p):Storage Agent Listening thread complete with rc=%d.\n",
        static_cast<void*>(this), rc);
  saListenDone_.store(1);  // the last touch of the object
}

// ---- The client's sign-on, recorded for the sign-ons in its name ---------------------

int DccVsLanFreeProtocol::doSignOn(uint8_t* v, uint32_t code, uint32_t length) {
  DccVirtualServerSession* c = clientSess_;
  // The server's listener sets this attribute from the IdentifyResp; a value other than 22 counts
  // as 21.
  const int cp = c->sessGetUint8(vsAttr::peerCodePage) == 22 ? 22 : 21;
  int rc = 0;
  if (code == VB_SignOn) {
    vscuSignOn on;
    if ((rc = cu_.vscuGetSignOn(c, v, cp, &on)) != 0) return rc;
    // Recorded before the relay, so the values are there when doLogon signs on to a peer in the
    // client's name. A verb that does not parse changes none of them.
    c->sessSetString(vsAttr::platform, on.platform);
    c->sessSetUint8(vsAttr::sessType, on.sessType);
    c->sessSetUint8(vsAttr::idType, on.idType);
    c->sessSetString(vsAttr::node, on.id);
    c->sessSetString(vsAttr::owner, on.owner);
    c->sessSetUint8(vsAttr::matchMethod, on.matchMethod);
    c->sessSetString(vsAttr::language, on.language);
    c->sessSetChar(vsAttr::anyMatchChar, on.anyMatchChar.isEmpty() ? 0 : on.anyMatchChar.charAt(0));
    c->sessSetChar(vsAttr::exactMatchChar, on.exactMatchChar.isEmpty() ? 0 : on.exactMatchChar.charAt(0));
    c->sessSetFuncMap(vsAttr::clientFuncMap, on.funcMap);
  } else {
    vscuSignOnEnhanced e;
    if ((rc = cu_.vscuGetSignOnEnhanced(c, v, cp, &e)) != 0) return rc;
    c->sessSetString(vsAttr::userid, e.userid);
    c->sessSetUint8(vsAttr::applType, e.applType);
    c->sessSetUint16(vsAttr::reqUseridAuths, e.reqUseridAuths);
  }
  return proxyVerbToServer(v, length);
}

int DccVsLanFreeProtocol::doSignOnEnhanced2(uint8_t* v, uint32_t length) {
  DccVirtualServerSession* c = clientSess_;
  const int cp = c->sessGetUint8(vsAttr::peerCodePage) == 22 ? 22 : 21;
  vscuSignOnEnhanced e;
  int rc = cu_.vscuGetSignOnEnhanced2(c, v, cp, &e);
  if (rc != 0) return rc;
  c->sessSetString(vsAttr::userid, e.userid);
  c->sessSetUint8(vsAttr::applType, e.applType);
  c->sessSetUint16(vsAttr::reqUseridAuths, e.reqUseridAuths);
  if ((rc = ensureServer()) != 0) return rc;
  if (!usable(srvSess_)) return -1;
  // The address is written into a copy, so the client's verb stays as received. From here b has to
  // be sent or returned on each path.
  uint8_t* b = copyForPeer(v, length);
  if (b == nullptr) return RC_COMM_GONE;
  // The address the server sees the client come from is the proxy's.
  qsChar ip[kTcpValueChars + 1] = {};
  const int arc = psTcpGetAddressString(srvComm_, ip);
  if (arc == 0) {
    TRACE(TR_VERBINFO, "DoSignOnEnhanced2(): ipString %s\n", DString(ip).narrowStr());
    const uint32_t fixed = VBLEN_SignOnEnhanced2;
    // Starts at the end of the variable data already in the verb, so putString adds the address
    // behind the client's own texts and moves running past it.
    uint16_t running = static_cast<uint16_t>(length - fixed);
    uint8_t saved[4];
    // putString rewrites the field at offset 33; these bytes allow the client's own value to be
    // put back.
    std::memcpy(saved, b + 33, sizeof saved);
    rc = vscu::putString(b, fixed, &running, 33, ip, kTcpValueChars, 9, peerCodePage(kProxyDestServer));
    if (rc != 0) {
      srvSess_->returnSessionBuffer(b);
      return rc;
    }
    // running has 16 bits and can wrap: 65500 bytes of texts plus 40 give 4, which is less than
    // before. A wrap or a total above 0xFFFF restores the field, and the old header with its
    // length stays.
    if (fixed + running > 0xFFFF || running < length - fixed) {
      std::memcpy(b + 33, saved, sizeof saved);  // no room: the verb goes as it came
    } else {
      verbPutHeader(b, VB_SignOnEnhanced2, fixed + running);
    }
  } else {
    TRACE(TR_VERBINFO, "Failed to resolve host for SignOnEnhanced2 verb, rc = %d\n", arc);
  }
  return sendOnPeer(kProxyDestServer, b, true);
}
