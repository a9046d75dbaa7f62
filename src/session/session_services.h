// What the session record calls of neighbouring services that this build
// does not have yet. Each lives in stubs.cpp and fails with RC_NOT_BUILT
// (or answers null) until its own module lands; the session treats those
// answers as the failures they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

struct optStruct;
struct pswdObject;
struct PolicySetObj;
struct Sess;

// The active policy set of the options layer: a new one for the option
// block, or null. delete_PolicySetObj accepts null.
PolicySetObj* new_PolicySetObj(optStruct* options);
void delete_PolicySetObj(PolicySetObj* ps);

// The session's stored-password object for the option block's node (null
// when it cannot be made). The reader and the generator of passwords are
// the store's own (comm/pswd_store.h).
pswdObject* pswdNewObjectForNode(optStruct* options, int pool);

// The stored-password reader the session installs as its get-password
// callback under PASSWORDACCESS GENERATE (sc_signon.cpp).
int sessStoredPassword(Sess* sess);

// The event-log verb of the server: message msgNum (with flag 8 sent to a
// server that takes events).
int cuLogEvent(int flags, Sess* sess, int msgNum);

// The active policy set's query for a node (slot 1 of the session's
// object).
int psQueryPolicySet(PolicySetObj* ps, Sess* sess, const qsChar* fromNode);

// The file layer's parser of a NAMEDPIPENAME into the full pipe path.
int psParsePipeName(const qsChar* name, qsChar* out, size_t outChars);
