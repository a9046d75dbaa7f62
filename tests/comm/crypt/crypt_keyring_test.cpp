// The key ring: numbering, pruning, validity, the local store, and cursors
// that rest on entries another operation prunes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comm/crypt/crypt_crypto.h"
#include "comm/crypt/crypt_keyring.h"
#include "comm/crypt/fake_session.h"
#include "comm/crypt/pswd_store.h"
#include "host/host_root.h"
#include "host/registry.h"
#include "platform/ps_thread.h"
#include "support/temp_dir.h"

namespace {

std::u16string text(const qsChar* t) { return t ? std::u16string(t) : u"<null>"; }

class KeyRingTest : public ::testing::Test {
 protected:
  KeyRingTest() {
    host::setHostRoot(dir_.path());
    keyInitGlobalKeyRing();
  }
  ~KeyRingTest() override {
    keyTermGlobalKeyRing();
    host::setHostRoot("");
  }
  KeyRingObj* make(int localStorage = 0, Sess* sess = nullptr) {
    int rc = -1;
    KeyRingObj* o = keyNewKeyRingObj(sess, localStorage, 0, &rc);
    EXPECT_EQ(rc, 0);
    return o;
  }
  qsChar* add(KeyRingObj* o, const qsChar* t) {
    keySetKeyText(o, t);
    return o->addKey(o);
  }

  qeltest::TempDir dir_;
};

}  // namespace

TEST_F(KeyRingTest, EmptyRingWithoutLocalStorage) {
  KeyRingObj* o = make();
  EXPECT_EQ(o->getKey(o), nullptr);
  EXPECT_EQ(o->promptAllowed, 1);
  keyDeleteKeyRingObj(o);
  int rc = -1;
  KeyRingObj* service = keyNewKeyRingObj(nullptr, 1, 1, &rc);
  EXPECT_EQ(service->promptAllowed, 0);
  EXPECT_EQ(service->localStorage, 1);
  KeyRingObj* copy = service->copy(service, nullptr);
  EXPECT_EQ(copy->promptAllowed, 0);
  EXPECT_EQ(copy->localStorage, 1);
  keyDeleteKeyRingObj(copy);
  keyDeleteKeyRingObj(service);
  keyDeleteKeyRingObj(nullptr);
}

TEST_F(KeyRingTest, AddGetNumberAndPrune) {
  KeyRingObj* o = make();
  for (const qsChar* t : {u"k1", u"k2", u"k3", u"k4", u"k5"}) ASSERT_NE(add(o, t), nullptr);
  EXPECT_EQ(o->keyText[0], 0);  // the object's buffer is wiped after an add
  // Valid: 1 and 5. Prune leaves them (and the last) and resets the cursor.
  KeyRingObj* r = make();
  r->getKey(r);
  r->setKeyValid(r);
  keyNode* last = r->prune(r);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->keyNum, 5);
  EXPECT_EQ(keyRingCount(), 2);
  EXPECT_EQ(text(r->getKey(r)), u"k1");
  EXPECT_EQ(text(r->getKey(r)), u"k5");
  EXPECT_EQ(r->getKey(r), nullptr);
  EXPECT_EQ(r->getKey(r), nullptr);  // stays at the end
  // Numbers continue from the last node, also after pruning.
  add(o, u"k6");
  EXPECT_EQ(r->prune(r)->keyNum, 6);
  keyDeleteKeyRingObj(o);
  keyDeleteKeyRingObj(r);
}

TEST_F(KeyRingTest, PruneKeepsValidAndLast) {
  KeyRingObj* o = make();
  add(o, u"one");
  add(o, u"two");
  o->setKeyValid(o);  // the cursor is on "two"
  add(o, u"three");
  o->prune(o);
  EXPECT_EQ(keyRingCount(), 2);
  EXPECT_EQ(text(o->getKey(o)), u"two");
  EXPECT_EQ(text(o->getKey(o)), u"three");
  // A text that is not on the ring marks nothing.
  KeyRingObj* fresh = make();
  fresh->setKeyValid(fresh);
  EXPECT_EQ(fresh->prune(fresh)->keyNum, 3);
  EXPECT_EQ(keyRingCount(), 2);
  keyDeleteKeyRingObj(fresh);
  keyDeleteKeyRingObj(o);
}

