// HdwObject: the client's handle on the hardware snapshot plug-in (type 13),
// which talks to a storage subsystem's copy services. Callers fill the
// object's fields, call an operation and read the results, the plug-in's
// return code (piHdwRc) and its message back from the object. The object's
// layout is shared with plug-ins that call through the client utility
// facade (slots 78 to 83), so it is a record of platform/pi_hdw_format.h:
// use the accessors below or hdwGet / hdwPut with hdwField().
//
// Secrets: the password is copied into the open request only for the call;
// every request block is wiped before it is freed, the object's own
// password is wiped when it is replaced or freed, and no trace shows it.
//
// One object is used by one caller at a time; no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "platform/pi_hdw_format.h"

class ClientUtil;
struct qlnSnapVolumeList_t;

struct HdwObject {
  unsigned char bytes[kHdwObjectSize];
};

// The native position of an object field given by its 32-bit position.
constexpr size_t hdwField(size_t pos32) { return hdwPos(pos32, kHdwObjectPointers); }

// A new object for the registered type-13 plug-in, or null with *rcOut set:
// 4004 when none is registered (message 1583), 102 out of memory, else the
// plug-in's initialisation code (0 on success). option is passed on.
HdwObject* new_HdwObject(int* rcOut, const char* traceFileName, ClientUtil* clientUtil,
                         int32_t option);
// Frees the owned strings (the password wiped), the message, the plug-in
// object and the object; null is accepted.
void delete_HdwObject(HdwObject* hdw);
// Each answers piHdwRc of the call (also stored in the object) and replaces
// the message by the reply's. 109 for a null object.
int hdwOpen(HdwObject* hdw);
int hdwClose(HdwObject* hdw);
// Fills the objects-changed count of the volume name.
int hdwStatus(HdwObject* hdw);
// Performs the action type with the action area's parameters and copies the
// action's results back when the call succeeded (or its reply code is 6116,
// 6117 or 6132).
int hdwPerformAction(HdwObject* hdw);

// Named fields.
int32_t hdwRc(const HdwObject* hdw);
int32_t hdwHandle(const HdwObject* hdw);
const qsChar* hdwMessage(const HdwObject* hdw);
void hdwSetActionType(HdwObject* hdw, int32_t type);
uint64_t hdwObjectsChanged(const HdwObject* hdw);
// An owned text field (positions HDW_OBJ_PRIMARY ... HDW_OBJ_JAVA_DIR):
// replaces the old value (wiped first). 102, or 0. The volume name and the
// action area's pointers belong to the caller: set them with hdwSetPointer.
int hdwSetText(HdwObject* hdw, uint16_t pos32, const qsChar* text);
const qsChar* hdwText(const HdwObject* hdw, uint16_t pos32);
void* hdwPointer(const HdwObject* hdw, uint16_t pos32);
void hdwSetPointer(HdwObject* hdw, uint16_t pos32, void* value);

// The members of the client utility facade's hardware snapshot slots (78 to
// 83); client start-up registers them.
struct cuHdwServices;
const cuHdwServices* hdwServices();
