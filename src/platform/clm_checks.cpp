/*
 * Answers whether an object kind may be worked on with a given machine, server and set of options,
 * and translates system-object bits, codes, message numbers and VSS writer names through constant
 * tables. clmCheckNodeType is the main gate: it runs checkKind for the machine and server rules,
 * then the proxy attribute, then the exclusion test, and the first refusal wins. Session-dependent
 * answers come from callbacks in gServices, which clmRegisterServices must fill before those
 * checks can pass. The name functions are first-match searches and use no changeable state.
 */
#include "platform/clm_checks.h"

#include <cstring>
#include <initializer_list>

#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/util/sys_obj_available.h"
#include "platform/os_version.h"
#include "platform/pi_registry.h"
#include "platform/sys_info.h"

namespace {

clmServices gServices{};
// Kept apart from the table because a merge may leave members null: true means some table was
// registered, so each callback still gets its own null test before it is called.
bool gRegistered = false;

struct SysObjRow {
  uint32_t bit;
  int code;
  unsigned msg;
};
// Bits and codes are unique, so both can serve as search keys. Message numbers are not: 13008
// names both 0x20 and 0x20000, so a number cannot be turned back into a bit.
const SysObjRow kSysObjects[] = {
    {0x20, 17, 13008},     {0x40, 10, 13004},     {0x80, 15, 13009},    {0x100, 11, 13010},
    {0x200, 14, 13006},    {0x800, 41, 13043},    {0x1000, 29, 13005},  {0x2000, 28, 13007},
    {0x4000, 30, 13012},   {0x8000, 31, 13011},   {0x10000, 33, 13003}, {0x20000, 34, 13008},
    {0x40000, 35, 13004},  {0x200000, 36, 13014},
};
// Code 13 has no row above but is a real case in checkKind, so a bit outside the table is judged
// by the rules of kind 13.
constexpr int kUnknownCode = 13;
constexpr unsigned kUnknownMsg = 13013;

// The order in which clmNextSysObjBit hands bits out. 0x800 has a row in kSysObjects but is not
// listed here, so it is left in the caller's set.
const uint32_t kNextOrder[] = {0x10000, 0x40, 0x40000, 0x1000, 0x200, 0x4000, 0x2000,
                               0x20,    0x20000, 0x80, 0x100, 0x8000, 0x200000};

struct WriterRow {
  const char16_t* writer;
  const char16_t* object;
  unsigned msg;
};
const WriterRow kSysState[] = {
    {u"System Writer", u"SYSFILES", 24951}, {u"Registry Writer", u"REGISTRY", 15061},
    {u"FRS Writer", u"SYSVOL", 15092},      {u"Certificate Authority", u"CERTSERV", 15099},
    {u"COM+ REGDB Writer", u"COMPDB", 13011}, {u"NTDS", u"NTDS", 15066},
    {u"ASR Writer", u"ASR", 13043},
};
const WriterRow kSysServices[] = {
    {u"DHCP Jet Writer", u"DHCP", 13046},        {u"Event Log Writer", u"EVENTLOG", 15062},
    {u"Removable Storage Manager", u"RSM", 13009}, {u"Remote Storage", u"RSS", 13047},
    {u"TermServLicensing", u"TLS", 13048},       {u"WMI Writer", u"WMI", 13014},
    {u"IIS Metabase Writer", u"IIS", 13049},     {u"Cluster Service Writer", u"CLUSTERDB", 15068},
    {u"WINS Jet Writer", u"WINSDB", 13050},      {u"BITS Writer", u"BITS", 13045},
};
// The rows clmGetWriterObjName reads after the two tables above.
const WriterRow kWriterObjTail[] = {
    {u"Bootable", u"BOOTABLE", 0},
    {u"Cluster Database", u"CLUSTERDB", 0},
    {u"FSRM Writer", u"FSRM", 0},
    {u"DFS Replication service writer", u"DFSR", 0},
};
struct ComponentRow {
  const char16_t* writer;
  const char16_t* object;
  const char16_t* component;
};
// CLUSTERDB stands in two rows, so this table is searched by writer name only. It has no ASR
// Writer row: clmWriterToObjectName gives "ASR Writer" back unchanged, where clmGetWriterObjName
// gives "ASR".
const ComponentRow kAllWriters[] = {
    {u"System Writer", u"SYSFILES", u"System Files"},
    {u"Registry Writer", u"REGISTRY", u"Registry"},
    {u"FRS Writer", u"SYSVOL", u"c129e9f1-8ef2-41ff-b1c92726e232fe40"},
    {u"Certificate Authority", u"CERTSERV", u"Certificate Authority"},
    {u"COM+ REGDB Writer", u"COMPDB", u"COM+ REGDB"},
    {u"NTDS", u"NTDS", u"ntds"},
    {u"Bootable", u"BOOTABLE", u"Bootable"},
    {u"DHCP Jet Writer", u"DHCP", u"DHCP Jet Writer"},
    {u"Event Log Writer", u"EVENTLOG", u"Event Logs"},
    {u"Removable Storage Manager", u"RSM", u"Removable Storage Manager"},
    {u"Remote Storage", u"RSS", u"Remote Storage"},
    {u"TermServLicensing", u"TLS", u"TLSLic"},
    {u"WMI Writer", u"WMI", u"WMI"},
    {u"IIS Metabase Writer", u"IIS", u"IISMETABASE"},
    {u"Cluster Service Writer", u"CLUSTERDB", u"Cluster Service Writer"},
    {u"Cluster Database", u"CLUSTERDB", u"Cluster Database"},
    {u"WINS Jet Writer", u"WINSDB", u"WINS Jet Writer"},
    {u"BITS Writer", u"BITS", u"BITS Writer"},
    {u"FSRM Writer", u"FSRM", u"FSRM Writer"},
    {u"DFS Replication service writer", u"DFSR", u"DFS Replication service writer"},
};

bool in(int value, std::initializer_list<int> set) {
  for (int v : set)
    if (v == value) return true;
  return false;
}

// Cuts the text to fit and still returns true: with chars 4, SYSFILES becomes SYS and a
// terminator. False means only that there was no room to write at all.
bool copyOut(qsChar* buffer, size_t chars, const char16_t* text) {
  if (buffer == nullptr || chars == 0) return false;
  size_t n = 0;
  for (; text[n] != 0 && n + 1 < chars; ++n) buffer[n] = text[n];
  buffer[n] = 0;
  return true;
}

template <size_t N>
const WriterRow* findWriter(const WriterRow (&table)[N], const qsChar* writer) {
  if (writer == nullptr) return nullptr;
  for (const WriterRow& r : table)
    if (StriCmp(writer, r.writer) == 0) return &r;
  return nullptr;
}

template <size_t N>
const WriterRow* findObject(const WriterRow (&table)[N], const qsChar* object) {
  if (object == nullptr) return nullptr;
  for (const WriterRow& r : table)
    if (StriCmp(object, r.object) == 0) return &r;
  return nullptr;
}

const ComponentRow* findAll(const qsChar* writer) {
  if (writer == nullptr) return nullptr;
  for (const ComponentRow& r : kAllWriters)
    if (StriCmp(writer, r.writer) == 0) return &r;
  return nullptr;
}

bool available(int sysObjType) { return qsSysObjAvailable(sysObjType); }
// An absent callback counts as a missing capability, so the check refuses; in cluster() below it
// counts as no active cluster, so that check does not refuse.
bool server(Sess* sess, int cap) { return gServices.serverHas && gServices.serverHas(sess, cap) == 1; }
bool cluster() { return gServices.clusterNodeActive && gServices.clusterNodeActive() == 1; }

// The machine-and-server part of the table: 0 allowed, else the refusal.
int checkKind(int kind, int fs, Sess* sess) {
  const int std5[] = {3, 13, 30, 31, 32};
  auto inStd5 = [&](int f) { return in(f, {std5[0], std5[1], std5[2], std5[3], std5[4]}); };
  auto inStd6 = [&](int f) { return inStd5(f) || f == 36; };
  // These kinds return before any callback is used. needsSession lists the same kinds, and the two
  // must change together or an unregistered client would be let through to rules that need the
  // server.
  if ((kind >= 1 && kind <= 8) || kind == 18) return 0;
  switch (kind) {
    case 9: case 16: case 22: case 23: {
      if (fs == 21) {
        int rc = clmCheckSnapImageAvailable(sess, 0);
        if (rc == 0) return 0;
        return rc == RC_NO_MATCHING_PLUGIN ? rc : RC_CLM_NOT_ALLOWED;
      }
      if (!in(fs, {0, 1, 2, 5, 14, 15, 17, 22, 25, 26, 27, 36, 41})) return RC_CLM_NOT_ALLOWED;
      if (!psIsWin2000OrLater()) return RC_CLM_NOT_ALLOWED;
      uint8_t bits[32];
      int count = 0;
      PiGetFunctionMapBits(PiGetRegistry(), bits, &count);
      if (count != 32) return RC_CLM_NOT_ALLOWED;
      // Zero in this byte allows the kind without asking the server. 255 refuses before the server
      // is asked; other values need capability 23 when bRunningWin2000 is set, else 10.
      if (bits[5] != 0) {
        int cap = psGetSysInfo()->bRunningWin2000 ? 23 : 10;
        if (bits[5] == 255 || !server(sess, cap)) return RC_CLM_NOT_ALLOWED;
      }
      return 0;
    }
    case 10:
      return !available(3) || inStd5(fs) ? RC_CLM_NOT_ALLOWED : 0;
    case 12: case 19: case 21:
      return in(fs, {13, 30, 31, 32, 36, 41}) ? RC_CLM_NOT_ALLOWED : 0;
    case 13:
      return !available(0) || inStd6(fs) || cluster() ? RC_CLM_NOT_ALLOWED : 0;
    case 14:
      if (!available(1) || inStd5(fs)) return RC_CLM_NOT_ALLOWED;
      return server(sess, 15) ? 0 : RC_CLM_SERVER_LACKS;
    case 17:
      return !available(2) || inStd5(fs) ? RC_CLM_NOT_ALLOWED : 0;
    case 20:
      return in(fs, {13, 30, 32}) || !server(sess, 10) ? RC_CLM_NOT_ALLOWED : 0;
    case 11: case 15: case 28: case 29: case 33: case 34: case 35: {
      // These kinds share one rule and differ only in the type looked up. The mapping does not
      // follow the kind's order: kind 28 asks for type 9 and kind 29 for type 8.
      int type = kind == 11 ? 4 : kind == 15 ? 5 : kind == 28 ? 9 : kind == 29 ? 8
               : kind == 33 ? 12 : kind == 34 ? 13 : 14;
      if (!available(type) || inStd5(fs)) return RC_CLM_NOT_ALLOWED;
      return server(sess, 15) ? 0 : RC_CLM_SERVER_LACKS;
    }
    case 30: case 31: case 36: {
      int type = kind == 30 ? 10 : kind == 31 ? 11 : 15;
      if (!available(type) || inStd6(fs)) return RC_CLM_NOT_ALLOWED;
      return server(sess, 15) ? 0 : RC_CLM_SERVER_LACKS;
    }
    case 39:
      if (!available(17) || inStd6(fs) || cluster()) return RC_CLM_NOT_ALLOWED;
      return server(sess, 29) ? 0 : RC_CLM_SERVER_LACKS;
    case 41:
      if (!available(18) || in(fs, {3, 13, 32}) || cluster() || fs == 36 || fs == 30)
        return RC_CLM_NOT_ALLOWED;
      return server(sess, 29) ? 0 : RC_CLM_SERVER_LACKS;
    default:
      return RC_CLM_NOT_ALLOWED;
  }
}

bool needsSession(int kind) { return !((kind >= 1 && kind <= 8) || kind == 18); }

}  // namespace

