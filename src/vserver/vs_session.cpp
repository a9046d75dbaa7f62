/*
 * Keeps what the virtual server knows of one connected peer and moves whole verbs over the
 * inherited connection. The typed getters and setters switch on the attribute id to reach a
 * private field, and an id of another family ends in wrongId. sessRecvVerb reads a verb in steps
 * and checks its header before relying on the length; sessSendVerb checks the header again before
 * anything is written. holdVerb and holdFreshBuffer set the buffer object that a manager works on
 * and answers over. The destructor frees what the session owns and overwrites the password and the
 * session key.
 */
#include "vserver/vs_session.h"

#include <cstring>

#include "comm/core/comm_obj.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/random_bytes.h"
#include "session/core/func_map.h"

// The constructor copies this into ownFuncMap, so a manager that sets bits changes its own
// session's map and not this constant.
const uint8_t kVsOwnFuncMap[VS_FUNC_MAP_LEN] = {0xF7, 0x68, 0x10, 0x02, 0, 0, 0, 0,
                                                0,    0,    0,    0,    0, 0, 0, 0x02};

namespace {

// The string getter answers by reference, so its fallback must outlive the call; a function-local
// static does.
const DString& emptyString() {
  static const DString empty;
  return empty;
}

void wrongId(const char* accessor, vsAttr id) {
  TRLOG(TR_ERROR, "DccVirtualServerSession::%s: attribute %d is not of this kind\n", accessor,
        static_cast<int>(id));
}

// Overwrites the text of a string (both of its sides) before it is dropped.
void wipe(DString& s) {
  if (s.isEmpty()) return;
  {
    // The inner scope ends this writer before the second one locks the same string.
    DStringWriter w;
    if (w.lockNarrow(s)) {
      char* b = w.narrowBuffer();
      if (b != nullptr) host::secureWipe(b, std::strlen(b));
    }
  }
  {
    DStringWriter w;
    if (w.lockWide(s)) {
      qsChar* b = w.wideBuffer();
      if (b != nullptr) {
        // Counts characters up to the terminator, since the wipe takes bytes: 8 two-byte
        // characters make 16 bytes.
        size_t n = 0;
        while (b[n] != 0) ++n;
        host::secureWipe(b, n * sizeof(qsChar));
      }
    }
  }
  // Clearing comes last; before the overwrites it would leave no text to find.
  s.clear();
}

}  // namespace

DccVirtualServerSession::DccVirtualServerSession(CommObj* comm) : DFccSession(comm) {
  std::memcpy(ownFuncMap, kVsOwnFuncMap, sizeof ownFuncMap);
  // Without a connection object the session starts with the smaller verb limit; sessSetUint32 can
  // change it later.
  bigVerbs_ = (comm != nullptr && comm->largeBuffers) ? 1 : 0;
}

DccVirtualServerSession::~DccVirtualServerSession() {
  // A virtual call made in a destructor runs this class's version, not an override in a derived
  // class.
  sessFreeBlockList();
  delete ownedObject_;
  ownedObject_ = nullptr;
  wipe(password_);
  host::secureWipe(sessKey_, sizeof sessKey_);
}

void DccVirtualServerSession::sessSetString(vsAttr id, const DString& value) {
  switch (id) {
    case vsAttr::node: node_ = value; break;
    case vsAttr::owner: owner_ = value; break;
    case vsAttr::userid: userid_ = value; break;
    case vsAttr::password:
      // The old text must be overwritten before the assignment, after which password_ no longer
      // leads to it.
      wipe(password_);
      password_ = value;
      break;
    case vsAttr::platform: platform_ = value; break;
    case vsAttr::language: language_ = value; break;
    case vsAttr::proxyTarget:
      proxyTarget_ = value;
      // The flag goes up for whatever value is stored, an empty one too; lowering it takes
      // sessSetUint32 with proxyTargetSet.
      proxyTargetSet_ = 1;
      break;
    default: wrongId("sessSetString", id);
  }
}

