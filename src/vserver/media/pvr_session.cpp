/*
 * Delivers the verbs of a backup set one at a time from a chain of volumes, asking the client
 * session for each volume's name and settings. readVerb collects a verb's header and body through
 * ReadRequestedAmount, which mounts the next volume whenever the current one runs out. A verb that
 * met such a change is accepted only if a valid verb follows it; that one waits in lookAhead_ and
 * is the answer of the next readVerb. Otherwise the client is asked for the volume again and the
 * verb is completed from its start.
 */
#include "vserver/media/pvr_session.h"

#include <cstring>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "session/verbs/objset_media_format.h"
#include "vserver/media/pvr_obj.h"

namespace {

// The longest verb a backup set holds.
constexpr uint32_t kPvrMaxVerb = 0x100000;

}  // namespace

// The look-ahead buffer has room for the longest verb. The reader and the buffer are tested for
// null where they are used, with RC_NO_MEMORY as the answer.
DccPvrSession::DccPvrSession(DccVirtualServerSession* clientSession)
    : volumeReader_(new (std::nothrow) DccPvrObj()),
      clientSession_(clientSession),
      lookAhead_(new_BufferObj(static_cast<int>(kPvrMaxVerb))) {}

DccPvrSession::~DccPvrSession() { dismountVolume(); }

int DccPvrSession::dismountVolume() {
  if (bMounted_ && volumeReader_ != nullptr) volumeReader_->pvrDisMountVolume();
  // volumeNumber_ is kept, because the number of the next volume is counted from it.
  bMounted_ = 0;
  return 0;
}

int DccPvrSession::mountVolume(DccVirtualServerSession* clientSession, int volumeOrder,
                               uint8_t volumeNumber) {
  if (volumeReader_ == nullptr) return RC_NO_MEMORY;
  // The mounted volume is only rewound, with no exchange with the client.
  if (bMounted_ && volumeNumber_ == volumeNumber) return volumeReader_->pvrGoToHomePosition();
  // From here on a failure leaves no volume mounted, while volumeNumber_ still names the last one
  // that was.
  dismountVolume();
  int rc;
  // Volume 1 is requested straight away; for later ones the client must first agree, and its
  // refusal ends the read with RC_ABORT_BY_CLIENT.
  if (volumeNumber > 1) {
    rc = codec_.vscuSendConfirmRequest(clientSession);
    if (rc != 0) return rc;
    int goOn = 0;
    rc = codec_.vscuGetConfirmNumResponse(clientSession, &goOn);
    if (rc != 0) return rc;
    if (!goOn) return RC_ABORT_BY_CLIENT;
  }
  rc = codec_.vscuSendGetVolumeInfoRequest(clientSession, static_cast<uint8_t>(volumeOrder),
                                           volumeNumber);
  if (rc != 0) return rc;
  vsBsVolumeInfo info;
  rc = codec_.vscuGetGetVolumeInfoResp(clientSession, &info);
  if (rc != 0) return rc;
  PvrMountRequest request;
  // The request holds only a pointer, so info must live until pvrMountVolume, which makes its own
  // copy, has returned.
  request.volumeName = info.volumeName.wideStr();
  request.deviceClass = info.volumeType;
  request.openMode = PVR_OPEN_READ;
  request.volumeNumber = volumeNumber;
  // The record settings (recSpecs) travel big-endian like every wire number; a
  // shorter record leaves the defaults.
  if (info.recSpecsLength >= vsRecSpecs::length) {
    request.tapeBlockSize = getU32BE(info.recSpecs + vsRecSpecs::tapeBlockSize);
    request.fileBlockSize = getU32BE(info.recSpecs + vsRecSpecs::fileBlockSize);
    request.tapeBuffers = getU32BE(info.recSpecs + vsRecSpecs::tapeBuffers);
    request.fileBuffers = getU32BE(info.recSpecs + vsRecSpecs::fileBuffers);
  }
  rc = volumeReader_->pvrMountVolume(&request);
  if (rc == 0) {
    bMounted_ = 1;
    volumeNumber_ = volumeNumber;
  }
  return rc;
}

// Appends exactly count bytes to dest, over as many volumes as that takes. *got counts only the
// bytes that came before the first change of volume, so *got below count tells the caller that the
// data crossed.
int DccPvrSession::ReadRequestedAmount(DFccBuffer* dest, uint32_t count, uint32_t* got) {
  *got = 0;
  TRACE(TR_ENTER, "Entering ReadRequestedAmount() for %d bytes\n", static_cast<int>(count));
  if (volumeReader_ == nullptr) return RC_NO_MEMORY;
  // Checked before reading, so a request too large for the buffer takes nothing from the volume.
  if (count > static_cast<uint32_t>(dest->capacity - dest->length)) return RC_MEDIA_NO_VERB;
  bool changed = false;
  while (count > 0) {
    uint32_t n = 0;
    const int rc = volumeReader_->pvrRead(dest->data + dest->length, count, &n);
    TRACE(TR_PVR, "Just read from pvrRead() %d bytes\n", static_cast<int>(n));
    if (rc != 0 && rc != RC_FINISHED) return rc;
    if (n > count) return RC_MEDIA_NO_VERB;
    dest->length += static_cast<int>(n);
    dest->cursor = dest->data + dest->length;
    count -= n;
    if (!changed) *got += n;
    // If a volume ended exactly with the previous request, the change happens here with n = 0, and
    // *got stays 0.
    if (rc == RC_FINISHED && count > 0) {
      const int mrc = mountVolume(clientSession_, 2, static_cast<uint8_t>(volumeNumber_ + 1));
      if (mrc != 0) return mrc;
      changed = true;
    }
  }
  return 0;
}

