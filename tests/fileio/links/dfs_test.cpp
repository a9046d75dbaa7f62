// DFS: the data of a link in exact bytes, its restore through the network
// calls (a scripted net stands for a machine with DFS), the answers of
// this platform without DFS, block 34 and its checks, and the discovery of
// roots and links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/links/dfs.h"
#include "fileio/links/dfs_format.h"
#include "host/utf.h"
#include "fileio/block_bytes.h"
#include "fileio/stream_files_fixture.h"

namespace {

using qeltest::blockHeader;
using qeltest::blockOf;
using qeltest::bytes;
using qeltest::wide;

// Fits text to a fixed-width field: shorter text is filled up with zero bytes, and text longer
// than the width would be cut by the resize without notice.
std::string padded(const std::string& text, size_t width) {
  std::string s = text;
  s.resize(width, '\0');
  return s;
}

// A machine with DFS, scripted: its links, its DFS-root shares, the
// answer its add calls give, and a record of those calls.
class ScriptedDfs : public fioDfsNet {
 public:
  std::vector<fioDfsInfo> links;
  // Shares listed here answer shareFlags with 3, others with 0. While it is empty, as in these
  // tests, buildDfsData writes 0 in its root byte.
  std::vector<std::u16string> rootShares;
  // Each dfsEnum call uses up the front answer, so the order here is the order of the calls. Once
  // the list is empty the call returns 259.
  std::vector<std::vector<fioDfsInfo>> enumAnswers;  // per enumeration call
  uint32_t addAnswer = 0;
  std::vector<std::string> calls;

