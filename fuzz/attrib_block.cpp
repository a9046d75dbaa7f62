// The attribute block over arbitrary bytes: decoded into the file layer's
// record, in the API form, and its case maps applied to two names. A
// record the decoder fills writes a block that decodes again to the same
// header.
//
// Input: byte 0 bit 0 decodes as a GUI client would (blocks stored by GUI
// clients are refused); the rest is the block.
//
// Links: qel_fileio qel_session qel_comm
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/attrib/attrib_block_format.h"
#include "options/opt_struct.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A copy of exactly the block's bytes, so that any overread is seen.
  std::vector<uint8_t> block(data + 1, data + size);
  const uint8_t* b = block.empty() ? nullptr : block.data();
  objInfoHeader h;
  (void)objInfoDecode(b, block.size(), (data[0] & 1) ? ctGUIBackup : ctCLBackup, &h);
  Attrib a{};
  const int rc = NetToAttrib(&a, b, block.size());
  uint8_t info[API_OBJINFO_MAX];
  ApiObjAttrib api{};
  api.objInfo = info;
  (void)ApiNetToAttrib(b, block.size(), &api);
  qsChar hl[] = u"\\SOME\\DIRECTORY";
  qsChar ll[] = u"\\FILE NAME.TXT";
  cuRestoreNameCase(b, block.size(), hl, ll, attribBlockOs(b, block.size()));
  if (rc != 0) return 0;
  // What was read writes a block of this client's form that reads back.
  uint8_t out[attribblock::kMaxBlockThis];
  size_t length = 0;
  if (attribBlockEncode(&a, out, sizeof out, &length) != 0) return 0;
  if (length < attribblock::kHeader78 || length > sizeof out) std::abort();
  if (out[attribblock::kDepOffset] + static_cast<size_t>(out[attribblock::kDepLength] << 8 |
                                                         out[attribblock::kDepLength + 1]) != length)
    std::abort();
  Attrib again{};
  objInfoHeader h2;
  if (objInfoDecode(out, length, ctCLBackup, &h2) != 0) std::abort();
  (void)NetToAttrib(&again, out, length);
  if (again.fileSize != a.fileSize || again.type != a.type || again.os != a.os) std::abort();
  return 0;
}
