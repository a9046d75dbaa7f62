// The client-to-client session object: set-up and authentication of each
// session, its worker thread, the monitor's keep-alive pings and the
// cooperative ending.
#include "session/c2c/c2c_session.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/crypt/crypt_crypto.h"
#include "comm/crypt/pswd_store.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/timers.h"
#include "common/util/verb_format.h"
#include "host/utf.h"
#include "options/opt_struct.h"
#include "session/c2c/c2c_verb_format.h"
#include "session/c2c/iccu_session_verbs.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/signon/sc_auth.h"
#include "session/wire/wire_convert.h"
#include "trace/verb_codes.h"

namespace {

// Runs authenticated sessions with remote agents, each served by a thread of its own.
// C2CInitSession signs on, adds a Record to records_ and starts its worker; callers then queue
// work items, and the worker sends, receives or ends, one item at a time. A sender waits for
// sendsDone to move, while a receive is reported by a Completion on the shared queue or the
// record's own. Record 0 is the monitor, which queues pings for idle sessions. setup_ serializes
// set-up and ending, table_ guards records_, and stateMutex_ covers the state that threads wait
// for.
constexpr size_t kPortTextChars = 1025;
// Sixteen bytes above the longest message accepted, so that ciphertext slightly over the limit
// still fits the array and is then refused by the msgLen checks.
constexpr size_t kAuthRoom = kC2CAuthMsgMax + 16;

// Writing through a volatile pointer keeps the compiler from dropping the stores as useless when
// the memory is about to go out of scope.
void wipe(void* p, size_t n) {
  volatile auto* b = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// Copies at most cap - 1 characters and always ends the text, so cap must be at least 1. With cap
// 4, "abcdef" becomes "abc"; a null source gives an empty name.
void copyName(qsChar* dest, size_t cap, const qsChar* src) {
  size_t i = 0;
  for (; src != nullptr && src[i] != 0 && i + 1 < cap; ++i) dest[i] = src[i];
  dest[i] = 0;
}

std::string utf8(const qsChar* t) { return host::toUtf8(t != nullptr ? std::u16string(t) : std::u16string()); }

// The numeric value of a port text ("1501"); 0 for anything else.
int32_t portOf(const qsChar* text) {
  int64_t v = 0;
  if (text == nullptr || text[0] == 0) return 0;
  for (const qsChar* p = text; *p != 0; ++p) {
    if (*p < u'0' || *p > u'9') return 0;
    v = v * 10 + (*p - u'0');
    // Tested after each digit, so v cannot overflow however long the text is: "70000" is given up
    // at its fifth digit, while "65535" passes.
    if (v > 65535) return 0;
  }
  return static_cast<int32_t>(v);
}

// Sends the verb in the session's buffer and pushes it out.
int sendNow(Sess* s, uint8_t* v, const char* fn) {
  // The flush matters because callers mostly wait for the agent's answer next; a request still
  // held back would leave both sides waiting.
  int rc = sessSendVerb(s, v);
  if (rc == RC_OK) rc = sessFlushVerb(s);
  if (rc != RC_OK) TRACE(TR_C2C, "Exit %s - sessSendVerb() failed, rc = %d\n", fn, rc);
  return rc;
}
// May change *v, so callers read the answer through the pointer they get back.
int recvNow(Sess* s, uint8_t** v, const char* fn) {
  const int rc = sessRecvVerb(s, v);
  if (rc != RC_OK) TRACE(TR_C2C, "Exit %s - sessRecvVerb() failed, rc = %d\n", fn, rc);
  return rc;
}

// Ends the connection but keeps the Sess object, which lets authenticate open the same object
// again for its second connection.
void closeAndTerminate(Sess* s) {
  sessClose(s);
  sessTerminate(s);
}
void dropSession(Sess** s) {
  closeAndTerminate(*s);
  sessRelease(s);
}

// sessMode 3, the start-up values, the agent's address and port; sessInit
// and sessOpen. A failure releases the session.
int openSession(Sess** sp, const qsChar* address, const qsChar* port, optStruct* o) {
  Sess* s = *sp;
  sessSetUint8(s, sessAttrId::sessMode, SESS_MODE_AGENT);
  sessFillSCBstartUp(s, o->v.tcpserveraddress, o->v.tcpport, o->v.nodename,
                     static_cast<uint16_t>(o->v.commmethod), o->v.largecommbuffers, o->v.language,
                     o->v.namedpipename);
  sessSetString(s, sessAttrId::agentAddress, address);
  sessSetInt(s, sessAttrId::agentPort, portOf(port));
  int rc = sessInit(s);
  if (rc == RC_OK) rc = sessOpen(s);
  if (rc != RC_OK) {
    TRACE(TR_C2C, "C2COpenSession: open of %s:%d failed, rc = %d\n", utf8(address).c_str(),
          static_cast<int>(portOf(port)), rc);
    // Released here, so a caller just returns on failure and must not drop the session again.
    sessRelease(sp);
  }
  return rc;
}

}  // namespace

// ---- Records and queues ---------------------------------------------------------

struct C2C::Record {
  psThreadHandle thread = nullptr;
  uint32_t threadId = 0;
  // The record's index in records_. It stays 0 for the monitor, which is why find() refuses 0.
  uint16_t handle = 0;
  qsChar localNodeName[kC2CNameCap] = {};
  qsChar multiNodeName[kC2CNameCap] = {};
  qsChar destNodeName[kC2CNameCap] = {};
  qsChar destIpAddress[kC2CNameCap] = {};
  qsChar destCADportNum[kC2CPortCap] = {};
  // Guarded by stateMutex_ (read alone where a stale value only delays).
  std::atomic<int32_t> running{0};
  // Cleared as soon as the session is to end, while running stays 1 until the worker has released
  // its connection. usable() tests this one and waitEnded() the other.
  std::atomic<int32_t> active{0};
  // Written by the worker, and also by C2CSendVerbBuffer, which claims an idle session by setting
  // it to sending before the verb is queued.
  std::atomic<int32_t> state{0};
  uint64_t sendsDone = 0;  // sends the worker has finished
  int32_t sendRc = 0;      // the outcome of the last
  // The queues carry the address of this object and not a copy, so the record must outlive an item
  // that points to it.
  Completion completion{};
  qsDurationTimer* idleTimer = nullptr;
  // The worker uses it while it runs and releases it at its end; it is null from then on.
  Sess* sess = nullptr;
  // Holds either one of the kC2CWork codes or the address of verbBuffer, which stands for a send.
  Queue work;
  // Receives the completions when the object has no shared queue.
  Queue own;
  // The verb buffer: the worker sends from it and receives into it. It is
  // the object's, so a caller's pointer stays valid after the session ends.
  std::unique_ptr<uint8_t[]> verbBuffer;
  // Pings are built apart, so that a ping never overwrites a verb a caller
  // is building.
  uint8_t ping[64] = {};
};

void C2C::Queue::put(uintptr_t item) {
  {
    std::lock_guard<std::mutex> lk(m_);
    items_.push_back(item);
  }
  cv_.notify_one();
}

// UINT32_MAX waits without limit and 0 only looks. The condition is tested before the wait, so an
// item already queued is taken even with 0. On false *item is left as it was.
bool C2C::Queue::take(uintptr_t* item, uint32_t ms) {
  std::unique_lock<std::mutex> lk(m_);
  auto ready = [&] { return !items_.empty(); };
  if (ms == UINT32_MAX) {
    cv_.wait(lk, ready);
  } else if (!cv_.wait_for(lk, std::chrono::milliseconds(ms), ready)) {
    return false;
  }
  *item = items_.front();
  items_.pop_front();
  return true;
}

void C2C::Queue::clear() {
  std::lock_guard<std::mutex> lk(m_);
  items_.clear();
}

// ---- Construction and ending ----------------------------------------------------

C2C::C2C() : shared_(true) { psMutexInit(&setup_, 0, nullptr); }
// The int has no name or use beyond choosing this constructor: completions go to each record's own
// queue and are collected with the C2CRecvVerbBuffer that takes a handle.
C2C::C2C(int) : shared_(false) { psMutexInit(&setup_, 0, nullptr); }

C2C::~C2C() {
  if (!records_.empty()) {
    Record* monitor = records_[0].get();
    {
      // The monitor tests both values under this mutex before it sleeps. Changing them without it
      // could fall between the test and the sleep, and the wake-up would be lost until the
      // interval ran out.
      std::lock_guard<std::mutex> lk(stateMutex_);
      monitor->active = 0;
      monitorWake_ = true;
    }
    monitorCv_.notify_all();
    for (size_t i = 1; i < records_.size(); ++i) {
      Record* r = records_[i].get();
      // All workers are asked before the first is waited for, so they wind down side by side. The
      // item lines up behind work already queued, which is done first.
      if (r->running.load()) r->work.put(kC2CWorkEnd);
    }
    // The monitor walks records_, so it is waited for before any record is let go.
    if (!waitEnded(monitor, kC2CEndWaitMs)) TRACE(TR_C2C, "~C2C: the monitor did not end in time\n");
    for (size_t i = 1; i < records_.size(); ++i) {
      Record* r = records_[i].get();
      if (waitEnded(r, kC2CEndWaitMs)) continue;
      // Blocked in a send or receive: shut its connection down and wait again.
      TRACE(TR_C2C, "~C2C: forcing the connection of session %d down\n", static_cast<int>(r->handle));
      if (r->sess != nullptr) sessForceShutdown(r->sess);
      if (!waitEnded(r, kC2CEndWaitMs)) {
        // Never free what a live thread still uses.
        TRACE(TR_C2C, "~C2C: session %d did not end; its record is left\n", static_cast<int>(r->handle));
        records_[i].release();
      }
    }
    for (auto& r : records_) {
      // A slot whose record was let go above is null by now.
      if (!r) continue;
      if (r->thread != nullptr) psThreadCloseHandle(r->thread);
      r->work.clear();
      r->own.clear();
    }
    // The monitor's record is likewise left alone if its thread still runs, since that thread
    // reads it.
    if (records_[0] == nullptr || records_[0]->running.load()) records_[0].release();
    records_.clear();
  }
  sharedQueue_.clear();
  psMutexDestroy(&setup_);
}

// A name that is not empty also switches validateCredentials to the administrator's password; an
// empty or null one switches back to the node's.
void C2C::setSignOnNodeName(const qsChar* name) { copyName(signOnName_, kC2CNameCap, name); }

void C2C::setAdministratorPassword(const char* password) {
  // Cleared in full first, so a shorter password leaves no tail of the one before, and null just
  // removes it.
  wipe(adminPassword_, sizeof adminPassword_);
  if (password != nullptr) std::snprintf(adminPassword_, sizeof adminPassword_, "%s", password);
}

C2C::Record* C2C::find(uint16_t handle) {
  // records_ holds owning pointers, so growing it does not move a Record and the pointer returned
  // stays good after the lock is dropped. Ended sessions keep their slot until the object is
  // destroyed.
  std::shared_lock<std::shared_mutex> lk(table_);
  if (handle == 0 || handle >= records_.size()) return nullptr;
  return records_[handle].get();
}

C2C::Record* C2C::usable(uint16_t handle) {
  Record* r = find(handle);
  return r != nullptr && r->active.load() ? r : nullptr;
}

// Tells whether the thread ended within ms. One that ended earlier, or a null record, answers true
// at once.
bool C2C::waitEnded(Record* r, uint32_t ms) {
  if (r == nullptr) return true;
  std::unique_lock<std::mutex> lk(stateMutex_);
  return stateCv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return r->running.load() == 0; });
}

