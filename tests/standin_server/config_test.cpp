// The stand-in's configuration file: what each statement sets, and the
// line a bad statement is reported at (nothing of a bad file is taken).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/server/server_config.h"

namespace {

using qelserver::Config;
using qelserver::parseConfig;

// One text carries statements of many kinds, so the test also shows that they do not disturb one
// another. Its layout is deliberately uneven: a whole-line comment, a trailing comment, leading
// blanks, an empty line, and keywords in both cases all have to parse.
TEST(StandInConfig, StatementsSetTheirValues) {
  Config c;
  std::string why;
  // A return of 0 means the whole text was accepted; any other value is the number of the refused
  // line, with the reason left in why. The backslashes are doubled only for C++, so the parser
  // sees a single one before each object name.
  ASSERT_EQ(0, parseConfig("# nodes\n"
                           "node ann pw1\n"
                           "  NODE bob pw2 des   # trailing comment\n"
                           "\n"
                           "authentication DES\n"
                           "openregistration yes\n"
                           "usersignon No\n"
                           "fault drop-after 7\nfault drop-mid-query 150 1\n"
                           "function 15 yes\nfunction 9 no\n"
                           "domain dom1\npolicyset ps1\n"
                           "class std versions 3 deleted-versions 0 retain-extra 10 retain-only 20\n"
                           "class long default archive 400\n"
                           "events 14000 14999\n"
                           "fault abort-txn 17 2\nfault delay 0x18 250\nfault delay 19 5\n"
                           "fault abort-delete 4294967297 99\n"
                           "fault expire-password ann\n"
                           "fault damage-stored \\A.TXT\nfault damage-stored B 17\nfault disk-full 4096\n"
                           "fault abort-query \\q 131\nfault abort-query \\d\\r 7 2\n"
                           "fault drop-at-query \\s\nfault drop-at-query \\t 5\n"
                           "proxy ann bob\noption 28 forced yes  please \n"
                           "remoteop p7 1 4294967296 2\nremoteop p7 6 9 0 33 50\n",
                           &c, &why))
      << why;
  ASSERT_EQ(c.damages.size(), 2u);
  EXPECT_EQ(c.damages[0].name, "\\A.TXT");
  // An offset left out is stored as -1, which cannot be mistaken for a given one because a
  // negative offset is refused in the file.
  EXPECT_EQ(c.damages[0].offset, -1) << "the middle byte";
  EXPECT_EQ(c.damages[1].name, "B");
  EXPECT_EQ(c.damages[1].offset, 17);
  EXPECT_EQ(c.diskFullAfter, 4096);
  ASSERT_EQ(c.queryAborts.size(), 2u);
  // Object names keep their case, unlike node, class, domain and policy set names, which are
  // stored in upper case.
  EXPECT_EQ(c.queryAborts[0].name, "\\q");
  EXPECT_EQ(c.queryAborts[0].reason, 131);
  EXPECT_EQ(c.queryAborts[0].count, -1) << "every query";
  EXPECT_EQ(c.queryAborts[1].name, "\\d\\r");
  EXPECT_EQ(c.queryAborts[1].count, 2);
  ASSERT_EQ(c.queryDrops.size(), 2u);
  // The count left out means different things for the two query faults: an abort then has -1 and
  // goes on for every query, while a drop has 1 and happens once.
  EXPECT_EQ(c.queryDrops[0].count, 1) << "once";
  EXPECT_EQ(c.queryDrops[1].name, "\\t");
  EXPECT_EQ(c.queryDrops[1].count, 5);
  ASSERT_EQ(c.deleteAborts.size(), 1u);
  // The object number is 2^32 + 1, so a parser that kept only 32 bits would give 1 here and the
  // comparison would fail.
  EXPECT_EQ(c.deleteAborts[0], (std::pair<uint64_t, uint8_t>{4294967297u, 99}));
  // Two statements with the same token are both kept, in file order. The values after the token
  // are positional: status, bytes, delay, reason, percent. The first statement stops after the
  // delay; the second gives 6, 9, 0, 33 and 50.
  ASSERT_EQ(c.remoteOps.size(), 2u);
  EXPECT_EQ(c.remoteOps[0].token, "p7");
  // 2^32 is the smallest size that would turn into 0 in a 32-bit field.
  EXPECT_EQ(c.remoteOps[0].bytes, 4294967296u);
  EXPECT_EQ(c.remoteOps[0].delay, 2);
  EXPECT_EQ(c.remoteOps[1].status, 6);
  EXPECT_EQ(c.remoteOps[1].reason, 33);
  EXPECT_EQ(c.remoteOps[1].percent, 50);
  ASSERT_EQ(c.nodes.size(), 2u);
  EXPECT_EQ(c.nodes[0].name, "ANN");
  EXPECT_EQ(c.nodes[0].password, "pw1") << "kept as given";
  // No method is named on this node's line, so it gets AES; the later authentication statement
  // sets its own field and does not reach back to the node.
  EXPECT_EQ(c.nodes[0].auth, qelserver::kAuthAes);
  EXPECT_EQ(c.nodes[1].name, "BOB");
  EXPECT_EQ(c.nodes[1].auth, qelserver::kAuthDes);
  EXPECT_EQ(c.authentication, qelserver::kAuthDes);
  EXPECT_TRUE(c.openRegistration);
  EXPECT_FALSE(c.useridSignOn);
  EXPECT_EQ(c.dropAfterVerbs, 7);
  EXPECT_EQ(c.dropMidQuery, 150);
  EXPECT_EQ(c.dropMidQueryCount, 1);
  // The pairs stay in file order, 15 before 9, and are not sorted by number.
  EXPECT_EQ(c.functions, (std::vector<std::pair<int, bool>>{{15, true}, {9, false}}));
  EXPECT_EQ(c.domain, "DOM1");
  EXPECT_EQ(c.policySet, "PS1");
  ASSERT_EQ(c.classes.size(), 2u);
  const qelserver::ConfigClass& k = c.classes[0];
  EXPECT_EQ(k.name, "STD");
  // Classes are numbered from 1 in the order of their lines, which is why the second one, marked
  // default, makes defaultClass 2 below.
  EXPECT_EQ(k.number, 1u);
  EXPECT_EQ(k.versionsExist, 3);
  // Zero is a valid number of versions for deleted files, whereas a versions value of 0 is
  // refused.
  EXPECT_EQ(k.versionsDeleted, 0);
  EXPECT_EQ(k.retainExtra, 10);
  EXPECT_EQ(k.retainOnly, 20);
  // Zero stands for no archive copy group, so the file may not give it as a retention: archive 0
  // is a bad statement.
  EXPECT_EQ(k.archiveDays, 0) << "no archive copy group";
  EXPECT_EQ(c.classes[1].archiveDays, 400);
  EXPECT_EQ(c.defaultClass, 2u);
  // One bit for each event from 14000 to 14999 makes 1000 bits, or 125 bytes. Event e is bit e -
  // 14000, counted from the high end of each byte: 14999 gives 999, which is byte 124 and its
  // lowest bit, 0x01.
  ASSERT_EQ(c.eventVector.size(), 125u);
  EXPECT_EQ(c.eventVector[0], '\x80') << "14000: the first bit";
  EXPECT_EQ(c.eventVector[124], '\x01') << "14999: the last bit";
  // The two numbers are single events and not the ends of a range, so nothing between them is set.
  EXPECT_EQ(c.eventVector.substr(1, 123), std::string(123, '\0'));
  // A look-up by number falls back to the default class, but one by name returns null for an
  // unknown name, so callers of classByName must check. DEFAULT is an alias for the default class,
  // and no class may take it as its name.
  EXPECT_EQ(c.classByNumber(99).name, "LONG") << "an unknown number binds to the default";
  EXPECT_EQ(c.classByName("DEFAULT")->name, "LONG");
  EXPECT_EQ(c.classByName("NONE"), nullptr);
  EXPECT_EQ(c.abortReason, 17);
  EXPECT_EQ(c.abortCount, 2);
  // The verb may be written in hexadecimal or decimal, and the entries keep file order.
  EXPECT_EQ(c.delays, (std::vector<std::pair<uint32_t, uint32_t>>{{0x18, 250}, {19, 5}}));
  // Stored in upper case like the node names, so that the two compare equal.
  EXPECT_EQ(c.expirePasswords, std::vector<std::string>{"ANN"});
  EXPECT_EQ(c.proxies, (std::vector<std::pair<std::string, std::string>>{{"ANN", "BOB"}}));
  ASSERT_EQ(c.options.size(), 1u);
  EXPECT_EQ(c.options[0].id, 28);
  EXPECT_TRUE(c.options[0].forced);
  // The word forced is taken off as a flag and the blank at the end of the line is dropped; the
  // two blanks between the words belong to the value.
  EXPECT_EQ(c.options[0].text, "yes  please") << "blanks inside kept";
}

// A storage agent's statements: the server it names and its own name, the
// class whose data go LAN-free, and its faults; each refused when it is
// not whole.
TEST(StandInConfig, StorageAgentStatements) {
  Config c;
  std::string why;
  ASSERT_EQ(0, parseConfig("storageagent 10.0.0.7 1500 agent1 /srv/state\nclass fast lanfree\nclass slow\n"
                           "fault refuse-signon\nfault long-identify\nfault stray-signon\n"
                           "fault proxy-oprc 16\nfault drop-after-commits 2\n",
                           &c, &why))
      << why;
  EXPECT_EQ(c.agentServerAddress, "10.0.0.7");
  EXPECT_EQ(c.agentServerPort, 1500);
  // Only the agent's name is put in upper case; the directory keeps its case.
  EXPECT_EQ(c.agentName, "AGENT1");
  EXPECT_EQ(c.agentServerDir, "/srv/state");
  ASSERT_EQ(c.classes.size(), 2u);
  EXPECT_TRUE(c.classes[0].lanFree);
  EXPECT_FALSE(c.classes[1].lanFree);
  EXPECT_TRUE(c.refuseSignOn && c.longIdentify && c.straySignOn);
  EXPECT_EQ(c.proxyOpRc, 16);
  EXPECT_EQ(c.dropAfterCommits, 2);
  // In turn: no agent name, a port of 0, a port above 65535, a return code of 0, a missing count,
  // and a word too many after a fault that takes none.
  for (const char* bad : {"storageagent 10.0.0.7 1500\n", "storageagent h 0 a\n", "storageagent h 70000 a\n",
                          "fault proxy-oprc 0\n", "fault drop-after-commits\n", "fault refuse-signon now\n"}) {
    // A fresh object for each text keeps one case from affecting the next.
    Config d;
    EXPECT_EQ(1, parseConfig(bad, &d, &why)) << bad;
  }
}

// The object faults, each found by the object's low-level name or its
// whole name, and only for its own kind.
TEST(StandInConfig, ObjectFaultsNameTheirObjectAndTheirDamage) {
  Config c;
  std::string why;
  ASSERT_EQ(0, parseConfig("fault object-bytes \\f1 3 80ff00\n"
                           "fault object-short \\d\\f2 4096\n"
                           "fault object-missing \\f3\n"
                           "fault object-attributes \\f4 0\n",
                           &c, &why))
      << why;
  using qelserver::ConfigObjectFault;
  // The fault names only the low-level part, so it applies whatever the high-level name is.
  const ConfigObjectFault* bytes = c.faultOf(ConfigObjectFault::kBytes, u"\\any", u"\\f1");
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->offset, 3u);
  // The length is given because the last byte is zero; built from the literal alone, the string
  // would end after two bytes.
  EXPECT_EQ(bytes->bytes, std::string("\x80\xff\x00", 3));
  EXPECT_EQ(c.faultOf(ConfigObjectFault::kShort, u"\\any", u"\\f1"), nullptr) << "another kind";
  const ConfigObjectFault* cut = c.faultOf(ConfigObjectFault::kShort, u"\\d", u"\\f2");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->length, 4096u);
  EXPECT_EQ(c.faultOf(ConfigObjectFault::kShort, u"\\e", u"\\f2"), nullptr) << "another directory";
  EXPECT_NE(c.faultOf(ConfigObjectFault::kShort, u"\\d\\", u"f2"), nullptr) << "the delimiter kept on the left";
  EXPECT_NE(c.faultOf(ConfigObjectFault::kMissing, u"\\x\\", u"f3"), nullptr) << "the last level";
  // Joined, this is \x\of3, which ends in f3 but not in \f3. The delimiter in the fault's name is
  // what keeps it from matching a longer last level.
  EXPECT_EQ(c.faultOf(ConfigObjectFault::kMissing, u"\\x\\", u"of3"), nullptr) << "a level ends at a delimiter";
  EXPECT_NE(c.faultOf(ConfigObjectFault::kMissing, u"", u"\\f3"), nullptr);
  const ConfigObjectFault* attributes = c.faultOf(ConfigObjectFault::kAttributes, u"\\d", u"\\f4");
  ASSERT_NE(attributes, nullptr);
  // A length of 0 is a real setting, so the null check above, not the length, tells whether there
  // is a fault.
  EXPECT_EQ(attributes->length, 0u);
}

