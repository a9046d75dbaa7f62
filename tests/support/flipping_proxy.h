// A TCP proxy on loopback between a client and a server that damages the
// server's answers as a faulty network card or middle box would: the
// client's bytes go through unchanged; the server's are read verb by verb
// (the 4-byte header, or the 12-byte one of verb type 8) and one byte of
// the data of chosen data verbs (Data 7, ExtData 0x100, FramedData 0x200)
// is inverted on its way; every other byte goes through unchanged.
//
// A data verb is chosen when its data holds the rule's marker text (the
// byte right after the marker's first occurrence is inverted), or, with no
// marker, when it is the every-th data verb of its connection (its middle
// data byte). At most `most` verbs are damaged over all connections.
//
// start and stop from one thread; each connection has two threads of its
// own (the proxy stands in for another machine's network).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qeltest {

class FlippingProxy {
 public:
  struct Rule {
    std::string marker;  // chosen by the text their data holds; empty: by count
    int every = 0;       // without a marker: every Nth data verb (0: none)
    int most = -1;       // verbs damaged at most; -1: no limit
  };

  FlippingProxy() = default;
  ~FlippingProxy() { stop(); }
  FlippingProxy(const FlippingProxy&) = delete;
  FlippingProxy& operator=(const FlippingProxy&) = delete;

  // Listens on a free loopback port and relays each connection to
  // 127.0.0.1:target. 0, or -1 when it cannot listen.
  int start(uint16_t target, const Rule& rule);
  // Ends every connection and waits for its threads. Safe to call twice.
  void stop();

  uint16_t port() const { return port_; }
  // The data verbs damaged so far.
  int damaged() const { return damaged_.load(); }

 private:
  void acceptLoop();
  void relayClient(int from, int to);
  void relayServer(int from, int to);
  // Whether the data verb of data bytes is to be damaged, and where (its
  // connection's data verbs so far in *seen).
  bool choose(const uint8_t* data, size_t length, int* seen, size_t* at);

  Rule rule_;
  uint16_t target_ = 0;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> damaged_{0};
  std::thread acceptor_;
  std::mutex m_;
  std::vector<int> fds_;
  std::vector<std::thread> relays_;
};

}  // namespace qeltest
