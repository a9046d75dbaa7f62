// The backup status callback: counters and per-thread records by callback
// code, the percentage rules, prompts answered by the status output, and
// the archive-with-description commit that removes the user's file only
// when the archive asked for it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "backup/backup_fixture.h"
#include "backup/txn/txn_item.h"
#include "backup/txn/txn_list.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "host/file_system.h"
#include "operation/progress/status_block.h"
#include "operation/progress/status_output.h"
#include "operation/progress/task_status.h"
#include "operation/progress/tasklet_msg.h"
#include "operation/progress/tasklet_status.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace qeltest {
namespace {

// Records every message it is shown and answers prompts.
class RecordingOutput : public DccBStatusOutput {
 public:
  // Each handler ends in note, so ids holds the messages of all kinds in the order they were
  // shown. The two lists below it gather one field from the sent and from the failed messages
  // only.
  std::vector<int> ids;
  std::vector<int> sentKinds;
  std::vector<int> failCodes;
  // A test sets these before it makes a call. The handlers write them into the message's answer
  // field, while their own return value stays RC_GO_ON, so an answer such as 953 can get back to
  // the callback's caller only through the message.
  int waitAnswer = 0, keyAnswer = 0, renameAnswer = 0;
  int ccMsgStart(DccStatusBlock*, DccTaskletMsg* m) override { return note(m); }
  int ccMsgSent(DccStatusBlock*, DccTaskletMsg* m) override {
    sentKinds.push_back(static_cast<DccTaskletMsgSent*>(m)->sendKind);
    return note(m);
  }
  int ccMsgFailed(DccStatusBlock*, DccTaskletMsg* m) override {
    failCodes.push_back(static_cast<DccTaskletMsgFailed*>(m)->failCode);
    return note(m);
  }
  int ccMsgReopen(DccStatusBlock*, DccTaskletMsg* m) override { return note(m); }
  int ccMsgWait(DccStatusBlock*, DccTaskletMsg* m) override {
    static_cast<DccTaskletMsgWait*>(m)->answer = waitAnswer;
    return note(m);
  }
  int ccMsgKey(DccStatusBlock*, DccTaskletMsg* m) override {
    auto* k = static_cast<DccTaskletMsgKey*>(m);
    const char16_t typed[] = u"answered";
    // The copy takes the terminating null along: sizeof typed covers nine char16_t, 18 bytes. A
    // key buffer must therefore hold at least nine characters; the prompt test passes one of 65.
    if (k->key != nullptr) std::memcpy(k->key, typed, sizeof typed);
    k->answer = keyAnswer;
    return note(m);
  }
  int ccMsgFsRenamePrompt(DccStatusBlock*, DccTaskletMsg* m) override {
    static_cast<DccTaskletMsgNamePrompt*>(m)->answer = renameAnswer;
    return note(m);
  }
  int ccMsgStatus(DccStatusBlock*, DccTaskletMsg* m) override {
    auto* st = static_cast<DccTaskletMsgStatus*>(m);
    Shown r;
    r.kind = st->kind;
    r.code = st->msgOrCode;
    r.arg = st->statusArg;
    r.count = st->count;
    r.number = st->number;
    // The texts are copied into strings, so a test can compare them after the callback has
    // returned without relying on the message's pointers. A null name or first text becomes empty,
    // but a null statusText or typeText becomes "-", which keeps a text that was not given apart
    // from an empty one.
    r.names = st->llName != nullptr ? std::u16string(st->llName) : u"";
    r.text1 = st->text1 != nullptr ? std::u16string(st->text1) : u"";
    r.statusText = st->statusText != nullptr ? std::u16string(st->statusText) : u"-";
    r.typeText = st->typeText != nullptr ? std::u16string(st->typeText) : u"-";
    statuses.push_back(r);
    return note(m);
  }
  int ccMsgRemoteOperation(DccStatusBlock*, DccTaskletMsg* m) override {
    auto* ro = static_cast<DccTaskletMsgRemoteOperation*>(m);
    Remote r;
    r.action = ro->action;
    r.operation = ro->operation;
    r.values = {ro->value1, ro->value2, ro->byte1, ro->byte2, ro->byte3, ro->byte4, ro->byte5};
    // A null text keeps its place as "-", so the position in the list still tells the field: first
    // the entries of texts, then those of moreTexts.
    for (qsChar* t : ro->texts) r.texts.push_back(t != nullptr ? std::u16string(t) : u"-");
    for (qsChar* t : ro->moreTexts) r.texts.push_back(t != nullptr ? std::u16string(t) : u"-");
    // Copied as a range of 32 bytes and not as a C string, because the identification is binary
    // and may hold zeros; the one used in the test below begins with a zero byte.
    if (ro->partyId != nullptr) r.partyId.assign(ro->partyId, ro->partyId + 32);
    remote.push_back(r);
    return note(m);
  }
  struct Remote {
    int action = 0, operation = 0;
    std::vector<int> values;
    std::vector<std::u16string> texts;
    std::string partyId;
  };
  std::vector<Remote> remote;
  struct Shown {
    int kind = 0, code = 0;
    uint32_t arg = 0;
    int count = 0, number = 0;
    std::u16string names, text1, statusText, typeText;
  };
  std::vector<Shown> statuses;
  int note(DccTaskletMsg* m) {
    ids.push_back(m->msgID);
    return RC_GO_ON;
  }
};

// The tests play the engine's part: they hand a code and a record to the callback of the tasklet
// t, then look at the return code, at what out was shown and at the totals of ts. Counts add up
// over a whole test, so loops compare running sums and not the value of a single call.
class CallbackTest : public BackupTest {
 protected:
  void SetUp() override {
    // The base has to go first: it makes the session that the task status and the tasklet are
    // built on.
    BackupTest::SetUp();
    // Workers drain after each callback: every message is shown at once.
    ts = std::make_unique<DccTaskStatus>(sess, 0);
    ASSERT_EQ(ts->ccInit(0, nullptr, nullptr), RC_OK);
    ts->ccAttach(&out, 0, 0, 0);
    t = ts->ccAddTasklet(sess, 1);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->miniStat(), nullptr);
    spec = fmNewFileSpec(u"C:", u"\\docs", u"\\a.txt");
  }
  void TearDown() override {
    // The tasklet goes while the task status that made it still exists, then the task status, and
    // the base comes last because it releases the session both were given.
    ts->ccDeleteTasklet(t);
    ts.reset();
    fmDeleteFileSpec(spec);
    BackupTest::TearDown();
  }
  // The item only borrows the fixture's spec, so any number of items can share it and TearDown
  // frees it once. A test that needs a real file on disk puts its own spec in objName afterwards
  // and frees that itself.
  TBTxn item(int32_t type, uint64_t size, uint16_t attrType = ATTRIB_TYPE_FILE) {
    TBTxn i{};
    i.type = type;
    i.objName = spec;
    i.attrib.type = attrType;
    i.attrib.fileSize = size;
    return i;
  }
  int call(int code, void* rec) { return DccTaskletStatus::ccBackStatusCallbackInterface(code, rec, t); }
  DccStatusBlock* totals() {
    // The totals are brought up to date before they are handed out, so that the calls made just
    // before are included in what a test compares.
    ts->ccUpdateStats();
    return ts->totals();
  }

