// A scripted image plug-in (type 5) for the image layer's tests.
//
// Each entry answers from its script, one code a call, then 0 (the query
// entries: their usual answers) when the script is used up:
// fakeImgScript("piImgSend", "41,143,0"). Calls are logged ("init",
// "open(<node>)", "close(<h>)", "beginQuery(<state>)", "resp", "endQuery",
// "send(<volume>,<readSize>)", "get(<destination>,<writeSize>)"; read with
// fakeImgCalls). Handles are 501, 502, ...
//
// fakeImgSetCallbacks("8,9,5,0", 0) makes send and get call the client's
// callback once per listed kind, in the style given (1 new, 0 legacy), with
// 4096 bytes for the byte counts and 8192 as the total; fakeImgAborts()
// counts the replies that asked to abort. fakeImgAddImage adds a query
// response (its object id and size). fakeImgLastOpen gives what the last
// open block held: "node|owner|password|user|userPassword|objType|options".
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pi_format.h"
#include "platform/pi_image_format.h"

namespace {

// Guards the state below. The send and get entries hold it while they run the client's callback,
// and a std::mutex cannot be locked twice by one thread, so a callback must not call back into an
// entry that takes it.
std::mutex gMu;
// The key must be the exact name an entry passes to answer(); a script under another name is
// stored but not used.
std::map<std::string, std::deque<int16_t>> gScripts;
std::string gCalls, gLastOpen, gLastSend;
std::vector<uint32_t> gKinds;
uint32_t gStyle = 0;
int gAborts = 0;
// Rises only on an open that succeeds. fakeImgReset leaves it alone, so handle numbers run on from
// one test to the next.
uint32_t gNextHandle = 501;
std::vector<piImgQueryResp> gImages;
size_t gNextResp = 0;
std::string gInit;

// The caller holds gMu. Calls are joined by semicolons, as in "init;open(A);close(501)".
void log(const std::string& call) {
  if (!gCalls.empty()) gCalls += ";";
  gCalls += call;
}

// The caller holds gMu. A missing script and a used-up one both give the fallback, which lets an
// entry whose usual answer is not 0 pass its own.
int16_t answer(const std::string& entry, int16_t otherwise = 0) {
  auto it = gScripts.find(entry);
  if (it == gScripts.end() || it->second.empty()) return otherwise;
  int16_t rc = it->second.front();
  it->second.pop_front();
  return rc;
}

// Works on single UTF-16 units, so a character stored as a surrogate pair becomes two question
// marks.
std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

const char16_t kText1[] = u"first text";

// Runs with gMu held, on the thread that called send or get. A reply asking to abort is only
// counted: the remaining kinds are still delivered and the entry's return code does not change.
void callBack(piImgCallbackFn cb, void* obj) {
  if (cb == nullptr) return;
  for (uint32_t kind : gKinds) {
    piImgCallbackMsg m{};
    m.version = 1;
    m.kind = kind;
    m.newStyle = gStyle;
    m.bytesLo = 4096;
    m.totalLo = 8192;
    m.countLo = 7;
    m.text1 = kText1;
    // This is the first image added, wherever the query stands. It points into gImages itself.
    m.queryResp = gImages.empty() ? nullptr : &gImages[0];
    m.imageObject = obj;
    piImgCallbackReply r{};
    // Both fields start with values the callback has to overwrite. One that leaves the reply
    // untouched shows up twice: word 9 logs "badReplyWord" and abort 7 counts as an abort.
    r.word = 9;
    r.abort = 7;
    cb(&m, &r);
    if (r.word != 1) log("badReplyWord");
    if (r.abort != 0) ++gAborts;
  }
}

}  // namespace

#define PI_EXPORT __attribute__((visibility("default")))

