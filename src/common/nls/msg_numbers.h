// Numbers of the repository messages that the client's modules issue by name.
// The texts live in resources/messages/qscenu.msg; the numbers are fixed by
// the repositories already shipped and never change.
#pragma once

enum : unsigned {
  // Message repository and issuing.
  MSG_REPOS_FALLBACK_ENGLISH = 102,   // language repository missing, English used
  MSG_OPTION_BAD_VALUE = 1107,        // invalid option or flag text (text)
  MSG_UNKNOWN_ERROR = 9999,           // file (s), line (d), text (s): internal error

  // Server-side groups.
  MSG_GROUP_LEFTOVER_LEADER = 1959,   // name (ls), id high (u), id low (u)
  MSG_GROUP_RECOVERY_FAILED = 1974,   // id high (u), id low (u), rc (d)
  MSG_GROUP_CLOSE_FAILED = 1975,      // the server's reason (d)
  MSG_GROUP_NO_KEY = 20630,

  // A transaction the server aborted (the backup's abort analysis).
  MSG_TXN_OBJECT_REFUSED = 1513,      // full name (ls), why (s)
  MSG_TXN_ABORT_25 = 20267,
  MSG_TXN_ABORT_25_EFFECT = 20268,
  MSG_TXN_ABORT_25_ACTION = 20269,
  MSG_TXN_ABORT_24 = 20270,
  MSG_TXN_ABORT_24_ACTION = 20271,
  MSG_TXN_ABORT_OTHER = 20272,        // the server's reason (d)

  // Initialisation and termination.
  MSG_NO_MEMORY = 1075,
  MSG_INIT_SUBSYSTEM_MEMORY = 1403,   // subsystem name
  MSG_INIT_SUBSYSTEM_FAILED = 1404,   // subsystem name
  MSG_LOG_WRITE_FAILED_EVENT = 1520,  // log name, errno (d), error text
  MSG_SHUTDOWN_FAILED = 1235,
  MSG_PRIVILEGE_MISSING = 7650,
  MSG_AUDIT_START = 13381,

  // The statistics of an operation (one count, size, time or rate each).
  MSG_STATS_INSPECTED = 14952,
  MSG_STATS_ARCHIVED = 14953,
  MSG_STATS_BACKED_UP = 14954,
  MSG_STATS_RESTORED = 14955,
  MSG_STATS_RETRIEVED = 14956,
  MSG_STATS_UPDATED = 14957,
  MSG_STATS_REBOUND = 14958,
  MSG_STATS_FAILED = 14959,
  MSG_STATS_DELETED = 14960,
  MSG_STATS_BYTES = 14961,
  MSG_STATS_TRANSFER_TIME = 14963,
  MSG_STATS_ELAPSED = 14964,
  MSG_STATS_SUBFILES = 14965,
  MSG_STATS_NETWORK_RATE = 14966,
  MSG_STATS_AGGREGATE_RATE = 14967,
  MSG_STATS_COMPRESSION = 14968,        // %d
  MSG_STATS_SUBFILE_REDUCTION = 14969,  // %d
  MSG_STATS_EXPIRED = 14970,

  // Logs.
  MSG_LOG_OPEN_FAILED = 1398,         // name, errno (d), error text
  MSG_LOG_WRITE_FAILED = 1521,        // name, errno (d), error text
  MSG_LOG_START_WRAP = 1528,          // log name
  MSG_LOG_STOP_WRAP = 1529,           // log name
  MSG_LOG_LINES_COPIED = 1530,        // count (u)
  MSG_PRUNE_SAVE_OPEN_FAILED = 2036,  // name, errno (d), error text
  MSG_AUDIT_WRITE_FAILED = 2046,      // error text (ls), errno (d), name (ls)
  MSG_SCHED_SUPPRESSED = 11025,       // never copied to the schedule log
  MSG_LOG_END_MARKER = 11143,
  MSG_LOG_WRAP_MARKER = 11144,

  // Trace and test flags.
  MSG_DIAG_PREFIX = 361,
  MSG_TRACE_NAME_BAD = 1824,
  MSG_TRACE_ALREADY_OPEN = 2804,
  MSG_TRACE_HANDLER_FAILED = 9151,    // function, handler, rc (d), file, line (d)
  MSG_INSTR_OPEN_FAILED = 9178,       // component, file, error text
  MSG_TRACE_FLAGS_ON = 11230,
  MSG_TRACE_FLAGS_OFF = 11231,
  MSG_TRACE_FLAGS_ALL = 11232,

  // Dates, numbers and sizes.
  MSG_CURRENT_DATE = 11174,           // date text
  MSG_UNIT_BYTES = 15016,
  MSG_UNIT_KB = 15017,
  MSG_UNIT_MB = 15018,
  MSG_UNIT_GB = 15019,
  MSG_UNIT_TB = 15178,
  MSG_UNIT_PB = 15179,

