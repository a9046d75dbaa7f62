// The stand-in's configuration: the text file "qelserver.conf" in its
// directory. One statement a line, words separated by blanks, "#" starts a
// comment:
//
//   node NAME PASSWORD [des|aes]   a node and its authentication kind (aes)
//   authentication des|aes         the exchange the server offers (aes)
//   openregistration yes|no        unknown nodes may register themselves
//                                  (no): the sign-on of an unknown node
//                                  says so, and a registration session
//                                  registers the node with the password
//                                  and contact it sends
//   usersignon yes|no              user ids may sign on beside nodes, and
//                                  clients prove themselves with the
//                                  extended exchange (yes)
//   option ID [forced] TEXT        an entry of the node's server option set:
//                                  the client's option id, whether the
//                                  server enforces it, the value (the rest
//                                  of the line)
//   proxy AGENT TARGET             the node AGENT may act for the node TARGET
//   fault drop-after N             end each connection after N verbs in
//   fault abort-txn REASON [COUNT] the server votes abort with REASON (1 to
//                                  255) on the first COUNT transactions
//                                  with changes the client commits (every
//                                  one without COUNT)
//   fault abort-object NAME REASON [COUNT]
//                                  the server votes abort with REASON on
//                                  the first COUNT transactions (every one
//                                  without COUNT) the client commits that
//                                  insert, update, rebind or expire an
//                                  object whose low-level name, or
//                                  high-level and low-level name, is NAME
//                                  (as the client sends it)
//   fault abort-delete ID REASON   the server votes abort with REASON on
//                                  every transaction that deletes the
//                                  stored object ID (ObjectDel, ArchDel)
//   fault drop-at-object NAME [COUNT]
//                                  end the connection, the first COUNT
//                                  times (once without COUNT), when an
//                                  insert of the object named NAME (as
//                                  for abort-object) comes, before its
//                                  data and before the transaction's vote
//   fault delay CODE MS            the answer to each verb of the code
//                                  (decimal or 0x hex) waits MS
//                                  milliseconds of the server's clock
//   fault no-thread N              the first N connections get no thread
//                                  (as when memory or the thread limit
//                                  runs out): each is closed unserved
//   fault no-memory N              the first N connections find no memory
//                                  to be served with (their set-up fails
//                                  as an allocation does when the address
//                                  space is used up): each is closed
//                                  unserved, with a line in the log
//   maxsessions N                  connections served at once (512, or
//                                  fewer where the descriptor limit leaves
//                                  room for fewer); one beyond is closed as
//                                  it comes
//   commtimeout SECONDS            the communication time-out the server
//                                  announces at an extended sign-on (60000)
//   signontimeout SECONDS          a connection that has not signed on
//                                  this long after it came is closed (60)
//   storageagent ADDRESS PORT NAME [SERVERDIR]
//                                  the server is a storage agent named
//                                  NAME: it answers QueryConfig with the
//                                  server at ADDRESS and PORT (a server
//                                  without this line refuses QueryConfig);
//                                  a numeric insert into a file space it
//                                  does not know stores into one of that
//                                  id (the server registered it), named as
//                                  the inventory of the server's directory
//                                  SERVERDIR names it (else "fsID N")
//   fault refuse-signon            every sign-on is answered with result 2
//                                  (refused) and the connection ends
//   fault long-identify            IdentifyResp carries a server name of
//                                  120 characters (the verb is longer than
//                                  141 bytes)
//   fault stray-signon             after each proved sign-on the server
//                                  sends a SignOnResp and an AuthResultEx
//                                  nobody asked for
//   fault proxy-oprc N             ProxyNodeBegin is answered with opRc N
//   fault drop-after-commits N     the connection ends right after the
//                                  EndTxn of its Nth committed transaction
//                                  (once a server)
//   fault bad-option-record        the option set ends with a record whose
//                                  length runs past the data
//   setpassword NODE PASSWORD      the node's password becomes PASSWORD at
//                                  the start, whatever the inventory held
//                                  (as an administrator sets it): a client
//                                  that stored the old one is refused
//   fault expire-password NODE     the node's password is expired while it
//                                  is still the one this file gives it: the
//                                  next sign-on is told so and the client
//                                  changes it
//   fault drop-after-objects N [COUNT]
//                                  end a connection once N objects of a
//                                  retrieve or no-query restore have gone
//                                  out whole on it (the next one's header
//                                  is sent, then the connection ends), the
//                                  first COUNT times (every time without
//                                  COUNT)
//   fault drop-mid-query N [COUNT] end a connection once N answers of a
//                                  backup query have gone out (before the
//                                  next one), on the first COUNT queries
//                                  that reach N answers (every one without
//                                  COUNT)
//   fault abort-query NAME REASON [COUNT]
//                                  a backup or archive query of the object
//                                  named NAME (as for abort-object) is
//                                  answered with the server's EndTxn with
//                                  REASON and no answers, the first COUNT
//                                  times (every time without COUNT)
//   fault drop-at-query NAME [COUNT]
//                                  end the connection when such a query
//                                  comes, before any answer, the first
//                                  COUNT times (once without COUNT)
//   fault data-verb-bytes N        data verbs carry at most N bytes (1 to
//                                  32,764; the most is the default)
//   fault mount-before N           a MediaMount before the Nth streamed
//                                  object of each stream; the client's
//                                  MediaMountResp 1 or 4 goes on, 3 skips
//                                  the object, 2 ends the stream
//   fault end-object REASON [N]    the Nth streamed object (1) of each
//                                  stream ends with EndObjData REASON
//   fault damage-stored NAME [OFFSET]
//                                  the data of each object named NAME (as
//                                  for abort-object) that a transaction
//                                  commits is damaged where it is stored,
//                                  as a faulty disk gives it back: the
//                                  byte at OFFSET of its data (its middle
//                                  byte without OFFSET, its last byte when
//                                  it has no more) is inverted in the pack
//   fault disk-full BYTES          the disk of the content store is full
//                                  once it took BYTES bytes of object data
//                                  (in all, since the server started): an
//                                  insert whose data goes beyond aborts its
//                                  transaction with reason 11 (no space)
//   fault object-bytes NAME OFFSET HEX
//                                  the data of the object named NAME (its
//                                  low-level name, its whole name, or the
//                                  last levels of that from a delimiter
//                                  on: "/f1", "/docs/f1") goes out to a
//                                  retrieve or no-query restore with the
//                                  bytes from OFFSET replaced by the HEX
//                                  digits' bytes (those past its end are
//                                  not sent), as a store that damaged it
//                                  would send it; what is stored stays
//   fault object-short NAME LENGTH the object's data reads as if its pack
//                                  ended LENGTH bytes into it: the stream
//                                  sends those bytes, then ends the object
//                                  with reason 131, as the store's read of
//                                  a short extent does
//   fault object-missing NAME      the object's extent is not there: the
//                                  stream ends it with reason 131 before
//                                  any data, as for a pack that is gone
//   fault object-attributes NAME LENGTH
//                                  the queries answer the object, and a
//                                  no-query restore streams its header,
//                                  with its attribute block cut to LENGTH
//                                  bytes (0: an empty block)
//   archdelete yes|no              nodes may delete archive copies (yes)
//   refuseknownfsadd yes|no        a registration of a file space the node
//                                  holds is refused with reason 19, as a
//                                  server refuses it (no: it keeps its id)
//   backdelete yes|no              nodes may delete backup versions (no)
//   subfilebackup yes|no           the extended sign-on's answer leaves
//                                  subfile backup to the client (no: the
//                                  server refuses it)
//   txngrouplimit N                the most objects of one transaction or
//                                  signal (40), told at sign-on
//   restoresessions N              with function 23 (multi-session
//                                  restores) offered, a no-query restore is
//                                  offered N sessions (1): at its start
//                                  a RestoreObjectInfo names the session
//                                  it comes on and a second one tells
//                                  N - 1 more, and each request carrying
//                                  its time stamp (sent by clients of a
//                                  server with function 21) takes the next
//                                  share
//   restoreinfo two|one            how a split restore is announced: a
//                                  RestoreObjectInfo naming the session it
//                                  comes on, then one telling the further
//                                  sessions (two), or only the second (one)
//   restart-from-start yes|no      a restarted no-query restore streams
//                                  again from its first object, not from
//                                  the one in flight (no)
//   remoteop TOKEN STATUS BYTES [DELAY [REASON [PERCENT]]]
//                                  one answer to RemoteOpProgress for the
//                                  server-side operation whose process
//                                  token is the text TOKEN: its status
//                                  byte, the bytes moved so far, the
//                                  seconds the client waits before the next
//                                  poll (0), the abort reason and the
//                                  percent complete (0); the lines of a
//                                  token answer its polls in order and the
//                                  last one repeats. A poll of a token no
//                                  line names is refused
//   events all|N...                the events the server wants in its
//                                  activity log (none): every one, or the
//                                  numbers given (14000 to 14999); it says
//                                  so in the enhanced sign-on's answer
//   function N yes|no              sets or clears bit N of the function map
//                                  the server offers (0 to 127); bit 16,
//                                  a database server, is set unless cleared
//                                  here (without it a client that sees
//                                  bit 21 takes the server for a storage
//                                  agent and does not sign on), and so
//                                  are bits 28 and 40, the long names
//                                  (a name of 504 bytes) and long paths
//                                  (8,184 bytes) of a current server
//   domain NAME                    the policy domain of every node (STANDARD)
//   policyset NAME                 its active policy set (STANDARD)
//   class NAME [default] [versions N] [deleted-versions N]
//         [retain-extra DAYS] [retain-only DAYS] [archive DAYS [event-based]]
//         [frequency DAYS] [mode modified|absolute]
//         [serialization static|shrstatic|shrdynamic|dynamic]
//         [destination POOL] [lanfree]
//                                  a management class with one backup copy
//                                  group "STANDARD": the days between two
//                                  backups of an object by an incremental
//                                  (0), whether an incremental sends only
//                                  changed objects or every one (modified),
//                                  how an object that changes while it is
//                                  read is treated (static), the storage
//                                  pool it goes to (BACKUPPOOL); the
//                                  versions kept while
//                                  the file exists (2) and once it is
//                                  deleted (1), the days extra and only
//                                  versions are kept (30, 60); with archive
//                                  also an archive copy group "STANDARD"
//                                  that keeps each archive copy DAYS days
//                                  (1 to 9999; without it the class takes
//                                  no archive copies; event-based: the
//                                  days begin with a copy's retention
//                                  event; lanfree: the backup copy
//                                  group's data go LAN-free, to a storage
//                                  agent, item 4120 of the policy set).
//                                  Classes are
//                                  numbered 1, 2, ... in their order, their
//                                  copy groups the same; the first is the
//                                  default unless one says default. Without
//                                  a class line: one class STANDARD.
//
// Nodes of the file are registered in the inventory when it does not know
// them yet; what the inventory holds afterwards wins (a password changed
// over the wire is not undone by a restart). A missing file is an empty
// configuration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelserver {

