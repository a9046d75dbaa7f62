// A TLS stand-in server on loopback and the certificates it shows, made at
// test time: an authority, and a server certificate it signed for the names
// given. The server answers every byte it receives with the same byte.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qeltest {

struct TlsCertificates {
  std::string authorityPem;  // the certificate a client trusts
  std::string serverCertPem;
  std::string serverKeyPem;
};

// A new authority and a server certificate signed by it (P-256 keys, valid
// from an hour ago for a day) naming the DNS names and IP addresses given.
TlsCertificates makeTlsCertificates(const std::vector<std::string>& dnsNames,
                                    const std::vector<std::string>& ipAddresses);

class TlsEchoServer {
 public:
  // maxVersion: 0 for the library's newest, else e.g. TLS1_1_VERSION (the
  // server then also lowers its security level to offer it).
  explicit TlsEchoServer(const TlsCertificates& certs, int maxVersion = 0);
  ~TlsEchoServer();
  TlsEchoServer(const TlsEchoServer&) = delete;
  TlsEchoServer& operator=(const TlsEchoServer&) = delete;

  int port() const { return port_; }
  int handshakes() const { return handshakes_; }

 private:
  void run();
  void* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int> handshakes_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> connFd_{-1};  // the connection being served
  std::thread thread_;
};

// A socket connected to 127.0.0.1:port, or -1.
int connectLoopback(int port);

}  // namespace qeltest
