// Options files and system options files read into a block: values and
// source bytes set, or the error object naming file, line, option and rc.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "host/utf.h"
#include "options/opt_domain.h"
#include "options/opt_file.h"
#include "options/opt_process.h"
#include "options/opt_set.h"
#include "options/opt_value.h"
#include "opt_fixture.h"
#include "support/temp_dir.h"

namespace {

// The observer receives no context argument, so the numbers gather in a global. SetUp empties it
// before each test, and tests compare its size and contents.
std::vector<unsigned> gMessages;
void recordMessage(unsigned msgNum, const char*) { gMessages.push_back(msgNum); }

// File spaces take their universal form as the upper-cased name; a name
// without a drive colon is malformed.
int fakeUniversal(const char* path, char* dest) {
  // This refusal is what makes "DOMAIN c: relative" fail further down: "relative" has no colon,
  // whereas "c:" passes and becomes "C:".
  if (std::strchr(path, ':') == nullptr) return RC_OPT_INVALID;
  std::strcpy(dest, path);
  for (char* p = dest; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return RC_OK;
}

// Gives ALL-LOCAL a fixed expansion, so the domain tests don't depend on the drives of the machine
// they run on. "SYSTEM STATE" has a blank here, but the domain list is expected to hold it as
// SYSTEMSTATE.
bool threeLocalSpaces(std::vector<optLocalFileSpace>* out) {
  out->push_back({u"C:", u"NTFS"});
  out->push_back({u"E:", u"NTFS"});
  out->push_back({u"SYSTEM STATE", u"VSS"});
  return true;
}

std::string w2s(const qsChar* w) { return host::toUtf8(w); }

// Walks the chain in list order, so comparisons check order as well as content. A null head gives
// an empty vector.
std::vector<std::string> listOf(const optListNode* n) {
  std::vector<std::string> out;
  for (; n != nullptr; n = n->next) out.push_back(w2s(n->text));
  return out;
}

// Adds an error object and the hooks to the plain block. The hooks are set through free functions
// and outlive a test object, so TearDown has to put back whatever a test may have set.
class OptFile : public opttest::OptBlock {
 protected:
  void SetUp() override {
    // The base builds the block first, as a ctCLBackup client. Tests that need another client type
    // call init again.
    OptBlock::SetUp();
    err = new_OptErrObj();
    ASSERT_NE(err, nullptr);
    gMessages.clear();
    optSetMessageObserver(recordMessage);
    optSetUniversalPathFn(fakeUniversal);
  }
  void TearDown() override {
    // Resets the local file space source too, although SetUp doesn't set it: a test that does so
    // needn't clean up, even when an assertion ends it early.
    optSetUniversalPathFn(nullptr);
    optSetLocalFileSpaceSource(nullptr);
    optSetMessageObserver(nullptr);
    err->destroy(err);
    OptBlock::TearDown();
  }

  // Writes the file and processes it as `kind` (skipping prescan options).
  int process(const std::string& body, int kind = OPT_KIND_OPTIONS_FILE,
              const char* file = "qel.opt", int skipPrescan = 1) {
    // The file is written on each call under the same default name, so a later call in one test
    // reads its own body. The path goes over in a zeroed buffer of OPT_PATH_BYTES, not in the
    // string's own storage.
    dir.write(file, body);
    std::vector<char> path(OPT_PATH_BYTES, '\0');
    std::strcpy(path.data(), dir.file(file).c_str());
    return optProcessOptions(opt, kind, path.data(), OPT_SRC_FILE, err,
                             skipPrescan);
  }

  qeltest::TempDir dir;
  optErrObj* err = nullptr;
};

// A row uses one half of the fields: id and value when rc is 0, line and option when it isn't.
// Numbers are written as text so that one column serves strings and integers alike.
struct FileCase {
  const char* body;
  int rc;
  int id;              // option to check on success
  const char* value;   // its text, or its number as text
  int line;            // failing line (rc != 0)
  const char* option;  // failing option name (rc != 0)
};

TEST_F(OptFile, OptionsFileTableOfOutcomes) {
  // Some values are derived. TCPP is an accepted short form of TCPPORT, and 0x5DC is 5*256 + 13*16
  // + 12 = 1500. TCPBUFFSIZE 512 is taken as KB and held one byte below the product: 512*1024 - 1
  // = 524287. DIRMC is upper-cased, while the quoted command keeps its case and its inner blank
  // and loses its quotes.
  const FileCase cases[] = {
      {"TCPPORT 1600\n", 0, OPT_ID_TCPPORT, "1600", 0, nullptr},
      {"* a comment\n\n   \t\nTCPP 0x5DC\n", 0, OPT_ID_TCPPORT, "1500", 0, nullptr},
      {"tcpport   1700   \r\n", 0, OPT_ID_TCPPORT, "1700", 0, nullptr},
      {"* c\nTCPPORT 1500x\n", RC_OPT_INVALID, 0, nullptr, 2, "TCPPORT"},
      {"\n\nFOOBAR 1\n", RC_OPT_INVALID, 0, nullptr, 3, "FOOBAR"},
      {"DEFAULTSERVER 'ALPHA\n", RC_OPT_UNMATCHED_QUOTE, 0, nullptr, 1,
       "DEFAULTSERVER"},
      {"NODENAME BAD*NAME\n", RC_OPT_INVALID_NODENAME, 0, nullptr, 1, "NODENAME"},
      {"ERRORLOGRETENTION 30,S\n", 0, OPT_ID_ERRORLOGRETENTION, "30", 0, nullptr},
      {"ERRORLOGRETENTION 70000\n", RC_OPT_INVALID, 0, nullptr, 1,
       "ERRORLOGRETENTION"},
      {"TCPBUFFSIZE 512\n", 0, OPT_ID_TCPBUFFSIZE, "524287", 0, nullptr},
      {"COMMMETHOD SHAREDMEM\n", 0, OPT_ID_COMMMETHOD, "3", 0, nullptr},
      {"LANFREECOMMMETHOD QLNEM\n", RC_OPT_INVALID, 0, nullptr, 1,
       "LANFREECOMMMETHOD"},
      {"DATEFORMAT 0\n", RC_OPT_INVALID, 0, nullptr, 1, "DATEFORMAT"},
      {"MANAGEDSERVICES schedule,webcl\n", 0, OPT_ID_MANAGEDSERVICES, "3", 0,
       nullptr},
      {"REVOKEREMOTEACCESS access\n", 0, OPT_ID_REVOKEREMOTEACCESS, "65534", 0,
       nullptr},
      {"DIRMC dirclass\n", 0, OPT_ID_DIRMC, "DIRCLASS", 0, nullptr},
      {"PRESCHEDULECMD \"c:\\run me.cmd\"\n", 0, OPT_ID_PRESCHEDULECMD,
       "c:\\run me.cmd", 0, nullptr},
      {"NODENAME node1\nTCPPORT 1\nCOMPRESSION maybe\n", RC_OPT_INVALID, 0,
       nullptr, 3, "COMPRESSION"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.body);
    // A new block for each row keeps a value set by one row from satisfying the next. TCPPORT
    // alone is set by several rows.
    init(ctGUIBackup);
    // The same error object serves the whole table, and err->rc is compared on successful rows
    // too, so a code left by the row before must not show through.
    optErrClear(err);
    // Prescan options included: this is the editor's full read.
    int rc = process(c.body, OPT_KIND_OPTIONS_FILE, "qel.opt", 0);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(err->rc, c.rc);
    if (c.rc == 0) {
      uint32_t type = 0;
      void* at = nullptr;
      // The returned type picks the reader. value<T> copies sizeof(T) bytes from the address, so
      // reading a UINT16 option as int32_t would take in the two bytes after it.
      optGetValueRef(opt, c.id, &type, &at);
      std::string got;
      if (type == OPT_TYPE_FIXED_STR || type == OPT_TYPE_ALLOC_STR)
        got = text(c.id);
      else if (type == OPT_TYPE_UINT16)
        got = std::to_string(value<uint16_t>(c.id));
      else
        got = std::to_string(value<int32_t>(c.id));
      EXPECT_EQ(got, c.value);
      EXPECT_EQ(source(c.id), OPT_SRC_FILE);
    } else {
      // Lines count from 1 and include comments and empty lines: in "\n\nFOOBAR 1\n" the failing
      // line is 3, not 1.
      EXPECT_EQ(err->lineNumber, c.line);
      EXPECT_EQ(w2s(err->optionName), c.option);
      EXPECT_EQ(w2s(err->fileName), dir.file("qel.opt"));
    }
  }
}

TEST_F(OptFile, MissingFileIsNamedAnd406) {
  std::vector<char> path(OPT_PATH_BYTES, '\0');
  std::strcpy(path.data(), dir.file("absent.opt").c_str());
  EXPECT_EQ(optProcessOptions(opt, OPT_KIND_OPTIONS_FILE, path.data(),
                              OPT_SRC_FILE, err, 1),
            RC_OPT_FILE_NOT_FOUND);
  // The name is filled in even though no line was read, so a message can still say which file was
  // absent.
  EXPECT_EQ(w2s(err->fileName), dir.file("absent.opt"));
  EXPECT_EQ(err->rc, RC_OPT_FILE_NOT_FOUND);
}

TEST_F(OptFile, OptionRefusedByItsSourcesIsSkippedWith1691) {
  // A refused option differs from an invalid one: it costs a message, not the return code, and
  // reading goes on. The TCPPORT on the next line proves that the rest of the file still counts.
  EXPECT_EQ(process("CANDIDATESINTERVAL 5\nTCPPORT 1601\n"), RC_OK);
  // The 5 from the file was dropped and the value the block started with stays.
  EXPECT_EQ(value<int32_t>(OPT_ID_CANDIDATESINTERVAL), 1);
  EXPECT_EQ(value<int32_t>(OPT_ID_TCPPORT), 1601);
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0], 1691u);
}

