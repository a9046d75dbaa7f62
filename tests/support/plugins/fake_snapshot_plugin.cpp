// A scripted snapshot plug-in (type 9) for the driver's tests.
//
// Each entry answers from its script, one code a call, then 0 when the
// script is used up: fakeSnapScript("qlnStartSnapshot", "29,29,0"). Every
// call is logged ("init(<volume>,<pass>,<set>)", "initSet(<phase>)",
// "pre(<h>)", "start(<h>)", "post(<h>,<phase>)", "end(<h>,<failed>)",
// "cancel(<h>,<type>)", "term(<h>)", "action(<h>,<type>)", "error(<h>)";
// read with fakeSnapCalls). Volume handles are 101, 102, ... in the order
// of their first initialisation; the set handle is 900. A test may answer
// the actions itself (fakeSnapActionHook), playing a NAS filer.
//
// The status entry blocks until the test pushes a report for the handle
// (fakeSnapPushStatus) or the snapshot is ended or terminated, which
// answers status type 1 (final). fakeSnapHoldStatus(1) keeps blocked calls
// blocked through end and terminate (a plug-in that does not return).
// The criteria published name provider code 2 at stack position 2 and
// the function map 0x202B unless $QEL_FAKESNAP_PROVIDER, $QEL_FAKESNAP_STACK
// and $QEL_FAKESNAP_FUNCTIONS (a number in C notation) give others when the
// plug-in is queried.
// An optional delay (fakeSnapDelayMs) is slept in every entry on the real
// clock: the plug-in is outside the client.
//
// With a snapshot root (fakeSnapSetSnapshotRoot), a start copies the tree
// of the volume (its name is a Linux directory) to <root>/<handle> and
// answers that directory as the one to read the snapshot through: the
// snapshot then keeps the files as they were at the start. The pre- and
// post-snapshot commands each initialisation was given are kept per
// volume (fakeSnapCommands).
//
// A handle of snapshot type kSnapTypeDelete gets a number of its own; its
// start (answering from the start's script) logs, once it succeeds,
// "delete(<volume>,<snapshot>)" for each node of its list.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pi_format.h"
#include "platform/pi_snapshot_format.h"
#include "snapshot/snap_vol_list.h"

namespace {

struct Report {
  int16_t callRc;
  uint32_t type;
  uint32_t piResult;
};

std::mutex gMu;
std::condition_variable gCv;
std::map<std::string, std::deque<int16_t>> gScripts;
std::string gCalls;
std::map<std::u16string, uint32_t> gHandles;
std::map<uint32_t, std::u16string> gVolumes;
std::map<uint32_t, std::deque<Report>> gReports;
std::map<uint32_t, bool> gClosed;
std::map<uint32_t, int> gWaiting;
uint32_t gNextHandle = 101;
// The test's answer to every action when set (fakeSnapActionHook).
using ActionHook = int16_t (*)(uint32_t handle, uint32_t type, void* input, void* output);
ActionHook gActionHook = nullptr;
bool gHold = false;
int gDelayMs = 0;
std::string gSnapshotRoot;
void (*gAfterStart)(void*) = nullptr;
void* gAfterStartArg = nullptr;
const void* gConnection = nullptr;
std::string gConnectionCopy;
std::map<std::u16string, std::string> gCommands;
std::map<uint32_t, std::vector<std::string>> gDeletes;  // a delete handle's log lines

void log(const std::string& call) {
  if (!gCalls.empty()) gCalls += ";";
  gCalls += call;
}

// Next scripted answer of the entry (lock held).
int16_t answer(const std::string& entry) {
  auto it = gScripts.find(entry);
  if (it == gScripts.end() || it->second.empty()) return 0;
  int16_t rc = it->second.front();
  it->second.pop_front();
  return rc;
}

void scriptedDelay() {
  if (gDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gDelayMs));
}

// How many bytes of a provider connection record the initialisation keeps
// a copy of (fakeSnapSetConnectionBytes; 0 keeps none).
size_t gConnectionBytes = 0;

std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

std::u16string wide(const char16_t* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

void setName(char16_t* field, const std::u16string& text) {
  piSetWideField(field, kSnapStartNameChars, text);
}

}  // namespace

