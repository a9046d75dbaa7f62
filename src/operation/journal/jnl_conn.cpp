/*
 * Opens, uses and ends the named-pipe connections to the journal service and moves verbs over
 * them. A request goes out on the session connection and names a response pipe; jnlAccept waits
 * for the service to connect there and jnlRead takes the answer. jnlSignon runs the same exchange
 * on the session-manager pipe, then opens the session pipe named in the answer, and jnlWrite calls
 * it again when a session's pipe breaks. The response pipe has to exist before the request that
 * names it is written. The session-manager pipe name is shared by all sessions and has its own
 * lock.
 */
#include "operation/journal/jnl_conn.h"

#include <new>
#include <string>

#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "host/threads.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "platform/ps_thread.h"

using namespace jnlfmt;

namespace {

constexpr int32_t kPoolKb = 3;
constexpr uint32_t kDefaultWaitSeconds = 60;
const std::u16string kDefaultMgrPipe = u"\\\\.\\pipe\\jnlSessionMgr";
const std::u16string kPipePrefix = u"\\\\.\\pipe\\";

std::mutex gMgrLock;
std::u16string gMgrPipe;

std::string narrow(std::u16string_view s) { return host::toUtf8(s); }

// The option counts only when it is set and positive: 90 gives 90 seconds, while 0 or -5 falls
// back to 60.
uint32_t waitSeconds() {
  return TF_JNLINBNPTIMEOUT.set && TF_JNLINBNPTIMEOUT.value > 0 ? static_cast<uint32_t>(TF_JNLINBNPTIMEOUT.value)
                                                                : kDefaultWaitSeconds;
}

void destroy(jnlConn* c) {
  if (c == nullptr) return;
  // The pool number is copied out first because it lives in the object being ended, whose own
  // memory also comes from that pool. The destructor is called by hand since the object was built
  // with placement new; destroying the pool alone would not run it.
  const int pool = c->pool;
  c->~jnlConn();
  MP_DESTROY(pool);
}

// A failed lookup stores -1, so a connection that is reused cannot keep the identity of its
// previous peer.
void learnPeer(jnlConn* c) {
  int64_t v = -1;
  c->peerPid = commGetValue(c->comm, COMM_PEER_PID, &v) == 0 ? v : -1;
  v = -1;
  c->peerUid = commGetValue(c->comm, COMM_PEER_UID, &v) == 0 ? v : -1;
}

// Ends a session without the re-sign-on of jnlWrite.
int closeSession(jnlConn* s) {
  const jnlVerb v = jnlBuildCloseSession();
  const int wrc = commWrite(s->comm, v.data(), static_cast<uint32_t>(v.size()));
  // A verb that could not be sent is only traced. The connection is closed and freed either way,
  // and the caller gets the result of the close.
  if (wrc != 0) TRACE(TR_JOURNAL, "jnlClose(): Error sending CloseSession verb, rc=%d.\n", wrc);
  const int rc = commClose(s->comm);
  destroy(s);
  return rc;
}

}  // namespace

std::u16string jnlSessionMgrPipe() {
  std::lock_guard<std::mutex> g(gMgrLock);
  return gMgrPipe.empty() ? kDefaultMgrPipe : gMgrPipe;
}

void jnlSetSessionMgrPipe(std::u16string_view name) {
  std::lock_guard<std::mutex> g(gMgrLock);
  gMgrPipe = std::u16string(name);
}

// Base jnlPingResp in process 1200 on thread 34 gives \\.\pipe\jnlPingResp_1200_34. The same
// thread asking twice with one base gets the same name, so exchanges that nest, such as a ping
// during a query, need different bases.
std::u16string jnlResponsePipeName(std::u16string_view baseName) {
  const std::string tail =
      "_" + std::to_string(host::currentProcessId()) + "_" + std::to_string(psThreadSelf());
  std::u16string name = kPipePrefix;
  name += baseName.empty() ? std::u16string(u"jnlResponse") : std::u16string(baseName);
  for (char ch : tail) name.push_back(static_cast<qsChar>(ch));
  return name;
}

