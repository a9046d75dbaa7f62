#include "options/opt_sys_info.h"

#include "options/opt_block.h"
#include "options/opt_fs_services.h"
#include "options/opt_struct.h"
#include "platform/sys_info.h"

namespace {

// Values of the REPLACE keywords (option_table.def).
constexpr int32_t kReplacePrompt = 1;
constexpr int32_t kReplaceNo = 3;

}  // namespace

void optRefreshSysInfo(psSysInfo* info) {
  optStruct* opt = optGetGlobalOptions();
  if (info == nullptr || opt == nullptr) return;
  // Written only when they change: every thread runs this on every call,
  // while others read the record.
  const int32_t service = opt->v.runasservice != 0 ? 1 : 0;
  if (info->bRunningAsService != service) info->bRunningAsService = service;
  if (service != 0 && opt->v.replace == kReplacePrompt) opt->v.replace = kReplaceNo;
  optFs().setUnicodeFilenameMode(opt->v.useunicodefilenames);
}
