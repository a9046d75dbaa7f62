// The records a restore parks for an object's close that this layer
// defines itself (attrib_extras.h).
#include "common/util/mem.h"
#include "fileio/attrib/attrib_extras.h"

void fioFreeSecurityInfo(NtSecurityInfo* info) {
  if (info == nullptr) return;
  if (info->descriptor != nullptr) MEM_FREE(info->descriptor);
  for (uint8_t* part : info->legacy) {
    if (part != nullptr) MEM_FREE(part);
  }
  MEM_FREE(info);
}

void fioFreeAllocRanges(fioAllocRangeList* list) {
  if (list == nullptr) return;
  if (list->ranges != nullptr) MEM_FREE(list->ranges);
  list->ranges = nullptr;
  list->count = 0;
}
