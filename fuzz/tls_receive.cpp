// The TLS receive path of the TCP/IP method over a real loopback
// connection: a client session with SSL on signs on to a peer of the
// harness, which either completes the handshake (its certificate, made at
// start-up, is the one the client directory's trust store holds) and then
// sends the input as application data in records of a size the input
// chooses, or answers the client's hello with the input as raw bytes in
// place of its own handshake. The client's whole-verb receive takes verbs
// until the bytes run out; none above the session's limit may get through,
// and a broken handshake fails the open without a hang.
//
// Input: byte 0 chooses the route (bit 0: raw bytes before the handshake;
// bit 1: large buffers); byte 1 the size of the records and of the
// method's receive pieces; the rest is what the peer sends, after which it
// closes its end.
//
// Links: qel_session qel_comm
// Support: tls_peer
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "comm/core/comm_obj.h"
#include "comm/methods/tcp_method.h"
#include "comm/methods/tls_sslsock.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/verb_format.h"
#include "fuzz_support.h"
#include "host/host_root.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/ps_thread.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "support/tls_peer.h"

namespace {

// The peer's TLS context from PEM texts.
SSL_CTX* serverContext(const qeltest::TlsCertificates& certs) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return nullptr;
  BIO* c = BIO_new_mem_buf(certs.serverCertPem.data(), static_cast<int>(certs.serverCertPem.size()));
  BIO* k = BIO_new_mem_buf(certs.serverKeyPem.data(), static_cast<int>(certs.serverKeyPem.size()));
  X509* cert = PEM_read_bio_X509(c, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr);
  const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(c);
  BIO_free(k);
  if (!ok) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

struct Process {
  Process() {
    psThreadInit(1);
    mpInit();
    trInit(ctGUIBackup, psThreadSelf(), nullptr);
    commMethodTableInit();
    commDispatchMutexInit();
    commSetMethod(COMM_METHOD_TCPIP, tcpMethodDef(COMM_METHOD_TCPIP), nullptr);
    sessTableInit();
    host::setHostRoot(qelfuzz::Dir() + "/hostroot");
    // The client directory with the trust store of a throwaway authority.
    const qeltest::TlsCertificates certs = qeltest::makeTlsCertificates({"localhost"}, {"127.0.0.1"});
    const std::string client = qelfuzz::Dir() + "/client/";
    qelfuzz::WriteFile("client/qelcert.pem", certs.authorityPem.data(), certs.authorityPem.size());
    setenv("QEL_DIR", client.c_str(), 1);
    ctx = serverContext(certs);
    if (ctx == nullptr) qelfuzz::Fail("no TLS context for the peer");
    opt = optInitClient(new optStruct(), ctGUIBackup);
    opt->v.ssl = 1;
    opt->v.commmethod = COMM_METHOD_TCPIP;
    const char address[] = "127.0.0.1";
    std::memset(opt->v.tcpserveraddress, 0, sizeof opt->v.tcpserveraddress);
    for (size_t i = 0; address[i] != 0; ++i) opt->v.tcpserveraddress[i] = address[i];
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(listenFd, 4) != 0 || ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      qelfuzz::Fail("no loopback listener");
    opt->v.tcpport = ntohs(a.sin_port);
  }
  optStruct* opt = nullptr;
  SSL_CTX* ctx = nullptr;
  int listenFd = -1;
};

void sendAll(int fd, const uint8_t* data, size_t size) {
  for (size_t at = 0; at < size;) {
    const ssize_t n = ::send(fd, data + at, size - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// The peer's side of one connection.
void serve(Process& p, bool raw, size_t record, const uint8_t* data, size_t size) {
  const int fd = ::accept4(p.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (raw) {
    // Take the client's hello, answer with the input.
    uint8_t hello[4096];
    (void)::recv(fd, hello, sizeof hello, 0);
    sendAll(fd, data, size);
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, hello, sizeof hello, 0) > 0) {
    }
    ::close(fd);
    return;
  }
  SSL* ssl = SSL_new(p.ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    for (size_t at = 0; at < size;) {
      const size_t n = record < size - at ? record : size - at;
      if (SSL_write(ssl, data + at, static_cast<int>(n)) <= 0) break;
      at += n;
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ERR_clear_error();
  ::shutdown(fd, SHUT_WR);
  uint8_t rest[4096];
  while (::recv(fd, rest, sizeof rest, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static Process process;
  const bool raw = (data[0] & 1) != 0;
  const bool large = (data[0] & 2) != 0;
  const size_t record = 1 + data[1] % 251;
  std::thread peer([&] { serve(process, raw, record, data + 2, size - 2); });
  TF_MAXTCPRECVSIZE.set = 1;
  TF_MAXTCPRECVSIZE.value = static_cast<int32_t>(1 + data[1] % 97);
  Sess* s = new_Session(process.opt, 0);
  if (s == nullptr) std::abort();
  sessSetUint16(s, sessAttrId::commMethod, COMM_METHOD_TCPIP);
  sessSetUint32(s, sessAttrId::largeBuffers, large ? 1 : 0);
  int openRc = sessInit(s);
  if (openRc == 0) openRc = sessOpen(s);
  if (openRc == 0) {
    const uint32_t limit = large ? VERB_MAX_LEN_LARGE : VERB_MAX_LEN;
    for (int i = 0; i < 256; ++i) {
      uint8_t* v = nullptr;
      if (sessRecvVerb(s, &v) != 0) break;
      if (verbLength(v) > limit) qelfuzz::Fail("a verb above the limit was taken");
    }
  } else if (!raw) {
    qelfuzz::Fail("the handshake with the trusted peer failed");
  }
  TF_MAXTCPRECVSIZE = testFlag{};
  sessRelease(&s);
  peer.join();
  return 0;
}