int DccPvrSession::readVerb(DFccBuffer* dest) { return readVerbOnce(dest, false); }

// expected counts the bytes of this verb that came from the volume before a change. For a verb of
// 100 bytes with 60 on the old volume it ends as 60 while dest->length is 100; if the old volume
// ended just before the verb, it is 0. nested marks the look-ahead read, which does not look ahead
// or remount for a retry itself.
int DccPvrSession::readVerbOnce(DFccBuffer* dest, bool nested) {
  if (dest == nullptr || dest->data == nullptr || lookAhead_ == nullptr || lookAhead_->data == nullptr)
    return RC_NO_MEMORY;
  dest->reset();
  TRACE(TR_ENTER, "Entering readVerb()\n");
  bool firstPass = true, badHeader = false;
  uint32_t expected = 0;
  for (;;) {
    bool shortRead = false;
    // The verb checked by the last call is handed out now; expected then equals its length, so it
    // passes as uncrossed.
    if (!nested && lookAhead_->length > 0) {
      if (lookAhead_->length > dest->capacity - dest->length) return RC_MEDIA_NO_VERB;
      std::memcpy(dest->data + dest->length, lookAhead_->data, static_cast<size_t>(lookAhead_->length));
      dest->length += lookAhead_->length;
      expected += static_cast<uint32_t>(dest->length);
      lookAhead_->reset();
    } else {
      uint32_t got = 0;
      if (dest->length < static_cast<int>(VERB_BASIC_HEADER_LEN)) {
        const uint32_t need = VERB_BASIC_HEADER_LEN - static_cast<uint32_t>(dest->length);
        const int rc = ReadRequestedAmount(dest, need, &got);
        if (rc != 0) return rc;
        if (firstPass) expected += got;
        if (got < need) shortRead = true;
      }
      const uint8_t* v = dest->data;
      if (v[VERB_HDR_MAGIC] != VERB_MAGIC) {
        if (TR_SESSVERB || TR_SESSION) {
          trPrintf(__FILE__, __LINE__, "sessRecvVerb(): Invalid verb received.\n");
          trPrintf(__FILE__, __LINE__, "sessRecvVerb(): length=%04x, verb=%02x, magic=%02x\n",
                   getU16BE(v), v[VERB_HDR_TYPE], v[VERB_HDR_MAGIC]);
        }
        // A bad header from a single volume is final. One that met a change may only mean the
        // wrong volume was mounted, so it leads to a retry.
        if (!shortRead) return RC_MEDIA_NO_VERB;
        badHeader = true;
      } else if (!badHeader) {
        const bool ext = v[VERB_HDR_TYPE] == VERB_TYPE_EXTENDED;
        if (ext && dest->length < static_cast<int>(VERB_EXT_HEADER_LEN)) {
          const uint32_t need = VERB_EXT_HEADER_LEN - static_cast<uint32_t>(dest->length);
          const int rc = ReadRequestedAmount(dest, need, &got);
          if (rc != 0) return rc;
          // Once the header has crossed, later bytes come from the new volume and must not count
          // as the old one's.
          if (firstPass && !shortRead) expected += got;
          if (got < need) shortRead = true;
        }
        const uint32_t length = ext ? getU32BE(dest->data + VERB_HDR_EXT_LENGTH) : getU16BE(dest->data);
        const uint32_t header = ext ? VERB_EXT_HEADER_LEN : VERB_BASIC_HEADER_LEN;
        // A length below the header's own size would make the remaining count below wrap around;
        // one above the buffer could not be stored.
        if (length < header || length > kPvrMaxVerb || length > static_cast<uint32_t>(dest->capacity)) {
          TRACE(TR_SESSION, "readVerb(): a verb of %u bytes is no verb\n", length);
          if (!shortRead) return RC_MEDIA_NO_VERB;
          badHeader = true;
        } else if (static_cast<uint32_t>(dest->length) < length) {
          const int rc = ReadRequestedAmount(dest, length - static_cast<uint32_t>(dest->length), &got);
          if (rc != 0) return rc;
          if (firstPass && !shortRead) expected += got;
        }
      }
    }
    dest->cursor = dest->data;
    if (!badHeader) {
      if (expected == static_cast<uint32_t>(dest->length) || nested) break;
      // The verb crossed into a new volume: the verb after it shows
      // whether the volume is the one that continues it.
      lookAhead_->reset();
      // Any failure counts as a volume that does not continue the verb, be it a bad header or a
      // failed read or mount.
      if (readVerbOnce(lookAhead_.get(), true) == 0) {
        lookAhead_->cursor = lookAhead_->data;
        break;
      }
    }
    // The verb read ahead is not whole: the caller asks again.
    if (nested) return RC_MEDIA_NO_VERB;
    // Ask again for the current volume, read from its start.
    lookAhead_->reset();
    // Lowered so that mountVolume does not take the number for the mounted one and merely rewind:
    // with volume 3 mounted this becomes 2, and the mount of 3 goes through the client again.
    volumeNumber_ = static_cast<uint8_t>(volumeNumber_ - 1);
    const int rc = mountVolume(clientSession_, 2, static_cast<uint8_t>(volumeNumber_ + 1));
    if (rc != 0) return rc;
    // Keeps the part from the old volume and drops the rest: in the example 60 bytes stay and 40
    // are read again. firstPass false keeps expected at 60 for any further retry.
    dest->length = static_cast<int>(expected);
    dest->cursor = dest->data + expected;
    badHeader = false;
    firstPass = false;
  }
  TRACE(TR_SESSION, "readVerb(): length=%04x, verb=%02x, magic=%02x\n", getU16BE(dest->data),
        dest->data[VERB_HDR_TYPE], dest->data[VERB_HDR_MAGIC]);
  return 0;
}
