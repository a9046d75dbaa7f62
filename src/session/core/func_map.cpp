// Function maps and server capabilities.
#include "session/core/func_map.h"

#include <cstring>

#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"
#include "session/core/sess_msgs.h"

namespace {

// Bits set in the client's own map before options are applied; 2, 6, 12, 23 and 25 are left out.
// The client numbering is not the one kNames describes: bit 14 here goes with the unicode flag,
// while kNames calls 14 delta compression.
const int kClientBits[] = {0,  1,  3,  4,  5,  7,  8,  9,  10, 11, 13, 14, 15, 16, 17,
                           18, 19, 20, 21, 22, 24, 26, 27, 28, 29, 30, 31, 32, 33};
// Adding or dropping a bit stops the build until the count is changed too, so the table cannot
// change length by accident.
static_assert(sizeof kClientBits / sizeof kClientBits[0] == 29, "29 bits at construction");

struct BitName {
  int bit;
  const char* name;
};

// The list is sparse and searched from the top, so its order does not matter. Bits without an
// entry, such as 24, 27 and 41, come out as "<unknown>".
const BitName kNames[] = {
    {0, "dynamic node types"},
    {1, "enhanced restore order"},
    {2, "space management"},
    {3, "partial retrieve"},
    {4, "unicode enabled"},
    {5, "extended data"},
    {6, "server version 3, no query restore, enhanced signon, enhanced begin txn"},
    {7, "server version 3.2"},
    {8, "THIS FLAG IS NOT SUPPOSED TO BE USED"},
    {9, "archive expiration"},
    {10, "server version 3.5"},
    {11, "mainframe client file name conversion"},
    {12, "backup rename"},
    {13, "services delta compression"},
    {14, "delta compression"},
    {15, "server version 3.7.3, logical file grouping"},
    {16, "server db server"},
    {17, "server big endian"},
    {18, "server version 3.7.4.0"},
    {19, "unicode enabled, utf8 tagged fields, Archive description < 247"},
    {20, "new HSM migration query"},
    {21, "server version 4.2"},
    {22, "NAS support"},
    {23, "server version 5.1"},
    {25, "force rename merge"},
    {26, "enhanced2 signon"},
    {28, "long ll"},
    {29, "server version 5.2, Event based Policy"},
    {30, "server version 5.2.2"},
    {31, "Archive Retention Protection "},
    {32, "server can encode admin instrative stream to XML"},
    {33, "server version 5.3, multi-node support(proxy node), client encrypt key"},
    {34, "AES encryption enabled"},
    {35, "server version 5.3.2, querynodeverb"},
    {36, "QLN Nimbra Server support"},
    {37, "server version 5.3.7 supports Enhanced object Set"},
    {38, "server version 5.4.0, supports Enhanced object Set in Enterprise server"},
    {39, "Enterprise server that was upgraded from an Nimbra server"},
    {40, "server version 5.5.0 support B/A transparent encryption"},
    {42, "server version 6.1.0 support new FDB, RLX database"},
    {43, "server supports stream marker verb"},
    {44, "space management retention protection"},
    {126, "proxy enable"},
    {127, "rbs"},
};

// Never returns null, so the callers can format or convert the result directly.
const char* bitName(int bit) {
  for (const BitName& n : kNames)
    if (n.bit == bit) return n.name;
  return "<unknown>";
}

}  // namespace

// Bits count from the high end of each byte. Bit 19 is in byte 2 (19 / 8) under mask 0x10 (0x80 >>
// 3). A bit outside 0 to 127 reads as 0, which keeps the index within the 16 bytes.
int funcMapTest(const uint8_t map[16], int bit) {
  if (bit < 0 || bit > 127) return 0;
  return (map[bit / 8] & (0x80 >> (bit % 8))) != 0 ? 1 : 0;
}

// An out-of-range bit is ignored without a report. Bit 33 sets 0x40 in byte 4.
void funcMapSet(uint8_t map[16], int bit) {
  if (bit >= 0 && bit <= 127) map[bit / 8] = static_cast<uint8_t>(map[bit / 8] | (0x80 >> (bit % 8)));
}

// For bit 14 the mask is 0x02, so byte 1 is ANDed with 0xFD and its other seven bits are kept.
void funcMapClear(uint8_t map[16], int bit) {
  if (bit >= 0 && bit <= 127) map[bit / 8] = static_cast<uint8_t>(map[bit / 8] & ~(0x80 >> (bit % 8)));
}

