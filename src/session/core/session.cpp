// The session record: construction and destruction, the session table,
// sharing and locking, the sign-on identity, the event cache, buffers and
// start-up values.
#include <atomic>
#include <cstring>

#include "comm/core/buffer_pool.h"
#include "comm/core/comm_obj.h"
#include "comm/crypt/pswd_store.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "common/util/stored_password.h"
#include "common/util/verb_format.h"
#include "host/secure_memory.h"
#include "options/opt_block.h"
#include "options/opt_dump.h"
#include "options/opt_shadow.h"
#include "options/opt_struct.h"
#include "platform/os_util.h"
#include "platform/os_version.h"
#include "platform/pk_thread.h"
#include "platform/ps_thread.h"
#include "session/core/sess_release_hook.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/session_internal.h"
#include "session/core/session_services.h"
#include "session/core/verb_exchange.h"
#include "session/signon/sc_auth.h"
#include "session/signon/sc_signon.h"

using A = sessAttrId;

namespace {

Sess* gTable[SESS_TABLE_SLOTS];
size_t gTableLimit = SESS_TABLE_SLOTS;
psMutex gTableMutex;
std::atomic<bool> gTableMutexMade{false};
std::atomic<int32_t> gServerSessions{0};
std::atomic<int32_t> gThreshold{SESS_DEFAULT_THRESHOLD};

constexpr int32_t kPoolKilobytes = 2079;
constexpr int32_t kEncryptKeyGenerate = 2;
constexpr int32_t kPasswordAccessGenerate = 1;
constexpr size_t kGenKeyChars = 59;

class TableLock {
 public:
  TableLock() : held_(gTableMutexMade.load() && psMutexLockWait(&gTableMutex) == 0) {}
  ~TableLock() {
    if (held_) psMutexUnlock(&gTableMutex);
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  bool held_;
};

void freeCachedVerb(void* data) { memFree(data, __FILE__, __LINE__); }

unsigned hexOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

void wipe(void* p, size_t n) {
  volatile auto* b = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// Frees what a construction made so far.
void unmake(Sess* s) {
  if (s->eventCache != nullptr) qsListDestroy(s->eventCache);
  if (s->policySet != nullptr) delete_PolicySetObj(s->policySet);
  if (s->lock != nullptr) pkDestroyMutex(s->lock);
  if (s->pool > 0) MP_DESTROY(s->pool);
}

bool enter(Sess* s) {
  TableLock lock;
  for (size_t i = 0; i < gTableLimit; ++i) {
    if (gTable[i] == nullptr) {
      gTable[i] = s;
      return true;
    }
  }
  return false;
}

bool removeFromTable(Sess* s) {
  TableLock lock;
  for (size_t i = 0; i < gTableLimit; ++i) {
    if (gTable[i] == s) {
      gTable[i] = nullptr;
      return true;
    }
  }
  return false;
}

void generateKeyPassword(Sess* s) {
  char mb[PSWD_GENERATED_MAX + 1] = {};
  qsChar wide[kGenKeyChars + 1] = {};
  if (pswdFGeneratePswd(mb) == RC_OK) {
    mb[sizeof mb - 1] = '\0';
    long n = qstr::MbToWide(wide, mb, kGenKeyChars);
    if (n > 0) {
      wide[n] = 0;
      sessSetString(s, A::genKeyPassword, wide);
    }
  }
  wipe(mb, sizeof mb);
  wipe(wide, sizeof wide);
}

}  // namespace

void sessTableSetLimit(size_t slots) {
  gTableLimit = slots == 0 || slots > SESS_TABLE_SLOTS ? SESS_TABLE_SLOTS : slots;
}

void sessTableInit() {
  std::memset(gTable, 0, sizeof gTable);
  if (!gTableMutexMade.load() && psMutexInit(&gTableMutex, 0, nullptr) == 0)
    gTableMutexMade.store(true);
}

void sessTableTerm() {
  if (!gTableMutexMade.exchange(false)) return;
  psMutexDestroy(&gTableMutex);
  gTableMutex = psMutex{};
}

int32_t sessGetServerSessionCount() { return gServerSessions.load(); }
int32_t sessGetSessionThreshold() { return gThreshold.load(); }
void sessSetSessionThreshold(int32_t n) { gThreshold.store(n); }

Sess* new_Session(optStruct* options, int serverSession) {
  // The record holds the password, the session key and the password's key:
  // it lives in memory that no core dump holds.
  auto* s = static_cast<Sess*>(host::secureAlloc(sizeof(Sess)));
  if (s == nullptr) return nullptr;
  // 1. The pool.
  s->pool = MP_CREATE(kPoolKilobytes);
  if (s->pool <= 0) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, "Assertion failed: %s, file %s\n",
                "mempool != MEMPOOL_INVALID", "session.cpp");
    host::secureFree(s, sizeof(Sess));
    return nullptr;
  }
  // 2. Lock, use count, event cache, state, options, policy set.
  s->serverSession = serverSession == 1 ? 1 : 0;
  s->lock = pkCreateMutex();
  s->useCount = 1;
  s->eventCache = qsListCreate(freeCachedVerb, 0);
  s->state = sUninit;
  s->options = options;
  int clientType = 0;
  optGetClientType(options, &clientType);
  s->clientType = clientType;
  s->policySet = new_PolicySetObj(options);
  if (s->lock == nullptr || s->eventCache == nullptr) {
    unmake(s);
    host::secureFree(s, sizeof(Sess));
    return nullptr;
  }
  // 3. Defaults.
  s->sessType = 4;
  s->idType = 2;
  s->autofsrename = 2;
  s->useridKind = 1;
  s->useridAuth = 0;
  s->useridRequested = 0;
  s->useridSignOnState = 1;
  s->maxNumMP = 999;
  s->nimbraClient = (clientType == 6 || clientType == 7 || clientType == 12) ? 1 : 0;
  s->sessMode = options->v.enablelanfree ? SESS_MODE_LANFREE : SESS_MODE_DIRECT;
  sessSetString(s, A::asNode, options->v.asnodename);
  s->optionsDumpPending = 1;
  if (const char* p = psGetPlatformName()) {
    qsChar wide[SESS_SERVER_PLATFORM_CHARS];
    long n = qstr::MbToWide(wide, p, SESS_SERVER_PLATFORM_CHARS - 1);
    wide[n < 0 ? 0 : n] = 0;
    sessSetString(s, A::platform, wide);
  }
  // 4. The client's function map.
  sessInitClientFuncMap(s);
  // 5. A generated encryption-key password.
  if (options->v.encryptkey == kEncryptKeyGenerate) generateKeyPassword(s);
  // 6. Callbacks.
  s->getPassword = scPromptPassword;
  s->prompt = scPromptPassword;
  s->pswdEncrypt = sessPswdEncrypt;
  s->pswdDecrypt = sessPswdDecrypt;
  s->expiredPassword = PasswordExpiredGenerate;
  s->signOnSequence = scSignOnSequence;
  s->reservedCallback = nullptr;
  // 7. Send buffer and communication object.
  bool ok = true;
  s->sendBuffer = static_cast<uint8_t*>(mpAlloc(s->pool, VERB_BUFFER_LEN));
  s->commObj = s->sendBuffer != nullptr ? new_CommObj(s->pool) : nullptr;
  ok = s->commObj != nullptr;
  // 8. The password object.
  if (ok && options->v.passwordaccess == kPasswordAccessGenerate)
    ok = sessCreatePasswordObject(s) == RC_OK;
  // 9. The table.
  if (ok) ok = enter(s);
  if (!ok) {
    unmake(s);
    host::secureFree(s, sizeof(Sess));
    return nullptr;
  }
  // 10. Entered.
  if (s->serverSession) gServerSessions.fetch_add(1);
  s->constructed = 1;
  return s;
}

