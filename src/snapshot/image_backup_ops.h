// The image object as the backup engine's operation list drives it
// (baOperationServices of backup/txn/txn_operation.h): made for the list's
// session and file space, one image backup of the list's file space (the
// second run over LAN-free marked as a retry), and deleted.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct Sess;
struct baOperationRun;

// 0 and *image; else new_ImageObject's code.
int imgOperationCreate(Sess* sess, const qsChar* fsName, void** image);
// imgSelective's answer for run->fileSpace.
int imgOperationSelective(void* image, const baOperationRun* run, int32_t retryLanFree);
void imgOperationDelete(void* image);
