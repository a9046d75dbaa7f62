// The GUI's status output over a recording activity controller, with its
// prompts answered on the recording backend: the failure list and its cut
// names, what adds no entry, the access-denied and file-exists answers,
// the key prompt's loop, and ids without a handler.
#include "gui/controllers/gui_status_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/util/profile.h"
#include "common/util/rc.h"
#include "gui/controllers/activity_controller.h"
#include "gui/controllers/gui_rc_map.h"
#include "gui/shell/operation_prompts.h"
#include "gui/shell/prompt_dialog.h"
#include "operation/progress/status_block.h"
#include "operation/progress/tasklet_msg.h"
#include "../prefs/sheet/sheet_fixture.h"

namespace {

using host::ui::Window;
using namespace promptres;

// What the windows were told.
class RecordingActivity : public DcgActivityController {
 public:
  RecordingActivity() : DcgActivityController(nullptr) {}
  // The answer is a field, so a test can play the user who presses Stop in the progress window.
  int cgUpdateStatus(DccStatusBlock*, int final) override {
    ++updates;
    (void)final;
    return updateAnswer;
  }
  int cgActionComplete(DccStatusBlock*) override {
    ++completes;
    return 0;
  }
  int cgAddFailure(DccStatusBlock*, const DcgFailure* f) override {
    // Keeps its own copy of the name, so the list can be examined after the dispatch has returned.
    failures.emplace_back(f->msgNumber, f->objectName);
    return 0;
  }
  int updates = 0, completes = 0;
  int updateAnswer = RC_GO_ON;
  std::vector<std::pair<int, std::u16string>> failures;
};

class StatusOutputTest : public sheettest::SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    out.cgSetActivityController(&activity);
  }
  void TearDown() override {
    // A prompt that nobody scripted and a script that no prompt used both fail the test. The cases
    // that expect no question rely on this and don't check it themselves.
    EXPECT_EQ(0, backend.unscripted());
    EXPECT_EQ(0, backend.unusedScripts());
    SheetTest::TearDown();
  }
  static void names(DccTaskletMsgName& m, const std::u16string& fs, const std::u16string& hl,
                    const std::u16string& ll) {
    m.fillName(fs.c_str(), hl.c_str(), ll.c_str());
  }
  void answerWith(int button) {
    // The prompt is modal and runs inside the dispatch, so the script must be queued before the
    // message is sent. The button is captured by value because the lambda runs after this method
    // has returned.
    backend.scriptModal([this, button](Window& w) { backend.click(w, button); });
  }

  DccStatusBlock block{1, nullptr};
  RecordingActivity activity;
  // Declared after activity, so it is destroyed first and does not outlive the controller it was
  // given.
  DcgBStatusOutput out;
};

TEST_F(StatusOutputTest, FailedObjectsAreListedWithLongNamesCut) {
  struct Case {
    size_t llChars;       // the file name's length (fs "/srv" and hl "/d" before it)
    // The prefix /srv/d adds 6 characters: 8,953 + 6 = 8,959 just fits, while 8,954 + 6 = 8,960 is
    // cut to 8,959 with the dots included in that length.
    size_t listedChars;   // the text the list gets
    bool cut;
  } cases[] = {{8953, 8959, false}, {8954, 8959, true}, {20000, 8959, true}, {10, 16, false}};
  for (const Case& c : cases) {
    activity.failures.clear();
    DccTaskletMsgFailed m(nullptr, TM_FAILED);
    // The leading separator counts as one of the llChars, hence the one character less of filler.
    names(m, u"/srv", u"/d", u"/" + std::u16string(c.llChars - 1, u'f'));
    m.value = RC_FILE_NOT_FOUND;
    EXPECT_EQ(RC_GO_ON, out.ccDispatchMsg(&block, &m));
    ASSERT_EQ(1u, activity.failures.size()) << c.llChars;
    const std::u16string& text = activity.failures[0].second;
    EXPECT_EQ(c.listedChars, text.size()) << c.llChars;
    EXPECT_EQ(c.cut, text.size() >= 3 && text.substr(text.size() - 3) == u"...") << c.llChars;
    EXPECT_EQ(u"/srv/d/f", text.substr(0, 8));
    EXPECT_EQ(guiRcToMessage(RC_FILE_NOT_FOUND), activity.failures[0].first);
  }
}

