// A communication method for the targets that must get past a step no
// fuzz input can take by itself (an answer under a key drawn during the
// run): reads take what the peer has queued first, then the fuzz input;
// every whole verb the other side writes is handed to the target's onVerb,
// which may queue the peer's answer. Install it with commSetMethod for the
// method number the target binds, and reset scriptedPeer() before each run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "comm/core/comm_obj.h"
#include "common/util/verb_format.h"

namespace qelfuzz {

struct ScriptedPeer {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  std::string queued;       // read before the input
  size_t queuedPos = 0;
  std::string written;      // what the other side wrote, not yet a whole verb
  void (*onVerb)(const uint8_t* verb, uint32_t length) = nullptr;

  void reset(const uint8_t* d, size_t n, void (*handler)(const uint8_t*, uint32_t)) {
    data = d;
    size = n;
    pos = 0;
    queued.clear();
    queuedPos = 0;
    written.clear();
    onVerb = handler;
  }
  void queue(const std::string& bytes) { queued.append(bytes); }
  bool hasInput() const { return pos < size || queuedPos < queued.size(); }
};

inline ScriptedPeer& scriptedPeer() {
  static ScriptedPeer peer;
  return peer;
}

inline int scriptedOpen(CommObj*) { return 0; }
inline int scriptedRead(CommObj*, uint8_t* buffer, uint32_t length) {
  ScriptedPeer& p = scriptedPeer();
  const size_t fromQueue = p.queued.size() - p.queuedPos;
  if (fromQueue + (p.size - p.pos) < length) return -50;  // the peer closed
  const size_t a = fromQueue < length ? fromQueue : length;
  std::memcpy(buffer, p.queued.data() + p.queuedPos, a);
  p.queuedPos += a;
  std::memcpy(buffer + a, p.data + p.pos, length - a);
  p.pos += length - a;
  return 0;
}
inline int scriptedWrite(CommObj*, const uint8_t* buffer, uint32_t length) {
  ScriptedPeer& p = scriptedPeer();
  p.written.append(reinterpret_cast<const char*>(buffer), length);
  for (;;) {
    const auto* v = reinterpret_cast<const uint8_t*>(p.written.data());
    if (p.written.size() < VERB_BASIC_HEADER_LEN) return 0;
    const uint32_t header = verbHeaderLen(v);
    if (p.written.size() < header) return 0;
    const uint32_t n = verbLength(v);
    if (n < header) {  // nothing a sender makes: drop what is there
      p.written.clear();
      return 0;
    }
    if (p.written.size() < n) return 0;
    const std::string verb = p.written.substr(0, n);
    p.written.erase(0, n);
    if (p.onVerb != nullptr) p.onVerb(reinterpret_cast<const uint8_t*>(verb.data()), n);
  }
}
inline int scriptedNone(CommObj*) { return 0; }
inline void scriptedFill(commOps* t) {
  t->commOpen = scriptedOpen;
  t->commRead = scriptedRead;
  t->commWrite = scriptedWrite;
  t->commFlush = scriptedNone;
  t->commClose = scriptedNone;
  t->commAbort = scriptedNone;
}
inline const commMethodDef kScriptedMethod = {scriptedFill, nullptr, nullptr};

// A variable field of a received verb: its bytes behind the fixed part
// (fixedLength), through the descriptor at descOffset; false when the
// descriptor points outside the verb.
inline bool verbField(const uint8_t* verb, uint32_t length, uint32_t fixedLength,
                      uint32_t descOffset, std::string* out) {
  if (length < fixedLength || descOffset + VERB_DESC_LEN > fixedLength) return false;
  const uint32_t off = getU16BE(verb + descOffset), len = getU16BE(verb + descOffset + 2);
  if (fixedLength + off + len > length) return false;
  out->assign(reinterpret_cast<const char*>(verb) + fixedLength + off, len);
  return true;
}

// A basic verb of the code (up to 0xFF) with a fixed part of fixedLength
// bytes (header included, zero but for the descriptors) and its fields,
// each at the descriptor offset given, laid out one after another.
inline std::string basicVerb(uint8_t code, uint32_t fixedLength,
                             std::initializer_list<std::pair<uint32_t, std::string>> fields) {
  std::string v(fixedLength, '\0');
  std::string dataArea;
  for (const auto& [desc, bytes] : fields) {
    putU16BE(v.data() + desc, static_cast<uint16_t>(dataArea.size()));
    putU16BE(v.data() + desc + 2, static_cast<uint16_t>(bytes.size()));
    dataArea += bytes;
  }
  v += dataArea;
  putU16BE(v.data(), static_cast<uint16_t>(v.size()));
  v[VERB_HDR_TYPE] = static_cast<char>(code);
  v[VERB_HDR_MAGIC] = static_cast<char>(VERB_MAGIC);
  return v;
}

}  // namespace qelfuzz
