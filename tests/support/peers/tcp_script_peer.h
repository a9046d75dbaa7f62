// A scripted server on a loopback TCP port (IPv4 127.0.0.1 or IPv6 ::1),
// for the tests of the TCP/IP method and the verbs that travel over it. It
// accepts one connection and runs its steps in order on a thread of its
// own: take one whole verb from the client (recorded byte for byte), send
// bytes, take a given number of raw bytes, wait, or close. Everything it
// received stays available after the script ends.
//
// Time-outs: every read gives up after a few seconds so that a broken
// client fails the test instead of hanging it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qeltest {

class TcpScriptPeer {
 public:
  // family: 2 IPv4, 23 IPv6. valid() is false when the family has no
  // loopback here.
  explicit TcpScriptPeer(int family = 2);
  ~TcpScriptPeer();
  TcpScriptPeer(const TcpScriptPeer&) = delete;
  TcpScriptPeer& operator=(const TcpScriptPeer&) = delete;

  bool valid() const { return listener_ >= 0; }
  uint16_t port() const { return port_; }
  // "127.0.0.1" or "::1".
  std::string address() const;

  // Script steps, added before start().
  TcpScriptPeer& expectVerb();                       // one whole verb, recorded
  TcpScriptPeer& send(const std::string& bytes);
  TcpScriptPeer& expectBytes(size_t n);              // n raw bytes, recorded as one entry
  TcpScriptPeer& drain(uint64_t n);                  // n bytes read and counted, not kept
  TcpScriptPeer& pauseMs(int ms);
  TcpScriptPeer& close();                            // closes the connection
  TcpScriptPeer& call(std::function<void()> fn);     // runs fn on the peer's thread
  // Sends what fn makes of the verbs received so far (a reply that depends
  // on the client's bytes, such as an authentication answer).
  TcpScriptPeer& reply(std::function<std::string(const std::vector<std::string>&)> fn);
  // Waits for the client to close the connection (no more bytes come).
  TcpScriptPeer& expectClose();
  // Closes the connection (when open) and accepts the client's next one.
  TcpScriptPeer& acceptNext();

  // Accepts the connection and runs the steps on the peer's thread.
  void start();
  // Waits for the script to end; true when every step completed.
  bool join();

  // The verbs (and expectBytes blocks) received, in order.
  std::vector<std::string> received() const;
  uint64_t drained() const { return drained_.load(); }
  // What went wrong, when join() answered false.
  std::string failure() const;

 private:
  struct Step {
    int kind;
    std::string bytes;
    uint64_t n;
    std::function<void()> fn;
    std::function<std::string(const std::vector<std::string>&)> make;
  };
  bool readExact(int fd, std::string* out, size_t n);
  void run();

  int listener_ = -1;
  int conn_ = -1;
  uint16_t port_ = 0;
  int family_;
  std::vector<Step> steps_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::string failure_;
  std::atomic<uint64_t> drained_{0};
  bool ok_ = false;
};

// Bytes from a list of values (each the low 8 bits).
std::string byteString(std::initializer_list<int> list);
// "1E 00 A5 ..." for messages.
std::string verbHex(const std::string& s);

}  // namespace qeltest
