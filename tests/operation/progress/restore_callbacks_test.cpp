// The restore status callback: the decisions it makes for the restore
// engine as one table (failure codes as they are logged and shown, the
// replace and access prompts answered without asking and what is audited,
// the backup-set volume prompt left without a name), the volume prompt,
// counters and the per-thread record, a missing subfile component, and the
// handlers that need a per-thread record.
#include "operation/progress/restore_callbacks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/backup_fixture.h"
#include "common/nls/logs.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/nls/rc_map.h"
#include "common/util/global_rc.h"
#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "operation/progress/status_block.h"
#include "operation/progress/status_output.h"
#include "operation/progress/task_status.h"
#include "operation/progress/tasklet_msg.h"
#include "operation/progress/tasklet_status.h"
#include "support/temp_dir.h"

namespace qeltest {
namespace {

// Records the messages it is shown and answers the prompts.
class RestoreOutput : public DccBStatusOutput {
 public:
  // The fields are copied out of the message, so the tests can look at them after the callback has
  // returned.
  struct Shown {
    int id = 0;
    int value = 0;
    int waited = 0;
    std::u16string text;
  };
  std::vector<Shown> shown;
  // The default is to replace, so a file-exists case that ends in a skip shows that the replace
  // mode overruled this answer.
  int fileAnswer = RC_ANSWER_REPLACE;
  int accessAnswer = RC_RETRY;
  std::u16string volumeAnswer;

  int ccMsgFailed(DccStatusBlock*, DccTaskletMsg* m) override {
    auto* f = static_cast<DccTaskletMsgFailed*>(m);
    return note(m, f->objectText);
  }
  int ccMsgMissingComponent(DccStatusBlock*, DccTaskletMsg* m) override {
    return note(m, static_cast<DccTaskletMsgFailed*>(m)->objectText);
  }
  // The answer travels in the message's answer field; the return value only says to go on. The
  // same holds for the access prompt below.
  int ccMsgFileExists(DccStatusBlock*, DccTaskletMsg* m) override {
    static_cast<DccTaskletMsgFileError*>(m)->answer = fileAnswer;
    return note(m);
  }
  int ccMsgAccessDenied(DccStatusBlock*, DccTaskletMsg* m) override {
    static_cast<DccTaskletMsgFileError*>(m)->answer = accessAnswer;
    return note(m);
  }
  // Fills the reply buffer as the callback reads it back: the sequence in the first 4 bytes, the
  // zero-terminated name from offset 4, and two 4-byte positions in the last 8 bytes. The name
  // must end before those positions; an empty answer writes only its terminator.
  int ccMsgBackupSetGetVolume(DccStatusBlock*, DccTaskletMsg* m) override {
    auto* b = static_cast<DccTaskletMsgBackupset*>(m);
    uint32_t seq = 7;
    std::memcpy(b->volumeBuffer, &seq, 4);
    auto* name = reinterpret_cast<qsChar*>(b->volumeBuffer + 4);
    std::copy(volumeAnswer.c_str(), volumeAnswer.c_str() + volumeAnswer.size() + 1, name);
    uint32_t pos[2] = {11, 12};
    std::memcpy(b->volumeBuffer + DCC_BACKUPSET_BUFFER_BYTES - 8, pos, 8);
    return note(m);
  }
  int ccMsgRestored(DccStatusBlock*, DccTaskletMsg* m) override {
    return note(m, static_cast<DccTaskletMsgRestored*>(m)->destFs);
  }
  int ccMsgStart(DccStatusBlock*, DccTaskletMsg* m) override { return note(m); }
  // Every handler ends here, so shown keeps the messages in the order they came. A null text is
  // stored as an empty one.
  int note(DccTaskletMsg* m, const qsChar* text = nullptr) {
    shown.push_back({m->msgID, m->value, m->waitFlag, text != nullptr ? text : u""});
    return RC_GO_ON;
  }
};

class RestoreCallbackTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    ts = std::make_unique<DccTaskStatus>(sess, 0);
    ASSERT_EQ(ts->ccInit(0, nullptr, nullptr), RC_OK);
    ts->ccAttach(&out, 0, 0, 0);
    // The tasklet gets a per-thread record through the 1; the last test adds one with 0 to see the
    // handlers without it.
    t = ts->ccAddTasklet(sess, 1);
    ASSERT_NE(t, nullptr);
    rec = RestStatusInfo{};
    rec.fsName = u"C:";
    rec.hlName = u"\\docs";
    rec.llName = u"\\a.txt";
    // The round size makes the percentages easy to follow: 25000 bytes are 25 percent.
    rec.attrib.fileSize = 100000;
    rec.operationKind = 5;
  }
  void TearDown() override {
    // The tasklet goes first, then the task it belongs to, and only then the fixture with the
    // session that both were given.
    ts->ccDeleteTasklet(t);
    ts.reset();
    BackupTest::TearDown();
  }
  int call(int code, int codeArg = 0, uint32_t low = 0, int kind = 0) {
    return ccRestStatusCallbackInterface(code, &rec, t, codeArg, low, 0, 0.0, kind);
  }
  // Tasklet counts reach the totals only through an update, so tests read them here rather than
  // from ts->totals() directly.
  DccStatusBlock* totals() {
    ts->ccUpdateStats();
    return ts->totals();
  }

