// Sending transaction lists to the stand-in server over TCP: one committed
// transaction of every kind of change, the stored data exactly as sent in
// each of its forms (plain, LZW, DES-56, AES-128, with and without 32-bit
// verb lengths), the confirms paced by the server's time-out, data that
// grows under compression, and files that change while they are read.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/txn/send_data.h"
#include "backup/txn/send_data_format.h"
#include "backup/txn_send_fixture.h"
#include "comm/crypt/crypt_crypto.h"
#include "common/trace/test_flags.h"
#include "common/util/lzw.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/attrib/attrib_query.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_query_resp.h"
#include "session/verbs/cu_txn.h"
#include "support/manual_clock.h"

namespace {

using qeltest::TxnSendTest;

// Finds the first item whose ll matches exactly, case included, skipping empty slots and items
// without a name; null if there is none. The item belongs to the list, so use it before sendAll
// post-processes that list.
TBTxn* itemNamed(txnSpec* s, const std::u16string& ll) {
  for (int32_t i = 0; i < s->txnListCount; ++i) {
    TBTxn* it = txnItemAt(s, i);
    if (it != nullptr && it->objName != nullptr && it->objName->ll == ll) return it;
  }
  return nullptr;
}

// Expands LZW data by calling process until it reports the end, gathering output one buffer at a
// time.
std::string expand(const std::string& in) {
  cmObject* x = new_cmExpandObj();
  EXPECT_EQ(0, x->init(x, 12));
  std::string out;
  uint8_t buf[4096];
  const uint8_t* feed = reinterpret_cast<const uint8_t*>(in.data());
  uint32_t feedLen = static_cast<uint32_t>(in.size());
  bool ended = false;
  // The bound keeps a decoder that makes no progress from hanging the test.
  for (int guard = 0; guard < 1000000; ++guard) {
    uint32_t used = 0;
    int status = 0;
    const int rc = x->process(x, feed, feedLen, buf, sizeof buf, &used, &status);
    if (rc == RC_FINISHED) break;
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    // The same feed pointer and length are passed again after this, so the loop relies on the
    // object to remember how far it has read.
    if (status == CM_OUTPUT_FULL) {
      out.append(reinterpret_cast<char*>(buf), used);
      continue;
    }
    // The first request for input is answered with a null, zero-length feed, which marks the end.
    // The second one means nothing is left to come, so the bytes in buf are taken and the loop
    // ends.
    if (status == CM_NEED_INPUT) {
      if (ended) {
        out.append(reinterpret_cast<char*>(buf), used);
        break;
      }
      ended = true;
      feed = nullptr;
      feedLen = 0;
    }
  }
  cmDeleteExpandObj(x);
  return out;
}

std::string decipher(uint8_t type, const char16_t* key, const std::string& in) {
  int rc = 0;
  Crypto* c = new_Crypto(type, &rc);
  EXPECT_NE(c, nullptr);
  // The expectation above has already recorded the failure; the empty string lets the caller go on
  // to its own comparisons without a null dereference.
  if (c == nullptr) return "";
  EXPECT_EQ(0, c->encDataInitW(0, key));
  // Leaves 64 bytes of room beyond the input length; the string is then cut to the length that
  // encData reports.
  std::string out(in.size() + 64, '\0');
  uint32_t n = 0;
  EXPECT_EQ(0, c->encData(1, reinterpret_cast<const uint8_t*>(in.data()),
                          static_cast<uint32_t>(in.size()),
                          reinterpret_cast<uint8_t*>(out.data()), &n));
  out.resize(n);
  delete_Crypto(c);
  return out;
}

// Folds ASCII a to z only, by subtracting 32 (97 becomes 65), and leaves other characters as they
// are.
std::u16string upper(std::u16string s) {
  for (char16_t& ch : s) ch = ch >= u'a' && ch <= u'z' ? ch - 32 : ch;
  return s;
}

// Gives two digits per byte for the first n bytes, or fewer if the string is shorter. The cast to
// uint8_t matters for bytes such as 0x80, which as a signed char would give a negative index.
std::string hex(const std::string& s, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n && i < s.size(); ++i) {
    out += d[static_cast<uint8_t>(s[i]) >> 4];
    out += d[static_cast<uint8_t>(s[i]) & 15];
  }
  return out;
}

