// The process return code and the message-to-code rule.
#include "common/nls/msg_numbers.h"
#include "common/util/global_rc.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "common/nls/msg_repository.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace_flags.h"
#include "common/trace/trace_print.h"

namespace {

std::atomic<GlobalrC*> gInstance{nullptr};
std::mutex gCreateMutex;

// Messages that give return code 4 whatever their severity (sorted).
constexpr unsigned kRc4Messages[] = {
    326,   1086,  1115,  1136,  1147,  1154,  1159,  1228,  1242,  1243,
    1269,  1413,  1469,  1753,  1754,  1802,  1803,  1804,  1946,  1947,
    3008,  5154,  5279,  5823,  14005, 14007, 14008, 14017, 14018, 14025,
    14037, 14042, 14044, 14045, 14084, 14091, 14973, 14987};


// The AUDITLOGRC test flag: set, and its value.
bool AuditLogRcFlag(int* value) {
  *value = TF_AUDITLOGRC.value;
  return TF_AUDITLOGRC.set != 0;
}

}  // namespace

GlobalrC* GlobalrC::instance() {
  GlobalrC* p = gInstance.load(std::memory_order_acquire);
  if (p != nullptr) return p;
  std::lock_guard<std::mutex> lock(gCreateMutex);
  p = gInstance.load(std::memory_order_relaxed);
  if (p == nullptr) {
    p = new GlobalrC;
    gInstance.store(p, std::memory_order_release);
  }
  return p;
}

void GlobalrC::destroy() {
  std::lock_guard<std::mutex> lock(gCreateMutex);
  delete gInstance.exchange(nullptr);
}

int GlobalrC::msgRC(unsigned msgNum) {
  if (std::binary_search(std::begin(kRc4Messages), std::end(kRc4Messages), msgNum)) return GLOBAL_RC_SKIPPED;
  if (msgNum == MSG_UNKNOWN_ERROR) return GLOBAL_RC_ERROR;
  if (msgNum == MSG_AUDIT_WRITE_FAILED) {
    int value = 0;
    if (AuditLogRcFlag(&value)) return value < 1 ? GLOBAL_RC_WARNING : value;
    return GLOBAL_RC_ERROR;
  }
  switch (nlGetSeverityQuiet(msgNum)) {
    case 3: case 6: case 7: return GLOBAL_RC_ERROR;
    case 5: return GLOBAL_RC_WARNING;
    default: return GLOBAL_RC_OK;
  }
}

bool GlobalrC::set(unsigned msgNum) {
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::set() entry.\n");
  TRACE(TR_EXTRC_DETAIL, "msgNum = %d.\n", static_cast<int>(msgNum));
  // The severity lookup takes the NLS mutex: done before this object's lock
  // so the two locks are never held together, and a failure reported
  // through a message cannot re-enter this lock.
  int code = msgRC(msgNum);
  TRACE(TR_EXTRC_DETAIL, "msgRC = %d.\n", code);
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code > rc_) {
      TRACE(TR_EXTRC, "Old values: rc = %d, rcMacroMax = %d, rcMax = %d.\n", rc_, rcMacroMax_,
            rcMax_);
      rc_ = code;
      rcMacroMax_ = std::max(rcMacroMax_, code);
      rcMax_ = std::max(rcMax_, code);
      TRACE(TR_EXTRC, "New values: rc = %d, rcMacroMax = %d, rcMax = %d.\n", rc_, rcMacroMax_,
            rcMax_);
      changed = true;
    }
  }
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::set() exit.\n");
  return changed;
}

int GlobalrC::rc() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rc_;
}
int GlobalrC::rcMacroMax() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rcMacroMax_;
}
int GlobalrC::rcMax() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rcMax_;
}
