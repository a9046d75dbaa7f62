// The wizard option writer: a record changed as a page would change it,
// written into options files whose exact bytes are checked; the failures
// that must leave the files as they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fileio/fs_space_fixture.h"
#include "gui/wizards/options/option_common.h"
#include "options/opt_file.h"
#include "support/faulty_file_system.h"
#include "wiz_fixture.h"

namespace {

using wiztest::WizFixture;

// Reads options files into a record, changes fields as a page would, writes the record back and
// compares the bytes. getCommonGuiData fills the record and sets the baseline that
// setCommonGuiData compares against, so a test must read before it writes and keep using the same
// optionCommonClass. Passwords go through fakeStore, which logs each call in gStored and answers
// gStoreRc; SetUp resets both. The domain tests at the end run on the file-space fixture's machine
// instead and set no such store.
struct StoredPassword {
  std::u16string host, user;
  std::string password;
  uint8_t kind;
};
std::vector<StoredPassword> gStored;
int gStoreRc = 0;

int fakeStore(Sess*, const qsChar* host, const qsChar* user, const char* password,
              uint8_t kind) {
  // The call is recorded before the answer, so a refused password shows in gStored as well. The
  // texts are copied into strings, which needs non-null arguments.
  gStored.push_back({host, user, password, kind});
  return gStoreRc;
}

class OptionWriterTest : public WizFixture {
 protected:
  void SetUp() override {
    WizFixture::SetUp();
    std::u16string name = userName();
    // WizFixture::SetUp has to come first because it creates opt; this path makes the writer use
    // the same qel.opt that user() reads.
    optStoreFixed(opt->optionsFilePath, OPT_PATH_CHARS, name.c_str());
    err = new_OptErrObj();
    gStored.clear();
    gStoreRc = 0;
  }
  void TearDown() override {
    delete_OptErrObj(err);
    WizFixture::TearDown();
  }
  std::unique_ptr<optionCommonClass> holder(int systemMode = 0, int keep = 0) {
    auto h = std::make_unique<optionCommonClass>(systemMode, opt, keep);
    // Replacing the store before any write keeps the tests' passwords out of the real one.
    h->setPasswordStore(fakeStore);
    return h;
  }
  optErrObj* err = nullptr;
};

struct WriteCase {
  const char* name;
  std::string before;
  std::function<void(commonGuiData&)> change;
  std::string after;
};

TEST_F(OptionWriterTest, ChangedRecordsGiveTheseFiles) {
  // A line replaced in place keeps its indentation, while new statements go to the end. Options
  // with several lines or two forms lose their old lines first: USERS old goes before alice and
  // bob are appended, and the double blank between them makes no empty entry.
  const WriteCase cases[] = {
      {"node name, bare", "NODENAME old\n", [](commonGuiData& r) { r.nodeName.value = u"NEW1"; },
       "NODENAME NEW1\n"},
      {"a staging directory with a blank, quoted", "NODENAME n\n",
       [](commonGuiData& r) { r.stagingDirectory.value = u"/tmp/a b"; },
       "NODENAME n\nSTAGINGDIRECTORY \"/tmp/a b\"\n"},
      {"both managed services where the option stands",
       "NODENAME n\n   managedservices schedule\n",
       [](commonGuiData& r) { r.cadMode.value = 3; },
       "NODENAME n\n   MANAGEDSERVICES WEBCLIENT SCHEDULE\n"},
      {"no managed service removes the option", "MANAGEDSERVICES SCHEDULE\nNODENAME n\n",
       [](commonGuiData& r) { r.cadMode.value = 0; }, "NODENAME n\n"},
      {"QUIET after every VERBOSE line went", "VERBOSE\nNODENAME n\nverbose\n",
       [](commonGuiData& r) { r.displayOnScreen.value = 0; }, "NODENAME n\nQUIET\n"},
      {"an emptied post command removes both forms",
       "POSTSCHEDULECMD \"a.sh\"\nPOSTNSCHEDULECMD \"b.sh\"\nNODENAME n\n",
       [](commonGuiData& r) { r.postScheduleCmd.value.clear(); }, "NODENAME n\n"},
      {"a command under the form chosen", "PRESCHEDULECMD \"a.sh\"\nNODENAME n\n",
       [](commonGuiData& r) {
         r.preScheduleCmd.value = u"c.sh x";
         r.preWait = 0;
       },
       "NODENAME n\nPRENSCHEDULECMD \"c.sh x\"\n"},
      {"two users, one line each", "USERS old\nNODENAME n\n",
       [](commonGuiData& r) { r.users = u"alice  bob"; }, "NODENAME n\nUSERS alice\nUSERS bob\n"},
      {"an idle wait and its minimum in their units", "NODENAME n\n",
       [](commonGuiData& r) {
         // The record holds milliseconds and the unit picks the spelling: 2000 with unit 4 gives
         // 2S, 500 with unit 5 gives 500MS.
         r.fsIdleWait.value = 2000;
         r.fsIdleWaitUnit = 4;
         r.fsIdleMinWait = 500;
         r.fsIdleMinWaitUnit = 5;
         r.fsIdleMinSet = 1;
       },
       "NODENAME n\nSNAPSHOTFSIDLEWAIT 2S,500MS\n"},
      {"a gap size in megabytes", "NODENAME n\n",
       [](commonGuiData& r) {
         // 2048 divided by 1024 gives the 2M written.
         r.imageGapSize.value = 2048;
         r.imageGapUnit = 2;
       },
       "NODENAME n\nIMAGEGAPSIZE 2M\n"},
      {"a retention kept and saved", "ERRORLOGRETENTION N\n",
       [](commonGuiData& r) {
         r.errorLog.pruned = 1;
         r.errorLog.retentionDays.value = 7;
         r.errorLog.save = 1;
       },
       "ERRORLOGRETENTION 7 S\n"},
      {"a server-forced option is not written", "NODENAME n\n",
       [](commonGuiData& r) {
         r.memoryEfficientRadio.value = 1;
         r.memoryEfficientRadio.mask = OPT_SRC_SERVER_FORCED;
       },
       "NODENAME n\n"},
      {"an include-exclude file set with the statements rewritten",
       "EXCLUDE /b\nINCLUDE /a\nNODENAME n\n",
       [](commonGuiData& r) {
         r.inclExcl.value = u"/tmp/ie.list";
         // The output list replaces the old include and exclude lines at the place of the first
         // one, so EXCLUDE /b, missing from the list, goes.
         r.inclExclOutList = {u"INCLUDE /a"};
       },
       "INCLUDE /a\nNODENAME n\nINCLEXCL /tmp/ie.list\n"},
      {"the node password is never written", "NODENAME n\n",
       [](commonGuiData& r) { r.password.value = u"secret"; }, "NODENAME n\n"},
      {"an equal record changes what is written on every call",
       "tcpclientaddress myhost   * mine\nERRORLOGMAX 0\nVMCPW ****\nNODENAME n\n",
       [](commonGuiData&) {}, "TCPCLIENTADDRESS MYHOST    * mine\nVMCPW ****\nNODENAME n\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("qel.opt", c.before);
    // Each case needs its own holder, since the holder keeps the baseline of the file it read.
    auto h = holder();
    auto r = h->getCommonGuiData(err);
    ASSERT_NE(r, nullptr);
    c.change(*r);
    EXPECT_EQ(h->setCommonGuiData(r.get()), 1);
    EXPECT_EQ(user(), c.after);
    // Written once, the same record writes nothing more.
    std::string once = user();
    EXPECT_EQ(h->setCommonGuiData(r.get()), 1);
    EXPECT_EQ(user(), once);
  }
  // Neither the node password nor a VMCPW line already holding the mark reached the store.
  EXPECT_TRUE(gStored.empty());
}

TEST_F(OptionWriterTest, TheVmHostPasswordGoesToTheStoreAndTheFileHoldsTheMark) {
  dir.write("qel.opt", "VMCHOST vc1\nVMCUSER admin\n");
  auto h = holder();
  auto r = h->getCommonGuiData(err);
  ASSERT_NE(r, nullptr);
  r->vmcPw.value = u"s3cret";
  ASSERT_EQ(h->setCommonGuiData(r.get()), 1);
  ASSERT_EQ(gStored.size(), 1u);
  // The store gets the host in capitals, though the file keeps vc1 as typed.
  EXPECT_EQ(gStored[0].host, u"VC1");
  EXPECT_EQ(gStored[0].user, u"admin");
  EXPECT_EQ(gStored[0].password, "s3cret");
  EXPECT_EQ(gStored[0].kind, 4);
  EXPECT_EQ(user(), "VMCHOST vc1\nVMCUSER admin\nVMCPW ****\n");
  // The mark replaces the plain password in the record too, which is why the second write below
  // stores nothing.
  EXPECT_EQ(r->vmcPw.value, u"****");
  // "****" is never stored, and stays in the file while unchanged.
  ASSERT_EQ(h->setCommonGuiData(r.get()), 1);
  EXPECT_EQ(gStored.size(), 1u);
  EXPECT_EQ(user(), "VMCHOST vc1\nVMCUSER admin\nVMCPW ****\n");

  // A password the store refuses is not written, and the rest goes on.
  gStoreRc = 137;
  r->vmcPw.value = u"other";
  r->nodeName.value = u"N2";
  // A store refusal does not fail the write: the call returns 1, the old mark stays and NODENAME
  // is still added.
  ASSERT_EQ(h->setCommonGuiData(r.get()), 1);
  EXPECT_EQ(user(), "VMCHOST vc1\nVMCUSER admin\nVMCPW ****\nNODENAME N2\n");
}

TEST_F(OptionWriterTest, AFailingStatementLeavesBothFiles) {
  const std::string userBytes = "NODENAME old\nCOMPRESSALWAYS NO\n";
  const std::string systemBytes = "SERVERNAME QELSERV\n   TCPPORT 1500\n";
  dir.write("qel.opt", userBytes);
  dir.write("qel.sys", systemBytes);
  auto h = holder(1);
  auto r = h->getCommonGuiData(err);
  ASSERT_NE(r, nullptr);
  r->continueCompress.value = 1;
  r->nodeName.value = u"NEW1";
  r->tcpPort.value = 99999;  // refused by the options module
  // The compression change alone would be valid, but it belongs to qel.opt and the port to
  // qel.sys; one refused statement must stop both files.
  EXPECT_EQ(h->setCommonGuiData(r.get()), 0);
  EXPECT_EQ(user(), userBytes);
  EXPECT_EQ(system(), systemBytes);
  // The baseline still describes the files, so the next try writes all.
  r->tcpPort.value = 1600;
  ASSERT_EQ(h->setCommonGuiData(r.get()), 1);
  EXPECT_EQ(user(), "NODENAME old\nCOMPRESSALWAYS YES\n");
  // In system mode the new NODENAME goes into the server stanza right below its SERVERNAME line,
  // and the old one in qel.opt stays.
  EXPECT_EQ(system(), "SERVERNAME QELSERV\nNODENAME NEW1\n   TCPPORT 1600\n");
}

TEST_F(OptionWriterTest, AFileThatBecameReadOnlyFailsTheWrite) {
  dir.write("qel.opt", "NODENAME old\n");
  auto h = holder();
  auto r = h->getCommonGuiData(err);
  ASSERT_NE(r, nullptr);
  r->nodeName.value = u"NEW1";
  // The fault starts after the read, so the write is what meets the read-only file.
  qeltest::FaultyFileSystem fs;
  fs.readOnly("qel.opt");
  EXPECT_EQ(h->setCommonGuiData(r.get()), 0);
  EXPECT_EQ(user(), "NODENAME old\n");
}

// The machine of the file-space fixture, its options files on C:.
class OptionWriterDomainTest : public qeltest::FsSpaceFixture {
 protected:
  void SetUp() override {
    FsSpaceFixture::SetUp();
    optStoreFixed(opt_->optionsFilePath, OPT_PATH_CHARS, u"C:\\qel.opt");
    optStoreFixed(opt_->optionsDir, OPT_PATH_CHARS, u"C:\\");
    err_ = new_OptErrObj();
  }
  void TearDown() override {
    delete_OptErrObj(err_);
    FsSpaceFixture::TearDown();
  }
  std::string file(const char* name) { return dir_.read(std::string("c/") + name); }
  optErrObj* err_ = nullptr;
};

TEST_F(OptionWriterDomainTest, AllLocalThenWhatNoFileSpaceCoversThenTheKeywords) {
  dir_.write("c/qel.opt", "DOMAIN \"\\\\fs1\\export\\sub\" -E:\nNODENAME n\n");
  optionCommonClass h(0, opt_.get(), 0);
  auto r = h.getCommonGuiData(err_);
  ASSERT_NE(r, nullptr);
  r->domainAllLocal = 1;
  r->domainNfs = 1;
  r->domainLoopback = 1;
  // The local drive entry is covered by ALL-LOCAL and gets no line of its own. The keywords follow
  // the named entries, ALL-LOFS before ALL-NFS, and the removal comes last.
  r->domain = {unc(u"\\c$"), u"\\\\fs1\\export\\sub", u"\\\\nobody\\share x"};
  ASSERT_EQ(r->domainRemoveList.size(), 1u);
  // Taken from the record, so the expected line follows whatever name the reading gave -E:.
  const std::string removed = host::toUtf8(r->domainRemoveList[0]);
  ASSERT_EQ(h.setCommonGuiData(r.get()), 1);
  EXPECT_EQ(file("qel.opt"),
            "NODENAME n\nDOMAIN ALL-LOCAL\nDOMAIN \"\\\\fs1\\export\\sub\"\n"
            "DOMAIN \"\\\\nobody\\share x\"\nDOMAIN ALL-LOFS\nDOMAIN ALL-NFS\n"
            "DOMAIN \"-" + removed + "\"\n");
  // The entry the file took out of the domain is still out.
  auto again = h.getCommonGuiData(err_);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->domainRemoveList, r->domainRemoveList);
}

TEST_F(OptionWriterDomainTest, FilesTheOptionsModuleRefusesOnReadingComeBack) {
  const std::string userBytes = "NODENAME n\n";
  const std::string systemBytes = "SERVERNAME QELSERV\nCOMPRESSION NO\n";
  dir_.write("c/qel.opt", userBytes);
  dir_.write("c/qel.sys", systemBytes);
  optionCommonClass h(1, opt_.get(), 1);
  auto r = h.getCommonGuiData(err_);
  ASSERT_NE(r, nullptr);
  r->compress.value = 1;
  // Appended statements are not checked first; this one does not read.
  r->domain = {u"bad\"name"};
  // The quote inside the name passes the append but fails when the written files are read again.
  // The call then returns 0 with both files holding their former bytes, so the valid compression
  // change is undone as well.
  EXPECT_EQ(h.setCommonGuiData(r.get()), 0);
  EXPECT_EQ(file("qel.opt"), userBytes);
  EXPECT_EQ(file("qel.sys"), systemBytes);
}

}  // namespace
