// The application controller's inform table on the recording backend, with
// a session that is never signed on (its check is the test's), the
// windows' controllers stood in for by recording ones, and the boxes
// answered by the backend's scripts.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "gui/controllers/app_controller.h"
#include "gui/controllers/gui_rc_map.h"
#include "gui/controllers/hub_controller.h"
#include "gui/controllers/inform_ids.h"
#include "gui/shell/app_state.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/gui_pointers.h"
#include "host/utf.h"
#include "session/core/sess.h"
#include "../prefs/sheet/sheet_fixture.h"

namespace {

using host::ui::kIdNo;
using host::ui::kIdOk;
using host::ui::kIdYes;
using Kind = DcgApplicationController::Kind;

// A window's controller: what it heard, and what it does on an inform.
struct Heard {
  int made = 0;
  int deleted = 0;
  std::vector<uint32_t> informs;
};

class Standin : public DcgBaseController {
 public:
  Standin(Heard& h, std::function<int(Standin&, uint32_t)> onInform)
      : heard_(h), onInform_(std::move(onInform)) {
    ++heard_.made;
  }
  ~Standin() override { ++heard_.deleted; }
  int cgListenToInforms(uint32_t inform, intptr_t) override {
    heard_.informs.push_back(inform);
    const int rc = onInform_ ? onInform_(*this, inform) : 0;
    // Still itself after its handler: a controller deleted inside it
    // would be caught here.
    lastAnswer_ = rc;
    return rc;
  }

 private:
  Heard& heard_;
  std::function<int(Standin&, uint32_t)> onInform_;
  int lastAnswer_ = 0;
};

std::string g_traced;
int traceToString(int op, const char* text, void*) {
  if (op == 1 && text != nullptr) g_traced += text;
  return 0;
}

class AppControllerTest : public sheettest::SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    session = new_Session(live, 1);
    ASSERT_NE(nullptr, session);
    sessSetString(session, sessAttrId::node, u"NODE1");
    sessSetString(session, sessAttrId::owner, u"root");
    guiPointers().appState = &state;
    state.setSession(session);
    state.setNodeOwner(u"NODE1", u"root");
    controller = std::make_unique<DcgApplicationController>(app.get());
    DcgApplicationController::Services s;
    s.checkSession = [this](Sess*, int requery, int force) {
      ++checks;
      EXPECT_EQ(1, requery);
      EXPECT_EQ(1, force);
      return checkAnswer;
    };
    s.reboot = [this] {
      ++reboots;
      return -1;
    };
    s.excludeSystemFiles = [](int) {};
    controller->setServices(std::move(s));
  }
  void TearDown() override {
    controller.reset();
    state.setSession(nullptr);
    guiPointers().appState = nullptr;
    sessRelease(&session);
    SheetTest::TearDown();
  }
  // A kind whose controller records into heard.
  void standIn(Kind kind, Heard& heard, std::function<int(Standin&, uint32_t)> onInform = nullptr) {
    controller->setMaker(kind, [&heard, onInform](const DcgApplicationController::MakeArgs& a) {
      EXPECT_NE(nullptr, a.parent);
      return new Standin(heard, onInform);
    });
  }
  // A message's text as the boxes show it (without its line end).
  static std::u16string textOf(unsigned msg) {
    qsChar* t = nullptr;
    nlMessageW(&t, msg);
    std::u16string s = t != nullptr ? t : u"";
    nlFreeW(t);
    while (!s.empty() && s.back() == u'\n') s.pop_back();
    return s;
  }
  ::testing::AssertionResult boxShows(size_t index, unsigned msg) const {
    if (index >= backend.boxes().size()) return ::testing::AssertionFailure() << "no box " << index;
    const std::u16string& shown = backend.boxes()[index].text;
    if (shown == textOf(msg)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "box " << index << ": " << host::toUtf8(shown) << " | wanted "
                                         << host::toUtf8(textOf(msg));
  }

  // What the stand-ins heard: they may outlive a test's body (the
  // controller deletes them in TearDown).
  Heard& newHeard() { return heards.emplace_back(); }
  std::deque<Heard> heards;

  DcgAppState state;
  Sess* session = nullptr;
  std::unique_ptr<DcgApplicationController> controller;
  int checks = 0;
  int checkAnswer = 0;
  int reboots = 0;
};