  RestoreOutput out;
  std::unique_ptr<DccTaskStatus> ts;
  DccTaskletStatus* t = nullptr;
  RestStatusInfo rec;
};

// One event for the callback with all that should follow from it: the return code, the messages,
// the change in the counters, the audit line, the process return code and the state of the
// request's volume.
struct DecisionCase {
  const char* what;
  int code, codeArg;
  uint8_t replaceMode;
  int answersAll;
  int wantRc;
  std::vector<int> wantIds;  // messages shown
  int wantValue;             // the value of the last one
  int wantInspected, wantFailed;
  const char* wantAudit = nullptr;  // a text of the audit line written, if any
  int loggedAs = 0;    // the failure code whose message gives the process return code
  bool volumeCleared = false;  // the request's backup-set volume is emptied
};

// The audit log's lines (UTF-16 after its byte-order mark) as UTF-8.
std::string auditText(const std::string& path) {
  std::string bytes;
  // A log that is missing or too short for its byte-order mark counts as empty, so the first case
  // can start before anything has been written.
  if (host::readFile(path, &bytes) != 0 || bytes.size() < 2) return "";
  std::u16string wide;
  // Starts behind the two-byte mark and joins the bytes low one first. The bound i + 1 leaves out
  // an odd byte at the end.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    wide.push_back(static_cast<char16_t>(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
  return host::toUtf8(wide);
}

