// The GUI's login callback and its dialogs on the recording backend: what
// each request code asks (or does not ask), what comes back on OK and what
// stays as it was on cancel, the notices, the change of password's checks,
// the connection information and the masked password fields.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>

#include "common/nls/nl_message.h"
#include "gui/shell/gui_login.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/login_dialogs.h"
#include "host/ui/call_log.h"
#include "host/ui/controls.h"
#include "host/ui/dialog.h"
#include "host/ui/window.h"
#include "host/utf.h"
#include "session/signon/sess_login.h"
#include "../prefs/sheet/sheet_fixture.h"

namespace {

using host::ui::Control;
using host::ui::kIdCancel;
using host::ui::kIdOk;
using host::ui::Window;

// Calls the login callback gsgLogin() with a request record per case and compares its answer, the
// record afterwards, and the dialogs and boxes that appeared. The user is played by a handler
// given to scriptModal(), which has to be set before the call, since it runs while the dialog is
// open inside gsgLogin(). An answer of 0 means done or nothing to ask, and 101 means cancelled,
// with the record left as it was. Expected box texts are fetched from the message repository here,
// without their trailing line ends, so rewording a message breaks no test. The thread test adds a
// relay window through which a worker's request reaches the GUI thread.
std::u16string messageText(unsigned msg) {
  qsChar* t = nullptr;
  nlMessageW(&t, msg);
  std::u16string s = t != nullptr ? t : u"";
  nlFreeW(t);
  while (!s.empty() && s.back() == u'\n') s.pop_back();
  return s;
}

// Records the host's calls for the length of each test, as dialogsRun() counts dialogs from that
// log.
class LoginTest : public sheettest::SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    host::ui::recordCalls(true);
  }
  void TearDown() override {
    host::ui::recordCalls(false);
    SheetTest::TearDown();
  }
  // A record as the sign-on prepares it.
  static sessLoginRequest record(const char16_t* node = u"", const char* password = "") {
    // Zeroed throughout, which also ends the node name: the copy below takes the characters
    // without their terminator.
    sessLoginRequest r{};
    // Each limit is one less than its buffer, leaving room for the terminator.
    r.maxNameChars = LOGIN_NAME_CHARS - 1;
    r.maxPasswordBytes = LOGIN_PASSWORD_BYTES - 1;
    r.maxContactBytes = LOGIN_CONTACT_BYTES - 1;
    // The length counts 16-bit characters, so it is doubled to get bytes.
    std::memcpy(r.nodeName, node, std::char_traits<char16_t>::length(node) * 2);
    std::strcpy(r.password, password);
    return r;
  }
  // Counts the log entries that begin with "dialog.modal "; rfind from position 0 tests just the
  // beginning of the entry.
  int dialogsRun() const {
    int n = 0;
    for (const std::string& c : host::ui::calls())
      if (c.rfind("dialog.modal ", 0) == 0) ++n;
    return n;
  }
  // A control the dialog does not have counts as disabled here, and text() below gives "(none)"
  // for it, so neither helper follows a null pointer.
  static bool enabled(Window& w, int id) { return w.item(id) != nullptr && w.item(id)->isEnabled(); }
  static std::u16string text(Window& w, int id) { return w.item(id) != nullptr ? w.item(id)->text() : u"(none)"; }
};

