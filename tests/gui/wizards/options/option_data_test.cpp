// The wizard option data: the record derived from an option block, its
// masks (source, where it may be written, server-forced and unwritable
// files), and the copies the holder hands out.
#include "gui/wizards/options/option_common.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/nls/natfmt.h"
#include "options/opt_file.h"
#include "options/opt_set.h"
#include "support/faulty_file_system.h"
#include "support/trace_file.h"
#include "wiz_fixture.h"

namespace {

using wiztest::WizFixture;

// Derives commonGuiData records from an option block and checks their values, their mask bytes and
// the independence of the copies. The fixture points opt at a user options file and makes a new
// error object for each test. Most tests write qel.opt, and some qel.sys, then build an
// optionCommonClass over opt, with 0 for the user file alone or 1 for system-file mode, and call
// getCommonGuiData. The table test calls deriveGuiData on the block directly and needs no files.
// The national formats are not part of the fixture, so TearDown resets them for the next test.
class OptionDataTest : public WizFixture {
 protected:
  void SetUp() override {
    WizFixture::SetUp();
    std::u16string name = userName();
    optStoreFixed(opt->optionsFilePath, OPT_PATH_CHARS, name.c_str());
    err = new_OptErrObj();
  }
  void TearDown() override {
    delete_OptErrObj(err);
    nlsResetFormats();
    WizFixture::TearDown();
  }
  optErrObj* err = nullptr;
};

// One row of the table test: setUp changes a block that holds the defaults, and check looks at the
// record derived from it.
struct DeriveCase {
  const char* name;
  std::function<void(optStruct*)> setUp;
  std::function<void(const commonGuiData&)> check;
};

// Sends a statement through the option parser as if it came from a file. A failed ASSERT leaves
// only this helper, so the case that called it goes on.
void set(optStruct* b, const char* statement) {
  ASSERT_EQ(optProcessOptionString(b, statement, 1, OPT_SRC_FILE), 0) << statement;
}

TEST_F(OptionDataTest, DerivedValues) {
  // Some cases write into the block directly and others go through the parser. For the date and
  // number formats the record holds one less than the format number: national date format 4 gives
  // 3, DATEFORMAT 5 gives 4, and national number format 3 gives 2.
  const DeriveCase cases[] = {
      {"bytes per transaction in kilobytes, truncated",
       [](optStruct* b) { b->v.txnbytelimit = 2048000; },
       [](const commonGuiData& r) { EXPECT_EQ(r.kBytesPerTrans.value, 2000); }},
      {"buffer sizes in kilobytes, rounded up",
       [](optStruct* b) {
         // 32769 is 32 kilobytes and one byte, so it becomes 33, while 65536 divides evenly and
         // stays 64.
         b->v.tcpbuffsize = 32769;
         b->v.tcpwindowsize = 65536;
       },
       [](const commonGuiData& r) {
         EXPECT_EQ(r.bufferSize.value, 33);
         EXPECT_EQ(r.windowSize.value, 64);
       }},
      {"the national date format when DATEFORMAT is not set",
       [](optStruct*) { nlsSetDateFormat(4); },
       [](const commonGuiData& r) { EXPECT_EQ(r.dateFormat.value, 3); }},
      {"the national separators when NUMBERFORMAT is not set",
       [](optStruct*) { nlsSetNumberFormat(3); },
       [](const commonGuiData& r) { EXPECT_EQ(r.numberFormat.value, 2); }},
      {"DATEFORMAT given", [](optStruct* b) { set(b, "DATEFORMAT 5"); },
       [](const commonGuiData& r) { EXPECT_EQ(r.dateFormat.value, 4); }},
      {"REPLACE ALL", [](optStruct* b) { set(b, "REPLACE ALL"); },
       [](const commonGuiData& r) {
         // One option fills two fields: ALL selects radio 2 and includes read-only files, while NO
         // selects radio 1 and leaves them out.
         EXPECT_EQ(r.replaceRadio.value, 2);
         EXPECT_EQ(r.replaceReadOnlyFiles.value, 1);
       }},
      {"REPLACE NO", [](optStruct* b) { set(b, "REPLACE NO"); },
       [](const commonGuiData& r) {
         EXPECT_EQ(r.replaceRadio.value, 1);
         EXPECT_EQ(r.replaceReadOnlyFiles.value, 0);
       }},
      {"no pruning and no wrap",
       [](optStruct* b) {
         set(b, "ERRORLOGRETENTION N");
         set(b, "ERRORLOGMAX 0");
       },
       [](const commonGuiData& r) {
         // Retention N clears the pruned flag and a maximum of 0 clears the wrap flag; the numbers
         // beside them are then 0 as well.
         EXPECT_EQ(r.errorLog.pruned, 0);
         EXPECT_EQ(r.errorLog.retentionDays.value, 0);
         EXPECT_EQ(r.errorLog.enableWrap, 0);
         EXPECT_EQ(r.errorLog.maxSize.value, 0);
       }},
      {"pruned and saved, wrapping at 10 megabytes",
       [](optStruct* b) {
         set(b, "SCHEDLOGRETENTION 7 S");
         set(b, "SCHEDLOGMAX 10");
       },
       [](const commonGuiData& r) {
         // The statement's two parts land in separate fields: 7 becomes the days and S sets save.
         EXPECT_EQ(r.schedLog.pruned, 1);
         EXPECT_EQ(r.schedLog.retentionDays.value, 7);
         EXPECT_EQ(r.schedLog.save, 1);
         EXPECT_EQ(r.schedLog.enableWrap, 1);
         EXPECT_EQ(r.schedLog.maxSize.value, 10);
       }},
      {"no client address is localhost", [](optStruct*) {},
       [](const commonGuiData& r) { EXPECT_EQ(r.tcpClientAddress.value, u"localhost"); }},
      {"a method code of no row", [](optStruct* b) { b->v.commmethod = 99; },
       [](const commonGuiData& r) { EXPECT_EQ(r.protocol.value, 0); }},
      {"V6TCPIP", [](optStruct* b) { set(b, "COMMMETHOD V6TCPIP"); },
       [](const commonGuiData& r) { EXPECT_EQ(r.protocol.value, 1); }},
      {"the command form given last",
       [](optStruct* b) {
         set(b, "POSTSCHEDULECMD \"a.sh\"");
         set(b, "POSTNSCHEDULECMD \"b.sh\"");
       },
       [](const commonGuiData& r) {
         // Both statements fill the same command field, so the later text replaces the earlier
         // one, and postWait 0 records that the form with the N was the last.
         EXPECT_EQ(r.postWait, 0);
         EXPECT_EQ(r.postScheduleCmd.value, u"b.sh");
       }},
      {"providers in the two codings", [](optStruct* b) { set(b, "SNAPSHOTPROVIDERFS VSS"); },
       [](const commonGuiData& r) {
         // The same provider has a different number in each coding, 3 in one field and 2 in the
         // other, so the two fields cannot be exchanged.
         EXPECT_EQ(r.snapProviderFs.value, 3);
         EXPECT_EQ(r.snapProviderFsValue.value, 2);
       }},
      {"both managed services",
       [](optStruct* b) { set(b, "MANAGEDSERVICES WEBCLIENT SCHEDULE"); },
       [](const commonGuiData& r) { EXPECT_EQ(r.cadMode.value, 3); }},
      {"ACCESS is revoke 1", [](optStruct* b) { set(b, "REVOKEREMOTEACCESS ACCESS"); },
       [](const commonGuiData& r) { EXPECT_EQ(r.revokeRemoteAccess.value, 1); }},
      {"NONE is revoke 0", [](optStruct* b) { set(b, "REVOKEREMOTEACCESS NONE"); },
       [](const commonGuiData& r) { EXPECT_EQ(r.revokeRemoteAccess.value, 0); }},
      {"trace on needs the file and the flags",
       [](optStruct* b) { optStoreFixedMb(b->v.tracefile, 1025, "/tmp/t.out", 1024); },
       [](const commonGuiData& r) { EXPECT_EQ(r.traceEnabled, 0); }},
  };
  optionCommonClass holder(0, opt, 0);
  for (const DeriveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one block and the national formats, so both go back to their defaults before
    // setUp. Otherwise date format 4 from one case would still be in force in the next.
    nlsResetFormats();
    optSetDefaults(opt);
    c.setUp(opt);
    commonGuiData r;
    // Stops the test before check reads a record that was not filled.
    ASSERT_EQ(holder.deriveGuiData(opt, &r), 1);
    EXPECT_EQ(r.masksValid, 1);
    c.check(r);
  }
  EXPECT_EQ(holder.deriveGuiData(nullptr, nullptr), 0);
}

// Every mask byte of a record, with its option.
std::vector<std::pair<int, uint8_t>> masksOf(commonGuiData& r) {
  std::vector<std::pair<int, uint8_t>> out;
  // The visitor passes each mask by reference, which is why the record is not const although this
  // only copies. The id is kept so that a failure can name its option.
  wizForEachMask(r, [&](uint8_t& m, int id) { out.emplace_back(id, m); });
  return out;
}

TEST_F(OptionDataTest, MasksSayWhereEachOptionMayBeWritten) {
  dir.write("qel.opt", "TCPPORT 1600\nCOMPRESSALWAYS NO\n");
  dir.write("qel.sys", "SERVERNAME QELSERV\n");
  optionCommonClass users(0, opt, 0);
  auto r = users.getCommonGuiData(err);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->tcpPort.value, 1600);
  // An option found in the file has its source bit as well as the update bit; httpPort, which the
  // file does not name, has the update bit alone.
  EXPECT_EQ(r->tcpPort.mask, OPT_SRC_EDITOR | SOURCE_UPDATE_USER);
  EXPECT_EQ(r->httpPort.mask, SOURCE_UPDATE_USER);