  // Display.
  MSG_BOX_CAPTION = 15322,
  MSG_PRODUCT_CAPTION = 15640,

  // Memory pools and hash table (trace and error log).
  MSG_POOL_FIRST_TABLE_FAILED = 21150,
  MSG_POOL_GROW_TRACE = 21151,
  MSG_POOL_GROW_FAILED = 21152,
  MSG_POOL_BAD_HANDLE = 21153,
  MSG_POOL_DESTROY = 21154,
  MSG_POOL_BAD_SIZE = 21155,
  MSG_POOL_NOT_IN_USE = 21156,
  MSG_POOL_ALLOC_FAILED = 21157,
  MSG_POOL_ALLOC_TRACE = 21158,
  MSG_POOL_STRDUP_FAILED = 21159,
  MSG_POOL_STATS_HEAD = 21161,
  MSG_POOL_STATS_BLOCK = 21162,
  MSG_POOL_STATS_TOTAL = 21163,
  MSG_HASH_STATS_HEAD = 21650,
  MSG_HASH_STATS_BUCKET = 21651,
  MSG_HASH_STATS_TOTAL = 21652,

  // Text files.
  MSG_TEXTFILE_COPY_OPEN = 5055,
  MSG_TEXTFILE_COPY_CREATE = 5107,

  // Options and include-exclude.
  MSG_OPT_FILE_UNREADABLE = 420,
  MSG_OPT_INVALID_148 = 1041,
  MSG_OPT_INVALID_149 = 1042,
  MSG_OPT_INVALID_411 = 1039,
  MSG_OPT_INVALID_412 = 1040,
  MSG_IE_DUPLICATE = 1496,
  MSG_IE_DUPLICATE_SERVER = 1497,
  MSG_EVENT_NAME = 1577,
  MSG_OPT_SOURCE_NOT_ALLOWED = 1691,  // option, file, line (d)
  MSG_OPT_SETTING_IGNORED = 1755,
  MSG_OPT_FILELEVELTYPE = 1832,
  MSG_OPT_SERVER_SET_FAILED = 2038,
  MSG_OPT_ENCRYPTION_DISABLED = 2227,
  MSG_IE_OPERATION_UNSUPPORTED = 5201,
  MSG_IE_MC_UNKNOWN_LINE = 9989,
  MSG_IE_MC_UNKNOWN = 9990,
  MSG_IE_PREVIEW_CREATE = 9100,
  MSG_OPT_REOPEN_FAILED = 9779,
  MSG_OPT_DUMP_SCHEDULE = 9614,
  MSG_OPT_DUMP_GENERAL = 9615,
  MSG_OPT_DUMP_HSM = 9619,
  MSG_OPT_DUMP_WEB = 9620,
  MSG_OPT_DUMP_REMOTE = 9621,
  MSG_OPT_DUMP_COMM = 9622,
  MSG_IE_PREVIEW_HEADER = 11095,
  MSG_OPT_VALUE_CHANGED = 11099,
  MSG_OPT_ERRORLOG_TOKEN_BAD = 11340,
  MSG_OPT_ERRORLOG_IN_FORCE = 11341,
  MSG_OPT_DUMP_DOMAINS = 11439,
  MSG_OPT_DUMP_LANFREE = 11440,
  MSG_OPT_DUMP_SNAPSHOT = 11442,
  MSG_IE_SOURCE_SYSTEM = 11567,
  MSG_IE_PREVIEW_COLUMNS = 11581,
  MSG_SYSOBJ_UNKNOWN = 13013,
  MSG_IE_SOURCE_SERVER = 15082,
  MSG_IE_TYPE_DIRECTORY = 15106,
  MSG_IE_STATE_EXCLUDED = 15284,
  MSG_IE_STATE_INCLUDED = 15413,
  MSG_IE_MC_BIND = 7500,
  MSG_OPT_FILE_NOT_OPENED = 21301,
  MSG_IE_FILE_NOT_OPENED = 21302,
  MSG_OPT_DIR_TRAILING = 21314,
  MSG_LOG_DIR_TRAILING = 21315,
  MSG_IE_NODE_NO_MEMORY = 21317,
  MSG_IE_COMPILE_NO_MEMORY = 21318,
  MSG_IE_PREVIEW_TRACE = 21807,