TEST_F(TxnSendTest, OneTransactionCommitsFilesADirectoryAnUpdateARebindAndAnExpiry) {
  begin("class STANDARD\nclass SECOND\n");
  write("old1", "one");
  write("old2", "two");
  write("old3", "three");
  // The three objects the changes are made to.
  sendAll(listOf({{TXN_BACKUP_FILE, u"", u"\\old1"},
                  {TXN_BACKUP_FILE, u"", u"\\old2"},
                  {TXN_BACKUP_FILE, u"", u"\\old3"}}));
  ASSERT_EQ(record.committed.size(), 3u);
  // Clears the callback record so that the later counts cover the second request alone. results is
  // not cleared, which is why four answers are expected below.
  record = {};

  mkdir("dir");
  // 5000 bytes and 3 more make the 5003 that the query and the size estimate are checked against.
  write("dir/a.txt", std::string(5000, 'a') + "end");
  write("dir/empty", "");
  // old1 gets a new attribute block: its write time changes.
  write("old1", "one");
  std::vector<txnSpec*> lists = listOf({{TXN_BACKUP_DIR, u"", u"\\dir"},
                                        {TXN_BACKUP_FILE, u"\\dir", u"\\a.txt"},
                                        {TXN_BACKUP_FILE, u"\\dir", u"\\empty"},
                                        {TXN_ATTRIB_UPDATE, u"", u"\\old1"},
                                        {TXN_REBIND, u"", u"\\old2"},
                                        {TXN_EXPIRE, u"", u"\\old3"}});
  ASSERT_EQ(lists.size(), 2u) << "the objects and the request's final empty list";
  // Set on the queued item before it is sent; the same number is expected on the stored version of
  // OLD2.
  itemNamed(lists[0], u"\\old2")->newMgmtClass = 2;
  TBTxn* a = itemNamed(lists[0], u"\\a.txt");
  // The stream is read with a copy of the attributes, so that opening the file cannot alter the
  // record about to be sent. It is read now because sendAll post-processes the list and its items.
  Attrib aAttrib = a->attrib;
  const std::string aStream = streamOf(a->objName, &aAttrib);
  TBTxn* e = itemNamed(lists[0], u"\\empty");
  Attrib eAttrib = e->attrib;
  const std::string eStream = streamOf(e->objName, &eAttrib);
  sendAll(lists);
  // Each list of objects is done (0), each request's final empty list has
  // nothing to send (140).
  EXPECT_EQ(results, (std::vector<int>{0, RC_GO_ON, 0, RC_GO_ON}));
  EXPECT_TRUE(record.failed.empty());
  for (auto& f : record.failed) ADD_FAILURE() << "failed: " << std::string(f.first.begin(), f.first.end()) << " rc " << f.second;
  EXPECT_TRUE(record.errors.empty());
  // All six changes report a commit, including the update, the rebind and the expiry, which send
  // no file content.
  EXPECT_EQ(record.committed.size(), 6u);

  // A query reads the inserted file back.
  ASSERT_EQ(0, cuBeginTxn(sess));
  cuNameSpec pattern{};
  pattern.fsID = fsID;
  pattern.fs = u"Q:";
  pattern.hl = u"\\dir";
  pattern.ll = u"\\*";
  ASSERT_EQ(0, cuBackQryEnh(sess, nullptr, &pattern, OBJ_TYPE_FILE, 1, 1, nullptr, 1, 0, nullptr,
                            0, 0, 0));
  std::vector<std::pair<std::u16string, uint64_t>> found;
  // Reads on until a nonzero code, so that the query's responses are used up; RC_FINISHED is the
  // one code accepted as the end.
  for (;;) {
    Attrib got{};
    ServerAttrib server{};
    auto hl = std::make_unique<qsChar[]>(CU_QRY_HL_CHARS);
    auto ll = std::make_unique<qsChar[]>(CU_QRY_LL_CHARS);
    uint32_t id = 0;
    int caseSensitive = 0;
    uint8_t leader = 0, media = 0;
    uint16_t infoLength = 0;
    auto info = std::make_unique<uint8_t[]>(API_OBJINFO_MAX);
    const int rc = fioGetBackQryResp(sess, &id, hl.get(), ll.get(), &got, nullptr, &server, 0,
                                     &caseSensitive, &leader, 0, info.get(), &infoLength, &media);
    if (rc != 0) {
      EXPECT_EQ(rc, RC_FINISHED);
      break;
    }
    std::u16string name(ll.get());
    for (char16_t& ch : name) ch = ch >= u'a' && ch <= u'z' ? ch - 32 : ch;
    found.emplace_back(name, got.fileSize);
  }
  EXPECT_EQ(found, (std::vector<std::pair<std::u16string, uint64_t>>{{u"\\A.TXT", 5003},
                                                                       {u"\\EMPTY", 0}}));

  // This releases the session and stops the server, so the query above has to come first. Passing
  // false keeps versions that are not active, without which the expired OLD3 would be missing.
  auto all = stored(false);
  const auto& va = all.at(u"\\DIR\\A.TXT");
  EXPECT_EQ(va.objType, OBJ_TYPE_FILE);
  EXPECT_GE(va.sizeEstimate, 5003u);
  // The smallest estimate that passes both checks is 5120, which is 5 times 1024.
  EXPECT_EQ(va.sizeEstimate % 1024, 0u) << "announced in whole kilobytes";
  const std::string ca = content(va);
  ASSERT_GE(ca.size(), 10u);
  EXPECT_EQ(hex(ca, 10), "80030000220100000000") << "a plain data header";
  EXPECT_EQ(ca.substr(10), aStream) << "the stream exactly as read";
  // An empty file's stream holds its metadata only.
  const auto& ve = all.at(u"\\DIR\\EMPTY");
  // The explicit length of 10 is needed because the header contains zero bytes, at which a plain
  // literal would end.
  EXPECT_EQ(content(ve), std::string("\x80\x03\0\0\x22\x01\0\0\0\0", 10) + eStream);
  EXPECT_EQ(all.at(u"\\DIR").objType, OBJ_TYPE_DIRECTORY);
  EXPECT_EQ(all.at(u"\\OLD2").mgmtClass, 2u) << "rebound";
  EXPECT_EQ(all.at(u"\\OLD3").state, 2) << "expired";
  EXPECT_EQ(all.at(u"\\OLD1").state, 1);
}

