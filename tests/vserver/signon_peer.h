// A server-side sign-on for the tests, built on the virtual server's
// session and codec: it answers Identify, SignOn (reading the enhanced
// sign-on that follows it), proves the client's password with the
// challenge exchange under a DES or AES key (the extended verbs for the
// session types 4 and 5), answers AuthResult or AuthResultEx, then Ping
// until SignOff. The password is the snapshot-manager mode's shared one,
// as the client session of that mode uses it.
//
// What it saw and decided is kept in the peer's record for the test.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "comm/crypt/crypt_constants.h"
#include "host/registry.h"
#include "vserver/vs_modes.h"
#include "vserver/vs_session.h"

namespace qeltest {

// The installation's snapshot-manager secret set to a known text (the
// client of a test types it).
inline void useSharedPassword(const char16_t* text) {
  host::registry().createKey(host::RegHive::LocalMachine, kSnapshotManagerKey);
  host::regSetString(host::RegHive::LocalMachine, kSnapshotManagerKey, kSnapshotManagerPasswordValue,
                     text);
}

struct SignOnPeerRecord {
  std::mutex m;
  std::string node;      // the signed-on node
  std::string platform;
  int authResult = -1;   // 1 proved, 2 not proved
  int sessionResult = -1;
  int pings = 0;
  bool signedOff = false;
  uint8_t keyType = 0;
  bool keyInForce = false;  // session attribute 24 after the exchange
  uint32_t unexpectedVerb = 0;  // the code of a verb it did not take
};

class SignOnPeer : public vsModeManager {
 public:
  // keyType 1 DES, 2 AES (also announced in the function map, bit 34).
  SignOnPeer(uint8_t keyType, SignOnPeerRecord* record) : keyType_(keyType), record_(record) {}
  int runSession(DccVirtualServerSession* s) override;

 private:
  int authenticate(DccVirtualServerSession* s);
  uint8_t keyType_;
  SignOnPeerRecord* record_;
};

}  // namespace qeltest
