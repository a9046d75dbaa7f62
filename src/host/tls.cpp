// OpenSSL libssl behind the host's TLS client.

#include "host/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <mutex>

#include "host/crypto_evp.h"

namespace host {

// Owns one reference to the SSL_CTX. Each connection copies timeoutMs and OpenSSL counts its own
// reference, so an open connection outlives tlsFreeContext.
struct TlsContext {
  SSL_CTX* ctx;
  int timeoutMs;
};

// Owns ssl but not fd; the descriptor is kept only so that transfer can poll it.
struct TlsConnection {
  SSL* ssl;
  int fd;
  int timeoutMs;
};

namespace {

// Suites that no setting may bring back.
constexpr char kCipherFloor[] = ":!aNULL:!eNULL:!EXPORT:!LOW:!DES:!3DES:!RC4:!MD5:!PSK:!SRP";

std::string errorText() {
  std::string t = cryptoErrorText();
  return t.empty() ? "no library error" : t;
}

bool isIpAddress(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// Waits for the socket as the library asks; false on time-out or error.
bool waitFor(int fd, int sslError, int timeoutMs) {
  struct pollfd p {};
  p.fd = fd;
  // The direction comes from the library's request, not from the caller's operation: a handshake
  // step may have to read before it can write.
  p.events = sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    // POLLERR and POLLHUP also count as ready; the repeated library call then reports the actual
    // error.
    if (n > 0) return true;
    if (n == 0) return false;
    // An interrupted poll starts again with the full timeoutMs, so signals can lengthen the wait.
    if (errno != EINTR) return false;
  }
}

}  // namespace

TlsFailure tlsNewContext(const TlsClientConfig& config, TlsContext** out, std::string* detail) {
  *out = nullptr;
  static std::once_flag once;
  static bool started = false;
  // Runs once per process and keeps its outcome in started: after a failed start, later calls
  // answer LibraryUnavailable without another try.
  std::call_once(once, [] {
    // A peer that goes away must answer a write with an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    started = cryptoLibraryInit() && OPENSSL_init_ssl(0, nullptr) == 1;
  });
  if (!started) {
    *detail = "the TLS library cannot start";
    return TlsFailure::LibraryUnavailable;
  }
  struct stat st {};
  // Checked ahead of the load so that a missing file gets its own failure code. stat follows
  // symbolic links, so a link to a regular file passes.
  if (::stat(config.trustStorePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *detail = "the trust store '" + config.trustStorePath + "' does not exist";
    return TlsFailure::TrustStoreMissing;
  }
  // The null argument means the library's default context, so the switch holds for the whole
  // process, not just for this TlsContext.
  if (config.fips && EVP_default_properties_enable_fips(nullptr, 1) != 1) {
    *detail = "FIPS mode is not available: " + errorText();
    return TlsFailure::SetupFailed;
  }
  if (config.fips) cryptoDefaultsChanged();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    *detail = errorText();
    return TlsFailure::LibraryUnavailable;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_security_level(ctx, 2);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // On the client side this makes a failed certificate check end the handshake; tlsConnect then
  // reads the reason from the verify result.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Lets a write be repeated from another buffer address after a time-out; OpenSSL otherwise
  // rejects the moved buffer as a bad retry.
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // An empty list gives "DEFAULT:!aNULL:!eNULL..." and so on. "!" removes a suite for good,
  // whatever the configured part named. TLS 1.3 suites are not governed by this list.
  const std::string ciphers =
      (config.cipherList.empty() ? std::string("DEFAULT") : config.cipherList) + kCipherFloor;
  if (SSL_CTX_set_cipher_list(ctx, ciphers.c_str()) != 1) {
    *detail = "no usable cipher in '" + config.cipherList + "': " + errorText();
    SSL_CTX_free(ctx);
    return TlsFailure::SetupFailed;
  }
  if (SSL_CTX_load_verify_locations(ctx, config.trustStorePath.c_str(), nullptr) != 1) {
    *detail = "the trust store '" + config.trustStorePath + "' cannot be read: " + errorText();
    SSL_CTX_free(ctx);
    return TlsFailure::TrustStoreUnreadable;
  }
  *out = new TlsContext{ctx, config.timeoutMs};
  return TlsFailure::None;
}

void tlsFreeContext(TlsContext* ctx) {
  if (ctx == nullptr) return;
  SSL_CTX_free(ctx->ctx);
  delete ctx;
}

TlsFailure tlsConnect(TlsContext* ctx, int fd, const std::string& serverName, TlsConnection** out,
                      std::string* detail) {
  *out = nullptr;
  // SSL_get_error also looks at the thread's error queue, so an entry left by earlier work could
  // be taken for a failure of this handshake.
  ERR_clear_error();
  SSL* ssl = SSL_new(ctx->ctx);
  if (ssl == nullptr) {
    *detail = errorText();
    return TlsFailure::HandshakeFailed;
  }
  bool ok = SSL_set_fd(ssl, fd) == 1;
  if (ok && isIpAddress(serverName)) {
    // An address is matched against the certificate's IP entries, and no SNI is sent, since SNI
    // carries only DNS names.
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), serverName.c_str()) == 1;
  } else if (ok) {
    ok = SSL_set_tlsext_host_name(ssl, serverName.c_str()) == 1 &&
         SSL_set1_host(ssl, serverName.c_str()) == 1;
  }
  // An empty name must be refused here: SSL_set1_host accepts it and then checks no name at all.
  if (!ok || serverName.empty()) {
    *detail = "the server name '" + serverName + "' cannot be checked";
    SSL_free(ssl);
    return TlsFailure::HandshakeFailed;
  }
  for (;;) {
    const int r = SSL_connect(ssl);
    if (r == 1) break;
    const int e = SSL_get_error(ssl, r);
    // The limit applies to each wait, so a handshake of several round trips may take longer than
    // timeoutMs in total.
    if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && waitFor(fd, e, ctx->timeoutMs))
      continue;
    const long verify = SSL_get_verify_result(ssl);
    TlsFailure failure = TlsFailure::HandshakeFailed;
    // Tested before the general case, because a name mismatch is also a result other than
    // X509_V_OK.
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
      failure = TlsFailure::NameMismatch;
      *detail = "the server's certificate does not name '" + serverName + "'";
    } else if (verify != X509_V_OK) {
      failure = TlsFailure::CertificateUntrusted;
      *detail = std::string("certificate check: ") + X509_verify_cert_error_string(verify);
    } else if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      *detail = "the handshake timed out";
    } else {
      *detail = "handshake: " + errorText();
    }
    ERR_clear_error();
    SSL_free(ssl);
    return failure;
  }
  *out = new TlsConnection{ssl, fd, ctx->timeoutMs};
  return TlsFailure::None;
}

