// The stored-password store in the host registry.

#include "comm/crypt/pswd_store.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/crypt/crypt_constants.h"
#include "comm/crypt/crypt_crypto.h"
#include "common/nls/nl_message.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/crypto_evp.h"
#include "host/machine_secret.h"
#include "host/random_bytes.h"
#include "host/registry.h"
#include "host/win_error.h"
#include "options/opt_block.h"
#include "platform/os_util.h"

namespace {

using host::RegHive;

// This text is part of the path that binding() ties each sealed record to, so changing it moves
// the store and also makes the records already sealed under it unreadable.
constexpr char16_t kCurrentRoot[] = u"SOFTWARE\\Ozi\\QELM\\CurrentVersion\\Nodes";
constexpr char16_t kOldRoot[] = u"SOFTWARE\\Ozi\\QELM\\CurrentVersion\\BackupClient\\Nodes";
// With a 12-byte nonce and a 16-byte tag this is 1 + 12 + 64 + 16 = 93 bytes. It also exceeds the
// older form's 81, so readText can use it as the limit for both forms.
constexpr size_t kRecordMax = 1 + host::kSealNonceLength + PSWD_MAX_CHARS + host::kSealTagLength;
constexpr size_t kLegacyRecordMax = 81;  // the older form: format byte and 80 bytes

// A key password of the old root waits to be deleted by the next write.
std::atomic<bool> gOldKeyAwaitsDeletion{false};

// The hive every registry step of the store opens (regOpenConnectKey).
RegHive storeHive() {
  RegHive hive = RegHive::LocalMachine;
  regOpenConnectKey(&hive);
  return hive;
}

// Relies on the entity kinds being consecutive, 3 to 5; a new kind outside that run would be
// treated as a node record.
bool isEntity(uint8_t kind) { return kind >= PSWD_KIND_FILER && kind <= PSWD_KIND_BREVANT; }

const char16_t* entityDir(uint8_t kind) {
  switch (kind) {
    case PSWD_KIND_FILER: return u"(FILER)";
    case PSWD_KIND_VCB: return u"(VCB)";
    default: return u"(BREVANT)";
  }
}

std::u16string text16(const qsChar* s) { return s ? std::u16string(s) : std::u16string(); }

// Yields an empty string when the conversion fails. The last byte of the buffer is kept back from
// the converter, so the result is terminated even when it fills the rest.
std::string mb(const std::u16string& s) {
  std::vector<char> buf(s.size() * 3 + 1);
  if (qstr::WideToMb(buf.data(), s.c_str(), buf.size() - 1) < 0) return "";
  buf.back() = '\0';
  return buf.data();
}

// For an entity the server argument is the entity's name and node is ignored: kind 3 with server S
// gives root\(FILER)\S. For kinds 0 and 1, node N and server S give root\N\S, and an empty server
// gives root\N, which is how the node-alone fallback is addressed.
std::u16string recordPath(const char16_t* root, uint8_t kind, const std::u16string& node,
                          const std::u16string& server) {
  std::u16string p = root;
  if (isEntity(kind)) return p + u"\\" + entityDir(kind) + u"\\" + server;
  p += u"\\" + node;
  if (!server.empty()) p += u"\\" + server;
  return p;
}

// The previous flag matters for kind 1 alone; the other kinds keep a single value and have no
// predecessor.
const char16_t* valueName(uint8_t kind, bool previous) {
  if (kind == PSWD_KIND_ENCRYPT) return previous ? u"EncryptOld" : u"Encrypt";
  return u"Password";
}

// What a sealed record's key is bound to: its kind, value and path, the path
// in upper case (registry names compare without case).
std::string binding(uint8_t kind, const char16_t* value, const std::u16string& path) {
  std::string p = mb(path);
  for (char& c : p)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return "kind=" + std::to_string(kind) + ";value=" + mb(value) + ";path=" + p;
}

// Derives the key anew for each seal and unseal, so it is never stored. The binding is an input,
// which gives each value of each record its own key. The caller must wipe key after use.
bool recordKey(const std::string& bind, uint8_t* key) {
  uint8_t secret[host::kMachineSecretLength];
  const uint32_t rc = host::machineSecret(secret);
  if (rc != 0) {
    TRACE(TR_ENCRYPT, "Stored passwords: the machine secret cannot be used, Win32 RC=%u.\n", rc);
    return false;
  }
  const bool ok = host::hkdfSha256(secret, sizeof secret, kPswdKeySalt, sizeof kPswdKeySalt - 1,
                                   bind.data(), bind.size(), key, host::kSealKeyLength);
  host::secureWipe(secret, sizeof secret);
  return ok;
}

bool seal(uint8_t kind, const char16_t* value, const std::u16string& path, const char* text,
          size_t len, std::vector<uint8_t>* record) {
  const std::string bind = binding(kind, value, path);
  uint8_t key[host::kSealKeyLength];
  if (!recordKey(bind, key)) return false;
  // A 6-character password gives 1 + 12 + 6 + 16 = 35 bytes: the format at 0, the nonce at 1, the
  // ciphertext at 13 and the tag at 19. unseal() computes the same offsets from the record's size,
  // so the two must change together.
  record->assign(1 + host::kSealNonceLength + len + host::kSealTagLength, 0);
  uint8_t* r = record->data();
  r[0] = kPswdFormatSealed;
  // Rewriting the same record derives the same key again, and GCM must not see a nonce twice under
  // one key, so each seal draws a new one. If the draw fails, nothing is encrypted.
  bool ok = host::randomBytes(r + 1, host::kSealNonceLength) == 0 &&
            host::aeadSeal(key, r + 1, bind.data(), bind.size(),
                           reinterpret_cast<const uint8_t*>(text), len,
                           r + 1 + host::kSealNonceLength, r + 1 + host::kSealNonceLength + len);
  host::secureWipe(key, sizeof key);
  return ok;
}

// 0 with the text (terminated) in out (PSWD_MAX_CHARS + 1 bytes), else 168.
int unseal(uint8_t kind, const char16_t* value, const std::u16string& path,
           const std::vector<uint8_t>& record, char* out) {
  const size_t fixed = 1 + host::kSealNonceLength + host::kSealTagLength;
  // The bounds are 29 and 93 bytes, which keep len between 0 and 64. The text and its terminator
  // therefore fit the 65 bytes of out, and the subtraction below cannot wrap. A 29-byte record
  // holds an empty password.
  if (record.size() < fixed || record.size() > kRecordMax) return RC_PSWD_NOT_FOUND;
  const size_t len = record.size() - fixed;
  const std::string bind = binding(kind, value, path);
  uint8_t key[host::kSealKeyLength];
  if (!recordKey(bind, key)) return RC_PSWD_NOT_FOUND;
  const uint8_t* r = record.data();
  const bool ok = host::aeadOpen(key, r + 1, bind.data(), bind.size(), r + 1 + host::kSealNonceLength,
                                 len, r + 1 + host::kSealNonceLength + len,
                                 reinterpret_cast<uint8_t*>(out));
  host::secureWipe(key, sizeof key);
  if (!ok) {
    TRACE(TR_ENCRYPT,
          "psReadPswdFile(): A damaged or foreign record has been found. Unable to decrypt\n");
    return RC_PSWD_NOT_FOUND;
  }
  // The sealed text carries no terminator, so it is added here, after authentication has
  // succeeded.
  out[len] = '\0';
  return 0;
}

// The older form: DES one-shot cipher under the first 8 bytes of a key text.
int legacyDecipher(const char* keyText, const uint8_t* in, size_t len, char* out) {
  if (len > kLegacyRecordMax) return RC_PSWD_NOT_FOUND;
  int rc = 0;
  Crypto* des = new_Crypto(CRYPT_TYPE_DES, &rc);
  if (des == nullptr) {
    TRACE(TR_ENCRYPT, "psReadPswdFile(): Error %d creating the crypto object\n", rc);
    return rc;
  }
  uint8_t key[8] = {};
  // Only the first 8 characters of the key text count; a shorter text leaves the remaining key
  // bytes zero.
  std::memcpy(key, keyText, std::min<size_t>(8, std::strlen(keyText)));
  // Zeroed and one byte longer than the largest accepted input, so the fixed 65-byte copy into out
  // reads initialised bytes however short the deciphered text is.
  uint8_t plain[kLegacyRecordMax + 1] = {};
  uint32_t n = 0;
  rc = des->cipherData(0, key, in, static_cast<uint32_t>(len), plain, &n);
  delete_Crypto(des);
  host::secureWipe(key, sizeof key);
  if (rc != 0) {
    TRACE(TR_ENCRYPT, "psReadPswdFile(): Error %d decrypting the password\n", rc);
    host::secureWipe(plain, sizeof plain);
    return RC_PSWD_NOT_FOUND;
  }
  // The text ends at the length the cipher reported, cut to 64 characters so that the terminator
  // still lies within the 65 bytes copied out.
  plain[std::min<size_t>(n, PSWD_MAX_CHARS)] = 0;
  std::memcpy(out, plain, PSWD_MAX_CHARS + 1);
  host::secureWipe(plain, sizeof plain);
  return 0;
}

// 0 with the value's bytes; 2 when the key or value is missing or not binary.
uint32_t readValue(const std::u16string& path, const char16_t* value, std::vector<uint8_t>* out) {
  host::RegValue v;
  uint32_t rc = host::registry().getValue(storeHive(), path, value, &v);
  // 2 is Win32 ERROR_FILE_NOT_FOUND, and the store uses it throughout for "no record here".
  if (rc == 2) {
    TRACE(TR_ENCRYPT, "ReadPswdFromRegistry(): getRegValue(): ERROR_FILE_NOT_FOUND.\n");
    return rc;
  }
  if (rc != 0) {
    TRACE(TR_ENCRYPT, "ReadPswdFromRegistry(): getRegValue(): Win32 RC=%u .\n", rc);
    return rc;
  }
  // Empty data counts as absent too, which lets readText look at the first byte without checking
  // the size again.
  if (v.type != host::kRegBinary || v.data.empty()) return 2;
  *out = std::move(v.data);
  return 0;
}

bool writeRecord(const std::u16string& path, const char16_t* value,
                 const std::vector<uint8_t>& record) {
  host::Registry& reg = host::registry();
  const RegHive hive = storeHive();
  // The key path is created before the value is set, because the first record of a node or entity
  // may have no key yet.
  uint32_t rc = reg.createKey(hive, path);
  if (rc != 0) {
    TRACE(TR_ENCRYPT, "WritePswdToRegistry(): RegCreatePathEx(): Win32 RC=%u .\n", rc);
    return false;
  }
  rc = reg.setValue(hive, path, value,
                    host::regBinaryValue(record.data(), record.size()));
  if (rc != 0) {
    TRACE(TR_ENCRYPT, "WritePswdToRegistry(): setRegValue(): Win32 RC = %u.\n", rc);
    return false;
  }
  return true;
}

void deleteRecord(uint8_t kind, bool current, const std::u16string& node,
                  const std::u16string& server) {
  // Entity records are not removed here: for kinds 3 to 5 the call does nothing.
  if (kind != PSWD_KIND_NODE && kind != PSWD_KIND_ENCRYPT) return;
  const std::u16string path = recordPath(current ? kCurrentRoot : kOldRoot, kind, node, server);
  TRACE(TR_ENCRYPT, "deletePasswordFromRegistry(): removing %s record from %s\n",
        kind == PSWD_KIND_ENCRYPT ? "Encryption" : "Password", mb(path).c_str());
  const uint32_t rc =
      host::registry().deleteValue(storeHive(), path, valueName(kind, false));
  // A missing value is no error, since callers delete at several places without knowing which of
  // them hold a record.
  if (rc != 0 && rc != 2)
    TRACE(TR_ENCRYPT, "deletePasswordFromRegistry(): Win32 RC=%u.\n", rc);
}

// Seals text as the value of a current-root record.
bool storeSealed(uint8_t kind, const char16_t* value, const std::u16string& path,
                 const char* text) {
  std::vector<uint8_t> record;
  const size_t len = std::strlen(text);
  // The length is checked before sealing because a longer text would produce a record that
  // unseal() refuses by size.
  if (len > PSWD_MAX_CHARS || !seal(kind, value, path, text, len, &record)) {
    TRACE(TR_ENCRYPT, "psWritePswdFile(): Error %d encrypting the password\n", -1);
    return false;
  }
  return writeRecord(path, value, record);
}

// Reads the value at path (current root: sealed or older form; old root:
// the older form under oldKey). 0 with the text, 2 when absent, 168.
int readText(uint8_t kind, const char16_t* value, const std::u16string& path, bool oldRoot,
             const char* key, char* out, bool* olderForm) {
  std::vector<uint8_t> record;
  // Other registry errors are folded into 2 as well, so the search in psReadPswdFile moves on to
  // the next place.
  if (readValue(path, value, &record) != 0) return 2;
  if (record.size() > kRecordMax) return RC_PSWD_NOT_FOUND;
  *olderForm = true;
  // This must come before the first byte is examined: old-root records have no format byte, and
  // their first byte is already ciphertext.
  if (oldRoot) return legacyDecipher(key, record.data(), record.size(), out);
  if (record[0] == kPswdFormatSealed) {
    *olderForm = false;
    return unseal(kind, value, path, record, out);
  }
  // The sealed format, 16, has to be tested first or it would be refused here. Read as signed, 3
  // passes as the older form, 5 is refused, and 0x90 is -112 and passes too.
  if (static_cast<int8_t>(record[0]) >= 4) {
    TRACE(TR_ENCRYPT,
          "psReadPswdFile(): A record with unknown encryption has been found. Unable to decrypt\n");
    return RC_PSWD_NOT_FOUND;
  }
  return legacyDecipher(key, record.data() + 1, record.size() - 1, out);
}

// Clears the whole slot and copies at most size - 1 characters, so the result is terminated and
// nothing of an earlier, longer text remains. size must not be zero.
void copyOut(char* dest, size_t size, const char* text) {
  std::memset(dest, 0, size);
  std::memcpy(dest, text, strnlen(text, size - 1));
}

}  // namespace

