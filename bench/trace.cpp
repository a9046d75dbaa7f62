// Trace lines per second against fprintf+fflush of the same line to a file,
// for a plain trace file and a wrapping one (TRACEMAX); also the cost of a
// trace call whose flag is off. Prints each rate and its ratio to fprintf's.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/trace/trace.h"
#include "platform/ps_thread.h"

namespace {

constexpr int kLines = 200000;

template <typename Fn>
double linesPerSecond(Fn fn) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) fn(i);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return kLines / took.count();
}

double traceRate(const std::string& path, uint32_t traceMax) {
  trTerm();
  trInit(0, psThreadSelf(), nullptr);
  if (traceMax != 0) trSetMax(traceMax);
  trSetFlagString("GENERAL", 1);
  trOpen(path.c_str(), 0);
  double rate = linesPerSecond([](int i) {
    TRACE(TR_GENERAL, "bench line %d with some payload text of a usual length\n", i);
  });
  trClose(1);
  return rate;
}

}  // namespace

int main() {
  psThreadInit(1);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qel_bench_trace";
  std::filesystem::create_directories(dir);
  const std::string ref = (dir / "fprintf.out").string();

  FILE* f = std::fopen(ref.c_str(), "w");
  if (f == nullptr) return 1;
  const double fprintfRate = linesPerSecond([f](int i) {
    std::fprintf(f, "%-20s(%4u): bench line %d with some payload text of a usual length\n",
                 "bench.cpp", 10u, i);
    std::fflush(f);
  });
  std::fclose(f);

  const double plain = traceRate((dir / "plain.out").string(), 0);
  const double wrap = traceRate((dir / "wrap.out").string(), 8);

  trTerm();
  trInit(0, psThreadSelf(), nullptr);
  volatile int sink = 0;
  const double off = linesPerSecond([&](int i) {
    TRACE(TR_SESSION, "never %d\n", i);
    sink = sink + 1;
  });
  trTerm();

  std::printf("fprintf+fflush      %12.0f lines/s\n", fprintfRate);
  std::printf("trace, plain file   %12.0f lines/s  ratio %.2f\n", plain, plain / fprintfRate);
  std::printf("trace, TRACEMAX 8   %12.0f lines/s  ratio %.2f\n", wrap, wrap / fprintfRate);
  std::printf("trace, flag off     %12.0f calls/s\n", off);
  std::filesystem::remove_all(dir);
  return 0;
}