void clmRegisterServices(const clmServices* services) {
  if (services == nullptr) {
    gServices = clmServices{};
    gRegistered = false;
    return;
  }
  svcMerge(&gServices, *services);
  gRegistered = true;
}

const clmServices& clmServicesInForce() { return gServices; }

int clmCheckNodeType(int objectKind, int fsKind, Sess* sess) {
  // checkKind and clmCheckSnapImageAvailable read through this pointer without testing it, so this
  // test has to come first.
  if (psGetSysInfo() == nullptr) return RC_NO_MEMORY;
  // Only the low byte selects the kind: 0x10A is handled as 10.
  int kind = objectKind & 0xFF;
  if (!gRegistered && needsSession(kind)) return RC_NOT_BUILT;
  if (int rc = checkKind(kind, fsKind, sess); rc != 0) return rc;
  // Proxy comes before exclusion, so a kind refused by both reports RC_CLM_PROXY. Kinds 10, 13,
  // 17, 39 and 41 are in this list but are not put to the exclusion test below.
  if (gServices.proxyOn != nullptr && gServices.proxyOn(sess) == 1 &&
      in(kind, {10, 11, 13, 14, 15, 17, 28, 29, 30, 31, 33, 34, 35, 36, 39, 41})) {
    TRACE(TR_PROXY, "clmCheckNodeType: Proxy on. Cannot backup system object type: %d\n", kind);
    return RC_CLM_PROXY;
  }
  if (in(kind, {11, 14, 15, 28, 29, 30, 31, 33, 34, 35, 36}) && gServices.sysObjExcluded != nullptr &&
      gServices.sysObjExcluded(sess, clmSysObjCodeToBit(kind)) == 1)
    return RC_EXCLUDED;
  return 0;
}

