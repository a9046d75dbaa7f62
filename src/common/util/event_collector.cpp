/*
 * Queues copies of message events in memory and later replays them in order through callbacks held
 * in a process-wide table. One mutex guards that table, and flushing works on a copy of it. A
 * collector's own list has no lock, so threads sharing one collector must serialize their calls.
 * Until a logEvent callback is registered, flushing leaves the queue intact.
 */
#include "common/util/event_collector.h"

#include <mutex>
#include <new>

#include "common/trace/trace.h"
#include "common/util/rc.h"

namespace {

std::mutex gServicesLock;
evCollectorServices gServices;

evCollectorServices services() {
  std::lock_guard<std::mutex> lock(gServicesLock);
  return gServices;
}

}  // namespace

void evRegisterCollectorServices(const evCollectorServices* s) {
  std::lock_guard<std::mutex> lock(gServicesLock);
  if (s == nullptr) gServices = evCollectorServices{};
  else svcMerge(&gServices, *s);
}

evCollectorServices evCollectorServicesInForce() {
  std::lock_guard<std::mutex> lock(gServicesLock);
  return gServices;
}

DEventCollector::DEventCollector(Sess* session) : session_(session) {}
DEventCollector::~DEventCollector() = default;

int DEventCollector::add(int msgNum, const qsChar* text) {
  try {
    Event e;
    e.msgNum = msgNum;
    e.texts = 1;
    if (text != nullptr) e.text[0] = text;
    // Keeps a null text distinct from an empty one, since both leave text[0] empty.
    e.present[0] = text != nullptr;
    events_.push_back(std::move(e));
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

int DEventCollector::add(int msgNum, const qsChar* text1, const qsChar* text2, const qsChar* text3) {
  try {
    // Built aside and moved in last, so a failed allocation leaves the list unchanged.
    Event e;
    e.msgNum = msgNum;
    e.texts = 3;
    const qsChar* given[3] = {text1, text2, text3};
    for (int i = 0; i < 3; ++i) {
      e.present[i] = given[i] != nullptr;
      if (given[i] != nullptr) e.text[i] = given[i];
    }
    events_.push_back(std::move(e));
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

int DEventCollector::flush(int flags) {
  // Copied once, so the callbacks run without gServicesLock held and stay the same for the whole
  // flush.
  const evCollectorServices s = services();
  if (s.logEvent == nullptr) {
    TRACE(TR_EVENT, "DEventCollector::flush(): no session layer; %u events kept\n",
          static_cast<unsigned>(events_.size()));
    return RC_NOT_BUILT;
  }
  for (const Event& e : events_) {
    // Skipped events are still dropped by the clear after the loop.
    if (e.msgNum == 0) continue;
    const qsChar* t[3];
    for (int i = 0; i < 3; ++i) t[i] = e.present[i] ? e.text[i].c_str() : nullptr;
    if (t[0] == nullptr) t[0] = u"";
    if (session_ != nullptr && s.lockSession != nullptr) s.lockSession(session_);
    // Three texts go as three when the second or the third is there.
    if (e.texts == 3 && (t[1] != nullptr || t[2] != nullptr)) {
      s.logEvent(flags, session_, e.msgNum, t[0], t[1], t[2]);
    } else {
      s.logEvent(flags, session_, e.msgNum, t[0], nullptr, nullptr);
    }
    if (session_ != nullptr && s.unlockSession != nullptr) s.unlockSession(session_);
  }
  events_.clear();
  return RC_OK;
}