// The running value is not reset between passes, so the second half depends on the first. With
// modulus 2^27, "AB" gives 65 * 66 = 4290, then 4290 * 65 * 66 = 18404100, and the key text is "
// 429018404100". Older records can be read only while this arithmetic stays the same.
char* psMakePswdKey(char* keyText, const qsChar* name) {
  if (keyText) keyText[0] = '\0';
  if (keyText == nullptr || name == nullptr || name[0] == 0) return nullptr;
  const std::string text = mb(name);
  // 64-bit products: the running value stays below the modulus (2^27), so
  // nothing overflows and the remainder keeps the sign of the product.
  int64_t value = 1;
  char half[2][32];
  for (int pass = 0; pass < 2; ++pass) {
    // The cast makes bytes of 0x80 and above negative on every compiler, whatever the signedness
    // of plain char, and each such byte flips the sign of the product.
    for (char c : text) value = value * static_cast<signed char>(c) % kCheckValueModulus;
    snprintf(half[pass], sizeof half[pass], "%8d", static_cast<int>(value));
  }
  // The width of 8 is a minimum: a value of nine digits, or one with a minus sign, can print
  // longer, and only its first 8 characters are kept.
  std::memcpy(keyText, half[0], 8);
  std::memcpy(keyText + 8, half[1], 8);
  keyText[16] = '\0';
  return keyText;
}

