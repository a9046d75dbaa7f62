// A scripted NAS plug-in (type 8) for the NAS object's tests: a plug-in
// object whose entries answer from the script. The query lists the
// script's file systems; "piNasSend" and "piNasGet" answer the script's
// code and, on success, the server-side process with the script's token;
// "piNasGet" first plays the script's callback messages to the callback
// it is handed. Every call is logged by entry name; the blocks handed in
// are kept.
//
// The entries reach the latest one made through a static pointer; the one
// before is the current one again when it goes.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "common/util/mem.h"
#include "platform/pi_registry.h"
#include "snapshot/nas_format.h"

namespace qeltest {

class FakeNasPlugin {
 public:
  struct FileSystem {
    std::u16string name;
    uint64_t capacity = 0, occupancy = 0;
    std::u16string info;
  };
  struct Message {
    uint32_t style = 1, kind = 0;
    uint64_t bytes = 0, total = 0;
    std::u16string text;
  };

  FakeNasPlugin() : previous_(current()) { current() = this; }
  ~FakeNasPlugin() { current() = previous_; }
  FakeNasPlugin(const FakeNasPlugin&) = delete;
  FakeNasPlugin& operator=(const FakeNasPlugin&) = delete;

  // A plug-in object over the entries, from the tracked allocator (the NAS
  // object frees it).
  static PiObj* newPiObj() {
    auto* obj = static_cast<PiObj*>(MEM_CALLOC(1, sizeof(PiObj)));
    obj->functions[NAS_SLOT_BEGIN_QUERY] = reinterpret_cast<void*>(&beginQuery);
    obj->functions[NAS_SLOT_GET_QUERY_RESP] = reinterpret_cast<void*>(&queryResp);
    obj->functions[NAS_SLOT_END_QUERY] = reinterpret_cast<void*>(&endQuery);
    obj->functions[NAS_SLOT_SEND] = reinterpret_cast<void*>(&send);
    obj->functions[NAS_SLOT_GET] = reinterpret_cast<void*>(&get);
    obj->functions[NAS_SLOT_CLOSE] = reinterpret_cast<void*>(&close);
    return obj;
  }

  // The script.
  std::vector<FileSystem> fileSystems;
  std::vector<Message> messages;
  std::string token = "nas1";  // the process's token
  uint32_t processId = 77;
  int16_t sendRc = 0, getRc = 0, beginRc = 0;
  // What it saw.
  std::vector<std::string> calls;
  nasQueryBlock query{};
  nasBackupBlock backup{};
  nasRestoreBlock restore{};
  std::vector<uint32_t> aborts;  // the reply's abort flag after each message
  uint32_t closedHandle = 0;

 private:
  static FakeNasPlugin*& current() {
    static FakeNasPlugin* p = nullptr;
    return p;
  }
  FakeNasPlugin* previous_;
  size_t next_ = 0;

  static int16_t beginQuery(nasQueryBlock* q) {
    FakeNasPlugin* f = current();
    f->calls.push_back("piNasBeginQuery");
    std::memcpy(&f->query, q, sizeof *q);
    f->next_ = 0;
    return f->beginRc;
  }
  static int16_t queryResp(nasHandleBlock*, nasQueryResp* r) {
    FakeNasPlugin* f = current();
    f->calls.push_back("piNasGetQueryResp");
    if (r->version != 2) return 109;
    if (f->next_ >= f->fileSystems.size()) return NAS_DONE;
    const FileSystem& fs = f->fileSystems[f->next_++];
    piSetWideField(PI_FIELD(r, fsName), PI_CHARS(nasQueryResp, fsName), fs.name);
    piSetWideField(PI_FIELD(r, fsInfo), PI_CHARS(nasQueryResp, fsInfo), fs.info);
    r->capacityHi = static_cast<uint32_t>(fs.capacity >> 32);
    r->capacityLo = static_cast<uint32_t>(fs.capacity);
    r->occupancyHi = static_cast<uint32_t>(fs.occupancy >> 32);
    r->occupancyLo = static_cast<uint32_t>(fs.occupancy);
    return NAS_MORE;
  }
  static int16_t endQuery(nasHandleBlock*) {
    current()->calls.push_back("piNasEndQuery");
    return 0;
  }
  static int16_t close(nasHandleBlock* b) {
    current()->calls.push_back("piNasClose");
    current()->closedHandle = b->handle;
    return 0;
  }
  void answerProcess(nasProcessOut* out, const std::u16string& fs) const {
    std::memset(out, 0, sizeof *out);
    out->processId = processId;
    out->operation = 1;
    piSetWideField(PI_FIELD(out, fsName), PI_CHARS(nasProcessOut, fsName), fs);
    piSetWideField(PI_FIELD(out, nodeName), PI_CHARS(nasProcessOut, nodeName), u"FILER1");
    uint8_t ident[NAS_PROCESS_ID_BYTES] = {};
    ident[0] = static_cast<uint8_t>(token.size());
    std::memcpy(ident + 1, token.data(), token.size());
    std::memcpy(PI_FIELD(out, processIdent), ident, sizeof ident);
  }
  static int16_t send(nasBackupBlock* b, nasProcessOut* out, piNasCallbackFn) {
    FakeNasPlugin* f = current();
    f->calls.push_back("piNasSend");
    std::memcpy(&f->backup, b, sizeof *b);
    if (f->sendRc != 0) return f->sendRc;
    f->answerProcess(out, piWideField(PI_CFIELD(b, fsName), PI_CHARS(nasBackupBlock, fsName)));
    return 0;
  }
  static int16_t get(nasRestoreBlock* b, nasProcessOut* out, piNasCallbackFn callback) {
    FakeNasPlugin* f = current();
    f->calls.push_back("piNasGet");
    std::memcpy(&f->restore, b, sizeof *b);
    for (const Message& m : f->messages) {
      nasCbMessage msg;
      std::memset(&msg, 0, sizeof msg);
      msg.version = 1;
      msg.bytesHi = static_cast<uint32_t>(m.bytes >> 32);
      msg.bytesLo = static_cast<uint32_t>(m.bytes);
      msg.kind = m.kind;
      msg.style = m.style;
      msg.text = m.text.c_str();
      msg.totalHi = static_cast<uint32_t>(m.total >> 32);
      msg.totalLo = static_cast<uint32_t>(m.total);
      void* context;
      std::memcpy(&context, PI_CFIELD(b, cbContext), sizeof context);
      msg.nas = static_cast<NasObject*>(context);
      nasCbReply reply{0, 7};
      callback(&msg, &reply);
      f->aborts.push_back(reply.version == 1 ? reply.abort : 99);
    }
    if (f->getRc != 0) return f->getRc;
    f->answerProcess(out, piWideField(PI_CFIELD(b, destFsName), PI_CHARS(nasRestoreBlock, destFsName)));
    return 0;
  }
};

}  // namespace qeltest