  // System-file mode: by the descriptor, the user file or the stanza.
  optionCommonClass both(1, opt, 0);
  auto s = both.getCommonGuiData(err);
  ASSERT_NE(s, nullptr);
  // 0x60 covers both update bits, so equality with one also says that the other is clear. The port
  // goes to the system file here although the user file gave its value.
  EXPECT_EQ(s->tcpPort.mask & 0x60, SOURCE_UPDATE_SYSTEM);
  EXPECT_EQ(s->continueCompress.mask & 0x60, SOURCE_UPDATE_USER);

  // Forced by the server: written nowhere, whatever the mode.
  for (optionCommonClass* h : {&users, &both}) {
    // The forced bit is added by hand to the scratch block's source record, and getBitMasks works
    // the masks out again from there, without another reading of the files.
    h->scratch()->sourceRecord[OPT_ID_TCPPORT] |= OPT_SRC_SERVER_FORCED;
    commonGuiData forced;
    ASSERT_EQ(h->getBitMasks(&forced), 1);
    EXPECT_EQ(forced.tcpPort.mask & 0x60, 0);
    // The forced bit itself stays in the mask, so the reason for the missing update bits can still
    // be seen.
    EXPECT_NE(forced.tcpPort.mask & OPT_SRC_SERVER_FORCED, 0);
  }
}

