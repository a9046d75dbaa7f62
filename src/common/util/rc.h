// The client's return codes: the one table. 0 is success; every function
// that can fail answers one of these. Each code is defined here and nowhere
// else; a module that needs a code that is missing adds it here, in the
// order of its number. Numbers never change: messages, logs, the trace
// listener and the peers know them. A number carries one name per meaning;
// where modules give one number different meanings the names stand side by
// side under it.
#pragma once

enum : int {
  // Shared memory channel.
  RC_SHM_WAIT_TIMEOUT = -459,          // no data came in the time
  RC_SHM_STOP = -458,                  // written into a status word: the other side stops
  RC_SHM_SYNC_OBJECTS = -457,
  RC_SHM_FAILED = -451,

  // TLS over the TCP/IP method (message number in brackets).
  RC_TLS_UNAVAILABLE = -366,           // the library or the client directory is missing (1599)
  RC_TLS_IDENTITY = -365,              // the certificate names another server  (1595)
  RC_TLS_UNTRUSTED = -364,             // the server's certificate is not trusted (1594)
  RC_TLS_TRUST_STORE = -363,           // the trust store is missing or unreadable (1593)
  RC_TLS_FAILED = -362,                // set-up or handshake failed            (1592)
  RC_TLS_NOT_IMPLEMENTED = -361,       // an SSLsock without implementation     (1596)

  // Optional libraries of the file layer.
  RC_LIB_ENTRY_MISSING = -304,         // an entry point of a loaded library is missing
  RC_LIB_NOT_LOADED = -303,

  RC_CASE_ALIAS = -250,                // a name's stored form differs in length (true-case path)

  // Named pipe method.
  RC_NP_BROKEN = -192,
  RC_JNL_SEVERED = -192,              // journal service: its session pipe stayed severed after three re-sign-ons
  RC_JNL_WRITE_FAILED = -191,          // journal service: a request could not be written, or the re-sign-on failed
  RC_NP_FAILED = -190,
  RC_JNL_QUERY_PIPE = -190,            // journal change query: its response pipe could not be made or was not connected

  // The connection is gone: no verb buffer (the session is closed), the
  // peer ended, or the method was not started.
  RC_COMM_GONE = -72,
  RC_QLN_NOT_OPEN = -71,               // a local named link that is not open

  // TCP/IP method.
  RC_TCP_ABORTED = -58,
  RC_TCP_NOT_STARTED = -57,
  RC_TCP_NAME_NOT_RESOLVED = -53,
  RC_TCP_ACCEPT_TIMER = -51,           // the caller's wait for a connection ran out
  RC_TCP_FAILED = -50,                 // a connect, send or receive failed

  RC_C2C_NO_SHARED_QUEUE = -1,         // C2CRecvVerbBuffer(&, &) without the shared queue
  RC_FS_NAME_KIND = -1,                // a remote file space named by a kind that has no UNC form
  RC_STATS_FAILED = -1,                // the statistics lock, an unknown key or a write failed
  RC_SHM_END = -1,                     // end of transfer, or the session was cancelled
  RC_LPM_FAILED = -1,                  // local snapshot policy: a repository, server or staging step failed
  RC_SNAP_HELPER_FAILED = -1,          // snapshot helper: a registry read, the provider password or a dismount failed
  RC_JNL_NO_ANSWER = -1,               // journal service: no answer (ping failed, ten waits) or its session pipe unreachable
  RC_SESS_NOT_SHARED = -1,             // a worker thread's session could be neither opened nor shared
  RC_NO_RESTART_CANCELLED = -1,        // no restartable restore of the refused backup's path was cancelled

  RC_OK = 0,

  RC_DT_NODE_KEPT = 1,                 // a directory tree's node keeps the attributes it has (dtAddDir)
  RC_REST_LIST_EMPTY = 1,              // the restore list holds nothing to work on

  // A query or search found nothing: no such file space, no option set for
  // the node, no access rule (vote 2, reason 2).
  RC_NOT_FOUND = 2,

  // Abort reasons a transaction list acts on as codes: 38 a restartable
  // restore holds what the backup needs; 41 the server asks for the
  // object again, its retries begun anew.
  RC_RESTARTABLE_RESTORE = 38,
  RC_TXN_RESEND = 41,
  RC_MEDIA_NO_VERB = 49,               // backup-set media hold no valid verb where one is expected
  // Abort reasons of a retrieve: 5 the object has no data (an empty file
  // is made for an object of size 0), 9 a volume must be mounted, 14 the
  // object's data is not available.
  RC_ABORT_NO_DATA = 5,
  RC_ABORT_MOUNT_NEEDED = 9,
  RC_ABORT_DATA_UNAVAILABLE = 14,
  RC_ZRM_NO_RETRIEVE = 14,             // the snapshot-manager mode serves no object retrieval
  // The snapshot-manager mode refused a sign-on (its databases unusable),
  // or a proxy request (the mapped refusal).
  RC_ZRM_REFUSED = 16,

  // The server aborted for lack of room: 11 for an object, 12 for the list.
  RC_ABORT_NO_SPACE = 11,
  RC_ABORT_NO_SPACE_LIST = 12,
  RC_EVENT_NO_MEMORY = 18,             // no work buffers for an event
  RC_FS_EXISTS = 19,                   // the server holds a file space of that name already
  RC_BACKUPSET_NOT_FOUND = 42,         // the named backup set is not on the server

