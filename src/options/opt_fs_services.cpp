/*
 * Holds one process-wide service table that starts from the not-built answers and that
 * registrations merge into or a reset replaces.
 */
#include "options/opt_fs_services.h"

namespace {

optFsServices& table() {
  static optFsServices services = optNotBuiltFsServices();
  return services;
}

}  // namespace

void optRegisterFsServices(const optFsServices& s) { svcMerge(&table(), s); }

void optResetFsServices() { table() = optNotBuiltFsServices(); }

const optFsServices& optFs() { return table(); }