TEST_F(OptFile, BlanksBeforeTheFirstQuoteShrinkAndDomainsFollowTheirRules) {
  optSetLocalFileSpaceSource(threeLocalSpaces);
  // ALL-LOCAL brings C:, E: and SYSTEM STATE from threeLocalSpaces. C: is already listed, so it
  // isn't repeated, and "-e:" takes E: out again, which leaves C:, D: and SYSTEMSTATE.
  EXPECT_EQ(process("DOMAIN  c:\t\t d:\nDOMAIN ALL-LOCAL\nDOMAIN -e:\n"
                    "DOMAIN.IMAGE ALL-LOCAL, -c:\n"),
            RC_OK);
  // Named file spaces first, then the rest of ALL-LOCAL, each once; the
  // exclusion applies once the file has been read.
  EXPECT_EQ(listOf(opt->v.domain),
            (std::vector<std::string>{"C:", "D:", "SYSTEMSTATE"}));
  // The image domain is a list of its own with its own exclusions: "-c:" removes C: here but not
  // from DOMAIN. The system state is not taken into it, so E: is left alone.
  EXPECT_EQ(listOf(opt->v.domain_image), (std::vector<std::string>{"E:"}));
  // The keyword is remembered as a flag besides being expanded into names.
  EXPECT_EQ(opt->domainKeywords & OPT_DOM_ALL_LOCAL, 1u);

  // Domain statements add to the list already in the block, so the cases below start from a new
  // one.
  init(ctCLBackup);
  EXPECT_EQ(process("DOMAIN -ALL-LOCAL\n"), RC_OPT_INVALID);
  init(ctCLBackup);
  // Commas are separators. A value made of nothing else names no file space, which is no error and
  // leaves the list null.
  EXPECT_EQ(process("DOMAIN ,,,\n"), RC_OK);
  EXPECT_EQ(opt->v.domain, nullptr);
  init(ctCLBackup);
  EXPECT_EQ(process("DOMAIN c: relative\n"), RC_OPT_INVALID);
  // A failing statement isn't rolled back: the name before the bad one stays in the list.
  EXPECT_EQ(listOf(opt->v.domain), (std::vector<std::string>{"C:"}));
  init(ctCLBackup);
  // NAS names don't go by the drive form: "nas1/vol0" has no colon and is still accepted, with its
  // case kept. The keyword is stored with a leading slash.
  EXPECT_EQ(process("DOMAIN.NAS all-nas nas1/vol0\n"), RC_OK);
  EXPECT_EQ(listOf(opt->v.domain_nas),
            (std::vector<std::string>{"/all-nas", "nas1/vol0"}));
}