constexpr char kConfigFileName[] = "qelserver.conf";

// The most bytes of object data one Data verb carries (its 32 KB limit less
// the header).
constexpr uint32_t kDataVerbBytesMax = 32764;

// The events a server can want, one bit each of a 125-byte vector.
constexpr unsigned kFirstEvent = 14000, kLastEvent = 14999;
constexpr size_t kEventVectorBytes = 125;

// Authentication kinds, numbered as the client's cipher kinds.
enum : uint8_t { kAuthDes = 1, kAuthAes = 2 };

struct ConfigNode {
  std::string name;  // upper case, as nodes sign on
  std::string password;
  uint8_t auth = kAuthAes;
};

struct ConfigClass {
  std::string name;  // upper case
  uint32_t number = 0;
  uint16_t versionsExist = 2, versionsDeleted = 1, retainExtra = 30, retainOnly = 60;
  uint16_t frequency = 0;    // backup copy group: days between incremental backups
  uint8_t mode = 1;          // 1 modified, 2 absolute
  uint8_t serialization = 1; // 1 static, 2 shared static, 3 shared dynamic, 4 dynamic
  std::string destination = "BACKUPPOOL";
  uint16_t archiveDays = 0;  // 0: no archive copy group
  bool eventBased = false;   // the archive days begin with a retention event
  bool lanFree = false;      // the backup copy group's data go to a storage agent
};