  bool serverServiceRunning() override { return true; }
  // A share that is no DFS root is still a successful query: only the flags tell the two cases
  // apart, not the return value.
  uint32_t shareFlags(const std::u16string&, const std::u16string& share, uint32_t* flags) override {
    for (const auto& r : rootShares) {
      if (r == share) {
        *flags = 3;
        return 0;
      }
    }
    *flags = 0;
    return 0;
  }
  uint32_t dfsEnum(const std::u16string&, uint32_t, std::vector<fioDfsInfo>* out) override {
    if (enumAnswers.empty()) return 259;
    *out = enumAnswers.front();
    enumAnswers.erase(enumAnswers.begin());
    return 0;
  }
  // The path is matched character by character, so a link is found only under the exact spelling a
  // test gave it. The server and share arguments play no part.
  uint32_t dfsGetInfo(const std::u16string& entryPath, const std::u16string&, const std::u16string&,
                      fioDfsInfo* out) override {
    for (const auto& l : links) {
      if (l.entryPath == entryPath) {
        *out = l;
        return 0;
      }
    }
    return 2662;
  }
  // The call is recorded before addAnswer is returned, so a refused add leaves its trace in calls
  // as well. The flags stand last in the text, where the tests tell the first storage (1) from
  // later ones (0).
  uint32_t dfsAdd(const std::u16string& entryPath, const std::u16string& server,
                  const std::u16string& share, const std::u16string& comment, uint32_t flags) override {
    calls.push_back("add " + host::toUtf8(entryPath) + " " + host::toUtf8(server) + " " +
                    host::toUtf8(share) + " '" + host::toUtf8(comment) + "' " + std::to_string(flags));
    return addAnswer;
  }
  uint32_t dfsAddStdRoot(const std::u16string& server, const std::u16string& share,
                         const std::u16string&, uint32_t) override {
    calls.push_back("stdroot " + host::toUtf8(server) + " " + host::toUtf8(share));
    return addAnswer;
  }
  uint32_t dfsAddFtRoot(const std::u16string& server, const std::u16string& share,
                        const std::u16string&, const std::u16string&, uint32_t) override {
    calls.push_back("ftroot " + host::toUtf8(server) + " " + host::toUtf8(share));
    return addAnswer;
  }
};

class DfsTest : public testing::Test {
 protected:
  void SetUp() override {
    fioDfsInfo link;
    link.entryPath = u"\\\\srv\\root\\link";
    link.state = 1;
    link.storages = {{0, u"s1", u"sh1"}, {1, u"s2", u"sh2"}};
    net_.links.push_back(link);
    setDfsNet(&net_);
  }
  // The net is set through a global pointer while net_ belongs to the fixture, so it must be taken
  // out before the fixture is destroyed. DfsAbsentTest also needs it gone to see the platform's
  // own answers.
  void TearDown() override { setDfsNet(nullptr); }
  ScriptedDfs net_;
};

// A link with two storages and no comment: 521 + 2 x 8,702 bytes.
TEST_F(DfsTest, LinkDataInExactBytesAndItsRestore) {
  std::string data;
  ASSERT_EQ(0, buildDfsData(u"\\\\srv\\root\\link", &data));
  // Count and state are big-endian. The fixed part is 4 + 4 + 1 + 512 = 521 bytes; each storage
  // adds 255 for the server, 255 for the share and 8,192 for the comment, 8,702 in all.
  const std::string want = bytes({0, 0, 0, 2}) +          // two storages
                           bytes({0, 0, 0, 1}) +          // the link's state
                           bytes({0}) +                   // the first share is no DFS root
                           padded("\\\\srv\\root\\link", 512) +
                           padded("s1", 255) + padded("sh1", 255) + std::string(8192, '\0') +
                           padded("s2", 255) + padded("sh2", 255) + std::string(8192, '\0');
  ASSERT_EQ(521u + 17404u, want.size());
  EXPECT_EQ(want, data);
  uint32_t size = 0;
  // The size query answers 96 for this link while its data takes 17,925 bytes, so the result can't
  // serve as the length of a buffer for buildDfsData.
  EXPECT_EQ(0, getDfsSDBSize(u"\\\\srv\\root\\link", &size));
  EXPECT_EQ(96u, size);

  // Version 2 data carries its own entry path, so the object name passed here must not show up in
  // the calls. One add follows for each storage, in the order of the data.
  EXPECT_EQ(0, restoreDfsData(u"ignored", reinterpret_cast<const uint8_t*>(data.data()), data.size(), 2));
  EXPECT_EQ((std::vector<std::string>{"add \\\\srv\\root\\link s1 sh1 '' 1",
                                      "add \\\\srv\\root\\link s2 sh2 '' 0"}),
            net_.calls);
}

TEST_F(DfsTest, RootsRestoreByTheirFlavourAndConflictsOnlyReport) {
  // Builds version 2 data with a single storage by hand. The state goes in big-endian, so 0x201
  // becomes the bytes 0, 0, 2, 1. The entry path stays zero, since a root is created from the
  // server and share of its storage.
  auto rootData = [](uint32_t state) {
    std::string d(DFS_DATA_FIXED + DFS_STORAGE_SIZE, '\0');
    d[3] = 1;
    d[4] = static_cast<char>(state >> 24), d[5] = static_cast<char>(state >> 16);
    d[6] = static_cast<char>(state >> 8), d[7] = static_cast<char>(state);
    d[8] = 1;  // a root
    d.replace(DFS_DATA_FIXED, 3, "srv");
    d.replace(DFS_DATA_FIXED + 255, 4, "root");
    return d;
  };
  // The two states differ only in their second lowest byte, 2 against 1, and that alone decides
  // between the ftroot and the stdroot call.
  for (uint32_t state : {0x201u, 0x101u}) {
    net_.calls.clear();
    const std::string d = rootData(state);
    EXPECT_EQ(0, restoreDfsData(u"x", reinterpret_cast<const uint8_t*>(d.data()), d.size(), 2));
    EXPECT_EQ(std::vector<std::string>{std::string(state == 0x201 ? "ftroot" : "stdroot") + " srv root"},
              net_.calls);
  }
  // The first four statuses are reported on standard output and answered with 0, so a conflict
  // does not fail the object. Status 5 stands for the rest: it is handed back unchanged and prints
  // nothing.
  struct {
    uint32_t status;
    int rc;
    const char* text;
  } cases[] = {
      {2663, 0, "\n Junction \\\\srv\\root\\link exists, metadata not restored  "},
      {183, 0, "\n  Dfs Root \\\\srv\\root\\link exists, metadata not restored  "},
      {2310, 0, "\n Shared resource sh1 on server s1 does not exist, Junction \\\\srv\\root\\link can not be restored "},
      {2662, 0, "\n  DfsRoot does not exist, Junction \\\\srv\\root\\link can not be restored "},
      {5, 5, ""},
  };
  std::string data;
  ASSERT_EQ(0, buildDfsData(u"\\\\srv\\root\\link", &data));
  // Cuts the second storage away and lowers the count to match. A count left at 2 would be refused
  // with -1 before the first add call, and none of the statuses would be reached.
  data.resize(DFS_DATA_FIXED + DFS_STORAGE_SIZE);
  data[3] = 1;
  for (const auto& c : cases) {
    net_.addAnswer = c.status;
    // Google Test allows one capture of standard output at a time, so each pass must fetch its
    // text before the next one starts.
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.rc, restoreDfsData(u"x", reinterpret_cast<const uint8_t*>(data.data()), data.size(), 2));
    EXPECT_EQ(c.text, testing::internal::GetCapturedStdout()) << c.status;
  }
}

