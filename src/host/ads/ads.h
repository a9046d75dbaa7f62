// The directory service interfaces the client's directory restore binds,
// over an LDAP server (OpenLDAP's libldap): ADsOpenObject on an ADsPath
// "LDAP://[server[:port]/]DN", the root DSE, objects (IADs), containers,
// users and groups with their memberships, IDirectoryObject and
// IDirectorySearch (paged, size limit, tombstones, typed columns), and a
// plain LDAP session for what the interfaces cannot do.
//
// Results are HRESULTs by their numbers: a failed LDAP operation gives the
// Win32 error of its result code in the HRESULT form 0x8007xxxx, from one
// table (win32ForLdapResult).
//
// Connections. A path without a server is the own domain: the ldapi
// socket ownDomainUri() names, bound by SASL EXTERNAL (the process's own
// identity). A path with a server is ldap://server:port (389 by default):
// with a user name and password the connection is first secured by
// StartTLS with a verified certificate (trustFile()), and the password is
// never sent over a connection that is not; without them the bind is
// anonymous. A refused StartTLS fails the bind as a logon failure before
// anything is sent.
//
// Where an LDAP server lacks the ways of the directory the client was made
// for, the stand-in supplies them: the domain is the root DSE's
// defaultNamingContext or else its first namingContexts value; a
// "<WKGUID=guid,domain>" path is found through the domain's
// wellKnownObjects ("B:32:<guid>:<dn>"); objects marked isDeleted are
// hidden unless a search asks for tombstones; the show-deleted control is
// sent only when the root DSE lists it; distinguishedName is read from the
// entry's DN and searched as entryDN; control characters in DNs read from
// the server are written back as "\XX" escapes; a created object gets the
// values of its RDN, an objectGUID and its creation time; a group's
// member and the member's memberOf change together; replacing
// distinguishedName (LdapSession::modifyExt) is a rename followed by the
// rest of the modification.
//
// Objects are not thread-safe; the connection cache is per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/com.h"

