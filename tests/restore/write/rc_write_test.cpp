// The restore writer from synthetic data verbs: the stream header read
// from bytes worked out by hand (whole and split), files rebuilt byte for
// byte from plain, LZW, AES-128 and DES data with the header split at every
// byte, a key that does not fit (no file, 4580) and one the user enters,
// the prompts' answers, and the working-directory names of a subfile
// restore.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "comm/crypt/crypt_crypto.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/util/lzw.h"
#include "common/util/rc.h"
#include "fileio/stream_files_fixture.h"
#include "host/byte_order.h"
#include "host/threads.h"
#include "host/volumes.h"
#include "restore/list/restore_spec.h"
#include "restore/write/rc_write.h"
#include "restore/write/rp_writers.h"
#include "restore/writer_modes.h"
#include "support/faulty_file_system.h"
#include "support/manual_clock.h"

namespace {

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// ---- The stream header, worked by hand -------------------------------------

struct HeaderCase {
  const char* what;
  std::string raw;  // the first data of the object
  int rc;
  uint32_t offset;  // header bytes consumed
  rcStreamHeader want;
};

TEST(RcStreamHeader, NormalisedFromBytesWorkedByHand) {
  const HeaderCase cases[] = {
      {"1-byte header, not compressed", bytes({0x00, 0x41}), 0, 1, {0, 0, 0, 0, 0, 0}},
      {"1-byte header, compressed", bytes({0x01, 0x41}), 0, 1, {0, 1, 0, 0, 0, 0}},
      // Version 3: build and mod kept, the check value big-endian.
      {"version 3", bytes({0x80, 0x03, 0x01, 0x00, 0x05, 0x07, 0x12, 0x34, 0x56, 0x78, 0xEE}), 0, 10,
       {3, 1, 0, 5, 7, 0x12345678}},
      // Version 2: build and mod are not part of it; the four check bytes in
      // their stored order (as a little-endian machine wrote them).
      {"version 2", bytes({0x81, 0x02, 0x00, 0x00, 0x05, 0x07, 0x12, 0x34, 0x56, 0x78}), 0, 10,
       {2, 0, 0, 0, 0, 0x78563412}},
      {"version 4", bytes({0x80, 0x04, 0x00, 0x00, 0, 0, 0, 0, 0, 0}), RC_UNKNOWN_BLOCK, 0, {}},
      {"version 1 seen in a 2-byte piece", bytes({0x80, 0x01}), RC_UNKNOWN_BLOCK, 0, {}},
      {"an unknown cipher", bytes({0x80, 0x03, 0x00, 0x85, 0, 0, 0, 0, 0, 1}), RC_UNKNOWN_ENCRYPTION, 10, {}},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<RestObj, void (*)(RestObj*)> obj(rsNewRestObj(nullptr, 0, nullptr, nullptr),
                                                     rsFreeRestObj);
    ASSERT_NE(obj, nullptr);
    rcState st;
    const std::string verb = bytes({0, 0, 0x07, 0xA5}) + c.raw;
    rcSetVerb(&st, RC_VERB_DATA, reinterpret_cast<const uint8_t*>(verb.data()),
              static_cast<uint32_t>(verb.size()));
    Crypto* crypto = nullptr;
    EXPECT_EQ(rcInitDataTransformer(&st, obj.get(), &crypto, nullptr), c.rc);
    EXPECT_EQ(crypto, nullptr);
    if (c.rc != 0) continue;
    EXPECT_TRUE(rcHeaderReady(&st));
    EXPECT_EQ(st.dataOffset, c.offset);
    EXPECT_EQ(st.fdb.version, c.want.version);
    EXPECT_EQ(st.fdb.compression, c.want.compression);
    EXPECT_EQ(st.fdb.encryption, c.want.encryption);
    EXPECT_EQ(st.fdb.build, c.want.build);
    EXPECT_EQ(st.fdb.mod, c.want.mod);
    EXPECT_EQ(st.fdb.check, c.want.check);
    EXPECT_EQ(st.compressed, c.want.compression != 0 ? 1u : 0u);
  }
}

TEST(RcStreamHeader, ASplitHeaderGivesTheSameAsAWholeOne) {
  const std::string raw = bytes({0x80, 0x03, 0x01, 0x00, 0x05, 0x07, 0x12, 0x34, 0x56, 0x78});
  for (size_t cut = 1; cut < raw.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::unique_ptr<RestObj, void (*)(RestObj*)> obj(rsNewRestObj(nullptr, 0, nullptr, nullptr),
                                                     rsFreeRestObj);
    rcState st;
    const std::string v1 = bytes({0, 0, 0x07, 0xA5}) + raw.substr(0, cut);
    const std::string v2 = bytes({0, 0, 0x07, 0xA5}) + raw.substr(cut) + "xyz";
    Crypto* crypto = nullptr;
    rcSetVerb(&st, RC_VERB_DATA, reinterpret_cast<const uint8_t*>(v1.data()), static_cast<uint32_t>(v1.size()));
    ASSERT_EQ(rcInitDataTransformer(&st, obj.get(), &crypto, nullptr), 0);
    EXPECT_FALSE(rcHeaderReady(&st));
    EXPECT_EQ(st.fdbPartial, 1u);
    rcSetVerb(&st, RC_VERB_DATA, reinterpret_cast<const uint8_t*>(v2.data()), static_cast<uint32_t>(v2.size()));
    ASSERT_EQ(rcInitDataTransformer(&st, obj.get(), &crypto, nullptr), 0);
    ASSERT_TRUE(rcHeaderReady(&st));
    EXPECT_EQ(st.dataOffset, raw.size() - cut) << "the rest of the header is consumed, not the data";
    EXPECT_EQ(st.fdb.version, 3);
    EXPECT_EQ(st.fdb.build, 5);
    EXPECT_EQ(st.fdb.mod, 7);
    EXPECT_EQ(st.fdb.check, 0x12345678u);
  }
}

// A data verb with no bytes behind its header between the two pieces of a
// split header (the server may send one) leaves the piece held as it was.
TEST(RcStreamHeader, AnEmptyDataVerbInsideASplitHeaderChangesNothing) {
  const std::string raw = bytes({0x80, 0x03, 0x01, 0x00, 0x05, 0x07, 0x12, 0x34, 0x56, 0x78});
  for (size_t cut = 1; cut < raw.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::unique_ptr<RestObj, void (*)(RestObj*)> obj(rsNewRestObj(nullptr, 0, nullptr, nullptr),
                                                     rsFreeRestObj);
    rcState st;
    const std::string v1 = bytes({0, 0, 0x07, 0xA5}) + raw.substr(0, cut);
    const std::string empty = bytes({0, 4, 0x07, 0xA5});
    const std::string v2 = bytes({0, 0, 0x07, 0xA5}) + raw.substr(cut) + "xyz";
    Crypto* crypto = nullptr;
    rcSetVerb(&st, RC_VERB_DATA, reinterpret_cast<const uint8_t*>(v1.data()), static_cast<uint32_t>(v1.size()));
    ASSERT_EQ(rcInitDataTransformer(&st, obj.get(), &crypto, nullptr), 0);
    rcSetVerb(&st, RC_VERB_DATA, reinterpret_cast<const uint8_t*>(empty.data()),
              static_cast<uint32_t>(empty.size()));
    ASSERT_EQ(rcInitDataTransformer(&st, obj.get(), &crypto, nullptr), 0);
    EXPECT_FALSE(rcHeaderReady(&st));
    EXPECT_EQ(st.fdbPartial, 1u);
    EXPECT_EQ(st.fdbHave, cut);
    EXPECT_EQ(st.dataOffset, 0u);
    rcSetVerb(&st, RC_VERB_DATA, reinterpret_cast<const uint8_t*>(v2.data()), static_cast<uint32_t>(v2.size()));
    ASSERT_EQ(rcInitDataTransformer(&st, obj.get(), &crypto, nullptr), 0);
    ASSERT_TRUE(rcHeaderReady(&st));
    EXPECT_EQ(st.dataOffset, raw.size() - cut);
    EXPECT_EQ(st.fdb.check, 0x12345678u);
  }
}

// ---- The writer ---------------------------------------------------------------

// What the recording status callback saw and answers.
struct Recorder {
  std::vector<std::pair<int, int>> msgs;  // type, result
  int existsAnswer = RS_ANSWER_REPLACE;
  int accessAnswer = RS_ANSWER_SKIP_OBJECT;
  int diskFullAnswer = RS_ANSWER_SKIP_OBJECT;
  int failedAnswer = RS_ANSWER_GO_ON;
  std::vector<std::u16string> keysToEnter;  // answered at message 84, in order
  std::atomic<int> objectStarts{0};          // message 83, seen from any thread
  struct Progress {
    uint32_t low, high;
    int kind;
    double elapsed;
  };
  std::vector<Progress> progress;  // message 10 with bytes (kind not 0)
  int count(int type) const {
    int n = 0;
    for (auto& m : msgs) n += m.first == type;
    return n;
  }
};
Recorder* gRecorder = nullptr;

int recordingCallback(int type, RestStatusInfo* info, void*, int result, uint32_t low, uint32_t high,
                      double elapsed, int kind) {
  Recorder* r = gRecorder;
  r->msgs.emplace_back(type, result);
  if (type == RS_MSG_OBJECT_START) ++r->objectStarts;
  if (type == RS_MSG_PROGRESS && kind != 0) r->progress.push_back({low, high, kind, elapsed});
  switch (type) {
    case RS_MSG_FAILED: return r->failedAnswer;
    case RS_MSG_FILE_EXISTS: return r->existsAnswer;
    case RS_MSG_ACCESS_DENIED: return r->accessAnswer;
    case RS_MSG_DISK_FULL: return r->diskFullAnswer;
    case RS_MSG_KEY_WAIT:
      if (r->keysToEnter.empty()) return RS_ANSWER_STOP;
      std::memset(info->keyText, 0, sizeof info->keyText);
      std::memcpy(info->keyText, r->keysToEnter.front().c_str(), r->keysToEnter.front().size() * 2);
      r->keysToEnter.erase(r->keysToEnter.begin());
      return RS_ANSWER_GO_ON;
    default: return RS_ANSWER_GO_ON;
  }
}

std::string lzwCompress(const std::string& in) {
  cmObject* c = new_cmCompressObj();
  EXPECT_EQ(c->init(c, 12), 0);
  std::string out;
  std::vector<uint8_t> buf(4096);
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  uint32_t n = static_cast<uint32_t>(in.size());
  for (bool ending = false;;) {
    uint32_t used = 0;
    int status = 0;
    const int rc = c->process(c, ending ? nullptr : p, ending ? 0 : n, buf.data(), 4096, &used, &status);
    if (rc == RC_FINISHED) break;
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    if (status == CM_OUTPUT_FULL) out.append(reinterpret_cast<char*>(buf.data()), used);
    if (status == CM_NEED_INPUT) {
      if (ending) break;
      ending = true;
    }
  }
  cmDeleteCompressObj(c);
  return out;
}

std::string encipher(uint8_t type, const char* key, const std::string& in) {
  int rc = 0;
  Crypto* c = new_Crypto(type, &rc);
  EXPECT_NE(c, nullptr);
  std::vector<uint8_t> out(in.size() + 32);
  uint32_t n = 0;
  EXPECT_EQ(c->encDataInit(CRYPT_ENCRYPT, key), 0);
  EXPECT_EQ(c->encData(1, reinterpret_cast<const uint8_t*>(in.data()), static_cast<uint32_t>(in.size()),
                       out.data(), &n),
            0);
  delete_Crypto(c);
  return std::string(reinterpret_cast<char*>(out.data()), n);
}

enum class Form { kPlain, kLzw, kAes, kDes, kLzwAes };

class RcWriteTest : public qeltest::StreamFilesTest {
 protected:
  void SetUp() override {
    StreamFilesTest::SetUp();
    gRecorder = &rec_;
    keyInitGlobalKeyRing();
    int rc = 0;
    ring_ = keyNewKeyRingObj(nullptr, 0, 0, &rc);
    ASSERT_NE(ring_, nullptr);
    obj_ = rsNewRestObj(nullptr, RP_TYPE_RESTORE, recordingCallback, nullptr);
    ASSERT_NE(obj_, nullptr);
    obj_->globalData = &global_;
    obj_->keyRing = ring_;
    dir_.write("src", Content());
    stream_ = Backup("src", 32768, &attrib_);
    ASSERT_FALSE(stream_.empty());
  }
  void TearDown() override {
    rsFreeRestObj(obj_);
    keyDeleteKeyRingObj(ring_);
    keyTermGlobalKeyRing();
    gRecorder = nullptr;
    StreamFilesTest::TearDown();
  }
  static std::string Content() {
    std::string s;
    for (int i = 0; i < 150000; ++i) s.push_back(static_cast<char>("restore-writer "[i % 15] + (i / 997) % 3));
    return s;
  }
  void AddKey(const char16_t* key) {
    keySetKeyText(ring_, key);
    ASSERT_NE(keyAddKeyToRing(ring_), nullptr);
  }
  // The object's data as the server sends it: stream header and body.
  std::string Data(Form f, const char* key = "right key") {
    std::string body = stream_;
    if (f == Form::kPlain) return bytes({0x00}) + body;
    if (f == Form::kLzw) return bytes({0x01}) + lzwCompress(body);
    if (f == Form::kLzwAes) body = lzwCompress(body);
    const bool des = f == Form::kDes;
    const uint32_t check = cryptoKeyCheckValue(reinterpret_cast<const uint8_t*>(body.data()), 10);
    std::string h = bytes({0x80, 0x03, f == Form::kLzwAes ? 1 : 0, des ? 129 : 130, 0, 0, 0, 0, 0, 0});
    putU32BE(reinterpret_cast<uint8_t*>(&h[6]), check);
    return h + encipher(des ? CRYPT_TYPE_DES : CRYPT_TYPE_AES, key, body);
  }
  // Data verbs of the data cut at the given points, then EndObjData; the
  // writer's first failing code, or the close's.
  int Restore(const std::string& data, std::vector<size_t> cuts, const std::string& name = "dst") {
    dest_ = Q(name);
    return RestoreAs(obj_, dest_, data, std::move(cuts));
  }
  // The same through the restore object obj (a writer's) into dest, with
  // the state kept (one restore's objects one after another) or a new one.
  int RestoreAs(RestObj* obj, fileSpec* dest, const std::string& data, std::vector<size_t> cuts,
                rcState* kept = nullptr) {
    cuts.push_back(data.size());
    rcState own;
    rcState& st = kept != nullptr ? *kept : own;
    rcPrepareState(obj, nullptr, &st);
    rcBeginObject(&st, dest, attrib_);
    Crypto* crypto = nullptr;
    int rc = 0;
    size_t at = 0;
    std::vector<std::string> verbs;
    for (size_t cut : cuts) {
      for (; rc == 0 && at < cut;) {
        const size_t n = std::min<size_t>(cut - at, 60000);
        std::string v = bytes({0, 0, 0x07, 0xA5}) + data.substr(at, n);
        putU16BE(reinterpret_cast<uint8_t*>(&v[0]), static_cast<uint16_t>(v.size()));
        at += n;
        rcSetVerb(&st, RC_VERB_DATA, reinterpret_cast<const uint8_t*>(v.data()), static_cast<uint32_t>(v.size()));
        if (!rcHeaderReady(&st)) {
          rc = rcInitDataTransformer(&st, obj, &crypto, ring_);
          if (rc != 0 || !rcHeaderReady(&st)) continue;
        }
        rc = rcWriteFile(obj, nullptr, &st, crypto, ring_);
      }
    }
    const std::string end = bytes({0, 13, 0x51, 0xA5, 0, 0, 0, 0, 0, 0, 0, 1, 0});
    if (rc == 0) {
      rcSetVerb(&st, RC_VERB_END_OBJ_DATA, reinterpret_cast<const uint8_t*>(end.data()), 13);
      rc = rcWriteFile(obj, nullptr, &st, crypto, ring_);
    }
    if (rc == 0 && st.fileGood) rc = rcCloseFile(obj, &st);
    rcAbandonFile(&st);
    delete_Crypto(crypto);
    return rc;
  }
  bool Exists(const std::string& name) {
    struct stat s {};
    return host::fileSystem().lstat(Path(name), &s) == 0;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    std::unique_ptr<host::DirReader> d;
    if (host::fileSystem().openDir(dir_.path(), &d) != 0) return out;
    for (std::string n; d->next(&n) == 0;)
      if (n != "." && n != "..") out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
  }

