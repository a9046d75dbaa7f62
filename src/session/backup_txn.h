// The backup engine's face of the session: one server transaction that
// inserts objects with their data, ended with the client's vote. Engines
// take this instead of the transaction and insert verbs beneath it
// (cu_txn.h, cu_backup_verbs.h) and the Data verbs.
//
//   BackupTxn txn(sess);
//   rc = txn.begin();                     // or beginEnhanced(bytes, filesOnly)
//   rc = txn.insert(object, &data);       // as many as the transaction holds
//   rc = txn.end(TXN_VOTE_COMMIT, &outcome);   // or endEnhanced
//
// A sender that frames the data itself (compressed, enciphered, with
// stream markers and confirms between its verbs) inserts with a null
// reader and then sends each data verb it builds in dataVerb() with
// sendData(), markers with sendMarker() and confirms with confirm().
// Updates, rebinds, expiries and renames of stored objects travel in the
// same transaction, and so do the group verbs: a group opened before its
// members' inserts and closed by its leader's, members added to a stored
// group, stored objects assigned to one.
//
// The object's data comes from a reader the caller passes with each
// insert (the file layer's data stream, say); it is sent in Data verbs of
// up to BACKUP_TXN_DATA_MAX bytes. A failure of the session (send,
// receive, a reply of another kind) leaves the transaction unusable: the
// session is closed or must be, and the server keeps nothing of it. A
// failure of the reader is no failure of the session: the transaction
// goes on and the caller votes abort at its end.
//
// A transaction belongs to the thread that holds the session for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/util/verb_format.h"
#include "session/verbs/cu_name_spec.h"

struct Sess;
struct qsLinkedList;

// The most data bytes one Data verb carries.
constexpr uint32_t BACKUP_TXN_DATA_MAX = VERB_MAX_LEN - VERB_BASIC_HEADER_LEN;
// A reader answering this many empty reads in a row without finishing
// makes no progress: the insert fails with RC_READ_FAILED instead of waiting
// on it for ever.
constexpr int BACKUP_TXN_MAX_EMPTY_READS = 1000;

// The source of one object's data, read until it answers RC_FINISHED.
class BackupDataReader {
 public:
  virtual ~BackupDataReader() = default;
  // Up to room bytes into buffer: 0 with *got (which may be 0), RC_FINISHED
  // at the end, or the reader's own code.
  virtual int read(uint8_t* buffer, uint32_t room, uint32_t* got) = 0;
};

// One object to insert.
struct BackupObject {
  cuNameSpec names;          // file space, hl, ll and their flags
  uint8_t objType = 0;       // 1 file, 2 directory (cu_object.h)
  uint32_t mgmtClass = 0;
  uint32_t copyGroup = 0;
  const qsChar* owner = nullptr;
  const uint8_t* objInfo = nullptr;  // the attribute block (fileio/attrib/attrib_block.h)
  uint16_t objInfoLength = 0;
  uint64_t sizeEstimate = 0;
  uint8_t mountWait = 0;     // 1 wait for a mount, 2 not (0: the verb's default)
  // The subfile base the object is (a file sent whole and cached) or is
  // a delta against: 32 bytes, or null for none.
  const uint8_t* recogToken = nullptr;
  // An archive copy (the archive insert), with its description.
  bool archive = false;
  const qsChar* description = nullptr;
};

// How the server ended a transaction.
struct BackupTxnOutcome {
  uint8_t vote = 0;      // TXN_VOTE_COMMIT or TXN_VOTE_ABORT (others with a held vote)
  uint16_t reason = 0;   // the abort's reason
  // The server's vote on a transaction whose vote it held (endEnhanced).
  uint8_t deferredVote = 0;
  uint16_t deferredReason = 0;
};

class BackupTxn {
 public:
  // The session must be signed on and stay open for the transaction.
  explicit BackupTxn(Sess* sess) : sess_(sess) {}
  BackupTxn(const BackupTxn&) = delete;
  BackupTxn& operator=(const BackupTxn&) = delete;

  // Opens the transaction. 0; RC_UNEXPECTED_VERB when one is already
  // open; the code of cuBeginTxn.
  [[nodiscard]] int begin();
  // Inserts the object and sends all its data. 0; RC_UNEXPECTED_VERB
  // outside an open transaction; the insert's code (cu_backup_verbs.h)
  // or the send's (the transaction is then broken); the reader's code, with
  // the data sent so far (vote abort at the end); RC_READ_FAILED, likewise,
  // when the reader answers BACKUP_TXN_MAX_EMPTY_READS empty reads in a row.
  [[nodiscard]] int insert(const BackupObject& object, BackupDataReader* data);
  // Ends the transaction with vote (TXN_VOTE_COMMIT, or TXN_VOTE_ABORT
  // with reason) and gives the server's answer in *outcome (may be null).
  // 0 when the server committed; its reason when it aborted
  // (RC_TXN_ABORT_NO_REASON for none); RC_UNEXPECTED_VERB outside an open
  // transaction; the code of cuEndTxn.
  [[nodiscard]] int end(uint8_t vote, BackupTxnOutcome* outcome, uint8_t reason = 0);

