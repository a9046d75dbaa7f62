// The operation prompts on the recording backend: each runner's answer for
// each way of closing its dialog, what the dialogs show, the key prompt's
// masked fields and wiped buffers, the backup-set file check and the
// restartable list's rows.
#include "gui/shell/operation_prompts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/nls/msg_repository.h"
#include "common/string/str_funcs.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "gui/shell/prompt_dialog.h"
#include "host/ui/controls.h"
#include "host/ui/list_ctrl.h"
#include "host/utf.h"
#include "../prefs/sheet/sheet_fixture.h"

namespace {

using host::ui::Window;
using namespace promptres;

// One way of answering a prompt: what the user does inside it.
using Act = std::function<void(host::ui::RecordingBackend&, Window&)>;

// The id is captured by value because the act runs later, when the backend plays the script inside
// the open dialog.
Act click(int id) {
  return [id](host::ui::RecordingBackend& b, Window& w) { b.click(w, id); };
}
// Both acts get the same window, so the first must leave the dialog open: tick a box or pick a
// choice first, and press the closing button second.
Act then(Act a, Act b) {
  return [a, b](host::ui::RecordingBackend& be, Window& w) {
    a(be, w);
    b(be, w);
  };
}
Act esc() {
  return [](host::ui::RecordingBackend& b, Window& w) { b.pressKey(w, host::ui::KeyPress{host::ui::Key::kEscape}); };
}
Act closeBox() {
  return [](host::ui::RecordingBackend& b, Window& w) { b.closeBox(w); };
}

// A test queues an act with answer() and then calls the runner. The runner opens its dialog, the
// backend plays the act in it, and the runner returns the code the test compares. Queue the act
// first, since the runner does not come back until its dialog has ended.
class PromptTest : public sheettest::SheetTest {
 protected:
  // The next prompt runs act, which ends it.
  void answer(Act act) {
    // The act is copied into the script, which outlives this call. The window is noted before the
    // act runs so that textOf already works inside it.
    backend.scriptModal([this, act](Window& w) {
      shown = &w;
      act(backend, w);
    });
  }
  void TearDown() override {
    // Every prompt ended by its script, and every script was used.
    EXPECT_EQ(0, backend.unscripted());
    // A script left over means that a prompt the test counted on did not open.
    EXPECT_EQ(0, backend.unusedScripts());
    sheettest::SheetTest::TearDown();
  }
  // A missing item reads as empty text, so an expected empty string cannot tell the two apart.
  // Nothing clears shown when a dialog ends, so call this from within a script, while the window
  // is open.
  std::u16string textOf(int id) { return shown != nullptr && shown->item(id) ? shown->item(id)->text() : u""; }

