#include "gui/wizards/frame/service_parameters.h"

#include "host/random_bytes.h"

namespace {

constexpr uint8_t S = DCG_SERVICE_SCHEDULER, A = DCG_SERVICE_CLIENT_ACCEPTOR,
                  R = DCG_SERVICE_REMOTE_AGENT, ALL = DCG_SERVICE_ALL;
constexpr uint8_t I = DCG_TASK_INSTALL, X = DCG_TASK_REMOVE, U = DCG_TASK_UPDATE,
                  IXU = DCG_TASK_ALL;
using P = DcgSlotPassing;

const DcgSlotInfo kSlots[DCG_SLOT_COUNT] = {
    {0, P::kCallName, ALL, IXU},          // 0 service name
    {1, P::kText, S, I},                  // 1 client directory
    {2, P::kText, S | A | R, IXU},        // 2 options file
    {3, P::kText, S, I | U},              // 3 log-files page choice
    {4, P::kText, ALL, IXU},              // 4 node name
    {5, P::kText, ALL, IXU},              // 5 node password
    {7, P::kText, S, I},                  // 6 remote machine
    {12, P::kText, ALL, IXU},             // 7 automatic start
    {18, P::kText, S, I | U},             // 8 carried
    {19, P::kText, S, I | U},             // 9 carried
    {20, P::kText, S, I | U},             // 10 carried
    {21, P::kText, S, I | U},             // 11 schedule log
    {22, P::kText, S, I | U},             // 12 error log
    {23, P::kText, ALL, IXU},             // 13 account user
    {26, P::kText, ALL, IXU},             // 14 account domain
    {24, P::kText, ALL, IXU},             // 15 account password
    {28, P::kSwitch, S, I},               // 16 remote page's first choice
    {29, P::kText, S, I},                 // 17 remote page's check box
    {30, P::kText, A | R, I},             // 18 remote client agent's name
    {32, P::kText, A, I | U},             // 19 HTTP port
    {34, P::kText, S, I | U},             // 20 cluster node
    {31, P::kText, A, I},                 // 21 managed scheduler, at the acceptor's install
    {-1, P::kOptionData, 0, 0},           // 22 revoke remote access
    {-1, P::kOptionData, 0, 0},           // 23 manages the scheduler
    {-1, P::kOptionData, 0, 0},           // 24 manages the web client
    {-1, P::kServiceName, 0, 0},          // 25 acceptor's service name
    {-1, P::kTargetMachine, 0, 0},        // 26 on this machine
    {-1, P::kNotPassed, 0, 0},            // 27 start now
    {10, P::kEveryInstall, 0, I | U},     // 28 server-initiated sessions only
};

bool inRange(int n) { return n >= 0 && n < DCG_SLOT_COUNT; }

void wipe(std::u16string* s) {
  if (!s->empty()) host::secureWipe(s->data(), s->size() * sizeof(char16_t));
  s->clear();
  s->shrink_to_fit();
}

}  // namespace

const DcgSlotInfo* dcgSlotInfo(int slot) { return inRange(slot) ? &kSlots[slot] : nullptr; }

DcgServiceParameters::~DcgServiceParameters() { wipePasswords(); }

void DcgServiceParameters::set(int n, const qsChar* text) {
  if (!inRange(n)) return;
  const qsChar* t = text != nullptr ? text : u"";
  if (isSet(n) && slots_[n] == t) return;
  // The old text of a password goes, zeroed, before the new one comes in
  // (no copy of either is made on the way).
  if (n == DCG_SLOT_NODE_PASSWORD || n == DCG_SLOT_ACCOUNT_PASSWORD) wipe(&slots_[n]);
  slots_[n].assign(t);
  markSet(n);
}

void DcgServiceParameters::setFlag(int n, int b) { set(n, b ? u"YES" : u"NO"); }

int DcgServiceParameters::isSet(int n) const {
  return inRange(n) && (setMask_ & (1u << n)) != 0 ? 1 : 0;
}

void DcgServiceParameters::markSet(int n) {
  if (!inRange(n)) return;
  setMask_ |= 1u << n;
  changedMask_ |= 1u << n;
}

int DcgServiceParameters::isYes(int n) const {
  return inRange(n) && slots_[n] == u"YES" ? 1 : 0;
}

DString DcgServiceParameters::get(int n) const {
  return inRange(n) ? DString(slots_[n].c_str()) : DString();
}

void DcgServiceParameters::swap(int a, int b) {
  if (!inRange(a) || !inRange(b)) return;
  slots_[a].swap(slots_[b]);
}

void DcgServiceParameters::wipePasswords() {
  for (int n : {DCG_SLOT_NODE_PASSWORD, DCG_SLOT_ACCOUNT_PASSWORD}) {
    wipe(&slots_[n]);
    setMask_ &= ~(1u << n);
    changedMask_ &= ~(1u << n);
  }
}
