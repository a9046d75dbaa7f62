// The snapshot-manager databases, byte by byte: the file and lock names,
// the control record that each file carries as the caller data of its
// cache object, the header of every record, the entries of the three
// databases and their keys. Shared by the databases, their dumps, the
// tests and the fuzz target.
//
// Every integer is little-endian, every text UTF-16LE (qsChar) and zero-
// terminated inside its field (a field of n bytes holds at most n/2 - 1
// characters), every date a 7-byte qsDate (year big-endian; all zero is no
// date). Offsets are from the start of the record they belong to.
//
// Files, in the directory given to the initialisation (a backslash
// appended), then ".QlnZrmDatabases":
//   objects      "QlnZrm__" node "_" nnnn agent ".ObjectsDB.QlnZrmDb"
//   file spaces  "QlnZrm__" node ".FilespacesDB.QlnZrmDb"
//   node proxy   "QlnZrm__NodePolicyProxyDB.QlnZrmDb"
// (nnnn the instance number in four digits; agent only when given), each
// with its saved copy ".SaveDb", the damaged file kept at a restore
// ".CorruptDb" and the cache's ".reclaim.copy".
// Cross-process locks: "Global\ZrmDbObjectsLock__" node "_" nnnn agent,
// "Global\ZrmDbFilespacesLock_" node, "Global\ZrmDbNodeProxyLock".
//
// Control record (532 bytes):
//    0  u32   db type: 1 node proxy, 2 file spaces, 3 objects; 0 new file
//    4  4     version 1, 1, 0, 0
//    8  u8    reserved, 0
//    9  u32   magic 0xBABAB00E
//   13  u32   pid of the process that has the file open; 0 after a close
//   17  date  last access (every open)
//   24  date  last reclaim (creation and every reclaim)
//   31  u16   reclaim interval, days
//   33  date  last save (zero: never saved)
//   40  u16   save interval, days; 0 saves at every shutdown
//   42  4     reserved, 0
//   46  16    counters of the database (below)
//   62  4     reserved, 0
//   66  u16   256, written at creation
//   68  128   target node (64 characters)
//  196  128   agent node (64 characters)
//  324  16    function bitmap F7 7B BF 6E F6 80 00 .. 00 02
//  340  128   db name (64 characters)
//  468  64    db platform (32 characters): "Windows"
// Counters: objects: u64 last used object id at 46, u64 number of objects
// at 54; file spaces: u32 last used file-space id at 46, u32 number of
// file spaces at 50; node proxy: u16 last class number at 46, u16 last
// copy-group number at 48. The rest of the 16 bytes is zero.
//
// Record (2,599 bytes of cache-object data), its header:
//    0  u32   magic 0xBABAB00E
//    4  4     version 1, 1, 0, 0
//    8  u8    reserved, 0
//    9  u32   entry type
//   13  24    key part table: u16 values locating the names of the key
//   37        the entry's fields (zero where the entry type defines none)
#pragma once

#include <cstddef>
#include <cstdint>

