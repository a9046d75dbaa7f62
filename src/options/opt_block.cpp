/*
 * Constructs an option block over a descriptor table, puts it back to its defaults and frees what
 * it owns. optInit builds the lookups by name and id, writes the table defaults, then runs
 * resetState and optResetValues with 1; optSetDefaults repeats those two steps with 0, so prescan
 * values stay. The descriptor rows drive both defaults and deletion, giving the place, type and
 * default of a value and whether it must be wiped. optGetActiveOptions prefers the calling
 * thread's own block to the global one.
 */
#include "options/opt_block.h"

#include <cstring>

#include "common/nls/language.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/secure_memory.h"
#include "options/ie_list.h"
#include "options/opt_fs_services.h"
#include "options/opt_names.h"
#include "options/opt_process.h"
#include "options/opt_value.h"
#include "options/opt_wipe.h"
#include "platform/anchor.h"
#include "platform/thread_manager.h"

namespace {

// A borrowed pointer: neither optDeleteOptions nor optFreeBlock clears it, so whoever frees the
// global block must first put another block or null here.
optStruct* gGlobalOptions = nullptr;

// The block's name index lives in tracked memory beside the block.
int buildIndexes(optStruct* opt) {
  opt->nameIndex =
      static_cast<optNameIndex*>(MEM_ALLOC(sizeof(optNameIndex)));
  if (opt->nameIndex == nullptr) return RC_NO_MEMORY;
  if (optNameIndexBuild(opt->nameIndex, opt->nameTable, opt->highestId) != 0)
    return RC_NO_MEMORY;
  // Ids index the array directly, so it needs one slot more than the highest id: 999 gives slots 0
  // to 999.
  size_t bytes = (static_cast<size_t>(opt->highestId) + 1) *
                 sizeof(*opt->descrById);
  opt->descrById = static_cast<const optDescriptor**>(MEM_ALLOC(bytes));
  if (opt->descrById == nullptr) return RC_NO_MEMORY;
  std::memset(opt->descrById, 0, bytes);
  // The end row is stored before the loop stops, so when highestId reaches OPT_ID_END that slot
  // holds the end row, not null. Ids above highestId are skipped to stay inside the array; ids
  // without a row keep null.
  for (const optDescriptor* d = opt->descrTable;; ++d) {
    if (d->id <= opt->highestId) opt->descrById[d->id] = d;
    if (d->id == OPT_ID_END) break;
  }
  return RC_OK;
}

void freeIndexes(optStruct* opt) {
  if (opt->nameIndex != nullptr) {
    optNameIndexFree(opt->nameIndex);
    MEM_FREE(opt->nameIndex);
    opt->nameIndex = nullptr;
  }
  if (opt->descrById != nullptr) {
    MEM_FREE(opt->descrById);
    opt->descrById = nullptr;
  }
}

// Step shared by construction and optSetDefaults: client type, sources,
// bookkeeping flags and a fresh source record.
int resetState(optStruct* opt) {
  optSetClientType(opt, opt->clientType);
  opt->currentSource = OPT_CUR_OPTIONS_FILE;
  opt->recordSource = OPT_SRC_STANDING;
  opt->insertAtMarker = 0;
  opt->domainMarker = nullptr;
  opt->domainKeywords = 0;
  opt->localDomain = 0;
  opt->inclExclFlag = 0;
  opt->defaultDomain = 0;
  // The field must be null or a live record here, which is why optInit nulls it before the first
  // call. If the new allocation fails it is left null, and optGetSource then answers 0.
  if (opt->sourceRecord != nullptr) MEM_FREE(opt->sourceRecord);
  opt->sourceRecord = static_cast<uint8_t*>(MEM_ALLOC(OPT_ID_SLOTS));
  if (opt->sourceRecord == nullptr) return RC_NO_MEMORY;
  std::memset(opt->sourceRecord, 0, OPT_ID_SLOTS);
  return RC_OK;
}

void freeAllocatedValue(optStruct* opt, const optDescriptor* d) {
  void* at = optValueAddress(opt, d->place);
  if (d->type == OPT_TYPE_ALLOC_STR) {
    qsChar** s = static_cast<qsChar**>(at);
    if (*s != nullptr) {
      if (d->secret) optWipe(*s, StrLen(*s) * sizeof(qsChar));
      MEM_FREE(*s);
      *s = nullptr;
    }
  } else if (d->type == OPT_TYPE_LIST) {
    optListFree(static_cast<optListNode**>(at));
  }
}

// Rows that own a value of their own in the block.
bool hasOwnValue(const optDescriptor* d) {
  return d->place != OPT_NO_PLACE && d->modifier != OPT_MOD_NO_VALUE;
}

}  // namespace

