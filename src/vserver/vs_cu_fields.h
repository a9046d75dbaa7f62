// The shared steps of the codec's operations: checking a verb in hand,
// reading and writing its variable fields, finishing and sending a built
// verb, and receiving a verb (one CRC verb skipped). Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/dstring.h"
#include "vserver/fcc_buffer.h"
#include "vserver/vs_session.h"

namespace vscu {

// "=========> Entering <op>()" under ENTER.
void enter(const char* op);

// 0 when verb is a verb of `code` whose header length lies between its
// fixed length and a verb buffer; 136 otherwise (null included). Bounds
// failures are traced "<op>: Invalid field(s) in a verb".
int checkVerb(const uint8_t* verb, uint32_t code, uint32_t fixedLength, const char* op);
// Only the bounds (for the parsers that do not check the code).
int checkBounds(const uint8_t* verb, uint32_t fixedLength, const char* op);
// The verb's code (type byte, or the extended code).
uint32_t codeOf(const uint8_t* verb);

// The string field whose descriptor lies at descOffset, converted with the
// string kind and code-page kind into out (when not null). 0, 136 (outside
// the verb, or longer than 8,192 characters), 102.
int getString(const uint8_t* verb, uint32_t fixedLength, uint32_t descOffset, int kind,
              int codePageKind, DString* out, const char* op);
// The raw field into out (at most its capacity; length set). 0 or 136.
int getRaw(const uint8_t* verb, uint32_t fixedLength, uint32_t descOffset, DFccBuffer* out,
           const char* op);

// Appends text (cut to maxChars characters; upper-cased first when upper)
// at the running end of the data area and writes its descriptor. 0, or the
// conversion's code (119 for a text that does not fit).
int putString(uint8_t* verb, uint32_t fixedLength, uint16_t* running, uint32_t descOffset,
              const qsChar* text, size_t maxChars, int kind, int codePageKind, bool upper = false);
// Appends bytes and writes their descriptor.
void putRaw(uint8_t* verb, uint32_t fixedLength, uint16_t* running, uint32_t descOffset,
            const uint8_t* bytes, uint16_t length);

// Writes the header of a verb of `code` and `total` bytes, dumps it under
// VERBDETAIL when dump, sends it and traces "<op>: <sent>" under VERBINFO
// when it went out. The send's result.
int send(DccVirtualServerSession* s, uint8_t* verb, uint32_t code, uint32_t total,
         const char* op, bool dump, const char* sent);

// The verb buffer of the buffer object (null when it holds none). The
// answer built over it leaves the session with the send, so the buffer
// object lets go of it (release).
uint8_t* heldVerb(DccVirtualServerSession* s);
void release(DccVirtualServerSession* s);

// Receives one verb, skipping one CRC verb before it. On an error
// "Rc from sessRecv() = %d" is traced, what was received is handed back
// and the code returned (*verb null).
int receive(DccVirtualServerSession* s, uint8_t** verb);

}  // namespace vscu
