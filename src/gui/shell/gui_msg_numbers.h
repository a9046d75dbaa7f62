// The numbers of the repository messages the GUI's shell issues or shows by
// name, and the lists the bundle's checks walk: every message the GUI names
// has a text in resources/messages/qscenu.msg.
#pragma once

#include <vector>

enum : unsigned {
  // Start-up and the end.
  MSG_GUI_ARG_INVALID = 267,            // the argument (s)
  MSG_GUI_OPTIONS_ERROR = 297,          // the heading of an options-file error
  MSG_GUI_NO_SESSION = 1030,            // no session could be made
  MSG_GUI_OPTION_LINE = 1036,           // option (ls), file (ls), line (d), detail (ls)
  MSG_GUI_ARG_TOO_LONG = 1246,          // the limit (d)
  MSG_GUI_LOCAL_ONLY_QUESTION = 5141,   // the sign-on failure's text (ls)
  MSG_GUI_SIGNING_ON = 15123,
  MSG_GUI_TITLE = 15322,
  MSG_GUI_RESTART_FOR_OPTIONS = 15858,
  // Validators.
  MSG_GUI_NO_PATH = 5169,
  MSG_GUI_UNREACHABLE = 7561,           // the drive or path (ls)
  // The about box and the splash.
  MSG_ABOUT_TITLE1 = 15751,
  MSG_ABOUT_TITLE2 = 15752,
  MSG_ABOUT_VERSION = 15753,            // version, release, level, sublevel (d), suffix (s)
  MSG_ABOUT_LEGAL_1 = 15754,
  MSG_ABOUT_LEGAL_2 = 15755,            // the year (s)
  MSG_ABOUT_LEGAL_3 = 15756,
  MSG_ABOUT_LEGAL_4 = 15757,
  MSG_ABOUT_LEGAL_7 = 15759,
  MSG_ABOUT_LEGAL_8 = 15760,
  MSG_ABOUT_LEGAL_9 = 15761,
  MSG_ABOUT_LEGAL_5 = 15762,
  MSG_ABOUT_LEGAL_6 = 15763,
  // The application controller.
  MSG_GUI_BACKUP_DELETE_REFUSED = 1519,
  MSG_GUI_PROXY_SESSION = 1538,
  MSG_GUI_FILESPACE_DELETE_REFUSED = 5134,
  MSG_GUI_ARCHIVE_DELETE_REFUSED = 5139,
  MSG_GUI_NODE_OWNER_DIFFERS = 5146,
  // The trace window.
  MSG_TRACE_STOP = 15020,
  MSG_TRACE_START = 15024,
  MSG_TRACE_TITLE = 15905,
  // The sign-on dialogs.
  MSG_GUI_HELP = 15820,
  MSG_GUI_PASSWORDS_DIFFER = 5009,
  MSG_GUI_PASSWORD_EMPTY = 5144,
  MSG_LOGIN_USERID_LABEL = 15058,
  MSG_LOGIN_TITLE = 15340,
  MSG_LOGIN_HEADING = 15341,
  MSG_LOGIN_NODE_LABEL = 15343,
  MSG_LOGIN_PASSWORD_PROMPT = 15344,
  MSG_LOGIN_CANCEL = 15345,
  MSG_LOGIN_OK = 15346,
  MSG_PASSWORD_USERID_LABEL = 15059,
  MSG_PASSWORD_CANCEL = 15352,
  MSG_PASSWORD_HEADING = 15353,         // also the empty password's box
  MSG_PASSWORD_NODE_LABEL = 15354,
  MSG_CHANGE_USERID_LABEL = 15060,
  MSG_CHANGE_OK = 15300,
  MSG_CHANGE_CANCEL = 15301,
  MSG_CHANGE_TITLE = 15302,
  MSG_CHANGE_EXPIRED_TITLE = 15303,
  MSG_CHANGE_NODE_LABEL = 15304,
  MSG_CHANGE_OLD = 15305,
  MSG_CHANGE_NEW = 15306,
  MSG_CHANGE_AGAIN = 15307,
  MSG_REG_OK = 15021,
  MSG_REG_TITLE = 15860,
  MSG_REG_HEADING = 15861,
  MSG_REG_PASSWORD = 15862,
  MSG_REG_AGAIN = 15863,
  MSG_REG_CONTACT = 15864,
  MSG_REG_CANCEL = 15865,
  MSG_CONN_DETAILS = 1985,
  MSG_CONN_NODE = 15110,
  MSG_CONN_OWNER = 15111,
  MSG_CONN_LEVEL = 15112,
  MSG_CONN_LAST_ACCESS = 15113,
  MSG_CONN_AUTHORITY = 15114,
  MSG_CONN_BACKUP_DELETE = 15115,
  MSG_CONN_ARCHIVE_DELETE = 15116,
  MSG_CONN_SECURITY = 15117,
  MSG_CONN_HEADING = 15120,
  MSG_CONN_TITLE = 15121,
  MSG_CONN_OK = 15122,
  MSG_CONN_CLIENT = 15265,
  MSG_CONN_SERVER = 15267,
  MSG_CONN_AGENT = 15268,
  MSG_CONN_RETENTION = 15269,
  // The sign-on's notices.
  MSG_NOTICE_CHANGE_REFUSED = 1262,
  MSG_NOTICE_STORE_FAILED = 1834,       // the insert (d)
  MSG_NOTICE_CHANGE_FAILED = 5000,
  MSG_NOTICE_KIND_1 = 5001,
  MSG_NOTICE_REGISTRATION_FAILED = 5002,
  MSG_NOTICE_CHANGED = 5143,
  MSG_NOTICE_KIND_13 = 5157,
  MSG_NOTICE_LANFREE_FAILED = 9201,
  MSG_NOTICE_KIND_8 = 15528,
  MSG_NOTICE_KIND_9 = 15529,
  // The addresses of the help menu.
  MSG_URL_SUPPORT = 12509,
  MSG_URL_DOCUMENTATION = 12510,
  MSG_URL_NEWS = 12511,
  MSG_URL_DOWNLOADS = 12512,
  MSG_URL_COMMUNITY = 12513,
  // The trees of the operation windows.
  MSG_GUI_TREE_NOTHING_SELECTED = 15124,
  MSG_GUI_TREE_READING = 15784,         // the path (ls)
  MSG_GUI_TREE_READ = 15785,            // the path (ls)
  MSG_GUI_TREE_LOCAL_DRIVES = 15127,
  MSG_GUI_TREE_REMOVABLE_DRIVES = 15128,
  MSG_GUI_TREE_NETWORK_DRIVES = 15129,
  MSG_GUI_TREE_DFS_ROOTS = 15647,
  MSG_GUI_TREE_IMAGE_VOLUMES = 15069,
  MSG_GUI_TREE_SYSTEM_OBJECTS = 15065,
  MSG_GUI_TREE_NO_MEDIA = 5165,
  MSG_GUI_TREE_LABEL_CONFLICT = 5164,
  MSG_GUI_TREE_NO_COMPONENTS = 1948,
  MSG_GUI_TREE_NO_SYSTEM_STATE = 5186,
  MSG_GUI_TREE_IDLE = 15783,
  MSG_GUI_TREE_FOUND = 15782,           // the path (ls), the objects found (d)
  MSG_GUI_TREE_EXCLUDED_FILE = 15764,   // the file name (ls)
  MSG_GUI_TREE_FILE = 15811,            // the file name (ls)
  MSG_GUI_TREE_EXCLUDED_DIR = 15779,    // the directory path (ls)
  MSG_GUI_TREE_NODE = 15781,            // the path (ls)
  // The object information texts.
  MSG_GUI_INFO_FS_TYPE = 15679,         // the file-system type (ls)
  MSG_GUI_INFO_FS_SIZE = 15678,         // the capacity (ls), the percentage used (d)
};

// Every message the shell names above.
const std::vector<unsigned>& guiShellMessages();
