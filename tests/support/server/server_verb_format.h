// Field offsets of the verbs the stand-in's own codec members read and
// write (server_cu.h): the file-space verbs, the client's side of the
// transaction end, the backup inserts and deletes, and the data verbs.
// Offsets count from the verb's first byte; numbers are big-endian; 64-bit
// values travel as a high then a low u32; "desc" is a 4-byte descriptor
// (u16 offset from the data area, u16 length); "date" 7 bytes. Codes and
// fixed lengths are VB_<name> and VBLEN_<name> of the verb catalogue; the
// data area starts at the fixed length. The verbs the snapshot-manager
// mode answers too (FSAdd, FSUpd, FSQry, FSQryRespEnhanced, BackQry,
// BackQryEnhanced3, GroupHandler, BackQryGroups, BackInsNormEnhanced,
// ObjRtrv, BackUpd, BackRebind, BackRenameEnhanced, ObjectDel, BackDel
// and BackQryRespEnhanced3) are laid out in vserver/vs_inventory_format.h;
// the forms of them only the stand-in reads are below.
//
//   FSUpdEx           0x87     63  FSUpd, then 39 date dateTimeStamp, 46 dateTimeInGMT,
//                                  47 u32 maxPathLength, 51 u32 objectCount
//   FSDel             0xB2      9  4 u32 fsID, 8 repository
//   FSQryEnhanced     0x2F100  41  12 version, 13 desc node, 17 desc fsName,
//                                  21 u32 tocSetToken
//   EndTxn            0x13      6  4 vote, 5 abortReasonCode
//   EndTxnEnhanced    0x3C     28  4 vote, 5 u16 abortReasonCode, 7 deferredVote,
//                                  8 u16 deferredAbortReasonCode, 10 u16 txnTune,
//                                  12 u16 version, 14/18 grpLeaderHi/Lo
//   BackIns           0x8D     43  4 u32 fsID, 8 objType, 9 desc hl, 13 desc ll,
//                                  17 u32 copyGroup, 21 u32 mgmtClass, 25 desc owner,
//                                  29 desc objInfo, 33/37 sizeEstimateHi/Lo,
//                                  41 spaceWait, 42 mountWait
//   BackInsEnhanced   0xC6     79  BackIns, then 43 desc recogToken, 47 sendClientHdr,
//                                  48 desc clientDataHdr
//   BackInsNorm       0x8F     66  4 version, 5 desc nodeName, 9 desc platform,
//                                  13 desc domainName, 17 desc fsName, 21 objType,
//                                  22 desc hl, 26 desc ll, 30 desc copyGroupName,
//                                  34 desc mgmtClassName, 38 desc owner, 42 desc objInfo,
//                                  46/50 sizeEstimateHi/Lo, 54 date backupDate,
//                                  61 spaceWait, 62 mountWait
//   BackActiveQry     0x60      9  4 u32 fsID, 8 objType
//   BackActiveQryResp 0x61     36  4 desc hl, 8 desc ll, 12 u32 copyGroup,
//                                  16 u32 mgmtClass, 20 desc owner, 24 date insDate,
//                                  31 defunct, 32 desc objInfo
//   ArchIns           0x89     47  4 u32 fsID, 8 objType, 9 desc hl, 13 desc ll,
//                                  17 u32 copyGroup, 21 u32 mgmtClass, 25 desc owner,
//                                  29 desc descr, 33 desc objInfo,
//                                  37/41 sizeEstimateHi/Lo, 45 spaceWait, 46 mountWait
//   ArchInsNorm       0x92  70/83  4 version (0: the short form of 70, 2: the long
//                                  one of 83), 5 desc nodeName, 9 desc platform,
//                                  13 desc domainName, 17 desc fsName, 21 objType,
//                                  22 desc hl, 26 desc ll, 30 desc copyGroupName,
//                                  34 desc mgmtClassName, 38 desc owner, 42 desc descr,
//                                  46 desc objInfo, 50/54 sizeEstimateHi/Lo,
//                                  58 date archiveDate, 65 spaceWait, 66 mountWait,
//                                  67 desc clientEncrKey (long form only)
//   ArchUpd           0x8A     26  4/8 versIdHi/Lo, 12 u16 actionVector, 14 desc owner,
//                                  18 desc objInfo, 22 desc descr
//   ArchQry           0x46     67  4 desc node, 8 u32 fsID, 12 objType, 13 desc hl,
//                                  17 desc ll, 21 u32 copyGroup, 25 u32 mgmtClass,
//                                  29 desc owner, 33 ordering,
//                                  34/41 date insDateLowerBound/UpperBound,
//                                  48/55 date expDateLowerBound/UpperBound,
//                                  62 desc descr, 66 defunct
//   ArchDescQry       0x45     46  4 desc node, 8 desc descr, 12 desc owner,
//                                  16/23 date insDateLowerBound/UpperBound
//   ArchQryRespEnhanced2 0xC3  97  4 u32 fsID, 8 objType, 9 desc hl, 13 desc ll,
//                                  17 u32 copyGroup, 21 u32 mgmtClass, 25 desc owner,
//                                  29/33 versIdHi/Lo, 37..56 u32 restoreOrder1-5,
//                                  57 mediaClass, 58 date insDate, 65 date expDate,
//                                  72 desc descr, 76 defunct, 77 desc objInfo,
//                                  81 retentionInitiated, 82 objHeld
//   ArchDescQryResp   0x0F     44  4 desc descr, 8 desc fsName, 12 u32 fsId,
//                                  16 desc owner, 20 date insDate, 24 descrVer,
//                                  28 u16 codePage
//   EventLog          0xE0     30  4 u16 eventNum, 6 severity, 7 u16 numInserts,
//                                  9 charSet, 10 desc inserts, 14 desc msgText,
//                                  18 desc sourceTrail
//   OpenReg           0xDD     12  4 desc verifier (the password), 8 desc contact
//   VerUpd            0xDA     12  4 desc old verifier, 8 desc new verifier (each
//                                  the password enciphered under the key of the
//                                  password it replaces)
//   OptQry            0xA2     16  4..15 zero
//   OptQryResp        0xA3     20  4 desc optData; 8..19 zero
//   AuthDef           0xC1     25  4 repository, 5 desc node, 9 desc owner, 13 u32 fsId,
//                                  17 desc hl, 21 desc ll
//   AuthDefEnhanced   0xC8     44  4 repository, 5 version, 6 u16 codePage, 8 desc node,
//                                  12 desc owner, 16 u32 fsId, 20 desc hl, 24 desc ll
//   AuthDel           0x03      8  4 u32 ruleNum
//   AuthQry           0x04      4
//   AuthQryRespEnhanced 0xC7   48  4 version, 5 u32 ruleNum, 9 repository, 10 desc node,
//                                  14 desc owner, 18 u16 codePage, 20 u32 fsId,
//                                  24 desc hl, 28 desc ll
//   ProxyNodeEnd      0x31300  25  12 proxEndVer
//   ObjectDescQry     0xB8     48  4 version, 5 desc node, 9 desc descr, 13 desc owner,
//                                  17/24 date insDateLower/UpperBound,
//                                  31 objectSetType, 32 objectSetDataType
//   ObjectSetQuery    0x1400   90  12 version, 13 desc node, 17 desc owner,
//                                  21 desc objectSetName, 25 objectSetType, 26 desc descr,
//                                  30/37 date insDate bounds, 44/51 date expDate bounds,
//                                  58 objectSetDataType, 59 tocReqd
//   ObjectSetContentsQuery 0x1500 79  12 version, 13 desc setNode, 17 desc setOwner,
//                                  21 desc objectSetName, 25 objectSetType, 26 desc node,
//                                  30 desc owner, 34 objType, 35 desc fsName, 39 desc hl,
//                                  43 desc ll
//   FSObjectSetQry    0xBA     49  4 desc node, 8 desc fsName, 12 desc objSetName,
//                                  16 volType, 17 dataType
//   LoadToc           0x22200  56  12 u16 verbVersion 2, 14 action, 15 desc idList,
//                                  19 u32 tocSetToken, 23 mergeActive; the ids (high
//                                  then low half each) from byte 55 on
//   LoadTocResp       0x22300  56  12 u16 verbVersion 1, 14 u32 tocSetToken, 18 status,
//                                  19 u16 abortReasonCode, 21 percentComplete,
//                                  22 u16 statusQryDelay
//   RemoteOpProgress  0x20800  51  12 u16 verbVersion 1, 14 desc procToken; the
//                                  token's bytes from byte 50 on
//   RemoteOpProgressResp 0x20900 73 12 u16 verbVersion 1, 14 u32 processID,
//                                  18 date procEndTime, 25 u32 elapsedTime,
//                                  29 u32 bytesMovedHi, 33 u32 bytesMovedLo,
//                                  37 status, 38 abortReasonCode,
//                                  39 percentComplete, 40 u16 statusQryDelay
//   Data              0x07      4  the data after the 4-byte header
//   ExtData           0x100    12  the data after the 12-byte header
#pragma once

