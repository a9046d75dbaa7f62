// The typed attribute accessors of the session record.
#include <cstring>

#include "comm/core/comm_obj.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "host/random_bytes.h"
#include "session/core/sess.h"
#include "session/signon/sc_auth.h"

using A = sessAttrId;

namespace {

// Only logs and returns, so each accessor still has to give its own fallback value or leave the
// record as it was. The line number comes from the caller and shows which accessor refused the id.
void badId(const char* family, sessAttrId id, unsigned line) {
  trLogPrintf(__FILE__, line, TR_SESSION, "Assertion failed: %s attribute id %u, file %s, line %u\n",
              family, static_cast<unsigned>(id), "session.cpp", line);
}

// A wide copy into a fixed field of `chars` characters, terminator included.
void copyFixed(qsChar* field, size_t chars, const qsChar* text) {
  size_t n = 0;
  // Testing n + 1 keeps the last place for the terminator, and longer text is cut without notice:
  // with chars 4, "ABCDE" is stored as "ABC". chars must be at least 1, because the terminator is
  // written even when nothing is copied.
  while (n + 1 < chars && text[n] != 0) {
    field[n] = text[n];
    ++n;
  }
  field[n] = 0;
}

bool wideEqual(const qsChar* a, const qsChar* b) {
  // Null counts as the empty string, so a name that was never set equals an empty one.
  if (a == nullptr) a = u"";
  if (b == nullptr) b = u"";
  while (*a != 0 && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of a; the strings are equal only if both
  // stand on their terminator. "AB" against "ABC" stops at 0 against 'C' and gives false.
  return *a == *b;
}

// A pool copy replaces *slot; out of memory keeps the old value.
void poolCopy(Sess* s, qsChar** slot, const qsChar* text) {
  // The replaced copy is not freed here; it stays in the session's pool until sessRelease destroys
  // the pool. Pointers handed out earlier by sessGetString therefore still point at the old text.
  qsChar* copy = mpStrDup(s->pool, text);
  if (copy != nullptr) *slot = copy;
}

// Works in place and changes only a to z; accented and other non-ASCII letters stay as they are,
// so the result does not depend on the locale.
void asciiUpper(qsChar* text) {
  for (; *text != 0; ++text)
    if (*text >= u'a' && *text <= u'z') *text = static_cast<qsChar>(*text - u'a' + u'A');
}

// Setting id 75: the as-node rule.
void setAsNode(Sess* s, const qsChar* name) {
  // The rule compares with the node name held at this moment and is not run again when the node
  // name changes later. new_Session sets the as-node before any node name, so there every
  // non-empty name is kept.
  const bool nodeUnset = s->nodeNamePtr == nullptr || s->nodeNamePtr[0] == 0;
  // With node name "ALPHA", the name "BETA" is stored and marked for checking, while "ALPHA" or an
  // empty name falls through and clears the as-node. The comparison is case-sensitive, so "alpha"
  // counts as another node.
  if (name[0] != 0 && (nodeUnset || !wideEqual(name, s->nodeNamePtr))) {
    copyFixed(s->asNode, SESS_NAME_CHARS, name);
    s->asNodeCheckPending = 1;
    return;
  }
  s->asNode[0] = 0;
  // Clearing the as-node normally leaves nothing to check, but a session that already acts as a
  // proxy keeps the check pending because its identity has changed.
  s->asNodeCheckPending = s->proxyActive == 1 ? 1 : 0;
}

}  // namespace

// The accessors take no lock; threads that share a session must serialise through sessLock. An
// unknown id yields 255, which a byte field can also hold, so the log entry is the only sure sign
// of a wrong id.
uint8_t sessGetUint8(const Sess* s, sessAttrId id) {
  switch (id) {
    case A::charSet: return s->charSet;
    case A::encryption: return s->encryption;
    case A::matchMethod: return s->matchMethod;
    case A::archDel: return s->archDel;
    case A::backDel: return s->backDel;
    case A::disasterBackDel: return s->disasterBackDel;
    case A::authentication: return s->authentication;
    case A::identifyVersion: return s->identifyVersion;
    case A::sessType: return s->sessType;
    case A::compression: return s->compression;
    case A::regMethod: return s->regMethod;
    case A::idType: return s->idType;
    case A::authEncrypted: return s->authEncrypted;
    case A::commFailed: return s->commFailed;
    case A::state: return static_cast<uint8_t>(s->state);
    case A::useridKind: return s->useridKind;
    case A::useridAuth: return s->useridAuth;
    case A::useridSignOnState: return s->useridSignOnState;
    // While the test flag is set, readers see 2 whatever the record holds. The stored value is not
    // changed, so it shows again once the flag is off, and code that reads the field directly
    // bypasses the override.
    case A::subfileBackup: return TF_DELTACOMPRESS.set ? 2 : s->subfileBackup;
    case A::sessMode: return static_cast<uint8_t>(s->sessMode);
    case A::autofsrename: return s->autofsrename;
    case A::protocol: return s->protocol;
    case A::poolBufferCount: return s->poolBufferCount;
    case A::cryptoKind: return s->cryptoKind;
    case A::agentCharSet: return s->agentCharSet;
    case A::agentVersion: return s->agentVersion;
    case A::downlevelKind: return s->downlevelKind;
    default:
      badId("byte", id, __LINE__);
      return 255;
  }
}

// Values are stored as given, without a range check; an id of another family is logged and changes
// nothing.
void sessSetUint8(Sess* s, sessAttrId id, uint8_t v) {
  switch (id) {
    case A::charSet: s->charSet = v; break;
    case A::encryption: s->encryption = v; break;
    case A::matchMethod: s->matchMethod = v; break;
    case A::archDel: s->archDel = v; break;
    case A::backDel: s->backDel = v; break;
    case A::disasterBackDel: s->disasterBackDel = v; break;
    case A::authentication: s->authentication = v; break;
    case A::identifyVersion: s->identifyVersion = v; break;
    case A::sessType: s->sessType = v; break;
    case A::compression: s->compression = v; break;
    case A::regMethod: s->regMethod = v; break;
    case A::idType: s->idType = v; break;
    case A::authEncrypted: s->authEncrypted = v; break;
    case A::commFailed: s->commFailed = v; break;
    // No check is made that the session may move from its present state to v; the caller must know
    // that the step is valid. sessRelease reads this state to decide whether the connection still
    // has to be aborted.
    case A::state: s->state = v; break;
    case A::useridKind: s->useridKind = v; break;
    case A::useridAuth: s->useridAuth = v; break;
    case A::useridSignOnState: s->useridSignOnState = v; break;
    case A::subfileBackup: s->subfileBackup = v; break;
    case A::sessMode: s->sessMode = v; break;
    case A::autofsrename: s->autofsrename = v; break;
    case A::protocol: s->protocol = v; break;
    case A::poolBufferCount: s->poolBufferCount = v; break;
    case A::cryptoKind: s->cryptoKind = v; break;
    case A::agentCharSet: s->agentCharSet = v; break;
    case A::agentVersion: s->agentVersion = v; break;
    case A::downlevelKind: s->downlevelKind = v; break;
    default: badId("byte", id, __LINE__); break;
  }
}

uint16_t sessGetUint16(const Sess* s, sessAttrId id) {
  switch (id) {
    case A::txnGroupLimit: return s->txnGroupLimit;
    case A::commMethod: return s->commMethod;
    case A::useridAuths: return s->useridAuths;
    case A::serverAffinityID: return s->serverAffinityID;
    case A::maxNumMP: return s->maxNumMP;
    case A::proxyAffinityID: return s->proxyAffinityID;
    default:
      badId("16-bit", id, __LINE__);
      // As with the byte family, the fallback is the largest value of the type and cannot be told
      // from a field that really holds 65535.
      return 0xFFFF;
  }
}

void sessSetUint16(Sess* s, sessAttrId id, uint16_t v) {
  switch (id) {
    case A::txnGroupLimit: s->txnGroupLimit = v; break;
    // Replaces the method unconditionally, whereas sessFillSCBstartUp leaves an in-process
    // session's method alone.
    case A::commMethod: s->commMethod = v; break;
    case A::useridAuths: s->useridAuths = v; break;
    case A::serverAffinityID: s->serverAffinityID = v; break;
    case A::maxNumMP: s->maxNumMP = v; break;
    case A::proxyAffinityID: s->proxyAffinityID = v; break;
    default: badId("16-bit", id, __LINE__); break;
  }
}

// The fields are handed out as unsigned bit patterns: a stored -1 reads as 0xFFFFFFFF.
uint32_t sessGetUint32(const Sess* s, sessAttrId id) {
  switch (id) {
    case A::pswdFromStore: return static_cast<uint32_t>(s->pswdFromStore);
    case A::pswdAccessKind: return static_cast<uint32_t>(s->pswdAccessKind);
    case A::largeBuffers: return static_cast<uint32_t>(s->largeBuffers);
    case A::nqrActive: return static_cast<uint32_t>(s->nqrActive);
    case A::resultCode19: return static_cast<uint32_t>(s->resultCode19);
    case A::useridRequested: return static_cast<uint32_t>(s->useridRequested);
    case A::childSession: return static_cast<uint32_t>(s->childSession);
    case A::pooledBuffers: return static_cast<uint32_t>(s->pooledBuffers);
    case A::authOff: return static_cast<uint32_t>(s->authOff);
    case A::recvIntoCaller: return static_cast<uint32_t>(s->recvIntoCaller);
    case A::asNodeCheckPending: return static_cast<uint32_t>(s->asNodeCheckPending);
    case A::proxyActive: return static_cast<uint32_t>(s->proxyActive);
    case A::lanFreeFailedLogged: return static_cast<uint32_t>(s->lanFreeFailedLogged);
    case A::nimbraClient: return static_cast<uint32_t>(s->nimbraClient);
    default:
      badId("32-bit", id, __LINE__);
      // Zero reads like a switched-off flag, so a wrong id passes quietly through callers that
      // only test for non-zero.
      return 0;
  }
}

void sessSetUint32(Sess* s, sessAttrId id, uint32_t u) {
  // Converts back to the signed form of the fields, so 0xFFFFFFFF is stored as -1 and a value
  // survives a get followed by a set.
  const auto v = static_cast<int32_t>(u);
  switch (id) {
    case A::pswdFromStore: s->pswdFromStore = v; break;
    case A::largeBuffers: s->largeBuffers = v; break;
    case A::nqrActive: s->nqrActive = v; break;
    case A::resultCode19: s->resultCode19 = v; break;
    case A::useridRequested: s->useridRequested = v; break;
    case A::childSession: s->childSession = v; break;
    // sessGetBuffer and sessReturnBuffer both choose the buffer's source by this flag. Change it
    // only while no buffer is out, or a buffer goes back by a different route from the one it came
    // by.
    case A::pooledBuffers: s->pooledBuffers = v; break;
    case A::authOff: s->authOff = v; break;
    case A::recvIntoCaller: s->recvIntoCaller = v; break;
    case A::asNodeCheckPending: s->asNodeCheckPending = v; break;
    // The value 1 also makes sessGetString answer node and fromNode with the as-node, so the
    // as-node should be in place first.
    case A::proxyActive: s->proxyActive = v; break;
    case A::lanFreeFailedLogged: s->lanFreeFailedLogged = v; break;
    case A::nimbraClient: s->nimbraClient = v; break;
    // The access kind is fixed together with the password object in sessCreatePasswordObject,
    // which picks the getPassword callback by it; setting it alone would make the two disagree.
    default: badId("32-bit", id, __LINE__); break;  // pswdAccessKind is read only
  }
}

int32_t sessGetInt(const Sess* s, sessAttrId id) {
  switch (id) {
    case A::commTimeout: return s->commTimeout;
    case A::reopenCount: return s->reopenCount;
    case A::agentPort: return s->agentPort;
    default:
      badId("signed", id, __LINE__);
      return -1;
  }
}

void sessSetInt(Sess* s, sessAttrId id, int32_t v) {
  switch (id) {
    case A::commTimeout: s->commTimeout = v; break;
    case A::reopenCount: s->reopenCount = v; break;
    case A::agentPort: s->agentPort = v; break;
    default: badId("signed", id, __LINE__); break;
  }
}

void sessGetDate(const Sess* s, sessAttrId id, qsDate* out) {
  switch (id) {
    case A::serverDateTime: *out = s->serverDateTime; break;
    case A::lastAccess: *out = s->lastAccess; break;
    case A::agentDateTime: *out = s->agentDateTime; break;
    default:
      badId("date", id, __LINE__);
      // Clears the result so that a caller that ignores the log does not go on with uninitialised
      // data.
      std::memset(out, 0, sizeof *out);
      break;
  }
}

void sessSetDate(Sess* s, sessAttrId id, const qsDate* v) {
  switch (id) {
    case A::serverDateTime: s->serverDateTime = *v; break;
    case A::lastAccess: s->lastAccess = *v; break;
    case A::agentDateTime: s->agentDateTime = *v; break;
    default: badId("date", id, __LINE__); break;
  }
}

// Returns a pointer into the record or its pool, not a copy: the caller must not free it or use it
// after the session is released. Text in a fixed field changes under the pointer at the next set.
qsChar* sessGetString(const Sess* cs, sessAttrId id) {
  Sess* s = const_cast<Sess*>(cs);
  switch (id) {
    // An active proxy appears under the as-node's name here and in fromNode; the id nodeName gives
    // the session's own name in either case. That pointer may be null before a name is set.
    case A::node: return s->proxyActive == 1 ? s->asNode : s->nodeNamePtr;
    case A::language: return s->languagePtr;
    case A::platform: return s->platformPtr;
    case A::owner: return s->owner;
    case A::commAddress: return s->commAddressPtr;
    case A::serverType: return s->serverType;
    case A::serverName: return s->serverName;
    case A::serverPlatform: return s->serverPlatform;
    case A::fromNode: return s->proxyActive == 1 ? s->asNode : s->fromNode;
    case A::fromOwner: return s->fromOwner;
    // The function maps are bytes, cast only to fit the return type. Read exactly
    // SESS_FUNC_MAP_LEN bytes and do not treat them as terminated text.
    case A::clientFuncMap: return reinterpret_cast<qsChar*>(s->clientFuncMap);
    case A::serverFuncMap: return reinterpret_cast<qsChar*>(s->serverFuncMap);
    case A::userid: return s->userid;
    case A::asNode: return s->asNode;
    case A::nodeName: return s->nodeNamePtr;
    case A::agentAddress: return s->agentAddress;
    case A::agentName: return s->agentName;
    case A::agentType: return s->agentType;
    case A::genKeyPassword: return s->genKeyPassword;
    default:
      badId("string", id, __LINE__);
      return nullptr;
  }
}

void sessSetString(Sess* s, sessAttrId id, const qsChar* v) {
  // Null means "leave as it is", which lets callers pass on optional values unchecked; to empty a
  // field, pass an empty string.
  if (v == nullptr) return;
  switch (id) {
    case A::node:
    case A::nodeName:
      // Setting node also resets fromNode, while nodeName leaves it alone. To have them differ,
      // set node first and fromNode afterwards. fromNode is cut to its field, but the pool copy
      // keeps the full name.
      if (id == A::node) copyFixed(s->fromNode, SESS_NAME_CHARS, v);
      poolCopy(s, &s->nodeNamePtr, v);
      break;
    case A::language: poolCopy(s, &s->languagePtr, v); break;
    case A::platform: poolCopy(s, &s->platformPtr, v); break;
    case A::owner:
      // The owner is also the default for fromOwner, so a different fromOwner has to be set after
      // this one.
      copyFixed(s->fromOwner, SESS_NAME_CHARS, v);
      copyFixed(s->owner, SESS_NAME_CHARS, v);
      break;
    case A::commAddress: poolCopy(s, &s->commAddressPtr, v); break;
    case A::serverType: copyFixed(s->serverType, SESS_SERVER_TYPE_CHARS, v); break;
    case A::serverName: copyFixed(s->serverName, SESS_NAME_CHARS, v); break;
    case A::serverPlatform: copyFixed(s->serverPlatform, SESS_SERVER_PLATFORM_CHARS, v); break;
    case A::fromNode: copyFixed(s->fromNode, SESS_NAME_CHARS, v); break;
    case A::fromOwner: copyFixed(s->fromOwner, SESS_NAME_CHARS, v); break;
    // Copies a fixed number of bytes, zeros included, so v must point to at least
    // SESS_FUNC_MAP_LEN readable bytes whatever its type suggests.
    case A::clientFuncMap: std::memcpy(s->clientFuncMap, v, SESS_FUNC_MAP_LEN); break;
    case A::serverFuncMap: std::memcpy(s->serverFuncMap, v, SESS_FUNC_MAP_LEN); break;
    case A::userid:
      copyFixed(s->userid, SESS_NAME_CHARS, v);
      // Folded in the record after the copy, so the caller's text stays untouched: "admin" is kept
      // as "ADMIN".
      asciiUpper(s->userid);
      break;
    case A::asNode: setAsNode(s, v); break;
    case A::agentAddress: copyFixed(s->agentAddress, SESS_NAME_CHARS, v); break;
    case A::agentName: copyFixed(s->agentName, SESS_NAME_CHARS, v); break;
    case A::agentType: copyFixed(s->agentType, SESS_NAME_CHARS, v); break;
    case A::genKeyPassword: copyFixed(s->genKeyPassword, SESS_NAME_CHARS, v); break;
    default: badId("string", id, __LINE__); break;
  }
}

void sessGetServerLevel(const Sess* s, uint16_t* version, uint16_t* release, uint16_t* level,
                        uint16_t* subLevel) {
  *version = s->serverLevel[0];
  *release = s->serverLevel[1];
  *level = s->serverLevel[2];
  *subLevel = s->serverLevel[3];
}

void sessSetServerLevel(Sess* s, uint16_t version, uint16_t release, uint16_t level,
                        uint16_t subLevel) {
  // The order of the four parts in the array is shared with sessGetServerLevel; change both
  // together.
  s->serverLevel[0] = version;
  s->serverLevel[1] = release;
  s->serverLevel[2] = level;
  s->serverLevel[3] = subLevel;
}

void sessGetAgentLevel(const Sess* s, uint16_t* version, uint16_t* release, uint16_t* level,
                       uint16_t* subLevel) {
  *version = s->agentLevel[0];
  *release = s->agentLevel[1];
  *level = s->agentLevel[2];
  *subLevel = s->agentLevel[3];
}

void sessSetAgentLevel(Sess* s, uint16_t version, uint16_t release, uint16_t level,
                       uint16_t subLevel) {
  s->agentLevel[0] = version;
  s->agentLevel[1] = release;
  s->agentLevel[2] = level;
  s->agentLevel[3] = subLevel;
}

// Takes over the server's sign-on answer in one go. subfileBackup, autofsrename, maxNumMP and
// protocol are not part of it and keep their earlier values, such as the 999 that new_Session puts
// in maxNumMP.
void sessSetSignOnResp(Sess* s, uint8_t regMethod, uint8_t compression, uint8_t encryption,
                       uint8_t archDel, uint8_t backDel, uint8_t disasterBackDel,
                       uint8_t authentication, uint16_t txnGroupLimit) {
  s->regMethod = regMethod;
  s->compression = compression;
  s->encryption = encryption;
  s->archDel = archDel;
  s->backDel = backDel;
  s->disasterBackDel = disasterBackDel;
  s->authentication = authentication;
  s->txnGroupLimit = txnGroupLimit;
}

// Overwrites the limits and permissions stored by sessSetSignOnResp, so it has to come after that
// call to take effect. regMethod and authentication stay as the sign-on left them.
void sessSetProxyResp(Sess* s, uint8_t compression, uint8_t encryption, uint8_t archDel,
                      uint8_t backDel, uint8_t disasterBackDel, uint16_t txnGroupLimit,
                      uint8_t subfileBackup, uint8_t autofsrename, uint16_t maxNumMP,
                      uint8_t protocol) {
  s->compression = compression;
  s->encryption = encryption;
  s->archDel = archDel;
  s->backDel = backDel;
  s->disasterBackDel = disasterBackDel;
  s->txnGroupLimit = txnGroupLimit;
  s->subfileBackup = subfileBackup;
  s->autofsrename = autofsrename;
  s->maxNumMP = maxNumMP;
  s->protocol = protocol;
}

// Sets subfileBackup too, so a caller that wants to change only the timeout should use sessSetInt.
void sessSetCommTimeout(Sess* s, int32_t seconds, uint8_t subfileBackup) {
  s->commTimeout = seconds;
  s->subfileBackup = subfileBackup;
}

void sessSetEventVector(Sess* s, const uint8_t* bytes, size_t size) {
  // Cleared before the check, so a vector of the wrong size leaves every event disabled instead of
  // keeping the old choice. For the same reason bytes must not point at the session's own vector.
  std::memset(s->eventVector, 0, sizeof s->eventVector);
  if (size == SESS_EVENT_VECTOR_LEN && bytes != nullptr) {
    std::memcpy(s->eventVector, bytes, SESS_EVENT_VECTOR_LEN);
    return;
  }
  TRACE(TR_SESSION, "Unable to set event vector, vector size %d does not agree with passed size %d\n",
        static_cast<int>(SESS_EVENT_VECTOR_LEN), static_cast<int>(size));
}

// One bit for each message from 14000 to 14999, highest bit first. Message 14010 gives d = 10,
// hence byte 1 and mask 0x80 >> 2 = 0x20; 14999 gives byte 124 and mask 0x01. The range check
// keeps the index inside those 125 bytes, and numbers outside it count as disabled.
int sessIsEventEnabled(const Sess* s, int msgNum) {
  if (msgNum < 14000 || msgNum > 14999) return 0;
  const int d = msgNum - 14000;
  return (s->eventVector[d / 8] & (0x80 >> (d % 8))) != 0 ? 1 : 0;
}

void sessSetPassword(Sess* s, const char* text) {
  if (text == nullptr) return;
  // Clearing the whole field first leaves no tail of a longer earlier password behind a shorter
  // one. text must therefore not point into this field.
  std::memset(s->password, 0, sizeof s->password);
  // Bounds both the read and the copy: anything past SESS_PASSWORD_LEN characters is dropped
  // without notice.
  const size_t n = strnlen(text, SESS_PASSWORD_LEN);
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    // Only ASCII letters are folded, so "Secret1" is kept as "SECRET1"; other bytes pass
    // unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    s->password[i] = c;
  }
}

