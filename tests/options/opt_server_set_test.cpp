// Server option sets: which entries a server may set over which local
// values, INCLEXCL entries, the walk of the records (hand-made bytes,
// malformed ones included), the query loop over a scripted session, and the
// shadow copy of a proxy session.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ie_fixture.h"
#include "options/opt_domain.h"
#include "options/opt_server_set.h"
#include "options/opt_shadow.h"
#include "options/opt_value.h"

namespace {

using ietest::IeTest;
using ietest::Messages;

// One record: u16 length (header included), u16 id, force byte, text.
std::string rec(int id, int force, const std::string& text) {
  // The length includes the five header bytes, so "yes" gives 8, sent as 00 08 with the high byte
  // first. It has to fit 16 bits, which limits the text to 65530 bytes.
  const size_t len = 5 + text.size();
  std::string r;
  r.push_back(static_cast<char>(len >> 8));
  r.push_back(static_cast<char>(len & 0xFF));
  r.push_back(static_cast<char>(id >> 8));
  r.push_back(static_cast<char>(id & 0xFF));
  r.push_back(static_cast<char>(force));
  return r + text;
}

// The pointer leads into the string's own storage, so the string has to live until the bytes have
// been read.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

class ServerSet : public IeTest {
 protected:
  // Applies one entry as if already taken out of its record, without the length checks that walk()
  // goes through.
  int apply(int id, const char* text, int force) { return optApplyServerOption(opt, id, text, force); }
  int walk(const std::string& data) {
    return optApplyServerSetData(opt, bytes(data), static_cast<uint32_t>(data.size()), nullptr);
  }
  // Server statements end up in two lists, directory excludes apart from the others, so both are
  // counted.
  size_t serverEntries() {
    size_t n = 0;
    for (const InclExclEntry* e = set->fileInExList; e != nullptr; e = e->next) n += e->sourceIndex == IE_SRC_SERVER;
    for (const DirExclEntry* e = set->dirExList; e != nullptr; e = e->next) n += e->sourceIndex == IE_SRC_SERVER;
    return n;
  }
};

// COMPRESSION may be overridden by a server (its name flags say so), TCPPORT
// may not; a forced entry wins over a local value only for the former.
TEST_F(ServerSet, EntriesAgainstLocalSourcesTableOfCases) {
  struct Case {
    const char* what;
    int id;
    const char* local;     // statement set first, or null
    uint8_t localSource;
    const char* value;
    int force;
    int rc;
    uint8_t source;        // the source-record byte afterwards
  };
  // 418 means a local value stands in the way, 417 that a server may not set the option at all,
  // forced or not. Applying over a local value adds the server's bit to the source byte and keeps
  // the local one, so a forced entry over the options file leaves both. The COMPRESSION row that
  // starts from a server value shows that only local sources block an entry that is not forced.
  const Case cases[] = {
      {"not forced over the options file", OPT_ID_COMPRESSION, "COMPRESSION no", OPT_SRC_FILE, "yes", 0, 418, OPT_SRC_FILE},
      {"not forced over the program", OPT_ID_COMPRESSION, "COMPRESSION no", OPT_SRC_APPL, "yes", 0, 418, OPT_SRC_APPL},
      {"not forced over the editor", OPT_ID_COMPRESSION, "COMPRESSION no", OPT_SRC_EDITOR, "yes", 0, 418, OPT_SRC_EDITOR},
      {"forced over the options file", OPT_ID_COMPRESSION, "COMPRESSION no", OPT_SRC_FILE, "yes", 1, 0, OPT_SRC_FILE | OPT_SRC_SERVER_FORCED},
      {"not forced over a default", OPT_ID_COMPRESSION, nullptr, 0, "yes", 0, 0, OPT_SRC_SERVER},
      {"not forced over an earlier server value", OPT_ID_COMPRESSION, "COMPRESSION no", OPT_SRC_SERVER, "yes", 0, 0, OPT_SRC_SERVER},
      {"an option the server may not set", OPT_ID_TCPPORT, nullptr, 0, "1600", 0, 417, 0},
      {"forcing does not help it", OPT_ID_TCPPORT, nullptr, 0, "1600", 1, 417, 0},
      {"QUIET always applies", OPT_ID_QUIET, "QUIET", OPT_SRC_FILE, "", 0, 0, OPT_SRC_FILE | OPT_SRC_SERVER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    init(ctCLBackup);
    if (c.local != nullptr) {
      ASSERT_EQ(optProcessOptionString(opt, c.local, 1, c.localSource), 0);
    }
    EXPECT_EQ(apply(c.id, c.value, c.force), c.rc);
    EXPECT_EQ(source(c.id), c.source);
    if (c.id == OPT_ID_COMPRESSION) {
      // Each COMPRESSION row starts at 0, from the statement or from the default, so a 1 can only
      // come from the server's yes.
      EXPECT_EQ(value<int32_t>(OPT_ID_COMPRESSION), c.rc == 0 ? 1 : 0);
    }
    if (c.id == OPT_ID_TCPPORT) {
      EXPECT_EQ(value<int32_t>(OPT_ID_TCPPORT), 1500);
    }
  }
}

TEST_F(ServerSet, NamesWithoutServerUseAndUnknownIds) {
  // The answer is 0 although the option is not one for a server to set; only the message tells of
  // it.
  EXPECT_EQ(apply(OPT_ID_FILELEVELTYPE, "dynamic", 1), 0);
  EXPECT_TRUE(Issued("FILELEVELTYPE")) << "message 1832";
  EXPECT_EQ(apply(998, "x", 0), 400);  // no option has this id
  EXPECT_EQ(apply(0, "x", 0), 400);
}

TEST_F(ServerSet, ValueTheRulesRefuseIsLogged) {
  // Cleared first so that the message found below belongs to this call. The entry is forced, which
  // does not spare the value from the option's own rules.
  Messages().clear();
  EXPECT_EQ(apply(OPT_ID_COMPRESSION, "perhaps", 1), 400);
  EXPECT_TRUE(Issued("COMPRESSION perhaps")) << "message 2038 names the statement";
  EXPECT_EQ(value<int32_t>(OPT_ID_COMPRESSION), 0);
}

TEST_F(ServerSet, InclExclEntriesTableOfCases) {
  struct Case {
    int id;
    const char* text;
    int answer;
    const char* rest;
  };
  // The statement's keyword is cut from the text in place and its option id returned, so
  // "EXCLUDE.DIR c:\temp" leaves "c:\temp". Case and extra blanks do not matter. The answer is 0
  // for an empty text, an unknown word, or a real option that is no include-exclude statement,
  // such as COMPRESSION. An entry with any other id than INCLEXCL, as in the last row, comes back
  // unchanged.
  const Case cases[] = {
      {OPT_ID_INCLEXCL, "EXCLUDE.DIR c:\\temp", OPT_ID_EXCLUDE_DIR, "c:\\temp"},
      {OPT_ID_INCLEXCL, "  exclude.dir   c:\\temp", OPT_ID_EXCLUDE_DIR, "c:\\temp"},
      {OPT_ID_INCLEXCL, "Include c:\\data\\*", OPT_ID_INCLUDE, "c:\\data\\*"},
      {OPT_ID_INCLEXCL, "FOO bar", 0, nullptr},
      {OPT_ID_INCLEXCL, "EXCLUDE.SYSTEMSERVICE EVENTLOG", 0, nullptr},
      {OPT_ID_INCLEXCL, "COMPRESSION yes", 0, nullptr},
      {OPT_ID_INCLEXCL, "", 0, nullptr},
      {OPT_ID_COMPRESSION, "yes", OPT_ID_COMPRESSION, "yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A writable copy, because the conversion edits the text it is given.
    char text[128];
    std::snprintf(text, sizeof text, "%s", c.text);
    EXPECT_EQ(ConvertInclExcl(text, c.id), c.answer);
    // After an answer of 0 nothing is expected of the text, so it is not compared.
    if (c.rest != nullptr) {
      EXPECT_STREQ(text, c.rest);
    }
  }
}

TEST_F(ServerSet, IncludeExcludeStatementsCarryTheServerSourceAndCanBeRemoved) {
  ASSERT_EQ(Stmt("EXCLUDE c:\\local\\*"), 0);
  // Two ways to send a statement: wrapped in INCLEXCL with its keyword in the text, or under its
  // own id with the pattern alone.
  const std::string data = rec(OPT_ID_INCLEXCL, 0, "EXCLUDE.DIR c:\\temp") +
                           rec(OPT_ID_EXCLUDE, 0, "c:\\srv\\*.tmp") +
                           rec(OPT_ID_INCLUDE, 1, "c:\\srv\\keep.tmp");
  ASSERT_EQ(walk(data), 0);
  EXPECT_EQ(serverEntries(), 3u);
  ASSERT_NE(set->fileInExList, nullptr);
  // The last statement applied stands at the head of the list, so this is the forced INCLUDE.
  EXPECT_EQ(ietest::Mb(set->fileInExList->rawText), "c:\\srv\\keep.tmp");
  EXPECT_EQ(set->fileInExList->sourceByte, OPT_SRC_SERVER_FORCED);
  // What the session does before it asks again.
  ASSERT_EQ(mxRemoveIEEntries(set, OPT_SRC_SERVER | OPT_SRC_SERVER_FORCED, -1), 0);
  EXPECT_EQ(serverEntries(), 0u);
  EXPECT_EQ(Count(set->fileInExList), 1u) << "the options file's statement stays";
}

// Hand-made runs of records: every length checked before use.
TEST_F(ServerSet, RecordWalkTableOfCases) {
  const std::string good = rec(OPT_ID_COMPRESSION, 0, "yes");
  // An empty text makes a record of just the five header bytes, the shortest valid one.
  const std::string after = rec(OPT_ID_VERBOSE, 0, "");
  struct Case {
    const char* what;
    std::string data;
    int rc;
    bool compression;   // the first record was applied
    bool afterApplied;  // the record after the bad one was applied
  };
  // A bad record ends the walk with 136, but what was applied before it stays applied. 00 40
  // announces 64 bytes where only 8 remain, and 00 08 00 ends inside the header. A length of 0
  // must be refused because the walk moves on by the length and would stand still. The byte
  // strings are built with explicit sizes, as they contain nulls that would otherwise end them.
  const Case cases[] = {
      {"two good records", good + after, 0, true, true},
      {"an empty text (length 5)", good + std::string("\x00\x05\x00\xA8\x00", 5), 0, true, false},
      {"nothing at all", "", 0, false, false},
      {"length 4, below the header", good + std::string("\x00\x04\x00\x1C\x00", 5) + after, 136, true, false},
      {"length 0 (would never advance)", good + std::string("\x00\x00\x00\x1C\x00", 5) + after, 136, true, false},
      {"length past the data", good + std::string("\x00\x40\x00\x1C\x00yes", 8), 136, true, false},
      {"a header cut short", good + std::string("\x00\x08\x00", 3), 136, true, false},
      {"the bad record first", std::string("\xFF\xFF\x00\x1C\x01", 5) + good, 136, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    init(ctCLBackup);
    optProcessOptionString(opt, "QUIET", 1, OPT_SRC_FILE);
    EXPECT_EQ(walk(c.data), c.rc);
    EXPECT_EQ(value<int32_t>(OPT_ID_COMPRESSION), c.compression ? 1 : 0);
    // Tests just the bit the server adds, whatever the local QUIET statement left in the byte.
    EXPECT_EQ((source(OPT_ID_VERBOSE) & OPT_SRC_SERVER) != 0, c.afterApplied);
  }
}

TEST_F(ServerSet, ATextEndsAtItsFirstNul) {
  // The record is 13 bytes long, 5 for the header and 8 for the text, yet the value ends at the
  // null. The rest is skipped with the record and not read as another one.
  ASSERT_EQ(walk(rec(OPT_ID_COMPRESSION, 0, std::string("yes\0junk", 8))), 0);
  EXPECT_EQ(value<int32_t>(OPT_ID_COMPRESSION), 1);
}

// The commands a server gives the scheduler are logged every time.
TEST_F(ServerSet, ScheduleCommandsFromTheServer) {
  Messages().clear();
  // The quotes around the command are removed before it is stored.
  ASSERT_EQ(apply(OPT_ID_PRESCHEDULECMD, "\"/usr/bin/stop db\"", 0), 0);
  EXPECT_EQ(text(OPT_ID_PRESCHEDULECMD), "/usr/bin/stop db");
  EXPECT_TRUE(Issued("ZUB2239W")) << "logged with the server as its source";
  Messages().clear();
  ASSERT_EQ(apply(OPT_ID_PRESCHEDULECMD, "\"/usr/bin/stop db\"", 0), 0);
  EXPECT_TRUE(Issued("ZUB2239W")) << "and again the next time";

  // The blank marker is raised even though the empty value is not accepted, and each command has a
  // marker of its own.
  apply(OPT_ID_POSTSCHEDULECMD, "", 0);  // the value itself is refused by its rules
  EXPECT_EQ(opt->postSchedCmdBlank, 1);
  EXPECT_EQ(opt->preSchedCmdBlank, 0);

  // With SRVPREPOSTSCHEDDISABLED the answer is still 0, so the return code does not show that the
  // command was dropped; the empty text and the absent message do. Forcing makes no difference.
  init(ctCLBackup);
  ASSERT_EQ(optProcessOptionString(opt, "SRVPREPOSTSCHEDDISABLED yes", 1, OPT_SRC_FILE), 0);
  Messages().clear();
  ASSERT_EQ(apply(OPT_ID_PRESCHEDULECMD, "\"rm -rf /\"", 1), 0);
  EXPECT_EQ(text(OPT_ID_PRESCHEDULECMD), "") << "only checked, never stored";
  EXPECT_FALSE(Issued("ZUB2239W"));
}

TEST_F(ServerSet, EncryptionSettingsTheClientRefuses) {
  ASSERT_EQ(optProcessOptionString(opt, "SRVOPTSETENCRYPTIONDISABLED yes", 1, OPT_SRC_FILE), 0);
  // SAVE is stored as 1, the value that has to be back after the server's GENERATE has been
  // refused.
  ASSERT_EQ(optProcessOptionString(opt, "ENCRYPTKEY save", 1, OPT_SRC_FILE), 0);
  Messages().clear();
  EXPECT_EQ(apply(OPT_ID_ENCRYPTKEY, "generate", 1), 417);
  EXPECT_EQ(value<int32_t>(OPT_ID_ENCRYPTKEY), 1) << "put back";
  EXPECT_TRUE(Issued("ZUB2227W"));
  // The refusal covers include statements for encryption as well, so no entry may reach the lists.
  EXPECT_EQ(apply(OPT_ID_INCLUDE_ENCRYPTION, "c:\\secret\\*", 1), 417);
  EXPECT_EQ(serverEntries(), 0u);
}

// The query loop over a session of scripted replies.
struct ScriptedQuery {
  std::vector<std::string> pieces;  // each answered with 140
  int end = 0;                      // the answer after the pieces
  int sendRc = 0;
  // Index of the piece handed out next. It has to go back to 0 whenever the pieces are replaced.
  size_t next = 0;
  int keyCalls = 0;
  bool ebcdic = false;
  optStruct* opt = nullptr;
};
// The entries of the service table are lambdas without captures, so they can reach the script only
// through a global.
ScriptedQuery* gQuery = nullptr;

const optServerSetServices kScripted = {
    [](Sess*) { return gQuery->sendRc; },
    [](Sess*, const uint8_t** data, uint32_t* length) {
      // Each call hands out one piece and answers 140 while there are any, then gives the closing
      // answer. The data pointer leads into the script's own string, so the pieces must not change
      // while the loop runs.
      if (gQuery->next < gQuery->pieces.size()) {
        const std::string& p = gQuery->pieces[gQuery->next++];
        *data = bytes(p);
        *length = static_cast<uint32_t>(p.size());
        return 140;
      }
      return gQuery->end;
    },
    [](Sess*) { return gQuery->opt; },
    [](Sess*) { return gQuery->ebcdic ? 1 : 0; },
    [](uint8_t* b, size_t n) {
      // Exclusive-or undoes itself, so a test can encode a text with the same operation.
      for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(b[i] ^ 0x20);  // a stand-in table
    },
    [](Sess*) { ++gQuery->keyCalls; },
};

class ServerQuery : public ServerSet {
 protected:
  void SetUp() override {
    ServerSet::SetUp();
    // Done after the base SetUp, because opt does not refer to this test's block before that.
    q.opt = opt;
    gQuery = &q;
    optSetServerSetServices(&kScripted);
  }
  void TearDown() override {
    // The table is withdrawn before the script pointer is cleared, so no registered service can
    // meet a null script.
    optSetServerSetServices(nullptr);
    gQuery = nullptr;
    ServerSet::TearDown();
  }
  ScriptedQuery q;
  Sess* const sess = reinterpret_cast<Sess*>(&q);  // never dereferenced by the options layer
};

TEST_F(ServerQuery, PiecesAppliedUntilTheEnd) {
  // The second piece carries two records, so the loop has to walk within a piece as well as from
  // piece to piece.
  q.pieces = {rec(OPT_ID_COMPRESSION, 0, "yes"), rec(OPT_ID_INCLEXCL, 0, "EXCLUDE c:\\t\\*") +
                                                     rec(OPT_ID_ENCRYPTKEY, 1, "generate")};
  EXPECT_EQ(optSenQuery(sess), 0);
  EXPECT_EQ(value<int32_t>(OPT_ID_COMPRESSION), 1);
  EXPECT_EQ(serverEntries(), 1u);
  EXPECT_EQ(q.keyCalls, 1) << "ENCRYPTKEY GENERATE wants a generated key password";
}

TEST_F(ServerQuery, AnswersOfTheQueryTableOfCases) {
  struct Case {
    const char* what;
    int sendRc, end;
    std::vector<std::string> pieces;
    int rc;
  };
  // The closing answer is passed on as the result: 2, 7 or 136. When sending fails, its -50 is
  // returned instead. In the last row the script would end with 0, so the 136 comes from the walk
  // over the two-byte piece, and the good record in the next piece is never applied.
  const Case cases[] = {
      {"no option set for the node", 0, 2, {}, 2},
      {"the server aborted", 0, 7, {}, 7},
      {"an out-of-sequence verb", 0, 136, {}, 136},
      {"the query could not be sent", -50, 0, {}, -50},
      {"a malformed piece stops the loop", 0, 0, {std::string("\x00\x03", 2), rec(OPT_ID_COMPRESSION, 0, "yes")}, 136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    q.sendRc = c.sendRc;
    q.end = c.end;
    q.pieces = c.pieces;
    // All rows share one script object, so the position is set back by hand.
    q.next = 0;
    EXPECT_EQ(optSenQuery(sess), c.rc);
    EXPECT_EQ(value<int32_t>(OPT_ID_COMPRESSION), 0);
  }
}

TEST_F(ServerQuery, EbcdicTextsAreConvertedFirst) {
  q.ebcdic = true;
  std::string sent = "yes";  // as the stand-in table sends it
  for (char& c : sent) c = static_cast<char>(c ^ 0x20);
  // Only the text is encoded; rec() writes length, id and force byte as they are, so the
  // conversion must leave the header alone.
  q.pieces = {rec(OPT_ID_COMPRESSION, 0, sent)};
  EXPECT_EQ(optSenQuery(sess), 0);
  EXPECT_EQ(value<int32_t>(OPT_ID_COMPRESSION), 1);
}

// Uses no fixture, so no service table is put in place, and a null session is enough for the
// answer.
TEST(ServerQueryUnregistered, AnswersNotBuilt) {
  optSetServerSetServices(nullptr);
  EXPECT_EQ(optSenQuery(nullptr), RC_NOT_BUILT);
}

// Shadow options of a proxy session.
class Shadow : public IeTest {
 protected:
  // Copies the texts in list order, so a list can be compared with its expected contents in one
  // step.
  std::vector<std::string> domain(const optStruct* o) {
    std::vector<std::string> out;
    for (const optListNode* n = o->v.domain; n != nullptr; n = n->next) out.push_back(ietest::Mb(n->text));
    return out;
  }
};

TEST_F(Shadow, ResetBringsBackTheNodesOwnValues) {
  ASSERT_EQ(optAddDomainEntry(opt, u"C:", &opt->v.domain), 1);
  ASSERT_EQ(optAddDomainEntry(opt, u"D:", &opt->v.domain), 1);
  // The marker points at a node inside the list, so it has to be moved along whenever the list is
  // copied or restored.
  opt->domainMarker = opt->v.domain;  // C:
  ASSERT_EQ(optAddDomainEntry(opt, u"E:", &opt->domainExclusions), 1);
  ASSERT_EQ(optProcessOptionString(opt, "ARCHMC mc1", 1, OPT_SRC_FILE), 0);
  ASSERT_EQ(optProcessOptionString(opt, "COMPRESSION no", 1, OPT_SRC_FILE), 0);

  optStruct* shadow = nullptr;
  ASSERT_EQ(ouCloneOptions(opt, &shadow), 0);
  ASSERT_NE(shadow, nullptr);
  EXPECT_NE(shadow->v.domain, opt->v.domain) << "its own list";
  EXPECT_EQ(shadow->domainMarker, shadow->v.domain) << "the marker follows into the copy";

  // The proxy's node changes the block: lists replaced, a string freed and
  // set anew, a value forced by its server.
  optListFree(&opt->v.domain);
  ASSERT_EQ(optAddDomainEntry(opt, u"X:", &opt->v.domain), 1);
  opt->domainMarker = nullptr;
  ASSERT_EQ(optProcessOptionString(opt, "ARCHMC other", 1, OPT_SRC_SERVER), 0);
  // Forced, because the local COMPRESSION no would otherwise stand against it.
  ASSERT_EQ(optApplyServerOption(opt, OPT_ID_COMPRESSION, "yes", 1), 0);

  ASSERT_EQ(ouResetOptions(opt, shadow), 0);
  EXPECT_EQ(domain(opt), (std::vector<std::string>{"C:", "D:"}));
  EXPECT_EQ(opt->domainMarker, opt->v.domain);
  ASSERT_NE(opt->domainExclusions, nullptr);
  EXPECT_EQ(ietest::Mb(opt->domainExclusions->text), "E:");
  EXPECT_EQ(text(OPT_ID_ARCHMC), "MC1");
  EXPECT_EQ(value<int32_t>(OPT_ID_COMPRESSION), 0);
  EXPECT_NE(opt->v.archmc, shadow->v.archmc) << "the block owns its strings again";

  // Deleting also clears the caller's pointer, which makes a second call harmless.
  ouDeleteShadowOpts(&shadow);
  EXPECT_EQ(shadow, nullptr);
  ouDeleteShadowOpts(&shadow);  // nothing
  // Without a shadow there is nothing to restore, and the answer is 0. The ARCHMC read after this
  // comes from the block's own copy, as the shadow is already gone.
  EXPECT_EQ(ouResetOptions(opt, nullptr), 0);
  EXPECT_EQ(text(OPT_ID_ARCHMC), "MC1");
}

}  // namespace