#include <cstdint>

// The file-space update's action bits the stand-in applies.
enum : uint16_t {
  FSUPD_NAME = 0x0001,
  FSUPD_TYPE = 0x0002,
  FSUPD_INFO = 0x0004,
  FSUPD_BACKUP_START = 0x0008,     // the server's time becomes the last backup's start
  FSUPD_BACKUP_COMPLETE = 0x0010,  // and its completion
  FSUPD_OCCUPANCY = 0x0020,
  FSUPD_CAPACITY = 0x0040,
  FSUPD_DELIMITER = 0x0080,
  FSUPD_INCR_IMAGE = 0x0100,  // the server's time becomes the file space's image date
  FSUPD_MAX_PATH = 0x0800,
  FSUPD_OBJECT_COUNT = 0x1000,
};

// What an ArchUpd changes of the archive copy.
enum : uint16_t {
  ARCHUPD_OWNER = 0x0001,
  ARCHUPD_OBJINFO = 0x0002,
  ARCHUPD_DESCR = 0x0004,
};

// Query values: object types that match any type, the states asked for,
// and the media class of the stand-in's storage (disk).
enum : uint8_t {
  QRY_TYPE_ANY = 255,       // files and directories
  QRY_TYPE_WILDCARD = 254,  // every type
  QRY_TYPE_GROUPS = 251,    // group objects: bases, differences and a group's own objects
  QRY_GROUP_TYPE_ANY = 255,
  QRY_STATE_ACTIVE = 1,
  QRY_STATE_INACTIVE = 2,
  QRY_STATE_ANY = 255,
  MEDIA_CLASS_FIXED = 16,
};