TEST_F(TxnSendTest, StoredDataIsTheHeaderAndTheStreamInEachForm) {
  opt->v.diskbuffsize = 16;
  begin();
  std::string text;
  // The text repeats every 50 lines, so LZW has plenty to shorten: 4000 lines of 19 or 20
  // characters, 79200 bytes in all.
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i % 50) + " of the file\n";

  struct Case {
    const char* what;
    bool large;
    uint8_t compression, encryption;
    // Null for the encrypted forms, whose header carries a check value that depends on the data
    // and is worked out after deciphering.
    const char* header;  // the first 10 bytes, worked out by hand
  } cases[] = {
      {"plain", false, 0, 0, "80030000220100000000"},
      {"plain, 32-bit lengths", true, 0, 0, "80030000220100000000"},
      {"LZW", false, TXN_COMPRESS, 0, "80030200220100000000"},
      {"LZW, 32-bit lengths", true, TXN_COMPRESS, 0, "80030200220100000000"},
      {"DES-56", false, 0, TXN_ENCRYPT_DES, nullptr},
      {"AES-128, 32-bit lengths", true, 0, TXN_ENCRYPT_AES, nullptr},
      {"LZW and AES-128", false, TXN_COMPRESS, TXN_ENCRYPT_AES, nullptr},
  };
  std::vector<std::string> streams;
  int n = 0;
  for (const Case& c : cases) {
    // Switched on the live session before each send, so one sign-on serves both verb length forms.
    sessSetUint32(sess, sessAttrId::largeBuffers, c.large ? 1 : 0);
    const std::string name = "f" + std::to_string(n);
    write(name, text);
    const std::u16string ll = u"\\" + std::u16string(name.begin(), name.end());
    std::vector<txnSpec*> lists = listOf({{TXN_BACKUP_FILE, u"", ll}});
    TBTxn* it = itemNamed(lists[0], ll);
    ASSERT_NE(it, nullptr);
    // The form is chosen on the queued item itself, after the list is built and before it is sent.
    it->compression = c.compression;
    it->encryptionType = c.encryption;
    it->key = const_cast<qsChar*>(u"a key of the test");
    Attrib copy = it->attrib;
    streams.push_back(streamOf(it->objName, &copy));
    sendAll(lists);
    // The last answer belongs to the request's final empty list, so the one before it is the
    // answer for the file.
    EXPECT_EQ(results[results.size() - 2], 0) << c.what;
    ++n;
  }
  std::vector<qelserver::VersionRecord> versions = allVersions();
  ASSERT_EQ(versions.size(), static_cast<size_t>(n));
  // The ids rise in the order of storing, so after sorting, index i stands for the same send in
  // versions, cases and streams.
  std::sort(versions.begin(), versions.end(),
            [](const auto& x, const auto& y) { return x.id < y.id; });
  for (size_t i = 0; i < versions.size(); ++i) {
    const Case& c = cases[i];
    const std::string data = content(versions[i]);
    ASSERT_GE(data.size(), 10u) << c.what;
    // The first 10 bytes are the header, which is stored unencrypted and uncompressed in every
    // form.
    std::string body = data.substr(10);
    // Deciphering comes before expanding, because data with both forms was compressed first and
    // encrypted afterwards.
    if (c.encryption != 0) {
      const uint8_t type = (c.encryption & 2) != 0 ? CRYPT_TYPE_AES : CRYPT_TYPE_DES;
      body = decipher(type, u"a key of the test", body);
      // The check value is over the run's first plain bytes.
      std::string expected(10, '\0');
      // At this point body is deciphered but not yet expanded, so for LZW with AES the check value
      // is taken over compressed bytes.
      sdPutDataHeader(reinterpret_cast<uint8_t*>(expected.data()), c.compression,
                      (c.encryption & 2) != 0 ? 0x82 : 0x81,
                      reinterpret_cast<const uint8_t*>(body.data()), body.size());
      EXPECT_EQ(hex(data, 10), hex(expected, 10)) << c.what;
      EXPECT_EQ(static_cast<uint8_t>(data[3]), (c.encryption & 2) != 0 ? 0x82 : 0x81) << c.what;
      // Ten bytes give 20 digits; skipping 12 leaves the last four bytes, where the check value
      // sits.
      EXPECT_NE(hex(data, 10).substr(12), "00000000") << c.what << ": a check value";
    } else {
      EXPECT_EQ(hex(data, 10), c.header) << c.what;
    }
    if (c.compression != 0) {
      EXPECT_LT(body.size(), streams[i].size()) << c.what << ": compressed";
      body = expand(body);
    }
    EXPECT_EQ(body, streams[i]) << c.what;
  }
}

