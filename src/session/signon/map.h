// src/session/signon: signing on.
//
// Connecting, identifying, signing on, proving the password and keeping
// it current; re-opening a dropped session and the proxy node; the login
// callback through which every prompt goes to the user interface.
//
// Prefixes of the file names:
//   sc    sign-on and session checks: the driver, authentication, re-opening
//   cu    client verbs to the server; here the sign-on and session-level verbs
//   sess  session services; here the registered login callback
//
// Files:
//   cu_signon.h/cpp   Sign-on and session-level verbs
//   sc_auth.h/cpp     Authentication and passwords
//   sc_check.h/cpp    Making a session usable before an operation
//   sc_signon.h/cpp   Signing on: connect, identify, present the node (and, where allowed, an
//                     administrative user id)
//   sess_login.h/cpp  The login callback
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
