// The subfile cache object: the per-file decisions and the caching of a
// base as tables of cases, a base kept whole and one kept as signatures
// delta-encoded in a later run, the sharing of the object, and the
// start-up clean-up that deletes nothing unless the server's file spaces
// were all read.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cache/subfile/delta_reader.h"
#include "cache/subfile/subfile_cache.h"
#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

constexpr uint64_t kTenMb = 10485760;
constexpr uint16_t kPlainFile = 0x41;

std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

bool exists(const std::string& p) {
  struct stat st;
  return host::fileSystem().stat(p, &st) == 0;
}

struct Cache {
  qeltest::TempDir dir;
  std::unique_ptr<dcObj_t> obj;
  explicit Cache(uint64_t size = kTenMb) { reopen(size); }
  void reopen(uint64_t size = kTenMb) {
    if (obj) obj->db().ccDbSave();
    obj = std::make_unique<dcObj_t>(dir.path() + "/cache", size);
    host::fileSystem().mkdir(dir.path() + "/cache", 0700);
    bool created = false;
    ASSERT_EQ(obj->db().open(&created), 0u);
  }
  // Decides for the file and, on 2, caches it as the sender does.
  uint8_t backup(const std::u16string& name, const std::string& bytes, uint32_t* rc, int32_t* key) {
    std::string local = dir.file("f" + std::to_string(std::hash<std::u16string>()(name)));
    dir.write(local.substr(dir.path().size() + 1), bytes);
    uint8_t hash[32];
    uint8_t d = obj->ccShouldDeltaEncode(name, false, key, rc, hash, false, false, bytes.size(), false);
    if (d == 2) {
      uint32_t add = obj->ccAddFile(local, name, "", 1, bytes.size(), kPlainFile, 7, *key, hash);
      EXPECT_EQ(add, 0u);
      obj->ccSetEntryFlag(*key, 1);  // the server took it
      obj->ccSetEntryFlag(*key, 4);
    }
    return d;
  }
};

TEST(SubfileCache, DecisionsBeforeTheCacheIsAsked) {
  Cache c;
  uint8_t hash[32];
  struct Case {
    const char* what;
    bool group, excluded, encrypted, noDelta;
    uint64_t size;
    uint8_t result;
    uint32_t rc;
  } cases[] = {
      {"a logical group's member", true, false, false, false, 5000, 0, RC_NOT_SUPPORTED},
      {"the caller forbids a delta", false, false, false, true, 5000, 0, RC_NOT_SUPPORTED},
      {"encrypted by the file system", false, false, true, false, 5000, 0, RC_NOT_SUPPORTED},
      {"excluded from subfile backup", false, true, false, false, 5000, 0, RC_EXCLUDED},
      {"1,023 bytes", false, false, false, false, 1023, 0, RC_SUBFILE_TOO_SMALL},
      {"4 GB", false, false, false, false, 0x100000000ull, 0, RC_SUBFILE_TOO_LARGE},
      {"1,024 bytes, not cached: a new record", false, false, false, false, 1024, 2, 0},
  };
  for (const Case& k : cases) {
    int32_t key = -1;
    uint32_t rc = 12345;
    EXPECT_EQ(c.obj->ccShouldDeltaEncode(u"C:\\x\\" + host::toUtf16(k.what), k.group, &key, &rc, hash,
                                         k.excluded, k.encrypted, k.size, k.noDelta),
              k.result)
        << k.what;
    EXPECT_EQ(rc, k.rc) << k.what;
  }
  // The test flag lets encrypted files through.
  TF_ENABLEEFSSUBFILE.set = 1;
  int32_t key = -1;
  uint32_t rc = 0;
  EXPECT_EQ(c.obj->ccShouldDeltaEncode(u"C:\\enc", false, &key, &rc, hash, false, true, 5000, false), 2);
  TF_ENABLEEFSSUBFILE.set = 0;
}

