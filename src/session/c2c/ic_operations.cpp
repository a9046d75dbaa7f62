// Client-to-client operations: remote backup, stopping a remote process,
// putting a local file on the agent's machine, ending a transaction.
#include "session/c2c/ic_operations.h"

#include <memory>
#include <string>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "platform/win32_rc.h"
#include "session/c2c/c2c_verb_format.h"
#include "session/c2c/iccu_action_verbs.h"
#include "session/c2c/iccu_backup_verbs.h"
#include "session/c2c/iccu_session_verbs.h"
#include "trace/verb_codes.h"

namespace {

// Drives the sending side of client-to-client transactions: each verb is packed into the session's
// one buffer and handed to the worker, so a send has to finish before the next pack overwrites it.
// icBackupSend and icFileDataPut open a transaction with diBeginTxn, while icKillProcessSend sends
// its verb without one. Only icFileDataPut also receives: after its own diEndTxn it turns the
// session round and waits for the agent's.
std::string utf8(const qsChar* t) { return host::toUtf8(t != nullptr ? std::u16string(t) : std::u16string()); }

// Packs with pack(buffer) and sends; traces the failing step under its name.
template <typename Pack>
int packAndSend(C2CVerbPort* c2c, uint16_t handle, const char* fn, const char* packName, Pack pack) {
  // The buffer is fetched anew for each verb, and nothing is sent after a failed pack. The pack
  // runs before this function returns, so the callers' lambdas may capture locals by reference.
  int rc = pack(c2c->C2CGetVerbBuffer(handle));
  if (rc != RC_OK) {
    TRACE(TR_C2C, "%s: %s() returned rc %d\n", fn, packName, rc);
    return rc;
  }
  rc = c2c->C2CSendVerbBuffer(handle);
  if (rc != RC_OK) TRACE(TR_C2C, "%s: C2CSendVerbBuffer() returned rc %d\n", fn, rc);
  return rc;
}

}  // namespace

// Overwrites the session's buffer, so a received verb still needed from there must be read first.
int icEndTxnC2C(C2CVerbPort* c2c, uint16_t handle, uint8_t vote, uint16_t reason) {
  const char* fn = "icEndTxnC2C():";
  if (c2c == nullptr) return RC_INVALID_PARM;
  int rc = iccuPackEndTxn(c2c->C2CGetVerbBuffer(handle), vote, reason);
  if (rc != RC_OK) {
    TRACE(TR_C2C, "%s Unable to pack VB_diEndTxn verb. RC: %d.\n", fn, rc);
    return rc;
  }
  TRACE(TR_C2C, "Sending the VB_diEndTxn verb. \n");
  rc = c2c->C2CSendVerbBuffer(handle);
  if (rc != RC_OK) TRACE(TR_C2C, "%s Failed to send VB_diEndTxn verb. RC: %d.\n", fn, rc);
  return rc;
}

int icBackupSend(C2CVerbPort* c2c, uint16_t handle, const C2CBackupRequest* request) {
  if (c2c == nullptr || request == nullptr) return RC_INVALID_PARM;
  // A failure up to the end of this first send returns without a diEndTxn: the abort below is only
  // for a transaction whose diBeginTxn went out.
  int rc = iccuPackBeginTxn(c2c->C2CGetVerbBuffer(handle));
  if (rc != RC_OK) {
    TRACE(TR_C2C, "icBackupSend(): iccuPackBeginTxn() failed with rc=<%d>.\n", rc);
    return rc;
  }
  rc = c2c->C2CSendVerbBuffer(handle);
  if (rc != RC_OK) {
    TRACE(TR_C2C, "icBackupSend(): C2CSendVerbBuffer() failed with rc=<%d>.\n", rc);
    return rc;
  }
  rc = iccuPackDiBackup(c2c->C2CGetVerbBuffer(handle), request);
  if (rc != RC_OK) {
    TRACE(TR_C2C, "icBackupSend(): iccuPackDiBackup() failed with rc=<%d>.\n", rc);
  } else {
    rc = c2c->C2CSendVerbBuffer(handle);
    if (rc != RC_OK) TRACE(TR_C2C, "icBackupSend(): C2CSendVerbBuffer() failed with rc=<%d>.\n", rc);
  }
  // A failed pack and a failed send of diBackup both arrive here with diBeginTxn already sent. If
  // the abort fails as well, that is only traced, and the caller still gets the code that caused
  // it.
  if (rc != RC_OK) {
    const int tempRc = icEndTxnC2C(c2c, handle, kC2CVoteAbort, static_cast<uint16_t>(rc));
    if (tempRc != RC_OK) TRACE(TR_C2C, "icBackupSend(): icEndTxnC2C() failed, tempRc=<%d>.\n", tempRc);
    return rc;
  }
  TRACE(TR_C2C, "icBackupSend(): Exiting ok ...\n");
  return RC_OK;
}

int icKillProcessSend(C2CVerbPort* c2c, uint16_t handle, uint16_t abortCode) {
  if (c2c == nullptr) return RC_INVALID_PARM;
  int rc = iccuPackKillProcess(c2c->C2CGetVerbBuffer(handle), abortCode);
  if (rc != RC_OK) {
    TRACE(TR_C2C, "icKillProcessSend(): iccuPackKillProcess() failed with rc=<%d>.\n", rc);
    return rc;
  }
  rc = c2c->C2CSendVerbBuffer(handle);
  TRACE(TR_C2C, "icKillProcessSend(): Exiting rc = %d ...\n", rc);
  return rc;
}

