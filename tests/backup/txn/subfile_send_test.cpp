// Subfile backup through the consumer's sender over TCP against the
// stand-in: a file sent whole becomes the cached base, a later backup of
// the edited file sends a small delta naming that base, and the stand-in
// keeps the two with their relation, refuses a delta whose base it lacks
// and keeps a base while a delta needs it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "backup/control/consumer.h"
#include "backup/txn/send_subfile.h"
#include "backup/txn_send_fixture.h"
#include "cache/subfile/subfile_cache.h"
#include "common/trace/test_flags.h"
#include "host/volumes.h"

namespace qeltest {
namespace {

// The new file from a delta (0xC5 0x01, then ADD n / COPY records, END 0)
// and its base, decoded from the format alone; empty when it does not
// decode.
bool applyDelta(const std::string& delta, const std::string& base, std::string* out) {
  out->clear();
  if (delta.size() < 2 || uint8_t(delta[0]) != 0xC5) return false;
  size_t at = 2;
  auto byte = [&](size_t i) { return uint32_t(uint8_t(delta[i])); };
  while (at < delta.size()) {
    const uint32_t b = byte(at);
    if (b == 0) return at + 1 == delta.size();
    if (b < 0x80) {
      if (at + 1 + b > delta.size()) return false;
      out->append(delta, at + 1, b);
      at += 1 + b;
      continue;
    }
    const unsigned form = (b >> 5) & 3;
    const size_t offBytes = form == 0 || form == 1 ? 2 : form == 2 ? 3 : 4;
    const size_t lenBytes = form == 0 ? 0 : form == 3 ? 3 : 1;
    if (at + 1 + offBytes + lenBytes > delta.size()) return false;
    uint64_t off = 0, high = 0;
    for (size_t i = 0; i < offBytes; ++i) off = off << 8 | byte(at + 1 + i);
    for (size_t i = 0; i < lenBytes; ++i) high = high << 8 | byte(at + 1 + offBytes + i);
    const uint64_t len = (high << 5) + (b & 31);
    if (len == 0 || off + len > base.size()) return false;
    out->append(base, off, len);
    at += 1 + offBytes + lenBytes;
  }
  return false;
}

std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g());
  return s;
}

// The recognition token travels in the enhanced inserts.
const char kEnhancedInserts[] = "function 15 yes\n";

class SubfileSendTest : public TxnSendTest {
 protected:
  void SetUp() override {
    TxnSendTest::SetUp();
    // The cache's files have client names through drive C:.
    host::volumes().setDrive(u'C', "/");
    opt->v.subfilebackup = 1;
    opt->v.subfilecachesize = 10u * 1048576;
    const std::string path = cache.path();
    for (size_t i = 0; i <= path.size(); ++i)
      opt->v.subfilecachepath[i] = i < path.size() ? static_cast<qsChar>(path[i]) : 0;
    // The session leaves the choice to the client.
    savedDeltaCompress_ = TF_DELTACOMPRESS.set;
    TF_DELTACOMPRESS.set = true;
  }
  void TearDown() override {
    if (dc != nullptr) dc_ReleaseDcObj(dc);
    dc = nullptr;
    TF_DELTACOMPRESS.set = savedDeltaCompress_;
    TF_SAVEDELTAFILE.set = false;
    TxnSendTest::TearDown();
  }

  // The process's subfile object for the consumer's context; again()
  // saves the cache and opens it anew, as the next backup's process does
  // (the next epoch).
  void useCache() {
    int rc = -1;
    dc = dc_NewDcObj(sess, 2, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_NE(dc, nullptr);
    ctx->subfileObj = dc;
  }
  void again() {
    dc_ReleaseDcObj(dc);
    dc = nullptr;
    useCache();
  }

  // One backup of the file; the list's result.
  int backUp(const std::u16string& ll) {
    std::vector<txnSpec*> lists = listOf({{TXN_BACKUP_FILE, u"", ll}});
    sendAll(lists);
    return results.empty() ? -1 : results[results.size() - 2];
  }

  // Files the cache directory holds besides the database and the entries.
  std::vector<std::string> leftDeltas() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(cache.path())) {
      const std::string n = e.path().filename().string();
      if (n.rfind(".d", 0) == 0 || n.rfind("tempefs.", 0) == 0) out.push_back(n);
    }
    return out;
  }

  TempDir cache;
  dcObj_t* dc = nullptr;

 private:
  bool savedDeltaCompress_ = false;
};