  // Sign-on: a server result code c comes back as RC_SIGNON_RESULT_BASE + c.
  RC_SIGNON_RESULT_BASE = 50,
  RC_AUTH_REJECTED = 52,
  RC_UNICODE_DISABLED = 57,            // registration refused by the DISABLEUNICODEFLAG test setting
  RC_DOWNLEVEL_SERVER = 58,            // the server lacks the function or verb asked for
  RC_AUTH_PASSWORD_EXPIRED = 61,
  RC_SERVER_ENDED = 69,                // the server ended the session (result code 19)
  RC_AUTH_USERID_LOCKED = 74,
  RC_AUTH_USERID_UNKNOWN = 75,
  RC_AUTH_USERID_EXPIRED = 80,
  RC_SIGNON_USERID_REFUSED = 80,       // the server refused the user id's sign-on

  RC_ABORT_BY_CLIENT = 101,            // cancelled by the user
  RC_LSM_FILE_OP_FAILED = 101,         // snapshot repository: a file operation or the lock file failed, a container to save is missing
  RC_NO_MEMORY = 102,                  // out of memory
  RC_LSM_READ_FAILED = 103,            // a snapshot repository file cannot be read
  RC_FILE_NOT_FOUND = 104,
  RC_LSM_LOCK_BUSY = 104,              // the snapshot repository lock was not obtained within the caller's waits
  RC_STANZA_EMPTY = 104,               // a settings file's section is missing or empty
  RC_PATH_NOT_FOUND = 105,             // a directory of the path, or the root, does not exist
  RC_LSM_NO_DIRECTORY = 105,           // the snapshot repository directory does not exist
  RC_ACCESS_DENIED = 106,
  RC_LSM_RECORD_FAILED = 107,          // a snapshot repository file or record operation failed
  RC_FILE_EXISTS = 108,
  RC_LSM_NO_SOURCE = 108,              // a snapshot repository container to copy is missing
  RC_INVALID_PARM = 109,               // invalid or missing argument; a list that does not fit one verb
  RC_LSM_WRITE_FAILED = 109,           // snapshot repository: an argument is missing, or a file cannot be written
  RC_BAD_HANDLE = 110,                 // bad handle or record magic
  RC_IC_FILE_OPEN = 110,               // the local file cannot be opened (or does not exist)
  RC_LSM_DIRECTORY_EXISTS = 110,       // the snapshot repository directory to create exists already
  RC_DISK_FULL = 111,
  RC_ZRMDB_FULL = 111,                 // a snapshot-manager database hands out no more object ids
  RC_LSM_CREATE_DIR_FAILED = 111,      // the snapshot repository directory cannot be created
  RC_MEDIA_NOT_FOUND = 112,            // a backup-set file is missing, a directory, or cannot be opened
  RC_LSM_NOT_INITIALISED = 112,        // the snapshot repository is not open, or a status check lacks its arguments
  // A verb of another kind or version than expected, shorter than its fixed
  // part, or with a field, count or item beyond the verb or its destination.
  RC_PROTOCOL_VIOLATION = 113,
  RC_OPENREG_BAD_ARGUMENT = 113,       // password empty or over 64 bytes, contact of 256 or more
  RC_VERUPD_BAD_PASSWORD = 113,
  RC_SNAP_NO_CONTROLS = 113,           // a snapshot step with no plug-in loaded or no volume to work on
  RC_LSM_NO_MATCH = 113,               // no snapshot repository container matches
  RC_REST_LIST_BUSY = 113,            // the restore list is busy
  RC_FS_BAD_UPDATE_KIND = 113,         // a file-space date update of a kind that gives no date
  RC_BRV_NO_MOUNT_POINT = 113,         // the co-operating product's dismount got no mount point
  RC_MEDIA_SEEK_FAILED = 114,          // a backup-set file cannot be positioned
  RC_SYSTEM_ERROR_HIGH = 114,          // system error above the mapped range
  RC_LSM_NO_TARGET_LUN = 114,          // a container of the definition file has no target LUN
  RC_JNL_UNKNOWN_RESPONSE = 114,       // a journal query answer of a kind the backup does not know
  RC_VS_NO_OUTPUT = 115,
  RC_INVALID_FORMAT = 115,             // a file's content is not in the expected format
  RC_SNAP_OUT_OF_SEQUENCE = 115,       // a snapshot step before the plug-in is loaded or out of order
  RC_VSS_ASR_WRITER_FAILED = 115,      // machine-ASR test mode: a VSS writer reported a failure
  RC_LSM_DEFINITION_EXCEPTION = 115,   // reading the container-definition file raised an exception
  RC_SBRM_NOT_INITIALISED = 115,       // the snapshot backup reconcile is not initialised (or has no mode)
  RC_LPM_NOT_CREATED = 115,            // the local policy manager could not be created or initialised
  RC_LSM_NO_HARDWARE_OBJECT = 116,     // a container-definition file without a hardware snapshot object
  RC_OPEN_FAILED_NAME = 116,           // a restore destination cannot be opened under its name
  RC_LSM_WRONG_KIND = 117,             // the operation does not apply to the container's kind
  RC_LOOPED_SYM_LINK = 118,            // a directory that loops back
  RC_NAME_TOO_LONG = 119,
  RC_LSM_LUN_NOT_IN_CONTAINER = 120,   // a LUN id is not in the container
  RC_ACCESS_DENIED_NET = 120,          // access denied by a layer beneath the file system
  RC_FINISHED = 121,                   // end of a list, a scan or a reply; the acceptor stopped
  RC_LSM_NO_PAIR = 121,                // no target LUN can be paired with a source LUN
  RC_BAD_VERSION = 122,                // a block or header of a version or kind this client cannot read
  RC_NO_DELIMITER = 124,               // a name without its directory delimiter
  RC_FS_NOT_DESCRIBED = 124,           // a file system cannot be described (skipped by a walk)
  RC_FS_NOT_REGISTERED_HERE = 124,     // a registered file space is missing from the registration table
  RC_TXN_CLEANED_UP = 125,             // a transaction list dropped unsent when its operation ended
  RC_NOT_DIRECTORY = 126,              // a part of the path is a file, not a directory
  RC_FULL_NAME_TOO_LONG = 128,         // a full name longer than the operation takes
  RC_NOT_COMPRESSED = 129,             // data is no LZW stream
  RC_COMPRESS_TOO_WIDE = 130,          // LZW stream wider than supported
  RC_SYSTEM_ERROR = 131,               // any unmapped system error
  RC_ZRM_NO_DATABASE = 131,            // the snapshot-manager mode has no database holder or database
  RC_RESTART_OPERAND = 133,            // a restartable restore's source name does not parse
  RC_FS_NOT_ON_SERVER = 133,           // the server holds no file space of that name
  RC_MX_BAD_DRIVE = 135,               // a wildcard before the drive separator
  // Verb or operation refused in the session's state: no send buffer (the
  // session is closed), or a reply of another kind.
  RC_UNEXPECTED_VERB = 136,
  RC_MALFORMED_REPLY = 136,            // a reply's item or record does not fit its data
  RC_TXN_ABORT_NO_REASON = 136,        // the server aborted without a reason
  RC_AUTH_FAILURE = 137,               // the credentials were not proven
  // A key would travel unenciphered (the session's sign-on secrets are not
  // enciphered under its key): refused, as a password would be.
  RC_KEY_IN_CLEAR = 137,
  RC_IE_NOTHING_REMOVED = 140,         // nothing removed from a Unicode file
  RC_MORE_DATA = 140,                  // one more piece of data follows
  RC_GO_ON = 140,                      // status and progress answer: nothing further, go on
  RC_ANSWER_REPLACE = 141,             // restore prompt answer: replace this object
  RC_ANSWER_SKIP = 142,                // restore prompt answer: keep the existing object
  RC_RETRY = 143,                      // retry this object alone (a prompt's answer)
  RC_VSS_WRITER_PENDING = 143,         // machine-ASR test mode: a VSS writer is still pending; ask again
  RC_SKIPPED = 144,                    // the object is skipped: not accessible, or no key to read it
  RC_TREE_EXPANDING = 144,             // a GUI tree is reading another node's children already
  RC_BUFFER_TOO_SMALL = 146,
  RC_STANZA_TRUNCATED = 146,           // a settings file's section holds more lines than fit: truncated
  RC_MX_SYNTAX_END = 147,              // ends inside a class, after an escape or range mark, or after "..."
  RC_MX_DIRS_NOT_FOLLOWED = 148,       // "..." not followed by the directory separator
  RC_MX_DIRS_NOT_PRECEDED = 149,       // "..." not preceded by the separator, or a drive separator
                                       // not followed by the directory separator
  RC_UNKNOWN_BLOCK = 150,              // a stream block of a kind this client does not know
  // The result is longer than the caller's buffer; where a capacity is
  // passed, it then holds the length needed, so that the caller can retry
  // with a larger buffer.
  RC_OUTPUT_TOO_LONG = 151,
  RC_READ_FAILED = 152,                // a file could not be read, or a read returned less than expected
  RC_BUSY_READ_ONLY = 153,             // in use by another process (a read-only backup open)
  RC_FILE_CHANGING = 153,              // the object changed while it was being sent
  RC_COMPRESS_UNAVAILABLE = 154,       // the compressor could not be made
  RC_COMPRESS_GREW = 155,              // compression made the data larger: it goes again uncompressed
  RC_UNSUPPORTED_COMM_METHOD = 156,
  RC_TXN_ABORTED = 157,                // the server aborted the transaction (did not confirm it): its objects are not stored
  RC_SKIP_OBJECT = 159,                // status answer: skip the current object
  RC_FS_UNAVAILABLE = 162,             // the volume is not ready or not available
  RC_FS_NOT_REGISTERED = 162,          // the file space could not be registered (missing)
  RC_SNAP_BAD_VOLUME_NAME = 163,       // a malformed volume name (snapshot plug-in code 10)
  RC_PREV_FILE_NOT_CREATED = 164,
  RC_REMOVE_FAILED = 164,
  RC_RENAME_FAILED = 164,
  RC_WRITE_FAILED = 165,               // a write was short; a file could not be written
  RC_FILE_TOO_LARGE = 166,
  RC_CREATE_REFUSED = 167,             // a directory of the path could not be made: access denied
  RC_PSWD_NOT_FOUND = 168,             // no stored password, or one that cannot be read or stored
  RC_C2C_PLATFORM = 174,               // the agent's platform differs from this client's
  RC_COMPRESS_CORRUPT = 176,           // corrupt compressed data
  RC_UNBALANCED_QUOTE = 177,

