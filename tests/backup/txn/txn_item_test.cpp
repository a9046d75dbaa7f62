// Transaction items: what InitializeTxnItem decides about compression,
// mount wait and copy serialization, and FulfillKeyPasswordNeeds about the
// cipher and the key; no key text is left in a freed pool.
#include "backup/txn/txn_item.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backup/backup_fixture.h"
#include "backup/txn/txn_list.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/trace/test_flags.h"
#include "common/util/linked_list.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "options/ie_list.h"
#include "options/policy_set.h"

namespace {

// Supplies the items under test with a private pool, an item list made on that pool, one file spec
// and an Attrib bound to a management class. The class and both copy groups are plain members, so
// a test can change a serialization or clear a copy group pointer in place and the next init()
// sees it. The global key ring is set up before any item exists and ended after the pool is
// destroyed.
class TxnItemTest : public qeltest::BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    keyInitGlobalKeyRing();
    pool = mpCreate(4, __FILE__, __LINE__);
    ASSERT_GT(pool, 0);
    // The list is made on the pool and TearDown does not free it separately, so it must not be
    // used after mpDestroy.
    items = qsListCreate(nullptr, pool);
    ASSERT_NE(items, nullptr);
    spec = fmNewFileSpec(u"C:", u"\\docs", u"\\a.txt");
    ASSERT_NE(spec, nullptr);
    backupCG = psBackupCG{};
    archiveCG = psArchiveCG{};
    // The two groups get different values, so an item that reads the wrong copy group shows up as
    // a wrong number.
    backupCG.serialization = 1;
    archiveCG.serialization = 4;
    mc = psMgmtClass{};
    mc.backupCG = &backupCG;
    mc.archiveCG = &archiveCG;
    attrib = Attrib{};
    attrib.mcEntry = &mc;
  }
  void TearDown() override {
    fmDeleteFileSpec(spec);
    // TearDown also runs when an assertion in SetUp fails. The initial -1 then keeps a pool that
    // was not created from being destroyed.
    if (pool > 0) mpDestroy(pool, __FILE__, __LINE__);
    keyTermGlobalKeyRing();
    BackupTest::TearDown();
  }
  // Passes the 64-bit size as two 32-bit halves: (1 << 32) + 5 goes in as high 1 and low 5. With
  // the default index 0, repeated calls work on the first node, so an earlier item must not be
  // examined after the next call. A failure is recorded but does not stop the test, and the result
  // may then be null.
  TBTxn* init(int32_t type, uint64_t size, uint8_t mode = TXN_COMPRESS, int32_t index = 0) {
    TBTxn* item = nullptr;
    EXPECT_EQ(RC_OK, InitializeTxnItem(items, index, pool, type, spec, &attrib, nullptr, 0, 0, 0, 0,
                                       0, nullptr, static_cast<uint32_t>(size >> 32),
                                       static_cast<uint32_t>(size), mode, &item));
    return item;
  }
  void exclude(const char* pattern, uint8_t kind) {
    ASSERT_EQ(0, AddIncludeExcludeEntry(opt, 1, pattern, IE_EXCLUDE, kind, 1, 0, 0, 0));
  }
  void include(const char* pattern, uint8_t kind) {
    ASSERT_EQ(0, AddIncludeExcludeEntry(opt, 1, pattern, IE_INCLUDE, kind, 1, 0, 0, 0));
  }
  // The local ring object can be deleted once its key is added: the cipher test still finds the
  // key through the global ring.
  void putKeyOnRing(const char16_t* text) {
    int rc = 0;
    KeyRingObj* r = keyNewKeyRingObj(sess, 0, 0, &rc);
    ASSERT_NE(r, nullptr);
    keySetKeyText(r, text);
    ASSERT_NE(keyAddKeyToRing(r), nullptr);
    keyDeleteKeyRingObj(r);
  }

  int pool = -1;
  qsLinkedList* items = nullptr;
  fileSpec* spec = nullptr;
  psBackupCG backupCG{};
  psArchiveCG archiveCG{};
  psMgmtClass mc{};
  Attrib attrib{};
};