  // Snapshots, the snapshot managers, the disk mapper, VSS and the file
  // layer (issued by the modules that find the fault).
  MSG_SBRM_STATUS_UPDATE_FAILED = 1024,
  MSG_RESTPREP_VOLUME_NOT_LOCKED = 1050,
  MSG_CANCELLED = 1074,
  MSG_OPT_FILE_MISSING = 1112,          // options file (ls); from the image plug-in: its return code's message
  MSG_SNAP_PRE_CMD_FAILED = 1373,
  MSG_SNAP_POST_CMD_FAILED = 1374,
  MSG_SNAPSHOT_NOT_USED = 1377,         // file space (ls)
  MSG_LPM_SNAPSHOT_DELETE_FAILED = 1449,
  MSG_HDW_PLUGIN_MISSING = 1583,
  MSG_LPM_RECONCILE_STATS = 1622,
  MSG_VSS_POST_RESTORE_NOTICE = 1674,
  MSG_SNAPDIFF_NOT_FILER_VOLUME = 1685,
  MSG_SNAPDIFF_FILER_UNSUPPORTED = 1769,
  MSG_SNAPDIFF_VFILER = 1784,
  MSG_ATTRIB_READ_ONLY_NOT_RESET = 1799,
  MSG_ATTRIB_ACCESS_RESET = 1800,
  MSG_VSS_COMPONENT_EMPTY = 1997,
  MSG_SECURITY_NOT_SET = 2627,
  MSG_LPM_OLDEST_IN_PROGRESS = 2719,
  MSG_SNAPDIFF_OLDER_BASE = 2808,
  MSG_SNAPDIFF_NONE = 2831,
  MSG_SNAPDIFF_QTREE = 2836,
  MSG_SNAPDIFF_NO_PASSWORD = 2837,
  MSG_SNAPDIFF_FILER_TOO_OLD = 2840,
  MSG_FUNCTION_FAILED = 5250,           // fn (s), text (s), rc (d), file (s), line (d)
  MSG_VSS_STAGING_NOT_MADE = 5253,      // the staging location (s) could not be made
  MSG_VSS_OTHER_BACKUP = 5270,          // restore's stamp (s), the stamp asked for (s)
  MSG_VSS_WRITER_NOT_READY = 5268,      // writer (s), state (s): the state does not allow the operation now
  MSG_VSS_WRITER_FAILED = 5269,         // writer (s), state (s), failure result (s)
  MSG_VSS_COMPLETE_STATUS_FAILED = 5274,  // the writers' status after BackupComplete is not good
  MSG_VSS_RESTORE_METADATA_FAILED = 5275, // gathering the writers' metadata (or status) failed
  MSG_VSS_PRE_RESTORE_FAILED = 5276,
  MSG_VSS_POST_RESTORE_FAILED = 5277,
  MSG_AD_LDAP_UNMAPPED = 5835,          // LDAP result (d), its text (s)
  MSG_AD_ATTRS_FAILED = 5836,           // a restored directory object lost some attribute writes
  MSG_AD_ATTR_NOT_RESTORED = 5837,      // directory object (ls), attribute (ls)
  MSG_VSS_BACKUP_COMPLETE_EVENT = 16357,  // event log: the VSS backup is being completed
  MSG_VSS_PRE_RESTORE_EVENT = 16360,      // event log: before the pre-restore
  MSG_VSS_PRE_RESTORE_DONE_EVENT = 16361, // event log: after the pre-restore's wait
  MSG_VSS_POST_RESTORE_EVENT = 16362,     // event log: before the post-restore
  MSG_VSS_BACKUP_STARTED = 14940,       // server event: application (s), instance (s)
  MSG_VSS_BACKUP_ENDED = 14941,         // server event: application (s), instance (s)
  MSG_VSS_WRITERS_MISSING = 1705,       // the required writers missing, each quoted (s)
  MSG_VSS_VOLUME_NOT_SUPPORTED = 5257,  // volume (s) no VSS provider can snapshot
  MSG_VSS_CLASS_NOT_USABLE = 2714,      // class (s), destination (s): the default class is used
  MSG_C2C_NODE_REFUSED = 2097,          // node (s), remote node (s)
  MSG_C2C_NO_SESSION = 2798,            // node (s), remote (s), address (s), port (s), code (d)
  MSG_VSS_CLUSTER_DISK_FILE = 14199,    // the file (s) on the cluster disk (s) left out of a component
  MSG_SNAPREST_VOLUME_NOT_CONFIGURED = 5259,
  MSG_SNAPREST_PAIR_CONFLICT = 5260,
  MSG_SNAPREST_FAILOVER = 5262,
  MSG_SNAPREST_PLUGIN_FAILED = 5263,
  MSG_SNAPREST_NO_PROVIDER = 5264,
  MSG_SNAPREST_PROVIDER_MIX = 5265,
  MSG_SNAPREST_COPY_FAILED = 5266,
  MSG_ATTRIB_ARCHIVE_RESET = 7421,
  MSG_SBRM_DELETING_VERSION = 9166,
  MSG_CORR_REMOVABLE_NO_LABEL = 11308,
  MSG_CORR_FS_NOT_AVAILABLE = 11309,
  MSG_CORR_FS_NOT_AVAILABLE_DEVICE = 11310,
  MSG_IMAGE_NO_SNAPSHOT = 11487,
  MSG_SNAPREST_FILE_LEVEL = 13055,
  MSG_SNAPREST_VOLUME_LEVEL = 13056,
  MSG_SNAPREST_RESTORING = 13057,
  MSG_SNAPREST_REVERTING = 13058,
  MSG_SNAPREST_REVERTED = 13060,
  MSG_SNAPREST_COPYING = 13061,
  MSG_SNAPREST_VOLUMES_TO_RESTORE = 13062,
  MSG_SNAPREST_VOLUMES_RESTORED = 13063,
  MSG_SNAPREST_REVERT_FAILED = 13064,
  MSG_VSS_BOOTABLE_CAPTION = 13066,     // the caption of the synthetic Bootable component
  MSG_SNAP_PROVIDER_USED = 17160,