  // Policy sets.
  RC_PS_TWO_BACKUP_CG = 181,           // a second backup copy group in one class
  RC_PS_TWO_ARCHIVE_CG = 182,          // a second archive copy group in one class
  RC_PS_NO_DEFAULT_CLASS = 183,        // the reply named no default class that it described
  RC_NO_BACKUP_CG = 184,               // the object's class has no backup copy group
  RC_NOT_BOUND = 185,                  // the object is bound to no management class
  RC_DIR_EXCLUDED = 185,               // the request's directory is excluded by an exclude-directory statement
  RC_NO_ARCHIVE_CG = 186,              // the object's class has no archive copy group
  RC_PS_NO_SUCH_CLASS = 187,           // ARCHMC or BACKMC names a class that does not exist
  RC_PSQRY_NO_POLICY_SET = 188,        // the server aborted with reason 2
  RC_PS_DIRMC_INVALID = 189,           // DIRMC names a class that does not exist
  RC_PS_DIRMC_NO_BACKUP_CG = 190,      // the DIRMC class has no backup copy group

  RC_TXN_HOLD_LIST = 194,              // post-processing: keep the list until the next one is sent
  RC_TXN_NO_DEFERRED_VOTE = 195,       // the server gave no vote for a list whose vote it held

  RC_EXCLUDED = 196,
  RC_CORRUPT_BLOCK = 197,              // a stored block whose lengths do not fit its data
  RC_CORRUPT_OBJECT = 199,             // a corrupted object or directory entry
  RC_EFS_OPEN_FAILED = 204,            // an encrypted file cannot be read raw here
  RC_PATH_TOO_LONG = 206,              // name longer than the long-path limit
  RC_TCP_CLEANUP_FAILED = 206,
  RC_NETWORK_PATH_LOST = 210,          // the network path to the file space is gone
  RC_NP_ASYNC_PENDING = 221,
  RC_NP_PEEK_TIMEOUT = 222,
  RC_JNL_QUERY_FAILED = 223,           // the journal service reported that its change query failed
  // The B-tree database of the caches.
  RC_BT_RESET = 224,                   // down-level or reformatted file, re-created empty
  RC_BT_CACHE_DOWNLEVEL = 225,         // down-level cache control record
  RC_ZRMDB_DOWNLEVEL = 226,            // a snapshot-manager database of another version
  RC_BT_BAD_MAGIC = 227,               // control record with a wrong magic
  RC_BT_CORRUPT = 228,                 // the database is damaged
  RC_BT_STILL_OPEN = 229,              // the file is still marked open by its last user
  RC_ZRMDB_NOT_RESTORED = 230,         // a snapshot-manager database file could not be restored from its saved copy
  RC_CRC_FAILED = 236,                 // a CRC differs: of a protected verb, or of an object's data stream
  RC_GROUP_LINE_REFUSED = 237,         // a file-list line of a kind a group request cannot take
  RC_TOC_LOAD_ABORTED = 244,           // the server aborted a table-of-contents load
  RC_BSET_INVALID = 253,               // a backup set whose stream does not start with an object-set header
  RC_OPEN_FAILED_OTHER = 264,          // a restore destination that cannot be opened: reported, skipped
  RC_SECURITY_READ = 267,              // the security of an object could not be read
  RC_SNAP_SERVICE_MISSING = 268,       // a service the snapshot provider needs is not installed
  RC_DIR_NOT_EMPTY = 274,              // a restored directory exists and is not empty
  RC_NOT_DISK_FILE = 280,              // a device, a FIFO or a socket: no data to send; skipped
  RC_DISK_CORRUPT = 281,               // the directory reads as corrupted on disk
  RC_DIR_NOT_FILE = 286,               // a directory where a file was asked for
  // A dependent attribute block that cannot be read: an unknown version, a
  // block shorter than its layout, or a data block longer than the record.
  RC_DEP_ATTRIB_VERSION = 287,
  RC_NOT_RESTORABLE = 287,             // the object cannot be restored on this system
  RC_STREAM_NOT_CREATED = 288,
  RC_SCHED_PING_REFUSED = 307,

