// The producer's handling of one request: the session made to answer, the
// journal service asked whether a journal-based backup may be used, the
// request prepared (request_prep.h), and the request dispatched by its
// type to the walk that does the work. Request types whose walks are not
// built are reported against the request with RC_NOT_BUILT and recorded
// as its return code; the operation goes on with the next request.
//
// Thread-safety: the producer thread of the request context.
#pragma once

#include <cstdint>

struct backupSpec;
struct baRequestCtx;

// Re-opens of a lost session the dispatch tries before it goes on.
constexpr int BA_DISPATCH_REOPEN_TRIES = 4;

// baRequestHandler is declared with the producer (producer.h): 0, or the
// failure that stops the operation; 140 from the dispatch becomes 0.

// The request's list set up for it, the snapshot steps, the walk of its
// type, the statistics finished and the request closed on the list. 140
// when the request ended without an error to report (or after reporting
// its own), else the walk's code.
int baProcessRequest(baRequestCtx* ctx, backupSpec* request);