// Zeroes the map, sets the table's bits, then clears the exceptions; clearing first would let the
// table set them again. s->options must be in place. A second call also restores bits removed by
// sessClearClientFuncBit.
void sessInitClientFuncMap(Sess* s) {
  std::memset(s->clientFuncMap, 0, sizeof s->clientFuncMap);
  for (int b : kClientBits) funcMapSet(s->clientFuncMap, b);
  if (TF_DISABLEUNICODEFLAG.set) funcMapClear(s->clientFuncMap, 14);
  if (!s->options->v.enablearchiveretentionprotection) funcMapClear(s->clientFuncMap, 21);
  if (!s->options->v.enablespmretentionprotection) funcMapClear(s->clientFuncMap, 33);
  // These two are cleared whatever the options say, so a freshly built map does not offer them.
  funcMapClear(s->clientFuncMap, FUNC_ENHANCED2_SIGNON);
  funcMapClear(s->clientFuncMap, FUNC_NIMBRA_CLIENT);
}

// In LAN-free mode a function counts only if server and agent both have it; otherwise the server
// alone decides. Each call also overwrites s->downlevelKind, so read that value before testing
// another bit.
int sessTestFuncMap(Sess* s, int bit) {
  const int server = funcMapTest(s->serverFuncMap, bit);
  // These two bits are decided by the server's map even in LAN-free mode, so an agent without them
  // does not disable the function.
  if (s->sessMode != SESS_MODE_LANFREE || bit == FUNC_RETENTION_PROTECTION ||
      bit == FUNC_MF_FILENAME) {
    s->downlevelKind = server ? DOWNLEVEL_SERVER_HAS : DOWNLEVEL_SERVER_LACKS;
    return server;
  }
  const int agent = funcMapTest(s->agentFuncMap, bit);
  if (server && agent) {
    s->downlevelKind = DOWNLEVEL_BOTH_HAVE;
  } else if (server) {
    // Server bit 1 with agent bit 0 gives this kind, and the function returns 0 although the
    // server supports the feature.
    s->downlevelKind = DOWNLEVEL_AGENT_LACKS;
  } else if (agent) {
    s->downlevelKind = DOWNLEVEL_SERVER_LACKS;
  } else {
    s->downlevelKind = DOWNLEVEL_NEITHER;
  }
  return s->downlevelKind == DOWNLEVEL_BOTH_HAVE ? 1 : 0;
}

// Goes through sessTestFuncMap, so this query replaces s->downlevelKind as well.
int sessIsUtf8Tagged(Sess* s) { return sessTestFuncMap(s, FUNC_UTF8_TAGGED); }

// Reads the client map alone and leaves s->downlevelKind as it was.
int sessTestClientFuncMap(const Sess* s, int bit) { return funcMapTest(s->clientFuncMap, bit); }

void sessClearClientFuncBit(Sess* s, int bit) { funcMapClear(s->clientFuncMap, bit); }

// Copies SESS_FUNC_MAP_LEN bytes without a null or length test, so map must supply that many. A
// stored downlevelKind is not recomputed.
void sessSetServerFuncMap(Sess* s, const uint8_t* map) {
  std::memcpy(s->serverFuncMap, map, SESS_FUNC_MAP_LEN);
}

void sessSetAgentFuncMap(Sess* s, const uint8_t* map) {
  std::memcpy(s->agentFuncMap, map, SESS_FUNC_MAP_LEN);
}

void sessFuncMapName(const Sess*, int bit, qsChar* buffer, size_t chars) {
  if (buffer == nullptr || chars == 0) return;
  // chars includes the terminator, so at most chars - 1 are converted. A negative result, meaning
  // a failed conversion, yields an empty string.
  long n = qstr::MbToWide(buffer, bitName(bit), chars - 1);
  buffer[n < 0 ? 0 : n] = 0;
}

// Turns a kind left by sessTestFuncMap into a return code. The supported cases also give nonzero
// codes, 994 and 995, but log nothing; 0 means only that the kind is unknown.
int sessReportDownlevel(Sess* s, int kind, int bit) {
  int msg = 0, rc = 0;
  switch (kind) {
    case DOWNLEVEL_SERVER_HAS: return 994;
    case DOWNLEVEL_BOTH_HAVE: return 995;
    case DOWNLEVEL_SERVER_LACKS: msg = MSG_SESS_DOWNLEVEL_SERVER; rc = 996; break;
    case DOWNLEVEL_AGENT_LACKS: msg = MSG_SESS_DOWNLEVEL_AGENT; rc = 997; break;
    case DOWNLEVEL_NEITHER: msg = MSG_SESS_DOWNLEVEL_BOTH; rc = 998; break;
    default: return 0;
  }
  // Only the three lacking cases get here. They log the message, the function's name, and then the
  // four-part levels, server first and agent second.
  trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, msg);
  trLogPrintf(__FILE__, __LINE__, TR_SESSION, "FUNCTION : %s", bitName(bit));
  trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_SESS_DOWNLEVEL_LEVELS, s->serverLevel[0],
                s->serverLevel[1], s->serverLevel[2], s->serverLevel[3], s->agentLevel[0],
                s->agentLevel[1], s->agentLevel[2], s->agentLevel[3]);
  return rc;
}
