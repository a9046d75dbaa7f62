// Temporary: thread-specific data until the thread manager lands.
#include "platform/thread_specific.h"

#include "common/util/rc.h"

int pkTSD_Init() { return 0; }
// No key is ever handed out, and storing a value fails too, so the lookups below can answer null.
int pkTSD_KeyCreate(int*, pkTSD_Cleanup) { return -1; }
int pkTSD_SetSpecific(int, void*) { return -1; }
void* pkTSD_GetSpecific(int) { return nullptr; }
void* pkTSD_GetSpecificOf(int, int) { return nullptr; }
int pkTSD_inCleanUp(uint32_t) { return 0; }
int pkTSD_DonotSignal(uint32_t) { return 0; }
void pkTSD_SetDonotSignalSelf() {}
void pkTSD_SetDonotSignal(uint32_t) {}
// psThreadExit calls this for each thread that ends through it; with nothing stored there is
// nothing to release.
void pkTSD_CallCleanUps() {}
int pkTSD_AnyThread() { return 0; }
void pkTSD_FinalClean() {}
void pkTSD_FreeValue(void*) {}
void pkTSD_SetParentLookup(pkTSD_ParentOf) {}
void pkTSD_SetMainOptionBlock(const void*) {}

#include <cstddef>
// Either pointer may be null. A nameSize of 0 leaves name untouched, as there is no room even for
// the terminator.
void thrdMgrDescribeCaller(char* name, size_t nameSize, int* number) {
  if (name != nullptr && nameSize > 0) name[0] = '\0';
  if (number != nullptr) *number = 0;
}
