// The parsers of the client-to-client verbs over arbitrary bytes from a
// remote agent: every reply parser, the reply handlers of the collection
// (each twice on one session's slot, as a second reply of a kind would
// come), and the list parsers.
//
// Input: byte 0 chooses the verb code (one of the replies the client
// parses); bytes 1-4 are a big-endian count for the list parsers; the rest
// is the verb from its first byte. Its header is made to name the chosen
// code and the verb's true length, as the session's receive guarantees;
// the buffer holds exactly the verb, so any read past it is seen.
//
// With byte 0 at 0xC0 or above the rest is what two sessions deliver to a
// reply collection for the request of table row (count mod 25): chunks of
// one byte (bit 0: session 1 or 2; bit 7: a receive error instead), a u16
// length and that many bytes of verb (its length made true as above).
//
// Links: qel_session qel_comm
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "host/byte_order.h"
#include "session/c2c/c2c_verb_format.h"
#include "session/c2c/ic_reply_collect.h"
#include "session/c2c/iccu_action_verbs.h"
#include "session/c2c/iccu_backup_verbs.h"
#include "session/c2c/iccu_lists.h"
#include "session/c2c/iccu_query_verbs.h"
#include "session/c2c/iccu_session_verbs.h"

namespace {

const uint32_t kCodes[] = {
    0x10300, 0x10500, 0x10700, 0x14000, 0x14100, 0x10C00,  // session verbs
    0x12600, 0x13A00,                                      // remote backup
    0x1BB00, 0x1BC00, 0x1BD00, 0x1BE00, 0x1BF00, 0x1C000,  // perform action
    0x1B100, 0x1B300, 0x1B500, 0x1B600, 0x1B800, 0x1B900,  // queries
};
constexpr size_t kHeader = 12;

// Outputs large enough for every field, made once.
struct Outputs {
  qsChar text[kC2CTextMaxChars + 1];
  qsChar small[kC2CNameChars];
  C2CAgentInfo agent;
  icStatsNew stats;
  icMiniStat mini[kIcMiniStatSlots];
  icActionReply action;
  icInitSnapReply snap;
  icActionRlxReply rlx;
  icActionHwReply hw;
  icActionVmReply vm;
  icActionLunReply lun;
  icInitAppReply initApp;
  icQryAppReply qryApp;
  icQryRlxReply qryRlx;
  icQryCfgFSReply cfgFs;
  icQryCfgHWReply cfgHw;
};
Outputs* out() {
  static Outputs* o = new Outputs();
  return o;
}

void sessionParsers(const uint8_t* v, Outputs* o) {
  uint16_t u16a = 0, u16b = 0;
  uint8_t b[8];
  int32_t i32 = 0;
  iccuUnpackConnectionResp(v, &u16a, o->text, kC2CTextMaxChars + 1);
  iccuUnpackConnectionResp(v, &u16a, o->small, 5);
  std::memset(&o->agent, 0, sizeof(o->agent));
  iccuUnPackIdentifyResp(v, &o->agent);
  iccuUnpackSignResp(v, o->small, kC2CPlatformChars - 1, &u16a, &b[0], &b[1], &b[2], &b[3], &b[4],
                     &b[5], &u16b, &i32);
  uint8_t node[kC2CAuthMsgMax], user[kC2CAuthMsgMax];
  iccuUnpackSignOnAuthEx(v, node, &u16a, user, &u16b);
  qsDate d1, d2;
  iccuUnpackAuthResultEx(v, &d1, &d2, &b[0], &b[1]);
  iccuUnpackEndTxn(v, &b[0], &i32);
}

void backupParsers(const uint8_t* v, Outputs* o) {
  static qsChar fs[kC2CBackupFsChars], hl[kC2CBackupHlChars], ll[kC2CBackupLlChars],
      reopen[kC2CBackupReopenChars];
  uint64_t size = 0;
  uint8_t type = 0, msgType = 0;
  uint16_t rc = 0;
  iccuUnpackDiBackupResp(v, fs, kC2CBackupFsChars, hl, kC2CBackupHlChars, ll, kC2CBackupLlChars,
                         &size, &type, &rc, &msgType, reopen, kC2CBackupReopenChars);
  iccuUnpackDiStatsNew(v, &o->stats, o->mini, kIcMiniStatSlots);
  iccuUnpackDiStatsNew(v, &o->stats, o->mini, 2);
}

// A parser with lists, given buffers of a capacity that may fall short.
void listReplies(const uint8_t* v, size_t n, Outputs* o) {
  std::vector<uint8_t> a(n), b(n), c(n);
  const uint32_t half = static_cast<uint32_t>(n / 2);
  uint32_t ca = half, cb = half, cc = half;
  iccuUnpackPerformActionVmResp(v, &o->vm, a.data(), &ca, b.data(), &cb, c.data(), &cc);
  ca = cb = cc = static_cast<uint32_t>(n);
  iccuUnpackPerformActionVmResp(v, &o->vm, a.data(), &ca, b.data(), &cb, c.data(), &cc);
  ca = half;
  iccuUnpackPerformActionLunResp(v, &o->lun, a.data(), &ca);
  ca = half;
  iccuUnpackQryRlxResp(v, &o->qryRlx, &ca, a.data());
  ca = half;
  iccuUnpackQryCfgFSResp(v, &o->cfgFs, &ca, a.data());
}

void replyParsers(const uint8_t* v, size_t n, Outputs* o) {
  iccuUnpackPerformActionResp(v, &o->action);
  iccuUnpackInitSnapResp(v, &o->snap);
  iccuUnpackPerformActionRlxResp(v, &o->rlx);
  iccuUnpackPerformActionHwResp(v, &o->hw);
  iccuUnpackInitAppResp(v, &o->initApp);
  iccuUnpackTermAppResp(v);
  iccuUnpackQryAppResp(v, &o->qryApp);
  iccuUnpackQryCfgHWResp(v, &o->cfgHw);
  listReplies(v, n, o);
}

void handlers(const uint8_t* v) {
  using Handler = int (*)(const uint8_t*, icRespEntry*);
  const Handler all[] = {getIcInitAppResp,           getIcQryAppResp,
                         getIcQryCfgFSResp,          getIcQryCfgHWResp,
                         getIcPerformActionResp,     getIcPerformActionRlxResp,
                         getIcPerformActionHwResp,   getIcPerformActionVmResp,
                         getIcPerformActionLunResp,  GetIcPerformActionInitSnap,
                         GetDiBackupStatusResp};
  for (Handler h : all) {
    icRespEntry e[2] = {};
    e[0].handle = 1;
    h(v, &e[0]);
    h(v, &e[0]);
    icFreeRespEntries(e);
  }
}

void lists(const uint8_t* raw, size_t n, uint32_t count) {
  using Parser = int (*)(const uint8_t*, size_t, uint32_t, qsLinkedList*);
  const Parser counted[] = {iccuUnPackChgedVolList, iccuUnpackDbLogPathList,
                            iccuUnpackDbPartitionList, iccuUnpackAppFsList};
  for (Parser p : counted) {
    qsLinkedList* l = icNewEntryList();
    if (l == nullptr) std::abort();
    p(raw, n, count, l);
    icFreeEntryList(l);
  }
  qsLinkedList* l = icNewEntryList();
  if (l == nullptr) std::abort();
  iccuUnpackSourceLunList(raw, n, l);
  icFreeEntryList(l);
  qsChar name[kIcListNameChars];
  size_t used = 0;
  iccuUnpackItemText(raw, n, &used, name, kIcListNameChars);
}

// Two sessions whose receive queue delivers the chunks of the input.
class ChunkPort : public C2CVerbPort {
 public:
  ChunkPort(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t* C2CGetVerbBuffer(uint16_t h) override {
    return h == 1 || h == 2 ? buffers_[h - 1].data() : nullptr;
  }
  int C2CSendVerbBuffer(uint16_t) override { return 0; }
  int C2CPutSessInRecvState(uint16_t) override { return 0; }
  int C2CRecvVerbBuffer(uint16_t* handle, int* recvRc) override {
    if (end_ - p_ < 3) return 931;
    const uint8_t tag = p_[0];
    size_t n = getU16BE(p_ + 1);
    p_ += 3;
    if (n > static_cast<size_t>(end_ - p_)) n = static_cast<size_t>(end_ - p_);
    *handle = static_cast<uint16_t>(1 + (tag & 1));
    *recvRc = (tag & 0x80) != 0 ? -50 : 0;
    std::vector<uint8_t>& b = buffers_[tag & 1];
    b.assign(n < kHeader ? kHeader : n, 0);
    if (n != 0) std::memcpy(b.data(), p_, n);
    p_ += n;
    b[2] = 8;
    b[3] = 0xA5;
    putU32BE(b.data() + 8, static_cast<uint32_t>(b.size()));
    return 0;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  std::vector<uint8_t> buffers_[2] = {std::vector<uint8_t>(kHeader), std::vector<uint8_t>(kHeader)};
};

void collect(const uint8_t* chunks, size_t n, uint32_t rowPick) {
  const icRespTableRow& row = icRespTable[rowPick % kIcRespTableRows];
  ChunkPort port(chunks, n);
  icRespEntry e[3] = {};
  e[0].handle = 1;
  e[1].handle = 2;
  icGetResp(&port, row.requestVerb, row.subType, row.appType, e);
  icFreeRespEntries(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  if (data[0] >= 0xC0) {
    collect(data + 5, size - 5, getU32BE(data + 1));
    return 0;
  }
  const uint32_t code = kCodes[data[0] % (sizeof(kCodes) / sizeof(kCodes[0]))];
  const uint32_t count = getU32BE(data + 1);
  const uint8_t* body = data + 5;
  const size_t bodySize = size - 5;

  std::vector<uint8_t> verb(bodySize < kHeader ? kHeader : bodySize, 0);
  if (bodySize != 0) std::memcpy(verb.data(), body, bodySize);
  verb[0] = 0;
  verb[1] = 0;
  verb[2] = 8;
  verb[3] = 0xA5;
  putU32BE(verb.data() + 4, code);
  putU32BE(verb.data() + 8, static_cast<uint32_t>(verb.size()));

  Outputs* o = out();
  sessionParsers(verb.data(), o);
  backupParsers(verb.data(), o);
  replyParsers(verb.data(), verb.size(), o);
  handlers(verb.data());
  // The list parsers read the body as a raw list.
  std::vector<uint8_t> raw(body, body + bodySize);
  lists(raw.data(), raw.size(), count);
  return 0;
}
