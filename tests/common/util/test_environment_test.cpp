// The environment ctest gives every test of a suite declared with
// qel_test_binary (cmake/QelLibraries.cmake): the test data and the build
// directory. The suites that read the generated message repository find it
// through QEL_BUILD_DIR.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(TestEnvironment, NamesTheTestDataDirectory) {
  const char* data = std::getenv("QEL_TEST_DATA");
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(data)) << data;
}

TEST(TestEnvironment, NamesTheBuildDirectoryWithItsGeneratedFiles) {
  const char* build = std::getenv("QEL_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::string(build) + "/CMakeCache.txt")) << build;
  EXPECT_TRUE(std::filesystem::is_directory(std::string(build) + "/generated")) << build;
}

}  // namespace