TEST_F(StatusOutputTest, SkippedAndExcludedObjectsAddNoEntryButAreReported) {
  // The last code is the counterexample: it takes the same path and does add an entry.
  for (int rc : {int{RC_SKIP_OBJECT}, 185, int{RC_FILE_NOT_FOUND}}) {
    activity.failures.clear();
    block.frontEndFlags = 0;
    block.displayText1[0] = 0;
    DccTaskletMsgFailed m(nullptr, TM_FAILED_15);
    names(m, u"/srv", u"/d", u"/f");
    m.value = rc;
    out.ccDispatchMsg(&block, &m);
    EXPECT_EQ(rc == RC_FILE_NOT_FOUND ? 1u : 0u, activity.failures.size()) << rc;
    // The flag is set for the skipped objects as well, so an empty failure list does not mean that
    // nothing was reported.
    EXPECT_NE(0u, block.frontEndFlags & CG_FLAG_FAILURE_SEEN) << rc;
  }
  EXPECT_EQ(3, activity.updates);
}

TEST_F(StatusOutputTest, AccessDeniedAnswersAndTheFailuresTheyRecord) {
  struct Case {
    int button;         // 0: the all-skipped flag answers without asking
    bool forAll;
    int expected;
    bool failure;
  } cases[] = {
      {kFeReplace, false, RC_RETRY, false}, {kFeReplace, true, RC_ANSWER_ALL, false},
      {kFeSkip, false, RC_SKIPPED, true},   {kFeSkip, true, RC_ANSWER_NONE, true},
      {kFeCancel, false, RC_ABORT_BY_CLIENT, true}, {0, false, RC_SKIPPED, true},
  };
  for (const Case& c : cases) {
    activity.failures.clear();
    block.frontEndFlags = 0;
    DccTaskletMsgFileError m(nullptr, TM_ACCESS_DENIED);
    names(m, u"/srv", u"/d", u"/f");
    m.value = 5;
    if (c.button == 0) {
      // No script is queued for this case; if the question appeared despite the flag, TearDown
      // would find it unscripted.
      m.applyToAll = 1;
    } else {
      backend.scriptModal([&](Window& w) {
        EXPECT_EQ(promptText(15592), w.text());  // the access-denied question
        // The box is set before the button, since the button ends the dialog. It turns a retry
        // into RC_ANSWER_ALL and a skip into RC_ANSWER_NONE.
        if (c.forAll) backend.click(w, kFeForAll);
        backend.click(w, c.button);
      });
    }
    out.ccDispatchMsg(&block, &m);
    EXPECT_EQ(c.expected, m.answer) << c.button << c.forAll;
    // Giving up the object, by skipping or by cancelling, records a failure; a retry does not, as
    // the object may still succeed.
    EXPECT_EQ(c.failure ? 1u : 0u, activity.failures.size()) << c.button << c.forAll;
    // Set for the retry answers too: it notes that a failure was seen, not how it was settled.
    EXPECT_NE(0u, block.frontEndFlags & CG_FLAG_FAILURE_SEEN) << c.button << c.forAll;
  }
}