TEST_F(OptFile, NormalisingStopsAtTheFirstDoubleQuote) {
  // An array, not a literal pointer, because the text is rewritten in place. Before the quote,
  // leading blanks go and each run of blanks and tabs becomes one blank. From the quote on, the
  // text stays as written, including the two blanks before c, and only the blanks at the end are
  // cut.
  char v1[] = "  a \t b   \"x   y\"  c  ";
  optNormaliseFileValue(v1);
  EXPECT_STREQ(v1, "a b \"x   y\"  c");
  char v2[] = "\t\t";
  optNormaliseFileValue(v2);
  EXPECT_STREQ(v2, "");
}

TEST_F(OptFile, SystemFileTableOfOutcomes) {
  struct SysCase {
    const char* serverName;  // SERVERNAME in the block before reading
    const char* body;
    int rc;
    const char* chosen;      // SERVERNAME afterwards, or the 409 name
    int tcpport;
  };
  // A system file has a global part followed by SERVERNAME stanzas. MAXMIGRATORS and
  // KERNELMESSAGES may stand in the global part, TCPPORT may not. An empty name takes the first
  // stanza, otherwise the stanza of that name is used, and its TCPPORT wins: B gives 1602.
  const SysCase cases[] = {
      {"", "MAXMIGRATORS 7\nSERVERNAME a\n TCPPORT 1601\nSERVERNAME b\n TCPPORT 1602\n",
       0, "A", 1601},
      {"B", "* global part\nSERVERNAME A\n TCPPORT 1601\nSERVERNAME B\n"
            " TCPPORT 1602\n",
       0, "B", 1602},
      {"C", "SERVERNAME A\nSERVERNAME B\n", RC_OPT_SERVER_NOT_FOUND, "C", 1500},
      {"A", "TCPPORT 1500\nSERVERNAME A\n", RC_OPT_BEFORE_STANZA, "A", 1500},
      {"A", "MAXMIGRATORS 99\nSERVERNAME A\n", RC_OPT_INVALID, "A", 1500},
      {"A", "SERVERNAME A\n DATEFORMAT 1\n", RC_OPT_INVALID, "A", 1500},
      {"A", "SERVERNAME\n", RC_OPT_INVALID, "A", 1500},
      {"A", "KERNELMESSAGES no\n", RC_OPT_SERVER_NOT_FOUND, "A", 1500},
  };
  for (const SysCase& c : cases) {
    SCOPED_TRACE(c.body);
    init(ctCLBackup);
    optErrClear(err);
    // The name in the block is the key for the stanza search, so it must be stored after init,
    // which replaces the block, and before the read.
    optStoreFixed(opt->v.servername, 65, host::toUtf16(c.serverName).c_str());
    int rc = process(c.body, OPT_KIND_SYSTEM_FILE, "qel.sys");
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(value<int32_t>(OPT_ID_TCPPORT), c.tcpport);
    if (rc == RC_OPT_SERVER_NOT_FOUND) {
      // When no stanza fits, optionName carries the server name that was looked for, not the name
      // of an option.
      EXPECT_EQ(w2s(err->optionName), c.chosen);
    } else {
      EXPECT_EQ(text(OPT_ID_SERVERNAME), c.chosen);
    }
    if (rc == 0) {
      // After a successful system file the block is ready for the next source, the user's file.
      EXPECT_EQ(opt->currentSource, OPT_CUR_USER_FILE);
    }
  }
}

