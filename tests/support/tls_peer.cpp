/*
 * Makes throwaway certificates with OpenSSL and runs a TLS echo server that presents them.
 * makeTlsCertificates() returns PEM text, which the TlsEchoServer constructor parses back into a
 * context before it listens and starts run(). That thread serves one connection at a time, and
 * others wait in the listen backlog. The destructor stops it through stop_ and by shutting down
 * the listener and the connection published in connFd_.
 */
#include "support/tls_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace qeltest {

namespace {

EVP_PKEY* newKey() { return EVP_EC_gen("P-256"); }

std::string pem(X509* cert) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  // The data pointer refers to memory the BIO owns, so the text is copied before the BIO is freed.
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

std::string pem(EVP_PKEY* key) {
  BIO* b = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted and can be read back without a password.
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

// Adds one extension from its OpenSSL text form. The context names subject and issuer because some
// values are computed from them: "hash" needs the public key of cert, which must be set before.
// X509_add_ext() stores a copy, hence the free.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Builds and signs a certificate; a null issuer makes it a self-signed authority, and the caller
// then passes the certificate's own key as issuerKey. The caller frees the result.
X509* newCert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long serial) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* self = issuer ? issuer : cert;
  if (issuer == nullptr) {
    addExt(cert, self, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert, self, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(cert, self, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert, self, NID_ext_key_usage, "serverAuth");
  }
  addExt(cert, self, NID_subject_key_identifier, "hash");
  // The signature covers all the fields and extensions, so it comes last; a change after it would
  // make it invalid.
  X509_sign(cert, issuerKey, EVP_sha256());
  return cert;
}

}  // namespace

TlsCertificates makeTlsCertificates(const std::vector<std::string>& dnsNames,
                                    const std::vector<std::string>& ipAddresses) {
  // Each call takes two serials, 1 and 2 in the first, 3 and 4 in the next. The authorities share
  // one name, so this keeps issuer and serial unique within the process.
  static std::atomic<long> serial{1};
  EVP_PKEY* caKey = newKey();
  X509* ca = newCert("qel test authority", caKey, nullptr, caKey, serial++);
  EVP_PKEY* key = newKey();
  X509* cert = X509_new();
  {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("qel test server"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(ca));
    addExt(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert, ca, NID_ext_key_usage, "serverAuth");
    std::string san;
    for (const auto& d : dnsNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
    for (const auto& i : ipAddresses) san += (san.empty() ? "" : ",") + std::string("IP:") + i;
    if (!san.empty()) addExt(cert, ca, NID_subject_alt_name, san);
    X509_sign(cert, caKey, EVP_sha256());
  }
  TlsCertificates out{pem(ca), pem(cert), pem(key)};
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(caKey);
  return out;
}

TlsEchoServer::TlsEchoServer(const TlsCertificates& certs, int maxVersion) {
  // OpenSSL writes to the socket without suppressing SIGPIPE, so a client that hangs up early
  // would otherwise end the process. The setting is process-wide and is not put back.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  BIO* cb = BIO_new_mem_buf(certs.serverCertPem.data(), static_cast<int>(certs.serverCertPem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(certs.serverKeyPem.data(), static_cast<int>(certs.serverKeyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  // The context holds its own references to the certificate and key, so these can go.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (maxVersion != 0) {
    // OpenSSL 3 refuses TLS 1.1 and older above security level 0. A minimum of 0 means the lowest
    // version the library supports.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, 0);
    SSL_CTX_set_max_proto_version(ctx, maxVersion);
  }
  ctx_ = ctx;
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname() reads it back before the thread
  // starts.
  a.sin_port = 0;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 8) != 0)
    throw std::runtime_error("listen");
  socklen_t len = sizeof a;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
}

TlsEchoServer::~TlsEchoServer() {
  stop_ = true;
  // The shutdowns wake a thread blocked in poll() or in a TLS read. The listener and context are
  // released after the join, since run() uses both.
  shutdown(listenFd_, SHUT_RDWR);
  const int conn = connFd_.load();
  if (conn >= 0) shutdown(conn, SHUT_RDWR);
  thread_.join();
  close(listenFd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsEchoServer::run() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connFd_ = fd;
    // connFd_ is published before stop_ is read, while the destructor sets stop_ before it reads
    // connFd_. Whichever comes first, one side sees the other and shuts the connection down, so
    // the join cannot hang on a silent client.
    if (stop_) shutdown(fd, SHUT_RDWR);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    // A failed handshake is not counted, and the server goes on to the next connection.
    if (SSL_accept(ssl) == 1) {
      ++handshakes_;
      char buf[16384];
      for (;;) {
        size_t n = 0;
        if (SSL_read_ex(ssl, buf, sizeof buf, &n) != 1) break;
        size_t w = 0;
        // Partial writes are not enabled, so success means that all n bytes were written.
        if (SSL_write_ex(ssl, buf, n, &w) != 1) break;
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // Cleared before the close, so that a destructor reading it later does not find a closed
    // descriptor number.
    connFd_ = -1;
    close(fd);
  }
}

// The caller owns the returned socket and must close it.
int connectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace qeltest
