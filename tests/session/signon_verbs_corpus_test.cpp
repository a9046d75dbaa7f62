// Replays the corpus of the sign-on verbs fuzz target (fuzz/corpus/
// signon_verbs: seeds and every crash reproducer) through the target itself,
// so that each input runs under the sanitizers of every test run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The fuzz target is compiled into this test as it stands.
// Renamed so that it sits beside the other fuzz targets in this binary.
#define LLVMFuzzerTestOneInput SignonVerbsFuzzOne
#include "../../fuzz/signon_verbs.cpp"

namespace {

namespace fs = std::filesystem;

std::string corpusDir() {
  const char* data = std::getenv("QEL_TEST_DATA");  // <source>/tests/data
  std::string src = data != nullptr ? data : "tests/data";
  const std::string tail = "/tests/data";
  if (src.size() >= tail.size() && src.compare(src.size() - tail.size(), tail.size(), tail) == 0)
    src.erase(src.size() - tail.size());
  return src + "/fuzz/corpus/signon_verbs";
}

TEST(SignonVerbsCorpus, EveryInputRuns) {
  const fs::path dir = corpusDir();
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  size_t runs = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that an overread is caught.
    std::vector<uint8_t> copy(bytes);
    static uint8_t none;
    EXPECT_EQ(0, LLVMFuzzerTestOneInput(copy.empty() ? &none : copy.data(), copy.size()))
        << entry.path();
    ++runs;
  }
  EXPECT_GE(runs, 10u);
}

}  // namespace