  // Options.
  RC_OPT_INVALID = 400,                // invalid option value
  RC_OPT_UNMATCHED_QUOTE = 402,
  RC_OPT_FILE_NOT_FOUND = 406,
  RC_OPT_INVALID_NODENAME = 407,
  RC_OPT_NODENAME_CONFLICT = 408,
  RC_OPT_SERVER_NOT_FOUND = 409,       // server stanza not found
  RC_OPT_BEFORE_STANZA = 410,          // option before the first stanza
  RC_IE_COMPILE_BUFFER = 411,
  RC_IE_COMPILE_SYNTAX = 412,
  RC_OPT_SERVER_NOT_ACCEPTED = 417,
  RC_OPT_SERVER_LOCAL_STANDS = 418,
  RC_OPT_STICKY = 420,                 // a final rc that a later one never replaces in the error object
  RC_OPT_CLUSTER_NAME = 421,
  RC_OPT_LOG_MAX_AND_RETAIN = 424,
  RC_OPT_SCHEDLOG_MAX_AND_RETAIN = 425,
  RC_TRACE_OPEN = 426,                 // the trace file cannot be opened (trOpen)
  RC_LOG_OPEN_FAILED = 427,            // a log cannot be opened
  RC_OPT_SOURCE_NOT_ALLOWED = 429,
  RC_QUOTA_FULL = 431,                 // no room left for the user on the destination (a disk-full kind)
  RC_NO_CURRENT_TABLE = 432,           // a pool of correspondence tables has no current table
  RC_NAME_NOT_MAPPABLE = 434,
  RC_UNREADABLE_DATA = 438,
  RC_UNWRITABLE_DATA = 439,
  RC_SPARSE_ENCRYPTED = 440,           // an encrypted file with a sparse stream: skipped

  RC_SESS_REOPEN_FAILED = 500,         // could not reopen (disabled, time used up)

  // A volume that is not backed up: marked so (600), or removable without media (601).
  RC_FS_NOT_BACKED_UP = 600,
  RC_FS_NO_MEDIA = 601,

