// The set-up of a client-to-client session over arbitrary bytes from the
// client acceptor and the remote agent: the connection answer, the
// identify and sign-on answers and the challenge and answer, read in turn
// until the bytes run out or a step refuses them.
//
// Input: byte 0 bit 0 signs on with an administrator's name and password;
// the rest is what the acceptor and then the agent send.
//
// Links: qel_session qel_comm
#include <cstdint>

#include "options/opt_struct.h"
#include "session/c2c/c2c_session.h"
#include "session_memory_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  optStruct* opt = qelfuzz::sessionOptions();
  static const bool once = [opt] {
    const char16_t pw[] = u"secret";
    for (size_t i = 0; i < sizeof pw / sizeof pw[0]; ++i) opt->v.password[i] = pw[i];
    return true;
  }();
  (void)once;
  qelfuzz::memoryInput() = qelfuzz::MemoryInput{data + 1, size - 1, 0};
  C2C c2c;
  c2c.setKeepAliveMinutes(0);
  if (data[0] & 1) {
    c2c.setSignOnNodeName(u"ADMIN");
    c2c.setAdministratorPassword("adminpw");
  }
  uint16_t handle = 0;
  c2c.C2CInitSession(&handle, u"NODE1", u"MULTI", u"remote", u"127.0.0.1", u"1500", opt, nullptr);
  return 0;
}
