// The set path: allowed sources (429 reported with message 1691), the
// source-record byte, the skipped statements and the all-sources entry
// points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/nls/msg_numbers.h"
#include "common/util/rc.h"
#include "opt_fixture.h"
#include "options/opt_set.h"

namespace {

std::vector<std::pair<unsigned, std::string>> gMessages;
void recordMessage(unsigned msgNum, const char* name) {
  gMessages.emplace_back(msgNum, name ? name : "");
}

class OptSet : public opttest::OptBlock {
 protected:
  void SetUp() override {
    OptBlock::SetUp();
    gMessages.clear();
    optSetMessageObserver(recordMessage);
  }
  void TearDown() override {
    optSetMessageObserver(nullptr);
    OptBlock::TearDown();
  }
  int set(const char* name, const char* value, uint8_t sourceByte = 1,
          int recordFlag = 1) {
    return optSetOptionByName(opt, value, name, 7, recordFlag, sourceByte);
  }
};

struct SourceCase {
  const char* name;
  const char* value;
  uint32_t currentSource;
  bool accepted;  // false: refused with message 1691 (answer 0)
};

// Allowed-sources bytes against the block's current source.
TEST_F(OptSet, AllowedSourcesTableOfCases) {
  const SourceCase cases[] = {
      {"SERVERNAME", "ALPHA", OPT_CUR_OPTIONS_FILE, false},  // 0x06
      {"SERVERNAME", "ALPHA", OPT_CUR_SYSTEM_FILE, true},
      {"SERVERNAME", "ALPHA", OPT_CUR_USER_FILE, true},
      {"TCPPORT", "1600", OPT_CUR_OPTIONS_FILE, true},        // 0x03
      {"TCPPORT", "1600", OPT_CUR_USER_FILE, false},
      {"DATEFORMAT", "1", OPT_CUR_SYSTEM_FILE, false},        // 0x05
      {"CLUSTERNODE", "YES", OPT_CUR_SYSTEM_FILE, false},     // 0x01
      {"CANDIDATESINTERVAL", "5", OPT_CUR_OPTIONS_FILE, false},  // 0x02
      {"CANDIDATESINTERVAL", "5", OPT_CUR_SYSTEM_FILE, true},
      // The platform check comes first: no message for another platform.
      {"VIRTUALMOUNTPOINT", "/x", OPT_CUR_OPTIONS_FILE, true},
      {"HSMEVENTDESTROY", "YES", OPT_CUR_OPTIONS_FILE, false},   // 0x04
      {"HSMEVENTDESTROY", "YES", OPT_CUR_USER_FILE, true},
      {"ARCHMC", "MC", OPT_CUR_OPTIONS_FILE, false},  // 0x20: entry points only
      {"ARCHMC", "MC", OPT_CUR_ALL_SOURCES, true},
      {"SIZE", "10", OPT_CUR_ALL_SOURCES, false},     // 0x00: never
      {"PASSWORD", "pw", OPT_CUR_SYSTEM_FILE, true},  // 0xFF
  };
  for (const SourceCase& c : cases) {
    init(ctCLBackup);
    gMessages.clear();
    optSetCurrentSource(opt, c.currentSource);
    EXPECT_EQ(set(c.name, c.value), RC_OK) << c.name << " " << c.currentSource;
    int id = optLookupName(opt, c.name);
    if (c.accepted) {
      EXPECT_TRUE(gMessages.empty()) << c.name;
      EXPECT_EQ(source(id), OPT_SRC_FILE) << c.name;
    } else {
      ASSERT_EQ(gMessages.size(), 1u) << c.name << " " << c.currentSource;
      EXPECT_EQ(gMessages[0].first, 1691u);
      EXPECT_EQ(gMessages[0].second, c.name);
      EXPECT_EQ(source(id), 0) << c.name;
    }
  }
  // The statement refused by its source changes nothing.
  init(ctCLBackup);
  EXPECT_EQ(set("SERVERNAME", "ALPHA"), RC_OK);
  EXPECT_EQ(text(OPT_ID_SERVERNAME), "QELSERV");
}

// The source byte of every successful stored set is OR-ed in.
TEST_F(OptSet, SourceBytesAreOredOverSets) {
  optSetCurrentSource(opt, OPT_CUR_ALL_SOURCES);
  EXPECT_EQ(set("COMPRESSION", "YES", OPT_SRC_FILE), RC_OK);
  EXPECT_EQ(source(OPT_ID_COMPRESSION), OPT_SRC_FILE);
  EXPECT_EQ(set("COMPRESSION", "NO", OPT_SRC_SERVER_FORCED), RC_OK);
  EXPECT_EQ(source(OPT_ID_COMPRESSION), OPT_SRC_FILE | OPT_SRC_SERVER_FORCED);
  int forced = 0;
  EXPECT_EQ(optIsServerForced(opt, OPT_ID_COMPRESSION, &forced), RC_OK);
  EXPECT_EQ(forced, 1);
  // The standing record source (128) records as File.
  EXPECT_EQ(set("TCPPORT", "1600", OPT_SRC_STANDING), RC_OK);
  EXPECT_EQ(source(OPT_ID_TCPPORT), OPT_SRC_FILE);
  for (uint8_t b : {OPT_SRC_SERVER, OPT_SRC_APPL, OPT_SRC_EDITOR,
                    OPT_SRC_UPD_USR, OPT_SRC_UPD_SYS})
    EXPECT_EQ(set("SSL", "YES", b), RC_OK);
  EXPECT_EQ(source(OPT_ID_SSL), 2 | 8 | 16 | 32 | 64);
  // A refused value, a check-only set and an ignored option record nothing.
  EXPECT_EQ(set("TCPPORT", "0", OPT_SRC_APPL), RC_OPT_INVALID);
  EXPECT_EQ(set("TCPPORT", "1700", OPT_SRC_EDITOR, 0), RC_OK);
  EXPECT_EQ(set("TCPSENDDELAY", "5", OPT_SRC_APPL), RC_OK);
  EXPECT_EQ(source(OPT_ID_TCPPORT), OPT_SRC_FILE);
  EXPECT_EQ(value<int32_t>(OPT_ID_TCPPORT), 1600);
}

TEST_F(OptSet, NamesRefusedBeforeDispatch) {
  EXPECT_EQ(set("", "1"), RC_OPT_INVALID);
  EXPECT_EQ(set("TCPPORTS", "1"), RC_OPT_INVALID);
  EXPECT_EQ(set("tcpport", "1600"), RC_OPT_INVALID);  // callers upper-case
  EXPECT_EQ(set("PRESERVEPATH", ""), RC_OPT_INVALID);  // operand
  EXPECT_EQ(optSetOptionByName(opt, "1", nullptr, 0, 1, 1), RC_OPT_INVALID);
}

TEST_F(OptSet, StatementsSkippedWhenFixedByTheProgram) {
  optSetCurrentSource(opt, OPT_CUR_ALL_SOURCES);
  optSetServerNameFixed(opt);
  EXPECT_EQ(set("SERVERNAME", "OTHER"), RC_OK);
  EXPECT_EQ(text(OPT_ID_SERVERNAME), "QELSERV");
  EXPECT_EQ(set("OPTFILE", "a.opt"), RC_OK);
  EXPECT_EQ(set("OPTFILE", "b.opt"), RC_OK);  // once OPTFILE holds a value
  EXPECT_EQ(text(OPT_ID_OPTFILE), "a.opt");
  EXPECT_EQ(set("PASSWORDDIR", "c:\\x"), RC_OK);  // always skipped
  EXPECT_EQ(text(OPT_ID_PASSWORDDIR), "");
  EXPECT_EQ(source(OPT_ID_PASSWORDDIR), 0);
}

// For the command-line client a COMPRESSION line of the options file only
// checks when the program has already set COMPRESSION.
TEST_F(OptSet, ProgramCompressionWinsOverTheFile) {
  EXPECT_EQ(optSetOptionAllSources(opt, "YES", "COMPRESSION", 0, 1,
                                   OPT_SRC_APPL),
            RC_OK);
  EXPECT_EQ(set("COMPRESSION", "NO", OPT_SRC_FILE), RC_OK);
  EXPECT_EQ(value<int32_t>(OPT_ID_COMPRESSION), 1);
  EXPECT_EQ(set("COMPRESSION", "MAYBE", OPT_SRC_FILE), RC_OPT_INVALID);
  EXPECT_EQ(source(OPT_ID_COMPRESSION), OPT_SRC_APPL);
  // Another client type takes the file's value.
  init(ctGUIBackup);
  optSetOptionAllSources(opt, "YES", "COMPRESSION", 0, 1, OPT_SRC_APPL);
  EXPECT_EQ(set("COMPRESSION", "NO", OPT_SRC_FILE), RC_OK);
  EXPECT_EQ(value<int32_t>(OPT_ID_COMPRESSION), 0);
}

TEST_F(OptSet, VirtualNodeNameForcesPromptedPasswords) {
  opt->virtualNodeName = 1;
  EXPECT_EQ(set("PASSWORDACCESS", "GENERATE"), RC_OK);
  EXPECT_EQ(value<int32_t>(OPT_ID_PASSWORDACCESS), 0);
  EXPECT_EQ(set("ENCRYPTKEY", "SAVE"), RC_OK);
  EXPECT_EQ(value<int32_t>(OPT_ID_ENCRYPTKEY), 0);
  EXPECT_EQ(set("ENCRYPTKEY", "GENERATE"), RC_OK);
  EXPECT_EQ(value<int32_t>(OPT_ID_ENCRYPTKEY), 2);
}

TEST_F(OptSet, LogNameSetsRaiseTheirFlags) {
  EXPECT_EQ(set("AUDITLOGNAME", "c:\\a.log"), RC_OK);
  EXPECT_EQ(set("SCHEDLOGNAME", "c:\\s.log"), RC_OK);
  EXPECT_EQ(opt->auditLogNameSet, 1);
  EXPECT_EQ(opt->schedLogNameSet, 1);
  EXPECT_EQ(opt->errorLogNameSet, 0);
}

// The entry points put the current source (and for option strings the
// client class) back afterwards, also when the set fails.
TEST_F(OptSet, EntryPointsRestoreSourceAndClass) {
  optSetCurrentSource(opt, OPT_CUR_SYSTEM_FILE);
  EXPECT_EQ(optProcessOptionString(opt, "HTTPPORT 1600", 1, OPT_SRC_APPL),
            RC_OK);  // 0x384 excludes ctCLBackup, all classes here
  EXPECT_EQ(value<int32_t>(OPT_ID_HTTPPORT), 1600);
  EXPECT_EQ(opt->currentSource, uint32_t(OPT_CUR_SYSTEM_FILE));
  EXPECT_EQ(opt->clientClass, 0x1u);
  EXPECT_EQ(optProcessOptionString(opt, "TCPPORT 0", 1, OPT_SRC_APPL),
            RC_OPT_INVALID);
  EXPECT_EQ(opt->currentSource, uint32_t(OPT_CUR_SYSTEM_FILE));
  EXPECT_EQ(opt->clientClass, 0x1u);

  // optSetOptionAllSources keeps the class: HTTPPORT is ignored.
  EXPECT_EQ(optSetOptionAllSources(opt, "1700", "HTTPPORT", 0, 1, 8), RC_OK);
  EXPECT_EQ(value<int32_t>(OPT_ID_HTTPPORT), 1600);
  EXPECT_EQ(optSetOptionAllSources(opt, "MC", "ARCHMC", 0, 1, 8), RC_OK);
  EXPECT_EQ(text(OPT_ID_ARCHMC), "MC");
  EXPECT_EQ(opt->currentSource, uint32_t(OPT_CUR_SYSTEM_FILE));

  EXPECT_EQ(optProcessOptionStringW(opt, u"TCPPORT 1601", 1, OPT_SRC_APPL),
            RC_OK);
  EXPECT_EQ(value<int32_t>(OPT_ID_TCPPORT), 1601);
  EXPECT_EQ(optProcessOptionText(opt, "   ", 1, 1), RC_OPT_INVALID);
  EXPECT_EQ(optProcessOptionText(opt, nullptr, 1, 1), RC_INVALID_PARM);
  std::string longName(OPT_MAX_NAME_CHARS + 1, 'A');
  EXPECT_EQ(optProcessOptionText(opt, longName.c_str(), 1, 1), RC_OPT_INVALID);
}

// Handlers not yet in this build answer RC_NOT_BUILT, never success.
TEST_F(OptSet, DedicatedHandlerRecordsItsSource) {
  EXPECT_EQ(set("NODENAME", "node1"), RC_OK);
  EXPECT_EQ(text(OPT_ID_NODENAME), "NODE1");
  EXPECT_EQ(source(OPT_ID_NODENAME), OPT_SRC_FILE);
}

}  // namespace
