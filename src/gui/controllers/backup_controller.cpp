/*
 * Drives one backup from the GUI. Informs arrive in cgListenToInforms, which opens or closes the
 * window, starts a backup of the selected tree nodes or of the DOMAIN option's file spaces, or
 * handles the task window's dismissal. Both backup paths check the session, set up an engine and a
 * status output, overwrite some process options for the run, queue one request per item, wait,
 * restore the options and show a summary. redisplay_ links the end of a run to the dismissal:
 * FinalMessage may set it, and activityDismissed then decides between bringing the window back and
 * closing.
 */
#include "gui/controllers/backup_controller.h"

#include <string>

#include "backup/control/backup_controller.h"
#include "backup/control/backup_spec.h"
#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "common/string/strutils.h"
#include "common/trace/trace_print.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "gui/controllers/fs_tree.h"
#include "gui/controllers/gui_rc_map.h"
#include "gui/controllers/gui_status_output.h"
#include "gui/controllers/inform_ids.h"
#include "gui/controllers/local_fs_tree.h"
#include "gui/shell/activity_frame.h"
#include "gui/shell/by_tree_windows.h"
#include "gui/shell/estimation_dialog.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/selection_views.h"
#include "gui/shell/wait_cursor.h"
#include "fileio/names/operand_parse.h"
#include "host/utf.h"
#include "options/ie_edit.h"
#include "options/opt_block.h"
#include "options/opt_domain.h"
#include "options/opt_struct.h"
#include "session/core/func_map.h"
#include "platform/clm_checks.h"
#include "platform/anchor.h"
#include "platform/gui_hooks.h"
#include "platform/sys_info.h"
#include "session/signon/sc_check.h"
#include "session/core/sess.h"

