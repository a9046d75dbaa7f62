// Services of other subsystems that start-up and termination call: the
// embedded virtual server (its frame), the delta-compression module anchor
// and the file-space statistics lock (backup/walk/fs_stats.h).
#pragma once

#include "vserver/vs_frame.h"  // vsIsServerRunning, vsStopServer
// The delta-compression module anchor (cache/subfile/subfile_cache.h:
// dcAnchorInit, dcAnchorTerm). 0 or an rc.
int dcModuleInit();
void dcModuleTerm();
// The answers of the platform layer's system-object checks
// (platform/clm_checks.h), which qsRegisterServiceTables registers.
struct clmServices;
const clmServices* qsClmServices();
// The file-space statistics lock of the backup engine.
#include "backup/walk/fs_stats.h"  // fsStatsLockInit, fsStatsLockTerm
