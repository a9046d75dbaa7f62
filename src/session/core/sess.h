// Sess: the session record of one conversation with a server, a storage
// agent or the embedded virtual server over one communication object.
//
// A session owns its memory pool (everything it allocates comes from it), a
// 1 MB send buffer, its communication object, a recursive lock, the
// identity it signs on with, every value negotiated at sign-on, a cache of
// event verbs and a five-state machine (sUninit, sInit, sOpened, sSignedOn,
// sTRANSERR) that decides which operations are allowed.
//
// Other modules read and write session values only through the typed
// attribute accessors below, addressed by the one-byte ids of sessAttrId;
// the ids are an interface between subsystems and never change.
//
// Concurrency: a session shared between threads is used under sessLock
// (GETLOCK around each verb exchange or sequence that must not interleave).
// The record has no other locking; attribute accessors are plain reads and
// writes. The process-wide session table has its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

class Crypto;
struct CommObj;
struct optStruct;
struct pkMutex;
struct pswdObject;
struct qsLinkedList;
struct qsDurationTimer;
struct PolicySetObj;  // the node's active policy set (options layer)
struct Sess;

// ---- Attribute ids -----------------------------------------------------------
// Scoped (sessAttrId::charSet) so that the members' common names stay out
// of every including file.

enum class sessAttrId : uint8_t {
  node = 5,                  // string: the as-node while proxyActive, else the node name
  language = 6,              // string
  platform = 7,              // string: client platform name
  owner = 8,                 // string: setting it also sets fromOwner
  commAddress = 9,           // string: server address, pipe name or computer name
  charSet = 10,              // byte: 21 ASCII, 22 EBCDIC
  encryption = 11,           // byte
  matchMethod = 12,          // byte
  archDel = 13,              // byte
  backDel = 14,              // byte
  disasterBackDel = 15,      // byte
  authentication = 16,       // byte
  pswdFromStore = 17,        // 32-bit
  identifyVersion = 18,      // byte
  sessType = 19,             // byte; initially 4
  compression = 20,          // byte
  regMethod = 21,            // byte
  idType = 22,               // byte; initially 2
  authEncrypted = 23,        // byte
  pswdAccessKind = 24,       // 32-bit, read only
  txnGroupLimit = 25,        // 16-bit
  commMethod = 26,           // 16-bit
  serverDateTime = 27,       // date
  lastAccess = 30,           // date
  commFailed = 31,           // byte
  state = 32,                // byte (the setter stores the whole word)
  serverType = 33,           // string, 32 characters at most
  serverName = 34,           // string, 64 characters at most
  serverPlatform = 35,       // string, 16 characters at most
  fromNode = 38,             // string; reads as the as-node while proxyActive
  fromOwner = 39,            // string
  largeBuffers = 40,         // 32-bit
  clientFuncMap = 41,        // string family: address of the 16-byte map
  commTimeout = 42,          // signed
  nqrActive = 43,            // 32-bit
  resultCode19 = 45,         // 32-bit
  reopenCount = 46,          // signed
  serverFuncMap = 48,        // string family: address of the 16-byte map
  useridAuths = 49,          // 16-bit
  useridKind = 53,           // byte; initially 1
  useridAuth = 54,           // byte
  useridRequested = 55,      // 32-bit
  useridSignOnState = 56,    // byte; initially 1
  userid = 57,               // string (upper-cased)
  childSession = 58,         // 32-bit
  serverAffinityID = 59,     // 16-bit
  subfileBackup = 60,        // byte; reads 2 while the test flag DELTACOMPRESS is set
  sessMode = 61,             // byte (the setter stores the whole word)
  autofsrename = 62,         // byte; initially 2
  protocol = 64,             // byte: the CRC mode
  maxNumMP = 65,             // 16-bit
  pooledBuffers = 66,        // 32-bit
  authOff = 67,              // 32-bit
  recvIntoCaller = 68,       // 32-bit
  poolBufferCount = 72,      // byte
  asNodeCheckPending = 73,   // 32-bit
  proxyActive = 74,          // 32-bit
  asNode = 75,               // string: setting it follows the as-node rule
  nodeName = 76,             // string: the authorising node name
  agentAddress = 77,         // string
  agentPort = 78,            // signed
  cryptoKind = 79,           // byte: 1 DES-56, 2 AES-128
  agentCharSet = 81,         // byte
  agentDateTime = 82,        // date
  agentVersion = 83,         // byte
  agentName = 84,            // string
  agentType = 85,            // string
  downlevelKind = 86,        // byte
  proxyAffinityID = 87,      // 16-bit
  lanFreeFailedLogged = 88,  // 32-bit
  nimbraClient = 92,         // 32-bit
  genKeyPassword = 93,       // string
};

