// The numbers the service wizards, their controllers and the service
// utility wrapper share: the service kinds, the wizard kinds of a
// controller, the tasks, and the slots of the service parameters.
#pragma once

#include <cstdint>

// Service kinds, one bit each (the utility library numbers the same kinds
// with its own service types).
enum : int {
  DCG_SERVICE_SCHEDULER = 1,
  DCG_SERVICE_CLIENT_ACCEPTOR = 2,
  DCG_SERVICE_REMOTE_AGENT = 4,
  DCG_SERVICE_JOURNAL = 8,
  DCG_SERVICE_ALL = 15,
};

// The wizard kinds of a service wizard controller and the services each
// handles.
enum : int {
  DCG_WIZARD_SCHEDULER = 1,   // DCG_SERVICE_SCHEDULER
  DCG_WIZARD_WEB_CLIENT = 2,  // DCG_SERVICE_CLIENT_ACCEPTOR and DCG_SERVICE_REMOTE_AGENT
  DCG_WIZARD_JOURNAL = 3,     // DCG_SERVICE_JOURNAL
};

// Tasks; 0 while none is chosen.
enum : int {
  DCG_TASK_NONE = 0,
  DCG_TASK_INSTALL = 16,
  DCG_TASK_REMOVE = 32,
  DCG_TASK_UPDATE = 64,
  DCG_TASK_ALL = 112,
};

// The slots of the service parameters (DcgServiceParameters).
enum : int {
  DCG_SLOT_SERVICE_NAME = 0,
  DCG_SLOT_CLIENT_DIRECTORY = 1,
  DCG_SLOT_OPTIONS_FILE = 2,
  DCG_SLOT_LOG_FILES_CHOICE = 3,        // YES/NO
  DCG_SLOT_NODE_NAME = 4,
  DCG_SLOT_NODE_PASSWORD = 5,           // secret
  DCG_SLOT_REMOTE_MACHINE = 6,
  DCG_SLOT_AUTOMATIC_START = 7,         // YES/NO
  DCG_SLOT_CARRIED_1 = 8,               // read back from an installed service only
  DCG_SLOT_CARRIED_2 = 9,
  DCG_SLOT_CARRIED_3 = 10,
  DCG_SLOT_SCHEDULE_LOG = 11,
  DCG_SLOT_ERROR_LOG = 12,
  DCG_SLOT_ACCOUNT_USER = 13,           // "LocalSystem" for the system account
  DCG_SLOT_ACCOUNT_DOMAIN = 14,
  DCG_SLOT_ACCOUNT_PASSWORD = 15,       // secret
  DCG_SLOT_REMOTE_FIRST_CHOICE = 16,    // YES/NO
  DCG_SLOT_REMOTE_CHECK_BOX = 17,       // YES/NO
  DCG_SLOT_AGENT_SERVICE_NAME = 18,
  DCG_SLOT_HTTP_PORT = 19,
  DCG_SLOT_CLUSTER_NODE = 20,           // YES/NO
  DCG_SLOT_MANAGED_SCHEDULER = 21,
  DCG_SLOT_REVOKE_REMOTE_ACCESS = 22,   // YES/NO
  DCG_SLOT_MANAGES_SCHEDULER = 23,      // YES/NO
  DCG_SLOT_MANAGES_WEB_CLIENT = 24,     // YES/NO
  DCG_SLOT_ACCEPTOR_SERVICE_NAME = 25,
  DCG_SLOT_ON_THIS_MACHINE = 26,        // YES/NO
  DCG_SLOT_START_NOW = 27,              // YES/NO
  DCG_SLOT_SERVER_INITIATED_ONLY = 28,  // YES/NO
  DCG_SLOT_COUNT = 29,
};

// How a slot reaches the utility library.
enum class DcgSlotPassing : uint8_t {
  kCallName,          // always, as the name of the call
  kText,              // its text under its setting number
  kSwitch,            // an empty value when it holds "YES", else not at all
  kEveryInstall,      // its text on every install and update
  kOptionData,        // not passed: it goes into the wizard option data
  kServiceName,       // not passed: the name of a service
  kTargetMachine,     // not passed: it selects the target machine
  kNotPassed,
};

// One slot: its setting number in the utility library (-1: none), how it
// is passed, and the service kinds and tasks for which it is.
struct DcgSlotInfo {
  int option;
  DcgSlotPassing passing;
  uint8_t kinds;  // DCG_SERVICE_* bits
  uint8_t tasks;  // DCG_TASK_* bits
};

// The row of a slot (0 to DCG_SLOT_COUNT - 1); null for another number.
const DcgSlotInfo* dcgSlotInfo(int slot);
