// Services of other subsystems that start-up and termination call: the
// embedded virtual server (its frame), the delta-compression module anchor
// and the file-space statistics lock (stubs.cpp until they land).
#pragma once

#include "vserver/vs_frame.h"  // vsRegisterWithChannel, vsIsServerRunning, vsStopServer
// The delta-compression module anchor. 0 or an rc.
int dcModuleInit();
void dcModuleTerm();
// The snapshot-provider service: the provider serving image work for the
// requested one (0 none). 0 or an rc.
struct Sess;
int snapImageProviderFor(Sess* sess, int requested, int* served);
// Registers the answers of the platform layer's system-object checks.
void qsRegisterClmServices();
// The file-space statistics lock of the backup engine. 0 or an rc.
int fsStatsLockInit();
void fsStatsLockTerm();
