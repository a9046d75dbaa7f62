#include "host/name_mapping.h"

#include <gtest/gtest.h>

#include <string>

#include "host/volumes.h"

namespace {

// Linux names and their client names, character by character: the
// reserved characters become U+F000 plus themselves, the three characters
// of that range the mapping uses are guarded by U+F000, everything else
// (the wildcards among it) stays.
TEST(NameMapping, LinuxNamesAndTheirClientNames) {
  struct Case {
    const char* what;
    std::string linuxName;
    std::u16string client;
  } cases[] = {
      {"a plain name", "readme.txt", u"readme.txt"},
      {"case kept", "README", u"README"},
      {"a colon", "a:b", u"a\uF03Ab"},
      {"a backslash", "back\\slash", u"back\uF05Cslash"},
      {"both, twice", "\\:\\:", u"\uF05C\uF03A\uF05C\uF03A"},
      {"wildcards stay", "a*b?c", u"a*b?c"},
      {"other characters Windows refuses stay", "a\"<>|b", u"a\"<>|b"},
      {"UTF-8 beyond ASCII", "gr\xC3\xBC\xC3\x9F", u"gr\u00FC\u00DF"},
      {"a mapped colon written as such", "p\xEF\x80\xBAq", u"p\uF000\uF03Aq"},
      {"a mapped backslash written as such", "\xEF\x81\x9C", u"\uF000\uF05C"},
      {"the guard itself", "\xEF\x80\x80", u"\uF000\uF000"},
      {"another character of the range stays", "\xEF\x80\xAA", u"\uF02A"},
      {"a path: / parts it", "dir/a:b/c", u"dir\\a\uF03Ab\\c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::linuxToClientName(c.linuxName), c.client) << c.what;
    EXPECT_EQ(host::clientToLinuxName(c.client), c.linuxName) << c.what;
  }
}

// Every Linux name comes back as it was, whatever it holds of the range.
TEST(NameMapping, EveryNameRoundTrips) {
  const std::string pieces[] = {"a", ":", "\\", "\xEF\x80\x80", "\xEF\x80\xBA", "\xEF\x81\x9C", "*", "\xEF\x80\xAA"};
  for (const std::string& x : pieces)
    for (const std::string& y : pieces)
      for (const std::string& z : pieces) {
        const std::string name = x + y + z;
        EXPECT_EQ(host::clientToLinuxName(host::linuxToClientName(name)), name);
      }
}

// A client name's U+F000 before anything but what it guards names itself;
// nothing a client name holds climbs out of the volume's directory.
TEST(NameMapping, ClientNamesNoMappingProduces) {
  EXPECT_EQ(host::clientToLinuxName(u"a\uF000b"), "a\xEF\x80\x80" "b");
  EXPECT_EQ(host::clientToLinuxName(u"a\uF000"), "a\xEF\x80\x80");
  host::VolumeTable table;
  table.setDrive(u'Q', "/vol");
  std::string out;
  ASSERT_EQ(table.toLinux(u"Q:\\d\\\uF000.\uF000.\\x", &out), 0u);
  EXPECT_EQ(out, "/vol/d/\xEF\x80\x80.\xEF\x80\x80./x");
}

// The volume table maps both ways, in its quick form and name by name.
TEST(NameMapping, TheVolumeTableMapsPathsBothWays) {
  host::VolumeTable table;
  table.setDrive(u'Q', "/vol");
  std::string out;
  ASSERT_EQ(table.toLinux(u"Q:\\d\\a\uF03Ab\\back\uF05Cslash", &out), 0u);
  EXPECT_EQ(out, "/vol/d/a:b/back\\slash");
  ASSERT_EQ(table.toLinux(u"Q:\\d\\..\\a\uF03Ab", &out), 0u);
  EXPECT_EQ(out, "/vol/a:b");
  EXPECT_EQ(table.toWindows("/vol/d/a:b/back\\slash"), u"Q:\\d\\a\uF03Ab\\back\uF05Cslash");
}

}  // namespace
