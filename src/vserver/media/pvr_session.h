// DccPvrSession: the volumes of a backup set as one stream of whole verbs.
// It asks the client, over the client's own session and in the middle of
// the client's request, for each volume to mount (Confirm before every
// volume after the first, then GetVolumeInfo), mounts it through the
// volume reader (pvr_obj.h) and reads verbs one at a time. A verb may
// continue from the end of one volume onto the next: the media session
// mounts the next volume itself and checks, by reading the following verb
// ahead, that the volume fits; when it does not, it asks for that volume
// again (the user may correct a wrong one) and reads the continuation from
// the volume's start.
//
// Results: 0; 49 (RC_MEDIA_NO_VERB) where the stream holds no valid verb
// header (a bad magic byte, a length below the header's 4 or 12 bytes,
// above 0x100000 or above the destination's room) and no volume change
// explains it; 101 when the user declined a volume or gave no name; 102
// when the reader could not be made; the codes of the client exchange and
// of the reader as they come.
//
// Used by the thread of its client's conversation only.
#pragma once

#include <cstdint>
#include <memory>

#include "vserver/fcc_buffer.h"
#include "vserver/vs_cu.h"

class DccPvrObj;
class DccVirtualServerSession;

class DccPvrSession {
 public:
  explicit DccPvrSession(DccVirtualServerSession* clientSession);
  virtual ~DccPvrSession();
  DccPvrSession(const DccPvrSession&) = delete;
  DccPvrSession& operator=(const DccPvrSession&) = delete;

  // One whole verb into destination (its cursor at the verb's start).
  virtual int readVerb(DFccBuffer* destination);
  virtual int reserved() { return -1; }
  // volumeOrder 1 for the first volume of a request, 2 for a later one.
  virtual int mountVolume(DccVirtualServerSession* clientSession, int volumeOrder,
                          uint8_t volumeNumber);
  virtual int dismountVolume();

  // count bytes at the destination's end, mounting the next volume at the
  // end of one; *got the bytes read before a volume change.
  int ReadRequestedAmount(DFccBuffer* destination, uint32_t count, uint32_t* got);

  bool mounted() const { return bMounted_ != 0; }
  DccPvrObj* reader() const { return volumeReader_.get(); }
  uint8_t volumeNumber() const { return volumeNumber_; }

 private:
  int readVerbOnce(DFccBuffer* destination, bool nested);

  std::unique_ptr<DccPvrObj> volumeReader_;
  int bMounted_ = 0;
  uint8_t volumeNumber_ = 0;
  DccVirtualServerSession* clientSession_;
  DccVirtualServerCU codec_;
  std::unique_ptr<DFccBuffer> lookAhead_;
};