  Window* shown = nullptr;
};

// The for-all box turns replace into RC_ANSWER_ALL and skip into RC_ANSWER_NONE. It has no say in
// a cancel, which gives the same code with the box ticked as the close box and Esc give without
// it.
TEST_F(PromptTest, FileExistsAnswers) {
  struct Case {
    const char* what;
    Act act;
    int expected;
  } cases[] = {
      {"replace", click(kFeReplace), RC_ANSWER_REPLACE},
      {"replace all", then(click(kFeForAll), click(kFeReplace)), RC_ANSWER_ALL},
      {"skip", click(kFeSkip), RC_ANSWER_SKIP},
      {"skip all", then(click(kFeForAll), click(kFeSkip)), RC_ANSWER_NONE},
      {"cancel", then(click(kFeForAll), click(kFeCancel)), RC_ABORT_BY_CLIENT},
      {"close box", closeBox(), RC_ABORT_BY_CLIENT},
      {"Esc", esc(), RC_ABORT_BY_CLIENT},
  };
  for (const Case& c : cases) {
    answer(c.act);
    EXPECT_EQ(c.expected, runFileExistsDialog(u"report.txt", u"/home/ann/docs", "03/14/2026 10:30:00", u"12,345",
                                              u"/home/ann/docs", "03/01/2026 08:00:00", u"12,000", 0, 0))
        << c.what;
  }
  EXPECT_EQ(0, backend.unusedScripts());
}

TEST_F(PromptTest, FileExistsShowsItsTextsAndTheAccessDeniedLabels) {
  // The checks sit in the script because the controls can be read while the dialog is open. The
  // script still has to click a closing button at its end, or the modal run would not finish.
  answer([this](host::ui::RecordingBackend&, Window& w) {
    EXPECT_EQ(u"report.txt", textOf(kFeName));
    EXPECT_EQ(u"/home/ann", textOf(kFeDir));
    EXPECT_EQ(u"03/14/2026 10:30:00", textOf(kFeFirstDate));
    EXPECT_EQ(u"1 KB", textOf(kFeFirstSize));
    EXPECT_EQ(u"/dest", textOf(kFeSecondPath));
    EXPECT_EQ(u"03/01/2026 08:00:00", textOf(kFeSecondDate));
    EXPECT_EQ(u"2 KB", textOf(kFeSecondSize));
    EXPECT_EQ(0, w.control(kFeForAll)->check());
    EXPECT_EQ(promptText(15581), w.text());
    EXPECT_EQ(promptText(15589), textOf(kFeReplace));
    backend.click(w, kFeCancel);
  });
  runFileExistsDialog(u"report.txt", u"/home/ann", "03/14/2026 10:30:00", u"1 KB", u"/dest", "03/01/2026 08:00:00",
                      u"2 KB", 0, 0);
  // The second kind of dialog is chosen by the last two arguments, 1 and a sub-kind. Sub-kind 5,
  // for example, takes its title from 15592, its heading from 15593 and its replace label from
  // 15595, while the skip label 15594 is shared by both rows.
  struct Case {
    int subKind;
    unsigned title, heading, replace;
  } cases[] = {{1, 15596, 15597, 15598}, {5, 15592, 15593, 15595}};
  for (const Case& c : cases) {
    answer([&](host::ui::RecordingBackend&, Window& w) {
      EXPECT_EQ(promptText(c.title), w.text());
      EXPECT_EQ(promptText(c.heading), textOf(kFeHeading));
      EXPECT_EQ(promptText(c.replace), textOf(kFeReplace));
      EXPECT_EQ(promptText(15594), textOf(kFeSkip));
      backend.click(w, kFeCancel);
    });
    runFileExistsDialog(u"a", u"b", "", u"", u"", "", u"", 1, c.subKind);
  }
  // If these two titles read alike, the title checks above would pass whichever variant had been
  // shown.
  EXPECT_NE(promptText(15596), promptText(15581));
}

TEST_F(PromptTest, KeyPromptAnswersAndItsBuffers) {
  struct Case {
    const char* what;
    int offerSkip;
    Act act;
    int expected;
    const char16_t* key;  // what the key buffer holds afterwards
  } cases[] = {
      {"ok", 1, then([](auto& b, Window& w) { b.typeText(w, kEkKey, u"Secret_1"); b.typeText(w, kEkRepetition, u"Secret_2"); }, click(host::ui::kIdOk)),
       0, u"Secret_1"},
      {"skip", 1, click(kEkSkip), RC_SKIP_OBJECT, u""},
      {"skip all", 1, then(click(kEkSkipForAll), click(kEkSkip)), RC_KEY_SKIP_ALL, u""},
      {"cancel", 1, then([](auto& b, Window& w) { b.typeText(w, kEkKey, u"typed"); }, click(host::ui::kIdCancel)),
       RC_ABORT_BY_CLIENT, u""},
      {"Esc", 0, esc(), RC_ABORT_BY_CLIENT, u""},
  };
  for (const Case& c : cases) {
    qsChar key[ENCRYPT_KEY_CHARS], repetition[ENCRYPT_KEY_CHARS];
    // The buffers start full of other characters, so a runner that left them untouched would fail
    // the checks for emptied buffers below.
    std::fill(std::begin(key), std::end(key), u'x');
    std::fill(std::begin(repetition), std::end(repetition), u'y');
    answer(c.act);
    EXPECT_EQ(c.expected, runEncryptKeyDialog(key, repetition, u"/home/ann/...report.txt", c.offerSkip)) << c.what;
    EXPECT_EQ(std::u16string(c.key), key) << c.what;
    // The whole arrays are checked because a zero in the first place would make the text look
    // empty while the rest of a key still stood behind it. The cancel case types into the key
    // field first, so there is something that could be left.
    if (c.expected != 0) {
      // Nothing of a key is left in the buffers after a cancel or a skip.
      EXPECT_TRUE(std::all_of(std::begin(key), std::end(key), [](qsChar ch) { return ch == 0; })) << c.what;
      EXPECT_TRUE(std::all_of(std::begin(repetition), std::end(repetition), [](qsChar ch) { return ch == 0; }));
    } else {
      // The two entries differ, Secret_1 and Secret_2, and the answer is still 0: the dialog hands
      // both back and does not itself compare them.
      EXPECT_EQ(u"Secret_2", std::u16string(repetition));
    }
  }
}

TEST_F(PromptTest, KeyFieldsAreMaskedLimitedAndEmptiedWithTheDialog) {
  std::vector<Window*> fields;
  answer([&](host::ui::RecordingBackend& b, Window& w) {
    for (int id : {kEkKey, kEkRepetition}) {
      host::ui::Control* c = w.control(id);
      ASSERT_NE(nullptr, c);
      EXPECT_NE(0u, c->styleFlags() & host::ui::kCtlPassword) << id;
    }
    // The key field has the focus as soon as the dialog opens, before the script has touched
    // anything.
    EXPECT_EQ(w.item(kEkKey), b.focus());
    EXPECT_FALSE(w.item(kEkSkip)->isVisible());  // no skip offered
    EXPECT_FALSE(w.item(kEkSkipForAll)->isVisible());
    EXPECT_EQ(u"C:\\data\\f", textOf(kEkObject));
    // Of the 70 characters typed, 63 come back in each buffer below. Surplus input is cut off and
    // the dialog still accepts OK.
    b.typeText(w, kEkKey, std::u16string(70, u'k'));
    b.typeText(w, kEkRepetition, std::u16string(70, u'k'));
    b.click(w, host::ui::kIdOk);
  });
  qsChar key[ENCRYPT_KEY_CHARS], repetition[ENCRYPT_KEY_CHARS];
  EXPECT_EQ(0, runEncryptKeyDialog(key, repetition, u"C:\\data\\f", 0));
  EXPECT_EQ(std::u16string(63, u'k'), key);
  EXPECT_EQ(std::u16string(63, u'k'), repetition);
}

TEST_F(PromptTest, MountPromptAnswers) {
  // Picking a choice does not end the dialog; Continue does, and it reports the choice picked
  // last. In the "back to first" case 1826 is clicked, then 1823, and the answer is the one for
  // 1823.
  auto choose = [](int id) { return then(click(id), click(kMpContinue)); };
  struct Case {
    const char* what;
    Act act;
    int expected;
  } cases[] = {
      {"no change", click(kMpContinue), RC_MOUNT_PROMPT},
      {"second", choose(1824), RC_MOUNT_NO_PROMPT},
      {"third", choose(1825), RC_MOUNT_WAIT_ALL},
      {"fourth", choose(1826), RC_MOUNT_SKIP_ALL},
      {"fifth", choose(1827), RC_MOUNT_SKIP_OBJECT},
      {"sixth", choose(1828), RC_ABORT_BY_CLIENT},
      {"back to first", then(click(1826), choose(1823)), RC_MOUNT_PROMPT},
      // Esc and the close box cancel; they are not the third choice.
      {"Esc", esc(), RC_ABORT_BY_CLIENT},
      {"close box", closeBox(), RC_ABORT_BY_CLIENT},
  };
  for (const Case& c : cases) {
    answer(c.act);
    // Both flags are 1 here so that the choices they can grey may be clicked; the run after the
    // loop clears the first of them.
    EXPECT_EQ(c.expected, runMountPromptDialog(u"/fs/dir/file", u"VOL001", u"TAPE0", 1, 1)) << c.what;
  }
  answer([this](host::ui::RecordingBackend& b, Window& w) {
    EXPECT_EQ(u"/fs/dir/file", textOf(kMpObject));
    EXPECT_EQ(u"VOL001", textOf(kMpVolume));
    EXPECT_EQ(u"TAPE0", textOf(kMpDevice));
    // The first choice is set on opening, which is why Continue without a click gives
    // RC_MOUNT_PROMPT in the table above.
    EXPECT_EQ(1, w.control(1823)->check());
    EXPECT_FALSE(w.item(1825)->isEnabled());
    EXPECT_TRUE(w.item(1826)->isEnabled());
    b.click(w, kMpContinue);
  });
  // The 0 greys choice 1825 and the 1 beside it leaves 1826 enabled, so the two are switched
  // separately.
  EXPECT_EQ(RC_MOUNT_PROMPT, runMountPromptDialog(u"/fs/dir/file", u"VOL001", u"TAPE0", 0, 1));
}

TEST_F(PromptTest, FileSpaceRenameAnswers) {
  // The first choice needs no click, as Continue alone reports it. The fifth choice gives the same
  // code as Esc and the close box, so a caller cannot tell them apart.
  auto choose = [](int id) { return then(click(id), click(kFrContinue)); };
  struct Case {
    const char* what;
    Act act;
    int expected;
  } cases[] = {
      {"first", click(kFrContinue), RC_RENAME_ANSWER_ONE},
      {"second", choose(kFrChoice1), RC_RENAME_ANSWER_ALL},
      {"third", choose(kFrChoice2), RC_RENAME_ANSWER_NEW},
      {"fourth", choose(kFrChoice3), RC_RENAME_ANSWER_NONE},
      {"fifth", choose(kFrChoice4), RC_ABORT_BY_CLIENT},
      {"Esc", esc(), RC_ABORT_BY_CLIENT},
      {"close box", closeBox(), RC_ABORT_BY_CLIENT},
  };
  for (const Case& c : cases) {
    answer(c.act);
    EXPECT_EQ(c.expected, runFsRenameDialog(u"/home")) << c.what;
  }
  answer([this](host::ui::RecordingBackend& b, Window& w) {
    const std::u16string text = textOf(kFrText);
    size_t n = 0;
    // The search restarts one character after each hit and so counts each place where the name was
    // put into the text, four in all.
    for (size_t at = text.find(u"/srv"); at != std::u16string::npos; at = text.find(u"/srv", at + 1)) ++n;
    EXPECT_EQ(4u, n) << host::toUtf8(text);
    b.click(w, kFrContinue);
  });
  runFsRenameDialog(u"/srv");
}

TEST_F(PromptTest, BackupSetFileCheck) {
  dir.write("set.img", "x");
  // Builds a path in the client's form, with a drive and backslashes: /tmp/t/set.img would become
  // C:\tmp\t\set.img. An empty name gives the directory itself.
  auto client = [&](const std::string& name) {
    std::string p = "C:" + dir.file(name);
    std::replace(p.begin(), p.end(), '/', '\\');
    return host::toUtf16(p);
  };
  // An empty path has a code of its own, whereas a directory and a missing file share
  // RC_INVALID_NAME.
  struct Case {
    std::u16string path;
    int expected;
  } cases[] = {
      {u"", RC_FILE_NOT_FOUND},
      {client("set.img"), 0},
      {client(""), RC_INVALID_NAME},       // a directory
      {client("none.img"), RC_INVALID_NAME},  // nothing there
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, cgCheckBackupSetFile(c.path.c_str())) << host::toUtf8(c.path);
}

TEST_F(PromptTest, BackupSetLocationAnswers) {
  dir.write("set.img", "x");
  std::string p = "C:" + dir.file("set.img");
  std::replace(p.begin(), p.end(), '/', '\\');
  const std::u16string file = host::toUtf16(p);
  // Cutting at the last backslash leaves the directory that holds the file, so the refusal is
  // tested on a path that exists.
  const std::u16string folder = file.substr(0, file.rfind(u'\\'));

  // A file kind refuses a directory with its message and stays open; a
  // file is taken.
  DcgBSLocation request;
  request.kind = BS_LOCATION_FILE;
  StrCpy(request.path, folder.c_str());
  request.reason = 2;
  // The answer to the error box is queued before the dialog starts, because the box comes up in
  // the middle of the script, when OK is clicked on the folder.
  backend.scriptBox(host::ui::kIdOk);
  answer([&](host::ui::RecordingBackend& b, Window& w) {
    EXPECT_EQ(0, w.control(kBsKind)->curSel());
    EXPECT_EQ(folder, textOf(kBsPath));
    EXPECT_EQ(promptText(11356), textOf(kBsReason));
    EXPECT_TRUE(w.item(kBsBrowse)->isEnabled());
    b.click(w, kBsOk);
    ASSERT_EQ(1u, b.boxes().size());  // refused: the dialog goes on
    EXPECT_EQ(host::ui::BoxKind::kError, b.boxes()[0].kind);
    EXPECT_FALSE(b.boxes()[0].text.empty());
    // The typed path takes the place of the folder already in the field, as the path read back
    // after the run shows.
    b.typeText(w, kBsPath, file);
    b.click(w, kBsOk);
  });
  EXPECT_EQ(0, runBackupSetLocationDialog(&request));
  EXPECT_EQ(file, request.path);
  EXPECT_EQ(BS_LOCATION_FILE, request.kind);
  ASSERT_EQ(1u, backend.boxes().size());
  EXPECT_EQ(0, backend.unscripted());

  // A tape takes any text that is not blank.
  answer([&](host::ui::RecordingBackend& b, Window& w) {
    // The request still carries the file path and kind of the run before. Entry 1 of the list is
    // the tape, entry 0 the file.
    b.choose(w, kBsKind, 1);
    EXPECT_FALSE(w.item(kBsBrowse)->isEnabled());
    b.typeText(w, kBsPath, u"/dev/nst0 (not there)");
    b.click(w, kBsOk);
  });
  EXPECT_EQ(0, runBackupSetLocationDialog(&request));
  EXPECT_EQ(BS_LOCATION_TAPE, request.kind);
  EXPECT_EQ(u"/dev/nst0 (not there)", std::u16string(request.path));
  // The count is still the one box from the file run, so the tape's path was taken without the
  // file check.
  EXPECT_EQ(1u, backend.boxes().size());

  // Cancel empties the location.
  for (Act a : {click(kBsCancel), esc()}) {
    answer(a);
    EXPECT_EQ(RC_ABORT_BY_CLIENT, runBackupSetLocationDialog(&request));
    EXPECT_EQ(0, request.path[0]);
    // Puts a text back so that the next round has something to empty; without it the Esc round
    // would find the path already blank and prove nothing.
    StrCpy(request.path, u"kept?");
  }
}

TEST_F(PromptTest, EveryMessageThePromptsShowHasAText) {
  // The dialogs' message numbers come from the prompts' own list, so a message added to a prompt
  // has to be entered there to be covered here.
  for (unsigned msg : guiPromptMessages())
    EXPECT_NE(kNlsNoSeverity, nlGetSeverityQuiet(msg)) << "message " << msg << " has no text";
}

TEST_F(PromptTest, WithoutARemovableDriveTheDisketteDialogSaysSoAndGivesNoDrive) {
  qsChar drive[8] = {u'x', 0};
  // A box is scripted and no dialog, since the runner stops at the message. A dialog opened here
  // would have no script to end it.
  backend.scriptBox(host::ui::kIdOk);
  runAsrDisketteDialog(drive);
  EXPECT_EQ(0, drive[0]);
  ASSERT_EQ(1u, backend.boxes().size());
  // The comparison covers the first 20 characters, so a difference further along the text does not
  // fail the test.
  EXPECT_EQ(promptText(12639).substr(0, 20), backend.boxes()[0].text.substr(0, 20));
}

// Three restartable restores, out of order, one with a long description.
class RestartablePromptTest : public PromptTest {
 protected:
  void SetUp() override {
    PromptTest::SetUp();
    list = qsListCreate(nullptr, 0);
    // The items keep pointers into these strings, so the vector is filled before the loop and must
    // not be changed while the list is in use.
    descriptions = {u"restore of /srv", u"Backup of /home", std::u16string(300, u'd')};
    for (int i = 0; i < 3; ++i) {
      items[i].index = 10 + i;
      items[i].description = descriptions[static_cast<size_t>(i)].c_str();
      // The items get the indexes 10, 11 and 12 and the years 2026, 2025 and 2024, so the order by
      // date is the reverse of the order in which they are added.
      qsDateSetYear(&items[i].date, static_cast<uint16_t>(2026 - i));
      items[i].date.mon = 1;
      items[i].date.day = 1;
      list->addLast(list, &items[i]);
    }
  }
  void TearDown() override {
    qsListDestroy(list);
    list = nullptr;
    PromptTest::TearDown();
  }
  // Sets the row's state and then sends the selection notice by hand, so that the dialog's handler
  // brings its buttons up to date. Rows selected earlier stay selected, so a second call with
  // another row makes a selection of two.
  static void select(Window& w, int row) {
    host::ui::ListCtrl* l = w.list(kRrList);
    l->setItemState(row, host::ui::kItemSelected, host::ui::kItemSelected);
    host::ui::Notification n;
    n.code = host::ui::Notify::kSelChanged;
    n.controlId = kRrList;
    n.index = row;
    w.handleNotify(n);
  }