  // backup/txn/txn_list_inserts.cpp
  MSG_TL_ARCHIVE_DROPPED = 20228,
  MSG_TL_UPDATE = 20231,                 // new class
  MSG_TL_UPDATE_FAILED = 20232,          // rc

  // backup/walk/compare.h
  MSG_BA_AUDIT_SKIPPED = 1659,           // fs, hl, ll
  MSG_BA_AUDIT_UNCHANGED = 1661,         // fs, hl, ll
  MSG_BA_BAD_FS_TYPE = 1749,             // file space, path, name

  // backup/walk/incr_walk.h
  MSG_BA_LOAD_TIME = 21801,
  MSG_BA_WALK_TIME = 21802,

  // backup/walk/inventory_load.cpp
  MSG_LOAD_BEGIN_FAILED = 21803,         // rc
  MSG_LOAD_QUERY_FAILED = 21804,         // rc
  MSG_LOAD_COUNT = 21806,                // answers, "file" or "sub-directory"

  // backup/walk/obj_enum_backup.h
  MSG_BA_OBJ_ENUM_MISSING = 5279,        // Message of a member missing in a set that allows no errors.

  // backup/walk/obj_enum_group.h
  MSG_BA_GROUP_MEMBER_MISSING = 14251,   // The message of a member that is missing in a group that allows it.

  // backup/walk/sparse_tree.cpp
  MSG_SOLVE_BOUND = 20275,               // directory
  MSG_SOLVE_PARENT = 20276,              // parent
  MSG_SOLVE_NAME = 20277,                // name
  MSG_SOLVE_INSERTED = 20278,            // directory

  // client/options_error_report.cpp
  MSG_OPT_UNKNOWN_OPTION = 1110,         // file (ls), option (ls), line (d)
  MSG_OPT_BAD_VALUE_AT = 1111,           // file (ls), option (ls), line (d), line text (ls)
  MSG_OPT_NOT_PROCESSED = 1113,          // rc (d), file (ls)

  // comm/core/acceptor.h
  MSG_ACCEPT_FAILED = 9959,              // system error (d), return code (d)

  // comm/methods/tcp_method.cpp
  MSG_TCP_RECV_FAILED = 1005,            // socket (d), error (d), error text (s)
  MSG_TCP_SEND_FAILED = 1006,            // socket (d), error (d), error text (s)
  MSG_TCP_LOOKUP_FAILED = 1770,          // host (s), error (d), error text (s)
  MSG_TCP_CONNECT_FAILED = 5216,         // address (s), port (d), error text (s), error (d)
  MSG_TCP_NO_SEND_BUFFER = 20583,
  MSG_TCP_NO_SOCKET = 20584,             // error (d), error text (s)

  // fileio/attrib/attrib_query.cpp
  MSG_OBJINFO_UNREADABLE = 20729,

  // fileio/links/ps_hsm.h
  MSG_VARNIK_ORPHAN_STUB = 9857,         // Message of an orphan stub (the object's name).

  // vserver/media/pvr_device.cpp
  MSG_PVR_TAPE_READ_FAILED = 9850,       // the drive's largest block (d), the read's length (d)

