// The option model's loader: what each member takes from the option block
// and how the block's representation becomes the editor's.
#include "gui/prefs/data/gui_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gui/prefs/data/gui_data_writer.h"
#include "host/utf.h"
#include "options/opt_struct.h"
#include "prefs_fixture.h"

namespace {

using prefstest::PrefsTest;

std::string text(const DString& s) { return s.narrowStr(); }

// Copies size() + 1 units, so the terminator goes along: u"config" moves 7 units, and an empty
// value writes just the terminator, which clears the field. The field must have room for the value
// and its terminator.
void setText(qsChar* field, const std::u16string& value) {
  std::memcpy(field, value.c_str(), (value.size() + 1) * sizeof(qsChar));
}

// Each call of loaded gives a fresh model by value, so a test can compare several blocks in turn
// although they all use the one live block.
class LoaderTest : public PrefsTest {
 protected:
  // A model loaded from the live block after change ran on it.
  DGuiData loaded(const std::function<void(optStruct*)>& change) {
    // The rows of a table share the live block, so the defaults go in first. Without this a value
    // set for one row could still be there when the next one loads.
    optSetDefaults(live);
    // Runs after the defaults, which would otherwise overwrite it, and before the load, which has
    // to see it.
    change(live);
    DGuiData d(live);
    d.loadFromOptions(live);
    return d;
  }
};

TEST_F(LoaderTest, NumbersBecomeTheEditorsUnits) {
  // One row is one option value and the number the editor should hold for it. Sizes show the
  // rounding: 1048575 bytes are one short of 1024 KB and are cut to 1023, while 64513 is 63 * 1024
  // + 1 and goes up to 64.
  struct Case {
    const char* what;
    std::function<void(optStruct*)> set;
    // Reduces the model to one number. Where two members matter they share it as tens and units:
    // REPLACE code 4 must give 21, that is REPLACE 2 with replaceAll 1, and code 2 gives 20, the
    // same choice without the all switch.
    std::function<long long(const DGuiData&)> get;
    long long want;
  } cases[] = {
      {"TXNBYTELIMIT in kilobytes, cut", [](optStruct* o) { o->v.txnbytelimit = 1048575; },
       [](const DGuiData& d) { return d.TXNBYTELIMIT.value(); }, 1023},
      {"TCPBUFFSIZE in kilobytes, rounded up", [](optStruct* o) { o->v.tcpbuffsize = 1025; },
       [](const DGuiData& d) { return d.TCPBUFFSIZE.value(); }, 2},
      {"TCPBUFFSIZE, a whole kilobyte", [](optStruct* o) { o->v.tcpbuffsize = 1024; },
       [](const DGuiData& d) { return d.TCPBUFFSIZE.value(); }, 1},
      {"TCPWINDOWSIZE 0", [](optStruct* o) { o->v.tcpwindowsize = 0; },
       [](const DGuiData& d) { return d.TCPWINDOWSIZE.value(); }, 0},
      {"TCPWINDOWSIZE rounded up", [](optStruct* o) { o->v.tcpwindowsize = 64513; },
       [](const DGuiData& d) { return d.TCPWINDOWSIZE.value(); }, 64},
      {"SUBFILECACHESIZE in megabytes, cut", [](optStruct* o) { o->v.subfilecachesize = 2097151; },
       [](const DGuiData& d) { return d.SUBFILECACHESIZE.value(); }, 1},
      {"TCPADMINPORT 0 is TCPPORT", [](optStruct* o) { o->v.tcpadminport = 0, o->v.tcpport = 1600; },
       [](const DGuiData& d) { return d.TCPADMINPORT.value(); }, 1600},
      {"TCPADMINPORT of its own", [](optStruct* o) { o->v.tcpadminport = 1700, o->v.tcpport = 1600; },
       [](const DGuiData& d) { return d.TCPADMINPORT.value(); }, 1700},
      {"REPLACE all", [](optStruct* o) { o->v.replace = 4; },
       [](const DGuiData& d) { return d.REPLACE.value() * 10 + d.replaceAll; }, 21},
      {"REPLACE yes", [](optStruct* o) { o->v.replace = 2; },
       [](const DGuiData& d) { return d.REPLACE.value() * 10 + d.replaceAll; }, 20},
      {"REPLACE no", [](optStruct* o) { o->v.replace = 3; },
       [](const DGuiData& d) { return d.REPLACE.value() * 10 + d.replaceAll; }, 10},
      {"REPLACE prompt", [](optStruct* o) { o->v.replace = 1; },
       [](const DGuiData& d) { return d.REPLACE.value() * 10 + d.replaceAll; }, 0},
      {"REPLACE of an unknown code", [](optStruct* o) { o->v.replace = 9; },
       [](const DGuiData& d) { return d.REPLACE.value() * 10 + d.replaceAll; }, 0},
      {"AUTOFSRENAME of another value", [](optStruct* o) { o->v.autofsrename = 7; },
       [](const DGuiData& d) { return d.AUTOFSRENAME.value(); }, 2},
      {"REVOKEREMOTEACCESS NONE", [](optStruct* o) { o->v.revokeremoteaccess = 65535; },
       [](const DGuiData& d) { return d.REVOKEREMOTEACCESS.value(); }, 0},
      {"REVOKEREMOTEACCESS ACCESS", [](optStruct* o) { o->v.revokeremoteaccess = 65534; },
       [](const DGuiData& d) { return d.REVOKEREMOTEACCESS.value(); }, 1},
      {"MANAGEDSERVICES both", [](optStruct* o) { o->v.managedservices = 3; },
       [](const DGuiData& d) {
         // The web client counts in tens and the scheduler in units, so 21 means 2 and 1; the two
         // values swapped would give 12 and fail.
         return d.MANAGEDSERVICES_WEBCLIENT.value() * 10 + d.MANAGEDSERVICES_SCHEDULE.value();
       },
       21},
      {"MEMORYEFFICIENTBACKUP with the disk cache",
       [](optStruct* o) { o->v.memoryefficientbackup = 1, o->diskCacheMethod = 1; },
       [](const DGuiData& d) { return d.MEMORYEFFICIENTBACKUP.value(); }, 2},
      {"MEMORYEFFICIENTBACKUP yes",
       [](optStruct* o) { o->v.memoryefficientbackup = 1, o->diskCacheMethod = 0; },
       [](const DGuiData& d) { return d.MEMORYEFFICIENTBACKUP.value(); }, 1},
      {"MEMORYEFFICIENTBACKUP of another value", [](optStruct* o) { o->v.memoryefficientbackup = 2; },
       [](const DGuiData& d) { return d.MEMORYEFFICIENTBACKUP.value(); }, 0},
      {"DATEFORMAT 3", [](optStruct* o) { o->v.dateformat = 3; },
       [](const DGuiData& d) { return d.DATEFORMAT.value(); }, 2},
      {"DATEFORMAT out of range", [](optStruct* o) { o->v.dateformat = 9; },
       [](const DGuiData& d) { return d.DATEFORMAT.value(); }, 0},
      {"SKIPNTPERMISSIONS only 1 is on", [](optStruct* o) { o->v.skipntpermissions = 2; },
       [](const DGuiData& d) { return d.SKIPNTPERMISSIONS.value(); }, 0},
      {"OPTIONFORMAT 0 is STANDARD", [](optStruct* o) { o->v.optionformat = 0; },
       [](const DGuiData& d) { return d.OPTIONFORMAT.value(); }, 1},
      {"COMMMETHOD named pipes", [](optStruct* o) { o->v.commmethod = 2; },
       [](const DGuiData& d) { return d.COMMMETHOD.value(); }, 2},
      {"COMMMETHOD V6TCPIP", [](optStruct* o) { o->v.commmethod = 6; },
       [](const DGuiData& d) { return d.COMMMETHOD.value(); }, 1},
      {"COMMMETHOD of no row", [](optStruct* o) { o->v.commmethod = 99; },
       [](const DGuiData& d) { return d.COMMMETHOD.value(); }, 0},
      {"SNAPSHOTPROVIDERFS of another code", [](optStruct* o) { o->v.snapshotproviderfs = 4; },
       [](const DGuiData& d) { return d.SNAPSHOTPROVIDERFS.value(); }, 0},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's text tells which one
  // failed.
  for (const Case& c : cases) EXPECT_EQ(c.get(loaded(c.set)), c.want) << c.what;
}

// A retention of 10000 stands for no pruning: the switch is off, the days are 0 and the text is
// "N". The mode is still read then, so 'S' leaves savePruned at 1 in the first row.
TEST_F(LoaderTest, LogRecords) {
  struct Case {
    uint16_t retention;
    char mode;
    // In bytes, while the model holds megabytes: 5u << 20 is 5242880 and gives 5, and 7 bytes more
    // are cut away. Zero turns wrapping off.
    uint32_t max;
    int pruneOn, days, savePruned, wrapOn;
    unsigned long size;
    const char *retentionText, *maxText;
  } cases[] = {
      {10000, 'S', 0, 0, 0, 1, 0, 0, "N", "0"},
      {7, 'S', 5u << 20, 1, 7, 1, 1, 5, "7 S", "5"},
      {7, 'D', (5u << 20) + 7, 1, 7, 0, 1, 5, "7 D", "5"},
  };
  for (const Case& c : cases) {
    DGuiData d = loaded([&](optStruct* o) {
      o->v.errorlogretention = c.retention;
      o->errorLogRetMode = c.mode;
      o->v.errorlogmax = c.max;
    });
    const DLogOptions& log = d.errorLog;
    EXPECT_EQ(log.pruneOn, c.pruneOn) << c.retention;
    EXPECT_EQ(log.retentionDays.value(), c.days);
    EXPECT_EQ(log.savePruned, c.savePruned);
    EXPECT_EQ(log.wrapOn, c.wrapOn);
    EXPECT_EQ(log.maxSize.value(), c.size);
    // The text joins days and mode, as in "7 D", but drops both for "N" when pruning is off.
    EXPECT_EQ(text(log.retentionText()), c.retentionText);
    EXPECT_EQ(text(log.maxSizeText()), c.maxText);
  }
}

TEST_F(LoaderTest, ScheduleCommandsAndTheClientAddress) {
  DGuiData d = loaded([](optStruct* o) {
    // Both pre-schedule fields are filled so that the result shows which one was taken. With form
    // 0 it is this one, and preWait is 0; the post command has form 1, comes from postschedulecmd
    // and waits.
    setText(o->v.prenschedulecmd, u"run now");
    setText(o->v.preschedulecmd, u"not this");
    o->preSchedCmdForm = 0;
    o->postSchedCmdForm = 1;
    setText(o->v.postschedulecmd, u"after");
    // Set together with a command that is not empty, to show that postCommandEmpty follows this
    // flag and not the text.
    o->postSchedCmdBlank = 1;
    // A terminator in the first place makes the address empty, and the model then shows
    // "localhost".
    o->v.tcpclientaddress[0] = 0;
  });
  EXPECT_EQ(text(d.schedCmd.PRESCHEDULECMD.text()), "run now");
  EXPECT_EQ(d.schedCmd.preWait, 0);
  EXPECT_EQ(text(d.schedCmd.POSTSCHEDULECMD.text()), "after");
  EXPECT_EQ(d.schedCmd.postWait, 1);
  EXPECT_EQ(d.schedCmd.postCommandEmpty, 1);
  EXPECT_EQ(text(d.TCPCLIENTADDRESS.text()), "localhost");
}

// Either a file or flags turn tracing on. The two size switches need tracing on and a size other
// than 0: the first row has sizes of 5 but neither file nor flags, so all three stay off.
TEST_F(LoaderTest, TraceSwitches) {
  struct Case {
    std::u16string file, flags;
    uint32_t max, seg;
    int on, maxOn, segOn;
  } cases[] = {
      {u"", u"", 5, 5, 0, 0, 0},
      {u"/t/trace.out", u"", 5, 0, 1, 1, 0},
      {u"", u"config", 0, 3, 1, 0, 1},
  };
  for (const Case& c : cases) {
    DGuiData d = loaded([&](optStruct* o) {
      setText(o->v.tracefile, c.file);
      setText(o->v.traceflags, c.flags);
      o->v.tracemax = c.max;
      o->v.tracesegsize = c.seg;
    });
    EXPECT_EQ(d.traceOn, c.on);
    EXPECT_EQ(d.traceMaxOn, c.maxOn);
    EXPECT_EQ(d.traceSegOn, c.segOn);
  }
}

TEST_F(LoaderTest, MethodsThisClientMayUse) {
  DGuiData gui = loaded([](optStruct*) {});
  EXPECT_EQ(std::vector<int>(gui.methodAllowed, gui.methodAllowed + 5), (std::vector<int>{1, 1, 1, 1, 1}));
  // Set outside loaded, before its call to optSetDefaults, so the expected result also relies on
  // the client type outlasting the defaults. For this type just the first two methods stay
  // allowed.
  optSetClientType(live, ctCLBackup);
  DGuiData cmd = loaded([](optStruct*) {});
  EXPECT_EQ(std::vector<int>(cmd.methodAllowed, cmd.methodAllowed + 5), (std::vector<int>{1, 1, 0, 0, 0}));
  // The live block is the fixture's and not a local, so the type is set back before the test ends.
  optSetClientType(live, ctGUIBackup);
}

// The statements are the options file's own, newest first, with one
// INCLEXCL line for an include-exclude file and none of the client's
// automatic excludes.
TEST_F(LoaderTest, TheStatementListIsWhatTheOptionsFileSaid) {
  put("EXCLUDE /tmp/one\n", "ie.list");
  // INCLEXCL comes last in the file and must therefore be first in the list. The NODENAME line
  // between the statements must not show up among them.
  put("INCLUDE /home/.../*\nNODENAME n\nEXCLUDE.DIR /proc\nINCLEXCL " + path("ie.list") + "\n");
  DGuiDataWriter w;
  ASSERT_EQ(w.open(0, live, 1), 1);
  DGuiData d(live);
  ASSERT_EQ(w.readGuiData(&d), 1);
  std::vector<std::string> got;
  for (const DString& s : d.includeExcludeList.items().items()) got.push_back(text(s));
  // An ASSERT, because the lines below index into got. Three also proves that the EXCLUDE inside
  // ie.list was not added as a statement of its own.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "INCLEXCL \"" + path("ie.list") + "\"");
  // rfind from position 0 can match just at the start, so this checks the keyword and leaves the
  // rest of the statement open.
  EXPECT_EQ(got[1].rfind("EXCLUDE.DIR ", 0), 0u) << got[1];
  EXPECT_EQ(got[2].rfind("INCLUDE ", 0), 0u) << got[2];
  // The file says n; the loaded node name is in upper case.
  EXPECT_EQ(text(d.NODENAME.text()), "N");
}

}  // namespace
