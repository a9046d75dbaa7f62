// Restored data is what was backed up, or it is not restored: a tree whose
// stored data a faulty disk damaged (the stand-in's damage-stored fault),
// or whose data a faulty network damages on its way back (a proxy between
// the client and the stand-in inverting bytes of data verbs), comes back
// with every damaged object reported by name and counted failed, every
// other object equal to the original (the tree comparer), nothing damaged
// under a real name, and an older file in place left as it was. In plain,
// LZW and AES form.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "comm/crypt/crypt_keyring.h"
#include "common/util/rc.h"
#include "end_to_end/backup_end_to_end.h"
#include "fileio/names/operand_parse.h"
#include "options/opt_set.h"
#include "options/opt_struct.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_run.h"
#include "restore/list/restore_spec.h"
#include "restore/write/rp_writers.h"
#include "support/flipping_proxy.h"
#include "support/pseudo_random.h"
#include "support/tree_compare.h"

namespace qeltest {
namespace {

// The text the damaged file holds, that the proxy looks for.
constexpr char kMarker[] = "DAMAGE-ME:";

enum class Form { kPlain, kLzw, kAes };
const char* nameOf(Form f) { return f == Form::kPlain ? "plain" : f == Form::kLzw ? "LZW" : "AES"; }

struct Reports {
  std::vector<std::string> restored;     // Linux paths
  std::vector<int> failed;               // codes
  std::vector<std::string> failedNames;  // hl and ll as the restore named them
};
Reports* gReports = nullptr;

int record(int type, RestStatusInfo* info, void*, int result, uint32_t, uint32_t, double, int) {
  const fileSpec* d = info != nullptr ? info->destSpec : nullptr;
  if (type == RS_MSG_RESTORED && d != nullptr) {
    std::string p;
    if (host::clientPathToLinux(std::u16string(d->fs) + (d->hl ? d->hl : u"") + (d->ll ? d->ll : u""), &p) == 0)
      gReports->restored.push_back(p);
  }
  if (type == RS_MSG_FAILED) {
    gReports->failed.push_back(result);
    gReports->failedNames.push_back(d == nullptr ? std::string("?")
                                                 : host::toUtf8(std::u16string(d->hl ? d->hl : u"") +
                                                                (d->ll ? d->ll : u"")));
  }
  return RS_ANSWER_GO_ON;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class IntegrityEndToEnd : public BackupEndToEnd {
 protected:
  void SetUp() override {
    BackupEndToEnd::SetUp();
    volumes_.setDrive(u'D', other_.path());
    gReports = &reports_;
  }
  void TearDown() override {
    gReports = nullptr;
    proxy_.stop();
    rpSetRestoreWriters(-1);
    BackupEndToEnd::TearDown();
  }
  std::string local(const std::string& rel) const { return local_.path() + "/" + rel; }
  std::string other(const std::string& rel) const { return other_.path() + "/" + rel; }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The server again with the faults, in the form's configuration.
  void serve(Form f, const std::string& faults) {
    std::string more = faults;
    if (f == Form::kAes) {
      opt->v.encryptkey = 2;  // GENERATE
      ASSERT_EQ(0, optSetOptionByName(opt, "Q:\\tree\\...\\*", "INCLUDE.ENCRYPT", 1, 1, OPT_SRC_FILE));
      more += "function 15 yes\nfunction 29 yes\nfunction 33 yes\nfunction 40 yes\n";
    }
    opt->v.compression = f == Form::kLzw ? 1 : 0;
    restartServer(more, u"NODE1");
  }

  // Files of a few sizes, in two directories; victim.bin (200,000 bytes)
  // holds the marker in its middle.
  void tree() {
    for (const char* d : {"tree", "tree/sub"}) mkdir(d);
    write("tree/one", "1");
    write("tree/a.txt", "alpha\n");
    write("tree/mid.bin", pseudoRandomBytes(70000, 1));
    write("tree/sub/text.txt", std::string(50000, 'x') + "tail");
    for (int i = 0; i < 12; ++i) write("tree/sub/f" + std::to_string(i), pseudoRandomBytes(3000 + 997 * i, 10 + i));
    std::string victim = pseudoRandomBytes(200000, 7);
    victim.replace(100000, sizeof kMarker - 1, kMarker);
    write("tree/victim.bin", victim);
  }

  // Q:\tree and everything below it, in place (destHl null) or below
  // D:<destHl>, as a restore consumer takes it: the request's code.
  int restore(const char16_t* destHl) {
    reports_ = Reports{};
    rpSetRestoreWriters(writers_, 1);
    int rc = 0;
    fileSpec* src = parseBackOperand(u"Q:\\tree\\*", &rc, 0);
    fileSpec* dest = nullptr;
    if (destHl != nullptr) {
      dest = parseBackOperand((u"D:" + std::u16string(destHl) + u"\\*").c_str(), &rc, 0);
      if (dest != nullptr) fmSetLl(dest, u"");
    }
    if (src == nullptr || (destHl != nullptr && dest == nullptr)) return -1;
    DccRestoreGlobalData global;
    global.replaceFile = RS_REPLACE_YES;
    global.openKind = rsOpenKindFor(RS_REPLACE_YES);
    int ringRc = 0;
    KeyRingObj* ring = keyNewKeyRingObj(sess, opt->v.encryptkey, 0, &ringRc);
    RestoreRun run;
    run.sess = sess;
    run.src = src;
    run.dest = dest;
    run.notify = record;
    run.global = &global;
    run.keyRing = ring;
    rc = rpRunRestore(run, nullptr);
    if (ring != nullptr) keyDeleteKeyRingObj(ring);
    fmDeleteFileSpec(src);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    return rc;
  }

  // The names (relative to the tree, lower case) the restore reported
  // failed.
  std::set<std::string> failedFiles() const {
    std::set<std::string> out;
    for (std::string n : reports_.failedNames) {
      n = lower(n);
      std::replace(n.begin(), n.end(), '\\', '/');
      // Below the destination's first directory (tree, or outN).
      const size_t first = n.find('/', n.empty() || n[0] != '/' ? 0 : 1);
      out.insert(first == std::string::npos ? n : n.substr(first + 1));
    }
    return out;
  }

  // The tree restored below D:\<out>: every failure reported is a damaged
  // file named, nothing else differs from the tree, and no damaged file
  // is there under its name. wantFailed: the files that must have failed
  // (empty: whichever the proxy hit, at least one).
  void checkRestoredElsewhere(const std::string& out, const std::set<std::string>& wantFailed) {
    const std::set<std::string> failed = failedFiles();
    if (!wantFailed.empty()) {
      EXPECT_EQ(failed, wantFailed) << ::testing::PrintToString(reports_.failedNames);
    } else {
      EXPECT_FALSE(failed.empty());
    }
    EXPECT_EQ(reports_.failed.size(), failed.size()) << ::testing::PrintToString(reports_.failedNames);
    for (const std::string& name : failed) {
      EXPECT_FALSE(host::fileSystem().access(other(out + "/" + name), 0) == 0) << name << " is there";
      for (const std::string& r : reports_.restored)
        EXPECT_EQ(lower(r).find("/" + name), std::string::npos) << name << " reported restored";
    }
    // The tree comparer finds only the failed files missing.
    for (const std::string& line : compareTrees(local("tree"), other(out))) {
      bool isFailed = false;
      for (const std::string& name : failed)
        if (lower(line).rfind(name + ":", 0) == 0) isFailed = true;
      EXPECT_TRUE(isFailed && line.find("only in the first tree") != std::string::npos) << line;
    }
    // No temporary name is left.
    for (const auto& e : std::filesystem::recursive_directory_iterator(other(out)))
      EXPECT_EQ(e.path().filename().string().find(".qelrst"), std::string::npos) << e.path();
  }

  void storedDamage(Form f);
  void networkDamage(Form f);

  TempDir other_;
  Reports reports_;
  int writers_ = 0;
  FlippingProxy proxy_;
};

// The stored data of victim.bin has one byte inverted in the middle: it
// alone fails, by name, elsewhere (written by the receiving thread and by
// writers beside it) and in place over an older file, which stays as it
// was; the rest comes back equal.
void IntegrityEndToEnd::storedDamage(Form f) {
  SCOPED_TRACE(nameOf(f));
  serve(f, "fault damage-stored victim.bin\n");
  tree();
  ASSERT_EQ(incremental(), RC_OK);
  ASSERT_EQ(totals_.failed, 0);
  for (const int writers : {0, 2}) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    writers_ = writers;
    const std::string out = "out" + std::to_string(writers);
    ASSERT_EQ(0u, host::fileSystem().mkdir(other(out), 0755));
    (void)restore((u"\\" + host::toUtf16(out)).c_str());
    checkRestoredElsewhere(out, {"victim.bin"});
    if (f == Form::kPlain) {
      EXPECT_EQ(reports_.failed, std::vector<int>{RC_CRC_FAILED});
    }
  }
  // In place: the edited files come back, the older victim.bin stays.
  write("tree/victim.bin", "an older file");
  write("tree/a.txt", "edited");
  (void)restore(nullptr);
  EXPECT_EQ(failedFiles(), std::set<std::string>{"victim.bin"});
  EXPECT_EQ(read(local("tree/victim.bin")), "an older file");
  EXPECT_EQ(read(local("tree/a.txt")), "alpha\n");
}

TEST_P(IntegrityEndToEnd, StoredDamagePlain) { storedDamage(Form::kPlain); }
TEST_P(IntegrityEndToEnd, StoredDamageLzw) { storedDamage(Form::kLzw); }
TEST_P(IntegrityEndToEnd, StoredDamageAes) { storedDamage(Form::kAes); }

// Data verbs are damaged on their way back: in plain form the one that
// carries the marker (victim.bin alone fails), in the others every fifth
// (whichever objects they belong to fail); the rest comes back equal.
void IntegrityEndToEnd::networkDamage(Form f) {
  SCOPED_TRACE(nameOf(f));
  serve(f, "");
  tree();
  ASSERT_EQ(incremental(), RC_OK);
  ASSERT_EQ(totals_.failed, 0);
  FlippingProxy::Rule rule;
  if (f == Form::kPlain) {
    rule.marker = kMarker;
  } else {
    rule.every = 5;  // the marker is not to be seen
  }
  ASSERT_EQ(0, proxy_.start(server->port(), rule));
  programPort = proxy_.port();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  ASSERT_EQ(0u, host::fileSystem().mkdir(other("out"), 0755));
  (void)restore(u"\\out");
  EXPECT_GT(proxy_.damaged(), 0);
  if (f == Form::kPlain) {
    EXPECT_EQ(proxy_.damaged(), 1);
    checkRestoredElsewhere("out", {"victim.bin"});
    EXPECT_EQ(reports_.failed, std::vector<int>{RC_CRC_FAILED});
  } else {
    checkRestoredElsewhere("out", {});
  }
}

TEST_P(IntegrityEndToEnd, NetworkDamagePlain) { networkDamage(Form::kPlain); }
TEST_P(IntegrityEndToEnd, NetworkDamageLzw) { networkDamage(Form::kLzw); }
TEST_P(IntegrityEndToEnd, NetworkDamageAes) { networkDamage(Form::kAes); }

// Names in UTF-8 only: the name forms are the restore tests' concern.
INSTANTIATE_TEST_SUITE_P(Utf8Names, IntegrityEndToEnd, ::testing::Values(true));

}  // namespace
}  // namespace qeltest
