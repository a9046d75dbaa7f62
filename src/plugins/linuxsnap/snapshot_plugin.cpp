// pi_linuxsnap: a snapshot plug-in (type 9) for Linux that takes read-only
// btrfs subvolume snapshots and LVM thin snapshots. The client names a
// volume by its path: the top directory of a btrfs subvolume, or a thin
// logical volume by its device or by the directory it is mounted on.
//
// Life of one handle: qlnInitializeSnapshot checks the volume and the tools
// and gives the handle; qlnPreStartSnapshot runs the pre-snapshot command;
// qlnStartSnapshot takes the snapshot and answers where it is read (start
// name 1), what it is called (name 2) and the provider ("btrfs" or
// "lvm-thin"); qlnPostStartSnapshot runs the post-snapshot command;
// qlnEndSnapshot lets the client's monitoring thread look at its state;
// qlnTerminateSnapshot (and qlnCancelSnapshot) removes the snapshot. Nothing
// this plug-in took outlives piTerminate, but kept snapshots (below). A
// handle is forgotten once its terminate succeeded (a long-running client
// makes no end of them; one whose snapshot could not be removed stays for
// piTerminate to try again): a later status call for it answers that the
// snapshot is over, and its error text, if it had one, becomes the
// plug-in's last.
//
// A snapshot initialised with the kSnapTypeKeep bit in its options' type is
// kept: it is named "qelkeep-<volume>-<UTC time>-..." (btrfs, in the
// location) or "<volume>_qelkeep_<UTC time>-..." (thin), and neither its
// terminate nor piTerminate removes it; its cancel does (and when that
// fails, the terminate and piTerminate after it try again). A handle of
// snapshot type kSnapTypeDelete deletes kept snapshots by those names, in
// this or any later process: each node of its volume list names a volume
// (srcVolName) and one of its kept snapshots (tgtVolName); its start checks
// them all before it deletes any, refusing a list that names anything but
// kept snapshots of their volumes. The plug-in publishes this in its
// function map (0x20).
//
// The status entry blocks until the snapshot is ended (status type 0), ended
// for good by terminate or cancel (type 1), or found gone while it should be
// there (type 2 with code 32). The snapshot set entries give a set handle and
// otherwise do nothing: the plug-in does not publish set support, each
// volume is taken on its own.
//
// A handle initialised with options of snapshot type 512 reverts instead:
// each node of its volume list names a volume (srcVolName) and one of its
// snapshots by the name the start answered (tgtVolName); qlnStartSnapshot
// puts each volume back to its snapshot's content, in list order, and stops
// at the first that fails (the volumes before it stay reverted). Nothing is
// reverted but through such a handle, and its terminate removes nothing.
// The plug-in publishes the revert in its function map (0x10).
//
// The pre- and post-snapshot commands are split into words (double quotes
// hold blanks) and run by posix_spawn, never through a shell; the program
// must be named by its full path.
//
// Thread-safety: the client serialises the steps of its snapshots; status
// calls come from its monitoring threads at any time. One mutex guards the
// handle table; tools run outside it.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/pi_format.h"
#include "platform/pi_snapshot_format.h"
#include "plugins/linuxsnap/mount_table.h"
#include "plugins/linuxsnap/snapshot_backend.h"
#include "plugins/linuxsnap/text.h"
#include "plugins/linuxsnap/tool_run.h"
#include "snapshot/snap_vol_list.h"