  // fileio/volume/fs_messages.h
  MSG_FS_SYSTEM_EXCLUDE_FAILED = 1009,   // where (s): the key, value or entry and the code
  MSG_FS_PROTECTED_FILE_INCLUDED = 1417, // path (s)
  MSG_FS_NOT_BOUND = 1660,               // file space, hl, name (ls)
  MSG_FS_SPARSE_NOT_SUPPORTED = 1688,    // path (s)
  MSG_FS_HARD_LINK_FAILED = 1707,        // link name (s), system error (d), its text (s)
  MSG_FS_UNREADABLE_DATA = 1740,         // full name (ls)
  MSG_FS_UNWRITABLE_DATA = 1741,         // full name (ls)
  MSG_FS_SHORT_NAME_NOT_SET = 1796,      // full name (ls), short name (s), call (s), system error (d)
  MSG_FS_RAW_EFS_CALL_FAILED = 1797,     // function (s), call (s), error (d), object (s), file (s), line (d)
  MSG_FS_RAW_EFS_FAILED = 1798,          // object (s), system error (d), its text (s)
  MSG_FS_OBJECT_TOO_LARGE = 1806,        // file space, hl, name (ls), limit (s)
  MSG_FS_LOOPED_DIRECTORY = 3008,        // full name (ls)
  MSG_FS_SYSTEM_STATE_LABEL = 13031,
  MSG_FS_NAME_TOO_LONG_FOR_SERVER = 14018, // file space, hl, name (ls)
  MSG_FS_NAME_TOO_LONG = 14031,          // name (ls)
  MSG_FS_INVALID_DIR_NAME = 14042,       // full name (ls)
  MSG_FS_CASE_CONFLICT = 14045,          // first name, second name, directory (ls)
  MSG_FS_NAME_NOT_MAPPABLE = 14084,      // file space, hl, name (ls)
  MSG_FS_LINK_NAMES_DENIED = 14998,      // file (s)
  MSG_FS_MKDIR_FAILED = 20523,           // path (ls), rc (d)

  // operation/inventory/corr_table_internal.h
  MSG_CT_QUERY_NOT_SENT = 20617,         // rc (d)
  MSG_CT_ENTRY_FAILED = 20618,           // insert (d)
  MSG_CT_QUERY_SENT = 20619,             // node (ls)
  MSG_CT_ENTRY_ADDED = 20622,            // fsName (ls), fsID (u), date (s), time (s), drive (c)
  MSG_CT_REPLY_FAILED = 20623,           // rc (d)

  // operation/inventory/dir_tree.h
  MSG_DT_CREATE = 20464,                 // fsID
  MSG_DT_NO_POOL = 20465,
  MSG_DT_NO_RECORD = 20466,
  MSG_DT_NO_ROOT = 20467,
  MSG_DT_NO_NAME = 20468,
  MSG_DT_ADD_FILE = 20469,               // path, name
  MSG_DT_OPEN_DIR = 20471,               // path or "Null"
  MSG_DT_BAD_KIND = 20472,               // kind
  MSG_DT_DESTROY = 20473,                // fsID
  MSG_DT_WALK_DIR = 20474,               // hl, ll
  MSG_DT_NO_CURSOR = 20475,
  MSG_DT_TOO_DEEP = 20476,               // levels
  MSG_DT_MISSING_CMP = 22140,            // component, child name

  // operation/inventory/fs_register.cpp
  MSG_FS_STAT_FAILED = 21600,            // name (ls), rc (d)
  MSG_FS_CHECK_NAME = 21601,             // name (ls), drive (lc)
  MSG_FS_CHECK_TYPE = 21602,             // type (ls), capacity in MB (u)
  MSG_FS_QUERY_FAILED = 21605,           // name (ls), rc (d)
  MSG_FS_ADD_FAILED = 21606,             // name (ls), rc (d)
  MSG_FS_REQUERY_FAILED = 21607,         // name (ls), rc (d)
  MSG_FS_REPLY_FAILED = 21608,           // name (ls), rc (d)
  MSG_FS_MORE_REPLIES = 21609,           // name (ls)
  MSG_FS_REGISTER_UPDATE_FAILED = 21610, // name (ls), rc (d)
  MSG_FS_PREPARE = 21953,                // value (d), fs, hl, ll (ls)

  // operation/inventory/fs_migrate.cpp
  MSG_FS_RENAMED = 1053,                 // old, new name (ls)
  MSG_FS_RENAME_FAILED = 1054,           // old, new name (ls), rc (d)
  MSG_FS_RENAME_OTHER_DRIVE = 1055,      // old, new name (ls), the server's, the volume's drive (lc)
  MSG_FS_RENAME_NAME_TAKEN = 1057,       // old, new name (ls)
  MSG_FS_MIGRATE_QUERY_FAILED = 1572,    // name (ls), rc (d)
  MSG_FS_RENAMED_EVENT = 14943,          // old, new name (ls): to the server's activity log

  // operation/inventory/fs_update.cpp
  MSG_FS_UPDATE_FAILED = 21611,          // fsID (u), kind (d), rc (d)
  MSG_FS_UPD_QUERY_NOT_SENT = 21612,     // name (ls), rc (d)
  MSG_FS_UPD_QUERY_FAILED = 21613,       // name (ls), rc (d)
  MSG_FS_UPD_MORE_REPLIES = 21614,       // name (ls)
  MSG_FS_UPD_BAD_KIND = 21615,           // kind (d)
  MSG_FS_TYPE_QUERY_NOT_SENT = 21620,
  MSG_FS_TYPE_QUERY_FAILED = 21621,
  MSG_FS_TYPE_MORE_REPLIES = 21622,