// A size of 1024 bytes is not compressed and 1025 is, provided that the list asks for it and the
// type sends data. mountWait follows tapeprompt, 1 when it is on and 2 when it is off, except that
// a group set-up gets 2 even with tapeprompt on.
TEST_F(TxnItemTest, CompressionAndMountWaitByTypeSizeAndExclusion) {
  struct Case {
    const char* what;
    int32_t type;
    uint64_t size;
    uint8_t mode;
    int32_t tapeprompt;
    uint8_t compression;
    int32_t mountWait;
  } cases[] = {
      {"at the boundary", TXN_BACKUP_FILE, 1024, TXN_COMPRESS, 0, 0, 2},
      {"one byte over", TXN_BACKUP_FILE, 1025, TXN_COMPRESS, 0, TXN_COMPRESS, 2},
      {"above 4 GB", TXN_BACKUP_FILE, (uint64_t{1} << 32) + 5, TXN_COMPRESS, 1, TXN_COMPRESS, 1},
      {"list does not compress", TXN_BACKUP_FILE, 5000, 0, 0, 0, 2},
      {"archive delete", TXN_ARCHIVE_DELETE, 5000, TXN_COMPRESS, 1, 0, 1},
      {"rebind", TXN_REBIND, 5000, TXN_COMPRESS, 0, 0, 2},
      {"group set-up", TXN_GROUP_SETUP, 5000, TXN_COMPRESS, 1, 0, 2},
      {"archive", TXN_ARCHIVE_FILE, 5000, TXN_COMPRESS, 1, TXN_COMPRESS, 1},
  };
  for (const Case& c : cases) {
    opt->v.tapeprompt = c.tapeprompt;
    TBTxn* item = init(c.type, c.size, c.mode);
    ASSERT_NE(item, nullptr) << c.what;
    EXPECT_EQ(item->compression, c.compression) << c.what;
    EXPECT_EQ(item->mountWait, c.mountWait) << c.what;
    EXPECT_EQ(item->state, 1) << c.what;
    EXPECT_EQ(item->type, c.type) << c.what;
  }
  // All eight cases used index 0, so one node must serve them all.
  EXPECT_EQ(items->count(items), 1) << "index 0's node is reused";

  // The same type and size were compressed in the table above, so the 0 expected now can come only
  // from the exclusion.
  exclude("C:\\docs\\*", FUNC_IE_COMPRESS);
  TBTxn* item = init(TXN_BACKUP_FILE, 5000);
  EXPECT_EQ(item->compression, 0) << "excluded from compression";
  fileSpec* other = fmNewFileSpec(u"C:", u"\\other", u"\\b.txt");
  TBTxn* second = nullptr;
  // Index 1 adds a second node. The name lies outside the excluded directory, which shows that the
  // exclusion goes by pattern and is not a switch for the whole list.
  ASSERT_EQ(RC_OK, InitializeTxnItem(items, 1, pool, TXN_BACKUP_FILE, other, &attrib, nullptr, 0, 0,
                                     0, 0, 0, u"monthly", 0, 5000, TXN_COMPRESS, &second));
  EXPECT_EQ(second->compression, TXN_COMPRESS);
  EXPECT_EQ(std::u16string(second->archDescription), u"monthly");
  EXPECT_EQ(items->count(items), 2);
  EXPECT_EQ(second->objName->connection, 0);
  EXPECT_NE(second->objName, other) << "the item holds its own copy";
  fmDeleteFileSpec(other);
}

// Backup types take the value of the backup copy group and archive types that of the archive one.
// The change from 2 to 3 applies to backup directories; a backup file and an archive directory
// keep their 2. An expiry or an object without a management class gets 0.
TEST_F(TxnItemTest, SerializationFromTheCopyGroupOfTheType) {
  struct Case {
    int32_t type;
    uint8_t backupSer, archiveSer;
    bool bound;
    uint8_t expected;
  } cases[] = {
      {TXN_BACKUP_FILE, 1, 4, true, 1},         {TXN_BACKUP_FILE, 4, 1, true, 4},
      {TXN_BACKUP_DIR, 2, 4, true, 3},          // shared static becomes shared dynamic
      {TXN_BACKUP_FILE, 2, 4, true, 2},         {TXN_ARCHIVE_FILE, 1, 4, true, 4},
      {TXN_ARCHIVE_DIR, 1, 2, true, 2},         {TXN_ARCHIVED_DIR, 1, 3, true, 3},
      {TXN_EXPIRE, 1, 4, true, 0},              {TXN_BACKUP_FILE, 1, 4, false, 0},
  };
  for (const Case& c : cases) {
    backupCG.serialization = c.backupSer;
    archiveCG.serialization = c.archiveSer;
    attrib.mcEntry = c.bound ? &mc : nullptr;
    TBTxn* item = init(c.type, 10);
    EXPECT_EQ(item->serialization, c.expected) << c.type << " " << int{c.backupSer};
  }
  // The last case left the Attrib unbound. It is bound again so that the missing copy group alone
  // accounts for the 0.
  attrib.mcEntry = &mc;
  mc.archiveCG = nullptr;
  EXPECT_EQ(init(TXN_ARCHIVE_FILE, 10)->serialization, 0) << "no archive copy group";
}

