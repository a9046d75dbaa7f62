// Services of the file layer and the drive names that option processing
// calls. Until those modules are in the build, src/options/stubs_fs.cpp
// answers for them (weak definitions, so the modules' own replace them).
#pragma once

#include <string>
#include <vector>

#include "common/string/qschar.h"

// Appends the built-in exclude statements (complete multibyte statements).
// 0, 102, or another rc; 906 counts as success for the caller.
constexpr int RC_SYSTEM_EXCLUDES_PARTIAL = 906;
int psBuildSystemExcludeList(std::vector<std::string>* list);
// Creates a directory and every missing parent. 0 or a failure rc.
int fioMakePath(const qsChar* path);
void fioSetCaseConflictCheck(int flag);
void fioSetClusterNode(int flag);
void fioSetClusterDisksOnly(int flag);
int fioGetClusterDisksOnly();
void fioInitCluster();
bool fioIsClusterAvailable();
int fioIsClusterNodeActive();
// The cluster name (wide); empty when none.
std::u16string fioGetClusterName();
int fioGetClusterRc();