uint32_t optClientClassOf(int type) {
  switch (type) {
    case ctCLBackup: return ctClassCLBackup;
    case ctCLAdmin: return ctClassCLAdmin;
    case ctGUIBackup: return ctClassGUIBackup;
    case ctODBCDriver: return ctClassODBCDriver;
    case ctCLAPI: return ctClassCLAPI;
    case ctCLSpaceMGT: return ctClassCLSpaceMGT;
    case ctDICAD: return ctClassDICAD;
    case ctDIWebClien: return ctClassDIWebClien;
    case ctDIJavaGUI: return ctClassDIJavaGUI;
    default: return 0;
  }
}

optStruct* optInit(optStruct* opt, int clientType,
                   const optDescriptor* descrTable, uint16_t highestId,
                   const optNameEntry* nameTable) {
  if (opt == nullptr) return nullptr;
  opt->initialised = 0;
  opt->highestId = highestId;
  opt->descrTable = descrTable;
  opt->nameTable = nameTable;
  if (buildIndexes(opt) != RC_OK) {
    freeIndexes(opt);
    return opt;
  }
  // Allocated strings and lists are freed before they are cleared, so the block must come in
  // zeroed: a stray pointer would be freed here.
  optApplyTableDefaults(opt, 1);
  opt->platform = OPT_PLATFORM_WORD;
  opt->initialised = 1;

  // resetState frees the old source record and optResetValues deletes the old include-exclude set,
  // so these pointers must be null before either runs.
  opt->sourceRecord = nullptr;
  opt->diskCacheMethod = 0;
  opt->v.inclexcl = nullptr;
  opt->domainExclusions = nullptr;
  opt->attached = nullptr;
  opt->v.subfilecachepath[0] = 0;
  opt->v.passworddir[0] = 0;
  opt->logDir[0] = 0;
  opt->v.nodename[0] = 0;
  opt->v.errorlogname[0] = 0;
  opt->v.icssname[0] = 0;
  opt->v.tcpclientaddress[0] = 0;
  opt->languageCode[0] = 0;
  opt->optionsDir[0] = 0;
  opt->logDirCopy[0] = 0;
  opt->v.language[0] = 0;
  opt->v.auditlogname[0] = 0;
  opt->v.tcpserveraddress[0] = 0;
  opt->v.tracefile[0] = 0;

  // resetState reads the type back from the block, so it is stored first.
  opt->clientType = clientType;
  if (resetState(opt) != RC_OK) {
    opt->initialised = 0;
    freeIndexes(opt);
    return opt;
  }
  // Writes the table defaults again, so the emptying above is not the last word for strings that
  // have a row.
  optResetValues(opt, 1);
  return opt;
}

optStruct* optInitClient(optStruct* opt, int clientType) {
  return optInit(opt, clientType, optDescrTable, OPT_HIGHEST_ID,
                 optNameTable);
}

