// Layout of the client-to-client verbs: what one client and a remote client
// agent (and the client acceptor in front of it) say to each other. The
// builders (iccuPack...), the parsers (iccuUnpack...) and the tests share
// this description; codes and fixed lengths are VB_<name> and VBLEN_<name>
// of "trace/verb_codes.h".
//
// Frame (common/util/verb_format.h): every verb but Data has the 12-byte
// extended header:
//   0  2  0
//   2  1  8 (extended)
//   3  1  0xA5
//   4  4  verb code
//   8  4  total length, header included
// All offsets below count from the first header byte. Integers are
// big-endian; dates the 7-byte qsDate; a 64-bit number two u32, the high
// half first (names ending in Hi and Lo).
//
// Body: verbVersion (u16) at 12, then the fixed fields, then 16 reserved
// zero bytes (unless a verb says otherwise); the fixed part ends at the
// verb's fixed length. Variable fields have a 4-byte descriptor in the
// fixed part (u16 offset from the start of the data area, u16 length in
// bytes); the data area starts at the fixed length (diIdentify: one byte
// earlier) and the builders append the fields in the order of their
// descriptors, so each offset is the sum of the lengths before it. A field
// left out keeps the descriptor 0, 0.
//
// Text fields are UCS-2 big-endian without terminator, at most
// kC2CTextMaxChars characters. Byte fields are raw bytes.
//
// Data (code 7, the basic 4-byte header): u16 total length (data + 4), 7,
// 0xA5, then at most kC2CDataMax data bytes.
//
// List forms inside byte fields:
//   text item        u16 byte length L, L bytes of UCS-2 big-endian text
//   changed volumes  u16 version 1, then per entry two text items (volume
//                    group name, changed volume name)
//   log paths        u16 version 1, then per entry kIcLogPathEntryLen
//                    bytes, little-endian: u32 isOverlapped, 8,193 UTF-16
//                    units of path, zero-terminated and zero-padded
//   source LUNs      text items back to back up to the field's length
//   partitions       u16 version 1, then per entry u32 partition number and
//                    one text item (host name)
//   application FSs  u16 version 1, then per entry u64 size (Hi, Lo) and
//                    one text item (file-system name)
#pragma once

#include <cstdint>

constexpr uint32_t kC2CVersionAt = 12;
constexpr uint32_t kC2CReservedLen = 16;
constexpr uint32_t kC2CTextMaxChars = 8192;
constexpr uint32_t kC2CTextMaxBytes = 2 * kC2CTextMaxChars;
constexpr uint32_t kC2CDataMax = 32764;
constexpr uint16_t kC2CListVersion = 1;
constexpr uint32_t kIcLogPathEntryLen = 16390;
constexpr uint32_t kIcLogPathChars = 8193;

// Verbs that carry only verbVersion (diRequestConnection, diPing,
// diBeginTxn, diConfirm, diDisconnect): 12 verbVersion, 14..29 reserved.

namespace diRequestConnectionResp_at {
constexpr uint32_t connectionData = 14;  // text
constexpr uint32_t resultCode = 18;      // u16
}  // namespace diRequestConnectionResp_at

namespace diIdentify_at {
constexpr uint32_t charSet = 14;  // u16, 21
constexpr uint32_t isHsm = 16;
constexpr uint32_t forceDES = 17;
constexpr uint32_t nodeName = 18;       // text, offset 0
constexpr uint32_t multiNodeName = 22;  // text, after nodeName
constexpr uint32_t nodeBuild = 26;
constexpr uint32_t nodeMod = 27;
constexpr uint32_t isStandAloneMode = 28;
constexpr uint32_t dataArea = 45;  // one byte before the fixed length 46
constexpr uint16_t charSetValue = 21;
}  // namespace diIdentify_at

