// The snapshot-manager mode's administrative command processor over any
// text: the marker, the tokens and their abbreviations, every command with
// any arguments, against real databases in a directory of the run's own.
// The answers go to the memory peer and are discarded; what a command
// wrote beside the databases (a dump) is removed after each input.
//
// Input: the command text as UTF-8.
//
// Links: qel_vserver qel_session qel_comm
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "comm/core/comm_obj.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "vserver/vs_buffer_pool.h"
#include "vserver/vs_session.h"
#include "vserver/zrm/zrm_session_manager.h"
#include "vserver/zrmdb/zrmdb_holder.h"
#include "vserver_memory_peer.h"

namespace {

std::string gStage;

ZrmDbHolder* holder() {
  static ZrmDbHolder* h = [] {
    gStage = (std::filesystem::temp_directory_path() / ("qelfuzz_zrm_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(gStage);
    static optStruct block{};
    std::u16string alt = u"C:" + host::toUtf16(gStage);
    for (char16_t& c : alt)
      if (c == u'/') c = u'\\';
    std::copy(alt.begin(), alt.end(), block.v.vssaltstagingdir);
    optSetGlobalOptions(&block);
    auto* made = new ZrmDbHolder();
    std::atexit([] { std::filesystem::remove_all(gStage); });
    return made;
  }();
  return h;
}

// Everything but the databases' own files goes.
void removeWritten(const std::u16string& dir16) {
  std::string dir = host::toUtf8(dir16);
  if (dir.size() > 2 && dir[1] == ':') dir = dir.substr(2);
  for (char& c : dir)
    if (c == '\\') c = '/';
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.rfind("QlnZrm", 0) != 0) std::filesystem::remove(e.path(), ec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8191) return 0;
  fifoQueue* buffers = qelfuzz::vserverBuffers();
  ZrmDbHolder* h = holder();
  qelfuzz::MemoryInput& in = qelfuzz::memoryInput();
  in = qelfuzz::MemoryInput{data, 0, 0};
  const int pool = MP_CREATE(8);
  CommObj* obj = pool < 0 ? nullptr : new_CommObj(pool);
  if (obj == nullptr || commLoad(obj, COMM_METHOD_TCPIP) != 0) std::abort();
  {
    DccVirtualServerSession s(obj);
    s.setBufferPool(buffers);
    if (s.sessInit() != 0 || s.sessOpen() != 0) std::abort();
    DccZRMVirtualServerSessionManager m(h);
    m.signedOn = 1;
    m.adminProved = 1;
    if (s.holdFreshBuffer() != 0) std::abort();
    const std::u16string text = host::toUtf16(std::string(reinterpret_cast<const char*>(data), size));
    uint16_t result = 0;
    m.ProcessAdminCommand(&s, text, &result);
    uint8_t* held = s.getBufferObject()->data;
    s.holdVerb(nullptr);
    s.returnSessionBuffer(held);
  }
  MP_DESTROY(pool);
  removeWritten(h->directory());
  // Every buffer is back in the pool.
  if (fifoQcount(buffers) != 2) std::abort();
  return 0;
}
