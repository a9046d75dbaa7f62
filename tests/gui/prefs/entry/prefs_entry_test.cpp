// The preferences editor's entry with scripted boxes and a scripted sheet:
// its results, the repair of a file the client refuses, OK, Apply and
// Cancel, and writes that die.
#include "gui/prefs/prefs_entry.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "common/nls/msg_box.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/nls/rc_map.h"
#include "common/util/rc.h"
#include "gui/prefs/data/gui_data_writer.h"
#include "support/faulty_file_system.h"
#include "support/starved_memory.h"
#include "../data/prefs_fixture.h"

namespace {

using prefstest::PrefsTest;
using qeltest::FsOp;

// One message box the editor showed: its text and its QS_BOX_* kind. The tests compare these to
// check both the wording and how many boxes appeared.
struct Box {
  std::u16string text;
  int kind;
};
// Global because the handler is a plain function with no context pointer. SetUp empties it; a test
// that runs the editor several times clears it itself before counting again.
std::vector<Box> gBoxes;
std::vector<int> gAnswers;  // QS_BUTTON_* in order; none left: No / OK

// Stands in for the real message box. Answers are taken from the front of gAnswers whatever the
// kind of box, so a queue must follow the order of all boxes, not just the questions. With the
// queue empty a yes/no box is declined.
int recordBox(const qsChar* text, const qsChar*, int kind) {
  gBoxes.push_back({text, kind});
  int answer = kind == QS_BOX_YES_NO ? QS_BUTTON_NO : QS_BUTTON_OK;
  if (!gAnswers.empty()) {
    answer = gAnswers.front();
    gAnswers.erase(gAnswers.begin());
  }
  return answer;
}

// The text a box shows for message num with its inserts.
std::u16string shown(unsigned num, ...) {
  va_list ap;
  va_start(ap, num);
  // The message comes back in a buffer the caller must free, so it is copied into s first. A null
  // result becomes an empty string.
  qsChar* p = nlvMessageW(num, nullptr, ap, nullptr);
  va_end(ap);
  std::u16string s = p != nullptr ? p : u"";
  nlFreeW(p);
  // Line breaks become blanks and one trailing blank is dropped, which is the form the recorded
  // text is compared in. A carriage return inside an insert is kept.
  for (char16_t& c : s)
    if (c == u'\n') c = u' ';
  if (!s.empty() && s.back() == u' ') s.pop_back();
  return s;
}

// A sheet that runs a script on the model and the writer.
struct ScriptedSheet : DPrefsSheetHost {
  // Returns 1 for OK and 0 for Cancel. A sheet without a script acts as Cancel.
  std::function<int(DGuiData&, DGuiDataWriter&)> script;
  // Stays 0 when the editor gives up before opening the sheet.
  int runs = 0;
  int runSheet(DGuiData& model, DGuiDataWriter& writer) override {
    ++runs;
    return script ? script(model, writer) : 0;
  }
};

class EntryTest : public PrefsTest {
 protected:
  void SetUp() override {
    PrefsTest::SetUp();
    nlsCreateObject(nullptr, 0);
    const char* build = std::getenv("QEL_BUILD_DIR");
    // The message catalog is read from the generated directory under QEL_BUILD_DIR, or under the
    // current directory if that is unset. If it can't be opened, the assertion ends SetUp and the
    // test body is skipped.
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit,
                               (std::string(build != nullptr ? build : ".") + "/generated").c_str(), nullptr),
              0);
    gBoxes.clear();
    gAnswers.clear();
    qsSetMessageBoxHandler(recordBox);
  }
  void TearDown() override {
    qsSetMessageBoxHandler(nullptr);
    nlsTerm();
    nlsFreeObject();
    // A new message object replaces the freed one, so the base TearDown and later tests don't run
    // without one.
    nlsCreateObject(nullptr, 0);
    PrefsTest::TearDown();
  }
  int run(ScriptedSheet& sheet, int useSystemFile = 0) {
    return prefsRunEditor(useSystemFile, live, sheet, nullptr);
  }
  std::string pathText() const { return path(); }
};