int clmCheckSysObjBit(uint32_t bit, Sess* sess) {
  return clmCheckNodeType(clmSysObjBitToCode(bit), 2, sess);
}

int clmCheckSnapImageAvailable(Sess* sess, int provider) {
  if (!psIsWin2000OrLater()) return RC_NOT_SUPPORTED;
  if (!psGetSysInfo()->bRunningWin2000 || !PiIsTypeAvailable(PI_TYPE_IMAGE) ||
      !PiIsTypeAvailable(PI_TYPE_SNAPSHOT))
    return RC_PLUGIN_UNAVAILABLE;
  if (!gRegistered) return RC_NOT_BUILT;
  if (!server(sess, 23)) return RC_CLM_SERVER_LACKS;
  if (gServices.imageProviderFor == nullptr) return RC_NOT_BUILT;
  int served = 0;
  if (int rc = gServices.imageProviderFor(sess, provider, &served); rc != 0) return rc;
  if (served == 0) return RC_NO_MATCHING_PLUGIN;
  // A provider other than the one asked for is not accepted as a substitute: asking for 2 and
  // being served 1 ends in RC_NO_MATCHING_PLUGIN.
  if (served == provider) return 0;
  TRACE(TR_SNAPSHOT, "clmCheckSnapImageAvailable: snapProviderRequested %s not available.\n",
        clmSnapProviderName(provider));
  return RC_NO_MATCHING_PLUGIN;
}