namespace diIdentifyResp_at {
constexpr uint32_t version = 14;
constexpr uint32_t serverDateTime = 15;  // date
constexpr uint32_t serverName = 22;      // text
constexpr uint32_t serverType = 26;      // text
constexpr uint32_t serverVer = 30, serverRel = 32, serverLev = 34, serverSubLev = 36;
constexpr uint32_t agentPlatformName = 38;  // text
constexpr uint32_t agentPathMax = 42, agentNameMax = 46, agentVolNameMax = 50,
                   agentFSNameMax = 54;
constexpr uint32_t agentDirDelimiter = 58, agentVolDelimiter = 59, agentNDSDelimiter = 60,
                   agentServerDelimiter = 61;
constexpr uint32_t casePreserving = 62, caseInsensitive = 63, useDriveLetters = 64,
                   useFsName = 65;
constexpr uint32_t agentFuncMap = 66;  // 16 bytes
constexpr uint32_t funcMap = 82;       // 16 bytes
constexpr uint32_t anyMatchChar = 98, exactMatchChar = 99;
constexpr uint32_t agentCharSet = 100, serverCharSet = 102;
constexpr uint32_t owner = 104, machineName = 108, authNodeName = 112;  // texts
constexpr uint32_t authentication = 116;
constexpr uint32_t resultCode = 117;  // u16
constexpr uint32_t win32ComputerName = 119, win32UserName = 123;  // texts
constexpr uint32_t win32LocalSystemAcct = 127, isClusterEnabled = 128, bClusterDisksOnly = 129,
                   isWin2000 = 130;
constexpr uint32_t isSupported = 131;  // 4 bytes
constexpr uint32_t isDotNET = 135, proxyState = 136, isLocalBackupset = 137;
constexpr uint32_t SAName = 138, SAType = 142;  // texts
constexpr uint32_t SAVer = 146, SARel = 148, SALev = 150, SASubLev = 152;
constexpr uint32_t isLanFreeMode = 154, agentBuild = 155, agentMod = 156, clientView = 157;
constexpr uint32_t lastBackupDate = 158;   // date
constexpr uint32_t lastBackupFiles = 165;  // u32
constexpr uint32_t cViewUpgradePrompt = 169;  // bytes 169..179: flags not taken
constexpr uint32_t agentPlatformVariant = 180;  // text, not taken
constexpr uint32_t isBrevantHubInstalled = 184, isBrevantServerInstalled = 185,
                   isBootDriveFound = 186;
constexpr uint32_t funcMapLen = 16, isSupportedLen = 4;
}  // namespace diIdentifyResp_at

namespace diSignOn_at {
constexpr uint32_t id = 14;           // text, offset 0
constexpr uint32_t certificate = 18;  // empty
constexpr uint32_t platform = 22;     // empty
constexpr uint32_t sessType = 26;
constexpr uint32_t owner = 27;  // empty
constexpr uint32_t matchMethod = 31;
constexpr uint32_t language = 32;        // empty
constexpr uint32_t browserFuncMap = 36;  // 16 bytes, zero
constexpr uint32_t agentToken = 52;      // empty
}  // namespace diSignOn_at

namespace diSignOnResp_at {
constexpr uint32_t platform = 14;  // text
constexpr uint32_t resultCode = 18;  // u16
constexpr uint32_t regMethod = 20, compression = 21, encryption = 22, archDel = 23,
                   backDel = 24, disasterBackDel = 25;
constexpr uint32_t authorityLevel = 26;  // u16
constexpr uint32_t isUnicode = 28;
}  // namespace diSignOnResp_at

namespace diSignOnAuthEx_at {
constexpr uint32_t authMsgNode = 14;    // bytes, first in the data area
constexpr uint32_t authMsgUserid = 18;  // bytes
}  // namespace diSignOnAuthEx_at

namespace diAuthResultEx_at {
constexpr uint32_t lastAccessNode = 14;    // date
constexpr uint32_t lastAccessUserid = 21;  // date
constexpr uint32_t resultCodeNode = 28, resultCodeUserid = 29;
}  // namespace diAuthResultEx_at

namespace diEndTxn_at {
constexpr uint32_t vote = 14;
constexpr uint32_t reason = 15;  // u16
}  // namespace diEndTxn_at

namespace diKillProcess_at {
constexpr uint32_t abortCode = 14;  // u16
}

namespace diResponse_at {
constexpr uint32_t resp = 14;  // u16: 1 go on, 2 stop
}

