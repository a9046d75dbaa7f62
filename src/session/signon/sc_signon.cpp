// The sign-on driver and the verb sequence run on every connection.
#include "session/signon/sc_signon.h"

#include <cstring>
#include <string>

#include "comm/crypt/crypt_crypto.h"
#include "comm/crypt/crypt_keyring.h"
#include "comm/crypt/pswd_store.h"
#include "comm/core/comm_obj.h"
#include "common/nls/dates.h"
#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/string/mb_convert.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/util/stored_password.h"
#include "options/opt_block.h"
#include "host/secure_memory.h"
#include "options/opt_struct.h"
#include "session/verbs/cu_object.h"
#include "session/signon/cu_signon.h"
#include "session/core/func_map.h"
#include "session/signon/sc_auth.h"
#include "session/core/sess.h"
#include "session/signon/sess_login.h"
#include "session/core/session_services.h"
#include "session/wire/verb_builder.h"

namespace {

constexpr int kResultNodeUnknown = 53;  // sign-on result code 3 + 50

// The first two are values of the passwordaccess option and decide whether a typed password goes
// to the session or the stored-password object is used. kStoredAccessKind is passed to
// pswdObjectCreate, and kEncryptKeySave is compared with the encryptkey option.
constexpr int kPasswordAccessPrompt = 0;
constexpr int kPasswordAccessGenerate = 1;
constexpr int kStoredAccessKind = 2;
constexpr int kEncryptKeySave = 1;

// Writes through a volatile pointer, because a plain memset on a buffer that is about to go out of
// scope may be dropped as a dead store, leaving the password in memory.
void wipe(void* p, size_t n) {
  volatile auto* b = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// The target must have room for LOGIN_NAME_CHARS characters. A longer name is cut to one less, so
// the result is always terminated, and a null source gives an empty name.
void copyName(qsChar* to, const qsChar* from) {
  size_t i = 0;
  for (; from != nullptr && from[i] != 0 && i + 1 < LOGIN_NAME_CHARS; ++i) to[i] = from[i];
  to[i] = 0;
}

// The options' node name takes the login's answer only when it differs:
// the sessions of one operation sign on at the same time over the same
// options, and the answer is mostly the name they read.
void keepNodeName(qsChar* to, const qsChar* from) {
  size_t i = 0;
  for (; from[i] != 0 && i + 1 < LOGIN_NAME_CHARS && to[i] == from[i]; ++i) {
  }
  // The loop stops at the first difference, at the end of the new name or at the length limit.
  // With "ABC" against a held "ABCD" it stops at index 3, where 0 and D differ, so the name is
  // copied. At the limit the names count as equal if the held one ends there, which is where
  // copyName would have cut the new one.
  const bool same = i + 1 >= LOGIN_NAME_CHARS ? to[i] == 0 : to[i] == from[i];
  if (!same) copyName(to, from);
}

void toMb(char* out, size_t bytes, const qsChar* w) {
  out[0] = 0;
  if (w == nullptr) return;
  // One byte is held back for the terminator, so bytes must be at least 1. A failed conversion
  // returns a negative count and leaves an empty string.
  const long n = qstr::WideToMb(out, w, bytes - 1);
  out[n < 0 ? 0 : n] = 0;
}

bool empty(const qsChar* t) { return t == nullptr || t[0] == 0; }

int clientTypeOf(Sess* s) { return sessGetClientType(s); }

// The session whose stored password is being read on this thread, for the
// stored-password object's prompt fallback.
thread_local Sess* tReading = nullptr;

// The callback is handed only the password object, so the session has to come from tReading.
// Called outside sessStoredPassword it finds no session and ends as if the user had cancelled.
int objectPrompt(pswdObject*) { return tReading != nullptr ? scPromptPassword(tReading) : RC_ABORT_BY_CLIENT; }

void clearUserid(Sess* s) { sessSetString(s, sessAttrId::userid, u""); }

}  // namespace

// Puts the previous session back afterwards instead of null, so a read nested inside another on
// the same thread leaves the outer one's prompt fallback pointing at the right session.
int sessStoredPassword(Sess* sess) {
  Sess* saved = tReading;
  tReading = sess;
  const int rc = pswdFGetPassword(sess);
  tReading = saved;
  return rc;
}

// Returns null without options or when the object cannot be created, so callers have to test the
// result. The prompt callback set here works only for reads that go through sessStoredPassword.
pswdObject* pswdNewObjectForNode(optStruct* options, int pool) {
  if (options == nullptr) return nullptr;
  char name[4 * SESS_NAME_CHARS];
  toMb(name, sizeof name, options->v.nodename);
  char key[PSWD_KEY_TEXT_CHARS + 1] = {};
  uint8_t hash[16] = {};
  if (psMakePswdKey(key, options->v.nodename) != nullptr) std::memcpy(hash, key, sizeof hash);
  pswdObject* obj = pswdObjectCreate(pool, name, hash, kStoredAccessKind, 0, 0, 0, 0);
  wipe(key, sizeof key);
  if (obj != nullptr) {
    pswdObjectSetPrompt(obj, objectPrompt);
    // The password file name starts as PASSWORDDIR; the sign-on completes
    // a directory with the server's file name.
    toMb(obj->fileName, sizeof obj->fileName, options->v.passworddir);
  }
  return obj;
}

int scCloseSession(Sess* sess) {
  if (sess == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, "Assertion failed: %s, file %s\n", "sessP != NULL", "sc_signon.cpp");
    return RC_INVALID_PARM;
  }
  return sessClose(sess);
}

