// The server option set query: BeginTxn and OptQry, then the server's
// OptQryResp verbs (the option-set records, options/opt_server_set.h) until
// its EndTxn.
//
// Layouts (offsets from the first header byte):
//   OptQry      0xA2  16  4..15 zero
//   OptQryResp  0xA3  20  4 desc optData (into the data area at 20),
//                         8..19 zero
#pragma once

#include <cstdint>

#include "common/util/rc.h"

struct Sess;

// 0, -72 without a send buffer, or the send's code.
int cuOptQry(Sess* sess);
// Clears the outputs and receives: OptQryResp gives 140 with *data inside
// the received verb (valid until the next receive) and *length its byte
// count, both checked against the verb; EndTxn gives 0 for a commit, the
// reason for an abort (2: no option set; RC_TXN_ABORT_NO_REASON without
// one); 136 for another or malformed
// verb; a receive failure its code.
int cuGetOptQryResp(Sess* sess, const uint8_t** data, uint32_t* length);

// The session's operations for the option layer's query of the server
// option set (options/opt_server_set.h, optSetServerSetServices); client
// start-up registers them (src/client/client_modules.cpp).
struct optServerSetServices;
const optServerSetServices* sessOptionSetServices();
