// Readers of the verbs a retrieve's answer carries (data_verb_format.h):
// the object a begin verb starts, the id and abort reason of an end verb,
// a stream marker's type, the server's vote at EndTxn, and the object's
// key from BeginObjDataEnhanced, deciphered and unframed.
//
// Every field is checked against the received verb before it is read; a
// verb too short for its layout is refused with 136 and nothing of it is
// used. The readers keep no state.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct Sess;

// What one verb of a retrieve's answer says.
struct cuDataVerb {
  uint32_t code;          // the verb code (the extended code of an extended verb)
  uint32_t length;        // the whole verb
  uint32_t headerLen;     // 12 for an extended verb, else 4
  bool hasId;             // begin and end verbs
  uint64_t objId;
  uint8_t abortReason;    // EndObjData, EndFramedData, EndTxn
  uint8_t markerType;     // StreamMarker
  uint8_t vote;           // EndTxn
  const uint8_t* keyField;  // BeginObjDataEnhanced: the clientEncrKey bytes (in the verb)
  uint16_t keyFieldLen;
};

// Reads the verb's fields. 0, or 136 when the verb is shorter than its
// layout or a descriptor points outside it.
int cuReadDataVerb(const uint8_t* verb, uint32_t received, cuDataVerb* out);

// The key text of an object from its clientEncrKey field: deciphered with
// the session's password cipher when the session enciphers keys (byte
// attribute 23 is 1), else taken as it stands; it must begin with the
// check prefix. key receives the text after the prefix (at most
// keyChars - 1 characters and the terminator). 0 (an empty field gives
// *hasKey false); 4580 for a field longer than the key's room or a text
// without the prefix or too long for key; the cipher's code.
int cuTakeObjectKey(Sess* sess, const uint8_t* field, uint16_t fieldLen, qsChar* key,
                    uint32_t keyChars, bool* hasKey);
