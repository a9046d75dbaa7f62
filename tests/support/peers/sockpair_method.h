// A communication method over a socketpair, for the tests of the
// communication object and the session: it takes the place of a method
// number (TCP/IP by default) while it lives, and hands the test the other
// end of each connection it opens, to play the peer with exact bytes.
//
// Scripted faults: an open that fails, the Nth read or write that fails,
// a peer that closes. With pooling on, open allocates the object's buffer
// pool and the method offers whole-verb receives (commRecvBuff) and the
// pool's get and return, as the in-process channel does.
//
// One instance at a time; its connections are used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "comm/core/comm_obj.h"

namespace qeltest {

// Method codes of the stand-in.
constexpr int kSockClosed = -50;      // the peer closed the connection
constexpr int kSockFailed = -55;      // a scripted or system failure

class SockpairMethod {
 public:
  explicit SockpairMethod(uint16_t method = COMM_METHOD_TCPIP, bool pooled = false);
  ~SockpairMethod();
  SockpairMethod(const SockpairMethod&) = delete;
  SockpairMethod& operator=(const SockpairMethod&) = delete;

  // The peer's end of the last connection opened (-1 before).
  int peer() const { return peer_; }
  // Writes bytes to the client from the peer's end (all of them; a writer
  // thread is used for more than the socket buffer holds).
  void peerSend(const std::string& bytes);
  // Reads exactly n bytes the client sent (fails the test on a time-out).
  std::string peerRecv(size_t n);
  // Everything the client has sent so far (without waiting).
  std::string peerDrain();
  void closePeer();

  // Faults: the next open answers rc; the n-th read or write from now
  // (1 = the next) answers rc.
  void failOpen(int rc) { openRc_ = rc; }
  void failRead(int n, int rc) { readFailAt_ = n; readRc_ = rc; }
  void failWrite(int n, int rc) { writeFailAt_ = n; writeRc_ = rc; }

  // Counts of the method's calls.
  int starts = 0, stops = 0, opens = 0, closes = 0, flushes = 0, aborts = 0, writes = 0;
  // The extra buffers a pooled open adds to the object's own count.
  uint32_t poolExtra = 2;

  static SockpairMethod* active();
  // Called by the method functions.
  int open(CommObj* obj);
  int read(CommObj* obj, uint8_t* buffer, uint32_t length);
  int write(CommObj* obj, const uint8_t* buffer, uint32_t length);
  int recvBuff(CommObj* obj, uint8_t** buffer);
  int close(CommObj* obj, bool abort);

 private:
  uint16_t method_;
  bool pooled_;
  const commMethodDef* previous_ = nullptr;
  commMethodDef def_{};
  int peer_ = -1;
  std::thread writer_;  // peerSend of more than the socket buffers
  int openRc_ = 0;
  int readFailAt_ = 0, readRc_ = 0;
  int writeFailAt_ = 0, writeRc_ = 0;
};

}  // namespace qeltest
