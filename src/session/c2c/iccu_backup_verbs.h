// The remote backup verbs of the client-to-client protocol (layouts in
// c2c_verb_format.h): diBackup, which asks the agent to back up objects of
// its machine inside a client-to-client transaction, and the agent's
// reports diBackupResp (one object's outcome) and diStatsNew (running
// statistics with up to eight mini status lines). The agent's diConfirm is
// answered with diResponse (iccu_session_verbs.h).
//
// The conventions of iccu_session_verbs.h hold: the verb buffer first, no
// state, every field bounded by the received verb and by its destination
// (113 otherwise, before anything is copied).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "session/c2c/c2c_verb_codec.h"

// The VSS part of a backup request.
struct C2CBackupVssPart {
  const qsChar* request;
  const qsChar* backupXML;
  int32_t vssBackupType;
  int32_t isPartialFileSupport;
  const qsChar* providerId;
  uint8_t backupDestination;
  uint8_t isBackupPreview;
};

// What the remote-backup driver asks for. Texts are wide strings (a null or
// empty text is not sent); where the wire field is a byte its low byte
// goes out. yulType and yulInstanceName are not sent.
struct C2CBackupRequest {
  uint16_t confirms;
  const qsChar* node;
  const qsChar* fs;
  const qsChar* hl;
  const qsChar* ll;
  uint8_t backupType;
  int32_t fullyWildcarded, wildcarded, isSubdirsIncluded, backupVolInfo, dirsOnly, filesOnly,
      journaled, solveSparseTree;
  const qsChar* archDescription;
  int32_t deleteAfterArchive, isEntireFilespace, isRootDir, compression, compressAlways,
      skipNTPermissions, skipNTSecurity;
  uint8_t incrSpeed;
  int32_t tapePrompt;
  const qsChar* overrideInclExclList;
  uint32_t backHives;
  int32_t backupRegistry;
  uint32_t objectType;
  int32_t archSymLink, imageTOC, finished;
  uint8_t dRecover, txnFilesOnly;
  const qsChar* DRImageDestination;
  const qsChar* driveLetter;
  uint32_t yulType;
  const qsChar* yulInstanceName;
  uint32_t nlsMsgId;
  int32_t bumpSpecsCount;
  uint32_t actionType;
  const qsChar* domCfgPath;
  const qsChar* optFilePath;
  const qsChar* virtualFS;
  const qsChar* virtualHL;
  uint64_t parentGroupId;
  int32_t isRemoteNode;
  const qsChar* remoteNodeName;
  const qsChar* remoteNodeHlAddress;
  const qsChar* remoteNodeLlAddress;
  int32_t isUseVSS;
  const C2CBackupVssPart* vssPart;  // null: no VSS part
  const qsChar* qlnMC;
  const qsChar* localMC;
  uint32_t vssBitMap;
};

// Capacities (characters with the terminator) of the remote-backup
// driver's buffers for diBackupResp.
constexpr size_t kC2CBackupFsChars = 1025;
constexpr size_t kC2CBackupHlChars = 8193;
constexpr size_t kC2CBackupLlChars = 513;
constexpr size_t kC2CBackupReopenChars = 8959;

// One parsed mini status slot of diStatsNew.
constexpr size_t kIcMiniStatFileSpaceChars = 513;
constexpr size_t kIcMiniStatPathNameChars = 8193;
constexpr size_t kIcMiniStatFileNameChars = 256;
constexpr size_t kIcMiniStatStatusMsgChars = 8960;
constexpr size_t kIcMiniStatSlots = 8;
struct icMiniStat {
  uint32_t statValue;
  uint64_t statValue64;
  qsChar fileSpace[kIcMiniStatFileSpaceChars];
  qsChar pathName[kIcMiniStatPathNameChars];
  qsChar fileName[kIcMiniStatFileNameChars];
  qsChar statusMsg[kIcMiniStatStatusMsgChars];
  uint32_t progPercent;
  uint8_t statFlag1;
  uint8_t statFlag2;
};

// The fields of diStatsNew the client takes, in the verb's order. The
// texts hold any text the wire carries.
constexpr size_t kIcStatsTextChars = 8193;
struct icStatsNew {
  uint8_t funcType;
  uint32_t objectsExamined, objectsCompleted, objectsFailed, objectsDeleted;
  qsDate elapTime;
  uint64_t transferRate;
  uint64_t aggrTransferRate;
  uint32_t aggrRateProgress, networkRateProgress;
  uint64_t totalBytes;
  qsChar lastErrMsg[kIcStatsTextChars];
  qsChar statusMsg[kIcStatsTextChars];
  uint32_t validFlag;
  uint8_t completedFlag;
  uint32_t numMiniStat, objectsExpired, objectsRebound, objectsUpdated;
  uint64_t postCompressBytes;
  uint64_t preCompressBytes;
  uint32_t compressRatio;
  uint8_t usingJournal;
  qsChar journaledFs[kIcStatsTextChars];  // only when usingJournal is 1
  uint8_t lanfreeEnabled;
  // Only when lanfreeEnabled is 1.
  uint64_t agentBytesSent, agentBytesRecv, agentDataBytesSent, agentDataBytesRecv;
  uint8_t tsType;
};

// 0; 113 without a buffer; 119 for a text over 8,192 characters or a data
// area past 65,535 bytes.
int iccuPackDiBackup(uint8_t* verb, const C2CBackupRequest* request);
// The texts into the caller's buffers (capacities with the terminator);
// the file size is fileSizeHi * 2^32 + fileSizeLo. errMsgId and
// genericString are not read. 0; 113 without a buffer, for another verb or
// malformed.
int iccuUnpackDiBackupResp(const uint8_t* verb, qsChar* fs, size_t fsChars, qsChar* hl,
                           size_t hlChars, qsChar* ll, size_t llChars, uint64_t* fileSize,
                           uint8_t* type, uint16_t* resultCode, uint8_t* msgType,
                           qsChar* reopenTime, size_t reopenTimeChars);
// Fills *stats and the first numMiniStat entries of miniStats (which holds
// miniStatCount); journaledFs only when usingJournal is 1, the agent's byte
// counts only when lanfreeEnabled is 1. 0; 113 without a buffer, for
// another verb, malformed, or for numMiniStat above 8 or miniStatCount.
int iccuUnpackDiStatsNew(const uint8_t* verb, icStatsNew* stats, icMiniStat* miniStats,
                         size_t miniStatCount);