  // Messages and logs.
  RC_NLS_OPEN_FAILED = 610,            // a file cannot be opened or a name is too long
  RC_NLS_READ_CONTROL = 611,           // the control record cannot be read
  RC_NLS_BAD_CONTROL = 612,            // the control record has no valid magic
  RC_EVENT_EMPTY = 616,                // the message formatted to nothing
  RC_LOG_WRITE_FAILED = 621,
  RC_EVENT_TOO_LONG = 623,             // a shortened form was reported instead

  RC_DELTA_FAILED = 642,               // the delta of a file against its base could not be made
  RC_DELTA_CACHE_UPDATE = 643,         // the subfile cache could not record a delta
  // Subfile restore: the pairs of base and delta.
  RC_DIFF_REBUILD_FAILED = 645,        // a subfile pair could not be rebuilt or put at its final name
  RC_DIFF_MISSING_COMPONENT = 646,     // a component of a subfile pair, or its path, is missing

  // Snapshot plug-in failures (the plug-in's own code in brackets).
  RC_SNAPSHOT_FAILED = 650,            // the snapshot could not be taken (32)
  RC_SNAP_PRECMD_FAILED = 651,         // the pre-snapshot command failed (3)
  RC_SNAP_POSTCMD_FAILED = 652,        // the post-snapshot command failed (4)
  RC_SNAP_FAILED = 653,                // any other snapshot plug-in failure, busy after the retries
  RC_SNAP_VOLUME_UNSUPPORTED = 654,    // (6)
  RC_SNAP_CACHE_FULL = 655,            // (17)
  RC_SNAP_FS_NOT_IDLE = 656,           // (14)
  RC_SNAP_CACHE_LOCATION = 657,        // (15)
  RC_SNAP_CACHE_SIZE = 658,            // (16)
  RC_SNAP_VOLUME_IN_USE = 659,         // (7)
  RC_SNAP_DRIVER_NOT_READY = 660,      // (8)
  RC_SNAP_RESTART_NEEDED = 661,        // done; the machine must restart first (13)
  RC_SNAP_ALREADY_ACTIVE = 662,        // (18)
  RC_SNAP_NOT_FOUND = 663,             // (19)
  RC_NO_MATCHING_PLUGIN = 665,
  RC_SNAP_SOME_VOLUMES_FAILED = 671,   // some volumes of the set were not initialised (21)
  RC_SNAP_PROVIDER_FAILED = 673,       // (22)
  RC_SNAP_SET_FAILED = 675,            // (26)
  RC_SNAP_TOO_MANY_VOLUMES = 676,      // (27)
  RC_SNAP_PROVIDER_UNKNOWN = 677,      // (28)
  RC_SNAP_VSS_UNSUPPORTED = 678,       // the VSS provider is not offered for this feature on this system
  RC_SNAPDIFF_PREPROC_SKIP = 679,      // snapshot-difference pre-processing: tolerated, request goes on
  RC_SNAPDIFF_PREPROC_NONE = 680,      // snapshot-difference pre-processing: tolerated, request goes on
  RC_SNAP_ACTION_WARNING = 681,        // a provider action done with a warning; its output is valid (36)
  RC_SNAP_PROVIDER_UNAVAILABLE = 683,  // (38)
  // The backup-archive cache.
  RC_BA_NO_SPACE = 700,
  RC_BA_CACHE_FAILED = 701,
  RC_BA_KEY_TOO_LONG = 702,
  RC_BA_CACHE_NOT_ROOT = 703,          // the disk cache is refused to a session with an owner name
  RC_TXN_TOO_MANY_RETRIES = 863,       // an object failed five times in a row
  RC_ANSWER_NO_TO_ALL = 904,           // prompt answer "no" for this and all later objects
  RC_ANSWER_ALL = 904,                 // restore prompt answer: replace this and every later object
  RC_ANSWER_YES_TO_ALL = 905,          // prompt answer "yes" for this and all later objects
  RC_ANSWER_NONE = 905,                // restore prompt answer: keep this and every later object
  // Not supported: by the server, by this kind of table, or by a system
  // older than Windows 2000 (a check fails; the system's excludes are built
  // only in part, which counts as success).
  RC_NOT_SUPPORTED = 906,
  RC_QRY_DESC_STOPPED = 907,           // the archive-description list ended after a stop
  RC_ACCESS_DENIED_ALT = 907,          // access denied, as the stream layer's other code for it
  RC_WAIT_ANSWER_PROMPT = 908,         // tape-wait: ask the user before waiting for a mount
  RC_MOUNT_RETRY = 907,                // mount prompt answer: send the object again, waiting for the mount
  RC_MOUNT_PROMPT = 908,               // mount mode: ask the user (TAPEPROMPT)
  RC_WAIT_ANSWER_SKIP = 909,           // tape-wait answers kept for the rest of an operation
  RC_MOUNT_NO_PROMPT = 909,            // mount mode: wait without asking
  RC_MOUNT_WAIT_ALL = 910,             // mount answers kept for the rest of the operation
  RC_MOUNT_SKIP_ALL = 911,
  RC_WAIT_ANSWER_CONTINUE = 912,
  RC_MOUNT_SKIP_OBJECT = 912,          // mount prompt answer: fail this object, go on with the list
  RC_INVALID_CLIENT_TYPE = 922,        // record of a client type the reader does not know
  RC_RESTART_CANCEL = 923,             // restartable-restore answer: cancel the chosen restore on the server
  RC_DESC_WILDCARD = 924,              // an archive description holding a wildcard
  RC_QUEUE_FULL = 931,
  RC_LOCK_BUSY = 932,
  RC_FILE_IN_USE = 933,
  RC_INCR_DATE_SET = 934,              // by image date refused: the file space has a last-incremental date
  RC_INVALID_NAME = 935,               // an invalid or empty name
  RC_TOKEN_TOO_LONG = 937,
  RC_SIGNON_USERID_UNKNOWN = 940,
  RC_FILE_OPEN_FAILED = 942,           // a file of a copy, or a database file, could not be opened
  RC_IE_FILE_NOT_WRITTEN = 942,        // a file of the removal could not be rewritten
  RC_VARNIK_NO_NAME = 946,
  RC_ZRMDB_QUERY_END = 947,            // no more results of a snapshot-manager database query
  RC_SHOWN_CREATE_REFUSED = 951,       // failure 167 (a directory not made) as a restore failure is shown
  RC_RENAME_ANSWER_ONE = 952,          // file-space rename answer: rename this file space on the server
  RC_RENAME_ANSWER_ALL = 953,          // file-space rename answers kept for the operation
  RC_RENAME_ANSWER_NEW = 954,          // file-space rename answer: back this one up as a new file space
  RC_RENAME_ANSWER_NONE = 955,
  RC_REPLACE_AT_REBOOT = 956,          // a restored object is put in place at the next reboot
  RC_SYSOBJ_POST_FAILED = 957,         // a system object's post-restore step failed
  RC_LOG_BAD_FILE = 959,               // a log the system answered "bad file" for; a TRACEFILE unusable
  RC_SHOWN_NOT_FOUND = 960,            // failure 2 (not found) as a restore failure is logged and mapped
  RC_SIGNON_DIRECT_AGENT = 961,        // a direct connection to a storage agent
  RC_KEY_SKIP_ALL = 962,               // key prompt answer: skip this and every later object
  RC_LOCK_TIMEOUT = 964,
  RC_SBRM_FAILED = 971,                // snapshot backup reconcile: a repository or server step failed
  RC_IE_NOT_FOUND = 970,               // the directory exclusion to take back was not found
  RC_NOTHING_PROCESSED = 980,          // a restore processed no object
  RC_FS_IN_USE = 981,                  // the file system is in use (sharing or lock violation)
  RC_GROUP_MATCH = 982,                // the object found belongs to the group looked for
  RC_PREFS_FILE_ERROR = 984,           // the preferences editor told an options-file error and did not open
  RC_PREFS_NOT_WRITABLE = 985,         // the options files cannot be opened or written for the preferences editor
  RC_NAME_TOO_LONG_UTF8 = 986,         // a name or description too long in its UTF-8 form
  RC_GROUP_ID_MISMATCH = 990,          // a temporary group leader that carries another group's id
  RC_NOT_BUILT = 991,                  // the called service is not part of this build yet
  RC_ENTRY_EXISTS = 992,               // the entry is present, or a loaded table cannot be removed
  RC_CASE_CONFLICT = 993,              // a name that differs from the stored one in case only
  RC_FUNC_NOT_SUPPORTED_FIRST = 994,
  RC_GENKEY_NOT_ALLOWED = 996,         // the server does not allow encryption with its generated key
  RC_FUNC_NOT_SUPPORTED_LAST = 998,

