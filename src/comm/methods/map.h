// src/comm/methods: the communication methods.
//
// The transports behind a communication object: TCP/IP with its TLS
// socket, the named pipe, shared memory and the in-process channel to the
// embedded virtual server.
//
// Prefixes of the file names:
//   tcp  the TCP/IP method (1 and 6)
//   tls  the TLS socket of the TCP/IP method (SSLsock)
//   np   the named-pipe method (2)
//   shm  the shared-memory method (3) and its ring
//   qln  the in-process channel to the embedded virtual server (5)
//
// Files:
//   np_method.h/cpp    The named-pipe method (method 2)
//   qln_method.h/cpp   The in-process channel (method 5)
//   shm_channel.h/cpp  One direction of a shared-memory session
//   shm_format.h       The shared-memory channel's mapping
//   shm_method.h/cpp   The shared-memory method (method 3)
//   tcp_method.h/cpp   The TCP/IP communication method
//   tls_sslsock.h/cpp  The TLS socket of the TCP/IP method
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