jnlConn* jnlInitComm(jnlConn* conn, std::u16string_view pipeName, int direction) {
  const bool made = conn == nullptr;
  if (made) {
    const int pool = MP_CREATE(kPoolKb);
    if (pool <= 0) return nullptr;
    void* mem = mpAlloc(pool, sizeof(jnlConn));
    CommObj* obj = mem != nullptr ? new_CommObj(pool) : nullptr;
    if (obj == nullptr || commLoad(obj, COMM_METHOD_NAMEDPIPE) != 0) {
      // Dropping the pool is enough here and destroy() would be wrong: the jnlConn constructor has
      // not run yet.
      MP_DESTROY(pool);
      TRLOG(TR_JOURNAL, "jnlInitComm(): Error %d Establishing  NP connection.\n", RC_NO_MEMORY);
      return nullptr;
    }
    conn = new (mem) jnlConn;
    conn->pool = pool;
    conn->comm = obj;
  }
  // Cut to 255 characters, so that the name and its terminator fit the 256-character field of the
  // verbs.
  std::u16string name(pipeName.substr(0, kPipeNameChars - 1));
  conn->pipeName = name;
  conn->inbound = direction == JNL_INBOUND ? 1 : 0;
  commPrivSetWide(conn->comm, COMM_NP_NAME, COMM_NP_NAME_CHARS, name.c_str());
  int rc = 0;
  if (direction == JNL_INBOUND) {
    conn->sessionMgr = 0;
    commPrivSetI32(conn->comm, COMM_NP_QUIET, 0);
    rc = commInitInbound(conn->comm, 1);
    if (rc != 0) TRLOG(TR_JOURNAL, "jnlInitComm(): Error %d Establishing  NP connection.\n", rc);
  } else {
    // This is 1 for the first connection of a sign-on and 0 for the session pipe that follows; the
    // value also becomes the quiet setting of the open below.
    conn->sessionMgr = name == jnlSessionMgrPipe() ? 1 : 0;
    // A missing service is the usual case on this platform: not an error.
    commPrivSetI32(conn->comm, COMM_NP_QUIET, conn->sessionMgr);
    rc = commOpen(conn->comm);
    if (rc != 0) {
      TRACE(TR_JOURNAL, "jnlInitComm(): Error %d Establishing  NP  connection.\n", rc);
      commClose(conn->comm);
    } else {
      // For a session, these are the values jnlAccept later compares with whoever connects to a
      // response pipe. An inbound connection has no peer until it has accepted one.
      learnPeer(conn);
    }
  }
  if (rc != 0) {
    // A reused object must survive a failure: during a re-sign-on jnlWrite still holds the lock
    // inside it and goes on using it.
    if (made) destroy(conn);
    return nullptr;
  }
  TRACE(TR_JOURNAL, "jnlInitComm():NP Connection Established.\n");
  return conn;
}

jnlConn* jnlInitInbound(std::u16string_view baseName) {
  const std::u16string name = jnlResponsePipeName(baseName);
  jnlConn* c = jnlInitComm(nullptr, name, JNL_INBOUND);
  if (c == nullptr)
    TRLOG(TR_JOURNAL, "jnlInitInbound(): Error creating inbound client connection on pipe '%s' .\n",
          narrow(name).c_str());
  return c;
}

int jnlWrite(jnlConn* session, const jnlVerb& verb, int mode) { return jnlWrite(session, verb.data(), mode); }

int jnlWrite(jnlConn* session, const uint8_t* verb, int mode) {
  if (session == nullptr || session->comm == nullptr) return RC_JNL_WRITE_FAILED;
  // The lock must be recursive. A re-sign-on below runs with it held, and jnlSignon ends its
  // response pipe through jnlClosePipe, which calls jnlWrite on this same object; a plain mutex
  // would deadlock there.
  std::lock_guard<std::recursive_mutex> g(session->lock);
  // The length is taken from the verb's own header, so the verb must be completely built before it
  // gets here.
  const uint32_t length = jnlVerbLength(verb);
  int reconnects = 0;
  for (;;) {
    const int rc = mode == JNL_WRITE_ASYNC ? commWriteLocked(session->comm, verb, length)
                                           : commWrite(session->comm, verb, length);
    if (rc == 0) {
      TRACE(TR_JOURNAL, "jnlWrite(): Write Successful.\n");
      return 0;
    }
    // A pending write is reported as 0, so an asynchronous caller cannot tell it from a finished
    // one.
    if (rc == RC_NP_ASYNC_PENDING) {
      TRACE(TR_JOURNAL, "jnlWrite(): Write Pending.\n");
      return 0;
    }
    // Only a broken pipe is worth a new sign-on; other errors end the write at once.
    if (rc != RC_NP_BROKEN) {
      TRLOG(TR_JOURNAL, "jnlWrite(): Write failed, rc %d from %s.\n", rc,
            mode == JNL_WRITE_ASYNC ? "commWriteAsync()" : "commWrite()");
      return RC_JNL_WRITE_FAILED;
    }
    // With a limit of 3 the verb is written at most four times: once at first and once after each
    // successful re-sign-on. A fourth broken result ends here.
    if (reconnects >= kJnlWriteReconnects) return RC_JNL_SEVERED;
    TRACE(TR_JOURNAL, "jnlWrite(): Pipe connection was severed, attempting re-establish session on pipe '%s' ...\n",
          narrow(session->pipeName).c_str());
    // Only the communication object is closed. The jnlConn itself stays, so pointers to the
    // session remain valid while jnlSignon opens the new pipe in it. The verb is then resent from
    // its first byte.
    commClose(session->comm);
    if (jnlSignon(session) == nullptr) {
      TRLOG(TR_JOURNAL, "jnlWrite(): Reconnect failed.\n");
      return RC_JNL_WRITE_FAILED;
    }
    ++reconnects;
    TRACE(TR_JOURNAL, "jnlWrite(): Successfully reconnected, resending buffer (retry %d of %d).\n", reconnects,
          kJnlWriteReconnects);
  }
}

