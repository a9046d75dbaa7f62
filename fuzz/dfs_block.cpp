// The DFS block of a restore stream (block 34): arbitrary bytes parsed as
// a block, and its DFS data restored against a net that takes every link
// without a word, so that every count and field is read as a restore does.
// Links: qel_fileio
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fileio/links/dfs.h"

namespace {

class QuietDfs : public fioDfsNet {
 public:
  uint32_t adds = 0;
  bool serverServiceRunning() override { return true; }
  uint32_t shareFlags(const std::u16string&, const std::u16string& share, uint32_t* flags) override {
    *flags = share.size() % 2 == 0 ? 3 : 0;
    return 0;
  }
  uint32_t dfsEnum(const std::u16string&, uint32_t, std::vector<fioDfsInfo>*) override { return 259; }
  uint32_t dfsGetInfo(const std::u16string&, const std::u16string&, const std::u16string&,
                      fioDfsInfo*) override {
    return 2662;
  }
  uint32_t dfsAdd(const std::u16string&, const std::u16string&, const std::u16string&,
                  const std::u16string&, uint32_t) override {
    ++adds;
    return 0;
  }
  uint32_t dfsAddStdRoot(const std::u16string&, const std::u16string&, const std::u16string&,
                         uint32_t) override {
    ++adds;
    return 0;
  }
  uint32_t dfsAddFtRoot(const std::u16string&, const std::u16string&, const std::u16string&,
                        const std::u16string&, uint32_t) override {
    ++adds;
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint16_t version = 0;
  std::string dfsData;
  if (fioParseDfsBlock(data, size, &version, &dfsData) != 0) return 0;
  if (dfsData.size() > size) std::abort();
  QuietDfs net;
  setDfsNet(&net);
  restoreDfsData(u"\\\\srv\\root\\obj", reinterpret_cast<const uint8_t*>(dfsData.data()),
                 dfsData.size(), version);
  setDfsNet(nullptr);
  // Every add is one storage or entry, and each of those fills its bytes.
  if (uint64_t{net.adds} * 8702 > dfsData.size()) std::abort();
  return 0;
}
