// Client return codes used across modules. 0 is success; every function
// that can fail answers one of these (or a code of its own module, named in
// that module's header).
#pragma once

enum : int {
  RC_OK = 0,
  RC_NOT_FOUND = 2,                // a query or search found nothing; a file space is missing
  RC_BACKUPSET_NOT_FOUND = 42,     // the named backup set is not on the server
  RC_ABORT_BY_CLIENT = 101,        // cancelled by the user
  RC_NO_MEMORY = 102,              // out of memory
  RC_FILE_NOT_FOUND = 104,
  RC_ACCESS_DENIED = 106,
  RC_FILE_EXISTS = 108,
  RC_INVALID_PARM = 109,           // invalid or missing argument
  RC_DISK_FULL = 111,
  RC_SYSTEM_ERROR_HIGH = 114,      // system error above the mapped range
  RC_NAME_TOO_LONG = 119,
  RC_FINISHED = 121,               // end of a list or scan
  RC_NOT_COMPRESSED = 129,         // data is no LZW stream
  RC_COMPRESS_TOO_WIDE = 130,      // LZW stream wider than supported
  RC_SYSTEM_ERROR = 131,           // any unmapped system error
  RC_UNEXPECTED_VERB = 136,        // verb or operation refused in the session's state
  RC_AUTH_FAILURE = 137,
  RC_BUFFER_TOO_SMALL = 146,
  RC_READ_FAILED = 152,            // a read returned less than expected
  RC_UNSUPPORTED_COMM_METHOD = 156,
  RC_FS_NOT_REGISTERED = 162,      // the file space could not be registered (missing)
  RC_WRITE_FAILED = 165,           // a write was short
  RC_COMPRESS_CORRUPT = 176,       // corrupt compressed data
  RC_UNBALANCED_QUOTE = 177,
  RC_EXCLUDED = 196,
  RC_PATH_TOO_LONG = 206,          // name longer than the long-path limit
  RC_TOC_LOAD_ABORTED = 244,       // the server aborted a table-of-contents load
  RC_OPT_INVALID = 400,            // invalid option value
  RC_OPT_UNMATCHED_QUOTE = 402,
  RC_OPT_FILE_NOT_FOUND = 406,
  RC_OPT_INVALID_NODENAME = 407,
  RC_OPT_NODENAME_CONFLICT = 408,
  RC_OPT_SERVER_NOT_FOUND = 409,   // server stanza not found
  RC_OPT_BEFORE_STANZA = 410,      // option before the first stanza
  RC_OPT_SERVER_NOT_ACCEPTED = 417,
  RC_OPT_SERVER_LOCAL_STANDS = 418,
  RC_OPT_CLUSTER_NAME = 421,
  RC_OPT_LOG_MAX_AND_RETAIN = 424,
  RC_OPT_SCHEDLOG_MAX_AND_RETAIN = 425,
  RC_OPT_SOURCE_NOT_ALLOWED = 429,
  RC_NO_CURRENT_TABLE = 432,       // a pool of correspondence tables has no current table
  RC_SESS_REOPEN_FAILED = 500,
  RC_SNAP_FAILED = 653,
  RC_NO_MATCHING_PLUGIN = 665,
  RC_NOT_SUPPORTED = 906,          // not supported: by the server, or by this kind of table
  RC_INVALID_CLIENT_TYPE = 922,    // record of a client type the reader does not know
  RC_QUEUE_FULL = 931,
  RC_LOCK_BUSY = 932,
  RC_FILE_IN_USE = 933,
  RC_INVALID_NAME = 935,
  RC_TOKEN_TOO_LONG = 937,
  RC_FILE_OPEN_FAILED = 942,       // a file of a copy could not be opened
  RC_LOCK_TIMEOUT = 964,
  RC_GROUP_MATCH = 982,            // the object found belongs to the group looked for
  RC_NOT_BUILT = 991,              // the called service is not part of this build yet
  RC_ENTRY_EXISTS = 992,           // the entry is present, or a loaded table cannot be removed
  RC_FUNC_NOT_SUPPORTED_FIRST = 994,
  RC_FUNC_NOT_SUPPORTED_LAST = 998,
  RC_SNAP_LIST_CONFLICT = 6054,    // a volume pair shares only its source or its target
};
