// What the system-object and object-enumeration requests ask of the
// subsystems built after the backup engine: the VSS backup's group leader
// records (subsystem 10) and the system state's test of the operating
// system's activation files (subsystem 11). Their subsystems register the
// table at start-up (src/client/client_modules.cpp); until they do, the
// leader fetch answers RC_NOT_BUILT and no file counts as an activation
// file.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/service_table.h"

struct Attrib;
struct fileSpec;

struct baSysObjServices {
  // The file spec and attribute record of the group leader of the id that
  // the VSS backup (vss, the request's VSS object) created for a group.
  // 0 with *spec (owned by the caller, fmDeleteFileSpec) and *attrib, or
  // a code.
  int (*vssGroupLeader)(void* vss, uint32_t leaderIdHi, uint32_t leaderIdLo, fileSpec** spec,
                        Attrib* attrib) = nullptr;
  // 1 when the path names one of the operating system's activation data
  // files.
  int (*isActivationFile)(const qsChar* path) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("vssGroupLeader", &baSysObjServices::vssGroupLeader);
    f("isActivationFile", &baSysObjServices::isActivationFile);
  }
};

// Takes the table's non-null members; null resets every member (tests).
void baRegisterSysObjServices(const baSysObjServices* services);
const baSysObjServices& baSysObjSvc();
const baSysObjServices& baNotBuiltSysObjServices();

// A temporary file of the client: the name begins with "\$QLN".
int psIsTempClientFile(const qsChar* name);
// The path, upper-cased, holds "\SYSTEM32\CATROOT2\".
int psIsCatrootPath(const qsChar* path);
