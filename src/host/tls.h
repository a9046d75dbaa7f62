// TLS client connections over connected sockets, through the system's TLS
// library (OpenSSL libssl).
//
// Always the client side; TLS 1.2 or newer only, the library's security
// level 2 (no export, NULL, single-DES, 3DES, RC4 or MD5 suites, no keys
// below 112 bits of strength); the server's certificate must chain to a
// certificate of the trust store given (the system's own store is not used)
// and must name the server that was asked for (DNS name or IP address).
//
// A context is made once and shared by connections on any thread; each
// connection is used by one thread at a time. Failure details are texts of
// the library and the certificate check, never data or keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

enum class TlsFailure {
  None,
  LibraryUnavailable,    // the library cannot start
  TrustStoreMissing,     // the trust store file does not exist
  TrustStoreUnreadable,  // it holds no usable certificate
  SetupFailed,           // the library refused a setting (cipher list, FIPS)
  CertificateUntrusted,  // the server's certificate does not verify
  NameMismatch,          // it verifies but names another server
  HandshakeFailed,       // anything else during the handshake (protocol, suites)
  IoFailed,              // a read or write failed after the handshake
  Closed,                // the server ended the connection
};

struct TlsClientConfig {
  std::string trustStorePath;  // PEM certificates
  std::string cipherList;      // TLS 1.2 suites; empty: the library's default
  bool fips = false;           // require the library's FIPS provider
  int timeoutMs = 60000;       // per wait of the handshake and of each read or write; -1 none
};

struct TlsContext;
struct TlsConnection;

// A new context; *ctx null on failure (with detail).
TlsFailure tlsNewContext(const TlsClientConfig& config, TlsContext** ctx, std::string* detail);
void tlsFreeContext(TlsContext* ctx);

// Runs the handshake over a connected socket (blocking or not) and checks
// the server's certificate against serverName. The descriptor stays the
// caller's: tlsClose never closes it.
TlsFailure tlsConnect(TlsContext* ctx, int fd, const std::string& serverName, TlsConnection** conn,
                      std::string* detail);
// One read or write of at most length bytes; *count the bytes moved.
TlsFailure tlsSend(TlsConnection* conn, const void* data, size_t length, size_t* count,
                   std::string* detail);
TlsFailure tlsRecv(TlsConnection* conn, void* data, size_t length, size_t* count,
                   std::string* detail);
// The negotiated protocol ("TLSv1.3") and suite ("TLS_AES_256_GCM_SHA384").
std::string tlsProtocol(const TlsConnection* conn);
std::string tlsCipher(const TlsConnection* conn);
// Sends the closing alert (without waiting for the answer) and frees.
void tlsClose(TlsConnection* conn);

}  // namespace host
