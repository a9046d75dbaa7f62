// Stored passwords: the sealed record (checked against a record built here
// with the library directly), damaged and foreign records, the older forms
// and their move, entity records, generated passwords and sign-on.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "comm/crypt/crypt_constants.h"
#include "comm/crypt/crypt_crypto.h"
#include "comm/crypt/fake_session.h"
#include "comm/crypt/pswd_store.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/host_root.h"
#include "host/machine_secret.h"
#include "host/registry.h"
#include "platform/os_util.h"
#include "support/temp_dir.h"

using host::RegHive;

namespace {

// Records are expected under kNodes, by node and then server. Nothing but the tests themselves
// puts values under kOldNodes, to play the older layout.
const std::u16string kNodes = u"SOFTWARE\\Ozi\\QELM\\CurrentVersion\\Nodes";
const std::u16string kOldNodes = u"SOFTWARE\\Ozi\\QELM\\CurrentVersion\\BackupClient\\Nodes";

// Each test runs on its own temporary host root, so it starts with no registry values and no
// machine secret. The member dir_ is built before the constructor body uses its path, and it is
// still there when the destructor body resets the root.
class PswdStoreTest : public ::testing::Test {
 protected:
  PswdStoreTest() { host::setHostRoot(dir_.path()); }
  ~PswdStoreTest() override { host::setHostRoot(""); }

  // A value that can't be read comes back as an empty vector, so the tests take empty() to mean
  // that there is no record.
  std::vector<uint8_t> value(const std::u16string& key, const std::u16string& name) {
    host::RegValue v;
    if (host::registry().getValue(RegHive::LocalMachine, key, name, &v) != 0) return {};
    return v.data;
  }
  // Plants raw bytes past the store, which is how the tests make damaged and older records. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  void setValue(const std::u16string& key, const std::u16string& name, const std::vector<uint8_t>& b) {
    ASSERT_EQ(host::registry().createKey(RegHive::LocalMachine, key), 0u);
    ASSERT_EQ(host::registry().setValue(RegHive::LocalMachine, key, name,
                                        host::regBinaryValue(b.data(), b.size())),
              0u);
  }
  // The older form: DES one-shot cipher under the first 8 bytes of a key text.
  std::vector<uint8_t> desText(const char* keyText, const std::string& text) {
    int rc = 0;
    Crypto* des = new_Crypto(CRYPT_TYPE_DES, &rc);
    // The buffer is as long as the text because this form adds no padding: "oldpass1" gives 8
    // bytes and "keypass" gives 7.
    std::vector<uint8_t> out(text.size());
    uint32_t n = 0;
    des->cipherData(CRYPT_ENCRYPT, reinterpret_cast<const uint8_t*>(keyText),
                    reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                    out.data(), &n);
    delete_Crypto(des);
    return out;
  }
  // Reads a node password with the key text made from the node name. The buffer starts zeroed, so
  // a refused read that writes nothing comes back as "".
  std::string read0(const std::u16string& node, const std::u16string& server, int* rc) {
    char key[17], out[65] = {};
    psMakePswdKey(key, node.c_str());
    *rc = psReadPswdFile(PSWD_KIND_NODE, nullptr, key, out, nullptr, node.c_str(), server.c_str(),
                         nullptr, 0);
    return out;
  }
  // The counterpart of read0: the same key text and the same kind, so what it writes read0 can
  // find.
  int write0(const std::u16string& node, const std::u16string& server, const char* pw) {
    char key[17];
    psMakePswdKey(key, node.c_str());
    return psWritePswdFile(PSWD_KIND_NODE, nullptr, key, pw, node.c_str(), server.c_str(), nullptr);
  }

  qeltest::TempDir dir_;
};

