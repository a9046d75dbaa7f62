/*
 * Checks how %NAME% references in a string are replaced from the process environment, and how the
 * size limit is applied. The tests set their own variables and unset them at the end.
 */
#include "host/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/system_facts.h"
#include "host/win_error.h"

namespace {

TEST(HostEnvironment, Expansion) {
  ::setenv("QEL_ENV_TEST_A", "alpha", 1);
  ::unsetenv("QEL_ENV_TEST_NONE");
  const std::u16string win = host::windowsDirectory();
  // Unknown names and unpaired percent signs stay as written. In "50%%QEL_ENV_TEST_A%" the first
  // percent is kept and the second opens the name, giving "50%alpha".
  const std::pair<const char16_t*, std::u16string> cases[] = {
      {u"plain", u"plain"},
      {u"%QEL_ENV_TEST_A%\\x", u"alpha\\x"},
      {u"a%QEL_ENV_TEST_A%b%QEL_ENV_TEST_A%", u"aalphabalpha"},
      {u"%QEL_ENV_TEST_NONE%\\x", u"%QEL_ENV_TEST_NONE%\\x"},
      {u"50%%QEL_ENV_TEST_A%", u"50%alpha"},
      {u"100%", u"100%"},
      {u"%%", u"%%"},
      {u"", u""},
  };
  for (const auto& [in, want] : cases) {
    std::u16string out = u"untouched";
    EXPECT_EQ(host::expandEnvironmentStrings(in, &out), 0u);
    EXPECT_EQ(out, want);
  }
  // Runs only when the environment lacks SystemRoot, to show that the Windows directory is used in
  // its place, whatever the name's case.
  if (std::getenv("SystemRoot") == nullptr) {
    std::u16string out;
    EXPECT_EQ(host::expandEnvironmentStrings(u"%SystemRoot%\\system32", &out), 0u);
    EXPECT_EQ(out, win + u"\\system32");
    EXPECT_EQ(host::expandEnvironmentStrings(u"%systemroot%", &out), 0u);
    EXPECT_EQ(out, win);
  }
  ::unsetenv("QEL_ENV_TEST_A");
}

TEST(HostEnvironment, LongerThanAllowed) {
  ::setenv("QEL_ENV_TEST_B", "0123456789", 1);
  std::u16string out = u"untouched";
  // The limit includes the terminator: ten characters need 11, and with 10 the output is left
  // alone.
  EXPECT_EQ(host::expandEnvironmentStrings(u"%QEL_ENV_TEST_B%", &out, 11), 0u);
  EXPECT_EQ(out, u"0123456789");
  out = u"untouched";
  EXPECT_EQ(host::expandEnvironmentStrings(u"%QEL_ENV_TEST_B%", &out, 10),
            host::kErrInsufficientBuffer);
  EXPECT_EQ(out, u"untouched");
  ::unsetenv("QEL_ENV_TEST_B");
}

}  // namespace
