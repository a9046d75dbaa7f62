// crc32Update and qsCrc32Update against zlib's crc32 on the same 64 MiB
// buffer; prints each throughput and its ratio to zlib's (above 1 = faster).
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "common/util/crc32.h"

namespace {

constexpr size_t kBufferSize = size_t{64} << 20;
constexpr int kRounds = 5;

// Best of kRounds, in MiB/s; sink keeps the results observable.
template <typename Fn>
double throughput(Fn fn, uint32_t* sink) {
  double best = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    *sink ^= fn();
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    const double mibs = (kBufferSize / 1048576.0) / took.count();
    if (mibs > best) best = mibs;
  }
  return best;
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

  const double zlibRate = throughput(
      [&] {
        return static_cast<uint32_t>(
            crc32(0L, buf.data(), static_cast<uInt>(buf.size())));
      },
      &sink);
  const double msbRate = throughput(
      [&] {
        uint32_t crc = 0xFFFFFFFFu;
        crc32Update(buf.data(), static_cast<int64_t>(buf.size()), &crc);
        return crc;
      },
      &sink);
  const double reflectedRate = throughput(
      [&] {
        uint32_t crc = 0;
        qsCrc32Update(buf.data(), buf.size(), &crc, 0xFFFFFFFFu);
        return crc;
      },
      &sink);

  // Same data, same answer: the reflected form inverted is zlib's CRC-32.
  uint32_t ours = 0;
  qsCrc32Update(buf.data(), buf.size(), &ours, 0xFFFFFFFFu);
  const uint32_t theirs = static_cast<uint32_t>(
      crc32(0L, buf.data(), static_cast<uInt>(buf.size())));
  if (~ours != theirs) {
    std::printf("MISMATCH: qsCrc32Update %08x, zlib %08x\n", ~ours, theirs);
    return 1;
  }

  std::printf("buffer 64 MiB, best of %d rounds (sink %08x)\n", kRounds, sink);
  std::printf("zlib crc32      %9.1f MiB/s\n", zlibRate);
  std::printf("crc32Update     %9.1f MiB/s  ratio %.2f\n", msbRate,
              msbRate / zlibRate);
  std::printf("qsCrc32Update   %9.1f MiB/s  ratio %.2f\n", reflectedRate,
              reflectedRate / zlibRate);
  return 0;
}