int clmSysObjBitToCode(uint32_t bit) {
  // bit must be a single bit: a union such as 0x60 equals no row and gives 13.
  for (const SysObjRow& r : kSysObjects)
    if (r.bit == bit) return r.code;
  return kUnknownCode;
}

uint32_t clmSysObjCodeToBit(int code) {
  // Must precede the search, which would otherwise find the 0x800 row. The codings therefore do
  // not round-trip here: 0x800 gives 41, and 41 gives 0.
  if (code == 41) return 0;
  for (const SysObjRow& r : kSysObjects)
    if (r.code == code) return r.bit;
  return 0;
}

unsigned clmSysObjTypeMsgNum(uint32_t bit) {
  for (const SysObjRow& r : kSysObjects)
    if (r.bit == bit) return r.msg;
  return kUnknownMsg;
}

bool clmGetSysObjTypeMsg(qsChar* buffer, size_t chars, uint32_t bit) {
  unsigned msg = clmSysObjTypeMsgNum(bit);
  if (buffer != nullptr && chars > 0) {
    qsChar* text = nullptr;
    nlMessageW(&text, msg);
    copyOut(buffer, chars, text != nullptr ? text : u"");
    nlFreeW(text);
  }
  // Tells whether the bit was known, not whether text was written: a null buffer or an unavailable
  // message does not change it.
  return msg != kUnknownMsg;
}

