// The operations a client-to-client session carries out on the remote
// client agent: start a backup there, stop a process there, copy a local
// file to a file on the agent's machine, and end a client-to-client
// transaction. Each builds its verbs in the session's verb buffer with the
// client-to-client packers (iccu_session_verbs.h, iccu_action_verbs.h,
// iccu_backup_verbs.h) and hands them to the session's worker
// (C2CVerbPort); the answers to a backup are collected by the caller with
// icGetResp (ic_reply_collect.h).
//
// The file copy:
//   diBeginTxn, icPerformAction (application type 1, action type 11, the
//   remote name), Data verbs of at most kC2CDataMax bytes each (the last
//   shorter; none for an empty file), diEndTxn vote 0, then the agent's
//   diEndTxn, whose reason is the outcome.
// It opens an existing local file only: a missing file is not created and
// sent empty but answers 110 before anything is sent. A read error of the
// local file ends the transfer with diEndTxn vote 2 and the error as its
// reason, and answers the error: a truncated copy is never reported as a
// success.
//
// The operations run on the caller's thread. icFileDataPut waits on the
// object's shared receive queue, so it must be the only user of that queue
// while it runs.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "session/c2c/c2c_verb_port.h"

struct C2CBackupRequest;

// The action of a file put on the agent's machine.
constexpr uint8_t kIcAppTypeFilePut = 1;
constexpr uint8_t kIcActionFilePut = 11;

// diBeginTxn, then diBackup from the request. When the backup verb cannot
// be built or sent, the transaction is ended with vote 2 and that code as
// the reason, and the code is answered. 0 or the first failure code.
int icBackupSend(C2CVerbPort* c2c, uint16_t handle, const C2CBackupRequest* request);
// diKillProcess with the abort code. 0, the pack's or the send's code.
int icKillProcessSend(C2CVerbPort* c2c, uint16_t handle, uint16_t abortCode);
// Copies the local file (a client name, mapped through the volume table)
// to remotePath on the agent's machine. The reason of the agent's closing
// diEndTxn (0 when the copy succeeded); 110 when the local file cannot be
// opened, a missing one included (nothing is created or sent: an empty
// copy would replace the remote file and be reported as done); 113; the
// client return code of a read error (after the aborting diEndTxn); or the
// code of the failing pack, send or queue call (nothing more is sent after
// it).
int icFileDataPut(const qsChar* localPath, const qsChar* remotePath, C2CVerbPort* c2c,
                  uint16_t handle);