  // File-space preparation.
  RC_FS_NOT_IN_TABLE = 3007,           // the file space is not among the node's local file spaces
  RC_FS_UNUSABLE = 3008,               // the file space is marked unusable
  // Cluster rules of a file space: not a cluster disk on a node that backs up
  // cluster disks only (3018 a local drive, 3019 another kind), a cluster disk
  // off a cluster node (3020, 3021 the same way), a cluster disk on a cluster
  // node that backs up local disks only (3024).
  RC_FS_NOT_CLUSTER_DISK = 3018,
  RC_FS_NOT_CLUSTER_DISK_OTHER = 3019,
  RC_FS_CLUSTER_DISK_OFF_NODE = 3020,
  RC_FS_CLUSTER_DISK_OFF_NODE_OTHER = 3021,
  RC_FS_CLUSTER_DISK_NOT_WANTED = 3024,

  // Client-option checks and plug-ins.
  RC_CLM_SERVER_LACKS = 3030,          // the server lacks the capability
  RC_PI_INVALID_REGISTRY = 4001,
  RC_PLUGIN_UNAVAILABLE = 4004,        // no plug-in of the type or handle is available
  RC_PI_UNSUPPORTED_TYPE = 4005,
  RC_PI_HSM_INCOMPATIBLE = 4010,       // the HSM plug-in does not accept the structure versions
  RC_VSS_NO_SNAPSHOT_PLUGIN = 4011,    // the snapshot plug-in a VSS backup needs is not registered