int clmNextSysObjBit(uint32_t* set, uint32_t* bit) {
  if (set == nullptr) return 0;
  // Call it until it returns 0 to drain a set. For 0x60 it gives 0x40, then 0x20, because the
  // order is that of kNextOrder and not numeric.
  for (uint32_t b : kNextOrder) {
    if ((*set & b) != 0) {
      *set &= ~b;
      if (bit) *bit = b;
      return 1;
    }
  }
  return 0;
}

bool clmSysStateWriterToObject(qsChar* buffer, size_t chars, const qsChar* writer) {
  const WriterRow* r = findWriter(kSysState, writer);
  return r != nullptr && copyOut(buffer, chars, r->object);
}

bool clmSysServiceWriterToObject(qsChar* buffer, size_t chars, const qsChar* writer) {
  const WriterRow* r = findWriter(kSysServices, writer);
  return r != nullptr && copyOut(buffer, chars, r->object);
}

bool clmSysStateObjectToMsg(unsigned* msg, const qsChar* object) {
  const WriterRow* r = findObject(kSysState, object);
  if (r == nullptr) return false;
  if (msg) *msg = r->msg;
  return true;
}

bool clmSysServiceObjectToMsg(unsigned* msg, const qsChar* object) {
  const WriterRow* r = findObject(kSysServices, object);
  if (r == nullptr) return false;
  if (msg) *msg = r->msg;
  return true;
}

qsChar* clmWriterToObjectName(const qsChar* writer) {
  if (writer == nullptr) return nullptr;
  const ComponentRow* r = findAll(writer);
  return StrDupTo(static_cast<const qsChar*>(nullptr), r != nullptr ? r->object : writer);
}

const qsChar* clmWriterComponent(const qsChar* writer) {
  const ComponentRow* r = findAll(writer);
  // Points into the constant table, so it must not be freed, unlike the copy clmWriterToObjectName
  // returns.
  return r != nullptr ? r->component : nullptr;
}

bool clmGetBootableWriterObjName(qsChar* buffer, size_t chars, const qsChar* writer) {
  return clmSysStateWriterToObject(buffer, chars, writer);
}

bool clmGetServiceWriterObjName(qsChar* buffer, size_t chars, const qsChar* writer) {
  return clmSysServiceWriterToObject(buffer, chars, writer);
}

qsChar* clmGetWriterObjName(const qsChar* writer) {
  if (writer == nullptr) return nullptr;
  const WriterRow* r = findWriter(kSysState, writer);
  if (r == nullptr) r = findWriter(kSysServices, writer);
  if (r == nullptr) r = findWriter(kWriterObjTail, writer);
  return StrDupTo(static_cast<const qsChar*>(nullptr), r != nullptr ? r->object : writer);
}

const char* clmSnapProviderName(int provider) {
  switch (provider) {
    case 0: return "NONE";
    case 1: return "LVSA";
    case 2: return "VSS";
    case 3: return "LINUX LVM";
    case 4: return "Vemtra";
    default: return "Unknown";
  }
}

bool clmIsValidName(const qsChar* name) {
  static const char kAllowed[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-+&";
  if (name == nullptr || name[0] == 0) return false;
  // The range test has to come before the narrowing cast: 0x0141 would become 0x41, the letter A,
  // and 0x0100 would become 0, which strchr finds as the terminator of kAllowed.
  for (const qsChar* p = name; *p != 0; ++p)
    if (*p > 0x7F || std::strchr(kAllowed, static_cast<char>(*p)) == nullptr) return false;
  return true;
}