  RecordingOutput out;
  std::unique_ptr<DccTaskStatus> ts;
  DccTaskletStatus* t = nullptr;
  fileSpec* spec = nullptr;
};

TEST_F(CallbackTest, CountersByCode) {
  TBTxn file = item(TXN_BACKUP_FILE, 100);
  file.bytesSent = 60;
  file.bytesRead = 100;
  file.serverStats[0] = 5;
  file.serverStats[7] = 1;  // high half of the fourth count
  TBTxn expiry = item(TXN_EXPIRE, 0);
  TBTxn rebind = item(TXN_REBIND, 0);
  TBTxn update = item(TXN_ATTRIB_UPDATE, 0);
  TBTxn archDel = item(TXN_ARCHIVE_DELETE, 0);
  TBTxn group = item(TXN_BACKUP_FILE, 0);
  group.bytesSent = 7;  // a count of objects for code 102

  EXPECT_EQ(call(BCB_PROCESSED, &file), RC_GO_ON);
  EXPECT_EQ(call(BCB_COMMITTED, &file), RC_GO_ON);
  EXPECT_EQ(call(BCB_COMMITTED, &expiry), RC_GO_ON);
  EXPECT_EQ(call(BCB_COMMITTED, &rebind), RC_GO_ON);
  EXPECT_EQ(call(BCB_COMMITTED, &update), RC_GO_ON);
  EXPECT_EQ(call(BCB_COMMITTED, &archDel), RC_GO_ON);
  EXPECT_EQ(call(BCB_JOURNAL, &file), RC_GO_ON);
  EXPECT_EQ(call(BCB_ASSIGN, &file), RC_GO_ON);
  EXPECT_EQ(call(BCB_PROCESSED_GROUP, &group), RC_GO_ON);
  EXPECT_EQ(call(BCB_REMOVED, &file), RC_GO_ON);
  EXPECT_EQ(call(BCB_CACHE_ADDED, &file), RC_GO_ON);
  EXPECT_EQ(call(BCB_CACHE_EXAMINED, &file), RC_GO_ON);
  EXPECT_EQ(call(88, &file), RC_GO_ON) << "no handler: go on";
  // The return code alone would not tell an unhandled code from a handled one, since both go on;
  // the trace line does.
  EXPECT_NE(trace.text().find("Invalid msg type 88"), std::string::npos);

  DccStatusBlock* s = totals();
  EXPECT_EQ(s->inspected, 1 + 1 + 7 - 1);  // processed, journal, group, removed
  // The five commits above are of five types, and one is expected in each of done, the three
  // committed counters and deleted. A commit booked under another type's counter would show as a 2
  // and a 0.
  EXPECT_EQ(s->done, 1);
  EXPECT_EQ(s->committed5, 1);
  EXPECT_EQ(s->committed8, 1);
  EXPECT_EQ(s->committed9, 1);
  EXPECT_EQ(s->deleted, 1);
  EXPECT_EQ(s->journalCount, 1);
  EXPECT_EQ(s->assigned, 1);
  // The same file passes through several events, yet the byte totals stay those of one file: 100
  // bytes before compression and 60 sent.
  EXPECT_EQ(s->bytesInspected, 100u);
  EXPECT_EQ(s->bytesAfterCompression, 60u);
  EXPECT_EQ(s->bytesBeforeCompression, 100u);
  EXPECT_EQ(s->bytesProcessed, 100u);
  EXPECT_EQ(s->serverStats[0], 5u);
  // The item carries each count as two 32-bit halves, the low one first. Entries 6 and 7 are 0 and
  // 1, so the fourth total is 1 shifted left by 32, or 4294967296, which shows that the high half
  // is not dropped.
  EXPECT_EQ(s->serverStats[3], uint64_t{1} << 32);
  EXPECT_EQ(s->cacheAdded, 1);
  EXPECT_EQ(s->cacheExamined, 1);
  // Assignments show as sent messages of kind 1 (a file).
  EXPECT_EQ(out.sentKinds, (std::vector<int>{1}));
}