int promptCalls = 0;
int promptAnswer = 0;
// Writes the key straight into item->key, so that buffer must exist before the callback is called.
// The copy is 20 bytes, nine characters and the terminator. The key is written even when the
// answer is an abort, and the cancelled case then expects the item to end up without one.
int promptCallback(int code, void* data, void*) {
  if (code != BA_CB_KEY_PROMPT) return RC_GO_ON;
  ++promptCalls;
  auto* item = static_cast<TBTxn*>(data);
  const char16_t typed[] = u"typed-key";
  std::memcpy(item->key, typed, sizeof typed);
  return promptAnswer;
}

// In the expected types a generated key gives 0xC2 or 0xC1 and a user key 0x82 or 0x81; the final
// 2 stands with AES and the final 1 without it. Where the call fails or the object is not
// included, type and key must both stay unset.
TEST_F(TxnItemTest, CipherAndKeyChoice) {
  struct Case {
    const char* what;
    bool included;
    int32_t encryptKey;
    int32_t encryptionType;
    bool generatedKeyAllowed;
    bool noAes;
    bool keyOnRing;
    int32_t runAsService;
    int promptAnswer;
    int rc;
    uint8_t type;
    const char16_t* key;  // null: none
    int prompts;
  } cases[] = {
      {"not included", false, 1, 1, true, false, true, 0, 0, RC_OK, 0, nullptr, 0},
      {"generated key refused", true, 2, 1, false, false, false, 0, 0, RC_GENKEY_NOT_ALLOWED, 0,
       nullptr, 0},
      {"generated key, AES", true, 2, 1, true, false, false, 0, 0, RC_OK, 0xC2, u"server-key", 0},
      {"generated key, no AES", true, 2, 1, true, true, false, 0, 0, RC_OK, 0xC1, u"server-key", 0},
      {"generated key, DES wanted", true, 2, 0, true, false, false, 0, 0, RC_OK, 0xC1, u"server-key",
       0},
      {"user key on the ring, AES", true, 1, 1, true, false, true, 0, 0, RC_OK, 0x82, u"ring-key", 0},
      {"user key, no AES", true, 1, 1, true, true, true, 0, 0, RC_OK, 0x81, u"ring-key", 0},
      {"service without a key", true, 0, 1, true, false, false, 1, 0, RC_KEY_PROMPT_NOT_ALLOWED,
       0, nullptr, 0},
      {"prompted", true, 0, 1, true, false, false, 0, 0, RC_OK, 0x82, u"typed-key", 1},
      {"prompt answered go on", true, 0, 1, true, false, false, 0, RC_GO_ON, RC_OK, 0x82,
       u"typed-key", 1},
      {"prompt cancelled", true, 0, 1, true, false, false, 0, RC_ABORT_BY_CLIENT,
       RC_ABORT_BY_CLIENT, 0, nullptr, 1},
  };
  include("C:\\docs\\*", FUNC_IE_ENCRYPT);
  fileSpec* plain = fmNewFileSpec(u"C:", u"\\plain", u"\\p.txt");
  sessSetString(sess, sessAttrId::genKeyPassword, u"server-key");
  txnList* list = tlCreate(sess, promptCallback, 0, nullptr);
  ASSERT_NE(list, nullptr);
  for (const Case& c : cases) {
    // A typed key stays on the global ring, as the end of this test shows. Without a fresh ring
    // the case after a prompted one would find that key and its prompt count would be 0 instead of
    // 1.
    keyTermGlobalKeyRing();
    keyInitGlobalKeyRing();
    if (c.keyOnRing) putKeyOnRing(u"ring-key");
    opt->v.encryptkey = c.encryptKey;
    opt->v.encryptiontype = c.encryptionType;
    opt->v.runasservice = c.runAsService;
    // Cleared in each round, or the NOAES of one case would carry over into the following ones.
    trClearTestFlags();
    if (c.noAes) {
      ASSERT_EQ(0, trSetTestFlags("NOAES"));
    }
    if (c.generatedKeyAllowed) {
      serverFunctions({BA_FUNC_GENERATED_KEY});
    } else {
      serverFunctions({});
    }
    promptCalls = 0;
    promptAnswer = c.promptAnswer;
    fileSpec* s = c.included ? spec : plain;
    TBTxn* item = nullptr;
    ASSERT_EQ(RC_OK, InitializeTxnItem(items, 0, pool, TXN_BACKUP_FILE, s, &attrib, nullptr, 0, 0, 0,
                                       0, 0, nullptr, 0, 5000, 0, &item));
    // Starts as null and is filled in by the call when it needs a ring object. The caller owns the
    // result, hence the conditional delete at the end of the round.
    KeyRingObj* ring = nullptr;
    EXPECT_EQ(FulfillKeyPasswordNeeds(sess, &ring, s, list, &attrib, item), c.rc) << c.what;
    EXPECT_EQ(item->encryptionType, c.type) << c.what;
    if (c.key == nullptr) {
      EXPECT_EQ(item->key, nullptr) << c.what;
    } else {
      ASSERT_NE(item->key, nullptr) << c.what;
      EXPECT_EQ(std::u16string(item->key), std::u16string(c.key)) << c.what;
    }
    EXPECT_EQ(promptCalls, c.prompts) << c.what;
    if (ring != nullptr) keyDeleteKeyRingObj(ring);
  }
  // The key typed once is on the ring: the next object finds it unasked.
  trClearTestFlags();
  keyTermGlobalKeyRing();
  keyInitGlobalKeyRing();
  opt->v.encryptkey = 0;
  promptAnswer = 0;
  promptCalls = 0;
  // Both rounds start with a null ring object, so the typed key can pass from the first to the
  // second only through the global ring.
  for (int i = 0; i < 2; ++i) {
    TBTxn* item = init(TXN_BACKUP_FILE, 5000);
    KeyRingObj* ring = nullptr;
    EXPECT_EQ(RC_OK, FulfillKeyPasswordNeeds(sess, &ring, spec, list, &attrib, item));
    EXPECT_EQ(std::u16string(item->key), u"typed-key");
    keyDeleteKeyRingObj(ring);
  }
  EXPECT_EQ(promptCalls, 1);
  tlDestroy(list);
  fmDeleteFileSpec(plain);
}