  // operation/inventory/hl_dir_tree.cpp
  MSG_DIRTREE_BUILD = 21901,             // fsID (u), start path (ls)
  MSG_DIRTREE_FILL = 21907,              // fsID (u), hl (ls), ll (ls), method (s), kind (s)

  // options/opt_server_set.h
  MSG_OPT_SERVER_COMMAND_SET = 2239,     // name, value

  // session/core/sess_msgs.h
  MSG_SESS_CRC_VERB_MISMATCH = 1867,     // announced verb name, received verb name
  MSG_SESS_CRC_VERSION = 1871,           // CRC version (d), new CRC mode (d)
  MSG_SESS_DOWNLEVEL_SERVER = 1978,
  MSG_SESS_DOWNLEVEL_AGENT = 1979,
  MSG_SESS_DOWNLEVEL_BOTH = 1980,
  MSG_SESS_DOWNLEVEL_LEVELS = 1981,      // server v.r.l.s, agent v.r.l.s (8 x d)
  MSG_SESS_OPEN_FAILED = 9020,           // rc (d)
  MSG_SESS_INIT_START = 20001,
  MSG_SESS_INIT_DONE = 20006,
  MSG_SESS_OPEN_REFUSED = 20007,         // state name
  MSG_SESS_OPEN_START = 20009,
  MSG_SESS_OPEN_CONNECTED = 20012,
  MSG_SESS_OPEN_DONE = 20022,
  MSG_SESS_RECV_REFUSED = 20023,         // state name
  MSG_SESS_RECV_HEADER_FAILED = 20024,   // rc (d)
  MSG_SESS_RECV_BODY_FAILED = 20025,     // rc (d)
  MSG_SESS_SEND_REFUSED = 20027,         // state name
  MSG_SESS_SEND_FAILED = 20028,          // rc (d)
  MSG_SESS_FLUSH_REFUSED = 20030,        // state name
  MSG_SESS_FLUSH_FAILED = 20031,         // rc (d)
  MSG_SESS_FLUSH_DONE = 20032,
  MSG_SESS_CLOSE_REFUSED = 20033,        // state name
  MSG_SESS_CLOSE_SIGNOFF = 20034,
  MSG_SESS_CLOSE_FAILED = 20035,         // rc (d)
  MSG_SESS_CLOSE_DONE = 20036,
  MSG_SESS_TERM_REFUSED = 20037,         // state name
  MSG_SESS_TERM_START = 20038,
  MSG_SESS_TERM_DONE = 20040,
  MSG_SESS_STATE_CHANGE = 20051,         // operation, old state, new state
  MSG_SESS_INIT_REFUSED = 20052,         // state name
  MSG_SESS_RECV_WAIT_HV = 20761,
  MSG_SESS_RECV_WAIT = 20762,
  MSG_SESS_RECV_HEADER_LOST = 20763,
  MSG_SESS_RECV_BODY_LOST = 20764,
  MSG_SESS_RECEIVED = 20765,             // length (u), code (x), name
  MSG_SESS_SENDING = 20768,              // length (u), code (x), name
  MSG_SESS_SENT_HV = 20770,              // length (u), code (x), name
  MSG_SESS_SENT = 20771,
  MSG_SESS_SEND_LOST_HV = 20772,
  MSG_SESS_SEND_LOST = 20773,

  // session/signon/cu_signon.cpp
  MSG_AUTH_RECV_FAILED = 20410,          // rc (d)
  MSG_AUTH_UNEXPECTED = 20411,           // verb (x)
  MSG_VERUPD_SEND_FAILED = 20413,        // rc (d)
  MSG_IDENTIFY_SEND_FAILED = 20414,      // rc (d)
  MSG_IDENTIFY_RECV_FAILED = 20416,      // rc (d)
  MSG_IDENTIFY_UNEXPECTED = 20417,       // verb (x)
  MSG_PING_UNEXPECTED = 20423,           // verb (x)
  MSG_SIGNON_SEND_FAILED = 20427,        // rc (d)
  MSG_AUTH_SEND_FAILED = 20428,          // rc (d)
  MSG_SIGNON_RECV_FAILED = 20430,        // rc (d)
  MSG_SIGNON_UNEXPECTED = 20431,         // verb (x)
  MSG_SIGNON_RESULT = 20436,             // result (d)
  MSG_EVENT_VECTOR_MEMORY = 20445,