void pswdSnapshotManagerPassword(char* out) {
  out[0] = '\0';
  // The first round reads and, if nothing is there, creates the secret; the second only reads.
  // What the caller gets is therefore what the registry holds, never the locally made text. On
  // failure out stays empty, which is the only sign of it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::u16string value;
    if (host::regGetString(RegHive::LocalMachine, kSnapshotManagerKey, kSnapshotManagerPasswordValue,
                           &value) == 0 &&
        !value.empty()) {
      copyOut(out, PSWD_MAX_CHARS + 1, mb(value).c_str());
      host::secureWipe(value.data(), value.size() * sizeof(char16_t));
      return;
    }
    if (attempt == 1) break;
    // First use: a random secret of this installation. Another process
    // that made one first wins, and its secret is read back.
    char made[PSWD_MAX_CHARS + 1] = {};
    if (pswdFGeneratePswd(made) != RC_OK) break;
    std::u16string text(made, made + std::strlen(made));
    const uint32_t rc = host::registry().createKeyWithValueIfAbsent(
        RegHive::LocalMachine, kSnapshotManagerKey, kSnapshotManagerPasswordValue,
        host::regStringValue(text));
    host::secureWipe(made, sizeof made);
    host::secureWipe(text.data(), text.size() * sizeof(char16_t));
    if (rc != 0 && rc != host::kErrAlreadyExists) {
      TRACE(TR_ENCRYPT, "pswdSnapshotManagerPassword(): the secret could not be stored, rc %u\n", rc);
      break;
    }
  }
}

