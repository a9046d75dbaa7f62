// Collects message events during an operation and later sends them, one by
// one, to the server's activity log through the session.
//
// Sending is the session layer's (cuLogEvent under the session's lock): it
// registers its services at the client's start. Until then flush sends
// nothing, keeps the events and answers RC_NOT_BUILT.
#pragma once

#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "common/util/service_table.h"

struct Sess;

struct evCollectorServices {
  // Sends one event with the nlLogPrintf flags given; text2 and text3 are
  // null for an event of one text. The result is not looked at.
  int (*logEvent)(int flags, Sess* session, int msgNum, const qsChar* text1, const qsChar* text2,
                  const qsChar* text3) = nullptr;
  // Takes and releases the session's lock (its GETLOCK and FREELOCK).
  void (*lockSession)(Sess* session) = nullptr;
  void (*unlockSession)(Sess* session) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("logEvent", &evCollectorServices::logEvent);
    f("lockSession", &evCollectorServices::lockSession);
    f("unlockSession", &evCollectorServices::unlockSession);
  }
};

// Takes the table's non-null members (copied); the others stay as they
// are. Null goes back to the not-built answer. Meant for start-up.
void evRegisterCollectorServices(const evCollectorServices* services);
// A copy of the members in force (null: not built).
evCollectorServices evCollectorServicesInForce();

class DEventCollector {
 public:
  // session may be null: the events are then sent without one (their
  // local outputs only).
  explicit DEventCollector(Sess* session);
  virtual ~DEventCollector();
  DEventCollector(const DEventCollector&) = delete;
  DEventCollector& operator=(const DEventCollector&) = delete;

  // Appends an event of one or three texts (copied; text2 and text3 may be
  // null, and text may be null for none). 0, or RC_NO_MEMORY.
  virtual int add(int msgNum, const qsChar* text);
  virtual int add(int msgNum, const qsChar* text1, const qsChar* text2, const qsChar* text3);
  // Sends every event of a non-zero number, in the order added, each under
  // the session's lock, with the nlLogPrintf flags given (callers pass 15),
  // and empties the list: a second flush sends nothing again. 0, or
  // RC_NOT_BUILT (nothing sent, nothing dropped) while no session layer
  // has registered.
  virtual int flush(int flags);

  // The events waiting (tests).
  size_t pending() const { return events_.size(); }

 private:
  struct Event {
    int msgNum = 0;
    int texts = 0;  // 1 or 3
    std::u16string text[3];
    bool present[3] = {};
  };
  Sess* session_;
  std::vector<Event> events_;
};