int32_t C2C::C2CSessionState(uint16_t handle) {
  Record* r = find(handle);
  return r != nullptr ? r->state.load() : 0;
}

bool C2C::C2CWorkerRunning(uint16_t handle) {
  Record* r = find(handle);
  return r != nullptr && r->running.load() != 0;
}

void C2C::C2CWakeMonitor() {
  {
    std::lock_guard<std::mutex> lk(stateMutex_);
    // The flag keeps a wake-up that arrives while the monitor is busy: its next wait then returns
    // at once.
    monitorWake_ = true;
  }
  monitorCv_.notify_all();
}

int C2C::startMonitor() {
  auto monitor = std::make_unique<Record>();
  Record* m = monitor.get();
  {
    std::unique_lock<std::shared_mutex> lk(table_);
    // Takes index 0 even if the thread does not start, so the handles of the sessions begin at 1.
    records_.push_back(std::move(monitor));
  }
  psThreadParms parms{};
  parms.threadId = &m->threadId;
  parms.routine = &C2C::monitorThread;
  parms.handle = &m->thread;
  parms.argument = this;
  // Marked running before the thread exists: an object destroyed before the
  // thread is scheduled then waits for it instead of freeing what it reads.
  {
    std::lock_guard<std::mutex> lk(stateMutex_);
    m->running = 1;
    m->active = 1;
  }
  if (psThreadCreate(&parms) != 0) {
    TRACE(TR_C2C, "C2CInitSession: the monitor thread could not start\n");
    std::lock_guard<std::mutex> lk(stateMutex_);
    m->running = 0;
    m->active = 0;
  }
  // Success even without the thread: sessions work the same, only their pings are missing.
  return RC_OK;
}

