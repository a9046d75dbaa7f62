// Prompts whose dialogs are not built yet: each answers RC_NOT_BUILT, and
// the engine ends the object or the operation with it.
#include "common/util/rc.h"
#include "gui/shell/operation_prompts.h"

int runFileExistsDialog(const qsChar*, const qsChar*, const char*, const qsChar*, const qsChar*,
                        const char*, const qsChar*, int, int) {
  return RC_NOT_BUILT;
}
int runEncryptKeyDialog(qsChar* key, qsChar* repetition, const qsChar*, int) {
  if (key != nullptr) key[0] = 0;
  if (repetition != nullptr) repetition[0] = 0;
  return RC_NOT_BUILT;
}
int runMountPromptDialog(const qsChar*, const qsChar*, const qsChar*, int, int) { return RC_NOT_BUILT; }
int runBackupSetLocationDialog(DcgBSLocation* request) {
  if (request != nullptr) request->path[0] = 0;
  return RC_NOT_BUILT;
}
void runAsrDisketteDialog(qsChar* drive) {
  if (drive != nullptr) drive[0] = 0;
}
int runFsRenameDialog(const qsChar*) { return RC_NOT_BUILT; }
int runRestartableDialog(qsLinkedList*, int32_t*) { return RC_NOT_BUILT; }