// Version 1 data: a count and entries of 24,580 bytes; the entry path is
// the object's own name. Counts that do not match the data create nothing.
TEST_F(DfsTest, VersionOneDataAndCountsCheckedAgainstTheData) {
  // The count is little-endian here, unlike in version 2. An entry is 3 x 8,192 bytes of text and
  // 4 more, 24,580, which makes 24,584 bytes with the count.
  std::string v1 = bytes({1, 0, 0, 0}) + padded("s1", 8192) + padded("sh1", 8192) + padded("c", 8192) +
                   std::string(4, '\0');
  EXPECT_EQ(0, restoreDfsData(u"\\\\srv\\root\\obj", reinterpret_cast<const uint8_t*>(v1.data()), v1.size(), 1));
  EXPECT_EQ(std::vector<std::string>{"add \\\\srv\\root\\obj s1 sh1 'c' 1"}, net_.calls);
  net_.calls.clear();
  std::string v2;
  ASSERT_EQ(0, buildDfsData(u"\\\\srv\\root\\link", &v2));
  std::string tooMany = v2;
  // Three storages would need 521 + 3 x 8,702 = 26,627 bytes, but only 17,925 are there.
  tooMany[3] = 3;
  std::string cut = v2.substr(0, v2.size() - 1);
  // Data must fit its count exactly: one byte missing and one byte extra are both refused, as is
  // data too short to hold a count.
  for (const auto& [d, version] : {std::pair{tooMany, 2}, {cut, 2}, {v1 + "x", 1}, {std::string("ab"), 2}}) {
    EXPECT_EQ(-1, restoreDfsData(u"x", reinterpret_cast<const uint8_t*>(d.data()), d.size(),
                                 static_cast<uint16_t>(version)));
  }
  // The check comes before the first network call, so refused data can't leave a link with only
  // some of its storages.
  EXPECT_TRUE(net_.calls.empty());
}

// The length in the header must equal the bytes that follow it: 11 or 9 announced for ten bytes
// gives 197, as does a header that is cut short. A version that is neither 1 nor 2 gives 122, and
// the high byte of the version counts too.
TEST(DfsBlockTest, BlocksOfBothVersionsParseAndBadOnesAreRefused) {
  const std::string data = "0123456789";
  EXPECT_EQ(bytes({2, 0, 10}) + data, fioBuildDfsBlock(data));
  struct {
    const char* what;
    std::string block;
    int rc;
    uint16_t version;
  } cases[] = {
      {"version 2", bytes({2, 0, 10}) + data, 0, 2},
      {"version 1", bytes({1, 0, 10, 0}) + data, 0, 1},
      {"length above", bytes({2, 0, 11}) + data, 197, 0},
      {"length below", bytes({1, 0, 9, 0}) + data, 197, 0},
      {"version 1 high byte", bytes({1, 1, 10, 0}) + data, 122, 0},
      {"version 3", bytes({3, 0, 10}) + data, 122, 0},
      {"header cut", bytes({1, 0, 10}), 197, 0},
      {"empty", "", 197, 0},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, which shows that the parser sets the version to 0 when it
    // refuses a block instead of leaving it alone.
    uint16_t version = 9;
    std::string got;
    EXPECT_EQ(c.rc, fioParseDfsBlock(reinterpret_cast<const uint8_t*>(c.block.data()), c.block.size(),
                                     &version, &got))
        << c.what;
    EXPECT_EQ(c.version, version) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(data, got) << c.what;
    }
  }
}

// Without DFS (this platform): no link, no root, and a restored block
// only tells that its root does not exist.
TEST(DfsAbsentTest, NoLinksNoRootsAndRestoresReportTheMissingRoot) {
  // The 7 must be overwritten: a failed query still sets the size to 0, so a caller that adds it
  // up gets nothing extra.
  uint32_t size = 7;
  EXPECT_EQ(-1, getDfsSDBSize(u"\\\\srv\\root\\link", &size));
  EXPECT_EQ(0u, size);
  std::string data;
  EXPECT_EQ(-1, buildDfsData(u"\\\\srv\\root\\link", &data));
  EXPECT_EQ(-1, IsMSDfsRoot(u"srv", u"root"));
  std::vector<dfsRootEntry> roots;
  EXPECT_EQ(1722, QueryMSDfs(u"HOST", &roots));
  EXPECT_TRUE(roots.empty());
  std::string d(DFS_DATA_FIXED + DFS_STORAGE_SIZE, '\0');
  d[3] = 1;
  // The path field starts at byte 9, after the count, the state and the root byte; the path is 11
  // characters long.
  d.replace(9, 11, "\\\\srv\\r\\lnk");
  testing::internal::CaptureStdout();
  // A missing DFS root is reported but answered with 0, so a restore on such a machine goes on.
  EXPECT_EQ(0, restoreDfsData(u"x", reinterpret_cast<const uint8_t*>(d.data()), d.size(), 2));
  EXPECT_EQ("\n  DfsRoot does not exist, Junction \\\\srv\\r\\lnk can not be restored ",
            testing::internal::GetCapturedStdout());
}

