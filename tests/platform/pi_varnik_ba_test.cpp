/*
 * Checks how an installation is read from the registry, how its directory joins the library
 * search, and how calls are bound to a type 14 plug-in. The installation and the binding are each
 * settled once and kept for the process, so psVarnikBaResetForTests has to run before each new
 * case. Binding goes through the plug-in registry, which makes PiLoadPlugins a condition for
 * psIsPiVarnikBaLoaded to succeed. The fake plug-in counts the calls it receives, so a test can
 * tell a real call from a default answer.
 */
#include "platform/pi_varnik_ba.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/dynlib.h"
#include "host/registry.h"
#include "host/utf.h"
#include "platform/pi_registry.h"
#include "support/fake_hsm.h"
#include "support/faulty_file_system.h"
#include "support/plugin_dir.h"
#include "support/temp_dir.h"

namespace {

using host::RegHive;
using qeltest::PluginDir;

// Windows name of a Linux path under the default volume table (C: is /).
std::u16string windowsName(const std::string& linuxPath) {
  std::u16string out = u"C:";
  // Turns /tmp/x into C:\tmp\x. Each byte is widened by itself, so the path has to be plain ASCII.
  for (char c : linuxPath) out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return out;
}

// Reports extra mode bits on lstat of paths containing a text, as if the
// file were writable by others: the trust checks without chmod.
class LooseModeFs : public qeltest::FaultyFileSystem {
 public:
  LooseModeFs(std::string pathPart, unsigned extraBits)
      : part_(std::move(pathPart)), bits_(extraBits) {}
  uint32_t lstat(const std::string& path, struct stat* st) override {
    // The real lstat runs first and bits are added only to a successful result, so a missing path
    // still reports its own error.
    uint32_t rc = FaultyFileSystem::lstat(path, st);
    if (rc == 0 && path.find(part_) != std::string::npos) st->st_mode |= bits_;
    return rc;
  }

 private:
  std::string part_;
  unsigned bits_;
};

using qeltest::fakeHsmCalls;
using qeltest::fakeHsmEntry;

class VarnikBaTest : public ::testing::Test {
 protected:
  VarnikBaTest() : reg_(dir_.path() + "/registry") {
    host::setRegistry(&reg_);
    psVarnikBaResetForTests();
  }
  ~VarnikBaTest() override {
    // Plug-ins are ended first, while the binding to them and the registry are still in place.
    PiTerminateAll();
    psVarnikBaResetForTests();
    host::setRegistry(nullptr);
    host::setLibraryDirs({});
  }
  void install(const std::u16string& path) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(0u, reg_.createKey(RegHive::LocalMachine, kVarnikInstallKey));
    ASSERT_EQ(0u, host::regSetString(RegHive::LocalMachine, kVarnikInstallKey, u"PtfLevel",
                                     u"7.1.2.0"));
    ASSERT_EQ(0u, host::regSetString(RegHive::LocalMachine, kVarnikInstallKey, u"Path", path));
  }
  qeltest::TempDir dir_;
  host::FileRegistry reg_;
};

TEST_F(VarnikBaTest, WithoutTheInstallationKeyNothingIsInstalledAndNoDirectoryIsSet) {
  std::vector<std::string> before = host::libraryDirs();
  EXPECT_FALSE(psIsVarnikInstalled());
  EXPECT_FALSE(psSetVarnikBaDllDir());
  EXPECT_EQ(host::libraryDirs(), before);
  // Starts as a non-null pointer that is never followed, so the null found below proves the failed
  // read set it.
  qsChar* value = reinterpret_cast<qsChar*>(1);
  EXPECT_EQ(psGetRegSZValue(u"PtfLevel", &value, nullptr, nullptr), 0);
  EXPECT_EQ(value, nullptr);
}

TEST_F(VarnikBaTest, TheInstallationIsReadOnceAndItsTrustedDirectoryLeadsTheLibrarySearch) {
  qeltest::TempDir hsm;
  install(windowsName(hsm.path()));
  EXPECT_TRUE(psIsVarnikInstalled());
  // With the key gone, the second yes can only come from the remembered answer; after the reset
  // the registry is asked again and the answer is no.
  ASSERT_EQ(0u, reg_.deleteKey(RegHive::LocalMachine, kVarnikInstallKey));
  EXPECT_TRUE(psIsVarnikInstalled());  // kept for the process
  psVarnikBaResetForTests();
  EXPECT_FALSE(psIsVarnikInstalled());

  psVarnikBaResetForTests();
  // The final backslash is given on purpose: the search list must hold the plain directory name,
  // without a separator at its end.
  install(windowsName(hsm.path()) + u"\\");
  ASSERT_TRUE(psSetVarnikBaDllDir());
  ASSERT_FALSE(host::libraryDirs().empty());
  EXPECT_EQ(host::libraryDirs().front(), hsm.path());
  size_t count = host::libraryDirs().size();
  ASSERT_TRUE(psSetVarnikBaDllDir());  // not added twice
  EXPECT_EQ(host::libraryDirs().size(), count);
}