namespace host::ads {

extern const Guid kIID_IADs;
extern const Guid kIID_IADsContainer;
extern const Guid kIID_IADsUser;
extern const Guid kIID_IADsGroup;
extern const Guid kIID_IDirectoryObject;
extern const Guid kIID_IDirectorySearch;
extern const Guid kIID_IEnumVARIANT;

inline constexpr HRESULT kS_ADS_NOMORE_ROWS = 0x5012;
inline constexpr HRESULT kS_ADS_NOMORE_COLUMNS = 0x5013;
inline constexpr HRESULT kE_ADS_BAD_PATHNAME = hresultOf(0x80005000);
inline constexpr HRESULT kE_ADS_BAD_PARAMETER = hresultOf(0x80005008);
inline constexpr HRESULT kE_ADS_PROPERTY_NOT_FOUND = hresultOf(0x8000500D);
inline constexpr HRESULT kE_ADS_COLUMN_NOT_SET = hresultOf(0x80005010);

// The HRESULT form of a Win32 error.
constexpr HRESULT hrFromWin32(uint32_t error) {
  return error == 0 ? kS_OK : hresultOf(0x80070000u | (error & 0xFFFFu));
}

// Win32 errors the table gives.
enum : uint32_t {
  kWin32AccessDenied = 5,
  kWin32LogonFailure = 1326,
  kWin32NoSuchDomain = 1355,
  kWin32ObjectAlreadyExists = 5010,
  kWin32DsNoAttributeOrValue = 8202,
  kWin32DsAttributeOrValueExists = 8205,
  kWin32DsBusy = 8206,
  kWin32DsUnavailable = 8207,
  kWin32DsObjClassViolation = 8212,
  kWin32DsCantOnNonLeaf = 8213,
  kWin32DsCantOnRdn = 8214,
  kWin32DsNoSuchObject = 8240,
  kWin32DsInvalidDnSyntax = 8242,
  kWin32DsUnwillingToPerform = 8245,
  kWin32DsConstraintViolation = 8239,
  kWin32DsServerDown = 8250,
  kWin32DsLocalError = 8251,
  kWin32DsFilterUnknown = 8254,
  kWin32DsTimeLimitExceeded = 8226,
  kWin32DsGenericError = 8341,
};

// The Win32 error of an LDAP result code (0 for success).
uint32_t win32ForLdapResult(int ldapResult);
// The LDAP library's text of a result code.
std::string ldapErrorText(int ldapResult);

// ADsOpenObject's flags.
inline constexpr uint32_t kAdsSecureAuthentication = 0x1;
inline constexpr uint32_t kAdsFastBind = 0x20;

// The own domain's server: an ldapi:// URI. Default: $QEL_DIRECTORY_URI
// when it is an ldapi:// URI, else the socket "directory/ldapi" under the
// host root. Process-wide.
void setOwnDomainUri(const std::string& uri);
std::string ownDomainUri();
// The CA certificates (PEM file) that verify a server's certificate for
// StartTLS; empty: the system's store. Process-wide.
void setTrustFile(const std::string& path);
std::string trustFile();

// Value types (ADSTYPE numbers).
enum AdsType : uint32_t {
  kAdsInvalid = 0,
  kAdsDnString = 1,
  kAdsCaseExactString = 2,
  kAdsCaseIgnoreString = 3,
  kAdsPrintableString = 4,
  kAdsNumericString = 5,
  kAdsBoolean = 6,
  kAdsInteger = 7,
  kAdsOctetString = 8,
  kAdsUtcTime = 9,
  kAdsLargeInteger = 10,
  kAdsNtSecurityDescriptor = 25,
  kAdsDnWithBinary = 27,
  kAdsDnWithString = 28,
};

struct SystemTime {
  uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0;
  uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// One value. The member the type names holds it: text for the string
// types (1-5; also the DN of types 27 and 28), boolean, integer, large,
// octets (also the bytes of types 25 and 27, the string of 28 in text2),
// time.
struct AdsValue {
  AdsType type = kAdsInvalid;
  std::u16string text;
  std::u16string text2;
  bool boolean = false;
  int32_t integer = 0;
  int64_t large = 0;
  std::vector<uint8_t> octets;
  SystemTime time;
};

// Control codes of an attribute write.
enum : uint32_t {
  kAdsAttrClear = 1,
  kAdsAttrUpdate = 2,
  kAdsAttrAppend = 3,
  kAdsAttrDelete = 4,
};

struct AdsAttrInfo {
  std::u16string name;
  uint32_t controlCode = kAdsAttrUpdate;
  AdsType type = kAdsCaseIgnoreString;
  std::vector<AdsValue> values;
};

// Search preferences.
enum : uint32_t {
  kPrefAsynchronous = 0,
  kPrefSizeLimit = 2,
  kPrefSearchScope = 5,
  kPrefPageSize = 7,
  kPrefTombstone = 13,
};
enum : int32_t { kScopeBase = 0, kScopeOneLevel = 1, kScopeSubtree = 2 };

struct SearchPref {
  uint32_t pref = 0;
  AdsType type = kAdsInteger;
  int32_t integer = 0;
  bool boolean = false;
};

struct SearchColumn {
  std::u16string name;
  AdsType type = kAdsInvalid;
  std::vector<AdsValue> values;
};

struct SearchState;
using SearchHandle = SearchState*;

struct Connection;

// IEnumVARIANT: next fetches up to count variants holding objects
// (VT_UNKNOWN, a DirObject with one reference each); S_OK when all were
// fetched, S_FALSE when fewer.
class Enumerator : public ComObject {
 public:
  explicit Enumerator(std::vector<ComObject*> items);
  ~Enumerator() override;
  HRESULT next(uint32_t count, Variant* out, uint32_t* fetched);

 protected:
  void* interfaceFor(const Guid& iid) override;

 private:
  std::vector<ComObject*> items_;
  size_t at_ = 0;
};

// A collection of objects (IADsMembers): newEnum gives its enumerator.
class Collection : public ComObject {
 public:
  Collection(std::shared_ptr<Connection> conn, std::vector<std::string> dns);
  HRESULT newEnum(ComObject** out);

 private:
  std::shared_ptr<Connection> conn_;
  std::vector<std::string> dns_;
};

// One directory object, bound by ADsOpenObject. It answers IADs,
// IADsContainer, IDirectoryObject and IDirectorySearch; IADsUser when its
// classes hold user, person or inetOrgPerson; IADsGroup when they hold
// group or groupOfNames. DNs and texts are UTF-16.
class DirObject : public ComObject {
 public:
  DirObject(std::shared_ptr<Connection> conn, std::string dn, std::vector<std::string> classes);
  ~DirObject() override;

