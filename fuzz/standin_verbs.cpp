// The storage-server stand-in's own verb readers over arbitrary bytes from
// a client: the file-space verbs, the client's EndTxn, the backup inserts,
// deletes and queries, the archive inserts and queries, the event verb,
// the registration and password update, the access rules, the proxy's end,
// the group verbs (GroupHandler, BackQryGroups, answered with group
// fields), the object-set queries and LoadToc, the retrieves, object deletes and retention signals, the no-query
// restores with their list and cancel, the client's answers inside a
// stream and the data verbs, each through the server-side session's
// whole-verb receive.
//
// Input: byte 0 chooses the first reader; the rest is what the client
// sends, read by the memory peer (fuzz_memory_method.h). The readers run in
// turn until the bytes run out; an answer built from what was read is sent
// (and discarded) now and then.
//
// The stand-in's library is configured with the tests, which a fuzz build
// leaves out: its codec members are compiled into the target itself.
//
// Links: qel_vserver qel_session qel_comm
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/support/server/server_cu.cpp"
#include "comm/core/comm_obj.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "vserver_memory_peer.h"
#include "platform/ps_thread.h"
#include "vserver/vs_buffer_pool.h"
#include "vserver/vs_session.h"

namespace {

void Read(DccVirtualServerSession* s, qelserver::StandInCU& cu, int which) {
  uint8_t* v = nullptr;
  if (s->sessRecvVerb(&v) != 0) {
    s->returnSessionBuffer(v);
    return;
  }
  s->holdVerb(v);
  switch (which % 34) {
    case 0: {
      qelserver::vscuFSAdd o;
      if (cu.vscuGetFSAdd(s, v, &o) == 0 && s->holdFreshBuffer() == 0) {
        qelserver::vscuFSQryResp r;
        r.fsName = o.fsName;
        r.fsType = o.fsType;
        r.fsInfo = o.fsInfo;
        r.codePage = o.codePage;
        cu.vscuSendFSQryRespEnhanced(s, r);
        s->holdVerb(nullptr);
      }
      break;
    }
    case 1: { qelserver::vscuFSUpd o; cu.vscuGetFSUpd(s, v, &o); break; }
    case 2: { uint32_t id; uint8_t r; cu.vscuGetFSDel(s, v, &id, &r); break; }
    case 3: { qelserver::vscuFSQry o; cu.vscuGetFSQry(s, v, &o); break; }
    case 4: { uint8_t vote; uint16_t r; cu.vscuGetEndTxn(s, v, &vote, &r); break; }
    case 5: { qelserver::vscuBackIns o; cu.vscuGetBackIns(s, v, &o); break; }
    case 6: { qelserver::vscuBackDel o; cu.vscuGetBackDel(s, v, &o); break; }
    case 7: {
      qelserver::vscuBackQry o;
      if (cu.vscuGetBackQry(s, v, &o) == 0 && s->holdFreshBuffer() == 0) {
        qelserver::vscuBackQryResp r;
        r.hl = o.hl;
        r.ll = o.ll;
        r.owner = o.owner;
        r.utf8 = o.objType & 1;
        cu.vscuSendBackQryRespEnhanced3(s, r);
        s->holdVerb(nullptr);
      }
      break;
    }
    case 8: { uint32_t id; uint8_t t; cu.vscuGetBackActiveQry(s, v, &id, &t); break; }
    case 9: { std::string a, b; cu.vscuGetOpenReg(s, v, &a, &b); break; }
    case 10: { std::string a, b; cu.vscuGetVerUpd(s, v, &a, &b); break; }
    case 11: {
      qelserver::vscuAuthRule r;
      if (cu.vscuGetAuthDef(s, v, &r) == 0 && s->holdFreshBuffer() == 0) {
        cu.vscuSendAuthQryRespEnhanced(s, r);
        s->holdVerb(nullptr);
      }
      break;
    }
    case 12: { uint32_t n; cu.vscuGetAuthDel(s, v, &n); break; }
    case 13: cu.vscuGetAuthQry(s, v); break;
    case 14: cu.vscuGetProxyNodeEnd(s, v); break;
    case 16: {
      qelserver::vscuArchIns o;
      if (cu.vscuGetArchIns(s, v, &o) == 0 && s->holdFreshBuffer() == 0) {
        qelserver::vscuArchQryResp r;
        r.hl = o.hl;
        r.ll = o.ll;
        r.owner = o.owner;
        r.descr = o.descr;
        r.objInfo = o.objInfo;
        r.utf8 = o.objType & 1;
        cu.vscuSendArchQryRespEnhanced2(s, r);
        s->holdVerb(nullptr);
      }
      break;
    }
    case 17: { qelserver::vscuArchQry o; cu.vscuGetArchQry(s, v, &o); break; }
    case 18: {
      qelserver::vscuArchQry o;
      if (cu.vscuGetArchDescQry(s, v, &o) == 0 && s->holdFreshBuffer() == 0) {
        qelserver::vscuArchDescQryResp r;
        r.descr = o.descr;
        r.owner = o.owner;
        r.fsName = o.node;
        r.codePage = o.insLower[0] & 1 ? FS_CODEPAGE_UTF8 : 0;
        cu.vscuSendArchDescQryResp(s, r);
        s->holdVerb(nullptr);
      }
      break;
    }
    case 19: { qelserver::vscuEventLog o; cu.vscuGetEventLog(s, v, &o); break; }
    case 20: { qelserver::vscuObjRtrv o; cu.vscuGetObjRtrv(s, v, &o); break; }
    case 21: { uint8_t r; uint64_t id; cu.vscuGetObjectDel(s, v, &r, &id); break; }
    case 22: { uint64_t id; cu.vscuGetArchDel(s, v, &id); break; }
    case 23: { uint8_t t; std::vector<uint64_t> ids; cu.vscuGetObjectSignal(s, v, &t, &ids); break; }
    case 24: {
      qelserver::vscuNoQueryRestore o;
      if (cu.vscuGetNoQueryRestore(s, v, &o) == 0 && s->holdFreshBuffer() == 0) {
        qelserver::vscuRestoreQryResp r;
        r.owner = o.owner;
        r.node = o.node;
        r.qualifier = o.qualifier;
        r.options = o.options;
        cu.vscuSendRestoreQryResp(s, r);
        s->holdVerb(nullptr);
      }
      break;
    }
    case 25: { std::u16string n, o; cu.vscuGetRestoreQry(s, v, &n, &o); break; }
    case 26: { uint32_t n; uint8_t t[7]; cu.vscuGetCancelRestore(s, v, &n, t); break; }
    case 27: { uint32_t c; uint8_t r; cu.vscuGetStreamAnswer(s, v, &c, &r); break; }
    case 28: { qelserver::vscuObjectNoQueryRestore o; cu.vscuGetObjectNoQueryRestore(s, v, &o); break; }
    case 29: {
      qelserver::vscuBackQryGroups o;
      if (cu.vscuGetBackQryGroups(s, v, &o) == 0 && s->holdFreshBuffer() == 0) {
        qelserver::vscuBackQryResp r;
        r.hl = o.hl;
        r.owner = o.owner;
        r.objType = o.objType;
        r.groupType = o.groupType;
        r.groupObjId = o.leaderId;
        r.isGroupLeader = o.objState & 1;
        if (o.fsID & 1) r.groupInfo.assign(9 * (o.fsID % 5), '\x02');
        cu.vscuSendBackQryRespEnhanced3(s, r);
        s->holdVerb(nullptr);
      }
      break;
    }
    case 30: { qelserver::vscuGroupHandler o; cu.vscuGetGroupHandler(s, v, &o); break; }
    case 31: { qelserver::vscuObjectSetQuery o; cu.vscuGetObjectSetQuery(s, v, &o); break; }
    case 32: {
      qelserver::vscuLoadToc o;
      if (cu.vscuGetLoadToc(s, v, &o) == 0 && s->holdFreshBuffer() == 0) {
        cu.vscuSendLoadTocResp(s, o.tocSetToken, o.action, static_cast<uint16_t>(o.ids.size()),
                               o.mergeActive, 0);
        s->holdVerb(nullptr);
      }
      break;
    }
    default: { std::string d; cu.vscuGetData(s, v, &d); break; }
  }
  s->holdVerb(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fifoQueue* buffers = qelfuzz::vserverBuffers();
  qelfuzz::MemoryInput& in = qelfuzz::memoryInput();
  in = qelfuzz::MemoryInput{data + 1, size - 1, 0};
  const int pool = MP_CREATE(8);
  CommObj* obj = pool < 0 ? nullptr : new_CommObj(pool);
  if (obj == nullptr || commLoad(obj, COMM_METHOD_TCPIP) != 0) std::abort();
  {
    DccVirtualServerSession s(obj);
    s.setBufferPool(buffers);
    s.sessSetUint32(vsAttr::bigVerbs, 1);
    if (s.sessInit() != 0 || s.sessOpen() != 0) std::abort();
    qelserver::StandInCU cu;
    for (int i = 0; i < 32 && in.pos < in.size && !s.isBroken(); ++i) Read(&s, cu, data[0] + i);
  }
  MP_DESTROY(pool);
  // Every buffer is back in the pool.
  if (fifoQcount(buffers) != 2) std::abort();
  return 0;
}