TEST_F(OptionDataTest, AFileThatCannotBeWrittenLeavesOnlySourceBits) {
  dir.write("qel.opt", "TCPPORT 1600\n");
  qeltest::FaultyFileSystem fs;
  // The file is written first and only then made read-only. It can still be read, so the value
  // 1600 arrives and only the update bits are lost.
  fs.readOnly("qel.opt");
  optionCommonClass holder(0, opt, 0);
  auto r = holder.getCommonGuiData(err);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->tcpPort.value, 1600);
  for (auto [id, mask] : masksOf(*r)) EXPECT_EQ(mask & 0x60, 0) << id;
  EXPECT_EQ(r->tcpPort.mask, OPT_SRC_EDITOR);
  // The baseline keeps its masks: it describes the file.
  EXPECT_EQ(holder.baseline().tcpPort.mask & 0x60, SOURCE_UPDATE_USER);
}

TEST_F(OptionDataTest, NoSystemFileTakesTheStanzaBitsAwayAndSays420) {
  dir.write("qel.opt", "TCPPORT 1600\n");
  wiztest::ScopedTrace scope;
  qeltest::TraceFile trace(dir);
  trace.open("CONFIG");
  optionCommonClass holder(1, opt, 0);
  // A system file the options module reads but that cannot be updated.
  dir.write("qel.sys", "SERVERNAME QELSERV\n");
  std::unique_ptr<commonGuiData> r;
  {
    // The read-only condition lasts only for this block, so it covers the one call and is gone
    // before the trace is read back.
    qeltest::FaultyFileSystem fs;
    fs.readOnly("qel.sys");
    r = holder.getCommonGuiData(err);
  }
  ASSERT_NE(r, nullptr);
  // Code 420 comes together with a record, so a nonzero rc alone does not mean that there is no
  // data.
  EXPECT_EQ(err->rc, 420);
  for (auto [id, mask] : masksOf(*r)) EXPECT_EQ(mask & SOURCE_UPDATE_SYSTEM, 0) << id;
  EXPECT_EQ(r->continueCompress.mask & SOURCE_UPDATE_USER, SOURCE_UPDATE_USER);
  EXPECT_NE(trace.text().find("TCPPORT                   Disabled - no sys opt file access\n"),
            std::string::npos);
}

