// What the matching benchmarks share: the clock, the 100,000 names of a
// made-up tree (POSIX form, and the Windows form of the same names), and
// the conversions between the two.
#pragma once

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace benchnames {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::string WinForm(const std::string& posix) {
  std::string w = "c:" + posix;
  for (char& c : w)
    if (c == '/') c = '\\';
  return w;
}

inline const char* const kDirs[] = {"usr", "home", "Data", "src", "tmp", "var", "Projects", "lib",
                                    "cache", "Build", "docs", "include"};
inline const char* const kExts[] = {".txt", ".c", ".h", ".tmp", ".o", ".log", ".cpp", ".DOC", ".bak", ""};

// 100,000 names one to five directories deep, the same ones every run.
inline std::vector<std::string> PosixNames() {
  std::mt19937 rng(7);
  std::vector<std::string> names;
  for (int i = 0; i < 100000; ++i) {
    std::string n;
    const int depth = 1 + static_cast<int>(rng() % 5);
    for (int d = 0; d < depth; ++d) n += std::string("/") + kDirs[rng() % 12];
    n += "/file" + std::to_string(rng() % 5000) + kExts[rng() % 10];
    names.push_back(n);
  }
  return names;
}

}  // namespace benchnames