// diBackup: verbVersion written as 0; texts appended in descriptor order.
namespace diBackup_at {
constexpr uint32_t confirms = 14;  // u16
constexpr uint32_t node = 16, fs = 20, hl = 24, ll = 28;
constexpr uint32_t backupType = 32, fullyWildcarded = 33, wildcarded = 34, isSubdirsIncluded = 35,
                   backupVolInfo = 36, dirsOnly = 37, filesOnly = 38, journaled = 39,
                   solveSparseTree = 40;
constexpr uint32_t archDescription = 41;
constexpr uint32_t deleteAfterArchive = 45, isEntireFilespace = 46, isRootDir = 47,
                   compression = 48, compressAlways = 49, skipNTPermissions = 50,
                   skipNTSecurity = 51, incrSpeed = 52, tapePrompt = 53;
constexpr uint32_t overrideInclExclList = 54;
constexpr uint32_t backHives = 58;  // u32
constexpr uint32_t backupRegistry = 62;
constexpr uint32_t objectType = 63;  // u32
constexpr uint32_t archSymLink = 67, imageTOC = 68, finished = 69, dRecover = 70,
                   txnFilesOnly = 71;
constexpr uint32_t DRImageDestination = 72, driveLetter = 76;
constexpr uint32_t yulType = 80;          // u32, 0
constexpr uint32_t yulInstanceName = 84;  // 0, 0
constexpr uint32_t nlsMsgId = 88;         // u32
constexpr uint32_t bumpSpecsCount = 92;
constexpr uint32_t actionType = 93;  // u32
constexpr uint32_t domCfgPath = 97, optFilePath = 101, virtualFS = 105, virtualHL = 109;
constexpr uint32_t parentGroupIdHi = 113, parentGroupIdLo = 117;
constexpr uint32_t isRemoteNode = 121;
constexpr uint32_t remoteNodeName = 122, remoteNodeHlAddress = 126, remoteNodeLlAddress = 130;
constexpr uint32_t request = 134, backupXML = 138, providerId = 142;
constexpr uint32_t vssBackupType = 146, isPartialFileSupport = 147, backupDestination = 148,
                   isBackupPreview = 149;
constexpr uint32_t isUseVSS = 150;
constexpr uint32_t qlnMC = 151, localMC = 155;
constexpr uint32_t vssBitMap = 159;  // u32
constexpr uint32_t bIsFSCaseSensitive = 163;  // 0
constexpr uint32_t macHfsFsName = 164;        // 0, 0
constexpr uint32_t bIsMacHfsFS = 168, diffSnapshotType = 169;  // 0
}  // namespace diBackup_at

namespace diBackupResp_at {
constexpr uint32_t fs = 14, hl = 18, ll = 22;  // texts
constexpr uint32_t fileSizeHi = 26, fileSizeLo = 30;
constexpr uint32_t type = 34;
constexpr uint32_t resultCode = 35;  // u16
constexpr uint32_t msgType = 37;
constexpr uint32_t reopenTime = 38, errMsgId = 42, genericString = 46;  // texts
}  // namespace diBackupResp_at

// diStatsNew: no reserved bytes; the mini status slots fill the fixed part.
namespace diStatsNew_at {
constexpr uint32_t funcType = 14;
constexpr uint32_t objectsExamined = 15, objectsCompleted = 19, objectsFailed = 23,
                   objectsDeleted = 27;
constexpr uint32_t elapTime = 31;  // date
constexpr uint32_t transferRateHi = 38, aggrTransferRateHi = 46;
constexpr uint32_t aggrRateProgress = 54, networkRateProgress = 58;
constexpr uint32_t totalBytesHi = 62;
constexpr uint32_t lastErrMsg = 70, statusMsg = 74;  // texts
constexpr uint32_t validFlag = 78;
constexpr uint32_t completedFlag = 82;
constexpr uint32_t numMiniStat = 83;
constexpr uint32_t objectsExpired = 87, objectsRebound = 91, objectsUpdated = 95,
                   objectsSubfile = 99;
constexpr uint32_t postCompressBytesHi = 103, preCompressBytesHi = 111;
constexpr uint32_t compressRatio = 119, subfileRatio = 123;
constexpr uint32_t usingJournal = 127;
constexpr uint32_t journaledFs = 128;  // text
constexpr uint32_t lanfreeEnabled = 132;
constexpr uint32_t VsAgntBytesSentHi = 133, VsAgntBytesRecvHi = 141,
                   VsAgntDataBytesSentHi = 149, VsAgntDataBytesRecvHi = 157;
constexpr uint32_t srvfreeEnabled = 165;
constexpr uint32_t tsType = 184;
constexpr uint32_t miniStat = 185;
constexpr uint32_t miniStatSlots = 8;
constexpr uint32_t miniStatLen = 34;
// Inside one slot.
constexpr uint32_t slotStatValue = 0, slotStatValue64Hi = 4, slotStatValue64Lo = 8;
constexpr uint32_t slotFileSpace = 12, slotPathName = 16, slotFileName = 20, slotStatusMsg = 24;
constexpr uint32_t slotProgPercent = 28, slotFlag1 = 32, slotFlag2 = 33;
}  // namespace diStatsNew_at

