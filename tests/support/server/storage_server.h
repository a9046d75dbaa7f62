// The storage-server stand-in: a TCP listener (loopback unless told
// otherwise) whose every connection is a server-side session of the
// embedded virtual server's kind, driven through its verb codec, with the
// state of one directory (server_inventory.h, server_config.h).
//
// What a connection may do so far: Identify, SignOn (with the enhanced
// sign-on where the client sends one), the challenge exchange under DES or
// AES with the node's keys from the inventory; then Ping, Confirm,
// transactions of file-space changes and backup inserts with their data
// and deletes, and file-space queries, until SignOff
// (server_conversation.h). An unknown node gets SignOnResp result 3; a
// password that does not prove gets no echo of the client's challenge (the
// client gives up with its exchange failure). A verb out of order, or one
// the codec refuses, ends the connection.
//
// The process must have the foundation started (threads, allocator, trace)
// before start(). start and stop from one thread; the server runs its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/file_system.h"
#include "server_config.h"
#include "server_inventory.h"

class DccVirtualServerSession;

namespace qelserver {

struct ServerOptions {
  std::string dir;                   // the state directory (must exist)
  std::string address = "127.0.0.1";  // an IPv4 or IPv6 literal
  uint16_t port = 0;                 // 0: a free one that clients can name (1024 to 32767)
  // Also serves this named pipe ("\\.\pipe\NAME" or "NAME", the host
  // layer's Unix-domain socket of the name) beside the port; empty: none.
  std::string pipeName;
  // Keeps the log of committed changes (committedChanges); a long-running
  // program turns it off, since the log grows with every commit.
  bool logChanges = true;
  // Where the server's log lines go (a line, without its end); null: none.
  // Called from the server's threads, also when memory has run out.
  void (*log)(const char* line) = nullptr;
  // Another server's conversation over the same accept and socket method
  // (each connection's session with its own pool of 32 KiB verbs): called
  // on the connection's thread with conversationArg, instead of the
  // stand-in's own. Null: the stand-in's.
  int (*conversation)(DccVirtualServerSession* s, void* arg) = nullptr;
  void* conversationArg = nullptr;
};

// One change a committed transaction made to the inventory: the verb
// family that asked for it ("FSAdd", "FSUpd", "FSDel", "BackIns",
// "ArchIns", "BackUpd", "BackRebind", "BackDel", "ObjectDel",
// "ObjectSignal", "AuthDef", "AuthDel", "OpenReg", "VerUpd",
// "CancelRestore"), the name of the file space it
// touched (empty when it names none), the object's names and type (an
// object deleted by its id has the names it was stored under).
struct CommittedChange {
  std::string verb;
  std::u16string fs, hl, ll;
  uint8_t objType = 0;
};
// What one connection committed, in the order its transactions went in.
struct ConnectionChanges {
  uint64_t connection = 0;
  std::vector<CommittedChange> changes;
};
// "VERB fs hl ll" in UTF-8 (empty names left out), for test messages.
std::string describe(const CommittedChange& change);

// The ports a server given port 0 chooses from: clients name ports 1 to
// 32767, and the kernel's own choices lie above.
constexpr uint16_t kFirstChosenPort = 1024, kLastChosenPort = 32767;
// The lock file in the state directory: one server serves a directory.
constexpr char kLockFileName[] = "qelserver.lock";

// What the server decided, for tests and the log line at exit.
struct ServerCounts {
  int connections = 0;
  int signOns = 0;          // proved
  int extendedSignOns = 0;  // of them, proved with the extended verbs
  int scheduledSignOns = 0; // of them, of a scheduled node's session (type 5)
  int unknownNodes = 0;
  int refusedPasswords = 0; // exchanges that did not prove
  int refusedVerbs = 0;     // out of order or malformed
  int dropped = 0;          // ended by the drop-after, drop-at-object or drop-mid-query fault
  int signOffs = 0;
  int enhancedSignOffs = 0; // of them, SignOffEnhanced
  int commits = 0;          // transactions committed
  int aborts = 0;           // ended with an abort vote (the client's or the server's)
  int expiredPasswords = 0; // sign-ons told the password is expired
  int events = 0;           // EventLog verbs logged
  int fileSpaceQueries = 0; // FSQry and FSQryEnhanced verbs answered
  int refusedEvents = 0;    // EventLog verbs longer than the activity log takes
  int refusedConnections = 0;  // closed unserved: over maxsessions, no thread, no memory
  int signOnTimeouts = 0;   // closed for not signing on in time
  int shedConnections = 0;  // closed unserved while descriptors ran out
  int streamMarkers = 0;    // StreamMarker verbs taken inside inserts
  int confirms = 0;         // Confirm verbs answered
  int retrieves = 0;        // ObjRtrv and ObjRtrvEnhanced verbs taken
  int retrievedIds = 0;     // the object ids they carried
  int nqrRequests = 0;      // NoQueryRestore(Enh) verbs taken with restart 0,
  int nqrRestarts = 0;      // with restart 1,
  int nqrEndSignals = 0;    // and with restart 2 (the end signal)
  int objectQueries = 0;    // BackQry, BackQryEnhanced3 and ArchQry verbs taken
};

class StorageServer {
 public:
  StorageServer();
  ~StorageServer();
  StorageServer(const StorageServer&) = delete;
  StorageServer& operator=(const StorageServer&) = delete;

