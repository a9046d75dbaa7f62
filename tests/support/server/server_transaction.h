// One open server transaction of a connection: the changes it asks for,
// kept aside until the client's EndTxn, and the object data of its inserts
// appended to a pack the content store lends it (one after the other),
// written through host::fileSystem(). Nothing of it reaches the inventory
// before Inventory::commit, which keeps its data (keepData); discard() (an
// abort, a refused verb, a dropped connection, the destructor) gives the
// pack back cut to where the transaction began.
//
// A transaction that a verb of it could not take is doomed: it keeps the
// first reason, takes nothing more (later data is dropped) and the EndTxn
// answers abort with that reason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "host/file_system.h"
#include "server_content_store.h"
#include "server_cu.h"

namespace qelserver {

// The directory of the object data under the state directory.
constexpr char kContentDirName[] = "content";

// Abort reasons the stand-in gives (one byte on the wire).
enum : uint8_t {
  kReasonNoMatch = 2,           // a query found nothing
  kReasonFsExists = 19,         // a registration of a file space the node holds already
  kReasonClientAbort = 3,       // the client voted abort
  kReasonNoFileSpace = 104,     // the file space (or object) is not registered
  kReasonNoArchiveGroup = 105,  // an archive copy for a class without an archive copy group
  kReasonPolicyMismatch = 106,  // a normalised insert names another domain or copy group
  kReasonProtocol = 113,        // a verb out of order inside the transaction
  kReasonStoreFailed = 131,     // the inventory or a content file could not be written
  kReasonNoSpace = 11,          // the storage pool has no room for the data (a full disk)
  kReasonPasswordRefused = 6,   // a password change whose old password is not the node's
  kReasonNodeExists = 32,       // a registration of a node the server knows
  kReasonNoDeleteRight = 107,   // a delete the sign-on's rights do not allow
  kReasonObjectHeld = 108,      // a delete of a held archive copy
  kReasonNotEventBased = 109,   // an event for a copy whose group is not event-based
  kReasonTooMany = 110,         // more objects in one verb than the group limit
  kReasonBadObjInfo = 111,      // an insert whose attribute block does not hold its parts
  kReasonBadSubfileToken = 44,  // a delta whose base the server does not hold
  kReasonNameTaken = 112,       // a rename without merge onto an object the server holds
};

// Repositories of the retrieve and delete verbs.
enum : uint8_t { kRepositoryArchive = 10, kRepositoryBackup = 11 };
// Signal types of ObjectSignal.
enum : uint8_t { kSignalEvent = 1, kSignalHold = 2, kSignalRelease = 3 };

// One insert: its object and version (a backup insert) or its archive
// copy with the description (an archive insert), and its data once it is
// complete.
struct TxnInsert {
  bool archive = false;
  std::u16string descr;         // archive copies
  uint32_t fsID = 0;            // 0: the file space fsName added in this transaction
  std::u16string fsName;
  uint8_t objType = 0;
  std::u16string hl, ll, owner;
  uint32_t mgmtClass = 0;       // the class it is bound to
  std::string objInfo;
  uint64_t sizeEstimate = 0;
  bool hasData = false;         // false: no data came
  uint64_t offset = 0;          // where its data begins in the transaction's pack
  uint64_t size = 0;            // bytes of data
  std::string sealedKey;        // the data's key under the machine secret
  bool leads = false;           // the version leads a group of groupType
  uint8_t groupType = 0;
  // Subfile backup: the recognition token of a file stored whole as a
  // base (32 bytes; empty: none), or of the base a delta names; a
  // delta's base version (0: the insert is no delta).
  std::string token;
  uint64_t base = 0;
};

// A version joining or leaving a group: each side a stored version by its
// id, or an insert of this transaction by its position in ops().
struct TxnGroupLink {
  uint64_t leader = 0, member = 0;
  int leaderOp = -1, memberOp = -1;
  uint8_t groupType = 0;
  bool remove = false;
};

// Group actions and types of GroupHandler.
enum : uint16_t {
  kGroupBegin = 1,     // the next insert leads a new group, the later ones join it
  kGroupOpen = 2,      // the inserts up to CLOSE are members of a new group
  kGroupClose = 3,     // the next insert leads the group OPEN began
  kGroupAdd = 4,       // the inserts that follow join the stored leader's group
  kGroupAssignTo = 5,  // the listed stored versions join the leader's group
  kGroupRemove = 6,    // the listed stored versions leave it
};
constexpr uint8_t kGroupTypeMax = 4;
// The group types of VSS backups beside the numbered ones: a backup's or a
// component's group (20) and a group of a backup's own objects (23).
constexpr uint8_t kGroupTypeVss = 20, kGroupTypeVssOwn = 23;
inline bool groupTypeKnown(uint8_t type) {
  return type <= kGroupTypeMax || type == kGroupTypeVss || type == kGroupTypeVssOwn;
}

// ArchDel and ObjectDel: one stored object by its id.
struct TxnObjectDel {
  uint8_t repository = kRepositoryArchive;
  uint64_t id = 0;
};
// ObjectSignal.
struct TxnSignal {
  uint8_t type = 0;
  std::vector<uint64_t> ids;
};
// CancelRestore.
struct TxnCancelRestore {
  uint32_t sessionNum = 0;
  uint8_t restStartTime[7] = {};
};

struct TxnFsDel {
  uint32_t fsID = 0;
};

// A node registered by itself (open registration), and the new keys of
// the session's node (a password change).
struct TxnRegisterNode {
  std::string name, contact;
  uint8_t auth = 0;
  uint8_t keyDes[8] = {}, keyAes[16] = {};
};
struct TxnNodeKeys {
  uint8_t keyDes[8] = {}, keyAes[16] = {};
};

// An access rule defined for the session's node, and one deleted.
struct TxnRuleDel {
  uint32_t ruleNum = 0;
};

using TxnOp = std::variant<vscuFSAdd, vscuFSUpd, TxnFsDel, TxnInsert, vscuBackDel,
                           TxnRegisterNode, TxnNodeKeys, vscuAuthRule, TxnRuleDel, TxnObjectDel,
                           TxnSignal, TxnCancelRestore, vscuBackUpd, vscuBackRebind, vscuBackRename,
                           vscuArchUpd>;

class Transaction {
 public:
  explicit Transaction(ContentStore& store) : store_(&store) {}
  ~Transaction() { discard(); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool doomed() const { return reason_ != 0; }
  uint8_t reason() const { return reason_; }
  // Keeps the first reason; the transaction takes nothing more.
  void doom(uint8_t reason);

  void add(TxnOp op) { ops_.push_back(std::move(op)); }
  // An insert whose data may follow; a backup insert takes its part in
  // the transaction's group.
  void addInsert(TxnInsert insert);
  // A GroupHandler: 0, or the reason it cannot be taken (the caller
  // dooms the transaction).
  uint8_t group(uint16_t action, uint8_t groupType, uint64_t leaderId,
                const std::vector<uint64_t>& ids);
  // A group that still waits for its leader's insert (BEGIN or CLOSE
  // without one, OPEN without CLOSE).
  bool awaitsLeader() const;
  // The links to make once the inserts are in, and the position of the
  // insert that leads the group this transaction made (-1: none).
  std::vector<TxnGroupLink>& links() { return links_; }
  int leaderOp() const { return leaderOp_; }
  // Set by the commit: the id of that insert's version (0: none).
  uint64_t leaderId = 0;
  // Data for the last insert: false when there is none (data before its
  // insert); a failed write dooms the transaction (true).
  bool addData(const std::string& bytes);
  // A StreamMarker between the last insert's data verbs: false when there
  // is no insert whose data may follow.
  bool addMarker();
  // The names (ll, and hl + ll) of the objects the transaction inserts,
  // updates, rebinds, renames (both names) or expires.
  std::vector<std::u16string> objectNames() const;
  // Whether an insert has data in the pack (not yet durable: the commit
  // syncs the pack).
  bool hasData() const;
  // The content of an insert's data as the inventory names it ("" when
  // it has none).
  std::string contentOf(const TxnInsert& insert) const;
  // The data appended made durable (one sync of the pack): 0 or the host
  // code. Nothing to sync answers 0.
  uint32_t syncData();
  // After a commit: the pack goes back with the data kept.
  void keepData();
  // The file spaces added so far, for inserts that name one of them.
  bool addsFileSpace(const std::u16string& name) const;

  std::vector<TxnOp>& ops() { return ops_; }
  // Gives the pack back without the data and forgets the changes.
  void discard();

 private:
  ContentStore* store_;
  uint8_t reason_ = 0;
  std::vector<TxnOp> ops_;
  std::unique_ptr<PackLease> pack_;  // lent at the first data

  // The group being built: none, begun (BEGIN), opened (OPEN, members
  // collected), closed (CLOSE, the leader awaited), adding (ADD).
  enum class Group { none, begun, opened, closed, adding };
  Group group_ = Group::none;
  uint8_t groupType_ = 0;
  uint64_t addLeader_ = 0;
  int leaderOp_ = -1;
  std::vector<int> members_;  // OPEN's inserts
  std::vector<TxnGroupLink> links_;
};

}  // namespace qelserver
