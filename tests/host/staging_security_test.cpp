#include "host/staging_security.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string stagingBytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// The self-relative form of the descriptor for FILE_ALL_ACCESS, worked out
// from the layout in security_descriptor_format.h: header, owner SID, then
// the DACL with its two ACEs.
const std::string kFileAllAccessSd = stagingBytes({
    1, 0, 0x04, 0x80,                    // revision, rm control, SE_DACL_PRESENT | SE_SELF_RELATIVE
    20, 0, 0, 0,                         // owner at 20
    0, 0, 0, 0,                          // no group
    0, 0, 0, 0,                          // no SACL
    36, 0, 0, 0,                         // DACL at 36
    1, 2, 0, 0, 0, 0, 0, 5,              // S-1-5-
    32, 0, 0, 0, 0x20, 0x02, 0, 0,       //   32-544
    2, 0, 52, 0, 2, 0, 0, 0,             // ACL revision 2, 52 bytes, two ACEs
    0, 0, 24, 0, 0xFF, 0x01, 0x1F, 0,    // allowed, 24 bytes, 0x1F01FF
    1, 2, 0, 0, 0, 0, 0, 5,              //   S-1-5-
    32, 0, 0, 0, 0x20, 0x02, 0, 0,       //   32-544
    0, 0, 20, 0, 0xFF, 0x01, 0x1F, 0,    // allowed, 20 bytes, 0x1F01FF
    1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0  //   S-1-5-18
});

TEST(StagingSecurity, DescriptorGrantsAdministratorsThenTheSystem) {
  host::SecurityDescriptor sd;
  ASSERT_EQ(1, host::initSD(&sd, host::kFileAllAccess));
  EXPECT_EQ(kFileAllAccessSd, host::buildSecurityDescriptor(sd));

  ASSERT_EQ(1, host::initSD(&sd, host::kKeyAllAccess));
  ASSERT_TRUE(sd.dacl.has_value());
  ASSERT_EQ(2u, sd.dacl->aces.size());
  EXPECT_EQ(0xF003Fu, sd.dacl->aces[0].mask);
  EXPECT_EQ(0xF003Fu, sd.dacl->aces[1].mask);
  EXPECT_EQ(0, host::initSD(nullptr, host::kKeyAllAccess));
}

}  // namespace