TEST_F(StatusOutputTest, FileExistsByMode) {
  struct Case {
    uint8_t mode;
    uint16_t type;
    int button;
    int expected;
    // Modes 2 and 4 replace and mode 3 skips without a question; mode 1 asks. A skip leaves
    // message 1946 for type 1 and 1947 for type 2.
    unsigned reported;  // the message in the last error text, 0 none
  } cases[] = {
      {2, 1, 0, RC_ANSWER_REPLACE, 0},       {4, 1, 0, RC_ANSWER_REPLACE, 0},
      {3, 1, 0, RC_ANSWER_SKIP, 1946},       {3, 2, 0, RC_ANSWER_SKIP, 1947},
      {1, 1, kFeReplace, RC_ANSWER_REPLACE, 0}, {1, 1, kFeSkip, RC_ANSWER_SKIP, 1946},
      {1, 1, kFeCancel, RC_ABORT_BY_CLIENT, 0},
  };
  for (const Case& c : cases) {
    // The block is shared by the cases, so the text of an earlier skip would otherwise be taken
    // for the result of this one.
    block.displayText1[0] = 0;
    block.frontEndFlags = 0;
    DccTaskletMsgFileError m(nullptr, TM_FILE_EXISTS);
    names(m, u"/srv", u"/d", u"/f.txt");
    m.mode = c.mode;
    m.attrType = c.type;
    qsDateSetYear(&m.existingDate, 2026);
    m.existingDate.mon = m.existingDate.day = 1;
    if (c.button != 0)
      backend.scriptModal([&](Window& w) {
        // The dialog shows the name without its separator, and joins file space and directory in
        // the other field.
        EXPECT_EQ(u"f.txt", w.item(kFeName)->text());
        EXPECT_EQ(u"/srv/d", w.item(kFeDir)->text());
        backend.click(w, c.button);
      });
    EXPECT_EQ(c.expected, out.ccDispatchMsg(&block, &m)) << int(c.mode);
    EXPECT_EQ(c.expected, m.answer);
    if (c.reported != 0) {
      qsChar* text = nullptr;
      // Builds the expected text from the same catalog message and names, so the comparison covers
      // the inserted names without repeating the wording here.
      nlMessageW(&text, c.reported, u"/srv", u"/d", u"/f.txt");
      ASSERT_NE(nullptr, text);
      EXPECT_EQ(std::u16string(text), block.displayText1) << int(c.mode);
      nlFreeW(text);
      EXPECT_NE(0u, block.frontEndFlags & CG_FLAG_FAILURE_SEEN);
    } else {
      EXPECT_EQ(0, block.displayText1[0]) << int(c.mode);
    }
  }
}

TEST_F(StatusOutputTest, TheKeyIsAskedUntilBothEntriesAgreeAndAreValid) {
  auto enter = [this](std::u16string key, std::u16string repetition) {
    // The two strings are captured by value: the scripts run later, during the dispatch, when the
    // arguments of enter are gone.
    backend.scriptModal([this, key, repetition](Window& w) {
      backend.typeText(w, kEkKey, key);
      backend.typeText(w, kEkRepetition, repetition);
      backend.click(w, host::ui::kIdOk);
    });
  };
  // A backup: differing entries (1514), then a key with a blank (5196),
  // then a good one.
  qsChar key[ENCRYPT_KEY_CHARS] = {};
  DccTaskletMsgKey backup(nullptr, TM_KEY);
  backup.key = key;
  backup.keyFs = u"/srv";
  backup.keyHl = u"/d";
  backup.keyLl = u"/f";
  // The entries differ in one character, underscore against hyphen. Scripts are used up in the
  // order queued, so the prompts and message boxes are listed here just as the loop is expected to
  // raise them.
  enter(u"good_key", u"good-key");
  backend.scriptBox(host::ui::kIdOk);
  enter(u"bad key", u"bad key");
  backend.scriptBox(host::ui::kIdOk);
  enter(u"good_key+1", u"good_key+1");
  EXPECT_EQ(0, out.ccDispatchMsg(&block, &backup));
  EXPECT_EQ(0, backup.answer);
  EXPECT_EQ(u"good_key+1", std::u16string(key));
  ASSERT_EQ(2u, backend.boxes().size());
  qsChar* differ = nullptr;
  qsChar* invalid = nullptr;
  nlMessageW(&differ, 1514);
  nlMessageW(&invalid, 5196);
  ASSERT_NE(nullptr, differ);
  ASSERT_NE(nullptr, invalid);
  // Looks for 20 characters from offset 10 of the message, so the box may frame or prefix the text
  // differently. The message must be at least 10 characters long, or substr throws.
  EXPECT_NE(std::u16string::npos, backend.boxes()[0].text.find(std::u16string(differ).substr(10, 20)));
  EXPECT_NE(std::u16string::npos, backend.boxes()[1].text.find(std::u16string(invalid).substr(10, 20)));
  nlFreeW(differ);
  nlFreeW(invalid);

  // A restore takes any equal pair at once; cancel ends the loop with 101.
  qsChar restoreKey[ENCRYPT_KEY_CHARS] = {};
  DccTaskletMsgKey restore(nullptr, TM_KEY_RESTORE);
  restore.key = restoreKey;
  // Blanks and the exclamation mark pass here, where a backup rejected a key with a blank: a
  // restore has to accept whatever key was used before.
  enter(u"any key at all!", u"any key at all!");
  EXPECT_EQ(0, out.ccDispatchMsg(&block, &restore));
  EXPECT_EQ(u"any key at all!", std::u16string(restoreKey));
  backend.scriptModal([this](Window& w) { backend.click(w, host::ui::kIdCancel); });
  DccTaskletMsgKey cancelled(nullptr, TM_KEY);
  // Reuses the buffer that still holds good_key+1, so the empty string checked below shows that a
  // cancel clears the key.
  cancelled.key = key;
  EXPECT_EQ(RC_ABORT_BY_CLIENT, out.ccDispatchMsg(&block, &cancelled));
  EXPECT_EQ(1, out.cgIsCancelled());
  EXPECT_EQ(0, key[0]);
  // Still the two boxes of the backup, so neither the restore nor the cancel raised a message.
  EXPECT_EQ(2u, backend.boxes().size());
}