  Recorder rec_;
  KeyRingObj* ring_ = nullptr;
  RestObj* obj_ = nullptr;
  DccRestoreGlobalData global_;
  Attrib attrib_{};
  std::string stream_;
  fileSpec* dest_ = nullptr;
};

TEST_F(RcWriteTest, FilesAreRebuiltFromEveryFormWithTheHeaderSplitAtEveryByte) {
  AddKey(u"right key");
  const struct {
    const char* what;
    Form form;
  } forms[] = {{"plain", Form::kPlain}, {"LZW", Form::kLzw}, {"AES-128", Form::kAes},
               {"DES", Form::kDes}, {"LZW and AES-128", Form::kLzwAes}};
  for (const auto& f : forms) {
    const std::string data = Data(f.form);
    const size_t header = f.form == Form::kPlain || f.form == Form::kLzw ? 1 : 10;
    // The whole header in the first verb, then cut after every byte of it,
    // and one cut far into the data.
    for (size_t cut = 0; cut <= header + 1; ++cut) {
      SCOPED_TRACE(std::string(f.what) + " cut after " + std::to_string(cut));
      std::vector<size_t> cuts;
      if (cut > 0) cuts.push_back(cut);
      cuts.push_back(std::max<size_t>(cut, 33333));
      ASSERT_EQ(Restore(data, cuts), 0);
      EXPECT_EQ(dir_.read("dst"), Content());
      ASSERT_EQ(host::fileSystem().remove(Path("dst")), 0u);
    }
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"src"}) << "no temporary file left";
}

