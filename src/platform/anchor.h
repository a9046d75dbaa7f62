// The anchor of process singletons: 64 numbered slots of {data, owned,
// cleanup} and two tables of 10 integers that start at -1. Client
// initialisation stores the thread manager in slot 0 and the options
// manager in slot 1 and publishes the anchor with dccAnchorSet.
//
// Written only during initialisation and termination on the main thread;
// other threads only read it, without a lock.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int DCC_ANCHOR_SLOTS = 64;
constexpr int DCC_ANCHOR_VALUES = 10;
constexpr int DCC_ANCHOR_THREAD_MANAGER = 0;
constexpr int DCC_ANCHOR_OPTIONS_MANAGER = 1;

using DccAnchorCleanup = void (*)(void* data);

class DccAnchor {
 public:
  DccAnchor();
  // Calls the cleanup of every slot (0 to 63) whose data is not null, whose
  // owned flag is 1 and that has a cleanup. Nothing else is freed.
  virtual ~DccAnchor();
  DccAnchor(const DccAnchor&) = delete;
  DccAnchor& operator=(const DccAnchor&) = delete;

  // The slot's data; null for an index of 64 or more.
  virtual void* getData(unsigned index) const;
  // Table entries; -1 for an index above 9.
  virtual int32_t getValue2(unsigned index) const;
  virtual int32_t getValue1(unsigned index) const;
  // Stores data, owned flag and cleanup; an index of 64 or more is ignored.
  virtual void setDataOwned(unsigned index, void* data, int32_t owned, DccAnchorCleanup cleanup);
  // Stores the data unowned, without cleanup; index 64 or more ignored.
  virtual void setData(unsigned index, void* data);
  // 0, or -1 (nothing stored) for an index above 9.
  virtual int setValue2(unsigned index, int32_t value);
  virtual int setValue1(unsigned index, int32_t value);

 private:
  struct Slot {
    std::atomic<void*> data{nullptr};
    int32_t owned = 0;
    DccAnchorCleanup cleanup = nullptr;
  };
  Slot slots_[DCC_ANCHOR_SLOTS];
  int32_t values1_[DCC_ANCHOR_VALUES];
  int32_t values2_[DCC_ANCHOR_VALUES];
};

// The virtual server's own anchor; it adds nothing.
class DccAnchorVS : public DccAnchor {
 public:
  ~DccAnchorVS() override = default;
};

// The process's anchor (null until client initialisation publishes it).
DccAnchor* dccAnchorGet();
void dccAnchorSet(DccAnchor* anchor);