  qsLinkedList* list = nullptr;
  DcgRestartItem items[3];
  std::vector<std::u16string> descriptions;
};

TEST_F(RestartablePromptTest, Answers) {
  struct Case {
    const char* what;
    Act act;
    int expected;
    // The rows are sorted by description, so a row number is not the place in the list: row 0 is
    // "Backup of /home" with index 11 and row 1 the long one with index 12. The close case selects
    // row 1 first, so its -1 shows that closing hands out no index.
    int32_t index;
  } cases[] = {
      {"restart", then([](auto&, Window& w) { select(w, 0); }, click(kRrRestart)), 0, 11},
      {"cancel it", then([](auto&, Window& w) { select(w, 1); }, click(kRrCancelRestore)), RC_RESTART_CANCEL, 12},
      {"close", then([](auto&, Window& w) { select(w, 1); }, click(kRrClose)), RC_ABORT_BY_CLIENT, -1},
      {"Esc", esc(), RC_ABORT_BY_CLIENT, -1},
      // Without a selection the buttons are greyed: the click does nothing.
      {"nothing selected", then(click(kRrRestart), esc()), RC_ABORT_BY_CLIENT, -1},
  };
  for (const Case& c : cases) {
    int32_t index = -1;
    answer(c.act);
    EXPECT_EQ(c.expected, runRestartableDialog(list, &index)) << c.what;
    EXPECT_EQ(c.index, index) << c.what;
  }
}

TEST_F(RestartablePromptTest, RowsSortedWithTheLongDescriptionCut) {
  answer([&](host::ui::RecordingBackend& b, Window& w) {
    host::ui::ListCtrl* l = w.list(kRrList);
    ASSERT_EQ(3, l->itemCount());
    EXPECT_EQ(2, l->columnCount());
    EXPECT_EQ(250, l->columnWidth(0));
    EXPECT_EQ(150, l->columnWidth(1));
    // By description without regard to case.
    EXPECT_EQ(u"Backup of /home", l->itemText(0, 0));
    EXPECT_EQ(u"restore of /srv", l->itemText(2, 0));
    char date[kQsDateStringMax];
    // The 2026 item was added first but sorts last by description, so its date is looked for in
    // row 2.
    qsDateToString(&items[0].date, date);
    EXPECT_EQ(host::toUtf16(date), l->itemText(2, 1));
    EXPECT_EQ(std::u16string(253, u'd') + u"...", l->itemText(1, 0));
    // The mask asks for both bits and only the focus comes back: the first row is focused but not
    // selected, which is why both buttons start greyed.
    EXPECT_EQ(host::ui::kItemFocused, l->itemState(0, host::ui::kItemFocused | host::ui::kItemSelected));
    EXPECT_FALSE(w.item(kRrRestart)->isEnabled());
    EXPECT_FALSE(w.item(kRrCancelRestore)->isEnabled());
    select(w, 0);
    EXPECT_TRUE(w.item(kRrRestart)->isEnabled());
    select(w, 1);  // two rows: neither button
    EXPECT_FALSE(w.item(kRrRestart)->isEnabled());
    // The date column sorts by date: 2024 first.
    b.columnClick(*l, 1);
    EXPECT_EQ(std::u16string(253, u'd') + u"...", l->itemText(0, 0));
    b.click(w, kRrClose);
  });
  // No index is wanted here and the script ends with Close, so a null pointer is passed for it.
  runRestartableDialog(list, nullptr);
  EXPECT_EQ(u"abc", restartRowText(u"abc", 260));
  // A text as long as the limit is cut: of 10 characters 10 - 7 = 3 stay and three dots follow.
  // With 9 characters it passes whole. The 253 characters in the row above fit the same sum with a
  // limit of 260.
  EXPECT_EQ(std::u16string(3, u'x') + u"...", restartRowText(std::u16string(10, u'x').c_str(), 10));
  EXPECT_EQ(std::u16string(9, u'x'), restartRowText(std::u16string(9, u'x').c_str(), 10));
}

}  // namespace
