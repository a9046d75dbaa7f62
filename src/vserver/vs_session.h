// DccVirtualServerSession: the server-side session every session manager
// of the embedded virtual server (and the storage-server stand-in of the
// tests) talks through: whole verbs in and out, the typed attributes of the
// peer (addressed by the ids of vsAttr below), the server's own function
// map and the 16-byte session key.
//
// The attribute ids are this session's own: they share numbers with the
// client session's ids (session/core/sess.h) but not meanings. An id outside an
// accessor's family is a programming error: it is logged under ERROR, the
// getter answers 0 (or an empty string, or null) and the setter changes
// nothing.
//
// One session-manager thread drives a session.
#pragma once

#include <cstdint>

#include "common/string/dstring.h"
#include "vserver/fcc_session.h"

enum class vsAttr : uint8_t {
  node = 0,              // string: the node in effect (the proxy target while proxyBegun)
  owner = 1,             // string: owner from SignOn
  userid = 2,            // string: user id from SignOnEnhanced
  password = 3,          // string: the client's password (verifier); wiped when replaced
  platform = 4,          // string
  sessType = 5,          // byte
  idType = 6,            // byte
  matchMethod = 7,       // byte
  language = 8,          // string
  anyMatchChar = 9,      // 16-bit character
  exactMatchChar = 10,   // 16-bit character
  clientFuncMap = 11,    // 16 bytes: the client's function map
  peerFuncMap = 12,      // 16 bytes: the peer's function map
  peerCodePage = 13,     // byte: 21 ASCII, 22 EBCDIC
  applType = 14,         // byte: application type from SignOnEnhanced
  reqUseridAuths = 15,   // 16-bit
  blockList = 16,        // pointer: blocks owned by the session (vsBlock)
  ownedObject = 17,      // pointer: one object owned by the session (vsOwnedObject)
  bigVerbs = 18,         // 32-bit: verbs up to 1 MB accepted
  proxyTargetSet = 19,   // 32-bit
  proxyBegun = 20,       // 32-bit: node then means the proxy target
  proxyTarget = 21,      // string: setting it sets proxyTargetSet to 1
  affinityId = 22,       // 16-bit: server affinity identifier
  keyType = 23,          // byte: key type of the session key
  cmdsEnciphered = 24,   // byte: 1 when administrative commands come enciphered
  signedOnNode = 25,     // string, read only: the signed-on node whatever proxyBegun says
  dbUnusable = 26,       // 32-bit: the snapshot-manager databases could not be initialised
};

// A block of the blockList: next first, then data of its own; both are
// freed with memFree (the data first).
struct vsBlock {
  vsBlock* next;
  void* data;
};

// The object of ownedObject: deleted with the session.
class vsOwnedObject {
 public:
  virtual ~vsOwnedObject() = default;
};

constexpr size_t VS_FUNC_MAP_LEN = 16;
constexpr size_t VS_SESS_KEY_LEN = 16;

class DccVirtualServerSession : public DFccSession {
 public:
  explicit DccVirtualServerSession(CommObj* comm);
  ~DccVirtualServerSession() override;

  virtual void sessSetString(vsAttr id, const DString& value);
  virtual const DString& sessGetString(vsAttr id) const;
  virtual void sessSetPointer(vsAttr id, void* value);
  virtual void* sessGetPointer(vsAttr id) const;
  virtual void sessSetUint8(vsAttr id, uint8_t value);
  virtual uint8_t sessGetUint8(vsAttr id) const;
  virtual void sessSetUint16(vsAttr id, uint16_t value);
  virtual uint16_t sessGetUint16(vsAttr id) const;
  virtual void sessSetChar(vsAttr id, char16_t value);
  virtual char16_t sessGetChar(vsAttr id) const;
  virtual void sessSetUint32(vsAttr id, uint32_t value);
  virtual uint32_t sessGetUint32(vsAttr id) const;
  virtual void sessSetFuncMap(vsAttr id, const uint8_t* map);
  // The 16 bytes of map 11 or 12 (null for another id).
  virtual const uint8_t* sessGetFuncMap(vsAttr id) const;

  // One whole verb. On the channel *verb is the received buffer, the
  // current receive buffer. Otherwise a pool buffer holds it and is the
  // caller's (also after a failure once a buffer was had: hand it back).
  // 0; 136 for no buffer, a verb without the magic, or one whose length is
  // below its header or above the limit (1 MB with bigVerbs, else 32 KB;
  // on the channel too); or the receive's code.
  virtual int sessRecvVerb(uint8_t** verb);
  // sessSend with the length from the verb's header.
  virtual int sessSendVerb(uint8_t* verb);
  virtual void sessFreeBlockList();
  // 1 when the bit is set in map 11 or 12; 0 for another id.
  virtual int sessTestFuncMapBit(vsAttr id, int bit) const;
  virtual void sessSetSessKey(const uint8_t* key);
  virtual const uint8_t* sessGetSessKey() const;

  // The buffer object holds `verb` (a verb buffer of VERB_BUFFER_LEN bytes)
  // as the verb the manager works on and answers over.
  void holdVerb(uint8_t* verb);
  // The buffer object holds a fresh buffer of the pool: 0, or 136 when
  // none can be had.
  int holdFreshBuffer();

  // The server's own map, offered to the peer; managers may set bits.
  uint8_t ownFuncMap[VS_FUNC_MAP_LEN] = {};

 private:
  int bigVerbs_ = 0;
  DString node_, owner_, userid_, password_, platform_, language_, proxyTarget_;
  char16_t anyMatch_ = 0, exactMatch_ = 0;
  uint8_t peerCodePage_ = 0, sessType_ = 0, idType_ = 0, matchMethod_ = 0, applType_ = 0;
  uint8_t clientFuncMap_[VS_FUNC_MAP_LEN] = {};
  uint8_t peerFuncMap_[VS_FUNC_MAP_LEN] = {};
  uint16_t reqUseridAuths_ = 0;
  vsBlock* blockList_ = nullptr;
  vsOwnedObject* ownedObject_ = nullptr;
  uint32_t proxyBegun_ = 0, proxyTargetSet_ = 0;
  uint16_t affinityId_ = 0;
  uint32_t dbUnusable_ = 0;
  uint8_t cmdsEnciphered_ = 0, keyType_ = 0;
  uint8_t sessKey_[VS_SESS_KEY_LEN] = {};
};

// The bits of the server's own map at construction: 0, 1, 2, 3, 5, 6, 7,
// 9, 10, 12, 19, 30 and 126 (bytes F7 68 10 02, zeros, 02).
extern const uint8_t kVsOwnFuncMap[VS_FUNC_MAP_LEN];
