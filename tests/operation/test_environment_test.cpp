// The environment ctest gives every test of a suite declared with
// qel_test_binary (cmake/QelLibraries.cmake) with a watchdog deadline: the
// test data, the build directory and the deadline, all three (a list of
// more than one variable once lost all but the first).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(TestEnvironment, NamesTheDataAndBuildDirectoriesBesideTheDeadline) {
  const char* data = std::getenv("QEL_TEST_DATA");
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(data)) << data;
  const char* build = std::getenv("QEL_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(std::string(build) + "/generated")) << build;
  // tests/CMakeLists.txt gives this suite a deadline of 60,000 ms.
  const char* deadline = std::getenv("QEL_TEST_WATCHDOG_MS");
  ASSERT_NE(deadline, nullptr);
  EXPECT_STREQ(deadline, "60000");
}

}  // namespace
