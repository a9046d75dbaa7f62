// The policy-set reply (PSQryResp, verb 0xA1): the node's active policy set
// as a run of items.
//
// Every item, at every level (integers big-endian):
//   0  u16  item length, these four header bytes included (4 or more)
//   2  u16  item code
//   4  ...  data, item length - 4 bytes
// The next item starts right after the data. Texts are in the server's
// character set (EBCDIC when the session's charSet is 22), without a
// terminator; flags are one byte; numbers u16 or u32 as listed.
//
// Top level:
//   2010 text   domain name             2050 u32  default class number
//   2020 text   policy-set name         2060 u32  grace-period class number
//   2030 date   activation (7 bytes:    2070 u16  grace-period backup retention
//               u16 year, month, day,   2080 u16  grace-period archive retention
//               hour, minute, second)   3000 run  one management class
//   2040 text   default class name
// Inside a 3000 item (a run of class items):
//   3010 text   class name              3050 u16  days of non-usage before migration
//   3020 u32    class number            3060 byte backup required before migration (1 yes)
//   3030 text   description             3070 text destination for migrated files
//   3040 byte   space-management        3080 byte flag (non-zero set)
//               technique (1 Auto,      4000 run  the backup copy group
//               2 Selective, 3 None)    4001 run  the archive copy group
// Inside a 4000 or 4001 item (a run of copy-group items):
//   4010 text   name                    4080 u16  retain versions (archive)
//   4020 u32    number                  4090 byte serialization (1 Static,
//   4030 u16    frequency                         2 Shared Static, 3 Shared
//   4040 u16    versions, data exists             Dynamic, other Dynamic)
//   4050 u16    versions, data deleted  4100 byte mode (1 Modified, other Absolute)
//   4060 u16    days, extra versions    4110 text destination
//   4070 u16    days, only version      4120 byte flag: LAN-free destination
//                                       4125 byte flag: serves NAS nodes
//                                       4140 byte (archive)
//                                       4150 u16  (archive)
// 4120 is the copy group's LAN-free destination (bLanFreeDest, 1: its data go
// to the storage agent), as 3080 is the class's for migrated files: the only
// byte flag of a copy group the reply carries for every copy group.
// Unknown codes inside a class or a copy group are skipped; an unknown code
// at the top level refuses the reply. An item whose length is below 4 or
// runs past its parent's end (the verb's end at the top level), and a
// number or date item shorter than its width, refuse it too.
#pragma once

#include <cstdint>

namespace psqfmt {

constexpr uint32_t kItemHeader = 4;

enum : uint16_t {
  kDomainName = 2010,
  kPolicySetName = 2020,
  kActivation = 2030,
  kDefaultClassName = 2040,
  kDefaultClassNumber = 2050,
  kGraceClassNumber = 2060,
  kGraceBackupRetention = 2070,
  kGraceArchiveRetention = 2080,
  kClass = 3000,
  kClassName = 3010,
  kClassNumber = 3020,
  kClassDescription = 3030,
  kSpaceMgmtTechnique = 3040,
  kDaysNonUsage = 3050,
  kBackupRequired = 3060,
  kMigrationDestination = 3070,
  kClassFlag3080 = 3080,
  kClassByte3085 = 3085,  // what the snapshot-manager mode sends too (skipped)
  kClassByte3090 = 3090,
  kBackupCopyGroup = 4000,
  kArchiveCopyGroup = 4001,
  kCgName = 4010,
  kCgNumber = 4020,
  kCgFrequency = 4030,
  kCgVersionsExist = 4040,
  kCgVersionsDeleted = 4050,
  kCgRetainExtra = 4060,
  kCgRetainOnly = 4070,
  kCgRetainVersions = 4080,
  kCgSerialization = 4090,
  kCgMode = 4100,
  kCgDestination = 4110,
  kCgFlag4120 = 4120,
  kCgLanFreeDest = kCgFlag4120,
  kCgFlagNas = 4125,
  kCgText4126 = 4126,  // what the snapshot-manager mode sends too (skipped)
  kCgByte4130 = 4130,
  kCgByte4140 = 4140,
  kCgValue4150 = 4150,
};

// The activation date's bytes kept.
constexpr uint32_t kDateBytes = 7;

}  // namespace psqfmt
