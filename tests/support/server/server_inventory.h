// The stand-in's inventory: one SQLite database, "inventory.db" in the
// server's directory. Every statement is prepared with bound parameters;
// nothing a peer sends is ever part of SQL text.
//
// Tables:
//   nodes(name, auth, key_des, key_aes, contact, registered, last_access,
//         sign_ons, expired)
//     The password is never stored: only the keys both ciphers derive from
//     it (what the challenge exchange needs), 8 and 16 bytes.
//   filespaces(id, node, name, type, info, delimiter, code_page, occupancy,
//              capacity, max_path, object_count, back_start, back_complete)
//   group_members(leader, member, type)
//     the groups: a version that leads one (versions.leader 1, the group's
//     type in versions.group_type; its id is the group's id) and each
//     version of its members with the type it joined by. A member may lead
//     a group of its own and belong to several; a member is kept as long
//     as a group holds it and goes with the last leader that did.
//   rules(id, node, repository, agent, owner, fs, hl, ll, code_page)
//     the access rules a node defined: agent (and owner) may restore or
//     retrieve its files of the file space (0 every one) under hl and ll
//   objects(id, filespace, hl, ll, type)
//   versions(id, object, state, inserted, deactivated, mgmt_class,
//            copy_group, owner, attributes, size_estimate, size, content,
//            sealed_key, leader, group_type)
//     state 1 active, 2 inactive; inserted and deactivated in microseconds
//     of the server's wall clock; attributes the object info as the client
//     sent it; content where its data lies in the content store (an
//     extent of a pack, see server_content_store.h; "" without data). A version's id is its object id on the
//     wire and is never given twice. token and base (layout 7): a file
//     stored whole as a subfile base keeps its recognition token; a delta
//     against it keeps the same token and the base's version id in base
//     (0 for every other version). A base is kept while a delta needs
//     it, whatever the copy group's limits; a base deleted by id takes
//     its deltas along, so no delta outlives its base.
//   archives(id, filespace, hl, ll, type, inserted, expires, mgmt_class,
//            copy_group, owner, description, attributes, size_estimate,
//            size, content)
//     one row per archive copy (copies of one name are apart); expires in
//     microseconds of the server's clock, when the archive copy group's
//     days have passed. Its id comes from the versions' sequence, so an
//     object id names one version or one archive copy, never both.
//   events(id, node, received, number, severity, inserts_count, char_set,
//          inserts, text)
//     the node's activity-log entries as EventLog brought them.
//   restores(session_num, node, start_time, fs_id, obj_type, owner, pit,
//            confirms, acl, mount_wait, top_dir, max_txn, min_size, hl, ll,
//            qualifier, options, in_flight)
//     the no-query restores streamed and not yet ended: the request as the
//     client sent it (qualifier and options as their bytes came), when it
//     started (the wire form of a date) and the object in flight when the
//     stream stopped (0: none yet), for RestoreQry, CancelRestore and a
//     restart.
// versions and archives keep in sealed_key the key an insert sent for the
// object's data, deciphered from the session's cipher and sealed under the
// machine secret (kSecretFileName, owner-only, made once); archives keep
// event_based, retention_initiated (an event-based copy's days begin with
// its retention event; until then it does not expire) and held (a held
// copy neither expires nor is deleted).
// Names and descriptions are kept as UTF-8 text of what the client sent.
// Layout 4 adds archives and events to layout 3, layout 5 the keys, the
// retention marks and restores, layout 6 the groups; open() brings an older inventory up to
// it in one SQLite transaction.
//
// A transaction's changes go in with commit(): its data made durable in
// its pack and named by its versions and archive copies, and the copy
// groups' version limits applied (on the transaction's own objects, and on the
// node's objects whose inactive versions are old enough for the days
// limits) inside one SQLite transaction; when anything fails nothing of it
// stays. Commits of several connections that wait at once go in together,
// each under its savepoint, with one sync of the write-ahead log; each is
// answered only once it is durable. open() removes what a crash left
// behind: data of transactions that did not go in and packs nothing names.
//
// The file is created owner-only (it holds the nodes' keys). One Inventory
// serves all connection threads; its calls are serialised, except that the
// backup queries' reads (listVersionsIn, listFileSpaces) go through a
// connection of their own and run while a commit goes in, seeing what was
// committed before it. The packs of a batch are synced before it takes the
// lock of the other calls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server_config.h"
#include "server_transaction.h"

