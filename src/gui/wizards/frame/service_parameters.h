// The service parameters: the 29 texts a service wizard collects for a
// service (service_kinds.h names the slots), with a set mask (bit n: slot n
// holds a value) and a changed mask (bit n: slot n got a new value or was
// marked since the mask was last cleared). The setup wizard chooser makes
// one record and hands it from one service wizard to the next.
//
// The node password (slot 5) and the service account's password (slot 15)
// are secrets: nothing here traces a slot, and wipePasswords overwrites
// both with zeros and empties them. Every service wizard run holds a
// DcgPasswordScope, so they are wiped when it ends; the destructor wipes
// them too. Slots are kept in buffers of their own, never shared with the
// copies get() hands out.
//
// Used on the GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/string/dstring.h"
#include "common/string/qschar.h"
#include "gui/wizards/frame/service_kinds.h"

class DcgServiceParameters {
 public:
  DcgServiceParameters() = default;
  ~DcgServiceParameters();
  DcgServiceParameters(const DcgServiceParameters&) = delete;
  DcgServiceParameters& operator=(const DcgServiceParameters&) = delete;

  // Slot n takes text and bit n goes into both masks, unless slot n is set
  // and holds exactly that text already (then nothing changes). Numbers
  // outside 0 to 28 are ignored.
  void set(int n, const qsChar* text);
  void set(int n, const DString& text) { set(n, text.wideStr()); }
  // set with "YES" for b nonzero, "NO" otherwise.
  void setFlag(int n, int b);
  // 1 when slot n holds a value.
  int isSet(int n) const;
  // Bit n into both masks.
  void markSet(int n);
  // 1 when slot n holds exactly "YES" (case included).
  int isYes(int n) const;
  // A copy of slot n (empty for another number).
  DString get(int n) const;
  // Exchanges the texts of slots a and b; the masks stay.
  void swap(int a, int b);

  uint32_t setMask() const { return setMask_; }
  uint32_t changedMask() const { return changedMask_; }
  void clearChanged() { changedMask_ = 0; }
  // Clears the set mask (the texts stay).
  void clearSet() { setMask_ = 0; }

  // Overwrites the two password slots with zeros and empties them (their
  // bits leave both masks).
  void wipePasswords();

  // Which web-client service an update applies to: 0 the client acceptor,
  // 1 the remote client agent.
  int webTarget = 0;

 private:
  std::array<std::u16string, DCG_SLOT_COUNT> slots_;
  uint32_t setMask_ = 0;
  uint32_t changedMask_ = 0;
};

// Wipes the record's passwords when a service wizard's run ends, however it
// ends.
class DcgPasswordScope {
 public:
  explicit DcgPasswordScope(DcgServiceParameters* parameters) : parameters_(parameters) {}
  ~DcgPasswordScope() {
    if (parameters_ != nullptr) parameters_->wipePasswords();
  }
  DcgPasswordScope(const DcgPasswordScope&) = delete;
  DcgPasswordScope& operator=(const DcgPasswordScope&) = delete;

 private:
  DcgServiceParameters* parameters_;
};