TEST_F(StatusOutputTest, IdsWithoutAHandlerAnswerMinusOneAndTouchNothing) {
  for (uint16_t id : {0, 49, 54, 55, 58, 200}) {
    DccTaskletMsg m(nullptr, id);
    EXPECT_EQ(-1, out.ccDispatchMsg(&block, &m)) << id;
  }
  // An unknown id must not even reach the progress window, so the caller can tell from -1 that
  // nobody dealt with it.
  EXPECT_EQ(0, activity.updates);
  EXPECT_TRUE(activity.failures.empty());
  // The windows' answers go back: Stop in the progress window stops.
  activity.updateAnswer = RC_ABORT_BY_CLIENT;
  EXPECT_EQ(RC_ABORT_BY_CLIENT, out.cgPeriodicUpdate(&block));
  out.ccActionComplete(&block);
  EXPECT_EQ(1, activity.completes);
}

TEST_F(StatusOutputTest, MountAndRenamePromptsAnswerInTheMessage) {
  DccTaskletMsgWait wait(nullptr, TM_WAIT_21);
    names(wait, u"/srv", u"/d", u"/f");
  // Marks the message as a request to mount, which brings up the prompt.
  wait.mountWait = 1;
  backend.scriptModal([this](Window& w) {
    EXPECT_EQ(u"/srv/d/f", w.item(kMpObject)->text());
    EXPECT_EQ(promptText(18502), w.item(kMpVolume)->text());  // no volume told
    backend.pressKey(w, host::ui::KeyPress{host::ui::Key::kEscape});
  });
  // The dispatch itself goes on although the user cancelled; the refusal travels in the message's
  // answer field, so a caller has to look there.
  EXPECT_EQ(RC_GO_ON, out.ccDispatchMsg(&block, &wait));
  EXPECT_EQ(RC_ABORT_BY_CLIENT, wait.answer);
  // The engine's own report that it waits asks nothing.
  DccTaskletMsgWait waiting(nullptr, TM_WAIT);
    names(waiting, u"/srv", u"/d", u"/f");
  waiting.action = 6;
  EXPECT_EQ(RC_GO_ON, out.ccDispatchMsg(&block, &waiting));
  // Left at 0, as no question was put.
  EXPECT_EQ(0, waiting.answer);

  DccTaskletMsgNamePrompt rename(nullptr, TM_FS_RENAME_PROMPT);
    names(rename, u"/home", u"", u"");
  backend.scriptModal([this](Window& w) {
    backend.click(w, kFrChoice3);
    backend.click(w, kFrContinue);
  });
  EXPECT_EQ(RC_RENAME_ANSWER_NONE, out.ccDispatchMsg(&block, &rename));
  // Here the return value and the answer field agree, unlike the mount prompt above.
  EXPECT_EQ(RC_RENAME_ANSWER_NONE, rename.answer);
}

TEST_F(StatusOutputTest, TheEndStoresTheRatesOfAnOperationWithoutAnErrorText) {
  for (bool error : {true, false}) {
    // A new profile for each pass, so a rate stored by one pass can't be found by the other.
    TextProfile profile;
    DcgEstimateSettings settings;
    settings.profile = &profile;
    settings.prefix = u"srv";
    out.cgSetEstimateSettings(settings);
    DccStatusBlock done(1, nullptr);
    done.bytesTransferred = 10240000;
    done.done = 10;
    done.inspected = 10;
    done.activeElapsed = 20e6;
    // Times are in microseconds: 10,240,000 bytes in 10 seconds are 1,024,000 bytes a second, or
    // 1,000 KB. The 20 seconds of active time are not the divisor; they would give 500.
    done.transferTime = 10e6;
    if (error) ccSetText(done.displayText1, DCC_DISPLAY_TEXT1_CHARS, u"the server ended the session");
    out.ccActionComplete(&done);
    int32_t rate = 0;
    // The key is the prefix, a dot and the name of the rate. After an error nothing is stored
    // under it, so an earlier estimate is not replaced by the figures of a broken run.
    EXPECT_EQ(error ? 0 : 1, profile.getInt(u"srv.transferRate", &rate)) << error;
    if (!error) {
      EXPECT_EQ(1000, rate);
    }
  }
  EXPECT_EQ(2, activity.completes);
}

