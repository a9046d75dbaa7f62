// Services of the file layer and the drive names that option processing
// calls. Those modules lie above the options layer, so the options layer
// cannot call them directly: the file subsystem registers this table at
// start-up (src/client/client_modules.cpp). Until it does (and for every
// entry no registration gives), each
// service answers as the layer not being built: RC_NOT_BUILT where a call
// reports an outcome, "no cluster" for the cluster queries, and the
// setters keep nothing (stubs_fs.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "common/util/service_table.h"

struct optFsServices {
  // Appends the built-in exclude statements (complete multibyte
  // statements). 0, 102, RC_NOT_SUPPORTED or another rc.
  int (*buildSystemExcludeList)(std::vector<std::string>* list) = nullptr;
  // Creates a directory and every missing parent. 0 or a failure rc.
  int (*makePath)(const qsChar* path) = nullptr;
  void (*setCaseConflictCheck)(int flag) = nullptr;
  void (*setClusterNode)(int flag) = nullptr;
  void (*setClusterDisksOnly)(int flag) = nullptr;
  int (*getClusterDisksOnly)() = nullptr;
  void (*initCluster)() = nullptr;
  bool (*isClusterAvailable)() = nullptr;
  int (*isClusterNodeActive)() = nullptr;
  // The cluster name (wide); empty when none.
  std::u16string (*getClusterName)() = nullptr;
  int (*getClusterRc)() = nullptr;
  // Rewrites the drive part of a file name pattern (an include-exclude
  // pattern): \\server\x$\rest naming this machine's fixed drive x becomes
  // x:\rest, and x:rest on a network drive its universal name, dirSep and
  // the rest, upper-cased. 0 with *length the characters written into out
  // (outSize characters, terminated), or 0 with *length 0 when the name
  // stands as written; RC_NOT_BUILT (and *length 0) while the file layer
  // has not registered.
  int (*convertFileSpecDrive)(const qsChar* name, qsChar* out, size_t outSize, qsChar dirSep,
                              size_t* length) = nullptr;
  // Whether names on the file system that holds the object name compare
  // exactly (not 0) or ignoring case (0, the answer until the file layer
  // registers: the rule of the platform the statements are written for).
  int (*fsIsCaseSensitive)(const qsChar* name) = nullptr;
  // Takes the USEUNICODEFILENAMES option (not 0: on).
  void (*setUnicodeFilenameMode)(int mode) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("buildSystemExcludeList", &optFsServices::buildSystemExcludeList);
    f("makePath", &optFsServices::makePath);
    f("setCaseConflictCheck", &optFsServices::setCaseConflictCheck);
    f("setClusterNode", &optFsServices::setClusterNode);
    f("setClusterDisksOnly", &optFsServices::setClusterDisksOnly);
    f("getClusterDisksOnly", &optFsServices::getClusterDisksOnly);
    f("initCluster", &optFsServices::initCluster);
    f("isClusterAvailable", &optFsServices::isClusterAvailable);
    f("isClusterNodeActive", &optFsServices::isClusterNodeActive);
    f("getClusterName", &optFsServices::getClusterName);
    f("getClusterRc", &optFsServices::getClusterRc);
    f("convertFileSpecDrive", &optFsServices::convertFileSpecDrive);
    f("fsIsCaseSensitive", &optFsServices::fsIsCaseSensitive);
    f("setUnicodeFilenameMode", &optFsServices::setUnicodeFilenameMode);
  }
};

// Takes the file layer's services (copied; null entries keep what is in
// force, so a partial registration resets nothing). Meant for start-up,
// before other threads process options.
void optRegisterFsServices(const optFsServices& services);
// Back to the not-built answers (tests).
void optResetFsServices();
// The services in force; every entry is callable.
const optFsServices& optFs();

// The not-built answers (stubs_fs.cpp).
const optFsServices& optNotBuiltFsServices();
