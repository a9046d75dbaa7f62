// src/session/verbs: the verbs to the storage server.
//
// The builders of the verbs the client sends to the server's inventory
// (transactions, backup, archive, file spaces, object sets, access rules,
// no-query restore, options and policy queries, events) and the readers
// of the server's replies, with the attribute block stored objects carry.
//
// Prefixes of the file names:
//   cu             client verbs to the server: a builder per verb, a reader per reply
//   txn            transaction (BeginTxn ... EndTxn with the vote)
//   nqr            no-query restore (the server streams, the client did not list)
//   optqry, psqry  the server option-set query, the policy-set query
//   fs             file space
//   obj_info       the attribute block every stored object carries
//   data_verb      the verbs that carry stored objects back
//
// Files:
//   cu_archive_verbs.h/cpp     Archive verbs: insert an archive copy with its description, update
//                              and delete it by its 64-bit object id
//   cu_auth_rules.h/cpp        Access-rule verbs (which nodes may restore or retrieve a node's
//                              files) and the proxy-node verbs
//   cu_backup_verbs.h/cpp      Backup verbs: insert an object version into the server's backup
//                              inventory, update, rebind
//   cu_data_verbs.h/cpp        Readers of a retrieve's answer: the object a begin verb starts, an
//                              end verb's id and reason, the object's key unframed
//   cu_event_log.h/cpp         Event messages for the server's activity log
//   cu_fs_verbs.h/cpp          File-space verbs: register a file space of the node with the server
//                              (FSAdd), change it (FSUpd, FSUpdEx)
//   cu_insert_services.h/cpp   What the normalised insert verbs need of modules that are not this
//                              library's
//   cu_name_spec.h/cpp         What the inventory verbs (backup, archive, file-space) read of an
//                              object's fileSpec record
//   cu_nqr.h/cpp               No-query restore requests
//   cu_object.h/cpp            Object retrieve, delete and registration verbs
//   cu_object_set_verbs.h/cpp  Object-set verbs: the description query of a node's object sets
//   cu_optqry.h/cpp            The server option set query
//   cu_policy_names.h/cpp      The names the normalised insert verbs send (cu_insert_services.h)
//   cu_psqry.h/cpp             The policy-set query
//   cu_query_resp.h/cpp        Readers of the server's inventory replies
//   cu_remote_op.h/cpp         Following long operations that run on the server side
//   cu_txn.h/cpp               Transaction verbs: the client opens a server transaction with
//                              BeginTxn
//   data_verb_format.h         The verbs that carry stored objects back from the server
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