// Takes the secret straight from its file, so the test can derive keys without the store's help. A
// missing file gives an empty vector.
std::vector<uint8_t> machineKey() {
  std::ifstream f(host::machineSecretPath(), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST_F(PswdStoreTest, KeyTextFromAName) {
  char key[17];
  // "AB": 65, then 65 * 66 = 4290; second pass 4290 * 65 * 66 = 18404100.
  ASSERT_NE(psMakePswdKey(key, u"AB"), nullptr);
  // Each pass fills eight columns, right-aligned with blanks: 4290 becomes four blanks and four
  // digits, and 18404100 fills its half, which makes 16 characters in all.
  EXPECT_STREQ(key, "    429018404100");
  // An empty or null name has no key text, and the null result is how a caller learns of it.
  EXPECT_EQ(psMakePswdKey(key, u""), nullptr);
  EXPECT_EQ(psMakePswdKey(key, nullptr), nullptr);
  // Long names stay below the modulus and never overflow.
  ASSERT_NE(psMakePswdKey(key, u"A_VERY_LONG_NODE_NAME_WITH_MANY_CHARACTERS_ZZZZZZZZZZZZZZZZZZZZZZ"), nullptr);
  EXPECT_EQ(std::strlen(key), 16u);
}

// A record laid out by hand with the library: format byte, nonce, cipher
// text, tag, under HKDF-SHA256 of the machine secret, bound to the path.
TEST_F(PswdStoreTest, ReadsARecordSealedByHand) {
  ASSERT_EQ(write0(u"NODE1", u"SRV1", "seed"), 0);  // creates the machine secret
  const std::vector<uint8_t> secret = machineKey();
  ASSERT_EQ(secret.size(), 32u);
  // This text serves twice, as the HKDF info and as the data the GCM tag covers. The path is in
  // capitals here although the record is filed under mixed case, so the spelling of a name does
  // not change the key.
  const std::string bind =
      "kind=0;value=Password;path=SOFTWARE\\OZI\\QELM\\CURRENTVERSION\\NODES\\NODE1\\SRV1";
  uint8_t key[32];
  // The length goes in as the room in key and comes out as the bytes derived.
  size_t keyLen = 32;
  EVP_PKEY_CTX* kdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  ASSERT_EQ(EVP_PKEY_derive_init(kdf), 1);
  EVP_PKEY_CTX_set_hkdf_md(kdf, EVP_sha256());
  // The 22 counts the characters of the salt without the terminating zero; one byte more would
  // derive another key.
  EVP_PKEY_CTX_set1_hkdf_salt(kdf, reinterpret_cast<const uint8_t*>("qel stored password v1"), 22);
  EVP_PKEY_CTX_set1_hkdf_key(kdf, secret.data(), 32);
  EVP_PKEY_CTX_add1_hkdf_info(kdf, reinterpret_cast<const uint8_t*>(bind.data()), static_cast<int>(bind.size()));
  ASSERT_EQ(EVP_PKEY_derive(kdf, key, &keyLen), 1);
  EVP_PKEY_CTX_free(kdf);

  // The reader takes the nonce from the record itself, so fixed bytes serve as well as random
  // ones.
  const uint8_t nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const char* pw = "Secret12";
  std::vector<uint8_t> record = {16};
  record.insert(record.end(), nonce, nonce + 12);
  uint8_t ct[8], tag[16];
  int n = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key, nonce);
  // A null output buffer marks the input as authenticated data only. It has to go in before the
  // password bytes.
  EVP_EncryptUpdate(c, nullptr, &n, reinterpret_cast<const uint8_t*>(bind.data()), static_cast<int>(bind.size()));
  EVP_EncryptUpdate(c, ct, &n, reinterpret_cast<const uint8_t*>(pw), 8);
  // GCM has no closing block, so this writes nothing over ct. The tag can be fetched only after
  // this call.
  EVP_EncryptFinal_ex(c, ct, &n);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(c);
  record.insert(record.end(), ct, ct + 8);
  record.insert(record.end(), tag, tag + 16);
  // Replaces the "seed" record, whose only use was to bring the machine secret into being. The new
  // one is 1 + 12 + 8 + 16 = 37 bytes.
  setValue(kNodes + u"\\NODE1\\SRV1", u"Password", record);

  int rc = -1;
  EXPECT_EQ(read0(u"NODE1", u"SRV1", &rc), "Secret12");
  EXPECT_EQ(rc, 0);
  // The same bytes under another node's path are foreign: refused.
  setValue(kNodes + u"\\NODE2\\SRV1", u"Password", record);
  // With NODE2 in the path, both the derived key and the authenticated text differ from those used
  // in sealing, so the tag can't match.
  EXPECT_EQ(read0(u"NODE2", u"SRV1", &rc), "");
  EXPECT_EQ(rc, RC_PSWD_NOT_FOUND);
}

TEST_F(PswdStoreTest, RoundTripAndLayout) {
  ASSERT_EQ(write0(u"NODE1", u"SRV1", "passw0rd"), 0);
  const auto rec = value(kNodes + u"\\NODE1\\SRV1", u"Password");
  // GCM keeps the length of its input, so the 8 characters take 8 bytes between the nonce and the
  // tag.
  ASSERT_EQ(rec.size(), 1u + 12 + 8 + 16);
  EXPECT_EQ(rec[0], kPswdFormatSealed);
  EXPECT_EQ(std::search(rec.begin(), rec.end(), "passw0rd", "passw0rd" + 8), rec.end());
  int rc = -1;
  EXPECT_EQ(read0(u"NODE1", u"SRV1", &rc), "passw0rd");
  EXPECT_EQ(rc, 0);
  // Names compare without case, as registry names do.
  EXPECT_EQ(read0(u"node1", u"srv1", &rc), "passw0rd");
  // A record of the node alone is the fallback.
  ASSERT_EQ(write0(u"NODE3", u"", "alone"), 0);
  // No record exists for SRVX, so the read falls back to the one written with an empty server
  // name.
  EXPECT_EQ(read0(u"NODE3", u"SRVX", &rc), "alone");
  EXPECT_EQ(read0(u"NOBODY", u"SRV1", &rc), "");
  EXPECT_EQ(rc, RC_PSWD_NOT_FOUND);
  // The secret file is the owner's only.
  struct stat st {};
  ASSERT_EQ(stat(host::machineSecretPath().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_.path() + "/secrets").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Starts from one good record and spoils it in a different way for each case. Every case must end
// like a missing record, with an empty password and the not-found code, so a caller never receives
// garbled text.
TEST_F(PswdStoreTest, DamagedForeignAndUnknownRecordsAreNeverDeciphered) {
  ASSERT_EQ(write0(u"NODE1", u"SRV1", "passw0rd"), 0);
  const std::u16string key = kNodes + u"\\NODE1\\SRV1";
  const auto good = value(key, u"Password");
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  auto flipped = good;
  // The cipher text starts at index 1 + 12 = 13, so index 15 is its third byte.
  flipped[15] ^= 0x01;
  cases.push_back({"flipped cipher byte", flipped});
  auto cut = good;
  // The 36 bytes left are just what a 7-character password would take, so the length alone can't
  // give the damage away; the tag has to.
  cut.pop_back();
  cases.push_back({"cut tag", cut});
  // Even an empty password would need 1 + 12 + 16 = 29 bytes.
  cases.push_back({"too short", {16, 1, 2, 3}});
  auto unknown = good;
  // The rest of the record stays good, so the refusal depends on the format byte alone.
  unknown[0] = 4;
  cases.push_back({"format 4", unknown});
  unknown[0] = 0x7f;
  cases.push_back({"format 127", unknown});
  // The first byte is the sealed format, but 200 bytes would mean a password of 200 - 29 = 171
  // characters, more than read0's buffer holds.
  cases.push_back({"too long", std::vector<uint8_t>(200, 16)});
  for (const auto& c : cases) {
    setValue(key, u"Password", c.bytes);
    // Reset for each case, so a code left by the case before can't pass for this one.
    int rc = -1;
    EXPECT_EQ(read0(u"NODE1", u"SRV1", &rc), "") << c.what;
    EXPECT_EQ(rc, RC_PSWD_NOT_FOUND) << c.what;
  }
  // A record sealed on another machine (another secret) is foreign too.
  setValue(key, u"Password", good);
  // The record itself is intact again. Only the secret it was sealed under is gone.
  ASSERT_EQ(unlink(host::machineSecretPath().c_str()), 0);
  int rc = -1;
  EXPECT_EQ(read0(u"NODE1", u"SRV1", &rc), "");
  EXPECT_EQ(rc, RC_PSWD_NOT_FOUND);
}

TEST_F(PswdStoreTest, AnExposedSecretFileIsNotUsed) {
  // The file is made before the store is first used, so the store meets this one instead of
  // creating its own. The directory has the proper mode, which leaves the file's mode as the only
  // thing wrong.
  ASSERT_EQ(host::makeDirs(dir_.path() + "/secrets", 0700), 0u);
  const int fd = open(host::machineSecretPath().c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // The mode given to open is cut by the umask, so it is set again here to be sure that others can
  // read the file.
  fchmod(fd, 0644);
  // 32 bytes is the proper length, so the size can't be the cause of the refusal.
  ASSERT_EQ(write(fd, std::string(32, 'x').data(), 32), 32);
  close(fd);
  EXPECT_EQ(write0(u"NODE1", u"SRV1", "pw"), -1);
  EXPECT_TRUE(value(kNodes + u"\\NODE1\\SRV1", u"Password").empty());
}

TEST_F(PswdStoreTest, OlderCurrentRecordIsReadAndResealed) {
  char key[17];
  // A format 3 record under the current root uses the key text of the node name alone, unlike the
  // old root's records.
  psMakePswdKey(key, u"NODE1");
  std::vector<uint8_t> rec = {3};
  const auto body = desText(key, "oldpass1");
  rec.insert(rec.end(), body.begin(), body.end());
  ASSERT_EQ(rec.size(), 9u);  // format byte and 8 enciphered bytes
  setValue(kNodes + u"\\NODE1\\SRV1", u"Password", rec);
  int rc = -1;
  EXPECT_EQ(read0(u"NODE1", u"SRV1", &rc), "oldpass1");
  EXPECT_EQ(rc, 0);
  // The read has rewritten the record in place: its first byte went from 3 to the sealed format.
  // The next read therefore goes through the sealed form.
  EXPECT_EQ(value(kNodes + u"\\NODE1\\SRV1", u"Password")[0], kPswdFormatSealed);
  EXPECT_EQ(read0(u"NODE1", u"SRV1", &rc), "oldpass1");
}

TEST_F(PswdStoreTest, OldRootNodePasswordMovesAtOnce) {
  qsChar computer[16] = {};
  psGetComputerName(computer);
  // Under the old root the key text comes from the node name, an @ and the computer name, so the
  // test has to build it from this machine's name.
  const std::u16string at = std::u16string(u"NODE1@") + computer;
  char oldKey[17];
  psMakePswdKey(oldKey, at.c_str());
  // Records of the old root have no format byte; the value is the cipher text alone.
  setValue(kOldNodes + u"\\NODE1\\SRV1", u"Password", desText(oldKey, "legacy99"));
  int rc = -1;
  EXPECT_EQ(read0(u"NODE1", u"SRV1", &rc), "legacy99");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(value(kNodes + u"\\NODE1\\SRV1", u"Password")[0], kPswdFormatSealed);
  // The move takes the old record away, so the password is left under one root only.
  EXPECT_TRUE(value(kOldNodes + u"\\NODE1\\SRV1", u"Password").empty());
}

// The last argument of psReadPswdFile selects the migration. NODE1 is read with 0 and NODE2 with
// 1, from old records built the same way.
TEST_F(PswdStoreTest, OldRootKeyPasswordWithAndWithoutMigration) {
  qsChar computer[16] = {};
  psGetComputerName(computer);
  char oldKey[17], key[17];
  psMakePswdKey(oldKey, (std::u16string(u"NODE1@") + computer).c_str());
  psMakePswdKey(key, u"NODE1");
  const auto oldRec = desText(oldKey, "keypass");
  const std::u16string oldPath = kOldNodes + u"\\NODE1\\SRV1", path = kNodes + u"\\NODE1\\SRV1";
  setValue(oldPath, u"Encrypt", oldRec);

  char out[192];
  // Filled with x, so the zero checked in out[0] must have been written by the call even though it
  // reports not found.
  std::memset(out, 'x', sizeof out);
  // Without migration: kept as the previous key, the caller asks for a new one.
  EXPECT_EQ(psReadPswdFile(PSWD_KIND_ENCRYPT, out, key, nullptr, nullptr, u"NODE1", u"SRV1",
                           nullptr, 0),
            RC_PSWD_NOT_FOUND);
  EXPECT_EQ(out[0], '\0');
  EXPECT_FALSE(value(path, u"EncryptOld").empty());
  EXPECT_FALSE(value(oldPath, u"Encrypt").empty());
  // The next key password written deletes the old record.
  ASSERT_EQ(psWritePswdFile(PSWD_KIND_ENCRYPT, "newkey", key, nullptr, u"NODE1", u"SRV1", nullptr), 0);
  // The old record outlived the failed read and goes only now, when a new key password has been
  // stored.
  EXPECT_TRUE(value(oldPath, u"Encrypt").empty());
  ASSERT_EQ(psReadPswdFile(PSWD_KIND_ENCRYPT, out, key, nullptr, nullptr, u"NODE1", u"SRV1",
                           nullptr, 0),
            0);
  // The buffer holds key texts 64 bytes apart: the current one at 0 and the previous one at 64.
  EXPECT_STREQ(out, "newkey");
  EXPECT_STREQ(out + 64, "keypass");

  // With migration: it becomes the current key password at once.
  setValue(kOldNodes + u"\\NODE2\\SRV1", u"Encrypt",
           desText(psMakePswdKey(oldKey, (std::u16string(u"NODE2@") + computer).c_str()), "k2"));
  ASSERT_EQ(psReadPswdFile(PSWD_KIND_ENCRYPT, out, key, nullptr, nullptr, u"NODE2", u"SRV1",
                           nullptr, 1),
            0);
  EXPECT_STREQ(out, "k2");
  EXPECT_TRUE(value(kOldNodes + u"\\NODE2\\SRV1", u"Encrypt").empty());
  EXPECT_FALSE(value(kNodes + u"\\NODE2\\SRV1", u"Encrypt").empty());
}

TEST_F(PswdStoreTest, EntityRecordsAndIgnoredKinds) {
  char key[17];
  // For an entity record the key text is made from the entity's own name, not from a node.
  psMakePswdKey(key, u"nas1");
  // The user name goes in where a node password has its node name, and comes back from the
  // record's UserID value.
  ASSERT_EQ(psWritePswdFile(PSWD_KIND_FILER, nullptr, key, "filerpw", u"root", u"nas1", nullptr), 0);
  // The kind in brackets stands in the path where a node name would be, which keeps entities apart
  // from nodes and from other kinds.
  const std::u16string path = kNodes + u"\\(FILER)\\nas1";
  EXPECT_FALSE(value(path, u"Password").empty());
  std::u16string user;
  ASSERT_EQ(host::regGetString(RegHive::LocalMachine, path, u"UserID", &user), 0u);
  EXPECT_EQ(user, u"root");
  char pw[65];
  qsChar userOut[65];
  ASSERT_EQ(psReadPswdFile(PSWD_KIND_FILER, nullptr, key, pw, userOut, nullptr, u"nas1", nullptr, 0), 0);
  EXPECT_STREQ(pw, "filerpw");
  EXPECT_EQ(std::u16string(userOut), u"root");
  // A filer record is not a VCB record.
  EXPECT_EQ(psReadPswdFile(PSWD_KIND_VCB, nullptr, key, pw, userOut, nullptr, u"nas1", nullptr, 0),
            RC_PSWD_NOT_FOUND);
  // Kind 7 reads and writes nothing.
  EXPECT_EQ(pswdFWrite(7, nullptr, key, "x", u"N", u"S", nullptr), 0);
  EXPECT_EQ(pswdFRead(7, nullptr, key, pw, nullptr, u"N", u"S", nullptr, 0), 0);
  std::vector<std::u16string> keys;
  host::registry().listSubkeys(RegHive::LocalMachine, kNodes, &keys);
  // The single subkey shows that neither the failed VCB read nor the kind 7 calls left a key
  // behind.
  EXPECT_EQ(keys, std::vector<std::u16string>{u"(FILER)"});
}

TEST_F(PswdStoreTest, DeleteRemovesBothRoots) {
  ASSERT_EQ(write0(u"NODE1", u"SRV1", "pw"), 0);
  // These bytes are no valid record. Deleting goes by name and does not need to decipher anything.
  setValue(kOldNodes + u"\\NODE1\\SRV1", u"Password", {1, 2, 3});
  setValue(kOldNodes + u"\\NODE1", u"Password", {1, 2, 3});
  // One call with node and server also removes the old root's record for the node alone.
  pswdFDelete(PSWD_KIND_NODE, u"NODE1", u"SRV1");
  EXPECT_TRUE(value(kNodes + u"\\NODE1\\SRV1", u"Password").empty());
  EXPECT_TRUE(value(kOldNodes + u"\\NODE1\\SRV1", u"Password").empty());
  EXPECT_TRUE(value(kOldNodes + u"\\NODE1", u"Password").empty());
}

TEST_F(PswdStoreTest, GeneratedPasswords) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-+&";
  // The lengths 8 and 63 are taken as given. 5 and 64 lie outside the range and give 63, the same
  // as when no minimum is set.
  struct Case {
    bool set;
    int value;
    size_t length;
  } cases[] = {{false, 0, 63}, {true, 5, 63}, {true, 8, 8}, {true, 12, 12}, {true, 63, 63}, {true, 64, 63}};
  std::set<char> seen;
  for (const auto& c : cases) {
    TF_MINPWLENGTH.set = c.set;
    TF_MINPWLENGTH.value = c.value;
    // Room for the longest password, 63 characters, and its terminator.
    char pw[64];
    ASSERT_EQ(pswdFGeneratePswd(pw), 0);
    EXPECT_EQ(std::strlen(pw), c.length) << c.value;
    for (const char* p = pw; *p; ++p) {
      EXPECT_NE(alphabet.find(*p), std::string::npos);
      seen.insert(*p);
    }
  }
  // The setting is global to the process, so it is switched off again for the calls below and for
  // later tests.
  TF_MINPWLENGTH.set = 0;
  char a[64], b[64];
  pswdFGeneratePswd(a);
  pswdFGeneratePswd(b);
  EXPECT_STRNE(a, b);
  // A few of the characters may be missed by chance, so the bound stays well below the size of the
  // alphabet.
  EXPECT_GT(seen.size(), 30u);  // 273 draws over 41 characters
}

TEST_F(PswdStoreTest, SnapshotManagerPasswordIsASetting) {
  // First use: a random secret of the installation, stored where client and
  // server read it, owner-only; the same at the next use.
  char out[65], again[65];
  pswdSnapshotManagerPassword(out);
  EXPECT_EQ(std::strlen(out), 63u);
  EXPECT_STRNE(out, "QUARTZFOX");
  std::u16string stored;
  ASSERT_EQ(host::regGetString(RegHive::LocalMachine, kSnapshotManagerKey, u"Password", &stored), 0u);
  // The setting holds the password as readable text, so narrowing its characters must give back
  // exactly what the call returned.
  EXPECT_EQ(std::string(stored.begin(), stored.end()), out);
  pswdSnapshotManagerPassword(again);
  EXPECT_STREQ(again, out);
  struct stat st {};
  ASSERT_EQ(::stat((host::hostRoot() + "/registry").c_str(), &st), 0);
  // The mask 077 covers the group and all others; the owner's bits are left open.
  EXPECT_EQ(st.st_mode & 077, 0u);
  // Another installation's secret differs.
  ASSERT_EQ(host::registry().deleteKey(RegHive::LocalMachine, kSnapshotManagerKey), 0u);
  pswdSnapshotManagerPassword(again);
  EXPECT_STRNE(again, out);
  ASSERT_EQ(host::registry().createKey(RegHive::LocalMachine, kSnapshotManagerKey), 0u);
  ASSERT_EQ(host::regSetString(RegHive::LocalMachine, kSnapshotManagerKey, u"Password", u"Other1"), 0u);
  // A setting that already exists is returned as it stands, even at 6 characters, and nothing is
  // generated.
  pswdSnapshotManagerPassword(out);
  EXPECT_STREQ(out, "Other1");
}

TEST_F(PswdStoreTest, SignOnPasswordFromTheStoreOrThePrompt) {
  char pw[65];
  // This has to come before the first FakeSession, whose constructor registers the services.
  EXPECT_EQ(pswdFGetPassword(nullptr), RC_NOT_BUILT);  // no session layer registered
  {
    qeltest::FakeSession s(u"NODE1", u"SRV1");
    // Nothing stored: the prompt runs and the password is stored after sign-on.
    EXPECT_EQ(pswdFGetPassword(s.sess()), 0);
    EXPECT_EQ(s.prompts, 1);
    // The prompted flag tells pswdFStorePassword that the password was typed and is still to be
    // stored; storing it clears the flag.
    EXPECT_EQ(s.pfi.prompted, 1);
    EXPECT_EQ(pswdFStorePassword(s.sess()), 0);
    EXPECT_EQ(s.pfi.prompted, 0);
  }
  {
    // A new session for the same node and server. The password can reach it only through the
    // registry, since nothing of the first session is left.
    qeltest::FakeSession s(u"NODE1", u"SRV1");
    EXPECT_EQ(pswdFGetPassword(s.sess()), 0);
    EXPECT_EQ(s.prompts, 0);
    EXPECT_STREQ(s.signOnPassword, "typed-pw");
    EXPECT_EQ(s.u32[SESS_ATTR_PSWD_FROM_STORE], 1u);
    // The session's copy of a stored password is wiped after sign-on.
    EXPECT_EQ(pswdFStorePassword(s.sess()), 0);
    EXPECT_STREQ(s.signOnPassword, "");
  }
  {
    // Another node, the session closed for a prompt: 168 when no record exists.
    qeltest::FakeSession s(u"NODE9", u"SRV1");
    // These settings lead into the path that closes the session before prompting. The call closes
    // it once and takes the close request back, yet still reports that NODE9 has no record.
    s.storedPasswordsFunction = true;
    s.u32[SESS_ATTR_USERID_WITH_NODE] = 1;
    s.u8[SESS_ATTR_USERID_AUTH_MODE] = 1;
    s.u32[SESS_ATTR_PROMPT_DONE] = 1;
    s.u8[SESS_ATTR_CLOSE_FOR_PROMPT] = 1;
    EXPECT_EQ(pswdFGetPassword(s.sess()), RC_PSWD_NOT_FOUND);
    EXPECT_EQ(s.closed, 1);
    EXPECT_EQ(s.u8[SESS_ATTR_CLOSE_FOR_PROMPT], 0);
    // A refused prompt of an API client without a record is 168 too.
    s.clientType = 4;
    // The prompt now answers with a failure and leaves the sign-on password alone. The call passes
    // on the not-found code in place of the prompt's own.
    s.promptRc = RC_AUTH_FAILURE;
    EXPECT_EQ(pswdFGetPassword(s.sess()), RC_PSWD_NOT_FOUND);
  }
  (void)pw;
}

TEST_F(PswdStoreTest, OtherServerPasswords) {
  qeltest::FakeSession s(u"NODE1", u"SRV1");
  // The session has no options yet, so the call is refused. The same call succeeds below once
  // options with passwordaccess 1 are attached.
  EXPECT_EQ(pswdFSetOtherPswd(s.sess(), u"vcbhost", u"admin", "vcbpw", PSWD_KIND_VCB), RC_INVALID_PARM);
  optStruct opt{};
  opt.v.passwordaccess = 1;
  // The session keeps only a pointer, so opt has to outlive the calls that use it.
  s.opt = &opt;
  // The record is filed under the server name, so an empty name is refused, with a code of its
  // own.
  EXPECT_EQ(pswdFSetOtherPswd(s.sess(), u"", u"admin", "vcbpw", PSWD_KIND_VCB), -1);
  ASSERT_EQ(pswdFSetOtherPswd(s.sess(), u"vcbhost", u"admin", "vcbpw", PSWD_KIND_VCB), 0);
  char pw[65];
  qsChar user[65];
  ASSERT_EQ(pswdFGetOtherPswd(s.sess(), u"vcbhost", user, pw, PSWD_KIND_VCB), 0);
  EXPECT_STREQ(pw, "vcbpw");
  EXPECT_EQ(std::u16string(user), u"admin");
  EXPECT_EQ(pswdFGetOtherPswd(nullptr, u"vcbhost", user, pw, PSWD_KIND_VCB), RC_INVALID_PARM);
}

// The password file name: a directory (ending in a backslash) gets the
// server name's hash and ".PWD" once; any other name is left alone.
TEST_F(PswdStoreTest, PasswordFileNameOfADirectory) {
  EXPECT_EQ(pswdFBuildFileName(nullptr), RC_NOT_BUILT);  // no session layer registered
  struct Case {
    const char* given;
    const char* built;
  } cases[] = {
      {"C:\\pw\\", "C:\\pw\\58147153.PWD"},  // the hash of "ADMIN"
      {"C:\\pw", "C:\\pw"},
      {"", ""},
      {"C:\\pw\\58147153.PWD", "C:\\pw\\58147153.PWD"},
  };
  for (const Case& c : cases) {
    qeltest::FakeSession s(u"NODE1", u"ADMIN");
    std::snprintf(s.pfi.fileName, sizeof s.pfi.fileName, "%s", c.given);
    EXPECT_EQ(pswdFBuildFileName(s.sess()), 0);
    EXPECT_STREQ(s.pfi.fileName, c.built) << c.given;
    EXPECT_EQ(pswdFBuildFileName(s.sess()), 0);  // a second sign-on changes nothing
    EXPECT_STREQ(s.pfi.fileName, c.built) << c.given;
  }
  // A directory that leaves no room for the file name is refused unchanged.
  qeltest::FakeSession s(u"NODE1", u"ADMIN");
  // With the backslash and the terminator this leaves 3 bytes free, while the hash and ".PWD" need
  // 12.
  const std::string full(sizeof s.pfi.fileName - 5, 'd');
  std::snprintf(s.pfi.fileName, sizeof s.pfi.fileName, "%s\\", full.c_str());
  EXPECT_EQ(pswdFBuildFileName(s.sess()), RC_INVALID_PARM);
  EXPECT_EQ(std::string(s.pfi.fileName), full + "\\");
}

// The store reaches the local machine's registry through its connect step.
TEST_F(PswdStoreTest, TheStoreConnectsToTheLocalMachine) {
  // Starts at the other hive, so the value checked below must have been set by the call.
  RegHive hive = RegHive::CurrentUser;
  EXPECT_EQ(regOpenConnectKey(&hive), 0);
  EXPECT_EQ(hive, RegHive::LocalMachine);
  EXPECT_EQ(write0(u"NODE1", u"SRV1", "pw1"), 0);
  EXPECT_FALSE(value(kNodes + u"\\NODE1\\SRV1", u"Password").empty());
  host::RegValue v;
  // The same path under the current user has to stay empty, which shows that the write went to one
  // hive only.
  EXPECT_NE(host::registry().getValue(RegHive::CurrentUser, kNodes + u"\\NODE1\\SRV1", u"Password", &v), 0u);
}
