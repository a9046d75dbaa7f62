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
  // The addresses of the help menu.
  MSG_URL_SUPPORT = 12509,
  MSG_URL_DOCUMENTATION = 12510,
  MSG_URL_NEWS = 12511,
  MSG_URL_DOWNLOADS = 12512,
  MSG_URL_COMMUNITY = 12513,
};

// Every message the shell names above.
const std::vector<unsigned>& guiShellMessages();