TEST_F(RcWriteTest, ProgressTellsTheBytesOfEachVerbAndOfTheExpandedDataWithTheirKind) {
  // The status callback adds low and high as one 64-bit count to the bytes
  // of the kind the last value names: 1 data as sent, 3 compressed data as
  // sent, 2 data after expansion.
  for (Form f : {Form::kPlain, Form::kLzw}) {
    SCOPED_TRACE(f == Form::kPlain ? "plain" : "LZW");
    rec_.progress.clear();
    const std::string data = Data(f);
    ASSERT_EQ(Restore(data, {33333}), 0);
    uint64_t sent = 0, expanded = 0;
    for (const auto& p : rec_.progress) {
      EXPECT_EQ(p.high, 0u) << "kind " << p.kind;
      if (p.kind == 2) expanded += p.low;
      else sent += p.low;
      EXPECT_EQ(p.kind == 3, f == Form::kLzw && p.kind != 2) << p.kind;
    }
    EXPECT_GE(sent, data.size()) << "every data verb is told";
    if (f == Form::kLzw) {
      EXPECT_EQ(expanded, stream_.size());
    }
    ASSERT_EQ(host::fileSystem().remove(Path("dst")), 0u);
  }
}

TEST_F(RcWriteTest, AKeyThatDoesNotFitLeavesNoFileAndGives4580) {
  AddKey(u"wrong key");
  for (Form f : {Form::kAes, Form::kDes, Form::kLzwAes}) {
    // Nobody may be asked: the ring's keys are all there is.
    ring_->promptAllowed = 0;
    rec_.msgs.clear();
    EXPECT_EQ(Restore(Data(f), {7, 21}), RC_KEY_MISMATCH);
    EXPECT_FALSE(Exists("dst"));
    EXPECT_EQ(rec_.count(RS_MSG_OBJECT_START), 0) << "nothing was opened";
    // The user enters wrong keys: asked a few times, then 4580.
    ring_->promptAllowed = 1;
    rec_.keysToEnter = {u"guess 1", u"guess 2", u"guess 3", u"guess 4"};
    EXPECT_EQ(Restore(Data(f), {}), RC_KEY_MISMATCH);
    EXPECT_FALSE(Exists("dst"));
    EXPECT_EQ(rec_.keysToEnter.size(), 1u);
  }
  // The right key entered at the prompt restores the file.
  rec_.keysToEnter = {u"guess", u"right key"};
  ASSERT_EQ(Restore(Data(Form::kAes), {3}), 0);
  EXPECT_EQ(dir_.read("dst"), Content());
  EXPECT_EQ(Names(), (std::vector<std::string>{"dst", "src"}));
}

