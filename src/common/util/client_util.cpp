/*
 * Implements the facade that client code and plug-ins call for basic services, mostly by
 * forwarding each virtual slot to a global function of the library below. Construction copies the
 * current trace and test flags into a packed block and allocates a zeroed work area, which later
 * holds the texts of client initialisation. Plug-in slots go through the plug-in registry, and
 * hardware slots go through a process-wide table of function pointers that another layer must
 * register first; until then they answer RC_NOT_BUILT. The current facade is published through one
 * atomic pointer.
 */
#include "common/util/client_util.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/nls/logs.h"
#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "platform/os_util.h"
#include "platform/pi_registry.h"
#include "platform/ps_thread.h"

namespace {

// Given as the source name with every tracked allocation and release below, so memory obtained
// through the facade is recorded under this file and not under the caller's.
constexpr const char* kSrc = "ClientUtil.cpp";

std::atomic<ClientUtil*> gClientUtil{nullptr};
// Shared by all facades in the process. It starts with every member null, and the hardware slots
// test their member before each call. It has no lock, so register services before other threads
// use those slots.
cuHdwServices gHdw{};

// Counts the units before the terminator, not characters: a surrogate pair counts as 2. Null
// counts as 0.
size_t wideLen(const qsChar* s) {
  size_t n = 0;
  if (s) while (s[n]) ++n;
  return n;
}

// Converts to UTF-8; null becomes an empty string, so callers can use c_str() without a test of
// their own.
std::string narrowOf(const qsChar* s) {
  return s ? host::toUtf8(std::u16string_view(s, wideLen(s))) : std::string();
}

// Creates an object from the entry in only, or, when that is null, from the first registered entry
// of the type. It returns null and leaves rc alone when the registry is absent, its magic differs
// or no entry fits, so a caller that needs to tell these cases from others should set rc
// beforehand.
PiObj* createFirst(ClientUtil* self, uint8_t type, int* rc, const PiEntry* only) {
  PiRegistry* reg = PiGetRegistry();
  if (reg == nullptr || reg->magic != PI_REGISTRY_MAGIC) return nullptr;
  const PiEntry* e = only;
  if (e == nullptr) {
    for (e = reg->entries; e != nullptr; e = e->next)
      if (e->info != nullptr && e->info->type == type) break;
  }
  if (e == nullptr) return nullptr;
  // Snapshot plug-ins receive this facade through the block, which is how they can call back into
  // it; other types get a null argument. The block lives on this stack frame, so its address is
  // valid only until the function returns.
  piInitBlock block{1, self};
  void* initArg = type == PI_TYPE_SNAPSHOT ? static_cast<void*>(&block) : nullptr;
  return new_PiObj(reg, e->handle, initArg, nullptr, rc);
}

}  // namespace

SharedUtil::~SharedUtil() = default;

ClientUtil::ClientUtil() {
  // Clears the plain data of s_ alone; the table pointer lies outside it. The work area pointer is
  // therefore null until the allocation below, and setText and text test it for null.
  std::memset(&s_, 0, sizeof(s_));
  // A virtual call made during construction runs this class's version, even when the object being
  // built belongs to a derived class.
  loadSettings();
  s_.workArea = static_cast<uint8_t*>(::memCalloc(1, kCuWorkAreaSize, kSrc, __LINE__));
}

ClientUtil::~ClientUtil() {
  if (s_.workArea != nullptr) ::memFree(s_.workArea, kSrc, __LINE__);
  s_.workArea = nullptr;
}