TEST(SubfileCache, DecisionsForACachedFile) {
  struct Case {
    const char* what;
    void (*change)(Cache&, int32_t key);
    uint64_t size;  // 0: as cached
    uint8_t result;
    uint32_t rc;
  } cases[] = {
      {"cached in this same run", [](Cache&, int32_t) {}, 0, 2, RC_SUBFILE_SAME_EPOCH},
      {"cached in an earlier run", [](Cache& c, int32_t) { c.reopen(); }, 0, 1, 0},
      {"dirty", [](Cache& c, int32_t k) { c.reopen(); c.obj->ccSetEntryFlag(k, 2); }, 0, 2, RC_SUBFILE_DIRTY},
      {"last delta 40 %", [](Cache& c, int32_t k) { c.reopen(); c.obj->ccSetRatio(40, 100, k); }, 0, 2,
       RC_SUBFILE_RESEND},
      {"last delta 39 %", [](Cache& c, int32_t k) { c.reopen(); c.obj->ccSetRatio(39, 100, k); }, 0, 1, 0},
      {"a byte-method file grown past 6 MB", [](Cache& c, int32_t) { c.reopen(); }, 6291457, 2,
       RC_SUBFILE_RESEND},
      {"its base touched on disk",
       [](Cache& c, int32_t k) {
         c.reopen();
         std::string base = c.obj->db().ccEntryPath(k, 1);
         std::string b = c.dir.read(base.substr(c.dir.path().size() + 1));
         b[10] ^= 1;
         c.dir.write(base.substr(c.dir.path().size() + 1), b);
       },
       0, 2, 0},  // dropped: the new empty record's allocation is the reason
  };
  for (const Case& k : cases) {
    Cache c;
    int32_t key = -1;
    uint32_t rc = 0;
    std::string bytes = randomBytes(5000, 1);
    ASSERT_EQ(c.backup(u"C:\\data\\file", bytes, &rc, &key), 2) << k.what;
    k.change(c, key);
    uint8_t hash[32];
    int32_t key2 = -1;
    uint8_t d = c.obj->ccShouldDeltaEncode(u"C:\\data\\file", false, &key2, &rc, hash, false, false,
                                           k.size ? k.size : bytes.size(), false);
    EXPECT_EQ(d, k.result) << k.what;
    EXPECT_EQ(rc, k.rc) << k.what;
    EXPECT_EQ(key2, key) << k.what;
    if (d == 1) {
      // Handed out for a delta: in use and dirty until the transaction ends.
      EXPECT_EQ(c.obj->db().ccGetEntry(key)->r.inUse, 1) << k.what;
      EXPECT_EQ(c.obj->db().ccGetEntry(key)->r.dirty, 1) << k.what;
    }
    if (std::string(k.what) == "its base touched on disk") {
      // Dropped with its files; an empty record waits for the new base.
      EXPECT_TRUE(SubfileDb::ccIsEntryEmpty(c.obj->db().ccGetEntry(key)));
      EXPECT_FALSE(exists(c.obj->db().ccEntryPath(key, 1)));
    }
  }
}

TEST(SubfileCache, CachingABaseAndItsMethod) {
  struct Case {
    const char* what;
    uint64_t cache;
    uint64_t size;
    uint16_t attributes;
    uint32_t rc;
    uint8_t method;
  } cases[] = {
      // Refused: the empty record of the decision stays, without a method.
      {"no permission bit", kTenMb, 5000, 0x01, RC_SUBFILE_PERMISSIONS, 0},
      {"not a plain file", kTenMb, 5000, 0x42, RC_SUBFILE_NOT_PLAIN, 0},
      {"1,023 bytes", kTenMb, 1023, kPlainFile, RC_SUBFILE_TOO_SMALL, 0},
      {"3 MB in a 10 MB cache: a copy", kTenMb, 3145728, kPlainFile, 0, 1},
      {"3 MB and a byte: signatures", kTenMb, 3145729, kPlainFile, 0, 2},
      {"2 MB in a 6 MB cache: a copy", 6 * 1048576, 2097152, kPlainFile, 0, 1},
      {"2 MB and a byte in a 6 MB cache: signatures", 6 * 1048576, 2097153, kPlainFile, 0, 2},
  };
  for (const Case& k : cases) {
    Cache c(k.cache);
    std::string bytes = randomBytes(k.size, 2);
    c.dir.write("src", bytes);
    int32_t key = -1;
    uint32_t rc = 0;
    uint8_t hash[32];
    uint8_t d = c.obj->ccShouldDeltaEncode(u"C:\\f", false, &key, &rc, hash, false, false, 5000, false);
    ASSERT_EQ(d, 2) << k.what;
    EXPECT_EQ(c.obj->ccAddFile(c.dir.file("src"), u"C:\\f", "", 1, k.size, k.attributes, 1, key, hash), k.rc)
        << k.what;
    EXPECT_EQ(c.obj->ccGetMethod(key), k.method) << k.what;
    if (k.rc == 0) {
      std::string base = c.dir.read(c.obj->db().ccEntryPath(key, 1).substr(c.dir.path().size() + 1));
      if (k.method == 1) {
        EXPECT_EQ(base, bytes) << k.what;
      } else {
        EXPECT_EQ(base.size(), 4 + 32 * ((k.size + 4095) / 4096)) << k.what;
      }
      EXPECT_TRUE(exists(c.obj->db().ccEntryPath(key, 2))) << k.what;
    }
  }

  // A second caching at the key without overwrite keeps the first.
  Cache c;
  std::string bytes = randomBytes(5000, 3);
  int32_t key = -1;
  uint32_t rc = 0;
  ASSERT_EQ(c.backup(u"C:\\f", bytes, &rc, &key), 2);
  uint8_t hash[32];
  c.dir.write("other", randomBytes(6000, 4));
  EXPECT_EQ(c.obj->ccAddFile(c.dir.file("other"), u"C:\\f", "", 0, 6000, kPlainFile, 1, key, hash),
            uint32_t(RC_SUBFILE_FOUND));
  EXPECT_EQ(c.dir.read(c.obj->db().ccEntryPath(key, 1).substr(c.dir.path().size() + 1)), bytes);

  // A copy that fails on a full disk leaves no entry behind.
  uint64_t used = c.obj->db().header().bytesUsed;
  {
    qeltest::FaultyFileSystem faulty;
    faulty.fullDiskAfter(1000, ".base");
    EXPECT_NE(c.obj->ccAddFile(c.dir.file("other"), u"C:\\f", "", 1, 6000, kPlainFile, 1, key, hash), 0u);
  }
  EXPECT_EQ(c.obj->db().ccGetEntry(key), nullptr);
  EXPECT_FALSE(exists(c.obj->db().ccEntryPath(key, 1)));
  EXPECT_LE(c.obj->db().header().bytesUsed, used);
}