int scIsSessionAlive(Sess* sess) {
  if (sess == nullptr) return 0;
  if (sess->state != sSignedOn) return 0;
  // Only tries the lock, so a session busy on another thread is answered with 0 at once instead of
  // making the caller wait. A 0 therefore means "not shown to be alive", not "dropped".
  if (sessLock(sess, TRYLOCK) != 0) return 0;
  const int rc = cuPing(sess);
  sessLock(sess, FREELOCK);
  return rc == RC_OK ? 1 : 0;
}

// In snapshot-manager mode the installation's password replaces whatever the session holds.
// Otherwise a password already present is kept and nobody is asked. If the log-on callback
// succeeds but gives no password, the session's stays empty and the result is still RC_OK.
int scPromptPassword(Sess* s) {
  if (s->options != nullptr && optSnapshotManagerMode(s->options)) {
    char pw[SESS_PASSWORD_LEN + 1] = {};
    pswdSnapshotManagerPassword(pw);
    sessSetPassword(s, pw);
    wipe(pw, sizeof pw);
    return RC_OK;
  }
  if (s->password[0] != 0) return RC_OK;
  host::Secure<sessLoginRequest> request;  // holds the password on its way
  if (!request) return RC_NO_MEMORY;
  sessLoginRequest& r = *request;
  const bool uid = s->useridRequested && sessTestFuncMap(s, FUNC_USERID_SIGNON);
  const qsChar* nodeOpt = s->options != nullptr ? s->options->v.nodename : u"";
  copyName(r.nodeName, uid && !empty(s->userid) ? s->userid : nodeOpt);
  r.useridFlag = uid ? 1 : 0;
  const int rc = sessLogin(s, LOGIN_PASSWORD, &r);
  if (rc == RC_OK && r.password[0] != 0) sessSetPassword(s, r.password);
  wipe(&r, sizeof r);
  return rc;
}

// Has to run before the other steps, which choose their verbs by the server's function map. On
// failure it closes the session itself, so the caller only passes the code on.
int scIdentify(Sess* s) {
  int rc = cuIdentify(s);
  if (rc != RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_IDENTIFY_FAILED, rc);
    scCloseSession(s);
    return rc;
  }
  rc = cuIdentifyResp(s);
  if (rc != RC_OK) {
    TRACE(TR_SESSION, "sessOpen: Error %d receiving IdentifyResp verb from server\n", rc);
    scCloseSession(s);
    return rc;
  }
  // A server that offers AES authentication gets it, when this client has
  // the cipher.
  if (sessTestFuncMap(s, FUNC_AES_AUTH) && (cryptoGetAvailableTypes() & CRYPT_TYPE_AES) != 0) {
    s->cryptoKind = CRYPT_TYPE_AES;
  }
  return RC_OK;
}

