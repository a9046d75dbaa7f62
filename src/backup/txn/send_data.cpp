// The insert and the data of one object (send_data.h).
#include "backup/txn/send_data.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "backup/txn/send_data_format.h"
#include "backup/txn/send_subfile.h"
#include "backup/txn/txn_consumer.h"
#include "comm/crypt/crypt_crypto.h"
#include "common/string/strutils.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/lzw.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "common/util/timers.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/attrib/attrib_block_format.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "fileio/object_source.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/gui_hooks.h"
#include "session/backup_txn.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_query_resp.h"

using namespace senddata;

namespace {

constexpr uint64_t kRereadAboveBytes = 104857600;
constexpr uint64_t kRefusedEstimateExtra = 102400;
constexpr uint32_t kLzwBits = 12;
constexpr uint32_t kDirectIoShortfall = 10;
constexpr uint16_t kSubKindMask = 0x38;
constexpr uint16_t kSubKindNoCheck = 0x28;
// Attrib flag bits the sender decides.
constexpr uint32_t kFlagCompressed = 0x2000, kFlag4000 = 0x4000, kFlagEncrypted = 0x18000,
                   kFlagAes = 0x20000, kFlagRealFs = 0x40000;
// Attrib flag bits the binding keeps across a re-read.
constexpr uint32_t kBindingFlags = 0x400 | 0x1800 | 0x8000 | 0x10000 | 0x20000 | 0x40000;
constexpr uint8_t kSerStatic = 1, kSerSharedStatic = 2, kSerDynamic = 4;
constexpr int32_t kEncryptKeyGenerated = 2;
constexpr size_t kMapPrefixLongAt = 1024;
// What a file's data stream holds besides the data, at most, for reading
// it ahead (its security block, main and block headers), and the reads
// beyond those its data takes.
constexpr uint64_t kReadAheadStreamExtra = 16 * 1024;
constexpr uint32_t kReadAheadReadsExtra = 16;

const optStruct* options() { return optGetGlobalOptions(); }

// The fields of an Attrib that its binding to a class sets, kept across a
// fresh read of the object's attributes.
struct AttribBinding {
  uint8_t reserved[sizeof(Attrib::reserved)];
  uint16_t kind;
  uint32_t flags;
  const psMgmtClass* mcEntry;
  uint32_t mcNum, cgNum;
  qsDate backupDate;
  AttribSendRules sendRules;
};

void saveAttribBinding(const Attrib* a, AttribBinding* b) {
  std::memcpy(b->reserved, a->reserved, sizeof b->reserved);
  b->kind = a->type & ATTRIB_KIND_MASK;
  b->flags = a->attrFlags & kBindingFlags;
  b->mcEntry = a->mcEntry;
  b->mcNum = a->mcNum;
  b->cgNum = a->cgNum;
  b->backupDate = a->backupDate;
  b->sendRules = a->sendRules;
}

void restoreAttribBinding(Attrib* a, const AttribBinding* b) {
  std::memcpy(a->reserved, b->reserved, sizeof b->reserved);
  a->type = static_cast<uint16_t>((a->type & ~ATTRIB_KIND_MASK) | b->kind);
  a->attrFlags = (a->attrFlags & ~kBindingFlags) | b->flags;
  a->mcEntry = b->mcEntry;
  a->mcNum = b->mcNum;
  a->cgNum = b->cgNum;
  a->backupDate = b->backupDate;
  a->sendRules = b->sendRules;
}

int rereadAttrib(fileSpec* spec, Attrib* a) {
  AttribBinding keep;
  saveAttribBinding(a, &keep);
  Attrib now{};
  const int rc = fioGetAttrib(spec, &now);
  if (rc != RC_OK) return rc;
  restoreAttribBinding(&now, &keep);
  *a = now;
  return RC_OK;
}

bool isArchiveType(int32_t t) {
  return t == TXN_ARCHIVE_FILE || t == TXN_ARCHIVE_DESCR_24 || t == TXN_ARCHIVE_DESCR_FILE ||
         t == TXN_ARCHIVE_DESCR_28 || t == TXN_ARCHIVE_DIR || t == TXN_ARCHIVE_OTHER ||
         t == TXN_ARCHIVE_OTHER_DESCR || t == TXN_ARCHIVED_DIR;
}

// The data bytes one verb of the session carries: DISKBUFFSIZE (32 KB by
// default), at most what the session's data verbs take.
uint32_t dataVerbSize(Sess* sess) {
  const optStruct* opt = options();
  uint32_t size = (opt != nullptr && opt->v.diskbuffsize != 0 ? opt->v.diskbuffsize : 32) * 1024u;
  const BackupTxn shape(sess);
  if (size > shape.dataMax()) size = shape.dataMax();
  return size;
}

// Whether the server of the session takes the stream protocol's markers.
uint32_t streamProtocolOf(const Sess* sess) {
  return funcMapTest(sess->serverFuncMap, FUNC_STREAM_PROTOCOL) != 0 && !TF_DISABLESTREAMPROTOCOL.set
             ? 1
             : 0;
}

// What the markers of one data verb leave of the stream's state once the
// verb went (DataSender::marker).
void markersSent(fioStreamInfo* si) {
  if (si->StreamProtocol != 0) si->MetadataMarker = si->DataMarker = 0;
}

}  // namespace

