// A stand-in for the server side of the shared-memory method, in a second
// process: it creates the master objects of a port, takes one client's
// announcement and either accepts the session or refuses it. An accepted
// session runs until the client ends the transfer: echo sends every
// message back; sink takes the messages and answers only one that begins
// with "DONE", with "DONE". A silent server takes the client's protocol
// word and never answers; it ends when its client-to-server master event
// is signalled again (the test does that once the client gave up).
//
// The child inherits the test's object namespace (host::setObjectNamespace)
// and removes the port's objects when it ends.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace qeltest {

class ShmServerPeer {
 public:
  enum class Mode { echo, sink, refuse, silent };

  // Starts the child and returns once the port's objects exist (ok() false
  // when they could not be made).
  explicit ShmServerPeer(uint32_t port, Mode mode = Mode::echo);
  // Waits for the child (killing it after a few seconds).
  ~ShmServerPeer();
  ShmServerPeer(const ShmServerPeer&) = delete;
  ShmServerPeer& operator=(const ShmServerPeer&) = delete;

  bool ok() const { return ready_; }
  // Kills the child at once, as a crash does: the port's objects stay
  // behind (removeObjects takes them away).
  void crash();
  static void removeObjects(uint32_t port);
  // Waits for the child's end: its exit code (0: the session ran to its
  // end; 2 and up: a step of the exchange failed), or -1.
  int finish();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  int status_ = -1;
};

}  // namespace qeltest