TEST_F(CallbackTest, FailuresAreCountedExceptSkipsExclusionsAndWarnings) {
  struct Case {
    int rc;
    int failed;
  } cases[] = {{RC_SKIP_OBJECT, 0}, {RC_NOT_BOUND, 0}, {650, 0}, {702, 0}, {104, 1}, {RC_NO_BACKUP_CG, 1}};
  FuncSpecInfo fsi{};
  fsi.magic = FSI_MAGIC;
  // The test owns this mutex, so it may destroy it only after the last callback that is given fsi.
  fsi.mutex = pkCreateMutex();
  int expectedFailed = 0;
  for (const Case& c : cases) {
    TBTxn i = item(TXN_BACKUP_FILE, 10);
    i.rc = c.rc;
    i.fsi = &fsi;
    EXPECT_EQ(call(BCB_FAILED, &i), RC_GO_ON) << c.rc;
    expectedFailed += c.failed;
    // Checked after each call, so the sum has to run 0, 0, 0, 0, 1, 2; a wrongly counted skip or
    // warning fails at its own case.
    EXPECT_EQ(totals()->failed, expectedFailed) << c.rc;
  }
  EXPECT_EQ(fsi.errorCount, 2) << "the request's record counts its failures";
  // Leaving a code out of the count does not hide it: all six failures are shown to the output, in
  // order.
  EXPECT_EQ(out.failCodes, (std::vector<int>{RC_SKIP_OBJECT, RC_NOT_BOUND, 650, 702, 104, RC_NO_BACKUP_CG}));
  pkDestroyMutex(fsi.mutex);
}

