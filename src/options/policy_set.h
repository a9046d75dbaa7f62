// The active policy set (PolicySetObj): what the server reports for the
// node (domain, policy set, management classes with their copy groups, the
// default class, the grace-period values), looked up by class name and
// number, the classes chosen for directories, and the management-class
// names of include statements and of ARCHMC, BACKMC and DIRMC resolved
// against it. One object belongs to each session; the binding
// (options/pb_bind.h) reads it for every object.
//
// The reply's layout is in policy_set_format.h. Every record and text of
// one policy set lives in that set's own memory pool and goes with it.
//
// Thread-safety: queried and changed on the session's thread; the binding
// reads it from backup threads while no query runs. No lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "common/util/service_table.h"

struct optStruct;
struct InclExclEntry;
struct DirExclEntry;
struct Sess;

// Space-management technique, serialization and mode codes.
enum : uint8_t {
  PS_SPACEMGMT_AUTO = 1,
  PS_SPACEMGMT_SELECTIVE = 2,
  PS_SPACEMGMT_NONE = 3,
  PS_SERIAL_STATIC = 1,
  PS_SERIAL_SHARED_STATIC = 2,
  PS_SERIAL_SHARED_DYNAMIC = 3,
  PS_MODE_MODIFIED = 1,
};

// The name the unknown and grace-period records carry, and the class name
// that always means the default class.
extern const qsChar PS_UNKNOWN_CLASS_NAME[];  // "<Unknown>"
extern const qsChar PS_GRACE_CLASS_NAME[];    // "<Grace Period>"
extern const qsChar PS_DEFAULT_CLASS_NAME[];  // "DEFAULT"
// The longest-name count starts at the length of "<Grace Period>".
constexpr uint16_t PS_GRACE_NAME_LENGTH = 14;

struct psBackupCG {
  qsChar* name;
  uint32_t number;
  uint16_t frequency;
  uint16_t versionsExist;
  uint16_t versionsDeleted;
  uint16_t retainExtra;   // days to retain extra versions
  uint16_t retainOnly;    // days to retain the only version
  uint8_t serialization;
  uint8_t mode;
  qsChar* destination;
  int32_t flag4120;       // item 4120: bLanFreeDest, 1 when the data go to the storage agent
  int32_t flagNas;        // item 4125
  psBackupCG* next;
};

struct psArchiveCG {
  qsChar* name;
  uint32_t number;
  uint16_t frequency;
  uint16_t retainVersions;
  uint8_t serialization;
  uint8_t mode;
  qsChar* destination;
  int32_t flag4120;       // item 4120: bLanFreeDest, 1 when the data go to the storage agent
  int32_t flagNas;        // item 4125
  uint8_t byte4140;
  uint16_t value4150;
  psArchiveCG* next;
};

struct psMgmtClass {
  psBackupCG* backupCG;    // null when the class has none
  psArchiveCG* archiveCG;  // null when the class has none
  uint32_t number;
  qsChar* name;            // upper case, as the server sent it
  qsChar* description;
  uint8_t spaceMgmtTechnique;
  uint16_t daysNonUsage;
  int32_t backupRequired;
  qsChar* migrationDestination;  // null when none
  int32_t flag3080;       // item 3080: migrated files go to the storage agent
  psMgmtClass* next;
};

// One policy set: its pool owns every record and text below.
struct psPolicySetData {
  qsChar* domainName;
  qsChar* policySetName;
  qsChar* defaultClassName;
  uint32_t defaultClassNumber;
  uint32_t graceClassNumber;
  uint16_t graceBackupRetention;
  uint16_t graceArchiveRetention;
  uint8_t activation[7];   // year (big-endian), month, day, hour, minute, second
  uint16_t classCount;
  uint16_t longestName;
  int32_t hasBackupCG;
  int32_t hasArchiveCG;
  psMgmtClass* classes;    // newest first
  psMgmtClass* defaultClass;  // copy of the default class: name "DEFAULT", no next
  psMgmtClass* unknownClass;  // "<Unknown>", number 0, no copy groups
  psMgmtClass* graceClass;    // "<Grace Period>", no copy groups
  int pool;
};

// A class option: the option's text (the block's ARCHMC, BACKMC or DIRMC
// value; null when the option is not set) and the class it resolved to.
struct psClassOption {
  qsChar** text;
  psMgmtClass* mc;
};

// List types (slots 11 to 16) and class-option types (slots 9 and 10).
enum : int {
  PS_LIST_FILE = 1,        // fileInExList
  PS_LIST_DIR = 2,         // dirExList
  PS_LIST_DIR2 = 3,        // the second directory list
  PS_LIST_FS7_FILE = 4,    // file systems of type 7 (no statement fills it)
  PS_LIST_FS7_DIR = 5,
  PS_MC_ARCHMC = 6,
  PS_MC_DIRMC = 7,
  PS_MC_ARCHDIR = 8,       // the archive directory class (no option text)
  PS_MC_BACKMC = 9,
};

// The server function that tells how archived directories expire.
constexpr int PS_FUNC_ARCHIVE_EXPIRATION = 9;
// Platform name of NAS sessions.
extern const qsChar PS_NAS_PLATFORM[];  // "QLNNAS"