// Builds a list of places, takes the first that holds a record, then either moves an old-root
// record to the current root or copies out a current one and upgrades its form. Moving goes
// through psWritePswdFile, so a read can change the registry.
int psReadPswdFile(uint8_t kind, char* keyPswdOut, const char* key, char* pswdOut,
                   qsChar* userOut, const qsChar* nodeName, const qsChar* serverName,
                   pswdObject* pfi, int migrate) {
  (void)pfi;
  if (kind == 2 || kind > PSWD_KIND_BREVANT) return 0;
  // Clearing all three slots first means that a missing previous password shows up as an empty
  // second slot.
  if (kind == PSWD_KIND_ENCRYPT && keyPswdOut) std::memset(keyPswdOut, 0, PSWD_KEYRING_BUFFER);
  char* out = kind == PSWD_KIND_ENCRYPT ? keyPswdOut : pswdOut;
  if (out == nullptr) return RC_INVALID_PARM;
  // In snapshot-manager mode one shared password answers for all kinds and names handled here; the
  // records are not consulted and userOut is left untouched.
  if (const optStruct* opt = optGetActiveOptions(); opt && optSnapshotManagerMode(opt)) {
    pswdSnapshotManagerPassword(out);
    return 0;
  }
  const std::u16string node = text16(nodeName), server = text16(serverName);
  const char16_t* value = valueName(kind, false);
  const char* recordKeyText = key ? key : "";

  // The current root, node and server, then (node records) the node alone;
  // then the old root the same way.
  struct Place {
    const char16_t* root;
    std::u16string server;
  };
  std::vector<Place> places = {{kCurrentRoot, server}};
  if (!isEntity(kind)) {
    // With an empty server the first place already is the node alone, so adding it again would
    // only repeat the lookup. Node N and server S give four places, node N without a server gives
    // two, and an entity gives one.
    if (!server.empty()) places.push_back({kCurrentRoot, u""});
    places.push_back({kOldRoot, server});
    if (!server.empty()) places.push_back({kOldRoot, u""});
  }
  char oldKey[PSWD_KEY_TEXT_CHARS + 1] = {};
  char text[PSWD_MAX_CHARS + 1] = {};
  bool olderForm = false, fromOldRoot = false, found = false;
  std::u16string path;
  int rc = 2;
  for (const Place& p : places) {
    // Comparing pointers is enough, because the list holds the root constants themselves.
    fromOldRoot = p.root == kOldRoot;
    // True for the first old place only, so the key, made from "node@computer", is computed once
    // and reused for the node-alone place.
    if (fromOldRoot && !found && p.server == server) {
      TRACE(TR_ENCRYPT, "psReadPswdFile(): New password not found. Checking old locations\n");
      qsChar computer[16] = {};
      psGetComputerName(computer);
      const std::u16string at = node + u"@" + text16(computer);
      psMakePswdKey(oldKey, at.c_str());
    }
    path = recordPath(p.root, kind, node, p.server);
    TRACE(TR_ENCRYPT, "Reading password for server '%s' and node '%s' from %s.\n",
          mb(p.server).c_str(), mb(node).c_str(), mb(path).c_str());
    rc = readText(kind, value, path, fromOldRoot, fromOldRoot ? oldKey : recordKeyText, text,
                  &olderForm);
    // Any answer other than "absent" ends the search. A damaged record under node and server is
    // thus reported and not hidden by a fallback record.
    if (rc != 2) {
      found = true;
      break;
    }
  }
  if (!found) {
    TRACE(TR_ENCRYPT, "psReadPswdFile(): Registry record not found\n");
    return RC_PSWD_NOT_FOUND;
  }
  TRACE(TR_ENCRYPT, "psReadPswdFile(): Registry record found!\n");
  host::secureWipe(oldKey, sizeof oldKey);
  // A record that cannot be deciphered returns before any write or deletion, so it stays in the
  // registry as it was.
  if (rc != 0) return rc;

  // For kind 1 the slot is 64 bytes, terminator included, so that the previous password can start
  // at offset 64.
  const size_t slot = kind == PSWD_KIND_ENCRYPT ? 64 : PSWD_MAX_CHARS + 1;
  int result = 0;
  if (fromOldRoot && kind == PSWD_KIND_NODE) {
    TRACE(TR_ENCRYPT, "psReadPswdFile(): Writing node password to new location\n");
    // The write comes before the deletions, so a failed write leaves the old record in place. The
    // new record goes under the requested server even if the old one was found under the node
    // alone: a hit on old root\N for server S becomes current root\N\S.
    result = psWritePswdFile(kind, nullptr, recordKeyText, text, nodeName, serverName, nullptr);
    if (result == 0) {
      TRACE(TR_ENCRYPT, "psReadPswdFile(): deleting password from old location\n");
      deleteRecord(kind, false, node, server);
      deleteRecord(kind, false, node, u"");
      copyOut(out, slot, text);
    }
  } else if (fromOldRoot) {  // an encryption key password
    const std::u16string current = recordPath(kCurrentRoot, kind, node, server);
    // The old key password is first saved as EncryptOld under the current root, so it is still
    // available as the previous password whichever branch follows. Without this copy nothing is
    // moved and the result is -1.
    if (!storeSealed(kind, valueName(kind, true), current, text)) {
      result = -1;
    } else if (migrate) {
      TRACE(TR_ENCRYPT, "psReadPswdFile(): Writing encryption key password to new location\n");
      result = psWritePswdFile(kind, text, recordKeyText, nullptr, nodeName, serverName, nullptr);
      if (result == 0) {
        nlprintf(2218, nodeName ? nodeName : u"", serverName ? serverName : u"");
        TRACE(TR_ENCRYPT, "psReadPswdFile(): deleting password from old location\n");
        deleteRecord(kind, false, node, server);
        deleteRecord(kind, false, node, u"");
        copyOut(out, slot, text);
      }
    } else {
      // Without migrate the password is kept only as the previous one and the caller is told that
      // none was found. The old-root value is deleted once a new key password has been written.
      gOldKeyAwaitsDeletion = true;
      TRACE(TR_ENCRYPT,
            "psReadPswdFile: Encryption key password. Ignoring password record type '%d' "
            "serverName '%s' nodeName '%s'",
            1, mb(server).c_str(), mb(node).c_str());
      result = RC_PSWD_NOT_FOUND;
    }
  } else {
    copyOut(out, slot, text);
    // Sealed at the path where it was found, which may be the node-alone fallback. The result is
    // ignored: the caller already has the text, and a later read can try again.
    if (olderForm) storeSealed(kind, value, path, text);  // the older form is upgraded
    if (kind == PSWD_KIND_ENCRYPT) {
      const char16_t* prevName = valueName(kind, true);
      char prev[PSWD_MAX_CHARS + 1] = {};
      bool prevOlder = false;
      // Taken from the same path as the current password, so the two belong together. A missing or
      // unreadable previous value does not change the result.
      const int prc = readText(kind, prevName, path, false, recordKeyText, prev, &prevOlder);
      if (prc == 0) {
        copyOut(out + 64, 64, prev);
        if (prevOlder) storeSealed(kind, prevName, path, prev);
      }
      host::secureWipe(prev, sizeof prev);
    }
    if (isEntity(kind) && userOut) {
      std::u16string user;
      userOut[0] = 0;
      if (host::regGetString(storeHive(), path, u"UserID", &user) == 0) {
        // Cut to 64 characters, leaving the 65th position of userOut for the terminator.
        const size_t n = std::min<size_t>(user.size(), PSWD_MAX_CHARS);
        std::memcpy(userOut, user.data(), n * sizeof(qsChar));
        userOut[n] = 0;
      }
    }
  }
  host::secureWipe(text, sizeof text);
  return result;
}

