// The data verbs of a backup's object data (layout in send_data_format.h).
#include "backup/txn/send_data_format.h"

#include "backup/txn/txn_item.h"
#include "comm/crypt/crypt_crypto.h"
#include "host/byte_order.h"

using namespace senddata;

void sdPutDataHeader(uint8_t* out, uint8_t compression, uint8_t algorithm, const uint8_t* plain,
                     size_t plainLength) {
  out[kFdbMark] = kFdbMarkByte;
  out[kFdbVersion] = kFdbVersionThis;
  out[kFdbCompression] = compression;
  out[kFdbCipher] = algorithm;
  out[kFdbBuild] = kFdbBuildThis;
  out[kFdbMod] = kFdbModThis;
  // The field stays 0 when the algorithm byte lacks bit 7 or plain is null. With 0x81 and 4 plain
  // bytes the value covers those 4; with 64 bytes it covers the first 10.
  uint32_t check = 0;
  if ((algorithm & kFdbCheckBit) != 0 && plain != nullptr)
    check = cryptoKeyCheckValue(plain, plainLength < kCheckBytes ? plainLength : kCheckBytes);
  putU32BE(out + kFdbCheck, check);
}

void sdPutDataVerbHeader(uint8_t* verb, bool extended, uint32_t total) {
  if (extended) {
    // The zero 16-bit length and the extended type go together: the real length is the 32-bit one
    // behind the code.
    putU16BE(verb + VERB_HDR_LENGTH, 0);
    verb[VERB_HDR_TYPE] = VERB_TYPE_EXTENDED;
    verb[VERB_HDR_MAGIC] = VERB_MAGIC;
    putU32BE(verb + VERB_HDR_EXT_CODE, kExtDataCode);
    putU32BE(verb + VERB_HDR_EXT_LENGTH, total);
  } else {
    // The cast keeps the low 16 bits, so total must fit them: kBasicDataMax data bytes and the
    // 4-byte header make 32,768.
    putU16BE(verb + VERB_HDR_LENGTH, static_cast<uint16_t>(total));
    verb[VERB_HDR_TYPE] = kDataVerbType;
    verb[VERB_HDR_MAGIC] = VERB_MAGIC;
  }
}

void sdPutStreamMarker(uint8_t* out, uint8_t kind) {
  verbPutHeader(out, kStreamMarkerCode, kStreamMarkerLength);
  out[kStreamMarkerKind] = kind;
}

sdObjectClass sdClassOfItemType(int32_t itemType) {
  switch (itemType) {
    case TXN_BACKUP_FILE:
      return SD_CLASS_FILE;
    case TXN_BACKUP_DIR:
    case TXN_ARCHIVE_DIR:
    case TXN_ARCHIVED_DIR:
      return SD_CLASS_DIRECTORY;
    case TXN_ARCHIVE_FILE:
    case TXN_NO_DATA_FILE:
    case TXN_BACKUP_FILE_VARIANT:
    case TXN_ARCHIVE_DESCR_24:
    case TXN_ARCHIVE_DESCR_FILE:
    case TXN_ARCHIVE_DESCR_28:
    case TXN_BACKUP_OTHER:
    case TXN_BACKUP_OTHER_28:
    case TXN_ARCHIVE_OTHER:
    case TXN_ARCHIVE_OTHER_DESCR:
      return SD_CLASS_PLAIN;
    case TXN_ATTRIB_UPDATE:
      return SD_CLASS_UPDATE;
    // A type without a case above lands here, so a new item type needs its own case before it can
    // be sent.
    default:
      return SD_CLASS_INVALID;
  }
}

int32_t sdConfirmInterval(int32_t serverTimeout) {
  int32_t interval = 45;
  // A time-out of 30 gives 20 and one of 54 gives 44; from 55 up, and for 0 or less, 45 stands. A
  // time-out of 5 gives -5, which the next line lifts to 1.
  if (serverTimeout >= 1 && serverTimeout <= 54) interval = serverTimeout - 10;
  return interval < 1 ? 1 : interval;
}