void optApplyTableDefaults(optStruct* opt, int all) {
  if (opt == nullptr || opt->descrTable == nullptr) return;
  for (const optDescriptor* d = opt->descrTable; d->id != OPT_ID_END; ++d) {
    if (!hasOwnValue(d)) continue;
    if (!all && d->prescan) continue;
    void* at = optValueAddress(opt, d->place);
    // Joins two 32-bit halves: defHigh 1 and defLow 5 give 0x100000005. Narrower types keep only
    // the low bits, so an INT32 row with that default would store 5.
    uint64_t def = (static_cast<uint64_t>(d->defHigh) << 32) | d->defLow;
    switch (d->type) {
      case OPT_TYPE_BYTE: *static_cast<uint8_t*>(at) = uint8_t(def); break;
      case OPT_TYPE_INT16:
      case OPT_TYPE_UINT16: {
        uint16_t v = uint16_t(def);
        std::memcpy(at, &v, sizeof v);
        break;
      }
      case OPT_TYPE_INT32:
      case OPT_TYPE_UINT32:
      case OPT_TYPE_BOOL:
      case OPT_TYPE_KEYWORD: {
        uint32_t v = uint32_t(def);
        std::memcpy(at, &v, sizeof v);
        break;
      }
      case OPT_TYPE_UINT64: std::memcpy(at, &def, sizeof def); break;
      case OPT_TYPE_FIXED_STR:
        // The size counts characters here but bytes in the OPT_TYPE_BLOCK case. A secret is wiped
        // over its full size, so a long old value leaves no tail behind a shorter default.
        if (d->secret) optWipe(at, d->size * sizeof(qsChar));
        optStoreFixed(static_cast<qsChar*>(at), d->size,
                      d->defString ? d->defString : u"");
        break;
      case OPT_TYPE_ALLOC_STR:
      case OPT_TYPE_LIST: freeAllocatedValue(opt, d); break;
      case OPT_TYPE_DATE: std::memset(at, 0, 7); break;
      case OPT_TYPE_BLOCK: std::memset(at, 0, d->size); break;
      default: break;
    }
  }
}

int optResetValues(optStruct* opt, int initial) {
  // The order matters: the table defaults go in first and the assignments after them override
  // single fields. Later steps read clientClass and clientType, so the client type must already be
  // set.
  mxDeleteIEListSet(opt->v.inclexcl);
  opt->v.inclexcl = nullptr;
  optApplyTableDefaults(opt, initial);
  if (initial) {
    qsChar repository[kRepositoryNameChars + 1] = u"qscenu.txt";
    psGetRepositoryName(repository, false, nullptr);
    optStoreFixed(opt->v.language, sizeof opt->v.language / sizeof(qsChar),
                  repository);
    opt->v.clusterdisksonly = optFs().getClusterDisksOnly();
    opt->errorLogRetMode = 'D';
    opt->schedLogRetMode = 'D';
  }
  opt->domainMarker = nullptr;
  opt->domainKeywords = 0;
  opt->localDomain = 0;
  // Derived from clusterdisksonly, so it must follow the table defaults and, in the initial pass,
  // the query of the file system services.
  opt->clusterDefaultDomain = opt->v.clusterdisksonly ? 1 : 0;
  opt->virtualNodeName = 0;
  optFreeAllocString(&opt->v.archmc);
  optFreeAllocString(&opt->v.backmc);
  optFreeAllocString(&opt->v.dirmc);
  opt->preSchedCmdForm = 0;
  opt->postSchedCmdForm = 0;
  opt->preSchedCmdBlank = 0;
  opt->postSchedCmdBlank = 0;
  opt->preSnapCmdBlank = 0;
  opt->postSnapCmdBlank = 0;
  opt->imageGapGiven = 0;
  opt->imageGapUnit = 1;
  opt->v.computername[0] = 0;
  opt->txnLimitExtra = 0x200000;
  opt->txnLimitExtra2 = 0;
  opt->fileLayerA = -1;
  opt->fileLayerB = -1;

  opt->idleWaitSecond = 50;
  opt->idleWaitUnit = 4;
  opt->idleWaitSecondUnit = 5;
  opt->idleWaitSecondGiven = 1;

  if (opt->clientClass == ctClassCLSpaceMGT) opt->v.passwordaccess = 1;
  if (!opt->nodeNameFixed) opt->v.nodename[0] = 0;
  if (opt->clientType == ctCLAPI) opt->v.encryptkey = 3;
  opt->v.lanfreecommmethod = 2;

  // In the later pass Unicode file names start on and go off only when the language file names a
  // language other than ENU: DEU gives 0, enu stays at 1 because the compare ignores case, and no
  // language found leaves 1.
  if (!initial) {
    opt->v.useunicodefilenames = 1;
    char language[OPT_LANGUAGE_CODE_CHARS] = {};
    if (optGetLanguageFromFile(language, nullptr) == 1 &&
        StriCmp(language, "ENU") != 0)
      opt->v.useunicodefilenames = 0;
  }
  opt->v.inclexcl = mxNewIEListSet();
  opt->inclExclFlag = 0;
  return RC_OK;
}