// The bytes every destroyed pool gives back, searched for a key text.
struct Released {
  std::vector<std::string> blocks;
};
// Copies the bytes by count, not up to a zero, because UTF-16 text is full of zero bytes and the
// memory is about to go.
void observe(int, const void* bytes, size_t count, void* user) {
  static_cast<Released*>(user)->blocks.emplace_back(static_cast<const char*>(bytes), count);
}
// Compares raw bytes without the terminator: the 13 characters of the key used below make a needle
// of 26 bytes.
bool holds(const Released& r, const char16_t* text) {
  const std::string needle(reinterpret_cast<const char*>(text),
                           std::char_traits<char16_t>::length(text) * 2);
  for (const std::string& b : r.blocks)
    if (b.find(needle) != std::string::npos) return true;
  return false;
}

TEST_F(TxnItemTest, NoKeyTextIsLeftInAFreedPool) {
  include("C:\\docs\\*", FUNC_IE_ENCRYPT);
  opt->v.encryptkey = 0;
  putKeyOnRing(u"pool-secret-1");
  // The request's file spec carries the key too.
  ASSERT_EQ(RC_OK, fmSetEncKeyText(spec, u"pool-secret-1"));
  txnList* list = tlCreate(sess, nullptr, 0, nullptr);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(RC_OK, tlReset(list, 0));
  TBTxn* item = nullptr;
  // The item is built in the list's own pool, not the fixture's, so that tlDestroy releases it
  // while the observer is still set.
  ASSERT_EQ(RC_OK, InitializeTxnItem(list->items, 0, list->memPool, TXN_BACKUP_FILE, spec, &attrib,
                                     nullptr, 0, 0, 0, 0, 0, nullptr, 0, 5000, 0, &item));
  KeyRingObj* ring = nullptr;
  ASSERT_EQ(RC_OK, FulfillKeyPasswordNeeds(sess, &ring, spec, list, &attrib, item));
  EXPECT_EQ(std::u16string(item->key), u"pool-secret-1");
  EXPECT_TRUE(item->objName->encKeyText == nullptr || item->objName->encKeyText[0] == 0)
      << "the item's name copy holds no key";

  Released released;
  // Set before the first release and removed after the last, so that each owner of a key copy is
  // torn down under observation.
  mpSetReleaseObserver(observe, &released);
  keyDeleteKeyRingObj(ring);
  tlDestroy(list);  // the list's pool
  fmDeleteFileSpec(spec);
  // The spec is freed already; TearDown must not get the old pointer.
  spec = nullptr;
  keyTermGlobalKeyRing();
  mpSetReleaseObserver(nullptr, nullptr);
  // Without any observed block the search below would pass without having looked at anything.
  ASSERT_FALSE(released.blocks.empty());
  EXPECT_FALSE(holds(released, u"pool-secret-1"));
  // TearDown ends the global ring once more, so there has to be one.
  keyInitGlobalKeyRing();
}

}  // namespace
