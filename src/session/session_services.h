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

// Authentication and sign-on: the interactive password prompt, encryption
// and decryption with the session password, the expired-password
// generator and the sign-on sequence.
int sessPromptPassword(Sess* sess);
int sessPswdEncrypt(Sess* sess, uint8_t* buffer, uint32_t length);
int sessPswdDecrypt(Sess* sess, uint8_t* buffer, uint32_t length);
int PasswordExpiredGenerate(Sess* sess);
int sessSignOnSequence(Sess* sess);

// The file layer's parser of a NAMEDPIPENAME into the full pipe path.
int psParsePipeName(const qsChar* name, qsChar* out, size_t outChars);