// ---- Set-up ---------------------------------------------------------------------

int C2C::C2CInitSession(uint16_t* handle, const qsChar* localNodeName, const qsChar* multiNodeName,
                        const qsChar* destNodeName, const qsChar* destIpAddress,
                        const qsChar* destCADportNum, optStruct* options,
                        const C2CSignOnContext* signOnContext) {
  const char* fn = "C2C::C2CInitSession()";
  if (handle == nullptr || options == nullptr) return RC_INVALID_PARM;
  psMutexLock(&setup_, 0);
  // Releases the mutex on each return below, the early failures included.
  struct Unlock {
    psMutex* m;
    ~Unlock() { psMutexUnlock(m); }
  } unlock{&setup_};
  // Only the first call finds the table empty. The monitor stays even if the sign-on below fails,
  // and the next call does not start another.
  if (records_.empty()) startMonitor();
  Sess* sess = nullptr;
  // Done before a record exists, so a refused sign-on leaves neither a slot nor a thread behind.
  int rc = authenticate(&sess, localNodeName, multiNodeName, destIpAddress, destCADportNum, options,
                        signOnContext);
  if (rc != RC_OK) return rc;

  auto rec = std::make_unique<Record>();
  // The nothrow form gives null instead of an exception, so a missing buffer and a missing timer
  // share one way out, which also drops the signed-on session.
  rec->verbBuffer.reset(new (std::nothrow) uint8_t[VERB_BUFFER_LEN]);
  rec->idleTimer = qsDurationTimerCreate();
  if (!rec->verbBuffer || rec->idleTimer == nullptr) {
    qsDurationTimerDelete(rec->idleTimer);
    dropSession(&sess);
    TRACE(TR_C2C, "%s - no memory for a session record\n", fn);
    return RC_NO_MEMORY;
  }
  copyName(rec->localNodeName, kC2CNameCap, localNodeName);
  copyName(rec->multiNodeName, kC2CNameCap, multiNodeName);
  copyName(rec->destNodeName, kC2CNameCap, destNodeName);
  copyName(rec->destIpAddress, kC2CNameCap, destIpAddress);
  copyName(rec->destCADportNum, kC2CPortCap, destCADportNum);
  // The array comes uninitialised from new; clearing the header bytes keeps a header read before
  // the first verb from being random.
  std::memset(rec->verbBuffer.get(), 0, VERB_EXT_HEADER_LEN);
  // Turned on only after the sign-on exchange. From here the worker hands verbBuffer to
  // sessRecvVerb to be filled.
  sessSetUint32(sess, sessAttrId::recvIntoCaller, 1);
  rec->sess = sess;
  Record* r = rec.get();
  {
    std::unique_lock<std::shared_mutex> lk(table_);
    records_.push_back(std::move(rec));
  }
  // Count and table grow together under setup_, so the handle is the index: the first session gets
  // 1, behind the monitor at 0. The failure path below takes both steps back to keep this true.
  const int16_t h = static_cast<int16_t>(count_.fetch_add(1) + 1);
  r->handle = static_cast<uint16_t>(h);

  psThreadParms parms{};
  parms.threadId = &r->threadId;
  parms.routine = &C2C::workerThread;
  parms.handle = &r->thread;
  parms.argument = this;
  {
    // Marked as running before the thread exists, for the same reason as the monitor.
    std::lock_guard<std::mutex> lk(stateMutex_);
    r->running = 1;
    r->active = 1;
  }
  rc = psThreadCreate(&parms);
  if (rc != 0) {
    TRACE(TR_C2C, "%s - failed to created thread for C2CWorkerThread #%d\n", fn, static_cast<int>(h));
    {
      std::lock_guard<std::mutex> lk(stateMutex_);
      r->running = 0;
      r->active = 0;
    }
    // setup_ is still held, so the last entry is the record pushed above. It is moved out under
    // the lock and destroyed after the lock is gone.
    std::unique_ptr<Record> back;
    {
      std::unique_lock<std::shared_mutex> lk(table_);
      back = std::move(records_.back());
      records_.pop_back();
    }
    count_.fetch_sub(1);
    qsDurationTimerDelete(back->idleTimer);
    dropSession(&back->sess);
    return rc;
  }
  // The worker takes the count as its handle while the mutex is held here.
  {
    std::unique_lock<std::mutex> lk(stateMutex_);
    stateCv_.wait(lk, [&] { return r->state.load() == C2C_STATE_IDLE; });
  }
  *handle = r->handle;
  return RC_OK;
}

