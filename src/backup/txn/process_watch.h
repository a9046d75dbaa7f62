// The watch of a server-side process (request type 26) that the consumer
// runs for the request's list: the process is followed with RemoteOpProgress
// polls (remote_progress.h) under the token its request carried, and the
// answers reach the front end through the consumer's status callback: the
// bytes each answer adds as a timer record of kind 34 (with the percentage
// done), a wait of the process as status sub-event 15.
//
// Thread-safety: the consumer thread, with its session.
#pragma once

struct txnConCtx;
struct baOperationRun;

// Status sub-event of a process that waits.
constexpr int BA_PROCESS_WAIT_SUBEVENT = 15;

// The token (the run's object) is a length byte and that many bytes. 0
// when the process completed, 101 when it was stopped (by the server or by
// a callback's 101), its failure's reason, 131 without a token, 109
// without a session, or the code of a failing poll.
int baWatchServerProcess(txnConCtx* ctx, const baOperationRun* run);