struct sqlite3;
class Crypto;

namespace qelserver {

constexpr char kInventoryFileName[] = "inventory.db";
constexpr char kSecretFileName[] = "machine.key";

struct NodeRecord {
  std::string name;
  uint8_t auth = 0;
  uint8_t keyDes[8] = {};
  uint8_t keyAes[16] = {};
  uint8_t lastAccess[7] = {};  // the wire form of a date; zeros: never
  int64_t signOns = 0;
  bool expired = false;  // the next sign-on must change the password
};

struct FileSpaceRecord {
  uint32_t id = 0;
  std::u16string name, type;
  std::string info;
  uint8_t delimiter = 0;
  uint16_t codePage = 0;
  uint64_t occupancy = 0, capacity = 0;
  uint32_t maxPathLength = 0, objectCount = 0;
  uint8_t backStart[7] = {}, backComplete[7] = {};
  uint8_t incrImage[7] = {};  // the last image backup's date
};

struct VersionRecord {
  uint64_t id = 0;
  uint32_t fsID = 0;
  uint8_t objType = 0;
  std::u16string hl, ll, owner;
  uint8_t state = 0;  // 1 active, 2 inactive
  int64_t inserted = 0, deactivated = 0;
  uint32_t mgmtClass = 0, copyGroup = 0;
  std::string objInfo;
  uint64_t sizeEstimate = 0, size = 0;
  std::string content;
  std::string sealedKey;  // empty: the data has no key
  bool leader = false;    // leads a group of groupType (its id the group's)
  uint8_t groupType = 0;
  // The groups it belongs to: the leader's id and the type it joined by,
  // by leader id.
  std::vector<std::pair<uint64_t, uint8_t>> groups;
  std::string token;  // the subfile recognition token (empty: none)
  uint64_t base = 0;  // a delta's base version (0: not a delta)
};

struct ArchiveRecord {
  uint64_t id = 0;
  uint32_t fsID = 0;
  uint8_t objType = 0;
  std::u16string hl, ll, owner, descr;
  int64_t inserted = 0, expires = 0;
  uint32_t mgmtClass = 0, copyGroup = 0;
  std::string objInfo;
  uint64_t sizeEstimate = 0, size = 0;
  std::string content;
  std::string sealedKey;
  bool eventBased = false, retentionInitiated = true, held = false;
};

// A stored object as a retrieve sends it: where its data lies and its key.
struct RetrievableRecord {
  std::string content;
  std::string sealedKey;  // empty: the data has no key
  std::u16string hl, ll;
};

// A no-query restore streamed and not yet ended.
struct RestoreRecord {
  uint32_t sessionNum = 0;
  std::string node;
  uint8_t startTime[7] = {}, pitRestDate[7] = {};
  uint32_t fsID = 0;
  uint8_t objType = 0, confirmsRequested = 0, aclInfoRequested = 0, mountWait = 0,
          includeTopDir = 0;
  uint32_t maxTxnByteLimit = 0, minFileSize = 0;
  std::u16string owner, hl, ll;
  std::string qualifier, options;
  uint64_t inFlight = 0;
};

struct EventRecord {
  int64_t received = 0;
  uint16_t number = 0, insertsCount = 0;
  uint8_t severity = 0, charSet = 0;
  std::string inserts, text;
};

enum : uint8_t { kStateActive = 1, kStateInactive = 2 };

// UTF-16 and UTF-8 forms of names.
std::string toUtf8(const std::u16string& text);
std::u16string fromUtf8(const std::string& text);

class Inventory {
 public:
  Inventory() = default;
  ~Inventory();
  Inventory(const Inventory&) = delete;
  Inventory& operator=(const Inventory&) = delete;

  // Opens (creating) dir/inventory.db and its tables: 0, or SQLite's code.
  int open(const std::string& dir);
  void close();

  // Registers the node with the keys of the password unless it is known:
  // 0 (also when known), or a failure code.
  int addNodeIfNew(const std::string& name, const std::string& password, uint8_t auth);
  // 1 found (filled), 0 unknown, negative on failure.
  int findNode(const std::string& name, NodeRecord* out);
  // A proved sign-on: the count goes up and the date of it is kept.
  int recordSignOn(const std::string& name, const uint8_t date[7]);

