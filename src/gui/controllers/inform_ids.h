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
  INFORM_DESTROY_HUB = 3001,
  INFORM_OPEN_BACKUP = 3002,
  INFORM_BACKUP_CLOSED = 3003,
  INFORM_OPEN_RESTORE = 3004,
  INFORM_RESTORE_CLOSED = 3005,
  INFORM_OPEN_ARCHIVE = 3006,
  INFORM_ARCHIVE_CLOSED = 3007,
  INFORM_OPEN_RETRIEVE = 3008,
  INFORM_RETRIEVE_CLOSED = 3009,
  INFORM_GETTING_STARTED = 3010,
  INFORM_PREFERENCES = 3011,
  INFORM_ARCHIVE_DELETE = 3012,
  INFORM_ARCHIVE_DELETE_CLOSED = 3013,
  INFORM_AUTHORISATION = 3014,
  INFORM_AUTHORISATION_CLOSED = 3015,
  INFORM_FILESPACE_DELETE = 3016,
  INFORM_FILESPACE_DELETE_CLOSED = 3017,
  INFORM_POLICY_INFORMATION = 3018,
  INFORM_POLICY_INFORMATION_CLOSED = 3019,
  INFORM_CONNECTION_INFORMATION = 3020,
  INFORM_CHANGE_PASSWORD = 3021,
  INFORM_DOMAIN_BACKUP = 3022,
  INFORM_LOGON_AS_ANOTHER = 3023,
  INFORM_SETUP_WIZARD = 3024,
  INFORM_PREFERENCES_OVER = 3025,
  INFORM_DOMAIN_IMAGE_BACKUP = 3026,
  INFORM_RECOVERY_IMAGE_BACKUP = 3027,
  INFORM_RECOVERY_IMAGE_RESTORE = 3028,
  INFORM_REBOOT = 3029,
  INFORM_ASR_DISKETTE = 3030,
  INFORM_ASR_CANCELLED = 3031,
  INFORM_HIDE_HUB = 3032,
  INFORM_BACKUP_DELETE = 3033,
  INFORM_BACKUP_DELETE_CLOSED = 3034,
  INFORM_INCLEXCL_PREVIEW = 3035,
  INFORM_SET_USER = 3802,
  INFORM_RESTARTABLE_RESTORE = 4000,
  // Received by the hub controller.
  INFORM_HUB_SHOW = 3100,
  // Received by the controllers the application controller makes or finds:
  // 3600 starts each in its own way (the preferences controller: the setup
  // wizard); the others start one kind of their window.
  INFORM_BACKUP_START = 3200,
  INFORM_BACKUP_DOMAIN = 3208,
  INFORM_BACKUP_DOMAIN_IMAGE = 3209,
  INFORM_BACKUP_RECOVERY_IMAGE = 3210,
  INFORM_ARCHIVE_START = 3400,
  INFORM_START = 3600,
  INFORM_RESTORE_ASR_DISKETTE = 3613,
  INFORM_AUTHORISATION_START = 3800,
  INFORM_RESTORE_RESTARTABLE = 4000,
  INFORM_RESTORE_RECOVERY_IMAGE = 4002,
  INFORM_RUN_PREFERENCES = 4300,
  // Received by an operation window's controller from its trees: a status
  // text to show (data: the text), and whether the node just described lies
  // in the find filter's scope (data: a word holding 1 or 0).
  INFORM_STATUS_TEXT = 3603,
  INFORM_NODE_FILTERED = 3610,
};
