// Authentication and passwords: after the sign-on verbs the client proves
// that it knows the node's password (and an administrative user id's)
// without sending it, and keeps the password current.
//
// The exchange (SignOnAuth, or SignOnAuthEx for a node and a user id): the
// client draws a random session key K and challenge X of the cipher's key
// length n (8 for DES-56, 16 for AES-128), sends K followed by X enciphered
// under the key derived from the password, and the server answers with X
// (its echo) and a token Y, both enciphered under K. The client checks the
// echo before it answers anything: a wrong echo (a peer that does not know
// the password) ends the exchange with 137 and the token is never returned.
// Only then is Y sent back enciphered under K.
//
// Runs on the thread that signs the session on.
#pragma once

#include <cstdint>

#include "common/util/rc.h"

struct Sess;

// The server function that raises the session cipher to AES-128.
constexpr int FUNC_AES_AUTH = 34;

// Tests and fuzz targets only: the session key K and the challenge X of
// every exchange that follows come from source (n bytes each) instead of
// the kernel's random source, so that a scripted server can answer the
// challenge. Nothing in the client sets it: a real sign-on always draws
// both at random. Null returns to the random draw. Set it before sessions
// sign on, never while one does.
using scChallengeSource = void (*)(uint8_t* k, uint8_t* x, uint32_t n);
void scSetChallengeSourceForTests(scChallengeSource source);

// Ciphers a buffer with the key derived from the session password (the
// get-password callback runs first): the password's ASCII letters
// upper-cased, in the server's character set. *outLen: the bytes written
// (AES pads to whole blocks: out must hold inLen + 16). 0 or the code.
int sessPswdEncrypt(Sess* sess, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
int sessPswdDecrypt(Sess* sess, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
// Wipes the key the password cipher made and lets the cipher go (with the
// password: sessClearPassword).
void scForgetPasswordKey(Sess* sess);

// The exchange and the result verb; 0 sets the user-id authority. 137 when
// the password was not proven, 52 expired, 80 user id locked, 136 for an
// unknown authentication switch, or the exchange's code. Every failure
// closes the session.
int scAuthenticateTheSession(Sess* sess);
// Resets the node's password with a user id's authority where that applies.
int scSetPassword(Sess* sess);
// The expired password: generated (stored-password access) or prompted,
// then the session opened again. 0 or the code.
int PasswordExpired(Sess* sess);
int PasswordExpiredGenerate(Sess* sess);
int scChangeExpiredPassword(Sess* sess);
// The change of password the user asks for (old and new may be null: the
// dialog asks for them).
int scChangePassword(Sess* sess, const char* oldPassword, const char* newPassword);
