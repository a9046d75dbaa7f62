// A TCP proxy on loopback between clients and a server port, that can stop
// forwarding while keeping every connection open: a stalled network or a
// hung server as a client sees it (the connection stands, nothing flows,
// and nothing it sends is taken once the buffers are full).
//
// It accepts any number of connections and forwards both ways on a thread
// of its own until it stalls: at once (stall()), or once a number of bytes
// has gone one way in all (counted over every connection). A stalled proxy
// reads and writes nothing more; connections that come later are accepted
// and left silent too. Everything is closed when the object goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qeltest {

class StallProxy {
 public:
  // Listens on 127.0.0.1, on a port from 10000 to 31999 (port() 0 when
  // none could be had), for the server at 127.0.0.1:serverPort.
  explicit StallProxy(uint16_t serverPort);
  ~StallProxy();
  StallProxy(const StallProxy&) = delete;
  StallProxy& operator=(const StallProxy&) = delete;

  uint16_t port() const { return port_; }
  void stall() { stalled_ = true; }
  // Stalls once this many bytes have gone from the client to the server,
  // or from the server to the client (0: no such limit).
  void stallAfterClientBytes(uint64_t n) { clientLimit_ = n; }
  void stallAfterServerBytes(uint64_t n) { serverLimit_ = n; }
  bool stalled() const { return stalled_.load(); }
  uint64_t clientBytes() const { return clientBytes_.load(); }
  uint64_t serverBytes() const { return serverBytes_.load(); }
  int connections() const { return connections_.load(); }

 private:
  struct Pair {
    int client = -1, server = -1;
    std::vector<uint8_t> toServer, toClient;  // read, not yet written
  };
  void run();
  bool pump(int from, int to, std::vector<uint8_t>* pending, bool fromClient);

  uint16_t serverPort_;
  uint16_t port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::vector<Pair> pairs_;
  std::atomic<bool> stalled_{false}, stop_{false};
  std::atomic<uint64_t> clientLimit_{0}, serverLimit_{0}, clientBytes_{0}, serverBytes_{0};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace qeltest
