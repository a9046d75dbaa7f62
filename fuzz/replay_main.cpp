// Runs a fuzz target over files and directories of inputs (a corpus and its
// crash reproducers), as libFuzzer would run them one by one; built with
// the ordinary compiler so that the corpus replays in every test run. Exit
// code 0 when every input ran (a fault aborts the process before), 2 when
// an argument cannot be read or names no input at all.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

bool RunFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", p.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, so that an overread is seen.
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  static uint8_t none;
  uint8_t* start = data.empty() ? &none : data.data();
  LLVMFuzzerTestOneInput(start, data.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg(argv[i]);
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(arg, ec))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        if (!RunFile(f)) return 2;
        ++runs;
      }
    } else {
      if (!RunFile(arg)) return 2;
      ++runs;
    }
  }
  std::printf("%zu inputs ran\n", runs);
  return runs == 0 ? 2 : 0;
}
