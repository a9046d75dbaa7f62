/*
 * Answers the share calls with a fixed refusal until another implementation is installed.
 * netShares() looks at the pointer on each call, so a replacement takes effect at the next call
 * and null leads back to the default.
 */
#include "host/net_shares.h"

#include "host/win_error.h"

namespace host {

namespace {

class Unavailable : public NetShares {
 public:
  uint32_t getInfo(const std::u16string&, const std::u16string&, ShareInfo502*) override {
    return kErrNotSupported;
  }
  uint32_t setInfo(const std::u16string&, const std::u16string&, const ShareInfo502&) override {
    return kErrNotSupported;
  }
  uint32_t add(const std::u16string&, const ShareInfo502&) override { return kErrNotSupported; }
};

Unavailable gUnavailable;
NetShares* gCurrent = nullptr;

}  // namespace

NetShares& netShares() { return gCurrent != nullptr ? *gCurrent : gUnavailable; }

void setNetShares(NetShares* replacement) { gCurrent = replacement; }

}  // namespace host