TEST_F(RestoreCallbackTest, DecisionsForTheRestoreEngine) {
  // The built message repository and an audit log, so that audit lines are
  // written as the restore writes them.
  const char* build = std::getenv("QEL_BUILD_DIR");
  // The messages come from the generated directory of the build tree; without QEL_BUILD_DIR this
  // is looked for below the current directory.
  ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10,
                             (std::string(build != nullptr ? build : ".") + "/generated").c_str(),
                             nullptr),
            0);
  TempDir logs;
  logFileRec* audit = nlAuditLogRec();
  utSetLogParms(audit, 0, "qelerlog.pru", kLogNeverPrune, 'D', 1, 1);
  ASSERT_NE(utOpenLogFileA(audit, logs.file("qelaudit.log").c_str()), nullptr);
  // Audit lines are written only on request; without this the case that expects one would find
  // nothing.
  rec.auditLogging = 1;
  const std::u16string volume = u"OLDVOL";
  // A skipped object is final and counts as inspected at once. One to be replaced counts nothing
  // yet: its turn comes with RCB_RESTORED, as the last test shows. The file-exists message reaches
  // the output in all three modes, but in modes 2 and 3 the mode decides.
  const DecisionCase cases[] = {
      {"a failure of code 2 is queued as 2, logged and mapped as 960", RCB_FAILED, RC_NOT_FOUND, 0, 0,
       RC_GO_ON, {TM_FAILED_15}, RC_NOT_FOUND, 1, 1, nullptr, RC_SHOWN_NOT_FOUND},
      {"failure 167 reaches the output as 951", RCB_FAILED, RC_CREATE_REFUSED, 0, 0, RC_GO_ON,
       {TM_FAILED_15}, RC_SHOWN_CREATE_REFUSED, 1, 1},
      {"a skip is no failure", RCB_FAILED, RC_SKIP_OBJECT, 0, 0, RC_GO_ON, {TM_FAILED_15},
       RC_SKIP_OBJECT, 1, 0},
      {"file exists, replace mode 3: kept without asking, audited", RCB_FILE_EXISTS, 0, 3, 0,
       RC_ANSWER_SKIP, {TM_FILE_EXISTS}, 0, 1, 0, "1659I Skipped: C:\\docs\\a.txt"},
      {"file exists, replace mode 2: replaced without asking", RCB_FILE_EXISTS, 0, 2, 0,
       RC_ANSWER_REPLACE, {TM_FILE_EXISTS}, 0, 0, 0},
      {"file exists, replace mode 1: the user's answer", RCB_FILE_EXISTS, 0, 1, 0, RC_ANSWER_REPLACE,
       {TM_FILE_EXISTS}, 0, 0, 0},
      {"access denied, the request answers all: 144, nothing counted", RCB_ACCESS_DENIED,
       RC_ACCESS_DENIED, 0, 1, RC_SKIPPED, {}, 0, 0, 0},
      {"access denied, retry returns at once", RCB_ACCESS_DENIED, RC_ACCESS_DENIED, 0, 0, RC_RETRY,
       {TM_ACCESS_DENIED}, RC_ACCESS_DENIED, 0, 0},
      {"a missing subfile component: a failure, logged and mapped", RCB_MISSING_COMPONENT,
       RC_DIFF_MISSING_COMPONENT, 0, 0, RC_GO_ON, {TM_MISSING_COMPONENT}, RC_DIFF_MISSING_COMPONENT, 1, 1,
       nullptr, RC_DIFF_MISSING_COMPONENT},
      {"a backup-set volume prompt answered with no name: 101, the volume cleared",
       RCB_BACKUPSET_GET_VOLUME, 0, 0, 0, RC_ABORT_BY_CLIENT, {TM_BACKUPSET_GET_VOLUME}, 0, 0, 0,
       nullptr, 0, true},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.what);
    out.shown.clear();
    // All cases share one task, so the counters keep growing. The values are copied as numbers
    // here and only the differences are compared at the end.
    const int inspected0 = totals()->inspected, failed0 = totals()->failed;
    const std::string audited0 = auditText(logs.file("qelaudit.log"));
    // Drops the process return code left by the previous case, so that the comparison below sees
    // only what this case logged.
    GlobalrC::destroy();
    rec.replaceAnswer = c.replaceMode;
    rec.reqAnswersAll = c.answersAll;
    rec.objectText = u"C:\\docs\\a.txt";
    // The request is filled again for each case because the volume case empties it. Name and
    // positions must start non-zero, or a case that should leave them alone could not be told from
    // one that clears them.
    std::copy(volume.c_str(), volume.c_str() + volume.size() + 1, rec.reqVolumeName);
    rec.reqVolumePosition[0] = 1;
    rec.reqVolumePosition[1] = 2;
    EXPECT_EQ(call(c.code, c.codeArg), c.wantRc);
    // The audit log only grows, so cutting off its earlier length leaves exactly the text this
    // case added.
    const std::string audited = auditText(logs.file("qelaudit.log")).substr(audited0.size());
    if (c.wantAudit != nullptr) {
      EXPECT_NE(audited.find(c.wantAudit), std::string::npos) << audited;
    } else {
      EXPECT_EQ(audited, "");
    }
    if (c.loggedAs != 0) {
      // The expected code is derived through the same message map: the failure code gives its
      // message, and the message gives the return code.
      EXPECT_EQ(GlobalrC::instance()->rc(), GlobalrC::msgRC(DccRCMap::ccMap(c.loggedAs)));
    }
    EXPECT_EQ(rec.reqVolumeName[0] == 0, c.volumeCleared);
    // Cleared means both positions are 0; for the other cases one non-zero value is enough to
    // pass.
    EXPECT_EQ(rec.reqVolumePosition[0] == 0 && rec.reqVolumePosition[1] == 0, c.volumeCleared);
    std::vector<int> ids;
    for (const auto& s : out.shown) ids.push_back(s.id);
    EXPECT_EQ(ids, c.wantIds);
    // The case where the request answers for all shows no message, and back() on an empty vector
    // is undefined.
    if (!out.shown.empty()) {
      EXPECT_EQ(out.shown.back().value, c.wantValue);
    }
    DccStatusBlock* s = totals();
    EXPECT_EQ(s->inspected - inspected0, c.wantInspected);
    EXPECT_EQ(s->failed - failed0, c.wantFailed);
  }
  GlobalrC::destroy();
  rec.auditLogging = 0;
  // The audit log is closed while its directory still exists, since logs is removed when the test
  // ends. The log state and the message repository are also reset here because the fixture does
  // not do it.
  utCloseLogFile(audit);
  utResetLogState();
  nlsTerm();
  nlsFreeObject();
}

