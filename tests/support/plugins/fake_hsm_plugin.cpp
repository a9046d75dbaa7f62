// A fake HSM client plug-in (type 14). It holds the contents of the stubs a
// test hands it in memory, says a stub is readable while it holds its
// contents, and writes them into the target file on retrieval, never
// touching the stub. Built in variants (PI_FAKE_HSM_NAME, PI_FAKE_HSM_CAPS,
// PI_FAKE_HSM_OUT_VERSION for an uplevel answer, PI_FAKE_HSM_INIT_RC).
//
// Tests steer it through its exports:
//   fakeHsmReset()                      forget everything, counts to zero
//   fakeHsmHold(stub, bytes, size)      the client holds the stub's contents
//   fakeHsmMapTarget(prefix, dir)       Windows names starting with prefix
//                                       are files under the Linux dir
//   fakeHsmReadableVersion(v)           structure version of the readable answer
//   fakeHsmCalls(name)                  calls so far: "init", "readable",
//                                       "retrieve", "cleanup", "terminate"
//   fakeHsmLastName(name)               UTF-8 of the last stub name of a call
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "platform/pi_format.h"
#include "platform/pi_varnik_format.h"

namespace {

std::map<std::u16string, std::string> gHeld;
std::map<std::string, int> gCalls;
std::map<std::string, std::string> gLastName;
std::u16string gPrefix;
std::string gTargetDir;
uint32_t gReadableVersion = 1;

std::string utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string text(const char16_t* p) { return p == nullptr ? std::u16string() : p; }

void setMessage(void* field, const char16_t* message) {
  piSetWideField(field, kPiHsmMessageChars, message);
}

}  // namespace

extern "C" {

int piQueryApp(piHostRecord* host, piAppRecord* app) {
  if (host == nullptr || app == nullptr) return -1;
  piSetWideField(PI_FIELD(app, name), PI_CHARS(piAppRecord, name), PI_FAKE_HSM_NAME);
  piSetWideField(PI_FIELD(app, libraryFile), PI_CHARS(piAppRecord, libraryFile), u"fakehsm.so");
  piSetWideField(PI_FIELD(app, text), PI_CHARS(piAppRecord, text), u"fake HSM client plug-in");
  app->version = 5;
  app->release = 3;
  app->level = 0;
  app->capabilities = PI_FAKE_HSM_CAPS;
  app->type = 14;
  return 0;
}

int16_t piHsmBaInit(void* inArg, void* outArg) {
  ++gCalls["init"];
  piHsmInitIn in;
  std::memcpy(&in, inArg, sizeof(in));
  auto* out = static_cast<piHsmInitOut*>(outArg);
  out->stVersion = PI_FAKE_HSM_OUT_VERSION;
  if (in.stVersion != 1 || in.version != 6 || in.release != 1 || in.level != 5) {
    out->rc = 4010;
    return 4010;
  }
  out->hsmVersion = 7;
  out->hsmRelease = 1;
  out->hsmLevel = 2;
  out->rc = PI_FAKE_HSM_INIT_RC;
  piSetWideField(PI_FIELD(out, logFileName), kPiHsmNameChars, u"fakehsm.log");
  piSetWideField(PI_FIELD(out, logPath), kPiHsmPathChars, u"C:\\fakehsm");
  return PI_FAKE_HSM_INIT_RC;
}

int piTerminate(int, void*) { return ++gCalls["terminate"], 0; }
int16_t piRegister(void*, void*) { return 0; }

int16_t piIsStubReadable(void* inArg, void* outArg) {
  ++gCalls["readable"];
  piHsmStubIn in;
  std::memcpy(&in, inArg, sizeof(in));
  auto* out = static_cast<piHsmReadableOut*>(outArg);
  out->stVersion = gReadableVersion;
  std::u16string stub = text(in.stubName);
  gLastName["readable"] = utf8(stub);
  out->readable = gHeld.count(stub) != 0 ? 1 : 0;
  return 0;
}

int16_t piCleanUpThread(void*, void* outArg) {
  ++gCalls["cleanup"];
  static_cast<piHsmStatusOut*>(outArg)->stVersion = 1;
  return 0;
}

int16_t piRetrieveFile(void* inArg, void* outArg) {
  ++gCalls["retrieve"];
  piHsmRetrieveIn in;
  std::memcpy(&in, inArg, sizeof(in));
  auto* out = static_cast<piHsmStatusOut*>(outArg);
  if (in.stVersion != 1 || out->stVersion != 1) return 4010;
  std::u16string stub = text(in.stubName);
  std::u16string target = text(in.targetName);
  gLastName["retrieve"] = utf8(stub);
  auto held = gHeld.find(stub);
  if (held == gHeld.end()) {
    out->rc = 2;
    out->apiRc = 2;
    setMessage(PI_FIELD(out, message), u"the stub's contents are not held");
    return 2;
  }
  if (gPrefix.empty() || target.compare(0, gPrefix.size(), gPrefix) != 0) {
    out->rc = 3;
    return 3;
  }
  std::string path = gTargetDir + utf8(target.substr(gPrefix.size()));
  for (char& c : path)
    if (c == '\\') c = '/';
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(held->second.data(), static_cast<std::streamsize>(held->second.size()));
  if (!file) {
    out->rc = 5;
    return 5;
  }
  return 0;
}

void fakeHsmReset() {
  gHeld.clear();
  gCalls.clear();
  gLastName.clear();
  gPrefix.clear();
  gTargetDir.clear();
  gReadableVersion = 1;
}
void fakeHsmHold(const char16_t* stub, const char* bytes, size_t size) {
  gHeld[text(stub)] = std::string(bytes, size);
}
void fakeHsmMapTarget(const char16_t* prefix, const char* dir) {
  gPrefix = text(prefix);
  gTargetDir = dir;
}
void fakeHsmReadableVersion(uint32_t version) { gReadableVersion = version; }
int fakeHsmCalls(const char* name) { return gCalls[name]; }
const char* fakeHsmLastName(const char* name) { return gLastName[name].c_str(); }
}
