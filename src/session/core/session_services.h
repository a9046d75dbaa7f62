// What the session record calls of neighbouring services that this build
// does not have yet. Each lives in stubs.cpp and fails with RC_NOT_BUILT
// (or answers null) until its own module lands; the session treats those
// answers as the failures they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "options/policy_set.h"

struct optStruct;
struct pswdObject;
struct PolicySetObj;
struct Sess;

// The session's stored-password object for the option block's node (null
// when it cannot be made). The reader and the generator of passwords are
// the store's own (comm/crypt/pswd_store.h).
pswdObject* pswdNewObjectForNode(optStruct* options, int pool);

// The stored-password reader the session installs as its get-password
// callback under PASSWORDACCESS GENERATE (sc_signon.cpp).
int sessStoredPassword(Sess* sess);

// A NAMEDPIPENAME into the full pipe path of this machine: "NAME",
// "\\.\pipe\NAME" and "\\<this computer>\pipe\NAME" (names compared
// ignoring case) all give "\\.\pipe\NAME" in out (outChars characters,
// terminated). 0; 109 for a missing or malformed name, a pipe of another
// machine (this platform's pipes do not leave it) or a NAME that is empty,
// "." or ".." or holds a delimiter; 119 when out is too small.
int psParsePipeName(const qsChar* name, qsChar* out, size_t outChars);