// One fioRead of an object read ahead: the room it had, what it gave and
// answered, and the stream's state after it.
struct sdReadAheadRead {
  uint32_t room;
  uint32_t got;
  int rc;
  fioStreamInfo after;
};

struct sdReadAhead {
  uint32_t verbSize;        // the data verbs it was read for
  uint32_t streamProtocol;
  int openRc;               // fioOpen's answer; nothing more when it failed
  sdReadAheadRead* reads;   // every fioRead, the last one RC_FINISHED or a failure
  uint32_t readCount;
  uint8_t* bytes;           // what the reads gave, one after the other
  int closeRc;
  bool unchanged;           // the look once it was read found it as scanned
  int rereadRc;             // else fioGetAttrib's answer after the data (0 when not read)
  Attrib fresh;             // and what it gave
  // The consumer's place in the reads.
  uint32_t nextRead;
  uint64_t at;
};

namespace {

// The item's read-ahead when the consumer can send it: one read for data
// verbs and a stream protocol like its own. Taken from the item either way:
// an item sent again reads its file anew.
sdReadAhead* takeReadAhead(txnConCtx* ctx, TBTxn* item) {
  sdReadAhead* ahead = item->readAhead;
  item->readAhead = nullptr;
  if (ahead == nullptr || item->compression == TXN_COMPRESS || item->encryptionType != 0 ||
      ahead->verbSize != dataVerbSize(ctx->sess) || ahead->streamProtocol != streamProtocolOf(ctx->sess))
    return nullptr;
  return ahead;
}

// The item's data, framed into data verbs of one transaction: read through
// the file layer's handle h, or replayed from what was read ahead.
class DataSender {
 public:
  // look: the look its open was made in, ended after the first read (none
  // for data read ahead).
  DataSender(txnConCtx* ctx, TBTxn* item, fioHandle* h, Crypto* cipher, sdReadAhead* ahead,
             std::unique_ptr<host::OneLook> look)
      : ctx_(ctx), item_(item), txn_(ctx->txn), h_(h), ahead_(ahead), cipher_(cipher),
        look_(std::move(look)) {
    verbSize_ = dataVerbSize(ctx->sess);
    si_.StreamProtocol = streamProtocolOf(ctx->sess);
    if (cipher_ != nullptr) {
      block_ = static_cast<uint32_t>(cipher_->getBlockSize());
      if (block_ == 0) block_ = 1;
      algorithm_ = cipher_->getAlgId();
    }
  }
  ~DataSender() { delete[] plain_; }

  int uncompressed();
  int compressed(int32_t compressAlways);

 private:
  // Sends the bytes the verb holds behind the pending header: the data
  // header first when one is pending, a due marker before the verb.
  int sendVerb(uint8_t* verb, const uint8_t* plainStart, uint32_t plainLen, uint32_t length);
  int marker();
  int cipherInto(const uint8_t* in, uint32_t inLen, int last, uint8_t* out, uint32_t* outLen);
  int flushCipher();
  int progress(int32_t phase, uint64_t bytes);
  int confirmIfDue(const char* loop) { return qsConfirmIfDue(ctx_->confirm, txn_, loop); }
  // fioRead of the object, or its next read read ahead.
  int readData(uint8_t* buffer, uint32_t room, uint32_t* got);

