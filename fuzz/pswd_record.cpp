// The reader of the stored password records over arbitrary bytes in the
// registry: the sealed form, the older DES forms of both roots, and the key
// ring's record, each read with and without moving old records over.
//
// Input: byte 0 chooses where the rest lands (bits 0-1: the current node
// record, the old root's node record, the old root's node-only record, or
// the key ring's "Encrypt" value; bit 2: "EncryptOld" too; bit 3: move old
// records); the rest is the value's bytes.
//
// Links: qel_comm
#include <cstdint>
#include <string>

#include "comm/crypt/pswd_store.h"
#include "fuzz_support.h"
#include "host/host_root.h"
#include "host/registry.h"

namespace {

const std::u16string kNodes = u"SOFTWARE\\Ozi\\QELM\\CurrentVersion\\Nodes";
const std::u16string kOldNodes = u"SOFTWARE\\Ozi\\QELM\\CurrentVersion\\BackupClient\\Nodes";

void put(const std::u16string& key, const std::u16string& name, const uint8_t* data, size_t size) {
  host::registry().createKey(host::RegHive::LocalMachine, key);
  host::registry().setValue(host::RegHive::LocalMachine, key, name,
                            host::regBinaryValue(data, size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t how = data[0];
  const uint8_t* value = data + 1;
  const size_t n = size - 1;
  qelfuzz::Remove("pswd");
  host::setHostRoot(qelfuzz::Dir() + "/pswd");

  char key[PSWD_KEY_TEXT_CHARS + 1];
  psMakePswdKey(key, u"NODE1");
  const bool ring = (how & 3) == 3;
  switch (how & 3) {
    case 0: put(kNodes + u"\\NODE1\\SRV1", u"Password", value, n); break;
    case 1: put(kOldNodes + u"\\NODE1\\SRV1", u"Password", value, n); break;
    case 2: put(kOldNodes + u"\\NODE1", u"Password", value, n); break;
    case 3: put(kNodes + u"\\NODE1\\SRV1", u"Encrypt", value, n); break;
  }
  if (how & 4) put(kNodes + u"\\NODE1\\SRV1", u"EncryptOld", value, n / 2);

  char pswd[PSWD_MAX_CHARS + 1] = {};
  char keyRing[PSWD_KEYRING_BUFFER] = {};
  const int migrate = (how & 8) ? 1 : 0;
  if (ring) {
    psReadPswdFile(PSWD_KIND_ENCRYPT, keyRing, key, nullptr, nullptr, u"NODE1", u"SRV1", nullptr,
                   migrate);
  } else {
    psReadPswdFile(PSWD_KIND_NODE, nullptr, key, pswd, nullptr, u"NODE1", u"SRV1", nullptr,
                   migrate);
  }
  host::setHostRoot("");
  return 0;
}