const DString& DccVirtualServerSession::sessGetString(vsAttr id) const {
  switch (id) {
    // Only the exact value 1 switches to the proxy target: the setter stores proxyBegun unchanged,
    // and a 2 would still answer the signed-on node.
    case vsAttr::node: return proxyBegun_ == 1 ? proxyTarget_ : node_;
    case vsAttr::signedOnNode: return node_;
    case vsAttr::owner: return owner_;
    case vsAttr::userid: return userid_;
    case vsAttr::password: return password_;
    case vsAttr::platform: return platform_;
    case vsAttr::language: return language_;
    case vsAttr::proxyTarget: return proxyTarget_;
    default: wrongId("sessGetString", id); return emptyString();
  }
}

// The session takes over the pointer but does not free the one it replaces. That lets a caller put
// a block in front of the list by linking its next to the old head first. An object must be passed
// as a vsOwnedObject pointer, because the cast back from void cannot adjust a derived one.
void DccVirtualServerSession::sessSetPointer(vsAttr id, void* value) {
  switch (id) {
    case vsAttr::blockList: blockList_ = static_cast<vsBlock*>(value); break;
    case vsAttr::ownedObject: ownedObject_ = static_cast<vsOwnedObject*>(value); break;
    default: wrongId("sessSetPointer", id);
  }
}

void* DccVirtualServerSession::sessGetPointer(vsAttr id) const {
  switch (id) {
    case vsAttr::blockList: return blockList_;
    case vsAttr::ownedObject: return ownedObject_;
    default: wrongId("sessGetPointer", id); return nullptr;
  }
}

void DccVirtualServerSession::sessSetUint8(vsAttr id, uint8_t value) {
  switch (id) {
    case vsAttr::sessType: sessType_ = value; break;
    case vsAttr::idType: idType_ = value; break;
    case vsAttr::matchMethod: matchMethod_ = value; break;
    case vsAttr::peerCodePage: peerCodePage_ = value; break;
    case vsAttr::applType: applType_ = value; break;
    case vsAttr::keyType: keyType_ = value; break;
    case vsAttr::cmdsEnciphered: cmdsEnciphered_ = value; break;
    default: wrongId("sessSetUint8", id);
  }
}

uint8_t DccVirtualServerSession::sessGetUint8(vsAttr id) const {
  switch (id) {
    case vsAttr::sessType: return sessType_;
    case vsAttr::idType: return idType_;
    case vsAttr::matchMethod: return matchMethod_;
    case vsAttr::peerCodePage: return peerCodePage_;
    case vsAttr::applType: return applType_;
    case vsAttr::keyType: return keyType_;
    case vsAttr::cmdsEnciphered: return cmdsEnciphered_;
    default: wrongId("sessGetUint8", id); return 0;
  }
}

void DccVirtualServerSession::sessSetUint16(vsAttr id, uint16_t value) {
  switch (id) {
    case vsAttr::reqUseridAuths: reqUseridAuths_ = value; break;
    case vsAttr::affinityId: affinityId_ = value; break;
    default: wrongId("sessSetUint16", id);
  }
}

uint16_t DccVirtualServerSession::sessGetUint16(vsAttr id) const {
  switch (id) {
    case vsAttr::reqUseridAuths: return reqUseridAuths_;
    case vsAttr::affinityId: return affinityId_;
    default: wrongId("sessGetUint16", id); return 0;
  }
}

void DccVirtualServerSession::sessSetChar(vsAttr id, char16_t value) {
  switch (id) {
    case vsAttr::anyMatchChar: anyMatch_ = value; break;
    case vsAttr::exactMatchChar: exactMatch_ = value; break;
    default: wrongId("sessSetChar", id);
  }
}

char16_t DccVirtualServerSession::sessGetChar(vsAttr id) const {
  switch (id) {
    case vsAttr::anyMatchChar: return anyMatch_;
    case vsAttr::exactMatchChar: return exactMatch_;
    default: wrongId("sessGetChar", id); return 0;
  }
}

