/*
 * Gives COM-style directory objects and a plain LDAP session on top of libldap, the first
 * answering HRESULTs and the second LDAP codes. adsOpenObject splits a path into server and DN,
 * getConnection reuses or binds a connection for the calling thread, and bindObject reads the
 * entry and makes a DirObject. Objects, collections and sessions share the Connection, which
 * closes when the last of them lets go. Attribute types come from the server's schema, read once
 * per connection by typeOf, and steer decodeValue. A search runs from setSearchPreference through
 * executeSearch and getNextRow to closeSearchHandle.
 */
#include "host/ads/ads.h"

// Has to stand before ldap.h, which reads it to decide whether the deprecated calls are declared.
#define LDAP_DEPRECATED 0
#include <lber.h>
#include <ldap.h>
#include <ldap_schema.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <tuple>

#include "host/host_root.h"
#include "host/random_bytes.h"
#include "host/utf.h"

namespace host::ads {

// The interface ids that the interfaceFor methods compare with; an id they do not list is answered
// with a null pointer.
const Guid kIID_IADs = {0xFD8256D0, 0xFD15, 0x11CE, {0xAB, 0xC4, 0x02, 0x60, 0x8C, 0x9E, 0x75, 0x53}};
const Guid kIID_IADsContainer = {0x001677D0, 0xFD16, 0x11CE,
                                 {0xAB, 0xC4, 0x02, 0x60, 0x8C, 0x9E, 0x75, 0x53}};
const Guid kIID_IADsUser = {0x3E37E320, 0x17E2, 0x11CF, {0xAB, 0xC4, 0x02, 0x60, 0x8C, 0x9E, 0x75, 0x53}};
const Guid kIID_IADsGroup = {0x27636B00, 0x410F, 0x11CF, {0xB1, 0xFF, 0x02, 0x60, 0x8C, 0x9E, 0x75, 0x53}};
const Guid kIID_IDirectoryObject = {0xE798DE2C, 0x22E4, 0x11D0,
                                    {0x84, 0xFE, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0x03}};
const Guid kIID_IDirectorySearch = {0x109BA8EC, 0x92F0, 0x11D0,
                                    {0xA7, 0x90, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0xA8}};
const Guid kIID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// The control that makes a server include deleted objects. readRoot looks for it in the server's
// list, and it is sent only when found there.
constexpr const char* kShowDeletedOid = "1.2.840.113556.1.4.417";

// LDAP result code -> Win32 error: the one table.
struct LdapRow {
  int ldap;
  uint32_t win32;
};
// Several LDAP codes share one Win32 error, so the mapping cannot be turned round: a refused
// password and a missing TLS layer both come out as kWin32LogonFailure. A code without a row
// becomes kWin32DsGenericError.
constexpr LdapRow kLdapTable[] = {
    {LDAP_SUCCESS, 0},
    {LDAP_OPERATIONS_ERROR, kWin32DsGenericError},
    {LDAP_PROTOCOL_ERROR, kWin32DsGenericError},
    {LDAP_TIMELIMIT_EXCEEDED, kWin32DsTimeLimitExceeded},
    {LDAP_NO_SUCH_ATTRIBUTE, kWin32DsNoAttributeOrValue},
    {LDAP_UNDEFINED_TYPE, kWin32DsNoAttributeOrValue},
    {LDAP_CONSTRAINT_VIOLATION, kWin32DsConstraintViolation},
    {LDAP_TYPE_OR_VALUE_EXISTS, kWin32DsAttributeOrValueExists},
    {LDAP_INVALID_SYNTAX, kWin32DsConstraintViolation},
    {LDAP_NO_SUCH_OBJECT, kWin32DsNoSuchObject},
    {LDAP_INVALID_DN_SYNTAX, kWin32DsInvalidDnSyntax},
    {LDAP_INAPPROPRIATE_AUTH, kWin32LogonFailure},
    {LDAP_INVALID_CREDENTIALS, kWin32LogonFailure},
    {LDAP_STRONG_AUTH_REQUIRED, kWin32LogonFailure},
    {LDAP_CONFIDENTIALITY_REQUIRED, kWin32LogonFailure},
    {LDAP_INSUFFICIENT_ACCESS, kWin32AccessDenied},
    {LDAP_BUSY, kWin32DsBusy},
    {LDAP_UNAVAILABLE, kWin32DsUnavailable},
    {LDAP_UNWILLING_TO_PERFORM, kWin32DsUnwillingToPerform},
    {LDAP_NAMING_VIOLATION, kWin32DsObjClassViolation},
    {LDAP_OBJECT_CLASS_VIOLATION, kWin32DsObjClassViolation},
    {LDAP_NOT_ALLOWED_ON_NONLEAF, kWin32DsCantOnNonLeaf},
    {LDAP_NOT_ALLOWED_ON_RDN, kWin32DsCantOnRdn},
    {LDAP_ALREADY_EXISTS, kWin32ObjectAlreadyExists},
    {LDAP_SERVER_DOWN, kWin32DsServerDown},
    {LDAP_CONNECT_ERROR, kWin32DsServerDown},
    {LDAP_TIMEOUT, kWin32DsServerDown},
    {LDAP_LOCAL_ERROR, kWin32DsLocalError},
    {LDAP_NO_MEMORY, kWin32DsLocalError},
    {LDAP_FILTER_ERROR, kWin32DsFilterUnknown},
    {LDAP_PARAM_ERROR, kWin32DsGenericError},
};

HRESULT hrOfLdap(int rc) { return hrFromWin32(win32ForLdapResult(rc)); }

// Process-wide settings, read and written only under g_settingsLock; the getters return copies, so
// no caller holds a reference past the lock.
std::string g_ownDomainUri;
std::string g_trustFile;
std::mutex g_settingsLock;

std::string lower(std::string s) {
  // The cast matters: std::tolower is undefined for a negative char, which a UTF-8 byte above 0x7F
  // can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
bool iequal(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

std::string utf8(const char16_t* s) { return s == nullptr ? std::string() : toUtf8(s); }

// "ldapi://" + the socket path, percent-encoded.
std::string ldapiUri(const std::string& socketPath) {
  std::string uri = "ldapi://";
  for (unsigned char c : socketPath) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      uri += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      uri += b;
    }
  }
  return uri;
}

}  // namespace

uint32_t win32ForLdapResult(int ldapResult) {
  for (const LdapRow& row : kLdapTable) {
    if (row.ldap == ldapResult) return row.win32;
  }
  return kWin32DsGenericError;
}

std::string ldapErrorText(int ldapResult) {
  const char* text = ldap_err2string(ldapResult);
  return text == nullptr ? std::string() : std::string(text);
}

void setOwnDomainUri(const std::string& uri) {
  std::lock_guard<std::mutex> g(g_settingsLock);
  g_ownDomainUri = uri;
}
std::string ownDomainUri() {
  std::lock_guard<std::mutex> g(g_settingsLock);
  // The order of precedence: the URI set by setOwnDomainUri, then the environment, then the socket
  // below the host root. An environment value that is not an ldapi URI is passed over without an
  // error.
  if (!g_ownDomainUri.empty()) return g_ownDomainUri;
  // Manual runs and the drivers' tests name the socket; only a local one.
  const char* env = std::getenv("QEL_DIRECTORY_URI");
  if (env != nullptr && std::strncmp(env, "ldapi://", 8) == 0) return env;
  return ldapiUri(hostRoot() + "/directory/ldapi");
}
void setTrustFile(const std::string& path) {
  std::lock_guard<std::mutex> g(g_settingsLock);
  g_trustFile = path;
}
std::string trustFile() {
  std::lock_guard<std::mutex> g(g_settingsLock);
  return g_trustFile;
}