// Makes two connections with one Sess: the first asks the acceptor for the agent's port, the
// second identifies, signs on and proves the password to the agent itself. *out is set only on
// success; on failure the session has already been released.
int C2C::authenticate(Sess** out, const qsChar* localNodeName, const qsChar* multiNodeName,
                      const qsChar* destIpAddress, const qsChar* destCADportNum, optStruct* o,
                      const C2CSignOnContext* context) {
  const char* fn = "C2C::AuthenticateSess()";
  Sess* s = new_Session(o, 0);
  if (s == nullptr) return RC_NO_MEMORY;
  if (context != nullptr) s->loginContext = context->loginContext;

  // The client acceptor: which port does the agent listen on?
  int rc = openSession(&s, destIpAddress, destCADportNum, o);
  if (rc != RC_OK) return rc;
  uint8_t* v = sessGetBuffer(s);
  rc = iccuPackConnectionRequest(v);
  if (rc == RC_OK) rc = sendNow(s, v, fn);
  uint16_t result = 0;
  auto port = std::make_unique<qsChar[]>(kPortTextChars);
  port[0] = 0;
  if (rc == RC_OK) rc = recvNow(s, &v, fn);
  if (rc == RC_OK) rc = iccuUnpackConnectionResp(v, &result, port.get(), kPortTextChars);
  // A refusal by the agent becomes the return code, so callers may see the agent's numbers among
  // the local ones.
  if (rc == RC_OK && result != 0) {
    TRACE(TR_C2C, "Exit %s - Remote Agent responded with rc = %d\n", fn, static_cast<int>(result));
    rc = result;
  }
  // Closed on success as well, since the agent is reached at another port; the object is released
  // only if the request failed.
  closeAndTerminate(s);
  if (rc != RC_OK) {
    sessRelease(&s);
    return rc;
  }

  // The agent itself.
  rc = openSession(&s, destIpAddress, port.get(), o);
  if (rc != RC_OK) return rc;
  v = sessGetBuffer(s);
  rc = iccuPackIdentify(v, localNodeName, multiNodeName);
  if (rc == RC_OK) rc = sendNow(s, v, fn);
  if (rc == RC_OK) rc = recvNow(s, &v, fn);
  auto info = std::make_unique<C2CAgentInfo>();
  std::memset(info.get(), 0, sizeof *info);
  if (rc == RC_OK) rc = iccuUnPackIdentifyResp(v, info.get());
  if (rc == RC_OK && verbCode(v) != VB_diIdentifyResp) rc = RC_UNEXPECTED_VERB;
  if (rc == RC_OK && info->resultCode != 0) rc = info->resultCode;
  if (rc != RC_OK) {
    dropSession(&s);
    return rc;
  }
  const qsChar* platform = sessGetString(s, sessAttrId::platform);
  if (std::u16string(info->agentPlatformName) != std::u16string(platform != nullptr ? platform : u"")) {
    // Tells the agent that the session ends here. The result of the send is ignored because the
    // connection is dropped next in any case.
    if (iccuPackDisconnect(v) == RC_OK) sendNow(s, v, fn);
    dropSession(&s);
    TRACE(TR_C2C, "Exit %s - remote Client's platform incompatible, rc = %d\n", fn, RC_C2C_PLATFORM);
    return RC_C2C_PLATFORM;
  }
  sessSetString(s, sessAttrId::serverName, info->serverName);
  // Must be set before validateCredentials, which converts the administrator's password with
  // charSet and creates its cipher from cryptoKind.
  sessSetUint8(s, sessAttrId::charSet, static_cast<uint8_t>(info->agentCharSet));
  sessSetUint8(s, sessAttrId::cryptoKind, CRYPT_TYPE_DES);
  // An agent that asks for no authentication is turned away, so no session goes on without the
  // exchange of proofs.
  if (info->authentication == 0) {
    dropSession(&s);
    TRACE(TR_C2C, "Exit %s with authentication = AUTH_OFF, rc = %d\n", fn, RC_C2C_AUTH_OFF);
    return RC_C2C_AUTH_OFF;
  }

  // The same test chooses the password in validateCredentials, so the name signed on and the
  // password proved belong together.
  const qsChar* identity = signOnName_[0] != 0 ? signOnName_ : localNodeName;
  rc = iccuPackSignOn(v, identity);
  if (rc == RC_OK) rc = sendNow(s, v, fn);
  if (rc == RC_OK) rc = recvNow(s, &v, fn);
  uint16_t signOnRc = 0;
  if (rc == RC_OK) {
    // The unpacking needs a place for each value, but only signOnRc is used afterwards.
    qsChar agentPlatform[kC2CPlatformChars];
    uint8_t regMethod = 0, compression = 0, encryption = 0, archDel = 0, backDel = 0, drDel = 0;
    uint16_t authority = 0;
    int32_t unicode = 0;
    rc = iccuUnpackSignResp(v, agentPlatform, kC2CPlatformChars, &signOnRc, &regMethod,
                            &compression, &encryption, &archDel, &backDel, &drDel, &authority,
                            &unicode);
    if (rc == RC_OK && verbCode(v) != VB_diSignOnResp) rc = RC_UNEXPECTED_VERB;
  }
  if (rc == RC_OK && signOnRc != 0) {
    TRACE(TR_C2C, "Exit %s. Remote client failed to logon to server. signOnRC = %d\n", fn,
          static_cast<int>(signOnRc));
    rc = signOnRc;
  }
  if (rc != RC_OK) {
    dropSession(&s);
    return rc;
  }
  rc = validateCredentials(s);
  if (rc != RC_OK) {
    TRACE(TR_C2C, "Exit %s. Failed to authenticate with QLN Server through remote agent rc = %d\n",
          fn, rc);
    dropSession(&s);
    return rc;
  }
  *out = s;
  return RC_OK;
}

