// One connection's conversation with a client, from Identify to SignOff,
// over a server-side session that is opened and holds no verb. Returns 0
// after a SignOff, or the code that ended the conversation (the client
// gone, a refused verb, a failed sign-on, the drop-after fault).
#pragma once

class DccVirtualServerSession;

namespace qelserver {

class StorageServer;

int runConversation(StorageServer& server, DccVirtualServerSession* s);

}  // namespace qelserver