namespace {

// Option ids of the server-forced look-ups.
enum : int {
  kOptCompressAlways = 27,
  kOptCompression = 28,
  kOptMemoryEfficient = 132,
  kOptSkipNtPermissions = 196,
  kOptSkipNtSecurityCrc = 198,
};

// Two numbers can lead to the same action in cgListenToInforms: 3201 and 3601 both start the tree
// backup, 3205 and 3602 both close the window.
enum : uint32_t {
  kInformBackupRun = 3201,
  kInformBackupClose = 3205,
  kInformSaveScript = 3207,
  kInformInclExcl = 3212,
  kInformActivityDismissed = 3500,
  kInformSkip = 3502,
  kInformRun = 3601,
  kInformClose = 3602,
  kInformEstimate = 3206,
};

// The position of an entry matters, not just its content: cgSetDefaultOptions decides by index
// whether an entry is offered. Inserting or moving a row means changing the case labels of that
// switch too.
const DcgBackupTypeEntry kTypeTable[] = {
    {15004, 0}, {15005, 1}, {24035, 25}, {15006, 2}, {15547, 28}, {15009, 3}, {15029, 10},
};

optStruct* processOptions() { return optGetGlobalOptions(); }

// Builds the text of a message as a string that owns its memory; the buffer from the message call
// is copied and released with nlFreeW here. Null inserts are replaced by empty ones, and a call
// that yields no text gives an empty string. logged picks the call that also logs the message.
std::u16string formatted(bool logged, unsigned msg, const qsChar* a = nullptr, const qsChar* b = nullptr) {
  qsChar* text = nullptr;
  if (logged) nlLogMessageLenW(&text, msg, a != nullptr ? a : u"", b != nullptr ? b : u"");
  else nlMessageLenW(&text, msg, a != nullptr ? a : u"", b != nullptr ? b : u"");
  std::u16string out = text != nullptr ? std::u16string(text) : std::u16string();
  if (text != nullptr) nlFreeW(text);
  return out;
}

void errorBox(const std::u16string& text) { qsMessageBox(text.c_str(), QS_BOX_ERROR, nullptr); }

// Does nothing when there is no wait cursor object, so callers need not check.
void waitCursor(int on) {
  if (DCursor* c = getWaitCursor()) c->setWaitCursor(on);
}

// Gives the message number of a type's name, used to fill message 5215. The numbers have to agree
// with kTypeTable, for example 28 with 15547. For an unknown type the result is 0, which
// cgBuildRequest turns into an empty name instead of looking up a message.
unsigned operationName(uint32_t type) {
  switch (type) {
    case 0: return 15004;
    case 1: return 15005;
    case 2: return 15006;
    case 3: return 15009;
    case 10: return 15029;
    case 23: return 24986;
    case 24: return 24985;
    case 25: return 24035;
    case 28: return 15547;
    default: return 0;
  }
}

// Maps a backup type to the kind passed to the engine's init. Several types share a kind: 0, 1 and
// 25 all give 1, which is also the constant cgBackupDefaultDomain passes directly. A type not
// listed gives 2.
int engineKind(uint32_t type) {
  switch (type) {
    case 0: case 1: case 25: return 1;
    case 2: return 0;
    case 3: case 28: return 14;
    case 4: return 3;
    case 10: return 15;
    default: return 2;
  }
}

std::u16string str(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

// The real engine.
class CoreEngine : public DcgBackupEngine {
 public:
  explicit CoreEngine(thrdMgr* tm) : tm_(tm) {}
  int init(Sess* s, int32_t initFlag, int32_t resources, int32_t kind) override {
    thrdMgr* tm = tm_;
    if (tm == nullptr) {
      // Without a thread manager from the caller, the process's own is taken from the anchor. This
      // happens at init and not in the constructor, so an engine object can be made before the
      // anchor is set up.
      DccAnchor* a = dccAnchorGet();
      tm = a != nullptr ? static_cast<thrdMgr*>(a->getData(DCC_ANCHOR_THREAD_MANAGER)) : nullptr;
    }
    // The engine receives the address of done_, so this object must stay where it is for as long
    // as the engine runs.
    return engine_.bacInit(tm, &done_, s, s, initFlag, resources, kind, 0);
  }
  void attachOutput(DccStatusOutput* out) override { engine_.bacAttachOutput(out, 0, 0, 0); }
  // The engine takes no parameter of this kind.
  void setParam(int) override {}
  int requestHandler(Sess* s, backupSpec* r) override { return engine_.bacRequestHandler(s, r); }
  int flag(int id) override { return engine_.bacFlag(id); }
  int waitTillComplete(int f) override { return engine_.bacWaitTillComplete(f); }
  const fileSpec* currentFileSpec() override { return engine_.bacGetFailedSpec(); }

 private:
  thrdMgr* tm_;
  DccBackupController engine_;
  volatile int32_t done_ = 0;
};

}  // namespace

// The engine returned is not usable yet: init has to succeed before requests are handed to it.
std::unique_ptr<DcgBackupEngine> cgNewBackupEngine(thrdMgr* tm) { return std::make_unique<CoreEngine>(tm); }

DcgBackupController::DcgBackupController(DcgBaseController* parent, host::ui::Application* application,
                                         host::ui::Window* hub, Sess* session)
    : parent_(parent), application_(application), hub_(hub), session_(session) {
  TRACE(TR_COMGUI, "DcgBackupController(): Entering\n");
  optStruct* opt = processOptions();
  // The option's value is the starting point; a value of 1 makes activityDismissed show the window
  // again after a backup that went well.
  redisplay_ = opt != nullptr ? opt->v.guitreeviewafterbackup : 0;
  // The default services capture this, so they read session_ at the time of the call and must not
  // be used after the controller is gone.
  services_.checkNodeType = [this](int nodeType, int operation) {
    return clmCheckNodeType(nodeType, operation, session_);
  };
  services_.ntPlatform = [] { return false; };
  services_.checkSession = [this] { return session_ != nullptr ? checkSession(session_, 0) : 0; };
  engineFactory_ = [] { return cgNewBackupEngine(); };
  // Has to come after the services are set, because the list of offered types is worked out by
  // calling checkNodeType and ntPlatform. Services given later through setServices do not change
  // that list until cgSetDefaultOptions is called again.
  cgSetDefaultOptions();
  TRACE(TR_COMGUI, "DcgBackupController(): Exiting\n");
}

DcgBackupController::~DcgBackupController() {
  TRACE(TR_COMGUI, "~DcgBackupController(): Entering\n");
  // A tree given through setTree belongs to the caller; ownTree_ is set only when openWindow made
  // the tree.
  if (ownTree_) delete tree_;
  TRACE(TR_COMGUI, "~DcgBackupController(): Exiting\n");
}

// Rebuilds the options from the process options, the session and the services. The values are
// collected in a local object and replace options_ as a whole at the end, so choices made through
// setOptions are lost and chosen returns to 0.
void DcgBackupController::cgSetDefaultOptions() {
  optStruct* opt = processOptions();
  DcgBackupOptions o;
  int sum = 0, forced = 0;
  if (opt != nullptr) {
    o.compression = opt->v.compression == 1 ? 1 : 0;
    sum += optIsServerForced(opt, kOptCompression, &forced);
    const int sessionCompression = session_ != nullptr ? sessGetUint8(session_, sessAttrId::compression) : 3;
    // The compression choice is locked for two independent reasons: a server-forced option, or a
    // session value other than 3. Without a session the value 3 is assumed, so that only the
    // forced setting counts.
    if (sessionCompression != 3 || forced != 0) o.serverLocks |= CG_LOCK_COMPRESSION;
    o.compressAlways = opt->v.compressalways;
    // Cleared before each look-up so that a setting found forced earlier cannot lock the next
    // option as well.
    forced = 0;
    sum += optIsServerForced(opt, kOptCompressAlways, &forced);
    if (forced != 0) o.serverLocks |= CG_LOCK_COMPRESS_ALWAYS;
    o.memoryEfficient = opt->v.memoryefficientbackup;
    forced = 0;
    sum += optIsServerForced(opt, kOptMemoryEfficient, &forced);
    if (forced != 0) o.serverLocks |= CG_LOCK_MEMORY_EFFICIENT;
  }
  // Copies the offered entries of kTypeTable without gaps, keeping their order. If index 2 is
  // refused and the rest pass, types holds 0, 1, 2, 28, 3, 10 and count is 6.
  for (size_t i = 0; i < sizeof kTypeTable / sizeof kTypeTable[0]; ++i) {
    bool offered = true;
    switch (i) {
      case 2: offered = services_.ntPlatform && services_.ntPlatform(); break;
      case 4: {
        // With no checkNodeType service the code is RC_NOT_BUILT, which leads to the entry being
        // left out unless that code is one of the two accepted here.
        const int rc = services_.checkNodeType ? services_.checkNodeType(16, 21) : RC_NOT_BUILT;
        offered = rc == 0 || rc == 665;
        break;
      }
      case 5: case 6: offered = services_.checkNodeType && services_.checkNodeType(16, 2) == 0; break;
      default: break;
    }
    if (offered) o.types[o.count++] = kTypeTable[i];
  }
  if (opt != nullptr) {
    o.skipNtPermissions = opt->v.skipntpermissions;
    forced = 0;
    sum += optIsServerForced(opt, kOptSkipNtPermissions, &forced);
    if (forced != 0) o.serverLocks |= CG_LOCK_SKIP_NT_PERMISSIONS;
    o.skipNtSecurityCrc = opt->v.skipntsecuritycrc;
    forced = 0;
    sum += optIsServerForced(opt, kOptSkipNtSecurityCrc, &forced);
    if (forced != 0) o.serverLocks |= CG_LOCK_SKIP_NT_SECURITY_CRC;
  }
  // sum adds up the return codes of the five look-ups, so the number traced shows that something
  // failed but is not necessarily one single code. The options are used all the same.
  if (sum != 0) TRLOG(TR_COMGUI, "Error %d obtaining server force setting for options.\n", sum);
  options_ = o;
}

void DcgBackupController::openWindow() {
  // A second request to open reuses the existing window, so its tree and selection are kept.
  if (window_ != nullptr) {
    window_->bringToTopFrame();
    return;
  }
  window_ = openBackupWindow();
  if (window_ == nullptr) return;
  window_->controller = this;
  // A tree supplied earlier is shown as it is. Otherwise a local tree is made with the node name
  // as its root, expanded one step so that the window does not open on a closed root.
  if (tree_ == nullptr) {
    auto* t = new DcgClientFileSystemTree(0, session_);
    tree_ = t;
    ownTree_ = true;
    const qsChar* node = session_ != nullptr ? sessGetString(session_, sessAttrId::node) : u"";
    tree_->cgAddSibling(nullptr, tree_->cgNewRootNode(node, 0));
    tree_->cgExpand(tree_->cgGetFirstRoot(), 1, 0);
    tree_->cgSetViewExpanded(tree_->cgGetFirstRoot(), 1);
  }
  // The window gets the types in the same order as options_.types, because chosenType() is later
  // used as an index into that array.
  std::vector<DBackupTypeEntry> types;
  for (uint8_t i = 0; i < options_.count; ++i)
    types.push_back({options_.types[i].msgNumber, static_cast<int32_t>(options_.types[i].type)});
  window_->setTypes(types);
  window_->fillTypeChoices();
  window_->attachTreeModel(tree_);
}

// Ends the controller's work with or without a window: failed starts of the domain backup come
// through here too, so that the parent hears of the end in either case.
void DcgBackupController::closeWindow() {
  TRACE(TR_COMGUI, redisplay_ != 0 ? "Backup canceled\n" : "Backup completed\n");
  if (window_ != nullptr) {
    DBackupByTree* w = window_;
    // window_ and the window's back pointer are cleared before the window is destroyed, so that
    // neither side can reach the other while it is torn down.
    window_ = nullptr;
    w->controller = nullptr;
    w->destroyOperationWindow(w);
  }
  // Deleted after the window, which had the tree attached as its model. Clearing tree_ and
  // ownTree_ makes the next openWindow build a new tree and keeps the destructor from deleting
  // this one twice.
  if (ownTree_) {
    delete tree_;
    tree_ = nullptr;
    ownTree_ = false;
  }
  // The parent is told last, when window and tree are already gone and the members are consistent
  // again.
  if (parent_ != nullptr) parent_->cgListenToInforms(INFORM_BACKUP_CLOSED, 0);
}

// Undoes the preparations of a run: normal cursor, then the message, then the window. A msgNumber
// of 0 skips the message box.
void DcgBackupController::cannotStart(int msgNumber) {
  waitCursor(0);
  if (msgNumber != 0) errorBox(formatted(true, static_cast<unsigned>(msgNumber)));
  // The window hidden for the run comes back.
  if (window_ != nullptr) window_->restoreAndRaise();
}

void DcgBackupController::cgPerformBackupBasedOnTree() {
  // Without a selection nothing has been changed yet, so returning here leaves the window open and
  // usable.
  if (tree_ == nullptr || !tree_->cgRequireSelection()) return;
  waitCursor(1);
  const int rc = services_.checkSession ? services_.checkSession() : 0;
  if (rc != 0) {
    waitCursor(0);
    errorBox(formatted(true, static_cast<unsigned>(guiRcToMessage(rc))));
    cgListenToInforms(kInformBackupClose, 0);
    return;
  }
  DcgBackupOptions o = options_;
  if (window_ != nullptr) o.chosen = window_->chosenType();
  // An index outside the offered types falls back to the first one. With count 3 and a chosen
  // value of 5, chosen becomes 0 and type is that of the first entry; with no entries at all type
  // is 0.
  if (o.chosen >= o.count) o.chosen = 0;
  const uint32_t type = o.count > 0 ? o.types[o.chosen].type : 0;
  if (window_ != nullptr) window_->minimizeAndHide();
  // The activity controller is kept until activityDismissed releases it, so it is made only when
  // none is left. It must exist before cgBackupFileSystemTree, which binds the status output to
  // it.
  if (activity_ == nullptr) {
    activity_ = activityFactory_ ? activityFactory_(this) : std::make_unique<DcgActivityController>(this);
    activity_->cgInitController(reinterpret_cast<intptr_t>(window_), reinterpret_cast<intptr_t>(window_));
  }
  cgBackupFileSystemTree(type, o);
}

// Turns a node into a request in three stages: fill a file spec from the tree, reject node types
// the backup type cannot handle, then set the request's scope by node type. A return of 1 means
// the caller goes on with the next node. The early returns free spec here; after success the
// caller releases the request's members with baFreeBackupSpecMembers.
int DcgBackupController::cgBuildRequest(DcgFileSystemTree* tree, DcgTreeLink* node, uint32_t type,
                                        const DcgBackupOptions& o, backupSpec* request) {
  fileSpec* spec = fmNewFileSpec(u"", u"", u"");
  if (spec == nullptr) return RC_NO_MEMORY;
  int nodeType = 0;
  void* info = nullptr;
  int rc = tree->cgFillFileSpec(node, spec, &nodeType, &info);
  if (rc != 0) {
    fmDeleteFileSpec(spec);
    return rc;
  }
  fmSetVolume(spec, u"");
  // The node check of the image types.
  if (type == 3 || type == 10 || type == 28 || nodeType == 23) {
    bool pass = false;
    std::u16string object;
    // Node types 1, 4 and 7 pass for each type checked here, 9 and 23 only for types 3 and 28. A
    // node of type 9 with backup type 10 therefore shows message 5215 and is skipped. Node type 23
    // is checked even for other backup types, so an incremental of type 0 refuses it as well.
    switch (nodeType) {
      case 1: case 4: case 7: pass = true; break;
      case 9: case 23:
        pass = type == 3 || type == 28;
        object = str(strDisplayFsName(spec->fs, u""));
        break;
      default:
        object = str(strDisplayFsName(spec->fs, spec->hl)) + str(spec->hl) + str(spec->ll);
        break;
    }
    if (!pass) {
      const std::u16string opName = operationName(type) != 0 ? guiGetMessage(operationName(type)) : u"";
      errorBox(formatted(true, 5215, opName.c_str(), object.c_str()));
      fmDeleteFileSpec(spec);
      return 1;
    }
  }
  // Skipped without a message. With backup types 3, 10 and 28 these nodes do not get this far, as
  // the check above has already refused them with one.
  if (nodeType == 40 || nodeType == 49 || nodeType == 39) {
    // System objects of another platform: never built here.
    fmDeleteFileSpec(spec);
    return 1;
  }
  spec->auxValue2 = tree->cgGetRootWord();
  *request = baInitBackupSpec(spec, static_cast<int32_t>(type));
  request->dirsOnly = 0;
  request->filesOnly = 0;
  request->compression = static_cast<uint8_t>(o.compression & 0xFF);
  request->compressAlways = o.compressAlways;
  const std::u16string all = std::u16string(1, spec->dirDelim != 0 ? spec->dirDelim : u'/') + u"*";
  // Sets the five scope flags together, for nodes that are either taken whole or are a single
  // object.
  auto flags = [request](int v) {
    request->isFullyWildcarded = v;
    request->isWildcarded = v;
    request->isSubdirsIncluded = v;
    request->walkFlag = v;
    request->isEntireFilespace = v;
  };
  switch (nodeType) {
    case 1:
      request->objectType = BA_OBJ_FILESPACE;
      flags(1);
      request->fullFsSelected = 1;
      fmSetLl(spec, all.c_str());
      break;
    case 2: {
      request->objectType = BA_OBJ_DIRECTORY;
      const DcgNodeRecord* rec = tree->cgGetNodeData(node);
      const bool mountPoint = rec != nullptr && fioIsVolMountPoint(rec->attrib) != 0;
      // A volume mount point is requested as the directory alone: no pattern is set and the
      // wildcard and subdirectory flags keep the values from baInitBackupSpec. An ordinary
      // directory gets all three flags and the pattern, so its subtree is included.
      if (!mountPoint) {
        request->isFullyWildcarded = 1;
        request->isWildcarded = 1;
        request->isSubdirsIncluded = 1;
        fmSetLl(spec, all.c_str());
      }
      request->walkFlag = 0;
      request->isEntireFilespace = 0;
      break;
    }
    case 12: request->objectType = 8; break;
    // Reached only for backup types 3 and 28, since the check above turns this node type away for
    // the others.
    case 23:
      request->objectType = 1024;
      flags(1);
      request->fullFsSelected = 1;
      break;
    default:
      request->objectType = BA_OBJ_FILE;
      flags(0);
      break;
  }
  // Memory efficiency: a whole file space of an incremental is loaded at
  // once unless memory-efficient backup is on.
  request->filesInTreeState = type == 0 && request->objectType == BA_OBJ_FILESPACE && o.memoryEfficient == 0 ? 1 : 2;
  // Type 25 is sent as request type 0 with the journal switched off. This has to follow the
  // filesInTreeState line, which still tests the type the user chose: a whole file space of type
  // 25 gets 2, not 1.
  if (type == 25) {
    request->useJournal = 0;
    request->requestType = 0;
  } else {
    request->useJournal = 1;
  }
  return 0;
}

// Runs the backup on the calling thread and returns after the engine has finished and the summary
// box was shown. When the engine cannot be made or initialised, cannotStart reports it and
// FinalMessage is not used.
int DcgBackupController::cgBackupFileSystemTree(uint32_t type, const DcgBackupOptions& o) {
  // Declared before the engine and therefore destroyed after it, as the engine holds a pointer to
  // this output.
  DcgBStatusOutput output;
  output.cgSetActivityController(activity_.get());
  optStruct* opt = processOptions();
  const int32_t backupRegistry = opt != nullptr ? opt->v.backupregistry : 0;
  // The process options the backup changes, put back at its end.
  const int32_t skipPermissions = opt != nullptr ? opt->v.skipntpermissions : 0;
  const int32_t skipSecurityCrc = opt != nullptr ? opt->v.skipntsecuritycrc : 0;
  std::unique_ptr<DcgBackupEngine> engine = engineFactory_ ? engineFactory_() : nullptr;
  if (engine == nullptr) {
    cannotStart(guiRcToMessage(RC_NO_MEMORY));
    return RC_NO_MEMORY;
  }
  int rc = tree_ != nullptr ? tree_->cgExpandSelectedSystemObjects() : 0;
  // A result of -1 from the expansion does not count as a failure. Other non-zero results are kept
  // until the engine is running; they then skip the selection loop and are reported by
  // FinalMessage.
  const int expandRc = rc == -1 ? 0 : rc;
  const int32_t initFlag = opt != nullptr && opt->v.collocatebyfilespec != 0 ? 5 : 1;
  rc = engine->init(session_, initFlag, opt != nullptr ? opt->v.resourceutilization : 0, engineKind(type));
  if (rc != 0) {
    cannotStart(guiRcToMessage(rc));
    return rc;
  }
  engine->attachOutput(&output);
  engine->setParam(50);
  // The process options are changed only after init has succeeded, so the returns above have
  // nothing to restore. From here on the code must run through to the block that puts them back.
  if (opt != nullptr) {
    opt->v.skipntpermissions = o.skipNtPermissions;
    opt->v.skipntsecuritycrc = o.skipNtSecurityCrc;
    opt->v.backupregistry = 0;
  }
  waitCursor(0);
  rc = expandRc;
  if (rc == 0 && tree_ != nullptr) {
    DcgTreeLink* node = nullptr;
    // A node skipped by cgBuildRequest (1) does not stop the run. Another failure, from building
    // or from the engine, ends the loop, and the remaining nodes are not requested.
    while (tree_->cgGetNextSelection(&node, 0) == 1) {
      backupSpec request{};
      const int built = cgBuildRequest(tree_, node, type, o, &request);
      if (built == 1) continue;
      if (built != 0) {
        rc = built;
        break;
      }
      rc = engine->requestHandler(session_, &request);
      baFreeBackupSpecMembers(&request);
      if (rc != 0) break;
    }
  }
  // In both branches the engine is told that no more requests follow before it is waited for.
  // After an earlier failure the result of the wait is dropped, so that the first error is the one
  // shown.
  if (rc == 0) {
    engine->flag(BAC_FLAG_SET_ALL_REQUESTS_IN);
    rc = engine->waitTillComplete(1);
  } else {
    // The requests already queued are finished before the message.
    engine->flag(BAC_FLAG_SET_ALL_REQUESTS_IN);
    engine->waitTillComplete(1);
  }
  // A cancellation replaces only a successful result; a real error keeps its own code.
  if (rc == 0 && output.cgIsCancelled() != 0) rc = RC_ABORT_BY_CLIENT;
  if (opt != nullptr) {
    opt->v.backupregistry = backupRegistry;
    opt->v.skipntpermissions = skipPermissions;
    opt->v.skipntsecuritycrc = skipSecurityCrc;
  }
  psPumpGuiMessages(1);
  // The file spec comes from the engine, so the engine is released only after the message was
  // shown.
  FinalMessage(rc, engine->currentFileSpec());
  engine.reset();
  TRACE(TR_COMGUI, "cgBackupFileSystemTree(): Exiting with rc = %d\n", rc);
  return rc;
}

DcgDomainEntry cgDomainEntryKind(const qsChar* name) {
  // A null name becomes an empty string and ends up as a file space. The first two names are
  // compared before the case is folded: "Registry" is thus a file space, while "SystemState" is
  // the system state.
  const std::u16string n = str(name);
  if (n == u"SYSTEMOBJECT") return DcgDomainEntry::kSystemObject;
  if (n == u"REGISTRY") return DcgDomainEntry::kRegistry;
  std::u16string upper = n;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  if (upper == u"SYSTEMSTATE") return DcgDomainEntry::kSystemState;
  return DcgDomainEntry::kFileSpace;
}

// Works without the window's tree: the items come from the DOMAIN option, the settings from
// options_. The outcomes found before the engine has run are followed by a close inform, since no
// dismissal of a task window can be relied on to end the controller.
int DcgBackupController::cgBackupDefaultDomain() {
  waitCursor(1);
  int rc = services_.checkSession ? services_.checkSession() : 0;
  if (rc != 0) {
    waitCursor(0);
    errorBox(formatted(true, static_cast<unsigned>(guiRcToMessage(rc))));
    cgListenToInforms(kInformBackupClose, 0);
    return rc;
  }
  optStruct* opt = processOptions();
  // The local file spaces are added only when no domain was given and the default domain is asked
  // for.
  if (opt != nullptr && opt->v.domain == nullptr && opt->defaultDomain != 0) {
    TRACE(TR_COMGUI, "Getting ALL-LOCAL domain.\n");
    (void)optAddLocalFileSpaces(opt, 0);
  }
  TRACE(TR_COMGUI, "Removing domain entries.\n");
  // Exclusions are applied after the default domain is filled in, so they affect that as well. The
  // list head is read afterwards because this call receives its address and may change it.
  if (opt != nullptr) optRemoveDomainExclusions(opt, opt->domainExclusions, &opt->v.domain);
  const optListNode* first = opt != nullptr ? opt->v.domain : nullptr;
  if (first == nullptr) {
    cannotStart(1149);
    cgListenToInforms(kInformBackupClose, 0);
    return 1149;
  }
  std::unique_ptr<DcgBackupEngine> engine = engineFactory_ ? engineFactory_() : nullptr;
  if (engine == nullptr) {
    cannotStart(guiRcToMessage(RC_NO_MEMORY));
    cgListenToInforms(kInformBackupClose, 0);
    return RC_NO_MEMORY;
  }
  waitCursor(0);
  if (activity_ == nullptr) {
    activity_ = activityFactory_ ? activityFactory_(this) : std::make_unique<DcgActivityController>(this);
    activity_->cgInitController(reinterpret_cast<intptr_t>(application_), reinterpret_cast<intptr_t>(hub_));
  }
  DcgBStatusOutput output;
  output.cgSetActivityController(activity_.get());
  const int32_t initFlag = opt != nullptr && opt->v.collocatebyfilespec != 0 ? 5 : 1;
  rc = engine->init(session_, initFlag, opt != nullptr ? opt->v.resourceutilization : 0, 1);
  if (rc != 0) {
    errorBox(formatted(true, static_cast<unsigned>(guiRcToMessage(rc))));
    cgListenToInforms(kInformBackupClose, 0);
    return rc;
  }
  engine->attachOutput(&output);
  engine->setParam(50);
  const int32_t skipPermissions = opt != nullptr ? opt->v.skipntpermissions : 0;
  const int32_t skipSecurityCrc = opt != nullptr ? opt->v.skipntsecuritycrc : 0;
  if (opt != nullptr) {
    opt->v.skipntpermissions = options_.skipNtPermissions;
    opt->v.skipntsecuritycrc = options_.skipNtSecurityCrc;
  }
  // Counts the requests handed to the engine, to tell a domain with nothing usable in it from a
  // backup that succeeded.
  int counted = 0;
  rc = 0;
  // The first failed request ends the loop through the rc test. Inside the switch, continue moves
  // to the next entry, while break only leaves the switch and goes on to parse the entry as a file
  // space.
  for (const optListNode* n = first; n != nullptr && rc == 0; n = n->next) {
    if (n->text == nullptr || n->text[0] == 0) continue;
    switch (cgDomainEntryKind(n->text)) {
      case DcgDomainEntry::kSystemObject:
      case DcgDomainEntry::kRegistry:
        // The system objects of systems before the system state: not on
        // this machine.
        continue;
      case DcgDomainEntry::kSystemState: {
        // Only where the node may back system state up and the server
        // takes it; this build has no system-state writer of its own.
        const bool allowed = services_.checkNodeType && services_.checkNodeType(39, 2) == 0 && session_ != nullptr &&
                             sessTestFuncMap(session_, 29) == 0;
        if (!allowed) TRACE(TR_GENERAL, "%s", host::toUtf8(formatted(false, 5186)).c_str());
        continue;
      }
      case DcgDomainEntry::kFileSpace: break;
    }
    int parsed = 0;
    fileSpec* spec = parseBackOperand(n->text, &parsed, 0);
    if (spec == nullptr) {
      // Running out of memory ends the whole loop; an entry that cannot be parsed is reported and
      // passed over, and the others are still backed up.
      if (parsed == RC_NO_MEMORY) {
        rc = RC_NO_MEMORY;
        break;
      }
      errorBox(formatted(true, 1071, n->text));
      continue;
    }
    // Accepted is an empty hl together with an ll that is empty or has exactly two characters, the
    // second an asterisk. "\*" passes; "\*.c" is refused because its third character is not the
    // end, and "\abc" because its second is not an asterisk.
    if ((spec->hl != nullptr && spec->hl[0] != 0) || (spec->ll != nullptr && spec->ll[0] != 0 &&
                                                      !(spec->ll[1] == u'*' && spec->ll[2] == 0))) {
      // A directory or file is no file space of the domain.
      errorBox(formatted(true, 1071, n->text));
      fmDeleteFileSpec(spec);
      continue;
    }
    spec->auxValue2 = 0;
    const std::u16string all = std::u16string(1, spec->dirDelim != 0 ? spec->dirDelim : u'\\') + u"*";
    fmSetLl(spec, all.c_str());
    backupSpec request = baInitBackupSpec(spec, BA_REQ_INCREMENTAL);
    request.dirsOnly = 0;
    request.filesOnly = 0;
    request.compression = static_cast<uint8_t>(options_.compression & 0xFF);
    request.compressAlways = options_.compressAlways;
    request.isFullyWildcarded = request.isWildcarded = request.isSubdirsIncluded = 1;
    request.walkFlag = request.isEntireFilespace = request.fullFsSelected = 1;
    request.objectType = BA_OBJ_FILESPACE;
    // The same rule as cgBuildRequest uses for a whole file space of an incremental: 1 with
    // memoryEfficient off, 2 with it on.
    request.filesInTreeState = options_.memoryEfficient != 0 ? 2 : 1;
    ++counted;
    rc = engine->requestHandler(session_, &request);
    baFreeBackupSpecMembers(&request);
  }
  // No entry led to a request. The engine has been initialised by now, so it is still told that
  // the requests are complete and waited for, and the options are put back, before message 1149 is
  // shown.
  if (rc == 0 && counted == 0) {
    engine->flag(BAC_FLAG_SET_ALL_REQUESTS_IN);
    engine->waitTillComplete(0);
    if (opt != nullptr) {
      opt->v.skipntpermissions = skipPermissions;
      opt->v.skipntsecuritycrc = skipSecurityCrc;
    }
    errorBox(formatted(true, 1149));
    TRACE(TR_FS, "cgBackupDefaultDomain(): No file spaces to process.\n");
    cgListenToInforms(kInformBackupClose, 0);
    return 1149;
  }
  engine->flag(BAC_FLAG_SET_ALL_REQUESTS_IN);
  const int waited = engine->waitTillComplete(1);
  // An error from the loop takes precedence over the result of the wait.
  if (rc == 0) rc = waited;
  if (rc == 0 && output.cgIsCancelled() != 0) rc = RC_ABORT_BY_CLIENT;
  if (opt != nullptr) {
    opt->v.skipntpermissions = skipPermissions;
    opt->v.skipntsecuritycrc = skipSecurityCrc;
  }
  psPumpGuiMessages(1);
  FinalMessage(rc, engine->currentFileSpec());
  return rc;
}

void DcgBackupController::FinalMessage(int result, const fileSpec* spec) {
  if (result == 0) {
    qsMessageBox(formatted(true, 5014).c_str(), QS_BOX_INFO, nullptr);
    return;
  }
  const qsChar* fs = spec != nullptr && spec->fs != nullptr ? spec->fs : u"";
  // The drive letter as a terminated string for use as a message insert. Without a spec it is
  // empty.
  const qsChar drive[2] = {spec != nullptr ? spec->driveLetter : u'\0', 0};
  std::u16string text;
  // Some results share a message and differ in the insert: 3018 with drive letter C puts "C" into
  // message 1151, while 3019 puts in the file space name. Codes not listed take their message from
  // guiRcToMessage, without an insert.
  switch (result) {
    case 11: text = formatted(true, 5012); break;
    case 101:
      text = formatted(false, 5011);
      // Read by activityDismissed, which brings the window back instead of closing it.
      redisplay_ = 1;
      break;
    case 102: text = formatted(true, 5013); break;
    case 124: text = formatted(true, 1071, fs); break;
    case 162:
      text = formatted(true, static_cast<unsigned>(guiRcToMessage(162)));
      redisplay_ = 1;
      break;
    case 170: case 3008: text = formatted(true, 1135, fs, fs); break;
    case 601: text = formatted(true, 1072, fs); break;
    case 934: text = formatted(true, static_cast<unsigned>(guiRcToMessage(934)), fs); break;
    case 3018: text = formatted(true, 1151, drive); break;
    case 3019: text = formatted(true, 1151, fs); break;
    case 3020: text = formatted(true, 1153, drive); break;
    case 3021: text = formatted(true, 1153, fs); break;
    default: text = formatted(true, static_cast<unsigned>(guiRcToMessage(result))); break;
  }
  errorBox(text);
}

// The real end of a run from the window's point of view. The task window is destroyed and its
// controller released first, so that the next backup makes a new one.
void DcgBackupController::activityDismissed(intptr_t data) {
  if (activity_ != nullptr) {
    activity_->cgDestroyActivityWindow(reinterpret_cast<DcgTaskHandle*>(data));
    activity_.reset();
  }
  if (redisplay_ == 1) {
    TRACE(TR_COMGUI, "Backup activity canceled\n");
    TRACE(TR_COMGUI, "Redisplaying backup window\n");
    optStruct* opt = processOptions();
    // Returns to the option's value, so that a window brought back for one result does not change
    // how the next run ends.
    redisplay_ = opt != nullptr ? opt->v.guitreeviewafterbackup : 0;
    if (window_ != nullptr) window_->restoreAndRaise();
    else cgListenToInforms(kInformBackupClose, 0);
  } else {
    TRACE(TR_COMGUI, "Backup activity completed\n");
    cgListenToInforms(kInformBackupClose, 0);
  }
}

// The meaning of data depends on the inform: a request structure for 3212, a text for
// INFORM_STATUS_TEXT, a task handle for 3500. Only 3212 can give a non-zero result; the outcome of
// a backup is shown to the user and not returned here.
int DcgBackupController::cgListenToInforms(uint32_t inform, intptr_t data) {
  TRACE(TR_COMGUI, "cgListenToInforms(): Entering\n");
  int rc = 0;
  switch (inform) {
    case INFORM_BACKUP_START:
    case INFORM_START:
      openWindow();
      break;
    case kInformBackupRun:
    case kInformRun:
      cgPerformBackupBasedOnTree();
      break;
    case kInformBackupClose:
    case kInformClose:
      closeWindow();
      break;
    case kInformEstimate:
      if (tree_ != nullptr && tree_->cgRequireSelection()) runEstimationDialog(window_, tree_);
      break;
    case INFORM_BACKUP_DOMAIN:
      cgBackupDefaultDomain();
      break;
    case kInformInclExcl: {
      TRACE(TR_COMGUI, "cgListenToInforms(): iDoInclExcl \n");
      const auto* req = reinterpret_cast<const DInclExclRequest*>(data);
      if (req == nullptr) break;
      // The session's policy set is preferred; the tree's is used only when there is no session.
      PolicySetObj* policySet = session_ != nullptr ? session_->policySet
                                                    : (tree_ != nullptr ? tree_->cgGetPolicySet() : nullptr);
      // An empty second path is passed as null, so that the callee sees it as absent.
      rc = iePrepareStatement(processOptions(), policySet, req->path, req->path2[0] != 0 ? req->path2 : nullptr,
                              req->mode, req->kind);
      // A statement not added is told, and the window does not mark the
      // tree as if it were.
      if (rc == 970) errorBox(formatted(true, 5166, req->path));
      else if (rc != 0) errorBox(formatted(true, 5107));
      else if (tree_ != nullptr) tree_->cgReapplyInclExcl(req->kind == INCLEXCL_KIND_DIRECTORY ? 1 : 0);
      break;
    }
    case kInformSaveScript:
      qsMessageBox(u"Save script dialog goes here", QS_BOX_INFO, nullptr);
      break;
    case kInformActivityDismissed:
      activityDismissed(data);
      break;
    case INFORM_STATUS_TEXT:
      if (window_ != nullptr) window_->setStatusText(reinterpret_cast<const qsChar*>(data));
      break;
    case INFORM_CONNECTION_INFORMATION:
      if (parent_ != nullptr) parent_->cgListenToInforms(INFORM_CONNECTION_INFORMATION, 0);
      break;
    case kInformSkip:
      TRACE(TR_COMGUI, "Backup skip button pressed\n");
      break;
    default:
      TRACE(TR_COMGUI, "cgListenToInforms(): No matches found for informMsg \n");
      break;
  }
  TRACE(TR_COMGUI, "cgListenToInforms(): Exiting with rc = %d\n", rc);
  return rc;
}