// Applies a change to the model and then closes the sheet with OK.
int okWith(const std::function<void(DGuiData&)>& change, DGuiData& model) {
  change(model);
  return 1;
}

TEST_F(EntryTest, OkWritesTheChangeAndSaysSo) {
  put("* mine\nNODENAME n\n");
  ScriptedSheet sheet;
  sheet.script = [](DGuiData& m, DGuiDataWriter&) { return okWith([](DGuiData& d) { d.TCPPORT = 1600; }, m); };
  EXPECT_EQ(run(sheet), 0);
  // The new option is appended with a tab, while the comment and the existing line keep their
  // bytes.
  EXPECT_EQ(bytes(), "* mine\nNODENAME n\nTCPPORT\t1600\n");
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].text, shown(15858));
  EXPECT_EQ(gBoxes[0].kind, QS_BOX_INFO);
}

TEST_F(EntryTest, OkWithNothingChangedWritesNothing) {
  put("* mine\nNODENAME n\n");
  ScriptedSheet sheet;
  sheet.script = [](DGuiData&, DGuiDataWriter&) { return 1; };
  // No fault is set; the object only counts calls. It is created after put, so writing the fixture
  // can't add to the count.
  qeltest::FaultyFileSystem counting;
  EXPECT_EQ(run(sheet), 0);
  EXPECT_EQ(counting.calls(FsOp::kRename), 0u);
  EXPECT_TRUE(gBoxes.empty());
}

TEST_F(EntryTest, CancelWritesNothing) {
  put("NODENAME n\n");
  ScriptedSheet sheet;
  sheet.script = [](DGuiData& m, DGuiDataWriter&) {
    m.TCPPORT = 1600;
    return 0;
  };
  EXPECT_EQ(run(sheet), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(bytes(), "NODENAME n\n");
  EXPECT_TRUE(gBoxes.empty());
}

TEST_F(EntryTest, ApplyThenCancelKeepsWhatApplyWrote) {
  put("NODENAME n\n");
  ScriptedSheet sheet;
  sheet.script = [](DGuiData& m, DGuiDataWriter& w) {
    m.TCPPORT = 1600;
    EXPECT_EQ(prefsWriteGuiData(w, m), 0);
    // This edit comes after the Apply and is lost with the Cancel, so no SSL line is expected in
    // the file.
    m.SSL = 1;
    return 0;
  };
  EXPECT_EQ(run(sheet), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(bytes(), "NODENAME n\nTCPPORT\t1600\n");
}

TEST_F(EntryTest, ApplyThenAnUnchangedOkStillSaysTheOptionsWereWritten) {
  put("NODENAME n\n");
  ScriptedSheet sheet;
  sheet.script = [](DGuiData& m, DGuiDataWriter& w) {
    m.TCPPORT = 1600;
    EXPECT_EQ(prefsWriteGuiData(w, m), 0);
    // The model already matches the file here, so OK has nothing left to write; the box is owed to
    // the earlier Apply.
    return 1;
  };
  EXPECT_EQ(run(sheet), 0);
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].text, shown(15858));
}

// An OK whose write fails is told as the error of code 400, never as
// written; the file keeps its bytes.
TEST_F(EntryTest, AFailedWriteIsTheWriteErrorAndTheOldFile) {
  for (bool fullDisk : {false, true}) {
    SCOPED_TRACE(fullDisk ? "full disk" : "rename refused");
    gBoxes.clear();
    put("NODENAME n\n");
    ScriptedSheet sheet;
    qeltest::FaultyFileSystem faulty;
    // The fault is set inside the script, once the sheet is open, so that it hits the write for OK
    // and not the opening of the file.
    sheet.script = [&](DGuiData& m, DGuiDataWriter&) {
      m.TCPPORT = 1600;
      if (fullDisk)
        faulty.fullDiskAfter(2);
      else
        faulty.failFrom(FsOp::kRename, 1);
      return 1;
    };
    EXPECT_EQ(run(sheet), RC_OPT_INVALID);
    // The faults must be gone before the file is read back for comparison.
    faulty.clearFaults();
    EXPECT_EQ(bytes(), "NODENAME n\n");
    ASSERT_EQ(gBoxes.size(), 1u);
    EXPECT_EQ(gBoxes[0].text, shown(static_cast<unsigned>(DccRCMap::lookUp(RC_OPT_INVALID))));
    EXPECT_EQ(gBoxes[0].kind, QS_BOX_ERROR);
  }
}