int psWritePswdFile(uint8_t kind, const char* keyPswd, const char* key, const char* pswd,
                    const qsChar* nodeOrUser, const qsChar* serverName, pswdObject* pfi) {
  (void)key;
  (void)pfi;
  if (kind == 2 || kind > PSWD_KIND_BREVANT) return 0;
  // For kind 1 the text comes from keyPswd and pswd is ignored; for the other kinds it is the
  // reverse. A null text is an error, not a request to delete.
  const char* text = kind == PSWD_KIND_ENCRYPT ? keyPswd : pswd;
  if (text == nullptr) return -1;
  const std::u16string name = text16(nodeOrUser), server = text16(serverName);
  const std::u16string path = recordPath(kCurrentRoot, kind, name, server);
  TRACE(TR_ENCRYPT, "Writing password for server '%s' and node '%s' to %s.\n", mb(server).c_str(),
        isEntity(kind) ? "" : mb(name).c_str(), mb(path).c_str());
  if (!storeSealed(kind, valueName(kind, false), path, text)) return -1;
  // For entities nodeOrUser is the user name, which has no part in the path, so it is stored
  // beside the password as its own value.
  if (isEntity(kind)) {
    const uint32_t rc = host::regSetString(storeHive(), path, u"UserID", name);
    if (rc != 0) {
      TRACE(TR_ENCRYPT, "WritePswdToRegistry(%s): setRegValue(): Win32 RC = %u.\n", "UserID", rc);
      return -1;
    }
  }
  TRACE(TR_ENCRYPT, "psWritePswdFile(): password successfully written to the registry\n");
  // exchange() reads and clears the flag in one step, so one pending request leads to one
  // deletion. The kind is tested first, so writing a node password does not use the request up.
  if (kind == PSWD_KIND_ENCRYPT && gOldKeyAwaitsDeletion.exchange(false)) {
    TRACE(TR_ENCRYPT, "psWritePswdFile(): deleting password from old location, if any\n");
    deleteRecord(kind, false, name, server);
    deleteRecord(kind, false, name, u"");
  }
  return 0;
}

