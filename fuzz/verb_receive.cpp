// The session's verb receive path and the readers of verb fields, over
// arbitrary bytes from the peer.
//
// Input: byte 0 chooses the session's settings (bit 0 large buffers, bit 1
// CRC protection of data verbs, bit 2 of every verb, bit 3 receive into the
// caller's buffer, bit 4 an EBCDIC server, bit 5 tagged UTF-8 fields); the
// rest is what the peer sends, read by a memory-backed method. Every verb
// the session accepts is dumped as the tracer would and every descriptor
// position of its fixed part is read through the checked field reader and
// the string extractors into small buffers.
//
// Links: qel_session qel_comm
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/trace/verb_table.h"
#include "common/util/verb_format.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"

#include "session_memory_peer.h"

namespace {

void ReadFields(Sess* s, uint8_t* verb, int utf8) {
  const uint32_t len = verbLength(verb);
  const uint32_t hdr = verbHeaderLen(verb);
  trPrintVerbN(__FILE__, __LINE__, verb, len);
  const verbTableEntry* e = trFindVerb(verbCode(verb));
  const uint32_t fixed = e != nullptr ? e->fixedLength : hdr;
  qsChar wide[70];
  char mb[70];
  for (uint32_t at = hdr; at + VERB_DESC_LEN <= fixed && at + VERB_DESC_LEN <= len; ++at) {
    const uint8_t* field = nullptr;
    uint16_t n = 0;
    if (cuGetCheckedField(verb, len, fixed, at, 0xFFFF, &field, &n, nullptr) != 0) continue;
    const int kind = static_cast<int>(at % FK_KINDS);
    cuExtractStringField(kind, wide, 70, field, n, at & 1, s->charSet, utf8);
    cuExtractMBStringField(kind, mb, 70, field, n, at & 2, s->charSet);
    // The session forms convert in place: on a copy, so later readers see
    // the received bytes.
    std::vector<uint8_t> copy(field, field + n);
    cuExtractSessStringField(kind, wide, 70, copy.data(), n, s, utf8, 0);
    cuExtractSessMBStringField(kind, mb, 70, copy.data(), n, s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  Sess* s = qelfuzz::openMemorySession(data + 1, size - 1, (flags & 1) != 0);
  if (flags & 6) {
    uint8_t map[16] = {};
    funcMapSet(map, FUNC_CRC);
    sessSetServerFuncMap(s, map);
    sessSetUint8(s, sessAttrId::protocol, (flags & 4) ? CRC_MODE_ALL : CRC_MODE_DATA);
  }
  if (flags & 0x10) sessSetUint8(s, sessAttrId::charSet, EBCDIC);
  std::vector<uint8_t> mine;
  if (flags & 8) {
    mine.resize(VERB_BUFFER_LEN);
    sessSetUint32(s, sessAttrId::recvIntoCaller, 1);
  }
  for (int i = 0; i < 64; ++i) {
    uint8_t* verb = mine.empty() ? nullptr : mine.data();
    const int rc = sessRecvVerb(s, &verb);
    if (rc == RC_PROTOCOL_VIOLATION || rc == RC_CRC_FAILED) continue;
    if (rc != 0) break;
    ReadFields(s, verb, (flags & 0x20) ? 1 : 0);
  }
  sessRelease(&s);
  return 0;
}
