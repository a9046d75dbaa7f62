// A host root of the test's own with the host root's service manager, the
// service programs set, the message repository open, boxes recorded, and
// an option block whose user options file is <dir>/qel.opt.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/nls/msg_box.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "gui/wizards/frame/service_parameters.h"
#include "gui/wizards/service/qlnutil.h"
#include "host/host_root.h"
#include "host/registry.h"
#include "host/services/host_root_service_manager.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/opt_value.h"
#include "support/temp_dir.h"

namespace svctest {

struct Box {
  std::u16string text;
  int kind;
};
// The handler is a plain function and can carry no state, so the record is a static that
// recordBox() and the tests share. It outlives a single test, hence the clear() in SetUp().
inline std::vector<Box>& boxes() {
  static std::vector<Box> b;
  return b;
}
// Answering OK at once lets code that shows a box run on without a user. The second text is not
// recorded.
inline int recordBox(const qsChar* text, const qsChar*, int kind) {
  boxes().push_back({text, kind});
  return QS_BUTTON_OK;
}

// The text a box shows for message num with its inserts.
inline std::u16string shown(unsigned num, const qsChar* a = u"") {
  qsChar* p = nullptr;
  // nlMessageW() hands back a buffer that the caller owns, so it is copied before nlFreeW()
  // releases it.
  nlMessageW(&p, num, a);
  std::u16string s = p != nullptr ? p : u"";
  nlFreeW(p);
  // Line breaks become blanks and one blank at the end is dropped, so "A\nB\n" gives "A B".
  for (char16_t& c : s)
    if (c == u'\n') c = u' ';
  if (!s.empty() && s.back() == u' ') s.pop_back();
  return s;
}

inline constexpr char kOptionsFile[] =
    "NODENAME        mynode\n"
    "TCPSERVERADDRESS 127.0.0.1\n"
    "TCPPORT         1600\n"
    "PASSWORDACCESS  PROMPT\n";

// The host root, service manager, message handler and repository are global to the process.
// SetUp() points them at this test's members and TearDown() must undo that before the members are
// destroyed.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root comes first so that the registry writes below land in this test's directory.
    host::setHostRoot(root.path());
    host::setServiceManager(&manager);
    const std::u16string key = host::kServiceSettingsKey;
    ASSERT_EQ(host::registry().createKey(host::RegHive::LocalMachine, key), 0u);
    for (const auto& [name, program] :
         {std::pair{u"SchedulerProgram", "/opt/qel/bin/qelsched"},
          std::pair{u"AcceptorProgram", "/opt/qel/bin/qelcad"},
          std::pair{u"AgentProgram", "/opt/qel/bin/qelagent"},
          std::pair{u"JournalProgram", "/opt/qel/bin/qeljbb"}})
      ASSERT_EQ(host::regSetString(host::RegHive::LocalMachine, key, name, host::toUtf16(program)), 0u);

    nlsCreateObject(nullptr, 0);
    // Without QEL_BUILD_DIR the message file is looked for in ./generated, so the tests then
    // depend on the directory they are started from.
    const char* build = std::getenv("QEL_BUILD_DIR");
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit,
                               (std::string(build != nullptr ? build : ".") + "/generated").c_str(),
                               nullptr),
              0);
    boxes().clear();
    qsSetMessageBoxHandler(recordBox);

    block_ = std::make_unique<optStruct>();
    opt = optInitClient(block_.get(), ctGUIBackup);
    ASSERT_EQ(opt->initialised, 1);
    optStoreFixed(opt->optionsDir, OPT_PATH_CHARS, host::toUtf16(dir.path()).c_str());
    dir.write("qel.opt", kOptionsFile);
    optStoreFixed(opt->optionsFilePath, OPT_PATH_CHARS, host::toUtf16(dir.file("qel.opt")).c_str());
    getServiceSettingsHandle()->local = 1;
  }
  void TearDown() override {
    optDeleteOptions(opt);
    qsSetMessageBoxHandler(nullptr);
    nlsTerm();
    // A new message object replaces the freed one, so code that runs after this test still finds
    // one.
    nlsFreeObject();
    nlsCreateObject(nullptr, 0);
    host::setServiceManager(nullptr);
    host::setHostRoot("");
  }

  // The result of readUnit() is dropped; a unit that cannot be read shows as an empty text, which
  // units() relies on.
  std::string unitText(const std::u16string& service) {
    std::string t;
    manager.readUnit(host::serviceUnitName(service), &t);
    return t;
  }
  // The return code is dropped here too, so a test that expects u"" does not tell a missing value
  // from an empty one.
  std::u16string stored(const std::u16string& service, const char16_t* value) {
    std::u16string v;
    host::regGetString(host::RegHive::LocalMachine,
                       std::u16string(host::kServiceSettingsKey) + u"\\" + service + u"\\Parameters",
                       value, &v);
    return v;
  }
  bool installed(const std::u16string& service) {
    return host::registry().openKey(host::RegHive::LocalMachine,
                                    std::u16string(host::kServiceSettingsKey) + u"\\" + service,
                                    false) == 0;
  }

  qeltest::TempDir root;
  qeltest::TempDir dir;
  host::HostRootServiceManager manager;
  optStruct* opt = nullptr;

 private:
  // This owns the memory that opt points into, so it has to outlive the optDeleteOptions() call in
  // TearDown().
  std::unique_ptr<optStruct> block_;
};

}  // namespace svctest
