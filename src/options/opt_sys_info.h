// The options' part of the system record (platform/sys_info.h): the hook
// that psGetSysInfo runs on every call, registered at start-up
// (src/client/client_modules.cpp).
#pragma once

struct psSysInfo;

// From the process's option block (optGetGlobalOptions; nothing changes
// while there is none): bRunningAsService becomes RUNASSERVICE; for a
// service a REPLACE of PROMPT becomes NO (a service has nobody to ask);
// USEUNICODEFILENAMES goes to the file layer. Runs from any thread, with
// the same values each time after start-up; a field is written only when
// its value changes, so threads may read the record meanwhile.
void optRefreshSysInfo(psSysInfo* info);
