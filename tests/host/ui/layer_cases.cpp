/*
 * Holds the behaviour checks of the UI layer as plain functions that take a Driver, which plays
 * the user: it clicks, types, chooses from menus and lets time pass. A case builds dialogs, frames
 * or controls, acts through the driver and reads the result back from the objects. Modal windows
 * need their script set before doModal(), which does not return until the script has ended the
 * dialog. TestApp supplies the resources and the message texts, and layerCases() hands the
 * functions out by name so that a backend's tests can run them.
 */
#include "layer_cases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "host/ui/bundle.h"
#include "host/ui/common_dialogs.h"
#include "host/ui/controls.h"
#include "host/ui/dialog.h"
#include "host/ui/doc_view.h"
#include "host/ui/frame.h"
#include "host/ui/image_list.h"
#include "host/ui/list_ctrl.h"
#include "host/ui/property_sheet.h"
#include "host/ui/tree_ctrl.h"

namespace uitest {

using namespace host::ui;

// The environment is read at each call, so the data directory can be moved without a rebuild.
std::string testBundleDir() {
  const char* data = std::getenv("QEL_TEST_DATA");
  return std::string(data != nullptr ? data : "tests/data") + "/host/ui";
}

TestApp::TestApp() {
  std::string error;
  std::unique_ptr<Bundle> b = Bundle::open(testBundleDir(), "tst", &error);
  // EXPECT and not ASSERT, because gtest's fatal checks return from the function and cannot be
  // used in a constructor.
  EXPECT_TRUE(b != nullptr) << error;
  setResources(std::move(b));
  // Stands in for the message table. The cases expect these texts on check box 502, as the title
  // of page 541 and on menu command 604.
  setTextResolver([](unsigned n) -> std::u16string {
    switch (n) {
      case 9001: return u"Remember";
      case 9002: return u"Second";
      case 9003: return u"Fo&ur";
      default: return u"";
    }
  });
}

// The resolver is shared by the whole process, so it must not outlast the application that set it.
TestApp::~TestApp() { setTextResolver(nullptr); }

namespace {

KeyPress key(Key k) {
  KeyPress p;
  p.key = k;
  return p;
}

// Runs what waits until done() holds (or a generous bound, so a fault
// fails the case instead of hanging it).
void pumpUntil(Driver& d, const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < until) {
    // Runs on the caller's thread, the GUI thread of the cases, so a worker blocked in sendMessage
    // gets its answer from here.
    d.runPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Template 500 with what it heard.
class FormDialog : public Dialog {
 public:
  FormDialog() : Dialog(500, nullptr) {
    addCommand(506, kBnClicked, [this] {
      // The edit is read while its window still exists; once endDialog has done its work,
      // item(501) gives null.
      nameAtApply = control(501)->text();
      // With 0, the default, the button leaves the dialog open, so a script can click it without
      // ending the run.
      if (endOnApply != 0) endDialog(endOnApply);
    });
  }
  std::vector<std::pair<int, int>> commands;
  std::vector<Key> keys;
  std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> messages;
  std::u16string nameAtApply;
  int endOnApply = 0;
  int helpFor = 0;
  bool swallow = false;
  int ticks = 0;
  int stopAt = 3;
  bool inits = false;
  std::vector<Point> clicks;

 protected:
  bool onInitDialog() override {
    inits = true;
    return true;
  }
  bool onCommand(int id, int code) override {
    // Noted before the base class handles it, so commands that end the dialog are recorded too.
    commands.push_back({id, code});
    return Dialog::onCommand(id, code);
  }
  bool preTranslateKey(const KeyPress& k) override {
    keys.push_back(k.key);
    // True stops the key here; false lets it go on to its usual effect, such as Esc cancelling.
    return swallow;
  }
  bool onHelp(int controlId) override {
    helpFor = controlId;
    return true;
  }
  intptr_t onMessage(uint32_t msg, uintptr_t w, intptr_t l) override {
    messages.emplace_back(msg, w, l);
    // Doubling shows that an answer really came from this window: 4 gives 8 and 21 gives 42.
    return l * 2;
  }
  void onTimer(int id) override {
    // The timer is killed from inside its own handler, at the third tick unless stopAt is changed.
    if (++ticks == stopAt) killTimer(id);
  }
  void onMouseDown(Point at) override { clicks.push_back(at); }
};

bool heard(const FormDialog& d, int id, int code) {
  for (auto [i, c] : d.commands)
    if (i == id && c == code) return true;
  return false;
}

// Template 520: a tree and a list whose texts it gives.
class ItemsDialog : public Dialog {
 public:
  ItemsDialog() : Dialog(520, nullptr) {}
  std::map<intptr_t, std::u16string> names;
  int asked = 0;
  std::vector<Notify> notes;
  bool vetoExpand = false;
  std::function<void(TreeItem)> onExpanding;

 protected:
  bool onItemText(ItemTextRequest& r) override {
    ++asked;
    // Rows of the virtual list carry no data of their own, so their text is built from the last
    // digit of the row and the column: row 507, column 1 gives "r7c1".
    if (r.controlId == 522 && r.data == 0)
      r.text = u"r" + std::u16string(1, static_cast<char16_t>(u'0' + r.index % 10)) + u"c" +
               std::u16string(1, static_cast<char16_t>(u'0' + r.column));
    else
      r.text = names[r.data];
    return true;
  }
  void onNotify(Notification& n) override {
    notes.push_back(n.code);
    // The same notification code also comes with expanding false, which is passed over here. A
    // veto wins over onExpanding, so no children are made for an item that will not open.
    if (n.code == Notify::kItemExpanding && n.expanding) {
      if (vetoExpand) n.veto = true;
      else if (onExpanding) onExpanding(n.item);
    }
  }
};

int countNotes(const ItemsDialog& d, Notify n) {
  return static_cast<int>(std::count(d.notes.begin(), d.notes.end(), n));
}

// The main frame of the test bundle's menu 600, centred at 500 x 400.
class TestFrame : public MdiFrame {
 public:
  int closes = 0;
  bool refuseClose = false;

 protected:
  void preCreateWindow(CreateParams& p) override {
    Size screen = screenSize();
    p.width = 500;
    p.height = 400;
    p.x = (screen.width - 500) / 2;
    p.y = (screen.height - 400) / 2;
    // Masking can only take bits away, so the style must be passed to loadFrame with these bits
    // already set.
    p.style &= kWsOverlappedWindow | kFwsAddToTitle;
  }
  bool onClose() override {
    ++closes;
    return !refuseClose;
  }
};

// A frame for a case, destroyed when the case ends.
class FrameGuard {
 public:
  FrameGuard() : frame(new TestFrame) {
    ok = frame->loadFrame(600, kWsOverlappedWindow | kFwsAddToTitle);
    if (ok) {
      app()->setMainWindow(frame);
      frame->show(kSwShow);
    }
  }
  ~FrameGuard() {
    if (ok && frame->exists()) frame->destroy();
    if (!ok) delete frame;
    // Runs after the destroy, so what that left for later deletion is cleared before the next
    // case.
    if (app() != nullptr) app()->collectGarbage();
  }
  TestFrame* frame;
  bool ok = false;
};

class FormViewA : public FormView {
 public:
  FormViewA() : FormView(530) {}
  bool initialUpdated = false;
  void onInitialUpdate() override { initialUpdated = true; }
};

// Adds nothing; its own type lets a dynamic_cast tell it from FormViewA when openView looks for a
// matching view.
class PlainViewB : public View {};

// Refuses to close and counts the attempts. The count is shared by its instances, so a case has to
// set it to 0 before use.
class StubbornChild : public MdiChildFrame {
 public:
  static int closes;

 protected:
  bool onClose() override {
    ++closes;
    return false;
  }
};
int StubbornChild::closes = 0;

// A child frame that keeps its own title (no document title added).
class OwnTitleChild : public MdiChildFrame {
 protected:
  void preCreateWindow(CreateParams& p) override { p.style &= ~(kFwsAddToTitle | kWsThickFrame); }
};

// --- Dialogs ---------------------------------------------------------------

void dialogEndsWithAnyCode(Driver& d) {
  FormDialog dlg;
  dlg.endOnApply = 4242;
  // The script runs inside doModal(), after onInitDialog, so inits is already true in it.
  d.scriptModal([&](Window& w) {
    EXPECT_TRUE(dlg.inits);
    d.typeText(w, 501, u"hello");
    d.click(w, 506);
  });
  EXPECT_EQ(4242, dlg.doModal());
  EXPECT_EQ(u"hello", dlg.nameAtApply);
  // The dlg object outlives its window: its members can still be read, but its controls are gone.
  EXPECT_FALSE(dlg.exists());
  EXPECT_EQ(nullptr, dlg.item(501));
}

void dialogEndings(Driver& d) {
  // Each row gives one way to end the dialog and the code doModal() must then return.
  struct Row {
    const char* how;
    std::function<void(Driver&, FormDialog&)> act;
    int code;
  } rows[] = {
      {"the OK button", [](Driver& d, FormDialog& w) { d.click(w, kIdOk); }, kIdOk},
      {"the Cancel button", [](Driver& d, FormDialog& w) { d.click(w, kIdCancel); }, kIdCancel},
      {"Esc in an edit", [](Driver& d, FormDialog& w) { d.pressKey(*w.item(501), key(Key::kEscape)); },
       kIdCancel},
      {"the close box", [](Driver& d, FormDialog& w) { d.closeBox(w); }, kIdCancel},
      {"Enter in an edit presses the default button",
       [](Driver& d, FormDialog& w) { d.pressKey(*w.item(501), key(Key::kEnter)); }, kIdOk},
      {"Enter on a button presses it",
       [](Driver& d, FormDialog& w) {
         // Lets the handler of button 506 end the dialog; without it the Enter would press the
         // button and the dialog would stay open.
         w.endOnApply = 77;
         d.pressKey(*w.item(506), key(Key::kEnter));
       },
       77},
      {"a disabled button does nothing",
       [](Driver& d, FormDialog& w) {
         // The click has no effect, so the row needs Cancel afterwards to end the modal run.
         d.click(w, 508);
         EXPECT_FALSE(heard(w, 508, kBnClicked));
         d.click(w, kIdCancel);
       },
       kIdCancel},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    // A new dialog for each row, so commands and keys heard in one do not count in the next.
    FormDialog dlg;
    d.scriptModal([&](Window&) { row.act(d, dlg); });
    EXPECT_EQ(row.code, dlg.doModal());
  }
}

void dialogControlsReadBack(Driver& d) {
  FormDialog dlg;
  d.scriptModal([&](Window& w) {
    Control* check = w.control(502);
    ASSERT_NE(nullptr, check);
    EXPECT_EQ(ControlKind::kCheckBox, check->kind());
    EXPECT_EQ(u"Remember", check->text());
    EXPECT_EQ(0, check->check());
    d.click(w, 502);
    EXPECT_EQ(1, check->check());
    EXPECT_TRUE(heard(dlg, 502, kBnClicked));

    // 503 and 504 are one radio group: 503 starts checked, and clicking 504 clears it.
    EXPECT_EQ(1, w.control(503)->check());
    d.click(w, 504);
    EXPECT_EQ(1, w.control(504)->check());
    EXPECT_EQ(0, w.control(503)->check());

    Control* combo = w.control(505);
    EXPECT_EQ(ControlKind::kCombo, combo->kind());
    EXPECT_EQ(3, combo->count());
    EXPECT_EQ(0, combo->curSel());
    // Indexes start at 0, so 2 picks the last of the three entries, "Blue".
    d.choose(w, 505, 2);
    EXPECT_EQ(2, combo->curSel());
    EXPECT_EQ(u"Blue", combo->text());
    EXPECT_TRUE(heard(dlg, 505, kCbnSelChange));
    combo->resetContent();
    EXPECT_EQ(0, combo->count());
    // addString returns the new entry's index, which is 0 again after the reset.
    EXPECT_EQ(0, combo->addString(u"Only"));
    combo->setCurSel(0);
    EXPECT_EQ(u"Only", combo->stringAt(0));

    // Typing stops at the edit's limit of 8; the program's own text does not.
    d.typeText(w, 501, u"abcdefghijk");
    EXPECT_EQ(u"abcdefgh", w.control(501)->text());
    EXPECT_TRUE(heard(dlg, 501, kEnChange));
    w.control(501)->setText(u"0123456789");
    EXPECT_EQ(u"0123456789", w.control(501)->text());
    // The whole text selected, and a part of it.
    int from = -1, to = -1;
    // An end of -1 means the end of the text; the selection reads back as 0 to 10 for the ten
    // characters.
    w.control(501)->setSel(0, -1);
    w.control(501)->sel(&from, &to);
    EXPECT_EQ(0, from);
    EXPECT_EQ(10, to);
    w.control(501)->setSel(2, 5);
    w.control(501)->sel(&from, &to);
    EXPECT_EQ(2, from);
    EXPECT_EQ(5, to);

    EXPECT_EQ(u"&Name:", w.control(507)->text());
    EXPECT_FALSE(w.control(508)->isEnabled());
    w.control(508)->enable(true);
    EXPECT_TRUE(w.control(508)->isEnabled());
    w.control(506)->show(kSwHide);
    EXPECT_FALSE(w.control(506)->isVisible());
    d.click(w, kIdOk);
  });
  EXPECT_EQ(kIdOk, dlg.doModal());
}

// The user leaving an edit (for a button, another control, with Tab) is
// told to the edit's parent as the edit losing the focus, after the action
// that moved it; typing into the same edit again tells nothing.
void anEditLeftHearsOfIt(Driver& d) {
  FormDialog dlg;
  // Counts the focus losses of edit 501 alone, adding 1 for each match in the recorded commands.
  auto lost = [&dlg] {
    int n = 0;
    for (const auto& c : dlg.commands) n += c.first == 501 && c.second == kEnKillFocus;
    return n;
  };
  d.scriptModal([&](Window& w) {
    d.typeText(w, 501, u"one");
    d.typeText(w, 501, u"two");
    EXPECT_EQ(0, lost());
    d.click(w, 502);
    EXPECT_EQ(1, lost());
    auto& cmds = dlg.commands;
    // The last two commands must be the click of 502 and then the edit's loss of focus, so the
    // click is looked for at size - 2.
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(502, cmds[cmds.size() - 2].first) << "after the click it moved the focus for";
    // Typing brings the focus back to the edit, so that leaving it again counts as a new loss.
    d.typeText(w, 501, u"three");
    d.choose(w, 505, 1);
    EXPECT_EQ(2, lost());
    d.typeText(w, 501, u"four");
    d.pressKey(*w.item(501), key(Key::kTab));
    EXPECT_EQ(3, lost());
    d.click(w, kIdOk);
  });
  EXPECT_EQ(kIdOk, dlg.doModal());
}

void modelessDialog(Driver& d) {
  FormDialog dlg;
  ASSERT_TRUE(dlg.create());
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_FALSE(dlg.isModal());
  d.click(dlg, kIdOk);
  EXPECT_FALSE(dlg.exists());
  // The same object can be created again once its window is gone. The case does so twice, to try
  // OK, Esc and the close box in turn.
  ASSERT_TRUE(dlg.create());
  d.pressKey(*dlg.item(501), key(Key::kEscape));
  EXPECT_FALSE(dlg.exists());
  ASSERT_TRUE(dlg.create());
  d.closeBox(dlg);
  EXPECT_FALSE(dlg.exists());
}

void missingTemplate(Driver&) {
  // The bundle has no template 599. The failure code -1 differs from the codes of the buttons, so
  // a caller can tell it from a cancel.
  Dialog none(599, nullptr);
  EXPECT_EQ(-1, none.doModal());
  EXPECT_FALSE(none.create());
  // A panel template is no dialog.
  Dialog panel(530, nullptr);
  EXPECT_EQ(-1, panel.doModal());
}

void tabOrder(Driver&) {
  FormDialog dlg;
  ASSERT_TRUE(dlg.create());
  std::vector<int> ids;
  Window* w = dlg.nextTabItem(nullptr, false);
  // The walk normally ends when it comes round to the first id. The limit of 12 stops it if the
  // ring never closes.
  for (int i = 0; w != nullptr && i < 12; ++i) {
    ids.push_back(w->id());
    w = dlg.nextTabItem(w, false);
    if (w != nullptr && w->id() == ids.front()) break;
  }
  // The template's order; the static texts and the disabled button are
  // left out.
  EXPECT_EQ((std::vector<int>{501, 505, 502, 503, 504, 506, 1, 2}), ids);
  // Going backwards from the first item wraps round to the last one.
  EXPECT_EQ(2, dlg.nextTabItem(dlg.item(501), true)->id());
}

void keysReachPreTranslateAndHelp(Driver& d) {
  FormDialog dlg;
  ASSERT_TRUE(dlg.create());
  dlg.swallow = true;
  d.pressKey(*dlg.item(501), key(Key::kEscape));
  EXPECT_TRUE(dlg.exists()) << "a swallowed Esc cancels nothing";
  EXPECT_EQ(std::vector<Key>{Key::kEscape}, dlg.keys);
  dlg.swallow = false;
  d.pressKey(*dlg.item(505), key(Key::kF1));
  // F1 on a control reports that control's id; on the dialog itself it reports the template id,
  // 500.
  EXPECT_EQ(505, dlg.helpFor);
  d.pressKey(dlg, key(Key::kF1));
  EXPECT_EQ(500, dlg.helpFor);
  // The F1 presses are recorded as well: keys pass preTranslateKey before help is looked up.
  EXPECT_EQ((std::vector<Key>{Key::kEscape, Key::kF1, Key::kF1}), dlg.keys);
}

// --- Messages and timers ---------------------------------------------------

void messagesFromAnyThread(Driver& d) {
  FormDialog dlg;
  ASSERT_TRUE(dlg.create());
  uint64_t h = dlg.handle();
  // This becomes messages[0], so the worker's two messages are expected at 1 and 2.
  EXPECT_EQ(8, dlg.sendMessage(kWmApp + 3, 0, 4));  // on the GUI thread: at once
  std::atomic<bool> posted{false}, sent{false}, done{false};
  intptr_t result = 0;
  // The post returns without waiting, while the send blocks until the GUI thread has handled it.
  // Both go to the same window and must arrive in the order they were made.
  std::thread worker([&] {
    posted = postMessage(h, kWmApp + 1, 5, 6);
    sent = sendMessage(h, kWmApp + 2, 0, 21, &result);
    done = true;
  });
  // The queue has to be run before the join: a plain join would wait for a worker that is itself
  // waiting for this thread.
  pumpUntil(d, [&] { return done.load(); });
  worker.join();
  EXPECT_TRUE(posted);
  EXPECT_TRUE(sent);
  EXPECT_EQ(42, result);
  ASSERT_EQ(3u, dlg.messages.size());
  EXPECT_EQ(kWmApp + 1, std::get<0>(dlg.messages[1]));
  EXPECT_EQ(5u, std::get<1>(dlg.messages[1]));
  EXPECT_EQ(kWmApp + 2, std::get<0>(dlg.messages[2]));
}

void sendEndsWhenTheWindowDies(Driver& d) {
  FormDialog dlg;
  ASSERT_TRUE(dlg.create());
  uint64_t h = dlg.handle();
  std::atomic<bool> done{false};
  bool delivered = true;
  // Starts at -1 so that the 0 expected below must have been written by the failed send.
  intptr_t result = -1;
  std::thread worker([&] {
    delivered = sendMessage(h, kWmApp + 2, 0, 21, &result);
    done = true;
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits until the message is queued but does not run it. Destroying the window earlier would
  // only test a send to a dead handle, not one already waiting.
  while (!messagesQueued() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The destroy releases the blocked sender with false, and the message is never delivered.
  dlg.destroy();
  worker.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(0, result);
  EXPECT_TRUE(dlg.messages.empty());
  // The handle is dead by now, so a post is refused at once and not left in the queue.
  EXPECT_FALSE(postMessage(h, kWmApp + 1, 0, 0));
  d.runPending();
}

void timersFireUntilKilled(Driver& d) {
  FormDialog dlg;
  ASSERT_TRUE(dlg.create());
  dlg.setTimer(7, 60);
  // 600 ms is enough for ten ticks of 60 ms, but the handler kills the timer at the third.
  d.passTime(600);
  EXPECT_EQ(3, dlg.ticks);
  // A timer of a window that goes ends with it.
  FormDialog gone;
  ASSERT_TRUE(gone.create());
  gone.setTimer(8, 10);
  gone.destroy();
  // Five ticks of 10 ms would fit in here if the timer had outlived its window.
  d.passTime(50);
  EXPECT_EQ(0, gone.ticks);
}

// --- Frames ----------------------------------------------------------------

void frameSizeStyleAndTitle(Driver& d) {
  FrameGuard g;
  ASSERT_TRUE(g.ok);
  Size screen = screenSize();
  EXPECT_EQ((Rect{(screen.width - 500) / 2, (screen.height - 400) / 2, 500, 400}), g.frame->rect());
  EXPECT_EQ(kWsOverlappedWindow | kFwsAddToTitle, g.frame->style());
  g.frame->setTitle(u"Test app");
  EXPECT_EQ(u"Test app", g.frame->text());

  // The application takes ownership of the template and returns a plain pointer for use. The two
  // functions make the child frame and the view when a view is opened.
  DocTemplate* t = app()->addDocTemplate(std::make_unique<DocTemplate>(
      111, [] { return std::make_unique<MdiChildFrame>(); },
      [] { return std::make_unique<PlainViewB>(); }));
  DocTemplate* own = app()->addDocTemplate(std::make_unique<DocTemplate>(
      112, [] { return std::make_unique<OwnTitleChild>(); },
      [] { return std::make_unique<FormViewA>(); }));
  Document* doc = t->newDocument();
  doc->setTitle(u"Doc1");
  // The last argument decides whether an existing view of the document is the wanted one; the
  // document has none yet, so one is made.
  View* v = openView(*t, *doc, *g.frame, [](View& v) { return dynamic_cast<PlainViewB*>(&v) != nullptr; });
  ASSERT_NE(nullptr, v);
  // The main title is its own text joined with the title of the active child's document.
  EXPECT_EQ(u"Test app - Doc1", g.frame->text());
  EXPECT_EQ(u"Doc1", v->parentFrame()->text());
  EXPECT_TRUE((v->parentFrame()->style() & kFwsAddToTitle) != 0);
  View* f = openView(*own, *doc, *g.frame, [](View& v) { return dynamic_cast<FormViewA*>(&v) != nullptr; });
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0u, f->parentFrame()->style() & (kFwsAddToTitle | kWsThickFrame));
  f->parentFrame()->setTitle(u"Own");
  // The new document title reaches the frame that has kFwsAddToTitle and passes by the one that
  // cleared it.
  doc->setTitle(u"Doc2");
  EXPECT_EQ(u"Own", f->parentFrame()->text());
  EXPECT_EQ(u"Doc2", v->parentFrame()->text());
  d.runPending();
}

void showStates(Driver&) {
  FrameGuard g;
  ASSERT_TRUE(g.ok);
  // The rows run in order on one frame, and the later ones depend on the state the earlier ones
  // left.
  struct Row {
    int command;
    ShowState state;
  } rows[] = {
      {kSwShowMaximized, ShowState::kMaximized}, {kSwMinimize, ShowState::kMinimized},
      {kSwRestore, ShowState::kNormal},          {kSwHide, ShowState::kHidden},
      {kSwShow, ShowState::kNormal},             {kSwShowMaximized, ShowState::kMaximized},
      {kSwHide, ShowState::kHidden},             {kSwShow, ShowState::kMaximized},
      {kSwShowNormal, ShowState::kNormal},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    g.frame->show(r.command);
    EXPECT_EQ(r.state, g.frame->showState());
    EXPECT_EQ(r.state != ShowState::kHidden, g.frame->isVisible());
  }
}

void closeHandlers(Driver& d) {
  FrameGuard g;
  ASSERT_TRUE(g.ok);
  DocTemplate* stubborn = app()->addDocTemplate(std::make_unique<DocTemplate>(
      113, [] { return std::make_unique<StubbornChild>(); },
      [] { return std::make_unique<PlainViewB>(); }));
  DocTemplate* plain = app()->addDocTemplate(std::make_unique<DocTemplate>(
      114, [] { return std::make_unique<MdiChildFrame>(); },
      [] { return std::make_unique<FormViewA>(); }));
  Document* doc = stubborn->newDocument();
  // Clears what an earlier run in the same process may have counted.
  StubbornChild::closes = 0;
  View* sv = openView(*stubborn, *doc, *g.frame, [](View& v) { return dynamic_cast<PlainViewB*>(&v); });
  View* pv = openView(*plain, *doc, *g.frame, [](View& v) { return dynamic_cast<FormViewA*>(&v); });
  ASSERT_TRUE(sv && pv);
  MdiChildFrame* sf = sv->parentFrame();
  MdiChildFrame* pf = pv->parentFrame();
  EXPECT_EQ(2u, g.frame->mdiChildren().size());
  d.closeBox(*sf);
  EXPECT_EQ(1, StubbornChild::closes);
  EXPECT_TRUE(sf->exists());
  d.closeBox(*pf);
  // Lets the work left over from the close finish before the frames and views are counted.
  d.runPending();
  EXPECT_EQ(1u, g.frame->mdiChildren().size());
  EXPECT_EQ(1u, doc->views().size()) << "the closed frame's view went with it";
  g.frame->refuseClose = true;
  // The frame's own onClose is asked first, so one refusal keeps the window and is still counted.
  d.closeBox(*g.frame);
  EXPECT_EQ(1, g.frame->closes);
  EXPECT_TRUE(g.frame->exists());
  g.frame->refuseClose = false;
  d.closeBox(*g.frame);
  EXPECT_FALSE(g.frame->exists());
  g.ok = false;  // gone, and deleted with its window
  // With ok false and the pointer null, the guard skips the destroy, and its delete of null does
  // nothing.
  g.frame = nullptr;
  d.runPending();
}

void openViewReusesItsView(Driver&) {
  FrameGuard g;
  ASSERT_TRUE(g.ok);
  DocTemplate* ta = app()->addDocTemplate(std::make_unique<DocTemplate>(
      111, [] { return std::make_unique<MdiChildFrame>(); },
      [] { return std::make_unique<FormViewA>(); }));
  DocTemplate* tb = app()->addDocTemplate(std::make_unique<DocTemplate>(
      112, [] { return std::make_unique<MdiChildFrame>(); },
      [] { return std::make_unique<PlainViewB>(); }));
  // Has neither a frame nor a view function, so nothing can be built from it.
  DocTemplate* unbuilt = app()->addDocTemplate(std::make_unique<DocTemplate>(115, nullptr, nullptr));
  Document* doc = ta->newDocument();
  auto isA = [](View& v) { return dynamic_cast<FormViewA*>(&v) != nullptr; };
  auto isB = [](View& v) { return dynamic_cast<PlainViewB*>(&v) != nullptr; };
  auto* a = dynamic_cast<FormViewA*>(openView(*ta, *doc, *g.frame, isA));
  ASSERT_NE(nullptr, a);
  EXPECT_TRUE(a->initialUpdated);
  EXPECT_EQ(doc, a->document());
  EXPECT_NE(nullptr, a->control(531)) << "a form view has its template's controls";
  EXPECT_EQ(0, a->parentFrame()->rect().x);
  View* b = openView(*tb, *doc, *g.frame, isB);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a->parentFrame(), b->parentFrame());
  EXPECT_EQ(b->parentFrame(), g.frame->mdiActive());
  // Asked again, openView finds the existing view, returns it and activates its frame. The
  // document still has two views afterwards.
  EXPECT_EQ(a, openView(*ta, *doc, *g.frame, isA));
  EXPECT_EQ(a->parentFrame(), g.frame->mdiActive());
  EXPECT_EQ(2u, doc->views().size());
  // The test that answers false rules out the existing views, so openView has to build one and
  // gives null.
  EXPECT_EQ(nullptr, openView(*unbuilt, *doc, *g.frame, [](View&) { return false; }));
}

void commandRouteAndGreying(Driver& d) {
  FrameGuard g;
  ASSERT_TRUE(g.ok);
  int news = 0, selects = 0, fives = 0;
  app()->addCommand(601, [&] { ++news; });
  g.frame->addCommand(605, [&] { ++fives; });
  // 605 has a handler but its update handler disables it, so choosing it must run nothing.
  g.frame->addUpdate(605, [](CommandState& s) { s.enabled = false; });
  // The reverse case: nothing handles 603, yet its update handler enables and checks it.
  g.frame->addUpdate(603, [](CommandState& s) {
    s.enabled = true;
    s.checked = 1;
  });
  // An update handler that leaves the state as it found it leaves a
  // command nothing handles greyed.
  int asked606 = 0;
  g.frame->addUpdate(606, [&](CommandState&) { ++asked606; });
  DocTemplate* t = app()->addDocTemplate(std::make_unique<DocTemplate>(
      111, [] { return std::make_unique<MdiChildFrame>(); },
      [] { return std::make_unique<PlainViewB>(); }));
  Document* doc = t->newDocument();
  View* v = openView(*t, *doc, *g.frame, [](View&) { return true; });
  ASSERT_NE(nullptr, v);
  // Added to the view and not the frame, so it is reached only while that view is the active one.
  v->addCommand(602, [&] { ++selects; });

  // The Menu refers to the frame's live menu, so states changed by later openings are seen through
  // it.
  Menu bar = g.frame->menu();
  // Opening a menu is what runs the update handlers. The states below would be stale if the menus
  // were not opened first.
  d.openMenu(*g.frame, 0);
  d.openMenu(*g.frame, 1);
  d.openMenu(*g.frame, 2);
  EXPECT_TRUE(bar.isCommandEnabled(601)) << "the application handles it";
  EXPECT_TRUE(bar.isCommandEnabled(602)) << "the active view handles it";
  EXPECT_TRUE(bar.isCommandEnabled(603)) << "its update handler enables it";
  EXPECT_TRUE(bar.isCommandChecked(603));
  EXPECT_FALSE(bar.isCommandEnabled(606)) << "nothing handles it";
  // Menu 2 was opened once, so its handler was asked once.
  EXPECT_EQ(1, asked606);
  d.chooseMenu(*g.frame, 601);
  d.chooseMenu(*g.frame, 602);
  d.chooseMenu(*g.frame, 605);
  EXPECT_EQ(1, news);
  EXPECT_EQ(1, selects);
  EXPECT_EQ(0, fives) << "a greyed item cannot be chosen";
  v->parentFrame()->destroy();
  d.runPending();
  // Opened again to refresh the greying after the view that handled 602 went.
  d.openMenu(*g.frame, 1);
  EXPECT_FALSE(bar.isCommandEnabled(602)) << "the view that handled it is gone";
  EXPECT_FALSE(g.frame->commandEnabled(602));
}

void menusByCommandAndPosition(Driver&) {
  FrameGuard g;
  ASSERT_TRUE(g.ok);
  Menu bar = g.frame->menu();
  ASSERT_EQ(3, bar.itemCount());
  // commandAt gives -1 for a popup, 0 for a separator and -2 for a position past the end.
  EXPECT_EQ(-1, bar.commandAt(0));
  EXPECT_EQ(u"&File", bar.textAt(0));
  Menu file = bar.subMenu(0);
  EXPECT_EQ(3, file.itemCount());
  EXPECT_EQ(601, file.commandAt(0));
  EXPECT_EQ(0, file.commandAt(1));
  EXPECT_EQ(57665, file.commandAt(2));
  EXPECT_EQ(-2, file.commandAt(3));
  Menu more = bar.subMenu(1).subMenu(3);
  EXPECT_EQ(-1, bar.subMenu(1).commandAt(3));
  EXPECT_EQ(604, more.commandAt(0));
  EXPECT_EQ(u"Fo&ur", more.textAt(0)) << "a label by message number";
  EXPECT_EQ(u"Fo&ur", bar.commandText(604));

  EXPECT_TRUE(bar.enablePosition(1, false));
  EXPECT_FALSE(bar.isPositionEnabled(1));
  EXPECT_TRUE(bar.enablePosition(1, true));
  EXPECT_TRUE(bar.isPositionEnabled(1));
  EXPECT_TRUE(bar.enableCommand(605, false));
  EXPECT_FALSE(bar.isCommandEnabled(605));
  EXPECT_TRUE(bar.checkCommand(603, true));
  EXPECT_TRUE(bar.isCommandChecked(603));
  EXPECT_TRUE(bar.checkCommand(603, false));
  EXPECT_FALSE(bar.isCommandChecked(603));
  EXPECT_TRUE(bar.setCommandText(605, u"Fi&fth"));
  EXPECT_EQ(u"Fi&fth", bar.commandText(605));
  EXPECT_TRUE(bar.setTextAt(0, u"&Datei")) << "a popup's title by position";
  EXPECT_EQ(u"&Datei", bar.textAt(0));
  EXPECT_TRUE(file.setTextAt(0, u"&Neu"));
  // The position changed through file is read back by command through bar: both refer to the same
  // menu.
  EXPECT_EQ(u"&Neu", bar.commandText(601));
  EXPECT_FALSE(file.setTextAt(1, u"-")) << "a separator has no text";
  // Taking out the separator moves the last command from position 2 to 1.
  EXPECT_TRUE(file.removePosition(1));
  EXPECT_EQ(2, file.itemCount());
  EXPECT_EQ(57665, file.commandAt(1));
  // Removal by command also searches nested popups: 604 lies in a submenu of menu 1, and 605 moves
  // up to its first place.
  EXPECT_TRUE(bar.removeCommand(604));
  EXPECT_EQ(605, more.commandAt(0));
  EXPECT_EQ(0, bar.subMenu(2).positionOf(606));
  EXPECT_FALSE(bar.enableCommand(4711, false));
  g.frame->drawMenuBar();
}

void toolBarAndStatusPanes(Driver& d) {
  FrameGuard g;
  ASSERT_TRUE(g.ok);
  int news = 0;
  app()->addCommand(601, [&] { ++news; });
  // Four commands need four images, so the whole bar is refused rather than made with a bare
  // button.
  EXPECT_EQ(nullptr, g.frame->createToolBar(600, {601, 602, 603, 604}))
      << "the strip holds three images";
  EXPECT_EQ(nullptr, g.frame->createToolBar(699, {601}));
  // A 0 makes a separator, which counts as a button but takes no image, so three images are enough
  // for these four entries.
  ToolBar* bar = g.frame->createToolBar(600, {601, 0, 602, 603});
  ASSERT_NE(nullptr, bar);
  EXPECT_EQ(4, bar->buttonCount());
  EXPECT_EQ(0, bar->commandAt(1));
  EXPECT_EQ(u"New", bar->toolTip(601));
  // Buttons are enabled or greyed when the application is idle, so this must come before the
  // checks.
  d.idle();
  EXPECT_TRUE(bar->isButtonEnabled(601));
  EXPECT_FALSE(bar->isButtonEnabled(602)) << "nothing handles it";
  d.pressTool(*g.frame, 601);
  d.pressTool(*g.frame, 602);
  EXPECT_EQ(1, news);

  // Pane 0 takes the message text: it starts as "Ready" and setMessageText replaces it. Pane 1 is
  // set by hand.
  StatusBar* status = g.frame->createStatusBar({0, 59137});
  ASSERT_NE(nullptr, status);
  EXPECT_EQ(2, status->paneCount());
  EXPECT_EQ(u"Ready", status->paneText(0));
  status->setPaneText(1, u"right");
  EXPECT_EQ(u"right", status->paneText(1));
  g.frame->setMessageText(u"Working");
  EXPECT_EQ(u"Working", status->paneText(0));
  EXPECT_EQ(u"", status->paneText(2));
}

void dialogBarRoutesThroughItsFrame(Driver& d) {
  FrameGuard g;
  ASSERT_TRUE(g.ok);
  int pressed = 0;
  // The handler is on the frame and not on the bar, so the click counts only if the bar passes the
  // command up.
  g.frame->addCommand(551, [&] { ++pressed; });
  DialogBar bar;
  ASSERT_TRUE(bar.create(*g.frame, 550, BarSide::kTop, 59401));
  EXPECT_EQ(59401, bar.id());
  EXPECT_NE(nullptr, bar.item(551));
  d.click(bar, 551);
  EXPECT_EQ(1, pressed);
  DialogBar missing;
  EXPECT_FALSE(missing.create(*g.frame, 598, BarSide::kBottom, 59402));
}

void popupMenuRoutesTheCommand(Driver& d) {
  FormDialog dlg;
  ASSERT_TRUE(dlg.create());
  int opened = 0;
  dlg.addCommand(611, [&] { ++opened; });
  // The pick is scripted first because trackPopupMenu returns only once the menu is closed. It
  // returns the command and also runs it in dlg.
  d.scriptPopup(611);
  EXPECT_EQ(611, trackPopupMenu(610, 0, {10, 10}, dlg));
  EXPECT_EQ(1, opened);
  // 0 stands for a menu closed without a choice. A missing menu gives 0 as well, so the result
  // does not tell the two apart.
  d.scriptPopup(0);
  EXPECT_EQ(0, trackPopupMenu(610, 0, {10, 10}, dlg));
  EXPECT_EQ(0, trackPopupMenu(697, 0, {10, 10}, dlg)) << "no such menu";
}

// --- Sheets and wizards ----------------------------------------------------

class Page : public PropertyPage {
 public:
  explicit Page(int id) : PropertyPage(id) {}
  int inits = 0, applies = 0, cancels = 0, finishes = 0;
  bool refuseLeave = false;
  int nextAnswer = 0;
  uint32_t buttons = 0;
  std::u16string valueAtApply;

 protected:
  void onInitPage() override { ++inits; }
  bool onSetActive() override {
    // Wizard buttons are set each time the page becomes active. At 0 the page leaves them alone,
    // as in the plain sheets.
    if (buttons != 0) sheet()->setWizardButtons(buttons);
    return true;
  }
  bool onKillActive() override { return !refuseLeave; }
  bool onApply() override {
    ++applies;
    // The edit's id depends on the template: 542 on 540 and 543 on 541.
    Control* edit = control(templateId() == 540 ? 542 : 543);
    valueAtApply = edit != nullptr ? edit->text() : u"?";
    return true;
  }
  void onCancel() override { ++cancels; }
  // 0 goes to the next page, -1 stays, and another number names the template of the page to go to.
  int onWizardNext() override { return nextAnswer; }
  bool onWizardFinish() override {
    ++finishes;
    return true;
  }
};

void propertySheet(Driver& d) {
  // The sheet is given pointers only, so the pages are declared before it and outlive it.
  Page p1(540), p2(541);
  PropertySheet sheet(u"Sheet", nullptr);
  sheet.addPage(&p1);
  sheet.addPage(&p2);
  d.scriptModal([&](Window& w) {
    EXPECT_EQ(0, sheet.activeIndex());
    EXPECT_EQ(u"First", sheet.tabText(0));
    EXPECT_EQ(u"Second", sheet.tabText(1)) << "a title by message number";
    EXPECT_EQ(u"Second", p2.caption());
    sheet.setTabText(1, u"Renamed");
    EXPECT_EQ(u"Renamed", sheet.tabText(1));
    p1.refuseLeave = true;
    // The active page is asked first, and its refusal leaves the sheet where it was.
    EXPECT_FALSE(sheet.setActivePage(1));
    EXPECT_EQ(0, sheet.activeIndex());
    p1.refuseLeave = false;
    EXPECT_TRUE(sheet.setActivePage(1));
    EXPECT_EQ(1, p2.inits);
    // Page 1 was left without being applied; the OK that follows applies both pages.
    d.typeText(p2, 543, u"two");
    d.click(w, kIdOk);
  });
  EXPECT_EQ(kIdOk, sheet.doModal());
  EXPECT_EQ(1, p1.applies);
  EXPECT_EQ(1, p2.applies);
  EXPECT_EQ(u"two", p2.valueAtApply);
  EXPECT_FALSE(sheet.exists());

  // Cancel: the page never shown is not asked.
  d.scriptModal([&](Window& w) { d.pressKey(*p1.item(542), key(Key::kEscape)); (void)w; });
  EXPECT_EQ(kIdCancel, sheet.doModal());
  EXPECT_EQ(1, p1.cancels);
  EXPECT_EQ(1, p1.applies);
  EXPECT_EQ(1, p2.inits);
}

// A page taken out of a running sheet and another put in (a page that
// swaps itself for another when the user picks a choice of it): the one
// taken out is asked nothing more, the one put in comes last and is
// made and initialised as it is shown.
void sheetPagesChangeWhileRunning(Driver& d) {
  Page p1(540), p2(541), p3(540);
  PropertySheet sheet(u"Sheet", nullptr);
  sheet.addPage(&p1);
  sheet.addPage(&p2);
  d.scriptModal([&](Window& w) {
    ASSERT_TRUE(sheet.setActivePage(1));
    // The page is active and would refuse to be left, so the removal succeeds only if it does not
    // ask.
    p2.refuseLeave = true;  // not asked when it goes
    ASSERT_TRUE(sheet.removePage(1));
    EXPECT_FALSE(p2.exists());
    EXPECT_EQ(1, sheet.pageCount());
    EXPECT_EQ(0, sheet.activeIndex()) << "the page at its place, or the last, is shown";
    sheet.addPage(&p3);
    ASSERT_EQ(2, sheet.pageCount());
    EXPECT_EQ(u"First", sheet.tabText(1));
    EXPECT_TRUE(p3.exists());
    // The added page has its window at once, but onInitPage waits until it is first shown.
    EXPECT_EQ(0, p3.inits);
    ASSERT_TRUE(sheet.setActivePage(1));
    EXPECT_EQ(1, p3.inits);
    // p1 and p3 both use template 540 and so both have an edit 542. Typing into the page and not
    // the sheet picks the right one.
    d.typeText(p3, 542, u"three");
    EXPECT_FALSE(sheet.removePage(5));
    d.click(w, kIdOk);
  });
  EXPECT_EQ(kIdOk, sheet.doModal());
  EXPECT_EQ(1, p1.applies);
  EXPECT_EQ(0, p2.applies);
  EXPECT_EQ(1, p3.applies);
  EXPECT_EQ(u"three", p3.valueAtApply);
}

void wizardButtons(Driver& d) {
  Page a(540), b(541);
  // The first page allows only Next and the second only Back and Finish, so the enabled buttons
  // show which page set them.
  a.buttons = kWizNext;
  b.buttons = kWizBack | kWizFinish;
  PropertySheet wizard(u"Wizard", nullptr);
  wizard.setWizardMode();
  wizard.addPage(&a);
  wizard.addPage(&b);
  d.scriptModal([&](Window& w) {
    EXPECT_FALSE(w.item(kIdWizBack)->isEnabled());
    EXPECT_TRUE(w.item(kIdWizNext)->isEnabled());
    EXPECT_FALSE(w.item(kIdWizFinish)->isEnabled());
    a.nextAnswer = -1;
    d.click(w, kIdWizNext);
    EXPECT_EQ(0, wizard.activeIndex()) << "the page kept the wizard where it was";
    a.nextAnswer = 0;
    // With the answer 0 the wizard goes one page on, where the second page's buttons take over.
    d.click(w, kIdWizNext);
    EXPECT_EQ(1, wizard.activeIndex());
    EXPECT_TRUE(w.item(kIdWizBack)->isEnabled());
    EXPECT_TRUE(w.item(kIdWizFinish)->isEnabled());
    d.click(w, kIdWizBack);
    EXPECT_EQ(0, wizard.activeIndex());
    // A template id and not an index. With two pages it leads to the same page as 0 would.
    a.nextAnswer = 541;  // straight to the page of template 541
    d.click(w, kIdWizNext);
    EXPECT_EQ(1, wizard.activeIndex());
    d.click(w, kIdWizFinish);
  });
  // A finished wizard returns the Finish button's id, not kIdOk.
  EXPECT_EQ(kIdWizFinish, wizard.doModal());
  EXPECT_EQ(1, b.finishes);
}

void splitterCannotBeDragged(Driver& d) {
  FrameGuard g;
  ASSERT_TRUE(g.ok);
  auto* child = new MdiChildFrame;
  ASSERT_TRUE(child->create(*g.frame, 111, kWsOverlappedWindow | kWsChild));
  child->activateFrame(kSwShow);
  Splitter split;
  ASSERT_TRUE(split.create(*child, true, 59648));
  auto* left = new PlainViewB;
  auto* right = new PlainViewB;
  ASSERT_TRUE(left->create(split, nullptr));
  ASSERT_TRUE(right->create(split, nullptr));
  // The sash is fixed at 150 by code; the drag to 300 must leave it there even after the pending
  // work has run.
  split.setPanes(*left, *right, 150);
  EXPECT_EQ(150, split.sashPosition());
  d.dragSash(split, 300);
  d.runPending();
  EXPECT_EQ(150, split.sashPosition());
}

// --- Trees -----------------------------------------------------------------

TreeInsert callbackItem(intptr_t data, TreeItem parent = kTreeRoot) {
  TreeInsert ins;
  ins.parent = parent;
  ins.textCallback = true;
  ins.data = data;
  return ins;
}

void treeTextsOnDemand(Driver&) {
  ItemsDialog dlg;
  ASSERT_TRUE(dlg.create());
  TreeCtrl* t = dlg.tree(521);
  ASSERT_NE(nullptr, t);
  dlg.names = {{1, u"one"}, {2, u"two"}, {3, u"child"}};
  TreeItem a = t->insertItem(callbackItem(1));
  // The item is at the top level and so visible, which is why its text is asked for on insertion.
  EXPECT_EQ(1, dlg.asked);
  EXPECT_EQ(u"one", t->itemText(a));
  TreeItem b = t->insertItem(callbackItem(2));
  TreeItem c = t->insertItem(callbackItem(3, a));
  EXPECT_EQ(2, dlg.asked) << "a child of a collapsed item is not asked for yet";
  // Expanding brings the child into view, and only then is its text asked for, the third request.
  EXPECT_TRUE(t->expand(a, kTreeExpand));
  EXPECT_EQ(3, dlg.asked);
  EXPECT_EQ(u"child", t->itemText(c));
  dlg.names[1] = u"uno";
  EXPECT_EQ(u"one", t->itemText(a)) << "shown as it was asked until refreshed";
  t->refreshTexts();
  EXPECT_EQ(u"uno", t->itemText(a));
  // A fixed text ends the asking for this item, so the refresh below leaves it alone though names
  // has changed.
  EXPECT_TRUE(t->setItemText(b, u"fixed"));
  dlg.names[2] = u"dos";
  t->refreshTexts();
  EXPECT_EQ(u"fixed", t->itemText(b));
  // Turning the callback back on asks again, so the changed name shows without a refresh.
  EXPECT_TRUE(t->setItemTextCallback(b));
  EXPECT_EQ(u"dos", t->itemText(b));
  EXPECT_EQ(3, t->count());
  EXPECT_EQ(a, t->root());
  EXPECT_EQ(b, t->nextSibling(a));
  EXPECT_EQ(c, t->child(a));
  EXPECT_EQ(a, t->parentItem(c));
  EXPECT_TRUE(t->deleteItem(a));
  EXPECT_EQ(1, t->count()) << "its child went with it";
  EXPECT_EQ(b, t->root());
  t->deleteAllItems();
  EXPECT_EQ(0, t->count());
}

void treeStateImagesAndOverlays(Driver&) {
  // Declared before the dialog, so the lists outlive the tree that is given their addresses.
  ImageList images(8, 8), states(8, 8);
  ASSERT_EQ(3, images.addStrip(*app()->resources(), 700));
  ASSERT_EQ(3, states.addStrip(*app()->resources(), 700));
  ASSERT_TRUE(images.setOverlayImage(2, 1));
  ItemsDialog dlg;
  ASSERT_TRUE(dlg.create());
  TreeCtrl* t = dlg.tree(521);
  t->setImageList(&images, false);
  t->setImageList(&states, true);
  TreeInsert ins;
  ins.text = u"item";
  ins.image = 0;
  ins.selectedImage = 1;
  TreeItem item = t->insertItem(ins);
  EXPECT_EQ(0, t->itemImage(item));
  EXPECT_TRUE(t->setItemState(item, stateImageBits(2), kItemStateImageMask));
  // The state image index sits in bits 12 to 15, so index 2 reads back as 0x2000. The overlay
  // index uses bits 8 to 11, so 1 is 0x0100.
  EXPECT_EQ(0x2000u, t->itemState(item, kItemStateImageMask));
  EXPECT_EQ(-1, t->drawnOverlay(item));
  EXPECT_TRUE(t->setItemState(item, overlayBits(1), kItemOverlayMask));
  EXPECT_EQ(0x0100u, t->itemState(item, kItemOverlayMask));
  EXPECT_EQ(2, t->drawnOverlay(item)) << "overlay 1 draws image 2";
  // The or-ed overlay index 3 maps to no image and draws none.
  EXPECT_TRUE(t->setItemState(item, stateImageBits(1) | overlayBits(3),
                              kItemStateImageMask | kItemOverlayMask));
  // 0x1000 for state image 1 and 0x0300 for overlay 3. Both fields are in the mask, so both old
  // values are replaced.
  EXPECT_EQ(0x1300u, t->itemState(item, kItemStateImageMask | kItemOverlayMask));
  EXPECT_EQ(-1, t->drawnOverlay(item));
  EXPECT_TRUE(t->setItemState(item, kItemBold, kItemBold));
  EXPECT_EQ(kItemBold, t->itemState(item, kItemBold));
  // A value of 0 under this mask clears the state image and leaves bits outside the mask alone.
  EXPECT_TRUE(t->setItemState(item, 0, kItemStateImageMask));
  EXPECT_EQ(0u, t->itemState(item, kItemStateImageMask));
  EXPECT_TRUE(t->setItemImage(item, 2, 2));
  EXPECT_EQ(2, t->itemImage(item));
  dlg.destroy();
}

void treeChildrenFlagAndExpansion(Driver&) {
  ItemsDialog dlg;
  ASSERT_TRUE(dlg.create());
  TreeCtrl* t = dlg.tree(521);
  TreeInsert lazyIns;
  lazyIns.text = u"lazy";
  // Claims children that do not exist yet, so the item can be expanded and they can be made at
  // that moment.
  lazyIns.children = 1;
  TreeItem lazy = t->insertItem(lazyIns);
  EXPECT_TRUE(t->hasChildren(lazy)) << "the expander shows before the children exist";
  EXPECT_EQ(0u, t->child(lazy));
  // Runs while the item is about to open, so the child is already there when the tree unfolds it.
  dlg.onExpanding = [&](TreeItem it) { t->insertItem(u"kid", it); };
  EXPECT_TRUE(t->expand(lazy, kTreeExpand));
  ASSERT_NE(0u, t->child(lazy));
  EXPECT_EQ(u"kid", t->itemText(t->child(lazy)));
  EXPECT_EQ(kItemExpanded, t->itemState(lazy, kItemExpanded));
  EXPECT_EQ(1, countNotes(dlg, Notify::kItemExpanding));
  EXPECT_EQ(1, countNotes(dlg, Notify::kItemExpanded));
  EXPECT_TRUE(t->expand(lazy, kTreeCollapse));
  EXPECT_EQ(0u, t->itemState(lazy, kItemExpanded));

  TreeItem plain = t->insertItem(u"plain");
  EXPECT_FALSE(t->hasChildren(plain));
  // Taken before the attempt, to show that expanding a childless item sends no notification.
  size_t before = dlg.notes.size();
  EXPECT_FALSE(t->expand(plain, kTreeExpand));
  EXPECT_EQ(before, dlg.notes.size()) << "nothing to expand, nothing told";

  dlg.vetoExpand = true;
  TreeItem vetoed = t->insertItem(lazyIns);
  // The veto makes expand fail and leaves the state unexpanded, even though the item claims to
  // have children.
  EXPECT_FALSE(t->expand(vetoed, kTreeExpand));
  EXPECT_EQ(0u, t->itemState(vetoed, kItemExpanded));
  EXPECT_TRUE(t->setHasChildren(vetoed, false));
  EXPECT_FALSE(t->hasChildren(vetoed));
}

void treeSortByCallback(Driver&) {
  ItemsDialog dlg;
  ASSERT_TRUE(dlg.create());
  TreeCtrl* t = dlg.tree(521);
  TreeItem parent = t->insertItem(u"parent");
  for (intptr_t data : {3, 1, 2}) {
    TreeInsert ins;
    ins.parent = parent;
    // The letter follows from the data, so 3 becomes "d". This shows later that the text moved
    // together with its item.
    ins.text = std::u16string(1, static_cast<char16_t>(u'a' + data));
    ins.data = data;
    t->insertItem(ins);
  }
  auto order = [&](TreeItem p) {
    std::vector<intptr_t> out;
    for (TreeItem i = t->child(p); i != 0; i = t->nextSibling(i)) out.push_back(t->itemData(i));
    return out;
  };
  EXPECT_EQ((std::vector<intptr_t>{3, 1, 2}), order(parent));
  // Gets the data of two items and the number passed to the sort, used here as the direction. For
  // 1 and 3, a direction of 1 gives -2 and puts 1 first, and -1 gives 2 and puts it last.
  auto byData = [](intptr_t a, intptr_t b, intptr_t dir) { return static_cast<int>((a - b) * dir); };
  EXPECT_TRUE(t->sortChildren(parent, byData, 1));
  EXPECT_EQ((std::vector<intptr_t>{1, 2, 3}), order(parent));
  EXPECT_TRUE(t->sortChildren(parent, byData, -1));
  EXPECT_EQ((std::vector<intptr_t>{3, 2, 1}), order(parent));
  EXPECT_EQ(u"d", t->itemText(t->child(parent)));
  TreeItem other = t->insertItem(u"other");
  // -5 sorts ahead of the data of "parent", so the new item becomes the first at the top level.
  t->setItemData(other, -5);
  EXPECT_TRUE(t->sortChildren(kTreeRoot, byData, 1));
  EXPECT_EQ(other, t->root());
}

void treeSelectionAndHitTest(Driver& d) {
  ItemsDialog dlg;
  ASSERT_TRUE(dlg.create());
  TreeCtrl* t = dlg.tree(521);
  TreeItem a = t->insertItem(u"first");
  TreeItem b = t->insertItem(u"second");
  EXPECT_TRUE(t->selectItem(b));
  EXPECT_EQ(b, t->selectedItem());
  EXPECT_EQ(kItemSelected, t->itemState(b, kItemSelected));
  // A selection made by code is told to the dialog as well, once.
  EXPECT_EQ(1, countNotes(dlg, Notify::kSelChanged));
  d.treeClick(*t, a, Notify::kClick);
  EXPECT_EQ(a, t->selectedItem());
  EXPECT_EQ(1, countNotes(dlg, Notify::kClick));
  d.treeClick(*t, b, Notify::kDoubleClick);
  EXPECT_EQ(1, countNotes(dlg, Notify::kDoubleClick));

  Rect r;
  ASSERT_TRUE(t->itemRect(b, &r));
  uint32_t flags = 0;
  // The middle of the item's rectangle must fall on its label.
  EXPECT_EQ(b, t->hitTest({r.x + r.width / 2, r.y + r.height / 2}, &flags));
  EXPECT_NE(0u, flags & kHitOnLabel);
  Rect client = t->clientRect();
  // Three pixels above the bottom edge lies below both items, so no item is returned and the flags
  // say so.
  EXPECT_EQ(0u, t->hitTest({r.x + 2, client.height - 3}, &flags));
  EXPECT_NE(0u, flags & kHitNowhere);
}

// --- Lists -----------------------------------------------------------------

void listReportAndVirtual(Driver& d) {
  ItemsDialog dlg;
  ASSERT_TRUE(dlg.create());
  ListCtrl* l = dlg.list(522);
  ASSERT_NE(nullptr, l);
  EXPECT_EQ(0, l->insertColumn(0, {u"Name", 120, 0}));
  EXPECT_EQ(1, l->insertColumn(1, {u"Size", 80, 1}));
  EXPECT_EQ(2, l->columnCount());
  EXPECT_EQ(120, l->columnWidth(0));
  dlg.names[20] = u"beta";
  EXPECT_EQ(0, l->insertItem(0, u"alpha", -1, 10));
  EXPECT_TRUE(l->setItemText(0, 1, u"1 KB"));
  // Has no text of its own; the dialog supplies "beta" under the data 20.
  EXPECT_EQ(1, l->insertCallbackItem(1, -1, 20));
  EXPECT_EQ(2, l->itemCount());
  EXPECT_EQ(u"1 KB", l->itemText(0, 1));
  EXPECT_EQ(u"beta", l->itemText(1, 0));
  EXPECT_EQ(20, l->itemData(1));
  // The mask names both the selection and the state image, so one call sets them together; image 3
  // reads back as 0x3000.
  EXPECT_TRUE(l->setItemState(1, kItemSelected | stateImageBits(3), kItemSelected | kItemStateImageMask));
  EXPECT_EQ(kItemSelected | 0x3000u, l->itemState(1, kItemSelected | kItemStateImageMask));
  // The search begins after the given row, so -1 includes row 0, and starting from 1 finds nothing
  // more.
  EXPECT_EQ(1, l->nextItem(-1, kNextSelected));
  EXPECT_EQ(-1, l->nextItem(1, kNextSelected));
  d.listClick(*l, 0, Notify::kClick);
  // The click moved the selection from row 1 to row 0.
  EXPECT_EQ(0, l->nextItem(-1, kNextSelected));
  EXPECT_EQ(1, countNotes(dlg, Notify::kClick));
  d.columnClick(*l, 1);
  EXPECT_EQ(1, countNotes(dlg, Notify::kColumnClick));
  EXPECT_TRUE(l->deleteItem(0));
  EXPECT_EQ(1, l->itemCount());

  // From here the list keeps only a count and asks for each text as it is needed. The count
  // replaces the one real row.
  l->setVirtualCount(1000);
  EXPECT_TRUE(l->isVirtual());
  EXPECT_EQ(1000, l->itemCount());
  int before = dlg.asked;
  EXPECT_EQ(u"r7c1", l->itemText(507, 1));
  EXPECT_GT(dlg.asked, before) << "a virtual item's text is asked for";
  // A virtual list has no rows of its own to add to, so the insertion is refused with -1.
  EXPECT_EQ(-1, l->insertItem(0, u"refused"));
}

void listFindByText(Driver&) {
  ItemsDialog dlg;
  ASSERT_TRUE(dlg.create());
  ListCtrl* l = dlg.list(522);
  l->insertColumn(0, {u"Name", 120, 0});
  int i = 0;
  for (const char16_t* name : {u"alpha", u"Beta", u"beta2", u"gamma"}) l->insertItem(i++, name);
  struct Row {
    const char16_t* text;
    uint32_t flags;
    int start;
    int found;
  } rows[] = {
      {u"beta", kFindString, -1, 1},   {u"BETA2", kFindString, -1, 2},
      {u"bet", kFindPartial, -1, 1},   {u"bet", kFindPartial, 1, 2},
      {u"al", kFindPartial, 2, -1},    {u"al", kFindPartial | kFindWrap, 2, 0},
      {u"delta", kFindString, -1, -1}, {u"alph", kFindString, -1, -1},
  };
  for (const Row& r : rows) {
    // A narrow copy for the failure message; the texts are plain ASCII, so nothing is lost.
    SCOPED_TRACE(std::string(r.text, r.text + std::char_traits<char16_t>::length(r.text)));
    EXPECT_EQ(r.found, l->findItem(r.text, r.flags, r.start));
  }
}

void listSortAndHitTest(Driver&) {
  ItemsDialog dlg;
  ASSERT_TRUE(dlg.create());
  ListCtrl* l = dlg.list(522);
  l->insertColumn(0, {u"Name", 120, 0});
  l->insertItem(0, u"thirty", -1, 30);
  l->insertItem(1, u"ten", -1, 10);
  l->insertItem(2, u"twenty", -1, 20);
  auto byData = [](intptr_t a, intptr_t b, intptr_t dir) { return static_cast<int>((a - b) * dir); };
  EXPECT_TRUE(l->sortItems(byData, 1));
  EXPECT_EQ(u"ten", l->itemText(0, 0));
  EXPECT_EQ(u"thirty", l->itemText(2, 0));
  EXPECT_TRUE(l->sortItems(byData, -1));
  // Reversing the direction swaps the ends: "thirty" is first again and "ten" last.
  EXPECT_EQ(u"thirty", l->itemText(0, 0));
  Rect r;
  ASSERT_TRUE(l->itemRect(2, &r));
  EXPECT_EQ(2, l->hitTest({r.x + 10, r.y + r.height / 2}));
  // There are three rows, so 3 is the first index without a rectangle.
  EXPECT_FALSE(l->itemRect(3, &r));
}

// --- Boxes, dialogs of the system, controls by code -------------------------

void boxesAndSystemDialogs(Driver& d) {
  // The answer is scripted before the call because messageBox returns only once the box is
  // answered.
  d.scriptBox(kIdYes);
  EXPECT_EQ(kIdYes, app()->messageBox(u"Go on?", u"A question", BoxKind::kYesNo));
  ASSERT_FALSE(d.boxes().empty());
  EXPECT_EQ(u"Go on?", d.boxes().back().text);
  EXPECT_EQ(u"A question", d.boxes().back().caption);
  EXPECT_EQ(BoxKind::kYesNo, d.boxes().back().kind);
  EXPECT_EQ(kIdYes, d.boxes().back().answer);
  d.scriptBox(kIdOk);
  EXPECT_EQ(kIdOk, app()->messageBox(u"Done.", u"", BoxKind::kInformation));

  std::u16string path;
  d.scriptFileDialog(u"/tmp/chosen.txt");
  FileDialogRequest req;
  req.title = u"Open";
  EXPECT_TRUE(fileDialog(req, &path));
  EXPECT_EQ(u"/tmp/chosen.txt", path);
  // No value stands for a cancelled dialog, which makes fileDialog return false.
  d.scriptFileDialog(std::nullopt);
  EXPECT_FALSE(fileDialog(req, &path));
  // The folder dialog takes its answer from the same script as the file dialog.
  d.scriptFileDialog(u"/tmp");
  EXPECT_TRUE(folderDialog(u"Folder", &path));
  EXPECT_EQ(u"/tmp", path);
}

void controlsByCode(Driver&) {
  FormDialog dlg;
  ASSERT_TRUE(dlg.create());
  Control progress(ControlKind::kProgress), spin(ControlKind::kSpin), edit(ControlKind::kEdit);
  ASSERT_TRUE(progress.create(901, dlg, {10, 10, 120, 16}));
  ASSERT_TRUE(spin.create(902, dlg, {10, 30, 80, 24}));
  ASSERT_TRUE(edit.create(903, dlg, {10, 60, 120, 24}));
  // A control made by code is found by its id just like one from the template.
  EXPECT_EQ(&progress, dlg.control(901));
  progress.setRange(0, 10);
  progress.setValue(12);
  // Values outside the range are moved to the nearer end: 12 becomes 10 here, and 9 becomes 5 in
  // the spin control.
  EXPECT_EQ(10, progress.value()) << "held within its range";
  progress.setValue(4);
  EXPECT_EQ(4, progress.value());
  spin.setRange(1, 5);
  spin.setValue(9);
  EXPECT_EQ(5, spin.value());
  edit.setText(u"by code");
  EXPECT_EQ(u"by code", edit.text());
  EXPECT_EQ((Rect{10, 60, 120, 24}), edit.rect());
  // kPosNoSize makes the two zeros ignored, so the control moves and keeps its size.
  edit.setPos(20, 70, 0, 0, kPosNoSize);
  EXPECT_EQ((Rect{20, 70, 120, 24}), edit.rect());
  dlg.destroy();
  // Only the window is gone; the Control object is still on the stack and can be asked.
  EXPECT_FALSE(edit.exists()) << "a control goes with its parent";
}

void fontAndBackground(Driver&) {
  FormDialog dlg;
  ASSERT_TRUE(dlg.create());
  Window* text = dlg.item(501);
  ASSERT_NE(text, nullptr);
  Font times;
  times.height = 27;
  times.face = u"Times";
  text->setFont(times);
  EXPECT_EQ(times, text->font());
  bool band = false;
  // 0 means that no background is set.
  EXPECT_EQ(0, dlg.background(&band));
  EXPECT_TRUE(dlg.setBackground(700, true));
  EXPECT_EQ(700, dlg.background(&band));
  EXPECT_TRUE(band);
  EXPECT_TRUE(dlg.setBackground(701, false));
  EXPECT_EQ(701, dlg.background(&band));
  EXPECT_FALSE(band);
  // A failed call also drops the old background: the check below finds 0 and not 701.
  EXPECT_FALSE(dlg.setBackground(799, false)) << "no such bitmap";
  EXPECT_EQ(0, dlg.background());
  dlg.destroy();
}

void buttonFacesIconsAndClicks(Driver& d) {
  FormDialog dlg;
  ASSERT_TRUE(dlg.create());
  Control* apply = dlg.control(506);
  EXPECT_TRUE(apply->setFaces(702, 702, 702));
  EXPECT_EQ(702, apply->faces()[1]);
  // One missing bitmap among the three is enough to refuse the call.
  EXPECT_FALSE(apply->setFaces(702, 799, 702)) << "a face the bundle lacks";
  EXPECT_TRUE(apply->setIcon(600, 1));
  EXPECT_EQ(600, apply->icon());
  EXPECT_EQ(1, apply->iconAlignment());
  EXPECT_FALSE(apply->setIcon(600, 3));
  EXPECT_FALSE(dlg.control(507)->setIcon(600, 0)) << "a static text is no button";
  apply->setColors(0x000000, 0xFFFFFF);
  d.clickAt(dlg, {5, 6});
  ASSERT_EQ(1u, dlg.clicks.size());
  EXPECT_EQ(5, dlg.clicks[0].x);
  EXPECT_EQ(6, dlg.clicks[0].y);
  // A click on a static text is the dialog's, where the text lies.
  Rect r = dlg.item(507)->rect();
  // The point is in the static text's own coordinates. The dialog must get it in its own, so the
  // text's position is added.
  d.clickAt(*dlg.item(507), {1, 1});
  ASSERT_EQ(2u, dlg.clicks.size());
  EXPECT_EQ(r.x + 1, dlg.clicks[1].x);
  EXPECT_EQ(r.y + 1, dlg.clicks[1].y);
}

void waitCursorNests(Driver&) {
  app()->doWaitCursor(1);
  app()->doWaitCursor(1);
  EXPECT_EQ(2, app()->waitCursorCount());
  app()->doWaitCursor(-1);
  // 0 leaves the count as it is.
  app()->doWaitCursor(0);
  EXPECT_EQ(1, app()->waitCursorCount());
  app()->doWaitCursor(-1);
  // One call more than was opened; the count stops at 0 instead of going negative.
  app()->doWaitCursor(-1);
  EXPECT_EQ(0, app()->waitCursorCount());
}

}  // namespace

// The case functions are local to this source, so a new one runs only if it is entered here. The
// table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<LayerCase>& layerCases() {
  static const std::vector<LayerCase> cases = {
      {"DialogEndsWithAnyCode", dialogEndsWithAnyCode},
      {"DialogEndings", dialogEndings},
      {"DialogControlsReadBack", dialogControlsReadBack},
      {"AnEditLeftHearsOfIt", anEditLeftHearsOfIt},
      {"ModelessDialog", modelessDialog},
      {"MissingTemplate", missingTemplate},
      {"TabOrder", tabOrder},
      {"KeysReachPreTranslateAndHelp", keysReachPreTranslateAndHelp},
      {"MessagesFromAnyThread", messagesFromAnyThread},
      {"SendEndsWhenTheWindowDies", sendEndsWhenTheWindowDies},
      {"TimersFireUntilKilled", timersFireUntilKilled},
      {"FrameSizeStyleAndTitle", frameSizeStyleAndTitle},
      {"ShowStates", showStates},
      {"CloseHandlers", closeHandlers},
      {"OpenViewReusesItsView", openViewReusesItsView},
      {"CommandRouteAndGreying", commandRouteAndGreying},
      {"MenusByCommandAndPosition", menusByCommandAndPosition},
      {"ToolBarAndStatusPanes", toolBarAndStatusPanes},
      {"DialogBarRoutesThroughItsFrame", dialogBarRoutesThroughItsFrame},
      {"PopupMenuRoutesTheCommand", popupMenuRoutesTheCommand},
      {"PropertySheet", propertySheet},
      {"SheetPagesChangeWhileRunning", sheetPagesChangeWhileRunning},
      {"WizardButtons", wizardButtons},
      {"SplitterCannotBeDragged", splitterCannotBeDragged},
      {"TreeTextsOnDemand", treeTextsOnDemand},
      {"TreeStateImagesAndOverlays", treeStateImagesAndOverlays},
      {"TreeChildrenFlagAndExpansion", treeChildrenFlagAndExpansion},
      {"TreeSortByCallback", treeSortByCallback},
      {"TreeSelectionAndHitTest", treeSelectionAndHitTest},
      {"ListReportAndVirtual", listReportAndVirtual},
      {"ListFindByText", listFindByText},
      {"ListSortAndHitTest", listSortAndHitTest},
      {"BoxesAndSystemDialogs", boxesAndSystemDialogs},
      {"ControlsByCode", controlsByCode},
      {"ButtonFacesIconsAndClicks", buttonFacesIconsAndClicks},
      {"WaitCursorNests", waitCursorNests},
      {"FontAndBackground", fontAndBackground},
  };
  return cases;
}

}  // namespace uitest