  // IADs. get: the attribute's value (a BSTR, I4 or BOOL variant; several
  // values an array of variants); E_ADS_PROPERTY_NOT_FOUND when unset.
  HRESULT get(const char16_t* name, Variant* out);
  HRESULT getName(std::u16string* rdn);
  HRESULT getADsPath(std::u16string* path);
  const std::string& dn() const { return dn_; }

  // IADsContainer: the children (tombstones hidden).
  HRESULT newEnum(ComObject** out);

  // IADsUser: the groups of memberOf. IADsGroup: the members; add and
  // remove take an ADsPath.
  HRESULT groups(Collection** out);
  HRESULT members(Collection** out);
  HRESULT add(const char16_t* adsPath);
  HRESULT remove(const char16_t* adsPath);

  // IDirectoryObject. created (may be null) receives the new object.
  HRESULT createDSObject(const char16_t* rdn, const AdsAttrInfo* attrs, uint32_t count,
                         ComObject** created);
  HRESULT setObjectAttributes(const AdsAttrInfo* attrs, uint32_t count, uint32_t* modified);
  HRESULT deleteDSObject(const char16_t* rdn);

  // IDirectorySearch. attrNames null with count (uint32_t)-1: every
  // attribute. Defaults: subtree, no paging, no size limit, no tombstones.
  HRESULT setSearchPreference(const SearchPref* prefs, uint32_t count);
  HRESULT executeSearch(const char16_t* filter, const char16_t* const* attrNames, uint32_t count,
                        SearchHandle* handle);
  HRESULT getNextRow(SearchHandle handle);
  HRESULT getNextColumnName(SearchHandle handle, std::u16string* name);
  HRESULT getColumn(SearchHandle handle, const char16_t* name, SearchColumn* column);
  HRESULT freeColumn(SearchColumn* column);
  HRESULT closeSearchHandle(SearchHandle handle);

 protected:
  void* interfaceFor(const Guid& iid) override;

 private:
  HRESULT changeMembership(const char16_t* adsPath, bool add);

  std::shared_ptr<Connection> conn_;
  std::string dn_;
  std::vector<std::string> classes_;
  std::vector<SearchPref> prefs_;
};

// Binds the object of an ADsPath and asks it for the interface; *out is
// the DirObject (one reference) on S_OK, null otherwise.
// E_ADS_BAD_PATHNAME for a path that is not "LDAP://...".
HRESULT adsOpenObject(const char16_t* path, const char16_t* user, const char16_t* password,
                      uint32_t flags, const Guid& iid, void** out);

// Binary data as a filter value: "\xx" per byte, lower-case hex.
std::u16string adsEncodeBinaryData(const uint8_t* data, size_t length);

// A plain LDAP session (the ldap_* calls). Results are LDAP result codes.
struct LdapMod {
  enum Op { kAdd = 0, kDelete = 1, kReplace = 2 } op = kReplace;
  std::u16string type;
  std::vector<std::u16string> values;
};
struct LdapControl {
  std::string oid;
  bool critical = false;
};

class LdapSession {
 public:
  // ldap_init: server "host[:port]" (the port in it wins) or null for the
  // own domain. Never fails for a well-formed server; null otherwise, with
  // lastError() set.
  static std::unique_ptr<LdapSession> init(const char16_t* server, int port);
  static int lastError();
  ~LdapSession();

  int setVersion(int version);
  // Connects and binds by the rules above (user and password may be null).
  int bind(const char16_t* user, const char16_t* password);
  // ldap_modify_ext_s; the mods of distinguishedName become a rename.
  int modifyExt(const std::u16string& dn, const std::vector<LdapMod>& mods,
                const std::vector<LdapControl>& serverControls);
  void unbind();

 private:
  LdapSession() = default;
  std::string uri_;
  std::shared_ptr<Connection> conn_;
};

// DN texts between the server's form and the escaped form (control
// characters as "\XX"); exposed for the tests.
std::string escapeDnControls(const std::string& dn);

}  // namespace host::ads