TEST(SubfileCache, DeltasAgainstBothKindsOfBase) {
  for (size_t size : {size_t{200000}, size_t{4000000}}) {
    SCOPED_TRACE(size);
    Cache c;
    std::string bytes = randomBytes(size, 5);
    int32_t key = -1;
    uint32_t rc = 0;
    ASSERT_EQ(c.backup(u"C:\\big", bytes, &rc, &key), 2);
    c.reopen();
    bytes[size / 2] ^= 0x55;
    ASSERT_EQ(c.backup(u"C:\\big", bytes, &rc, &key), 1);
    std::string local = c.dir.file("f" + std::to_string(std::hash<std::u16string>()(u"C:\\big")));
    std::string base, delta;
    ASSERT_EQ(c.obj->ccGetBasePath(key, &base), 0u);
    c.obj->ccNewDeltaName(&delta);
    EXPECT_EQ(delta, c.obj->db().dir() + "/.d00000000");
    uint8_t method = c.obj->ccGetMethod(key);
    EXPECT_EQ(method, size > 3145728 ? 2 : 1);
    ASSERT_EQ(method == 1 ? c.obj->dcHPCPDiff(base, local, delta) : c.obj->dcBlock2Delta(base, local, delta, size),
              0u);
    uint64_t deltaSize = 0;
    ASSERT_EQ(c.obj->ccFileSize(delta, &deltaSize), 0u);
    // One changed byte: a few records for the copy, one block of 4 KB and
    // a COPY per block for the signatures.
    EXPECT_LT(deltaSize, size > 3145728 ? 12000u : 200u);
    ASSERT_EQ(c.obj->ccSetRatio(deltaSize, size, key), 0u);
    EXPECT_EQ(c.obj->db().ccGetEntry(key)->r.ratio, 0.0f);
    // The delta reads back through the checking reader against the base's size.
    std::string d = c.dir.read(delta.substr(c.dir.path().size() + 1));
    DeltaReader r(reinterpret_cast<const uint8_t*>(d.data()), d.size(), size);
    ASSERT_EQ(r.begin(), 0u);
    DeltaRecord rec;
    uint64_t rebuilt = 0;
    do {
      ASSERT_EQ(r.next(&rec), 0u);
      rebuilt += rec.length;
    } while (rec.kind != DeltaRecord::kEnd);
    EXPECT_EQ(rebuilt, size);
    std::string next;
    c.obj->ccNewDeltaName(&next);
    EXPECT_EQ(next, c.obj->db().dir() + "/.d00000001");
  }
}

