// The attribute block of stored objects over arbitrary bytes: decoded into
// the file layer's record, in the API form, and its case maps applied to
// two names.
//
// Input: byte 0 bit 0 decodes as a GUI client would (blocks stored by GUI
// clients are refused); the rest is the block.
//
// Links: qel_session qel_comm qel_fileio
#include <cstdint>
#include <cstring>
#include <vector>

#include "fileio/attrib.h"
#include "fileio/attrib_net.h"
#include "options/opt_struct.h"
#include "session/obj_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  sessSetAttribServices(fioSessionAttribServices());
  // A copy of exactly the block's bytes, so that any overread is seen.
  std::vector<uint8_t> block(data + 1, data + size);
  const uint8_t* b = block.empty() ? nullptr : block.data();
  objInfoHeader h;
  (void)objInfoDecode(b, block.size(), (data[0] & 1) ? ctGUIBackup : ctCLBackup, &h);
  Attrib a{};
  (void)NetToAttrib(&a, b, block.size());
  uint8_t info[API_OBJINFO_MAX];
  ApiObjAttrib api{};
  api.objInfo = info;
  (void)ApiNetToAttrib(b, block.size(), &api);
  qsChar hl[] = u"\\SOME\\DIRECTORY";
  qsChar ll[] = u"\\FILE NAME.TXT";
  const uint8_t os = block.size() > 5 ? block[5] : 0;
  cuRestoreNameCase(b, block.size(), hl, ll, os);
  sessSetAttribServices(nullptr);
  return 0;
}
