// crc32Update and qsCrc32Update against zlib's crc32 on the same 64 MiB
// buffer; prints each throughput (the median of kRounds rounds, the three
// taken in turn) and its ratio to zlib's (above 1 = faster). The target is
// 2.5x zlib for the reflected CRC-32 (qsCrc32Update).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "common/util/crc32.h"

namespace {

constexpr size_t kBufferSize = size_t{64} << 20;
constexpr int kRounds = 7;

// One round of fn over the buffer, in MiB/s; sink keeps the results
// observable.
template <typename Fn>
double rate(Fn fn, uint32_t* sink) {
  const auto start = std::chrono::steady_clock::now();
  *sink ^= fn();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return (kBufferSize / 1048576.0) / took.count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::vector<unsigned char> buf(kBufferSize);
  std::mt19937_64 rng(1);
  for (size_t i = 0; i < buf.size(); i += 8) {
    const uint64_t v = rng();
    for (int k = 0; k < 8; ++k) buf[i + k] = static_cast<unsigned char>(v >> (8 * k));
  }
  uint32_t sink = 0;

  auto zlibRound = [&] {
    return static_cast<uint32_t>(crc32(0L, buf.data(), static_cast<uInt>(buf.size())));
  };
  auto msbRound = [&] {
    uint32_t crc = 0xFFFFFFFFu;
    crc32Update(buf.data(), static_cast<int64_t>(buf.size()), &crc);
    return crc;
  };
  auto reflectedRound = [&] {
    uint32_t crc = 0;
    qsCrc32Update(buf.data(), buf.size(), &crc, 0xFFFFFFFFu);
    return crc;
  };
  std::vector<double> zlibRates, msbRates, reflectedRates;
  for (int round = 0; round < kRounds; ++round) {
    zlibRates.push_back(rate(zlibRound, &sink));
    msbRates.push_back(rate(msbRound, &sink));
    reflectedRates.push_back(rate(reflectedRound, &sink));
  }
  const double zlibRate = median(zlibRates);
  const double msbRate = median(msbRates);
  const double reflectedRate = median(reflectedRates);

  // Same data, same answer: the reflected form inverted is zlib's CRC-32.
  uint32_t ours = 0;
  qsCrc32Update(buf.data(), buf.size(), &ours, 0xFFFFFFFFu);
  const uint32_t theirs = static_cast<uint32_t>(
      crc32(0L, buf.data(), static_cast<uInt>(buf.size())));
  if (~ours != theirs) {
    std::printf("MISMATCH: qsCrc32Update %08x, zlib %08x\n", ~ours, theirs);
    return 1;
  }

  std::printf("buffer 64 MiB, medians of %d rounds (sink %08x)\n", kRounds, sink);
  std::printf("zlib crc32      %9.1f MiB/s\n", zlibRate);
  std::printf("crc32Update     %9.1f MiB/s  ratio %.2f\n", msbRate,
              msbRate / zlibRate);
  std::printf("qsCrc32Update   %9.1f MiB/s  ratio %.2f (target >= 2.50)\n", reflectedRate,
              reflectedRate / zlibRate);
  return 0;
}