// States; the names are traced and logged as written.
enum : int32_t {
  sUninit = 0,
  sInit = 1,
  sOpened = 2,
  sSignedOn = 3,
  sTRANSERR = 4,
};
const char* sessStateName(int32_t st);

// sessLock actions.
enum : int {
  TRYLOCK = 0,
  GETLOCK = 1,
  HAVELOCK = 2,
  FREELOCK = 3,
};

// sessMode values.
enum : int32_t {
  SESS_MODE_DIRECT = 0,
  SESS_MODE_LANFREE = 1,
  SESS_MODE_BACKUPSET = 2,
  SESS_MODE_AGENT = 3,
};

// Character sets of charSet.
enum : uint8_t {
  CS_ASCII = 21,
  EBCDIC = 22,
};

constexpr size_t SESS_FUNC_MAP_LEN = 16;
constexpr size_t SESS_EVENT_VECTOR_LEN = 125;
constexpr size_t SESS_TABLE_SLOTS = 32768;
constexpr int32_t SESS_DEFAULT_THRESHOLD = 5;
constexpr size_t SESS_PASSWORD_LEN = 64;  // bytes, and a terminator
constexpr size_t SESS_SESSION_KEY_LEN = 16;

// Capacities of the fixed wide fields, terminator included.
constexpr size_t SESS_NAME_CHARS = 65;
constexpr size_t SESS_SERVER_TYPE_CHARS = 33;
constexpr size_t SESS_SERVER_PLATFORM_CHARS = 17;

// ---- The record ---------------------------------------------------------------

using sessHookFn = int (*)(Sess* sess);