TEST_F(OptFile, FirstStanzaNamesTheMigrationServerUnlessADefaultIsSet) {
  // Emptied so that the reader has to choose the stanza itself.
  optStoreFixed(opt->v.servername, 65, u"");
  EXPECT_EQ(process("SERVERNAME a\nSERVERNAME b\n", OPT_KIND_SYSTEM_FILE,
                    "qel.sys"),
            RC_OK);
  EXPECT_EQ(text(OPT_ID_SERVERNAME), "A");
  EXPECT_EQ(text(OPT_ID_MIGRATESERVER), "A");
  EXPECT_EQ(opt->defaultDomain, 1);

  init(ctCLBackup);
  optStoreFixed(opt->v.servername, 65, u"");
  // DEFAULTSERVER in the global part beats the order of the stanzas: b is the second one, yet both
  // names become B and its TCPPORT is the one taken.
  EXPECT_EQ(process("DEFAULTSERVER b\nSERVERNAME a\nSERVERNAME b\n TCPPORT 9\n",
                    OPT_KIND_SYSTEM_FILE, "qel.sys"),
            RC_OK);
  EXPECT_EQ(text(OPT_ID_SERVERNAME), "B");
  EXPECT_EQ(text(OPT_ID_MIGRATESERVER), "B");
  EXPECT_EQ(value<int32_t>(OPT_ID_TCPPORT), 9);
}