TEST_F(EntryTest, FilesThatCannotBeEditedOpenNoSheet) {
  ScriptedSheet sheet;
  // Not writable.
  put("NODENAME n\n");
  {
    qeltest::FaultyFileSystem faulty;
    // Limited to qel.opt, so opens of other files still work. The enclosing block removes the
    // fault before the next case.
    faulty.failFrom(FsOp::kOpen, 1, 5, "qel.opt");
    EXPECT_EQ(run(sheet), RC_PREFS_NOT_WRITABLE);
  }
  // UTF-16 text.
  put(std::string("\xFF\xFEN\0O\0", 6));
  // The explicit length of 6 keeps the zero bytes: the mark FF FE, then N and O in two bytes each.
  EXPECT_EQ(run(sheet), RC_PREFS_NOT_WRITABLE);
  ASSERT_EQ(gBoxes.size(), 2u);
  EXPECT_EQ(gBoxes[0].text, shown(9779, pathText().c_str()));
  EXPECT_EQ(gBoxes[1].text, shown(9779, pathText().c_str()));
  // No system options file beside it.
  gBoxes.clear();
  put("NODENAME n\n");
  EXPECT_EQ(run(sheet, 1), RC_PREFS_NOT_WRITABLE);
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_NE(gBoxes[0].text.find(u"qel.sys"), std::u16string::npos);
  // Only the start is compared, because the expected text is built with an empty path and differs
  // from the box once the insert begins.
  EXPECT_EQ(gBoxes[0].text.substr(0, 12), shown(17123, "").substr(0, 12));
  // No options at all.
  gBoxes.clear();
  EXPECT_EQ(prefsRunEditor(0, nullptr, sheet, nullptr), RC_PREFS_NOT_WRITABLE);
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].text, shown(5080));
  // One sheet serves all four cases, so this covers each of them.
  EXPECT_EQ(sheet.runs, 0);
}

TEST_F(EntryTest, NoMemoryForTheBuffers) {
  put("NODENAME n\n");
  ScriptedSheet sheet;
  int rc;
  {
    // Memory is short only while the editor runs; the checks below need normal allocation.
    qeltest::StarvedMemory starved(8448);
    rc = run(sheet);
  }
  EXPECT_EQ(rc, RC_NO_MEMORY);
  EXPECT_EQ(sheet.runs, 0);
}

