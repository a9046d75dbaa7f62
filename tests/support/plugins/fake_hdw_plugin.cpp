// A hardware snapshot plug-in (type 13) whose LUNs are image files and
// whose copies are file copies, for the tests of the hardware snapshot
// object. A volume list node names a pair: srcVolName the source LUN's
// image file, tgtVolName the target's (Linux paths).
//
// Actions: 2 copies every pair of the list at 48 (the target becomes
// byte-identical); 1 lists, as a null-terminated array of node pointers,
// the pairs whose target differs from the source (every pair when the
// status mode at 52 is 12); 4 answers 1 when the node's target equals its
// source, else 0; 8 answers 1 when both files of the pair node exist with
// the same size, and gives the node the sizes of both (source in
// srcValue1 and srcValue2, target in volSizeLow and volSizeHigh, low half
// first); 10 gives every node of the list the sizes of the files it names
// in the same fields; 5, 7, 9, 12, 13 and 16 answer
// fixed values (5: 3 and 4; 7: 1, 2, 3; 9: 90, 91; 12: 55; 13: 66; 16 kind
// 4: the parameter plus 1). Status counts the 512-byte blocks in which the
// volume's image differs from the target of its last copy.
//
// Echo mode (fakeHdwEcho(1)): perform action does nothing but keep a copy
// of its request block (fakeHdwLastRequest) and answer the reply bytes
// planted with fakeHdwPlant at native reply positions; for the tests of the
// whole action map.
//
// fakeHdwNext(own, reply) makes the next call answer its own code and
// reply code as given (once). Open refuses (reply 6101) any password but
// "s3cret"; fakeHdwOpenSeen() tells what the last open received, never the
// password itself.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/pi_format.h"
#include "platform/pi_hdw_format.h"
#include "snapshot/snap_vol_list.h"