namespace linuxsnap {

namespace {

constexpr int kCommandTimeoutMs = 600000;
constexpr auto kStatusPoll = std::chrono::seconds(1);
constexpr uint32_t kFirstHandle = 1;
constexpr uint32_t kFirstSetHandle = 0x40000000;

// One volume of a revert or delete handle and its snapshot.
struct VolumeSnapshot {
  std::string volume, snapshot;
  std::unique_ptr<SnapshotBackend> backend;
};

struct Snap {
  std::u16string volume;
  std::unique_ptr<SnapshotBackend> backend;  // null for a revert or delete handle
  std::vector<VolumeSnapshot> reverts;       // a revert handle's volumes
  std::vector<VolumeSnapshot> deletes;       // a delete handle's kept snapshots
  std::string preCommand, postCommand, location;
  bool keep = false;    // the snapshot outlives the handle
  bool taken = false;   // started and not removed
  bool closed = false;  // terminated or cancelled: status calls answer type 1
  bool wake = false;    // ended: the next status call answers type 0
  bool reverting = false;  // a revert or delete handle's start has run
  std::string error;
};

std::mutex gMu;
std::condition_variable gCv;
std::map<uint32_t, std::shared_ptr<Snap>> gSnaps;
std::set<uint32_t> gSets;
uint32_t gNextHandle = kFirstHandle;
uint32_t gNextSet = kFirstSetHandle;
std::string gLastError;

std::shared_ptr<Snap> find(uint32_t handle) {
  auto it = gSnaps.find(handle);
  return it != gSnaps.end() ? it->second : nullptr;
}

std::string copyText(const char16_t* text) { return text != nullptr ? toUtf8(text) : std::string(); }

// A text unique to one snapshot: the time, the process and the handle.
std::string uniqueTag(uint32_t handle) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%llx-%d-%u", static_cast<unsigned long long>(std::time(nullptr)),
                static_cast<int>(::getpid()), handle);
  return buf;
}

// The same for a kept snapshot, whose name tells when it was taken: the
// UTC time as YYYYMMDDTHHMMSS.mmmZ, the process and the handle (handles
// start again with a new load of the plug-in; the milliseconds keep the
// names apart then).
std::string keptTag(uint32_t handle) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm utc {};
  ::gmtime_r(&now.tv_sec, &utc);
  char when[32];
  std::strftime(when, sizeof when, "%Y%m%dT%H%M%S", &utc);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s.%03ldZ-%d-%u", when, static_cast<long>(now.tv_nsec / 1000000),
                static_cast<int>(::getpid()), handle);
  return buf;
}

int16_t runUserCommand(const std::string& text, int16_t failCode, const char* what,
                       std::string* error) {
  std::vector<std::string> words = splitCommand(text);
  if (words.empty()) return PI_OK;
  if (words[0].empty() || words[0][0] != '/') {
    *error = std::string("the ") + what + " command must name its program by its full path: " + words[0];
    return failCode;
  }
  ToolRun run = runTool(words, kCommandTimeoutMs);
  if (!run.ok()) {
    *error = std::string("the ") + what + " command " + words[0] + " failed: " + run.reason();
    return failCode;
  }
  return PI_OK;
}

// Runs the pre- (pre true) or post-snapshot command of the handle; the
// failure text is kept for the error query.
int16_t runCommandOf(uint32_t handle, bool pre) {
  std::shared_ptr<Snap> s;
  {
    std::lock_guard<std::mutex> g(gMu);
    s = find(handle);
  }
  if (s == nullptr) return PI_NOT_FOUND;
  std::string error;
  int16_t rc = pre ? runUserCommand(s->preCommand, PI_PRE_COMMAND_FAILED, "pre-snapshot", &error)
                   : runUserCommand(s->postCommand, PI_POST_COMMAND_FAILED, "post-snapshot", &error);
  std::lock_guard<std::mutex> g(gMu);
  if (rc != PI_OK) s->error = error;
  return rc;
}

// Removes the snapshot of s (lock not held); 0 or the backend's code.
int16_t removeSnapshot(const std::shared_ptr<Snap>& s, std::string* error) {
  return s->backend != nullptr ? s->backend->remove(error) : static_cast<int16_t>(PI_OK);
}

// The end of a handle: its snapshot removed, or let go when it is kept.
int16_t endOfHandle(const std::shared_ptr<Snap>& s, std::string* error) {
  if (s->backend != nullptr && s->keep) {
    s->backend->release();
    return PI_OK;
  }
  return removeSnapshot(s, error);
}

