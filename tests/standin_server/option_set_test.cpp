// A server option set from the stand-in, applied by the client's session
// check after its real sign-on: forced and ordinary entries against local
// values from the options file, the program and the preferences editor,
// include-exclude statements from the server, and a record that does not
// fit its data.
#include <gtest/gtest.h>

#include <string>

#include "options/ie_list.h"
#include "options/opt_block.h"
#include "options/opt_server_set.h"
#include "options/opt_set.h"
#include "options/opt_struct.h"
#include "options/option_ids.h"
#include "options/policy_set.h"
#include "session/signon/sc_check.h"
#include "session/verbs/cu_optqry.h"
#include "session/verbs/cu_psqry.h"
#include "standin_fixture.h"

namespace {

using qeltest::StandInTest;

class StandInOptionSet : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    optSetServerSetServices(sessOptionSetServices());
    psqSetSessionServices(sessPolicySetServices());  // the check asks for the policy set too
  }
  uint8_t source(int id) {
    uint8_t b = 0xEE;
    EXPECT_EQ(optGetSource(opt, id, &b), 1);
    return b;
  }
  size_t serverStatements() {
    ieListSet* set = mxGetIEListSet(opt);
    size_t n = 0;
    if (set == nullptr) return n;
    for (const InclExclEntry* e = set->fileInExList; e != nullptr; e = e->next)
      n += e->sourceIndex == IE_SRC_SERVER;
    for (const DirExclEntry* e = set->dirExList; e != nullptr; e = e->next)
      n += e->sourceIndex == IE_SRC_SERVER;
    return n;
  }
};

const std::string kCompression = std::to_string(OPT_ID_COMPRESSION);

TEST_F(StandInOptionSet, EntriesAgainstLocalValuesTableOfCases) {
  struct Case {
    const char* what;
    const char* entry;     // after "option <COMPRESSION>"
    uint8_t localSource;   // COMPRESSION no set from there first (0: not set)
    int32_t compression;   // afterwards
    uint8_t source;        // bits of the source afterwards
  } cases[] = {
      // First, while COMPRESSION still has its default.
      {"ordinary over a default", "yes", 0, 1, OPT_SRC_SERVER},
      {"ordinary over the options file", "yes", OPT_SRC_FILE, 0, OPT_SRC_FILE},
      {"ordinary over the program", "yes", OPT_SRC_APPL, 0, OPT_SRC_APPL},
      {"ordinary over the preferences editor", "yes", OPT_SRC_EDITOR, 0, OPT_SRC_EDITOR},
      {"forced over the options file", "forced yes", OPT_SRC_FILE, 1,
       OPT_SRC_FILE | OPT_SRC_SERVER_FORCED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configure("node NODE1 secret\noption " + kCompression + " " + c.entry + "\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    if (c.localSource != 0) {
      ASSERT_EQ(0, optProcessOptionString(opt, "COMPRESSION no", 1, c.localSource));
    }
    EXPECT_EQ(0, checkSession(sess, 1));
    EXPECT_EQ(opt->v.compression, c.compression);
    // The source bits gather over the cases of the one option block.
    EXPECT_EQ(source(OPT_ID_COMPRESSION) & c.source, c.source);
    sessClose(sess);
    stopServer();
  }
}

// Statements of the server's set join the include-exclude list with the
// server as their source, and a later check replaces them, not adds.
TEST_F(StandInOptionSet, IncludeExcludeStatementsFromTheServer) {
  configure("node NODE1 secret\n"
            "option " + std::to_string(OPT_ID_INCLEXCL) + " EXCLUDE.DIR /var/tmp\n"
            "option " + std::to_string(OPT_ID_INCLEXCL) + " forced include /srv/keep.tmp\n"
            "option " + std::to_string(OPT_ID_EXCLUDE) + " /srv/*.tmp\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  for (int check = 0; check < 2; ++check) {
    SCOPED_TRACE(check);
    EXPECT_EQ(0, checkSession(sess, 1));
    EXPECT_EQ(serverStatements(), 3u);
  }
}

// A record whose length runs past the data: the check fails with the
// malformed-set code and nothing after the record is applied.
TEST_F(StandInOptionSet, AMalformedRecordEndsTheSet) {
  configure("node NODE1 secret\noption " + kCompression + " forced yes\nfault bad-option-record\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  EXPECT_EQ(RC_MALFORMED_REPLY, checkSession(sess, 1));
  EXPECT_EQ(opt->v.compression, 1) << "the record before it was applied";
  const qelserver::ServerCounts n = stopServer();
  EXPECT_EQ(n.refusedVerbs, 0);
}

}  // namespace
