// The names the normalised insert verbs send (cu_insert_services.h), looked
// up in the session's active policy set: the object each session owns and
// loads from the server at sign-on (options/policy_set.h, psQueryPolicySet).
// The domain, the default class's name, and the class of a number with the
// name of its backup or archive copy group; a number no class has gives
// the default class (the record named "DEFAULT").
//
// Codes: RC_PSQRY_NO_POLICY_SET (188) while the session has no policy set
// loaded; RC_PS_NO_SUCH_CLASS (187) for a class without the copy group
// asked for (or a set without a default class); RC_NAME_TOO_LONG (119) for
// a name longer than CU_POLICY_NAME_CHARS - 1. Every name is copied whole
// or not at all. Called on the session's thread, as the inserts are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

struct Sess;
struct cuMgmtClassNames;

int cuPolicyDomainName(Sess* sess, qsChar* out, size_t chars);
int cuPolicyDefaultClassName(Sess* sess, qsChar* out, size_t chars);
int cuPolicyClassNames(Sess* sess, uint32_t mgmtClass, int archive, cuMgmtClassNames* out);

// The three look-ups as members of the insert verbs' table (the HSM member
// stays null: it is the file layer's); client start-up registers them.
struct cuInsertServices;
const cuInsertServices& cuPolicySetNameServices();
