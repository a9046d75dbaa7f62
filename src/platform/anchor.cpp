// The anchor of process singletons.
#include "platform/anchor.h"

namespace {
// A borrowed pointer: dccAnchorSet replaces it without deleting the earlier anchor, so whoever
// created an anchor also destroys it.
std::atomic<DccAnchor*> processAnchor{nullptr};
}

// The acquire load pairs with the release store in dccAnchorSet: a thread that sees the pointer
// also sees the slots and values filled in before it was published.
DccAnchor* dccAnchorGet() { return processAnchor.load(std::memory_order_acquire); }
void dccAnchorSet(DccAnchor* anchor) { processAnchor.store(anchor, std::memory_order_release); }

DccAnchor::DccAnchor() {
  for (int i = 0; i < DCC_ANCHOR_VALUES; ++i) {
    values1_[i] = -1;
    values2_[i] = -1;
  }
}

DccAnchor::~DccAnchor() {
  // Cleanups run in ascending slot order, so the thread manager in slot 0 goes before the options
  // manager in slot 1.
  for (Slot& s : slots_) {
    void* data = s.data.load();
    if (data != nullptr && s.owned == 1 && s.cleanup != nullptr) s.cleanup(data);
  }
}

void* DccAnchor::getData(unsigned index) const {
  // The index is unsigned, so a negative argument turns into a huge number and fails this one
  // test.
  return index < DCC_ANCHOR_SLOTS ? slots_[index].data.load(std::memory_order_acquire) : nullptr;
}

int32_t DccAnchor::getValue2(unsigned index) const {
  return index < DCC_ANCHOR_VALUES ? values2_[index] : -1;
}

int32_t DccAnchor::getValue1(unsigned index) const {
  return index < DCC_ANCHOR_VALUES ? values1_[index] : -1;
}

void DccAnchor::setDataOwned(unsigned index, void* data, int32_t owned,
                             DccAnchorCleanup cleanup) {
  if (index >= DCC_ANCHOR_SLOTS) return;
  // Overwriting a slot does not run its previous cleanup; data is stored last, after the fields
  // that describe it.
  slots_[index].owned = owned;
  slots_[index].cleanup = cleanup;
  slots_[index].data.store(data, std::memory_order_release);
}

void DccAnchor::setData(unsigned index, void* data) { setDataOwned(index, data, 0, nullptr); }

int DccAnchor::setValue2(unsigned index, int32_t value) {
  if (index >= DCC_ANCHOR_VALUES) return -1;
  values2_[index] = value;
  return 0;
}

int DccAnchor::setValue1(unsigned index, int32_t value) {
  if (index >= DCC_ANCHOR_VALUES) return -1;
  values1_[index] = value;
  return 0;
}
