// The image object as the backup engine's operation list drives it
// (baOperationServices of backup/txn/txn_operation.h): made for the list's
// session and file space, one image backup of the list's file space (the
// second run over LAN-free marked as a retry), and deleted.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct Sess;
struct fileSpec;
struct baOperationRun;

// 0 and *image; else new_ImageObject's code.
int imgOperationCreate(Sess* sess, const qsChar* fsName, void** image);
// imgSelective's answer for run->fileSpace.
int imgOperationSelective(void* image, const baOperationRun* run, int32_t retryLanFree);
void imgOperationDelete(void* image);
// The image query of baImageQueryExists: the object takes fs (every
// version) and opens the image; the query's steps; imgOperationClose
// closes the image and lets go of fs.
int imgOperationQueryOpen(void* image, fileSpec* fs);
int imgOperationQueryBegin(void* image);
// 4123 one more image, 4122 the end, or the plug-in's code.
int imgOperationQueryNext(void* image);
int imgOperationQueryEnd(void* image);
int imgOperationClose(void* image);