// The ring's keys are tried in turn on the object's own cipher: one that
// does not fit, tried first, leaves nothing behind for the one that does,
// whether the first verb brings the check's bytes whole or they are held
// across verbs.
TEST_F(RcWriteTest, ARingKeyThatFitsAfterOneThatDoesNotRestoresTheFile) {
  AddKey(u"wrong key");
  AddKey(u"right key");
  ring_->promptAllowed = 0;
  for (Form f : {Form::kAes, Form::kDes, Form::kLzwAes}) {
    for (const std::vector<size_t>& cuts : {std::vector<size_t>{}, std::vector<size_t>{12, 15, 40}}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(f)) + (cuts.empty() ? " whole" : " held"));
      rec_.msgs.clear();
      ASSERT_EQ(Restore(Data(f), cuts), 0);
      EXPECT_EQ(dir_.read("dst"), Content());
      EXPECT_EQ(rec_.count(RS_MSG_KEY_PROMPT), 0);
      ASSERT_EQ(host::fileSystem().remove(Path("dst")), 0u);
    }
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"src"}) << "no temporary file left";
}

TEST_F(RcWriteTest, AnObjectTooShortForTheCheckIsJudgedAtItsEnd) {
  // 12 bytes of AES data deciphers to a whole block: fewer than 16 + 10.
  AddKey(u"wrong key");
  ring_->promptAllowed = 0;
  const std::string body = stream_.substr(0, 12);
  std::string h = bytes({0x80, 0x03, 0, 130, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Restore(h + encipher(CRYPT_TYPE_AES, "right key", body), {4}), RC_KEY_MISMATCH);
  EXPECT_FALSE(Exists("dst"));
  EXPECT_EQ(Names(), std::vector<std::string>{"src"});
}

TEST_F(RcWriteTest, ShortDataThatDoesNotExpandUnderAnUncheckedKeyIsUnverified) {
  // 12 bytes under DES are 12 on the wire, fewer than 8 + 10: the key
  // cannot be checked; the deciphered bytes are not LZW data.
  AddKey(u"right key");
  ring_->promptAllowed = 0;
  const std::string h = bytes({0x80, 0x03, 1, 129, 0, 0, 0, 0, 0, 0});
  const std::string wire = encipher(CRYPT_TYPE_DES, "right key", "not lzw data");
  ASSERT_LT(wire.size(), 8u + 10u);
  EXPECT_EQ(Restore(h + wire, {}), RC_KEY_UNVERIFIED_DATA);
  EXPECT_FALSE(Exists("dst"));
  EXPECT_EQ(Names(), std::vector<std::string>{"src"});
}

TEST_F(RcWriteTest, ThePromptsAnswers) {
  const std::string data = Data(Form::kLzw);
  struct Case {
    const char* what;
    int answer;
    int rc;
    bool replaced;
    uint8_t replaceAfter;
  } exists[] = {
      {"replace", RS_ANSWER_REPLACE, 0, true, RS_REPLACE_PROMPT},
      {"keep", RS_ANSWER_SKIP, RC_SKIP_OBJECT, false, RS_REPLACE_PROMPT},
      {"replace all", RS_ANSWER_ALL, 0, true, RS_REPLACE_YES},
      {"keep all", RS_ANSWER_NONE, RC_SKIP_OBJECT, false, RS_REPLACE_NO},
      {"stop", RS_ANSWER_STOP, RS_ANSWER_STOP, false, RS_REPLACE_PROMPT},
      {"anything else", 999, RC_SKIP_OBJECT, false, RS_REPLACE_PROMPT},
  };
  for (const Case& c : exists) {
    SCOPED_TRACE(c.what);
    global_.replaceFile = RS_REPLACE_PROMPT;
    global_.openKind = RS_OPEN_CREATE;
    dir_.write("dst", "old");
    rec_.existsAnswer = c.answer;
    rec_.msgs.clear();
    EXPECT_EQ(Restore(data, {}), c.rc);
    EXPECT_EQ(rec_.count(RS_MSG_FILE_EXISTS), 1);
    EXPECT_EQ(dir_.read("dst"), c.replaced ? Content() : "old");
    EXPECT_EQ(global_.replaceFile.load(), c.replaceAfter);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"dst", "src"}));

  // Replace-all seen by a second consumer: its own restore object and
  // status callback, the same global data; it does not ask.
  global_.replaceFile = RS_REPLACE_PROMPT;
  global_.openKind = RS_OPEN_CREATE;
  rec_.existsAnswer = RS_ANSWER_ALL;
  dir_.write("other", "old");
  ASSERT_EQ(Restore(data, {}), 0);
  RestObj* second = rsNewRestObj(nullptr, RP_TYPE_RESTORE, recordingCallback, nullptr);
  second->globalData = &global_;
  std::swap(second, obj_);
  rec_.msgs.clear();
  EXPECT_EQ(Restore(data, {}, "other"), 0);
  EXPECT_EQ(rec_.count(RS_MSG_FILE_EXISTS), 0);
  EXPECT_EQ(dir_.read("other"), Content());
  std::swap(second, obj_);
  rsFreeRestObj(second);

  // Access denied at the open (the destination cannot be written): skip,
  // stop, and retry over a read-only file.
  qeltest::FaultyFileSystem faulty;
  struct AccessCase {
    const char* what;
    int answer;
    int rc;
  } denied[] = {{"skip", RS_ANSWER_SKIP_OBJECT, RC_SKIP_OBJECT},
                {"skip, as the console answers it", RS_ANSWER_SKIP, RC_SKIP_OBJECT},
                {"go on", RS_ANSWER_GO_ON, RC_SKIP_OBJECT},
                {"stop", RS_ANSWER_STOP, RS_ANSWER_STOP},
                {"skip all", RS_ANSWER_NONE, RC_SKIP_OBJECT}};
  for (const AccessCase& c : denied) {
    SCOPED_TRACE(c.what);
    global_.replaceFile = RS_REPLACE_YES;
    global_.openKind = RS_OPEN_OVERWRITE;
    dir_.write("dst", "old");
    rec_.accessAnswer = c.answer;
    rec_.msgs.clear();
    faulty.failFrom(qeltest::FsOp::kOpen, 1, host::kErrAccessDenied, "/dst");
    EXPECT_EQ(Restore(data, {}), c.rc);
    faulty.clearFaults();
    EXPECT_EQ(rec_.count(RS_MSG_ACCESS_DENIED), 1);
    EXPECT_EQ(rec_.count(RS_MSG_FAILED), 0) << "the object is told about once";
    EXPECT_EQ(dir_.read("dst"), "old");
  }
  EXPECT_EQ(obj_->statusInfo->skipAll, 1);
  // Skip all sets the flag; the open kind follows the replace mode again
  // once the open loop ends (rcApplyReplace).
  EXPECT_EQ(global_.openKind.load(), RS_OPEN_OVERWRITE);

  // Disk full while writing: the partial file goes, the old one stays.
  struct DiskCase {
    const char* what;
    int answer;
    int rc;
  } full[] = {{"skip", RS_ANSWER_SKIP_OBJECT, RC_SKIP_OBJECT},
              {"stop", RS_ANSWER_STOP, RS_ANSWER_STOP},
              {"stop with disk full", RC_DISK_FULL, RC_DISK_FULL},
              {"retry: the object cannot be resumed", RS_ANSWER_RETRY, RC_SKIP_OBJECT}};
  for (const DiskCase& c : full) {
    SCOPED_TRACE(c.what);
    global_.replaceFile = RS_REPLACE_YES;
    global_.openKind = RS_OPEN_OVERWRITE;
    dir_.write("dst", "old");
    rec_.diskFullAnswer = c.answer;
    rec_.msgs.clear();
    faulty.fullDiskAfter(40000);
    EXPECT_EQ(Restore(data, {}), c.rc);
    faulty.clearFaults();
    EXPECT_EQ(rec_.count(RS_MSG_DISK_FULL), 1);
    EXPECT_EQ(dir_.read("dst"), "old");
    EXPECT_EQ(Names(), (std::vector<std::string>{"dst", "other", "src"}));
  }
}