// One operation's cursor rests on an entry that another one prunes: the
// text stays readable, the walk goes on to the next live entry, and the
// entry is freed once the cursor leaves (the sanitizer checks the memory).
TEST_F(KeyRingTest, PruneWhileACursorHoldsAnEntry) {
  KeyRingObj* backup = make();
  add(backup, u"alpha");
  add(backup, u"beta");
  add(backup, u"gamma");
  add(backup, u"delta");
  KeyRingObj* restore = make();
  const qsChar* held = restore->getKey(restore);  // alpha, invalid
  ASSERT_EQ(text(held), u"alpha");
  restore->getKey(restore);  // beta
  KeyRingObj* other = make();
  const qsChar* first = other->getKey(other);  // alpha
  backup->prune(backup);                         // removes alpha, beta, gamma
  EXPECT_EQ(keyRingCount(), 1);
  EXPECT_EQ(text(first), u"alpha");
  EXPECT_EQ(text(other->getKey(other)), u"delta");  // walks over the pruned ones
  EXPECT_EQ(text(restore->getKey(restore)), u"delta");
  EXPECT_EQ(restore->getKey(restore), nullptr);
  // A cursor on a pruned entry may still mark its (equal) text valid: nothing
  // on the ring matches it.
  keyDeleteKeyRingObj(other);
  keyDeleteKeyRingObj(restore);
  keyDeleteKeyRingObj(backup);
}

// Objects that outlive the ring: deleting them after a term, with no ring
// or with a new one, frees what their cursors held once (the sanitizers
// see a second free or a leak), and the old entries are no longer keys.
TEST_F(KeyRingTest, ObjectsOutlivingATermAreSafeToDelete) {
  KeyRingObj* adder = make();
  add(adder, u"alpha");
  add(adder, u"beta");
  add(adder, u"gamma");  // adder rests on the last entry
  KeyRingObj* onFirst = make();
  ASSERT_EQ(text(onFirst->getKey(onFirst)), u"alpha");
  KeyRingObj* onPruned = make();
  onPruned->getKey(onPruned);
  ASSERT_EQ(text(onPruned->getKey(onPruned)), u"beta");
  KeyRingObj* pruner = make();
  pruner->prune(pruner);  // beta leaves the ring but stays for onPruned
  KeyRingObj* idle = make();

  keyTermGlobalKeyRing();
  EXPECT_EQ(onFirst->getKey(onFirst), nullptr);
  keyDeleteKeyRingObj(onFirst);  // no ring at all
  keyDeleteKeyRingObj(idle);

  keyInitGlobalKeyRing();
  EXPECT_EQ(keyRingCount(), 0);
  EXPECT_EQ(adder->getKey(adder), nullptr);  // nothing after the old entry
  keyDeleteKeyRingObj(onPruned);              // a new ring meanwhile
  keyDeleteKeyRingObj(pruner);
  EXPECT_EQ(text(add(adder, u"delta")), u"delta");  // moves onto the new ring
  keyNode* last = adder->prune(adder);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->keyNum, 1);
  keyDeleteKeyRingObj(adder);
}

TEST_F(KeyRingTest, ThreadsShareTheRing) {
  keyTermGlobalKeyRing();
  psThreadInit(1);
  keyInitGlobalKeyRing();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      KeyRingObj* o = make();
      for (int i = 0; i < 200; ++i) {
        const std::u16string k = u"key" + std::u16string(1, u'a' + t) + std::u16string(1, u'a' + i % 26);
        keySetKeyText(o, k.c_str());
        const qsChar* placed = o->addKey(o);
        if (placed) {
          EXPECT_EQ(std::u16string(placed), k);
        }
        if (i % 3 == 0) o->setKeyValid(o);
        while (const qsChar* got = o->getKey(o)) EXPECT_NE(got[0], 0);
        if (i % 17 == 0) o->prune(o);
      }
      keyDeleteKeyRingObj(o);
    });
  }
  for (auto& th : threads) th.join();
  KeyRingObj* o = make();
  keyNode* last = o->prune(o);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->keyNum, 800);
  keyDeleteKeyRingObj(o);
  keyTermGlobalKeyRing();
  psThreadInit(0);
  keyInitGlobalKeyRing();
}