// The Str* functions are overloaded on char and qsChar, so the argument types of each slot select
// the matching conversion or copy.
char* ClientUtil::strCpy(char* dst, const char* src) { return StrCpy(dst, src); }
char* ClientUtil::strCpy(char* dst, const qsChar* src) { return StrCpy(dst, src); }
qsChar* ClientUtil::strCpy(qsChar* dst, const char* src) { return StrCpy(dst, src); }
qsChar* ClientUtil::strCpy(qsChar* dst, const qsChar* src) { return StrCpy(dst, src); }
// Standard strncpy rules apply to this pair of types: a shorter source is padded with zeros up to
// n, and a source of n or more bytes leaves dst without a terminator.
char* ClientUtil::strnCpy(char* dst, const char* src, size_t n) { return std::strncpy(dst, src, n); }
char* ClientUtil::strnCpy(char* dst, const qsChar* src, size_t n) { return StrnCpy(dst, src, n); }
qsChar* ClientUtil::strnCpy(qsChar* dst, const char* src, size_t n) { return StrnCpy(dst, src, n); }
qsChar* ClientUtil::strnCpy(qsChar* dst, const qsChar* src, size_t n) { return StrnCpy(dst, src, n); }
char* ClientUtil::strCat(char* dst, const char* src) { return StrCat(dst, src); }
char* ClientUtil::strCat(char* dst, const qsChar* src) { return StrCat(dst, src); }
qsChar* ClientUtil::strCat(qsChar* dst, const char* src) { return StrCat(dst, src); }
qsChar* ClientUtil::strCat(qsChar* dst, const qsChar* src) { return StrCat(dst, src); }
char* ClientUtil::strChr(const char* s, int ch) { return StrChr(s, ch); }
qsChar* ClientUtil::strChr(const qsChar* s, qsChar ch) { return StrChr(s, ch); }
char* ClientUtil::strRChr(const char* s, int ch) { return StrRChr(s, ch); }
qsChar* ClientUtil::strRChr(const qsChar* s, qsChar ch) { return StrRChr(s, ch); }
int ClientUtil::strCmp(const char* a, const char* b) { return StrCmp(a, b); }
int ClientUtil::strCmp(const char* a, const qsChar* b) { return StrCmp(a, b); }
int ClientUtil::strCmp(const qsChar* a, const char* b) { return StrCmp(a, b); }
int ClientUtil::strCmp(const qsChar* a, const qsChar* b) { return StrCmp(a, b); }
int ClientUtil::striCmp(const char* a, const char* b) { return StriCmp(a, b); }
int ClientUtil::striCmp(const char* a, const qsChar* b) { return StriCmp(a, b); }
int ClientUtil::striCmp(const qsChar* a, const char* b) { return StriCmp(a, b); }
int ClientUtil::striCmp(const qsChar* a, const qsChar* b) { return StriCmp(a, b); }
int ClientUtil::strnCmp(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }
int ClientUtil::strnCmp(const qsChar* a, const char* b, size_t n) { return StrnCmp(a, b, n); }
int ClientUtil::strnCmp(const qsChar* a, const qsChar* b, size_t n) { return StrnCmp(a, b, n); }
char* ClientUtil::strStr(const char* s, const char* pattern) { return StrStr(s, pattern); }
qsChar* ClientUtil::strStr(const qsChar* s, const qsChar* pattern) { return StrStr(s, pattern); }
qsChar* ClientUtil::strDupTo(const qsChar* old, const qsChar* s) { return StrDupTo(old, s); }
qsChar* ClientUtil::strDupTo(const qsChar* old, const char* s) { return StrDupTo(old, s); }
char* ClientUtil::strDupTo(const char* old, const qsChar* s) { return StrDupTo(old, s); }
char* ClientUtil::strDupTo(const char* old, const char* s) { return StrDupTo(old, s); }
size_t ClientUtil::strLen(const char* s) { return StrLen(s); }
size_t ClientUtil::strLen(const qsChar* s) { return StrLen(s); }
size_t ClientUtil::strLenUnchecked(const char* s) { return StrLenUnchecked(s); }
size_t ClientUtil::strByteLen(const qsChar* s) { return StrByteLen(s); }
char* ClientUtil::strUpr(char* s) { return StrUpr(s); }
qsChar* ClientUtil::strUpr(qsChar* s) { return StrUpr(s); }