// The challenge and answer: K and X of the cipher's key length under the
// node password (or the administrator's), the agent's echo of X and its
// own challenge Y under K, Y sent back under K, then the verdict. The echo
// is checked before Y is answered: an agent that could not read X learns
// nothing more.
int C2C::validateCredentials(Sess* s) {
  const char* fn = "C2C::C2CValidateCredentials()";
  const bool admin = signOnName_[0] != 0;
  int rc = RC_OK;
  Crypto* crypto = new_Crypto(sessGetUint8(s, sessAttrId::cryptoKind), &rc);
  if (crypto == nullptr) return rc != RC_OK ? rc : RC_NO_MEMORY;
  struct Cleanup {
    Crypto* c;
    uint8_t* wipeFrom;
    size_t wipeLen;
    ~Cleanup() {
      delete_Crypto(c);
      wipe(wipeFrom, wipeLen);
    }
  };
  // Keys, challenges and their plain text sit in one object so that a single wipe covers them.
  struct Secrets {
    uint8_t k[SESS_SESSION_KEY_LEN], x[SESS_SESSION_KEY_LEN], y[SESS_SESSION_KEY_LEN];
    uint8_t plain[2 * SESS_SESSION_KEY_LEN + 16];
    uint8_t adminKey[SESS_SESSION_KEY_LEN];
  } sec{};
  // Declared after sec, so it is destroyed first and wipes the memory while sec still exists, on
  // each return from here on.
  Cleanup cleanup{crypto, reinterpret_cast<uint8_t*>(&sec), sizeof sec};
  const uint32_t n = crypto->getKeyLen();
  // A length above the limit would overrun the arrays in sec, and 0 would let the comparison of X
  // below succeed without comparing anything.
  if (n == 0 || n > SESS_SESSION_KEY_LEN) return RC_AUTH_FAILURE;
  rc = crypto->utRandKey(sec.k);
  if (rc == RC_OK) rc = crypto->utRandKey(sec.x);
  if (rc != RC_OK) return rc;
  std::memcpy(s->sessionKey, sec.k, n);
  // The message is K followed by X: with n = 8, bytes 0 to 7 are K and 8 to 15 are X, and 2 * n =
  // 16 bytes are enciphered.
  std::memcpy(sec.plain, sec.k, n);
  std::memcpy(sec.plain + n, sec.x, n);

  uint8_t msg[kAuthRoom];
  uint32_t msgLen = 0;
  if (admin) {
    // Works on a copy, since the folding and the conversion below change the bytes in place and
    // adminPassword_ must stay as it was given.
    char pw[kC2CNameCap] = {};
    const size_t len = strnlen(adminPassword_, sizeof adminPassword_ - 1);
    std::memcpy(pw, adminPassword_, len);
    for (size_t i = 0; i < len; ++i)
      if (pw[i] >= 'a' && pw[i] <= 'z') pw[i] = static_cast<char>(pw[i] - 'a' + 'A');
    // Comes after the folding to upper case, which tests for ASCII letters and would miss them in
    // another character set.
    cvtAsciiToHost(sessGetUint8(s, sessAttrId::charSet), reinterpret_cast<uint8_t*>(pw), len);
    rc = crypto->utEncKey(pw, static_cast<uint32_t>(len), sec.adminKey);
    // Wiped before rc is looked at, so a failed key derivation leaves no copy either.
    wipe(pw, sizeof pw);
    if (rc == RC_OK) rc = crypto->cipherData(CRYPT_ENCRYPT, sec.adminKey, sec.plain, 2 * n, msg, &msgLen);
  } else {
    // The password from the options is only a fallback: one the session already holds is kept.
    if (s->password[0] == 0 && s->options != nullptr && s->options->v.password[0] != 0) {
      std::string pw = utf8(s->options->v.password);
      sessSetPassword(s, pw.c_str());
      wipe(pw.data(), pw.size());
    }
    rc = sessPswdEncrypt(s, sec.plain, 2 * n, msg, &msgLen);
  }
  if (rc != RC_OK) return rc;
  if (msgLen > kC2CAuthMsgMax) return RC_AUTH_FAILURE;

  uint8_t* v = sessGetBuffer(s);
  const uint16_t len16 = static_cast<uint16_t>(msgLen);
  // The administrator's message goes in the second slot and the node's in the first, the other
  // being empty. The answer is read from the same slot.
  rc = admin ? iccuPackSignOnAuthEx(v, nullptr, 0, msg, len16) : iccuPackSignOnAuthEx(v, msg, len16, nullptr, 0);
  if (rc == RC_OK) rc = sendNow(s, v, fn);
  if (rc == RC_OK) rc = recvNow(s, &v, fn);
  uint8_t nodeAns[kC2CAuthMsgMax], userAns[kC2CAuthMsgMax];
  uint16_t nodeLen = 0, userLen = 0;
  if (rc == RC_OK) rc = iccuUnpackSignOnAuthEx(v, nodeAns, &nodeLen, userAns, &userLen);
  if (rc != RC_OK) return rc;
  const uint8_t* ans = admin ? userAns : nodeAns;
  const uint16_t ansLen = admin ? userLen : nodeLen;
  uint32_t plainLen = 0;
  // The order of the tests matters: an empty answer is not deciphered, and X is compared only when
  // at least 2 * n bytes came out, so that Y is there as well.
  if (ansLen == 0 ||
      crypto->cipherData(0, sec.k, ans, ansLen, sec.plain, &plainLen) != RC_OK || plainLen < 2 * n ||
      std::memcmp(sec.plain, sec.x, n) != 0) {
    TRACE(TR_C2C, "%s - failed to authenticate as user\n", fn);
    return RC_AUTH_FAILURE;
  }
  // Y follows X in the deciphered answer. Sending it back under K shows the agent that this side
  // holds K too.
  std::memcpy(sec.y, sec.plain + n, n);
  rc = crypto->cipherData(CRYPT_ENCRYPT, sec.k, sec.y, n, msg, &msgLen);
  if (rc != RC_OK || msgLen > kC2CAuthMsgMax) return RC_AUTH_FAILURE;
  rc = admin ? iccuPackSignOnAuthEx(v, nullptr, 0, msg, static_cast<uint16_t>(msgLen))
             : iccuPackSignOnAuthEx(v, msg, static_cast<uint16_t>(msgLen), nullptr, 0);
  if (rc == RC_OK) rc = sendNow(s, v, fn);
  if (rc == RC_OK) rc = recvNow(s, &v, fn);
  qsDate lastNode{}, lastUser{};
  // Both start as failed, so a verdict that is not filled in counts as a refusal.
  uint8_t nodeFail = 1, userFail = 1;
  if (rc == RC_OK) rc = iccuUnpackAuthResultEx(v, &lastNode, &lastUser, &nodeFail, &userFail);
  if (rc == RC_OK && verbCode(v) != VB_diAuthResultEx) rc = RC_UNEXPECTED_VERB;
  if (rc != RC_OK) return rc;
  if ((admin ? userFail : nodeFail) != 0) {
    TRACE(TR_C2C, "%s - failed to authenticate as user\n", fn);
    return RC_AUTH_FAILURE;
  }
  if (admin) TRACE(TR_C2C, "%s - Authenticated with remote client as admin\n", fn);
  // Reached only after the agent's verdict, so a password that was refused is not stored.
  if (s->passwordObject != nullptr) pswdFStorePassword(s);
  sessSetUint8(s, sessAttrId::authEncrypted, 1);
  sessSetUint8(s, sessAttrId::useridSignOnState, 1);
  return RC_OK;
}

