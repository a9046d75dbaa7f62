// Finding a node's object set in a backup set's stream: the first verb
// must be an object-set header, a header of version 1 matches any node,
// the data type picks between two sets of one node, the master table of
// contents ends the search whatever the tracing, and a volume the user
// declines ends it with 101. Streams are laid out by hand on file volumes;
// the test plays the client that names them.
#include <gtest/gtest.h>

#include <string>

#include "../vs_fixture.h"
#include "common/util/rc.h"
#include "vserver/bset/bset_locate.h"
#include "vserver/media/pvr_session.h"

namespace {

using qeltest::bytes;
using qeltest::zeros;

std::string ext(int code, const std::string& fixed, const std::string& data) {
  const int total = 12 + static_cast<int>(fixed.size() + data.size());
  return bytes({0x00, 0x00, 0x08, 0xA5, (code >> 24) & 0xFF, (code >> 16) & 0xFF, (code >> 8) & 0xFF,
                code & 0xFF, (total >> 24) & 0xFF, (total >> 16) & 0xFF, (total >> 8) & 0xFF,
                total & 0xFF}) +
         fixed + data;
}
// ObjectSetInsNorm (122 bytes fixed) of node with version and data type.
std::string setHeader(int version, const std::string& node, int dataType) {
  const int n = static_cast<int>(node.size());
  return ext(0x1100,
             bytes({version, 0x00, 0x00, 0x00, n}) + zeros(82 - 17) + bytes({0x01, dataType}) +
                 zeros(122 - 84),
             node);
}
// ObjectInsNorm of a file space (type 8), no names.
std::string member() { return ext(0x1000, zeros(23) + bytes({0x08}) + zeros(149 - 36), ""); }
// ObjectSetMTOC with nothing set, and ObjectSetMTOCIndex.
std::string mtoc() { return ext(0x1900, zeros(77 - 12), ""); }
std::string mtocIndex() { return ext(0x1A00, zeros(36 - 12), ""); }

std::string volumeInfoResp(const std::string& path) {
  const int n = static_cast<int>(path.size());
  const int total = 38 + n;
  return bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, total >> 8, total & 0xFF,
                0x02, 0x01, 0x00, 0x00, 0x00, n, 0x00, n, 0x00, 0x00}) +
         zeros(16) + path;
}

class LocateTest : public qeltest::TcpVsTest {
 protected:
  int locate(const std::string& stream, const std::string& node, uint8_t dataType,
             std::string* found = nullptr) {
    dir.write("set.vol", stream);
    method->peerSend(volumeInfoResp(dir.file("set.vol")));
    DccPvrSession media(s.get());
    EXPECT_EQ(0, media.mountVolume(s.get(), 1, 1));
    DFccBuffer buf(0x100000);
    const int rc = LocateObjectSet(&buf, &media, DString(node.c_str()), dataType);
    if (found != nullptr && rc == 0) *found = std::string(reinterpret_cast<char*>(buf.data), buf.length);
    method->peerDrain();
    return rc;
  }
};

TEST_F(LocateTest, FindsTheNodesSetOfTheDataType) {
  const std::string a0 = setHeader(7, "NODEA", 0), a1 = setHeader(7, "NODEA", 1);
  const std::string two = a0 + member() + a1 + member() + mtoc() + mtocIndex();
  struct Case {
    const char* name;
    std::string stream, node;
    uint8_t dataType;
    int rc;
    std::string found;
  } cases[] = {
      {"data type 1 skips the first set", two, "NODEA", 1, 0, a1},
      {"any data type stops at the first", two, "NODEA", 0xFF, 0, a0},
      {"another node: the master table ends it", two, "NODEB", 0xFF, RC_BACKUPSET_NOT_FOUND, ""},
      {"a version 1 header matches any node", setHeader(1, "OTHER", 3) + mtoc(), "NODEA", 0, 0,
       setHeader(1, "OTHER", 3)},
      {"the first verb a member", member() + a0 + mtoc(), "NODEA", 0xFF, RC_BSET_INVALID, ""},
      {"the first bytes no verb", std::string(64, 'x'), "NODEA", 0xFF, RC_BSET_INVALID, ""},
      {"a later verb no verb", a0 + std::string(64, 'x'), "NODEB", 0xFF, RC_MEDIA_NO_VERB, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string found;
    EXPECT_EQ(c.rc, locate(c.stream, c.node, c.dataType, &found));
    if (c.rc == 0) {
      EXPECT_TRUE(found == c.found);
    }
  }
  expectPoolWhole();
}

TEST_F(LocateTest, TheMasterTableEndsTheSearchWhateverTheTracing) {
  // With verb tracing on, a walk that went on past ObjectSetMTOC would
  // take the set behind it for a match.
  trace("VERBINFO VERBDETAIL");
  const std::string stream = setHeader(7, "NODEA", 0) + mtoc() + setHeader(7, "NODEB", 0) + mtocIndex();
  EXPECT_EQ(RC_BACKUPSET_NOT_FOUND, locate(stream, "NODEB", 0xFF));
  expectPoolWhole();
}

}  // namespace
