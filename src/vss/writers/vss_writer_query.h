// The GUI's and the system-state backup's ways to the writer-component
// list: the list itself, and the request string of one entry. Each makes a
// requestor of its own, initialised for query, for the call.
//
// The calling thread has COM initialised.
#pragma once

#include <string>

#include "common/string/qschar.h"
#include "common/util/linked_list.h"

// Fills list (empty; of vssWriterComponent_t, freed by
// vssFreeWriterComponent) with the writer-component list
// (VssRequestor::queryWriters; flag: the exclude option is tested
// already). 0, or the initialisation's or the query's code, reported
// (message 5250).
int vssQueryComponents(qsLinkedList* list, int flag);

// The request string of the first entry of the writer-component list
// whose writer name equals name ignoring case ("SystemState" say). 0 with
// *request set; 4349 when no entry has that name (*request untouched);
// 102 when the list cannot be made; 109 for a null argument; or the code
// of vssQueryComponents.
int vssGetVssRequestStr(const qsChar* name, std::u16string* request);