// Object types the queries tell apart.
enum : uint8_t {
  STORED_TYPE_FILE = 1,
  STORED_TYPE_DIRECTORY = 2,
  STORED_TYPE_GROUP_LEADER = 11,
  STORED_TYPE_GROUP_BASE = 20,
  STORED_TYPE_GROUP_DIFF = 21,
  STORED_TYPE_GROUP_OWN = 23,  // an object a group keeps of itself (a VSS backup's state, say)
};

// LoadToc and its answer: the versions, where the ids begin, and the
// status of a load that is done.
constexpr uint16_t LOADTOC_VERSION = 2, LOADTOC_RESP_VERSION = 1;
constexpr uint32_t LOADTOC_IDS = 55;
constexpr uint8_t LOADTOC_STATUS_NONE = 0, LOADTOC_STATUS_DONE = 2;

// RemoteOpProgress and its answer: the version, where the token begins.
constexpr uint16_t REMOTEOP_VERSION = 1, REMOTEOP_RESP_VERSION = 1;
constexpr uint32_t REMOTEOP_TOKEN = 50;

// Registration methods of SignOnResp.
enum : uint8_t { REG_METHOD_OPEN = 1, REG_METHOD_CLOSED = 2 };

// The fixed parts of the two forms of ArchInsNorm, told apart by their
// version byte.
constexpr uint32_t kArchInsNormShortLen = 70, kArchInsNormLongLen = 83;
enum : uint8_t { ARCH_INS_NORM_SHORT = 0, ARCH_INS_NORM_LONG = 2 };

// The most bytes of inserts and text an EventLog brings to the activity
// log (the client's 3,542-byte verb less its fixed part).
constexpr size_t kEventTextMax = 3512;

// The code page that marks a file space whose names travel as UTF-8.
constexpr uint16_t FS_CODEPAGE_UTF8 = 0x7000;