// Upper-cases by way of UTF-16, so n counts UTF-16 units and not bytes: a letter that takes two
// bytes in UTF-8 uses up one of n. An n beyond the text is cut to its length. The result goes back
// in place, and null is returned as it came.
char* ClientUtil::strnUpr(char* s, size_t n) {
  if (s == nullptr) return s;
  size_t len = std::strlen(s);
  std::u16string wide = host::toUtf16(std::string_view(s, len));
  StrnUpr(wide.data(), n < wide.size() ? n : wide.size());
  std::string back = host::toUtf8(wide);
  // Upper-casing may change the multibyte length; never write past the text.
  size_t keep = back.size() <= len ? back.size() : len;
  // If the text had 5 bytes and the result has 6, 5 are copied and the terminator lands on the old
  // one; if the result has 4, the text becomes shorter.
  std::memcpy(s, back.data(), keep);
  s[keep] = '\0';
  return s;
}

qsChar* ClientUtil::strnUpr(qsChar* s, size_t n) { return StrnUpr(s, n); }
char* ClientUtil::strLwr(char* s) { return StrLwr(s); }
qsChar* ClientUtil::strLwr(qsChar* s) { return StrLwr(s); }
int ClientUtil::toInt(const char* s) { return s ? std::atoi(s) : 0; }
// Goes through UTF-8 because atoi reads char text. Null gives 0, the same answer as text without
// leading digits.
int ClientUtil::toInt(const qsChar* s) { return s ? std::atoi(narrowOf(s).c_str()) : 0; }
uint32_t ClientUtil::strToUL(const char* s, char** end, int radix) { return StrToUL(s, end, radix); }
uint32_t ClientUtil::strToUL(const qsChar* s, qsChar** end, int radix) { return StrToUL(s, end, radix); }
int64_t ClientUtil::strToI64(const char* s, char** end, int radix) { return StrToI64(s, end, radix); }
int64_t ClientUtil::strToI64(const qsChar* s, qsChar** end, int radix) { return StrToI64(s, end, radix); }
uint64_t ClientUtil::strToUI64(const char* s, char** end, int radix) { return StrToUI64(s, end, radix); }
uint64_t ClientUtil::strToUI64(const qsChar* s, qsChar** end, int radix) { return StrToUI64(s, end, radix); }
double ClientUtil::toDouble(const char* s) { return s ? std::atof(s) : 0.0; }
double ClientUtil::toDouble(const qsChar* s) { return s ? std::atof(narrowOf(s).c_str()) : 0.0; }
char* ClientUtil::strTok(char* s, const char* delims) { return StrTok(s, delims); }
qsChar* ClientUtil::strTok(qsChar* s, const qsChar* delims) { return StrTok(s, delims); }

// The :: is needed: inside the class the plain name finds the member, which hides the global
// function. The line recorded is the one here, so all callers of the slot share it.
void* ClientUtil::memAlloc(size_t size) { return ::memAlloc(size, kSrc, __LINE__); }
void ClientUtil::memFree(void* p) {
  if (p != nullptr) ::memFree(p, kSrc, __LINE__);
}
void* ClientUtil::memCalloc(size_t count, size_t size) { return ::memCalloc(count, size, kSrc, __LINE__); }