TEST_F(OptFile, LineListsInStanzaModeAndPlain) {
  std::vector<std::string> texts = {"* list", "TCPPORT   1601",
                                    "SERVERNAME a", "SERVERNAME b",
                                    "  TCPPORT 1602", "SERVERNAME c"};
  // Sized once, since the nodes point at one another and at the storage of texts. Growing either
  // vector later would leave those pointers dangling.
  std::vector<optLineNode> nodes(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    nodes[i].text = texts[i].data();
    nodes[i].next = i + 1 < texts.size() ? &nodes[i + 1] : nullptr;
  }
  // optProcessLineList has no parameter for an error object and reports through the block, so the
  // test attaches one by hand.
  opt->errObj = err;
  int count = 0;
  // Stanza mode: TCPPORT before the first stanza is not a global option.
  EXPECT_EQ(optProcessLineList(opt, &nodes[0], nullptr, &count, 0, 1),
            RC_OPT_BEFORE_STANZA);
  // The comment in the first node counts as a line.
  EXPECT_EQ(err->lineNumber, 2);

  optStoreFixed(opt->v.servername, 65, u"B");
  // With the first SERVERNAME node passed as third argument, the TCPPORT before it no longer fails
  // the list. The block asks for B, so 1602 from the second stanza is taken.
  EXPECT_EQ(optProcessLineList(opt, &nodes[0], &nodes[2], &count, 0, 1), RC_OK);
  EXPECT_EQ(value<int32_t>(OPT_ID_TCPPORT), 1602);
  // Unlike the read of a system file through optProcessOptions, the list leaves the source at the
  // system file.
  EXPECT_EQ(opt->currentSource, OPT_CUR_SYSTEM_FILE);

  // Plain: every line in turn with its blanks made single.
  std::string quoted = "DEFAULTSERVER \"x    y\"";
  optLineNode one{nullptr, quoted.data(), 0};
  init(ctCLBackup);
  EXPECT_EQ(optProcessLineList(opt, &one, nullptr, &count, 0, 0), RC_OK);
  // The run of blanks is made single even inside the quotes, where optNormaliseFileValue would
  // keep it. The name is upper-cased as well.
  EXPECT_EQ(text(OPT_ID_DEFAULTSERVER), "X Y");
  EXPECT_EQ(count, 1);
}

// The block refers to the error object only while a file is processed: a
// line list processed after the caller deleted it writes nowhere.
TEST_F(OptFile, BlockForgetsTheErrorObjectAfterProcessing) {
  for (int kind : {OPT_KIND_OPTIONS_FILE, OPT_KIND_USER_FILE,
                   OPT_KIND_SYSTEM_FILE, OPT_KIND_PLAIN}) {
    SCOPED_TRACE(kind);
    init(ctCLBackup);
    // Lets the system file kind find its stanza. The other kinds are given the same file.
    optStoreFixed(opt->v.servername, 65, u"A");
    optErrObj* mine = new_OptErrObj();
    ASSERT_NE(mine, nullptr);
    dir.write("f.opt", "SERVERNAME A\n TCPPORT 1601\n");
    std::vector<char> path(OPT_PATH_BYTES, '\0');
    std::strcpy(path.data(), dir.file("f.opt").c_str());
    // The return code is left unchecked, since this test is about the state of the block
    // afterwards, whatever the kind made of the file.
    optProcessOptions(opt, kind, path.data(), OPT_SRC_FILE, mine, 1);
    EXPECT_EQ(opt->errObj, nullptr);
    mine->destroy(mine);
    // The trailing x makes the value invalid, which sends the call down the path that would fill
    // an error object. A pointer kept in the block would by then refer to the destroyed one.
    std::string text = "TCPPORT 1602x";
    optLineNode one{nullptr, text.data(), 0};
    int count = 0;
    EXPECT_EQ(optProcessLineList(opt, &one, nullptr, &count, 0, 0), RC_OPT_INVALID);
  }
}

