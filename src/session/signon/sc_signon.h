// Signing on: connect, identify, present the node (and, where allowed, an
// administrative user id), receive the server's policy switches, prove the
// password (sc_auth.h) and keep it current. What is missing is asked for
// through the login callback (sess_login.h). A wrong password is retried at
// most three times in all; an expired one is changed; a node the server
// does not know is registered where the server allows open registration.
//
// The driver leaves the session signed on (0) or closed (a return code).
// Runs on the thread that owns the session.
#pragma once

#include "common/string/qschar.h"
#include "common/util/rc.h"

struct Sess;

// The number of attempts of the cases that retry.
constexpr int SC_SIGNON_ATTEMPTS = 3;

// The whole sign-on with prompts and retries: 0 or a return code. A
// refused password and an unknown node are written to the error log with
// their message (the text scSignOnFailureMessage gives).
int scSignOnWithPrompt(Sess* sess);
// The text of the message the error log got for a sign-on that ended with
// rc (the refused password, the unknown node), for the front end to show as
// well; null for any other code. The caller frees it with nlFreeW.
qsChar* scSignOnFailureMessage(Sess* sess, int rc);
// sessOpen plus the session's sign-on sequence.
int OpenSess(Sess* sess);
// The sign-on sequence: identify, credentials, SignOn, authentication,
// password update. The first failure is returned.
int scSignOnSequence(Sess* sess);
int scIdentify(Sess* sess);
int scGetSignOnCredentials(Sess* sess);
int scSignOnTheSession(Sess* sess);
// The get-password callback until a stored-password object replaces it.
int scPromptPassword(Sess* sess);
// 1 when a signed-on session answers a Ping.
int scIsSessionAlive(Sess* sess);
int scCloseSession(Sess* sess);
// Open registration of a new node (prompted for password and contact).
int scOpenRegistration(Sess* sess);
// The connection details window (request code 8): levels, last access,
// authorities, delete rights and the TLS cipher, "NOT CONNECTED" when the
// session is not signed on.
int scShowConnectionInfo(Sess* sess);
// Logs on as another node or user id (asked with code 11); the old
// identity is put back when the sign-on fails. 58 without user-id sign-on
// at the server, 407 for an empty node name.
int scNewLogon(Sess* sess);
// A server session for local backup sets on the same option block (the
// in-process channel, mode 2), with this session's identity; null when it
// cannot be made.
Sess* scNewObjectSetSession(Sess* sess);
