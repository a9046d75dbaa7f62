// What the include-exclude statements say of sending each file - compressed
// (INCLUDE.COMPRESSION, EXCLUDE.COMPRESSION), encrypted (INCLUDE.ENCRYPT,
// EXCLUDE.ENCRYPT), sent as a delta (EXCLUDE.SUBFILE) - end to end against
// the stand-in: read from the data header and the base of what the server
// stored, for files an incremental, a selective backup, a single file's
// backup and an archive reach; and each file's name matched against the
// statements once, however often its data goes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backup_end_to_end.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_flags.h"
#include "options/ie_list.h"
#include "options/opt_set.h"

namespace qeltest {
namespace {

// What the server holds of a file's newest copy.
struct Sent {
  bool compressed = false;  // the data header's compression byte is 2
  bool encrypted = false;   // its algorithm byte names a cipher
  bool delta = false;       // stored as a delta against a base
  bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Sent& s) {
  return o << (s.compressed ? "C" : "-") << (s.encrypted ? "E" : "-") << (s.delta ? "D" : "-");
}

// Text that compresses well, of about the size.
std::string text(size_t size, int seed) {
  std::string out;
  for (int i = 0; out.size() < size; ++i)
    out += "line " + std::to_string(i % 97) + " of file " + std::to_string(seed) + "\n";
  return out;
}

class SendRulesEndToEnd : public BackupEndToEnd {
 protected:
  // The server of every case: subfile backup left to the client, the
  // enhanced inserts (a base's token), keys the server generates.
  static constexpr const char* kServer =
      "subfilebackup yes\nfunction 15 yes\nfunction 29 yes\nfunction 33 yes\nfunction 40 yes\n";

  void SetUp() override {
    extraConfig_ = kServer;
    BackupEndToEnd::SetUp();
    volumes_.setDrive(u'C', "/");  // the subfile cache's own files
    opt->v.subfilebackup = 1;
    opt->v.subfilecachesize = 10u * 1048576;
    const std::string path = cache_.path();
    for (size_t i = 0; i <= path.size(); ++i)
      opt->v.subfilecachepath[i] = i < path.size() ? static_cast<qsChar>(path[i]) : 0;
    opt->v.compression = 1;
    opt->v.encryptkey = 2;  // GENERATE
  }
  void TearDown() override {
    opt->v.subfilebackup = 0;
    opt->v.compression = 0;
    if (tracing_) {
      trClose(0);
      trTerm();
      TR_INCLEXCL_DETAIL = 0;
    }
    BackupEndToEnd::TearDown();
  }

