// The policy-set query: PSQry to the server, and its PSQryResp verbs (the
// item runs of options/policy_set_format.h) until the EndTxn that ends them.
//
// Layouts (offsets from the first header byte, integers big-endian):
//   PSQry      0xA0  8  4 desc node name (field kind 9; empty for the
//                       session's own node), data area from 8
//   PSQryResp  0xA1  8  4 desc the item run, data area from 8
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/rc.h"

struct Sess;

// Opens a transaction (BeginTxn) and sends PSQry with node (upper-cased, in
// the server's code page) or without a node; the server's EndTxn after its
// replies ends the transaction. 0, 136 without a verb buffer or for a name
// that does not fit, or the send's code (message 20137).
int cuPSQry(Sess* sess, const qsChar* node);
// Receives the next reply verb. PSQryResp: 0 with *items inside the
// received verb (valid until the next receive) and *length its byte count,
// both checked against the verb. EndTxn: 121, or for an abort the reason
// (reason 2 gives 188; message 20140). Another or malformed verb: 136
// (message 20141). A receive failure other than 121: its code (message
// 20142).
int cuGetPSQryResp(Sess* sess, const uint8_t** items, uint32_t* length);

// The session's operations for the options layer's policy-set query
// (options/policy_set.h, psqSetSessionServices); client start-up registers
// them (src/client/client_modules.cpp).
struct psqSessionServices;
const psqSessionServices* sessPolicySetServices();