// Brings a DN into one spelling in a single pass: hex escapes of printable characters are
// resolved, other escapes are copied, and bare control characters become hex escapes. "CN=a\41"
// gives "CN=aA", while "\0A" stays as it is and a raw line feed turns into "\0A".
std::string escapeDnControls(const std::string& dn) {
  std::string out;
  out.reserve(dn.size());
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (size_t i = 0; i < dn.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(dn[i]);
    if (c == '\\' && i + 2 < dn.size() && hex(dn[i + 1]) && hex(dn[i + 2])) {
      // A hex escape of a printable character is written as that character,
      // escaped only when it is special in a DN ("\2C" becomes "\,").
      unsigned v = static_cast<unsigned>(std::stoi(dn.substr(i + 1, 2), nullptr, 16));
      if (v >= 0x20 && v < 0x7F) {
        // v is at least 0x20 here, so strchr cannot match the terminating NUL by mistake. "\5C"
        // comes out as an escaped backslash.
        if (std::strchr(",+\"\\<>;=# ", static_cast<int>(v)) != nullptr) out += '\\';
        out += static_cast<char>(v);
      } else {
        out += dn.substr(i, 3);
      }
      i += 2;
      continue;
    }
    // The backslash and the character after it are copied as a pair; otherwise the second
    // backslash of an escaped one would be taken for the start of a new escape.
    if (c == '\\' && i + 1 < dn.size()) {
      out += dn.substr(i, 2);
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      char b[4];
      std::snprintf(b, sizeof b, "\\%02X", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::u16string adsEncodeBinaryData(const uint8_t* data, size_t length) {
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string out;
  // Each byte becomes three characters, a backslash and two hex digits: 0x1F gives "\1f". This is
  // the form in which binary values stand in an LDAP filter.
  out.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    out += u'\\';
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0xF];
  }
  return out;
}

// ---------------------------------------------------------------------------
// Connections

struct Connection {
  // Owned by this struct and unbound in its destructor, so it stays usable as long as some object,
  // collection or session holds the shared pointer.
  LDAP* ld = nullptr;
  std::string prefix;  // "LDAP://" or "LDAP://server:port/"
  // rootRead and schemaRead are set before the read is tried, so a failed read is not repeated on
  // this connection.
  bool rootRead = false;
  bool showDeleted = false;
  std::string domain;
  bool schemaRead = false;
  // Filled by the first typeOf call that needs the schema; an attribute not found here counts as a
  // case-ignoring string.
  std::map<std::string, AdsType> types;  // lower-case name -> type

  ~Connection() {
    if (ld != nullptr) ldap_unbind_ext_s(ld, nullptr, nullptr);
  }
  void readRoot();
  AdsType typeOf(const std::string& attr);
};

namespace {

struct CacheKey {
  // The password belongs to the key, so the same user with another password has to bind anew and
  // does not get the connection opened with the first one.
  std::string uri, user, password;
  bool operator<(const CacheKey& o) const {
    return std::tie(uri, user, password) < std::tie(o.uri, o.user, o.password);
  }
};
// Weak pointers, so the cache does not keep a connection open by itself. Being per thread, it does
// not hand one LDAP handle to two threads.
thread_local std::map<CacheKey, std::weak_ptr<Connection>> t_connections;

// Connects to uri and binds by the rules of the header. LDAP result code.
int connectAndBind(const std::string& uri, const std::string& user, const std::string& password,
                   bool haveCredentials, LDAP** out) {
  *out = nullptr;
  LDAP* ld = nullptr;
  int rc = ldap_initialize(&ld, uri.c_str());
  if (rc != LDAP_SUCCESS) return rc;
  int version = LDAP_VERSION3;
  // SASL binds and StartTLS need protocol version 3, so it is set before either is used.
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  // Referrals are not followed, so an answer comes from the server that was named and bound to.
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  struct timeval tv = {30, 0};
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
  const bool local = uri.rfind("ldapi://", 0) == 0;
  if (local && !haveCredentials) {
    // The initial response is the empty authorisation identity: the
    // socket's peer credentials are the identity.
    char empty[1] = {0};
    berval none = {0, empty};
    rc = ldap_sasl_bind_s(ld, nullptr, "EXTERNAL", &none, nullptr, nullptr, nullptr);
  } else if (haveCredentials) {
    // The local socket needs no TLS; to a server named by host the password is sent only after
    // StartTLS has succeeded.
    if (!local) {
      int demand = LDAP_OPT_X_TLS_DEMAND;
      ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
      std::string ca = trustFile();
      if (!ca.empty()) ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, ca.c_str());
      int zero = 0;
      // Builds a new TLS context, which is what makes the certificate demand and the trust file
      // set above take effect for this handle.
      ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &zero);
      rc = ldap_start_tls_s(ld, nullptr, nullptr);
      if (rc != LDAP_SUCCESS) {
        // Nothing of the credentials has been sent.
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        // A server that cannot be reached keeps its own code; any other TLS failure is reported as
        // missing confidentiality, which the table turns into a logon failure.
        return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR ? rc : LDAP_CONFIDENTIALITY_REQUIRED;
      }
    }
    berval cred;
    // The library only reads the password; the cast is there because berval has no const form.
    cred.bv_val = const_cast<char*>(password.c_str());
    cred.bv_len = password.size();
    rc = ldap_sasl_bind_s(ld, user.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
  } else {
    // An empty name with an empty password is LDAP's anonymous bind, used towards a named server
    // when no credentials were given.
    berval none = {0, nullptr};
    rc = ldap_sasl_bind_s(ld, nullptr, LDAP_SASL_SIMPLE, &none, nullptr, nullptr, nullptr);
  }
  if (rc != LDAP_SUCCESS) {
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    return rc;
  }
  *out = ld;
  return LDAP_SUCCESS;
}

// "server[:port]" -> ldap URI (localhost as 127.0.0.1).
std::string serverUri(const std::string& server, int defaultPort) {
  std::string host = server;
  int port = defaultPort;
  size_t colon = server.rfind(':');
  if (colon != std::string::npos) {
    host = server.substr(0, colon);
    port = std::atoi(server.c_str() + colon + 1);
  }
  if (iequal(host, "localhost")) host = "127.0.0.1";
  return "ldap://" + host + ":" + std::to_string(port);
}

int getConnection(const std::string& uri, const std::string& prefix, const char16_t* user,
                  const char16_t* password, std::shared_ptr<Connection>* out) {
  // Both parts are needed; a user without a password is bound as if neither had been given.
  const bool haveCredentials = user != nullptr && password != nullptr;
  CacheKey key{uri, utf8(user), utf8(password)};
  auto it = t_connections.find(key);
  // A live entry is shared; an expired one, whose last user has gone, is removed and replaced by a
  // fresh bind. A failed bind leaves nothing in the cache.
  if (it != t_connections.end()) {
    if (auto conn = it->second.lock()) {
      *out = conn;
      return LDAP_SUCCESS;
    }
    t_connections.erase(it);
  }
  LDAP* ld = nullptr;
  int rc = connectAndBind(uri, key.user, key.password, haveCredentials, &ld);
  if (rc != LDAP_SUCCESS) return rc;
  auto conn = std::make_shared<Connection>();
  conn->ld = ld;
  conn->prefix = prefix;
  t_connections[key] = conn;
  *out = conn;
  return LDAP_SUCCESS;
}

// Values of one attribute of an entry, raw.
std::vector<std::string> rawValues(LDAP* ld, LDAPMessage* entry, const char* attr) {
  std::vector<std::string> out;
  berval** vals = ldap_get_values_len(ld, entry, attr);
  if (vals == nullptr) return out;
  // Copied by length and not as C strings, because values such as a GUID may hold zero bytes. An
  // attribute the entry lacks gives an empty vector.
  for (int i = 0; vals[i] != nullptr; ++i) out.emplace_back(vals[i]->bv_val, vals[i]->bv_len);
  ldap_value_free_len(vals);
  return out;
}

// One base-scope read. LDAP result code; *entryOut is owned by *resOut.
int readBase(LDAP* ld, const std::string& dn, const char** attrs, LDAPMessage** resOut) {
  // The server gets 60 seconds. The result may be set even when the call fails, so callers free it
  // whenever it is not null, whatever the code says.
  struct timeval tv = {60, 0};
  return ldap_search_ext_s(ld, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)",
                           const_cast<char**>(attrs), 0, nullptr, nullptr, &tv, 0, resOut);
}

std::string entryDn(LDAP* ld, LDAPMessage* entry) {
  char* dn = ldap_get_dn(ld, entry);
  // The library's DN text has to be given back with ldap_memfree, so it is copied, in the unified
  // spelling, before that.
  std::string out = dn == nullptr ? std::string() : escapeDnControls(dn);
  if (dn != nullptr) ldap_memfree(dn);
  return out;
}

// The first RDN of a DN (up to the first comma that no backslash escapes).
std::string firstRdn(const std::string& dn, std::string* rest) {
  bool escaped = false;
  for (size_t i = 0; i < dn.size(); ++i) {
    char c = dn[i];
    if (c == ',' && !escaped) {
      if (rest != nullptr) *rest = dn.substr(i + 1);
      return dn.substr(0, i);
    }
    // A backslash escapes only when it is not escaped itself. "CN=a\,b,DC=x" splits into "CN=a\,b"
    // and "DC=x", whereas after a doubled backslash the comma does split.
    escaped = c == '\\' && !escaped;
  }
  if (rest != nullptr) rest->clear();
  return dn;
}

// DN from an ADsPath: the text after "LDAP://" and, when the path names a
// server, after the first "/".
std::string dnOfPath(const std::string& path, bool* ok) {
  *ok = false;
  // The prefix is compared without regard to case, and ok stays false when it is missing, so a
  // caller can tell a bad path from an empty DN.
  if (path.size() < 7 || !iequal(path.substr(0, 7), "LDAP://")) return {};
  std::string rest = path.substr(7);
  size_t slash = rest.find('/');
  *ok = true;
  if (slash == std::string::npos) return rest;
  return rest.substr(slash + 1);
}

// Takes the fourteen digits of year to second by position and then an optional fraction. It
// answers false, before writing to t, when the text is shorter or one of the fourteen is no digit.
bool parseGeneralizedTime(const std::string& s, SystemTime* t) {
  if (s.size() < 14) return false;
  for (size_t i = 0; i < 14; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  auto num = [&](size_t at, size_t n) { return static_cast<uint16_t>(std::stoi(s.substr(at, n))); };
  t->year = num(0, 4);
  t->month = num(4, 2);
  t->day = num(6, 2);
  t->hour = num(8, 2);
  t->minute = num(10, 2);
  t->second = num(12, 2);
  t->milliseconds = 0;
  // The fraction is padded or cut to three digits: ".5" gives 500 milliseconds and ".12345" gives
  // 123.
  if (s.size() > 15 && (s[14] == '.' || s[14] == ',')) {
    std::string frac;
    for (size_t i = 15; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) frac += s[i];
    while (frac.size() < 3) frac += '0';
    t->milliseconds = static_cast<uint16_t>(std::stoi(frac.substr(0, 3)));
  }
  // The text holds no weekday, so it is worked out by a round trip through timegm and gmtime_r;
  // both use UTC, so the local zone cannot shift the day.
  struct tm tmv = {};
  tmv.tm_year = t->year - 1900;
  tmv.tm_mon = t->month - 1;
  tmv.tm_mday = t->day;
  time_t when = timegm(&tmv);
  struct tm back = {};
  gmtime_r(&when, &back);
  t->dayOfWeek = static_cast<uint16_t>(back.tm_wday);
  return true;
}

std::string generalizedTime(const SystemTime& t) {
  char b[64];
  std::snprintf(b, sizeof b, "%04u%02u%02u%02u%02u%02u.%03uZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.milliseconds);
  return b;
}

// Fills the one member of AdsValue that belongs to the type and leaves the others at their
// defaults, so a reader has to go by v.type.
AdsValue decodeValue(AdsType type, const std::string& raw) {
  AdsValue v;
  v.type = type;
  switch (type) {
    case kAdsDnString:
      v.text = toUtf16(escapeDnControls(raw));
      break;
    case kAdsBoolean:
      v.boolean = iequal(raw, "TRUE");
      break;
    case kAdsInteger:
      v.integer = static_cast<int32_t>(std::strtoll(raw.c_str(), nullptr, 10));
      break;
    case kAdsLargeInteger:
      v.large = std::strtoll(raw.c_str(), nullptr, 10);
      break;
    case kAdsOctetString:
    case kAdsNtSecurityDescriptor:
      v.octets.assign(raw.begin(), raw.end());
      break;
    case kAdsUtcTime:
      // A time that does not parse is kept as plain text and the type is changed with it, so the
      // value is not lost.
      if (!parseGeneralizedTime(raw, &v.time)) {
        v.type = kAdsCaseIgnoreString;
        v.text = toUtf16(raw);
      }
      break;
    default:
      v.text = toUtf16(raw);
      break;
  }
  return v;
}

// The counterpart of decodeValue for writing: it goes by the value's own type, and byte types pass
// through unchanged.
std::string encodeValue(const AdsValue& v) {
  switch (v.type) {
    case kAdsBoolean:
      return v.boolean ? "TRUE" : "FALSE";
    case kAdsInteger:
      return std::to_string(v.integer);
    case kAdsLargeInteger:
      return std::to_string(v.large);
    case kAdsOctetString:
    case kAdsNtSecurityDescriptor:
      return std::string(v.octets.begin(), v.octets.end());
    case kAdsUtcTime:
      return generalizedTime(v.time);
    default:
      return toUtf8(v.text);
  }
}

// Large integers the directory keeps in INTEGER syntax.
bool isLargeIntegerName(const std::string& lowerName) {
  // These names are compared with the lower-case keys of Connection::types, so an addition has to
  // be in lower case as well.
  static const char* const kNames[] = {"accountexpires", "badpasswordtime", "creationtime", "lastlogoff",
                                       "lastlogon", "lastlogontimestamp", "lockouttime", "pwdlastset",
                                       "usnchanged", "usncreated", "maxpwdage", "minpwdage"};
  for (const char* n : kNames) {
    if (lowerName == n) return true;
  }
  return false;
}

AdsType typeOfSyntax(const std::string& oid) {
  // Keyed by the syntax OID of the schema; several syntaxes may lead to one type. An unknown
  // syntax is read as a case-ignoring string, which passes its text on as it came.
  static const std::map<std::string, AdsType> kSyntax = {
      {"1.3.6.1.4.1.1466.115.121.1.12", kAdsDnString},        {"1.3.6.1.4.1.1466.115.121.1.7", kAdsBoolean},
      {"1.3.6.1.4.1.1466.115.121.1.27", kAdsInteger},         {"1.3.6.1.4.1.1466.115.121.1.40", kAdsOctetString},
      {"1.3.6.1.4.1.1466.115.121.1.5", kAdsOctetString},      {"1.3.6.1.4.1.1466.115.121.1.28", kAdsOctetString},
      {"1.3.6.1.4.1.1466.115.121.1.24", kAdsUtcTime},         {"1.3.6.1.4.1.1466.115.121.1.44", kAdsPrintableString},
      {"1.3.6.1.4.1.1466.115.121.1.36", kAdsNumericString},   {"1.3.6.1.4.1.1466.115.121.1.26", kAdsCaseExactString},
      {"1.3.6.1.4.1.1466.115.121.1.38", kAdsCaseIgnoreString}, {"1.3.6.1.4.1.1466.115.121.1.15", kAdsCaseIgnoreString},
  };
  auto it = kSyntax.find(oid);
  return it == kSyntax.end() ? kAdsCaseIgnoreString : it->second;
}

}  // namespace

// Reads the root entry, the one with the empty DN, at most once per connection. A failure leaves
// domain empty and showDeleted false, and the callers act on those values.
void Connection::readRoot() {
  if (rootRead) return;
  rootRead = true;
  const char* attrs[] = {"defaultNamingContext", "namingContexts", "supportedControl", nullptr};
  LDAPMessage* res = nullptr;
  if (readBase(ld, "", attrs, &res) == LDAP_SUCCESS) {
    LDAPMessage* e = ldap_first_entry(ld, res);
    if (e != nullptr) {
      auto def = rawValues(ld, e, "defaultNamingContext");
      auto ctx = rawValues(ld, e, "namingContexts");
      // A server that publishes no default naming context is taken to serve the first one it
      // lists.
      if (!def.empty()) {
        domain = def[0];
      } else if (!ctx.empty()) {
        domain = ctx[0];
      }
      for (const auto& c : rawValues(ld, e, "supportedControl")) {
        if (c == kShowDeletedOid) showDeleted = true;
      }
    }
  }
  if (res != nullptr) ldap_msgfree(res);
}

// Answers from a map built out of the server's attribute definitions on first use. The schema is
// read in three steps: find the subschema entry, collect the syntax and parent of each attribute
// name, then fill in the syntaxes that are only inherited.
AdsType Connection::typeOf(const std::string& attr) {
  std::string key = lower(attr);
  // Settled before the schema is consulted, so the type is the same on a server that does not
  // define the attribute.
  if (key == "distinguishedname") return kAdsDnString;
  if (!schemaRead) {
    schemaRead = true;
    const char* rootAttrs[] = {"subschemaSubentry", nullptr};
    LDAPMessage* res = nullptr;
    // The usual name of the subschema entry, kept when the root entry does not name one.
    std::string subschema = "cn=Subschema";
    if (readBase(ld, "", rootAttrs, &res) == LDAP_SUCCESS) {
      if (LDAPMessage* e = ldap_first_entry(ld, res)) {
        auto v = rawValues(ld, e, "subschemaSubentry");
        if (!v.empty()) subschema = v[0];
      }
    }
    if (res != nullptr) ldap_msgfree(res);
    res = nullptr;
    const char* attrs[] = {"attributeTypes", nullptr};
    std::map<std::string, std::string> syntaxOf, supOf;
    if (readBase(ld, subschema, attrs, &res) == LDAP_SUCCESS) {
      if (LDAPMessage* e = ldap_first_entry(ld, res)) {
        for (const auto& text : rawValues(ld, e, "attributeTypes")) {
          int code = 0;
          const char* err = nullptr;
          // Parsed with the lenient flag, since servers publish definitions that bend the grammar;
          // one that still fails is skipped and the others are kept.
          LDAPAttributeType* at = ldap_str2attributetype(text.c_str(), &code, &err, LDAP_SCHEMA_ALLOW_ALL);
          if (at == nullptr) continue;
          std::vector<std::string> names;
          if (at->at_names != nullptr) {
            for (int i = 0; at->at_names[i] != nullptr; ++i) names.push_back(lower(at->at_names[i]));
          }
          // An attribute may have several names, and each gets its own entry, so a lookup works by
          // alias too.
          for (const auto& n : names) {
            if (at->at_syntax_oid != nullptr) syntaxOf[n] = at->at_syntax_oid;
            if (at->at_sup_oid != nullptr) supOf[n] = lower(at->at_sup_oid);
          }
          ldap_attributetype_free(at);
        }
      }
    }
    if (res != nullptr) ldap_msgfree(res);
    // An attribute without a syntax of its own inherits it from its parent: if cn has only the
    // parent name, and name has a directory string syntax, cn receives that one. The walk stops
    // after eight steps, so a cycle in the definitions cannot hang it.
    for (const auto& [name, sup] : supOf) {
      std::string s = sup;
      for (int depth = 0; depth < 8 && syntaxOf.find(name) == syntaxOf.end(); ++depth) {
        auto it = syntaxOf.find(s);
        if (it != syntaxOf.end()) {
          syntaxOf[name] = it->second;
          break;
        }
        auto up = supOf.find(s);
        if (up == supOf.end()) break;
        s = up->second;
      }
    }
    for (const auto& [name, oid] : syntaxOf) {
      AdsType t = typeOfSyntax(oid);
      // The server declares these as plain INTEGER, but their values can exceed 32 bits, so the
      // attribute's name decides.
      if (t == kAdsInteger && isLargeIntegerName(name)) t = kAdsLargeInteger;
      types[name] = t;
    }
  }
  auto it = types.find(key);
  return it == types.end() ? kAdsCaseIgnoreString : it->second;
}

// ---------------------------------------------------------------------------
// Enumerators and collections

Enumerator::Enumerator(std::vector<ComObject*> items) : items_(std::move(items)) {}
// Items before at_ were handed out together with their reference, so only the rest is released
// here.
Enumerator::~Enumerator() {
  for (size_t i = at_; i < items_.size(); ++i) items_[i]->release();
}
void* Enumerator::interfaceFor(const Guid& iid) {
  return iid == kIID_IEnumVARIANT ? this : nullptr;
}
// Hands out up to count items, moving each reference to the caller. With three items and a count
// of 2, the first call answers kS_OK with 2 fetched and the second kS_FALSE with 1.
HRESULT Enumerator::next(uint32_t count, Variant* out, uint32_t* fetched) {
  uint32_t n = 0;
  while (n < count && at_ < items_.size()) {
    variantInit(&out[n]);
    out[n].vt = kVtUnknown;
    out[n].punkVal = items_[at_++];
    ++n;
  }
  if (fetched != nullptr) *fetched = n;
  return n == count ? kS_OK : kS_FALSE;
}

Collection::Collection(std::shared_ptr<Connection> conn, std::vector<std::string> dns)
    : conn_(std::move(conn)), dns_(std::move(dns)) {}

HRESULT Collection::newEnum(ComObject** out) {
  // The objects are made from the stored DNs without asking the directory, so an entry that has
  // gone is noticed only when its object is used.
  std::vector<ComObject*> items;
  for (const auto& dn : dns_) items.push_back(new DirObject(conn_, dn, {}));
  *out = new Enumerator(std::move(items));
  return kS_OK;
}

// ---------------------------------------------------------------------------
// Objects

namespace {

bool hasClass(const std::vector<std::string>& classes, std::initializer_list<const char*> names) {
  for (const auto& c : classes) {
    for (const char* n : names) {
      if (iequal(c, n)) return true;
    }
  }
  return false;
}

// The object of a path, its classes read. S_OK or the failure.
HRESULT bindObject(const std::shared_ptr<Connection>& conn, const std::string& dnIn, DirObject** out) {
  *out = nullptr;
  std::string dn = dnIn;
  // Resolved first, because this path form is no DN of the entry: the domain's wellKnownObjects
  // translate the GUID into the current DN.
  if (dn.size() > 8 && dn.front() == '<' && iequal(dn.substr(0, 8), "<WKGUID=")) {
    // <WKGUID=guid,domain>: the domain's wellKnownObjects "B:32:guid:dn".
    size_t comma = dn.find(',');
    if (comma == std::string::npos || dn.back() != '>') return kE_ADS_BAD_PATHNAME;
    std::string guid = dn.substr(8, comma - 8);
    // The 2 takes off the comma and the closing ">". For "<WKGUID=ab,DC=x>" the comma is at 10 of
    // 16 characters, so four characters from 11 on give "DC=x".
    std::string domain = dn.substr(comma + 1, dn.size() - comma - 2);
    const char* attrs[] = {"wellKnownObjects", nullptr};
    LDAPMessage* res = nullptr;
    int rc = readBase(conn->ld, domain, attrs, &res);
    std::string found;
    if (rc == LDAP_SUCCESS) {
      if (LDAPMessage* e = ldap_first_entry(conn->ld, res)) {
        for (const auto& v : rawValues(conn->ld, e, "wellKnownObjects")) {
          // A value starts with this head and the DN follows it; both sides are lowered for the
          // comparison, while the DN keeps its own spelling.
          std::string head = "b:32:" + lower(guid) + ":";
          if (v.size() > head.size() && lower(v.substr(0, head.size())) == head) found = v.substr(head.size());
        }
      }
    }
    if (res != nullptr) ldap_msgfree(res);
    if (rc != LDAP_SUCCESS) return hrOfLdap(rc);
    if (found.empty()) return hrFromWin32(kWin32DsNoSuchObject);
    dn = found;
  }
  // This read both proves that the entry exists and fetches the classes that interfaceFor goes by.
  const char* attrs[] = {"objectClass", nullptr};
  LDAPMessage* res = nullptr;
  int rc = readBase(conn->ld, dn, attrs, &res);
  std::vector<std::string> classes;
  std::string realDn = dn;
  if (rc == LDAP_SUCCESS) {
    if (LDAPMessage* e = ldap_first_entry(conn->ld, res)) {
      classes = rawValues(conn->ld, e, "objectClass");
      // The server's spelling of the DN replaces the caller's. The root entry keeps its empty DN,
      // by which get() recognises it.
      if (!dn.empty()) realDn = entryDn(conn->ld, e);
    } else {
      // A successful search that returns no entry is treated as a missing object, so no DirObject
      // is made for it.
      rc = LDAP_NO_SUCH_OBJECT;
    }
  }
  if (res != nullptr) ldap_msgfree(res);
  if (rc != LDAP_SUCCESS) return hrOfLdap(rc);
  *out = new DirObject(conn, realDn, std::move(classes));
  return kS_OK;
}

}  // namespace

DirObject::DirObject(std::shared_ptr<Connection> conn, std::string dn, std::vector<std::string> classes)
    : conn_(std::move(conn)), dn_(std::move(dn)), classes_(std::move(classes)) {}
DirObject::~DirObject() = default;

// The general interfaces are answered for each object; the user and group ones depend on the
// classes read by bindObject, so asking for them doubles as a test of what the entry is.
void* DirObject::interfaceFor(const Guid& iid) {
  if (iid == kIID_IADs || iid == kIID_IADsContainer || iid == kIID_IDirectoryObject ||
      iid == kIID_IDirectorySearch) {
    return this;
  }
  if (iid == kIID_IADsUser) return hasClass(classes_, {"user", "person", "inetOrgPerson"}) ? this : nullptr;
  if (iid == kIID_IADsGroup) return hasClass(classes_, {"group", "groupOfNames"}) ? this : nullptr;
  return nullptr;
}

HRESULT DirObject::get(const char16_t* name, Variant* out) {
  if (name == nullptr || out == nullptr) return kE_POINTER;
  variantInit(out);
  std::string attr = toUtf8(name);
  // On the root entry this name is answered from readRoot, which falls back to the first naming
  // context for a server without the attribute.
  if (dn_.empty() && iequal(attr, "defaultNamingContext")) {
    conn_->readRoot();
    if (conn_->domain.empty()) return kE_ADS_PROPERTY_NOT_FOUND;
    out->vt = kVtBstr;
    out->bstrVal = sysAllocString(toUtf16(escapeDnControls(conn_->domain)).c_str());
    return kS_OK;
  }
  const char* attrs[] = {attr.c_str(), nullptr};
  LDAPMessage* res = nullptr;
  int rc = readBase(conn_->ld, dn_, attrs, &res);
  std::vector<std::string> raw;
  if (rc == LDAP_SUCCESS) {
    if (LDAPMessage* e = ldap_first_entry(conn_->ld, res)) raw = rawValues(conn_->ld, e, attr.c_str());
  }
  if (res != nullptr) ldap_msgfree(res);
  if (rc != LDAP_SUCCESS) return hrOfLdap(rc);
  if (raw.empty()) return kE_ADS_PROPERTY_NOT_FOUND;
  // The root entry's own attributes are passed on as text without looking into the schema.
  AdsType type = dn_.empty() ? kAdsCaseIgnoreString : conn_->typeOf(attr);
  auto toVariant = [&](const std::string& r, Variant* v) {
    AdsValue value = decodeValue(type, r);
    if (type == kAdsBoolean) {
      v->vt = kVtBool;
      // The Variant convention for true is -1, with every bit set, and not 1.
      v->boolVal = value.boolean ? -1 : 0;
    } else if (type == kAdsInteger) {
      v->vt = kVtI4;
      v->lVal = value.integer;
    } else {
      v->vt = kVtBstr;
      // decodeValue fills text for the string types only; for the others the raw value is sent on
      // as text, so a large integer arrives as its decimal digits.
      v->bstrVal = sysAllocString(type == kAdsDnString || type <= kAdsNumericString ? value.text.c_str()
                                                                                    : toUtf16(r).c_str());
    }
  };
  // A single value is returned as itself and several as an array of Variants, so a caller has to
  // look at vt before reading a multi-valued attribute.
  if (raw.size() == 1) {
    toVariant(raw[0], out);
    return kS_OK;
  }
  SafeArrayBound bound{static_cast<uint32_t>(raw.size()), 0};
  SafeArray* array = safeArrayCreate(kVtVariant, 1, &bound);
  if (array == nullptr) return kE_OUTOFMEMORY;
  for (size_t i = 0; i < raw.size(); ++i) {
    Variant v;
    toVariant(raw[i], &v);
    int32_t index = static_cast<int32_t>(i);
    safeArrayPutElement(array, &index, &v);
    variantClear(&v);
  }
  out->vt = kVtArray | kVtVariant;
  out->parray = array;
  return kS_OK;
}

HRESULT DirObject::getName(std::u16string* rdn) {
  *rdn = toUtf16(firstRdn(dn_, nullptr));
  return kS_OK;
}

HRESULT DirObject::getADsPath(std::u16string* path) {
  *path = toUtf16(conn_->prefix + dn_);
  return kS_OK;
}

HRESULT DirObject::newEnum(ComObject** out) {
  *out = nullptr;
  std::string filter = "(objectClass=*)";
  // "1.1" is LDAP's way of asking for no attributes; the DN, which comes with each entry anyway,
  // is all that is needed.
  const char* attrs[] = {"1.1", nullptr};
  LDAPMessage* res = nullptr;
  struct timeval tv = {60, 0};
  // Lists the direct children only, leaving out the entries marked as deleted.
  int rc = ldap_search_ext_s(conn_->ld, dn_.c_str(), LDAP_SCOPE_ONELEVEL, "(!(isDeleted=TRUE))",
                             const_cast<char**>(attrs), 0, nullptr, nullptr, &tv, 0, &res);
  std::vector<ComObject*> items;
  if (rc == LDAP_SUCCESS) {
    for (LDAPMessage* e = ldap_first_entry(conn_->ld, res); e != nullptr; e = ldap_next_entry(conn_->ld, e)) {
      items.push_back(new DirObject(conn_, entryDn(conn_->ld, e), {}));
    }
  }
  if (res != nullptr) ldap_msgfree(res);
  if (rc != LDAP_SUCCESS) return hrOfLdap(rc);
  *out = new Enumerator(std::move(items));
  return kS_OK;
}

namespace {
// An entry without the attribute gives an empty list and LDAP_SUCCESS, so an account that belongs
// to no group yields an empty collection and not an error.
std::vector<std::string> dnValues(Connection* conn, const std::string& dn, const char* attr, int* rc) {
  const char* attrs[] = {attr, nullptr};
  LDAPMessage* res = nullptr;
  *rc = readBase(conn->ld, dn, attrs, &res);
  std::vector<std::string> out;
  if (*rc == LDAP_SUCCESS) {
    if (LDAPMessage* e = ldap_first_entry(conn->ld, res)) {
      for (const auto& v : rawValues(conn->ld, e, attr)) out.push_back(escapeDnControls(v));
    }
  }
  if (res != nullptr) ldap_msgfree(res);
  return out;
}
}  // namespace

HRESULT DirObject::groups(Collection** out) {
  int rc = 0;
  auto dns = dnValues(conn_.get(), dn_, "memberOf", &rc);
  if (rc != LDAP_SUCCESS) return hrOfLdap(rc);
  *out = new Collection(conn_, std::move(dns));
  return kS_OK;
}

HRESULT DirObject::members(Collection** out) {
  int rc = 0;
  auto dns = dnValues(conn_.get(), dn_, "member", &rc);
  if (rc != LDAP_SUCCESS) return hrOfLdap(rc);
  *out = new Collection(conn_, std::move(dns));
  return kS_OK;
}

namespace {
int modifyOne(LDAP* ld, const std::string& dn, int op, const char* attr, const std::string& value) {
  // The value is passed by pointer and length without a copy, which is enough because the modify
  // call returns only after the server has answered.
  berval bv;
  bv.bv_val = const_cast<char*>(value.data());
  bv.bv_len = value.size();
  berval* vals[] = {&bv, nullptr};
  LDAPMod mod;
  mod.mod_op = op | LDAP_MOD_BVALUES;
  mod.mod_type = const_cast<char*>(attr);
  mod.mod_bvalues = vals;
  LDAPMod* mods[] = {&mod, nullptr};
  return ldap_modify_ext_s(ld, dn.c_str(), mods, nullptr, nullptr);
}
}  // namespace

// Changes the group's member attribute and then the member's memberOf. The first change decides
// the result; the second is tried without looking at its outcome.
HRESULT DirObject::changeMembership(const char16_t* adsPath, bool add) {
  if (adsPath == nullptr) return kE_POINTER;
  bool ok = false;
  std::string member = dnOfPath(toUtf8(adsPath), &ok);
  // A path with the right prefix but no DN after it would name the root entry, so it is refused as
  // well.
  if (!ok || member.empty()) return kE_ADS_BAD_PATHNAME;
  int op = add ? LDAP_MOD_ADD : LDAP_MOD_DELETE;
  if (add) {
    // Only an object of this directory becomes a member.
    const char* attrs[] = {"1.1", nullptr};
    LDAPMessage* res = nullptr;
    int found = readBase(conn_->ld, member, attrs, &res);
    if (res != nullptr) ldap_msgfree(res);
    if (found != LDAP_SUCCESS) return hrOfLdap(found);
  }
  int rc = modifyOne(conn_->ld, dn_, op, "member", member);
  if (rc != LDAP_SUCCESS) return hrOfLdap(rc);
  // The member's memberOf follows; it may already agree.
  modifyOne(conn_->ld, member, op, "memberOf", dn_);
  return kS_OK;
}

HRESULT DirObject::add(const char16_t* adsPath) { return changeMembership(adsPath, true); }
HRESULT DirObject::remove(const char16_t* adsPath) { return changeMembership(adsPath, false); }

namespace {

// LDAPMod arrays with their storage.
struct ModSet {
  // types, values and ops run parallel, one index for each attribute. build() makes arrays that
  // point into these vectors, so the set must outlive the LDAP call and must not be added to
  // between build() and that call.
  std::vector<std::string> types;
  std::vector<std::vector<std::string>> values;
  std::vector<std::vector<berval>> bvs;
  std::vector<std::vector<berval*>> bvps;
  std::vector<LDAPMod> mods;
  std::vector<LDAPMod*> ptrs;

  void add(int op, const std::string& type, std::vector<std::string> vals) {
    types.push_back(type);
    values.push_back(std::move(vals));
    ops.push_back(op);
  }
  // Starts from empty arrays each time, so it may be called again after further add() calls; the
  // pointers of the earlier call are then no longer valid.
  LDAPMod** build() {
    size_t n = types.size();
    bvs.assign(n, {});
    bvps.assign(n, {});
    mods.assign(n, LDAPMod{});
    ptrs.clear();
    for (size_t i = 0; i < n; ++i) {
      // The bervals of an attribute are complete before their addresses are taken in the next
      // loop, because a growing vector would move them.
      for (auto& v : values[i]) bvs[i].push_back(berval{v.size(), v.data()});
      for (auto& b : bvs[i]) bvps[i].push_back(&b);
      bvps[i].push_back(nullptr);
      mods[i].mod_op = ops[i] | LDAP_MOD_BVALUES;
      mods[i].mod_type = types[i].data();
      // Without a value list, a delete removes the whole attribute and a replace empties it. An
      // add keeps its list even when it is empty.
      mods[i].mod_bvalues = values[i].empty() && ops[i] != LDAP_MOD_ADD ? nullptr : bvps[i].data();
      // mods was given its full size above and does not grow here, so these addresses stay valid.
      ptrs.push_back(&mods[i]);
    }
    ptrs.push_back(nullptr);
    return ptrs.data();
  }
  // The LDAP operation of each entry, at the same index as in types.
  std::vector<int> ops;
};

std::vector<std::string> encodeValues(const AdsAttrInfo& a) {
  std::vector<std::string> out;
  for (const auto& v : a.values) out.push_back(encodeValue(v));
  return out;
}

// A new GUID's 16 bytes (version 4).
std::string newGuidBytes() {
  uint8_t b[16] = {};
  // When randomBytes fails, the bytes are taken from std::random_device, so a GUID is made in
  // either case.
  if (randomBytes(b, sizeof b) != 0) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<uint8_t>(rd());
  }
  // The version sits in the high half of byte 7, since a GUID's third field is stored low byte
  // first: 0xAB becomes 0x4B. Byte 8 takes the variant in its top two bits, so 0xFF becomes 0xBF.
  b[7] = static_cast<uint8_t>((b[7] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

std::string nowGeneralized() {
  time_t now = time(nullptr);
  struct tm t = {};
  gmtime_r(&now, &t);
  char b[32];
  // Written in UTC with a fixed zero fraction, the form that parseGeneralizedTime reads back.
  std::strftime(b, sizeof b, "%Y%m%d%H%M%S.0Z", &t);
  return b;
}

}  // namespace

// Collects the caller's attributes, adds those the entry cannot do without, and sends the whole as
// a single add below this object. Nothing reaches the server before the class and the RDN have
// been checked.
HRESULT DirObject::createDSObject(const char16_t* rdn, const AdsAttrInfo* attrs, uint32_t count,
                                  ComObject** created) {
  if (created != nullptr) *created = nullptr;
  if (rdn == nullptr || (attrs == nullptr && count > 0)) return kE_POINTER;
  std::string rdn8 = toUtf8(rdn);
  std::string dn = rdn8 + "," + dn_;
  ModSet set;
  bool haveClass = false, haveGuid = false, haveCreated = false, haveChanged = false;
  std::vector<std::string> classes;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = toUtf8(attrs[i].name);
    auto vals = encodeValues(attrs[i]);
    if (iequal(name, "objectClass")) {
      haveClass = true;
      classes = vals;
      bool aux = false;
      // The auxiliary class is appended unless the caller already named it, in whatever case,
      // since a second copy of a value would be refused.
      for (const auto& c : vals) aux = aux || iequal(c, "qelObject");
      if (!aux) vals.push_back("qelObject");
    }
    haveGuid = haveGuid || iequal(name, "objectGUID");
    haveCreated = haveCreated || iequal(name, "whenCreated");
    haveChanged = haveChanged || iequal(name, "whenChanged");
    set.add(LDAP_MOD_ADD, name, std::move(vals));
  }
  // The object class is not guessed: without it the call ends here with a class violation.
  if (!haveClass) return hrFromWin32(kWin32DsObjClassViolation);
  // The values of the RDN, when the caller left them out.
  LDAPDN parsed = nullptr;
  // The text must be exactly one RDN: parsed[0] has to exist and parsed[1] must not, so
  // "CN=a,OU=b" is refused here as bad syntax.
  if (ldap_str2dn(rdn8.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS || parsed == nullptr ||
      parsed[0] == nullptr || parsed[1] != nullptr) {
    if (parsed != nullptr) ldap_dnfree(parsed);
    return hrFromWin32(kWin32DsInvalidDnSyntax);
  }
  // An RDN may have several parts, as in "CN=a+UID=b". Each part's value must also be among the
  // attributes, so it is added where missing and left alone where present.
  for (int i = 0; parsed[0][i] != nullptr; ++i) {
    LDAPAVA* ava = parsed[0][i];
    std::string type(ava->la_attr.bv_val, ava->la_attr.bv_len);
    std::string value(ava->la_value.bv_val, ava->la_value.bv_len);
    bool present = false;
    for (size_t k = 0; k < set.types.size(); ++k) {
      if (iequal(set.types[k], type)) {
        present = true;
        if (std::find(set.values[k].begin(), set.values[k].end(), value) == set.values[k].end()) {
          set.values[k].push_back(value);
        }
      }
    }
    if (!present) set.add(LDAP_MOD_ADD, type, {value});
  }
  ldap_dnfree(parsed);
  // The identity and the two times are filled in only where the caller gave none; both times share
  // one reading of the clock.
  if (!haveGuid) set.add(LDAP_MOD_ADD, "objectGUID", {newGuidBytes()});
  std::string now = nowGeneralized();
  if (!haveCreated) set.add(LDAP_MOD_ADD, "whenCreated", {now});
  if (!haveChanged) set.add(LDAP_MOD_ADD, "whenChanged", {now});
  int rc = ldap_add_ext_s(conn_->ld, dn.c_str(), set.build(), nullptr, nullptr);
  if (rc != LDAP_SUCCESS) return hrOfLdap(rc);
  // The entry exists by now, so a failed read-back does not change the result: the call still
  // answers kS_OK, with *created left null.
  if (created != nullptr) {
    DirObject* obj = nullptr;
    HRESULT hr = bindObject(conn_, dn, &obj);
    if (hrSucceeded(hr)) *created = obj;
  }
  return kS_OK;
}

// Turns the list into one modify request, which LDAP applies as a whole or not at all. An unknown
// control code returns before anything is sent.
HRESULT DirObject::setObjectAttributes(const AdsAttrInfo* attrs, uint32_t count, uint32_t* modified) {
  if (modified != nullptr) *modified = 0;
  if (attrs == nullptr && count > 0) return kE_POINTER;
  if (count == 0) return kS_OK;
  ModSet set;
  for (uint32_t i = 0; i < count; ++i) {
    int op = LDAP_MOD_REPLACE;
    switch (attrs[i].controlCode) {
      // Clear and delete share the LDAP operation and differ in the values: clear sends none,
      // which removes the whole attribute, while delete names the values to take out.
      case kAdsAttrClear:
        op = LDAP_MOD_DELETE;
        break;
      case kAdsAttrUpdate:
        op = LDAP_MOD_REPLACE;
        break;
      case kAdsAttrAppend:
        op = LDAP_MOD_ADD;
        break;
      case kAdsAttrDelete:
        op = LDAP_MOD_DELETE;
        break;
      default:
        return kE_ADS_BAD_PARAMETER;
    }
    set.add(op, toUtf8(attrs[i].name), attrs[i].controlCode == kAdsAttrClear ? std::vector<std::string>{}
                                                                               : encodeValues(attrs[i]));
  }
  int rc = ldap_modify_ext_s(conn_->ld, dn_.c_str(), set.build(), nullptr, nullptr);
  if (rc != LDAP_SUCCESS) return hrOfLdap(rc);
  if (modified != nullptr) *modified = count;
  return kS_OK;
}

HRESULT DirObject::deleteDSObject(const char16_t* rdn) {
  if (rdn == nullptr) return kE_POINTER;
  std::string dn = toUtf8(rdn) + "," + dn_;
  // Removes a single entry; the server refuses one that has children, which comes back as
  // kWin32DsCantOnNonLeaf.
  int rc = ldap_delete_ext_s(conn_->ld, dn.c_str(), nullptr, nullptr);
  return rc == LDAP_SUCCESS ? kS_OK : hrOfLdap(rc);
}

// ---------------------------------------------------------------------------
// Searches

struct SearchState {
  std::string base;
  int scope = LDAP_SCOPE_SUBTREE;
  std::string filter;
  std::vector<std::string> attrs;  // empty: all
  // True asks the server for all attributes. When it is false an empty attrs list asks for none,
  // so a search for the DN alone transfers nothing else.
  bool all = false;
  // Puts a distinguishedName column, made from the entry's DN, at the front of each row.
  bool wantDn = false;
  bool tombstones = false;
  int pageSize = 0;
  int sizeLimit = 0;
  // Rows handed out so far over all pages; the size limit is measured against it.
  int returned = 0;
  // The server's mark for where the next page starts; null for the first page. Owned here and
  // replaced after each page.
  berval* cookie = nullptr;
  bool lastPage = false;
  // Owns the entries of the current page. entry points into it, so freeing the page makes entry
  // invalid as well.
  LDAPMessage* page = nullptr;
  LDAPMessage* entry = nullptr;
  // A null entry can mean a page not begun or a page used up; this flag tells the two apart.
  bool started = false;
  std::vector<SearchColumn> row;
  size_t columnAt = 0;

  ~SearchState() {
    if (page != nullptr) ldap_msgfree(page);
    if (cookie != nullptr) ber_bvfree(cookie);
  }
};

// The preferences are kept on the object and applied by each later executeSearch. The list is
// worked through in order, so the ones before an unknown entry stay set when the call fails.
HRESULT DirObject::setSearchPreference(const SearchPref* prefs, uint32_t count) {
  if (prefs == nullptr && count > 0) return kE_POINTER;
  for (uint32_t i = 0; i < count; ++i) {
    switch (prefs[i].pref) {
      case kPrefAsynchronous:
      case kPrefSizeLimit:
      case kPrefSearchScope:
      case kPrefPageSize:
      case kPrefTombstone: {
        // A preference stays set on the object until it is set again.
        const uint32_t id = prefs[i].pref;
        // The older setting of the same kind is dropped first, so prefs_ holds at most one entry
        // of each.
        prefs_.erase(std::remove_if(prefs_.begin(), prefs_.end(), [id](const SearchPref& p) { return p.pref == id; }),
                     prefs_.end());
        prefs_.push_back(prefs[i]);
        break;
      }
      default:
        return kE_ADS_BAD_PARAMETER;
    }
  }
  return kS_OK;
}

namespace {

// The filter as the server understands it: distinguishedName as entryDN,
// and a negation of a bare item, "(!dc=*)", as "(!(dc=*))".
std::string serverFilter(const std::string& filter) {
  std::string out;
  const std::string from = "(distinguishedname=";
  size_t i = 0;
  while (i < filter.size()) {
    // Matched in any case, so "(distinguishedName=CN=a)" becomes "(entryDN=CN=a)"; the value
    // itself is copied unchanged by the later rounds.
    if (filter[i] == '(' && i + from.size() <= filter.size() && lower(filter.substr(i, from.size())) == from) {
      out += "(entryDN=";
      i += from.size();
    } else if (filter.compare(i, 2, "(!") == 0 && i + 2 < filter.size() && filter[i + 2] != '(') {
      // The first closing parenthesis ends the item, because one inside a value has to be written
      // as an escape in a filter.
      size_t close = filter.find(')', i + 2);
      if (close == std::string::npos) {
        out += filter.substr(i);
        break;
      }
      // The missing pair of parentheses is put in, and the scan goes on after the old closing one.
      out += "(!(" + filter.substr(i + 2, close - i - 2) + "))";
      i = close + 1;
    } else {
      out += filter[i++];
    }
  }
  return out;
}

// Replaces the current page by the next one, going by the cookie, and settles whether it is the
// last. The rows of the old page have to be copied out by then, since their memory is freed first.
int fetchPage(Connection* conn, SearchState* s) {
  if (s->page != nullptr) {
    ldap_msgfree(s->page);
    s->page = nullptr;
  }
  s->entry = nullptr;
  std::vector<LDAPControl*> controls;
  LDAPControl* pageControl = nullptr;
  LDAPControl showDeleted{};
  if (s->pageSize > 0) {
    int rc = ldap_create_page_control(conn->ld, s->pageSize, s->cookie, 0, &pageControl);
    if (rc != LDAP_SUCCESS) return rc;
    controls.push_back(pageControl);
  }
  // Asked for only when the server lists the control, because it is marked critical and a server
  // that does not know it would refuse the search.
  if (s->tombstones && conn->showDeleted) {
    showDeleted.ldctl_oid = const_cast<char*>(kShowDeletedOid);
    showDeleted.ldctl_iscritical = 1;
    controls.push_back(&showDeleted);
  }
  controls.push_back(nullptr);
  std::vector<char*> attrs;
  // Unless deleted entries are wanted, the caller's filter is joined with a condition: "(cn=a)" is
  // sent as "(&(cn=a)(!(isDeleted=TRUE)))".
  std::string filter = s->tombstones ? s->filter : "(&" + s->filter + "(!(isDeleted=TRUE)))";
  if (!s->all) {
    for (auto& a : s->attrs) attrs.push_back(a.data());
    if (attrs.empty()) attrs.push_back(const_cast<char*>("1.1"));
  }
  attrs.push_back(nullptr);
  int limit = 0;
  // Asks only for what is still missing: with a limit of 100 and 40 rows returned, 60. The lower
  // bound of 1 matters because 0 would mean no limit.
  if (s->sizeLimit > 0) limit = std::max(1, s->sizeLimit - s->returned);
  struct timeval tv = {300, 0};
  int rc = ldap_search_ext_s(conn->ld, s->base.c_str(), s->scope, filter.c_str(), attrs.data(), 0,
                             controls.data(), nullptr, &tv, limit, &s->page);
  if (pageControl != nullptr) ldap_control_free(pageControl);
  // The limit is not a failure: the rows that came before it are kept and the search ends with
  // this page.
  if (rc == LDAP_SIZELIMIT_EXCEEDED) {
    s->lastPage = true;
    rc = LDAP_SUCCESS;
  }
  if (rc != LDAP_SUCCESS) return rc;
  s->lastPage = s->lastPage || s->pageSize <= 0;
  if (s->pageSize > 0 && !s->lastPage) {
    LDAPControl** back = nullptr;
    int err = 0;
    // The last argument keeps the result from being freed, since its entries are still to be read
    // row by row.
    if (ldap_parse_result(conn->ld, s->page, &err, nullptr, nullptr, nullptr, &back, 0) == LDAP_SUCCESS &&
        back != nullptr) {
      LDAPControl* pr = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, back, nullptr);
      ber_int_t estimate = 0;
      berval cookie = {0, nullptr};
      if (pr != nullptr && ldap_parse_pageresponse_control(conn->ld, pr, &estimate, &cookie) == LDAP_SUCCESS) {
        if (s->cookie != nullptr) ber_bvfree(s->cookie);
        // The cookie is copied into the state because the parsed one is freed right after; it has
        // to last until the next page is asked for.
        s->cookie = ber_bvdup(&cookie);
        ber_memfree(cookie.bv_val);
        // An empty cookie is the server's sign that no page follows.
        s->lastPage = s->cookie == nullptr || s->cookie->bv_len == 0;
      } else {
        s->lastPage = true;
      }
      ldap_controls_free(back);
    } else {
      s->lastPage = true;
    }
  }
  return LDAP_SUCCESS;
}

}  // namespace

// Copies the object's preferences into a new state, prepares the filter and the attribute list,
// and fetches the first page at once, so a bad filter or base is reported here and not by
// getNextRow. The caller ends the search with closeSearchHandle.
HRESULT DirObject::executeSearch(const char16_t* filter, const char16_t* const* attrNames, uint32_t count,
                                 SearchHandle* handle) {
  if (filter == nullptr || handle == nullptr) return kE_POINTER;
  *handle = nullptr;
  auto s = std::make_unique<SearchState>();
  s->base = dn_;
  for (const auto& p : prefs_) {
    switch (p.pref) {
      case kPrefSearchScope:
        s->scope = p.integer == kScopeBase ? LDAP_SCOPE_BASE
                   : p.integer == kScopeOneLevel ? LDAP_SCOPE_ONELEVEL
                                                 : LDAP_SCOPE_SUBTREE;
        break;
      case kPrefTombstone:
        s->tombstones = p.boolean;
        break;
      case kPrefPageSize:
        s->pageSize = p.integer;
        break;
      case kPrefSizeLimit:
        s->sizeLimit = p.integer;
        break;
      default:
        break;
    }
  }
  s->filter = serverFilter(toUtf8(filter));
  // A filter given without parentheses gets them: "cn=a" becomes "(cn=a)".
  if (s->filter.empty() || s->filter.front() != '(') s->filter = "(" + s->filter + ")";
  // No name list, or a count of -1, stands for all attributes, and the DN column then comes along.
  if (attrNames == nullptr || count == static_cast<uint32_t>(-1)) {
    s->all = true;
    s->wantDn = true;
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      std::string a = toUtf8(attrNames[i]);
      // Not asked of the server, because the column is built from the entry's DN in getNextRow.
      if (iequal(a, "distinguishedName")) {
        s->wantDn = true;
      } else {
        s->attrs.push_back(a);
      }
    }
  }
  int rc = fetchPage(conn_.get(), s.get());
  // On failure the unique_ptr frees the state and *handle stays null.
  if (rc != LDAP_SUCCESS) return hrOfLdap(rc);
  *handle = s.release();
  return kS_OK;
}

// Moves to the next entry, fetching pages as needed, and copies it into row. The loop also passes
// over a page without entries that is not the last one. Once the end is reached, further calls
// give the same answer.
HRESULT DirObject::getNextRow(SearchHandle s) {
  if (s == nullptr) return kE_POINTER;
  LDAP* ld = conn_->ld;
  for (;;) {
    if (s->sizeLimit > 0 && s->returned >= s->sizeLimit) return kS_ADS_NOMORE_ROWS;
    if (s->entry == nullptr && !s->started) {
      s->entry = ldap_first_entry(ld, s->page);
      s->started = true;
    } else if (s->entry != nullptr) {
      s->entry = ldap_next_entry(ld, s->entry);
    }
    if (s->entry != nullptr) break;
    if (s->lastPage) return kS_ADS_NOMORE_ROWS;
    int rc = fetchPage(conn_.get(), s);
    if (rc != LDAP_SUCCESS) return hrOfLdap(rc);
    // The new page has to be begun with its first entry, although entry is null as it was at the
    // end of the old page.
    s->started = false;
  }
  ++s->returned;
  s->row.clear();
  s->columnAt = 0;
  if (s->wantDn) {
    SearchColumn c;
    c.name = u"distinguishedName";
    c.type = kAdsDnString;
    AdsValue v;
    v.type = kAdsDnString;
    v.text = toUtf16(entryDn(ld, s->entry));
    c.values.push_back(std::move(v));
    s->row.push_back(std::move(c));
  }
  BerElement* ber = nullptr;
  for (char* a = ldap_first_attribute(ld, s->entry, &ber); a != nullptr; a = ldap_next_attribute(ld, s->entry, ber)) {
    SearchColumn c;
    c.name = toUtf16(a);
    // The column's type comes from the schema, while a single value may carry another type when
    // decodeValue fell back to text.
    c.type = conn_->typeOf(a);
    for (const auto& r : rawValues(ld, s->entry, a)) c.values.push_back(decodeValue(c.type, r));
    ldap_memfree(a);
    s->row.push_back(std::move(c));
  }
  // The 0 leaves the buffer alone, because it belongs to the page and not to the BerElement.
  if (ber != nullptr) ber_free(ber, 0);
  return kS_OK;
}

// Goes through the columns of the current row once; getNextRow sets the position back to the
// first.
HRESULT DirObject::getNextColumnName(SearchHandle s, std::u16string* name) {
  if (s == nullptr || name == nullptr) return kE_POINTER;
  if (s->columnAt >= s->row.size()) return kS_ADS_NOMORE_COLUMNS;
  *name = s->row[s->columnAt++].name;
  return kS_OK;
}

// Looks the name up in the current row without regard to case and does not move the position of
// getNextColumnName.
HRESULT DirObject::getColumn(SearchHandle s, const char16_t* name, SearchColumn* column) {
  if (s == nullptr || name == nullptr || column == nullptr) return kE_POINTER;
  std::string want = toUtf8(name);
  for (const auto& c : s->row) {
    if (iequal(toUtf8(c.name), want)) {
      *column = c;
      return kS_OK;
    }
  }
  return kE_ADS_COLUMN_NOT_SET;
}

HRESULT DirObject::freeColumn(SearchColumn* column) {
  if (column != nullptr) *column = SearchColumn{};
  return kS_OK;
}

HRESULT DirObject::closeSearchHandle(SearchHandle s) {
  // Frees the state with its page and cookie; a null handle is harmless to delete.
  delete s;
  return kS_OK;
}

// ---------------------------------------------------------------------------
// ADsOpenObject

HRESULT adsOpenObject(const char16_t* path, const char16_t* user, const char16_t* password, uint32_t /*flags*/,
                      const Guid& iid, void** out) {
  if (out == nullptr) return kE_POINTER;
  *out = nullptr;
  if (path == nullptr) return kE_ADS_BAD_PATHNAME;
  std::string p = toUtf8(path);
  if (p.size() < 7 || !iequal(p.substr(0, 7), "LDAP://")) return kE_ADS_BAD_PATHNAME;
  std::string rest = p.substr(7);
  std::string uri, prefix = "LDAP://", dn = rest;
  // A server part stands before the first "/" and holds no "=".
  size_t slash = rest.find('/');
  if (slash != std::string::npos && rest.substr(0, slash).find('=') == std::string::npos) {
    std::string server = rest.substr(0, slash);
    if (server.empty()) return kE_ADS_BAD_PATHNAME;
    uri = serverUri(server, LDAP_PORT);
    // The server part is kept as the caller wrote it, so that getADsPath can give back paths which
    // lead to the same server.
    prefix = "LDAP://" + server + "/";
    dn = rest.substr(slash + 1);
  } else {
    uri = ownDomainUri();
  }
  // rootDSE stands for the root entry, which LDAP addresses by the empty DN.
  bool root = iequal(dn, "rootDSE");
  std::shared_ptr<Connection> conn;
  int rc = getConnection(uri, prefix, user, password, &conn);
  if (rc != LDAP_SUCCESS) return hrOfLdap(rc);
  DirObject* obj = nullptr;
  HRESULT hr = bindObject(conn, root ? std::string() : dn, &obj);
  if (hrFailed(hr)) return hr;
  // On success the caller holds a reference from queryInterface, and the release below gives up
  // the one from bindObject. When the interface is refused, that release is the last and frees the
  // object.
  hr = obj->queryInterface(iid, out);
  obj->release();
  return hr;
}

// ---------------------------------------------------------------------------
// The plain LDAP session

namespace {
// One value for each thread, written by LdapSession::init only; the other methods return their
// code directly.
thread_local int t_lastError = 0;
}

// Only settles the URI; no connection is made before bind(). A null or empty server means the own
// domain.
std::unique_ptr<LdapSession> LdapSession::init(const char16_t* server, int port) {
  std::unique_ptr<LdapSession> s(new LdapSession());
  if (server == nullptr || *server == 0) {
    s->uri_ = ownDomainUri();
  } else {
    std::string name = toUtf8(server);
    // A slash would reach into the path of the URI, so such a name is refused, with the reason
    // left in lastError().
    if (name.find('/') != std::string::npos) {
      t_lastError = LDAP_PARAM_ERROR;
      return nullptr;
    }
    s->uri_ = serverUri(name, port);
  }
  t_lastError = 0;
  return s;
}

int LdapSession::lastError() { return t_lastError; }
LdapSession::~LdapSession() = default;

// The connection is made with version 3 in any case, so this only confirms 3 and refuses another
// number.
int LdapSession::setVersion(int version) { return version == 3 ? LDAP_SUCCESS : LDAP_PARAM_ERROR; }

int LdapSession::bind(const char16_t* user, const char16_t* password) {
  bool named = uri_.rfind("ldapi://", 0) != 0;
  std::string prefix = "LDAP://";
  if (named) prefix = "LDAP://" + uri_.substr(7) + "/";
  return getConnection(uri_, prefix, user, password, &conn_);
}

// Splits the changes into a rename, taken from a replaced distinguishedName, and ordinary
// attribute changes. The rename goes first and the rest is applied under the new name; if the rest
// fails, the rename is turned back.
int LdapSession::modifyExt(const std::u16string& dn16, const std::vector<LdapMod>& mods,
                           const std::vector<LdapControl>& serverControls) {
  if (!conn_) return LDAP_SERVER_DOWN;
  // Must come before the loop, which goes by showDeleted.
  conn_->readRoot();
  std::vector<LDAPControl> ctrls;
  for (const auto& c : serverControls) {
    // A control the server does not list is dropped here, since sent as critical it would make the
    // whole request fail.
    if (c.oid == kShowDeletedOid && !conn_->showDeleted) continue;
    LDAPControl lc{};
    lc.ldctl_oid = const_cast<char*>(c.oid.c_str());
    lc.ldctl_iscritical = c.critical ? 1 : 0;
    ctrls.push_back(lc);
  }
  std::vector<LDAPControl*> cptrs;
  // Pointers are taken only after ctrls is complete, because adding to it could move its elements.
  for (auto& c : ctrls) cptrs.push_back(&c);
  cptrs.push_back(nullptr);
  std::string dn = toUtf8(dn16);
  ModSet set;
  std::string newDn;
  for (const auto& m : mods) {
    std::string type = toUtf8(m.type);
    if (iequal(type, "distinguishedName")) {
      // A DN has exactly one value and can only be replaced; other forms are refused before
      // anything is sent.
      if (m.op != LdapMod::kReplace || m.values.size() != 1) return LDAP_UNWILLING_TO_PERFORM;
      newDn = toUtf8(m.values[0]);
      continue;
    }
    std::vector<std::string> vals;
    for (const auto& v : m.values) vals.push_back(toUtf8(v));
    int op = m.op == LdapMod::kAdd ? LDAP_MOD_ADD : m.op == LdapMod::kDelete ? LDAP_MOD_DELETE : LDAP_MOD_REPLACE;
    set.add(op, type, std::move(vals));
  }
  std::string target = dn;
  if (!newDn.empty()) {
    std::string parent;
    std::string rdn = firstRdn(newDn, &parent);
    // The new DN must have a parent, because the rename call takes the RDN and the new parent
    // apart.
    if (rdn.empty() || parent.empty()) return LDAP_INVALID_DN_SYNTAX;
    // The 1 removes the old RDN value from the entry, so it does not remain as a second value
    // beside the new one.
    int rc = ldap_rename_s(conn_->ld, dn.c_str(), rdn.c_str(), parent.c_str(), 1, cptrs.data(), nullptr);
    if (rc != LDAP_SUCCESS) return rc;
    target = newDn;
    // The directory keeps lastKnownParent as a reference that follows its
    // object; here it is a DN, so the children deleted with the object learn
    // its new name.
    std::string oldParent;
    firstRdn(dn, &oldParent);
    berval value = {dn.size(), const_cast<char*>(dn.data())};
    berval escaped = {0, nullptr};
    // A DN may hold parentheses, asterisks or backslashes, which have a meaning in a filter, so it
    // is escaped before it goes in.
    if (!oldParent.empty() && ldap_bv2escaped_filter_value(&value, &escaped) == 0) {
      std::string filter = "(lastKnownParent=" + std::string(escaped.bv_val, escaped.bv_len) + ")";
      ber_memfree(escaped.bv_val);
      const char* attrs[] = {"1.1", nullptr};
      LDAPMessage* res = nullptr;
      struct timeval tv = {60, 0};
      // Only the direct children of the old parent are searched, and a failure here does not undo
      // the rename.
      if (ldap_search_ext_s(conn_->ld, oldParent.c_str(), LDAP_SCOPE_ONELEVEL, filter.c_str(), const_cast<char**>(attrs),
                            0, nullptr, nullptr, &tv, 0, &res) == LDAP_SUCCESS) {
        for (LDAPMessage* e = ldap_first_entry(conn_->ld, res); e != nullptr; e = ldap_next_entry(conn_->ld, e)) {
          char* child = ldap_get_dn(conn_->ld, e);
          if (child != nullptr) {
            modifyOne(conn_->ld, child, LDAP_MOD_REPLACE, "lastKnownParent", newDn);
            ldap_memfree(child);
          }
        }
      }
      if (res != nullptr) ldap_msgfree(res);
    }
  }
  // A rename without other changes is complete at this point; an empty modify is not sent.
  if (set.types.empty()) return LDAP_SUCCESS;
  int rc = ldap_modify_ext_s(conn_->ld, target.c_str(), set.build(), cptrs.data(), nullptr);
  if (rc != LDAP_SUCCESS && target != dn) {
    // The object goes back where it was: the modification is one change.
    std::string oldParent;
    std::string oldRdn = firstRdn(dn, &oldParent);
    // Uses the same controls as the first rename, and its own result is not looked at: the caller
    // gets the code of the failed modify.
    ldap_rename_s(conn_->ld, target.c_str(), oldRdn.c_str(), oldParent.c_str(), 1, cptrs.data(), nullptr);
  }
  return rc;
}

// Drops this session's share only; the connection closes when no object or other session holds it
// any more.
void LdapSession::unbind() { conn_.reset(); }

}  // namespace host::ads