// A write the disk fails (a data error, 165) is reported once; the answer
// to the report decides: go on leaves the object failed (nothing of it
// left, the old file kept), stop ends the restore (101).
TEST_F(RcWriteTest, TheAnswerToAWriteFailureIsTaken) {
  constexpr uint32_t kDataError = 164;  // the system's error for a write that failed its data check
  const std::string data = Data(Form::kPlain);
  qeltest::FaultyFileSystem faulty;
  for (const int answer : {RS_ANSWER_GO_ON, RS_ANSWER_STOP}) {
    SCOPED_TRACE(answer);
    global_.replaceFile = RS_REPLACE_YES;
    global_.openKind = RS_OPEN_OVERWRITE;
    dir_.write("dst", "old");
    rec_.failedAnswer = answer;
    rec_.msgs.clear();
    faulty.failFrom(qeltest::FsOp::kWrite, 1, kDataError, "/.dst");
    const int rc = Restore(data, {});
    faulty.clearFaults();
    if (answer == RS_ANSWER_STOP) {
      EXPECT_EQ(rc, RS_ANSWER_STOP);
    } else {
      EXPECT_NE(rc, RS_ANSWER_STOP);
    }
    EXPECT_EQ(rec_.count(RS_MSG_FAILED), 1);
    EXPECT_EQ(dir_.read("dst"), "old");
    EXPECT_EQ(Names(), (std::vector<std::string>{"dst", "src"}));
  }
}