// The name of the backup copy group of every class, and of the archive
// copy group of those that have one.
constexpr char kCopyGroupName[] = "STANDARD";

// A scripted abort of the transactions holding a named object (or, without
// a reason, the end of the connections that insert it).
struct ConfigObjectAbort {
  std::string name;
  uint8_t reason = 0;
  int count = -1;  // transactions it aborts; -1: every one
};

// A scripted damage of a stored object's data.
struct ConfigObjectDamage {
  std::string name;
  int64_t offset = -1;  // the byte of its data; -1: the middle one
};

// A fault of one object's stored data or attributes, by its name.
struct ConfigObjectFault {
  enum Kind { kBytes, kShort, kMissing, kAttributes } kind = kBytes;
  std::string name;
  uint64_t offset = 0;  // object-bytes: where the bytes go
  std::string bytes;    // object-bytes: what goes there
  uint64_t length = 0;  // object-short: the bytes that read; object-attributes: the block's
};

struct ConfigOption {
  uint16_t id = 0;
  bool forced = false;
  std::string text;
};

// One scripted answer of a remote operation's progress poll.
struct ConfigRemoteOpReply {
  std::string token;
  uint8_t status = 0;
  uint64_t bytes = 0;
  uint16_t delay = 0;
  uint8_t reason = 0;
  uint8_t percent = 0;
};

