// src/backup/txn: what goes to the server.
//
// The transaction lists and their items, what the consumer sends of each
// object (insert, data, subfile delta), groups, operations of one item
// (image, NAS, groupware, process watch), aborts and post-processing.
//
// Prefixes of the file names:
//   txn    transaction lists, items, sending and their end
//   send   one object's insert and data
//   group  server-side groups
//
// Files:
//   abort_state.h/cpp       What happens to an item after its transaction went wrong
//   group_leader.h/cpp      Server-side groups: leaders and their members
//   group_txn.h/cpp         Group transactions of the consumer
//   process_watch.h/cpp     The watch of a server-side process (request type 26)
//   send_data.h/cpp         One object of a transaction list as it goes to the server
//   send_data_format.h/cpp  The bytes of an object's data inside a transaction
//   send_subfile.h/cpp      The subfile branch of an object's insert
//   subfile_adapter.cpp     The backup's side of the shared subfile object
//   talv_driver.h/cpp       The groupware-server data driver
//   txn_consumer.h/cpp      The consumer's side of a transaction list
//   txn_item.h/cpp          TBTxn: one object of a transaction list
//   txn_list.h/cpp          txnList: a producer's transaction list
//   txn_list_inserts.h/cpp  The inserts of a transaction list beside tlInsert
//   txn_operation.h/cpp     Operations that travel as a transaction list of one item
//   txn_post_process.h/cpp  The end of each sent txnSpec and of its request
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