  // session/signon/sc_auth.cpp
  MSG_EVENT_ADMIN_PASSWORD = 14082,
  MSG_EVENT_GENERATED_PASSWORD = 14083,
  MSG_AUTH_SWITCH_UNKNOWN = 20020,       // regMethod (d)
  MSG_SC_AUTH_SEND_FAILED = 20042,       // rc (d)
  MSG_AUTH_SEND_FAILED2 = 20043,
  MSG_SC_AUTH_RECV_FAILED = 20044,       // rc (d)
  MSG_SC_AUTH_UNEXPECTED = 20045,        // length (d)
  MSG_AUTH_ANSWER_FAILED = 20048,        // rc (d)
  MSG_AUTH_ANSWER_FAILED2 = 20049,
  MSG_AUTH_ECHO_WRONG = 20050,

  // session/signon/sc_check.cpp
  MSG_PROXY_FAILED = 1662,               // node (ls), as-node (ls)
  MSG_REOPEN_START = 1809,
  MSG_REOPEN_DONE = 1810,
  MSG_REOPEN_GAVE_UP = 1811,
  MSG_REOPEN_STILL = 1812,               // minutes passed (d), minutes in all (d)
  MSG_REOPEN_STILL_NO_LIMIT = 1813,      // minutes passed (d)
  MSG_NIMBRA_SERVER = 1930,
  MSG_LANFREE_FAILED = 9201,
  MSG_EVENT_LANFREE_FAILED = 14048,
  MSG_EVENT_LANFREE_BACK = 14049,
  MSG_LANFREE_IN_USE = 13380,            // the first transaction that goes to the storage agent

  // session/signon/sc_signon.cpp
  MSG_AUTH_LEVEL_BASE = 1171,            // 1171 ... 1175: user-id authorities
  MSG_PASSWORD_REFUSED = 1470,           // server (ls), node (ls)
  MSG_NODE_UNKNOWN = 1471,               // node (ls), server (ls)
  MSG_LEVELS = 11371,                    // version, release, level, sub-level (d)
  MSG_LAST_ACCESS = 11372,               // date (s), time (s)
  MSG_YES = 11373,
  MSG_NO = 11374,
  MSG_IDENTIFY_FAILED = 20013,           // rc (d)
  MSG_SIGNON_FAILED = 20015,             // rc (d)
  MSG_SC_SIGNON_RESULT = 20016,          // rc (d)
  MSG_NO_LARGE_BUFFERS = 20777,

  // session/verbs/cu_archive_verbs.cpp
  MSG_ARCH_DEL = 20053,                  // id high (u), id low (u)
  MSG_ARCH_DEL_SEND_FAILED = 20055,      // rc (d)
  MSG_ARCH_INS_OBJECT = 20056,           // hl (ls), ll (ls)
  MSG_ARCH_INS_DESCR = 20057,            // description (ls)
  MSG_ARCH_INS_CLASS = 20058,            // class (d), copy group (d)
  MSG_ARCH_INS_SEND_FAILED = 20061,      // rc (d)
  MSG_ARCH_QRY_SEND_FAILED = 20063,      // rc (d)
  MSG_ARCH_UPD_PARTS = 20098,            // owner (s), objInfo (s)
  MSG_ARCH_UPD_SEND_FAILED = 20099,      // rc (d)

  // session/verbs/cu_auth_rules.cpp
  MSG_RULE_DEF_ENTRY = 20064,
  MSG_RULE_DEF_BEGIN_FAILED = 20065,     // rc (d)
  MSG_RULE_DEF_SENDING = 20066,          // length (d)
  MSG_RULE_DEF_SEND_FAILED = 20067,      // rc (d)
  MSG_RULE_DEF_END_FAILED = 20068,       // rc (d)
  MSG_RULE_DEL_BEGIN_FAILED = 20069,     // rc (d)
  MSG_RULE_DEL_SENDING = 20070,          // length (d)
  MSG_RULE_DEL_SEND_FAILED = 20071,      // rc (d)
  MSG_RULE_DEL_END_FAILED = 20072,       // rc (d)
  MSG_RULE_QRY_BEGIN_FAILED = 20073,     // rc (d)
  MSG_RULE_QRY_SENDING = 20074,
  MSG_RULE_QRY_SEND_FAILED = 20075,      // rc (d)
  MSG_RULE_RESP_ENTRY = 20076,
  MSG_RULE_RESP_RECV_FAILED = 20077,     // rc (d)
  MSG_RULE_RESP_ABORTED = 20078,         // reason (d)
  MSG_RULE_RESP_UNEXPECTED = 20079,      // verb (x)
  MSG_RULE_RESP_INFO = 20080,            // rule (d), repository (s), node (ls), owner (ls)