// Without a class line the policy has one class STANDARD of the defaults.
TEST(StandInConfig, APolicyOfOneClassByDefault) {
  Config c;
  std::string why;
  ASSERT_EQ(0, parseConfig("node ann pw\n", &c, &why)) << why;
  // The class is filled in by the parser, so code that uses a parsed configuration finds at least
  // one class and a valid default.
  ASSERT_EQ(c.classes.size(), 1u);
  EXPECT_EQ(c.classes[0].name, "STANDARD");
  EXPECT_EQ(c.classes[0].versionsExist, 2);
  EXPECT_EQ(c.classes[0].versionsDeleted, 1);
  EXPECT_EQ(c.defaultClass, 1u);
}

TEST(StandInConfig, ABadStatementNamesItsLineAndChangesNothing) {
  struct Case {
    std::string text;
    // Lines count from 1, which leaves 0 free to mean success.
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
      {"fault drop-mid-query 0\n", 1},
      {"fault drop-mid-query 5 x\n", 1},
      {"fault delay 3\n", 1},
      {"node a b\nlisten 0.0.0.0\n", 2},
      {"node " + std::string(65, 'N') + " pw\n", 1},
      {"class\n", 1},
      {"class a versions\n", 1},
      {"class a versions 0\n", 1},
      {"class a bogus 3\n", 1},
      {"class a frequency\n", 1},
      {"class a mode sometimes\n", 1},
      {"class a serialization loose\n", 1},
      {"class a destination\n", 1},
      {"class default\n", 1},
      {"class a default\nclass b default\n", 2},
      {"class a\nclass A\n", 2},
      {"function 128 yes\n", 1},
      {"function 3 maybe\n", 1},
      {"domain\n", 1},
      {"fault abort-txn 0\n", 1},
      {"fault abort-txn 256\n", 1},
      {"fault abort-txn 5 x\n", 1},
      {"fault abort-delete 0 5\n", 1},
      {"fault abort-delete 7\n", 1},
      {"fault abort-delete 7 256\n", 1},
      {"fault abort-delete x7 5\n", 1},
      {"fault delay 0x18\n", 1},
      {"fault delay zz 5\n", 1},
      {"fault delay 0x18 -5\n", 1},
      {"fault expire-password\n", 1},
      {"fault crash\n", 1},
      {"fault damage-stored\n", 1},
      {"fault damage-stored a -1\n", 1},
      {"fault damage-stored a 1 2\n", 1},
      {"fault disk-full\n", 1},
      {"fault disk-full -1\n", 1},
      {"proxy ann\n", 1},
      {"option 0 x\n", 1},
      {"option x y\n", 1},
      {"class a archive 0\n", 1},
      {"class a archive\n", 1},
      {"events\n", 1},
      {"events 13999\n", 1},
      {"events all 14000\n", 1},
      {"remoteop t 1\n", 1},
      {"remoteop t 256 0\n", 1},
      {"remoteop t 1 -5\n", 1},
      {"remoteop t 1 5x\n", 1},
      {"remoteop t 1 5 70000\n", 1},
      {"remoteop t 1 5 0 0 101\n", 1},
      {"fault object-bytes f 3\n", 1},
      {"fault object-bytes f x 00\n", 1},
      {"fault object-bytes f 3 0\n", 1},
      {"fault object-bytes f 3 0g\n", 1},
      {"fault object-short f\n", 1},
      {"fault object-short f -1\n", 1},
      {"fault object-missing\n", 1},
      {"fault object-missing f 3\n", 1},
      {"fault object-attributes f 65536\n", 1},
      {"fault abort-query f\n", 1},
      {"fault abort-query f 0\n", 1},
      {"fault abort-query f 256\n", 1},
      {"fault abort-query f 5 0\n", 1},
      {"fault drop-at-query\n", 1},
      {"fault drop-at-query f x\n", 1},
  };
  for (const Case& c : cases) {
    // Adds the text to any failure message, since all the cases share the same expectations.
    SCOPED_TRACE(c.text);
    Config out;
    // A marker that no case sets: if parsing wrote into the caller's object, or reset it before
    // failing, the 99 would be gone.
    out.dropAfterVerbs = 99;
    std::string why;
    EXPECT_EQ(c.line, parseConfig(c.text, &out, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(out.dropAfterVerbs, 99);
    // This matters for the text whose first line is a valid node and whose second is refused: the
    // node already read must not reach the caller.
    EXPECT_TRUE(out.nodes.empty());
  }
}

}  // namespace
