// A scripted groupware plug-in for the groupware driver's tests: its send
// and receive entries record the request, play the script's messages to
// the callback (stopping when an answer asks to abort), leave the script's
// text in the message buffer, set the reply's count and answer the
// script's rcs in turn, then its rc.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "backup/txn/talv_driver.h"

namespace fake_talv {

struct Msg {
  int32_t code = 0;
  std::string objName;
  int32_t inspected = 0, attempted = 0;
  uint64_t processed = 0, total = 0, size = 0;
  int32_t result = 0;
  std::string text;
};

struct Script {
  std::vector<Msg> messages;
  std::string leftText;
  int16_t rc = 0;
  std::deque<int16_t> rcs;  // answers taken in turn before rc
  int32_t count = 0;
  // What the plug-in saw.
  talvContext* context = nullptr;
  talvSendRequest send{};
  talvRecvRequest recv{};
  std::string name, name2;
  std::string names[4];  // optional names 3 to 6 ("<none>" for null)
  std::vector<int32_t> aborts;
  int calls = 0;
  std::vector<std::string> recvNames;  // each receive's name, "!" appended when flagged last
};

inline Script& script() {
  static Script s;
  return s;
}

inline void play(int32_t direction, char* buffer, talvReply* reply, talvCallbackFn callback) {
  Script& s = script();
  ++s.calls;
  for (const Msg& m : s.messages) {
    talvMessage wire;
    std::memset(&wire, 0, sizeof wire);
    wire.direction = direction;
    wire.code = m.code;
    wire.context = s.context;
    wire.objName = m.objName.empty() ? nullptr : m.objName.c_str();
    wire.inspected = m.inspected;
    wire.attempted = m.attempted;
    wire.processedHi = static_cast<uint32_t>(m.processed >> 32);
    wire.processedLo = static_cast<uint32_t>(m.processed);
    wire.totalHi = static_cast<uint32_t>(m.total >> 32);
    wire.totalLo = static_cast<uint32_t>(m.total);
    wire.sizeHi = static_cast<uint32_t>(m.size >> 32);
    wire.sizeLo = static_cast<uint32_t>(m.size);
    wire.result = m.result;
    wire.text = m.text.empty() ? nullptr : m.text.c_str();
    talvAnswer answer{7, 7};
    callback(&wire, &answer);
    s.aborts.push_back(answer.version == 1 ? answer.abort : -1);
    if (answer.abort != 0) break;
  }
  if (!s.leftText.empty()) std::strncpy(buffer, s.leftText.c_str(), TALV_MESSAGE_BYTES - 1);
  reply->count = s.count;
}

inline int16_t answer() {
  Script& s = script();
  if (s.rcs.empty()) return s.rc;
  const int16_t rc = s.rcs.front();
  s.rcs.pop_front();
  return rc;
}

inline int16_t send(talvSendRequest* request, talvReply* reply, talvCallbackFn callback) {
  Script& s = script();
  s.send = *request;
  s.name = request->name != nullptr ? request->name : "";
  play(request->direction, request->message, reply, callback);
  return answer();
}

inline int16_t recv(talvRecvRequest* request, talvReply* reply, talvCallbackFn callback) {
  Script& s = script();
  s.recv = *request;
  s.name = request->name != nullptr ? request->name : "";
  s.name2 = request->name2 != nullptr ? request->name2 : "<none>";
  for (int i = 0; i < 4; ++i) s.names[i] = request->names[i] != nullptr ? request->names[i] : "<none>";
  s.recvNames.push_back(s.name + (request->last ? "!" : ""));
  play(request->direction, request->message, reply, callback);
  return answer();
}

// A context on the fake's entries; the script reset and pointed at it.
inline void reset(talvContext* ctx, int32_t direction) {
  script() = Script{};
  script().context = ctx;
  ctx->piTalvSend = send;
  ctx->piTalvRecv = recv;
  ctx->direction = direction;
}

}  // namespace fake_talv
