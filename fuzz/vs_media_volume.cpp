// The backup-set volume reader over arbitrary volume bytes: a file volume
// mounted with a small block size and pool, read back in pieces, rewound
// once, and dismounted. The reader must give back exactly the volume's
// bytes and end with the end of the volume, leave no read thread behind,
// and never wait for a block that cannot come.
//
// Input: byte 0 the block size (1 to 256), byte 1 the pool's blocks (1 to
// 4), byte 2 the read's piece (1 to 256); the rest is the volume.
//
// Links: qel_vserver qel_session qel_comm
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fuzz_support.h"
#include "platform/ps_thread.h"
#include "vserver/media/pvr_obj.h"

namespace {

std::string readAll(DccPvrObj& pvr, uint32_t piece) {
  std::string out;
  std::vector<uint8_t> buf(piece);
  for (;;) {
    uint32_t got = 0;
    const int rc = pvr.pvrRead(buf.data(), piece, &got);
    if (got > piece) std::abort();
    out.append(reinterpret_cast<char*>(buf.data()), got);
    if (rc == RC_FINISHED) return out;
    if (rc != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    psThreadInit(1);
    mpInit();
    return true;
  }();
  (void)ready;
  if (size < 3) return 0;
  const uint32_t blockSize = data[0] + 1u, buffers = data[1] % 4 + 1u, piece = data[2] + 1u;
  const std::string volume(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::string path = qelfuzz::WriteFile("volume", volume.data(), volume.size());
  {
    const std::u16string name = qelfuzz::WideName(path);
    DccPvrObj pvr;
    PvrMountRequest r;
    r.volumeName = name.c_str();
    r.deviceClass = PVR_CLASS_FILE;
    r.volumeNumber = 1;
    r.fileBlockSize = blockSize;
    r.fileBuffers = buffers;
    if (pvr.pvrMountVolume(&r) != 0) std::abort();
    if (readAll(pvr, piece) != volume) std::abort();
    if (pvr.pvrGoToHomePosition() != 0) std::abort();
    // Half of it, then the dismount with blocks still filled.
    std::vector<uint8_t> buf(volume.size() / 2 + 1);
    uint32_t got = 0;
    pvr.pvrRead(buf.data(), static_cast<uint32_t>(volume.size() / 2), &got);
    if (std::string(reinterpret_cast<char*>(buf.data()), got) != volume.substr(0, got)) std::abort();
    if (pvr.pvrDisMountVolume() != 0 || pvr.readThreadActive()) std::abort();
  }
  qelfuzz::Remove("volume");
  return 0;
}
