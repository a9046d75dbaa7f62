// What the object data stream needs of the open-object record and of the
// directory creation of the file layer, in the shape fioOpen calls them.
// Each forwards to the module that owns it; those not built yet answer
// RC_NOT_BUILT from stubs.cpp.
#pragma once

#include <cstdint>

struct fileSpec;
struct Attrib;

// Makes the open-object record (HlOpen): 0 with *objHandle, or a code.
int sdbObjectOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, int32_t value,
                  uint64_t* size, void** objHandle);
// Finishes and frees it (HlClose).
int sdbObjectClose(void* objHandle);
// Frees it unfinished, removing the file a restore made of it (HlAbandon).
int sdbObjectAbandon(void* objHandle);
// fioCheckFileAccess: 0, 104, 106, 126 or 933.
int sdbCheckAccess(fileSpec* spec, int access);
// Creates the missing directories of the object's parent path (fioMkDirPath).
int sdbMakeParentPath(fileSpec* spec);
