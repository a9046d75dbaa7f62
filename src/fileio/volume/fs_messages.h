// Repository messages the file layer issues by number (texts in
// resources/messages/qscenu.msg).
#pragma once

enum : unsigned {
  MSG_FS_FAILURE = 5250,        // function (s), text (s), rc (d), source file (s), line (d)
  MSG_FS_NAME_TOO_LONG = 14031, // name (ls)
  MSG_FS_SYSTEM_STATE_LABEL = 13031,
  MSG_FS_COPY_FAILED = 1800,    // file (s), call (s), system error (d)
  MSG_FS_SYSTEM_EXCLUDE_FAILED = 1009, // where (s): the key, value or entry and the code
  MSG_FS_HARD_LINK_FAILED = 1707,      // link name (s), system error (d), its text (s)
  MSG_FS_RAW_EFS_CALL_FAILED = 1797,   // function (s), call (s), error (d), object (s), file (s), line (d)
  MSG_FS_RAW_EFS_FAILED = 1798,        // object (s), system error (d), its text (s)
  MSG_FS_LINK_NAMES_DENIED = 14998,    // file (s)
  MSG_FS_SHORT_NAME_NOT_SET = 1796,    // full name (ls), short name (s), call (s), system error (d)
};

// Directory scans, directory reading and path creation.
enum : unsigned {
  MSG_FS_PROTECTED_FILE_INCLUDED = 1417,  // path (s)
  MSG_FS_NOT_BOUND = 1660,                // file space, hl, name (ls)
  MSG_FS_SPARSE_NOT_SUPPORTED = 1688,     // path (s)
  MSG_FS_UNREADABLE_DATA = 1740,          // full name (ls)
  MSG_FS_UNWRITABLE_DATA = 1741,          // full name (ls)
  MSG_FS_OBJECT_TOO_LARGE = 1806,         // file space, hl, name (ls), limit (s)
  MSG_FS_LOOPED_DIRECTORY = 3008,         // full name (ls)
  MSG_FS_NAME_TOO_LONG_FOR_SERVER = 14018,  // file space, hl, name (ls)
  MSG_FS_INVALID_DIR_NAME = 14042,        // full name (ls)
  MSG_FS_CASE_CONFLICT = 14045,           // first name, second name, directory (ls)
  MSG_FS_NAME_NOT_MAPPABLE = 14084,       // file space, hl, name (ls)
  MSG_FS_MKDIR_FAILED = 20523,            // path (ls), rc (d)
};
