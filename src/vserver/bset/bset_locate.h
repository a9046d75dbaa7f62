// LocateObjectSet: finds, in a backup set's stream of verbs, the object set
// of a node with a wanted data type. It reads the stream from its start
// through the media session, verb by verb, into the caller's buffer (each
// verb overwrites the one before), and stops at the matching object-set
// header (ObjectSetInsNorm) with that header in the buffer and the media
// session right behind it.
//
// Results: 0 found; 42 the master table of contents (ObjectSetMTOC or
// ObjectSetMTOCIndex) reached without a match; 253 the first verb is not
// an object-set header or no verb; 49 a later verb is no verb; 101 the
// user gave up a volume; another code of the media session. A header of
// version 1 matches whatever its node and data type; a wanted data type of
// 0xFF matches any. Records that do not parse are traced and passed.
#pragma once

#include <cstdint>

#include "common/string/dstring.h"
#include "vserver/fcc_buffer.h"

class DccPvrSession;

constexpr uint8_t BSET_ANY_DATA_TYPE = 0xFF;

int LocateObjectSet(DFccBuffer* buffer, DccPvrSession* media, const DString& node,
                    uint8_t dataType);
