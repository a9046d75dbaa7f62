// The operation prompts as a user meets them: the real backup and restore
// engines against the storage-server stand-in over TCP, their messages
// drained on this thread into the GUI's status output, and each prompt
// answered on the recording backend by the test's script.
//  - A restore over files that are there: replace, skip, replace all and
//    skip all leave exactly the chosen files replaced (tree comparer).
//  - The stand-in's mount request raises the mount prompt; its cancel ends
//    the restore with 101.
//  - An encrypted backup without a stored key asks until both entries
//    agree and are valid (messages 1514 and 5196); its restore takes the
//    equal pair it is given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "comm/crypt/crypt_keyring.h"
#include "common/nls/msg_box.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/util/rc.h"
#include "end_to_end/backup_end_to_end.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "gui/controllers/activity_controller.h"
#include "gui/controllers/gui_status_output.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/operation_prompts.h"
#include "gui/shell/prompt_dialog.h"
#include "host/ui/application.h"
#include "host/ui/backend.h"
#include "host/ui/bundle.h"
#include "host/ui/recording/recording_backend.h"
#include "options/opt_set.h"
#include "options/opt_struct.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_controller.h"
#include "restore/list/restore_spec.h"
#include "support/tree_compare.h"

namespace qeltest {
namespace {

using host::ui::Window;
using namespace promptres;

std::string buildDir() {
  const char* b = std::getenv("QEL_BUILD_DIR");
  return b != nullptr ? std::string(b) : std::filesystem::current_path().string();
}

int boxThroughBackend(const qsChar* text, const qsChar* caption, int kind) {
  using host::ui::BoxKind;
  const BoxKind k = kind == QS_BOX_ERROR ? BoxKind::kError : kind == QS_BOX_YES_NO ? BoxKind::kYesNo
                                                                                  : BoxKind::kInformation;
  return host::ui::backend().messageBox(text, caption != nullptr ? caption : u"", k);
}

// The windows of the operation, as far as the prompts need them: every
// refresh goes on.
class QuietActivity : public DcgActivityController {
 public:
  QuietActivity() : DcgActivityController(nullptr) {}
  int cgUpdateStatus(DccStatusBlock*, int) override { return RC_GO_ON; }
  int cgActionComplete(DccStatusBlock*) override { return 0; }
  int cgAddFailure(DccStatusBlock*, const DcgFailure* f) override {
    failures.push_back(f->objectName);
    return 0;
  }
  std::vector<std::u16string> failures;
};

// A file's bytes, mode and times copied as they are.
void copyWithTimes(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  struct stat st {};
  ASSERT_EQ(0, ::stat(from.c_str(), &st));
  ASSERT_EQ(0, ::chmod(to.c_str(), st.st_mode & 07777));
  struct timespec t[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, to.c_str(), t, 0));
}

class GuiOperationPrompts : public BackupEndToEnd {
 protected:
  void SetUp() override {
    BackupEndToEnd::SetUp();
    if (HasFatalFailure()) return;
    nlsCreateObject(nullptr, 0);
    nlsSetOutputMode(NLS_OUTPUT_QUIET);
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit, (buildDir() + "/generated").c_str(),
                               nullptr),
              0);
    host::ui::setBackend(&backend);
    app = std::make_unique<host::ui::Application>();
    std::string error;
    auto bundle = host::ui::Bundle::open(buildDir() + "/bin", "enu", &error);
    ASSERT_NE(bundle, nullptr) << error;
    app->setResources(std::move(bundle));
    host::ui::setTextResolver([](unsigned msg) { return std::u16string(guiGetMessage(msg)); });
    qsSetMessageBoxHandler(boxThroughBackend);
    out.cgSetActivityController(&activity);
  }
  void TearDown() override {
    EXPECT_EQ(0, backend.unscripted());
    EXPECT_EQ(0, backend.unusedScripts());
    qsSetMessageBoxHandler(nullptr);
    host::ui::setTextResolver(nullptr);
    app.reset();
    host::ui::setBackend(nullptr);
    nlsTerm();
    nlsCreateObject(nullptr, 0);
    BackupEndToEnd::TearDown();
  }
  std::string local(const std::string& rel) const { return local_.path() + "/" + rel; }

  // Backs up Q: whole with the GUI's status output (its prompts answered by
  // the scripts); the operation's code.
  int guiBackup() {
    volatile int32_t done = 0;
    DccBackupController c;
    if (c.bacInit(threads_->manager(), &done, sess, sess, 1, 0, 0, 1) != RC_OK) return -1;
    c.bacAttachOutput(&out, 0, 0, 0);
    backupSpec s = wholeQ(BA_REQ_INCREMENTAL);
    s.filesInTreeState = 1;
    int rc = c.bacRequestHandler(sess, &s);
    baFreeBackupSpecMembers(&s);
    c.bacFlag(BAC_FLAG_SET_ALL_REQUESTS_IN);
    const int waited = c.bacWaitTillComplete(1);
    return rc != RC_OK ? rc : waited;
  }
  // Restores Q:\tree\* in place through the restore controller with the
  // GUI's status output, as the GUI's restore runs it; the operation's code.
  int guiRestore(uint8_t replace, bool noQuery = false) {
    volatile int32_t done = 0;
    DccRestoreController c;
    const int rpType = noQuery ? RP_TYPE_NO_QUERY : RP_TYPE_RESTORE;
    if (c.init(sess, sess, threads_->manager(), 1, &done, 5, rpType, &out) != RC_OK) return -1;
    c.getGlobalData()->replaceFile = replace;
    c.getGlobalData()->openKind = rsOpenKindFor(replace);
    RestoreSpec* s = new_RestoreSpec(-1);
    // Parsed as the GUI's selection names it: the drive is the file space
    // of the machine's share.
    int parsed = 0;
    fileSpec* src = parseBackOperand(u"Q:\\tree\\*", &parsed, 0);
    if (src == nullptr) return -1;
    EXPECT_EQ(0, rsInitSpec(s, sess, src, nullptr, RS_FUNC_RESTORE, 1));
    fmDeleteFileSpec(src);
    EXPECT_EQ(0, rsSetSpecType(s, RS_SEL_DIR_TREE));
    s->noQuery = noQuery ? 1 : 0;
    int rc = c.queueRequest(s, 0);
    if (rc == RC_OK) rc = c.queueRequest(nullptr, 1);
    c.stateFlag(RS_FLAG_SET_ALL_QUEUED);
    const int waited = c.waitTillComplete();
    rsFreeSpecExtras(s);
    return rc != RC_OK ? rc : waited;
  }

  // The file-exists prompts answered by file name: the names asked, in
  // order.
  void answerFileExists(const std::map<std::u16string, std::pair<int, bool>>& answers,
                        std::vector<std::u16string>* asked) {
    for (size_t i = 0; i < answers.size(); ++i)
      backend.scriptModal([this, answers, asked](Window& w) {
        const std::u16string name = w.item(kFeName)->text();
        asked->push_back(name);
        auto it = answers.find(name);
        if (it == answers.end()) {
          ADD_FAILURE() << "asked about " << host::toUtf8(name) << " in " << host::toUtf8(w.item(kFeDir)->text())
                        << " to " << host::toUtf8(w.item(kFeSecondPath)->text());
          backend.click(w, kFeCancel);
          return;
        }
        if (it->second.second) backend.click(w, kFeForAll);
        backend.click(w, it->second.first);
      });
  }

  host::ui::RecordingBackend backend;
  std::unique_ptr<host::ui::Application> app;
  QuietActivity activity;
  DcgBStatusOutput out;
  TempDir copies_;
};