TEST_F(DfsTest, DiscoveryOffersTheRootThenItsLinks) {
  fioDfsInfo root{u"\\\\host\\dfs", u"", 0, {{0, u"HOST", u"dfs"}}};
  std::vector<fioDfsInfo> entries = {root};
  for (const char16_t* l : {u"\\\\host\\dfs\\a", u"\\\\host\\dfs\\b", u"\\\\host\\dfs\\c"}) {
    entries.push_back(fioDfsInfo{l, u"", 0, {{0, u"other", u"x"}}});
  }
  // The first answer names the root alone, the second lists it again with its three links. The
  // root must still be offered only once, as kind 1, and not a second time among the links.
  net_.enumAnswers = {{fioDfsInfo{u"\\\\host\\dfs", u"", 0, {}}}, entries};
  std::vector<dfsRootEntry> roots;
  // The host is spelled Host here, HOST in the storage and host in the walk below, so server names
  // have to match without regard to case.
  ASSERT_EQ(0, QueryMSDfs(u"Host", &roots));
  ASSERT_EQ(1u, roots.size());
  std::vector<std::pair<std::u16string, int>> offered;
  std::u16string name;
  int kind = 0;
  while (nextDfsFileSpaceName(&roots[0], u"host", &name, &kind) == 140) offered.emplace_back(name, kind);
  // Names are offered without the server part: \\host\dfs\a becomes dfs\a. The walk answers 140
  // for each name and 121 at its end.
  EXPECT_EQ((std::vector<std::pair<std::u16string, int>>{
                {u"dfs", 1}, {u"dfs\\a", 2}, {u"dfs\\b", 2}, {u"dfs\\c", 2}}),
            offered);
  EXPECT_EQ(121, nextDfsFileSpaceName(&roots[0], u"host", &name, &kind));
  // A root of another server offers nothing.
  roots[0].state = 1;
  // The walk above has already ended with 121, so the state is set again first; otherwise this 121
  // could come from the finished walk and not from the server name.
  EXPECT_EQ(121, nextDfsFileSpaceName(&roots[0], u"elsewhere", &name, &kind));
}

// Through the stream: a directory restored with its DFS block creates the
// link; a block whose counts do not match fails the object with 197.
class DfsStreamTest : public qeltest::StreamFilesTest {
 protected:
  void SetUp() override {
    StreamFilesTest::SetUp();
    setDfsNet(&net_);
  }
  // Undone in reverse order of SetUp, so the scripted net is out of use before the base fixture is
  // taken down.
  void TearDown() override {
    setDfsNet(nullptr);
    StreamFilesTest::TearDown();
  }
  ScriptedDfs net_;
};

TEST_F(DfsStreamTest, ADirectoryRestoredWithItsDfsBlock) {
  ASSERT_EQ(host::fileSystem().mkdir(Path("d"), 0755), 0u);
  Attrib attrib{};
  const std::string base = qeltest::withoutCheck(Backup("d", 4096, &attrib));
  std::string data(DFS_DATA_FIXED + DFS_STORAGE_SIZE, '\0');
  data[3] = 1;
  data.replace(9, 7, "\\\\s\\r\\l");
  data.replace(DFS_DATA_FIXED, 2, "s1");
  data.replace(DFS_DATA_FIXED + 255, 3, "sh1");
  for (bool good : {true, false}) {
    // The block is built from the shortened data, so its own header is right. What fails is the
    // count of 1 against a storage that lacks its last byte.
    std::string d = good ? data : data.substr(0, data.size() - 1);
    const std::string block = fioBuildDfsBlock(d);
    // With one storage the data is 521 + 8,702 = 9,223 bytes, so the block's size fits the 16-bit
    // field. It is set in each pass because the two blocks differ in size.
    attrib.dep.MSDfsSDBSize = static_cast<uint16_t>(block.size());
    const std::string stream = base + blockHeader(34, block.size()) + block;
    net_.calls.clear();
    // restoreDfsData answers -1 for such data; through the stream the caller sees 197 instead, and
    // no link is created.
    EXPECT_EQ(good ? 0 : 197, Restore("d", &attrib, stream, 1, 3000)) << good;
    EXPECT_EQ(good ? std::vector<std::string>{"add \\\\s\\r\\l s1 sh1 '' 1"} : std::vector<std::string>{},
              net_.calls);
  }
}

}  // namespace
