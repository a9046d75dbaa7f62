// The network-share calls of another machine (NetShareGetInfo,
// NetShareSetInfo and NetShareAdd at level 502). This platform reaches no
// other machine's share table: the process's default answers every call
// with 50 (kErrNotSupported). Tests put their own in its place.
//
// setNetShares is meant for start-up and tests, while no other thread
// calls; the calls themselves are the implementation's to make safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// A share's definition at level 502.
struct ShareInfo502 {
  std::u16string netName;
  uint32_t type = 0;
  std::u16string remark;
  uint32_t permissions = 0;
  uint32_t maxUses = 0;
  uint32_t currentUses = 0;
  std::u16string path;
  std::u16string password;
  uint32_t reserved = 0;
  std::vector<uint8_t> securityDescriptor;  // self-relative
};

// The share no longer exists (NERR_NetNameNotFound).
constexpr uint32_t kNerrNetNameNotFound = 2310;

class NetShares {
 public:
  virtual ~NetShares() = default;
  // server without its leading backslashes. 0 or an error.
  virtual uint32_t getInfo(const std::u16string& server, const std::u16string& share,
                           ShareInfo502* out) = 0;
  virtual uint32_t setInfo(const std::u16string& server, const std::u16string& share,
                           const ShareInfo502& info) = 0;
  virtual uint32_t add(const std::u16string& server, const ShareInfo502& info) = 0;
};

NetShares& netShares();
// null returns to the default; the caller keeps ownership.
void setNetShares(NetShares* replacement);

}  // namespace host
