// The per-volume cache of file-system types that every attribute read
// consults: one slot per drive letter, and a growable table of file
// spaces without a drive letter (its storage is allocated by start-up and
// lives in the process-wide state).
//
// Thread-safe: one lock guards both tables, held while a missing slot is
// filled, so two threads never query and fill the same slot at once (the
// query may record the type through FioSetFsType on the same thread).
#pragma once

#include <cstdint>

struct fileSpec;
struct fioUncFsTypes;

// The type code and flags word of the fileSpec record's volume, querying
// the volume (fioStatFS) the first time. 0; 131 for a file space whose
// drive letter is not A to Z; the query's error; 102 when the share table
// cannot grow.
int FioGetFsType(fileSpec* spec, int16_t* type, uint32_t* flags);
// Stores a type and flags word for the fileSpec record's volume without
// querying. 0, 131, or 102.
int FioSetFsType(fileSpec* spec, int16_t type, uint32_t flags);
// Grows the share table by 10 slots. 0 or 102.
int IncUncFsTypeTable(fioUncFsTypes* table);