// Two incrementals of a large file, by each caching method: the first
// sends it whole and caches it, the second a small delta against it; the
// server holds the base and the delta with their relation, and the delta
// with the base gives the edited file.
TEST_F(SubfileSendTest, AFileSentWholeIsCachedAndItsEditGoesAsADeltaNamingTheBase) {
  begin(kEnhancedInserts);
  TF_SAVEDELTAFILE.set = true;  // the delta is looked at after it went
  struct Case {
    const char* what;
    size_t size;
  } cases[] = {
      {"byte method (a full copy)", 200 * 1024},
      {"block method (signatures)", 3 * 1048576 + 4096},
  };
  struct Sent {
    std::string stream, first, edited, delta;
  };
  std::vector<Sent> sent;
  int n = 0;
  for (const Case& c : cases) {
    useCache();
    const std::string name = "big" + std::to_string(n++);
    const std::u16string ll = u"\\" + std::u16string(name.begin(), name.end());
    Sent s;
    s.first = randomBytes(c.size, n);
    write(name, s.first);
    Attrib a{};
    s.stream = streamOf(spec(u"", ll, &a), &a);
    ASSERT_EQ(backUp(ll), 0) << c.what;
    EXPECT_TRUE(leftDeltas().empty()) << c.what;

    again();
    s.edited = s.first;
    for (size_t at : {size_t(1000), c.size / 2, c.size - 3000})
      std::memcpy(&s.edited[at], "an edit in place of the old bytes", 33);
    write(name, s.edited);
    ASSERT_EQ(backUp(ll), 0) << c.what;
    const std::vector<std::string> deltas = leftDeltas();
    ASSERT_EQ(deltas.size(), 1u) << c.what;
    s.delta = cache.read(deltas[0]);
    host::fileSystem().remove(cache.path() + "/" + deltas[0]);
    sent.push_back(std::move(s));
    dc_ReleaseDcObj(dc);
    dc = nullptr;
  }

  std::vector<qelserver::VersionRecord> v = allVersions();
  ASSERT_EQ(v.size(), 4u);
  for (size_t i = 0; i < 2; ++i) {
    const qelserver::VersionRecord& base = v[2 * i];
    const qelserver::VersionRecord& delta = v[2 * i + 1];
    const char* what = cases[i].what;
    EXPECT_EQ(base.objType, 1) << what;
    EXPECT_EQ(delta.objType, 1) << what << ": a delta is a version of the file";
    EXPECT_EQ(base.ll, delta.ll);
    EXPECT_EQ(base.state, 2) << what;
    EXPECT_EQ(delta.state, 1) << what;
    EXPECT_EQ(base.token.size(), 32u) << what;
    EXPECT_EQ(base.base, 0u) << what;
    EXPECT_EQ(delta.base, base.id) << what;
    EXPECT_EQ(delta.token, base.token) << what;

    const std::string whole = content(base), data = content(delta);
    ASSERT_GT(whole.size(), 10u);
    EXPECT_TRUE(whole.substr(10) == sent[i].stream) << what << ": the base went whole";
    EXPECT_LT(sent[i].delta.size(), sent[i].first.size() / 10) << what << ": a small delta";
    EXPECT_NE(data.find(sent[i].delta), std::string::npos) << what << ": the delta went";
    EXPECT_LT(data.size(), sent[i].delta.size() + 1024) << what << ": the delta alone";
    std::string rebuilt;
    EXPECT_TRUE(applyDelta(sent[i].delta, sent[i].first, &rebuilt)) << what;
    EXPECT_TRUE(rebuilt == sent[i].edited) << what << ": the delta and the base give the edit";
  }
}

// The stand-in refuses a delta whose base it does not hold (reason 44):
// the file goes again, alone and whole, and is cached as the new base;
// the base the server never had is not used again.
TEST_F(SubfileSendTest, ADeltaWhoseBaseTheServerLacksGoesAgainWholeAsTheNewBase) {
  begin(kEnhancedInserts);
  useCache();
  const std::string data = randomBytes(100 * 1024, 7);
  write("f", data);
  // The cache takes the file as a base that never reached the server.
  {
    fileSpec* s = fmNewFileSpec(u"Q:", u"", u"\\f");
    specs.push_back(s);
    const std::u16string path = fmGetAccessFullName(s);
    std::string local;
    ASSERT_EQ(host::clientPathToLinux(path, &local), 0u);
    int32_t key = -1;
    uint32_t why = 0;
    uint8_t hash[32];
    ASSERT_EQ(dc->ccShouldDeltaEncode(path, false, &key, &why, hash, false, false, data.size(), false), 2);
    ASSERT_EQ(dc->ccAddFile(local, path, "", 1, data.size(), 0x41, fsID, key, hash), 0u);
    dc->ccLock(1);
    dc->ccSetEntryFlag(key, 1);
    dc->ccSetEntryFlag(key, 4);
    dc->ccLock(0);
  }
  again();
  std::string edited = data;
  std::memcpy(&edited[5000], "changed", 7);
  write("f", edited);
  Attrib a{};
  const std::string sentWhole = streamOf(spec(u"", u"\\f", &a), &a);
  ASSERT_EQ(backUp(u"\\f"), 0);
  EXPECT_TRUE(record.failed.empty());

  // A third backup may send a delta against the base the server now has.
  again();
  std::memcpy(&edited[9000], "changed", 7);
  write("f", edited);
  ASSERT_EQ(backUp(u"\\f"), 0);

  std::vector<qelserver::VersionRecord> v = allVersions();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].base, 0u);
  EXPECT_EQ(v[0].token.size(), 32u);
  EXPECT_TRUE(content(v[0]).substr(10) == sentWhole) << "the refused delta's file went whole";
  EXPECT_EQ(v[1].base, v[0].id);
  EXPECT_EQ(v[1].token, v[0].token);
  EXPECT_LT(content(v[1]).size(), data.size() / 10);
}

// A base stays while a delta needs it, beyond the copy group's count of
// versions; once no delta needs it, it goes by the limits.
TEST_F(SubfileSendTest, ABaseIsKeptWhileADeltaNeedsIt) {
  begin(kEnhancedInserts + std::string("class STANDARD default versions 2\n"));
  useCache();
  std::string data = randomBytes(64 * 1024, 11);
  write("f", data);
  ASSERT_EQ(backUp(u"\\f"), 0);
  for (int round = 0; round < 3; ++round) {
    again();
    data[1000 + round] ^= 0x55;
    write("f", data);
    ASSERT_EQ(backUp(u"\\f"), 0) << round;
    EXPECT_TRUE(leftDeltas().empty()) << round << ": the delta file is removed once sent";
  }
  // Three deltas against the one base; two versions are kept, and the
  // base both need.
  std::vector<qelserver::VersionRecord> v = allVersions();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].base, 0u);
  EXPECT_EQ(v[0].state, 2);
  EXPECT_EQ(v[1].base, v[0].id);
  EXPECT_EQ(v[2].base, v[0].id);
  EXPECT_EQ(v[2].state, 1);
}

}  // namespace
}  // namespace qeltest