// ---- The worker -----------------------------------------------------------------

unsigned C2C::workerThread(void* arg) {
  C2C* c = static_cast<C2C*>(arg);
  // The thread is given only the object, so it finds its record through the current count. That is
  // the right one because C2CInitSession holds setup_ until this worker has reported idle.
  Record* r = c->find(static_cast<uint16_t>(c->count_.load()));
  if (r != nullptr) c->workerLoop(r);
  return 0;
}

// Queues the address of the record's completion, on the shared queue for a reader of all sessions
// or on the record's own for a reader of this one.
void C2C::deliver(Record* r, int rc) {
  r->completion.handle = r->handle;
  r->completion.rc = rc;
  const auto item = reinterpret_cast<uintptr_t>(&r->completion);
  if (shared_) {
    sharedQueue_.put(item);
  } else {
    r->own.put(item);
  }
}

void C2C::workerLoop(Record* r) {
  char label[160];
  std::snprintf(label, sizeof label, "%s:%d:%d", utf8(r->destIpAddress).c_str(),
                static_cast<int>(sessGetInt(r->sess, sessAttrId::agentPort)), static_cast<int>(r->handle));
  Sess* s = r->sess;
  bool failed = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(stateMutex_);
      // The timer runs only while the worker waits for work; a keepAlive_ of 5 starts it with 300.
      // Both its start and stop are under the mutex because the monitor asks the timer under it.
      qsDurationTimerStart(r->idleTimer, keepAlive_.load() * 60.0);
      r->state = C2C_STATE_IDLE;
    }
    // Wakes C2CInitSession, which waits for the first idle state, and senders waiting for their
    // turn.
    stateCv_.notify_all();
    uintptr_t item = 0;
    r->work.take(&item, UINT32_MAX);
    {
      std::lock_guard<std::mutex> lk(stateMutex_);
      qsDurationTimerStop(r->idleTimer);
    }
    if (item == kC2CWorkEnd) {
      // Leaves failed false, so the agent is still sent a Disconnect below.
      r->active = 0;
      break;
    }
    if (item == kC2CWorkReceive) {
      r->state = C2C_STATE_RECEIVING;
      int rc = RC_OK;
      // The worker does not wait for the answer to a ping when it sends one, so the answer turns
      // up in a later receive and would otherwise be handed to the caller as its verb.
      for (;;) {
        uint8_t* v = r->verbBuffer.get();
        rc = sessRecvVerb(s, &v);
        if (rc != RC_OK || verbCode(v) != VB_diPing) break;
        TRACE(TR_C2C, "%s - recieved PING response from remote agent, ignore and get next verb\n", label);
      }
      // Delivered before the failure is acted on, so a caller waiting for this receive learns its
      // code.
      deliver(r, rc);
      if (rc != RC_OK) {
        failed = true;
        break;
      }
      continue;
    }
    r->state = C2C_STATE_SENDING;
    // Whatever is not a code is a request to send the verb buffer. The ping is built in its own
    // array just before it goes out.
    uint8_t* v = item == kC2CWorkPing ? r->ping : r->verbBuffer.get();
    int rc = item == kC2CWorkPing ? iccuPackPing(r->ping) : RC_OK;
    if (rc == RC_OK) rc = sessSendVerb(s, v);
    if (rc == RC_OK) rc = sessFlushVerb(s);
    // Pings are not counted, or a caller in C2CSendVerbBuffer could take the end of a ping for the
    // end of its own send.
    if (item != kC2CWorkPing) {
      std::lock_guard<std::mutex> lk(stateMutex_);
      r->sendRc = rc;
      ++r->sendsDone;
    }
    if (rc != RC_OK) {
      TRACE(TR_C2C, "%s - send failed, rc = %d\n", label, rc);
      r->completion.handle = r->handle;
      r->completion.rc = rc;
      failed = true;
      break;
    }
  }
  // Cleared before the queue is emptied below, so that usable() turns later requests away.
  r->active = 0;
  // Only after an orderly end: once a send or receive has failed, nothing more is tried on the
  // connection.
  if (!failed && iccuPackDisconnect(r->ping) == RC_OK && sessSendVerb(s, r->ping) == RC_OK) sessFlushVerb(s);
  // A receive asked for but never done still gets its completion, so that
  // no caller waits for it in vain.
  uintptr_t left = 0;
  while (r->work.take(&left, 0)) {
    if (left == kC2CWorkReceive) deliver(r, RC_C2C_HANDLE_NOT_OPEN);
  }
  {
    std::lock_guard<std::mutex> lk(stateMutex_);
    // Deleted and set to null in one locked step, because the monitor tests the pointer and then
    // asks the timer under the same mutex.
    qsDurationTimerDelete(r->idleTimer);
    r->idleTimer = nullptr;
  }
  closeAndTerminate(s);
  sessRelease(&s);
  {
    std::lock_guard<std::mutex> lk(stateMutex_);
    r->sess = nullptr;
    r->running = 0;
    // Under the lock: once running reads 0 the object may be destroyed.
    stateCv_.notify_all();
  }
}