  txnConCtx* ctx_;
  TBTxn* item_;
  BackupTxn* txn_;
  fioHandle* h_;
  sdReadAhead* ahead_;
  Crypto* cipher_;
  std::unique_ptr<host::OneLook> look_;
  fioStreamInfo si_{};
  uint32_t verbSize_ = kBasicDataMax;
  uint32_t block_ = 0;
  uint8_t algorithm_ = 0;
  uint32_t pending_ = kFdbLength;  // a data header is due
  uint8_t compressionByte_ = 0;
  uint8_t* plain_ = nullptr;
  bool metadataSent_ = false;
  uint64_t read_ = 0, sent_ = 0;
};

int DataSender::readData(uint8_t* buffer, uint32_t room, uint32_t* got) {
  if (ahead_ == nullptr) {
    const int rc = fioRead(h_, buffer, room, got, &si_);
    look_.reset();
    return rc;
  }
  *got = 0;
  // The reads were made with the rooms this sender asks for, one by one.
  if (ahead_->nextRead >= ahead_->readCount || ahead_->reads[ahead_->nextRead].room != room) {
    TRACE(TR_TXN, "SendFileData(): the data read ahead does not fit the read of %u bytes\n", room);
    return RC_SYSTEM_ERROR;
  }
  const sdReadAheadRead& r = ahead_->reads[ahead_->nextRead++];
  std::memcpy(buffer, ahead_->bytes + ahead_->at, r.got);
  ahead_->at += r.got;
  *got = r.got;
  const uint32_t protocol = si_.StreamProtocol;
  si_ = r.after;
  si_.StreamProtocol = protocol;
  return r.rc;
}

int DataSender::progress(int32_t phase, uint64_t bytes) {
  struct {
    int32_t kind, zero;
    uint64_t bytes;
    double micros;
    int32_t phase;
  } rec{phase == 2 ? 18 : 16, 0, bytes, 0.0, phase};
  if (ctx_->callback == nullptr) return RC_GO_ON;
  return ctx_->callback(BA_CB_PROGRESS, &rec, ctx_->userData);
}

int DataSender::marker() {
  if (si_.StreamProtocol == 0) return RC_OK;
  uint8_t kind = 0;
  if (si_.MetadataMarker != 0 && !metadataSent_) {
    kind = kMarkerMetadata;
    metadataSent_ = true;
  } else if (si_.DataMarker != 0) {
    kind = kMarkerData;
  }
  si_.MetadataMarker = si_.DataMarker = 0;
  if (kind == 0) return RC_OK;
  TRACE(TR_TXN, "Enter SendMarker() protocol <%d>, MetadataMarker <%d> DataMarker <%d>\n",
        static_cast<int>(si_.StreamProtocol), kind == kMarkerMetadata, kind == kMarkerData);
  const int rc = txn_->sendMarker(kind);
  TRACE(TR_TXN, "Exit SendMarker() rc is %d\n", rc);
  return rc;
}

int DataSender::cipherInto(const uint8_t* in, uint32_t inLen, int last, uint8_t* out,
                           uint32_t* outLen) {
  const int rc = cipher_->encData(last, in, inLen, out, outLen);
  if (rc != RC_OK) TRACE(TR_TXN, "EncryptData() failed with rc = %d\n", rc);
  return rc;
}

int DataSender::sendVerb(uint8_t* verb, const uint8_t* plainStart, uint32_t plainLen,
                         uint32_t length) {
  const uint32_t hl = txn_->dataHeaderLength();
  if (pending_ != 0) {
    sdPutDataHeader(verb + hl, compressionByte_, algorithm_, plainStart, plainLen);
    length += pending_;
    pending_ = 0;
  }
  if (int rc = marker(); rc != RC_OK) return rc;
  const int rc = txn_->sendData(verb, length);
  if (rc != RC_OK) return rc;
  sent_ += length;
  return RC_OK;
}

// The cipher's last bytes (its padding or held tail) in a verb of their own.
int DataSender::flushCipher() {
  if (cipher_ == nullptr) return RC_OK;
  uint8_t* verb = txn_->dataVerb();
  if (verb == nullptr) return RC_COMM_GONE;
  uint32_t out = 0;
  static const uint8_t kNothing = 0;
  int rc = cipherInto(&kNothing, 0, 1, verb + txn_->dataHeaderLength() + pending_, &out);
  if (rc == RC_OK && (out != 0 || pending_ != 0)) return sendVerb(verb, nullptr, 0, out);
  txn_->dropDataVerb(verb);
  return rc;
}

int DataSender::uncompressed() {
  const uint32_t hl = txn_->dataHeaderLength();
  if (cipher_ != nullptr) {
    plain_ = new (std::nothrow) uint8_t[verbSize_];
    if (plain_ == nullptr) return RC_NO_MEMORY;
  }
  for (;;) {
    uint8_t* verb = txn_->dataVerb();
    if (verb == nullptr) return RC_COMM_GONE;
    uint32_t room = verbSize_ - pending_;
    if (cipher_ != nullptr) room = (room - block_) / block_ * block_;
    uint8_t* dst = cipher_ != nullptr ? plain_ : verb + hl + pending_;
    uint32_t got = 0;
    int rc = readData(dst, room, &got);
    psPumpGuiMessages(0);
    // A verb that carries nothing goes back unsent.
    if (rc != RC_OK || got == 0) txn_->dropDataVerb(verb);
    if (rc == RC_FINISHED) break;
    if (rc != RC_OK) return rc;
    if (got == 0) continue;
    read_ += got;
    item_->bytesRead = read_;
    uint32_t length = got;
    if (cipher_ != nullptr) {
      if ((rc = cipherInto(plain_, got, 0, verb + hl + pending_, &length)) != RC_OK) {
        txn_->dropDataVerb(verb);
        return rc;
      }
    }
    if ((rc = sendVerb(verb, dst, got, length)) != RC_OK) return rc;
    if (const int a = progress(1, hl + length); a != RC_GO_ON) return a;
    if ((rc = confirmIfDue("UncompressedFileSend")) != RC_OK) return rc;
  }
  if (int rc = flushCipher(); rc != RC_OK) return rc;
  // An object whose stream gave nothing still has its data header.
  if (pending_ != 0) {
    uint8_t* verb = txn_->dataVerb();
    if (verb == nullptr) return RC_COMM_GONE;
    if (int rc = sendVerb(verb, nullptr, 0, 0); rc != RC_OK) return rc;
  }
  item_->bytesSent = sent_;
  return RC_OK;
}

int DataSender::compressed(int32_t compressAlways) {
  compressionByte_ = item_->compression;
  const uint32_t hl = txn_->dataHeaderLength();
  uint32_t readSize = txn_->extendedData() ? verbSize_ : kBasicDataMax;
  if (TF_ENABLEDIRECTIO.set) readSize -= kDirectIoShortfall;
  std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[readSize]);
  if (!in) return RC_NO_MEMORY;
  cmObject* cm = new_cmCompressObj();
  if (cm == nullptr) return RC_COMPRESS_UNAVAILABLE;
  struct Del {
    cmObject* c;
    ~Del() { cmDeleteCompressObj(c); }
  } del{cm};
  if (cm->init(cm, kLzwBits) != RC_OK) return RC_COMPRESS_UNAVAILABLE;
  if (cipher_ != nullptr) {
    plain_ = new (std::nothrow) uint8_t[verbSize_];
    if (plain_ == nullptr) return RC_NO_MEMORY;
  }