int jnlAccept(jnlConn* session, jnlConn* pipe) {
  if (pipe == nullptr || pipe->comm == nullptr) return RC_JNL_NO_ANSWER;
  // The count runs from 0 to 16, so up to seventeen connections are examined. Each pass starts a
  // fresh wait, so refused connections can stretch the total well past one time-out.
  for (int refused = 0; refused <= kJnlAcceptRefusals; ++refused) {
    const int rc = commAcceptInbound(pipe->comm, nullptr, 0, static_cast<int>(waitSeconds()), 0);
    // Only the time-out is turned into "no answer"; other pipe errors reach the caller unchanged.
    if (rc == static_cast<int>(host::kErrWaitTimeout)) return RC_JNL_NO_ANSWER;
    if (rc != 0) return rc;
    learnPeer(pipe);
    // Without a session, or with one whose peer process is unknown, nothing can match and each
    // connection is refused.
    const bool known = session != nullptr && session->peerPid > 0;
    if (known && pipe->peerPid == session->peerPid && pipe->peerUid == session->peerUid) return 0;
    TRLOG(TR_JOURNAL,
          "jnlAccept(): pipe '%s': connection of process %lld (user %lld) refused, the journal service is process "
          "%lld (user %lld).\n",
          narrow(pipe->pipeName).c_str(), static_cast<long long>(pipe->peerPid),
          static_cast<long long>(pipe->peerUid), static_cast<long long>(session != nullptr ? session->peerPid : -1),
          static_cast<long long>(session != nullptr ? session->peerUid : -1));
    commTerminateInbound(pipe->comm);
  }
  return RC_JNL_NO_ANSWER;
}

int jnlRead(jnlConn* session, jnlConn* pipe, uint8_t* buffer, uint32_t bufferSize, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (pipe == nullptr || buffer == nullptr || bufferSize < kHeader) return RC_JNL_NO_ANSWER;
  int timeouts = 0;
  for (;;) {
    int32_t got = 0;
    // This waits for the five header bytes without taking them; commRead fetches them after the
    // loop.
    const int rc = commReadAvailable(pipe->comm, buffer, kHeader, &got);
    if (rc == 0) break;
    if (rc != RC_NP_PEEK_TIMEOUT) {
      TRLOG(TR_JOURNAL, "jnlRead(): Error waiting for response, commReadAvailable: rc=%d .\n", rc);
      return RC_JNL_NO_ANSWER;
    }
    ++timeouts;
    // The ping separates a slow service from a dead one. A failed ping ends the read at once,
    // while a live but silent service is given ten waits, about ten minutes at the default 60
    // seconds, plus the time of the pings.
    if (!jnlPing(session)) {
      TRLOG(TR_JOURNAL, "jnlRead(): Ping failed, Journal Daemon not responding.\n");
      return RC_JNL_NO_ANSWER;
    }
    if (timeouts >= kJnlReadWaits) {
      TRLOG(TR_JOURNAL, "jnlRead(): Timed out waiting for a response from the journal daemon .\n");
      return RC_JNL_NO_ANSWER;
    }
    TRACE(TR_JOURNAL, "jnlRead(): Ping successful, Retrying (%d of %d) ...\n", timeouts, kJnlReadWaits);
  }
  int rc = commRead(pipe->comm, buffer, kHeader);
  if (rc != 0) {
    TRLOG(TR_JOURNAL, "jnlRead(): Error reading Jnl Verb Header, commRead: rc=%d .\n", rc);
    return rc;
  }
  const uint8_t code = jnlVerbCode(buffer);
  const uint32_t length = jnlVerbLength(buffer);
  if (!isValidVerb(code, nullptr)) {
    TRLOG(TR_JOURNAL, "jnlRead(): Unknown verb 0x%02x.\n", static_cast<unsigned>(code));
    return RC_PROTOCOL_VIOLATION;
  }
  // The length must be checked before the body is read, because it decides how much goes into the
  // buffer. A length of 3 would make length - kHeader wrap around to 4294967294.
  if (length < kHeader || length > kMaxVerb || length > bufferSize) {
    TRLOG(TR_JOURNAL, "jnlRead(): Invalid verb length: verb=0x%02x, length=%d.\n", static_cast<unsigned>(code),
          static_cast<int>(length));
    return RC_PROTOCOL_VIOLATION;
  }
  if (length > kHeader) {
    rc = commRead(pipe->comm, buffer + kHeader, length - kHeader);
    if (rc != 0) {
      TRLOG(TR_JOURNAL, "jnlRead(): Error reading jnl verb, commRead: rc=%d .\n", rc);
      return rc;
    }
  }
  // Two zero bytes end a UTF-16 name that runs up to the end of the verb. A buffer of kReadBuffer
  // bytes (19029) has room for both even after the longest verb (19027).
  for (uint32_t i = length; i < bufferSize && i < length + 2; ++i) buffer[i] = 0;
  if (!validateResponseVerb(buffer)) {
    TRLOG(TR_JOURNAL, "jnlRead(): verb validation failed: verb=0x%02x .\n", static_cast<unsigned>(code));
    return RC_PROTOCOL_VIOLATION;
  }
  if (count != nullptr) *count = length;
  return 0;
}