// Two refused lines, both turned into comments: one rewrite, one report.
TEST_F(EntryTest, TheRepairCommentsOutTheRefusedLinesInOneRewrite) {
  put("NODENAME n\r\nTCPPORT notanumber\r\n* c\r\nSSL maybe\r\nTCPNODELAY yes");
  // One Yes for the opening question and one for each refused line. The closing report finds the
  // queue empty and gets OK.
  gAnswers = {QS_BUTTON_YES, QS_BUTTON_YES, QS_BUTTON_YES};
  ScriptedSheet sheet;
  sheet.script = [](DGuiData& m, DGuiDataWriter&) {
    EXPECT_EQ(m.TCPNODELAY.value(), 1);
    return 0;
  };
  qeltest::FaultyFileSystem counting;
  // Cancelling the sheet doesn't undo the repair, which was written before the sheet opened.
  EXPECT_EQ(run(sheet), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(counting.calls(FsOp::kRename), 1u);
  EXPECT_EQ(bytes(), "NODENAME n\r\n*TCPPORT notanumber\r\n* c\r\n*SSL maybe\r\nTCPNODELAY yes");
  ASSERT_EQ(gBoxes.size(), 4u);
  EXPECT_EQ(gBoxes[0].text, shown(9778, pathText().c_str()));
  EXPECT_EQ(gBoxes[0].kind, QS_BOX_YES_NO);
  EXPECT_EQ(gBoxes[1].text, shown(24298, pathText().c_str(), 2, "TCPPORT notanumber\r"));
  EXPECT_EQ(gBoxes[2].text, shown(24298, pathText().c_str(), 4, "SSL maybe\r"));
  EXPECT_EQ(gBoxes[3].text, shown(24299, pathText().c_str()));
  EXPECT_EQ(sheet.runs, 1);
}

TEST_F(EntryTest, ARefusedLineDeclinedLeavesTheFile) {
  const std::string fixture = "NODENAME n\nTCPPORT notanumber\nSSL maybe\n";
  // The first round declines the repair itself; the second accepts it but declines the first
  // refused line.
  for (std::vector<int> answers : {std::vector<int>{QS_BUTTON_NO}, std::vector<int>{QS_BUTTON_YES, QS_BUTTON_NO}}) {
    put(fixture);
    gAnswers = answers;
    gBoxes.clear();
    ScriptedSheet sheet;
    qeltest::FaultyFileSystem counting;
    EXPECT_EQ(run(sheet), RC_PREFS_FILE_ERROR);
    EXPECT_EQ(counting.calls(FsOp::kRename), 0u);
    EXPECT_EQ(bytes(), fixture);
    // One box per answer: after a No there is neither a question about a further line nor a
    // report.
    EXPECT_EQ(gBoxes.size(), answers.size());
    EXPECT_EQ(sheet.runs, 0);
  }
}

// The repair checks the lines on a block of its own: the client's options
// never take the lines of the file being repaired.
TEST_F(EntryTest, TheRepairLeavesTheClientsOptionsAlone) {
  const int port = live->v.tcpport;
  // The port line is valid, so checking it on the live options would change their port to 1777.
  put("TCPPORT 1777\nSSL maybe\n");
  gAnswers = {QS_BUTTON_YES, QS_BUTTON_YES};
  ScriptedSheet sheet;
  EXPECT_EQ(run(sheet), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(live->v.tcpport, port);
  EXPECT_EQ(bytes(), "TCPPORT 1777\n*SSL maybe\n");
}

// A crash during the repair's rewrite, Apply's or OK's leaves the old bytes
// or the new, never a part of either.
TEST_F(EntryTest, ACrashLeavesTheOldFileOrTheNew) {
  struct Case {
    const char* what;
    std::string fixture, after;
    std::vector<int> answers;
    bool apply;
  } cases[] = {
      {"repair", "NODENAME n\nSSL maybe\n", "NODENAME n\n*SSL maybe\n", {QS_BUTTON_YES, QS_BUTTON_YES}, false},
      {"apply", "NODENAME n\n", "NODENAME n\nTCPPORT\t1600\n", {}, true},
      {"ok", "NODENAME n\n", "NODENAME n\nTCPPORT\t1600\n", {}, false},
  };
  for (const Case& c : cases) {
    // Each case crashes at the first write, the first sync and the first rename in turn.
    for (FsOp op : {FsOp::kWrite, FsOp::kSync, FsOp::kRename}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(static_cast<int>(op)));
      put(c.fixture);
      // Assignment also discards answers an earlier round left unused.
      gAnswers = c.answers;
      ScriptedSheet sheet;
      qeltest::FaultyFileSystem faulty;
      const bool repair = std::string(c.what) == "repair";
      // The repair runs before the sheet opens, so its crash must be set beforehand. The other
      // cases set theirs in the script, just before the write.
      if (repair) faulty.crashAt(op, 1);
      sheet.script = [&](DGuiData& m, DGuiDataWriter& w) {
        if (repair) return 0;
        m.TCPPORT = 1600;
        faulty.crashAt(op, 1);
        if (c.apply) {
          prefsWriteGuiData(w, m);
          return 0;
        }
        return 1;
      };
      // The result is ignored, since after a crash only the bytes on disk matter.
      run(sheet);
      faulty.clearFaults();
      const std::string now = bytes();
      EXPECT_TRUE(now == c.fixture || now == c.after) << now;
    }
  }
}

}  // namespace
