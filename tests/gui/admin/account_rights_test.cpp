// AccountRights over the host's rights store: how an account text is
// looked up, an account without rights, granting twice and revoking.
#include "gui/admin/account_rights.h"

#include <gtest/gtest.h>

#include "host/account_rights.h"
#include "host/host_root.h"
#include "support/temp_dir.h"

namespace {

// Only one leading ".\" is removed: .\a\b becomes a\b, while \root with its empty domain stays
// whole.
TEST(AccountRights, LooksUpTheLocalDomainWithoutItAndOthersAsGiven) {
  struct Row {
    const char16_t* account;
    const char16_t* looked;
  } rows[] = {{u".\\root", u"root"},      {u"root", u"root"},     {u"DOM\\root", u"DOM\\root"},
              {u"\\root", u"\\root"},      {u".\\a\\b", u"a\\b"}};
  for (const Row& r : rows) EXPECT_EQ(AccountRights::lookupName(r.account), r.looked);
}

TEST(AccountRights, GrantsOnceRevokesAndKnowsOnlyThisMachinesAccounts) {
  qeltest::TempDir root;
  // Set before the first rights call, so that the grants below go to a temporary root.
  host::setHostRoot(root.path());
  AccountRights rights;
  // Starts at neither 0 nor 1, so the 0 expected next proves that hasRight wrote its answer.
  int has = -1;
  EXPECT_EQ(rights.hasRight(u".\\root", u"SeServiceLogonRight", &has), 0u);
  EXPECT_EQ(has, 0);  // no right at all
  EXPECT_EQ(rights.setRight(u".\\root", u"SeServiceLogonRight", 1), 0u);
  // Also shows that both spellings reach one account: the grant was made as .\root.
  EXPECT_EQ(rights.setRight(u"root", u"SeServiceLogonRight", 1), 0u);  // held already
  EXPECT_EQ(rights.hasRight(u"root", u"SeServiceLogonRight", &has), 0u);
  EXPECT_EQ(has, 1);
  EXPECT_EQ(rights.hasRight(u"root", u"seservicelogonright", &has), 0u);
  EXPECT_EQ(has, 0) << "compared with case";
  EXPECT_EQ(rights.setRight(u".\\root", u"SeServiceLogonRight", 0), 0u);
  EXPECT_EQ(rights.hasRight(u"root", u"SeServiceLogonRight", &has), 0u);
  EXPECT_EQ(has, 0);
  // An account that cannot be mapped is an error code, unlike a missing right, which returns 0 and
  // sets has to 0.
  EXPECT_EQ(rights.hasRight(u"DOM\\root", u"SeServiceLogonRight", &has), host::kErrNoneMapped);
  EXPECT_EQ(rights.setRight(u"no-such-user-qel", u"SeServiceLogonRight", 1), host::kErrNoneMapped);
  // The host root outlives this test, so it is put back for later ones.
  host::setHostRoot("");
}

}  // namespace