// Six files backed up, changed, and restored over the changed ones twice:
// first f1 replace, f2 skip, f3 replace for all; then f1 skip, f2 skip for
// all. The files asked before an "all" answer get their own answer, every
// later one the "all" answer.
TEST_P(GuiOperationPrompts, FileExistsAnswersReplaceExactlyTheChosenFiles) {
  mkdir("tree");
  const std::vector<std::string> files{"f1", "f2", "f3", "f4", "f5", "f6"};
  for (const std::string& f : files) write("tree/" + f, "backed up " + f);
  ASSERT_EQ(RC_OK, guiBackup());
  const std::string backedUp = copies_.path() + "/backed";
  std::filesystem::create_directory(backedUp);
  for (const std::string& f : files) copyWithTimes(local("tree/" + f), backedUp + "/" + f);

  struct Round {
    std::map<std::u16string, std::pair<int, bool>> answers;
    bool allReplace;  // the answer "for all" replaces
  } rounds[] = {
      {{{u"f1", {kFeReplace, false}}, {u"f2", {kFeSkip, false}}, {u"f3", {kFeReplace, true}}}, true},
      {{{u"f1", {kFeSkip, false}}, {u"f2", {kFeSkip, true}}}, false},
  };
  int n = 0;
  for (const Round& r : rounds) {
    SCOPED_TRACE("round " + std::to_string(++n));
    // Each file changed on disk (other bytes, a later time).
    for (const std::string& f : files) write("tree/" + f, "changed " + std::to_string(n) + " " + f + " locally");
    const std::string kept = copies_.path() + "/kept" + std::to_string(n);
    std::filesystem::create_directory(kept);
    for (const std::string& f : files) copyWithTimes(local("tree/" + f), kept + "/" + f);

    std::vector<std::u16string> asked;
    answerFileExists(r.answers, &asked);
    ASSERT_EQ(RC_OK, guiRestore(RS_REPLACE_PROMPT));
    // What each file must hold now.
    const std::string expected = copies_.path() + "/expected" + std::to_string(n);
    std::filesystem::create_directory(expected);
    bool afterAll = false;
    std::set<std::u16string> askedSet(asked.begin(), asked.end());
    for (const std::u16string& a : asked) {
      const auto& [button, forAll] = r.answers.at(a);
      if (forAll) afterAll = true;
      (void)button;
    }
    EXPECT_TRUE(afterAll) << "every round ends with an answer for all";
    for (const std::string& f : files) {
      const std::u16string name = host::toUtf16(f);
      bool replace = r.allReplace;
      if (askedSet.count(name) != 0) replace = r.answers.at(name).first == kFeReplace;
      copyWithTimes((replace ? backedUp : kept) + "/" + f, expected + "/" + f);
    }
    TreeCompareOptions o;
    o.ignoredXattrPrefixes = {"user.qel"};
    EXPECT_EQ(std::vector<std::string>{}, compareTrees(local("tree"), expected, o));
    EXPECT_EQ(r.answers.size(), asked.size());
  }
}

