// The option data writer: a model change becomes exactly these bytes of the
// options file, what the client refuses goes back, and a write that dies
// leaves the old file.
#include "gui/prefs/data/gui_data_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/crypt/pswd_store.h"
#include "common/util/mem.h"
#include "gui/prefs/data/option_line_editor.h"
#include "gui/prefs/data/prefs_app_state.h"
#include "options/opt_file.h"
#include "prefs_fixture.h"
#include "session/core/sess.h"
#include "support/faulty_file_system.h"

namespace {

using prefstest::PrefsTest;
using qeltest::FsOp;

std::string text(const DString& s) { return s.narrowStr(); }

class WriterTest : public PrefsTest {
 protected:
  // Opens a writer on the live block (the block kept) and loads a model.
  void load(const std::string& fixture) {
    put(fixture);
    ASSERT_EQ(writer.open(0, live, 1), 1);
    ASSERT_EQ(writer.readGuiData(&model), 1) << writer.errors()->rc;
  }

  DGuiDataWriter writer;
  DGuiData model{nullptr};
};

// (fixture, change) -> the file. Every line the change does not name keeps
// its bytes.
TEST_F(WriterTest, AChangeBecomesExactlyTheseBytes) {
  struct Case {
    const char* what;
    std::string fixture;
    std::function<void(DGuiData&)> change;
    std::string want;
  } cases[] = {
      {"nothing changed", "* mine\r\nNODENAME me\r\ntcpp   1500  \r\n", [](DGuiData&) {},
       "* mine\r\nNODENAME me\r\ntcpp   1500  \r\n"},
      {"TCPPORT under two names becomes one line where the first stood",
       "* c\nTCPP 1000\nNODENAME n\ntcpport 2000\n", [](DGuiData& d) { d.TCPPORT = 1500; },
       "* c\nTCPPORT\t1500\nNODENAME n\n"},
      {"a new option goes at the end, with the file's line end", "NODENAME n\r\n* last",
       [](DGuiData& d) { d.TAPEPROMPT = 1; }, "NODENAME n\r\n* last\r\nTAPEPROMPT\tYES\r\n"},
      {"the error log pruned after 7 days, saved", "NODENAME n\n",
       [](DGuiData& d) {
         d.errorLog.pruneOn = 1;
         d.errorLog.retentionDays = 7;
         d.errorLog.savePruned = 1;
       },
       "NODENAME n\nERRORLOGRETENTION\t7 S\n"},
      {"the error log no longer pruned", "ERRORLOGR 7 d\nNODENAME n\n",
       [](DGuiData& d) { d.errorLog.pruneOn = 0; }, "ERRORLOGRETENTION\tN\nNODENAME n\n"},
      {"the error log wraps at 20 MB", "NODENAME n\n",
       [](DGuiData& d) {
         d.errorLog.wrapOn = 1;
         d.errorLog.maxSize = 20ul;
       },
       "NODENAME n\nERRORLOGMAX\t20\n"},
      {"the idle wait in seconds and its minimum in milliseconds", "NODENAME n\n",
       [](DGuiData& d) {
         d.SNAPSHOTFSIDLEWAIT_WAIT = 2000ul;
         d.idleWaitUnit = 4;
         d.SNAPSHOTFSIDLEWAIT_MIN = 500ul;
         d.idleWaitMinUnit = 5;
         d.idleWaitMinSet = 1;
       },
       "NODENAME n\nSNAPSHOTFSIDLEWAIT\t2S,500MS\n"},
      {"only the scheduler is managed", "NODENAME n\nMANAGEDSERVICES webclient\n",
       [](DGuiData& d) {
         d.MANAGEDSERVICES_WEBCLIENT = 0;
         d.MANAGEDSERVICES_SCHEDULE = 1;
       },
       "NODENAME n\nMANAGEDSERVICES\t SCHEDULE\n"},
      {"quiet in place of verbose", "VERBOSE\nNODENAME n\n", [](DGuiData& d) { d.VERBOSE = 0; },
       "NODENAME n\nQUIET\t\n"},
      {"verbose in place of quiet", "quiet\nNODENAME n\n", [](DGuiData& d) { d.VERBOSE = 1; },
       "NODENAME n\nVERBOSE\t\n"},
      {"an empty node name removes its lines", "NODENAME n\nTCPPORT 1500\n",
       [](DGuiData& d) { d.NODENAME = u""; }, "TCPPORT 1500\n"},
      {"the NT permissions switch goes to both options", "NODENAME n\n",
       [](DGuiData& d) { d.SKIPNTPERMISSIONS = 1; },
       "NODENAME n\nSKIPNTSECURITYCRC\tYES\nSKIPNTPERMISSIONS\tYES\n"},
      {"the rename rule as its word", "NODENAME n\nAUTOFSRENAME prompt\n",
       [](DGuiData& d) { d.AUTOFSRENAME = GUI_RENAME_YES; }, "NODENAME n\nAUTOFSRENAME\tYES\n"},
      {"the server name upper-cased", "NODENAME n\nservername one\n",
       [](DGuiData& d) { d.currentServer = u"two"; }, "NODENAME n\nSERVERNAME\tTWO\n"},
      {"REPLACE ALL", "NODENAME n\n",
       [](DGuiData& d) {
         d.REPLACE = GUI_REPLACE_YES;
         d.replaceAll = 1;
       },
       "NODENAME n\nREPLACE\tALL\n"},
      {"a switch off", "NODENAME n\nTCPNODELAY yes\n", [](DGuiData& d) { d.TCPNODELAY = 0; },
       "NODENAME n\nTCPNODELAY\tNO\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.fixture);
    DGuiDataWriter w;
    ASSERT_EQ(w.open(0, live, 1), 1);
    DGuiData d(nullptr);
    ASSERT_EQ(w.readGuiData(&d), 1) << w.errors()->rc;
    c.change(d);
    EXPECT_EQ(w.write(&d), 1);
    EXPECT_EQ(bytes(), c.want);
  }
}

TEST_F(WriterTest, AnUnchangedModelIsNoChange) {
  load("NODENAME n\nTCPPORT 1500\n");
  ASSERT_EQ(writer.write(&model), 1);
  EXPECT_EQ(writer.changed(), 0);
  model.TCPPORT = 1600;
  ASSERT_EQ(writer.write(&model), 1);
  EXPECT_EQ(writer.changed(), 1);
  // A second write works on the file as the first left it.
  model.TCPNODELAY = 0;
  ASSERT_EQ(writer.write(&model), 1);
  EXPECT_EQ(bytes(), "NODENAME n\nTCPPORT\t1600\nTCPNODELAY\tNO\n");
}

// The statements go back in file order at the end of the file, INCLEXCL
// lines among them; other lines keep their places.
TEST_F(WriterTest, StatementsGoBackInFileOrder) {
  put("EXCLUDE /tmp/one\n", "ie.list");
  load("INCLUDE /a/*\nNODENAME n\nEXCLUDE /b/*\nINCLEXCL " + path("ie.list") + "\nTCPPORT 1500\n");
  auto& items = model.includeExcludeList.items();
  ASSERT_EQ(items.size(), 3u);
  // The newest statement (first in the list) is the INCLEXCL line; the
  // user drops the exclude of /b.
  auto second = std::next(items.begin());
  items.remove(second);
  ASSERT_EQ(writer.write(&model), 1);
  EXPECT_EQ(bytes(), "NODENAME n\nTCPPORT 1500\nINCLUDE \"/a/*\" \nINCLEXCL \"" + path("ie.list") + "\"\n");
}

// The VM host password goes to the password store; the file holds only
// "****" once it is stored, nothing when it could not be.
TEST_F(WriterTest, TheVmHostPasswordNeverReachesTheFile) {
  struct Store {
    int rc = 0;
    std::vector<std::string> calls;
    static int store(void* self, const DString& host, const DString& user, const std::string& pw) {
      auto* s = static_cast<Store*>(self);
      s->calls.push_back(text(host) + "|" + text(user) + "|" + pw);
      return s->rc;
    }
  } store;
  load("NODENAME n\nVMCHOST vc.example\nVMCUSER admin\n");
  writer.setVmPasswordStore(&Store::store, &store);
  model.VMCPW = u"s3cret";
  ASSERT_EQ(writer.write(&model), 1);
  EXPECT_EQ(store.calls, (std::vector<std::string>{"VC.EXAMPLE|admin|s3cret"}));
  EXPECT_EQ(bytes(), "NODENAME n\nVMCHOST vc.example\nVMCUSER admin\nVMCPW\t****\n");

  // The placeholder unchanged is no change; cleared, the line goes.
  DGuiData again(nullptr);
  ASSERT_EQ(writer.readGuiData(&again), 1);
  EXPECT_EQ(text(again.VMCPW.text()), "****");
  again.VMCPW = u"";
  ASSERT_EQ(writer.write(&again), 1);
  EXPECT_EQ(bytes(), "NODENAME n\nVMCHOST vc.example\nVMCUSER admin\n");

  store.rc = 131;
  again.VMCPW = u"other";
  ASSERT_EQ(writer.write(&again), 1);
  EXPECT_EQ(bytes(), "NODENAME n\nVMCHOST vc.example\nVMCUSER admin\n");
}

// Through the application's session the password lands in the client's
// password store, where the client's VM backup finds it.
TEST_F(WriterTest, TheVmHostPasswordIsStoredForTheSession) {
  struct App : DPrefsAppState {
    Sess* sess = nullptr;
    Sess* getSession() override { return sess; }
    void setSession(Sess* s) override { sess = s; }
    void setNodeOwner(const qsChar*, const qsChar*) override {}
    void adoptOptions(optStruct*) override {}
  } app;
  live->v.passwordaccess = 1;
  app.sess = new_Session(live, 0);
  ASSERT_NE(app.sess, nullptr);
  load("NODENAME n\nVMCHOST vc.example\nVMCUSER admin\n");
  writer.setAppState(&app);
  model.VMCPW = u"s3cret";
  ASSERT_EQ(writer.write(&model), 1);
  EXPECT_EQ(bytes(), "NODENAME n\nVMCHOST vc.example\nVMCUSER admin\nVMCPW\t****\n");
  char pw[65] = {};
  qsChar user[65] = {};
  EXPECT_EQ(pswdFGetOtherPswd(app.sess, u"VC.EXAMPLE", user, pw, 4), 0);
  EXPECT_STREQ(pw, "s3cret");
  EXPECT_EQ(std::u16string(user), u"admin");
  sessRelease(&app.sess);
}

// A new session on the options written, made before the old one goes; the
// block it lives on goes to the application with it.
TEST_F(WriterTest, ARestartedSessionLivesOnTheBlockTheApplicationKeeps) {
  struct App : DPrefsAppState {
    Sess* sess = nullptr;
    optStruct* adopted = nullptr;
    int nodeOwnerCalls = 0;
    Sess* getSession() override { return sess; }
    void setSession(Sess* s) override { sess = s; }
    void setNodeOwner(const qsChar*, const qsChar*) override { ++nodeOwnerCalls; }
    void adoptOptions(optStruct* block) override { adopted = block; }
  } app;
  app.sess = new_Session(live, 0);
  Sess* old = app.sess;
  load("NODENAME n\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT 1\nCOMMRESTARTDURATION 0\n");
  writer.setAppState(&app);
  EXPECT_NE(writer.restartSession(), 0) << "no server listens";
  ASSERT_NE(app.sess, nullptr);
  EXPECT_NE(app.sess, old);
  ASSERT_NE(app.adopted, nullptr);
  EXPECT_EQ(app.sess->options, app.adopted);
  EXPECT_EQ(app.nodeOwnerCalls, 0);
  // The writer goes on with a block of its own.
  model.TCPNODELAY = 0;
  EXPECT_EQ(writer.write(&model), 1);
  sessRelease(&app.sess);
  optDeleteOptions(app.adopted);
  MEM_FREE(app.adopted);
}

TEST_F(WriterTest, TheNodePasswordIsNotWritten) {
  load("NODENAME n\n");
  model.PASSWORD = u"secret";
  ASSERT_EQ(writer.write(&model), 1);
  EXPECT_EQ(bytes(), "NODENAME n\n");
}

// A TRACEFLAGS the client refuses goes back to its old line; the other
// changes of the same write stay.
TEST_F(WriterTest, ARefusedTraceFlagsComesBack) {
  load("NODENAME n\nTRACEFLAGS config\nTCPPORT 1500\n");
  model.TRACEFLAGS = u"no_such_flag";
  model.TCPNODELAY = 0;
  EXPECT_EQ(writer.write(&model), 0);
  EXPECT_EQ(bytes(), "NODENAME n\nTRACEFLAGS\tconfig\nTCPPORT 1500\nTCPNODELAY\tNO\n");
  EXPECT_EQ(writer.errors()->rc, 0);
}

// What the client refuses and nothing puts back: the file comes back whole.
TEST_F(WriterTest, AFileStillRefusedComesBackWhole) {
  const std::string fixture = "* mine\nNODENAME n\nMANAGEDSERVICES schedule\n";
  load(fixture);
  model.MANAGEDSERVICES_SCHEDULE = 0;  // an empty MANAGEDSERVICES
  model.TCPPORT = 1600;
  EXPECT_EQ(writer.write(&model), 0);
  EXPECT_EQ(bytes(), fixture);
}

// A file that cannot be replaced is reported, never taken for written.
TEST_F(WriterTest, AFileThatCannotBeWrittenFailsTheWrite) {
  const std::string fixture = "NODENAME n\n";
  load(fixture);
  model.TCPPORT = 1600;
  {
    qeltest::FaultyFileSystem faulty;
    faulty.failFrom(FsOp::kRename, 1);
    EXPECT_EQ(writer.write(&model), 0);
  }
  EXPECT_EQ(bytes(), fixture);
  EXPECT_EQ(writer.changed(), 0) << "a change the file does not hold is no change written";
  {
    qeltest::FaultyFileSystem faulty;
    faulty.fullDiskAfter(3);
    EXPECT_EQ(writer.write(&model), 0);
  }
  EXPECT_EQ(bytes(), fixture);
}

TEST_F(WriterTest, ACrashDuringTheWriteLeavesTheOldFileOrTheNew) {
  const std::string before = "NODENAME n\n";
  const std::string after = "NODENAME n\nTCPPORT\t1600\n";
  for (FsOp op : {FsOp::kWrite, FsOp::kSync, FsOp::kRename}) {
    put(before);
    DGuiDataWriter w;
    ASSERT_EQ(w.open(0, live, 1), 1);
    DGuiData d(nullptr);
    ASSERT_EQ(w.readGuiData(&d), 1);
    d.TCPPORT = 1600;
    {
      qeltest::FaultyFileSystem faulty;
      faulty.crashAt(op, 1);
      w.write(&d);
    }
    const std::string now = bytes();
    EXPECT_TRUE(now == before || now == after) << static_cast<int>(op) << ": " << now;
  }
}

// A new server stanza in a system options file, and the lines that go to
// the stanza from then on.
TEST_F(WriterTest, ANewServerGetsAStanza) {
  put("NODENAME n\n", "qel.opt");
  put("SERVERNAME one\n   TCPSERVERADDRESS one.example\n", "qel.sys");
  DOptionFile user(DString(path("qel.opt").c_str()));
  DSystemFile sys(DString(path("qel.sys").c_str()));
  ASSERT_EQ(user.read(), 1);
  ASSERT_EQ(sys.read(), 1);
  DGuiData old(live), now(live);
  old.NODENAME = u"n";
  now.NODENAME = u"n";
  old.currentServer = u"one";
  now.currentServer = u"two";
  now.TCPPORT = 1600;  // state 0x50: the server stanza
  DOptionLineEditor ed(live, &user, &sys);
  EXPECT_EQ(guiWriteOptionRows(now, old, ed, &user, &sys, nullptr, nullptr), 1);
  EXPECT_EQ(user.render(), "NODENAME n\nSERVERNAME\tTWO\n");
  EXPECT_EQ(sys.render(),
            "SERVERNAME one\n   TCPSERVERADDRESS one.example\nSERVERNAME\tTWO\n"
            "   TCPSERVERADDRESS\t127.0.0.1\n   TCPPORT\t1600");
}

// The domain list written twice (Apply, then OK) keeps one ALL-LOCAL, and
// an excluded domain stays excluded.
TEST_F(WriterTest, TheDomainListKeepsItsKeywordsAndExclusionsOnce) {
  DOptionFile user(DString(path("qel.opt").c_str()));
  put("DOMAIN ALL-LOCAL -D:\nNODENAME n\n");
  ASSERT_EQ(user.read(), 1);
  DGuiData old(live), now(live);
  now.NODENAME = u"n";
  now.domainAllLocal = 1;
  now.domainExcluded.items().append(DString(u"D:"));
  old = now;
  for (int write = 0; write < 2; ++write) {
    DOptionLineEditor ed(live, &user, nullptr);
    guiWriteOptionRows(now, old, ed, &user, nullptr, nullptr, nullptr);
    EXPECT_EQ(user.render(), "DOMAIN\tALL-LOCAL\nDOMAIN\t-D:\nNODENAME n\n") << write;
  }
}

TEST(DomainListsTest, Differ) {
  auto list = [](std::vector<std::u16string> items) {
    DOptList l(0);
    for (auto& s : items) l.items().append(DString(s.c_str()));
    return l;
  };
  struct Case {
    std::vector<std::u16string> oldList, newList;
    int want;
  } cases[] = {
      {{u"C:"}, {}, 0},
      {{u"C:", u"D:"}, {u"c:", u"d:"}, 0},
      {{u"/home"}, {u"/HOME"}, 1},
      {{u"C:", u"REGISTRY"}, {u"C:"}, 0},
      {{u"C:", u"D:"}, {u"C:"}, 1},
      {{u"C:"}, {u"C:", u"D:"}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(guiDomainListsDiffer(list(c.oldList), list(c.newList)), c.want);
}

}  // namespace