  uint32_t got = 0;
  int rc = readData(in.get(), readSize, &got);
  bool ended = rc == RC_FINISHED;
  if (rc != RC_OK && !ended) return rc;
  read_ += got;
  if (const int a = progress(2, read_); a != RC_GO_ON) return a;
  const uint8_t* feed = in.get();
  uint32_t feedLen = ended ? 0 : got;

  bool first = true;
  uint8_t* verb = txn_->dataVerb();
  if (verb == nullptr) return RC_COMM_GONE;
  for (;;) {
    const uint32_t cipherRoom = cipher_ != nullptr ? block_ : 0;
    uint32_t outRoom = verbSize_ - pending_ - cipherRoom;
    uint8_t* out = cipher_ != nullptr ? plain_ : verb + hl + pending_;
    uint32_t used = 0;
    int status = 0;
    rc = cm->process(cm, feed, feedLen, out, outRoom, &used, &status);
    psPumpGuiMessages(0);
    if (rc != RC_OK) txn_->dropDataVerb(verb);  // the verb in hand is not sent
    if (rc == RC_FINISHED) break;
    if (rc != RC_OK) return rc == RC_NO_MEMORY ? RC_COMPRESS_UNAVAILABLE : rc;
    if (status == CM_NEED_INPUT) {
      if (ended) {  // the end was given: the last output is on its way
        feed = nullptr;
        feedLen = 0;
        continue;
      }
      got = 0;
      rc = readData(in.get(), readSize, &got);
      if (rc == RC_FINISHED) {
        ended = true;
        feedLen = 0;
      } else if (rc != RC_OK) {
        txn_->dropDataVerb(verb);
        return rc;
      } else {
        read_ += got;
        feed = in.get();
        feedLen = got;
      }
      item_->bytesRead = read_;
      if (const int a = progress(2, read_); a != RC_GO_ON) {
        txn_->dropDataVerb(verb);
        return a;
      }
      if ((rc = confirmIfDue("CompressedFileSend")) != RC_OK) {
        txn_->dropDataVerb(verb);
        return rc;
      }
      continue;
    }
    // CM_OUTPUT_FULL: used bytes of compressed data are ready.
    if (used == 0) continue;
    const uint64_t wouldSend = sent_ + pending_ + used;
    if (compressAlways == 0) {
      if ((first && read_ < (uint64_t{1} << 32) && read_ < used) || wouldSend > read_ + kFdbLength) {
        TRACE(TR_TXN, "CompressedFileSend(): compressed data grew (%llu read, %llu to send)\n",
              static_cast<unsigned long long>(read_), static_cast<unsigned long long>(wouldSend));
        item_->bytesRead = read_;
        item_->bytesSent = sent_;
        txn_->dropDataVerb(verb);
        return RC_COMPRESS_GREW;
      }
    }
    first = false;
    uint32_t length = used;
    if (cipher_ != nullptr) {
      if ((rc = cipherInto(plain_, used, 0, verb + hl + pending_, &length)) != RC_OK) {
        txn_->dropDataVerb(verb);
        return rc;
      }
    }
    if ((rc = sendVerb(verb, out, used, length)) != RC_OK) return rc;
    if (const int a = progress(3, hl + length); a != RC_GO_ON) return a;
    if ((rc = confirmIfDue("CompressedFileSend")) != RC_OK) return rc;
    if ((verb = txn_->dataVerb()) == nullptr) return RC_COMM_GONE;
  }
  if ((rc = flushCipher()) != RC_OK) return rc;
  if (pending_ != 0) {
    if ((verb = txn_->dataVerb()) == nullptr) return RC_COMM_GONE;
    if ((rc = sendVerb(verb, nullptr, 0, 0)) != RC_OK) return rc;
  }
  TRACE(TR_TXN, "CompressedFileSend(): StreamProtocol <%d> bHasMetadata <%d> bHasData <%d>\n",
        static_cast<int>(si_.StreamProtocol), static_cast<int>(si_.bHasMetadata),
        static_cast<int>(si_.bHasData));
  item_->bytesRead = read_;
  item_->bytesSent = sent_;
  return RC_OK;
}