// The server asks for a volume before the second object it streams: the
// mount prompt shows the object, and its cancel (Esc) ends the restore
// with 101 without the objects after it.
TEST_P(GuiOperationPrompts, TheMountRequestsCancelEndsTheRestore) {
  mkdir("tree");
  for (const char* f : {"m1", "m2", "m3"}) write(std::string("tree/") + f, std::string("data of ") + f);
  ASSERT_EQ(RC_OK, guiBackup());
  remove("tree");
  restartServer("fault mount-before 2\n", u"NODE1");
  opt->v.tapeprompt = 1;
  backend.scriptModal([&](Window& w) {
    EXPECT_EQ(promptText(15610), w.text());
    backend.pressKey(w, host::ui::KeyPress{host::ui::Key::kEscape});
  });
  EXPECT_EQ(RC_ABORT_BY_CLIENT, guiRestore(RS_REPLACE_YES, true));
  int restored = 0;
  for (const char* f : {"m1", "m2", "m3"}) restored += std::filesystem::exists(local(std::string("tree/") + f));
  EXPECT_LT(restored, 3);
}

// Encryption with a key the user gives: the backup asks until the two
// entries agree and the key is valid; with the key ring emptied the
// restore asks again and takes the equal pair, and the tree comes back.
TEST_P(GuiOperationPrompts, AnEncryptedBackupAsksForAGoodKeyAndItsRestoreTakesAnEqualPair) {
  opt->v.encryptkey = 0;  // ask for the key, store none
  ASSERT_EQ(0, optSetOptionByName(opt, "Q:\\tree\\...\\*", "INCLUDE.ENCRYPT", 1, 1, OPT_SRC_FILE));
  mkdir("tree");
  write("tree/secret.txt", "the plans");
  write("tree/more.bin", std::string(70000, 'x'));
  const std::string saved = copies_.path() + "/saved";
  std::filesystem::create_directory(saved);
  copyWithTimes(local("tree/secret.txt"), saved + "/secret.txt");
  copyWithTimes(local("tree/more.bin"), saved + "/more.bin");

  auto enter = [this](const std::u16string& key, const std::u16string& repetition, bool skipOffered) {
    backend.scriptModal([this, key, repetition, skipOffered](Window& w) {
      EXPECT_EQ(skipOffered, w.item(kEkSkip)->isVisible());
      backend.typeText(w, kEkKey, key);
      backend.typeText(w, kEkRepetition, repetition);
      backend.click(w, host::ui::kIdOk);
    });
  };
  enter(u"Plans_2026", u"Plans-2026", false);
  backend.scriptBox(host::ui::kIdOk);
  enter(u"plans 2026", u"plans 2026", false);
  backend.scriptBox(host::ui::kIdOk);
  enter(u"Plans_2026", u"Plans_2026", false);
  ASSERT_EQ(RC_OK, guiBackup());
  ASSERT_EQ(2u, backend.boxes().size());
  const std::u16string differ = guiGetMessage(1514);
  EXPECT_NE(std::u16string::npos, backend.boxes()[0].text.find(differ.substr(10, 20)));
  const std::u16string invalid = guiGetMessage(5196);
  EXPECT_NE(std::u16string::npos, backend.boxes()[1].text.find(invalid.substr(10, 20)));

  // Nothing remembered: the restore asks, offering to skip.
  keyTermGlobalKeyRing();
  keyInitGlobalKeyRing();
  remove("tree");
  enter(u"Plans_2026", u"Plans_2026", true);
  ASSERT_EQ(RC_OK, guiRestore(RS_REPLACE_YES));
  EXPECT_EQ(2u, backend.boxes().size());
  TreeCompareOptions o;
  o.ignoredXattrPrefixes = {"user.qel"};
  EXPECT_EQ(std::vector<std::string>{}, compareTrees(local("tree"), saved, o));
}

INSTANTIATE_TEST_SUITE_P(NameForms, GuiOperationPrompts, ::testing::Values(true));

}  // namespace
}  // namespace qeltest