namespace zdbfmt {

// ---- geometry ----
constexpr uint16_t kDataSize = 2599;
constexpr uint16_t kKeySize = 2303;  // a key has fewer characters
constexpr uint8_t kDbidNodeProxy = 17;
constexpr uint8_t kDbidFilespaces = 18;
constexpr uint8_t kDbidObjects = 19;

// ---- control record ----
constexpr size_t kCtrlSize = 532;
constexpr size_t kCrDbType = 0;
constexpr size_t kCrVersion = 4;
constexpr size_t kCrReserved = 8;
constexpr size_t kCrMagic = 9;
constexpr size_t kCrPid = 13;
constexpr size_t kCrLastAccess = 17;
constexpr size_t kCrLastReclaim = 24;
constexpr size_t kCrReclaimInterval = 31;
constexpr size_t kCrLastSave = 33;
constexpr size_t kCrSaveInterval = 40;
constexpr size_t kCrCounters = 46;
constexpr size_t kCrCountersSize = 16;
constexpr size_t kCrFixed256 = 66;
constexpr size_t kCrTargetNode = 68;
constexpr size_t kCrAgentNode = 196;
constexpr size_t kCrNodeBytes = 128;
constexpr size_t kCrFuncBitmap = 324;
constexpr size_t kCrDbName = 340;
constexpr size_t kCrDbNameBytes = 128;
constexpr size_t kCrPlatform = 468;
constexpr size_t kCrPlatformBytes = 64;

constexpr uint32_t kMagic = 0xBABAB00E;
constexpr uint8_t kVersion[4] = {1, 1, 0, 0};
constexpr uint8_t kFuncBitmap[16] = {0xF7, 0x7B, 0xBF, 0x6E, 0xF6, 0x80, 0, 0,
                                     0,    0,    0,    0,    0,    0,    0, 0x02};
constexpr uint16_t kFixed256 = 256;
inline constexpr const char16_t* kPlatform = u"Windows";

enum DbType : uint32_t { kTypeNew = 0, kTypeNodeProxy = 1, kTypeFilespaces = 2, kTypeObjects = 3 };

inline constexpr const char16_t* kDbNameObjects = u"Pelorn Virtual Server (Objects)";
inline constexpr const char16_t* kDbNameFilespaces = u"Pelorn Virtual Server (FileSpaces)";
inline constexpr const char16_t* kDbNameNodeProxy = u"Pelorn Virtual Server (NodeProxy)";

// Counters.
constexpr size_t kCrObjLastId = 46;      // u64
constexpr size_t kCrObjCount = 54;       // u64
constexpr size_t kCrFsLastId = 46;       // u32
constexpr size_t kCrFsCount = 50;        // u32
constexpr size_t kCrNpLastMc = 46;       // u16
constexpr size_t kCrNpLastCg = 48;       // u16

// ---- names ----
inline constexpr const char16_t* kDirName = u".QlnZrmDatabases";
inline constexpr const char16_t* kFilePrefix = u"QlnZrm__";
inline constexpr const char16_t* kObjectsSuffix = u".ObjectsDB";
inline constexpr const char16_t* kFilespacesSuffix = u".FilespacesDB";
inline constexpr const char16_t* kNodeProxyFile = u"NodePolicyProxyDB";
inline constexpr const char16_t* kDbSuffix = u".QlnZrmDb";
inline constexpr const char16_t* kSaveSuffix = u".SaveDb";
inline constexpr const char16_t* kCorruptSuffix = u".CorruptDb";
inline constexpr const char16_t* kObjectsLock = u"Global\\ZrmDbObjectsLock_";
inline constexpr const char16_t* kFilespacesLock = u"Global\\ZrmDbFilespacesLock_";
inline constexpr const char16_t* kNodeProxyLock = u"Global\\ZrmDbNodeProxyLock";
// Characters of a node name (the control record's field holds 64 with
// the terminator).
constexpr size_t kNodeChars = 63;

// ---- record header ----
constexpr size_t kRhMagic = 0;
constexpr size_t kRhVersion = 4;
constexpr size_t kRhReserved = 8;
constexpr size_t kRhType = 9;
constexpr size_t kRhKeyParts = 13;
constexpr size_t kRhKeyPartsSize = 24;
constexpr size_t kRhBody = 37;

// The key of every database's global entry.
inline constexpr const char16_t* kGlobalKey = u"::0::GLOBALINFO";

// ---- objects database ----
// Entry types.
enum ObjEntry : uint32_t {
  kObjGlobal = 0,
  kObjFsStart = 11,    // key: the file space with directory "0", file "0", id 0
  kObjVersions = 12,   // key: the object with id 0
  kObjObject = 13,     // key: the object with the version's id
  kObjObjId = 14,      // key: "::OBJID::" id text
};
// Keys: "::OBJECT::" fs "::" dir "::" file "::" id text; "::OBJID::" id
// text. Id text: "%d%08d" of the high and low halves ("0" for id 0). An id
// whose low half reaches 10^8 has no text of its own and is never handed
// out.
inline constexpr const char16_t* kObjectKeyPrefix = u"::OBJECT::";   // 10 characters
inline constexpr const char16_t* kObjIdKeyPrefix = u"::OBJID::";
inline constexpr const char16_t* kKeySep = u"::";
constexpr uint32_t kIdLowLimit = 100000000;
// Key part table of types 11, 12, 13: eight u16 at 13: fs length, 10, dir
// length, its offset, file length, its offset, id text length, its offset.
// Global entry.
constexpr size_t kObjGlLastId = 37;   // u64
constexpr size_t kObjGlCount = 45;    // u64
// File-space start entry: the file space's 641 bytes of information.
constexpr size_t kObjFsInfo = 37;
// Versions entry; the 85 bytes from 37 are ZrmDbObjVersionInfo.
constexpr size_t kVerCount = 37;      // u16
constexpr size_t kVerActiveId = 39;   // u64, 0 none active
constexpr size_t kVerOldestId = 47;   // u64
constexpr size_t kVerOldestDate = 55; // date
constexpr size_t kVerActiveClass = 62;  // 60 bytes
constexpr size_t kVerInfo = 37;
constexpr size_t kVerInfoSize = 85;
// Offsets inside ZrmDbObjVersionInfo.
constexpr size_t kViCount = 0, kViActiveId = 2, kViOldestId = 10, kViOldestDate = 18,
                 kViActiveClass = 25;
// Object entry (one version); the 1,880 bytes from 37 are the object data
// of query results.
constexpr size_t kObState = 37;       // 1 active, 2 inactive
constexpr size_t kObInsertDate = 38;
constexpr size_t kObExpireDate = 45;
constexpr size_t kObInfoLen = 52;     // u16, 0 to 1,536
constexpr size_t kObType = 54;
constexpr size_t kObId = 55;          // u64
constexpr size_t kObGroupId = 63;     // u64, the leader's id; 0 no group
constexpr size_t kObGroupType = 71;   // 2 for every member
constexpr size_t kObLeader = 72;      // 1: leads a group
constexpr size_t kObOwner = 73;       // 128 bytes
constexpr size_t kObDomain = 201;     // 60
constexpr size_t kObClass = 261;      // 60
constexpr size_t kObCopyGroup = 321;  // 60
constexpr size_t kObInfo = 381;       // 1,536
constexpr size_t kObDataSize = 1880;
constexpr size_t kOwnerBytes = 128;
constexpr size_t kPolicyNameBytes = 60;
constexpr size_t kObInfoMax = 1536;
constexpr uint8_t kStateActive = 1, kStateInactive = 2;
constexpr uint8_t kGroupTypeMember = 2;
// Object id entry.
constexpr size_t kOiFsId = 37;        // u32
constexpr size_t kOiDir = 41;         // 2,048 bytes
constexpr size_t kOiFile = 2089;      // 510 bytes
constexpr size_t kDirBytes = 2048;
constexpr size_t kFileBytes = 510;

// ---- file-space database ----
enum FsEntry : uint32_t { kFsGlobal = 0, kFsFilespace = 3, kFsFsId = 4 };
inline constexpr const char16_t* kFilespaceKeyPrefix = u"::FILESPACE::";  // 13
inline constexpr const char16_t* kFsIdKeyPrefix = u"::FSID::";           // 8, then "%08d"
constexpr size_t kFsGlLastId = 37;    // u32
constexpr size_t kFsGlCount = 41;     // u32
// File-space entry; the 641 bytes from 37 are the file-space information
// (ZrmDbFSInfo), its offsets below are from 37.
constexpr size_t kFsId = 37;          // u32
constexpr size_t kFsDelimiter = 41;   // u16
constexpr size_t kFsCodePage = 43;    // u16
constexpr size_t kFsMaxPath = 45;     // u32
constexpr size_t kFsObjCount = 49;    // u32
constexpr size_t kFsInfoLen = 53;     // u16
constexpr size_t kFsBackupStart = 55;
constexpr size_t kFsBackupComplete = 62;
constexpr size_t kFsOccupancy = 83;   // u64
constexpr size_t kFsCapacity = 91;    // u64
constexpr size_t kFsType = 99;        // 66 bytes
constexpr size_t kFsInfo = 165;       // 513 bytes
constexpr size_t kFsInfoBlock = 37;
constexpr size_t kFsInfoBlockSize = 641;
constexpr size_t kFsTypeBytes = 66;
constexpr size_t kFsInfoMax = 513;
// Inside the 641 bytes.
constexpr size_t kFiId = 0, kFiCodePage = 6;
// File-space id entry: the name, to the end of the record.
constexpr size_t kFsIdName = 37;
constexpr size_t kFsIdNameBytes = kDataSize - kFsIdName;
// File-space names: the objects database's query criteria hold 1,024.
constexpr size_t kFsNameChars = 1024;

// ---- node-proxy database ----
enum NpEntry : uint32_t {
  kNpGlobal = 0,
  kNpDomain = 5,
  kNpPolicySet = 6,
  kNpClass = 7,
  kNpCopyGroup = 8,
  kNpProxyRule = 9,
  kNpUserNode = 10,
};
inline constexpr const char16_t* kDomainKeyPrefix = u"::POLICYDOM::";   // 13
inline constexpr const char16_t* kSetKeyPrefix = u"::POLICYSET::";      // 13
inline constexpr const char16_t* kClassKeyPrefix = u"::POLICYMC::";     // 12
inline constexpr const char16_t* kGroupKeyPrefix = u"::POLICYCG::";     // 12
inline constexpr const char16_t* kRuleKeyPrefix = u"::PROXYRULE::";     // 13
inline constexpr const char16_t* kUserKeyPrefix = u"::USERNODE::";      // 12
constexpr size_t kNpGlLastMc = 37;    // u16
constexpr size_t kNpGlLastCg = 39;    // u16
constexpr size_t kNpPolicyData = 37;  // 536 bytes a query returns
constexpr size_t kNpPolicyDataSize = 536;
constexpr size_t kNpDescription = 63;  // 510 bytes, every policy entry
constexpr size_t kNpDescriptionBytes = 510;
constexpr size_t kDomRetDays = 37;    // u16
constexpr size_t kSetActive = 55;     // u32
constexpr size_t kMcNumber = 51;      // u32
constexpr size_t kMcDefault = 59;     // u32
constexpr size_t kCgVerExists = 39;   // u16 VERE
constexpr size_t kCgVerDeleted = 41;  // u16 VERD
constexpr size_t kCgRetExtra = 43;    // u16 RETE
constexpr size_t kCgRetOnly = 45;     // u16 RETO
constexpr size_t kCgNumber = 47;      // u32
// Inside the 536 bytes of policy data: the copy-group number at 10, the
// class number at 14.
constexpr size_t kPdVerExists = 2, kPdVerDeleted = 4, kPdRetExtra = 6, kPdRetOnly = 8,
                 kPdCgNumber = 10, kPdMcNumber = 14, kPdMcDefault = 22, kPdRetDays = 0,
                 kPdSetActive = 18, kPdDescription = 26;
// User node.
constexpr size_t kUnIsAdmin = 37;     // u32
constexpr size_t kUnFixed = 42;       // 7 bytes 1, 3, 3, 1, 1, 2, 1
constexpr size_t kUnLastAccess = 49;
constexpr size_t kUnDomain = 56;      // 62 bytes
constexpr size_t kUnIpAddress = 118;  // 128
constexpr size_t kUnPort = 246;       // 64
constexpr size_t kUnPlatform = 310;   // 96
constexpr size_t kUnDescription = 406;  // 510
constexpr size_t kUnData = 37;
constexpr size_t kUnDataSize = 879;
constexpr uint8_t kUnFixedBytes[7] = {1, 3, 3, 1, 1, 2, 1};
// Characters of a name in a node-proxy key, and of the policy names of
// its query criteria.
constexpr size_t kNpKeyNameChars = 64;
constexpr size_t kPolicyNameChars = 30;

}  // namespace zdbfmt