TEST_F(OptFile, PlainReadKeepsWhatIsThere) {
  // A value placed in the block beforehand shows whether a plain read resets options that the file
  // doesn't mention.
  optStoreFixed(opt->v.defaultserver, 65, u"KEEP");
  EXPECT_EQ(process("TCPPORT 1605\n", OPT_KIND_PLAIN), RC_OK);
  EXPECT_EQ(text(OPT_ID_DEFAULTSERVER), "KEEP");
  EXPECT_EQ(value<int32_t>(OPT_ID_TCPPORT), 1605);
}

}  // namespace

namespace {

class OptFileSecrets : public OptFile {};

TEST_F(OptFileSecrets, FailingSecretLineIsMaskedInTheErrorObject) {
  EXPECT_EQ(process("PASSWORD 'Secret99\n"), RC_OPT_UNMATCHED_QUOTE);
  // The mask replaces the whole value with its opening quote, while the option name stays
  // readable. An ordinary option, as in the second half, keeps its line in full.
  EXPECT_EQ(w2s(err->line), "PASSWORD ********");
  EXPECT_EQ(w2s(err->optionName), "PASSWORD");
  EXPECT_EQ(process("TCPPORT 99999\n"), RC_OPT_INVALID);
  EXPECT_EQ(w2s(err->line), "TCPPORT 99999");
}

}  // namespace

namespace {

class OptFileLongLines : public OptFile {};

TEST_F(OptFileLongLines, LongLineIsReadInPiecesThatCountAsLines) {
  std::string body = "DEFAULTSERVER a" + std::string(20000, ' ') + "\nTCPPORT 1601x\n";
  EXPECT_EQ(process(body), RC_OPT_INVALID);
  EXPECT_EQ(text(OPT_ID_DEFAULTSERVER), "A");
  EXPECT_EQ(err->lineNumber, 3);
  EXPECT_EQ(w2s(err->optionName), "TCPPORT");
}

}  // namespace

namespace {

class OptFileBadInput : public OptFile {};

// Files that are not options files: each gets its return code, never a
// crash, an overread or a silent success.
TEST_F(OptFileBadInput, DirectoriesJunkAndEmptyFiles) {
  struct Case {
    const char* what;
    const char* file;  // null: the name is a directory
    std::string body;
    int kind;
    int rc;
  };
  // Emptiness is judged by kind: an empty options file is fine, but an empty system file has no
  // stanza to offer. The junk string is given its length of 12 because it contains zero bytes, at
  // which a plain literal would end.
  const Case cases[] = {
      {"options file that is a directory", nullptr, "", OPT_KIND_OPTIONS_FILE,
       RC_OPT_FILE_NOT_FOUND},
      {"plain read of a directory", nullptr, "", OPT_KIND_PLAIN,
       RC_OPT_FILE_NOT_FOUND},
      {"system file that is a directory", nullptr, "", OPT_KIND_SYSTEM_FILE,
       RC_OPT_FILE_NOT_FOUND},
      {"empty options file", "e.opt", "", OPT_KIND_OPTIONS_FILE, RC_OK},
      {"empty system file", "e.sys", "", OPT_KIND_SYSTEM_FILE,
       RC_OPT_SERVER_NOT_FOUND},
      {"binary junk", "j.opt", std::string("\x7f\x45\x4c\x46\x02\x01\x00\xff\xfe\n\x00\x00", 12),
       OPT_KIND_OPTIONS_FILE, RC_OPT_INVALID},
      {"missing quote", "q.opt", "DOMAIN \"c:", OPT_KIND_OPTIONS_FILE,
       RC_OPT_UNMATCHED_QUOTE},
      {"over-long name", "n.opt", std::string(30000, 'X') + " 1\n",
       OPT_KIND_OPTIONS_FILE, RC_OPT_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    init(ctCLBackup);
    optErrClear(err);
    std::string name = c.file != nullptr ? c.file : "adir";
    // Writing a file below the name is what makes the name itself a directory.
    if (c.file == nullptr)
      dir.write(name + "/inner", "TCPPORT 1601\n");
    else
      dir.write(name, c.body);
    std::vector<char> path(OPT_PATH_BYTES, '\0');
    std::strcpy(path.data(), dir.file(name).c_str());
    EXPECT_EQ(optProcessOptions(opt, c.kind, path.data(), OPT_SRC_FILE, err, 1),
              c.rc);
    EXPECT_EQ(err->rc, c.rc);
    // The file name is set in the successful row as well, not just on failure.
    EXPECT_EQ(w2s(err->fileName), dir.file(name));
  }
}

}  // namespace
