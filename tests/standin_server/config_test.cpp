// The stand-in's configuration file: what each statement sets, and the
// line a bad statement is reported at (nothing of a bad file is taken).
#include <gtest/gtest.h>

#include <string>

#include "support/server/server_config.h"

namespace {

using qelserver::Config;
using qelserver::parseConfig;

TEST(StandInConfig, StatementsSetTheirValues) {
  Config c;
  std::string why;
  ASSERT_EQ(0, parseConfig("# nodes\n"
                           "node ann pw1\n"
                           "  NODE bob pw2 des   # trailing comment\n"
                           "\n"
                           "authentication DES\n"
                           "openregistration yes\n"
                           "usersignon No\n"
                           "fault drop-after 7\n",
                           &c, &why))
      << why;
  ASSERT_EQ(c.nodes.size(), 2u);
  EXPECT_EQ(c.nodes[0].name, "ANN");
  EXPECT_EQ(c.nodes[0].password, "pw1") << "kept as given";
  EXPECT_EQ(c.nodes[0].auth, qelserver::kAuthAes);
  EXPECT_EQ(c.nodes[1].name, "BOB");
  EXPECT_EQ(c.nodes[1].auth, qelserver::kAuthDes);
  EXPECT_EQ(c.authentication, qelserver::kAuthDes);
  EXPECT_TRUE(c.openRegistration);
  EXPECT_FALSE(c.useridSignOn);
  EXPECT_EQ(c.dropAfterVerbs, 7);
}

TEST(StandInConfig, ABadStatementNamesItsLineAndChangesNothing) {
  struct Case {
    std::string text;
    int line;
  } cases[] = {
      {"node ann\n", 1},
      {"node ann pw rsa\n", 1},
      {"node ann pw aes extra\n", 1},
      {"\nauthentication\n", 2},
      {"openregistration maybe\n", 1},
      {"usersignon\n", 1},
      {"fault drop-after -1\n", 1},
      {"fault drop-after 3x\n", 1},
      {"fault delay 3\n", 1},
      {"node a b\nlisten 0.0.0.0\n", 2},
      {"node " + std::string(65, 'N') + " pw\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Config out;
    out.dropAfterVerbs = 99;
    std::string why;
    EXPECT_EQ(c.line, parseConfig(c.text, &out, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(out.dropAfterVerbs, 99);
    EXPECT_TRUE(out.nodes.empty());
  }
}

}  // namespace
