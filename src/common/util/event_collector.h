// Collects message events during an operation and later sends them, one by
// one, to the server's activity log through the session.
//
// Not built yet: sending needs the session layer. Every operation answers
// RC_NOT_BUILT and keeps nothing.
#pragma once

#include "common/string/qschar.h"

struct Sess;

class DEventCollector {
 public:
  explicit DEventCollector(Sess* session);
  virtual ~DEventCollector();
  DEventCollector(const DEventCollector&) = delete;
  DEventCollector& operator=(const DEventCollector&) = delete;

  // Appends an event of one or three texts (text2 and text3 may be null).
  // 0, or RC_NO_MEMORY.
  virtual int add(int msgNum, const qsChar* text);
  virtual int add(int msgNum, const qsChar* text1, const qsChar* text2, const qsChar* text3);
  // Sends every event with the nlLogPrintf flags given (callers pass 15)
  // and empties the list. 0, or RC_NO_MEMORY.
  virtual int flush(int flags);

 private:
  Sess* session_;
};