// Settles the node name, userid and password before the sign-on verb and records their relation in
// useridKind: 1 without a separate userid, 2 when the userid differs from the node name, 3 when
// both are the same. scSignOnTheSession and scSignOnWithPrompt act on that value. Without options,
// or with a local backup set, nothing is asked or changed.
int scGetSignOnCredentials(Sess* s) {
  if (!s->useridRequested) {
    s->useridKind = 1;
    return RC_OK;
  }
  const bool uidSignOn = sessTestFuncMap(s, FUNC_USERID_SIGNON) && (s->sessType == 4 || s->sessType == 5);
  const int ct = clientTypeOf(s);
  optStruct* o = s->options;
  if (o == nullptr || o->v.localbackupset) return RC_OK;
  qsChar* nodeOpt = o->v.nodename;
  host::Secure<sessLoginRequest> request;  // holds the password on its way
  if (!request) return RC_NO_MEMORY;
  sessLoginRequest& r = *request;
  if (uidSignOn) copyName(r.userid, s->userid);
  std::memcpy(r.password, s->password, SESS_PASSWORD_LEN);
  bool want;
  // Decides whether something is still missing. With a password in hand only an empty node name is
  // worth asking for. After an earlier userid result (state not 0), session types 4 and 5 ask
  // again while useridAuth is 0. A first userid sign-on needs both names, any other sign-on just
  // the node.
  if (s->password[0] != 0) {
    want = empty(nodeOpt);
  } else if (s->useridSignOnState != 0) {
    want = (s->sessType == 4 || s->sessType == 5) && s->useridAuth == 0;
  } else if (uidSignOn) {
    want = empty(nodeOpt) || empty(s->userid);
  } else {
    want = empty(nodeOpt);
  }
  const bool canPrompt = psCanPromptUser(ct) == 1;
  int promptRc = RC_OK;
  if (want && canPrompt) {
    if (uidSignOn && empty(r.userid) && ct == 2) copyName(r.userid, nodeOpt);
    copyName(r.nodeName, nodeOpt);
    r.useridFlag = uidSignOn ? 1 : 0;
    r.useridStateZero = s->useridSignOnState == 0 ? 1 : 0;
    r.notGenerate = o->v.passwordaccess != kPasswordAccessGenerate ? 1 : 0;
    // The GUI request is used only for client type 2 with no node name yet. Other userid sign-ons
    // use the userid request, and a sign-on without a userid asks for the node.
    const int code = uidSignOn ? (ct != 2 || !empty(nodeOpt) ? LOGIN_CREDENTIALS_USERID : LOGIN_CREDENTIALS_GUI)
                               : LOGIN_CREDENTIALS_NODE;
    promptRc = sessLogin(s, code, &r);
    // Only a cancel ends the work here. Another failure code is kept in promptRc and returned at
    // the end, after the names and useridKind have been set.
    if (promptRc == RC_ABORT_BY_CLIENT) {
      wipe(&r, sizeof r);
      return promptRc;
    }
    if (!empty(r.nodeName)) copyName(nodeOpt, cuAsciiUpperCopy(r.nodeName).c_str());
    // Client type 0 may come back from the first request with names but no password. It is then
    // asked for separately, under the userid if one was given, else under the node name.
    if (ct == 0 && s->useridSignOnState == 0 && r.password[0] == 0) {
      host::Secure<sessLoginRequest> promptRequest;  // holds the password on its way
      if (!promptRequest) return RC_NO_MEMORY;
      sessLoginRequest& p = *promptRequest;
      copyName(p.nodeName, !empty(r.userid) ? r.userid : nodeOpt);
      const int rc = sessLogin(s, LOGIN_PASSWORD, &p);
      if (rc != RC_OK) {
        wipe(&r, sizeof r);
        wipe(&p, sizeof p);
        return rc;
      }
      std::memcpy(r.password, p.password, sizeof r.password);
      wipe(&p, sizeof p);
    }
  }
  // With passwordaccess generate, a typed password reaches the session only on a first sign-on
  // that really asked. Otherwise the session's own password is left as it is.
  if (r.password[0] != 0 &&
      (o->v.passwordaccess == kPasswordAccessPrompt || (want && s->useridSignOnState == 0))) {
    sessSetPassword(s, r.password);
  }
  if (uidSignOn) {
    if (empty(nodeOpt)) copyName(nodeOpt, r.userid);
    if (o->v.passwordaccess == kPasswordAccessPrompt || s->useridSignOnState == 0) {
      // Both names are put in upper case before they are compared below. A userid typed as "alpha"
      // for node "ALPHA" becomes "ALPHA" and gives kind 3, while "beta" gives kind 2. An empty
      // userid takes the node name and so also gives kind 3.
      const std::u16string uid = cuAsciiUpperCopy(!empty(r.userid) ? r.userid : nodeOpt);
      copyName(nodeOpt, cuAsciiUpperCopy(nodeOpt).c_str());
      sessSetString(s, sessAttrId::userid, uid.c_str());
    }
    if (empty(s->userid)) {
      s->useridKind = 1;
    } else {
      s->useridKind = std::u16string(s->userid) == std::u16string(nodeOpt) ? 3 : 2;
    }
    if (o->v.passwordaccess == kPasswordAccessGenerate && s->useridSignOnState == 0 &&
        s->useridKind == 3 && s->passwordObject != nullptr) {
      pswdObjectSetPrompted(s->passwordObject);
    }
  } else {
    s->useridKind = 1;
  }
  // Session types 8 and 3 keep a node name that was set earlier and take the option only when they
  // have none. Other types take the option's name over their own, provided the client can prompt
  // and the name is not empty.
  if (s->sessType == 8 || s->sessType == 3) {
    if (empty(sessGetString(s, sessAttrId::node))) sessSetString(s, sessAttrId::node, nodeOpt);
  } else if (canPrompt && !empty(nodeOpt)) {
    sessSetString(s, sessAttrId::node, nodeOpt);
  }
  wipe(&r, sizeof r);
  return promptRc;
}