TEST_F(AppControllerTest, ASecondOpeningReusesTheControllerAndAClosingInsideItsHandlerWaitsForIt) {
  Heard& restore = newHeard();
  bool closeInside = false;
  standIn(Kind::kRestore, restore, [&](Standin&, uint32_t inform) {
    // The window closes while its controller still handles the inform.
    if (closeInside && inform == INFORM_START) controller->cgListenToInforms(INFORM_RESTORE_CLOSED, 0);
    return 0;
  });
  EXPECT_EQ(0, controller->cgListenToInforms(INFORM_OPEN_RESTORE, 0));
  EXPECT_EQ(0, controller->cgListenToInforms(INFORM_OPEN_RESTORE, 0));
  EXPECT_EQ(1, restore.made);
  EXPECT_EQ((std::vector<uint32_t>{INFORM_START, INFORM_START}), restore.informs);
  EXPECT_EQ(2, checks) << "each opening checks the session";
  // The same controller takes the other restore windows' informs.
  EXPECT_EQ(0, controller->cgListenToInforms(INFORM_ASR_DISKETTE, 0));
  EXPECT_EQ(0, controller->cgListenToInforms(INFORM_RESTARTABLE_RESTORE, 0));
  EXPECT_EQ(1, restore.made);
  EXPECT_EQ(INFORM_RESTORE_RESTARTABLE, restore.informs.back());
  // Closed from inside: let go at once, deleted once its handler returned.
  closeInside = true;
  EXPECT_EQ(0, controller->cgListenToInforms(INFORM_OPEN_RESTORE, 0));
  EXPECT_EQ(1, restore.deleted);
  EXPECT_EQ(nullptr, controller->kept(Kind::kRestore));
  // The next opening makes a new one.
  closeInside = false;
  EXPECT_EQ(0, controller->cgListenToInforms(INFORM_OPEN_RESTORE, 0));
  EXPECT_EQ(2, restore.made);
  EXPECT_EQ(0, controller->cgListenToInforms(INFORM_RESTORE_CLOSED, 0));
  EXPECT_EQ(2, restore.deleted);
  EXPECT_TRUE(backend.boxes().empty());
}

