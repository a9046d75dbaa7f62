// SSLsock and Nivex.

#include "comm/methods/tls_sslsock.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "comm/core/comm_settings.h"
#include "comm/crypt/crypt_constants.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "host/tls.h"
#include "host/volumes.h"
#include "platform/client_dirs.h"

namespace {

using host::TlsFailure;

// How each failure of the TLS library becomes a code: during set-up and the
// handshake, and during a send or receive.
struct FailureCodes {
  TlsFailure failure;
  int setupCode;
  // Used for a failure while sending or receiving. The same failure can differ from its set-up
  // code: IoFailed gives RC_TLS_FAILED during set-up but RC_TCP_FAILED here, while
  // CertificateUntrusted and NameMismatch keep their own code in both phases.
  int ioCode;
};
constexpr FailureCodes kFailureCodes[] = {
    {TlsFailure::LibraryUnavailable, RC_TLS_UNAVAILABLE, RC_TCP_FAILED},
    {TlsFailure::TrustStoreMissing, RC_TLS_TRUST_STORE, RC_TCP_FAILED},
    {TlsFailure::TrustStoreUnreadable, RC_TLS_TRUST_STORE, RC_TCP_FAILED},
    {TlsFailure::SetupFailed, RC_TLS_FAILED, RC_TCP_FAILED},
    {TlsFailure::CertificateUntrusted, RC_TLS_UNTRUSTED, RC_TLS_UNTRUSTED},
    {TlsFailure::NameMismatch, RC_TLS_IDENTITY, RC_TLS_IDENTITY},
    {TlsFailure::HandshakeFailed, RC_TLS_FAILED, RC_TCP_FAILED},
    {TlsFailure::IoFailed, RC_TLS_FAILED, RC_TCP_FAILED},
    {TlsFailure::Closed, RC_TLS_FAILED, RC_TCP_FAILED},
};

int codeOf(TlsFailure f, bool setup) {
  for (const auto& row : kFailureCodes)
    if (row.failure == f) return setup ? row.setupCode : row.ioCode;
  // A failure without a row still yields an error code, so a new TlsFailure value is never
  // reported as success; give it a row if callers must tell it apart.
  return setup ? RC_TLS_FAILED : RC_TCP_FAILED;
}

// The process-wide set-up.
std::mutex gLock;
// Shared by the connections and guarded by gLock while it is created or freed. It is null until a
// set-up succeeds and again after sslGlobalCleanUp.
host::TlsContext* gContext = nullptr;

char* dupText(const std::string& s) {
  auto* p = static_cast<char*>(MEM_ALLOC(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

class Nivex : public SSLsock {
 public:
  Nivex(int fd, const qsChar* serverName);
  ~Nivex() override;
  int getError() override { return error_; }
  const char* getErrorText() override { return error_ ? errorText_ : nullptr; }
  int send(const void* buffer, int32_t length, int32_t* sent) override;
  int recv(void* buffer, int32_t length, int32_t* received) override;
  int getCipherSpec(char* out, size_t size) override;

 private:
  // Turns a library failure into error_ and replaces the previous text, which this object owns. A
  // pointer obtained earlier from getErrorText is therefore dead after the next failure.
  void record(TlsFailure f, const char* operation, const std::string& detail, bool setup);
  int setUpEnvironment();

  // Null until tlsConnect supplies a connection; send and recv refuse to work while it is null.
  host::TlsConnection* conn_ = nullptr;
  char* errorText_ = nullptr;
  int error_ = 0;
  char* protocol_ = nullptr;
  char* cipher_ = nullptr;
};

void Nivex::record(TlsFailure f, const char* operation, const std::string& detail, bool setup) {
  error_ = codeOf(f, setup);
  if (errorText_) MEM_FREE(errorText_);
  char text[1024];
  snprintf(text, sizeof text, "%d returned from %s: '%s'", error_, operation, detail.c_str());
  errorText_ = dupText(text);
  // The short text needs a far smaller block, so it may still fit when the full one did not. If it
  // fails too, errorText_ stays null and getErrorText returns null beside a nonzero error_.
  if (errorText_ == nullptr) errorText_ = dupText("out of memory");
  TRACE(TR_COMM, "%s\n", errorText_ ? errorText_ : "out of memory");
}

// Runs with gLock held by the constructor. The settings are read only here, so changing them later
// has no effect on a context that already exists.
int Nivex::setUpEnvironment() {
  qsChar dir[1100];
  if (psGetClientDir(dir, sizeof dir / sizeof dir[0]) != 0) {
    error_ = RC_TLS_UNAVAILABLE;
    TRACE(TR_COMM, "Nivex(): the client directory is not known\n");
    return error_;
  }
  std::u16string store = dir;
  // Widens the name character by character, which suits plain ASCII. Nothing is inserted between
  // directory and name, so any separator has to come from one of them.
  for (const char* c = kTlsTrustStoreName; *c; ++c) store += static_cast<char16_t>(*c);
  host::TlsClientConfig config;
  if (host::volumes().toLinux(store, &config.trustStorePath) != 0) {
    record(TlsFailure::TrustStoreMissing, "finding the trust store", "no path for the client directory",
           true);
    return error_;
  }
  if (TF_SSLV3CIPHER.set)
    TRACE(TR_COMM, "Nivex(): SSL version 3 is not offered; the V3 cipher specs '%s' are ignored\n",
          TF_SSLV3CIPHER.text ? TF_SSLV3CIPHER.text : "");
  if (TF_SSLTLSCIPHER.set && TF_SSLTLSCIPHER.text) {
    config.cipherList = TF_SSLTLSCIPHER.text;
    TRACE(TR_COMM, "Nivex(): setting TLS cipher specs '%s'\n", TF_SSLTLSCIPHER.text);
  }
  config.fips = TF_SSLFIPSMODE.set != 0;
  // Each wait of the channel on the server has the bound of the connection's
  // other waits.
  const int64_t silenceMs = commPeerSilenceSeconds() * 1000;
  // The setting is an int, so larger values are capped: a silenceMs of 300000 passes unchanged,
  // 3000000000 becomes 2147483647.
  config.timeoutMs = silenceMs < 0x7FFFFFFF ? static_cast<int>(silenceMs) : 0x7FFFFFFF;
  std::string detail;
  host::TlsContext* ctx = nullptr;
  const TlsFailure f = host::tlsNewContext(config, &ctx, &detail);
  if (f != TlsFailure::None) {
    record(f, "setting up the secure environment", detail, true);
    return error_;
  }
  // Stored only after success, so a failed set-up leaves gContext null and the next connection
  // tries again.
  gContext = ctx;
  return 0;
}

// A constructor returns no code, so each failure leaves its result in error_ and ends early.
// Callers must check getError before using the object.
Nivex::Nivex(int fd, const qsChar* serverName) {
  TRACE(TR_COMM, "Nivex::Nivex(): entering\n");
  {
    std::lock_guard<std::mutex> lock(gLock);
    // The lock covers both the test and the set-up, so two first connections arriving together
    // build one context.
    if (gContext == nullptr && setUpEnvironment() != 0) return;
  }
  char name[1024] = {};
  // The array starts zeroed and the conversion is offered one byte less than its size, which keeps
  // room for the terminator. A missing, empty or unconvertible name ends here, before any
  // handshake.
  if (serverName == nullptr || qstr::WideToMb(name, serverName, sizeof name - 1) <= 0) {
    record(TlsFailure::HandshakeFailed, "checking the server name", "no server name", true);
    return;
  }
  std::string detail;
  const TlsFailure f = host::tlsConnect(gContext, fd, name, &conn_, &detail);
  if (f != TlsFailure::None) {
    record(f, "the handshake", detail, true);
    return;
  }
  protocol_ = dupText(host::tlsProtocol(conn_));
  cipher_ = dupText(host::tlsCipher(conn_));
  TRACE(TR_COMM, "Connected with SSL: %s, cipher spec: %s.\n", protocol_ ? protocol_ : "",
        cipher_ ? cipher_ : "");
  TRACE(TR_COMM, "Nivex::Nivex(): SSL socket has been initialized\n");
}

Nivex::~Nivex() {
  host::tlsClose(conn_);
  if (errorText_) MEM_FREE(errorText_);
  if (protocol_) MEM_FREE(protocol_);
  if (cipher_) MEM_FREE(cipher_);
}

int Nivex::send(const void* buffer, int32_t length, int32_t* sent) {
  *sent = 0;
  // After a failed set-up this repeats the constructor's error instead of reaching the library.
  if (conn_ == nullptr) return error_ ? error_ : RC_TCP_FAILED;
  // A negative length would turn into a huge size_t below. This refusal leaves error_ and its text
  // as they were.
  if (length < 0 || (buffer == nullptr && length != 0)) return RC_TCP_FAILED;
  size_t n = 0;
  std::string detail;
  const TlsFailure f = host::tlsSend(conn_, buffer, static_cast<size_t>(length), &n, &detail);
  if (f != TlsFailure::None) {
    record(f, "nvx_secure_soc_write", detail, false);
    return error_;
  }
  *sent = static_cast<int32_t>(n);
  TRACE(TR_COMMDETAIL, "Nivex::send(): sent %d bytes\n", *sent);
  return 0;
}

int Nivex::recv(void* buffer, int32_t length, int32_t* received) {
  *received = 0;
  if (conn_ == nullptr) return error_ ? error_ : RC_TCP_FAILED;
  if (length < 0 || (buffer == nullptr && length != 0)) return RC_TCP_FAILED;
  size_t n = 0;
  std::string detail;
  // A Closed result takes the failure path too: the caller gets RC_TCP_FAILED with *received still
  // 0, not a successful read of nothing.
  const TlsFailure f = host::tlsRecv(conn_, buffer, static_cast<size_t>(length), &n, &detail);
  if (f != TlsFailure::None) {
    record(f, "nvx_secure_soc_read", detail, false);
    return error_;
  }
  *received = static_cast<int32_t>(n);
  TRACE(TR_COMMDETAIL, "Nivex::recv(): received %d bytes\n", *received);
  return 0;
}

int Nivex::getCipherSpec(char* out, size_t size) {
  if (protocol_ == nullptr || cipher_ == nullptr || out == nullptr || size == 0) return 0;
  // A text longer than size - 1 characters is cut, and the result is still 1.
  snprintf(out, size, "%s %s", protocol_, cipher_);
  return 1;
}

}  // namespace

SSLsock::~SSLsock() = default;
int SSLsock::getError() { return RC_TLS_NOT_IMPLEMENTED; }
const char* SSLsock::getErrorText() { return nullptr; }
int SSLsock::send(const void*, int32_t, int32_t*) { return RC_TCP_FAILED; }
int SSLsock::recv(void*, int32_t, int32_t*) { return RC_TCP_FAILED; }
int SSLsock::getCipherSpec(char*, size_t) { return 0; }

// Gives 0 for a code not listed, so callers must treat 0 as no message number.
int sslMessageNumber(int code) {
  switch (code) {
    case RC_TLS_NOT_IMPLEMENTED: return 1596;
    case RC_TLS_FAILED: return 1592;
    case RC_TLS_TRUST_STORE: return 1593;
    case RC_TLS_UNTRUSTED: return 1594;
    case RC_TLS_IDENTITY: return 1595;
    case RC_TLS_UNAVAILABLE: return 1599;
    default: return 0;
  }
}

SSLsock* new_SSLsock(int fd, const qsChar* serverName) {
  // The memory comes from MEM_CALLOC and the object is built in place, so it must be released with
  // delete_SSLsock, not with delete. Null means only that memory ran out; a failed handshake still
  // returns an object, carrying its error.
  void* mem = MEM_CALLOC(1, sizeof(Nivex));
  if (mem == nullptr) return nullptr;
  return new (mem) Nivex(fd, serverName);
}

void delete_SSLsock(SSLsock* sock) {
  if (sock == nullptr) return;
  // The destructor is virtual, so this runs Nivex's clean-up of the connection and texts; it has
  // to come before the memory is freed.
  sock->~SSLsock();
  MEM_FREE(sock);
}

void sslGlobalCleanUp() {
  std::lock_guard<std::mutex> lock(gLock);
  host::tlsFreeContext(gContext);
  // Clearing the pointer makes the next connection build a new context from the settings then in
  // force.
  gContext = nullptr;
}