// Refreshes both flag blocks from the global settings and always returns 0. The work area and its
// texts are left alone. Positions that neither table names, such as trace byte 10, stay 0.
int ClientUtil::loadSettings() {
  std::memset(s_.traceFlags, 0, sizeof(s_.traceFlags));
  std::memset(s_.testFlags, 0, sizeof(s_.testFlags));
  const struct { int index; uint8_t flag; } traces[] = {
      {CU_TR_DISKMAP, TR_DISKMAP}, {CU_TR_DISKMAP_DETAIL, TR_DISKMAP_DETAIL},
      {CU_TR_HCI, TR_HCI}, {CU_TR_HCI_DETAIL, TR_HCI_DETAIL},
      {CU_TR_SNAPDIFFDUMPNAME, TR_SNAPDIFFDUMPNAME}, {CU_TR_SNAPSHOT, TR_SNAPSHOT},
      {CU_TR_SNAPSHOT_DETAIL, TR_SNAPSHOT_DETAIL}, {CU_TR_SNAPSHOT_DRIVER, TR_SNAPSHOT_DRIVER},
      {CU_TR_SNAPSHOT_DRIVER_DETAIL, TR_SNAPSHOT_DRIVER_DETAIL}, {CU_TR_TALV, TR_TALV},
      {CU_TR_RLX, TR_RLX}, {CU_TR_VSS, TR_VSS},
  };
  // Stores exactly 0 or 1, whatever non-zero value the global flag has.
  for (const auto& t : traces) s_.traceFlags[t.index] = t.flag ? 1 : 0;
  // The :: picks the global type testFlag, since the member function of the same name hides it
  // here. The table holds addresses, and the values are read in the loop below.
  const struct { int index; const ::testFlag* flag; } tests[] = {
      {CU_TF_LVSADEBUG, &TF_LVSADEBUG}, {CU_TF_LVSATEST1, &TF_LVSATEST1},
      {CU_TF_LVSATEST2, &TF_LVSATEST2}, {CU_TF_LVSATEST3, &TF_LVSATEST3},
      {CU_TF_SNAPSHOTCACHESIZEOVERRIDE, &TF_SNAPSHOTCACHESIZEOVERRIDE},
      {CU_TF_SNAPSHOTUSERINTERACT, &TF_SNAPSHOTUSERINTERACT},
      {CU_TF_VSSQUERYAFTERSNAP, &TF_VSSQUERYAFTERSNAP}, {CU_TF_NASOFS, &TF_NASOFS},
      {CU_TF_SKIPVFILER, &TF_SKIPVFILER},
  };
  for (const auto& t : tests) {
    uint8_t* entry = s_.testFlags + t.index * kCuTestEntrySize;
    entry[0] = t.flag->set;
    // Entries are 5 bytes with no padding, so the value is usually unaligned and must be copied
    // bytewise. Entry 10 starts at byte 50, with its set byte there and its value in bytes 51 to
    // 54.
    std::memcpy(entry + 1, &t.flag->value, sizeof(int32_t));
  }
  return 0;
}

// Writes to stderr directly, without the trace or the error log. Null texts are replaced because
// %s must not be given a null pointer.
void ClientUtil::printError(const char* file, int line, const char* text) {
  std::fprintf(stderr, "%s:%d: %s\n", file ? file : "", line, text ? text : "");
}

void ClientUtil::printErrorW(const char* file, int line, const qsChar* text) {
  printError(file, line, narrowOf(text).c_str());
}

int ClientUtil::trVPrintf(const char* file, unsigned line, const char* format, va_list args) {
  // Without the :: this would call the member itself and recurse without end; the same holds for
  // the three forwards that follow.
  return ::trVPrintf(file, line, format, args);
}
int ClientUtil::trVPrintfW(const char* file, unsigned line, const qsChar* format, va_list args) {
  return ::trVPrintfW(file, line, format, args);
}
int ClientUtil::nlErrorLogWriteW(const qsChar* text) { return ::nlErrorLogWriteW(text); }
int ClientUtil::nlErrorLogWrite(const char* text) { return ::nlErrorLogWrite(text); }

