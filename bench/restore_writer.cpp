// bench_restore_writer: the restore writer (rcWriteFile) turning
// a 64 MB object's data verbs into its file, against the tools that do the
// same job on the same bytes: cp for plain data, ncompress's compress -d -c
// for LZW data (Debian's /usr/bin/uncompress is gzip's script, not
// ncompress) and openssl enc -d -aes-128-cbc for AES-128 data.
//
// Our side takes the verbs from memory (60,000 bytes of data each, as the
// server sends them; made before the clock starts) and writes the file through the object sink; the
// tools read and write files in the page cache. Times are processor time
// (user + system), the median of 5 rounds, the tools' rounds taken in turn
// with ours. The ratio is the tool's time divided by ours (above 1: ours
// is faster). Targets: plain 1.0, LZW 1.0, AES 0.9.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "comm/crypt/crypt_crypto.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/util/lzw.h"
#include "common/util/rc.h"
#include "fileio/stream_files_fixture.h"
#include "host/byte_order.h"
#include "restore/control/rest_obj.h"
#include "restore/write/rc_write.h"

namespace {

constexpr size_t kCorpus = 64u << 20;
constexpr size_t kVerbData = 60000;
constexpr int kRounds = 5;

// Half text lines, a quarter records, a quarter random bytes (as
// bench_lzw's corpus).
std::string makeCorpus() {
  std::string b;
  b.reserve(kCorpus);
  std::mt19937 rng32(1234);
  auto rng = [&rng32] { return static_cast<unsigned>(rng32()); };
  static const char* words[] = {"the", "backup", "archive", "client", "server", "node", "file",
                                "space", "restore", "policy", "domain", "object", "session"};
  char line[128];
  while (b.size() < kCorpus / 2) {
    const int n = std::snprintf(line, sizeof line, "%04u-%02u-%02u ", 2000 + rng() % 26,
                                1 + rng() % 12, 1 + rng() % 28);
    b.append(line, static_cast<size_t>(n));
    const unsigned count = 4 + rng() % 12;
    for (unsigned i = 0; i < count; ++i) {
      b.append(words[rng() % 13]);
      b.push_back(i + 1 == count ? '\n' : ' ');
    }
  }
  uint32_t counter = 0;
  while (b.size() < kCorpus * 3 / 4) {
    char rec[32] = {};
    ++counter;
    std::memcpy(rec, &counter, 4);
    rec[4] = static_cast<char>(rng() % 4);
    std::memcpy(rec + 16, "RECORD", 6);
    b.append(rec, sizeof rec);
  }
  uint64_t x = 88172645463325252ull;
  while (b.size() < kCorpus) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b.append(reinterpret_cast<const char*>(&x), 8);
  }
  b.resize(kCorpus);
  return b;
}

