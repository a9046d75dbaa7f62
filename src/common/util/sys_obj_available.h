// Whether a system-object type is selected and available on this machine.
// The answer belongs to the file-system layer, which sits above this
// library and installs its test at start-up.
#pragma once

// The file-system layer's test (sysObjTypeAvailable): type 0 to 255.
using SysObjAvailableTest = bool (*)(int sysObjType);

// Installs the test (null uninstalls). Set once at start-up.
void qsSetSysObjAvailableTest(SysObjAvailableTest test);

// Forwards to the installed test; false while none is installed.
bool qsSysObjAvailable(int sysObjType);
