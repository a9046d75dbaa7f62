// What the walks add to a producer's request context (baRequestCtx of
// producer.h): the request's directory tree, its file-name pattern and the
// producer's status callback.
//
// A context belongs to its producer thread; nothing here locks.
#pragma once

#include "backup/control/producer.h"
#include "common/string/qschar.h"

struct dirTree;

// The request's directory tree, or null.
inline dirTree* baTree(const baRequestCtx* ctx) { return static_cast<dirTree*>(ctx->dirTree); }
// Replaces the context's file-name pattern with a copy (null: none). 0 or 102.
int baSetFilePattern(baRequestCtx* ctx, const qsChar* pattern);
// The callback's answer (140 without a callback).
int baReport(baRequestCtx* ctx, int code, void* data);