  // Object sets (restore from a set of objects).
  RC_OBJSET_VOLUME_FIRST = 4200,       // volumeOrder 1
  RC_OBJSET_VOLUME_LAST = 4201,        // volumeOrder 3
  RC_OBJSET_VOLUME_OTHER = 4202,
  RC_OBJSET_CONFIRM = 4219,
  // Backup-set media (the virtual server's volume reader and devices).
  RC_TAPE_NOT_READY = 4203,            // the tape device cannot be opened, is not ready or holds no tape
  RC_TAPE_REWIND_FAILED = 4204,
  RC_MEDIA_BLOCK_ERROR = 4205,         // a read-ahead block carries the device's error
  RC_MEDIA_DEVICE_ERROR = 4206,        // a volume cannot be read (a file read failed, a tape error)
  RC_TAPE_BAD_LABEL = 4207,            // a tape label is not the one expected
  RC_TAPE_MEDIA_CHANGED = 4215,        // the tape was changed or the bus reset
  RC_TAPE_WRITE_PROTECT = 4216,
  RC_TAPE_NO_DATA = 4217,
  RC_BSET_UPLEVEL = 4218,              // a backup set written by a server of a later protocol level
  RC_CLM_NOT_ALLOWED = 4312,
  RC_SYSOBJ_KIND_UNKNOWN = 4312,       // not a system-object kind of the request table
  RC_PREV_BAD_OPERATION = 4321,
  // System objects staged by their own service.
  RC_REG_KEY_NOT_SAVED = 4323,         // a registry hive could not be saved to its staging file
  RC_EVENTLOG_NOT_SAVED = 4325,        // one or more event logs could not be saved to the staging directory
  // VSS: the requestor and the Parts built on it.
  RC_VSS_DS_WRITER_FAILED = 4320,      // the directory service's writer failed for good during a restore
  RC_VSS_INIT_FAILED = 4341,           // a VSS call failed while the requestor was being initialised
  RC_VSS_NOT_RETRYABLE = 4343,         // a VSS call failed with an error that is not retryable
  RC_VSS_WRITER_METADATA = 4344,       // a writer's metadata could not be read or saved
  RC_VSS_DOCUMENT_NOT_SAVED = 4345,    // the backup-components document could not be saved
  RC_VSS_PRE_RESTORE_FAILED = 4346,    // gathering the writers' metadata for a restore, or the pre-restore, failed
  RC_VSS_POST_RESTORE_FAILED = 4347,   // the post-restore failed
  RC_VSS_COMPONENT_NOT_FOUND = 4349,   // no VSS writer component of that name (or none at all)
  RC_VSS_RETRYABLE = 4352,             // a VSS call failed with a retryable error, or a writer is in a transient state
  RC_VSS_OTHER_BACKUP = 4353,          // initialised for another backup, or a volume could not be checked
  RC_VSS_NO_PROVIDER = 4354,           // no installed VSS provider supports the volume
  RC_VSS_INVALID_DOCUMENT = 4359,      // VSS refused the backup document as invalid
  // The subfile cache and its deltas.
  RC_SUBFILE_RESEND = 4501,            // the last delta was too large, or a byte-method file outgrew its limit
  RC_SUBFILE_DB_VERSION = 4502,        // the cache database has another version
  RC_SUBFILE_OFF = 4503,               // subfile backup is not available: whole files are sent
  RC_DELTA_EXISTS = 4504,              // a delta file of that name exists; it is left alone
  RC_SUBFILE_DIRTY = 4505,             // the entry is dirty
  RC_DELTA_BAD_HEADER = 4508,          // a delta does not start with its magic, or is shorter than its header
  RC_SUBFILE_DB_CREATE = 4510,         // a new cache database cannot be created
  RC_SUBFILE_DB_READ = 4511,           // the database header or a record cannot be read, or is out of range
  RC_SUBFILE_DB_SAVE = 4512,           // the cache database cannot be saved
  RC_SUBFILE_BASE_PATH = 4514,         // the base path of an entry cannot be built
  RC_SUBFILE_MAP = 4515,               // a file cannot be mapped or read while hashing or comparing
  RC_DELTA_SHORT_READ = 4517,          // a signature, a file or a delta cannot be read in full
  RC_SUBFILE_REMOVE_FAILED = 4518,    // a cached file, or a damaged cache's files, cannot be removed
  RC_DELTA_SHORT_WRITE = 4519,         // a write to a delta, signature or meta file falls short
  RC_SUBFILE_NO_KEY = 4521,            // no key available for a path
  RC_SUBFILE_NO_ENTRY = 4522,          // no entry at the key when writing its meta file
  RC_SUBFILE_META_SHORT = 4523,        // a meta file is short or its length field is out of range
  RC_SUBFILE_REMOVE_ENTRY = 4524,      // removing an existing entry failed
  RC_SUBFILE_RESIZE = 4526,            // shrinking the cache failed; the verification check is not set up
  RC_SUBFILE_LRU_DAMAGED = 4527,       // the LRU stack is damaged
  RC_SUBFILE_NOTHING_TO_EVICT = 4528,  // the stack is empty or every entry is in use
  RC_DELTA_BAD_COPY = 4531,            // a COPY of length 0 or outside the base
  RC_SUBFILE_DB_MISSING = 4535,        // the cache database file is missing
  RC_SUBFILE_ENTRY_DROPPED = 4536,     // an entry was dropped as inconsistent, or changed while written
  RC_SUBFILE_NO_RECORD = 4537,         // a key was found without an entry record
  RC_SUBFILE_TOO_SMALL = 4538,         // the file is smaller than the smallest cached file
  RC_SUBFILE_TOO_LARGE = 4539,         // the file is too large for its method or for a delta
  RC_SUBFILE_FOUND = 4540,             // the path has an entry (also: exists and overwrite was not allowed)
  RC_SUBFILE_NOT_CACHED = 4541,        // the path has no entry; the key is where it may go
  RC_SUBFILE_INCONSISTENT = 4542,      // the base no longer matches its meta file
  RC_SUBFILE_NOT_PLAIN = 4543,         // not a plain file
  RC_SUBFILE_BAD_KEY = 4545,           // a name's key is negative or not below the table size
  RC_SUBFILE_META_MAGIC = 4546,        // a meta file does not start with its magic
  RC_SUBFILE_PERMISSIONS = 4548,       // the object's type word lacks the permission bit
  RC_SUBFILE_SAME_EPOCH = 4549,        // the base was cached in the current epoch
  RC_SUBFILE_DIR = 4551,               // the cache directory does not exist and cannot be created
  RC_KEY_MISMATCH = 4580,              // the encryption key does not fit the data
  RC_KEY_NOT_FRAMED = 4580,            // an object's key is longer than its field or lacks its prefix
  RC_DATA_SKIPPED = 4582,              // the rest of this object's data is skipped
  RC_KEY_PROMPT_NOT_ALLOWED = 4581,    // an encryption key is needed and nobody may be asked
  RC_KEY_UNVERIFIED_DATA = 4583,       // data that cannot be read under a key that could not be checked
  RC_UNKNOWN_ENCRYPTION = 4584,        // an encryption type this client does not have