int optSetDefaults(optStruct* opt) {
  // When memory runs out here, the flags and sources are already reset but the option values are
  // still the old ones.
  int rc = resetState(opt);
  if (rc != RC_OK) return rc;
  return optResetValues(opt, 0);
}

void optDeleteOptions(optStruct* opt) {
  if (opt == nullptr) return;
  // Every secret value is wiped, whatever its type, before anything is freed.
  if (opt->descrTable != nullptr) {
    for (const optDescriptor* d = opt->descrTable; d->id != OPT_ID_END; ++d) {
      if (!d->secret || d->place == OPT_NO_PLACE) continue;
      void* at = optValueAddress(opt, d->place);
      if (d->type == OPT_TYPE_FIXED_STR)
        optWipe(at, d->size * sizeof(qsChar));
      else if (d->type == OPT_TYPE_ALLOC_STR && *static_cast<qsChar**>(at))
        optWipe(*static_cast<qsChar**>(at),
                StrLen(*static_cast<qsChar**>(at)) * sizeof(qsChar));
    }
  }
  mxDeleteIEListSet(opt->v.inclexcl);
  opt->v.inclexcl = nullptr;
  if (opt->attached != nullptr) {
    opt->attached->close();
    delete opt->attached;
    opt->attached = nullptr;
  }
  optListFree(&opt->domainExclusions);
  // The marker points at a node of the domain list and owns nothing, so it is dropped rather than
  // freed.
  opt->domainMarker = nullptr;
  if (opt->sourceRecord != nullptr) {
    MEM_FREE(opt->sourceRecord);
    opt->sourceRecord = nullptr;
  }
  // Every allocated string and list value (shared places are freed once:
  // the first free clears the place).
  if (opt->descrTable != nullptr && opt->descrById != nullptr) {
    // A null descrById means that construction failed or the block was deleted before; no table
    // string or list is held then, so the pass is skipped. That test is also why the indexes are
    // freed last.
    for (const optDescriptor* d = opt->descrTable; d->id != OPT_ID_END; ++d)
      if (hasOwnValue(d)) freeAllocatedValue(opt, d);
  }
  freeIndexes(opt);
  opt->initialised = 0;
}

// Gives raw zeroed memory only, so optInit must follow. Pair it with optFreeBlock, which hands the
// same size back to the secure allocator.
optStruct* optAllocBlock() { return static_cast<optStruct*>(host::secureAlloc(sizeof(optStruct))); }

void optFreeBlock(optStruct* opt) { host::secureFree(opt, sizeof(optStruct)); }

int optGetClientType(const optStruct* opt, int* type) {
  *type = opt->clientType;
  return RC_OK;
}

int optSetClientType(optStruct* opt, int type) {
  // The type is stored even when it is refused, so a caller that gets the error has still changed
  // the block.
  opt->clientType = type;
  opt->clientClass = optClientClassOf(type);
  return opt->clientClass != 0 ? RC_OK : RC_INVALID_PARM;
}

