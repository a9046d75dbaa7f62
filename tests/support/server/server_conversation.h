// One connection's conversation with a client, from Identify to SignOff,
// over a server-side session that is opened and holds no verb: sign-on,
// then Ping, Confirm, transactions (file-space changes, backup inserts with
// their data, deletes) and file-space queries. Outside a transaction a
// transaction's verb, or a second BeginTxn, ends the connection unanswered;
// inside one a verb it cannot take (data before its insert, a file space
// not registered) dooms it and the EndTxn answers abort with the reason. Returns 0
// after a SignOff, or the code that ended the conversation (the client
// gone, a refused verb, a failed sign-on, the drop-after fault).
#pragma once

#include <cstdint>

class DccVirtualServerSession;

namespace qelserver {

class StorageServer;

// connection numbers the connection (its temporary content files).
int runConversation(StorageServer& server, DccVirtualServerSession* s, uint64_t connection);

}  // namespace qelserver
