// The client's provider type of a VSS provider id: the table's providers
// without the user's map; the map's "<type>=<id>" lines for the others,
// read only from a file of the system's own in the system drive's root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "../requestor/requestor_fixture.h"
#include "host/file_system.h"
#include "vss/backup/local_backups.h"

namespace {

class VssProviderTypeTest : public qeltest::RequestorTest {
 protected:
  uint8_t typeOf(const char16_t* id) {
    uint8_t t = 99;
    EXPECT_EQ(0, vssGetSnapProviderType(u"C:", id, &t));
    return t;
  }
  void writeMap(const std::string& text) {
    ASSERT_EQ(0u, host::replaceFileContents(onC("vssprovider.txt"), text));
  }
};

const char16_t kOther[] = u"{0a1b2c3d-0000-4000-8000-00000000abcd}";

TEST_F(VssProviderTypeTest, TheTablesProvidersNeverReadTheMap) {
  writeMap(std::string("9=") + "{b5946137-7b9f-4925-af80-51abd60b20d5}\n");
  EXPECT_EQ(typeOf(u"{B5946137-7B9F-4925-AF80-51ABD60B20D5}"), 3);
  EXPECT_EQ(typeOf(kVssFirstHwProviderId), 8);
  EXPECT_EQ(typeOf(kVssSecondHwProviderId), 12);
}

TEST_F(VssProviderTypeTest, OtherProvidersFromTheUsersMap) {
  EXPECT_EQ(typeOf(kOther), 0);  // no map
  const struct {
    std::string text;
    uint8_t type;
  } cases[] = {
      {"7={0A1B2C3D-0000-4000-8000-00000000ABCD}\n", 7},
      {"#9={0a1b2c3d-0000-4000-8000-00000000abcd}\n", 0},  // a comment never maps
      {"5={0a1b2c3d-0000-4000-8000-00000000abcd}\r\n6={0a1b2c3d-0000-4000-8000-00000000abcd} trailing\n", 6},
      {"4 {0a1b2c3d-0000-4000-8000-00000000abcd}\n11={other}\n", 0},
      {"x7={0a1b2c3d-0000-4000-8000-00000000abcd}\n", 0},
  };
  for (const auto& c : cases) {
    writeMap(c.text);
    EXPECT_EQ(typeOf(kOther), c.type) << c.text;
  }
}

TEST_F(VssProviderTypeTest, AMapThatIsNotAFileOfItsOwnIsNotRead) {
  // A link in the root to a map elsewhere.
  ASSERT_EQ(0u, host::replaceFileContents(onC("elsewhere.txt"), "7={0a1b2c3d-0000-4000-8000-00000000abcd}\n"));
  ASSERT_EQ(0, ::symlink(onC("elsewhere.txt").c_str(), onC("vssprovider.txt").c_str()));
  EXPECT_EQ(typeOf(kOther), 0);
}

}  // namespace