int SendFileData(txnConCtx* ctx, TBTxn* item, int32_t compressAlways) {
  fileSpec* spec = item->objName;
  Crypto* cipher = nullptr;
  struct CipherDel {
    Crypto*& c;
    ~CipherDel() { delete_Crypto(c); }
  } cipherDel{cipher};
  if (item->encryptionType != 0) {
    const bool aes = (item->encryptionType & 0x02) != 0;
    TRACE(TR_TXN, aes ? "SendFileData(): creating AES-128 encryption object.\n"
                      : "SendFileData(): creating DES-56 encryption object.\n");
    int rc = RC_OK;
    cipher = new_Crypto(aes ? CRYPT_TYPE_AES : CRYPT_TYPE_DES, &rc);
    if (cipher == nullptr) {
      TRACE(TR_TXN, "error %d creating encrypt object.\n", rc);
      return rc != RC_OK ? rc : RC_NO_MEMORY;
    }
    const optStruct* opt = options();
    const qsChar* key = opt != nullptr && opt->v.encryptkey == kEncryptKeyGenerated
                            ? sessGetString(ctx->sess, sessAttrId::genKeyPassword)
                            : item->key;
    if ((rc = cipher->encDataInitW(CRYPT_ENCRYPT, key)) != RC_OK) return rc;
  }
  // What was read ahead stands for the open, the reads, the close and the
  // attributes read again, each answering as the file layer did then.
  sdReadAhead* ahead = takeReadAhead(ctx, item);
  fioHandle* h = nullptr;
  const uint16_t openType = item->serialization == kSerStatic ? 8 : 1;
  // The open and the first read look at the object once (host::OneLook);
  // data read ahead is sent without one, no look being held while the
  // sending waits for the server.
  auto look = ahead == nullptr ? std::make_unique<host::OneLook>() : nullptr;
  int rc = ahead != nullptr ? ahead->openRc : fioOpen(spec, &item->attrib, openType, 0, &h);
  if (rc != RC_OK) {
    TRACE(TR_TXN, "\nSendFileData(): Unabled to open: '%ls'; rc=%d\n",
          spec->ll != nullptr ? reinterpret_cast<const wchar_t*>(u"") : L"", rc);
    return rc == RC_OPEN_FAILED_NAME ? RC_ACCESS_DENIED : rc;
  }
  {
    DataSender d(ctx, item, h, cipher, ahead, std::move(look));
    rc = item->compression == TXN_COMPRESS ? d.compressed(compressAlways) : d.uncompressed();
  }
  bool unchanged = ahead != nullptr && ahead->unchanged;
  const int closeRc = ahead != nullptr ? ahead->closeRc
                      : rc == RC_OK    ? fioCloseUnchanged(h, &item->attrib, &unchanged)
                                       : fioClose(h);
  if (rc != RC_OK) return rc;
  if (closeRc != RC_OK) return closeRc;

  // The object must be as it was when its attributes were sent: the look
  // at its close says so, else a whole fresh read of its attributes.
  if (unchanged) return RC_OK;
  Attrib now = item->attrib;
  if (ahead == nullptr) {
    const host::OneLook again;
    rc = rereadAttrib(spec, &now);
  } else if ((rc = ahead->rereadRc) == RC_OK) {
    AttribBinding keep;
    saveAttribBinding(&now, &keep);
    now = ahead->fresh;
    restoreAttribBinding(&now, &keep);
  }
  if (rc != RC_OK) return rc == RC_FILE_NOT_FOUND ? RC_READ_FAILED : rc;
  int contentChanged = 0;
  const int cmp = fioCmpAttribs(&item->attrib, &now, &contentChanged);
  if (cmp != ATTRIBS_EQUAL && (item->attrib.type & kSubKindMask) != kSubKindNoCheck &&
      (now.type & kSubKindMask) != kSubKindNoCheck) {
    TRACE(TR_TXN, "SendFileData: File has changed, returning RC_FILE_CHANGING\n");
    if (item->serialization == kSerSharedStatic && now.fileSize < item->attrib.fileSize)
      TRACE(TR_TXN, "SendFileData: the file got smaller while it was sent\n");
    item->attrib = now;
    return RC_FILE_CHANGING;
  }
  TRACE(TR_TXN, "SendFileData: File has not changed, returning rc %d\n", 0);
  return RC_OK;
}

}  // namespace

// ---- Reading ahead ----

namespace {

// The data verbs each consumer sends, by the queue it takes its lists from.
struct ConsumerShape {
  const void* queue;
  const Sess* sess;
  uint32_t verbSize;
  uint32_t streamProtocol;
};
std::mutex gShapesLock;
std::vector<ConsumerShape> gShapes;

// The one shape of the queue's consumers: false when it has none, or
// consumers that send differently.
bool shapeOf(const void* queue, uint32_t* verbSize, uint32_t* streamProtocol) {
  std::lock_guard<std::mutex> g(gShapesLock);
  bool found = false;
  for (const ConsumerShape& c : gShapes) {
    if (c.queue != queue) continue;
    if (found && (c.verbSize != *verbSize || c.streamProtocol != *streamProtocol)) return false;
    *verbSize = c.verbSize;
    *streamProtocol = c.streamProtocol;
    found = true;
  }
  return found;
}

}  // namespace

void sdPublishConsumerShape(const void* queue, Sess* sess) {
  if (queue == nullptr || sess == nullptr) return;
  const ConsumerShape c{queue, sess, dataVerbSize(sess), streamProtocolOf(sess)};
  std::lock_guard<std::mutex> g(gShapesLock);
  gShapes.push_back(c);
}