TEST_F(CallbackTest, PercentagesOfLargeFilesOnly) {
  struct Case {
    const char* what;
    uint64_t size;
    uint16_t attrType;
    std::vector<uint64_t> chunks;
    int32_t progress;
    int32_t percentage;
  } cases[] = {
      {"20,000 bytes: none", 20000, ATTRIB_TYPE_FILE, {10000}, 0, 0},
      {"at the threshold", 32767, ATTRIB_TYPE_FILE, {16384}, 1, 50},
      {"40,000 bytes", 40000, ATTRIB_TYPE_FILE, {10000, 10000}, 1, 50},
      {"a directory never", 40000, ATTRIB_TYPE_DIR, {10000}, 0, 0},
      {"more bytes than the size show 99", 40000, ATTRIB_TYPE_FILE, {30000, 30000}, 1, 99},
  };
  for (const Case& c : cases) {
    TBTxn i = item(TXN_BACKUP_FILE, c.size, c.attrType);
    // All cases share one tasklet, so a start must not let the last file's figures show through:
    // the directory case expects 0 and 0 right after a case that ended at 50 percent.
    ASSERT_EQ(call(BCB_START, &i), RC_GO_ON);
    for (uint64_t bytes : c.chunks) {
      // The fifth value is 1 for bytes of the current object and 0 for those of another. With
      // 16384 of 32767 bytes the share is just over 50 and shows as 50; 60000 of 40000 would be
      // 150 and is held at 99.
      DccTimerRecord r{16, 0, bytes, 5.0, 1, 0};
      ASSERT_EQ(call(BCB_TIMER, &r), RC_GO_ON);
    }
    // Bytes of another object move no percentage.
    DccTimerRecord other{16, 0, 1000, 1.0, 0, 0};
    // Were these 1000 bytes counted, the 40,000-byte file would stand at 21000 bytes, or 52
    // percent, and not at the expected 50.
    ASSERT_EQ(call(BCB_TIMER, &other), RC_GO_ON);
    EXPECT_EQ(t->miniStat()->progress, c.progress) << c.what;
    EXPECT_EQ(t->miniStat()->percentage, c.percentage) << c.what;
  }
  EXPECT_EQ(std::u16string(t->miniStat()->llName), u"\\a.txt");
  EXPECT_GT(totals()->bytesTransferred, 0u);

  // The request is only noted on the tasklet; the engine learns of it from the return code of a
  // timer event, even one that reports no bytes.
  t->requestSkip();
  DccTimerRecord r{17, 0, 0, 0.0, 0, 0};
  EXPECT_EQ(call(BCB_TIMER, &r), RC_SKIP_OBJECT);
  EXPECT_EQ(call(BCB_TIMER, &r), RC_GO_ON) << "the skip is answered once";
}

