// src/session/core: the session record.
//
// The session record (Sess) and its state machine, its typed attributes,
// the session table, sending and receiving whole verbs with the CRC verb,
// the function maps both sides exchange, and the service tables through
// which the layers below reach the session.
//
// Prefixes of the file names:
//   sess, session  the session record and its own operations (sessInit, sessOpen, ...)
//   verb_exchange  sending, receiving and flushing whole verbs on a session
//   func_map       the 128-bit function maps of client, server and agent
//   pipe_name      the address of a session over the named-pipe method
//
// Files:
//   func_map.h/cpp             Function maps: the 128-bit maps in which client and server
//   pipe_name.cpp              The address of a session over the named-pipe method
//   sess.h                     Sess: the session record of one conversation with a server
//   sess_comm_services.h/cpp   The session operations the communications layer below needs
//   sess_event_services.h/cpp  The session's side of the event collector
//                              (common/util/event_collector.h)
//   sess_msgs.h                Numbers of the repository messages the session layer issues
//   sess_release_hook.h/cpp    The hook through which the layers above drop what they keep
//                              per session
//   session.cpp                The session record
//   session_attr.cpp           The typed attribute accessors of the session record
//   session_internal.h         Shared between the session's own files (and its tests)
//   session_services.h         What the session record calls of neighbouring services that this
//                              build does not have yet
//   session_state.cpp          The session's state machine
//   verb_exchange.h/cpp        The session's verb exchange
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