int pswdFRead(uint8_t kind, char* keyPswdOut, const char* key, char* pswdOut, qsChar* userOut,
              const qsChar* nodeName, const qsChar* serverName, pswdObject* pfi, int migrate) {
  if (kind == 2 || kind > PSWD_KIND_BREVANT) return 0;
  return psReadPswdFile(kind, keyPswdOut, key, pswdOut, userOut, nodeName, serverName, pfi, migrate);
}

int pswdFWrite(uint8_t kind, const char* keyPswd, const char* key, const char* pswd,
               const qsChar* nodeOrUser, const qsChar* serverName, pswdObject* pfi) {
  if (kind == 2 || kind > PSWD_KIND_BREVANT) return 0;
  return psWritePswdFile(kind, keyPswd, key, pswd, nodeOrUser, serverName, pfi);
}

// With an empty server the last two calls name the same value, and the second simply finds it
// gone. The answer is 0 whatever the registry reports, and also for entity kinds, for which
// nothing is removed.
int pswdFDelete(uint8_t kind, const qsChar* nodeName, const qsChar* serverName) {
  const std::u16string node = text16(nodeName), server = text16(serverName);
  deleteRecord(kind, true, node, server);
  deleteRecord(kind, false, node, server);
  deleteRecord(kind, false, node, u"");
  return 0;
}