jnlConn* jnlSignon(jnlConn* conn, int* rcOut) {
  int rc = 0;
  if (rcOut != nullptr) *rcOut = 0;
  const std::u16string mgrName = jnlSessionMgrPipe();
  // With conn given, one object serves twice: first as the manager connection, then as the
  // session. Its pipe name and peer are replaced at each opening.
  jnlConn* mgr = jnlInitComm(conn, mgrName, JNL_OUTBOUND);
  if (mgr == nullptr) {
    TRACE(TR_JOURNAL, "jnlSignon(): Unable to connect to journal daemon pipe '%s' .\n", narrow(mgrName).c_str());
    if (rcOut != nullptr) *rcOut = RC_JNL_NO_ANSWER;
    return nullptr;
  }
  std::vector<uint8_t> answer(kReadBuffer, 0);
  uint32_t count = 0;
  jnlConn* resp = jnlInitInbound(u"jnlSignonResp");
  if (resp == nullptr) {
    TRLOG(TR_JOURNAL, "jnlSignon(): Error creating inbound client connection.\n");
    rc = RC_JNL_NO_ANSWER;
  } else {
    const jnlVerb v = jnlBuildPipeVerb(JVB_Signon, resp->pipeName);
    // Written with commWrite and not jnlWrite, which would react to a broken pipe by starting
    // another sign-on inside this one.
    rc = commWrite(mgr->comm, v.data(), static_cast<uint32_t>(v.size()));
    if (rc != 0) {
      TRLOG(TR_JOURNAL, "jnlSignon(): Error sending jnl verb, commWrite(): rc=%d .\n", rc);
    } else if ((rc = jnlAccept(mgr, resp)) != 0) {
      TRLOG(TR_JOURNAL,
            "jnlSignon(): Error accepting connection from journal, daemon, commAcceptInbound(): rc=%d .\n", rc);
    } else if ((rc = jnlRead(mgr, resp, answer.data(), static_cast<uint32_t>(answer.size()), &count)) != 0) {
      TRLOG(TR_JOURNAL, "jnlSignon(): Error reading jnl verb, commWrite(): rc=%d .\n", rc);
    }
    // The response pipe goes first, because its PipeClose verb travels on the manager connection,
    // which must still be open.
    jnlClosePipe(mgr, resp);
  }
  // The session manager's connection goes; a caller's object stays.
  if (conn != nullptr)
    commClose(mgr->comm);
  else
    jnlClose(mgr);
  // The answer is judged only after both pipes are released, so the error returns below have
  // nothing left to clean up.
  if (rc == 0 && jnlVerbCode(answer.data()) != JVB_SignonResp) {
    TRLOG(TR_JOURNAL, "jnlSignon(): protocol violation, expected jnlSignon Response verb.\n");
    rc = RC_PROTOCOL_VIOLATION;
  }
  if (rc == 0) {
    const uint32_t result = getU32LE(answer.data() + kSignonResultAt);
    if (result != 0) {
      TRLOG(TR_JOURNAL, "jnlSignon(): Journal Daemon reported signon error %d.\n", static_cast<int>(result));
      // The service's own result number appears only in the trace; the caller sees "no answer".
      rc = RC_JNL_NO_ANSWER;
    }
  }
  if (rc != 0) {
    if (rcOut != nullptr) *rcOut = rc;
    return nullptr;
  }
  std::u16string sessionPipe;
  // Character i sits at 9 + 2 * i, so the last one (255) takes bytes 519 and 520, the end of the
  // 521-byte answer. The bound holds even if the terminator is absent.
  for (uint32_t i = 0; i < kPipeNameChars; ++i) {
    const qsChar ch = static_cast<qsChar>(getU16LE(answer.data() + kSignonPipeAt + 2 * i));
    if (ch == 0) break;
    sessionPipe.push_back(ch);
  }
  jnlConn* session = jnlInitComm(conn, sessionPipe, JNL_OUTBOUND);
  if (session == nullptr) {
    TRLOG(TR_JOURNAL, "jnlSignon(): Error connection to Journal Daemon session pipe '%s', jnlInitComm(): failed .\n",
          narrow(sessionPipe).c_str());
    if (rcOut != nullptr) *rcOut = RC_JNL_NO_ANSWER;
    return nullptr;
  }
  return session;
}

