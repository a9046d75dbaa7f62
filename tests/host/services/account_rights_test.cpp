// Account rights in the registry store: accounts are the system's users
// and groups; a right is granted once and taken back.
#include "host/account_rights.h"

#include <gtest/gtest.h>

#include "host/host_root.h"
#include "host/registry.h"
#include "support/temp_dir.h"

namespace {

// Exercises the rights store under a temporary host root: root starts with no rights, gains two,
// loses one, and names that do not resolve are refused.
TEST(AccountRights, AreKeptPerAccountOnceEachAndOnlyForAccountsTheSystemKnows) {
  qeltest::TempDir root;
  host::setHostRoot(root.path());
  // Starts non-empty, so the empty check below shows that the call clears what its output held.
  std::vector<std::u16string> rights{u"stale"};
  EXPECT_EQ(host::accountRights(u"root", &rights), 0u);
  EXPECT_TRUE(rights.empty());
  EXPECT_EQ(host::addAccountRight(u"root", u"SeServiceLogonRight"), 0u);
  EXPECT_EQ(host::addAccountRight(u"root", u"SeServiceLogonRight"), 0u);
  EXPECT_EQ(host::addAccountRight(u"root", u"SeBackupPrivilege"), 0u);
  EXPECT_EQ(host::accountRights(u"root", &rights), 0u);
  EXPECT_EQ(rights, (std::vector<std::u16string>{u"SeServiceLogonRight", u"SeBackupPrivilege"}));
  EXPECT_EQ(host::removeAccountRight(u"root", u"SeServiceLogonRight"), 0u);
  // Taking back a right that is already gone answers 0, just as granting it twice does.
  EXPECT_EQ(host::removeAccountRight(u"root", u"SeServiceLogonRight"), 0u);
  EXPECT_EQ(host::accountRights(u"root", &rights), 0u);
  EXPECT_EQ(rights, std::vector<std::u16string>{u"SeBackupPrivilege"});
  // A group is an account too.
  EXPECT_EQ(host::lookupAccount(u"root"), 0u);
  // A name with a domain part is refused even where the part after the backslash is a known
  // account.
  for (const char16_t* name : {u"no-such-account-qel", u"", u".\\root", u"DOM\\root"}) {
    EXPECT_EQ(host::lookupAccount(name), host::kErrNoneMapped);
    EXPECT_EQ(host::addAccountRight(name, u"SeServiceLogonRight"), host::kErrNoneMapped);
  }
  std::vector<std::u16string> keys;
  // The refused names have left no key behind.
  EXPECT_EQ(host::registry().listSubkeys(host::RegHive::LocalMachine, host::kAccountRightsKey, &keys), 0u);
  EXPECT_EQ(keys, std::vector<std::u16string>{u"root"});
  host::setHostRoot("");
}

}  // namespace