TEST_F(TxnSendTest, ConfirmIntervalFollowsTheAnnouncedTimeOut) {
  struct Case {
    // The rows fit a time-out less 10, held between 1 and 45: 30 gives 20, 10 gives 1 and 55 gives
    // 45. A time-out of 0 gives 45.
    int timeout, interval;
  } cases[] = {{30, 20}, {10, 1}, {0, 45}, {55, 45}};
  for (const Case& c : cases) {
    // Each case signs on to a newly configured server, so the context, session and file spec of
    // the previous one are released before begin() replaces them.
    if (ctx != nullptr) txnConDestroy(ctx);
    ctx = nullptr;
    if (sess != nullptr) sessRelease(&sess);
    if (fs != nullptr) fmDeleteFileSpec(fs);
    fs = nullptr;
    begin("function 6 yes\ncommtimeout " + std::to_string(c.timeout) + "\n");
    EXPECT_EQ(ctx->serverTimeout, c.timeout);
    EXPECT_EQ(ctx->confirm->interval, c.interval) << "time-out " << c.timeout;
  }
  // Confirms go between the data verbs whenever the timer pops: the first
  // after a second, then every interval. The clock moves a second per
  // data verb.
  ASSERT_EQ(ctx->confirm->interval, 45);
  // With a second passing per data verb, an interval of 45 would give few confirms; 2 makes one
  // fall due at every other verb.
  ctx->confirm->interval = 2;
  opt->v.diskbuffsize = 4;
  write("big", std::string(100000, 'x'));
  std::vector<txnSpec*> lists = listOf({{TXN_BACKUP_FILE, u"", u"\\big"}});
  struct Tick {
    qeltest::SendRecord* record;
    qeltest::ManualClock* clock;
    int verbs = 0;
  };
  qeltest::ManualClock clock;
  Tick tick{&record, &clock};
  // The callback below casts its user pointer to Tick, so userData and callback must be changed
  // together.
  ctx->userData = &tick;
  ctx->callback = [](int code, void* data, void* user) {
    auto* t = static_cast<Tick*>(user);
    // The clock moves on progress calls whose first value is 16, which the test counts as data
    // verbs.
    if (code == BA_CB_PROGRESS && static_cast<int32_t*>(data)[0] == 16) {
      ++t->verbs;
      t->clock->advanceMs(1000);
    }
    // Passes the call on to the usual recorder, with the record taken out of Tick, so results are
    // still collected.
    return qeltest::recordSend(code, data, t->record);
  };
  sendAll(lists);
  EXPECT_EQ(results[results.size() - 2], 0);
  // Confirms after verbs 1, 3, 5, ... (the last verb's confirm included).
  EXPECT_EQ(ctx->confirm->totalConfirms, (tick.verbs + 1) / 2);
  // Makes sure the file was split into enough verbs for the count above to mean something.
  EXPECT_GT(tick.verbs, 20);
  const int confirms = ctx->confirm->totalConfirms;
  if (sess != nullptr) sessRelease(&sess);
  EXPECT_EQ(stopServer().confirms, confirms) << "each answered by the server";
}

