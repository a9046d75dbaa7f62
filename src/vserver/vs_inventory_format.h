// Field offsets of the inventory verbs a snapshot-manager session answers:
// the file-space verbs, the backup queries, inserts, updates, rebinds,
// renames and deletes, the group and retrieve verbs, and the one answer of
// the family, BackQryRespEnhanced3. The codec's members (vs_cu.h) and the
// storage-server stand-in's parsers of the same verbs read them from here.
//
// Offsets count from the verb's first byte; numbers are big-endian; a
// 64-bit value travels as its high then its low u32; "desc" is a 4-byte
// descriptor (u16 offset from the data area, u16 length); "date" 7 bytes
// (year big-endian). Codes and fixed lengths are VB_<name> and
// VBLEN_<name> of the verb catalogue; the data area starts at the fixed
// length.
//
//   FSAdd              0xB0    35  4 desc fsName, 8 desc fsType, 12 desc fsInfo,
//                                  16 dirDelimiter, 17 u16 codePage,
//                                  19/23 occupancyHi/Lo, 27/31 capacityHi/Lo
//   FSUpd              0xB1    39  4 u32 fsID, 8 u16 actionVector, 10 desc fsName,
//                                  14 desc fsType, 18 desc fsInfo, 22 dirDelimiter,
//                                  23/27 occupancyHi/Lo, 31/35 capacityHi/Lo
//   FSQry              0xB3    12  4 desc node, 8 desc fsName
//   FSQryRespEnhanced  0xB5    76  4 desc fsName, 8 u32 fsID, 12 desc fsType,
//                                  16 desc fsInfo, 20 dirDelimiter, 21 u16 codePage,
//                                  23 date backStartDate, 30 date backCompleteDate,
//                                  37/41 occupancyHi/Lo, 45/49 capacityHi/Lo,
//                                  53 date incrImageDate, 60 fsRenameState,
//                                  61 date deletionDate, 68 u32 maxPathLength,
//                                  72 u32 objectCount
//   BackQry            0x47    43  4 desc node, 8 u32 fsID, 12 objType, 13 desc hl,
//                                  17 desc ll, 21 u32 copyGroup, 25 u32 mgmtClass,
//                                  29 desc owner, 33 objState, 34 defunct, 35 ordering,
//                                  36 date pitRestDate
//   BackQryEnhanced3   0x3F00  80  12 desc node, 16 u32 fsID, 20 objType, 21 desc hl,
//                                  25 desc ll, 29 u32 copyGroup, 33 u32 mgmtClass,
//                                  37 desc owner, 41 objState, 42 date pitRestDate,
//                                  49/53 versIdHi/Lo, 57 groupType, 58 defunct,
//                                  59 ordering, 60 u32 tocSetToken
//   GroupHandler       0x3E00  47  12 u16 action, 14 groupType, 15 version,
//                                  16/20 leaderIdHi/Lo, 24 u32 objCount,
//                                  28 desc objList (8 bytes an id, high half first)
//   BackQryGroups      0x4E    43  4 version, 5 desc node, 9 u32 fsID, 13 desc owner,
//                                  17 groupType, 18/22 grpLeaderHi/Lo, 26 objType,
//                                  27 desc hl, 31 objState, 32 u32 tocSetToken
//   BackInsNormEnhanced 0xC5  104  4 version, 5 desc nodeName, 9 desc platform,
//                                  13 desc domainName, 17 desc fsName, 21 objType,
//                                  22 desc hl, 26 desc ll, 30 desc copyGroupName,
//                                  34 desc mgmtClassName, 38 desc owner, 42 desc objInfo,
//                                  46/50 sizeEstimateHi/Lo, 54 date backupDate,
//                                  61 spaceWait, 62 mountWait, 63 groupType,
//                                  64/68 groupObjIdHi/Lo, 72 objBackState,
//                                  73 sendClientHdr, 74 desc clientDataHdr,
//                                  78 desc recogToken, 82 desc clientEncrKey,
//                                  86 bypassRecogToken
//   ObjRtrv            0x48    10  4 repository, 5 mountWait, 6 desc idList
//   BackUpd            0x91    31  4 u32 fsID, 8 objType, 9 desc hl, 13 desc ll,
//                                  17 u32 copyGroup, 21 u16 actionVector, 23 desc owner,
//                                  27 desc objInfo
//   BackRebind         0x90    25  4 u32 fsID, 8 objType, 9 desc hl, 13 desc ll,
//                                  17 u32 copyGroup, 21 u32 newMgmtClass
//   BackRenameEnhanced 0x97    43  4 version, 5 u32 fsID, 9 objType, 10 desc hl,
//                                  14 desc ll, 18 desc newhl, 22 desc newll, 26 merge,
//                                  27 forceMerge
//   ObjectDel          0x9A    30  5 repository, 6/10 versIdHi/Lo
//   BackDel            0x8C    21  4 u32 fsID, 8 objType, 9 desc hl, 13 desc ll,
//                                  17 u32 copyGroup
//   BackQryRespEnhanced3 0x4D 131  4 u32 fsID, 8 objType, 9 desc hl, 13 desc ll,
//                                  17 u32 copyGroup, 21 u32 mgmtClass, 25 desc owner,
//                                  29/33 versIdHi/Lo, 37..56 u32 restoreOrder1-5,
//                                  57 mediaClass, 58 objState, 59 date insDate,
//                                  66 date expDate, 73 defunct, 74 desc objInfo,
//                                  78 groupType, 79/83 groupObjIdHi/Lo,
//                                  87..106 u32 baseRestoreOrder1-5, 107 desc baseObjInfo,
//                                  111 isGroupLeader, 112 tocStatus, 113 desc groupInfo
//                                  (variable fields in the order hl, ll, owner,
//                                  objInfo, baseObjInfo, groupInfo)
#pragma once

