// The data-container properties the local snapshot policy and its
// reconcile write and read (ids of the repository's property list), the
// destination mask, the application types and the names they give
// containers on the server.
#pragma once

#include <cstdint>

enum : int {
  LM_SERVER_ADDRESS = 9,
  LM_BACKUP_OBJNAME = 10,
  LM_BACKUP_DATE = 11,
  LM_PROVIDER = 12,
  LM_BACKUP_TYPE = 13,
  LM_COPY_TYPE = 14,
  LM_TCPSERVERADDRES = 15,
  LM_NODENAME = 16,
  LM_MACHINENAME = 17,
  LM_BACKUP_DEST = 18,
  LM_SNAPSHOT_STAGEDIR = 19,
  LM_SNAPSHOTVOL_ID = 21,
  LM_SNAPSHOT_STATUS = 22,
  LM_SNAP_ID = 23,
  LM_EXTRA_1 = 24,
  LM_EXTRA_2 = 25,
  LM_EXTRA_3 = 26,
  LM_DEFAULT_TAG = 27,
};

// Application types of the policy manager and the reconcile modes they give.
enum : int {
  APP_VSS = 1,
  APP_FSSNAP = 2,
};
enum : int {
  SBRM_MODE_NONE = 0,
  SBRM_MODE_VSS = 2,
  SBRM_MODE_FSSNAP = 3,
};

// The destination mask of a backup (LM_BACKUP_TYPE, LM_BACKUP_DEST).
enum : uint8_t {
  LPM_DEST_LOCAL = 1,
  LPM_DEST_SERVER = 2,
  LPM_DEST_BOTH = 3,
};

// Policy kinds.
enum : int {
  LPM_POLICY_VERSION_BASED = 1,
  LPM_METADATA_ON_SERVER = 1,
};

// Object types of the server's representation of local snapshot backups.
enum : uint8_t {
  OBJ_TYPE_GROUP_BASE = 20,     // "GROUP BASE": one backup version
  OBJ_TYPE_LOCAL_DATA_CONT = 23, // "LOCAL DATA CONT": one data container of it
  OBJ_TYPE_ANY = 254,           // "WILDCARD" in queries
};

inline constexpr char16_t kVssDcPrefix[] = u"VSSDC_";
inline constexpr char16_t kFsSnapDcPrefix[] = u"FSSNAPDC_";
// The repository's directory below the repository location.
inline constexpr char16_t kLsmRepositoryDir[] = u"LSM_REP_LOG_VOL_SNAP";
// The mark a repository keeps once it had to be rebuilt (see sbrm_manager.h).
inline constexpr char kLsmReinitialisedMark[] = "Reinitialised";
