// The view of a fileSpec record that the server's inventory verbs read
// (session/verbs/cu_name_spec.h): the names, delimiter, case and UTF-8 flags,
// the group, alias and auxiliary file-space names and the key text.
#pragma once

#include "session/verbs/cu_name_spec.h"

struct fileSpec;

// Fills *view from the record; the view's texts point into the record and
// stay valid while it does and its names are not set again.
void fmGetNameSpec(const fileSpec* spec, cuNameSpec* view);

// The HSM client's decision on the recognition check
// (psVarnikBypassRecogCheck) as the insert verbs' member
// (cu_insert_services.h; the others stay null); client start-up registers it.
struct cuInsertServices;
const cuInsertServices& fmInsertServices();
