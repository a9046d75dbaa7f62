// LZW compression stream: the streaming compressor and expander behind the
// small interface cmObject. Object data that the client compresses is stored
// in this format, so every stream written here must expand in every later
// client; the layout is in lzw_format.h.
//
// Use:
//   cmObject* c = new_cmCompressObj();
//   c->init(c, 12);
//   c->process(c, in, inLen, out, outLen, &used, &status);  // repeatedly
//   cmDeleteCompressObj(c);
//
// process() answers 0 with a status, or 121 (RC_FINISHED) with CM_FINISHED:
//   CM_NEED_INPUT:  all input is consumed. Call again with the next input
//                   buffer; for the compressor a call with no input (length
//                   0) ends the data, for the expander too. The output goes
//                   on into the same output buffer (the output arguments of
//                   that call are not used); used counts its bytes so far.
//   CM_OUTPUT_FULL: the output buffer holds `used` bytes and is handed back.
//                   Call again with a fresh output buffer; the input
//                   arguments of that call are not used, the object goes on
//                   with the rest of the input it holds. Also answered with
//                   the last output; the next call then finishes.
//   CM_FINISHED:    with rc 121 and no output.
// So the input buffer must stay valid and unchanged until CM_NEED_INPUT, the
// output buffer until CM_OUTPUT_FULL.
//
// Every output buffer given to the compressor holds at least
// CM_LZW_MAX_CMP_BITS bytes (a smaller one is refused with RC_INVALID_PARM);
// the expander's hold at least 1 byte.
//
// An object is used by one thread at a time. The expander's count of
// out-of-sequence codes (limited by the test flag EXPANSIONRETRYLIMIT) is
// process-wide.
#pragma once

#include <cstdint>

enum : int {
  CM_NEED_INPUT = 2,
  CM_OUTPUT_FULL = 3,
  CM_FINISHED = 4,
};

// The widest code, and the least output buffer of the compressor.
constexpr uint32_t CM_LZW_MAX_CMP_BITS = 12;

struct cmObject {
  // Clamps maxBits to 9..12, allocates the tables once and starts a new
  // stream. 0, or RC_NO_MEMORY with nothing left allocated.
  int (*init)(cmObject* obj, uint32_t maxBits);
  // One step, see above. RC_INVALID_PARM for a null argument or too small
  // an output buffer, 114 (RC_SYSTEM_ERROR_HIGH) for a stream not
  // initialised. The expander answers 129 (RC_NOT_COMPRESSED) when the data
  // does not start with the stream's marker, 130 (RC_COMPRESS_TOO_WIDE) when
  // the stream's width exceeds the expander's, 176 (RC_COMPRESS_CORRUPT)
  // for corrupt data; the stream cannot go on after an error.
  int (*process)(cmObject* obj, const uint8_t* in, uint32_t inLen,
                 uint8_t* out, uint32_t outLen, uint32_t* outUsed,
                 int* status);
  // Frees the tables; init may start again afterwards. Always 0.
  int (*end)(cmObject* obj);
  void* priv;
};

// New objects with zeroed state; null when memory runs out.
cmObject* new_cmCompressObj();
cmObject* new_cmExpandObj();

// Run the end operation and free the object; null is ignored.
void cmDeleteCompressObj(cmObject* obj);
void cmDeleteExpandObj(cmObject* obj);

// The operations themselves (what the object's table holds).
int cmInitCompress(cmObject* obj, uint32_t maxBits);
int cmCompressData(cmObject* obj, const uint8_t* in, uint32_t inLen,
                   uint8_t* out, uint32_t outLen, uint32_t* outUsed,
                   int* status);
int cmEndCompress(cmObject* obj);
int cmInitExpand(cmObject* obj, uint32_t maxBits);
int cmExpandData(cmObject* obj, const uint8_t* in, uint32_t inLen,
                 uint8_t* out, uint32_t outLen, uint32_t* outUsed,
                 int* status);
int cmEndExpand(cmObject* obj);