  // BeginTxnEnhanced with the bytes the transaction will send (filesOnly
  // goes only to a server with function 18). As begin().
  [[nodiscard]] int beginEnhanced(uint64_t txnBytes, uint8_t filesOnly);
  // EndTxnEnhanced (function 23): the vote and reason out, the server's
  // vote, reason and a held vote back in *outcome. 0 with the outcome
  // whatever the server voted; RC_UNEXPECTED_VERB outside a transaction;
  // RC_DOWNLEVEL_SERVER without function 23 (nothing sent); the code of
  // cuEndTxnEnhanced.
  [[nodiscard]] int endEnhanced(uint8_t vote, uint16_t reason, BackupTxnOutcome* outcome);

  // ---- Data framed by the caller, for the last insert ----
  // Whether the data verbs are ExtData (the session's 32-bit verb
  // lengths), their header length (12 or 4) and the most data one verb
  // carries (1 MB or 32,764 bytes less the header).
  bool extendedData() const;
  uint32_t dataHeaderLength() const { return extendedData() ? 12u : 4u; }
  uint32_t dataMax() const;
  // The buffer to build the next data verb in: the data goes from
  // dataHeaderLength() on. Null when the session has none (it is gone).
  uint8_t* dataVerb();
  // Gives back a buffer of dataVerb() that is not sent (with pooled
  // buffers it belongs to the connection's pool; null: nothing).
  void dropDataVerb(uint8_t* verb);
  // Sends the verb built in dataVerb() carrying length data bytes. 0,
  // RC_UNEXPECTED_VERB outside a transaction, RC_INVALID_PARM for more
  // than dataMax(), or the send's code (the transaction is then broken).
  [[nodiscard]] int sendData(uint8_t* verb, uint32_t length);
  // A StreamMarker of the kind (1 metadata, 2 data follows).
  [[nodiscard]] int sendMarker(uint8_t kind);
  // Confirm and the server's answer: 0, RC_TXN_ABORTED, or the
  // exchange's code (the transaction is then broken).
  [[nodiscard]] int confirm();

  // ---- Changes of stored objects ----
  // Each 0, RC_UNEXPECTED_VERB outside a transaction, or the verb's code
  // (a send failure breaks the transaction).
  [[nodiscard]] int update(const cuNameSpec& names, uint8_t objType, uint32_t copyGroup,
                           const qsChar* owner, const uint8_t* objInfo, uint16_t objInfoLength,
                           uint16_t actionVector);
  [[nodiscard]] int rebind(const cuNameSpec& names, uint8_t objType, uint32_t copyGroup,
                           uint32_t newMgmtClass);
  [[nodiscard]] int expire(const cuNameSpec& names, uint8_t objType, uint32_t copyGroup);
  [[nodiscard]] int archiveDelete(uint64_t objectId);
  // The archive copy of the id takes the attribute block anew (ArchUpd).
  [[nodiscard]] int archiveUpdate(uint64_t objectId, const uint8_t* objInfo, uint16_t objInfoLength);

  // ---- Groups (peer groups) ----
  // Each 0; RC_UNEXPECTED_VERB outside a transaction; RC_DOWNLEVEL_SERVER
  // for a server without groups (nothing sent); or the send's code (a
  // failure of the connection breaks the transaction). A failure of an
  // earlier object does not hold them back: a group is closed as it was
  // opened, and the vote tells the server the rest.
  //
  // Opens a group: the objects inserted next are its members.
  [[nodiscard]] int openGroup();
  // Closes the open group with its leader: the group's close, then the
  // leader's insert (leader.objType the group leader's, its attribute
  // block telling the group's bytes), which names the file space by the
  // leader's own names. The insert's code as insert() answers it.
  [[nodiscard]] int closeGroup(const BackupObject& leader);
  // The objects inserted next join the stored group of leaderId.
  [[nodiscard]] int addToGroup(uint64_t leaderId);
  // The stored objects (members: uint64_t ids, may be null or empty) join
  // the group of leaderId.
  [[nodiscard]] int assignToGroup(uint64_t leaderId, qsLinkedList* members);

  bool isOpen() const { return open_; }
  // The session broke: the transaction is forgotten (the server keeps
  // nothing of it).
  void abandon() { open_ = false; broken_ = false; }

  // Bytes of data sent in this transaction.
  uint64_t dataBytes() const { return dataBytes_; }

 private:
  Sess* sess_;
  bool open_ = false;
  bool broken_ = false;
  uint64_t dataBytes_ = 0;
};