namespace {

// Shared loop of tlsSend and tlsRecv. Partial writes are not enabled, so a successful send reports
// the full length, while a read may return fewer bytes.
TlsFailure transfer(TlsConnection* c, bool write, void* data, size_t length, size_t* count,
                    std::string* detail) {
  *count = 0;
  if (length == 0) return TlsFailure::None;
  ERR_clear_error();
  for (;;) {
    size_t n = 0;
    const int r = write ? SSL_write_ex(c->ssl, data, length, &n) : SSL_read_ex(c->ssl, data, length, &n);
    if (r == 1) {
      *count = n;
      return TlsFailure::None;
    }
    const int e = SSL_get_error(c->ssl, r);
    if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && waitFor(c->fd, e, c->timeoutMs))
      continue;
    // Means the peer sent its closing alert; a connection cut without one ends as IoFailed below.
    if (e == SSL_ERROR_ZERO_RETURN) {
      *detail = "the server closed the connection";
      return TlsFailure::Closed;
    }
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      *detail = "timed out";
    } else if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      *detail = errno ? std::string("system error ") + std::to_string(errno) : "unexpected end of data";
    } else {
      *detail = errorText();
    }
    ERR_clear_error();
    return TlsFailure::IoFailed;
  }
}

}  // namespace

TlsFailure tlsSend(TlsConnection* conn, const void* data, size_t length, size_t* count,
                   std::string* detail) {
  return transfer(conn, true, const_cast<void*>(data), length, count, detail);
}

TlsFailure tlsRecv(TlsConnection* conn, void* data, size_t length, size_t* count,
                   std::string* detail) {
  return transfer(conn, false, data, length, count, detail);
}

std::string tlsProtocol(const TlsConnection* conn) { return SSL_get_version(conn->ssl); }

std::string tlsCipher(const TlsConnection* conn) {
  const char* name = SSL_get_cipher_name(conn->ssl);
  return name ? name : "";
}

void tlsClose(TlsConnection* conn) {
  if (conn == nullptr) return;
  SSL_shutdown(conn->ssl);
  // SSL_set_fd attached the descriptor without handing over its ownership, so this frees the
  // session and leaves the socket open.
  SSL_free(conn->ssl);
  delete conn;
}

}  // namespace host