// The volumes of a revert (revert true) or delete handle from its list;
// null with *code and *error set when a node names no volume or no
// snapshot, or a volume no backend takes.
std::shared_ptr<Snap> volumeSnapshotHandle(qlnSnapVolumeList_t* volumes, bool revert, int16_t* code,
                                           std::string* error) {
  auto s = std::make_shared<Snap>();
  std::vector<VolumeSnapshot>& list = revert ? s->reverts : s->deletes;
  for (qlnSnapVolumeList_t* n = volumes; n != nullptr; n = n->next) {
    VolumeSnapshot r;
    r.volume = trimSlashes(copyText(n->srcVolName));
    r.snapshot = copyText(n->tgtVolName);
    if (r.snapshot.empty()) {
      *code = PI_BAD_ARGUMENT;
      *error = revert ? "no snapshot is named to revert " + r.volume + " to"
                      : "no kept snapshot of " + r.volume + " is named to delete";
      return nullptr;
    }
    r.backend = backendFor(r.volume, code, error);
    if (r.backend == nullptr) return nullptr;
    list.push_back(std::move(r));
  }
  if (list.empty()) {
    *code = PI_BAD_ARGUMENT;
    *error = revert ? "no volume is named to revert" : "no kept snapshot is named to delete";
    return nullptr;
  }
  s->volume = volumes->srcVolName != nullptr ? std::u16string(volumes->srcVolName) : u"";
  return s;
}

// Deletes the kept snapshots of a delete handle: all are looked at first,
// and one that is no kept snapshot of its volume refuses the list.
int16_t deleteKeptSnapshots(const std::shared_ptr<Snap>& s, std::string* error) {
  for (VolumeSnapshot& d : s->deletes) {
    bool gone = false;
    const int16_t rc = d.backend->checkKept(d.snapshot, &gone, error);
    if (rc != PI_OK) {
      *error = "nothing is deleted: " + *error;
      return rc;
    }
  }
  for (VolumeSnapshot& d : s->deletes) {
    const int16_t rc = d.backend->deleteKept(d.snapshot, error);
    if (rc != PI_OK) return rc;
  }
  return PI_OK;
}

// Reverts the volumes of a revert handle in order; the first failure ends.
int16_t revertVolumes(uint32_t handle, const std::shared_ptr<Snap>& s, std::string* error) {
  for (size_t i = 0; i < s->reverts.size(); ++i) {
    VolumeSnapshot& r = s->reverts[i];
    int16_t rc = r.backend->revert(r.snapshot, uniqueTag(handle) + "-" + std::to_string(i), error);
    if (rc != PI_OK) {
      *error = "the revert of " + r.volume + " to " + r.snapshot + " failed: " + *error;
      return rc;
    }
  }
  return PI_OK;
}

// Runs an entry's body; nothing thrown crosses into the client.
template <typename F>
auto guarded(F body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return PI_NO_MEMORY;
  }
}

void setStartName(char16_t* field, const std::string& text) {
  piSetWideField(field, kSnapStartNameChars, toUtf16(text));
}

}  // namespace

std::unique_ptr<SnapshotBackend> backendFor(const std::string& volume, int16_t* code,
                                            std::string* error) {
  if (volume.empty() || volume[0] != '/') {
    *code = PI_BAD_VOLUME_NAME;
    *error = "the volume name must be a full path: " + volume;
    return nullptr;
  }
  std::unique_ptr<SnapshotBackend> b = btrfsBackendFor(volume, code, error);
  if (b != nullptr || *code != PI_OK) return b;
  b = lvmThinBackendFor(volume, code, error);
  if (b != nullptr || *code != PI_OK) return b;
  *code = PI_VOLUME_UNSUPPORTED;
  *error = volume + " is neither a btrfs subvolume nor an LVM thin volume";
  return nullptr;
}

}  // namespace linuxsnap

using namespace linuxsnap;

// The library exports its entries and nothing else.
#define PI_EXPORT __attribute__((visibility("default")))