// Sends the sign-on verb and, for idType 2 on a server that supports it, the enhanced one, and
// only then reads the answers, the enhanced one first. Reading them in another order would take
// one reply for the other. Every failure path closes the session.
int scSignOnTheSession(Sess* s) {
  if (!sessTestFuncMap(s, FUNC_EXTENDED_DATA)) {
    if (s->largeBuffers && TR_ON(TR_SESSION)) trNlPrintf(__FILE__, __LINE__, MSG_NO_LARGE_BUFFERS);
    s->largeBuffers = 0;
  }
  pswdFBuildFileName(s);
  int rc = cuSignOn(s);
  if (rc != RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_SIGNON_FAILED, rc);
    scCloseSession(s);
    return rc;
  }
  int enhanced = RC_OK;
  if (s->idType == 2 && sessTestFuncMap(s, FUNC_ENHANCED_SIGNON)) {
    rc = cuSignOnEhanched(s);
    if (rc != RC_OK) {
      trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_SIGNON_FAILED, rc);
      scCloseSession(s);
      return rc;
    }
    enhanced = cuSignOnEResp(s);
    if (s->useridRequested && sessTestFuncMap(s, FUNC_USERID_SIGNON)) {
      // When the userid is merely the node name, results 53 and 71 do not count against the
      // sign-on: the userid is cleared and the node's own answer decides. In other cases
      // useridSignOnState remembers which userid result came, so the driver can tell it from the
      // same code given for the node.
      if (s->useridKind == 3 && (enhanced == 53 || enhanced == 71)) {
        clearUserid(s);
        enhanced = RC_OK;
      } else if (enhanced == 53) {
        s->useridSignOnState = 5;
      } else if (enhanced == 61) {
        s->useridSignOnState = 6;
      } else if (enhanced == 71) {
        s->useridSignOnState = 7;
      } else if (enhanced == 52) {
        s->useridSignOnState = 3;
      }
    }
    // These codes mean the exchange itself broke down, so no second answer is awaited. Any other
    // enhanced result still leaves the node's response to be read.
    if (enhanced < 0 || enhanced == RC_UNEXPECTED_VERB || enhanced == RC_NO_MEMORY) {
      trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_SC_SIGNON_RESULT, enhanced);
      s->commFailed = 1;
      scCloseSession(s);
      return enhanced;
    }
  }
  rc = cuSignOnResp(s);
  // Result 52 can concern the node, the userid or both. The state becomes 2 for the node alone and
  // 4 for both, while 3, set above, stands for the userid alone. In the return code a node failure
  // takes precedence over the enhanced result.
  if (rc == 52) s->useridSignOnState = enhanced == 52 ? 4 : 2;
  if (rc == RC_OK) rc = enhanced;
  if (rc != RC_OK) {
    if (TR_ON(TR_SESSION)) trNlPrintf(__FILE__, __LINE__, MSG_SC_SIGNON_RESULT, rc);
    s->commFailed = 1;
    scCloseSession(s);
  }
  return rc;
}

int scSignOnSequence(Sess* s) {
  int rc = scIdentify(s);
  if (rc != RC_OK) return rc;
  // A server with FUNC_SERVER_42 but without function 16 is not signed on to directly. LAN-free
  // sessions, client type 1 and the test flag are exempt.
  if (!TF_ALLOWDIRECTSA.set && s->sessMode != SESS_MODE_LANFREE && sessTestFuncMap(s, FUNC_SERVER_42) &&
      !funcMapTest(s->serverFuncMap, 16) && clientTypeOf(s) != 1) {
    scCloseSession(s);
    return RC_SIGNON_DIRECT_AGENT;
  }
  // Each step depends on the one before: the credentials go into the sign-on, authentication
  // follows an accepted sign-on, and the password is set only on an authenticated session. Some
  // steps close the session when they fail, so the state is tested below to avoid closing it
  // twice.
  rc = scGetSignOnCredentials(s);
  if (rc == RC_OK) rc = scSignOnTheSession(s);
  if (rc == RC_OK) rc = scAuthenticateTheSession(s);
  if (rc == RC_OK) rc = scSetPassword(s);
  if (rc != RC_OK && s->state != sInit && s->state != sUninit) scCloseSession(s);
  return rc;
}

