// The records into which the client-to-client replies to actions and
// application and configuration queries are parsed, and the entries of the
// lists those replies carry. Texts are wide strings whose size counts the
// terminator; a reply's text longer than its member is refused by the
// parser, never cut.
//
// Lists are qsLinkedList (common/util/linked_list.h) made by
// icNewEntryList: each entry is a block of the tracked allocator that the
// list frees when it is destroyed. icFreeReplyRecord frees a record with
// the lists it holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/linked_list.h"

constexpr size_t kIcFileNameChars = 8193;
constexpr size_t kIcMessageChars = 8960;
constexpr size_t kIcSqlStateChars = 6;
constexpr size_t kIcSqlMessageChars = 1025;
constexpr size_t kIcAppTextChars = 256;
constexpr size_t kIcAppHomeChars = 16386;
constexpr size_t kIcOsVersionChars = 65;
constexpr size_t kIcHwVersionChars = 21;
constexpr size_t kIcListNameChars = 256;     // list names: at most 255 characters
constexpr size_t kIcVolumeNameChars = 1024;  // room of an entry; the wire name is at most 255
constexpr size_t kIcSourceLunChars = 100;    // at most 99 characters
constexpr size_t kIcLunFileNameChars = 8192;

// List entries.
struct icChangedVolume {
  qsChar volumeGroupName[kIcVolumeNameChars];
  qsChar changedVolumeName[kIcVolumeNameChars];
};
// One database log path, decoded from the agent's 16,390-byte
// little-endian record.
struct icLogPath {
  uint32_t isOverlapped;
  qsChar logPath[8193];
};
struct icSourceLun {
  qsChar name[kIcSourceLunChars];
};
struct icDbPartition {
  int32_t partitionNumber;
  qsChar hostName[kIcListNameChars];
};
struct icAppFs {
  uint64_t appFsSize;
  qsChar appFsName[kIcListNameChars];
};

// Reply records.
struct icInitAppReply {  // icInitAppResp
  qsChar osVersion[kIcOsVersionChars];
  int16_t agentRC;
};
struct icQryAppReply {  // icQryAppResp
  qsChar instName[kIcAppTextChars];
  qsChar instHome[kIcAppTextChars];
  qsChar appName[kIcAppTextChars];
  qsChar appAlias[kIcAppTextChars];
  qsChar appHome[kIcAppHomeChars];
  qsChar appSrvVersion[kIcAppTextChars];
  int32_t isAppSrvAvailable;
  int16_t agentRC;
  int16_t agentReason;
};
struct icQryRlxReply {  // icQryRlxResp
  int32_t isMultiPartition;
  int32_t isCatPartition;
  int32_t totalDbPartitions;
  qsLinkedList* partitions;  // icDbPartition
  int32_t totalHostPartitions;
  int32_t totalDbHosts;
  int32_t isLogModeSet;
  int32_t isDbExitEnabled;
  int16_t agentRC;
  int16_t agentReason;
  int32_t sqlCode;
  qsChar sqlState[kIcSqlStateChars];
  qsChar sqlMessage[kIcSqlMessageChars];
};
struct icQryCfgFSReply {  // icQryCfgFSResp
  qsChar fileName[kIcFileNameChars];
  int32_t fileChkSum;
  qsLinkedList* appFileSystems;  // icAppFs
  int32_t numRawLV;
  int32_t numFS;
  int32_t fsBitMap;
  int32_t vmBitMap;
  qsChar appPath[kIcFileNameChars];
  qsChar appLogPath[kIcFileNameChars];
  int16_t agentRC;
  int16_t agentReason;
  int32_t sqlCode;
  qsChar sqlState[kIcSqlStateChars];
  qsChar sqlMessage[kIcSqlMessageChars];
};
struct icQryCfgHWReply {  // icQryCfgHWResp
  qsChar fileName[kIcFileNameChars];
  int32_t fileChkSum;
  int32_t isLogOverLap;
  int32_t isAppOverLap;
  int16_t hwType;
  qsChar hwVersion[kIcHwVersionChars];
  qsChar multiPathVers[kIcHwVersionChars];
  int16_t agentRC;
  qsChar hdwMessage[kIcMessageChars];
};
struct icActionReply {  // icPerformActionResp
  qsChar fileName[kIcFileNameChars];
  int32_t fileChkSum;
  int16_t agentRC;
  qsChar agentErrMsg[kIcMessageChars];
};
struct icActionRlxReply {  // icPerformActionRlxResp
  qsChar fileName[kIcFileNameChars];
  int32_t fileChkSum;
  int16_t agentRC;
  int16_t agentReason;
  int32_t sqlCode;
  qsChar sqlState[kIcSqlStateChars];
  qsChar sqlMessage[kIcSqlMessageChars];
};
struct icActionHwReply {  // icPerformActionHwResp
  qsChar fileName[kIcFileNameChars];
  int32_t fileChkSum;
  int16_t hwType;
  int16_t agentRC;
  int16_t agentReason;
  qsChar hwMessage[kIcMessageChars];
};
struct icInitSnapReply {  // icPerformActionInitSnapResp
  int16_t agentRC;
  qsChar agentErrMsg[kIcMessageChars];
  qsChar fileName[kIcFileNameChars];
  int32_t fileChkSum;
  int32_t snapHandle;
};
struct icActionVmReply {  // icPerformActionVmResp
  qsChar fileName[kIcFileNameChars];
  int32_t fileChkSum;
  int32_t lvChgList;
  qsLinkedList* changedLvs;  // icChangedVolume
  int32_t pvChgList;
  qsLinkedList* changedPvs;  // icChangedVolume
  int32_t dbLogList;
  qsLinkedList* logPaths;  // icLogPath
  int16_t agentRC;
  int16_t agentReason;
  qsChar vmMessage[kIcMessageChars];
};
struct icActionLunReply {  // icPerformActionLunResp
  qsLinkedList* sourceLuns;  // icSourceLun
  qsChar fileName[kIcLunFileNameChars];
  int32_t fileChkSum;
};

// A new empty list whose entries are freed with the tracked allocator;
// null when memory runs out.
qsLinkedList* icNewEntryList();
// Destroys the list with its entries (null: nothing).
void icFreeEntryList(qsLinkedList* list);

// Frees what a reply collection stored for a reply verb of replyCode:
// the record with its lists, or (icQryRlxResp, icQryCfgFSResp) the list of
// records. Null or replyCode 0: nothing.
void icFreeReplyRecord(uint32_t replyCode, void* replyData);
