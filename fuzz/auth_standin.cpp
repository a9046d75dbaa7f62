// The storage-server stand-in's side of a whole connection, past the
// password challenge: its conversation (server_conversation.h) with a
// client whose bytes are the input, over a stand-in of a fresh state
// directory that knows one node.
//
// The client is honest where no input could be: when the stand-in answers
// the sign-on, the peer sends the node's proof (a fixed session key K and
// challenge X under the password key); when the stand-in answers it with
// X and its own token under K, the peer checks the echo and sends the
// token back under K. Everything else the client says (Identify, the
// sign-on verbs before, and the signed-on conversation after: pings,
// transactions, inserts and their data, queries, the sign-off) is the
// input's.
//
// Input: byte 0 chooses the stand-in and the client (bit 0 AES, else DES;
// bit 1 user ids sign on with the extended exchange; bit 2 the client
// proves a wrong password; bit 3 open registration); the rest is what the
// client sends.
//
// Stand-in: server
// Links: qel_vserver qel_session qel_comm
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/core/comm_obj.h"
#include "comm/crypt/crypt_crypto.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "common/util/verb_format.h"
#include "fuzz_support.h"
#include "platform/ps_thread.h"
#include "scripted_peer.h"
#include "support/server/server_conversation.h"
#include "support/server/storage_server.h"
#include "trace/verb_codes.h"
#include "vserver/vs_buffer_pool.h"
#include "vserver/vs_session.h"