TEST_F(TxnSendTest, DataThatGrowsUnderCompressionGoesAgainUncompressedUnlessCompressAlways) {
  begin();
  std::string noise;
  // A fixed starting value makes the noise the same on every run. Taking the top byte of each step
  // gives data that LZW cannot shorten.
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 24);
  }
  write("noise", noise);
  // The same file is sent twice, first with compressAlways off and then on, which leaves two
  // versions to compare.
  for (int always = 0; always < 2; ++always) {
    std::vector<txnSpec*> lists = listOf({{TXN_BACKUP_FILE, u"", u"\\noise"}});
    lists[0]->compressAlways = always;
    itemNamed(lists[0], u"\\noise")->compression = TXN_COMPRESS;
    sendAll(lists);
    EXPECT_EQ(results[results.size() - 2], 0);
  }
  EXPECT_TRUE(record.failed.empty());
  std::vector<qelserver::VersionRecord> v;
  for (auto& r : allVersions())
    if (upper(r.hl + r.ll) == u"\\NOISE") v.push_back(r);
  ASSERT_EQ(v.size(), 2u);
  // Orders the versions by id, so v[0] is the send without compressAlways and v[1] the one with
  // it.
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(hex(content(v[0]), 3), "800300") << "sent again uncompressed";
  EXPECT_EQ(hex(content(v[1]), 3), "800302") << "COMPRESSALWAYS keeps it compressed";
  // Shows that the data really grew, so the first send did have a reason to fall back.
  EXPECT_GT(content(v[1]).size(), noise.size());
}

