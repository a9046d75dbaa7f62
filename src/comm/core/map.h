// src/comm/core: the communication object.
//
// CommObj, one connection endpoint whatever the transport: its generic
// operations and method table, the settings copied into it, its buffer
// pool, and the acceptor loop of inbound connections.
//
// Prefixes of the file names:
//   comm         the communication object (commOpen, commRead, ...) and its settings
//   acceptor     the server loop over a method's inbound operations
//   buffer_pool  the free-buffer queue of pooled connections
//
// Files:
//   acceptor.h/cpp       The acceptor: a server loop over a communication method's inbound
//                        operations
//   buffer_pool.h/cpp    The buffer pool of a communication object
//   comm_obj.h/cpp       CommObj: one connection endpoint, whatever the transport
//   comm_settings.h/cpp  Communication settings: what setCommInfo copies into a communication
//                        object's private area
//   comm_stubs.h         The communication methods this build does not have yet (stubs.cpp)
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