  // The statements (name, pattern) in the order of an options file, in
  // place of the previous ones, and the server again with the faults.
  void statements(const std::vector<std::pair<const char*, std::string>>& lines,
                  const std::string& faults = "") {
    mxRemoveIEEntries(mxGetIEListSet(opt), OPT_SRC_FILE, -1);
    for (const auto& [name, pattern] : lines)
      ASSERT_EQ(0, optSetOptionByName(opt, pattern.c_str(), name, 1, 1, OPT_SRC_FILE)) << name;
    restartServer(kServer + faults, u"NODE1");
  }
  // Directory dir with a.txt, b.bin (compressible) and big.log (large
  // enough for a delta).
  void files(const std::string& dir) {
    mkdir(dir);
    write(dir + "/a.txt", text(6000, 1));
    write(dir + "/b.bin", text(7000, 2));
    write(dir + "/big.log", text(300000, 3));
  }
  // The request for the content of Q:\<dir> (or its one file), as the
  // front end queues the operand.
  int request(int32_t type, const std::string& dir, const char16_t* ll = u"\\*") {
    backupSpec s = baInitBackupSpec(fmNewFileSpec(u"Q:", (u"\\" + host::toUtf16(dir)).c_str(), ll), type);
    s.useJournal = 0;
    if (StrCmp(ll, u"\\*") == 0) {
      s.isWildcarded = 1;
      s.isSubdirsIncluded = 1;
      s.isFullyWildcarded = 1;
      s.objectType = BA_OBJ_DIRECTORY;
    } else {
      s.objectType = BA_OBJ_FILE;
    }
    if (type == BA_REQ_ARCHIVE) {
      s.archDescription = StrDup(u"rules");
      s.useArchDescription = 1;
    }
    return run(&s);
  }
  // The newest backup version (or archive copy) of each file of Q:\<dir>,
  // by its name.
  std::map<std::string, Sent> sent(const std::string& dir, bool archive = false) {
    std::map<std::string, std::pair<uint64_t, Sent>> newest;
    auto take = [&](const std::u16string& hl, const std::u16string& ll, uint64_t id,
                    const std::string& content, uint64_t base) {
      std::string name = host::toUtf8(hl + ll);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::string prefix = "\\" + dir + "\\";
      if (name.rfind(prefix, 0) != 0 || content.empty()) return;
      const std::string data = storedData(content);
      if (data.size() < 10) return;
      Sent s;
      s.compressed = static_cast<uint8_t>(data[2]) == 2;
      s.encrypted = static_cast<uint8_t>(data[3]) != 0;
      s.delta = base != 0;
      auto& slot = newest[name.substr(prefix.size())];
      if (id >= slot.first) slot = {id, s};
    };
    if (archive) {
      std::vector<qelserver::ArchiveRecord> all;
      EXPECT_EQ(0, server->inventory().listArchives("NODE1", &all));
      for (const auto& a : all) take(a.hl, a.ll, a.id, a.content, 0);
    } else {
      std::vector<qelserver::VersionRecord> all;
      EXPECT_EQ(0, server->inventory().listVersions("NODE1", &all));
      for (const auto& v : all) take(v.hl, v.ll, v.id, v.content, v.base);
    }
    std::map<std::string, Sent> out;
    for (const auto& [name, s] : newest) out[name] = s.second;
    return out;
  }
  // Traces the pattern matches (INCLEXCL_DETAIL) into a file.
  void traceMatches() {
    tracePath_ = traceDir_.file("matches.trc");
    trSetFlagString("INCLEXCL_DETAIL", 0);
    trSetFileName(tracePath_.c_str());
    ASSERT_EQ(0, trOpen(tracePath_.c_str(), 0));
    trEnableOutput();
    tracing_ = true;
  }
  // The trace's lines that match pattern (as the trace prints it) against
  // a name ending in tail.
  int matches(const std::string& pattern, const std::string& tail) {
    trClose(0);
    std::ifstream in(tracePath_);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("Matching '" + pattern + "' against '");
      if (at == std::string::npos) continue;
      const size_t name = at + pattern.size() + 21;
      const size_t end = line.find('\'', name);
      if (end != std::string::npos && end >= tail.size() &&
          line.compare(end - tail.size(), tail.size(), tail) == 0)
        ++n;
    }
    return n;
  }