int optGetCurrentSource(const optStruct* opt, uint32_t* source) {
  *source = opt->currentSource;
  return RC_OK;
}

int optSetCurrentSource(optStruct* opt, uint32_t source) {
  // A value that passes is stored whole: 0x40 has no bit in 0x3F and is refused, 0x41 is kept as
  // 0x41.
  if (source != OPT_CUR_ALL_SOURCES && (source & 0x3F) == 0)
    return RC_INVALID_PARM;
  opt->currentSource = source;
  return RC_OK;
}

int optGetSource(const optStruct* opt, int id, uint8_t* byte) {
  // A refused call leaves the caller's byte as it was, so optIsServerForced presets it to 0.
  if (opt == nullptr || opt->sourceRecord == nullptr || id < 0 || id > 998)
    return 0;
  *byte = opt->sourceRecord[id];
  return 1;
}

int optIsServerForced(const optStruct* opt, int id, int* flag) {
  *flag = 0;
  if (id < 0 || id >= OPT_ID_END) return RC_OPT_INVALID;
  uint8_t b = 0;
  if (optGetSource(opt, id, &b) && (b & OPT_SRC_SERVER_FORCED)) *flag = 1;
  return RC_OK;
}

void optSetClusterNodeFixed(optStruct* opt) { opt->clusterNodeFixed = 1; }
void optSetNodeNameFixed(optStruct* opt) { opt->nodeNameFixed = 1; }
void optSetServerNameFixed(optStruct* opt) { opt->serverNameFixed = 1; }
void optSetErrorLogNameSet(optStruct* opt) { opt->errorLogNameSet = 1; }
void optSetSchedLogNameSet(optStruct* opt) { opt->schedLogNameSet = 1; }
void optSetAuditLogNameSet(optStruct* opt) { opt->auditLogNameSet = 1; }
void optSetLanguageSet(optStruct* opt) { opt->languageSet = 1; }

bool optIsAuditLogging(const optStruct* opt) {
  return opt->v.auditlogging != 0;
}

int optUseAdminPort(optStruct* opt) {
  if (opt->v.tcpadminport != 0) opt->v.tcpport = opt->v.tcpadminport;
  return RC_OK;
}

int optSnapshotManagerMode(const optStruct* opt) {
  if (StriCmp(opt->v.tcpserveraddress, "ZEPHRELMANAGER") != 0)
    return 0;
  // The flag lets every client type through, but only once the server address has matched.
  if (TF_ENABLEVS.set) return 1;
  switch (opt->clientType) {
    case ctCLAdmin:
    case ctCLAPI:
    case ctDICAD:
    case ctDIWebClien: return 1;
    default: return 0;
  }
}

int optGetInterfaceLevel(const optStruct* opt) {
  (void)opt;
  return OPT_INTERFACE_LEVEL;
}

optStruct* optGetGlobalOptions() { return gGlobalOptions; }
void optSetGlobalOptions(optStruct* opt) { gGlobalOptions = opt; }

int optThreadOptionBlock(optStruct** block) {
  *block = nullptr;
  DccAnchor* anchor = dccAnchorGet();
  if (anchor == nullptr) return RC_OK;
  thrdMgr* mgr =
      static_cast<thrdMgr*>(anchor->getData(DCC_ANCHOR_THREAD_MANAGER));
  // A missing anchor, manager or getSpecific counts as having no private block, not as an error,
  // so optGetActiveOptions falls back to the global block.
  if (mgr == nullptr || mgr->getSpecific == nullptr) return RC_OK;
  *block = static_cast<optStruct*>(mgr->getSpecific(mgr, OPT_TSD_KEY));
  return RC_OK;
}

optStruct* optGetActiveOptions() {
  optStruct* own = nullptr;
  // The answer can still be null: until optSetGlobalOptions has run, a thread without a block of
  // its own gets null.
  if (optThreadOptionBlock(&own) == RC_OK && own != nullptr) return own;
  return gGlobalOptions;
}
