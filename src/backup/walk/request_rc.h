// A request's failures as its transaction list's FuncSpecInfo keeps them
// (txn_list.h): the walks count the objects that fail before they are
// listed and record a request-wide return code; the request's completion
// reports both. Each takes the record's mutex; a list without a valid
// record is left alone (0 from the getter).
#pragma once

#include <cstdint>

struct txnList;

// One more failed object of the request.
void tlCountError(txnList* list);
// The request's return code becomes rc; the error count becomes 1 when it
// is 0.
void tlSetFuncSpecRC(txnList* list, int32_t rc);
int32_t tlGetFuncSpecRC(txnList* list);
