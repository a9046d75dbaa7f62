// The TLS socket against a loopback stand-in server with certificates made
// at test time: success, a wrong name, an untrusted certificate, a missing
// trust store that appears later, refused protocols and suites.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/methods/tls_sslsock.h"
#include "common/trace/trace.h"
#include "support/temp_dir.h"
#include "support/tls_peer.h"

namespace {

// Runs the TLS client socket against an echo server on loopback and checks the code that each
// outcome gives. The fixture points QEL_DIR at a temporary directory, and a test chooses through
// trust() what the client finds there as its trust store. open() connects, builds the socket and
// reads its result; a socket that succeeds can go back to the test, which ends it with
// closeSock(). A working TLS setup outlives single sockets, so a test that changes what it was
// built from calls sslGlobalCleanUp() first.
class TlsSockTest : public ::testing::Test {
 protected:
  TlsSockTest() : certs_(qeltest::makeTlsCertificates({"localhost"}, {"127.0.0.1"})) {
    setenv("QEL_DIR", dir_.path().c_str(), 1);
    // Without this, a setup kept from an earlier test would be used with that test's trust store.
    sslGlobalCleanUp();
  }
  ~TlsSockTest() override {
    sslGlobalCleanUp();
    unsetenv("QEL_DIR");
  }
  void trust(const std::string& pem) { dir_.write("qelcert.pem", pem); }
  // Opens a TLS socket to the server under a name; getError's answer.
  int open(const qeltest::TlsEchoServer& server, const char16_t* name, SSLsock** out = nullptr) {
    fd_ = qeltest::connectLoopback(server.port());
    EXPECT_GE(fd_, 0);
    SSLsock* s = new_SSLsock(fd_, name);
    EXPECT_NE(s, nullptr);
    const int rc = s->getError();
    // A caller that passes no pointer has even a successful socket closed here. On failure *out
    // keeps its old value, so a caller can start with null and test it afterwards.
    if (out && rc == 0) {
      *out = s;
    } else {
      delete_SSLsock(s);
      ::close(fd_);
      fd_ = -1;
    }
    return rc;
  }
  void closeSock(SSLsock* s) {
    delete_SSLsock(s);
    ::close(fd_);
    fd_ = -1;
  }

  qeltest::TempDir dir_;
  qeltest::TlsCertificates certs_;
  // Belongs to the latest open() only: opening again before closeSock() would lose the earlier
  // descriptor.
  int fd_ = -1;
};

}  // namespace

TEST_F(TlsSockTest, EchoOverAVerifiedConnection) {
  trust(certs_.authorityPem);
  qeltest::TlsEchoServer server(certs_);
  for (const char16_t* name : {u"localhost", u"127.0.0.1"}) {
    SSLsock* s = nullptr;
    ASSERT_EQ(open(server, name, &s), 0);
    EXPECT_EQ(s->getErrorText(), nullptr);
    std::string big(100000, 'q');
    int32_t sent = 0, total = 0;
    // One send may take only part of the data, so the offset advances by what each call reports.
    while (total < static_cast<int32_t>(big.size())) {
      ASSERT_EQ(s->send(big.data() + total, static_cast<int32_t>(big.size()) - total, &sent), 0);
      total += sent;
    }
    std::string back;
    char buf[8192];
    while (back.size() < big.size()) {
      int32_t got = 0;
      ASSERT_EQ(s->recv(buf, sizeof buf, &got), 0);
      back.append(buf, static_cast<size_t>(got));
    }
    EXPECT_EQ(back, big);
    char spec[128];
    ASSERT_EQ(s->getCipherSpec(spec, sizeof spec), 1);
    // Searching backwards from position 0 makes this a prefix test.
    EXPECT_EQ(std::string(spec).rfind("TLSv1.3 ", 0), 0u) << spec;
    closeSock(s);
  }
  EXPECT_EQ(server.handshakes(), 2);
}

TEST_F(TlsSockTest, WrongNameAndUntrustedCertificate) {
  trust(certs_.authorityPem);
  qeltest::TlsEchoServer server(certs_);
  SSLsock* s = nullptr;
  EXPECT_EQ(open(server, u"otherhost", &s), RC_TLS_IDENTITY);
  EXPECT_EQ(open(server, u"127.0.0.2", &s), RC_TLS_IDENTITY);
  EXPECT_EQ(open(server, u"", &s), RC_TLS_FAILED);

  // Another authority in the trust store: the chain does not verify.
  sslGlobalCleanUp();
  // The new certificates name localhost too, so the name would match and only the unknown
  // authority can cause the refusal.
  trust(qeltest::makeTlsCertificates({"localhost"}, {}).authorityPem);
  EXPECT_EQ(open(server, u"localhost", &s), RC_TLS_UNTRUSTED);
  EXPECT_EQ(server.handshakes(), 0);
}