struct psPrivate;

// The object: twenty operations, in this order, and its private data. A
// `second` argument that is not null asks for the second policy set (the
// one of another node, or a loaded buffer) when there is one.
struct PolicySetObj {
  int (*psqSetObjectFromVerbPsDataBuf)(PolicySetObj* ps, int codePageKind,
                                       const uint8_t* items, uint32_t length, int append);
  int (*psqSendQuery)(PolicySetObj* ps, Sess* sess, const qsChar* nodeName);
  void (*enable)(PolicySetObj* ps);
  void (*disable)(PolicySetObj* ps);
  psMgmtClass* (*findByName)(PolicySetObj* ps, const qsChar* name, const void* second);
  psMgmtClass* (*findByNumber)(PolicySetObj* ps, uint32_t number, const void* second);
  const qsChar* (*nameByNumber)(PolicySetObj* ps, uint32_t number, const void* second);
  psPolicySetData* (*policySetData)(PolicySetObj* ps, const void* second);
  qsChar** (*sortedNames)(PolicySetObj* ps, const void* second, size_t* count);
  void (*setClassOption)(PolicySetObj* ps, int type, psClassOption* option);
  psClassOption* (*getClassOption)(PolicySetObj* ps, int type);
  void (*setFileList)(PolicySetObj* ps, int type, InclExclEntry** head);
  InclExclEntry* (*getFileList)(PolicySetObj* ps, int type);
  void (*setDirList)(PolicySetObj* ps, int type, DirExclEntry** head);
  DirExclEntry* (*getDirList)(PolicySetObj* ps, int type);
  InclExclEntry* (*getSizeList)(PolicySetObj* ps);
  void (*setSizeList)(PolicySetObj* ps, InclExclEntry** head);
  int32_t (*getAudit)(PolicySetObj* ps);
  void (*setAudit)(PolicySetObj* ps, int32_t audit);
  void (*bind)(PolicySetObj* ps, optStruct* opt);
  psPrivate* priv;
};

// A new object, enabled, bound to opt when one is given, with one holder;
// null when memory is short. psRetainPolicySet adds a holder (a session
// that adopts another session's object); delete_PolicySetObj drops one and,
// with the last, frees both policy sets and the object (null deletes
// nothing). Holders may drop on different threads.
PolicySetObj* new_PolicySetObj(optStruct* opt);
void psRetainPolicySet(PolicySetObj* ps);
void delete_PolicySetObj(PolicySetObj* ps);

// Slot 1 through the object: 0 when disabled or done, 187 when ARCHMC or
// BACKMC names a missing class (the set itself stands), 189 or 190 for
// DIRMC, 181, 182, 183, 136, 102, 188 (no policy set for the node) or the
// receive's code.
int psQueryPolicySet(PolicySetObj* ps, Sess* sess, const qsChar* nodeName);

// Writes the whole set to the trace under the policy trace flag.
void DumpPS(const psPolicySetData* data);
// The lines DumpPS writes, each ended by "\n" (tests and reports).
std::string psFormatDump(const psPolicySetData* data);

// The default class of the active set (null without one); the binding's
// shortcut for findByName(ps, nullptr, nullptr).
psMgmtClass* psDefaultClass(PolicySetObj* ps);

// What the query needs of the session layer, which lies above this one and
// registers it at start-up (session/verbs/cu_psqry.h). Unregistered, the query
// answers RC_NOT_BUILT.
struct psqSessionServices {
  // Sends PSQry for node (null: the session's own). 0 or the send's code.
  int (*sendQuery)(Sess* sess, const qsChar* node);
  // The next reply verb: 0 with the item run inside the received verb
  // (valid until the next receive), 121 after the last, 188 when the
  // server has no policy set, the abort reason, 136 or the receive's code.
  int (*nextReply)(Sess* sess, const uint8_t** items, uint32_t* length);
  // The session's character-set kind (22 EBCDIC), its node name, client
  // platform name, proxy state (1 while working as the as-node) and
  // whether the server offers a function of its function map.
  int (*charSet)(Sess* sess);
  const qsChar* (*nodeName)(Sess* sess);
  const qsChar* (*platform)(Sess* sess);
  int (*proxyActive)(Sess* sess);
  bool (*hasFunction)(Sess* sess, int function);
  // Converts a received text field in place from EBCDIC.
  void (*ebcdicToAscii)(uint8_t* bytes, size_t length);

  template <class F>
  static void forEachMember(F&& f) {
    f("sendQuery", &psqSessionServices::sendQuery);
    f("nextReply", &psqSessionServices::nextReply);
    f("charSet", &psqSessionServices::charSet);
    f("nodeName", &psqSessionServices::nodeName);
    f("platform", &psqSessionServices::platform);
    f("proxyActive", &psqSessionServices::proxyActive);
    f("hasFunction", &psqSessionServices::hasFunction);
    f("ebcdicToAscii", &psqSessionServices::ebcdicToAscii);
  }
};
// Takes the table's non-null members (copied); the others stay as they
// are. Null unregisters every member (tests).
void psqSetSessionServices(const psqSessionServices* services);
// The members in force (null: not registered).
const psqSessionServices& psqSessionServicesInForce();