// ---- The monitor ----------------------------------------------------------------

unsigned C2C::monitorThread(void* arg) {
  static_cast<C2C*>(arg)->monitorLoop();
  return 0;
}

void C2C::monitorLoop() {
  Record* m = nullptr;
  {
    std::shared_lock<std::shared_mutex> table(table_);
    m = records_[0].get();
  }
  while (m->active.load()) {
    {
      // Sleeps for the interval or until it is woken. The flag is cleared under the same lock, so
      // a wake-up that comes later counts for the next round.
      std::unique_lock<std::mutex> lk(stateMutex_);
      monitorCv_.wait_for(lk, std::chrono::milliseconds(kC2CMonitorIntervalMs),
                          [&] { return monitorWake_ || m->active.load() == 0; });
      monitorWake_ = false;
    }
    // The end may have been asked for during the wait, so it is tested again before the sessions
    // are visited.
    if (!m->active.load()) break;
    // With 0 the thread keeps running and just skips the round, so a value set later takes effect
    // without a new monitor.
    if (keepAlive_.load() == 0) {
      TRACE(TR_C2C, "%s: keepAlive not active - nothing to be done\n", "C2CMonitorThread");
      continue;
    }
    // Held for the whole walk so that no session is added or taken out meanwhile. stateMutex_ is
    // taken inside it, so code holding stateMutex_ must not ask for table_.
    std::shared_lock<std::shared_mutex> table(table_);
    for (size_t i = 1; i < records_.size(); ++i) {
      Record* r = records_[i].get();
      bool ping = false;
      {
        std::lock_guard<std::mutex> lk(stateMutex_);
        // A busy session needs no ping, and a worker that has ended has no timer left to ask.
        ping = r->running.load() && r->state.load() == C2C_STATE_IDLE && r->idleTimer != nullptr &&
               qsDurationTimerPopped(r->idleTimer) == 1;
      }
      if (ping) {
        TRACE(TR_C2C, "%s: Remote session handle=%d timer popped putting PING request on worker's queue\n",
              "C2CMonitorThread", static_cast<int>(r->handle));
        // Only queued here: the worker does the sending, so a slow connection does not hold up the
        // monitor.
        r->work.put(kC2CWorkPing);
      }
    }
  }
  {
    std::lock_guard<std::mutex> lk(stateMutex_);
    m->running = 0;
    stateCv_.notify_all();
  }
}