TEST_F(CallbackTest, PromptsReturnTheOutputsAnswer) {
  TBTxn i = item(TXN_BACKUP_FILE, 10);
  qsChar keyBuffer[65] = {};
  i.key = keyBuffer;
  out.keyAnswer = 0;
  EXPECT_EQ(call(BCB_KEY, &i), 0);
  EXPECT_EQ(std::u16string(keyBuffer), u"answered") << "the output filled the key";
  out.keyAnswer = RC_ABORT_BY_CLIENT;
  EXPECT_EQ(call(BCB_KEY, &i), RC_ABORT_BY_CLIENT);

  out.renameAnswer = 953;
  EXPECT_EQ(call(BCB_FS_RENAME_PROMPT, &i), 953);

  // A mount in progress: the answer is go on whatever the reply, and the
  // next start shows the waiting state.
  out.waitAnswer = 7;
  i.rc = 1;
  EXPECT_EQ(call(BCB_WAIT, &i), RC_GO_ON);
  EXPECT_EQ(t->statusState(), TS_STATE_WAITING);
  // The item no longer reports a mount, so the waiting state seen after the start must come from
  // the tasklet, which remembers it from the call before.
  i.rc = 0;
  EXPECT_EQ(call(BCB_START, &i), RC_GO_ON);
  EXPECT_EQ(t->statusState(), TS_STATE_WAITING);
  EXPECT_EQ(call(BCB_PROCESSED, &i), RC_GO_ON);
  EXPECT_NE(t->statusState(), TS_STATE_WAITING) << "another event ends the waiting state";
  EXPECT_EQ(call(BCB_WAIT, &i), 7) << "no mount: the reply itself";

  EXPECT_EQ(call(72, nullptr), RC_GO_ON);
  // Code 72 raises the count and code 81 lowers it again. Both work without a record, and both
  // show a reopen message.
  EXPECT_EQ(ts->reopenCount(), 1);
  EXPECT_EQ(call(81, nullptr), RC_GO_ON);
  EXPECT_EQ(ts->reopenCount(), 0);

  ts->setCancelled();
  EXPECT_EQ(call(BCB_PROCESSED, &i), RC_ABORT_BY_CLIENT) << "a cancelled operation stops the engine";
  // Ten of the calls go on to the output or change state, but only eight messages appear: neither
  // the processed event nor the call after the cancellation shows one.
  EXPECT_EQ(out.ids, (std::vector<int>{TM_KEY, TM_KEY, TM_FS_RENAME_PROMPT, TM_WAIT, TM_START, TM_WAIT,
                                       TM_REOPEN, TM_REOPEN}));
}