void DccVirtualServerSession::sessSetUint32(vsAttr id, uint32_t value) {
  switch (id) {
    // Any nonzero value is stored as 1; sessRecvVerb picks its length limit from it at the next
    // verb.
    case vsAttr::bigVerbs: bigVerbs_ = value != 0; break;
    case vsAttr::proxyTargetSet: proxyTargetSet_ = value; break;
    case vsAttr::proxyBegun: proxyBegun_ = value; break;
    case vsAttr::dbUnusable: dbUnusable_ = value; break;
    default: wrongId("sessSetUint32", id);
  }
}

uint32_t DccVirtualServerSession::sessGetUint32(vsAttr id) const {
  switch (id) {
    case vsAttr::bigVerbs: return static_cast<uint32_t>(bigVerbs_);
    case vsAttr::proxyTargetSet: return proxyTargetSet_;
    case vsAttr::proxyBegun: return proxyBegun_;
    case vsAttr::dbUnusable: return dbUnusable_;
    default: wrongId("sessGetUint32", id); return 0;
  }
}

void DccVirtualServerSession::sessSetFuncMap(vsAttr id, const uint8_t* map) {
  // A null map leaves the stored one unchanged; any other must have 16 readable bytes.
  if (map == nullptr) return;
  switch (id) {
    case vsAttr::clientFuncMap: std::memcpy(clientFuncMap_, map, VS_FUNC_MAP_LEN); break;
    case vsAttr::peerFuncMap: std::memcpy(peerFuncMap_, map, VS_FUNC_MAP_LEN); break;
    default: wrongId("sessSetFuncMap", id);
  }
}

// The pointer leads to the session's own array, so a later sessSetFuncMap shows through it.
const uint8_t* DccVirtualServerSession::sessGetFuncMap(vsAttr id) const {
  switch (id) {
    case vsAttr::clientFuncMap: return clientFuncMap_;
    case vsAttr::peerFuncMap: return peerFuncMap_;
    default: wrongId("sessGetFuncMap", id); return nullptr;
  }
}

int DccVirtualServerSession::sessTestFuncMapBit(vsAttr id, int bit) const {
  if (id == vsAttr::clientFuncMap) return funcMapTest(clientFuncMap_, bit);
  if (id == vsAttr::peerFuncMap) return funcMapTest(peerFuncMap_, bit);
  return 0;
}

void DccVirtualServerSession::sessFreeBlockList() {
  vsBlock* b = blockList_;
  while (b != nullptr) {
    // The link is read before the block that contains it is freed.
    vsBlock* next = b->next;
    if (b->data != nullptr) memFree(b->data, __FILE__, __LINE__);
    memFree(b, __FILE__, __LINE__);
    b = next;
  }
  // With the head reset, a second call, such as the destructor's, finds nothing to free.
  blockList_ = nullptr;
}

void DccVirtualServerSession::sessSetSessKey(const uint8_t* key) {
  TRACE(TR_SESSION, "DccVirtualServerSession::sessSetSessKey KEY -><-\n");
  // A null key keeps the earlier key in place.
  if (key == nullptr) return;
  std::memcpy(sessKey_, key, VS_SESS_KEY_LEN);
}

const uint8_t* DccVirtualServerSession::sessGetSessKey() const {
  TRACE(TR_SESSION, "DccVirtualServerSession::sessGetSessKey KEY -><-\n");
  return sessKey_;
}

