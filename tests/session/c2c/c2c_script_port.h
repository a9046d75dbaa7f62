// A scripted stand-in for the client-to-client session object: sessions by
// handle, each with its own verb buffer, and a script of what the shared
// receive queue delivers (a verb or a receive error for a handle), in
// order. It records every call, the verbs handed to it to send, and
// whether each delivery had been asked for by a receive request.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "c2c_bytes.h"
#include "common/util/verb_format.h"
#include "session/c2c/c2c_verb_port.h"

namespace c2ctest {

class ScriptedC2C : public C2CVerbPort {
 public:
  // The code the queue answers once the script has run out.
  static constexpr int kQueueDrained = 931;

  explicit ScriptedC2C(std::initializer_list<uint16_t> handles) {
    for (uint16_t h : handles) buffers_[h] = verbBuffer();
  }

  void deliver(uint16_t handle, const Bytes& verb) { script_.push_back({handle, 0, verb}); }
  void failReceive(uint16_t handle, int rc) { script_.push_back({handle, rc, {}}); }
  // C2CPutSessInRecvState answers rc for this handle.
  void refuseReceiveState(uint16_t handle, int rc) { refuseRecv_[handle] = rc; }
  // The nth C2CSendVerbBuffer (1-based) answers rc.
  void failSend(int nth, int rc) {
    failSendAt_ = nth;
    failSendRc_ = rc;
  }

  uint8_t* C2CGetVerbBuffer(uint16_t handle) override {
    auto it = buffers_.find(handle);
    return it == buffers_.end() ? nullptr : it->second.data();
  }
  int C2CSendVerbBuffer(uint16_t handle) override {
    calls.push_back("send " + std::to_string(handle));
    if (++sends_ == failSendAt_) return failSendRc_;
    const uint8_t* v = C2CGetVerbBuffer(handle);
    if (v == nullptr) return RC_C2C_HANDLE_NOT_OPEN;
    sent.emplace_back(v, v + verbLength(v));
    return 0;
  }
  int C2CRecvVerbBuffer(uint16_t* handle, int* recvRc) override {
    calls.push_back("wait");
    if (script_.empty()) return kQueueDrained;
    Delivery d = script_.front();
    script_.pop_front();
    if (pending_[d.handle] > 0) {
      --pending_[d.handle];
    } else {
      ++unasked;
    }
    if (d.rc == 0) {
      Bytes& buf = buffers_[d.handle];
      if (buf.empty()) buf = verbBuffer();
      std::copy(d.verb.begin(), d.verb.end(), buf.begin());
    }
    *handle = d.handle;
    *recvRc = d.rc;
    return 0;
  }
  int C2CPutSessInRecvState(uint16_t handle) override {
    calls.push_back("receive " + std::to_string(handle));
    auto it = refuseRecv_.find(handle);
    if (it != refuseRecv_.end()) return it->second;
    ++pending_[handle];
    return 0;
  }

  size_t scriptLeft() const { return script_.size(); }

  std::vector<std::string> calls;
  std::vector<Bytes> sent;
  int unasked = 0;  // deliveries no receive request had asked for

 private:
  struct Delivery {
    uint16_t handle;
    int rc;
    Bytes verb;
  };
  std::map<uint16_t, Bytes> buffers_;
  std::deque<Delivery> script_;
  std::map<uint16_t, int> pending_;
  std::map<uint16_t, int> refuseRecv_;
  int sends_ = 0;
  int failSendAt_ = 0;
  int failSendRc_ = 0;
};

}  // namespace c2ctest