namespace {

int gNextOwn = 0;
int gNextReply = 0;
bool gNextSet = false;
std::string gOpenSeen;
std::map<std::string, std::string> gLastCopy;  // source -> target
std::vector<qlnSnapVolumeList_t*> gList;
bool gEcho = false;
std::vector<unsigned char> gLastRequest;
std::vector<std::pair<size_t, std::vector<unsigned char>>> gPlants;

std::string narrow(const char16_t* s) {
  std::string out;
  for (; s != nullptr && *s; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// The sizes of the files a node names, into its size fields.
void fillSizes(qlnSnapVolumeList_t* n) {
  if (n->srcVolName != nullptr) {
    uint64_t size = readAll(narrow(n->srcVolName)).size();
    n->srcValue1 = static_cast<uint32_t>(size);
    n->srcValue2 = static_cast<uint32_t>(size >> 32);
  }
  if (n->tgtVolName != nullptr) {
    uint64_t size = readAll(narrow(n->tgtVolName)).size();
    n->volSizeLow = static_cast<uint32_t>(size);
    n->volSizeHigh = static_cast<uint32_t>(size >> 32);
  }
}

void reply(void* r, size_t rcPos, size_t msgPos, int32_t rc, const std::u16string& message) {
  hdwPut<int32_t>(r, rcPos, rc);
  piSetWideField(static_cast<unsigned char*>(r) + msgPos, kHdwMessageChars, message);
}

// The scripted answer, when one is set: true and the codes filled.
bool scripted(int16_t* own, int32_t* rc) {
  if (!gNextSet) return false;
  gNextSet = false;
  *own = static_cast<int16_t>(gNextOwn);
  *rc = gNextReply;
  return true;
}

size_t rq(uint16_t pos32) { return hdwPos(pos32, kHdwActionRequestPointers); }
size_t rp(uint16_t pos32) { return hdwPos(pos32, kHdwActionReplyPointers); }

}  // namespace

extern "C" {

int piQueryApp(piHostRecord* host, piAppRecord* app) {
  if (host == nullptr || app == nullptr) return -1;
  piSetWideField(PI_FIELD(app, name), PI_CHARS(piAppRecord, name), u"pi_fakehdw");
  piSetWideField(PI_FIELD(app, libraryFile), PI_CHARS(piAppRecord, libraryFile), u"pi_fakehdw.so");
  piSetWideField(PI_FIELD(app, text), PI_CHARS(piAppRecord, text), u"image-file copy services");
  app->version = 2;
  app->release = 1;
  app->level = 4;
  app->type = 13;
  return 0;
}

int16_t piHdwInit(void* request, void* replyBlock) {
  if (request == nullptr || replyBlock == nullptr) return 2;
  if (hdwGet<uint16_t>(request, 0) != 1 || hdwGet<uint16_t>(request, 2) != 6) return 3;
  int32_t option = hdwGet<int32_t>(request, hdwPos(8456, kHdwInitRequestPointers));
  hdwPut<int32_t>(replyBlock, 2, 700 + option);
  return 0;
}

int piTerminate(int, void*) { return 0; }

int16_t piHdwOpen(void* request, void* r) {
  auto at = [](uint16_t pos32) { return hdwPos(pos32, kHdwOpenRequestPointers); };
  const unsigned char* q = static_cast<const unsigned char*>(request);
  std::u16string user = piWideField(q + at(HDW_OPEN_USER), kHdwUserChars);
  std::u16string password = piWideField(q + at(HDW_OPEN_PASSWORD), kHdwUserChars);
  std::u16string primary = piWideField(q + at(HDW_OPEN_PRIMARY), kHdwServerChars);
  uint16_t storage = hdwGet<uint16_t>(q, at(HDW_OPEN_STORAGE));
  int32_t timeout = hdwGet<int32_t>(q, at(HDW_OPEN_TIMEOUT));
  gOpenSeen = "handle=" + std::to_string(hdwGet<int32_t>(q, at(HDW_OPEN_HANDLE))) +
              ";storage=" + std::to_string(storage) + ";user=" + narrow(user.c_str()) +
              ";primary=" + narrow(primary.c_str()) + ";timeout=" + std::to_string(timeout) +
              ";util=" + (hdwGet<void*>(q, at(HDW_OPEN_UTIL)) != nullptr ? "set" : "null");
  hdwPut<uint16_t>(r, 2, 4);
  hdwPut<uint16_t>(r, 4, 2);
  if (password != u"s3cret") {
    reply(r, 6, 10, 6101, u"copy services refused the user");
    return 0;
  }
  reply(r, 6, 10, 0, u"opened " + primary);
  return 0;
}

int16_t piHdwClose(void*, void* r) {
  reply(r, 2, 6, 0, u"closed");
  return 0;
}

int16_t piHdwStatus(void* request, void* r) {
  auto* volume = hdwGet<const char16_t*>(request, 6);
  std::string source = narrow(volume);
  auto it = gLastCopy.find(source);
  if (it == gLastCopy.end()) {
    reply(r, 2, 6, 6120, u"no copy of the volume");
    return 0;
  }
  std::string a = readAll(source), b = readAll(it->second);
  uint64_t blocks = 0;
  size_t n = a.size() > b.size() ? a.size() : b.size();
  for (size_t off = 0; off < n; off += 512) {
    std::string x = off < a.size() ? a.substr(off, 512) : "";
    std::string y = off < b.size() ? b.substr(off, 512) : "";
    if (x != y) ++blocks;
  }
  hdwPut<uint32_t>(r, 8198, static_cast<uint32_t>(blocks));
  hdwPut<uint32_t>(r, 8202, static_cast<uint32_t>(blocks >> 32));
  reply(r, 2, 6, 0, u"status");
  return 0;
}

int16_t piHdwPerformAction(void* request, void* r) {
  if (gEcho) {
    const auto* q = static_cast<const unsigned char*>(request);
    gLastRequest.assign(q, q + kHdwActionRequestSize);
    for (const auto& [pos, bytes] : gPlants)
      std::memcpy(static_cast<unsigned char*>(r) + pos, bytes.data(), bytes.size());
    reply(r, 6, 10, 0, u"echo");
    return 0;
  }
  int32_t type = hdwGet<int32_t>(request, 10);
  int16_t own = 0;
  int32_t rc = 0;
  bool script = scripted(&own, &rc);
  auto* list = hdwGet<qlnSnapVolumeList_t*>(request, rq(18));
  auto* pair = hdwGet<qlnSnapVolumeList_t*>(request, rq(32));
  switch (type) {
    case 2:
      for (qlnSnapVolumeList_t* n = list; n != nullptr; n = n->next) {
        std::string src = narrow(n->srcVolName), tgt = narrow(n->tgtVolName);
        std::string data = readAll(src);
        std::ofstream out(tgt, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        gLastCopy[src] = tgt;
      }
      break;
    case 1: {
      const bool all = hdwGet<uint16_t>(request, rq(22)) == 12;
      gList.clear();
      for (qlnSnapVolumeList_t* n = list; n != nullptr; n = n->next)
        if (all || readAll(narrow(n->srcVolName)) != readAll(narrow(n->tgtVolName))) gList.push_back(n);
      gList.push_back(nullptr);
      hdwPut<void*>(r, rp(8202), gList.data());
      break;
    }
    case 4:
      hdwPut<int32_t>(r, rp(8206),
                      list != nullptr && readAll(narrow(list->srcVolName)) == readAll(narrow(list->tgtVolName)));
      break;
    case 5:
      hdwPut<uint16_t>(r, rp(8210), 3);
      hdwPut<uint16_t>(r, rp(8212), 4);
      break;
    case 7:
      hdwPut<int32_t>(r, rp(8214), 1);
      hdwPut<int32_t>(r, rp(8218), 2);
      hdwPut<int32_t>(r, rp(8222), 3);
      break;
    case 8: {
      bool usable = pair != nullptr && exists(narrow(pair->srcVolName)) &&
                    exists(narrow(pair->tgtVolName)) &&
                    readAll(narrow(pair->srcVolName)).size() == readAll(narrow(pair->tgtVolName)).size();
      hdwPut<int32_t>(r, rp(8214), usable ? 1 : 0);
      if (pair != nullptr) fillSizes(pair);
      break;
    }
    case 10:
      for (qlnSnapVolumeList_t* n = list; n != nullptr; n = n->next) fillSizes(n);
      break;
    case 9:
      hdwPut<int32_t>(r, rp(8226), 90 + hdwGet<int32_t>(request, rq(36)));
      hdwPut<int32_t>(r, rp(8230), 91);
      break;
    case 12: hdwPut<int32_t>(r, rp(8234), 55); break;
    case 13: hdwPut<int32_t>(r, rp(8238), 66); break;
    case 16:
      if (static_cast<const unsigned char*>(request)[rq(52)] == 4)
        hdwPut<int32_t>(r, rp(8323), hdwGet<int32_t>(request, rq(125)) + 1);
      break;
    default: break;
  }
  reply(r, 6, 10, script ? rc : 0, u"action " + std::u16string(1, static_cast<char16_t>(u'0' + type % 10)));
  return own;
}

void fakeHdwNext(int own, int replyRc) {
  gNextOwn = own;
  gNextReply = replyRc;
  gNextSet = true;
}

const char* fakeHdwOpenSeen() { return gOpenSeen.c_str(); }

void fakeHdwEcho(int on) {
  gEcho = on != 0;
  gPlants.clear();
  gLastRequest.clear();
}

void fakeHdwPlant(size_t pos, const void* bytes, size_t n) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  gPlants.emplace_back(pos, std::vector<unsigned char>(b, b + n));
}

// Copies the last request kept in echo mode; its size (0 when none).
size_t fakeHdwLastRequest(void* out, size_t room) {
  size_t n = gLastRequest.size() < room ? gLastRequest.size() : room;
  std::memcpy(out, gLastRequest.data(), n);
  return gLastRequest.size();
}

void fakeHdwReset() {
  gEcho = false;
  gPlants.clear();
  gLastRequest.clear();
  gNextSet = false;
  gOpenSeen.clear();
  gLastCopy.clear();
  gList.clear();
}
}