std::string lzwCompress(const std::string& in) {
  cmObject* c = new_cmCompressObj();
  c->init(c, 12);
  std::string out;
  std::vector<uint8_t> buf(1 << 20);
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  const auto n = static_cast<uint32_t>(in.size());
  for (bool ending = false;;) {
    uint32_t used = 0;
    int status = 0;
    const int rc = c->process(c, ending ? nullptr : p, ending ? 0 : n, buf.data(),
                              static_cast<uint32_t>(buf.size()), &used, &status);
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

std::string encipher(const char* key, const std::string& in) {
  int rc = 0;
  Crypto* c = new_Crypto(CRYPT_TYPE_AES, &rc);
  std::string out(in.size() + 32, '\0');
  uint32_t n = 0;
  c->encDataInit(CRYPT_ENCRYPT, key);
  c->encData(1, reinterpret_cast<const uint8_t*>(in.data()), static_cast<uint32_t>(in.size()),
             reinterpret_cast<uint8_t*>(&out[0]), &n);
  delete_Crypto(c);
  out.resize(n);
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

double cpuNow() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Processor seconds of a tool run with stdin and stdout redirected when a
// path is given; negative when it failed. posix_spawn: a fork of this
// process would make its pages copy-on-write.
double timeTool(std::vector<std::string> args, const std::string& in, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
  if (v.empty() || std::any_of(v.begin(), v.end(), [](double x) { return x < 0; })) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Drive Q: on a temporary directory, with the object sink's file layer.
class Env : public qeltest::StreamFilesTest {
 public:
  void TestBody() override {}
  void Up() { SetUp(); }
  void Down() { TearDown(); }
  fileSpec* Name(const std::string& n) { return Q(n); }
  std::string Stream(const std::string& n, Attrib* a) { return Backup(n, 1u << 20, a); }
  std::string File(const std::string& n) const { return Path(n); }
  void Write(const std::string& n, const std::string& content) { dir_.write(n, content); }
};

struct Writer {
  RestObj* obj = nullptr;
  KeyRingObj* ring = nullptr;
  DccRestoreGlobalData global;

  // The data (stream header and body) as the server's data verbs; made
  // before the clock starts, as the verbs arrive in buffers of their own.
  static std::vector<std::string> verbs(const std::string& data) {
    std::vector<std::string> out;
    for (size_t at = 0; at < data.size();) {
      const size_t n = std::min(kVerbData, data.size() - at);
      std::string v("\0\0\x07\xA5", 4);
      v.append(data, at, n);
      putU16BE(reinterpret_cast<uint8_t*>(&v[0]), static_cast<uint16_t>(v.size()));
      out.push_back(std::move(v));
      at += n;
    }
    return out;
  }

  // Processor seconds to write the verbs' object to dest; -1 when the
  // writer failed.
  double run(const std::vector<std::string>& data, fileSpec* dest, const Attrib& attrib) {
    global.replaceFile = RS_REPLACE_YES;
    global.openKind = RS_OPEN_OVERWRITE;
    const double t0 = cpuNow();
    rcState st;
    rcPrepareState(obj, nullptr, &st);
    rcBeginObject(&st, dest, attrib);
    Crypto* crypto = nullptr;
    int rc = 0;
    for (size_t i = 0; rc == 0 && i < data.size(); ++i) {
      const std::string& v = data[i];
      rcSetVerb(&st, RC_VERB_DATA, reinterpret_cast<const uint8_t*>(v.data()), static_cast<uint32_t>(v.size()));
      if (!rcHeaderReady(&st)) {
        rc = rcInitDataTransformer(&st, obj, &crypto, ring);
        if (rc != 0 || !rcHeaderReady(&st)) continue;
      }
      rc = rcWriteFile(obj, nullptr, &st, crypto, ring);
    }
    static const uint8_t kEnd[] = {0, 13, 0x51, 0xA5, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    if (rc == 0) {
      rcSetVerb(&st, RC_VERB_END_OBJ_DATA, kEnd, sizeof kEnd);
      rc = rcWriteFile(obj, nullptr, &st, crypto, ring);
    }
    if (rc == 0 && st.fileGood) rc = rcCloseFile(obj, &st);
    rcAbandonFile(&st);
    delete_Crypto(crypto);
    const double t = cpuNow() - t0;
    return rc == 0 ? t : -1;
  }
};

}  // namespace

int main() {
  Env env;
  env.Up();
  const std::string corpus = makeCorpus();
  const double mb = static_cast<double>(corpus.size()) / (1 << 20);
  env.Write("src", corpus);
  Attrib attrib{};
  const std::string stream = env.Stream("src", &attrib);
  if (stream.empty()) {
    std::printf("the object's stream could not be read\n");
    return 1;
  }
  static const char kKey[] = "bench restore key";
  keyInitGlobalKeyRing();
  int rc = 0;
  Writer w;
  w.ring = keyNewKeyRingObj(nullptr, 0, 0, &rc);
  keySetKeyText(w.ring, u"bench restore key");
  keyAddKeyToRing(w.ring);
  w.ring->promptAllowed = 0;
  w.obj = rsNewRestObj(nullptr, RP_TYPE_RESTORE, nullptr, nullptr);
  w.obj->globalData = &w.global;
  w.obj->keyRing = w.ring;

  const std::vector<std::string> plainData = Writer::verbs(std::string(1, '\0') + stream);
  const std::vector<std::string> lzwData = Writer::verbs(std::string(1, '\1') + lzwCompress(stream));
  std::string aesHeader("\x80\x03\x00\x82\0\0\0\0\0\0", 10);
  putU32BE(reinterpret_cast<uint8_t*>(&aesHeader[6]),
           cryptoKeyCheckValue(reinterpret_cast<const uint8_t*>(stream.data()), 10));
  const std::vector<std::string> aesData = Writer::verbs(aesHeader + encipher(kKey, stream));

  // The tools' inputs: the file itself, ncompress's stream of it and
  // openssl's AES-128-CBC of it (made once, not timed).
  const std::string src = env.File("src"), out = env.File("tool.out");
  const std::string z = env.File("src.Z"), enc = env.File("src.enc");
  const std::string hexKey = "000102030405060708090a0b0c0d0e0f", iv = "00000000000000000000000000000000";
  const bool haveCompress = timeTool({"compress", "-b12", "-c"}, src, z) >= 0;
  const bool haveOpenssl =
      timeTool({"openssl", "enc", "-aes-128-cbc", "-K", hexKey, "-iv", iv, "-in", src, "-out", enc}, "", "") >= 0;

  struct Row {
    const char* what;
    const std::vector<std::string>* data;
    std::vector<std::string> tool;
    std::string in;
    bool have;
    double target;
    std::vector<double> ours, theirs;
  } rows[] = {
      {"plain vs cp", &plainData, {"cp", src, out}, "", true, 1.0, {}, {}},
      {"LZW vs compress -d", &lzwData, {"compress", "-d", "-c"}, z, haveCompress, 1.0, {}, {}},
      {"AES-128 vs openssl enc -d", &aesData,
       {"openssl", "enc", "-d", "-aes-128-cbc", "-K", hexKey, "-iv", iv, "-in", enc, "-out", out}, "",
       haveOpenssl, 0.9, {}, {}},
  };
  bool ok = true;
  for (int round = 0; round < kRounds; ++round) {
    for (Row& r : rows) {
      r.ours.push_back(w.run(*r.data, env.Name("dst"), attrib));
      if (round == 0 && readFile(env.File("dst")) != corpus) {
        std::printf("%s: the restored file differs from the original\n", r.what);
        ok = false;
      }
      if (r.have) r.theirs.push_back(timeTool(r.tool, r.in, r.in.empty() ? "" : out));
    }
  }
  std::printf("Restore writer on a %.0f MB object (half text, a quarter records, a quarter random)\n", mb);
  std::printf("  %-28s %10s %10s %8s %7s\n", "", "ours MB/s", "tool MB/s", "ratio", "target");
  for (Row& r : rows) {
    const double o = median(r.ours), t = r.have ? median(r.theirs) : -1;
    if (o < 0) {
      std::printf("  %-28s the writer failed\n", r.what);
      ok = false;
      continue;
    }
    if (t <= 0) {
      std::printf("  %-28s %10.1f %10s (the tool is missing or failed: Debian packages ncompress, openssl)\n",
                  r.what, mb / o, "-");
      continue;
    }
    std::printf("  %-28s %10.1f %10.1f %7.2fx %6.1f\n", r.what, mb / o, mb / t, t / o, r.target);
  }
  rsFreeRestObj(w.obj);
  keyDeleteKeyRingObj(w.ring);
  keyTermGlobalKeyRing();
  env.Down();
  return ok ? 0 : 1;
}