TEST_F(AppControllerTest, WhileBusyAnOpeningInformIsOnlyTraced) {
  trInit(2, 0, nullptr);
  trSetCallback(traceToString, nullptr);
  ASSERT_EQ(0, trSetFlagString("COMGUI", 1));
  testing::internal::CaptureStdout();
  const int opened = trOpen("CONSOLE", 0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(0, opened);
  g_traced.clear();
  Heard& backup = newHeard();
  Heard& restore = newHeard();
  std::vector<int> nested;
  standIn(Kind::kRestore, restore);
  standIn(Kind::kBackup, backup, [&](Standin&, uint32_t inform) {
    // The backup window is modal here: informs reach the controller from
    // inside it.
    if (inform == INFORM_BACKUP_START)
      for (uint32_t i : {INFORM_OPEN_RESTORE, INFORM_OPEN_BACKUP, INFORM_CONNECTION_INFORMATION})
        nested.push_back(controller->cgListenToInforms(i, 0));
    return 0;
  });
  EXPECT_EQ(0, controller->cgListenToInforms(INFORM_OPEN_BACKUP, 0));
  EXPECT_EQ((std::vector<int>{0, 0, 0}), nested);
  EXPECT_EQ(0, restore.made) << "nothing opened while busy";
  EXPECT_EQ((std::vector<uint32_t>{INFORM_BACKUP_START}), backup.informs);
  EXPECT_EQ(1, checks) << "the busy informs check no session";
  for (const char* line : {"cgListenToInforms(): Preparing to display backup window\n",
                           "cgListenToInforms(): Preparing to display restore window\n",
                           "cgListenToInforms(): Preparing to display connection info window.\n"})
    EXPECT_NE(std::string::npos, g_traced.find(line)) << line << g_traced;
  // No longer busy: the restore window opens.
  EXPECT_FALSE(controller->busy());
  EXPECT_EQ(0, controller->cgListenToInforms(INFORM_OPEN_RESTORE, 0));
  EXPECT_EQ(1, restore.made);
  trClose(0);
  trSetFlagString("COMGUI", 0);
  trSetCallback(nullptr, nullptr);
}

TEST_F(AppControllerTest, WhatTheServerRefusesToDeleteIsToldAndOpensNothing) {
  struct Case {
    uint32_t inform;
    uint8_t archiveDelete, backupDelete;  // 1 allowed, 2 refused
    Kind kind;
    unsigned refusal;  // 0: the window opens
  } cases[] = {
      {INFORM_FILESPACE_DELETE, 2, 2, Kind::kFilespaceDelete, MSG_GUI_FILESPACE_DELETE_REFUSED},
      {INFORM_FILESPACE_DELETE, 1, 2, Kind::kFilespaceDelete, 0},
      {INFORM_FILESPACE_DELETE, 2, 1, Kind::kFilespaceDelete, 0},
      {INFORM_ARCHIVE_DELETE, 2, 1, Kind::kArchiveDelete, MSG_GUI_ARCHIVE_DELETE_REFUSED},
      {INFORM_ARCHIVE_DELETE, 1, 2, Kind::kArchiveDelete, 0},
      {INFORM_BACKUP_DELETE, 1, 2, Kind::kBackupDelete, MSG_GUI_BACKUP_DELETE_REFUSED},
      {INFORM_BACKUP_DELETE, 2, 1, Kind::kBackupDelete, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inform << " " << int(c.archiveDelete) << int(c.backupDelete));
    controller = std::make_unique<DcgApplicationController>(app.get());
    controller->setServices({[](Sess*, int, int) { return 0; }, nullptr, nullptr, nullptr, nullptr, [](int) {}});
    Heard& heard = newHeard();
    standIn(c.kind, heard);
    sessSetUint8(session, sessAttrId::archDel, c.archiveDelete);
    sessSetUint8(session, sessAttrId::backDel, c.backupDelete);
    const size_t boxes = backend.boxes().size();
    EXPECT_EQ(0, controller->cgListenToInforms(c.inform, 0));
    if (c.refusal != 0) {
      ASSERT_EQ(boxes + 1, backend.boxes().size());
      EXPECT_TRUE(boxShows(boxes, c.refusal));
      EXPECT_EQ(host::ui::BoxKind::kError, backend.boxes().back().kind);
      EXPECT_EQ(0, heard.made);
    } else {
      EXPECT_EQ(boxes, backend.boxes().size());
      EXPECT_EQ((std::vector<uint32_t>{INFORM_START}), heard.informs);
      // The file-space delete controller lives for its one run only.
      const bool kept = c.kind != Kind::kFilespaceDelete;
      EXPECT_EQ(kept ? 0 : 1, heard.deleted);
      EXPECT_EQ(kept, controller->kept(c.kind) != nullptr);
    }
    controller.reset();
  }
}

TEST_F(AppControllerTest, TheSetUserWindowsChoiceBecomesTheSessionsDataNodeAndOwner) {
  Heard& auth = newHeard();
  standIn(Kind::kAuthorisation, auth, [&](Standin&, uint32_t inform) {
    if (inform == INFORM_SET_USER) state.setNodeOwner(u"OTHERNODE", u"alice");
    return 0;
  });
  EXPECT_EQ(0, controller->cgListenToInforms(INFORM_SET_USER, 0));
  EXPECT_EQ((std::vector<uint32_t>{INFORM_SET_USER}), auth.informs);
  EXPECT_EQ(u"OTHERNODE", std::u16string(sessGetString(session, sessAttrId::fromNode)));
  EXPECT_EQ(u"alice", std::u16string(sessGetString(session, sessAttrId::fromOwner)));
  // A window that sends the own node's data asks to go back to it: No
  // opens nothing, Yes puts the own names back.
  Heard& backup = newHeard();
  standIn(Kind::kBackup, backup);
  backend.scriptBox(kIdNo);
  EXPECT_EQ(0, controller->cgListenToInforms(INFORM_OPEN_BACKUP, 0));
  EXPECT_EQ(0, backup.made);
  EXPECT_TRUE(boxShows(0, MSG_GUI_NODE_OWNER_DIFFERS));
  EXPECT_EQ(u"OTHERNODE", std::u16string(state.nodeName()));
  backend.scriptBox(kIdYes);
  EXPECT_EQ(0, controller->cgListenToInforms(INFORM_OPEN_BACKUP, 0));
  EXPECT_EQ(1, backup.made);
  EXPECT_EQ(u"NODE1", std::u16string(state.nodeName()));
  EXPECT_EQ(u"NODE1", std::u16string(sessGetString(session, sessAttrId::fromNode)));
  EXPECT_EQ(u"root", std::u16string(sessGetString(session, sessAttrId::fromOwner)));
  // A proxy session has neither window.
  sessSetUint32(session, sessAttrId::proxyActive, 1);
  for (uint32_t inform : {INFORM_SET_USER, INFORM_AUTHORISATION}) {
    const size_t boxes = backend.boxes().size();
    EXPECT_EQ(0, controller->cgListenToInforms(inform, 0));
    EXPECT_TRUE(boxShows(boxes, MSG_GUI_PROXY_SESSION)) << inform;
  }
  EXPECT_EQ(1, static_cast<int>(auth.informs.size()));
  EXPECT_EQ(0, backend.unusedScripts());
}

TEST_F(AppControllerTest, ASessionThatCannotBeUsedOrAWindowNotBuiltOpensNothing) {
  // The session's check fails: its message, its code.
  Heard& restore = newHeard();
  standIn(Kind::kRestore, restore);
  checkAnswer = RC_AUTH_FAILURE;
  EXPECT_EQ(RC_AUTH_FAILURE, controller->cgListenToInforms(INFORM_OPEN_RESTORE, 0));
  EXPECT_TRUE(boxShows(0, static_cast<unsigned>(guiRcToMessage(RC_AUTH_FAILURE))));
  EXPECT_EQ(0, restore.made);
  checkAnswer = 0;
  // The windows whose controllers are not built answer 131 and say so.
  for (uint32_t inform : {INFORM_OPEN_ARCHIVE, INFORM_OPEN_RETRIEVE, INFORM_POLICY_INFORMATION}) {
    const size_t boxes = backend.boxes().size();
    EXPECT_EQ(RC_SYSTEM_ERROR, controller->cgListenToInforms(inform, 0)) << inform;
    EXPECT_TRUE(boxShows(boxes, static_cast<unsigned>(guiRcToMessage(RC_SYSTEM_ERROR)))) << inform;
  }
  // The reboot is asked of the system (which refuses here); the getting
  // started window and the file-space delete's end only trace.
  for (uint32_t inform : std::vector<uint32_t>{INFORM_REBOOT, INFORM_GETTING_STARTED, INFORM_FILESPACE_DELETE_CLOSED, 0x10000u + 17})
    EXPECT_EQ(0, controller->cgListenToInforms(inform, 0)) << inform;
  EXPECT_EQ(1, reboots);
  EXPECT_EQ(4u, backend.boxes().size());
  // Without a session the setup wizard runs in the window's place.
  state.setSession(nullptr);
  bool wizard = false;
  backend.scriptModal([&](host::ui::Window& w) {
    wizard = true;
    backend.click(w, host::ui::kIdCancel);
  });
  EXPECT_EQ(0, controller->cgListenToInforms(INFORM_OPEN_RESTORE, 0));
  EXPECT_TRUE(wizard);
  EXPECT_EQ(0, restore.made);
  EXPECT_EQ(nullptr, controller->kept(Kind::kRestore));
  state.setSession(session);
  EXPECT_EQ(0, backend.unusedScripts());
}

TEST_F(AppControllerTest, TheDefaultRebootIsRefusedAndChangesNothing) {
  DcgApplicationController plain(app.get());
  EXPECT_EQ(0, plain.cgListenToInforms(INFORM_REBOOT, 0));
  EXPECT_TRUE(backend.boxes().empty());
}

// The hub controller on its own: 3100 shows the view; everything else
// goes on to the owner with data 0, whatever the sender passed.
TEST_F(AppControllerTest, TheHubPassesEveryOtherInformOnWithDataZero) {
  struct Owner : DcgBaseController {
    int cgListenToInforms(uint32_t inform, intptr_t data) override {
      heard.emplace_back(inform, data);
      return 77;
    }
    std::vector<std::pair<uint32_t, intptr_t>> heard;
  } owner;
  int opened = 0;
  DcgHubController hub(&owner, [&]() -> DHubNormalView* {
    ++opened;
    return nullptr;
  });
  const intptr_t view = reinterpret_cast<intptr_t>(&hub);
  EXPECT_EQ(0, hub.cgListenToInforms(INFORM_HUB_SHOW, view));
  EXPECT_EQ(1, opened);
  EXPECT_TRUE(owner.heard.empty());
  for (uint32_t inform : std::vector<uint32_t>{INFORM_DOMAIN_BACKUP, INFORM_RESTARTABLE_RESTORE, 0x20000u | INFORM_OPEN_ARCHIVE})
    EXPECT_EQ(0, hub.cgListenToInforms(inform, view)) << "the owner's answer is not passed back";
  EXPECT_EQ((std::vector<std::pair<uint32_t, intptr_t>>{
                {INFORM_DOMAIN_BACKUP, 0}, {INFORM_RESTARTABLE_RESTORE, 0}, {INFORM_OPEN_ARCHIVE, 0}}),
            owner.heard);
}

}  // namespace