// The pointer leads into the record itself, so a later sessSetPassword or sessClearPassword
// changes what it shows.
const char* sessGetPassword(const Sess* s) { return s->password; }

void sessClearPassword(Sess* s) {
  // Writing through volatile keeps the compiler from dropping the zeroing as dead stores, which
  // matters because sessRelease frees the record soon afterwards.
  volatile char* p = s->password;
  for (size_t i = 0; i < sizeof s->password; ++i) p[i] = 0;
  // The key kept for the password goes with it, and the from-store mark is reset because it
  // described the password just wiped.
  scForgetPasswordKey(s);
  s->pswdFromStore = 0;
}

// Any other selector is logged and gives 0.
uint16_t sessGetMatchChar(const Sess* s, int which) {
  if (which == 1) return s->anyMatchChar;
  if (which == 2) return s->exactMatchChar;
  trLogPrintf(__FILE__, __LINE__, TR_SESSION, "Assertion failed: match character %d, file %s\n",
              which, "session.cpp");
  return 0;
}

// Without a communication object the result is 0 and buffer is not written, so preset it before
// the call.
int sessGetCommValue(Sess* s, int kind, void* buffer) {
  return s->commObj != nullptr ? commGetValue(s->commObj, kind, buffer) : 0;
}

// Aborts the connection only: the session state is not set here, and the record, its buffers and
// its table entry remain until sessRelease.
int sessForceShutdown(Sess* s) { return s->commObj != nullptr ? commAbort(s->commObj) : 0; }

// Taken from the options once in new_Session; none of the setters here changes it.
int32_t sessGetClientType(const Sess* s) { return s->clientType; }