extern "C" {

int piQueryApp(piHostRecord* host, piAppRecord* app) {
  if (host == nullptr || app == nullptr) return -1;
  piSetWideField(PI_FIELD(app, name), PI_CHARS(piAppRecord, name), u"pi_fakesnap");
  piSetWideField(PI_FIELD(app, libraryFile), PI_CHARS(piAppRecord, libraryFile), u"pi_fakesnap.so");
  piSetWideField(PI_FIELD(app, text), PI_CHARS(piAppRecord, text), u"scripted snapshot plug-in");
  app->version = 5;
  app->release = 3;
  app->level = 1;
  app->type = 9;
  if (app->provider != nullptr) {
    snapCriteria_t c{};
    c.version = 1;
    // A test may have it publish another provider ($QEL_FAKESNAP_PROVIDER)
    // at another stack position ($QEL_FAKESNAP_STACK).
    const char* stack = std::getenv("QEL_FAKESNAP_STACK");
    c.stackPosition = stack != nullptr ? static_cast<uint32_t>(std::atoi(stack)) : 2;
    const char* provider = std::getenv("QEL_FAKESNAP_PROVIDER");
    c.providerCode = provider != nullptr ? static_cast<uint32_t>(std::atoi(provider)) : 2;
    // Sets (0x2000), and snapshots kept for local backups (0x20).
    const char* functions = std::getenv("QEL_FAKESNAP_FUNCTIONS");
    c.functionMap = functions != nullptr ? static_cast<uint32_t>(std::strtoul(functions, nullptr, 0)) : 0x202B;
    c.fsMap = 0x5;
    std::memcpy(app->provider, &c, sizeof(c));
  }
  return 0;
}

int16_t piSnapshotInit(void* init, void* output) {
  if (init == nullptr) return 2;
  {
    snapInitRecord_t r;
    std::memcpy(&r, init, sizeof r);
    std::lock_guard<std::mutex> g(gMu);
    if (const int16_t rc = answer("piSnapshotInit"); rc != 0) return rc;
    gConnection = r.connection;
    gConnectionCopy.clear();
    if (r.connection != nullptr)
      gConnectionCopy.assign(static_cast<const char*>(r.connection), gConnectionBytes);
  }
  if (output != nullptr) {
    snapInitOutput_t out{};
    std::memcpy(&out, output, sizeof(out));
    out.data[0] = 0x5A;
    std::memcpy(output, &out, sizeof(out));
  }
  return 0;
}

int piTerminate(int, void*) { return 0; }

int16_t qlnInitializeSnapshot(qlnSnapVolumeList_t* volumes, snapOptions_t* options, uint32_t pass,
                              uint32_t* handleOut, uint32_t setHandle) {
  scriptedDelay();
  std::lock_guard<std::mutex> g(gMu);
  std::u16string volume = volumes != nullptr ? wide(volumes->srcVolName) : u"";
  log("init(" + narrow(volume) + "," + std::to_string(pass) + "," + std::to_string(setHandle) + ")");
  int16_t rc = answer("qlnInitializeSnapshot");
  if (rc != 0) return rc;
  snapOptions_t type{};
  if (options != nullptr) std::memcpy(&type, options, sizeof type);
  if (options != nullptr && type.snapshotType == kSnapTypeDelete) {
    const uint32_t handle = gNextHandle++;
    std::vector<std::string>& lines = gDeletes[handle];
    for (qlnSnapVolumeList_t* n = volumes; n != nullptr; n = n->next)
      lines.push_back("delete(" + narrow(wide(n->srcVolName)) + "," + narrow(wide(n->tgtVolName)) + ")");
    gClosed[handle] = false;
    gReports[handle].clear();
    if (handleOut != nullptr) *handleOut = handle;
    return 0;
  }
  auto it = gHandles.find(volume);
  uint32_t handle = it != gHandles.end() ? it->second : gNextHandle++;
  gHandles[volume] = handle;
  gVolumes[handle] = volume;
  if (options != nullptr) {
    snapOptions_t o;
    std::memcpy(&o, options, sizeof o);
    gCommands[volume] = "pre=" + narrow(wide(o.preSnapshotCmd)) + ";post=" + narrow(wide(o.postSnapshotCmd));
  }
  gClosed[handle] = false;
  gReports[handle].clear();
  if (handleOut != nullptr) *handleOut = handle;
  return 0;
}

int16_t qlnInitializeSnapshotSet(snapSetRecord_t*, snapOptions_t*, uint32_t phase, uint32_t* setHandle) {
  scriptedDelay();
  std::lock_guard<std::mutex> g(gMu);
  log("initSet(" + std::to_string(phase) + ")");
  int16_t rc = answer("qlnInitializeSnapshotSet");
  if (rc == 0 && setHandle != nullptr) *setHandle = 900;
  return rc;
}

int16_t qlnTerminateSnapshot(uint32_t handle) {
  scriptedDelay();
  std::lock_guard<std::mutex> g(gMu);
  log("term(" + std::to_string(handle) + ")");
  gClosed[handle] = true;
  gCv.notify_all();
  return answer("qlnTerminateSnapshot");
}

int16_t qlnStartSnapshot(uint32_t handle, snapStartInfo_t* info) {
  scriptedDelay();
  std::lock_guard<std::mutex> g(gMu);
  log("start(" + std::to_string(handle) + ")");
  int16_t rc = answer("qlnStartSnapshot");
  if (auto d = gDeletes.find(handle); d != gDeletes.end()) {
    if (rc == 0)
      for (const std::string& line : d->second) log(line);
    return rc;
  }
  if (rc == 0 && info != nullptr && handle != 900 && !gSnapshotRoot.empty()) {
    const std::string to = gSnapshotRoot + "/" + std::to_string(handle);
    std::error_code ec;
    std::filesystem::remove_all(to, ec);
    std::filesystem::copy(narrow(gVolumes[handle]), to,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
    if (ec) return 6;
    std::u16string name;
    for (char ch : to) name.push_back(static_cast<char16_t>(static_cast<unsigned char>(ch)));
    setName(info->name1, name);
    setName(info->name2, u"second");
    setName(info->providerId, u"fake-provider");
    if (gAfterStart != nullptr) gAfterStart(gAfterStartArg);
  } else if (rc == 0 && info != nullptr && handle != 900) {
    setName(info->name1, u"/snapshots/" + gVolumes[handle]);
    setName(info->name2, u"second");
    setName(info->providerId, u"fake-provider");
  }
  return rc;
}

int16_t qlnEndSnapshot(uint32_t handle, uint32_t failed) {
  scriptedDelay();
  std::lock_guard<std::mutex> g(gMu);
  log("end(" + std::to_string(handle) + "," + std::to_string(failed) + ")");
  return answer("qlnEndSnapshot");
}

int16_t qlnOBFGetInfo() { return 0; }

int16_t qlnSnapshotStatusCallback(uint32_t handle, snapStatusInfo_t* status) {
  std::unique_lock<std::mutex> g(gMu);
  ++gWaiting[handle];
  gCv.notify_all();
  gCv.wait(g, [&] { return !gReports[handle].empty() || (gClosed[handle] && !gHold); });
  --gWaiting[handle];
  if (!gReports[handle].empty()) {
    Report r = gReports[handle].front();
    gReports[handle].pop_front();
    status->statusType = r.type;
    status->piResult = r.piResult;
    return r.callRc;
  }
  status->statusType = 1;
  status->piResult = 0;
  return 0;
}

int16_t qlnPostStartSnapshot(uint32_t handle, snapStartInfo_t* info) {
  scriptedDelay();
  std::lock_guard<std::mutex> g(gMu);
  log("post(" + std::to_string(handle) + "," + std::to_string(info != nullptr ? info->phase : 9) + ")");
  return answer("qlnPostStartSnapshot");
}

int16_t qlnPreStartSnapshot(uint32_t handle, snapStartInfo_t*) {
  scriptedDelay();
  std::lock_guard<std::mutex> g(gMu);
  log("pre(" + std::to_string(handle) + ")");
  return answer("qlnPreStartSnapshot");
}

int16_t qlnSnapshotGetErrorInfo(uint32_t handle, snapErrorInfo_t* info) {
  std::lock_guard<std::mutex> g(gMu);
  log("error(" + std::to_string(handle) + ")");
  if (info != nullptr)
    piSetWideField(info->text, kSnapErrorTextChars, u"fake plug-in failure " + std::u16string(1, u'0' + handle % 10));
  return 0;
}

int16_t qlnCancelSnapshot(uint32_t handle, uint32_t type) {
  std::lock_guard<std::mutex> g(gMu);
  log("cancel(" + std::to_string(handle) + "," + std::to_string(type) + ")");
  return answer("qlnCancelSnapshot");
}

int16_t qlnSnapshotAction(uint32_t handle, snapActionReq_t* request, snapActionResult_t* result) {
  std::unique_lock<std::mutex> g(gMu);
  log("action(" + std::to_string(handle) + "," + std::to_string(request->actionType) + ")");
  if (gActionHook != nullptr) {
    // The test plays the filer, outside the plug-in's lock.
    const ActionHook hook = gActionHook;
    g.unlock();
    return hook(handle, request->actionType, request->input, result != nullptr ? result->output : nullptr);
  }
  int16_t rc = answer("qlnSnapshotAction");
  if ((rc == 0 || rc == 36) && result != nullptr && result->output != nullptr &&
      request->actionType != 4) {
    unsigned char* out = static_cast<unsigned char*>(result->output);
    size_t n = request->actionType == 3 ? 22 : 32;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(0xA0 + i);
  }
  return rc;
}

// The test's side.
void fakeSnapReset() {
  std::lock_guard<std::mutex> g(gMu);
  gScripts.clear();
  gCalls.clear();
  gHandles.clear();
  gVolumes.clear();
  gReports.clear();
  gClosed.clear();
  gNextHandle = 101;
  gHold = false;
  gDelayMs = 0;
  gSnapshotRoot.clear();
  gCommands.clear();
  gDeletes.clear();
  gAfterStart = nullptr;
  gAfterStartArg = nullptr;
  gConnection = nullptr;
  gConnectionCopy.clear();
  gConnectionBytes = 0;
  gActionHook = nullptr;
  gCv.notify_all();
}

// Called inside each start that copies a snapshot, right after the copy
// (the live volume may then change); null for none.
void fakeSnapAfterStart(void (*fn)(void*), void* arg) {
  std::lock_guard<std::mutex> g(gMu);
  gAfterStart = fn;
  gAfterStartArg = arg;
}

void fakeSnapSetConnectionBytes(size_t n) {
  std::lock_guard<std::mutex> g(gMu);
  gConnectionBytes = n;
}

// The connection record the last initialisation was given (its address,
// and a copy of its first bytes as fakeSnapSetConnectionBytes asked).
const void* fakeSnapConnection(const char** copy, size_t* size) {
  std::lock_guard<std::mutex> g(gMu);
  if (copy != nullptr) *copy = gConnectionCopy.data();
  if (size != nullptr) *size = gConnectionCopy.size();
  return gConnection;
}

void fakeSnapSetSnapshotRoot(const char* dir) {
  std::lock_guard<std::mutex> g(gMu);
  gSnapshotRoot = dir != nullptr ? dir : "";
}

// "pre=<command>;post=<command>" as the last initialisation of the volume
// got them; "" for a volume never initialised.
const char* fakeSnapCommands(const char16_t* volume) {
  static std::string copy;
  std::lock_guard<std::mutex> g(gMu);
  auto it = gCommands.find(wide(volume));
  copy = it != gCommands.end() ? it->second : "";
  return copy.c_str();
}

void fakeSnapScript(const char* entry, const char* answers) {
  std::lock_guard<std::mutex> g(gMu);
  std::deque<int16_t>& q = gScripts[entry];
  q.clear();
  std::string s = answers;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t comma = s.find(',', pos);
    if (comma == std::string::npos) comma = s.size();
    q.push_back(static_cast<int16_t>(std::stoi(s.substr(pos, comma - pos))));
    pos = comma + 1;
  }
}

const char* fakeSnapCalls() {
  static std::string copy;
  std::lock_guard<std::mutex> g(gMu);
  copy = gCalls;
  return copy.c_str();
}

void fakeSnapClearCalls() {
  std::lock_guard<std::mutex> g(gMu);
  gCalls.clear();
}

void fakeSnapPushStatus(uint32_t handle, int callRc, uint32_t type, uint32_t piResult) {
  std::lock_guard<std::mutex> g(gMu);
  gReports[handle].push_back(Report{static_cast<int16_t>(callRc), type, piResult});
  gCv.notify_all();
}

// Waits (real time, at most timeoutMs) until a status call for the handle
// blocks; 1 when one does.
int fakeSnapAwaitWaiting(uint32_t handle, int timeoutMs) {
  std::unique_lock<std::mutex> g(gMu);
  return gCv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return gWaiting[handle] > 0; })
             ? 1
             : 0;
}

void fakeSnapHoldStatus(int hold) {
  std::lock_guard<std::mutex> g(gMu);
  gHold = hold != 0;
  gCv.notify_all();
}

// Every action is answered by the hook from now (null: by the script).
void fakeSnapActionHook(ActionHook hook) {
  std::lock_guard<std::mutex> g(gMu);
  gActionHook = hook;
}

void fakeSnapDelayMs(int ms) {
  std::lock_guard<std::mutex> g(gMu);
  gDelayMs = ms;
}
}