std::u16string clientName(const std::string& linux) {
  std::u16string s = u"C:" + host::toUtf16(linux);
  for (auto& ch : s)
    if (ch == u'/') ch = u'\\';
  return s;
}

TEST(SubfileCache, OneSharedObjectAndTheStartUpCleanUp) {
  qeltest::TempDir dir;
  uint32_t rc = 0;
  dcOptions off;
  EXPECT_EQ(dc_NewDcObj(off, nullptr, 2, &rc), nullptr);
  EXPECT_EQ(rc, uint32_t(RC_SUBFILE_OFF));

  dcOptions bad;
  bad.subfileBackup = 1;
  bad.cachePath = clientName(dir.file("no/such/parent"));
  EXPECT_EQ(dc_NewDcObj(bad, nullptr, 2, &rc), nullptr);
  EXPECT_EQ(rc, uint32_t(RC_SUBFILE_DIR));

  dcOptions on;
  on.subfileBackup = 1;
  on.cachePath = clientName(dir.file("cache"));
  on.serverName = u"SERVER1";
  on.nodeName = u"NODE1";
  dcObj_t* a = dc_NewDcObj(on, nullptr, 2, &rc);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(exists(dir.file("cache/.client_cache_db")));
  dcObj_t* b = dc_NewDcObj(on, nullptr, 2, &rc);
  EXPECT_EQ(a, b);
  // Entries of file spaces 7 and 8.
  for (uint32_t fs : {7u, 8u}) {
    std::u16string name = u"C:\\fs" + host::toUtf16(std::to_string(fs));
    std::string local = dir.file("src" + std::to_string(fs));
    dir.write("src" + std::to_string(fs), randomBytes(3000, fs));
    int32_t key = -1;
    uint8_t hash[32];
    ASSERT_EQ(a->ccShouldDeltaEncode(name, false, &key, &rc, hash, false, false, 3000, false), 2);
    ASSERT_EQ(a->ccAddFile(local, name, "", 1, 3000, kPlainFile, fs, key, hash), 0u);
  }
  dc_ReleaseDcObj(b);
  dc_ReleaseDcObj(a);  // the last: saved
  dc_ReleaseDcObj(a);  // a third release does nothing
  auto entries = [&](dcObj_t* o) {
    int n = 0;
    for (int32_t k = 0; k < 10240; ++k) n += o->db().ccGetEntry(k) != nullptr;
    return n;
  };

  // The server's file spaces could not all be read: nothing is deleted.
  int asked = 0;
  dcObj_t* o = dc_NewDcObj(on, [&](std::vector<uint32_t>*) { ++asked; return false; }, 0, &rc);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(entries(o), 2);
  dc_ReleaseDcObj(o);
  // Flags 1 or 4: the server is not asked.
  for (int flags : {1, 4, 5}) {
    o = dc_NewDcObj(on, [&](std::vector<uint32_t>*) { ++asked; return true; }, flags, &rc);
    ASSERT_NE(o, nullptr);
    dc_ReleaseDcObj(o);
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(dir.read("cache/.client_cache_owner"), "server=SERVER1\nnode=NODE1\n");
  // A cache recorded as another server's or node's, or with no owner, is
  // not cleaned up: the server is not asked.
  struct Owner {
    const char16_t *server, *node;
  } others[] = {{u"SERVER2", u"NODE1"}, {u"SERVER1", u"NODE2"}, {u"", u""}};
  for (const Owner& w : others) {
    dcOptions other = on;
    other.serverName = w.server;
    other.nodeName = w.node;
    o = dc_NewDcObj(other, [&](std::vector<uint32_t>*) { ++asked; return true; }, 0, &rc);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(entries(o), 2);
    dc_ReleaseDcObj(o);
  }
  EXPECT_EQ(asked, 1);
  // The server manages file space 7 only: the entry of 8 goes with its files.
  o = dc_NewDcObj(on, [&](std::vector<uint32_t>* known) { known->push_back(7); return true; }, 0, &rc);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(entries(o), 1);
  dc_ReleaseDcObj(o);
}

// The process's anchor: while it is down no object is made (131); an
// object in use when it goes down is still shared, and its last release
// still saves the database; set up again, objects are made again.
TEST(SubfileCache, TheAnchorOfTheSharedObject) {
  qeltest::TempDir dir;
  dcOptions on;
  on.subfileBackup = 1;
  on.cachePath = clientName(dir.file("cache"));
  uint32_t rc = 0;
  dcAnchorInit();  // standing already: nothing changes
  dcObj_t* a = dc_NewDcObj(on, nullptr, 2, &rc);
  ASSERT_NE(a, nullptr);
  dir.write("src", randomBytes(3000, 3));
  int32_t key = -1;
  uint8_t hash[32];
  ASSERT_EQ(a->ccShouldDeltaEncode(u"C:\\src", false, &key, &rc, hash, false, false, 3000, false), 2);
  ASSERT_EQ(a->ccAddFile(dir.file("src"), u"C:\\src", "", 1, 3000, kPlainFile, 7, key, hash), 0u);
  dcAnchorTerm();
  rc = 0;
  EXPECT_EQ(dc_NewDcObj(on, nullptr, 2, &rc), nullptr);
  EXPECT_EQ(rc, uint32_t(RC_SYSTEM_ERROR));
  dc_ReleaseDcObj(a);  // the last use: saved and freed
  dcAnchorInit();
  dcObj_t* b = dc_NewDcObj(on, nullptr, 2, &rc);
  ASSERT_NE(b, nullptr);
  int n = 0;
  for (int32_t k = 0; k < 10240; ++k) n += b->db().ccGetEntry(k) != nullptr;
  EXPECT_EQ(n, 1) << "the entry made before the anchor went down was saved";
  dc_ReleaseDcObj(b);
}

// Properties by id read and change only the field they name; the others
// are refused with 109 and change nothing.
TEST(SubfileCache, PropertiesByIdReadAndChangeOnlyTheirField) {
  qeltest::TempDir dir;
  dcObj_t o(dir.path(), 10u * 1048576);
  bool created = false;
  ASSERT_EQ(o.db().open(&created), 0u);
  ASSERT_TRUE(created);
  const struct {
    uint8_t id;
    uint32_t value;
  } reads[] = {{2, 0},  {9, 10240}, {10, 1},  {11, 0},        {13, 0xFFFFFFFFu},
               {14, 0xFFFFFFFFu}, {15, 882}, {17, 38}, {18, 16}, {19, 0x100000}};
  for (const auto& r : reads) {
    uint32_t v = 12345;
    EXPECT_EQ(o.ccGetProperty(r.id, &v), 0u) << int(r.id);
    EXPECT_EQ(v, r.value) << int(r.id);
  }
  for (uint8_t id : {0, 1, 3, 6, 8, 12, 16, 20, 21, 22, 23, 255}) {
    uint32_t v = 12345;
    EXPECT_EQ(o.ccGetProperty(id, &v), uint32_t(RC_INVALID_PARM)) << int(id);
    EXPECT_EQ(v, 12345u) << int(id);
  }
  uint64_t w = 0;
  EXPECT_EQ(o.ccGetProperty64(12, &w), 0u);
  EXPECT_EQ(w, 10u * 1048576);
  EXPECT_EQ(o.ccGetProperty64(9, &w), uint32_t(RC_INVALID_PARM));

  EXPECT_EQ(o.ccSetProperty(10, 5), 0u);
  EXPECT_EQ(o.ccAdjustProperty(0, 10, 2), 0u);
  EXPECT_EQ(o.ccAdjustProperty(1, 10, 1), 0u);
  EXPECT_EQ(o.db().header().epoch, 6u);
  EXPECT_EQ(o.ccSetProperty(8, 0x100000000ull), 0u);
  EXPECT_EQ(o.ccAdjustProperty(1, 8, 1), 0u);
  EXPECT_EQ(o.db().header().bytesUsed, 0xFFFFFFFFull);
  // Read only, or not adjustable, or no such operation: nothing changes.
  EXPECT_EQ(o.ccSetProperty(9, 1), uint32_t(RC_INVALID_PARM));
  EXPECT_EQ(o.ccSetProperty(2, 7), uint32_t(RC_INVALID_PARM));
  EXPECT_EQ(o.ccAdjustProperty(0, 12, 1), uint32_t(RC_INVALID_PARM));
  EXPECT_EQ(o.ccAdjustProperty(2, 10, 1), uint32_t(RC_INVALID_PARM));
  EXPECT_EQ(o.db().header().tableSize, 10240u);
  EXPECT_EQ(o.db().header().cacheSize, 10u * 1048576);
  EXPECT_EQ(o.db().header().epoch, 6u);
  EXPECT_EQ(o.ccDbVerify(0, 0), uint32_t(RC_SUBFILE_RESIZE));
  o.ccSetProperty(8, 0);
  EXPECT_EQ(o.db().ccDbSave(), 0u);
}

}  // namespace