  // Locks the directory, reads the configuration, opens the inventory,
  // registers the configuration's new nodes, binds and listens (with the
  // system's longest queue), and starts accepting. 0, or -1 with message()
  // saying why (another server holds the directory, the port it cannot
  // listen on, ...).
  //
  // A connection beyond maxsessions (or beyond what the descriptor limit
  // leaves room for: two a session), or one no thread can be started for,
  // is closed and the server goes on; one that has not signed on within
  // signontimeout is closed; while descriptors run out, queued connections
  // are accepted and closed at once (with a descriptor kept in reserve for
  // that), or accepting pauses a moment. A connection that finds no memory
  // to be served with (its thread's set-up, or its session while it runs)
  // is closed at once with a line in the log (ServerOptions::log), and the
  // server goes on serving the others and the connections that come once
  // memory is back.
  int start(const ServerOptions& options);
  // Stops accepting, ends every connection, waits for their threads and
  // closes the inventory. Safe to call twice.
  void stop();

  uint16_t port() const { return port_; }
  const std::string& message() const { return message_; }
  ServerCounts counts();
  Inventory& inventory() { return inventory_; }
  const Config& config() const { return config_; }

  // For the connection threads.
  void count(int ServerCounts::*field);
  // The connection has signed on: the sign-on time limit is off for it.
  void signedOn(uint64_t connection);
  // The changes of a transaction the connection committed (nothing when
  // the log is off).
  void logCommitted(uint64_t connection, std::vector<CommittedChange> changes);
  bool logsChanges() const { return logChanges_; }
  // The log: the connections that committed changes, in the order they
  // first did, each with its changes; clearCommittedChanges empties it
  // (a test's next run then reads only its own).
  std::vector<ConnectionChanges> committedChanges();
  void clearCommittedChanges();
  // True when the mid-query drop fault ends this query's connection now,
  // with `sent` answers gone out (and counts it).
  bool dropMidQueryByFault(int sent);
  // True when the drop-after-commits fault ends this connection now, its
  // `commits`th transaction with changes committed (once a server).
  bool dropAfterCommitsByFault(int commits);
  // True when the drop-after-objects fault ends this stream's connection
  // now, with `streamed` objects gone out whole on it (and counts it).
  bool dropAfterObjectsByFault(int streamed);
  // True when the abort fault takes this transaction (and counts it).
  bool abortByFault();
  // The reason of the first abort-object fault that names one of the
  // names and has aborts left (one used up), or 0.
  uint8_t abortForObjects(const std::vector<std::u16string>& names);
  // The damage-stored faults that name one of the names: the offsets of
  // the byte to damage in its data (-1: the middle one).
  std::vector<int64_t> damagesFor(const std::vector<std::u16string>& names) const;
  // True when a drop-at-object fault names one of the names and has drops
  // left (one used up).
  bool dropForObject(const std::vector<std::u16string>& names);
  // What the query faults make of a backup or archive query of the names
  // (one use taken): -1 when a drop-at-query fault ends the connection
  // (and counts it), the reason of an abort-query fault, or 0.
  int queryFaultFor(const std::vector<std::u16string>& names);
  // The shares of a no-query restore split over sessions, known by the
  // node and the time stamp its RestoreObjectInfo told: open makes the
  // first share taken; take gives the next one (false when all of the
  // `shares` are taken or none is open).
  void openRestoreShares(const std::string& node, const uint8_t timeStamp[7]);
  bool takeRestoreShare(const std::string& node, const uint8_t timeStamp[7], uint32_t shares,
                        uint32_t* share);

 private:
  void acceptLoop();
  // Starts the accepted connection's thread, or closes it.
  void startConnection(int fd);
  // Closes the connections whose sign-on time is over: the poll timeout
  // (milliseconds) until the next look, -1 when none waits for sign-on.
  int closeLateSignOns();
  void serve(int fd, uint64_t id);
  int listenOnPipe(const std::string& name);
  int bindChosenPort(int family, const std::string& address);
  int lockDir(const std::string& dir);

  struct Live {
    int fd = -1;
    uint64_t since = 0;  // steady microseconds when it came
    bool signedOn = false;
    bool cut = false;    // shut for its sign-on time
  };

  Config config_;
  Inventory inventory_;
  std::string message_;
  int (*conversation_)(DccVirtualServerSession* s, void* arg) = nullptr;
  void* conversationArg_ = nullptr;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  int pipeFd_ = -1;         // the named pipe's listening socket
  std::string pipeSocket_;  // its path, removed by stop
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex m_;
  std::map<uint64_t, Live> live_;  // connections with a thread, by number
  int reserveFd_ = -1;             // given up to shed a connection when descriptors run out
  int noThreadFaults_ = 0;
  std::atomic<int> noMemoryFaults_{0};
  void (*log_)(const char* line) = nullptr;
  // A log line (printf-formatted into a buffer of its own: nothing is
  // allocated).
  void logLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int sessionCap_ = 0;  // maxsessions, or less where the descriptor limit says so
  std::unique_ptr<host::File> lock_;
  // Connection threads by number; a finished one leaves its number in
  // finished_ and is joined at the next accept (or by stop).
  std::map<uint64_t, std::thread> threads_;
  std::vector<uint64_t> finished_;
  uint64_t nextThread_ = 0;
  ServerCounts counts_;
  int faultAborts_ = 0;
  std::vector<int> objectAborts_;  // per abort-object fault, the aborts it gave
  std::vector<int> objectDrops_;   // per drop-at-object fault, the drops it gave
  std::vector<int> queryAborts_;   // per abort-query fault, the answers it gave
  std::vector<int> queryDrops_;    // per drop-at-query fault, the drops it gave
  int faultQueryDrops_ = 0;
  bool commitDropDone_ = false;  // the drop-after-commits fault has dropped
  int faultObjectDrops_ = 0;
  std::map<std::string, uint32_t> restoreShares_;  // node and time stamp: shares taken
  bool logChanges_ = true;
  std::vector<ConnectionChanges> changeLog_;
};

}  // namespace qelserver