TEST_F(KeyRingTest, LocalStoreLoadsCurrentAndPrevious) {
  qeltest::FakeSession s(u"NODE1", u"SRV1");
  char key[17];
  psMakePswdKey(key, u"NODE1");
  // The previous key in the older form, the current one sealed.
  int rc = 0;
  Crypto* des = new_Crypto(CRYPT_TYPE_DES, &rc);
  uint8_t body[7];
  uint32_t n = 0;
  des->cipherData(CRYPT_ENCRYPT, reinterpret_cast<const uint8_t*>(key),
                  reinterpret_cast<const uint8_t*>("prevkey"), 7, body, &n);
  delete_Crypto(des);
  std::vector<uint8_t> rec = {3};
  rec.insert(rec.end(), body, body + 7);
  const std::u16string path = u"SOFTWARE\\Ozi\\QELM\\CurrentVersion\\Nodes\\NODE1\\SRV1";
  ASSERT_EQ(host::registry().createKey(host::RegHive::LocalMachine, path), 0u);
  ASSERT_EQ(host::registry().setValue(host::RegHive::LocalMachine, path, u"EncryptOld",
                                      host::regBinaryValue(rec.data(), rec.size())),
            0u);
  ASSERT_EQ(psWritePswdFile(PSWD_KIND_ENCRYPT, "curkey", key, nullptr, u"NODE1", u"SRV1", nullptr), 0);

  KeyRingObj* off = make(0, s.sess());
  EXPECT_EQ(off->getKey(off), nullptr);
  keyDeleteKeyRingObj(off);

  KeyRingObj* o = make(1, s.sess());
  EXPECT_EQ(text(o->getKey(o)), u"curkey");
  EXPECT_EQ(text(o->getKey(o)), u"prevkey");
  EXPECT_EQ(o->getKey(o), nullptr);
  EXPECT_EQ(o->prune(o)->keyNum, 2);
  EXPECT_EQ(keyRingCount(), 2);  // both came valid from the store
  keyDeleteKeyRingObj(o);
  migrateEncryptKey(s.sess());
}

TEST_F(KeyRingTest, AddedKeyIsStoredUnlessLoadedFromTheStore) {
  qeltest::FakeSession s(u"NODE1", u"SRV1");
  KeyRingObj* o = make(1, s.sess());
  add(o, u"fresh key");
  char key[17], out[192];
  psMakePswdKey(key, u"NODE1");
  ASSERT_EQ(psReadPswdFile(PSWD_KIND_ENCRYPT, out, key, nullptr, nullptr, u"NODE1", u"SRV1", nullptr, 0), 0);
  EXPECT_STREQ(out, "fresh key");
  keyDeleteKeyRingObj(o);

  // A key the ring loads from the store is not written back.
  keyTermGlobalKeyRing();
  keyInitGlobalKeyRing();
  const std::u16string path = u"SOFTWARE\\Ozi\\QELM\\CurrentVersion\\Nodes\\NODE1\\SRV1";
  host::RegValue before, after;
  host::registry().getValue(host::RegHive::LocalMachine, path, u"Encrypt", &before);
  KeyRingObj* loader = make(1, s.sess());
  EXPECT_EQ(text(loader->getKey(loader)), u"fresh key");
  host::registry().getValue(host::RegHive::LocalMachine, path, u"Encrypt", &after);
  EXPECT_EQ(before.data, after.data);  // a rewrite would carry a new nonce
  keyDeleteKeyRingObj(loader);
}