// ---- Using a session ------------------------------------------------------------

uint8_t* C2C::C2CGetVerbBuffer(uint16_t handle) {
  Record* r = find(handle);
  return r != nullptr ? r->verbBuffer.get() : nullptr;
}

int C2C::C2CSendVerbBuffer(uint16_t handle) {
  Record* r = usable(handle);
  if (r == nullptr) return RC_C2C_HANDLE_NOT_OPEN;
  std::unique_lock<std::mutex> lk(stateMutex_);
  // The worker receives into the same buffer, so the send waits for its turn. The wait is cut into
  // slices, and each one looks again whether the worker still runs.
  while (r->state.load() != C2C_STATE_IDLE && r->running.load())
    stateCv_.wait_for(lk, std::chrono::milliseconds(kC2CWaitSliceMs));
  if (!r->running.load()) {
    TRACE(TR_C2C, "C2C::C2CSendVerbBuffer() thread#%d cleaned up\n", static_cast<int>(handle));
    return RC_C2C_HANDLE_NOT_OPEN;
  }
  // Noted before the verb is queued: a changed count later proves that a send finished, and an
  // unchanged one that the worker ended without it.
  const uint64_t before = r->sendsDone;
  // Set under the lock that the idle test was made under, so a second sender finds the session
  // taken before the worker has picked up the item.
  r->state = C2C_STATE_SENDING;
  // Released before queuing and waiting because the worker needs this mutex to start the send and
  // to record its outcome.
  lk.unlock();
  r->work.put(reinterpret_cast<uintptr_t>(r->verbBuffer.get()));
  lk.lock();
  while (r->sendsDone == before && r->running.load())
    stateCv_.wait_for(lk, std::chrono::milliseconds(kC2CWaitSliceMs));
  if (r->sendsDone == before) {
    TRACE(TR_C2C, "C2C::C2CSendVerbBuffer() thread#%d cleaned up\n", static_cast<int>(handle));
    return RC_C2C_HANDLE_NOT_OPEN;
  }
  if (r->sendRc != RC_OK) {
    TRACE(TR_C2C, "C2C::C2CSendVerbBuffer(): buffer send failed with rc = %d\n", r->sendRc);
    return r->sendRc;
  }
  return RC_OK;
}

// Returns once the request is queued. The outcome comes through C2CRecvVerbBuffer, and the verb
// itself is then in the session's verb buffer.
int C2C::C2CPutSessInRecvState(uint16_t handle) {
  Record* r = usable(handle);
  if (r == nullptr) return RC_C2C_HANDLE_NOT_OPEN;
  r->work.put(kC2CWorkReceive);
  return RC_OK;
}

// Waits for a completion of whichever session comes first and names that session in *handle.
// *recvRc is the receive's own code, so RC_OK returned here says only that a completion was taken.
int C2C::C2CRecvVerbBuffer(uint16_t* handle, int* recvRc) {
  if (!shared_) return RC_C2C_NO_SHARED_QUEUE;
  uintptr_t item = 0;
  while (!sharedQueue_.take(&item, kC2CWaitSliceMs)) {
    // No completion can come once every worker has ended (a worker
    // delivers its last completions before it ends).
    bool any = false;
    {
      std::shared_lock<std::shared_mutex> lk(table_);
      for (size_t i = 1; i < records_.size() && !any; ++i) any = records_[i]->running.load() != 0;
    }
    // Looks at the queue once more, because the last worker may have delivered and ended between
    // the timed-out wait and the test of running.
    if (!any && !sharedQueue_.take(&item, 0)) return RC_C2C_HANDLE_NOT_OPEN;
    if (!any) break;
  }
  const auto* c = reinterpret_cast<const Completion*>(item);
  *handle = c->handle;
  *recvRc = c->rc;
  return RC_OK;
}

int C2C::C2CRecvVerbBuffer(uint16_t handle) {
  if (shared_) return RC_C2C_NO_SHARED_QUEUE;
  // find() and not usable(), so a completion delivered just before the session ended can still be
  // collected.
  Record* r = find(handle);
  if (r == nullptr) return RC_C2C_HANDLE_NOT_OPEN;
  uintptr_t item = 0;
  while (!r->own.take(&item, kC2CWaitSliceMs)) {
    // As with the shared queue, a second look catches a completion that came in between the wait
    // and the test.
    if (r->running.load() == 0 && !r->own.take(&item, 0)) return RC_C2C_HANDLE_NOT_OPEN;
    if (r->running.load() == 0) break;
  }
  return reinterpret_cast<const Completion*>(item)->rc;
}

int C2C::C2CEndSession(uint16_t handle) {
  psMutexLock(&setup_, 0);
  Record* r = usable(handle);
  // A handle that is unknown or already ended counts as success, so ending a session twice does no
  // harm.
  if (r == nullptr) {
    TRACE(TR_C2C, "Exit C2C::C2CEndSession() with rc = 0, session not initialized\n");
    psMutexUnlock(&setup_);
    return RC_OK;
  }
  // Goes behind work already queued, so a receive that is still waiting for the agent holds the
  // end back.
  r->work.put(kC2CWorkEnd);
  r->active = 0;
  // Waits one slice only and ignores the result: the worker may still be finishing when this
  // returns, and the destructor waits for it again.
  waitEnded(r, kC2CWaitSliceMs);
  psMutexUnlock(&setup_);
  return RC_OK;
}