namespace {

constexpr uint8_t kK[16] = {0x4B, 0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A,
                            0xCE, 0x11, 0x35, 0x79, 0xBD, 0xF1, 0x23, 0x67};
constexpr uint8_t kX[16] = {0x58, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07,
                            0x18, 0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F};
const char kPassword[] = "FUZZPW1";

struct Run {
  Crypto* crypto = nullptr;
  uint32_t n = 0;
  bool extended = false;
  bool wrongPassword = false;
  bool proofSent = false;
} run;

std::string cipher(unsigned mode, const uint8_t* key, const std::string& in) {
  uint8_t out[96] = {};
  uint32_t outLen = 0;
  if (in.size() > 64 ||
      run.crypto->cipherData(mode, key, reinterpret_cast<const uint8_t*>(in.data()),
                             static_cast<uint32_t>(in.size()), out, &outLen) != 0) {
    return std::string();
  }
  return std::string(reinterpret_cast<char*>(out), outLen);
}

// K and X under the key of the node's password (or of another one).
std::string proof() {
  uint8_t key[16] = {};
  const char* text = run.wrongPassword ? "NOTTHEPW" : kPassword;
  if (run.crypto->utEncKey(text, static_cast<uint32_t>(std::strlen(text)), key) != 0) return "";
  std::string plain(reinterpret_cast<const char*>(kK), run.n);
  plain.append(reinterpret_cast<const char*>(kX), run.n);
  return cipher(CRYPT_ENCRYPT, key, plain);
}

// The stand-in's answer to a proof: the echo checked, the token back.
std::string answer(const std::string& msg) {
  const std::string plain = cipher(0, kK, msg);
  const bool echoed = plain.size() == 2 * run.n && std::memcmp(plain.data(), kX, run.n) == 0;
  if (run.wrongPassword && echoed) qelfuzz::Fail("the stand-in echoed a proof of a wrong password");
  if (!echoed) return std::string();
  return cipher(CRYPT_ENCRYPT, kK, plain.substr(run.n));
}

void onVerb(const uint8_t* v, uint32_t length) {
  qelfuzz::ScriptedPeer& peer = qelfuzz::scriptedPeer();
  const uint32_t code = verbCode(v);
  if (code == VB_SignOnResp && !run.proofSent) {
    run.proofSent = true;
    peer.queue(run.extended ? qelfuzz::basicVerb(VB_SignOnAuthEx, VBLEN_SignOnAuthEx,
                                                 {{4, proof()}, {8, std::string()}})
                            : qelfuzz::basicVerb(VB_SignOnAuth, VBLEN_SignOnAuth, {{4, proof()}}));
  } else if (code == VB_SignOnAuth) {
    std::string msg;
    if (!qelfuzz::verbField(v, length, VBLEN_SignOnAuth, 4, &msg)) qelfuzz::Fail("a bad SignOnAuth");
    const std::string y = answer(msg);
    if (!y.empty()) peer.queue(qelfuzz::basicVerb(VB_SignOnAuth, VBLEN_SignOnAuth, {{4, y}}));
  } else if (code == VB_SignOnAuthEx) {
    std::string node, user;
    if (!qelfuzz::verbField(v, length, VBLEN_SignOnAuthEx, 4, &node) ||
        !qelfuzz::verbField(v, length, VBLEN_SignOnAuthEx, 8, &user)) {
      qelfuzz::Fail("a bad SignOnAuthEx");
    }
    const std::string y = answer(node);
    if (!y.empty()) {
      peer.queue(qelfuzz::basicVerb(VB_SignOnAuthEx, VBLEN_SignOnAuthEx, {{4, y}, {8, std::string()}}));
    }
  }
}

int peerRead(CommObj* o, uint8_t* b, uint32_t n) { return qelfuzz::scriptedRead(o, b, n); }
int peerWrite(CommObj* o, const uint8_t* b, uint32_t n) { return qelfuzz::scriptedWrite(o, b, n); }
int peerNone(CommObj*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool init = [] {
    psThreadInit(1);
    mpInit();
    return true;
  }();
  (void)init;
  const uint8_t flags = data[0];
  const uint8_t kind = (flags & 1) ? CRYPT_TYPE_AES : CRYPT_TYPE_DES;
  int rc = 0;
  run = Run{};
  run.crypto = new_Crypto(kind, &rc);
  if (run.crypto == nullptr) std::abort();
  run.n = run.crypto->getKeyLen();
  run.extended = (flags & 2) != 0;
  run.wrongPassword = (flags & 4) != 0;

  // A fresh stand-in for each run, so that runs stay independent.
  qelfuzz::Remove("server");
  const std::string auth = (flags & 1) ? "aes" : "des";
  const std::string conf = "node FUZZNODE " + std::string(kPassword) + " " + auth +
                           "\nauthentication " + auth + "\nusersignon " +
                           ((flags & 2) ? "yes" : "no") + "\nopenregistration " +
                           ((flags & 8) ? "yes" : "no") + "\n";
  qelfuzz::WriteFile("server/qelserver.conf", conf.data(), conf.size());
  qelserver::StorageServer server;
  qelserver::ServerOptions options;
  options.dir = qelfuzz::Dir() + "/server";
  if (server.start(options) != 0) qelfuzz::Fail("the stand-in did not start");

  qelfuzz::scriptedPeer().reset(data + 1, size - 1, onVerb);
  const int pool = MP_CREATE(16);
  CommObj* obj = pool > 0 ? new_CommObj(pool) : nullptr;
  fifoQueue* buffers = vsBufferPoolCreate(4);
  if (obj == nullptr || buffers == nullptr) std::abort();
  std::memset(&obj->commFunc, 0, sizeof obj->commFunc);
  obj->commFunc.commOpen = peerNone;
  obj->commFunc.commRead = peerRead;
  obj->commFunc.commWrite = peerWrite;
  obj->commFunc.commFlush = peerNone;
  obj->commFunc.commClose = peerNone;
  obj->commFunc.commAbort = peerNone;
  obj->method = COMM_METHOD_TCPIP;
  {
    DccVirtualServerSession s(obj);
    s.setBufferPool(buffers);
    s.sessInit();
    s.sessSetOpened();
    qelserver::runConversation(server, &s, 1);
    s.sessClose();
  }
  vsBufferPoolDestroy(buffers);
  MP_DESTROY(pool);
  server.stop();
  delete_Crypto(run.crypto);
  run = Run{};
  qelfuzz::Remove("server");
  return 0;
}
