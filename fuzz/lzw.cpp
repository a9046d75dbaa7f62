// The LZW expander over arbitrary streams, and compress-then-expand giving
// back the input, with input and output cut into pieces of several sizes.
//
// Input: byte 0 chooses the widest code (9-12) and the piece sizes; the
// rest is both the stream to expand and the data to compress.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/util/lzw.h"
#include "common/util/rc.h"
#include "fuzz_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPieceSizes[8] = {0, 1, 2, 3, 7, 64, 509, 4096};  // 0: all at once
constexpr size_t kMaxOutput = size_t{1} << 22;  // stop a stream that expands past this

// Feeds `in` in pieces of `piece` bytes (each its own heap copy of exactly
// that size) into obj, collecting output buffers of outSize bytes. Returns
// the final rc (RC_FINISHED or an error); *out gets what came out.
int Run(cmObject* obj, const Bytes& in, uint32_t piece, uint32_t outSize, Bytes* out) {
  size_t inPos = 0;
  std::unique_ptr<uint8_t[]> copy;
  auto next = [&]() -> uint32_t {
    size_t n = in.size() - inPos;
    if (piece != 0 && n > piece) n = piece;
    copy = std::make_unique<uint8_t[]>(n != 0 ? n : 1);
    if (n != 0) std::memcpy(copy.get(), in.data() + inPos, n);
    inPos += n;
    return static_cast<uint32_t>(n);
  };
  uint32_t inLen = next();
  auto buf = std::make_unique<uint8_t[]>(outSize);
  for (;;) {
    uint32_t used = 0;
    int status = 0;
    const int rc = obj->process(obj, copy.get(), inLen, buf.get(), outSize, &used, &status);
    if (rc != RC_OK) {
      if (rc == RC_FINISHED && status != CM_FINISHED) qelfuzz::Fail("RC_FINISHED without CM_FINISHED");
      return rc;
    }
    if (status == CM_NEED_INPUT) {
      inLen = next();
    } else if (status == CM_OUTPUT_FULL) {
      if (used > outSize) qelfuzz::Fail("more output than the buffer holds");
      out->insert(out->end(), buf.get(), buf.get() + used);
      if (out->size() > kMaxOutput) return RC_OK;
      buf = std::make_unique<uint8_t[]>(outSize);
    } else {
      qelfuzz::Fail("unknown status");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t maxBits = 9 + (data[0] & 3);
  const uint32_t inPiece = kPieceSizes[(data[0] >> 2) & 7];
  const uint32_t outPiece = kPieceSizes[(data[0] >> 5) & 7];
  const Bytes rest(data + 1, data + size);

  // Whatever the stream, the expander ends with an rc and stays in bounds.
  {
    cmObject* e = new_cmExpandObj();
    if (e == nullptr || e->init(e, 12) != RC_OK) qelfuzz::Fail("expander init");
    Bytes out;
    Run(e, rest, inPiece, outPiece != 0 ? outPiece : 65536, &out);
    cmDeleteExpandObj(e);
  }

  // Compressed at any width and expanded at the widest, the data comes back.
  {
    cmObject* c = new_cmCompressObj();
    if (c == nullptr || c->init(c, maxBits) != RC_OK) qelfuzz::Fail("compressor init");
    Bytes stream;
    const uint32_t cOut = outPiece < CM_LZW_MAX_CMP_BITS ? CM_LZW_MAX_CMP_BITS : outPiece;
    const int rc = Run(c, rest, inPiece, cOut, &stream);
    cmDeleteCompressObj(c);
    if (rc != RC_FINISHED) qelfuzz::Fail("compressor did not finish");

    cmObject* e = new_cmExpandObj();
    if (e == nullptr || e->init(e, 12) != RC_OK) qelfuzz::Fail("expander init");
    Bytes back;
    const int erc = Run(e, stream, inPiece, outPiece != 0 ? outPiece : 65536, &back);
    cmDeleteExpandObj(e);
    if (erc != RC_FINISHED) qelfuzz::Fail("own stream did not expand");
    if (back != rest) qelfuzz::Fail("expanded data differs from the input");
  }
  return 0;
}