TEST_F(StatusOutputTest, YesNoQuestionsAndTheirAnswers) {
  struct Case {
    uint16_t id;
    int box;  // the user's answer
    // The same Yes means something different for each question: try again, the code 272, or go on.
    int expected;
  } cases[] = {
      {TM_RESTART_NOT_POSSIBLE, host::ui::kIdYes, RC_RETRY},
      {TM_RESTART_NOT_POSSIBLE, host::ui::kIdNo, RC_ABORT_BY_CLIENT},
      {TM_RESTART_RSM_PROMPT, host::ui::kIdYes, 272},
      {TM_RESTART_RSM_PROMPT, host::ui::kIdNo, 0},
      {TM_REBOOT_WARNING, host::ui::kIdYes, RC_GO_ON},
      {TM_REBOOT_WARNING, host::ui::kIdNo, RC_ABORT_BY_CLIENT},
  };
  for (const Case& c : cases) {
    DccTaskletMsgPrompt m(nullptr, c.id);
    backend.scriptBox(c.box);
    EXPECT_EQ(c.expected, out.ccDispatchMsg(&block, &m)) << c.id << " " << c.box;
    // The result is given twice, as return value and in the message, and both must agree.
    EXPECT_EQ(c.expected, m.answer) << c.id;
  }
  DccTaskletMsgNamePrompt larger(nullptr, TM_DEST_LARGER);
  names(larger, u"/srv", u"", u"");
  // Larger than 32 bits can hold, so the size has to pass through the prompt at full width.
  larger.objectSize = 5000000000ull;
  backend.scriptBox(host::ui::kIdNo);
  EXPECT_EQ(RC_ABORT_BY_CLIENT, out.ccDispatchMsg(&block, &larger));
  EXPECT_EQ(RC_ABORT_BY_CLIENT, larger.answer);
}

TEST_F(StatusOutputTest, TheBackupSetLocationGoesBackInTheMessage) {
  // The record: the 32-bit kind, the wide name from the fifth byte.
  DccTaskletMsgBackupset m(nullptr, TM_QUERY_BACKUPSET_GET_VOLUME);
  ASSERT_TRUE(m.ok());
  const int32_t tape = BS_LOCATION_TAPE;
  // Copied as bytes, since the buffer is a plain byte area with the kind in its first four bytes.
  std::memcpy(m.volumeBuffer, &tape, 4);
  const std::u16string old = u"/dev/old";
  // Includes the terminator: the 8 characters of the name and the zero make 9 units, or 18 bytes.
  std::memcpy(m.volumeBuffer + 4, old.c_str(), (old.size() + 1) * 2);
  backend.scriptModal([this](Window& w) {
    // The dialog opens with what the record held: the tape kind selected and the old name in the
    // field.
    EXPECT_EQ(1, w.control(kBsKind)->curSel());
    EXPECT_EQ(u"/dev/old", w.item(kBsPath)->text());
    backend.typeText(w, kBsPath, u"/dev/nst1");
    backend.click(w, kBsOk);
  });
  EXPECT_EQ(RC_GO_ON, out.ccDispatchMsg(&block, &m));
  EXPECT_EQ(u"/dev/nst1", std::u16string(reinterpret_cast<const char16_t*>(m.volumeBuffer + 4)));
  // The same message is sent again and still holds /dev/nst1, so the empty name found afterwards
  // shows that a cancel clears it.
  backend.scriptModal([this](Window& w) { backend.click(w, kBsCancel); });
  EXPECT_EQ(RC_ABORT_BY_CLIENT, out.ccDispatchMsg(&block, &m));
  EXPECT_EQ(0, reinterpret_cast<const char16_t*>(m.volumeBuffer + 4)[0]);
}

}  // namespace