// The copy a page changes shares nothing with the baseline or the scratch
// block: reading the files again (which frees the block's lists) leaves
// the copy whole, and a change to the copy leaves the baseline.
TEST_F(OptionDataTest, TheCopyIsAValue) {
  dir.write("qel.opt", "DOMAIN \"\\\\h\\a\" \"\\\\h\\b\"\nDIRMC mc1\nINCLUDE /x\n");
  optionCommonClass holder(0, opt, 0);
  auto r = holder.getCommonGuiData(err);
  ASSERT_NE(r, nullptr);
  // These sizes are asserted because the lines below dereference dirMC and count on two domains to
  // start with.
  ASSERT_EQ(r->domain.size(), 2u);
  ASSERT_TRUE(r->dirMC.has_value());
  ASSERT_EQ(r->inclExclInList.size(), 1u);
  // The second read happens while the first copy is still held, and the first copy is changed only
  // afterwards.
  auto again = holder.getCommonGuiData(err);
  ASSERT_NE(again, nullptr);
  r->domain.push_back(u"\\\\h\\c");
  *r->dirMC = u"MC2";
  EXPECT_EQ(holder.baseline().domain.size(), 2u);
  // The file's mc1 is held in upper case as MC1, and the baseline keeps it after the copy has
  // become MC2.
  EXPECT_EQ(*holder.baseline().dirMC, u"MC1");
  EXPECT_EQ(again->domain, holder.baseline().domain);
}

TEST_F(OptionDataTest, ARefusedFileGivesNoData) {
  // 99999 is above 65535, the highest TCP port, and this one bad value costs the caller the whole
  // record.
  dir.write("qel.opt", "TCPPORT 99999\n");
  optionCommonClass holder(0, opt, 0);
  EXPECT_EQ(holder.getCommonGuiData(err), nullptr);
  EXPECT_NE(err->rc, 0);
  // A null error object also gets a null answer, though the file is still the refused one at this
  // point.
  EXPECT_EQ(holder.getCommonGuiData(nullptr), nullptr);
}

}  // namespace