// Opens the connection, then runs the session's own sequence if it has one, else scSignOnSequence.
// A failed sequence is returned as it is, without a close here, so a replacement sequence must
// clean up after itself. The owner default and the key migration wait for a completed sign-on.
int OpenSess(Sess* s) {
  int rc = sessOpen(s);
  if (rc != RC_OK) return rc;
  rc = s->signOnSequence != nullptr ? s->signOnSequence(s) : scSignOnSequence(s);
  if (rc != RC_OK) return rc;
  if (empty(s->fromOwner)) sessSetString(s, sessAttrId::fromOwner, s->owner);
  if (s->options != nullptr && s->options->v.migrateencryptkey) migrateEncryptKey(s);
  return RC_OK;
}

int scOpenRegistration(Sess* s) {
  host::Secure<sessLoginRequest> request;  // holds the password on its way
  if (!request) return RC_NO_MEMORY;
  sessLoginRequest& r = *request;
  copyName(r.nodeName, s->options->v.nodename);
  int rc = sessLogin(s, LOGIN_OPEN_REGISTRATION, &r);
  if (rc != RC_OK || r.password[0] == 0) {
    wipe(&r, sizeof r);
    scCloseSession(s);
    sessTerminate(s);
    return rc != RC_OK ? rc : static_cast<int>(RC_ABORT_BY_CLIENT);
  }
  // Registration runs on a connection of its own with session type 2. The former type is restored
  // on both outcomes, and after a success the session is closed and opened again, so that it signs
  // on as the new node with the password just chosen.
  const uint8_t kept = s->sessType;
  s->sessType = 2;
  scCloseSession(s);
  rc = OpenSess(s);
  if (rc == RC_OK) rc = cuOpenReg(s, r.password, r.contact);
  if (rc == RC_OK) {
    s->sessType = kept;
    s->serverAffinityID = 0;
    scCloseSession(s);
    sessSetPassword(s, r.password);
    if (s->passwordObject != nullptr) {
      pswdObjectSetPrompted(s->passwordObject);
      pswdFStorePassword(s);
      sessSetPassword(s, r.password);
    }
    wipe(&r, sizeof r);
    return OpenSess(s);
  }
  wipe(&r, sizeof r);
  sessLoginNotice(s, SESS_NOTICE_REGISTRATION_FAILED);
  s->sessType = kept;
  scCloseSession(s);
  return rc;
}

namespace {

// Request code 7: what the connection information after sign-on shows.
int connectionInfo(Sess* s) {
  sessLoginRequest r{};
  r.flag = 1;
  copyName(r.serverName, s->serverName);
  copyName(r.serverType, s->serverType);
  r.compression = s->compression;
  r.serverDate = s->serverDateTime;
  r.lastAccess = s->lastAccess;
  std::memcpy(r.serverLevel, s->serverLevel, sizeof r.serverLevel);
  return sessLogin(s, LOGIN_CONNECTION_INFO, &r);
}

char* text(unsigned msg) {
  char* t = nullptr;
  nlMessage(&t, msg);
  return t;
}

char* notConnected() {
  // Returns a heap copy rather than the literal, because the caller frees all its texts with
  // memFree in the same way.
  const char kText[] = "NOT CONNECTED";
  char* t = static_cast<char*>(memAlloc(sizeof kText, __FILE__, __LINE__));
  if (t != nullptr) std::memcpy(t, kText, sizeof kText);
  return t;
}

}  // namespace

// The texts are lent to the log-on callback and freed as soon as it returns, so the callback must
// copy what it wants to keep. Entries that do not apply, such as the agent level without LAN-free,
// stay null.
int scShowConnectionInfo(Sess* s) {
  sessLoginRequest r{};
  char* t[LOGIN_DETAIL_TEXTS] = {};
  if (s->state == sSignedOn) {
    t[0] = text(funcMapTest(s->serverFuncMap, FUNC_RETENTION_PROTECTION) ? MSG_YES : MSG_NO);
    nlMessage(&t[1], MSG_LEVELS, s->serverLevel[0], s->serverLevel[1], s->serverLevel[2], s->serverLevel[3]);
    if (s->sessMode == SESS_MODE_LANFREE) {
      nlMessage(&t[2], MSG_LEVELS, s->agentLevel[0], s->agentLevel[1], s->agentLevel[2], s->agentLevel[3]);
    }
    char date[kQsDateTextMax] = {}, time[kQsDateTextMax] = {};
    qsDateToText(&s->lastAccess, date, time);
    nlMessage(&t[3], MSG_LAST_ACCESS, date, time);
    const uint16_t a = s->useridAuths;
    // The highest privilege bit decides and lower ones are ignored: 8 and up gives 0, 4 to 7 gives
    // 1, 2 or 3 gives 2, 1 gives 3 and none gives 4. A value of 6 thus selects message
    // MSG_AUTH_LEVEL_BASE + 1.
    const unsigned level = a >= 8 ? 0 : a >= 4 ? 1 : a >= 2 ? 2 : a == 1 ? 3 : 4;
    t[4] = text(MSG_AUTH_LEVEL_BASE + level);
    t[5] = text(s->backDel ? MSG_YES : MSG_NO);
    t[6] = text(s->archDel ? MSG_YES : MSG_NO);
    char cipher[100] = {};
    sessGetCommValue(s, 6, cipher);
    cipher[sizeof cipher - 1] = 0;
    const size_t n = std::strlen(cipher) + 1;
    t[7] = static_cast<char*>(memAlloc(n, __FILE__, __LINE__));
    if (t[7] != nullptr) std::memcpy(t[7], cipher, n);
  } else {
    for (size_t i = 0; i < 8; ++i) t[i] = notConnected();
  }
  for (size_t i = 0; i < LOGIN_DETAIL_TEXTS; ++i) r.texts[i] = t[i];
  copyName(r.nodeName, s->nodeNamePtr);
  copyName(r.userid, s->owner);
  // For this request the server fields carry the from-node and from-owner, unlike in
  // connectionInfo, where they hold the server's name and type.
  copyName(r.serverName, s->fromNode);
  copyName(r.serverType, s->fromOwner);
  const int rc = sessLogin(s, LOGIN_CONNECTION_DETAILS, &r);
  for (char* p : t) {
    if (p != nullptr) memFree(p, __FILE__, __LINE__);
  }
  return rc;
}

