// The journal service client's readers of the service's answers over
// arbitrary bytes: the verb read with its header, length and field checks,
// then the change-query and directory-list readers on top of it.
//
// Input: byte 0 chooses the reader (even: change-query answers, odd: the
// directory list); the rest is what the service writes on the response
// pipe, read by a memory-backed pipe method. Readers run until the bytes
// run out or one fails.
//
// Links: qel_backup
#include <cstdint>
#include <cstring>
#include <vector>

#include "comm/core/comm_obj.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fuzz_memory_method.h"
#include "fuzz_support.h"
#include "operation/journal/jnl_conn.h"
#include "operation/journal/jnl_requests.h"
#include "platform/ps_thread.h"

namespace {

// Waits for nothing: fewer bytes than asked fail at once.
int memoryPeek(CommObj*, uint8_t* buffer, uint32_t length, int32_t* count) {
  qelfuzz::MemoryInput& in = qelfuzz::memoryInput();
  if (count != nullptr) *count = -1;
  if (in.size - in.pos < length) return RC_NP_FAILED;
  std::memcpy(buffer, in.data + in.pos, length);
  if (count != nullptr) *count = static_cast<int32_t>(length);
  return 0;
}
int memoryInbound(CommObj*, int) { return 0; }
int memoryAccept(CommObj*, CommObj*, int, int, int) { return 0; }
void fill(commOps* t) {
  qelfuzz::memoryFill(t);
  t->commReadAvailable = memoryPeek;
  t->commInitInbound = memoryInbound;
  t->commAcceptInbound = memoryAccept;
  t->commTerminateInbound = qelfuzz::memoryNone;
}
const commMethodDef kMethod = {fill, nullptr, nullptr};

struct Setup {
  Setup() {
    qelfuzz::Dir();  // the private host root
    psThreadInit(1);
    mpInit();
    commMethodTableInit();
    commDispatchMutexInit();
    commSetMethod(COMM_METHOD_NAMEDPIPE, &kMethod, nullptr);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1) return 0;
  qelfuzz::MemoryInput& in = qelfuzz::memoryInput();
  in.data = data + 1;
  in.size = size - 1;
  in.pos = 0;
  jnlConn* pipe = jnlInitInbound(u"jnlQryResp");
  if (pipe == nullptr) qelfuzz::Fail("no response pipe");
  if ((data[0] & 1) == 0) {
    for (;;) {
      int64_t objTime = 0;
      int32_t objType = 0, code = 0;
      uint32_t count = 0;
      const size_t before = in.pos;
      fileSpec* spec = JnlNextQueryResp(nullptr, pipe, &objTime, &objType, &count, &code, nullptr);
      if (spec != nullptr) {
        if (code < renameDirOldName || code > attribChange) qelfuzz::Fail("an object with a control code");
        if (objType != 1 && objType != 2) qelfuzz::Fail("an object type besides file and directory");
        fmDeleteFileSpec(spec);
      } else if (code != journalQueryInProgress && code != journalQueryResults && code != journalQueryHeartbeat) {
        break;
      }
      if (in.pos == before) qelfuzz::Fail("an answer that took no bytes");
    }
  } else {
    for (;;) {
      const size_t before = in.pos;
      fileSpec* spec = JnlNextExpireResp(nullptr, &pipe, nullptr);
      if (spec == nullptr) break;
      fmDeleteFileSpec(spec);
      if (in.pos == before) qelfuzz::Fail("an answer that took no bytes");
    }
  }
  if (in.pos > in.size) qelfuzz::Fail("read past the input");
  if (pipe != nullptr) jnlClosePipe(nullptr, pipe);
  return 0;
}
