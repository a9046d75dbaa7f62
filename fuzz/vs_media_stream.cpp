// The backup-set media session and the search for a node's object set
// over arbitrary volume bytes: the stream of a set cut into two file
// volumes at any byte, searched (LocateObjectSet) and then read verb by
// verb the way the backup-set mode reads it, with the client answering every volume
// question (Confirm, GetVolumeInfo) with the second volume a few times and
// then going away. Every verb handed out must be whole (its header's
// length, within the buffer), and the session must end with an answer,
// never a wait, leaving no read thread.
//
// Input: bytes 0-1 (big-endian) where volume 1 ends; the rest is the set.
//
// Links: qel_vserver qel_session qel_comm
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/core/comm_obj.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "common/util/verb_format.h"
#include "fuzz_support.h"
#include "host/byte_order.h"
#include "vserver/bset/bset_locate.h"
#include "vserver/media/pvr_obj.h"
#include "vserver/media/pvr_session.h"
#include "vserver/vs_session.h"
#include "vserver_memory_peer.h"

namespace {

// The client's GetVolumeInfoResp naming a file volume (blocks of 16 bytes
// in 2 buffers).
std::string volumeInfoResp(const std::string& path) {
  const uint32_t n = static_cast<uint32_t>(path.size());
  std::string v(38, '\0');
  v[2] = 8;
  v[3] = static_cast<char>(0xA5);
  putU32BE(&v[4], 0x10001);
  putU32BE(&v[8], 38 + n + 16);
  v[12] = 2;
  v[13] = 1;
  putU16BE(&v[14], 0);
  putU16BE(&v[16], n);
  putU16BE(&v[18], n);
  putU16BE(&v[20], 16);
  std::string specs(16, '\0');
  specs[7] = 16;
  specs[15] = 2;
  return v + path + specs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fifoQueue* buffers = qelfuzz::vserverBuffers();
  const size_t cut = getU16BE(data) <= size - 2 ? getU16BE(data) : size - 2;
  const std::string set(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string p1 = qelfuzz::WriteFile("v1", set.data(), cut);
  const std::string p2 = qelfuzz::WriteFile("v2", set.data() + cut, set.size() - cut);
  const std::string confirm = std::string("\x00\x07\x56\xA5\x01\x00\x00", 7);
  std::string client = volumeInfoResp(p1);
  for (int i = 0; i < 3; ++i) client += confirm + volumeInfoResp(p2);
  qelfuzz::MemoryInput& in = qelfuzz::memoryInput();
  in = qelfuzz::MemoryInput{reinterpret_cast<const uint8_t*>(client.data()), client.size(), 0};
  const int pool = MP_CREATE(8);
  CommObj* obj = pool < 0 ? nullptr : new_CommObj(pool);
  if (obj == nullptr || commLoad(obj, COMM_METHOD_TCPIP) != 0) std::abort();
  {
    DccVirtualServerSession s(obj);
    s.setBufferPool(buffers);
    s.sessSetUint32(vsAttr::bigVerbs, 1);
    if (s.sessInit() != 0 || s.sessOpen() != 0) std::abort();
    DccPvrSession media(&s);
    if (media.mountVolume(&s, 1, 1) == 0) {
      DFccBuffer verb(0x100000);
      // The search for a node's set first, then the verbs behind it.
      const int found = LocateObjectSet(&verb, &media, DString(u"NODE"), BSET_ANY_DATA_TYPE);
      for (int i = 0; i < 64 && found == 0; ++i) {
        if (media.readVerb(&verb) != 0) break;
        if (verb.length < 4 || verb.length > verb.capacity) std::abort();
        const uint32_t length = verbLength(verb.data);
        if (length != static_cast<uint32_t>(verb.length)) std::abort();
      }
    }
    media.dismountVolume();
    if (media.reader() != nullptr && media.reader()->readThreadActive()) std::abort();
  }
  MP_DESTROY(pool);
  if (fifoQcount(buffers) != 2) std::abort();
  qelfuzz::Remove("v1");
  qelfuzz::Remove("v2");
  return 0;
}