// Switches a session to another node or userid. The old names, password and settings are saved
// first and put back if the new sign-on fails.
int scNewLogon(Sess* s) {
  if (!sessTestFuncMap(s, FUNC_USERID_SIGNON)) return RC_DOWNLEVEL_SERVER;
  int ct = 0;
  int rc = optGetClientType(s->options, &ct);
  if (rc != RC_OK) return rc;
  optStruct* o = s->options;
  qsChar oldNode[LOGIN_NAME_CHARS], oldUserid[LOGIN_NAME_CHARS];
  copyName(oldNode, o->v.nodename);
  copyName(oldUserid, s->userid);
  char oldPassword[SESS_PASSWORD_LEN + 1] = {};
  std::memcpy(oldPassword, s->password, SESS_PASSWORD_LEN);
  const int32_t oldAccess = o->v.passwordaccess, oldVirtual = o->virtualNodeName;
  pswdObject* const oldObject = s->passwordObject;
  host::Secure<sessLoginRequest> request;  // holds the password on its way
  if (!request) return RC_NO_MEMORY;
  sessLoginRequest& r = *request;
  copyName(r.nodeName, oldNode);
  copyName(r.userid, oldUserid);
  if (ct == 2 && empty(r.userid)) copyName(r.userid, oldNode);
  r.useridFlag = 1;
  rc = sessLogin(s, LOGIN_CREDENTIALS_GUI, &r);
  if (rc != RC_OK || empty(r.nodeName)) {
    wipe(&r, sizeof r);
    wipe(oldPassword, sizeof oldPassword);
    return rc != RC_OK ? rc : static_cast<int>(RC_OPT_INVALID_NODENAME);
  }
  // The working connection is given up only after new names have been entered, so a cancelled
  // dialog leaves it as it was. A sign-on that fails later restores the names but not this
  // connection.
  scCloseSession(s);
  sessSetPassword(s, r.password);
  const std::u16string node = cuAsciiUpperCopy(r.nodeName);
  copyName(o->v.nodename, node.c_str());
  sessSetString(s, sessAttrId::userid, empty(r.userid) ? node.c_str() : r.userid);
  if (o->v.passwordaccess == kPasswordAccessGenerate) sessCreatePasswordObject(s);
  if (node != std::u16string(oldNode)) o->virtualNodeName = 1;
  wipe(&r, sizeof r);
  rc = scSignOnWithPrompt(s);
  if (rc != RC_OK) {
    copyName(o->v.nodename, oldNode);
    sessSetString(s, sessAttrId::userid, oldUserid);
    sessSetPassword(s, oldPassword);
    o->v.passwordaccess = oldAccess;
    o->virtualNodeName = oldVirtual;
    s->passwordObject = oldObject;
  }
  wipe(oldPassword, sizeof oldPassword);
  return rc;
}

