// The data ciphers against OpenSSL's own tool on the same block size:
// AES-128 encData over 256 MiB against `openssl speed -evp aes-128-cbc`,
// DES encData over 64 MiB against the legacy provider's DES-CBC. Prints
// each throughput and the ratio (ours / openssl; targets AES >= 0.9,
// DES >= 0.7).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/crypt/crypt_crypto.h"

namespace {

constexpr int kRounds = 3;

// Best of kRounds, MB/s (10^6 bytes, as openssl speed counts), of one
// encryption stream over total bytes in pieces of block bytes.
double ours(uint8_t type, size_t total, size_t block) {
  int rc = 0;
  Crypto* c = new_Crypto(type, &rc);
  if (c == nullptr) return 0;
  std::vector<uint8_t> in(block, 0x5a), out(block + 32);
  double best = 0;
  for (int round = 0; round < kRounds; ++round) {
    c->encDataInit(CRYPT_ENCRYPT, "benchmark key text");
    const auto start = std::chrono::steady_clock::now();
    uint32_t n = 0;
    for (size_t done = 0; done < total; done += block)
      c->encData(done + block >= total, in.data(), static_cast<uint32_t>(block), out.data(), &n);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    c->encDataTerm();
    best = std::max(best, total / 1e6 / took.count());
  }
  delete_Crypto(c);
  return best;
}

// `openssl speed` at one block size: MB/s from its "...k" figure.
double openssl(const std::string& args, size_t block) {
  const std::string cmd = "openssl speed " + args + " -seconds 3 -bytes " + std::to_string(block) +
                          " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return 0;
  char line[512];
  double kps = 0;
  while (fgets(line, sizeof line, p)) {
    // The result line: "<cipher>  <number>k".
    const char* k = std::strrchr(line, 'k');
    if (k == nullptr || k == line) continue;
    const char* num = k;
    while (num > line && (num[-1] == '.' || (num[-1] >= '0' && num[-1] <= '9'))) --num;
    if (num < k && (num == line || num[-1] == ' ')) kps = std::atof(num);
  }
  pclose(p);
  return kps * 1000 / 1e6;
}

void report(const char* name, double mine, double theirs, double target) {
  std::printf("%-28s ours %9.1f MB/s   openssl %9.1f MB/s   ratio %.2f (target %.1f)\n", name,
              mine, theirs, theirs > 0 ? mine / theirs : 0.0, target);
}

}  // namespace

int main() {
  for (size_t block : {size_t{16384}, size_t{1} << 20}) {
    const double mine = ours(CRYPT_TYPE_AES, size_t{256} << 20, block);
    const double theirs = openssl("-evp aes-128-cbc", block);
    const std::string name = "AES-128 encData " + std::to_string(block);
    report(name.c_str(), mine, theirs, 0.9);
  }
  for (size_t block : {size_t{16384}}) {
    const double mine = ours(CRYPT_TYPE_DES, size_t{64} << 20, block);
    const double theirs = openssl("-provider legacy -provider default -evp des-cbc", block);
    const std::string name = "DES-56 encData " + std::to_string(block);
    if (theirs == 0) std::printf("(openssl has no DES-CBC here: the legacy provider is missing)\n");
    report(name.c_str(), mine, theirs, 0.7);
  }
  return 0;
}