void sdWithdrawConsumerShape(const void* queue, const Sess* sess) {
  std::lock_guard<std::mutex> g(gShapesLock);
  for (size_t i = 0; i < gShapes.size(); ++i) {
    if (gShapes[i].queue != queue || gShapes[i].sess != sess) continue;
    gShapes.erase(gShapes.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

bool sdReadAheadItem(const void* queue, int pool, TBTxn* item, uint64_t budget, uint64_t* took) {
  *took = 0;
  uint32_t verbSize = 0, streamProtocol = 0;
  if (pool <= 0 || item == nullptr || item->readAhead != nullptr ||
      !shapeOf(queue, &verbSize, &streamProtocol))
    return false;
  fileSpec* spec = item->objName;
  const optStruct* opt = optGetGlobalOptions();
  const uint64_t size = fioGetObjectSize(&item->attrib);
  // What SendFileData sends whole, uncompressed and in the clear.
  if (item->type != TXN_BACKUP_FILE || spec == nullptr || spec->systemObjectType != 0 ||
      item->compression == TXN_COMPRESS || item->encryptionType != 0 || TF_NODATA.set || size == 0 ||
      size > SD_READ_AHEAD_OBJECT_MAX || opt == nullptr || opt->v.subfilebackup == 1 ||
      size + sizeof(sdReadAhead) > budget)
    return false;
  // The stream holds the data with the object's other blocks (its
  // security, its headers); each read needs its whole room. The reads go
  // to this thread's buffer, what they gave to the pool.
  const uint64_t room = size + kReadAheadStreamExtra + verbSize;
  const size_t most = static_cast<size_t>(room / (verbSize - kFdbLength) + kReadAheadReadsExtra);
  thread_local std::vector<uint8_t> buffer;
  thread_local std::vector<sdReadAheadRead> reads;
  // A read ahead is a help only: without the memory for it the consumer
  // reads the file as it sends it.
  try {
    if (buffer.size() < room) buffer.resize(static_cast<size_t>(room));
    reads.clear();
    reads.reserve(most);
  } catch (const std::bad_alloc&) {
    return false;
  }

  // As SendFileData: the open with the attributes the insert will carry,
  // the reads of DataSender::uncompressed, the close, the attributes again.
  Attrib sent = item->attrib;
  sdSetDataFlags(&sent, item->compression, item->encryptionType);
  fioHandle* h = nullptr;
  const uint16_t openType = item->serialization == kSerStatic ? 8 : 1;
  std::optional<host::OneLook> look;
  look.emplace();
  const int openRc = fioOpen(spec, &sent, openType, 0, &h);
  uint64_t used = 0;
  int closeRc = RC_OK, rereadRc = RC_OK;
  bool unchanged = false;
  Attrib fresh{};
  if (openRc == RC_OK) {
    fioStreamInfo si{};
    si.StreamProtocol = streamProtocol;
    uint32_t pending = kFdbLength;  // the data header still to go
    int rc = RC_OK;
    for (;;) {
      const uint32_t want = verbSize - pending;
      if (reads.size() == most || used + want > room) {
        // The file grew past what was made room for: the consumer reads it.
        fioClose(h);
        return false;
      }
      uint32_t got = 0;
      rc = fioRead(h, buffer.data() + used, want, &got, &si);
      look.reset();
      reads.push_back(sdReadAheadRead{want, got, rc, si});
      // Kept whatever the read answered: the bytes of a failing read are
      // given back with its failure, as fioRead gives them.
      used += got;
      if (rc != RC_OK) break;
      if (got == 0) continue;
      pending = 0;
      markersSent(&si);
    }
    closeRc = rc == RC_FINISHED ? fioCloseUnchanged(h, &item->attrib, &unchanged) : fioClose(h);
    if (rc == RC_FINISHED && closeRc == RC_OK && !unchanged) {
      const host::OneLook again;
      rereadRc = fioGetAttrib(spec, &fresh);
    }
  }
  look.reset();
  const uint64_t need = sizeof(sdReadAhead) + reads.size() * sizeof(sdReadAheadRead) + used;
  if (need > budget) return false;
  *took = need;
  auto* ahead = static_cast<sdReadAhead*>(mpAlloc(pool, static_cast<int32_t>(sizeof(sdReadAhead))));
  auto* kept = reads.empty() ? nullptr
                             : static_cast<sdReadAheadRead*>(mpAlloc(
                                   pool, static_cast<int32_t>(reads.size() * sizeof(sdReadAheadRead))));
  auto* bytes = used == 0 ? nullptr : static_cast<uint8_t*>(mpAlloc(pool, static_cast<int32_t>(used)));
  if (ahead == nullptr || (kept == nullptr && !reads.empty()) || (bytes == nullptr && used != 0))
    return false;
  *ahead = sdReadAhead{};
  ahead->verbSize = verbSize;
  ahead->streamProtocol = streamProtocol;
  ahead->openRc = openRc;
  if (!reads.empty()) std::memcpy(static_cast<void*>(kept), reads.data(), reads.size() * sizeof(sdReadAheadRead));
  ahead->reads = kept;
  ahead->readCount = static_cast<uint32_t>(reads.size());
  if (used != 0) std::memcpy(bytes, buffer.data(), static_cast<size_t>(used));
  ahead->bytes = bytes;
  ahead->closeRc = closeRc;
  ahead->unchanged = unchanged && closeRc == RC_OK;
  ahead->rereadRc = rereadRc;
  ahead->fresh = fresh;
  item->readAhead = ahead;
  return true;
}

// ---- Confirm settings ----

qsConfirmSettings* qsCreateConfirmSettings(int32_t compression, int32_t serverTimeout,
                                           int32_t extendedVerbs, void* jnlConn) {
  auto* c = new (std::nothrow) qsConfirmSettings{};
  if (c == nullptr) return nullptr;
  c->compression = compression;
  c->serverTimeout = serverTimeout;
  c->extendedVerbs = extendedVerbs;
  c->jnlConn = jnlConn;
  return c;
}

void qsSetupConfirmThesholds(qsConfirmSettings* c) {
  if (c == nullptr) return;
  c->txnConfirms = 0;
  c->firstInterval = 1;
  c->armed = 1;
  if (c->timer == nullptr) c->timer = qsDurationTimerCreate();
  c->initial = TF_CONFIRMINIT.set ? TF_CONFIRMINIT.value : 1;
  if (TF_CONFIRMTXNTIME.set) {
    c->interval = TF_CONFIRMTXNTIME.value != 0 ? TF_CONFIRMTXNTIME.value : 45;
    TRACE(TR_TXN, "qsSetupConfirmThesholds(): Time betwen Txn cuConfirms = %d Seconds.\n",
          c->interval);
  } else {
    c->interval = sdConfirmInterval(c->serverTimeout);
  }
  if (c->interval == 0) c->interval = 1;
  TRACE(TR_TXN,
        "qsSetupConfirmThesholds(): Confirm Parameters: \n\n   Calculation Method               : "
        "Total Txn Time\n   Compression Mode                 : %s\n   Extended Verbs Used      "
        "        : %s\n   Server Comm Timeout              : %d Seconds\n   Time Before Initial "
        "cuConfirm    : %d Seconds\n   Maximum cuConfirm/cuEndtxn Time  : %d Seconds\n",
        c->compression != 0 ? "Yes" : "No", c->extendedVerbs != 0 ? "Yes" : "No",
        c->serverTimeout, c->initial, c->interval);
}

void qsDestroyConfirmSettings(qsConfirmSettings* c) {
  if (c == nullptr) return;
  TRACE(TR_TXN, "qsDestroyConfirmSettings(): Total cuConfirms issued: %d .\n", c->totalConfirms);
  qsDurationTimerDelete(c->timer);
  delete c;
}

int32_t qsConfirmCount(const qsConfirmSettings* c) { return c != nullptr ? c->txnConfirms : 0; }
void qsConfirmReset(qsConfirmSettings* c) {
  if (c != nullptr) c->txnConfirms = 0;
}

void qsConfirmStartTimer(qsConfirmSettings* c) {
  if (c == nullptr || c->timer == nullptr || c->interval == 0) return;
  qsDurationTimerStart(c->timer, c->firstInterval != 0 ? c->initial : c->interval);
  c->armed = 1;
}

int qsConfirmIfDue(qsConfirmSettings* c, BackupTxn* txn, const char* loop) {
  if (c == nullptr || c->timer == nullptr || c->armed == 0 || txn == nullptr) return RC_OK;
  if (qsDurationTimerPopped(c->timer) == 0) return RC_OK;
  c->firstInterval = 0;
  ++c->txnConfirms;
  ++c->totalConfirms;
  TRACE(TR_TXN, "%s(): Txn Confirm Timer Pop.\n", loop);
  const int rc = txn->confirm();
  TRACE(TR_TXN, "%s(): cuConfirm: rc=%d.\n", loop, rc);
  if (rc != RC_OK) return rc;
  TRACE(TR_TXN, "%s(): Restarting txn confirm timer.\n", loop);
  qsConfirmStartTimer(c);
  return RC_OK;
}

// ---- The object ----

void sdSetDataFlags(Attrib* a, uint8_t compression, uint8_t encryptionType) {
  a->attrFlags &= ~(kFlagCompressed | kFlag4000 | kFlagEncrypted | kFlagAes | kFlagRealFs);
  if (compression == TXN_COMPRESS) a->attrFlags |= kFlagCompressed;
  if (encryptionType != 0) {
    a->attrFlags |= kFlagEncrypted;
    if ((encryptionType & 0x02) != 0) a->attrFlags |= kFlagAes;
  }
}

uint64_t sdSizeEstimate(uint64_t size, bool refusedBefore) {
  if (size == 0) return 0;
  uint64_t e = (size + 1024) & ~uint64_t{1023};
  if (refusedBefore) e += kRefusedEstimateExtra;
  return e;
}

int sdAppendCaseMasks(const qsChar* hl, const qsChar* ll, uint8_t* block, size_t room,
                      size_t* length, std::u16string* upperHl, std::u16string* upperLl) {
  auto mapOf = [](const qsChar* name, std::basic_string<uint8_t>* map, std::u16string* upper) {
    std::u16string copy = name != nullptr ? std::u16string(name) : std::u16string();
    map->assign(UpperCaseMapBytes(copy.size()), 0);
    int mapLen = 0;
    UpperCase(copy.data(), map->data(), map->size(), &mapLen, false);
    map->resize(static_cast<size_t>(mapLen));
    if (upper != nullptr) *upper = copy;
    return copy.size();
  };
  std::basic_string<uint8_t> hlMap, llMap;
  std::u16string h, l;
  const size_t hlChars = mapOf(hl, &hlMap, &h);
  mapOf(ll, &llMap, &l);
  const bool longForm = hlChars > kMapPrefixLongAt;
  const size_t prefix = longForm ? 5 : 1;
  if (*length + prefix + hlMap.size() + llMap.size() > room) return RC_BUFFER_TOO_SMALL;
  uint8_t* p = block + *length;
  if (longForm) {
    p[0] = 0xFF;
    putU32BE(p + 1, static_cast<uint32_t>(hlMap.size()));
  } else {
    p[0] = static_cast<uint8_t>(hlMap.size());
  }
  std::memcpy(p + prefix, hlMap.data(), hlMap.size());
  std::memcpy(p + prefix + hlMap.size(), llMap.data(), llMap.size());
  *length += prefix + hlMap.size() + llMap.size();
  if (upperHl != nullptr) *upperHl = std::move(h);
  if (upperLl != nullptr) *upperLl = std::move(l);
  return RC_OK;
}

int sdSendObj(txnConCtx* ctx, TBTxn* item, int32_t compressAlways) {
  if (ctx == nullptr || item == nullptr || ctx->txn == nullptr) return RC_INVALID_PARM;
  fileSpec* spec = item->objName;
  Attrib* a = &item->attrib;
  const bool sysObj = spec->systemObjectType != 0;

  // 1. A large object under a serialization that is not dynamic is looked
  // at again right before it goes.
  if (item->serialization != 0 && item->serialization != kSerDynamic && !sysObj &&
      item->type != 26 && fioGetObjectSize(a) > kRereadAboveBytes) {
    TRACE(TR_TXN, "sdSendObj(): file size is bigger than (%d)...\n",
          static_cast<int>(kRereadAboveBytes));
    if (const int rc = rereadAttrib(spec, a); rc != RC_OK) return rc;
  }

  // 2. What the data will be.
  if (item->type != 26) sdSetDataFlags(a, item->compression, item->encryptionType);

  // 3. The object information.
  uint8_t info[attribblock::kMaxBlockThis + 2 * 1024];
  size_t infoLen = 0;
  if (const int rc = attribBlockEncode(a, info, sizeof info, &infoLen); rc != RC_OK) return rc;
  // Names that are not case sensitive travel upper-cased, their case in
  // the maps.
  cuNameSpec names;
  fmGetNameSpec(spec, &names);
  std::u16string upperHl, upperLl;
  const Sess* s = ctx->sess;
  if (fmIsNameCaseSensitive(spec) == 0 && s != nullptr && s->clientType != 4 &&
      sdAppendCaseMasks(spec->hl, spec->ll, info, sizeof info, &infoLen, &upperHl, &upperLl) ==
          RC_OK) {
    names.hl = upperHl.c_str();
    names.ll = upperLl.c_str();
  }

  // 4.-6. The object type.
  uint8_t objType = OBJ_TYPE_FILE;
  const bool isDir = (a->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
  sdSubfilePlan subfile;
  switch (sdClassOfItemType(item->type)) {
    case SD_CLASS_FILE:
      if (const int rc = sdSubfilePrepare(ctx, item, &subfile); rc != RC_OK) return rc;
      objType = subfile.objType;
      break;
    case SD_CLASS_PLAIN:
      objType = OBJ_TYPE_FILE;
      break;
    case SD_CLASS_DIRECTORY:
      objType = OBJ_TYPE_DIRECTORY;
      break;
    case SD_CLASS_UPDATE: {
      const uint16_t sub = a->type & kSubKindMask;
      objType = isDir && (sub == 0x08 || sub == 0x18) ? OBJ_TYPE_DIRECTORY : OBJ_TYPE_FILE;
      return ctx->txn->update(names, objType, a->cgNum,
                              sessGetString(ctx->sess, sessAttrId::owner), info,
                              static_cast<uint16_t>(infoLen), BACKUPD_OBJINFO);
    }
    case SD_CLASS_INVALID:
      TRACE(TR_TXN, "sdSendObj: invalid TBTxn.type: %o\n", static_cast<unsigned>(item->type));
      break;
  }

  // 7. The size estimate.
  uint64_t estimate = sdSizeEstimate(fioGetObjectSize(a), item->sizeEstimateRefused != 0);
  if (TF_NODATA.set) estimate = 0;

  // 8. The insert.
  if (item->type == TXN_ARCHIVED_DIR) {
    // A directory the server holds archived under the description: the
    // copy takes the directory's attributes of now; no data follows.
    const auto* held = static_cast<const ServerAttrib*>(item->serverObjInfo);
    if (held == nullptr) return RC_INVALID_PARM;
    item->bytesSent = item->bytesRead = 0;
    return ctx->txn->archiveUpdate(held->objId, info, static_cast<uint16_t>(infoLen));
  }
  BackupObject o;
  o.names = names;
  o.objType = objType;
  o.mgmtClass = a->mcNum;
  o.copyGroup = a->cgNum;
  o.owner = sessGetString(ctx->sess, sessAttrId::owner);
  o.objInfo = info;
  o.objInfoLength = static_cast<uint16_t>(infoLen);
  o.sizeEstimate = estimate;
  o.mountWait = static_cast<uint8_t>(item->mountWait);
  o.archive = isArchiveType(item->type);
  o.description = item->archDescription;
  if ((item->encryptionType & 0x40) != 0) o.names.encKeyText = item->key;
  if (subfile.hasToken) o.recogToken = subfile.token;
  int rc = ctx->txn->insert(o, nullptr);

  // 9. The data.
  if (rc == RC_OK && estimate == 0) item->bytesSent = item->bytesRead = 0;
  else if (rc == RC_OK) rc = SendFileData(ctx, item, compressAlways);
  // 10. A delta file goes once it was sent.
  sdSubfileFinish(item, &subfile);
  return rc;
}