extern "C" {

PI_EXPORT int piQueryApp(piHostRecord* host, piAppRecord* app) {
  if (host == nullptr || app == nullptr) return -1;
  piSetWideField(PI_FIELD(app, name), PI_CHARS(piAppRecord, name), u"pi_linuxsnap");
  piSetWideField(PI_FIELD(app, libraryFile), PI_CHARS(piAppRecord, libraryFile), u"pi_linuxsnap.so");
  piSetWideField(PI_FIELD(app, text), PI_CHARS(piAppRecord, text),
                 u"read-only btrfs subvolume and LVM thin snapshots");
  app->version = 5;
  app->release = 3;
  app->level = 0;
  app->type = 9;
  if (app->provider != nullptr) {
    // A volume-manager provider (LINUX LVM) that takes local volume
    // snapshots one volume at a time (no set support, bit 13 clear),
    // reverts volumes to them and keeps them for local backups.
    snapCriteria_t c{};
    c.version = 1;
    c.stackPosition = 2;
    c.providerCode = 2;
    c.functionMap = 0x8 | kSnapFunctionRevert | kSnapFunctionKeep;
    c.fsMap = 0;
    std::memcpy(app->provider, &c, sizeof c);
  }
  return 0;
}

PI_EXPORT int16_t piSnapshotInit(void* init, void*) {
  return guarded([&]() -> int16_t {
    if (init == nullptr) return PI_BAD_ARGUMENT;
    uint16_t version = 0;
    std::memcpy(&version, init, sizeof version);
    return version == 1 ? PI_OK : PI_BAD_ARGUMENT;
  });
}

// Removes every snapshot still held and forgets every handle.
PI_EXPORT int piTerminate(int, void*) {
  return guarded([&]() -> int {
    std::map<uint32_t, std::shared_ptr<Snap>> snaps;
    {
      std::lock_guard<std::mutex> g(gMu);
      snaps.swap(gSnaps);
      gSets.clear();
      for (auto& [h, s] : snaps) s->closed = true;
      gCv.notify_all();
    }
    // Every snapshot is tried; a failed removal is the answer. Kept
    // snapshots stay.
    int rc = 0;
    for (auto& [h, s] : snaps) {
      std::string ignored;
      if (endOfHandle(s, &ignored) != PI_OK) rc = PI_SNAPSHOT_FAILED;
    }
    return rc;
  });
}

PI_EXPORT int16_t qlnInitializeSnapshot(qlnSnapVolumeList_t* volumes, snapOptions_t* options, uint32_t pass,
                              uint32_t* handleOut, uint32_t) {
  return guarded([&]() -> int16_t {
    if (volumes == nullptr || handleOut == nullptr) return PI_BAD_ARGUMENT;
    std::u16string volume = volumes->srcVolName != nullptr ? std::u16string(volumes->srcVolName) : u"";
    {
      std::lock_guard<std::mutex> g(gMu);
      std::shared_ptr<Snap> known = find(*handleOut);
      if (pass == 2 && known != nullptr && known->volume == volume && !known->closed) return PI_OK;
    }
    int16_t code = PI_OK;
    std::string error;
    snapOptions_t o{};
    if (options != nullptr) std::memcpy(&o, options, sizeof o);
    if (options != nullptr && (o.snapshotType == kSnapTypeRevert || o.snapshotType == kSnapTypeDelete)) {
      std::shared_ptr<Snap> s = volumeSnapshotHandle(volumes, o.snapshotType == kSnapTypeRevert, &code, &error);
      std::lock_guard<std::mutex> g(gMu);
      if (s == nullptr) {
        gLastError = error;
        return code;
      }
      uint32_t handle = gNextHandle++;
      gSnaps[handle] = s;
      *handleOut = handle;
      return PI_OK;
    }
    std::unique_ptr<SnapshotBackend> backend = backendFor(trimSlashes(toUtf8(volume.c_str())), &code, &error);
    std::lock_guard<std::mutex> g(gMu);
    if (backend == nullptr) {
      gLastError = error;
      return code;
    }
    auto s = std::make_shared<Snap>();
    s->volume = volume;
    s->backend = std::move(backend);
    if (options != nullptr) {
      s->preCommand = copyText(o.preSnapshotCmd);
      s->postCommand = copyText(o.postSnapshotCmd);
      s->location = copyText(o.cacheLocation);
      s->keep = (o.snapshotType & kSnapTypeKeep) != 0;
    }
    uint32_t handle = gNextHandle++;
    gSnaps[handle] = s;
    *handleOut = handle;
    return PI_OK;
  });
}

PI_EXPORT int16_t qlnInitializeSnapshotSet(snapSetRecord_t*, snapOptions_t*, uint32_t phase, uint32_t* setHandle) {
  return guarded([&]() -> int16_t {
    if (setHandle == nullptr) return PI_BAD_ARGUMENT;
    std::lock_guard<std::mutex> g(gMu);
    if (phase == 0) {
      *setHandle = gNextSet++;
      gSets.insert(*setHandle);
      return PI_OK;
    }
    return gSets.count(*setHandle) != 0 ? PI_OK : PI_NOT_FOUND;
  });
}

PI_EXPORT int16_t qlnPreStartSnapshot(uint32_t handle, snapStartInfo_t*) {
  return guarded([&] { return runCommandOf(handle, true); });
}

PI_EXPORT int16_t qlnStartSnapshot(uint32_t handle, snapStartInfo_t* info) {
  return guarded([&]() -> int16_t {
    std::shared_ptr<Snap> s;
    {
      std::lock_guard<std::mutex> g(gMu);
      if (gSets.count(handle) != 0) return PI_OK;  // the members are taken one by one
      s = find(handle);
      if (s == nullptr) return PI_NOT_FOUND;
      if (info == nullptr) return PI_BAD_ARGUMENT;
      if (s->taken || s->closed || s->reverting) return PI_ALREADY_ACTIVE;
      s->reverting = s->backend == nullptr;  // a revert or a delete is run once
    }
    std::string readPath, name, error;
    if (s->backend == nullptr) {
      int16_t rc = s->deletes.empty() ? revertVolumes(handle, s, &error) : deleteKeptSnapshots(s, &error);
      std::lock_guard<std::mutex> g(gMu);
      if (rc != PI_OK) s->error = error;
      return rc;
    }
    int16_t rc = s->backend->take(s->location, s->keep ? keptTag(handle) : uniqueTag(handle), s->keep, &readPath,
                                  &name, &error);
    std::lock_guard<std::mutex> g(gMu);
    if (rc != PI_OK) {
      s->error = error;
      return rc;
    }
    s->taken = true;
    setStartName(static_cast<char16_t*>(PI_FIELD(info, name1)), readPath);
    setStartName(static_cast<char16_t*>(PI_FIELD(info, name2)), name);
    piSetWideField(PI_FIELD(info, providerId), kSnapStartNameChars, s->backend->providerId());
    return PI_OK;
  });
}

PI_EXPORT int16_t qlnPostStartSnapshot(uint32_t handle, snapStartInfo_t*) {
  return guarded([&] { return runCommandOf(handle, false); });
}

PI_EXPORT int16_t qlnEndSnapshot(uint32_t handle, uint32_t) {
  return guarded([&]() -> int16_t {
    std::lock_guard<std::mutex> g(gMu);
    if (gSets.count(handle) != 0) return PI_OK;
    std::shared_ptr<Snap> s = find(handle);
    if (s == nullptr) return PI_NOT_FOUND;
    s->wake = true;
    gCv.notify_all();
    return PI_OK;
  });
}

PI_EXPORT int16_t qlnCancelSnapshot(uint32_t handle, uint32_t) {
  return guarded([&]() -> int16_t {
    std::shared_ptr<Snap> s;
    {
      std::lock_guard<std::mutex> g(gMu);
      s = find(handle);
      if (s == nullptr) return PI_NOT_FOUND;
      s->closed = true;
      // A cancelled snapshot is kept no more: when it cannot be removed
      // now, its terminate and piTerminate try again.
      s->keep = false;
      gCv.notify_all();
    }
    std::string error;
    int16_t rc = removeSnapshot(s, &error);
    std::lock_guard<std::mutex> g(gMu);
    if (rc != PI_OK) s->error = error;
    else s->taken = false;
    return rc;
  });
}

PI_EXPORT int16_t qlnTerminateSnapshot(uint32_t handle) {
  return guarded([&]() -> int16_t {
    std::shared_ptr<Snap> s;
    {
      std::lock_guard<std::mutex> g(gMu);
      if (gSets.erase(handle) != 0) return PI_OK;
      s = find(handle);
      if (s == nullptr) return PI_NOT_FOUND;
      s->closed = true;
      gCv.notify_all();
    }
    std::string error;
    int16_t rc = endOfHandle(s, &error);
    std::lock_guard<std::mutex> g(gMu);
    if (rc != PI_OK) {
      s->error = error;  // kept: piTerminate tries again
      return rc;
    }
    // Done with for good: the record goes. A monitoring thread that asks
    // once more is told that the snapshot is over; the error text stays
    // for a caller that asks for it after the terminate.
    s->taken = false;
    if (!s->error.empty()) gLastError = s->error;
    gSnaps.erase(handle);
    return PI_OK;
  });
}

PI_EXPORT int16_t qlnSnapshotStatusCallback(uint32_t handle, snapStatusInfo_t* status) {
  return guarded([&]() -> int16_t {
    if (status == nullptr) return PI_BAD_ARGUMENT;
    std::unique_lock<std::mutex> g(gMu);
    auto answer = [status](uint32_t type, uint32_t result) {
      status->statusType = type;
      status->piResult = result;
      return PI_OK;
    };
    std::shared_ptr<Snap> s = find(handle);
    if (s == nullptr) {
      // A handle this load gave and has forgotten was terminated.
      if (handle >= kFirstHandle && handle < gNextHandle) return answer(1, 0);
      return PI_NOT_FOUND;
    }
    for (;;) {
      if (s->closed) return answer(1, 0);
      if (s->wake) {
        s->wake = false;
        return answer(0, 0);
      }
      if (s->taken) {
        g.unlock();
        bool there = s->backend->present();
        g.lock();
        if (!there && s->taken && !s->closed) {
          s->error = "the snapshot of " + toUtf8(s->volume.c_str()) + " is gone";
          return answer(2, PI_SNAPSHOT_FAILED);
        }
      }
      gCv.wait_for(g, kStatusPoll);
    }
  });
}

PI_EXPORT int16_t qlnSnapshotGetErrorInfo(uint32_t handle, snapErrorInfo_t* info) {
  return guarded([&]() -> int16_t {
    if (info == nullptr) return PI_BAD_ARGUMENT;
    std::lock_guard<std::mutex> g(gMu);
    std::shared_ptr<Snap> s = find(handle);
    const std::string& text = s != nullptr && !s->error.empty() ? s->error : gLastError;
    piSetWideField(PI_FIELD(info, text), kSnapErrorTextChars, toUtf16(text));
    return PI_OK;
  });
}

// The provider actions are those of NAS filers; there are none here.
PI_EXPORT int16_t qlnSnapshotAction(uint32_t handle, snapActionReq_t*, snapActionResult_t*) {
  return guarded([&]() -> int16_t {
    std::lock_guard<std::mutex> g(gMu);
    std::shared_ptr<Snap> s = find(handle);
    std::string text = "provider actions are not offered for local volumes";
    if (s != nullptr) s->error = text;
    else gLastError = text;
    return PI_VOLUME_UNSUPPORTED;
  });
}

PI_EXPORT int16_t qlnOBFGetInfo() { return PI_VOLUME_UNSUPPORTED; }

}  // extern "C"