  TempDir cache_;
  TempDir traceDir_;
  std::string tracePath_;
  bool tracing_ = false;
};

// Compressed, encrypted, a delta; P plain.
constexpr Sent C{true, false, false}, CE{true, true, false}, CD{true, false, true},
    CED{true, true, true}, P{false, false, false}, E{false, true, false}, D{false, false, true};

// Each rule set's answers for a.txt, b.bin and big.log, the same for every
// way a file is reached; the delta is the edited big.log's second
// incremental, and an archive sends no deltas.
TEST_P(SendRulesEndToEnd, EachFileIsSentAsItsStatementsSay) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> lines;
    Sent a, b, big;  // big: its second incremental
  } cases[] = {
      {"no statements", {}, C, C, CD},
      {"EXCLUDE.COMPRESSION of one kind", {{"EXCLUDE.COMPRESSION", "Q:\\...\\*.bin"}}, C, P, CD},
      {"the later statement wins",
       {{"EXCLUDE.COMPRESSION", "Q:\\...\\*"}, {"INCLUDE.COMPRESSION", "Q:\\...\\b.bin"}}, P, C, D},
      {"the earlier statement loses",
       {{"INCLUDE.COMPRESSION", "Q:\\...\\b.bin"}, {"EXCLUDE.COMPRESSION", "Q:\\...\\*"}}, P, P, D},
      {"INCLUDE.ENCRYPT with an exception",
       {{"INCLUDE.ENCRYPT", "Q:\\...\\*"}, {"EXCLUDE.ENCRYPT", "Q:\\...\\*.txt"}}, C, CE, CED},
      {"EXCLUDE.SUBFILE", {{"EXCLUDE.SUBFILE", "Q:\\...\\big.log"}}, C, C, C},
      {"the kinds decide apart",
       {{"EXCLUDE.COMPRESSION", "Q:\\...\\a.txt"},
        {"EXCLUDE.SUBFILE", "Q:\\...\\*"},
        {"INCLUDE.ENCRYPT", "Q:\\...\\big.log"},
        {"EXCLUDE", "Q:\\...\\nothing.here"}},
       P, C, CE},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(statements(c.lines));
    const std::string base = "r" + std::to_string(n++);
    const Sent firstBig{c.big.compressed, c.big.encrypted, false};
    const std::map<std::string, Sent> want = {{"a.txt", c.a}, {"b.bin", c.b}, {"big.log", firstBig}};
    const Sent archived[] = {{c.a.compressed, c.a.encrypted, false},
                             {c.b.compressed, c.b.encrypted, false}, firstBig};

    files(base + "inc");
    ASSERT_EQ(incremental(), RC_OK);
    EXPECT_EQ(sent(base + "inc"), want) << "incremental";
    write(base + "inc/big.log", text(300000, 3).replace(1000, 9, "an edit.."));
    ASSERT_EQ(incremental(), RC_OK);
    EXPECT_EQ(sent(base + "inc").at("big.log"), c.big) << "the edit";

    files(base + "sel");
    ASSERT_EQ(request(BA_REQ_SELECTIVE, base + "sel"), RC_OK);
    EXPECT_EQ(sent(base + "sel"), want) << "selective";

    files(base + "one");
    ASSERT_EQ(request(BA_REQ_SELECTIVE, base + "one", u"\\b.bin"), RC_OK);
    EXPECT_EQ(sent(base + "one"), (std::map<std::string, Sent>{{"b.bin", c.b}})) << "one file";

    files(base + "arc");
    ASSERT_EQ(request(BA_REQ_ARCHIVE, base + "arc"), RC_OK);
    EXPECT_EQ(sent(base + "arc", true),
              (std::map<std::string, Sent>{{"a.txt", archived[0]}, {"b.bin", archived[1]},
                                           {"big.log", archived[2]}}))
        << "archive";
    EXPECT_EQ(totals_.failed, 0);
  }
}

// A file whose transaction the server votes down goes again; its name was
// matched against each statement once, in the directory read, and not
// again for the second sending.
TEST_P(SendRulesEndToEnd, AFileIsMatchedOnceHoweverOftenItGoes) {
  // The last statement binds every file at once, so that the binding's
  // walk reaches none of the sending's statements.
  ASSERT_NO_FATAL_FAILURE(statements({{"EXCLUDE.SUBFILE", "Q:\\...\\*.log"},
                                      {"EXCLUDE.COMPRESSION", "Q:\\...\\*.log"},
                                      {"INCLUDE.ENCRYPT", "Q:\\...\\*.log"},
                                      {"INCLUDE", "Q:\\...\\*"}},
                                     "fault abort-object big.log 15 1\n"));
  files("once");
  traceMatches();
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(server->counts().aborts, 1) << "big.log went twice";
  EXPECT_EQ(sent("once").at("big.log"), E);
  // The three statements share their pattern: one match each.
  EXPECT_EQ(matches("Q:\\...\\*.log", "big.log"), 3);
}

INSTANTIATE_TEST_SUITE_P(Utf8Names, SendRulesEndToEnd, ::testing::Values(true));

}  // namespace
}  // namespace qeltest