Sess* scNewObjectSetSession(Sess* s) {
  optStruct* o = s->options;
  const int32_t access = o->v.passwordaccess;
  // The new session is built from the same options object, so the setting is changed just for the
  // constructor call and put back before the result is even tested, also when creation fails.
  if (o->v.encryptkey != kEncryptKeySave) o->v.passwordaccess = kPasswordAccessPrompt;
  Sess* n = new_Session(o, 1);
  o->v.passwordaccess = access;
  if (n == nullptr) return nullptr;
  n->useridSignOnState = s->useridSignOnState;
  n->useridKind = s->useridKind;
  n->useridAuth = s->useridAuth;
  n->useridRequested = s->useridRequested;
  sessSetString(n, sessAttrId::userid, empty(s->userid) && !empty(o->v.nodename) ? o->v.nodename : s->userid);
  sessSetPassword(n, s->password);
  n->commMethod = COMM_METHOD_INPROCESS;
  // This mode keeps scSignOnWithPrompt from returning early for a local backup set, and lets it
  // finish without showing the connection information.
  n->sessMode = SESS_MODE_BACKUPSET;
  return n;
}

namespace {

// The names a sign-on failure is told with: the node, and the server as it
// identified itself, else the address that was contacted.
const qsChar* failedNode(Sess* s) {
  return s->nodeNamePtr != nullptr && s->nodeNamePtr[0] != 0 ? s->nodeNamePtr : s->options->v.nodename;
}
const qsChar* failedServer(Sess* s) {
  return s->serverName[0] != 0 ? s->serverName : s->options->v.tcpserveraddress;
}

// What a user is told when the driver gives up: the password the server
// did not accept, or a node it does not know.
void reportSignOnFailure(Sess* s, int rc) {
  // The two messages take their names in opposite order: server then node for a refused password,
  // node then server for an unknown node. scSignOnFailureMessage must keep the same order.
  if (rc == RC_AUTH_FAILURE)
    trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_PASSWORD_REFUSED, failedServer(s), failedNode(s));
  else if (rc == kResultNodeUnknown)
    trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_NODE_UNKNOWN, failedNode(s), failedServer(s));
}

}  // namespace

// Returns null for codes other than these two, and for a session without options, which the name
// helpers would dereference.
qsChar* scSignOnFailureMessage(Sess* s, int rc) {
  if (s == nullptr || s->options == nullptr) return nullptr;
  qsChar* text = nullptr;
  if (rc == RC_AUTH_FAILURE)
    nlMessageW(&text, MSG_PASSWORD_REFUSED, failedServer(s), failedNode(s));
  else if (rc == kResultNodeUnknown)
    nlMessageW(&text, MSG_NODE_UNKNOWN, failedNode(s), failedServer(s));
  return text;
}

