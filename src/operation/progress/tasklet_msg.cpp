/*
 * Manages the memory that tasklet messages own. Fills go through ccFillString, which puts a
 * duplicate into an empty field, and destructors hand owned texts to freeText. A derived
 * destructor releases just its own fields, because the object names go afterwards in the
 * DccTaskletMsgName destructor.
 */
#include "operation/progress/tasklet_msg.h"

#include <cstring>

#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"

namespace {

// Skips null, so a message that was filled partly or not at all can still be destroyed.
void freeText(qsChar*& p) {
  if (p != nullptr) StrFree(p);
  p = nullptr;
}

}  // namespace

int ccFillString(qsChar** outStringP, const qsChar* src) {
  if (outStringP == nullptr) return RC_INVALID_PARM;
  // Tested before src, so a second fill is refused even when src is null.
  if (*outStringP != nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Assertion failed: %s\n", "*outStringP == NULL");
    return RC_INVALID_PARM;
  }
  if (src == nullptr) return RC_OK;
  *outStringP = StrDup(src);
  return *outStringP != nullptr ? RC_OK : RC_NO_MEMORY;
}

DccTaskletMsgName::~DccTaskletMsgName() {
  freeText(fsName);
  freeText(hlName);
  freeText(llName);
}

int DccTaskletMsgName::fillName(const qsChar* fs, const qsChar* hl, const qsChar* ll) {
  // Stops at the first failure. Names already duplicated stay in the message until its destructor
  // runs, so calling again with the same names would be refused at the first field already held.
  int rc = ccFillString(&fsName, fs);
  if (rc == RC_OK) rc = ccFillString(&hlName, hl);
  if (rc == RC_OK) rc = ccFillString(&llName, ll);
  return rc;
}

DccTaskletMsgStatus::~DccTaskletMsgStatus() {
  freeText(text1);
  freeText(text2);
  freeText(typeText);
  freeText(statusText);
}

DccTaskletMsgWait::~DccTaskletMsgWait() {
  freeText(volume);
  freeText(location);
}

DccTaskletMsgFileError::~DccTaskletMsgFileError() { freeText(fullPath); }

DccTaskletMsgRestored::~DccTaskletMsgRestored() {
  freeText(destFs);
  freeText(destHl);
  freeText(destLl);
  freeText(msgText);
}

int DccTaskletMsgRestored::fillDestName(const qsChar* fs, const qsChar* hl, const qsChar* ll) {
  int rc = ccFillString(&destFs, fs);
  if (rc == RC_OK) rc = ccFillString(&destHl, hl);
  if (rc == RC_OK) rc = ccFillString(&destLl, ll);
  return rc;
}

DccTaskletMsgFailed::~DccTaskletMsgFailed() {
  freeText(objectText);
  freeText(requestText);
}

DccTaskletMsgBackupset::DccTaskletMsgBackupset(DccTaskletStatus* sender, uint16_t msgId)
    : DccTaskletMsg(sender, msgId) {
  volumeBuffer = static_cast<uint8_t*>(MEM_ALLOC(DCC_BACKUPSET_BUFFER_BYTES));
  if (volumeBuffer != nullptr) {
    // Clears bytes 0 to 5 here and 16900 to 16907 below; the bytes between are not initialized by
    // this constructor.
    std::memset(volumeBuffer, 0, 4 + sizeof(qsChar));  // sequence and the name's first character
    std::memset(volumeBuffer + DCC_BACKUPSET_BUFFER_BYTES - 8, 0, 8);
  }
}

DccTaskletMsgBackupset::~DccTaskletMsgBackupset() {
  if (volumeBuffer != nullptr) MEM_FREE(volumeBuffer);
}

DccTaskletMsgReopen::~DccTaskletMsgReopen() { freeText(text); }

DccTaskletMsgRemoteOperation::~DccTaskletMsgRemoteOperation() {
  if (partyId != nullptr) MEM_FREE(partyId);
  for (qsChar*& t : texts) freeText(t);
  for (qsChar*& t : moreTexts) freeText(t);
}

int DccTaskletMsgRemoteOperation::fillPartyId(const uint8_t* id32) {
  if (partyId != nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Assertion failed: %s\n", "*outStringP == NULL");
    return RC_INVALID_PARM;
  }
  if (id32 == nullptr) return RC_OK;
  partyId = static_cast<uint8_t*>(MEM_ALLOC(32));
  if (partyId == nullptr) return RC_NO_MEMORY;
  // Raw bytes without a terminator: the source must hold 32 readable bytes, and the copy is
  // released with MEM_FREE, not StrFree.
  std::memcpy(partyId, id32, 32);
  return RC_OK;
}