TEST_F(VarnikBaTest, AnInstallationDirectoryOpenToOthersOrMissingIsNotSearched) {
  qeltest::TempDir hsm;
  std::vector<std::string> before = host::libraryDirs();
  struct Case {
    std::u16string path;
    unsigned looseBits;
  } cases[] = {
      {windowsName(hsm.path()), S_IWOTH},
      {windowsName(hsm.path()), S_IWGRP},
      {windowsName(hsm.path() + "/missing"), 0},
      {u"C:", 0},  // too short to be a path
  };
  for (const Case& c : cases) {
    psVarnikBaResetForTests();
    // Writes to the key left by the case before, so createKey has to answer 0 for an existing key
    // too.
    install(c.path);
    // Nothing takes this object as an argument: it acts by existing, so it has to be created
    // before the check and live through it.
    LooseModeFs fs(hsm.path(), c.looseBits);
    EXPECT_FALSE(psSetVarnikBaDllDir()) << host::toUtf8(c.path);
    EXPECT_EQ(host::libraryDirs(), before);
  }
}

TEST_F(VarnikBaTest, BindingNeedsOneWorkingTypeFourteenPluginAndIsTriedOncePerProcess) {
  struct Case {
    std::vector<std::string> plugins;
    bool bound;
    int initCalls;  // of the fake plug-in; -1 when none is registered
  } cases[] = {
      {{}, false, -1},
      {{"pi_snapa"}, false, -1},       // another type
      {{"pi_hsm_lowcaps"}, false, 0},  // capabilities 3 do not cover 7
      {{"pi_hsm_uplevel"}, false, 1},  // structure version 2 in its answer
      {{"pi_hsm_failing"}, false, 1},  // initialisation rc 5
      {{"pi_hsm"}, true, 1},
  };
  for (const Case& c : cases) {
    psVarnikBaResetForTests();
    PluginDir dir(c.plugins);
    PiLoadPlugins();
    std::string label = c.plugins.empty() ? "none" : c.plugins[0];
    EXPECT_EQ(psIsPiVarnikBaLoaded(), c.bound) << label;
    // Asked again to show that a failed attempt is remembered as well: the count below stays at 1
    // for the uplevel and failing plug-ins.
    EXPECT_EQ(psIsPiVarnikBaLoaded(), c.bound) << label;
    // Read before PiTerminateAll, because the count is -1 once no fake plug-in is registered.
    EXPECT_EQ(fakeHsmCalls("init"), c.initCalls) << label;
    PiTerminateAll();
  }
}

TEST_F(VarnikBaTest, WithoutTheCriticalSectionNoAttemptIsMade) {
  PluginDir dir({"pi_hsm"});
  PiLoadPlugins();
  // A no for want of the critical section must not use up the one attempt of the process, or the
  // last check here would fail. The later psInitCriticalSection call also restores the section for
  // the tests that follow.
  psDeleteCriticalSection();
  EXPECT_FALSE(psIsPiVarnikBaLoaded());
  EXPECT_EQ(fakeHsmCalls("init"), 0);
  psInitCriticalSection();  // the attempt is still to come
  EXPECT_TRUE(psIsPiVarnikBaLoaded());
}

TEST_F(VarnikBaTest, APluginDirectoryOpenToOthersGivesNoBinding) {
  PluginDir dir({"pi_hsm"});
  LooseModeFs fs("/plugins", S_IWOTH);
  PiLoadPlugins();
  EXPECT_FALSE(psIsPiVarnikBaLoaded());
}

TEST_F(VarnikBaTest, UnboundCallsAnswerTheirNeutralResults) {
  EXPECT_FALSE(psIsStubReadable(u"C:\\a", u"C:"));
  // -1 sets the unbound case apart from a plug-in's own code, such as the 2 for the orphan in the
  // bound test.
  EXPECT_EQ(psRetrieveFile(u"C:\\a", u"C:\\b"), -1);
  EXPECT_TRUE(psCleanUpThreadContext());
}

TEST_F(VarnikBaTest, BoundCallsReachThePlugin) {
  PluginDir dir({"pi_hsm"});
  PiLoadPlugins();
  ASSERT_TRUE(psIsPiVarnikBaLoaded());
  qeltest::TempDir out;
  const std::u16string stub = u"C:\\data\\report.doc";
  // The fake now holds one file; 12 is the length of its contents without the terminator.
  fakeHsmEntry<void (*)(const char16_t*, const char*, size_t)>("fakeHsmHold")(stub.c_str(),
                                                                           "old contents", 12);
  fakeHsmEntry<void (*)(const char16_t*, const char*)>("fakeHsmMapTarget")(u"C:", "");

  EXPECT_TRUE(psIsStubReadable(stub.c_str(), u"C:"));
  EXPECT_FALSE(psIsStubReadable(u"C:\\data\\orphan.doc", u"C:"));
  // The file is still held, so only the version in the answer can turn the result to false. The
  // setting stays in force, and the retrieval below works all the same.
  fakeHsmEntry<void (*)(uint32_t)>("fakeHsmReadableVersion")(2);
  EXPECT_FALSE(psIsStubReadable(stub.c_str(), u"C:"));  // uplevel answer

  std::u16string target = windowsName(out.file("got.bin"));
  EXPECT_EQ(psRetrieveFile(stub.c_str(), target.c_str()), 0);
  EXPECT_EQ(out.read("got.bin"), "old contents");
  EXPECT_EQ(psRetrieveFile(u"C:\\data\\orphan.doc", target.c_str()), 2);

  EXPECT_TRUE(psCleanUpThreadContext());
  // The unbound call answers true as well, so only this count proves that the plug-in was reached.
  EXPECT_EQ(fakeHsmCalls("cleanup"), 1);
}

}  // namespace