int icFileDataPut(const qsChar* localPath, const qsChar* remotePath, C2CVerbPort* c2c,
                  uint16_t handle) {
  const char* fn = "icFileDataPut()";
  if (c2c == nullptr || localPath == nullptr) return RC_INVALID_PARM;
  TRACE(TR_C2C, "icFileDataPut: put local file '%s' to remote file '%s'\n", utf8(localPath).c_str(),
        utf8(remotePath).c_str());
  // Opened, or created empty when it does not exist: the agent then gets
  // an empty file.
  std::string path;
  std::unique_ptr<host::File> file;
  if (host::volumes().toLinux(localPath, &path) != 0 ||
      host::fileSystem().open(path, host::kOpenRead | host::kOpenCreate, 0644, &file) != 0) {
    TRACE(TR_C2C, "icFileDataPut(): Can't open file '%s' for read.\n", utf8(localPath).c_str());
    return RC_IC_FILE_OPEN;
  }
  int rc = packAndSend(c2c, handle, fn, "iccuPackBeginTxn", [](uint8_t* v) { return iccuPackBeginTxn(v); });
  if (rc != RC_OK) return rc;
  rc = packAndSend(c2c, handle, fn, "iccuPackPerformAction", [&](uint8_t* v) {
    return iccuPackPerformAction(v, kIcAppTypeFilePut, kIcActionFilePut, remotePath, 0, 0, nullptr);
  });
  if (rc != RC_OK) return rc;

  // Kept apart from rc, which the later calls overwrite: a read error has to survive the closing
  // exchange to choose the vote and the final return value.
  int readRc = RC_OK;
  for (;;) {
    uint8_t* v = c2c->C2CGetVerbBuffer(handle);
    if (v == nullptr) return RC_PROTOCOL_VIOLATION;
    size_t got = 0;
    // Reads straight into the buffer behind the 4-byte header, so the packer needs only the
    // length. This relies on packAndSend getting the same buffer again. A file of 70,000 bytes,
    // read in full blocks, goes out as 32,764, 32,764 and 4,472 data bytes.
    const uint32_t err = file->read(v + VERB_BASIC_HEADER_LEN, kC2CDataMax, &got);
    if (err != 0) {
      readRc = TransWin32RC(err, u"ReadFile", 0);
      // Without this, a Windows error that maps to RC_OK would lead to a commit vote for an
      // incomplete file.
      if (readRc == RC_OK) readRc = RC_READ_FAILED;
      TRACE(TR_C2C, "icFileDataPut(): reading '%s' failed (%u): rc %d\n", path.c_str(), err, readRc);
      break;
    }
    // Zero bytes without an error mark the end of the file; testing before the send keeps an empty
    // Data verb from going out.
    if (got == 0) break;
    rc = packAndSend(c2c, handle, fn, "iccuPackData",
                     [&](uint8_t* b) { return iccuPackExtData(b, static_cast<uint32_t>(got)); });
    if (rc != RC_OK) return rc;
  }
  file.reset();

  const uint8_t vote = readRc == RC_OK ? kC2CVoteCommit : kC2CVoteAbort;
  rc = packAndSend(c2c, handle, fn, "iccuPackEndTxn", [&](uint8_t* v) {
    return iccuPackEndTxn(v, vote, static_cast<uint16_t>(readRc));
  });
  if (rc != RC_OK) return rc;
  // Only after diEndTxn was sent may the session receive, because the incoming verb lands in the
  // buffer the outgoing ones were built in.
  rc = c2c->C2CPutSessInRecvState(handle);
  if (rc != RC_OK) {
    TRACE(TR_C2C, "icFileDataPut(): C2CPutSessInRecvState() returned rc %d\n", rc);
    return rc;
  }
  uint16_t from = 0;
  int recvRc = RC_OK;
  rc = c2c->C2CRecvVerbBuffer(&from, &recvRc);
  // rc tells whether the queue delivered at all, recvRc how the session's own receive went; the
  // second counts only when the first is RC_OK.
  if (rc == RC_OK) rc = recvRc;
  if (rc != RC_OK) {
    TRACE(TR_C2C, "icFileDataPut(): C2CRecvVerbBuffer() returned rc %d\n", rc);
    return rc;
  }
  const uint8_t* v = c2c->C2CGetVerbBuffer(handle);
  // The queue serves all sessions of the object, so the handle is checked too: after another
  // session's completion, this session's buffer holds no new answer.
  if (from != handle || v == nullptr || verbCode(v) != VB_diEndTxn) {
    TRACE(TR_C2C, "icFileDataPut(): C2CRecvVerbBuffer() received unknown verb %#8.8x\n",
          v != nullptr ? verbCode(v) : 0u);
    return RC_PROTOCOL_VIOLATION;
  }
  uint8_t agentVote = 0;
  int32_t reason = 0;
  rc = iccuUnpackEndTxn(v, &agentVote, &reason);
  if (rc != RC_OK) return rc;
  TRACE(TR_C2C, "icFileDataPut(): Recevied endTxn vote=%d, reason=%d\n", agentVote, static_cast<int>(reason));
  // The agent's answer cannot make a truncated copy a success.
  return readRc != RC_OK ? readRc : static_cast<int>(reason);
}