struct Sess {
  // Control and callbacks.
  int32_t useCount;
  sessHookFn reconnectHook;
  sessHookFn getPassword;
  sessHookFn prompt;
  int (*pswdEncrypt)(Sess* sess, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
  int (*pswdDecrypt)(Sess* sess, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
  sessHookFn expiredPassword;
  sessHookFn signOnSequence;
  void* reservedCallback;
  int32_t constructed;
  int pool;
  uint32_t loginContext;
  pkMutex* lock;
  qsChar* nodeNamePtr;
  qsChar* platformPtr;
  qsChar* languagePtr;
  qsChar* commAddressPtr;
  pswdObject* passwordObject;
  uint8_t* sendBuffer;
  CommObj* commObj;

  // Identity.
  qsChar serverName[SESS_NAME_CHARS];
  qsChar serverType[SESS_SERVER_TYPE_CHARS];
  qsChar serverPlatform[SESS_SERVER_PLATFORM_CHARS];
  qsChar fromNode[SESS_NAME_CHARS];
  qsChar fromOwner[SESS_NAME_CHARS];
  qsChar owner[SESS_NAME_CHARS];
  qsChar asNode[SESS_NAME_CHARS];
  int32_t useridRequested;
  uint8_t useridSignOnState;
  uint8_t useridKind;
  uint8_t useridAuth;
  int32_t authOff;
  qsChar userid[SESS_NAME_CHARS];
  uint8_t idType;
  uint8_t sessType;
  uint16_t commMethod;
  uint8_t matchMethod;
  uint16_t anyMatchChar;
  uint16_t exactMatchChar;
  int32_t pswdAccessKind;
  int32_t pswdFromStore;
  char password[SESS_PASSWORD_LEN + 1];
  uint8_t clientFuncMap[SESS_FUNC_MAP_LEN];
  int32_t tlsFlag;
  qsDate serverDateTime;
  uint16_t serverLevel[4];  // version, release, level, sub-level
  uint16_t serverAffinityID;
  uint8_t serverFuncMap[SESS_FUNC_MAP_LEN];

  // Sign-on results.
  uint8_t regMethod;
  uint8_t compression;
  uint8_t subfileBackup;
  uint8_t encryption;
  uint8_t archDel;
  uint8_t backDel;
  uint8_t disasterBackDel;
  uint8_t authentication;
  uint8_t protocol;
  uint16_t txnGroupLimit;
  uint16_t maxNumMP;
  uint16_t useridAuths;
  uint8_t eventVector[SESS_EVENT_VECTOR_LEN];
  uint8_t autofsrename;
  int32_t commTimeout;
  qsDate lastAccess;
  int32_t largeBuffers;
  uint8_t authEncrypted;
  uint8_t cryptoKind;
  uint8_t identifyVersion;
  uint8_t charSet;
  uint8_t sessionKey[SESS_SESSION_KEY_LEN];
  // The key the password cipher made from the password last, kept with the
  // password text, the cipher's kind and the character set it was made with
  // (pswdKeyOf "" when none is kept), and the cipher itself (null until the
  // first use): wiped and let go with the password.
  Crypto* pswdCrypto;
  uint8_t pswdKey[SESS_SESSION_KEY_LEN];
  char pswdKeyOf[SESS_PASSWORD_LEN + 1];
  uint8_t pswdKeyKind;
  uint8_t pswdKeyCharSet;

  // Exchange state.
  int32_t state;
  uint8_t commFailed;
  qsLinkedList* eventCache;
  int32_t resultCode19;
  int32_t reopenCount;
  int32_t recvIntoCaller;

  // Context.
  PolicySetObj* policySet;
  optStruct* options;
  optStruct* asNodeOptions;
  int32_t clientType;
  qsChar agentAddress[SESS_NAME_CHARS];
  int32_t agentPort;
  int32_t childSession;
  uint32_t crcVerbCount;
  qsDurationTimer* crcTimer;
  int32_t sessMode;
  int32_t lanFreeFailedLogged;
  int32_t pooledBuffers;
  int32_t persistentConnection;
  uint8_t poolBufferCount;
  int32_t shmPoolFlag;
  uint8_t* heldBuffer;
  int32_t optionsDumpPending;
  int32_t serverSession;
  int32_t nqrActive;
  int32_t proxyActive;
  int32_t asNodeCheckPending;
  uint16_t proxyAffinityID;
  qsChar agentName[SESS_NAME_CHARS];
  qsChar agentType[SESS_NAME_CHARS];
  uint8_t agentVersion;
  uint8_t agentCharSet;
  qsDate agentDateTime;
  uint16_t agentLevel[4];
  uint8_t agentFuncMap[SESS_FUNC_MAP_LEN];
  uint8_t downlevelKind;
  qsChar genKeyPassword[SESS_NAME_CHARS];
  int32_t nimbraClient;
  const qsChar* vsModeName;  // in-process mode named for the next open
  // Set to 1 by the local snapshot policy once it has reconciled its
  // backups with the server on this session (0 when the session is made).
  int32_t reconcileDone;
};

// A copy of a session's sign-on identity, used to open further sessions of
// that identity. Made by sessGetSignOnInfo in memory no core dump holds,
// wiped and freed by its caller with sessFreeSignOnInfo.
struct SessSignOnInfo {
  int32_t useridRequested;
  uint8_t useridKind;
  uint8_t useridAuth;
  int32_t authOff;
  uint16_t serverAffinityID;
  int32_t sessMode;
  PolicySetObj* policySet;  // shared with the source session
  qsChar userid[SESS_NAME_CHARS];
  char password[SESS_PASSWORD_LEN + 1];
  qsChar asNode[SESS_NAME_CHARS];
  int32_t proxyActive;
  uint16_t proxyAffinityID;
  qsChar genKeyPassword[SESS_NAME_CHARS];
};

// ---- Life cycle, table, lock ----------------------------------------------------

// A constructed session over the option block (which must outlive it);
// serverSession 1 counts it in the server-session count. Null when any part
// of the construction fails (nothing is left allocated) or the table of
// 32,768 sessions is full.
Sess* new_Session(optStruct* options, int serverSession);
// Takes one use; at zero destroys the session (close, terminate, lock,
// policy set, pool), frees it and sets *sess to null. Null: 0. Always 0.
int sessRelease(Sess** sess);
// One more use of a live session: 0; -1 when the session is not in the
// table.
int sessRequestToShare(Sess* sess);
// TRYLOCK: 0 acquired, 932 busy; GETLOCK: waits, 0; HAVELOCK: 1 when the
// calling thread owns the lock, else 0; FREELOCK: releases one level, 0.
// Another action: -1.
int sessLock(Sess* sess, int action);

// The session table: clear it and create its mutex / destroy the mutex.
void sessTableInit();
void sessTableTerm();
int32_t sessGetServerSessionCount();
int32_t sessGetSessionThreshold();
void sessSetSessionThreshold(int32_t n);

// ---- Attributes -------------------------------------------------------------------
// An id outside the family is reported (assertion trace) and answers the
// family's error value: 255 bytes, 0xFFFF 16-bit, 0 32-bit, -1 signed, null
// strings, an all-zero date.

uint8_t sessGetUint8(const Sess* sess, sessAttrId id);
void sessSetUint8(Sess* sess, sessAttrId id, uint8_t value);
uint16_t sessGetUint16(const Sess* sess, sessAttrId id);
void sessSetUint16(Sess* sess, sessAttrId id, uint16_t value);
uint32_t sessGetUint32(const Sess* sess, sessAttrId id);
void sessSetUint32(Sess* sess, sessAttrId id, uint32_t value);
int32_t sessGetInt(const Sess* sess, sessAttrId id);
void sessSetInt(Sess* sess, sessAttrId id, int32_t value);
void sessGetDate(const Sess* sess, sessAttrId id, qsDate* out);
void sessSetDate(Sess* sess, sessAttrId id, const qsDate* value);
// The session's own copy (ids 41 and 48: the 16-byte map). Setting copies
// the caller's text (null ignored); the fixed fields take at most their
// capacity less one character (the parsers check capacities first). Ids
// 41 and 48 copy 16 bytes.
qsChar* sessGetString(const Sess* sess, sessAttrId id);
void sessSetString(Sess* sess, sessAttrId id, const qsChar* value);

void sessGetServerLevel(const Sess* sess, uint16_t* version, uint16_t* release, uint16_t* level,
                        uint16_t* subLevel);
void sessSetServerLevel(Sess* sess, uint16_t version, uint16_t release, uint16_t level,
                        uint16_t subLevel);
void sessGetAgentLevel(const Sess* sess, uint16_t* version, uint16_t* release, uint16_t* level,
                       uint16_t* subLevel);
void sessSetAgentLevel(Sess* sess, uint16_t version, uint16_t release, uint16_t level,
                       uint16_t subLevel);
void sessSetSignOnResp(Sess* sess, uint8_t regMethod, uint8_t compression, uint8_t encryption,
                       uint8_t archDel, uint8_t backDel, uint8_t disasterBackDel,
                       uint8_t authentication, uint16_t txnGroupLimit);
void sessSetProxyResp(Sess* sess, uint8_t compression, uint8_t encryption, uint8_t archDel,
                      uint8_t backDel, uint8_t disasterBackDel, uint16_t txnGroupLimit,
                      uint8_t subfileBackup, uint8_t autofsrename, uint16_t maxNumMP,
                      uint8_t protocol);
void sessSetCommTimeout(Sess* sess, int32_t seconds, uint8_t subfileBackup);
// Clears the 125-byte vector and copies it when size is 125.
void sessSetEventVector(Sess* sess, const uint8_t* bytes, size_t size);
// 1 when msgNum lies in 14000..14999 and its bit of the vector is set.
int sessIsEventEnabled(const Sess* sess, int msgNum);
// Copies at most 64 bytes, upper-cases the ASCII letters.
void sessSetPassword(Sess* sess, const char* text);
const char* sessGetPassword(const Sess* sess);
void sessClearPassword(Sess* sess);
// 1 the any-match character, 2 the exact-match character; else 0.
uint16_t sessGetMatchChar(const Sess* sess, int which);
// The communication object's value of that kind (COMM_ADDR_STRING, ...).
int sessGetCommValue(Sess* sess, int kind, void* buffer);
// Drops the connection at once.
int sessForceShutdown(Sess* sess);
int32_t sessGetClientType(const Sess* sess);

// The stored-password object for the option block's node (PASSWORDACCESS
// GENERATE). 0, or the failure's code.
int sessCreatePasswordObject(Sess* sess);

// ---- Sign-on identity -----------------------------------------------------------

SessSignOnInfo* sessGetSignOnInfo(const Sess* sess);
void sessSetSignOnInfo(Sess* sess, const SessSignOnInfo* info);
void sessWipeSignOnInfoPswds(SessSignOnInfo* info);
// Wipes and frees a copy of sessGetSignOnInfo (null accepted).
void sessFreeSignOnInfo(SessSignOnInfo* info);

// ---- Event cache, buffers, start-up values --------------------------------------

// Appends a copy of the verb (its length from its header) to the cache. 0,
// or 102.
int sessCacheEvent(Sess* sess, const uint8_t* verb);
// Sends every cached verb in order and empties the cache. 0.
int sessFlushEvent(Sess* sess);
// The buffer a builder fills: from the pool with pooled buffers, else the
// session's own. None: commFailed is set, the session closed, null.
uint8_t* sessGetBuffer(Sess* sess);
// Back to the pool when buffers are pooled (its result), else 0.
int sessReturnBuffer(Sess* sess, uint8_t* buffer);
// The start-up values from the options (address, port, node, method, large
// buffers, language, pipe name).
void sessFillSCBstartUp(Sess* sess, const qsChar* serverAddress, int32_t port,
                        const qsChar* nodeName, uint16_t method, int32_t largeBuffers,
                        const qsChar* language, const qsChar* pipeName);
// Traces the option block once per session (not for children).
void sessDumpOptionsOnce(Sess* sess, optStruct* options);

// ---- State machine ----------------------------------------------------------------

int sessInit(Sess* sess);
int sessOpen(Sess* sess);
int sessClose(Sess* sess);
int sessTerminate(Sess* sess);