TEST_F(LoginTest, NothingIsAskedWhatTheSignOnAlreadyHas) {
  // notGenerate set to 1 means that a password is wanted. A logon with the name NODE1 and 0 has
  // all it needs, and one with the password given needs no name either. Code 99 is no known
  // request and is answered with 0 as well.
  struct Case {
    int code;
    const char16_t* node;
    const char* password;
    int32_t notGenerate;
  } cases[] = {
      {LOGIN_LOGON, u"NODE1", "", 0},                  // a name, no password wanted
      {LOGIN_LOGON, u"", "given", 1},                  // the password is there
      {LOGIN_CREDENTIALS_NODE, u"NODE1", "", 0},
      {LOGIN_CREDENTIALS_NODE, u"NODE1", "given", 1},
      {LOGIN_CONNECTION_INFO, u"", "", 0},             // shown by the connection details
      {LOGIN_PROXY_NOTICE, u"NODE1", "", 0},
      {99, u"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    sessLoginRequest r = record(c.node, c.password);
    r.notGenerate = c.notGenerate;
    // The whole record is compared, so a change to any field would show, not just to the name or
    // password.
    const sessLoginRequest before = r;
    EXPECT_EQ(0, gsgLogin(c.code, &r));
    EXPECT_EQ(0, std::memcmp(&before, &r, sizeof r));
  }
  EXPECT_EQ(0, dialogsRun());
  EXPECT_TRUE(backend.boxes().empty());
}

TEST_F(LoginTest, TheLoginGivesBackWhatWasTypedOnOkAndNothingOnCancel) {
  // No name: the dialog asks for both, the focus on the name.
  sessLoginRequest r = record();
  // Wants a password, so with no name either, both fields are open.
  r.notGenerate = 1;
  backend.scriptModal([&](Window& w) {
    EXPECT_EQ(IDD_LOGIN, static_cast<host::ui::Dialog&>(w).templateId());
    EXPECT_TRUE(w.item(IDC_LOGIN_NAME)->hasFocus());
    EXPECT_TRUE(enabled(w, IDC_LOGIN_PASSWORD));
    EXPECT_EQ(guiGetMessage(MSG_LOGIN_NODE_LABEL), text(w, IDC_LOGIN_PASSWORD_LABEL));
    backend.typeText(w, IDC_LOGIN_NAME, u"node2");
    backend.typeText(w, IDC_LOGIN_PASSWORD, u"Pass-1");
    backend.click(w, kIdOk);
    // Read after the click on OK: the dialog empties the field itself, while its window can still
    // be asked.
    EXPECT_EQ(u"", text(w, IDC_LOGIN_PASSWORD)) << "the secret left in the field";
  });
  EXPECT_EQ(0, gsgLogin(LOGIN_LOGON, &r));
  // The name comes back in the case it was typed, and so does the password; the change and
  // registration dialogs turn passwords to upper case.
  EXPECT_EQ(u"node2", std::u16string(r.nodeName));
  EXPECT_STREQ("Pass-1", r.password);
  // A name and the user-id wording: the focus on the password; cancel
  // leaves the record as it was and the typed password nowhere.
  sessLoginRequest k = record(u"KEEP");
  k.notGenerate = 1;
  k.useridFlag = 1;
  // Taken after the flags are set, so the comparison below covers them too.
  const sessLoginRequest before = k;
  backend.scriptModal([&](Window& w) {
    EXPECT_TRUE(w.item(IDC_LOGIN_PASSWORD)->hasFocus());
    EXPECT_EQ(u"KEEP", text(w, IDC_LOGIN_NAME));
    EXPECT_EQ(guiGetMessage(MSG_LOGIN_USERID_LABEL), text(w, IDC_LOGIN_PASSWORD_LABEL));
    backend.typeText(w, IDC_LOGIN_NAME, u"OTHER");
    backend.typeText(w, IDC_LOGIN_PASSWORD, u"typed-secret");
    backend.click(w, kIdCancel);
    EXPECT_EQ(u"", text(w, IDC_LOGIN_PASSWORD)) << "the secret left in the field";
  });
  EXPECT_EQ(101, gsgLogin(LOGIN_LOGON, &k));
  EXPECT_EQ(0, std::memcmp(&before, &k, sizeof k));
  // The user id's login with the password forced: asked although the
  // caller wants none.
  sessLoginRequest u = record(u"NODE1");
  // Five letters and the terminator, two bytes each, make 12.
  std::memcpy(u.userid, u"ADMIN", 12);
  // This flag alone forces the question, as notGenerate stays 0. The request n further down is the
  // same without it and opens no dialog.
  u.useridStateZero = 1;
  backend.scriptModal([&](Window& w) {
    EXPECT_EQ(u"ADMIN", text(w, IDC_LOGIN_NAME));
    EXPECT_TRUE(enabled(w, IDC_LOGIN_PASSWORD));
    EXPECT_TRUE(w.item(IDC_LOGIN_PASSWORD)->hasFocus());
    backend.typeText(w, IDC_LOGIN_PASSWORD, u"adminpw");
    backend.click(w, kIdOk);
  });
  EXPECT_EQ(0, gsgLogin(LOGIN_CREDENTIALS_USERID, &u));
  EXPECT_STREQ("adminpw", u.password);
  // The name field showed the user id, and the node name must not be overwritten by it.
  EXPECT_EQ(u"NODE1", std::u16string(u.nodeName));
  // Not forced, the same request asks nothing.
  sessLoginRequest n = record(u"NODE1");
  std::memcpy(n.userid, u"ADMIN", 12);
  EXPECT_EQ(0, gsgLogin(LOGIN_CREDENTIALS_USERID, &n));
  // One dialog each for r, k and u.
  EXPECT_EQ(3, dialogsRun());
  EXPECT_EQ(0, backend.unusedScripts());
}

TEST_F(LoginTest, WhereNoPasswordIsWantedItsFieldIsOffAndTheTwoNameLoginFocusesWhatIsMissing) {
  sessLoginRequest r = record(u"NODE1");
  // Two bytes are just the terminator, so the user id is empty and its field is the one to get the
  // focus.
  std::memcpy(r.userid, u"", 2);
  r.notGenerate = 1;
  backend.scriptModal([&](Window& w) {
    EXPECT_EQ(IDD_LOGIN_TWO_NAMES, static_cast<host::ui::Dialog&>(w).templateId());
    EXPECT_TRUE(w.item(IDC_LOGIN2_SECOND)->hasFocus());
    // An empty first name is refused, the dialog stays.
    backend.typeText(w, IDC_LOGIN2_FIRST, u"");
    // The refusal shows a box and leaves the dialog open, so the same handler can fill in the
    // fields and press OK again. That box is the single one counted after the call.
    backend.click(w, kIdOk);
    EXPECT_TRUE(w.item(IDC_LOGIN2_FIRST)->hasFocus());
    backend.typeText(w, IDC_LOGIN2_FIRST, u"NODE2");
    backend.typeText(w, IDC_LOGIN2_SECOND, u"joe");
    backend.typeText(w, IDC_LOGIN2_PASSWORD, u"pw");
    backend.click(w, kIdOk);
  });
  EXPECT_EQ(0, gsgLogin(LOGIN_CREDENTIALS_GUI, &r));
  EXPECT_EQ(1u, backend.boxes().size());
  EXPECT_EQ(u"NODE2", std::u16string(r.nodeName));
  EXPECT_EQ(u"joe", std::u16string(r.userid));
  EXPECT_STREQ("pw", r.password);
  // No password wanted: its field and prompt are off.
  sessLoginRequest g = record();
  backend.scriptModal([&](Window& w) {
    EXPECT_FALSE(enabled(w, IDC_LOGIN_PASSWORD));
    EXPECT_FALSE(enabled(w, IDC_LOGIN_PASSWORD_PROMPT));
    backend.click(w, kIdCancel);
  });
  EXPECT_EQ(101, gsgLogin(LOGIN_LOGON, &g));
  EXPECT_EQ(0, backend.unusedScripts());
}

TEST_F(LoginTest, NoticesShowTheirMessagesInTheirBoxes) {
  // Kinds with message 0 are answered with 0 and show nothing.
  struct Case {
    int kind;
    unsigned msg;  // 0: nothing shown
    host::ui::BoxKind box;
  } cases[] = {
      {1, MSG_NOTICE_KIND_1, host::ui::BoxKind::kError},
      {SESS_NOTICE_REGISTRATION_FAILED, MSG_NOTICE_REGISTRATION_FAILED, host::ui::BoxKind::kError},
      {SESS_NOTICE_CHANGE_FAILED, MSG_NOTICE_CHANGE_FAILED, host::ui::BoxKind::kError},
      {SESS_NOTICE_CHANGED, MSG_NOTICE_CHANGED, host::ui::BoxKind::kInformation},
      {8, MSG_NOTICE_KIND_8, host::ui::BoxKind::kInformation},
      {9, MSG_NOTICE_KIND_9, host::ui::BoxKind::kInformation},
      {13, MSG_NOTICE_KIND_13, host::ui::BoxKind::kError},
      {SESS_NOTICE_CHANGE_REFUSED, MSG_NOTICE_CHANGE_REFUSED, host::ui::BoxKind::kError},
      {SESS_NOTICE_LANFREE_FAILED, MSG_NOTICE_LANFREE_FAILED, host::ui::BoxKind::kInformation},
      {3, 0, {}},
      {SESS_NOTICE_CHANGED_AUTH_OFF, 0, {}},
      {SESS_NOTICE_CONNECTING, 0, {}},
      {SESS_NOTICE_PASSWORD_REFUSED, 0, {}},
      {11, 0, {}},
      {12, 0, {}},
      {SESS_NOTICE_NO_STORED_PASSWORD, 0, {}},
      {-1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    sessLoginRequest r = record();
    r.subCode = c.kind;
    // Boxes add up over the cases, so each is measured against the count before its own call.
    const size_t boxes = backend.boxes().size();
    EXPECT_EQ(0, gsgLogin(LOGIN_NOTICE, &r));
    if (c.msg == 0) {
      EXPECT_EQ(boxes, backend.boxes().size());
      continue;
    }
    ASSERT_EQ(boxes + 1, backend.boxes().size());
    EXPECT_EQ(messageText(c.msg), backend.boxes().back().text);
    EXPECT_EQ(c.box, backend.boxes().back().kind);
  }
  // The store's failure carries its code.
  sessLoginRequest r = record();
  r.subCode = SESS_NOTICE_STORE_FAILED;
  r.rc = 417;
  EXPECT_EQ(0, gsgLogin(LOGIN_NOTICE, &r));
  // The text contains the return code and so cannot equal a fixed message; just that part is
  // looked for.
  EXPECT_NE(std::u16string::npos, backend.boxes().back().text.find(u"(return code 417)"));
  EXPECT_EQ(host::ui::BoxKind::kInformation, backend.boxes().back().kind);
}

TEST_F(LoginTest, TheChangeOfPasswordTakesARepetitionThatDiffersOnlyInCase) {
  // "newpw" against "NewPw" is accepted because both become NEWPW. "other" is refused as
  // different, and two empty fields are refused as empty although they agree.
  struct Case {
    const char16_t *again, *fresh;
    unsigned refusal;  // 0: accepted
  } cases[] = {
      {u"newpw", u"NewPw", 0},
      {u"other", u"NewPw", MSG_GUI_PASSWORDS_DIFFER},
      {u"", u"", MSG_GUI_PASSWORD_EMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host::toUtf8(c.fresh));
    sessLoginRequest r = record(u"NODE1", "CURRENT");
    const sessLoginRequest before = r;
    const size_t boxes = backend.boxes().size();
    backend.scriptModal([&](Window& w) {
      EXPECT_EQ(guiGetMessage(MSG_CHANGE_EXPIRED_TITLE), w.text());
      EXPECT_EQ(u"NODE1", text(w, IDC_CHANGE_NODE));
      EXPECT_TRUE(w.item(IDC_CHANGE_OLD)->hasFocus());
      backend.typeText(w, IDC_CHANGE_OLD, u"current");
      backend.typeText(w, IDC_CHANGE_NEW, c.fresh);
      backend.typeText(w, IDC_CHANGE_AGAIN, c.again);
      backend.click(w, kIdOk);
      // A refused change leaves the dialog open with the focus on the new password, so the handler
      // has to cancel to end it.
      if (c.refusal != 0) {
        EXPECT_TRUE(w.item(IDC_CHANGE_NEW)->hasFocus());
        backend.click(w, kIdCancel);
      }
      // All three fields must be empty after OK and after cancel alike.
      for (int id : {IDC_CHANGE_OLD, IDC_CHANGE_NEW, IDC_CHANGE_AGAIN}) EXPECT_EQ(u"", text(w, id)) << id;
    });
    const int rc = gsgLogin(LOGIN_EXPIRED, &r);
    if (c.refusal == 0) {
      EXPECT_EQ(0, rc);
      // "current" was typed, so this shows that the old password is turned to upper case as well;
      // the new one goes to a field of its own.
      EXPECT_STREQ("CURRENT", r.password);
      EXPECT_STREQ("NEWPW", r.newPassword);
      EXPECT_EQ(boxes, backend.boxes().size());
    } else {
      EXPECT_EQ(101, rc);
      // A refusal followed by cancel leaves both passwords in the record alone.
      EXPECT_EQ(0, std::memcmp(&before, &r, sizeof r));
      ASSERT_EQ(boxes + 1, backend.boxes().size());
      EXPECT_EQ(messageText(c.refusal), backend.boxes().back().text);
    }
  }
  // Asked for by the user (code 4): the other title.
  sessLoginRequest r = record(u"NODE1");
  backend.scriptModal([&](Window& w) {
    EXPECT_EQ(guiGetMessage(MSG_CHANGE_TITLE), w.text());
    backend.click(w, kIdCancel);
  });
  EXPECT_EQ(101, gsgLogin(LOGIN_CHANGE_PASSWORD, &r));
  EXPECT_EQ(0, backend.unusedScripts());
}

TEST_F(LoginTest, ThePasswordAndTheRegistrationUpperCaseAndRefuseAnEmptyPassword) {
  sessLoginRequest p = record(u"NODE1");
  backend.scriptModal([&](Window& w) {
    EXPECT_EQ(u"NODE1", text(w, IDC_PASSWORD_NAME));
    // This first OK causes the one box checked below; the second, with a password typed, ends the
    // dialog.
    backend.click(w, kIdOk);  // empty: refused, stays
    backend.typeText(w, IDC_PASSWORD_EDIT, u"secret");
    backend.click(w, kIdOk);
  });
  EXPECT_EQ(0, gsgLogin(LOGIN_PASSWORD, &p));
  EXPECT_STREQ("SECRET", p.password);
  ASSERT_EQ(1u, backend.boxes().size());
  EXPECT_EQ(messageText(MSG_PASSWORD_HEADING), backend.boxes().back().text);
  sessLoginRequest g = record(u"NEWNODE");
  backend.scriptModal([&](Window& w) {
    EXPECT_EQ(u"NEWNODE", text(w, IDC_REG_NODE));
    backend.typeText(w, IDC_REG_PASSWORD, u"abc");
    // Differs from the password in case only, which registration accepts too.
    backend.typeText(w, IDC_REG_AGAIN, u"ABC");
    backend.typeText(w, IDC_REG_CONTACT, u"Jo Müller");
    backend.click(w, kIdOk);
  });
  EXPECT_EQ(0, gsgLogin(LOGIN_OPEN_REGISTRATION, &g));
  EXPECT_STREQ("ABC", g.password);
  // The contact keeps its case and comes back as UTF-8, where the u umlaut takes two bytes; its
  // limit in the record is counted in bytes for that reason.
  EXPECT_STREQ("Jo M\xc3\xbcller", g.contact);
  EXPECT_EQ(0, backend.unusedScripts());
}

TEST_F(LoginTest, TheConnectionInformationShowsTheRecordAndWithoutAnAgentEmptiesItsPart) {
  sessLoginRequest r = record(u"NODE1");
  std::memcpy(r.userid, u"root", 10);
  // The null entry is a text the record does not have; the dialog has to cope with it.
  const char* texts[LOGIN_DETAIL_TEXTS] = {"No", "8.1.2.0", nullptr, "12/28/2026 14:00:00", "Client owner",
                                           "Yes", "No", "TLSv1.3"};
  for (size_t i = 0; i < LOGIN_DETAIL_TEXTS; ++i) r.texts[i] = texts[i];
  backend.scriptModal([&](Window& w) {
    EXPECT_EQ(IDD_CONNECTION_INFO, static_cast<host::ui::Dialog&>(w).templateId());
    EXPECT_EQ(u"NODE1", text(w, 1761));
    EXPECT_EQ(u"root", text(w, 1763));
    EXPECT_EQ(u"8.1.2.0", text(w, 1765));
    EXPECT_EQ(u"12/28/2026 14:00:00", text(w, 1767));
    EXPECT_EQ(u"Yes", text(w, 1771));
    EXPECT_EQ(u"No", text(w, 1773));
    EXPECT_EQ(u"TLSv1.3", text(w, 1775));
    EXPECT_EQ(u"No", text(w, 2339));
    // These three lose their text and are disabled, while the four in the loop below are only
    // checked for being disabled.
    for (int id : {2030, 2037, 2040}) {
      EXPECT_EQ(u"", text(w, id)) << id;
      EXPECT_FALSE(enabled(w, id)) << id;
    }
    for (int id : {2308, 2028, 2034, 2039}) EXPECT_FALSE(enabled(w, id)) << id;
    backend.click(w, kIdOk);
  });
  EXPECT_EQ(0, gsgLogin(LOGIN_CONNECTION_DETAILS, &r));
  // Through a storage agent its part is filled.
  r.texts[kConnAgentLevels] = "8.1.0.5";
  backend.scriptModal([&](Window& w) {
    EXPECT_EQ(u"8.1.0.5", text(w, 2040));
    EXPECT_TRUE(enabled(w, 2040));
    EXPECT_TRUE(enabled(w, 2308));
    backend.click(w, kIdOk);
  });
  EXPECT_EQ(0, gsgLogin(LOGIN_CONNECTION_DETAILS, &r));
  EXPECT_EQ(0, backend.unusedScripts());
}

// The window that takes the requests of other threads, as the main frame.
class LoginRelay : public host::ui::Dialog {
 public:
  LoginRelay() : Dialog(3059, nullptr) {}

 protected:
  // Answers the login message with the result of guiLoginMessage(), which is how the dialog's
  // outcome gets back to the sending thread; other messages take the usual way.
  intptr_t onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
    if (msg == kGuiLoginMessage) return guiLoginMessage(wParam, lParam);
    return Dialog::onMessage(msg, wParam, lParam);
  }
};

// Set by the message box handler, a plain function that cannot capture the test's variables.
std::atomic<bool> g_boxOnGuiThread{false};
int boxNotingTheThread(const qsChar* text, const qsChar* caption, int kind) {
  g_boxOnGuiThread = host::ui::isGuiThread();
  return sheettest::boxThroughBackend(text, caption, kind);
}

TEST_F(LoginTest, ARequestOfAnotherThreadRunsOnTheGuiThread) {
  LoginRelay relay;
  ASSERT_TRUE(relay.create());
  // Replaced for this test only; the last line puts the fixture's handler back.
  qsSetMessageBoxHandler(boxNotingTheThread);
  // Runs the request on a thread of its own while the GUI thread handles
  // what is sent to it; the request's answer.
  auto fromAnotherThread = [&](int code, sessLoginRequest& r) {
    // The worker waits in gsgLogin() until the GUI thread has handled its request, so this thread
    // must keep running pending messages; joining at once would leave both waiting. The answer is
    // stored before done is set and read after the join, so it needs no lock.
    std::atomic<bool> done{false};
    int answer = -1;
    std::thread t([&] {
      answer = gsgLogin(code, &r);
      done = true;
    });
    while (!done) backend.runPending();
    t.join();
    return answer;
  };
  // Tells the callback which window takes requests from other threads; it must be set before the
  // first worker starts.
  gsgLoginSetWindow(relay.handle());
  sessLoginRequest notice = record();
  notice.subCode = SESS_NOTICE_CHANGED;
  EXPECT_EQ(0, fromAnotherThread(LOGIN_NOTICE, notice));
  ASSERT_EQ(1u, backend.boxes().size());
  // The worker asked for the box, but it has to be opened on the GUI thread.
  EXPECT_TRUE(g_boxOnGuiThread);
  sessLoginRequest r = record();
  r.notGenerate = 1;
  backend.scriptModal([&](Window& w) {
    EXPECT_TRUE(host::ui::isGuiThread());
    backend.typeText(w, IDC_LOGIN_NAME, u"WORKER");
    backend.typeText(w, IDC_LOGIN_PASSWORD, u"pw");
    backend.click(w, kIdOk);
  });
  EXPECT_EQ(0, fromAnotherThread(LOGIN_LOGON, r));
  EXPECT_EQ(u"WORKER", std::u16string(r.nodeName));
  EXPECT_STREQ("pw", r.password);
  // Without the window nothing can be asked: cancelled, nothing shown.
  relay.destroy();
  sessLoginRequest gone = record();
  gone.notGenerate = 1;
  EXPECT_EQ(101, fromAnotherThread(LOGIN_LOGON, gone));
  gsgLoginSetWindow(0);
  EXPECT_EQ(101, fromAnotherThread(LOGIN_LOGON, gone));
  EXPECT_EQ(u"", std::u16string(gone.nodeName));
  // The one notice box and the one logon dialog from before; the two cancelled requests added
  // nothing.
  EXPECT_EQ(2, dialogsRun() + static_cast<int>(backend.boxes().size()));
  EXPECT_EQ(0, backend.unusedScripts());
  qsSetMessageBoxHandler(sheettest::boxThroughBackend);
}

TEST_F(LoginTest, EveryPasswordFieldIsMasked) {
  // Lists the password fields of each login template. A template that gains such a field needs its
  // number here to be checked.
  struct Case {
    int templateId;
    std::vector<int> secrets;
  } cases[] = {
      {IDD_LOGIN, {IDC_LOGIN_PASSWORD}},
      {IDD_LOGIN_TWO_NAMES, {IDC_LOGIN2_PASSWORD}},
      {IDD_PASSWORD, {IDC_PASSWORD_EDIT}},
      {IDD_CHANGE_PASSWORD, {IDC_CHANGE_OLD, IDC_CHANGE_NEW, IDC_CHANGE_AGAIN}},
      {IDD_OPEN_REGISTRATION, {IDC_REG_PASSWORD, IDC_REG_AGAIN}},
  };
  for (const Case& c : cases) {
    // Created straight from the template, without gsgLogin(), so the style tested is the one the
    // template gives.
    host::ui::Dialog d(c.templateId, nullptr);
    ASSERT_TRUE(d.create()) << c.templateId;
    for (int id : c.secrets) {
      Control* edit = d.control(id);
      ASSERT_NE(nullptr, edit) << c.templateId << " " << id;
      EXPECT_EQ(host::ui::ControlKind::kEdit, edit->kind());
      // Only the password bit is tested; other style bits may be set as well.
      EXPECT_NE(0u, edit->styleFlags() & host::ui::kCtlPassword) << c.templateId << " " << id;
    }
    d.destroy();
  }
}

}  // namespace
