// Repository messages the file layer issues by number (texts in
// resources/messages/qscenu.msg).
#pragma once

enum : unsigned {
  MSG_FS_FAILURE = 5250,        // function (s), text (s), rc (d), source file (s), line (d)
  MSG_FS_NAME_TOO_LONG = 14031, // name (ls)
  MSG_FS_SYSTEM_STATE_LABEL = 13031,
  MSG_FS_COPY_FAILED = 1800,    // file (s), call (s), system error (d)
};