TEST_F(TlsSockTest, MissingTrustStoreThenItAppears) {
  qeltest::TlsEchoServer server(certs_);
  // Built by hand because open() deletes a failed socket, and its error text is needed here.
  fd_ = qeltest::connectLoopback(server.port());
  SSLsock* s = new_SSLsock(fd_, u"localhost");
  EXPECT_EQ(s->getError(), RC_TLS_TRUST_STORE);
  ASSERT_NE(s->getErrorText(), nullptr);
  EXPECT_NE(std::string(s->getErrorText()).find("qelcert.pem"), std::string::npos);
  char spec[64] = "untouched";
  EXPECT_EQ(s->getCipherSpec(spec, sizeof spec), 0);
  EXPECT_STREQ(spec, "untouched");
  closeSock(s);
  // A file that holds no certificate cannot be used either.
  trust("not a certificate\n");
  EXPECT_EQ(open(server, u"localhost"), RC_TLS_TRUST_STORE);
  // The next connection after the file appears sets up and succeeds.
  trust(certs_.authorityPem);
  s = nullptr;
  // No clean-up comes before this: a setup that failed is not kept, so the new file is enough.
  ASSERT_EQ(open(server, u"localhost", &s), 0);
  closeSock(s);
}

TEST_F(TlsSockTest, OldProtocolsAndWeakSuitesAreRefused) {
  trust(certs_.authorityPem);
  {
    qeltest::TlsEchoServer old(certs_, TLS1_1_VERSION);
    EXPECT_EQ(open(old, u"localhost"), RC_TLS_FAILED);
  }
  qeltest::TlsEchoServer server(certs_);
  char weak[] = "DES-CBC3-SHA:RC4-SHA";
  TF_SSLTLSCIPHER.set = 1;
  TF_SSLTLSCIPHER.text = weak;
  sslGlobalCleanUp();
  EXPECT_EQ(open(server, u"localhost"), RC_TLS_FAILED);
  // The flag outlives this test, so it must not keep pointing at the local array.
  TF_SSLTLSCIPHER.set = 0;
  TF_SSLTLSCIPHER.text = nullptr;
  // An SSL version 3 list is ignored: the connection still runs on TLS.
  char v3[] = "35";
  TF_SSLV3CIPHER.set = 1;
  TF_SSLV3CIPHER.text = v3;
  SSLsock* s = nullptr;
  EXPECT_EQ(open(server, u"localhost", &s), 0);
  if (s) closeSock(s);
  TF_SSLV3CIPHER.set = 0;
  TF_SSLV3CIPHER.text = nullptr;
}

TEST_F(TlsSockTest, PeerGoneAndNoClientDirectory) {
  trust(certs_.authorityPem);
  SSLsock* s = nullptr;
  {
    qeltest::TlsEchoServer server(certs_);
    ASSERT_EQ(open(server, u"localhost", &s), 0);
  }
  // The server is gone: the read fails with the generic communication code.
  char buf[16];
  int32_t n = 0;
  EXPECT_EQ(s->recv(buf, sizeof buf, &n), RC_TCP_FAILED);
  // The failed read replaces the 0 that the socket reported after opening.
  EXPECT_EQ(s->getError(), RC_TCP_FAILED);
  closeSock(s);

  // The setup that worked above has to go first, or the missing directory would not be noticed.
  sslGlobalCleanUp();
  unsetenv("QEL_DIR");
  qeltest::TlsEchoServer server(certs_);
  EXPECT_EQ(open(server, u"localhost"), RC_TLS_UNAVAILABLE);
}

TEST(TlsCodesTest, BaseClassAndMessages) {
  SSLsock base;
  int32_t n = 5;
  EXPECT_EQ(base.getError(), RC_TLS_NOT_IMPLEMENTED);
  EXPECT_EQ(base.send("x", 1, &n), RC_TCP_FAILED);
  EXPECT_EQ(base.getErrorText(), nullptr);
  char spec[8];
  EXPECT_EQ(base.getCipherSpec(spec, sizeof spec), 0);
  // Each row pairs a return code with its message number; -50, the general communication failure,
  // has no TLS message and gives 0.
  const int table[][2] = {{-361, 1596}, {-362, 1592}, {-363, 1593}, {-364, 1594},
                          {-365, 1595}, {-366, 1599}, {-50, 0}};
  for (const auto& row : table) EXPECT_EQ(sslMessageNumber(row[0]), row[1]) << row[0];
}