int sessCreatePasswordObject(Sess* s) {
  pswdLock();
  pswdObject* obj = pswdNewObjectForNode(s->options, s->pool);
  pswdUnlock();
  if (obj == nullptr) return RC_NO_MEMORY;
  s->pswdAccessKind = pswdObjectAccessKind(obj);
  // With stored-password access the reader fetches the password; it falls
  // back on the session's prompt callback (s->prompt) itself.
  if (s->pswdAccessKind != 1) s->getPassword = sessStoredPassword;
  s->passwordObject = obj;
  return RC_OK;
}

int sessRelease(Sess** sp) {
  if (sp == nullptr || *sp == nullptr) return 0;
  Sess* s = *sp;
  {
    // The count under the table lock, as sessRequestToShare counts: holders
    // on several threads (a backup's producers sharing the front end's
    // session) release at once, and the last takes the session out of the
    // table before another can share it.
    TableLock lock;
    if (--s->useCount > 0) return 0;
    // 1. Out of the table.
    if (!removeFromTable(s)) {
      TRACE(TR_SESSION, "Attempt to delete unknown session object %p.", static_cast<void*>(s));
      return 0;
    }
  }
  // What the layers above keep for the session goes first.
  if (sessReleaseHookFn hook = sessReleaseHookInForce(); hook != nullptr) hook(s);
  // 2. Close and terminate. A session left in sTRANSERR refuses both; its
  // connection is dropped and its buffers freed all the same.
  sessClose(s);
  sessTerminate(s);
  if (s->state != sUninit && s->commObj != nullptr) {
    commAbort(s->commObj);
    deallocateBufferPool(s->commObj);
  }
  // 3. The lock.
  pkReleaseMutex(s->lock);
  pkReleaseMutex(s->lock);
  pkDestroyMutex(s->lock);
  // 4. Policy set, as-node options, event cache, server-session count.
  // Every session holds its object; one shared with another session (a
  // child's, an adopted identity's) is freed by the last holder.
  delete_PolicySetObj(s->policySet);
  ouDeleteShadowOpts(&s->asNodeOptions);  // a proxy's copy of the node's own options
  qsListDestroy(s->eventCache);
  delete_CrcTimer(s);
  if (s->serverSession) gServerSessions.fetch_sub(1);
  // 5. Secrets, then the pool.
  sessClearPassword(s);
  wipe(s->genKeyPassword, sizeof s->genKeyPassword);
  wipe(s->sessionKey, sizeof s->sessionKey);
  MP_DESTROY(s->pool);
  host::secureFree(s, sizeof(Sess));
  *sp = nullptr;
  return 0;
}

