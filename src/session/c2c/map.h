// src/session/c2c: client-to-client sessions.
//
// Sessions of this client with remote client agents (through the client
// acceptor of their machine), the client-to-client verbs, and the
// operations and reply collection built on them.
//
// Prefixes of the file names:
//   c2c   the client-to-client session object and the verbs' codec and layout
//   iccu  client-to-client verbs: builders and parsers of one verb family each
//   ic    client-to-client operations and the collection of the agents' replies
//
// Files:
//   c2c_session.h/cpp         C2C: the client-to-client sessions of this client with remote client
//                             agents
//   c2c_verb_codec.h/cpp      The building blocks of the client-to-client builders and parsers
//                             (layouts in c2c_verb_format.h)
//   c2c_verb_format.h         Layout of the client-to-client verbs
//   c2c_verb_port.h           What the client-to-client reply collection and operations use of the
//                             client-to-client session object (C2C)
//   ic_operations.h/cpp       The operations a client-to-client session carries out on the remote
//                             client agent
//   ic_reply_collect.h/cpp    Collecting the answers of one or more remote agents to a
//                             client-to-client request
//   ic_reply_records.h/cpp    The records the client-to-client replies are parsed into, and the
//                             entries of their lists
//   iccu_action_verbs.h/cpp   The perform-action verb of the client-to-client protocol and the
//                             parsers of its replies
//   iccu_backup_verbs.h/cpp   The remote backup verbs of the client-to-client protocol (layouts in
//                             c2c_verb_format.h)
//   iccu_lists.h/cpp          Parsers of the lists that client-to-client replies carry in byte
//                             fields (forms in c2c_verb_format.h)
//   iccu_query_verbs.h/cpp    The application and configuration query verbs of the client-to-client
//                             protocol
//   iccu_session_verbs.h/cpp  The client-to-client verbs of connecting, identifying
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
