// The backup engine's face of the session: one server transaction that
// inserts objects with their data, ended with the client's vote. Engines
// take this instead of the transaction and insert verbs beneath it
// (cu_txn.h, cu_backup_verbs.h) and the Data verbs.
//
//   BackupTxn txn(sess);
//   rc = txn.begin();
//   rc = txn.insert(object, &data);       // as many as the transaction holds
//   rc = txn.end(TXN_VOTE_COMMIT, &outcome);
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
};

// How the server ended a transaction.
struct BackupTxnOutcome {
  uint8_t vote = 0;    // TXN_VOTE_COMMIT or TXN_VOTE_ABORT
  uint8_t reason = 0;  // the abort's reason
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

  // Bytes of data sent in this transaction.
  uint64_t dataBytes() const { return dataBytes_; }

 private:
  Sess* sess_;
  bool open_ = false;
  bool broken_ = false;
  uint64_t dataBytes_ = 0;
};