// Archiving with a description keeps the user's file; an archive that
// asked to delete its files removes it after the commit, and a failed
// removal is not counted as deleted.
TEST_F(CallbackTest, ArchiveCommitDeletesOnlyWhenAsked) {
  TempDir dir;
  const std::string path = dir.file("report.txt");
  dir.write("report.txt", "data");
  fileSpec* local = fmNewFileSpec("", "", path.c_str());
  struct Case {
    int32_t type;
    int32_t deleteLocal;
    bool exists;  // afterwards
    int deleted;
  } cases[] = {{TXN_ARCHIVE_DESCR_FILE, 0, true, 0}, {TXN_ARCHIVE_DESCR_28, 0, true, 0},
               {TXN_ARCHIVE_OTHER_DESCR, 0, true, 0}, {TXN_ARCHIVE_DESCR_FILE, 1, false, 1},
               {TXN_ARCHIVE_DESCR_28, 1, false, 1}};
  int deleted = 0, done = 0;
  for (const Case& c : cases) {
    // A case that asked for the removal leaves no file behind, so the next one needs a fresh copy;
    // otherwise its check of the file would prove nothing.
    if (!std::filesystem::exists(path)) dir.write("report.txt", "data");
    TBTxn i = item(c.type, 4);
    i.objName = local;
    i.deleteLocal = c.deleteLocal;
    ASSERT_EQ(call(BCB_COMMITTED, &i), RC_GO_ON);
    EXPECT_EQ(std::filesystem::exists(path), c.exists) << c.type << " " << c.deleteLocal;
    deleted += c.deleted;
    ++done;
    EXPECT_EQ(totals()->deleted, deleted);
    EXPECT_EQ(totals()->done, done);
  }
  // Only the last two cases ask for the removal, so the three commits that keep the file must not
  // show a sent message.
  EXPECT_EQ(out.sentKinds, (std::vector<int>{35, 35})) << "each removal is shown";
  // The removal fails: the object still counts as archived, not as deleted.
  dir.write("report.txt", "data");
  TBTxn i = item(TXN_ARCHIVE_DESCR_FILE, 4);
  i.objName = local;
  i.deleteLocal = 1;
  {
    FaultyFileSystem fs;
    // The failure is confined to this block, so the substitute file system is gone before the
    // checks and the clean-up.
    fs.failCall(FsOp::kRemove, 1);
    ASSERT_EQ(call(BCB_COMMITTED, &i), RC_GO_ON);
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  // The callback still answers go on, so the engine is not stopped; the error of the removal is
  // left in the item's rc. Of the totals only done moves, from 5 to 6, while deleted stays at 2.
  EXPECT_NE(i.rc, 0);
  EXPECT_EQ(totals()->deleted, deleted);
  EXPECT_EQ(totals()->done, done + 1);
  fmDeleteFileSpec(local);
}

// A status event shows the state its sub-event names, with the code, the
// argument, the names and the texts that go with it; unknown sub-events
// keep the state.
TEST_F(CallbackTest, StatusEventsSetTheStateAndShowTheirFields) {
  struct Case {
    // For sub-event 8 the shown argument is flag0, the number of failures, and not the argument
    // field: code 4 with flags 2 and 1 shows code -1 and argument 2, while flags 0 and 1 show 0
    // and 0.
    int32_t subEvent, argument, code, flag0, flag1;
    int state, shownCode;
    uint32_t shownArg;
    bool names, statusText;
  } cases[] = {
      {6, 77, 0, 0, 0, 7, 265, 77, false, false},
      {7, 78, 0, 0, 0, 7, 0, 78, false, false},
      // A file-space summary: codes of the list as they are, else 104
      // without the second flag, else -1 with failures.
      {8, 0, 12, 3, 1, 12, 12, 3, true, false},
      {8, 0, 4, 0, 0, 12, 104, 0, true, false},
      {8, 0, 4, 2, 1, 12, -1, 2, true, false},
      {8, 0, 4, 0, 1, 12, 0, 0, true, false},
      {9, 0, 0, 0, 0, 14, 0, 0, true, false},
      {11, 0, 0, 0, 0, 16, 0, 0, false, true},
      {32, 0, 0, 0, 0, 22, 0, 0, true, false},
      {36, 0, 0, 0, 0, 28, 0, 0, false, true},
      {38, 5, 3, 0, 0, 32, 0, 5, true, false},
      // The argument in force stays with events that bring none.
      {48, 0, 0, 0, 0, 37, 0, 5, true, false},
      {49, 0, 0, 0, 0, 38, 0, 5, false, true},
  };
  // The order of the rows matters, as they share one tasklet that keeps the last argument: the 5
  // brought by sub-event 38 is what 48 and 49 are expected to show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subEvent);
    out.statuses.clear();
    DccStatusRecord r{};
    r.head[0] = 1;
    r.subEvent = c.subEvent;
    r.argument = c.argument;
    r.numbers[0] = 4;
    r.numbers[1] = 5;
    r.texts[0] = u"node";
    r.code = c.code;
    // Each record brings both a spec and a status text, so the columns names and statusText test
    // that the sub-event decides which of them is shown. A name held back arrives empty, a status
    // text held back as "-".
    r.spec = spec;
    r.flags[0] = c.flag0;
    r.flags[1] = c.flag1;
    r.statusText = u"busy";
    ASSERT_EQ(call(BCB_STATUS, &r), RC_GO_ON);
    ASSERT_EQ(out.statuses.size(), 1u);
    const RecordingOutput::Shown& s = out.statuses[0];
    EXPECT_EQ(t->statusState(), c.state);
    EXPECT_EQ(s.kind, c.state);
    EXPECT_EQ(s.code, c.shownCode);
    EXPECT_EQ(s.arg, c.shownArg);
    EXPECT_EQ(s.count, 4);
    EXPECT_EQ(s.number, 5);
    EXPECT_EQ(s.text1, u"node");
    EXPECT_EQ(s.names, c.names ? u"\\a.txt" : u"");
    EXPECT_EQ(s.statusText, c.statusText ? u"busy" : u"-");
  }
  // Sub-event 11 puts the record's text in the per-thread record.
  DccStatusRecord text{};
  text.subEvent = 11;
  text.statusText = u"copying";
  call(BCB_STATUS, &text);
  EXPECT_EQ(std::u16string(t->miniStat()->statusText), u"copying");

  // A journal notice outside 1 to 5 and an unknown sub-event keep the state.
  for (int32_t sub : {38, 50}) {
    DccStatusRecord keep{};
    keep.subEvent = sub;
    keep.code = 9;
    call(BCB_STATUS, &keep);
    // 16 is the state that sub-event 11 set just above, so neither record has moved it.
    EXPECT_EQ(t->statusState(), 16) << sub;
  }
  // A system object shows its type instead of the argument.
  spec->systemObjectType = FM_SYSOBJ_VSS_METADATA;
  out.statuses.clear();
  DccStatusRecord sys{};
  sys.subEvent = 9;
  sys.spec = spec;
  call(BCB_STATUS, &sys);
  ASSERT_EQ(out.statuses.size(), 1u);
  EXPECT_EQ(out.statuses[0].arg, static_cast<uint32_t>(FM_SYSOBJ_VSS_METADATA));
  // The type text is the same as the file-space name that the fixture's spec was made with.
  EXPECT_EQ(out.statuses[0].typeText, u"C:");
  spec->systemObjectType = 0;
}