  // The node's file spaces, by id.
  int listFileSpaces(const std::string& node, std::vector<FileSpaceRecord>* out);
  // 1 found, 0 not, negative on failure.
  int findFileSpace(const std::string& node, uint32_t fsID, FileSpaceRecord* out);
  // A storage agent's: the file space the server gave the id fsID, known
  // from now on under that id, with the name, type, information,
  // delimiter, code page and sizes of `like` (null: named "fsID N"): 1, or
  // negative on failure.
  int adoptFileSpace(const std::string& node, uint32_t fsID, const FileSpaceRecord* like,
                     FileSpaceRecord* out);
  // The file space of the id in the inventory of another server's
  // directory, read while that server runs: 1 found, 0 not, negative on
  // failure.
  static int peekFileSpace(const std::string& dir, const std::string& node, uint32_t fsID,
                           FileSpaceRecord* out);
  int findFileSpaceByName(const std::string& node, const std::u16string& name,
                          FileSpaceRecord* out);
  // The node's access rules, by number.
  int listRules(const std::string& node, std::vector<vscuAuthRule>* out);
  // Every version of the node, by id, with its groups (for queries and
  // tests).
  int listVersions(const std::string& node, std::vector<VersionRecord>* out);
  // The same for the versions of one file space, and only those whose
  // high-level name is *hl where hl is given, low-level name *ll where ll
  // is given, state *state where state is given and object type *type
  // where type is given (each found through an index: a file space's
  // directories are read without its files).
  int listVersionsIn(const std::string& node, uint32_t fsID, const std::u16string* hl,
                     const std::u16string* ll, std::vector<VersionRecord>* out,
                     const uint8_t* state = nullptr, const uint8_t* type = nullptr);
  // Every archive copy of the node, by id.
  int listArchives(const std::string& node, std::vector<ArchiveRecord>* out);
  // The node's version or archive copy of the id: 1 found, 0 not (another
  // node's counts as none), negative on failure.
  int findVersion(const std::string& node, uint64_t id, VersionRecord* out);
  // The subfile base a delta of the file names by token: the newest
  // version of the file (file space fsID, hl, ll) stored whole with that
  // token. 1 found (*id), 0 none, negative on failure.
  int findBase(uint32_t fsID, const std::u16string& hl, const std::u16string& ll,
               const std::string& token, uint64_t* id);
  int findArchive(const std::string& node, uint64_t id, ArchiveRecord* out);
  // What a retrieve of the node's objects needs of each id: its content
  // and sealed key, from its version when backups is set, else from its
  // archive copy when archives is set. All ids are looked up in one read
  // transaction of the database (one consistent view, one read lock).
  // 1 every id found (*out in the order of ids), 0 an id names nothing of
  // the node's, negative on failure.
  int findRetrievable(const std::string& node, const std::vector<uint64_t>& ids, bool backups,
                      bool archives, std::vector<RetrievableRecord>* out);

  // The restartable restores: add (the record gets its session number),
  // the node's by number, the object in flight, the end of one. 0 or
  // negative. A cancel goes through a transaction (TxnCancelRestore).
  int addRestore(RestoreRecord* r);
  int listRestores(const std::string& node, std::vector<RestoreRecord>* out);
  // The object in flight is kept in memory as each object goes (every
  // later look sees it) and written to the database only when durable
  // (a connection's end), so that a stream does not wait for the disk at
  // every object.
  int setRestoreInFlight(uint32_t sessionNum, uint64_t objectId, bool durable = false);
  int removeRestore(uint32_t sessionNum);

  // A key under the machine secret and back: 0 or -1 (an empty key stays
  // empty).
  int sealKey(const std::string& plain, std::string* sealed) const;
  // aes: an AES cipher of the caller's to do it with (one is made and let
  // go when null), so that many keys need not make one each.
  int unsealKey(const std::string& sealed, std::string* plain, Crypto* aes = nullptr) const;
  // An entry of the node's activity log (outside any transaction): 0 or
  // SQLite's code.
  int logEvent(const std::string& node, const EventRecord& event);
  int listEvents(const std::string& node, std::vector<EventRecord>* out);

  // Applies the transaction's changes for the node at the wall time now
  // (microseconds), with the policy's classes: 0, or the abort reason
  // (nothing changed). The temporary content files are gone afterwards
  // either way.
  uint8_t commit(const std::string& node, Transaction* txn, const Config& policy, int64_t now);

  // The object data (the transactions' packs, and reading it back).
  ContentStore& contentStore() { return content_; }
  // Commits waiting behind the batch going in, and the batches gone in so
  // far (for tests and the benchmark).
  size_t waitingCommits();
  uint64_t commitBatches();

