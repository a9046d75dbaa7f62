/*
 * Tests loading a library by its Windows name and finding functions in it. The fixture links the
 * system math library as pitest.so in a temporary directory and makes that the only library
 * directory, so a successful load has functions with known results. Library directories and the
 * message sink are global and are reset after each test.
 */
#include "platform/dyna_load.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/dynlib.h"
#include "host/utf.h"
#include "platform/win32_rc.h"
#include "support/temp_dir.h"

namespace {

// Swallows the messages from the loads and lookups that are meant to fail.
void quietSink(unsigned, const char*, int, const char*) {}

// A library directory holding "pitest.so", a link to the C math library.
class DynaLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dl_info info{};
    // std::cos is overloaded; the typed pointer selects the double version, whose address leads
    // dladdr to the library file.
    double (*cosFn)(double) = std::cos;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(cosFn), &info), 0);
    ASSERT_EQ(symlink(info.dli_fname, libs_.file("pitest.so").c_str()), 0);
    host::setLibraryDirs({libs_.path()});
    ntrcSetMessageSink(quietSink);
  }
  void TearDown() override {
    host::setLibraryDirs({});
    ntrcSetMessageSink(nullptr);
  }
  qeltest::TempDir libs_;
};

TEST_F(DynaLoadTest, LoadsFromLibraryDirAndFindsEntryPoints) {
  void* module = nullptr;
  // The .dll name finds pitest.so, so the extension is translated.
  ASSERT_EQ(DynaLoadLibrary(u"pitest.dll", &module), 0);
  ASSERT_NE(module, nullptr);
  void* address = nullptr;
  ASSERT_EQ(DynaLoadFunction(module, u"cos", &address), 0);
  auto fn = reinterpret_cast<double (*)(double)>(address);
  // Calling the function shows that the address is the real entry point and not just non-null.
  EXPECT_DOUBLE_EQ(fn(0.0), 1.0);

  // A non-null start shows that a failed lookup clears the output.
  address = &module;
  EXPECT_EQ(psGetProcAddress(module, "noSuchEntry", &address), 1);
  EXPECT_EQ(address, nullptr);
  EXPECT_EQ(psGetProcAddress(module, "sin", &address), 0);
  EXPECT_NE(address, nullptr);

  address = &module;
  EXPECT_NE(DynaLoadFunction(module, u"noSuchEntry", &address), 0);
  EXPECT_EQ(address, nullptr);
  // One character over the limit; the name must be refused, not cut.
  const std::u16string longName(kDynaEntryNameMax + 1, u'c');
  EXPECT_NE(DynaLoadFunction(module, longName.c_str(), &address), 0);
  host::freeLibrary(module);
}

TEST_F(DynaLoadTest, AbsoluteNamesLoadAsGiven) {
  void* module = nullptr;
  // C: stands for "/" in the default volume table.
  std::u16string windowsName = u"C:" + host::toUtf16(libs_.file("pitest.dll"));
  for (auto& c : windowsName) {
    if (c == u'/') c = u'\\';
  }
  ASSERT_EQ(DynaLoadLibrary(windowsName.c_str(), &module), 0);
  host::freeLibrary(module);
  // A Linux path is accepted as it stands, without a drive letter.
  ASSERT_EQ(DynaLoadLibrary(host::toUtf16(libs_.file("pitest.so")).c_str(),
                            &module),
            0);
  host::freeLibrary(module);
}

TEST_F(DynaLoadTest, NeverLoadsFromCurrentDirectoryOrAboveLibraryDir) {
  qeltest::TempDir cwd;
  Dl_info info{};
  double (*cosFn)(double) = std::cos;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(cosFn), &info), 0);
  ASSERT_EQ(symlink(info.dli_fname, cwd.file("cwdonly.so").c_str()), 0);
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  // Starts non-null, so the null check below shows that the failed loads cleared it.
  void* module = &saved;
  const int rc = DynaLoadLibrary(u"cwdonly.dll", &module);
  const int rcSub = DynaLoadLibrary(u".\\cwdonly.dll", &module);
  // The current directory belongs to the whole process, so it is restored before any check that
  // could end the test.
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rcSub, 0);
  EXPECT_EQ(module, nullptr);

  host::setLibraryDirs({libs_.file("sub")});
  EXPECT_NE(DynaLoadLibrary(u"..\\pitest.dll", &module), 0);
  EXPECT_NE(DynaLoadLibrary(u"", &module), 0);
  EXPECT_NE(DynaLoadLibrary(nullptr, &module), 0);
}

}  // namespace