extern "C" {

PI_EXPORT int piQueryApp(piHostRecord* host, piAppRecord* app) {
  if (host == nullptr || app == nullptr) return -1;
  piSetWideField(PI_FIELD(app, name), PI_CHARS(piAppRecord, name), u"pi_fakeimg");
  piSetWideField(PI_FIELD(app, libraryFile), PI_CHARS(piAppRecord, libraryFile), u"pi_fakeimg.so");
  app->version = 5;
  app->release = 3;
  app->type = 5;
  return 0;
}

PI_EXPORT int16_t piImgInit(void* init, void* api) {
  std::lock_guard<std::mutex> g(gMu);
  const auto* b = static_cast<const piImgInitBlock*>(init);
  std::ostringstream s;
  if (b != nullptr)
    s << b->words[0] << "," << b->words[1] << "," << b->words[2] << "," << b->words[3] << ","
      << (api != nullptr ? "api" : "noapi");
  gInit = s.str();
  log("init");
  return answer("piImgInit");
}

PI_EXPORT int piTerminate(int, void*) { return 0; }

PI_EXPORT int16_t piImgOpen(piImgOpenBlock* b, piImgOpenReply* reply) {
  std::lock_guard<std::mutex> g(gMu);
  auto f = [&](const void* field, size_t chars) { return narrow(piWideField(field, chars)); };
  // Stored before the script is asked, so a refused open can be examined too.
  gLastOpen = f(PI_CFIELD(b, node), kPiImgNameChars) + "|" + f(PI_CFIELD(b, owner), kPiImgNameChars) + "|" +
              f(PI_CFIELD(b, password), kPiImgNameChars) + "|" + f(PI_CFIELD(b, signOnUser), kPiImgNameChars) +
              "|" + f(PI_CFIELD(b, signOnPassword), kPiImgNameChars) + "|" +
              f(PI_CFIELD(b, objType), kPiImgObjTypeChars) + "|" + f(PI_CFIELD(b, options), kPiImgOptionChars);
  log("open(" + f(PI_CFIELD(b, node), kPiImgNameChars) + ")");
  const int16_t rc = answer("piImgOpen");
  // A refused open uses up no number and leaves the reply as it was. With the script "41,0" on a
  // newly loaded plug-in, the first open returns 41 and the second gets handle 501.
  if (rc == 0) reply->handle = gNextHandle++;
  return rc;
}

PI_EXPORT int16_t piImgClose(piImgHandleReq* r) {
  std::lock_guard<std::mutex> g(gMu);
  log("close(" + std::to_string(r->handle) + ")");
  return answer("piImgClose");
}

PI_EXPORT int16_t piImgBeginQuery(piImgQueryBlock* q, piImgHandleReq*) {
  std::lock_guard<std::mutex> g(gMu);
  log("beginQuery(" + std::to_string(q->objState) + ")");
  // Rewinds to the first image even when the scripted answer below is a failure.
  gNextResp = 0;
  return answer("piImgBeginQuery");
}

PI_EXPORT int16_t piImgGetQueryResp(piImgHandleReq*, piImgQueryResp* resp) {
  std::lock_guard<std::mutex> g(gMu);
  log("resp");
  // The caller must set the version before each call. A wrong one is logged but takes no code from
  // the script.
  if (resp->version != 2) return 109;
  // Any scripted code but PI_IMG_MORE returns at once, leaving the response unfilled and the
  // position unmoved. Two images and no script give PI_IMG_MORE twice, then PI_IMG_END.
  const int16_t scripted = answer("piImgGetQueryResp", PI_IMG_MORE);
  if (scripted != PI_IMG_MORE) return scripted;
  if (gNextResp >= gImages.size()) return PI_IMG_END;
  *resp = gImages[gNextResp++];
  return PI_IMG_MORE;
}

PI_EXPORT int16_t piImgEndQuery(piImgHandleReq*) {
  std::lock_guard<std::mutex> g(gMu);
  log("endQuery");
  return answer("piImgEndQuery");
}

PI_EXPORT int16_t piImgSend(piImgSendBlock* b, uint8_t*, piImgCallbackFn cb) {
  std::lock_guard<std::mutex> g(gMu);
  log("send(" + narrow(piWideField(PI_CFIELD(b, volume), kPiImgVolumeChars)) + "," +
      std::to_string(b->readSize) + ")");
  gLastSend = "gap=" + std::to_string(b->gapSize) + " provider=" + std::to_string(b->provider) +
              " static=" + std::to_string(b->staticImage) + " cache=" + std::to_string(b->snapshotCacheSize) +
              " pre=" + narrow(piWideField(PI_CFIELD(b, preSnapshotCmd), kPiImgVolumeChars)) + "/" +
              std::to_string(b->preSnapshotBlocked);
  // The callbacks come before the script's answer, so a send scripted to fail has still delivered
  // them.
  callBack(cb, b->imageObject);
  return answer("piImgSend");
}

PI_EXPORT int16_t piImgGet(piImgRestoreBlock* b, uint8_t*, piImgCallbackFn cb) {
  std::lock_guard<std::mutex> g(gMu);
  log("get(" + narrow(piWideField(PI_CFIELD(b, destination), kPiImgVolumeChars)) + "," +
      std::to_string(b->writeSize) + ")");
  callBack(cb, b->imageObject);
  return answer("piImgGet");
}

PI_EXPORT int16_t piImgQueryDisk(void*, void*) { return 0; }

// ---- Script ----

PI_EXPORT void fakeImgReset() {
  std::lock_guard<std::mutex> g(gMu);
  gScripts.clear();
  gCalls.clear();
  gLastOpen.clear();
  gLastSend.clear();
  gKinds.clear();
  gStyle = 0;
  gAborts = 0;
  gImages.clear();
  gNextResp = 0;
}

PI_EXPORT void fakeImgScript(const char* entry, const char* answers) {
  std::lock_guard<std::mutex> g(gMu);
  std::deque<int16_t>& d = gScripts[entry];
  // A new script replaces what was left of the old one. Empty items are skipped, so "41,,0" queues
  // 41 and 0; other items must start with a number, or std::stoi throws.
  d.clear();
  std::stringstream s(answers);
  for (std::string item; std::getline(s, item, ',');)
    if (!item.empty()) d.push_back(static_cast<int16_t>(std::stoi(item)));
}

// The settings of the last send block: "gap=N provider=P static=S cache=C
// pre=TEXT/BLOCKED".
PI_EXPORT const char* fakeImgLastSend() {
  std::lock_guard<std::mutex> g(gMu);
  // Static so that the returned pointer outlives the lock; the next call of this function
  // overwrites the text.
  static std::string copy;
  copy = gLastSend;
  return copy.c_str();
}

PI_EXPORT const char* fakeImgCalls() {
  std::lock_guard<std::mutex> g(gMu);
  static std::string copy;
  copy = gCalls;
  // Reading empties the log, so each call returns only what was logged since the previous one.
  gCalls.clear();
  return copy.c_str();
}

PI_EXPORT const char* fakeImgLastOpen() {
  std::lock_guard<std::mutex> g(gMu);
  static std::string copy;
  copy = gLastOpen;
  return copy.c_str();
}

PI_EXPORT const char* fakeImgInitSeen() {
  std::lock_guard<std::mutex> g(gMu);
  static std::string copy;
  copy = gInit;
  return copy.c_str();
}

PI_EXPORT void fakeImgSetCallbacks(const char* kinds, uint32_t style) {
  std::lock_guard<std::mutex> g(gMu);
  // An empty list turns the callbacks off. The abort count is kept; only fakeImgReset clears it.
  gKinds.clear();
  std::stringstream s(kinds);
  for (std::string item; std::getline(s, item, ',');)
    if (!item.empty()) gKinds.push_back(static_cast<uint32_t>(std::stoul(item)));
  gStyle = style;
}

PI_EXPORT int fakeImgAborts() {
  std::lock_guard<std::mutex> g(gMu);
  return gAborts;
}

PI_EXPORT void fakeImgAddImage(uint64_t objId, uint64_t size, const char16_t* fsName) {
  std::lock_guard<std::mutex> g(gMu);
  piImgQueryResp r{};
  // piImgGetQueryResp copies this record whole over the caller's, so it must carry the version
  // that entry demands, or a caller reusing its buffer would get 109 next time.
  r.version = 2;
  piImgIdent ident{};
  ident.objId = objId;
  std::memcpy(r.ident, &ident, sizeof ident);
  r.imageSize = size;
  r.usedSize = size;
  piSetWideField(PI_FIELD(&r, fsName), kPiImgVolumeChars, fsName);
  gImages.push_back(r);
}

}  // extern "C"