TEST_F(RestoreCallbackTest, BackupSetVolumePrompt) {
  // Starts at 3 so that the 7 written by the output's answer can be told from a value that was
  // never replaced.
  rec.reqVolumeSequence = 3;
  rec.reqVolumePosition[0] = 1;
  rec.reqVolumePosition[1] = 2;
  const std::u16string old = u"OLDVOL";
  std::copy(old.c_str(), old.c_str() + old.size() + 1, rec.reqVolumeName);
  // An empty name from the user: 101, and the request's volume is cleared.
  EXPECT_EQ(call(RCB_BACKUPSET_GET_VOLUME), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(rec.reqVolumeName[0], 0);
  EXPECT_EQ(rec.reqVolumePosition[0], 0u);
  EXPECT_EQ(rec.reqVolumePosition[1], 0u);
  // A name: 140, and the request takes the sequence, name and positions.
  out.volumeAnswer = u"VOL002";
  EXPECT_EQ(call(RCB_BACKUPSET_GET_VOLUME), RC_GO_ON);
  EXPECT_EQ(std::u16string(rec.reqVolumeName), u"VOL002");
  // The values 7, 11 and 12 are the ones RestoreOutput puts into the reply buffer, so these checks
  // cover the layout from end to end.
  EXPECT_EQ(rec.reqVolumeSequence, 7u);
  EXPECT_EQ(rec.reqVolumePosition[0], 11u);
  EXPECT_EQ(rec.reqVolumePosition[1], 12u);
}

TEST_F(RestoreCallbackTest, ProgressAndRestoredObjects) {
  DccMiniStat* mini = t->miniStat();
  EXPECT_EQ(call(RCB_START), RC_GO_ON);
  EXPECT_EQ(call(RCB_RESTORING), RC_GO_ON);
  EXPECT_EQ(mini->progress, 1);
  // The mask compares only the bits of 0x13C0, all of which must be set; others may be set as
  // well.
  EXPECT_EQ(mini->displayMask & 0x13C0u, 0x13C0u);
  EXPECT_EQ(std::u16string(mini->llName), u"\\a.txt");
  // Kinds 1 and 2 move the object's percentage; 1 and 3 the bytes moved.
  EXPECT_EQ(call(RCB_WAKEUP, 0, 25000, 1), RC_GO_ON);
  EXPECT_EQ(mini->percentage, 25);
  // Kind 2 adds another 25000 bytes to the object's progress, 50000 of 100000, but nothing to the
  // bytes moved.
  EXPECT_EQ(call(RCB_WAKEUP, 0, 25000, 2), RC_GO_ON);
  EXPECT_EQ(mini->percentage, 50);
  EXPECT_EQ(mini->displayMask, 0x2000u);
  EXPECT_EQ(call(RCB_WAKEUP, 0, 1000, 3), RC_GO_ON);
  EXPECT_EQ(mini->percentage, 50);
  // Only kinds 1 and 3 count here: 25000 + 1000 = 26000. The 25000 of kind 2 are left out.
  EXPECT_EQ(totals()->bytesTransferred, 26000u);
  // Restored: counted, the destination shown, the message buffer emptied.
  qsChar buffer[16] = u"note";
  // The buffer belongs to the test and starts with text, so that an emptied first character can
  // only come from the callback.
  rec.reqMsgBuffer = buffer;
  rec.objectText = u"D:";
  rec.text2 = u"\\restored";
  rec.text3 = u"\\a.txt";
  EXPECT_EQ(call(RCB_RESTORED), RC_GO_ON);
  EXPECT_EQ(buffer[0], 0);
  ASSERT_FALSE(out.shown.empty());
  EXPECT_EQ(out.shown.back().id, TM_RESTORED);
  EXPECT_EQ(out.shown.back().text, u"D:");
  DccStatusBlock* s = totals();
  EXPECT_EQ(s->done, 1);
  EXPECT_EQ(s->inspected, 1);
  // The handlers that need a per-thread record answer 131 without one.
  DccTaskletStatus* bare = ts->ccAddTasklet(sess, 0);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(ccRestStatusCallbackInterface(RCB_STATUS_MESSAGE, &rec, bare, 0, 0, 0, 0, 0),
            RC_SYSTEM_ERROR);
  EXPECT_EQ(ccRestStatusCallbackInterface(RCB_YES_NO, &rec, bare, 0, 0, 0, 0, 0), RC_SYSTEM_ERROR);
  // TearDown deletes only t, so this extra tasklet has to be deleted by the test.
  ts->ccDeleteTasklet(bare);
  // A code without a handler goes on; a cancelled operation answers 101.
  EXPECT_EQ(call(77), RC_GO_ON);
  // Cancelling comes last because it changes the answer for the whole task: the same RCB_WAKEUP
  // returned RC_GO_ON above.
  ts->setCancelled();
  EXPECT_EQ(call(RCB_WAKEUP), RC_ABORT_BY_CLIENT);
}

}  // namespace
}  // namespace qeltest