int sessRequestToShare(Sess* s) {
  TRACE(TR_SESSION, "Attempting to share session %p\n", static_cast<void*>(s));
  int rc = -1;
  {
    TableLock lock;
    for (size_t i = 0; i < gTableLimit && s != nullptr; ++i) {
      if (gTable[i] == s) {
        ++s->useCount;
        rc = 0;
        break;
      }
    }
  }
  TRACE(TR_SESSION, "sessRequestToShare: returning with rc %d\n", rc);
  return rc;
}

int sessLock(Sess* s, int action) {
  static const char* const kNames[] = {"TRYLOCK", "GETLOCK", "HAVELOCK", "FREELOCK"};
  if (action < TRYLOCK || action > FREELOCK) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, "Assertion failed: lock action %d, file %s\n",
                action, "session.cpp");
    return -1;
  }
  TRACE(TR_SESSION, "Sess (%p) %s lock action by thread (%x):\n", static_cast<void*>(s),
        kNames[action], psThreadSelf());
  switch (action) {
    case TRYLOCK: return pkTryAcquireMutex(s->lock);
    case GETLOCK: return pkAcquireMutex(s->lock);
    case HAVELOCK: return pkMutexHeldByMe(s->lock);
    default: return pkReleaseMutex(s->lock);
  }
}

SessSignOnInfo* sessGetSignOnInfo(const Sess* s) {
  auto* i = static_cast<SessSignOnInfo*>(host::secureAlloc(sizeof(SessSignOnInfo)));
  if (i == nullptr) return nullptr;
  i->useridRequested = s->useridRequested;
  i->useridKind = s->useridKind;
  i->useridAuth = s->useridAuth;
  i->authOff = s->authOff;
  i->serverAffinityID = s->serverAffinityID;
  i->sessMode = s->sessMode;
  i->policySet = s->policySet;
  std::memcpy(i->userid, s->userid, sizeof i->userid);
  std::memcpy(i->password, s->password, sizeof i->password);
  std::memcpy(i->asNode, s->asNode, sizeof i->asNode);
  i->proxyActive = s->proxyActive;
  i->proxyAffinityID = s->proxyAffinityID;
  if (s->genKeyPassword[0] != 0) std::memcpy(i->genKeyPassword, s->genKeyPassword, sizeof i->genKeyPassword);
  return i;
}