  // Proxy operations: an operation's opRc c comes back as
  // RC_PROXY_RESULT_BASE + c.
  RC_PROXY_RESULT_BASE = 5701,
  RC_C2C_NODE_NOT_AUTHORIZED = 5722,   // the remote agent refused the node to act for it
  RC_PROXY_CLUSTERNODE = 5748,         // proxy sign-on refused with CLUSTERNODE set
  RC_CLM_PROXY = 5749,                 // refused for a proxy session

  RC_CRYPTO_FAILED = 5801,             // a library call or its status reported an error
  RC_CRYPTO_LOAD_FAILED = 5802,        // the library could not be found or started
  // The directory object restore (src/sysstate/directory).
  RC_AD_NOT_REACHED = 5821,            // the directory cannot be reached or the logon failed
  RC_AD_NO_SUCH_OBJECT = 5822,
  RC_AD_OBJECT_EXISTS = 5823,
  RC_AD_BAD_SYNTAX = 5824,             // invalid DN syntax or search filter; malformed GUID text
  // Failures of a groupware object reported with the object's names.
  RC_GW_OBJECT_FAILED = 5825,          // logged with the object's second text as well
  RC_GW_OBJECT_FAILED_2 = 5827,
  RC_AD_REFUSED = 5827,                // the directory refused the operation (message 5250 logged)
  RC_AD_LDAP_UNMAPPED = 5828,          // an LDAP result without a mapping (message 5835 logged)
  RC_AD_ATTRS_FAILED = 5829,           // restored, but writing some attribute failed
  RC_AD_MOUNT_FAILED = 5831,           // the directory-database snapshot could not be mounted
  RC_GW_OBJECT_FAILED_3 = 5832,
  RC_AD_CLASS_VIOLATION = 5832,        // LDAP object class violation
  RC_AD_NO_SUCH_ATTRIBUTE = 5833,
  RC_AD_NO_INTERFACE = 5834,
  RC_C2C_HANDLE_NOT_OPEN = 5851,
  RC_C2C_AUTH_OFF = 5852,              // the agent runs without authentication

  RC_SNAP_RESTORE_PREP = 6051,         // a disk-mapper step of the snapshot-restore preparation failed
  RC_SNAP_RESTORE_FAILED = 6052,       // the snapshot plug-in could not be started or did not revert
  RC_SNAP_PROVIDER_MIX = 6053,         // a request of another snapshot provider than the restore's
  RC_SNAP_LIST_CONFLICT = 6054,        // a volume pair shares only its source or its target
  RC_HDW_INCREMENTAL_GONE = 6118,      // the incremental copy relationship of a hardware snapshot no longer exists
  RC_SNAP_FILER_FAILED = 6122,         // the NAS filer refused the snapshot request (33)
  RC_NAS_QTREE = 6123,                 // a NAS export is a qtree or part of a volume
  RC_NAS_NOT_FILER_SHARE = 6124,       // a remote volume is not a filer's volume share
  RC_NAS_FULL_VOLUME = 6126,           // a NAS export is a whole filer volume
  RC_SNAP_NO_FILE_SPACE = 6129,        // no snapshot to compare with on the server side (37)

  // The disk mapper.
  RC_DM_SYSTEM_CALL = 6201,            // a system call failed (no closer code)
  RC_DM_NO_MEMORY = 6202,
  RC_DM_NO_ENTITY = 6203,              // no entity name set
  RC_DM_NOT_FOUND = 6204,              // not found, or an entity name that cannot be parsed
  RC_DM_NOT_LOCAL = 6205,              // the entity is not on a local drive
  RC_DM_EXTENT_ORDER = 6207,           // the extents of a volume cannot be put into order
  RC_DM_DISK_NOT_FOUND = 6208,         // a disk, or a disk serial, was not found
  RC_DM_NO_PLATFORM = 6209,            // the mapper has no platform layer
  RC_DM_NOT_IMPLEMENTED = 6210,        // not offered on this platform
  RC_DM_INVALID_PARM = 6211,           // invalid parameter, or an extent that maps to nothing
  RC_DM_NOT_MAPPABLE = 6212,           // volume not mappable (not mirrored)
  RC_DM_VOLUME_NOT_FOUND = 6213,       // the volume service has no such volume
  RC_DM_MIRROR_NOT_MAPPABLE = 6214,
  RC_DM_FS_NOT_SUPPORTED = 6215,       // file system not supported for block mapping
  RC_DM_VOLUME_IN_USE = 6218,

  RC_SHM_MAP_FAILED = 65081,
  RC_SHM_CREATE_FAILED = 65082,
  RC_SHM_OPEN_FAILED = 65083,
};