// Formats the whole message into library memory, copies what fits and frees the original. The
// return value is the length of the whole text, so a result of chars or more tells the caller that
// the copy was cut. With a null buffer or chars of 0 it just measures.
size_t ClientUtil::msgTextW(qsChar* buffer, size_t chars, unsigned msgNum, va_list args) {
  qsChar* text = nullptr;
  size_t len = nlvLogMessageLenW(&text, msgNum, args);
  if (buffer != nullptr && chars > 0) {
    size_t n = 0;
    if (text != nullptr)
      for (; n + 1 < chars && text[n] != 0; ++n) buffer[n] = text[n];
    buffer[n] = 0;
  }
  nlFreeW(text);
  return len;
}

// The multibyte form of msgTextW, where size and the cut count bytes: with size 4, a text of 5
// bytes is cut to 3 plus the terminator.
size_t ClientUtil::msgText(char* buffer, size_t size, unsigned msgNum, va_list args) {
  char* text = nullptr;
  size_t len = nlvLogMessageLen(&text, msgNum, args);
  if (buffer != nullptr && size > 0) {
    size_t n = text ? std::strlen(text) : 0;
    if (n >= size) n = size - 1;
    if (n) std::memcpy(buffer, text, n);
    buffer[n] = '\0';
  }
  nlFree(text);
  return len;
}

int ClientUtil::msgPrint(unsigned msgNum, va_list args) { return nlvprintf(stdout, msgNum, args); }
int ClientUtil::msgPrintTo(FILE* stream, unsigned msgNum, va_list args) {
  return nlvprintf(stream, msgNum, args);
}
int ClientUtil::cmdExecute(const char* command, int flags) { return psCmdExecute(command, flags, nullptr); }
int ClientUtil::mutexInit(psMutex* m, int flags) { return psMutexInit(m, flags, nullptr); }
int ClientUtil::mutexDestroy(psMutex* m) { return psMutexDestroy(m); }
int ClientUtil::mutexLock(psMutex* m) { return psMutexLock(m, 0); }
int ClientUtil::mutexUnlock(psMutex* m) { return psMutexUnlock(m); }

// The object should go back through deletePlugin. A null rc is refused before the registry is
// searched; otherwise createFirst takes the first entry of the type.
PiObj* ClientUtil::createPlugin(uint8_t type, int* rc) {
  if (rc == nullptr) return nullptr;
  return createFirst(this, type, rc, nullptr);
}

void ClientUtil::deletePlugin(PiObj* obj) { delete_PiObj(obj); }

int ClientUtil::piIsTypeAvailable(uint8_t type) { return PiIsTypeAvailable(type); }

// Passes this facade to the new object, so the facade should outlive it. Without a registered
// function, out is not written.
int ClientUtil::newHdwObject(void** out, uint32_t flags) {
  if (gHdw.newObject == nullptr) return RC_NOT_BUILT;
  return gHdw.newObject(out, trGetFileName(), this, flags);
}
void ClientUtil::deleteHdwObject(void* obj) {
  // Unlike its neighbours, this slot has no result, so without a registered function it does
  // nothing and says nothing.
  if (gHdw.deleteObject != nullptr) gHdw.deleteObject(obj);
}
int ClientUtil::hdwOpen(void* obj, void* parms) {
  return gHdw.open ? gHdw.open(obj, parms) : RC_NOT_BUILT;
}
int ClientUtil::hdwClose(void* obj) { return gHdw.close ? gHdw.close(obj) : RC_NOT_BUILT; }
int ClientUtil::hdwStatus(void* obj, void* status) {
  return gHdw.status ? gHdw.status(obj, status) : RC_NOT_BUILT;
}
int ClientUtil::hdwPerformAction(void* obj, int action, void* parms) {
  return gHdw.performAction ? gHdw.performAction(obj, action, parms) : RC_NOT_BUILT;
}

