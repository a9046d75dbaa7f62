// The cache's owner file (cache_owner.h).
#include "cache/subfile/cache_owner.h"

#include <memory>

#include "host/file_system.h"
#include "host/utf.h"

namespace {

// An owner file is a few hundred bytes; a larger one is no owner file.
constexpr size_t kMostBytes = 4096;

}  // namespace

// Both the writer and the check build their bytes here, so a change of layout makes existing owner
// files count as another owner's.
std::string ccOwnerText(const std::u16string& server, const std::u16string& node) {
  return "server=" + host::toUtf8(server) + "\nnode=" + host::toUtf8(node) + "\n";
}

uint32_t ccWriteOwner(const std::string& dir, const std::u16string& server,
                      const std::u16string& node) {
  return host::replaceFileContents(dir + "/" + kCacheOwnerFileName, ccOwnerText(server, node));
}

bool ccOwnerIs(const std::string& dir, const std::u16string& server, const std::u16string& node) {
  if (server.empty() || node.empty()) return false;
  std::unique_ptr<host::File> f;
  if (host::fileSystem().open(dir + "/" + kCacheOwnerFileName, host::kOpenRead, 0, &f) != 0)
    return false;
  const std::string want = ccOwnerText(server, node);
  // The extra byte keeps a longer file from being cut to 4,096 bytes that might match.
  std::string got(kMostBytes + 1, '\0');
  size_t n = 0, at = 0;
  while (at < got.size()) {
    // A read may deliver less than asked, so reading goes on until it yields 0 bytes or the buffer
    // is full.
    if (f->pread(&got[at], got.size() - at, at, &n) != 0) return false;
    if (n == 0) break;
    at += n;
  }
  got.resize(at);
  return got == want;
}