  // session/verbs/cu_backup_verbs.cpp
  MSG_BACK_ACTIVE_QRY = 20081,           // fsID (u), object type (ls)
  MSG_BACK_ACTIVE_QRY_FAILED = 20082,    // rc (d)
  MSG_BACK_DEL_SEND_FAILED = 20084,      // rc (d)
  MSG_BACK_INS_OBJECT = 20085,           // hl (ls), ll (ls)
  MSG_BACK_INS_TYPE = 20086,             // object type (ls)
  MSG_BACK_INS_CLASS = 20087,            // class (d), copy group (d)
  MSG_BACK_INS_SEND_FAILED = 20090,      // rc (d)
  MSG_BACK_QRY_SEND_FAILED = 20092,      // rc (d)
  MSG_BACK_REBIND_SEND_FAILED = 20096,
  MSG_BACK_UPD_OBJECT = 20097,           // hl (ls), ll (ls)

  // session/verbs/cu_fs_verbs.cpp
  MSG_FS_ADD_BEGIN_FAILED = 20107,       // rc (d)
  MSG_FS_ADD_SEND_FAILED = 20109,
  MSG_FS_ADD_END_FAILED = 20110,
  MSG_FS_DEL_BEGIN_FAILED = 20111,
  MSG_FS_DEL_INFO = 20112,               // fsID (u), repository (s)
  MSG_FS_DEL_SEND_FAILED = 20113,
  MSG_FS_DEL_END_FAILED = 20114,
  MSG_FS_QRY_SEND_FAILED = 20117,
  MSG_FS_UPD_BEGIN_FAILED = 20124,
  MSG_FS_UPD_SEND_FAILED = 20125,
  MSG_FS_UPD_END_FAILED = 20126,
  MSG_FS_UPD_ARGS = 20146,               // fsID (u), action vector (x)
  MSG_FS_UPD_FIELDS = 20147,             // name (ls), type (ls)

  // session/verbs/cu_nqr.cpp
  MSG_NQR_UNEXPECTED = 20732,            // verb (x)
  MSG_NQR_SEND_FAILED = 22181,           // rc (d)
  MSG_RESTORE_QRY_FAILED = 22227,        // rc (d)

  // session/verbs/cu_object.cpp
  MSG_OBJ_RTRV_INFO = 20127,             // count (d), repository (s), mountWait (s)
  MSG_OBJ_RTRV_SEND_FAILED = 20129,      // rc (d)
  MSG_OPENREG_INFO = 20130,              // contact (s)
  MSG_OPENREG_BEGIN_FAILED = 20131,      // rc (d)
  MSG_OPENREG_SEND_FAILED = 20133,       // rc (d)
  MSG_OPENREG_END_FAILED = 20134,        // rc (d)
  MSG_DRAIN_ENTRY = 20145,               // function (s)

  // session/verbs/cu_object_set_verbs.cpp
  MSG_FS_QRY_BEGIN_FAILED = 20115,       // rc (d)
  MSG_FS_QRY_ABORTED = 20120,            // reason (d)
  MSG_FS_QRY_UNEXPECTED = 20121,         // verb code (x)

  // session/verbs/cu_optqry.cpp
  MSG_OPTQRY_BEGIN_FAILED = 20135,       // rc (d)
  MSG_OPTQRY_SEND_FAILED = 20137,        // rc (d)

  // session/verbs/cu_psqry.cpp
  MSG_PSQRY_NODE = 20136,                // node (ls)
  MSG_PSQRY_ABORTED = 20140,             // reason
  MSG_PSQRY_OUT_OF_SEQUENCE = 20141,     // verb code
  MSG_PSQRY_RECV_FAILED = 20142,         // rc

  // session/verbs/cu_query_resp.cpp
  MSG_ARCH_ABORTED = 20725,
  MSG_ARCH_OUT_OF_SEQUENCE = 20726,
  MSG_BACK_ABORTED = 20731,

  // session/verbs/cu_remote_op.cpp
  MSG_FS_QRY_RECV_FAILED = 20119,        // rc (d)

  // session/verbs/cu_txn.cpp
  MSG_CONFIRM_SENDING = 20100,
  MSG_CONFIRM_SEND_FAILED = 20101,       // rc (d)
  MSG_CONFIRM_RECV_FAILED = 20102,       // rc (d)
  MSG_CONFIRM_UNEXPECTED = 20103,        // verb code (x)
  MSG_CONFIRM_RECEIVED = 20104,          // resp (d)
  MSG_CONFIRM_RESP_SENT = 20296,         // resp (d)
  MSG_BEGIN_TXN_SENT = 20439,
  MSG_END_TXN_SENT = 20440,              // vote (d), reason (d)
  MSG_CONFIRM_RESP_NUM_SENT = 22182,     // resp (d), next confirm (d)
  MSG_MEDIA_MOUNT_RESP_SENT = 22183,     // resp (d)
  MSG_END_TXN_RESP_SENT = 22184,         // resp (d), confirm request (d)
};