namespace icPerformAction_at {
constexpr uint32_t appType = 14, actionType = 15;
constexpr uint32_t actionTypeData = 16;  // bytes, after fileName
constexpr uint32_t fileName = 20;        // text, offset 0
constexpr uint32_t fileChkSum = 24;      // u32
}  // namespace icPerformAction_at

namespace icPerformActionResp_at {
constexpr uint32_t fileName = 14, fileChkSum = 18, agentRC = 22, agentErrMsg = 24;
}
namespace icPerformActionInitSnapResp_at {
constexpr uint32_t fileName = 14, fileChkSum = 18, snapHandle = 22, agentRC = 26,
                   agentErrMsg = 28;
}
namespace icPerformActionRlxResp_at {
constexpr uint32_t fileName = 14, fileChkSum = 18, agentRC = 22, agentReason = 24, sqlCode = 26,
                   sqlState = 30, sqlMessage = 34;
}
namespace icPerformActionHwResp_at {
constexpr uint32_t fileName = 14, fileChkSum = 18, hwType = 22, agentRC = 24, agentReason = 26,
                   hwMessage = 28;
}
// No reserved bytes: the data area starts at 54.
namespace icPerformActionVmResp_at {
constexpr uint32_t fileName = 14, fileChkSum = 18, agentRC = 22, agentReason = 24;
constexpr uint32_t lvChgList = 26, pvChgList = 30, dbLogList = 34;  // u32 counts
constexpr uint32_t vmMessage = 38;  // text
constexpr uint32_t chgLvNames = 42, chgPvNames = 46, dbLogPath = 50;  // bytes (lists)
}  // namespace icPerformActionVmResp_at
namespace icPerformActionLunResp_at {
constexpr uint32_t srcLunList = 14;  // bytes (list)
constexpr uint32_t fileName = 18, fileChkSum = 22;
}  // namespace icPerformActionLunResp_at

namespace icQryApp_at {
constexpr uint32_t appType = 14, queryType = 15;
constexpr uint32_t queryObjectId = 16;  // u32
}  // namespace icQryApp_at
namespace icInitAppResp_at {
constexpr uint32_t osVersion = 14, agentRC = 18;
}
namespace icQryAppResp_at {
constexpr uint32_t instName = 14, instHome = 18, appName = 22, appAlias = 26, appHome = 30,
                   appSrvVersion = 34;  // texts
constexpr uint32_t isAppSrvAvailable = 38, agentRC = 39, agentReason = 41;
}  // namespace icQryAppResp_at
namespace icQryRlxResp_at {
constexpr uint32_t isMultiPartition = 14, isCatPartition = 15;
constexpr uint32_t totalDbPartitions = 16;  // u32
constexpr uint32_t dbPartitionList = 20;    // bytes (list)
constexpr uint32_t totalDbHosts = 24, totalHostPartitions = 28;
constexpr uint32_t isLogModeSet = 32, isDbExitEnabled = 33;
constexpr uint32_t agentRC = 34, agentReason = 36, sqlCode = 38;
constexpr uint32_t sqlState = 42, sqlMessage = 46;  // texts
}  // namespace icQryRlxResp_at
namespace icQryCfgFSResp_at {
constexpr uint32_t fileName = 14, fileChkSum = 18, numRawLV = 22, numFS = 26, fsBitMap = 30,
                   vmBitMap = 34;
constexpr uint32_t appPath = 38, appLogPath = 42;  // texts
constexpr uint32_t appFsList = 46;                 // bytes (list)
constexpr uint32_t agentRC = 50, agentReason = 52, sqlCode = 54;
constexpr uint32_t sqlState = 58, sqlMessage = 62;  // texts
}  // namespace icQryCfgFSResp_at
namespace icQryCfgHWResp_at {
constexpr uint32_t fileName = 14, fileChkSum = 18, isLogOverLap = 22, isAppOverLap = 23,
                   hwType = 24;
constexpr uint32_t hwVersion = 26, multiPathVers = 30;  // texts
constexpr uint32_t agentRC = 34, hdwMessage = 36;
}  // namespace icQryCfgHWResp_at
