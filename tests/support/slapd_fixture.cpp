/*
 * Builds a throwaway LDAP server in a temporary directory and runs commands against it. The start
 * step works in a fixed order: certificates, configuration, an offline load with slapadd, then
 * slapd itself, tried on up to five ports. A step that fails leaves its reason in error_ and pid_
 * at -1, so pid_ is positive only once slapd has answered. Searches and changes go through the
 * command-line LDAP tools over the ldapi socket and rely on that started server. The destructor
 * ends the process before the directory member goes.
 */
#include "support/slapd_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/shell_command.h"

extern char** environ;

namespace qeltest {

namespace {

// An ldapi URL carries the socket path where a host name would stand, so its slashes must be
// escaped: "/tmp/a" becomes "%2Ftmp%2Fa". The loop variable is unsigned because isalnum takes no
// negative values and %02X must give exactly two digits, which with the percent sign and the
// terminator fill b.
std::string percentEncode(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

// Binds to port 0 on loopback so that the kernel picks a port, then reads the choice back with
// getsockname. Gives 0 when no socket or port can be had.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  // From here on the port is free for anyone, so another process can take it before slapd binds;
  // start copes by asking for a new port on its next attempt.
  close(fd);
  return port;
}

// Tests only that a TCP connection is accepted on loopback; no LDAP is spoken.
bool answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Shell quoting for paths, names and passwords. The text must hold no single quote itself, since
// one would end the quoting early.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// The GUIDs of the test domain's objects (text form without braces).
struct Obj {
  const char* dn;
  const char* guid;
};

// The result is the 16-byte binary form. For example "6f1f7c41-2b0e-4d55-9a01-000000000001" gives
// 41 7c 1f 6f, 0e 2b, 55 4d, then 9a 01 and the rest unchanged. The text must hold 32 hex digits
// besides its dashes; with fewer, stoi or substr throws.
std::string guidBytes(const std::string& text) {
  // Text "aabbccdd-eeff-gghh-iijj-kkllmmnnoopp": the first three fields in
  // little-endian order, then the 8 bytes in order.
  std::string hex;
  for (char c : text) {
    if (c != '-') hex += c;
  }
  auto byte = [&](size_t i) { return static_cast<char>(std::stoi(hex.substr(i * 2, 2), nullptr, 16)); };
  std::string b;
  for (int i : {3, 2, 1, 0, 5, 4, 7, 6}) b += byte(static_cast<size_t>(i));
  for (size_t i = 8; i < 16; ++i) b += byte(i);
  return b;
}

}  // namespace

// Packs three bytes into 24 bits and writes them as four 6-bit letters. The casts to uint8_t
// matter: a negative char would be sign-extended and spoil the bits of its neighbours. Empty input
// gives an empty string.
std::string ldifBase64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // The loop leaves zero, one or two bytes over, and padding brings the last group to four
  // characters. A single 'A' (0x41) becomes 0x410000, whose top two 6-bit groups are both 16, so
  // the result is "QQ==".
  if (i + 1 == bytes.size()) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string SlapdFixture::schemaFile() { return QEL_SLAPD_SCHEMA; }

// Writes each parent ahead of its children, an order to keep when adding entries. The member and
// memberOf values are written by hand on both sides, so a change to a group must be made in both
// places.
std::string SlapdFixture::baseLdif() {
  const std::string d = "DC=qel,DC=test";
  const std::string del = "CN=Deleted Objects," + d;
  std::ostringstream o;
  // The double colon tells LDIF readers that the value is base64, which binary GUID bytes need.
  auto guid = [&](const char* text) { o << "objectGUID:: " << ldifBase64(guidBytes(text)) << "\n"; };
  auto stamp = [&](const char* created, const char* changed) {
    o << "whenCreated: " << created << "\nwhenChanged: " << changed << "\n";
  };
  // A blank line ends an LDIF record; without it the next dn line would fall into the same entry.
  auto end = [&]() { o << "\n"; };
  // 1 the domain
  o << "dn: " << d << "\nobjectClass: domainDNS\nobjectClass: qelObject\ndc: qel\n"
    << "wellKnownObjects: B:32:18E2EA80684F11D2B9AA00C04F79F805:" << del << "\n"
    << "wellKnownObjects: B:32:A9D1CA15768811D1ADED00C04FD8D5CD:CN=Users," << d << "\n";
  guid("6f1f7c41-2b0e-4d55-9a01-000000000001");
  stamp("20250101000000.0Z", "20250101000000.0Z");
  end();
  // 2-6 CN=Users and its users and groups
  o << "dn: CN=Users," << d << "\nobjectClass: container\nobjectClass: qelObject\ncn: Users\n";
  guid("6f1f7c41-2b0e-4d55-9a01-000000000002");
  end();
  o << "dn: CN=Alice,CN=Users," << d << "\nobjectClass: user\nobjectClass: qelObject\ncn: Alice\nsn: Liddell\n"
    << "sAMAccountName: alice\ndescription: first user\ntelephoneNumber: 555-0100\n"
    << "memberOf: CN=Admins,CN=Users," << d << "\npwdLastSet: 0\naccountExpires: 9223372036854775807\n";
  guid("6f1f7c41-2b0e-4d55-9a01-000000000003");
  stamp("20250102030405.0Z", "20250607080910.0Z");
  end();
  // The comma is escaped in the DN, where it would otherwise start a new component, but stands
  // plain in the cn value.
  o << "dn: CN=Dave\\, Jr.,CN=Users," << d << "\nobjectClass: user\nobjectClass: qelObject\ncn: Dave, Jr.\n"
    << "sn: Dave\nsAMAccountName: dave\n";
  guid("6f1f7c41-2b0e-4d55-9a01-000000000004");
  end();
  o << "dn: CN=Admins,CN=Users," << d << "\nobjectClass: group\nobjectClass: qelObject\ncn: Admins\n"
    << "member: CN=Alice,CN=Users," << d << "\ngroupType: -2147483646\n";
  guid("6f1f7c41-2b0e-4d55-9a01-000000000005");
  end();
  o << "dn: CN=Guests,CN=Users," << d << "\nobjectClass: group\nobjectClass: qelObject\ncn: Guests\n";
  guid("6f1f7c41-2b0e-4d55-9a01-000000000006");
  end();
  // 7-11 OU=Sales
  o << "dn: OU=Sales," << d << "\nobjectClass: organizationalUnit\nobjectClass: qelObject\nou: Sales\n"
    << "description: the sales people\n";
  guid("6f1f7c41-2b0e-4d55-9a01-000000000007");
  end();
  o << "dn: OU=East,OU=Sales," << d << "\nobjectClass: organizationalUnit\nobjectClass: qelObject\nou: East\n";
  guid("6f1f7c41-2b0e-4d55-9a01-000000000008");
  end();
  o << "dn: CN=Bob,OU=Sales," << d << "\nobjectClass: user\nobjectClass: qelObject\ncn: Bob\nsn: Builder\n"
    << "memberOf: CN=SalesTeam,OU=Sales," << d << "\n";
  guid("6f1f7c41-2b0e-4d55-9a01-000000000009");
  end();
  o << "dn: CN=Carol,OU=East,OU=Sales," << d << "\nobjectClass: user\nobjectClass: qelObject\ncn: Carol\n"
    << "sn: Singer\nmemberOf: CN=SalesTeam,OU=Sales," << d << "\n";
  guid("6f1f7c41-2b0e-4d55-9a01-00000000000a");
  end();
  o << "dn: CN=SalesTeam,OU=Sales," << d << "\nobjectClass: group\nobjectClass: qelObject\ncn: SalesTeam\n"
    << "member: CN=Bob,OU=Sales," << d << "\nmember: CN=Carol,OU=East,OU=Sales," << d << "\n";
  guid("6f1f7c41-2b0e-4d55-9a01-00000000000b");
  end();
  // 12-15 system objects
  o << "dn: CN=System," << d << "\nobjectClass: container\nobjectClass: qelObject\ncn: System\n"
    << "isCriticalSystemObject: TRUE\n";
  guid("6f1f7c41-2b0e-4d55-9a01-00000000000c");
  end();
  o << "dn: CN=Policy,CN=System," << d << "\nobjectClass: container\nobjectClass: qelObject\ncn: Policy\n";
  guid("6f1f7c41-2b0e-4d55-9a01-00000000000d");
  end();
  o << "dn: OU=Domain Controllers," << d << "\nobjectClass: organizationalUnit\nobjectClass: qelObject\n"
    << "ou: Domain Controllers\n";
  guid("6f1f7c41-2b0e-4d55-9a01-00000000000e");
  end();
  o << "dn: CN=DC1,OU=Domain Controllers," << d << "\nobjectClass: container\nobjectClass: qelObject\ncn: DC1\n";
  guid("6f1f7c41-2b0e-4d55-9a01-00000000000f");
  end();
  // 16-20 the deleted objects
  o << "dn: " << del << "\nobjectClass: container\nobjectClass: qelObject\ncn: Deleted Objects\n"
    << "isDeleted: TRUE\n";
  guid("6f1f7c41-2b0e-4d55-9a01-000000000010");
  end();
  // Adds one deleted object. Its name holds a real line feed before "DEL:", written as \0A in the
  // DN and as base64 in the naming attribute, because a plain LDIF value cannot contain a line
  // break. Both forms must describe the same value, or the entry's name would not match its
  // attribute.
  auto tomb = [&](const char* cls, const char* type, const char* name, const char* g, const std::string& parent,
                  const char* changed, const char* extra) {
    std::string value = std::string(name) + "\nDEL:" + g;
    o << "dn: " << type << "=" << name << "\\0ADEL:" << g << "," << del << "\nobjectClass: " << cls
      << "\nobjectClass: qelObject\n"
      << type << ":: " << ldifBase64(value) << "\nisDeleted: TRUE\nlastKnownParent: " << parent << "\n"
      << extra;
    guid(g);
    stamp("20250101000000.0Z", changed);
    end();
  };
  // Two deleted users share the name Ann and the former parent OU=Sales. They differ in GUID, in
  // whenChanged (January 2026 against December 2025) and in sn, which shows which of them a test
  // got.
  tomb("user", "cn", "Ann", "6f1f7c41-2b0e-4d55-9a01-000000000011", "OU=Sales," + d, "20260102000000.0Z",
       "sn: Newer\n");
  tomb("user", "cn", "Ann", "6f1f7c41-2b0e-4d55-9a01-000000000012", "OU=Sales," + d, "20251201000000.0Z",
       "sn: Older\n");
  tomb("organizationalUnit", "ou", "Gone", "6f1f7c41-2b0e-4d55-9a01-000000000013", d, "20260103000000.0Z", "");
  // Eve's last known parent is itself a deleted object, so the value is the DN that OU=Gone has
  // under Deleted Objects, including its GUID.
  tomb("user", "cn", "Eve", "6f1f7c41-2b0e-4d55-9a01-000000000014",
       "OU=Gone\\0ADEL:6f1f7c41-2b0e-4d55-9a01-000000000013," + del, "20260103000000.0Z", "sn: Gone\n");
  return o.str();
}

// Order matters in slapd.conf: what stands before the database line is global, and what follows
// belongs to that database. The read-only form has no rootdn or rootpw, so the administrator
// cannot bind with a password there, and options.accessRules is left out.
std::string SlapdFixture::config(const std::string& dir, bool tls, bool readOnly, const Options& options) {
  std::ostringstream c;
  c << "include /etc/ldap/schema/core.schema\n"
    << "include /etc/ldap/schema/cosine.schema\n"
    << "include /etc/ldap/schema/inetorgperson.schema\n"
    << "include " << schemaFile() << "\n"
    << "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
    << "pidfile " << dir << "/slapd.pid\nargsfile " << dir << "/slapd.args\n";
  if (tls) {
    c << "TLSCACertificateFile " << dir << "/ca.pem\n"
      << "TLSCertificateFile " << dir << "/server.pem\n"
      << "TLSCertificateKeyFile " << dir << "/server.key\n";
  }
  // Maps a peer on the Unix socket to externalIdentity by the group and user id of the current
  // process; other ids do not match. The pattern is a regular expression, so the plus sign is put
  // in brackets to be taken literally.
  c << "authz-regexp \"gidnumber=" << getgid() << "[+]uidnumber=" << getuid()
    << ",cn=peercred,cn=external,cn=auth\" \"" << options.externalIdentity << "\"\n"
    << "database mdb\nmaxsize " << options.maxSizeBytes << "\n"
    << "suffix \"DC=qel,DC=test\"\n";
  if (readOnly) {
    c << "readonly on\naccess to * by * read\n";
  } else {
    c << "rootdn \"" << adminDn() << "\"\n";
    // The configuration stores the hash, not the password. slappasswd ends its output with a line
    // break, which the loop below strips.
    ShellRun hash = runShell("slappasswd -s " + quote(adminPassword()));
    std::string h = hash.out;
    while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
    c << "rootpw " << h << "\n" << options.accessRules;
  }
  c << "directory " << dir << "/db\n";
  return c.str();
}

SlapdFixture::SlapdFixture() : SlapdFixture(Options{}) {}
// The failures that start detects do not throw; a caller has to look at ok() before using the
// fixture.
SlapdFixture::SlapdFixture(const Options& options) { start(options); }

void SlapdFixture::start(const Options& options) {
  const std::string& d = dir_.path();
  // Certificates: a CA and a server certificate for 127.0.0.1 and localhost.
  std::string ssl = "cd " + quote(d) +
                    " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
                    "-subj /CN=qel-test-ca >/dev/null 2>&1"
                    " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
                    "-subj /CN=127.0.0.1 >/dev/null 2>&1"
                    " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > san.ext"
                    " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                    "-out server.pem -days 2 -extfile san.ext >/dev/null 2>&1 && echo made";
  // The steps are chained with &&, so "made" is printed only when each of them succeeded.
  if (!runShell(ssl).has("made")) {
    error_ = "openssl could not make the certificates";
    return;
  }
  // The mdb backend does not create its directory, so it must exist before slapadd runs.
  std::filesystem::create_directories(d + "/db");
  dir_.write("slapd.conf", config(d, true, false, options));
  dir_.write("data.ldif", (options.baseEntries ? baseLdif() : std::string()) + options.extraLdif);
  // The shell's own status would be that of echo, so slapadd's is printed as text and looked for
  // in the output. Its error messages are merged in and end up in error_.
  ShellRun add = runShell("slapadd -q -f " + quote(d + "/slapd.conf") + " -l " + quote(d + "/data.ldif") +
                          " 2>&1; echo rc=$?");
  if (!add.has("rc=0")) {
    error_ = "slapadd failed: " + add.out;
    return;
  }
  readOnly_ = options.readOnly;
  // The data was loaded under the writable configuration; the file is replaced only now, before
  // slapd reads it.
  if (options.readOnly) dir_.write("slapd.conf", config(d, true, true, options));
  const std::string socketPath = d + "/ldapi";
  ldapiUri_ = "ldapi://" + percentEncode(socketPath);
  // An attempt whose slapd ends early leaves pid_ at -1, which leads to another round with a new
  // port.
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    port_ = freePort();
    std::string urls = "ldap://127.0.0.1:" + std::to_string(port_) + "/ " + ldapiUri_ + "/";
    std::string conf = d + "/slapd.conf";
    // Both URLs form one argument, separated by a space. Giving -d, even with 0, keeps slapd in
    // the foreground, so the spawned pid stays the one to wait for and kill.
    std::vector<std::string> args = {"/usr/sbin/slapd", "-f", conf, "-h", urls, "-d", "0"};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string log = d + "/slapd.log";
    // Both streams open the log separately; appending keeps them from overwriting each other and
    // preserves the output of earlier attempts for the final error message.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number itself. A program that cannot be started is not
    // retried, as another port would not help.
    if (rc != 0) {
      error_ = std::string("slapd could not be started: ") + std::strerror(rc);
      return;
    }
    // Polls until slapd listens or ends (the watchdog bounds a hang).
    for (;;) {
      int status = 0;
      // This also reaps the ended process, so a failed attempt leaves no zombie.
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      // Both the TCP port and the socket file must be there, since port() and ldapiUri() are each
      // usable once ok() is true.
      if (answers(port_) && std::filesystem::exists(socketPath)) {
        pid_ = pid;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (pid_ <= 0) error_ = "slapd did not start: " + dir_.read("slapd.log");
}

SlapdFixture::~SlapdFixture() {
  if (pid_ > 0) {
    // Nothing in the database needs saving, so slapd gets no chance to shut down. Waiting for its
    // end here matters because dir_ is destroyed right after this body, and slapd must not be
    // writing there any more.
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string SlapdFixture::server() const { return "127.0.0.1:" + std::to_string(port_); }

// The arguments go to the shell unquoted, so a filter with parentheses needs quotes from the
// caller. Wrapping is turned off so that long values stay on one line for text comparison. A
// read-only directory is searched anonymously, and error messages come back mixed into the result.
std::string SlapdFixture::search(const std::string& arguments) const {
  const std::string who = readOnly_ ? std::string() : " -D " + quote(adminDn()) + " -w " + quote(adminPassword());
  return runShell("ldapsearch -LLL -o ldif-wrap=no -x" + who + " -H " + quote(ldapiUri_) + " " + arguments + " 2>&1")
      .out;
}

// Binds as the administrator and therefore needs a fixture that is not read-only. The tool's
// status is printed by echo and parsed from the output; 0 means that the changes were accepted.
int SlapdFixture::modify(const std::string& ldif) const {
  dir_.write("modify.ldif", ldif);
  ShellRun r = runShell("ldapmodify -x -D " + quote(adminDn()) + " -w " + quote(adminPassword()) + " -H " +
                        quote(ldapiUri_) + " -f " +
                        quote(dir_.file("modify.ldif")) + " >/dev/null 2>&1; echo $?");
  return std::atoi(r.out.c_str());
}

}  // namespace qeltest