  // Gives a known node the keys of the password (and clears an expiry):
  // 0 (also for an unknown node, which stays unknown) or a code.
  int setPassword(const std::string& name, const std::string& password);
  // Marks the node's password expired when its keys are still those of
  // the password (a password changed since is left alone): 0 or a code.
  int expireIfUnchanged(const std::string& name, const std::string& password);

  // The keys a password gives (upper-cased first, as clients do): 0 or a
  // cipher code.
  static int deriveKeys(const std::string& password, uint8_t keyDes[8], uint8_t keyAes[16]);

 private:
  int exec(const char* sql);
  uint8_t apply(const std::string& node, TxnOp& op, const Config& policy, int64_t now,
                std::vector<std::string>* kept, std::vector<int64_t>* touched);
  uint8_t applyArchive(int64_t fs, TxnInsert& ins, const Config& policy, int64_t now,
                       std::vector<std::string>* kept);
  uint8_t applyDelete(const std::string& node, const TxnObjectDel& del);
  uint8_t applySignal(const std::string& node, const TxnSignal& sig, const Config& policy,
                      int64_t now);
  uint8_t applyLink(const std::string& node, const TxnGroupLink& link);
  // A rename of a stored object: its versions under the new name, or,
  // with merge, in the object of that name (whose active version an
  // active one of the renamed object replaces). 0, kReasonNoMatch for an
  // object the node does not hold, kReasonNameTaken without merge.
  uint8_t applyRename(const std::string& node, const vscuBackRename& rn, int64_t now,
                      std::vector<int64_t>* touched);
  // Deletes a version; when it leads a group, also each member no other
  // group holds (and so on down, each version once): 0 or -1.
  int dropVersion(int64_t id, std::vector<std::string>* expired, std::set<int64_t>* visited);
  int loadSecret(const std::string& dir);
  // The content of a version or archive copy: the extent of the insert's
  // data in the pack of the transaction being applied (in *kept). 0 or
  // kReasonStoreFailed.
  uint8_t keepContent(const char* table, int64_t id, const TxnInsert& ins,
                      std::vector<std::string>* kept);
  int expireArchives(const std::string& node, int64_t now, std::vector<std::string>* expired);
  int enforce(int64_t object, const Config& policy, int64_t now,
              std::vector<std::string>* expired);
  int dueObjects(const std::string& node, const Config& policy, int64_t now,
                 std::vector<int64_t>* out);
  // A transaction waiting in commit() for its batch.
  struct PendingCommit {
    const std::string* node;
    Transaction* txn;
    const Config* policy;
    int64_t now;
    uint8_t reason = 0;
    bool done = false;
  };
  uint8_t applyOne(PendingCommit& p, std::vector<std::string>* kept,
                   std::vector<std::string>* expired);
  void commitBatch(const std::vector<PendingCommit*>& batch);
  // The content store over dir with what the inventory names: 0 or -1.
  int openContent(const std::string& dir);
  // The connection a query reads through, held for it: the readers' own
  // (readLock_), else, where it could not be opened, the writer's (m_).
  struct QueryConnection {
    explicit QueryConnection(Inventory* inv);
    std::unique_lock<std::mutex> lock;
    sqlite3* db = nullptr;
  };
  // Commits waiting for the batch after the one going in.
  std::mutex queueLock_;
  std::condition_variable queueCv_;
  std::vector<PendingCommit*> queue_;
  bool committing_ = false;
  uint64_t batches_ = 0;
  std::mutex m_;
  std::map<uint32_t, uint64_t> restoreInFlight_;  // by session number, not yet written
  ContentStore content_;
  Transaction* applying_ = nullptr;   // the transaction applyOne applies
  std::vector<std::string> expired_;  // content names a commit lets go
  std::vector<int64_t> opVersions_;   // the version each insert of a commit made
  size_t op_ = 0;                     // the op being applied
  // The file space the last insert applied went to (id 0: none).
  struct InsertSpace {
    uint32_t fsID = 0;
    std::u16string name;
    int64_t id = 0;
  } insertSpace_;
  sqlite3* db_ = nullptr;
  // A read-only connection for listVersionsIn and listFileSpaces: they
  // run while a commit holds m_ (the write-ahead log keeps what they read
  // as of the last commit).
  std::mutex readLock_;
  sqlite3* reader_ = nullptr;
  uint8_t secret_[16] = {};
};

}  // namespace qelserver