void sessSetSignOnInfo(Sess* s, const SessSignOnInfo* i) {
  s->useridRequested = i->useridRequested;
  s->useridKind = i->useridKind;
  s->useridAuth = i->useridAuth;
  s->authOff = i->authOff;
  s->serverAffinityID = i->serverAffinityID;
  s->sessMode = i->sessMode;
  // The adopted object is the source session's too: this session holds it
  // as well, so that whichever of the two ends last frees it.
  if (s->policySet != i->policySet) {
    delete_PolicySetObj(s->policySet);
    s->policySet = i->policySet;
    psRetainPolicySet(s->policySet);
  }
  sessSetString(s, A::userid, i->userid);
  sessSetPassword(s, i->password);
  sessSetString(s, A::asNode, i->asNode);
  s->asNodeCheckPending = i->proxyActive;
  s->proxyAffinityID = i->proxyAffinityID;
  if (i->genKeyPassword[0] != 0) sessSetString(s, A::genKeyPassword, i->genKeyPassword);
}

void sessWipeSignOnInfoPswds(SessSignOnInfo* i) {
  if (i == nullptr) return;
  wipe(i->password, sizeof i->password);
  wipe(i->genKeyPassword, sizeof i->genKeyPassword);
}

void sessFreeSignOnInfo(SessSignOnInfo* i) { host::secureFree(i, sizeof(SessSignOnInfo)); }

int sessCacheEvent(Sess* s, const uint8_t* verb) {
  if (TR_ON(TR_ENTER) && TR_ON(TR_DEBUG)) TRACE(1, "Entering function: sessCacheEvent()\n");
  const uint32_t len = verbLength(verb);
  if (len < verbHeaderLen(verb) || len > VERB_BUFFER_LEN) return RC_INVALID_PARM;
  auto* copy = static_cast<uint8_t*>(memAlloc(len, __FILE__, __LINE__));
  if (copy == nullptr) return RC_NO_MEMORY;
  std::memcpy(copy, verb, len);
  if (s->eventCache->addLast(s->eventCache, copy) == nullptr) {
    memFree(copy, __FILE__, __LINE__);
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

int sessFlushEvent(Sess* s) {
  if (TR_ON(TR_ENTER) && TR_ON(TR_DEBUG)) TRACE(1, "Entering function: sessFlushEvent()\n");
  qsLinkedList* l = s->eventCache;
  if (l->isEmpty(l)) return 0;
  for (qsListNode* n = l->getNext(l, nullptr); n != nullptr; n = l->getNext(l, n)) {
    auto* verb = static_cast<const uint8_t*>(l->getData(l, n));
    uint8_t* buf = sessGetBuffer(s);
    if (buf == nullptr) break;
    std::memcpy(buf, verb, verbLength(verb));
    sessSendVerb(s, buf);
  }
  l->removeAll(l);
  return 0;
}

uint8_t* sessGetBuffer(Sess* s) {
  uint8_t* b = s->pooledBuffers ? commGetBuff(s->commObj) : s->sendBuffer;
  TRACE(TR_SESSION, "Address of buffer is  %x\n", hexOf(b));
  if (b == nullptr) {
    s->commFailed = 1;
    sessClose(s);
  }
  return b;
}

int sessReturnBuffer(Sess* s, uint8_t* buffer) {
  return s->pooledBuffers ? commRetBuff(s->commObj, buffer) : 0;
}

void sessFillSCBstartUp(Sess* s, const qsChar*, int32_t, const qsChar* nodeName,
                        uint16_t method, int32_t largeBuffers, const qsChar* language,
                        const qsChar* pipeName) {
  // The TCP/IP methods take the server's address from the options when the
  // session opens (setCommInfo); no copy of it is kept here.
  switch (method) {
    case COMM_METHOD_NAMEDPIPE: {
      qsChar parsed[COMM_PIPE_PATH_CHARS];
      const int rc = psParsePipeName(pipeName, parsed, COMM_PIPE_PATH_CHARS);
      if (rc != RC_OK) {
        TRACE(TR_SESSION, "sessFillSCBstartUp(): psParsePipeName() failed with rc %d\n", rc);
      } else {
        sessSetString(s, A::commAddress, parsed);
      }
      break;
    }
    case COMM_METHOD_SHM: {
      qsChar name[64] = {};
      sessSetString(s, A::commAddress, psGetComputerName(name));
      break;
    }
    default:
      break;
  }
  sessSetString(s, A::node, nodeName);
  s->largeBuffers = largeBuffers;
  sessSetString(s, A::language, language);
  if (s->commMethod != COMM_METHOD_INPROCESS) s->commMethod = method;
}

void sessDumpOptionsOnce(Sess* s, optStruct* options) {
  if (!s->optionsDumpPending || s->childSession) return;
  optDumpOptions(options);
  s->optionsDumpPending = 0;
}
