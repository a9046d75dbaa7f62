// A private LDAP directory for the directory restore's tests: slapd on
// 127.0.0.1 at a free port (StartTLS with a certificate made by openssl in
// the fixture's directory) and on an ldapi socket, loaded with slapadd from
// the test domain DC=qel,DC=test (baseLdif) and any entries a test adds.
// The destructor kills slapd and removes everything.
//
// The own domain's identity on the ldapi socket (SASL EXTERNAL) is the
// directory's administrator adminDn(); a password bind as adminDn() takes
// adminPassword().
#pragma once

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

namespace qeltest {

class SlapdFixture {
 public:
  struct Options {
    std::string extraLdif;    // entries loaded after the base ones
    bool baseEntries = true;  // false: only extraLdif
    bool readOnly = false;
    size_t maxSizeBytes = 64u << 20;
    // Who the own domain's identity (SASL EXTERNAL on the ldapi socket)
    // is, and the access rules of the database; the administrator adminDn()
    // is subject to no rule.
    std::string externalIdentity = adminDn();
    std::string accessRules = "access to * by self write by users read by anonymous auth\n";
  };
  SlapdFixture();
  explicit SlapdFixture(const Options& options);
  ~SlapdFixture();
  SlapdFixture(const SlapdFixture&) = delete;
  SlapdFixture& operator=(const SlapdFixture&) = delete;

  // Whether slapd answers; error() says why not.
  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  int port() const { return port_; }
  std::string server() const;  // "127.0.0.1:port"
  const std::string& ldapiUri() const { return ldapiUri_; }
  std::string caFile() const { return dir_.file("ca.pem"); }
  const std::string& dir() const { return dir_.path(); }
  pid_t pid() const { return pid_; }
  static std::string adminDn() { return "CN=Admin,DC=qel,DC=test"; }
  static std::string adminPassword() { return "Qel-admin-91"; }

  // Runs ldapsearch on the ldapi socket as the administrator (a password
  // bind) with the given arguments (base, filter, attributes...) and gives
  // its LDIF output.
  std::string search(const std::string& arguments) const;
  // Runs ldapmodify on the ldapi socket with the LDIF; its exit status.
  int modify(const std::string& ldif) const;

  // The 20 entries of the test domain (LDIF).
  static std::string baseLdif();
  // The schema file of the test directories.
  static std::string schemaFile();
  // The text of a slapd.conf for a database under dir (used by the mount
  // tool too): readOnly serves anonymous reads only.
  static std::string config(const std::string& dir, bool tls, bool readOnly, const Options& options);

 private:
  void start(const Options& options);

  TempDir dir_;
  int port_ = 0;
  std::string ldapiUri_;
  pid_t pid_ = -1;
  bool readOnly_ = false;
  std::string error_;
};

// The base64 form of bytes (LDIF values that hold control characters).
std::string ldifBase64(const std::string& bytes);

}  // namespace qeltest
