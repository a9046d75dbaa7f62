// DcgBackupController: the backup window's controller. It builds the local
// tree for the window, offers the backup types this node may use and, when
// the user starts the backup, turns every selected node into one backup
// request for the core's backup engine, waits on the GUI thread (the
// engine's status reaching the task window and reports through a
// DcgBStatusOutput bound to the activity controller) and ends with one
// summary message box.
//
// The NT-security skip values the window's options give are the process
// options only during the backup: SKIPNTPERMISSIONS and SKIPNTSECURITYCRC
// are put back after every backup, as BACKUPREGISTRY is.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gui/controllers/activity_controller.h"
#include "gui/controllers/base_controller.h"

class DBackupByTree;
class DcgFileSystemTree;
struct thrdMgr;
class DccStatusOutput;
struct DcgTreeLink;
struct backupSpec;
struct fileSpec;
struct Sess;

namespace host::ui {
class Application;
class Window;
}

// The backup types (message, backup type) offered in the window.
struct DcgBackupTypeEntry {
  uint32_t msgNumber;
  uint32_t type;
};

// Locks the server puts on the options.
enum : uint32_t {
  CG_LOCK_COMPRESSION = 1,
  CG_LOCK_COMPRESS_ALWAYS = 2,
  CG_LOCK_MEMORY_EFFICIENT = 4,
  CG_LOCK_SKIP_NT_PERMISSIONS = 8,
  CG_LOCK_SKIP_NT_SECURITY_CRC = 16,
};

struct DcgBackupOptions {
  uint32_t serverLocks = 0;
  int32_t compression = 0;
  int32_t compressAlways = 0;
  int32_t memoryEfficient = 0;
  DcgBackupTypeEntry types[7] = {};
  int32_t skipNtPermissions = 0;
  int32_t skipNtSecurityCrc = 0;
  uint8_t chosen = 0;
  uint8_t count = 0;
};

// What the controller asks of the machine and the server (the client's
// own by default; tests give theirs).
struct DcgBackupServices {
  // clmCheckNodeType (node type, operation) on the session.
  std::function<int(int nodeType, int operation)> checkNodeType;
  // The platform is NT or Windows 2000 or later.
  std::function<bool()> ntPlatform;
  // The session re-opened when it dropped (0 usable) and the default
  // management class has a backup copy group (0, or 5006's code).
  std::function<int()> checkSession;
};

// The backup engine as the controller drives it (DccBackupController by
// default; tests record).
class DcgBackupEngine {
 public:
  virtual ~DcgBackupEngine() = default;
  virtual int init(Sess* session, int32_t initFlag, int32_t resourceUtilization, int32_t kind) = 0;
  virtual void attachOutput(DccStatusOutput* output) = 0;
  virtual void setParam(int value) = 0;
  // Takes the request (its owned members are the engine's from here).
  virtual int requestHandler(Sess* session, backupSpec* request) = 0;
  virtual int flag(int id) = 0;
  virtual int waitTillComplete(int finalStats) = 0;
  // The file space the engine worked on last (may be null).
  virtual const fileSpec* currentFileSpec() = 0;
};
// What an entry of the DOMAIN option names: "SYSTEMOBJECT" (exactly),
// "SYSTEMSTATE" (in any case), "REGISTRY" (exactly), else a file space.
enum class DcgDomainEntry { kFileSpace, kSystemObject, kSystemState, kRegistry };
DcgDomainEntry cgDomainEntryKind(const qsChar* name);

// threadManager null: the process's.
std::unique_ptr<DcgBackupEngine> cgNewBackupEngine(thrdMgr* threadManager = nullptr);

class DcgBackupController : public DcgBaseController {
 public:
  DcgBackupController(DcgBaseController* parent, host::ui::Application* application, host::ui::Window* hub,
                      Sess* session);
  ~DcgBackupController() override;

  int cgListenToInforms(uint32_t inform, intptr_t data) override;
  // Runs a backup of the window's selection; its outcome is shown.
  virtual void cgPerformBackupBasedOnTree();
  // The backup proper: its result (shown already).
  virtual int cgBackupFileSystemTree(uint32_t backupType, const DcgBackupOptions& options);
  // The incremental backup of the DOMAIN option's file spaces (the hub's,
  // without a window): its result (shown already).
  virtual int cgBackupDefaultDomain();
  // The summary of a backup; results 101 and 162 bring the window back.
  virtual void FinalMessage(int result, const fileSpec* spec);

  void cgSetDefaultOptions();
  const DcgBackupOptions& options() const { return options_; }
  // The window's choices (the options dialog and the type combo box).
  void setOptions(const DcgBackupOptions& options) { options_ = options; }

  // Builds the request of one selected node: 0 with *request filled, 1
  // when the node is skipped, else the failure. systemStateDone: the
  // system state went before.
  int cgBuildRequest(DcgFileSystemTree* tree, DcgTreeLink* node, uint32_t backupType,
                     const DcgBackupOptions& options, backupSpec* request);

  void setServices(DcgBackupServices services) { services_ = std::move(services); }
  void setEngineFactory(std::function<std::unique_ptr<DcgBackupEngine>()> f) { engineFactory_ = std::move(f); }
  // What makes the activity controller of a backup (tests watch theirs).
  void setActivityFactory(std::function<std::unique_ptr<DcgActivityController>(DcgBaseController*)> f) {
    activityFactory_ = std::move(f);
  }
  // The tree the window shows (tests give one; else the local tree is made
  // when the window opens). Not owned when given.
  void setTree(DcgFileSystemTree* tree) { tree_ = tree; }
  void setWindow(DBackupByTree* window) { window_ = window; }
  DBackupByTree* window() const { return window_; }
  DcgActivityController* activity() const { return activity_.get(); }
  int redisplay() const { return redisplay_; }

 private:
  void openWindow();
  void closeWindow();
  void activityDismissed(intptr_t data);
  // Back to the window after a run that cannot start.
  void cannotStart(int msgNumber);

  DcgBaseController* parent_;
  host::ui::Application* application_;
  host::ui::Window* hub_;
  Sess* session_;
  DBackupByTree* window_ = nullptr;
  std::unique_ptr<DcgActivityController> activity_;
  DcgBackupOptions options_;
  DcgFileSystemTree* tree_ = nullptr;
  bool ownTree_ = false;
  int redisplay_ = 0;
  volatile int32_t engineDone_ = 0;
  DcgBackupServices services_;
  std::function<std::unique_ptr<DcgBackupEngine>()> engineFactory_;
  std::function<std::unique_ptr<DcgActivityController>(DcgBaseController*)> activityFactory_;
};
