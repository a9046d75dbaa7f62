// The active policy set as the stand-in sends it in PSQryResp: the verb's
// psData is a run of items, each a u16 big-endian total length (the 4-byte
// item header included), a u16 big-endian item code and the item's bytes.
// Texts are ASCII without a terminator, numbers big-endian; a container's
// bytes are items again.
//
// Top level, in this order:
//   2010 text  policy domain          2050 u32  default class number
//   2020 text  policy set             2060 u32  grace-period class number
//   2030 7     activation date        2070 u16  grace-period backup retention
//   2040 text  default class name     2080 u16  grace-period archive retention
//   3000 container, one per management class:
//     3010 text class name, 3030 text description, 3020 u32 class number,
//     3040 byte space-management technique (3 none), 3050 u16 days before
//     migration, 3060 byte backup required before migration, 3070 text
//     migration destination, 3080 byte, 3085 byte, 3090 byte, then
//     4000 container, the backup copy group:
//       4010 text name, 4020 u32 number, 4030 u16 frequency, 4040 u16
//       versions while the data exists, 4050 u16 versions once it is
//       deleted, 4060 u16 days to keep extra versions, 4070 u16 days to
//       keep the only version, 4090 byte serialization (1 static), 4100
//       byte mode (1 modified), 4110 text destination, 4126 empty,
//       4120 byte, 4125 byte, 4130 byte;
//     then, in a class that takes archive copies, 4001 container, the
//     archive copy group:
//       4010 text name, 4020 u32 number, 4030 u16 frequency, 4080 u16
//       days each copy is kept, 4090 byte serialization (1 static), 4100
//       byte mode (2 absolute), 4110 text destination, 4120 byte, 4125
//       byte, 4140 byte, 4150 u16.
//
// One PSQryResp carries at most kPolicyItemsPerVerb bytes of items; classes
// that do not fit go into further PSQryResp verbs, whole.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint16_t {
  PS_DOMAIN = 2010,
  PS_POLICY_SET = 2020,
  PS_ACTIVATED = 2030,
  PS_DEFAULT_CLASS = 2040,
  PS_DEFAULT_CLASS_NUMBER = 2050,
  PS_GRACE_CLASS_NUMBER = 2060,
  PS_GRACE_BACKUP_RETENTION = 2070,
  PS_GRACE_ARCHIVE_RETENTION = 2080,
  PS_CLASS = 3000,
  PS_CLASS_NAME = 3010,
  PS_CLASS_NUMBER = 3020,
  PS_CLASS_DESCRIPTION = 3030,
  PS_CLASS_SPACE_MGMT = 3040,
  PS_CLASS_MIGRATION_DAYS = 3050,
  PS_CLASS_BACKUP_BEFORE_MIGRATION = 3060,
  PS_CLASS_MIGRATION_DESTINATION = 3070,
  PS_CLASS_3080 = 3080,
  PS_CLASS_3085 = 3085,
  PS_CLASS_3090 = 3090,
  PS_BACKUP_GROUP = 4000,
  PS_ARCHIVE_GROUP = 4001,
  PS_GROUP_NAME = 4010,
  PS_GROUP_NUMBER = 4020,
  PS_GROUP_FREQUENCY = 4030,
  PS_GROUP_VERSIONS_EXIST = 4040,
  PS_GROUP_VERSIONS_DELETED = 4050,
  PS_GROUP_RETAIN_EXTRA = 4060,
  PS_GROUP_RETAIN_ONLY = 4070,
  PS_GROUP_RETAIN_VERSIONS = 4080,
  PS_GROUP_SERIALIZATION = 4090,
  PS_GROUP_MODE = 4100,
  PS_GROUP_DESTINATION = 4110,
  PS_GROUP_4120 = 4120,
  PS_GROUP_4125 = 4125,
  PS_GROUP_4126 = 4126,
  PS_GROUP_4130 = 4130,
  PS_GROUP_4140 = 4140,
  PS_GROUP_4150 = 4150,
};

constexpr size_t kPolicyItemsPerVerb = 32728;
