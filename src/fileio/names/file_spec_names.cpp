// The inventory verbs' view of a fileSpec record.
#include "fileio/names/file_spec_names.h"

#include "fileio/links/ps_hsm.h"
#include "fileio/names/file_spec.h"
#include "session/verbs/cu_insert_services.h"

void fmGetNameSpec(const fileSpec* spec, cuNameSpec* view) {
  *view = cuNameSpec{};
  view->fsID = spec->fsID;
  view->fs = spec->fs;
  view->hl = spec->hl;
  view->ll = spec->ll;
  view->dirDelim = spec->dirDelim;
  view->groupFlag = spec->groupFlag;
  view->bIsFSCaseSensitive = spec->bIsFSCaseSensitive;
  view->groupFsName = spec->groupFsName;
  view->macHfsFsName = spec->macHfsFsName;
  view->bIsMacHfsFS = spec->bIsMacHfsFS;
  view->auxName = spec->auxName;
  view->aliasFsName = spec->aliasFsName;
  view->bNoResolve = spec->bNoResolve;
  view->bUseVolAlias = spec->bUseVolAlias;
  view->bUncForm = spec->bUncForm;
  view->workWord8 = spec->workWord8;
  view->workWords2_3 = spec->workWords2[3];
  view->workWords7_1 = spec->workWords7[1];
  view->encKeyText = spec->encKeyText;
}

namespace {

// An insert without a recognition token: 1 when the server may skip the
// check for the object type.
int bypassRecogCheck(int objType) {
  uint8_t flag = 0;
  psVarnikBypassRecogCheck(&flag, true, static_cast<uint8_t>(objType));
  return flag;
}

}  // namespace

const cuInsertServices& fmInsertServices() {
  static const cuInsertServices s = [] {
    cuInsertServices t;
    t.bypassRecogCheck = bypassRecogCheck;
    return t;
  }();
  return s;
}
