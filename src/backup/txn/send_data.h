// One object of a transaction list as it goes to the server: the insert
// verb with its object information, then the object's data (opened and
// read through the file layer's stream, compressed with LZW when the item
// says so, enciphered with DES-56 or AES-128 when it has a key), framed in
// data verbs with the data headers and stream markers of
// send_data_format.h, and Confirms while the transaction runs long. After
// the data the object's attributes are read again: a file that changed
// while it was read answers RC_FILE_CHANGING, never success.
//
// Everything runs on the consumer's thread, inside the server transaction
// its caller opened (txn_consumer.h), except a small file's reading ahead:
// while its consumer still has lists to send, a producer reads the data of
// a small file it puts on its list and the attributes again after it
// (sdReadAheadItem), and the consumer sends what that read gave, as if it
// read the file itself at that moment: the same verbs, the same failure
// at the same point, RC_FILE_CHANGING for a file that changed while it was
// read. Only an item that goes uncompressed, unenciphered and not as a
// subfile delta is read ahead, and each only once: an item sent again
// reads its file anew.
#pragma once

#include <cstdint>
#include <string>

#include "backup/txn/txn_item.h"

class BackupTxn;
struct Sess;
struct txnConCtx;
struct qsDurationTimer;
struct Attrib;

// The confirm settings of one consumer.
struct qsConfirmSettings {
  qsDurationTimer* timer;
  int32_t compression;      // the COMPRESSION option
  int32_t serverTimeout;    // seconds
  int32_t extendedVerbs;
  void* jnlConn;
  int32_t interval;         // seconds between Confirms
  int32_t initial;          // seconds before the consumer's first Confirm
  int32_t firstInterval;    // 1 until the consumer's first Confirm went out
  int32_t armed;
  int32_t txnConfirms;
  int32_t totalConfirms;
};

qsConfirmSettings* qsCreateConfirmSettings(int32_t compression, int32_t serverTimeout,
                                           int32_t extendedVerbs, void* jnlConn);
// Counts reset, the interval from the server's time-out (or the test
// settings CONFIRMINIT and CONFIRMTXNTIME), the timer made and armed.
void qsSetupConfirmThesholds(qsConfirmSettings* c);
void qsDestroyConfirmSettings(qsConfirmSettings* c);
int32_t qsConfirmCount(const qsConfirmSettings* c);
void qsConfirmReset(qsConfirmSettings* c);
void qsConfirmStartTimer(qsConfirmSettings* c);
// A Confirm when the timer has popped: 0 (also when none was due), or
// the Confirm's code.
int qsConfirmIfDue(qsConfirmSettings* c, BackupTxn* txn, const char* loop);

// Sends the item (insert, data, rename) in ctx's open transaction. 0 or a
// code for the item (RC_FILE_CHANGING, RC_COMPRESS_GREW, ...); a negative
// code when the connection broke.
int sdSendObj(txnConCtx* ctx, TBTxn* item, int32_t compressAlways);

// ---- Reading ahead ----

// The most data bytes of one object, and of all objects of one list, that
// are read ahead.
constexpr uint64_t SD_READ_AHEAD_OBJECT_MAX = 256 * 1024;
constexpr uint64_t SD_READ_AHEAD_LIST_MAX = 4 * 1024 * 1024;

// A consumer that takes its lists from queue over sess makes the size of
// its data verbs and its stream protocol known to the producers that read
// ahead for it, and withdraws them before its session goes. Any thread.
void sdPublishConsumerShape(const void* queue, Sess* sess);
void sdWithdrawConsumerShape(const void* queue, const Sess* sess);

// Reads the item's data as the consumers of queue send it (the size of
// their data verbs, their stream protocol), then its attributes again,
// into memory of pool, and hangs the result on item->readAhead: true.
// False, with nothing hung on the item, for an item that does not qualify
// (see above, and a file of more than SD_READ_AHEAD_OBJECT_MAX bytes), for
// a queue without a consumer known or with consumers that send
// differently, for an item that needs more than budget bytes of the pool,
// or when the pool has no memory; the pool bytes it took go to *took
// either way. What the file layer answered, a failure included, is what
// the consumer sends.
bool sdReadAheadItem(const void* queue, int pool, TBTxn* item, uint64_t budget, uint64_t* took);

// The Attrib flag bits that say how the data travels: bit 13 compressed
// (compression TXN_COMPRESS), bits 15 and 16 encrypted, bit 17 AES-128 (bit
// 1 of the encryption type); bits 14 and 18 cleared.
void sdSetDataFlags(Attrib* attrib, uint8_t compression, uint8_t encryptionType);

// The size estimate an object of size bytes is announced with.
uint64_t sdSizeEstimate(uint64_t size, bool refusedBefore);

// The case maps behind the object information: appended to block (at
// *length, room bytes) for names that are not case sensitive, and the
// names upper-cased as they then travel (each may be null). 0, or
// RC_BUFFER_TOO_SMALL (nothing appended).
int sdAppendCaseMasks(const qsChar* hl, const qsChar* ll, uint8_t* block, size_t room,
                      size_t* length, std::u16string* upperHl, std::u16string* upperLl);