// On the shared channel the verb arrives whole. On a connection it is read as basic header, rest
// of a longer header, then body: 260 bytes with a 4-byte header end with a read of 256.
int DccVirtualServerSession::sessRecvVerb(uint8_t** verb) {
  uint8_t* v = nullptr;
  int rc;
  if (bShared_) {
    rc = sessGetData(&v);
  } else {
    v = getSessionBuffer();
    // Having no buffer gives code 0 here so that the null check below logs it and picks the return
    // code.
    rc = v == nullptr ? 0 : sessRecv(v, VERB_BASIC_HEADER_LEN);
  }
  // Set before the code is tested, so that the caller can hand the buffer back after a failed
  // receive.
  if (verb != nullptr) *verb = v;
  if (rc != 0) return rc;
  if (v == nullptr) {
    TRLOG(TR_SESSVERB, "sessRecvVerb(): verbHdrP is null!\n");
    return RC_UNEXPECTED_VERB;
  }
  TRACE(TR_SESSION, "sessRecvVerb(): length=%04x, verb=%02x, magic=%02x\n", getU16BE(v), v[2],
        v[3]);
  if (v[VERB_HDR_MAGIC] != VERB_MAGIC) {
    TRLOG(TR_SESSVERB, "sessRecvVerb(): Invalid verb received.\n");
    TRLOG(TR_SESSVERB, "sessRecvVerb(): length=%04x, verb=%02x, magic=%02x\n", getU16BE(v), v[2],
          v[3]);
    return RC_UNEXPECTED_VERB;
  }
  const uint32_t header = verbHeaderLen(v);
  if (!bShared_ && header > VERB_BASIC_HEADER_LEN) {
    // The full header must be in the buffer before verbLength reads the length of a longer form.
    rc = sessRecv(v + VERB_BASIC_HEADER_LEN, header - VERB_BASIC_HEADER_LEN);
    if (rc != 0) return rc;
  }
  // A buffer handed over the channel is held to the same limit as a verb
  // read off a connection: the parsers trust the header's length.
  const uint32_t length = verbLength(v);
  const uint32_t limit = bigVerbs_ ? VERB_MAX_LEN_LARGE : VERB_MAX_LEN;
  // A length below the header would wrap the unsigned subtraction at the end: 3 - 4 would ask for
  // 4294967295 bytes.
  if (length > limit || length < header) {
    TRLOG(TR_SESSVERB, "sessRecvVerb(): Verb exceeds allowed length.\n");
    TRLOG(TR_SESSVERB, "sessRecvVerb(): length=%04x, verb=%02x,magic=%02x\n", length, v[2], v[3]);
    return RC_UNEXPECTED_VERB;
  }
  if (bShared_) return 0;
  return sessRecv(v + header, length - header);
}

int DccVirtualServerSession::sessSendVerb(uint8_t* verb) {
  if (verb == nullptr) return RC_UNEXPECTED_VERB;
  const uint32_t length = verbLength(verb);
  if (length < verbHeaderLen(verb) || length > VERB_BUFFER_LEN) {
    // A header that does not describe a verb buffer is never written out.
    TRLOG(TR_SESSVERB, "sessSendVerb(): length=%04x, verb=%02x, magic=%02x\n", length, verb[2],
          verb[3]);
    // A refused verb goes back to the pool here, so the caller must not use it afterwards.
    returnSessionBuffer(verb);
    return RC_INVALID_PARM;
  }
  return sessSend(verb, length);
}

// Points data and cursor at the verb's first byte and takes the length from its header; null
// empties the buffer object. The buffer held before is let go, not returned to the pool.
void DccVirtualServerSession::holdVerb(uint8_t* verb) {
  DFccBuffer* b = getBufferObject();
  if (b == nullptr) return;
  b->data = verb;
  b->cursor = verb;
  b->length = verb != nullptr ? static_cast<int>(verbLength(verb)) : 0;
}

int DccVirtualServerSession::holdFreshBuffer() {
  uint8_t* b = getSessionBuffer();
  // Emptied first, so that a failure leaves nothing held instead of the old buffer.
  holdVerb(nullptr);
  if (b == nullptr) return RC_UNEXPECTED_VERB;
  holdVerb(b);
  // holdVerb took a length from bytes that are not a verb yet, so it is set back to 0.
  getBufferObject()->length = 0;
  return 0;
}