#include <cstdint>

namespace vsFSAdd {
constexpr uint32_t fsName = 4, fsType = 8, fsInfo = 12, dirDelimiter = 16, codePage = 17,
                   occupancy = 19, capacity = 27;
}

namespace vsFSUpd {
constexpr uint32_t fsID = 4, actionVector = 8, fsName = 10, fsType = 14, fsInfo = 18,
                   dirDelimiter = 22, occupancy = 23, capacity = 31;
}

namespace vsFSQry {
constexpr uint32_t node = 4, fsName = 8;
}

namespace vsFSQryRespEnhanced {
constexpr uint32_t fsName = 4, fsID = 8, fsType = 12, fsInfo = 16, dirDelimiter = 20,
                   codePage = 21, backStartDate = 23, backCompleteDate = 30, occupancy = 37,
                   capacity = 45, incrImageDate = 53, fsRenameState = 60, deletionDate = 61,
                   maxPathLength = 68, objectCount = 72;
// The code page of a file space whose names travel as UTF-8.
constexpr uint16_t utf8CodePage = 0x7000;
}  // namespace vsFSQryRespEnhanced

namespace vsBackQry {
constexpr uint32_t node = 4, fsID = 8, objType = 12, hl = 13, ll = 17, copyGroup = 21,
                   mgmtClass = 25, owner = 29, objState = 33, defunct = 34, ordering = 35,
                   pitRestDate = 36;
}

namespace vsBackQryEnhanced3 {
constexpr uint32_t node = 12, fsID = 16, objType = 20, hl = 21, ll = 25, copyGroup = 29,
                   mgmtClass = 33, owner = 37, objState = 41, pitRestDate = 42, versId = 49,
                   groupType = 57, defunct = 58, ordering = 59, tocSetToken = 60;
}

namespace vsGroupHandler {
constexpr uint32_t action = 12, groupType = 14, version = 15, leaderId = 16, objCount = 24,
                   objList = 28;
constexpr uint32_t idLength = 8;  // one member id in objList
}

namespace vsBackQryGroups {
constexpr uint32_t version = 4, node = 5, fsID = 9, owner = 13, groupType = 17,
                   grpLeader = 18, objType = 26, hl = 27, objState = 31, tocSetToken = 32;
}

namespace vsBackInsNormEnhanced {
constexpr uint32_t version = 4, nodeName = 5, platform = 9, domainName = 13, fsName = 17,
                   objType = 21, hl = 22, ll = 26, copyGroupName = 30, mgmtClassName = 34,
                   owner = 38, objInfo = 42, sizeEstimate = 46, backupDate = 54,
                   spaceWait = 61, mountWait = 62, groupType = 63, groupObjId = 64,
                   objBackState = 72, sendClientHdr = 73, clientDataHdr = 74,
                   recogToken = 78, clientEncrKey = 82, bypassRecogToken = 86;
}

namespace vsObjRtrv {
constexpr uint32_t repository = 4, mountWait = 5, idList = 6;
}

namespace vsBackUpd {
constexpr uint32_t fsID = 4, objType = 8, hl = 9, ll = 13, copyGroup = 17, actionVector = 21,
                   owner = 23, objInfo = 27;
}

namespace vsBackRebind {
constexpr uint32_t fsID = 4, objType = 8, hl = 9, ll = 13, copyGroup = 17, newMgmtClass = 21;
}

namespace vsBackRenameEnhanced {
constexpr uint32_t version = 4, fsID = 5, objType = 9, hl = 10, ll = 14, newhl = 18,
                   newll = 22, merge = 26, forceMerge = 27;
}

namespace vsObjectDel {
constexpr uint32_t repository = 5, versId = 6;
}

namespace vsBackDel {
constexpr uint32_t fsID = 4, objType = 8, hl = 9, ll = 13, copyGroup = 17;
}

namespace vsBackQryRespEnhanced3 {
constexpr uint32_t fsID = 4, objType = 8, hl = 9, ll = 13, copyGroup = 17, mgmtClass = 21,
                   owner = 25, versId = 29, restoreOrder = 37, mediaClass = 57, objState = 58,
                   insDate = 59, expDate = 66, defunct = 73, objInfo = 74, groupType = 78,
                   groupObjId = 79, baseRestoreOrder = 87, baseObjInfo = 107,
                   isGroupLeader = 111, tocStatus = 112, groupInfo = 113;
constexpr uint32_t restoreOrders = 5;  // u32 each, from restoreOrder and baseRestoreOrder
// The groupInfo the answer makes for a file told with its group and no
// groupInfo of its own: the group-type byte, then the group object id.
constexpr uint8_t groupInfoType = 2;
constexpr uint32_t groupInfoLength = 9;
}  // namespace vsBackQryRespEnhanced3