int jnlClose(jnlConn* session) {
  if (session == nullptr) return 0;
  return closeSession(session);
}

int jnlClosePipe(jnlConn* session, jnlConn* pipe) {
  if (pipe == nullptr) return 0;
  commTerminateInbound(pipe->comm);
  if (session != nullptr) {
    // The verb needs the pipe's name, so it is sent before destroy() frees it. A failed send does
    // not stop the local close, and the function returns the result of that close.
    const int wrc = jnlWrite(session, jnlBuildPipeVerb(JVB_PipeClose, pipe->pipeName), JNL_WRITE_SYNC);
    if (wrc != 0) TRACE(TR_JOURNAL, "jnlClose(): Error sending PipeClose verb, rc=%d.\n", wrc);
  }
  const int rc = commClose(pipe->comm);
  TRACE(TR_JOURNAL, "JnlClose(): response pipe '%s' closed, rc=%d.\n", narrow(pipe->pipeName).c_str(), rc);
  destroy(pipe);
  return rc;
}

bool jnlPing(jnlConn* session) {
  // The ping has a response pipe of its own, so its reply cannot mix with an answer still due on
  // the pipe the caller is reading.
  jnlConn* p = jnlInitInbound(u"jnlPingResp");
  if (p == nullptr) {
    TRLOG(TR_JOURNAL, "jnlPing(): Error creating inbound pipe connection.\n");
    return false;
  }
  bool good = false;
  uint8_t reply[kHeader] = {};
  int32_t got = 0;
  // This write may sign on again in place, so a good ping can mean a renewed session. jnlAccept
  // then compares with the new peer.
  int rc = jnlWrite(session, jnlBuildPipeVerb(JVB_Ping, p->pipeName), JNL_WRITE_SYNC);
  if (rc != 0) {
    TRLOG(TR_JOURNAL, "jnlPing(): Error sending ping verb: JnlWrite: rc=%d.\n", rc);
  } else if ((rc = jnlAccept(session, p)) != 0) {
    TRLOG(TR_JOURNAL, "jnlPing(): Error waiting for inbound connection: commAcceptInbound: rc=%d.\n", rc);
  } else if ((rc = commReadAvailable(p->comm, reply, kHeader, &got)) != 0) {
    TRLOG(TR_JOURNAL, "jnlPing(): Error waiting for ping verb to arrive: commReadAvailable: rc=%d.\n", rc);
  } else if ((rc = commRead(p->comm, reply, kHeader)) != 0) {
    TRLOG(TR_JOURNAL, "jnlPing(): Error reading ping response verb: commRead: rc=%d.\n", rc);
  } else if (jnlVerbLength(reply) != kHeader || jnlVerbCode(reply) != JVB_Ping) {
    TRLOG(TR_JOURNAL, "jnlPing(): Invalid ping response: verb=0x%02x, length=%d.\n",
          static_cast<unsigned>(jnlVerbCode(reply)), static_cast<int>(jnlVerbLength(reply)));
  } else {
    TRACE(TR_JOURNAL, "jnlPing(): Successfully read ping response.\n");
    good = true;
  }
  jnlClosePipe(session, p);
  return good;
}

// The caller is not told about a failure. The write is synchronous and may still run a whole
// re-sign-on when the pipe is broken.
void jnlShortPing(jnlConn* session) {
  const int rc = jnlWrite(session, jnlBuildPipeVerb(JVB_Ping, u""), JNL_WRITE_SYNC);
  TRACE(TR_JOURNAL, "jnlShortPing(): sent ping verb, rc=%d.\n", rc);
}