struct Config {
  std::vector<ConfigNode> nodes;
  std::vector<ConfigRemoteOpReply> remoteOps;  // in the file's order
  uint8_t authentication = kAuthAes;
  bool openRegistration = false;
  bool useridSignOn = true;
  int dropAfterVerbs = 0;  // 0: never
  uint8_t abortReason = 0;  // 0: no abort fault
  int abortCount = -1;      // transactions it aborts; -1: every one
  std::vector<ConfigObjectAbort> objectAborts;
  std::vector<ConfigObjectAbort> objectDrops;  // drop-at-object (no reason)
  std::vector<ConfigObjectAbort> queryAborts;  // abort-query
  std::vector<ConfigObjectAbort> queryDrops;   // drop-at-query (no reason)
  std::vector<ConfigObjectDamage> damages;     // damage-stored
  int64_t diskFullAfter = -1;                  // bytes the content store takes; -1: no limit
  std::vector<std::pair<uint64_t, uint8_t>> deleteAborts;  // object id, reason
  uint32_t commTimeoutSeconds = 60000;
  std::vector<std::pair<uint32_t, uint32_t>> delays;  // verb code, milliseconds
  std::vector<std::string> expirePasswords;          // node names
  std::vector<std::pair<std::string, std::string>> setPasswords;  // node, password
  std::vector<ConfigOption> options;                 // the server option set
  std::vector<std::pair<std::string, std::string>> proxies;  // agent, target
  bool badOptionRecord = false;
  std::string agentServerAddress;  // storageagent: the server QueryConfig names; empty: no agent
  uint16_t agentServerPort = 0;
  std::string agentName;
  std::string agentServerDir;  // where the server's inventory lies (empty: not known)
  bool refuseSignOn = false, longIdentify = false, straySignOn = false;
  uint16_t proxyOpRc = 0;
  int dropAfterCommits = 0;  // 0: never
  int noThreadConnections = 0;
  int noMemoryConnections = 0;
  int maxSessions = 512;
  int signOnTimeoutSeconds = 60;
  std::string eventVector;  // 125 bytes, bit n - 14000 for event n; empty: none wanted
  std::vector<std::pair<int, bool>> functions;  // bits set (true) or cleared, in order
  std::string domain = "STANDARD", policySet = "STANDARD";
  int dropAfterObjects = 0;          // 0: never
  int dropAfterObjectsCount = -1;    // drops it makes; -1: every one
  int dropMidQuery = 0;              // answers of a backup query before the drop; 0: never
  int dropMidQueryCount = -1;        // drops it makes; -1: every one
  uint32_t dataVerbBytes = kDataVerbBytesMax;
  int mountBefore = 0;               // 0: no mount request
  uint8_t endObjectReason = 0;       // 0: no object ended with a reason
  int endObjectAt = 1;
  std::vector<ConfigObjectFault> objectFaults;  // object-bytes, -short, -missing, -attributes
  // The fault of the kind the names of an object call for (a fault's name
  // as object-bytes says), or null.
  const ConfigObjectFault* faultOf(ConfigObjectFault::Kind kind, const std::u16string& hl,
                                   const std::u16string& ll) const;
  bool archDelete = true, backDelete = false, restartFromStart = false;
  bool refuseKnownFsAdd = false;
  bool subfileBackup = false;  // subfile backup left to the client
  bool oneRestoreInfo = false;  // a split restore is announced by one RestoreObjectInfo
  uint16_t txnGroupLimit = 40, restoreSessions = 1;
  std::vector<ConfigClass> classes;  // at least one after parseConfig
  uint32_t defaultClass = 1;         // its number

  // The class of the number (the default class for an unknown one), of
  // the name (exactly, upper case; "DEFAULT" is the default class), or null.
  const ConfigClass& classByNumber(uint32_t number) const;
  const ConfigClass* classByName(const std::string& name) const;
};

// Parses the text: 0, or the number of the first line it cannot read
// (the message says what is wrong there).
int parseConfig(const std::string& text, Config* out, std::string* message);

// Reads dir/qelserver.conf: 0, or the line parseConfig refused; -1 when the
// file exists but cannot be read.
int loadConfig(const std::string& dir, Config* out, std::string* message);

}  // namespace qelserver
