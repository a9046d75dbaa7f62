/*
 * Hands out one process-wide installer: the replacement when one is set, else a static object
 * whose only state is the interface level.
 */
#include "host/services/installer.h"

#include <atomic>

namespace host {

namespace {

class NoProductInstaller : public Installer {
 public:
  void setUiLevel(int level, int* previous) override {
    // Reading and storing in one step gives concurrent callers the level each of them replaced.
    if (previous != nullptr) *previous = level_.exchange(level);
    else level_ = level;
  }
  uint32_t enableLog(uint32_t, const std::u16string&, uint32_t) override { return 0; }
  uint32_t configureProduct(const std::u16string&, int, int, const std::u16string&) override {
    return kErrUnknownProduct;
  }

 private:
  std::atomic<int> level_{5};
};

std::atomic<Installer*> gReplacement{nullptr};

}  // namespace

Installer& installer() {
  static NoProductInstaller real;
  Installer* r = gReplacement.load();
  return r != nullptr ? *r : real;
}

void setInstaller(Installer* replacement) { gReplacement = replacement; }

}  // namespace host
