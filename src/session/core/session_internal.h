// Shared between the session's own files (and its tests): the state
// machine's guard and moves, the CRC test timer, and the test seam of the
// session table.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sess;

// The operations of the state machine, each with its own table of next
// states by current state.
enum sessOp : int {
  SESS_OP_INIT,
  SESS_OP_OPEN_CONNECT,
  SESS_OP_OPEN_CONNECTED,
  SESS_OP_SEND,
  SESS_OP_RECV,
  SESS_OP_RECV_BUFF,
  SESS_OP_FLUSH,
  SESS_OP_CLOSE,
  SESS_OP_TERMINATE,
};

// 0 with the next state in *next when the operation is allowed in the
// session's state. Refused: 136; unless the session already was in
// sTRANSERR, the refusal and message 20051 are logged and the session is
// put in sTRANSERR.
int sessGuard(Sess* sess, sessOp op, int32_t* next);
// Moves to `next` and traces message 20051 (operation, old, new).
void sessMoveState(Sess* sess, sessOp op, int32_t next);
const char* sessOpName(sessOp op);

// Frees the timer of the CRC test flag (verb_exchange.cpp).
void delete_CrcTimer(Sess* sess);

// Usable slots of the session table (tests; 0 or above 32,768 restores
// 32,768).
void sessTableSetLimit(size_t slots);

// Characters of a parsed pipe path, terminator included.
constexpr size_t COMM_PIPE_PATH_CHARS = 257;