// Drives a sign-on from start to finish: an uninitialised session is first given its names and
// start-up values, then OpenSess is tried until it succeeds, fails for good or has used
// SC_SIGNON_ATTEMPTS. A session initialised earlier goes straight to the attempts.
int scSignOnWithPrompt(Sess* s) {
  int ct = 0;
  int rc = optGetClientType(s->options, &ct);
  if (rc != RC_OK) return rc;
  optStruct* o = s->options;
  // The options' password on its way to the session, kept out of dumps.
  struct PasswordText {
    char text[SESS_PASSWORD_LEN + 1];
  };
  host::Secure<PasswordText> pwText;
  if (!pwText) return RC_NO_MEMORY;
  char (&pw)[SESS_PASSWORD_LEN + 1] = pwText->text;
  if (s->state == sUninit) {
    if (!(s->sessType == 7 && ct == 3)) toMb(pw, sizeof pw, o->v.password);
    if (!s->useridRequested || (ct == 0 && !empty(o->v.nodename) && s->childSession)) {
      host::Secure<sessLoginRequest> request;  // holds the password on its way
      if (!request) return RC_NO_MEMORY;
      sessLoginRequest& r = *request;
      copyName(r.nodeName, o->v.nodename);
      std::memcpy(r.password, pw, sizeof r.password);
      // With stored passwords the sign-on reads the password itself (and
      // asks with code 3 when none is stored): the log-on asks for none.
      // Nor does it in the snapshot-manager mode, whose secret is the
      // installation's.
      r.notGenerate =
          o->v.passwordaccess != kPasswordAccessGenerate && !optSnapshotManagerMode(o) ? 1 : 0;
      rc = sessLogin(s, LOGIN_LOGON, &r);
      if (rc != RC_OK) {
        wipe(&r, sizeof r);
        wipe(pw, sizeof pw);
        return rc;
      }
      std::memcpy(pw, r.password, sizeof pw);
      if (!empty(r.nodeName)) keepNodeName(o->v.nodename, r.nodeName);
      wipe(&r, sizeof r);
    }
    // A password already in the session wins over the one from the options or the log-on. With
    // passwordaccess generate it is not set here at all, since the stored one is read during the
    // sign-on.
    if (o->v.passwordaccess == kPasswordAccessPrompt && s->password[0] == 0 && pw[0] != 0) sessSetPassword(s, pw);
    sessFillSCBstartUp(s, o->v.tcpserveraddress, o->v.tcpport, o->v.nodename,
                       static_cast<uint16_t>(o->v.commmethod), o->v.largecommbuffers, o->v.language,
                       o->v.namedpipename);
    rc = sessInit(s);
    if (rc != RC_OK) {
      wipe(pw, sizeof pw);
      return rc;
    }
  }
  // A local backup set is read without a server, so there is nothing to sign on to.
  if (o->v.localbackupset && s->sessMode != SESS_MODE_BACKUPSET) {
    wipe(pw, sizeof pw);
    return RC_OK;
  }
  sessLoginNotice(s, SESS_NOTICE_CONNECTING);
  int firstRc = 0;
  for (int attempt = 1;; ++attempt) {
    bool retry = false;
    rc = OpenSess(s);
    // The first result is kept apart because later attempts overwrite rc. The LAN-free notice
    // after the loop depends on how the first connection went.
    if (attempt == 1) firstRc = rc;
    switch (rc) {
      case 52:
        if (ct != 3) {
          // Only a refusal of the password leads to another attempt. Any other result of the
          // change, success included, is the final one.
          rc = PasswordExpired(s);
          retry = rc == RC_AUTH_FAILURE;
        }
        break;
      case kResultNodeUnknown:
        if (s->sessType > 5) {
          host::Secure<sessLoginRequest> request;  // holds the password on its way
          if (!request) return RC_NO_MEMORY;
          sessLoginRequest& r = *request;
          copyName(r.nodeName, o->v.nodename);
          if (sessLogin(s, LOGIN_OPEN_REGISTRATION, &r) != 0) {
            copyName(o->v.nodename, r.nodeName);
            retry = true;
          }
          wipe(&r, sizeof r);
          break;
        }
        if (s->useridRequested && s->useridKind == 2) clearUserid(s);
        // State 5 means the server did not know the userid, so registering the node would not
        // help. Otherwise registration is offered if the server's regMethod is 1 and the client
        // type is not one of those excluded.
        if (s->useridSignOnState == 5) {
          rc = RC_SIGNON_USERID_UNKNOWN;
        } else if (s->regMethod == 1 && ct != 4 && ct != 6 && ct != 7 && ct != 12) {
          rc = scOpenRegistration(s);
        }
        break;
      case 61:
        if (s->useridRequested && sessTestFuncMap(s, FUNC_USERID_SIGNON) && s->useridSignOnState == 6) {
          rc = RC_SIGNON_USERID_REFUSED;
        }
        break;
      case 71:
        if (s->useridRequested) clearUserid(s);
        break;
      case RC_AUTH_FAILURE:
        // The refused password must go first, or the next attempt would send it again. With a
        // password object the session is opened once more right here and that result stands;
        // without one the loop tries again.
        sessClearPassword(s);
        sessLoginNotice(s, SESS_NOTICE_PASSWORD_REFUSED);
        if (s->passwordObject != nullptr) {
          if (ct == 4) pswdFWrite(PSWD_KIND_NODE, nullptr, nullptr, "", s->nodeNamePtr, s->serverName, s->passwordObject);
          rc = OpenSess(s);
          if (rc == 53 && s->useridRequested && s->useridKind == 2) clearUserid(s);
        } else {
          retry = true;
        }
        break;
      case RC_PSWD_NOT_FOUND:
        sessClearPassword(s);
        if (s->passwordObject != nullptr) {
          if (ct == 4) pswdFWrite(PSWD_KIND_NODE, nullptr, nullptr, "", s->nodeNamePtr, s->serverName, s->passwordObject);
          retry = true;
        } else {
          sessLoginNotice(s, SESS_NOTICE_NO_STORED_PASSWORD);
        }
        break;
      default:
        break;
    }
    TRACE(TR_TRUSTED, "Eff uid after disable = %d, rc=%d. \n", 0, rc);
    if (!retry || attempt >= SC_SIGNON_ATTEMPTS) break;
  }
  if (firstRc < 0 && s->sessMode == SESS_MODE_LANFREE) sessLoginNotice(s, SESS_NOTICE_LANFREE_FAILED);
  wipe(pw, sizeof pw);
  if (rc != RC_OK) {
    reportSignOnFailure(s, rc);
    if (s->state != sInit && s->state != sUninit) scCloseSession(s);
    return rc;
  }
  // Child sessions, backup set sessions and client type 3 skip the connection information, but
  // client type 5 gets it in any case. The callback's answer is not looked at, since the sign-on
  // has already succeeded.
  if ((s->childSession || s->sessMode == SESS_MODE_BACKUPSET || ct == 3) && ct != 5) return RC_OK;
  connectionInfo(s);
  return RC_OK;
}