// Progress hands the status callback, which adds them up as the time the
// data took, the microseconds since the object's last progress (or its
// start): 2.5 s before the first verb, then 0.75 s.
TEST_F(RcWriteTest, ProgressTellsTheTimeEachVerbTookInMicroseconds) {
  qeltest::ManualClock clock;
  const std::string data = Data(Form::kPlain);
  rcState st;
  rcPrepareState(obj_, nullptr, &st);
  dest_ = Q("dst");
  rcBeginObject(&st, dest_, attrib_);
  Crypto* crypto = nullptr;
  const uint64_t steps[] = {2'500'000, 750'000};
  size_t at = 0;
  for (const uint64_t step : steps) {
    clock.advanceMicros(step);
    std::string v = bytes({0, 0, 0x07, 0xA5}) + data.substr(at, 20000);
    at += 20000;
    putU16BE(reinterpret_cast<uint8_t*>(&v[0]), static_cast<uint16_t>(v.size()));
    rcSetVerb(&st, RC_VERB_DATA, reinterpret_cast<const uint8_t*>(v.data()), static_cast<uint32_t>(v.size()));
    if (!rcHeaderReady(&st)) {
      ASSERT_EQ(rcInitDataTransformer(&st, obj_, &crypto, ring_), 0);
    }
    ASSERT_EQ(rcWriteFile(obj_, nullptr, &st, crypto, ring_), 0);
  }
  ASSERT_EQ(rec_.progress.size(), 2u);
  EXPECT_EQ(rec_.progress[0].elapsed, 2'500'000.0);
  EXPECT_EQ(rec_.progress[1].elapsed, 750'000.0);
  rcAbandonFile(&st);
}

// A directory moved away, out of the destination, between two objects of
// one restore: the second object is not written where the directory went.
TEST_F(RcWriteTest, ADirectoryMovedOutBetweenTwoObjectsGetsNothingMore) {
  const std::string data = Data(Form::kPlain);
  qeltest::TempDir outside;
  ASSERT_EQ(host::fileSystem().mkdir(Path("d"), 0755), 0u);
  rcState st;
  ASSERT_EQ(RestoreAs(obj_, Q("d\\first"), data, {}, &st), 0);
  ASSERT_EQ(host::fileSystem().rename(Path("d"), outside.file("d"), false), 0u);
  const int rc = RestoreAs(obj_, Q("d\\second"), data, {}, &st);
  struct stat info;
  EXPECT_EQ(host::fileSystem().lstat(outside.file("d/second"), &info), host::kErrFileNotFound);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(dir_.read("d/second") == Content());
}

// The client names the volume table translates, each counted.
class TranslationCount {
 public:
  explicit TranslationCount(host::VolumeTable* table) : table_(table) { table_->observe(&seen, this); }
  ~TranslationCount() { table_->observe(nullptr, nullptr); }
  // The translations of names that hold text (the object's name, its
  // temporary name and their long forms all do), and those names.
  int of(const std::u16string& text, std::vector<std::string>* names = nullptr) const {
    int n = 0;
    for (const std::u16string& name : names_) {
      if (name.find(text) == std::u16string::npos) continue;
      ++n;
      if (names != nullptr) names->push_back(std::string(name.begin(), name.end()));
    }
    return n;
  }
  void clear() { names_.clear(); }

 private:
  static void seen(void* self, std::u16string_view name) {
    static_cast<TranslationCount*>(self)->names_.emplace_back(name);
  }
  host::VolumeTable* table_;
  std::vector<std::u16string> names_;
};

// An object's client name becomes its Linux path once for the whole of its
// restore: the checks of the name, its temporary name, the stream's
// mechanisms, the finish and the rename take that one translation, whether
// the file is new or replaces one, and whether or not a restore wrote into
// its directory before.
TEST_F(RcWriteTest, AnObjectsNameIsTranslatedToALinuxPathOnce) {
  const std::string data = Data(Form::kPlain);
  ASSERT_EQ(host::fileSystem().mkdir(Path("d"), 0755), 0u);
  dir_.write("d/old.bin", "old");
  TranslationCount count(&table_);
  rcState st;
  const struct {
    const char* what;
    const char* name;
    uint8_t openKind;
  } cases[] = {
      {"a new file", "d\\new.bin", RS_OPEN_CREATE},
      {"a file that replaces one", "d\\old.bin", RS_OPEN_OVERWRITE},
      {"a read-only one replaced", "d\\readonly.bin", RS_OPEN_OVERWRITE_READONLY},
      {"the next new file of the directory", "d\\next.bin", RS_OPEN_CREATE},
  };
  dir_.write("d/readonly.bin", "old");
  ASSERT_EQ(host::fileSystem().chmod(Path("d/readonly.bin"), 0444), 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    global_.replaceFile = c.openKind == RS_OPEN_CREATE ? RS_REPLACE_NO : RS_REPLACE_ALL;
    global_.openKind = c.openKind;
    fileSpec* dest = Q(c.name);
    count.clear();
    ASSERT_EQ(RestoreAs(obj_, dest, data, {}, &st), 0);
    const std::string leaf = std::string(c.name).substr(std::string(c.name).find('\\') + 1);
    EXPECT_TRUE(dir_.read("d/" + leaf) == Content());
    std::vector<std::string> names;
    EXPECT_EQ(count.of(std::u16string(leaf.begin(), leaf.end()), &names), 1) << testing::PrintToString(names);
  }
}

// A restore starts half the processors it may use as writers, two at the
// fewest and four at the most; unset, the count follows the processors of
// this process.
TEST(RestoreWriterCount, FollowsTheProcessorsWithinItsBounds) {
  const struct {
    unsigned processors;
    int writers;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {15, 4}, {256, 4}};
  for (const auto& c : cases) EXPECT_EQ(rpRestoreWritersFor(c.processors), c.writers) << c.processors;
  rpSetRestoreWriters(-1);
  EXPECT_EQ(rpRestoreWriters(), rpRestoreWritersFor(host::usableProcessors()));
  rpSetRestoreWriters(3, 1);
  EXPECT_EQ(rpRestoreWriters(), 3);
  rpSetRestoreWriters(-1);
}

// One object of a writer: its work runs on the writer's thread with the
// writer's restore object.
class WorkJob : public rpWriterJob {
 public:
  explicit WorkJob(std::function<int(RestObj*)> work) : work_(std::move(work)) {}
  int begin(RestObj* obj, rcState*) override { return work_(obj); }
  int verb(RestObj*, rcState*, uint32_t, uint8_t*, uint32_t) override { return 0; }
  int end(RestObj*, rcState*, int rc) override { return rc == RP_JOB_DROPPED ? 0 : rc; }

 private:
  std::function<int(RestObj*)> work_;
};

// Two writers, each with an object enciphered under a key the ring does
// not hold, the later object's writer at its key first: the user is asked
// once (the questions go in the objects' order, and the later object finds
// the key entered for the earlier one on the ring); neither object waits
// for the other for good.
TEST_F(RcWriteTest, WritersThatBothNeedAKeyAskTheUserOnce) {
  const struct {
    const char* what;
    const char16_t* onRing;
  } cases[] = {{"no key on the ring: asked before the open", nullptr},
               {"a wrong key on the ring: asked at the key check", u"wrong key"}};
  const std::string data = Data(Form::kAes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    obj_->keyRing = nullptr;
    keyDeleteKeyRingObj(ring_);
    keyTermGlobalKeyRing();
    keyInitGlobalKeyRing();
    int rc = 0;
    ring_ = keyNewKeyRingObj(nullptr, 0, 0, &rc);
    ASSERT_NE(ring_, nullptr);
    obj_->keyRing = ring_;
    if (c.onRing != nullptr) AddKey(c.onRing);
    rec_.msgs.clear();
    rec_.objectStarts = 0;
    rec_.keysToEnter = {u"right key"};
    const std::string first = std::string("first ") + (c.onRing ? "b" : "a");
    const std::string second = std::string("second ") + (c.onRing ? "b" : "a");
    fileSpec* firstDest = Q(first);
    fileSpec* secondDest = Q(second);
    int firstRc = -1, secondRc = -1;
    {
      qeltest::WritersOn writers(2);
      rpWriterPool pool(obj_);
      ASSERT_TRUE(pool.start());
      // The earlier object goes on once the later one began to ask (or
      // after a while: the later one may wait before it asks).
      auto* early = new WorkJob([&](RestObj* o) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (rec_.objectStarts.load() == 0 && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        firstRc = RestoreAs(o, firstDest, data, {});
        return 0;
      });
      auto* late = new WorkJob([&](RestObj* o) {
        secondRc = RestoreAs(o, secondDest, data, {});
        return 0;
      });
      const uint8_t verb[4] = {0, 4, 0x07, 0xA5};
      for (rpWriterJob* job : {static_cast<rpWriterJob*>(early), static_cast<rpWriterJob*>(late)}) {
        pool.submit(job, pool.number());
        pool.append(job, RC_VERB_DATA, verb, sizeof verb, true);
      }
      pool.drain();
    }
    EXPECT_EQ(firstRc, 0);
    EXPECT_EQ(secondRc, 0);
    EXPECT_TRUE(dir_.read(first) == Content());
    EXPECT_TRUE(dir_.read(second) == Content());
    EXPECT_EQ(rec_.count(RS_MSG_KEY_WAIT), 1);
    EXPECT_TRUE(rec_.keysToEnter.empty());
  }
}

}  // namespace
