// A stand-in plug-in library. Built several times with different settings
// (PI_TEST_TYPE, PI_TEST_VERSION, PI_TEST_RELEASE, PI_TEST_NAME,
// PI_TEST_PROVIDER, PI_TEST_NO_QUERY) so the registry tests see plug-ins of
// several kinds. Its initialisation calls the client back through the facade
// it was given, slot after slot, and records what it saw; the test reads the
// record through the export "piTestReport".
#include <cstdarg>
#include <cstring>
#include <string>

#include "common/util/client_util.h"
#include "platform/pi_format.h"

namespace {

std::string gReport;
int gTerminated = 0;
int gInitCalls = 0;

void add(const std::string& item) {
  if (!gReport.empty()) gReport += ";";
  gReport += item;
}

// Calls slot 67 (message text into a buffer) with no inserts.
size_t messageText(SharedUtil* util, char* buffer, size_t size, unsigned msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  size_t n = util->msgText(buffer, size, msgNum, ap);
  va_end(ap);
  return n;
}

int16_t initialise(void* initArg, void* secondArg) {
  ++gInitCalls;
  gReport.clear();
  if (initArg == nullptr) {
    add("no-init-block");
    return PI_TEST_INIT_RC;
  }
  piInitBlock block;
  std::memcpy(&block, initArg, sizeof(block));
  add("version=" + std::to_string(block.version));
  add(std::string("second=") + (secondArg ? "set" : "null"));
  SharedUtil* util = block.util;
  if (util == nullptr) {
    add("no-facade");
    return PI_TEST_INIT_RC;
  }
  char narrow[64] = {};
  util->strCpy(narrow, "snap");                       // slot 1
  util->strCat(narrow, u"shot");                      // slot 10
  add(std::string("copy=") + narrow);
  char16_t wide[64] = {};
  util->strCpy(wide, "vol");                          // slot 3
  add("cmp=" + std::to_string(util->strCmp(wide, u"vol")));  // slot 20
  add("len=" + std::to_string(util->strLen(narrow)));        // slot 34
  add("icmp=" + std::to_string(util->striCmp("ABC", "abc") == 0));  // slot 21
  char upper[16] = "disk";
  util->strUpr(upper);                                // slot 38
  add(std::string("upr=") + upper);
  add("ul=" + std::to_string(util->strToUL("0x1f", nullptr, 0)));   // slot 46
  void* p = util->memAlloc(32);                       // slot 56
  add(std::string("alloc=") + (p ? "ok" : "null"));
  util->memFree(p);                                   // slot 57
  util->memFree(nullptr);
  add("settings=" + std::to_string(util->loadSettings()));  // slot 59
  char text[256] = {};
  messageText(util, text, sizeof(text), 1);           // slot 67
  add(std::string("msg=") + (text[0] ? "text" : "none"));
  return PI_TEST_INIT_RC;
}

}  // namespace

extern "C" {

#ifndef PI_TEST_NO_QUERY
int piQueryApp(piHostRecord* host, piAppRecord* app) {
  if (host == nullptr || app == nullptr) return -1;
  piSetWideField(PI_FIELD(app, name), PI_CHARS(piAppRecord, name), PI_TEST_NAME);
  piSetWideField(PI_FIELD(app, libraryFile), PI_CHARS(piAppRecord, libraryFile), u"libtest.so");
  piSetWideField(PI_FIELD(app, text), PI_CHARS(piAppRecord, text), u"stand-in plug-in");
  app->version = PI_TEST_VERSION;
  app->release = PI_TEST_RELEASE;
  app->level = 7;
  app->capabilities = PI_TEST_CAPS;
  app->type = PI_TEST_TYPE;
  app->modLevel = 9;
  piSetWideField(PI_FIELD(app, build), PI_CHARS(piAppRecord, build), u"build-42");
#ifdef PI_TEST_PROVIDER
  if (app->provider != nullptr) {
    piProviderBlock b{};
    b.kind = 1;
    b.stackPosition = 2;
    b.providerCode = PI_TEST_PROVIDER;
    b.snapFuncMap = 0x15;
    std::memcpy(app->provider, &b, sizeof(b));
  }
#endif
  return host->version == 1 ? 0 : -1;
}
#endif

int16_t piSnapshotInit(void* a, void* b) { return initialise(a, b); }
int16_t piImgInit(void* a, void* b) { return initialise(a, b); }
int16_t piHdwInit(void* a, void* b) { return initialise(a, b); }
int piTerminate(int, void*) { return ++gTerminated, 0; }
int qlnStartSnapshot() { return 0; }

const char* piTestReport() { return gReport.c_str(); }
int piTestTerminated() { return gTerminated; }
int piTestInitCalls() { return gInitCalls; }
}
