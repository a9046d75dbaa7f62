/*
 * Drives a hardware snapshot plug-in through flat byte blocks whose field positions are written
 * for a 32-bit layout and converted to native ones. Creating an object picks a registered plug-in,
 * initialises it and stores the plug-in object and its handle in the object's record. Open, close,
 * status and action then share one path: build a zeroed request from the record, call the
 * plug-in's function slot, and copy the code, the message and the results back. What an action
 * carries comes from a table of field moves. A static table wraps the same operations for untyped
 * pointers.
 */
#include "common/nls/msg_numbers.h"
#include "diskmap/hdw_object.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/client_util.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "platform/pi_registry.h"

namespace {


// One field moved between the object and a block: positions of the 32-bit
// layout, width in bytes or 0 for a pointer.
struct Move {
  uint16_t from;
  uint16_t to;
  uint8_t width;
};
// Zero can never be a real width, so it stands for a pointer, which moveField copies with the
// native pointer size.
constexpr uint8_t P = 0;

// The copy plan of one action. hdwPerformAction runs params before the call and results after an
// accepted one; an empty list copies nothing.
struct ActionMap {
  int type;
  int kind;  // -1: any (not action 16)
  std::vector<Move> params;   // object -> request
  std::vector<Move> results;  // reply -> object
};

// Makes count moves of consecutive 4-byte fields: ints(139, 71, 8) gives 139 to 71, 143 to 75 and
// so on up to 167 to 99.
std::vector<Move> ints(uint16_t from, uint16_t to, int count) {
  std::vector<Move> out;
  for (int i = 0; i < count; ++i)
    out.push_back({static_cast<uint16_t>(from + 4 * i), static_cast<uint16_t>(to + 4 * i), 4});
  return out;
}

std::vector<Move> join(std::vector<Move> a, const std::vector<Move>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Built on the first call and never changed afterwards, so pointers to its entries stay valid for
// later calls.
const std::vector<ActionMap>& actionMaps() {
  static const std::vector<ActionMap> maps = [] {
    // Positions count a pointer as four bytes: the field after the pointer at 48 is at 52, and in
    // the request 18 is followed by 22. The native shift is added only when the move is made.
    std::vector<Move> status = {{48, 18, P}, {52, 22, 2}, {193, 65, 2}};
    // The object byte at 138, between the field at 134 and the run from 139, is left out because
    // hdwPerformAction copies it itself.
    std::vector<Move> kind01 = join(join({{193, 65, 2}, {134, 67, 4}}, ints(139, 71, 8)),
                                    {{171, 103, 2}, {173, 105, 4}, {177, 109, 4}, {181, 113, 4},
                                     {185, 117, 4}, {189, 121, 4}});
    // The reply positions do not rise in step with the object's: 8327 and 8331 go to 228 and 232,
    // ahead of 8315 and 8319. Keep the pairs together when editing.
    std::vector<Move> kind01Out = {{8302, 215, 1}, {8303, 216, 4}, {8307, 220, 4}, {8311, 224, 4},
                                   {8327, 228, 4}, {8331, 232, 4}, {8315, 236, 4}, {8319, 240, 4}};
    // Actions 14 and 15 are linked through the object: 14 reads 74 and writes its result to 78,
    // while 15 reads 78 and writes to 74. Action 16 has no entry for kind 2, which therefore sends
    // no parameters beyond the kind byte.
    return std::vector<ActionMap>{
        {0, -1, {{44, 14, 4}}, {}},
        {1, -1, status, {{8202, 82, P}}},
        {2, -1, status, {}},
        {3, -1, status, {}},
        {4, -1, status, {{8206, 86, 4}}},
        {5, -1, {}, {{8210, 90, 2}, {8212, 92, 2}}},
        {6, -1, {{54, 24, 4}, {58, 28, 4}}, {{8214, 94, 4}}},
        {7, -1, {{62, 32, P}}, {{8214, 94, 4}, {8218, 98, 4}, {8222, 102, 4}}},
        {8, -1, {{48, 18, P}, {62, 32, P}}, {{8214, 94, 4}}},
        {9, -1, {{66, 36, 4}}, {{8226, 106, 4}, {8230, 110, 4}}},
        {10, -1, {{48, 18, P}}, {}},
        {11, -1, {{70, 40, 4}}, {}},
        {12, -1, {}, {{8234, 114, 4}}},
        {13, -1, {{48, 18, P}}, {{8238, 118, 4}}},
        {14, -1, {{74, 44, 4}}, {{8276, 78, 4}}},
        {15, -1, {{78, 48, 4}}, {{8272, 74, 4}}},
        {16, 0, kind01, kind01Out},
        {16, 1, kind01, kind01Out},
        {16, 3, {{122, 53, 4}, {126, 57, 4}, {130, 61, 4}},
         join({{8280, 193, 2}}, ints(8282, 195, 5))},
        {16, 4, {{193, 65, 2}, {260, 125, 4}}, {{8323, 264, 4}}},
    };
  }();
  return maps;
}

// Copies one field; src and dst positions are native.
void moveField(const unsigned char* src, size_t srcPos, unsigned char* dst, size_t dstPos,
               uint8_t width) {
  // Fields are packed and may lie at odd positions such as 193, so they are copied as bytes and
  // not read through a typed pointer.
  std::memcpy(dst + dstPos, src + srcPos, width == P ? sizeof(void*) : width);
}

// A zero-filled block wiped again before it is freed.
class Block {
 public:
  // A failed allocation only leaves p_ null, so ok() must be tested before anything is written
  // through get().
  explicit Block(size_t size) : size_(size), p_(static_cast<unsigned char*>(MEM_CALLOC(1, size))) {}
  ~Block() {
    if (p_ != nullptr) {
      // Writes through a volatile pointer cannot be dropped by the compiler as dead stores ahead
      // of the free.
      volatile unsigned char* v = p_;
      for (size_t i = 0; i < size_; ++i) v[i] = 0;
      MEM_FREE(p_);
    }
  }
  // A copy would wipe and free the same memory a second time.
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  unsigned char* get() { return p_; }
  bool ok() const { return p_ != nullptr; }

 private:
  size_t size_;
  unsigned char* p_;
};

// The loop tests s[i] before clearing v[i], so it runs up to the original terminator and wipes the
// characters in front of it.
void wipeAndFree(qsChar* s) {
  if (s == nullptr) return;
  volatile qsChar* v = s;
  for (size_t i = 0; s[i] != 0; ++i) v[i] = 0;
  MEM_FREE(s);
}

std::string narrow(const qsChar* s) { return s != nullptr ? host::toUtf8(s) : std::string(); }

// Serves the open trace alone; the number itself goes to the plug-in unchanged, even one that is
// shown here as UNKNOWN.
const char* storageTypeName(uint16_t type) {
  switch (type) {
    case 2: return "Tolvane";
    case 3: return "Lodar";
    case 5: return "Pellmark";
    case 6: return "Holmark";
    case 7: return "Tessary SAN";
    case 8: return "Tessary NAS";
    default: return "UNKNOWN";
  }
}

PiObj* piObjOf(const HdwObject* hdw) { return static_cast<PiObj*>(hdwPointer(hdw, HDW_OBJ_PIOBJ)); }

// Gives null both for an object without a plug-in object and for an empty slot; the callers turn
// either into RC_PLUGIN_UNAVAILABLE.
piHdwCallFn entry(const HdwObject* hdw, int slot) {
  PiObj* obj = piObjOf(hdw);
  return obj != nullptr ? reinterpret_cast<piHdwCallFn>(obj->functions[slot]) : nullptr;
}

// Stores the reply's code and message in the object.
void takeReply(HdwObject* hdw, const unsigned char* reply, size_t rcPos, size_t messagePos) {
  // The positions differ by call: close and status replies have the code at 2 and the message at
  // 6, open and action replies at 6 and 10. The message follows the 4-byte code in both.
  int32_t rc = hdwGet<int32_t>(reply, rcPos);
  hdwPut<int32_t>(hdw->bytes, hdwField(HDW_OBJ_RC), rc);
  std::u16string text = piWideField(reply + messagePos, kHdwMessageChars);
  qsChar* old = static_cast<qsChar*>(hdwPointer(hdw, HDW_OBJ_MESSAGE));
  // The old message is freed with each reply, so a pointer obtained from hdwMessage must not be
  // kept across another plug-in call.
  if (old != nullptr) MEM_FREE(old);
  hdwSetPointer(hdw, HDW_OBJ_MESSAGE, StrDup(text.c_str()));
}

// A null text becomes an empty field, so optional settings need no test by the caller.
void putText(unsigned char* block, size_t pos, size_t chars, const qsChar* text) {
  piSetWideField(block + pos, chars, text != nullptr ? std::u16string(text) : std::u16string());
}

}  // namespace

int32_t hdwRc(const HdwObject* hdw) { return hdwGet<int32_t>(hdw->bytes, hdwField(HDW_OBJ_RC)); }
int32_t hdwHandle(const HdwObject* hdw) {
  return hdwGet<int32_t>(hdw->bytes, hdwField(HDW_OBJ_HANDLE));
}
const qsChar* hdwMessage(const HdwObject* hdw) {
  return static_cast<const qsChar*>(hdwPointer(hdw, HDW_OBJ_MESSAGE));
}
void hdwSetActionType(HdwObject* hdw, int32_t type) {
  hdwPut<int32_t>(hdw->bytes, hdwField(HDW_OBJ_ACTION_TYPE), type);
}
uint64_t hdwObjectsChanged(const HdwObject* hdw) {
  // The count is stored as two 32-bit halves, low half first: a low half of 5 and a high half of 1
  // give 4294967301.
  uint32_t low = hdwGet<uint32_t>(hdw->bytes, hdwField(HDW_OBJ_OBJECTS_CHANGED));
  uint32_t high = hdwGet<uint32_t>(hdw->bytes, hdwField(HDW_OBJ_OBJECTS_CHANGED + 4));
  return (uint64_t{high} << 32) | low;
}
void* hdwPointer(const HdwObject* hdw, uint16_t pos32) {
  return hdwGet<void*>(hdw->bytes, hdwField(pos32));
}
// Overwrites the slot without freeing what it held. Owned texts therefore go through hdwSetText,
// and the message through takeReply.
void hdwSetPointer(HdwObject* hdw, uint16_t pos32, void* value) {
  hdwPut<void*>(hdw->bytes, hdwField(pos32), value);
}
const qsChar* hdwText(const HdwObject* hdw, uint16_t pos32) {
  return static_cast<const qsChar*>(hdwPointer(hdw, pos32));
}
int hdwSetText(HdwObject* hdw, uint16_t pos32, const qsChar* text) {
  // The copy is made before the old value is touched: running out of memory leaves the field as it
  // was, and text may even be the field's current value. A null text clears the field.
  qsChar* copy = nullptr;
  if (text != nullptr) {
    copy = StrDup(text);
    if (copy == nullptr) return RC_NO_MEMORY;
  }
  wipeAndFree(static_cast<qsChar*>(hdwPointer(hdw, pos32)));
  hdwSetPointer(hdw, pos32, copy);
  return 0;
}

HdwObject* new_HdwObject(int* rcOut, const char* traceFileName, ClientUtil* clientUtil,
                         int32_t option) {
  static const char* fn = "new_HdwObject";
  int dummy = 0;
  // Binding to a local when the caller passed no rcOut lets every path below assign rc without a
  // test.
  int& rc = rcOut != nullptr ? *rcOut : dummy;
  TRACE(TR_ENTER, "Enter: function %s()\n", fn);
  PiRegistry* reg = PiGetRegistry();
  std::vector<uint16_t> handles(64);
  int count = 0;
  if (reg != nullptr) {
    int registered = 0;
    // The number of all entries bounds the number of handles of one type, so the buffer is sized
    // for the worst case before it is filled.
    for (PiEntry* e = reg->entries; e != nullptr; e = e->next) ++registered;
    handles.resize(static_cast<size_t>(registered) + 1);
    count = PiGetHandlesByType(reg, 0, PI_TYPE_HDW, handles.data());
  }
  // Also reached without a registry, since count then keeps its initial 0.
  if (count == 0) {
    rc = RC_PLUGIN_UNAVAILABLE;
    TRACE(TR_HDW, "%s(): Failed to load Hardware plugin. RC: %d.\n", fn, rc);
    trNlLogPrintf(__FILE__, __LINE__, TR_HDW, MSG_HDW_PLUGIN_MISSING);
    TRACE(TR_EXIT, "Exit: function %s() rc=%d\n", fn, rc);
    return nullptr;
  }
  // With several plug-ins of the type registered, the first handle is used.
  uint16_t handle = handles[0];
  piAppInfo* info = static_cast<piAppInfo*>(MEM_CALLOC(1, sizeof(piAppInfo)));
  // The plug-in's details are optional: if they cannot be had, creation goes on and the version
  // fields of the record stay zero.
  bool haveInfo = info != nullptr && PiGetAppInfo(reg, handle, info) == 1;
  if (haveInfo) {
    TRACE(TR_HDW,
          "%s(): Hardware plugin information: \n   plugin name   : '%s'\n   library name  : '%s'\n"
          "   library path  : '%s'\n   function map  : %#8.8x\n   plugin version: %d.%d.%d.%d\n",
          fn, host::toUtf8(piWideField(PI_CFIELD(info, name), PI_CHARS(piAppInfo, name))).c_str(),
          host::toUtf8(piWideField(PI_CFIELD(info, libraryFile), PI_CHARS(piAppInfo, libraryFile))).c_str(),
          host::toUtf8(piWideField(PI_CFIELD(info, libraryPath), PI_CHARS(piAppInfo, libraryPath))).c_str(),
          static_cast<unsigned>(info->capabilities), info->version, info->release, info->level,
          info->modLevel);
  }
  // The zero fill matters: hdwSetText, takeReply and delete_HdwObject read a null pointer as a
  // field that owns nothing.
  auto* hdw = static_cast<HdwObject*>(MEM_CALLOC(1, sizeof(HdwObject)));
  if (hdw == nullptr) {
    if (info != nullptr) MEM_FREE(info);
    rc = RC_NO_MEMORY;
    TRACE(TR_HDW, "%s(): Failed to allocate memory for Hardware control block. RC: %d.\n", fn, rc);
    return nullptr;
  }
  if (haveInfo) {
    uint16_t version[4] = {info->version, info->release, info->level, info->modLevel};
    std::memcpy(hdw->bytes + hdwField(HDW_OBJ_VERSION), version, sizeof(version));
  }
  if (info != nullptr) MEM_FREE(info);
  hdwSetPointer(hdw, HDW_OBJ_CLIENT_UTIL, clientUtil);

  Block request(kHdwInitRequestSize);
  Block reply(kHdwInitReplySize);
  // A plain free is enough here and after a failed initialisation, because the record owns no
  // strings or plug-in object yet.
  if (!request.ok() || !reply.ok()) {
    MEM_FREE(hdw);
    rc = RC_NO_MEMORY;
    return nullptr;
  }
  // Four 16-bit values fill bytes 0 to 7, which is why the trace file name starts at byte 8.
  const uint16_t head[4] = {1, 6, 1, 5};
  std::memcpy(request.get(), head, sizeof(head));
  // At most kHdwTraceNameBytes - 1 bytes are copied into the zeroed block, so a name that is too
  // long is cut but still terminated.
  if (traceFileName != nullptr)
    std::strncpy(reinterpret_cast<char*>(request.get() + 8), traceFileName, kHdwTraceNameBytes - 1);
  hdwPut<int32_t>(request.get(), hdwPos(8456, kHdwInitRequestPointers), option);
  hdwPut<void*>(request.get(), hdwPos(8460, kHdwInitRequestPointers), clientUtil);
  TRACE(TR_HDW, "%s(): Initializing the Hardware plugin.\n", fn);
  int initRc = 0;
  PiObj* obj = new_PiObj(reg, handle, request.get(), reply.get(), &initRc);
  if (obj == nullptr) {
    rc = initRc;
    TRACE(TR_HDW, "%s(): Failed to initialize the Hardware plugin. RC: %d.\n", fn, rc);
    MEM_FREE(hdw);
    TRACE(TR_EXIT, "Exit: function %s() rc=%d\n", fn, rc);
    return nullptr;
  }
  hdwSetPointer(hdw, HDW_OBJ_PIOBJ, obj);
  // Each later request carries this handle to name the plug-in's instance.
  hdwPut<int32_t>(hdw->bytes, hdwField(HDW_OBJ_HANDLE), hdwGet<int32_t>(reply.get(), 2));
  rc = 0;
  TRACE(TR_HDW, "%s(): Hardware plugin handle: %d.\n", fn, hdwHandle(hdw));
  TRACE(TR_EXIT, "Exit: function %s() rc=%d\n", fn, rc);
  return hdw;
}

// Does not call hdwClose; a caller that opened the object closes it first, while the plug-in
// object still exists. The volume name is not freed, as it belongs to the caller.
void delete_HdwObject(HdwObject* hdw) {
  if (hdw == nullptr) return;
  for (uint16_t pos : {HDW_OBJ_PRIMARY, HDW_OBJ_SECONDARY, HDW_OBJ_PORT, HDW_OBJ_USER,
                       HDW_OBJ_PASSWORD, HDW_OBJ_INSTALL_DIR, HDW_OBJ_JAVA_DIR})
    wipeAndFree(static_cast<qsChar*>(hdwPointer(hdw, pos)));
  qsChar* message = static_cast<qsChar*>(hdwPointer(hdw, HDW_OBJ_MESSAGE));
  if (message != nullptr) MEM_FREE(message);
  delete_PiObj(piObjOf(hdw));
  std::memset(hdw->bytes, 0, sizeof(hdw->bytes));
  MEM_FREE(hdw);
}

int hdwOpen(HdwObject* hdw) {
  static const char* fn = "hdwOpen";
  if (hdw == nullptr) return RC_INVALID_PARM;
  TRACE(TR_ENTER, "Enter: function %s()\n", fn);
  TRACE(TR_HDW, "%s(): hdwP: %p.\n", fn, static_cast<void*>(hdw));
  uint16_t storage = hdwGet<uint16_t>(hdw->bytes, hdwField(HDW_OBJ_STORAGE_TYPE));
  int32_t timeout = hdwGet<int32_t>(hdw->bytes, hdwField(HDW_OBJ_TIMEOUT));
  int32_t rate = hdwGet<int32_t>(hdw->bytes, hdwField(HDW_OBJ_COPY_RATE));
  TRACE(TR_HDW, "%s(): INPUT Parameters:\n", fn);
  TRACE(TR_HDW,
        "   Storage Subsystem Type               :  %s\n   Primary Copy Services Server Name    :  %s\n"
        "   Copy Services User Name              :  %s\n   Copy Services User Password          :  ****\n"
        "   Copy Services Server Timeout         :  %d\n   Copy Services Background Copy Rate   :  %d\n",
        storageTypeName(storage), narrow(hdwText(hdw, HDW_OBJ_PRIMARY)).c_str(),
        narrow(hdwText(hdw, HDW_OBJ_USER)).c_str(), timeout, rate);
  if (hdwText(hdw, HDW_OBJ_SECONDARY) != nullptr)
    TRACE(TR_HDW, "   Secondary Copy Services Server Name  :  %s\n", narrow(hdwText(hdw, HDW_OBJ_SECONDARY)).c_str());
  if (hdwText(hdw, HDW_OBJ_PORT) != nullptr)
    TRACE(TR_HDW, "   Copy Services Server Port Number     :  %s\n", narrow(hdwText(hdw, HDW_OBJ_PORT)).c_str());
  if (hdwText(hdw, HDW_OBJ_INSTALL_DIR) != nullptr)
    TRACE(TR_HDW, "   Copy Services installation directory :  %s\n", narrow(hdwText(hdw, HDW_OBJ_INSTALL_DIR)).c_str());
  if (hdwText(hdw, HDW_OBJ_JAVA_DIR) != nullptr)
    TRACE(TR_HDW, "   JAVA installation directory          :  %s\n", narrow(hdwText(hdw, HDW_OBJ_JAVA_DIR)).c_str());
  TRACE(TR_HDW, "%s(): Validating the storage subsystem information.\n", fn);

  Block request(kHdwOpenRequestSize);
  Block reply(kHdwOpenReplySize);
  if (!request.ok() || !reply.ok()) return RC_NO_MEMORY;
  // The request has its own pointer table, different from the object's, so its positions must go
  // through this and not through hdwField.
  auto at = [](uint16_t pos32) { return hdwPos(pos32, kHdwOpenRequestPointers); };
  unsigned char* q = request.get();
  hdwPut<uint16_t>(q, 0, 1);
  hdwPut<int32_t>(q, at(HDW_OPEN_HANDLE), hdwHandle(hdw));
  hdwPut<void*>(q, at(HDW_OPEN_UTIL), hdwPointer(hdw, HDW_OBJ_CLIENT_UTIL));
  hdwPut<uint16_t>(q, at(HDW_OPEN_STORAGE), storage);
  putText(q, at(HDW_OPEN_USER), kHdwUserChars, hdwText(hdw, HDW_OBJ_USER));
  putText(q, at(HDW_OPEN_PASSWORD), kHdwUserChars, hdwText(hdw, HDW_OBJ_PASSWORD));
  putText(q, at(HDW_OPEN_PRIMARY), kHdwServerChars, hdwText(hdw, HDW_OBJ_PRIMARY));
  putText(q, at(HDW_OPEN_SECONDARY), kHdwServerChars, hdwText(hdw, HDW_OBJ_SECONDARY));
  putText(q, at(HDW_OPEN_PORT), kHdwServerChars, hdwText(hdw, HDW_OBJ_PORT));
  putText(q, at(HDW_OPEN_INSTALL), kHdwServerChars, hdwText(hdw, HDW_OBJ_INSTALL_DIR));
  putText(q, at(HDW_OPEN_JAVA), kHdwServerChars, hdwText(hdw, HDW_OBJ_JAVA_DIR));
  hdwPut<int32_t>(q, at(HDW_OPEN_TIMEOUT), timeout);
  hdwPut<int32_t>(q, at(HDW_OPEN_RATE), rate);
  hdwPut<uint16_t>(reply.get(), 0, 1);
  piHdwCallFn openEntry = entry(hdw, HDW_SLOT_OPEN);
  if (openEntry == nullptr) return RC_PLUGIN_UNAVAILABLE;
  // The entry's own return value is not used here; the outcome is the code taken from the reply.
  openEntry(q, reply.get());
  takeReply(hdw, reply.get(), 6, 10);
  // These four bytes lie between the reply's 16-bit head and its code at 6, and are stored
  // whatever that code is.
  std::memcpy(hdw->bytes + hdwField(HDW_OBJ_OPEN_INFO), reply.get() + 2, 4);
  int rc = hdwRc(hdw);
  TRACE(TR_EXIT, "Exit: function %s() rc=%d\n", fn, rc);
  return rc;
}

// Leaves the record and its handle in place, so the memory still has to be released with
// delete_HdwObject.
int hdwClose(HdwObject* hdw) {
  static const char* fn = "hdwClose";
  if (hdw == nullptr) return RC_INVALID_PARM;
  TRACE(TR_ENTER, "Enter: function %s()\n", fn);
  TRACE(TR_HDW, "%s(): hdwP: %p.\n", fn, static_cast<void*>(hdw));
  TRACE(TR_HDW, "%s(): Hardware plugin handle = %d\n", fn, hdwHandle(hdw));
  Block request(kHdwCloseRequestSize);
  Block reply(kHdwCloseReplySize);
  if (!request.ok() || !reply.ok()) return RC_NO_MEMORY;
  hdwPut<uint16_t>(request.get(), 0, 1);
  hdwPut<int32_t>(request.get(), 2, hdwHandle(hdw));
  piHdwCallFn closeEntry = entry(hdw, HDW_SLOT_CLOSE);
  if (closeEntry == nullptr) return RC_PLUGIN_UNAVAILABLE;
  closeEntry(request.get(), reply.get());
  takeReply(hdw, reply.get(), 2, 6);
  int rc = hdwRc(hdw);
  TRACE(TR_EXIT, "Exit: function %s() rc=%d\n", fn, rc);
  return rc;
}

int hdwStatus(HdwObject* hdw) {
  static const char* fn = "hdwStatus";
  if (hdw == nullptr) return RC_INVALID_PARM;
  TRACE(TR_ENTER, "Enter: function %s()\n", fn);
  TRACE(TR_HDW, "%s(): hdwP: %p.\n", fn, static_cast<void*>(hdw));
  TRACE(TR_HDW, "%s(): Hardware plugin handle = %d\n", fn, hdwHandle(hdw));
  Block request(kHdwStatusRequestSize);
  Block reply(kHdwStatusReplySize);
  if (!request.ok() || !reply.ok()) return RC_NO_MEMORY;
  hdwPut<uint16_t>(request.get(), 0, 1);
  hdwPut<int32_t>(request.get(), 2, hdwHandle(hdw));
  // Only the pointer is sent, so the caller's volume name must stay alive during the call. Nothing
  // wider precedes it, so position 6 needs no conversion.
  hdwPut<void*>(request.get(), 6, hdwPointer(hdw, HDW_OBJ_VOLUME_NAME));
  piHdwCallFn status = entry(hdw, HDW_SLOT_STATUS);
  if (status == nullptr) return RC_PLUGIN_UNAVAILABLE;
  status(request.get(), reply.get());
  takeReply(hdw, reply.get(), 2, 6);
  // Copied whatever the reply's code is; a plug-in that wrote no count leaves 0, as the reply
  // block starts zeroed.
  std::memcpy(hdw->bytes + hdwField(HDW_OBJ_OBJECTS_CHANGED), reply.get() + 8198, 8);
  TRACE(TR_HDW, "%s(): Volume: <%s> Number of objects changed: <%llu>\n", fn,
        narrow(hdwText(hdw, HDW_OBJ_VOLUME_NAME)).c_str(),
        static_cast<unsigned long long>(hdwObjectsChanged(hdw)));
  int rc = hdwRc(hdw);
  TRACE(TR_EXIT, "Exit: function %s() rc=%d\n", fn, rc);
  return rc;
}

int hdwPerformAction(HdwObject* hdw) {
  static const char* fn = "hdwPerformAction";
  if (hdw == nullptr) return RC_INVALID_PARM;
  TRACE(TR_ENTER, "Enter: function %s()\n", fn);
  TRACE(TR_HDW, "%s(): hdwP: %p.\n", fn, static_cast<void*>(hdw));
  int32_t type = hdwGet<int32_t>(hdw->bytes, hdwField(HDW_OBJ_ACTION_TYPE));
  // Only action 16 has kinds; -1 for the others cannot match a byte value, so they are found
  // through entries of kind -1.
  int kind = type == 16 ? hdw->bytes[hdwField(138)] : -1;
  const ActionMap* map = nullptr;
  for (const ActionMap& m : actionMaps())
    if (m.type == type && (m.kind == -1 || m.kind == kind)) map = &m;
  Block request(kHdwActionRequestSize);
  Block reply(kHdwActionReplySize);
  if (!request.ok() || !reply.ok()) return RC_NO_MEMORY;
  unsigned char* q = request.get();
  hdwPut<uint16_t>(q, 0, 1);
  hdwPut<int32_t>(q, 2, hdwHandle(hdw));
  hdwPut<int32_t>(q, 10, type);
  // Sent even if the table has no entry for this kind, since an unknown combination is still
  // passed to the plug-in.
  if (type == 16) moveField(hdw->bytes, hdwField(138), q, hdwPos(52, kHdwActionRequestPointers), 1);
  if (map != nullptr)
    for (const Move& m : map->params)
      moveField(hdw->bytes, hdwField(m.from), q, hdwPos(m.to, kHdwActionRequestPointers), m.width);
  hdwPut<uint16_t>(reply.get(), 0, 1);
  TRACE(TR_HDW, "%s(): Invoking HDW plugin to perform action: \nHDW Action Type:  <%d>\n", fn, type);
  piHdwCallFn act = entry(hdw, HDW_SLOT_ACTION);
  if (act == nullptr) return RC_PLUGIN_UNAVAILABLE;
  int own = act(q, reply.get());
  takeReply(hdw, reply.get(), 6, 10);
  int32_t rc = hdwRc(hdw);
  // Results are copied back only when both codes are 0 or the reply's code is an accepted one. An
  // accepted code is still returned, so a nonzero answer alone does not mean that the results are
  // absent.
  if (own != 0 || rc != 0) {
    bool accepted = false;
    for (int32_t ok : kHdwAcceptedRcs) accepted = accepted || rc == ok;
    if (!accepted) {
      TRACE(TR_HDW, "%s(): Failed to perform an action.\nAction Type: <%d> RC: <%d> piHdwRc: <%d>\n",
            fn, type, own, rc);
      TRACE(TR_EXIT, "Exit: function %s() rc=%d\n", fn, rc);
      return rc;
    }
  }
  if (map != nullptr)
    for (const Move& m : map->results)
      moveField(reply.get(), hdwPos(m.from, kHdwActionReplyPointers), hdw->bytes, hdwField(m.to),
                m.width);
  TRACE(TR_EXIT, "Exit: function %s() rc=%d\n", fn, rc);
  return rc;
}

namespace {

// On failure *out is set to null and the creation code is returned.
int svcNew(void** out, const char* traceFileName, ClientUtil* util, uint32_t flags) {
  if (out == nullptr) return RC_INVALID_PARM;
  int rc = 0;
  *out = new_HdwObject(&rc, traceFileName, util, static_cast<int32_t>(flags));
  return rc;
}
void svcDelete(void* obj) { delete_HdwObject(static_cast<HdwObject*>(obj)); }
int svcOpen(void* obj, void*) { return hdwOpen(static_cast<HdwObject*>(obj)); }
int svcClose(void* obj) { return hdwClose(static_cast<HdwObject*>(obj)); }
int svcStatus(void* obj, void*) { return hdwStatus(static_cast<HdwObject*>(obj)); }
// The action given through the facade replaces the object's action type
// unless it is negative.
int svcAction(void* obj, int action, void*) {
  auto* hdw = static_cast<HdwObject*>(obj);
  // The new type stays in the object after the call, so a later negative action repeats it. A null
  // object is left for hdwPerformAction to refuse.
  if (hdw != nullptr && action >= 0) hdwSetActionType(hdw, action);
  return hdwPerformAction(hdw);
}

}  // namespace

// The initialisers must stay in the order of the members of cuHdwServices. The table is static, so
// callers may keep the pointer.
const cuHdwServices* hdwServices() {
  static const cuHdwServices services = {svcNew, svcDelete, svcOpen, svcClose, svcStatus, svcAction};
  return &services;
}
