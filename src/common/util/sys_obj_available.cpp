/*
 * Keeps one atomic test pointer, which the query copies once so its null check and call agree.
 */
#include "common/util/sys_obj_available.h"

#include <atomic>

namespace {

std::atomic<SysObjAvailableTest> g_test{nullptr};

}  // namespace

void qsSetSysObjAvailableTest(SysObjAvailableTest test) { g_test = test; }

bool qsSysObjAvailable(int sysObjType) {
  const SysObjAvailableTest test = g_test;
  return test != nullptr && test(sysObjType);
}
