// The backup-set handlers over arbitrary set bytes: a no-query restore,
// a file-space query, a contents query, a set query or a description
// query of node NODE read from a set cut into two file volumes at any
// byte, with the client answering every volume question (GetVolumeInfo,
// Confirm) with the second volume a few times and then going away. Every
// handler must end (no wait for an answer that cannot come) and every verb
// buffer must come back (the media session and its read thread end with
// the session).
//
// Input: byte 0 picks the handler, bytes 1-2 (big-endian) where volume 1
// ends; the rest is the set.
//
// Links: qel_vserver qel_session qel_comm
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/core/comm_obj.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "fuzz_support.h"
#include "host/byte_order.h"
#include "vserver/bset/bset_session_manager.h"
#include "vserver/vs_session.h"
#include "vserver_memory_peer.h"

namespace {

// An extended verb of the code with the fixed part's bytes and data.
std::string ext(uint32_t code, std::string fixed, const std::string& data) {
  fixed[2] = 8;
  fixed[3] = static_cast<char>(0xA5);
  putU32BE(reinterpret_cast<uint8_t*>(&fixed[4]), code);
  putU32BE(reinterpret_cast<uint8_t*>(&fixed[8]), static_cast<uint32_t>(fixed.size() + data.size()));
  return fixed + data;
}
void desc(std::string* v, uint32_t at, uint16_t offset, uint16_t length) {
  putU16BE(reinterpret_cast<uint8_t*>(&(*v)[at]), offset);
  putU16BE(reinterpret_cast<uint8_t*>(&(*v)[at + 2]), length);
}

// The requests, each of node NODE (every type, file space Q:, every depth
// below \d where a name is asked).
std::string request(int which) {
  switch (which) {
    case 0: {  // ObjectNoQueryRestore
      std::string v(105, '\0');
      v[12] = 2;
      desc(&v, 13, 0, 4);
      desc(&v, 26, 0, 4);
      v[34] = 5;
      desc(&v, 35, 4, 2);
      desc(&v, 39, 6, 3);
      desc(&v, 43, 9, 1);
      v[64] = 1;
      return ext(0x1600, v, std::string("NODEQ:\\d\x18") + "\x18");
    }
    case 1: {  // FSObjectSetQry
      std::string v(49, '\0');
      desc(&v, 4, 0, 4);
      desc(&v, 8, 4, 1);
      v += "NODE\x18";
      putU16BE(reinterpret_cast<uint8_t*>(&v[0]), static_cast<uint16_t>(v.size()));
      v[2] = static_cast<char>(0xBA);
      v[3] = static_cast<char>(0xA5);
      return v;
    }
    case 2: {  // ObjectSetContentsQuery
      std::string v(79, '\0');
      v[12] = 1;
      desc(&v, 13, 0, 4);
      desc(&v, 26, 0, 4);
      return ext(0x1500, v, "NODE");
    }
    case 3: {  // ObjectSetQuery
      std::string v(90, '\0');
      v[12] = 2;
      desc(&v, 13, 0, 4);
      return ext(0x1400, v, "NODE");
    }
    default: {  // ObjectDescQry
      std::string v(48, '\0');
      v[4] = 1;
      desc(&v, 5, 0, 4);
      v += "NODE";
      putU16BE(reinterpret_cast<uint8_t*>(&v[0]), static_cast<uint16_t>(v.size()));
      v[2] = static_cast<char>(0xB8);
      v[3] = static_cast<char>(0xA5);
      return v;
    }
  }
}

// The client's GetVolumeInfoResp naming a file volume (blocks of 16 bytes
// in 2 buffers).
std::string volumeInfoResp(const std::string& path) {
  std::string v(38, '\0');
  v[12] = 2;
  v[13] = 1;
  desc(&v, 14, 0, static_cast<uint16_t>(path.size()));
  desc(&v, 18, static_cast<uint16_t>(path.size()), 16);
  std::string specs(16, '\0');
  specs[7] = 16;
  specs[15] = 2;
  return ext(0x10001, v, path + specs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fifoQueue* buffers = qelfuzz::vserverBuffers();
  const int which = data[0] % 5;
  const size_t rest = size - 3;
  const size_t cut = getU16BE(data + 1) <= rest ? getU16BE(data + 1) : rest;
  const std::string set(reinterpret_cast<const char*>(data + 3), rest);
  const std::string p1 = qelfuzz::WriteFile("v1", set.data(), cut);
  const std::string p2 = qelfuzz::WriteFile("v2", set.data() + cut, set.size() - cut);
  const std::string confirm = std::string("\x00\x07\x56\xA5\x01\x00\x00", 7);
  const std::string endTxnAnswer = std::string("\x00\x06\x13\xA5\x01\x00", 6);
  std::string client = request(which) + volumeInfoResp(p1);
  for (int i = 0; i < 3; ++i) client += confirm + volumeInfoResp(p2);
  client += endTxnAnswer;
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
    uint8_t* v = nullptr;
    if (s.sessRecvVerb(&v) != 0) std::abort();
    s.holdVerb(v);
    s.clearCurRecvBufferP(v);
    BsetSessionManager manager;
    switch (which) {
      case 0: manager.DoObjectNoQueryRestore(&s); break;
      case 1: manager.DoObjectSetFsQuery(&s); break;
      case 2: manager.DoObjectSetContentsQuery(&s); break;
      case 3: manager.DoObjectSetQuery(&s); break;
      default: manager.DoObjectDescQuery(&s); break;
    }
    if (uint8_t* held = s.getBufferObject()->data) {
      s.holdVerb(nullptr);
      s.returnSessionBuffer(held);
    }
    // The connection's media session ends with the session.
  }
  MP_DESTROY(pool);
  if (fifoQcount(buffers) != 2) std::abort();
  qelfuzz::Remove("v1");
  qelfuzz::Remove("v2");
  return 0;
}