// Walks the registry itself, because createFirst would settle for the first snapshot entry
// whatever its subtype. The two kinds of failure differ in rc: snapshot plug-ins without a match
// set RC_NO_MATCHING_PLUGIN, while a registry with none leaves rc as it was.
PiObj* ClientUtil::createPluginBySubtype(int* rc, uint32_t subtype) {
  if (rc == nullptr) return nullptr;
  PiRegistry* reg = PiGetRegistry();
  if (reg == nullptr || reg->magic != PI_REGISTRY_MAGIC) return nullptr;
  bool anySnapshot = false;
  for (const PiEntry* e = reg->entries; e != nullptr; e = e->next) {
    if (e->info == nullptr || e->info->type != PI_TYPE_SNAPSHOT) continue;
    // Set before the provider test, so a snapshot plug-in without a provider block still counts as
    // present and leads to RC_NO_MATCHING_PLUGIN.
    anySnapshot = true;
    const piProviderBlock* p = e->info->provider;
    if (p == nullptr) continue;
    piProviderBlock b;
    std::memcpy(&b, p, sizeof(b));
    // Handing over the matching entry makes createFirst skip its own search.
    if (b.kind == 1 && b.providerCode == subtype) return createFirst(this, PI_TYPE_SNAPSHOT, rc, e);
  }
  if (anySnapshot) *rc = RC_NO_MATCHING_PLUGIN;
  return nullptr;
}

// Any index outside 0 to 49 reads as a flag that is off.
uint8_t ClientUtil::traceFlag(int index) const {
  return index >= 0 && static_cast<size_t>(index) < kCuTraceBlockSize ? s_.traceFlags[index] : 0;
}

// Either output may be null when the caller wants just the other. An index outside 0 to 49 gives 0
// for both.
void ClientUtil::testFlag(int index, uint8_t* set, int32_t* value) const {
  if (index < 0 || static_cast<size_t>(index) >= kCuTestEntries) {
    if (set) *set = 0;
    if (value) *value = 0;
    return;
  }
  const uint8_t* entry = s_.testFlags + index * kCuTestEntrySize;
  if (set) *set = entry[0];
  if (value) std::memcpy(value, entry + 1, sizeof(int32_t));
}

const uint8_t* ClientUtil::workArea() const { return s_.workArea; }

// Each text owns a fixed part of 2495 bytes (17466 / 7), so part 6 starts at byte 14970 and ends
// within the area. Longer text is cut to 2494 bytes, and null stores an empty text. A bad index or
// a missing work area is ignored silently.
void ClientUtil::setText(int which, const char* text) {
  if (s_.workArea == nullptr || which < 0 || which >= CU_TEXT_COUNT) return;
  char* slot = reinterpret_cast<char*>(s_.workArea + which * kCuTextBytes);
  size_t n = text ? std::strlen(text) : 0;
  if (n >= kCuTextBytes) n = kCuTextBytes - 1;
  if (n) std::memcpy(slot, text, n);
  slot[n] = '\0';
}

std::string ClientUtil::text(int which) const {
  if (s_.workArea == nullptr || which < 0 || which >= CU_TEXT_COUNT) return {};
  const char* slot = reinterpret_cast<const char*>(s_.workArea + which * kCuTextBytes);
  // Returns a copy, which later setText calls do not change. The search for the terminator is
  // bounded by the part's size, and a part never set reads as empty because the area starts
  // zeroed.
  return std::string(slot, strnlen(slot, kCuTextBytes));
}

// Layers can register in several calls, since a merge keeps the members that the new table leaves
// null. Clearing a single member is therefore not possible this way; null resets them all.
void cuRegisterHdwServices(const cuHdwServices* services) {
  if (services == nullptr) gHdw = cuHdwServices{};
  else svcMerge(&gHdw, *services);
}

// Refers to the live table, so later registrations show through the same reference.
const cuHdwServices& cuHdwServicesInForce() { return gHdw; }

ClientUtil* qsGetClientUtil() { return gClientUtil.load(); }
// Replaces the pointer without deleting the facade it held; whoever created that one still has to
// delete it, after storing null or a successor here.
void qsSetClientUtil(ClientUtil* util) { gClientUtil.store(util); }
