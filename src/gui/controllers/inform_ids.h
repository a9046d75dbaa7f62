// The inform identifiers that cross between the GUI's windows and its
// controllers. A controller receives an inform (16 bits that count, a data
// word that is the sender or 0) and answers a client return code. The
// meaning of an identifier is its receiver's: 3600 asks each controller to
// start in its own way.
#pragma once

#include <cstdint>

enum : uint32_t {
  // Received by the application controller.
  INFORM_SHOW_HUB = 3000,
  INFORM_OPEN_BACKUP = 3002,
  INFORM_OPEN_RESTORE = 3004,
  INFORM_OPEN_ARCHIVE = 3006,
  INFORM_OPEN_RETRIEVE = 3008,
  INFORM_PREFERENCES = 3011,
  INFORM_ARCHIVE_DELETE = 3012,
  INFORM_AUTHORISATION = 3014,
  INFORM_FILESPACE_DELETE = 3016,
  INFORM_POLICY_INFORMATION = 3018,
  INFORM_CONNECTION_INFORMATION = 3020,
  INFORM_CHANGE_PASSWORD = 3021,
  INFORM_LOGON_AS_ANOTHER = 3023,
  INFORM_SETUP_WIZARD = 3024,
  INFORM_PREFERENCES_OVER = 3025,
  INFORM_BACKUP_DELETE = 3033,
  INFORM_INCLEXCL_PREVIEW = 3035,
  INFORM_SET_USER = 3802,
  // Received by the hub controller.
  INFORM_HUB_SHOW = 3100,
  // Received by the preferences controller (and, 3600, by every controller
  // the application controller has just made or found).
  INFORM_START = 3600,
  INFORM_RUN_PREFERENCES = 4300,
};