int pswdFGeneratePswd(char* buffer) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-+&";
  size_t length = PSWD_GENERATED_MAX;
  // A flag value outside 8 to 63 is ignored and the length stays 63, so the password and its
  // terminator fit the 64-byte buffer.
  if (TF_MINPWLENGTH.set && TF_MINPWLENGTH.value >= 8 && TF_MINPWLENGTH.value <= 63)
    length = static_cast<size_t>(TF_MINPWLENGTH.value);
  TRACE(TR_ENCRYPT, "pswdFGeneratePswd: Using the kernel random number generator\n");
  for (size_t i = 0; i < length; ++i) {
    uint32_t pick = 0;
    // The alphabet has 41 characters. Subtracting 1 leaves out the string's terminator, which
    // would end the password early if it were picked.
    if (host::randomBelow(sizeof kAlphabet - 1, &pick) != 0) {
      // A partly filled password is wiped, so a caller that misses the return code finds an empty
      // string.
      host::secureWipe(buffer, length);
      buffer[0] = '\0';
      return RC_SYSTEM_ERROR;
    }
    buffer[i] = kAlphabet[pick];
  }
  buffer[length] = '\0';
  return 0;
}

int psGetOwnerName(qsChar* buffer) {
  if (buffer) buffer[0] = 0;
  return 0;
}

const qsChar* psMapPswdServerName(const qsChar* name) { return name; }

// Client type 3 is never prompted. Other types are, unless they run as a service without the
// script-input test flag: type 1 as a service gives 0, and 1 once the flag is set.
int psCanPrompt(int clientType, int runAsService) {
  if (clientType == 3) return 0;
  return (TF_ENABLESCRIPTINPUT.set || !runAsService) ? 1 : 0;
}

int regOpenConnectKey(host::RegHive* key) {
  // A process of this platform always sees the one (native) view of the
  // registry: there is no 32-bit view to redirect, so no flag is kept.
  if (key != nullptr) *key = RegHive::LocalMachine;
  return 0;
}