// A remote operation's progress reaches the output whole: its numbers,
// the texts and the party's identification.
TEST_F(CallbackTest, RemoteOperationIsShownWithCopies) {
  uint8_t id[32];
  // The largest value is 31 * 7 = 217, which still fits a byte, so the bytes all differ and a
  // shifted or shortened copy would show.
  for (int i = 0; i < 32; ++i) id[i] = static_cast<uint8_t>(i * 7);
  std::u16string texts[6] = {u"a", u"b", u"c", u"d", u"e", u"f"};
  DccRemoteOpRecord r{};
  r.operation = 26;
  r.nodeId = id;
  r.byte1 = 1;
  r.byte2 = 2;
  for (int i = 0; i < 6; ++i) r.texts[i] = texts[i].c_str();
  r.value1 = 10;
  r.value2 = 20;
  r.moreTexts[1] = u"g";
  r.byte5 = 5;
  ASSERT_EQ(call(BCB_REMOTE_OPERATION, &r), RC_GO_ON);
  ASSERT_EQ(out.remote.size(), 1u);
  const RecordingOutput::Remote& m = out.remote[0];
  EXPECT_EQ(m.action, 7);
  EXPECT_EQ(m.operation, 26);
  EXPECT_EQ(m.values, (std::vector<int>{10, 20, 1, 2, 0, 0, 5}));
  // The seventh entry is "-" because moreTexts[0] was left null, and "g" stays in eighth place
  // behind it.
  EXPECT_EQ(m.texts, (std::vector<std::u16string>{u"a", u"b", u"c", u"d", u"e", u"f", u"-", u"g"}));
  ASSERT_EQ(m.partyId.size(), 32u);
  EXPECT_EQ(static_cast<uint8_t>(m.partyId[0]), 0);
  EXPECT_EQ(static_cast<uint8_t>(m.partyId[31]), 31 * 7);
}

}  // namespace
}  // namespace qeltest