// A callback that changes the file each time its data is under way.
struct Changer {
  qeltest::SendRecord* record;
  std::string path;
  int changes = 0;  // how many sends to change (-1: every one)
  int done = 0;
};

int changeWhileSending(int code, void* data, void* user) {
  auto* c = static_cast<Changer*>(user);
  // A negative changes means the file is rewritten at each such call; otherwise done counts up to
  // the limit and the file is then left alone.
  if (code == BA_CB_PROGRESS && static_cast<int32_t*>(data)[0] == 16 &&
      (c->changes < 0 || c->done < c->changes)) {
    ++c->done;
    std::string now;
    // The length grows by 4 with each change (3004, 3008 and so on), so the size differs every
    // time and not just the write time.
    now.assign(3000 + 4 * static_cast<size_t>(c->done), 'c');
    EXPECT_EQ(0u, host::replaceFileContents(c->path, now));
  }
  return qeltest::recordSend(code, data, c->record);
}

TEST_F(TxnSendTest, AFileThatChangesWhileReadIsNeverReportedBackedUp) {
  begin();
  opt->v.changingretries = 1;
  // The context was already made by begin(), so the retry count is set in it as well as in the
  // options.
  ctx->changingRetries = 1;
  struct Case {
    const char* what;
    uint8_t serialization;
    // With one retry allowed, a single change spoils the first send and the second one finds the
    // file at rest, so it is stored. With -1 the retry is spoiled too.
    int changes;
    bool stored;
  } cases[] = {
      {"static: failed at once", 1, -1, false},
      {"shared static, always changing: failed after the retries", 2, -1, false},
      {"shared static, changed once: sent again and stored", 2, 1, true},
      {"dynamic: stored as it was read", 4, -1, true},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string name = "c" + std::to_string(i++);
    write(name, std::string(3000, 'c'));
    // This object lives for one pass of the loop, so userData is pointed at the new one before
    // each send.
    Changer ch{&record, files.path() + "/" + name, c.changes};
    ctx->callback = changeWhileSending;
    ctx->userData = &ch;
    record = {};
    const std::u16string ll = u"\\" + std::u16string(name.begin(), name.end());
    std::vector<txnSpec*> lists = listOf({{TXN_BACKUP_FILE, u"", ll}});
    // Replaces the serialization for this item alone; the fixture's copy group has 2.
    itemNamed(lists[0], ll)->serialization = c.serialization;
    sendAll(lists);
    if (c.stored) {
      EXPECT_TRUE(record.failed.empty()) << c.what;
      EXPECT_EQ(record.committed.size(), 1u) << c.what;
    } else {
      // An assertion rather than an expectation, because the next line reads the first element.
      ASSERT_EQ(record.failed.size(), 1u) << c.what;
      EXPECT_EQ(record.failed[0].second, RC_FILE_CHANGING) << c.what;
      EXPECT_TRUE(record.committed.empty()) << c.what;
    }
  }
  // Checks the server's side as well: the two failed files must have left no active version
  // behind, whatever the callbacks said.
  auto all = stored();
  EXPECT_EQ(all.count(u"\\C0"), 0u);
  EXPECT_EQ(all.count(u"\\C1"), 0u);
  EXPECT_EQ(all.count(u"\\C2"), 1u);
  EXPECT_EQ(all.count(u"\\C3"), 1u);
}

}  // namespace
