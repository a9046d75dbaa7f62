// Operations on one directory object, and the live adaptors' construction.
#include <string>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/random_bytes.h"
#include "host/utf.h"
#include "sysstate/directory/ad_adaptor.h"
#include "sysstate/directory/ad_text.h"

using namespace host;
using namespace host::ads;

namespace {
// GetDeletedObjectsContainer puts this GUID into a <WKGUID=...> binding path, so the container is
// found by its identifier and not by its name.
constexpr const char16_t* kDeletedObjectsWkGuid = u"18e2ea80684f11d2b9aa00c04f79f805";
}  // namespace

// Both constructors run this before anything can fail, because the destructor tests these pointers
// and calls stopMount even when the connection attempt failed. Process and descriptors use -1 for
// "none", as 0 is a valid descriptor.
void ADAdaptor::clearMembers() {
  serverName = ldapPath = userName = password = domainDN = deletedObjectsDN = nullptr;
  deletedObjectsContainer = nullptr;
  ldapPort = 0;
  mountProcess = -1;
  childStdinRead = childStdinWrite = childOutputRead = childOutputWrite = -1;
  mountStarted = false;
  excludedCount = 0;
  excludedDNs = nullptr;
}

ADAdaptor::ADAdaptor(int* rc) {
  static const char* kFn = "ADAdaptor()";
  TRACE(TR_ACTIVEDIR, "%s: entering\n", kFn);
  clearMembers();
  // COM counts initialization per thread, so the coUninitialize in the destructor balances this
  // call only if both run on the same thread.
  coInitializeEx(nullptr, kCoInitApartmentThreaded);
  ldapPath = StrDup(u"LDAP://");
  *rc = ldapPath == nullptr ? static_cast<int>(RC_NO_MEMORY) : CheckConnection();
  TRACE(TR_ACTIVEDIR, "%s: exiting with rc=%d\n", kFn, *rc);
}

// Connects to a named server with explicit credentials. All three strings are needed: a null
// argument leaves its member null, and the check below then skips CheckConnection and sets
// RC_NO_MEMORY, just as for a failed copy.
ADAdaptor::ADAdaptor(const char* server, const char* user, const char* pw, int* rc) {
  static const char* kFn = "ADAdaptor()";
  TRACE(TR_ACTIVEDIR, "%s: entering\n", kFn);
  clearMembers();
  coInitializeEx(nullptr, kCoInitApartmentThreaded);
  std::u16string path = u"LDAP://";
  if (server != nullptr) path += toUtf16(server) + u"/";
  ldapPath = StrDup(path.c_str());
  if (server != nullptr) serverName = StrDup(toUtf16(server).c_str());
  if (user != nullptr) userName = StrDup(toUtf16(user).c_str());
  if (pw != nullptr) password = StrDup(toUtf16(pw).c_str());
  if (ldapPath == nullptr || serverName == nullptr || userName == nullptr || password == nullptr) {
    *rc = RC_NO_MEMORY;
  } else {
    *rc = CheckConnection();
  }
  TRACE(TR_ACTIVEDIR, "%s: exiting with rc=%d\n", kFn, *rc);
}

ADAdaptor::~ADAdaptor() {
  static const char* kFn = "~ADAdaptor()";
  TRACE(TR_ACTIVEDIR, "%s: entering\n", kFn);
  // The cached container is a COM reference, so it has to be released before coUninitialize ends
  // COM for the thread.
  if (deletedObjectsContainer != nullptr) deletedObjectsContainer->release();
  StrFree(serverName);
  StrFree(ldapPath);
  // The wipe must come before StrFree, while the memory still belongs to the adaptor. StrLen
  // counts characters, hence the factor: 8 characters of 2 bytes are 16 bytes.
  if (password != nullptr) secureWipe(password, StrLen(password) * sizeof(qsChar));
  StrFree(userName);
  StrFree(password);
  StrFree(domainDN);
  StrFree(deletedObjectsDN);
  stopMount();
  for (uint32_t i = 0; i < excludedCount; ++i) StrFree(excludedDNs[i]);
  if (excludedDNs != nullptr) MEM_FREE(excludedDNs);
  coUninitialize();
  TRACE(TR_ACTIVEDIR, "%s: exiting\n", kFn);
}

// Binds to a DN with the adaptor's credentials and returns the interface asked for by iid. The
// caller owns the reference and must release it. Errors leave as a thrown int RC code, which the
// callers here turn into their return code.
void* ADAdaptor::OpenObject(const qsChar* dn, const Guid& iid) {
  static const char* kFn = "OpenObject()";
  if (dn == nullptr) throw static_cast<int>(RC_INVALID_PARM);
  qsChar* path = MakeADsPath(dn);
  TRACE(TR_ACTIVEDIR, "%s: ADsOpenObject '%s'\n", kFn, adUtf8(path).c_str());
  void* out = nullptr;
  HRESULT hr = adsOpenObject(path, userName, password, kAdsSecureAuthentication, iid, &out);
  // Freed before the result is looked at, since the error branch leaves by an exception and would
  // skip a later free.
  StrFree(path);
  if (hrFailed(hr)) {
    TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "ADsOpenObject", static_cast<unsigned>(hr));
    hrMapRC(hr, kFn, "ADsOpenObject");
  }
  TRACE(TR_ACTIVEDIR, "%s: successfully opened the object\n", kFn);
  return out;
}

// Proves that the directory answers by reading defaultNamingContext from rootDSE, and derives both
// DNs from it. For "DC=corp,DC=example" deletedObjectsDN becomes "CN=Deleted
// Objects,DC=corp,DC=example". SearchInitLive later opens domainDN as the root of its searches.
int ADAdaptor::CheckConnection() {
  static const char* kFn = "CheckConnection()";
  DirObject* root = nullptr;
  Variant v;
  int rc = 0;
  try {
    root = static_cast<DirObject*>(OpenObject(u"rootDSE", kIID_IADs));
    HRESULT hr = root->get(u"defaultNamingContext", &v);
    if (hrFailed(hr)) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "rootP->Get", static_cast<unsigned>(hr));
      hrMapRC(hr, kFn, "rootP->Get");
    }
    // A successful call may still deliver another variant type or a null string, and the code
    // below would read bstrVal regardless.
    if (v.vt != kVtBstr || v.bstrVal == nullptr) throw static_cast<int>(RC_AD_NOT_REACHED);
    StrFree(domainDN);
    StrFree(deletedObjectsDN);
    domainDN = StrDup(v.bstrVal);
    std::u16string del = u"CN=Deleted Objects," + std::u16string(v.bstrVal);
    deletedObjectsDN = StrDup(del.c_str());
    if (domainDN == nullptr || deletedObjectsDN == nullptr) throw static_cast<int>(RC_NO_MEMORY);
    TRACE(TR_ACTIVEDIR, "%s: domainDN: %s\n", kFn, adUtf8(domainDN).c_str());
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    rc = code;
  }
  variantClear(&v);
  if (root != nullptr) root->release();
  return rc;
}

// Binds to the container once and keeps the reference in the adaptor. Later calls return at once,
// and the destructor releases it. It needs domainDN, so CheckConnection has to have succeeded
// before.
void ADAdaptor::GetDeletedObjectsContainer() {
  static const char* kFn = "GetDeletedObjectsContainer()";
  if (deletedObjectsContainer != nullptr) return;
  std::u16string path = std::u16string(ldapPath) + u"<WKGUID=" + kDeletedObjectsWkGuid + u"," +
                        (domainDN != nullptr ? domainDN : u"") + u">";
  void* out = nullptr;
  HRESULT hr = adsOpenObject(path.c_str(), userName, password, kAdsSecureAuthentication | kAdsFastBind,
                             kIID_IADsContainer, &out);
  if (hrFailed(hr)) {
    TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "ADsOpenObject", static_cast<unsigned>(hr));
    hrMapRC(hr, kFn, "ADsOpenObject");
  }
  deletedObjectsContainer = static_cast<DirObject*>(out);
  TRACE(TR_ACTIVEDIR, "%s: successfully obtained container; exiting\n", kFn);
}

// Any int thrown by OpenObject counts as "does not exist", so false can also mean that the object
// could not be opened. The code goes to the trace only. A null or empty DN is false without asking
// the directory.
bool ADAdaptor::ObjectExists(const qsChar* dn) {
  static const char* kFn = "ObjectExists()";
  bool exists = false;
  if (dn != nullptr && *dn != 0) {
    try {
      auto* obj = static_cast<DirObject*>(OpenObject(dn, kIID_IADs));
      obj->release();
      exists = true;
    } catch (int code) {
      TRACE(TR_ACTIVEDIR, "%s: OpenObject() threw %d\n", kFn, code);
    }
  }
  TRACE(TR_ACTIVEDIR, "%s: exiting with <%s>\n", kFn, exists ? "true" : "false");
  return exists;
}

// Creates the object through its parent, which must exist already. rdn is relative to parentDN,
// and attrs must not be null even when count is 0.
int ADAdaptor::CreateObject(const qsChar* parentDN, const qsChar* rdn, AdsAttrInfo* attrs, uint32_t count) {
  static const char* kFn = "CreateObject()";
  if (parentDN == nullptr || *parentDN == 0 || rdn == nullptr || *rdn == 0 || attrs == nullptr) {
    return RC_INVALID_PARM;
  }
  TRACE(TR_ACTIVEDIR, "%s: entering with parent='%s' rdn='%s' attr='%s'\n", kFn, adUtf8(parentDN).c_str(),
        adUtf8(rdn).c_str(), count > 0 ? toUtf8(attrs[0].name).c_str() : "");
  int rc = 0;
  DirObject* parent = nullptr;
  try {
    parent = static_cast<DirObject*>(OpenObject(parentDN, kIID_IDirectoryObject));
    ComObject* made = nullptr;
    HRESULT hr = parent->createDSObject(rdn, attrs, count, &made);
    // The new object's interface is not needed, and it is released before the error check because
    // that check may throw.
    if (made != nullptr) made->release();
    if (hrFailed(hr)) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "CreateDSObject", static_cast<unsigned>(hr));
      hrMapRC(hr, kFn, "CreateDSObject");
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    rc = code;
  }
  if (parent != nullptr) parent->release();
  TRACE(TR_ACTIVEDIR, "%s: exiting with rc=%d\n", kFn, rc);
  return rc;
}

// Sends all entries in one request; each entry's controlCode decides whether its attribute is
// updated, cleared or has values deleted.
int ADAdaptor::ModifyObjectAttr(const qsChar* dn, AdsAttrInfo* attrs, uint32_t count) {
  static const char* kFn = "ModifyObjectAttr()";
  if (dn == nullptr || *dn == 0 || attrs == nullptr) return RC_INVALID_PARM;
  TRACE(TR_ACTIVEDIR, "%s: entering with dn='%s' attr='%s'\n", kFn, adUtf8(dn).c_str(),
        count > 0 ? toUtf8(attrs[0].name).c_str() : "");
  int rc = 0;
  DirObject* obj = nullptr;
  try {
    obj = static_cast<DirObject*>(OpenObject(dn, kIID_IDirectoryObject));
    uint32_t modified = 0;
    HRESULT hr = obj->setObjectAttributes(attrs, count, &modified);
    if (hrFailed(hr)) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "SetObjectAttributes", static_cast<unsigned>(hr));
      // rc changes only in the catch block, so a refused write whose first attribute is
      // objectClass is traced and still returns 0. That lets a restore write back every attribute
      // of a list that includes the class. With several entries only attrs[0] decides.
      if (count == 0 || attrs[0].name != u"objectClass") hrMapRC(hr, kFn, "SetObjectAttributes");
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    rc = code;
  }
  if (obj != nullptr) obj->release();
  TRACE(TR_ACTIVEDIR, "%s: exiting with rc=%d\n", kFn, rc);
  return rc;
}

// A directory object is deleted through its parent, so the DN is split first: "CN=Bob,OU=Staff" is
// removed as "CN=Bob" from "OU=Staff".
int ADAdaptor::DeleteObject(const qsChar* dn) {
  static const char* kFn = "DeleteObject()";
  if (dn == nullptr || *dn == 0) return RC_INVALID_PARM;
  TRACE(TR_ACTIVEDIR, "%s: entering with dn='%s'\n", kFn, adUtf8(dn).c_str());
  int rc = 0;
  qsChar* rdn = nullptr;
  qsChar* parentDN = nullptr;
  DirObject* parent = nullptr;
  try {
    SplitDN(dn, &rdn, &parentDN);
    parent = static_cast<DirObject*>(OpenObject(parentDN, kIID_IDirectoryObject));
    HRESULT hr = parent->deleteDSObject(rdn);
    if (hrFailed(hr)) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "DeleteDSObject", static_cast<unsigned>(hr));
      hrMapRC(hr, kFn, "DeleteDSObject");
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    rc = code;
  }
  if (parent != nullptr) parent->release();
  StrFree(rdn);
  StrFree(parentDN);
  TRACE(TR_ACTIVEDIR, "%s: exiting with rc=%d\n", kFn, rc);
  return rc;
}

// Turns a tombstone back into a live object over a separate LDAP session, since this request
// carries an LDAP control. deletedDN is the name inside the deleted-objects container, newDN the
// full name to give the object.
int ADAdaptor::ReanimateTombstone(const qsChar* deletedDN, const qsChar* newDN) {
  static const char* kFn = "ReanimateTombstone()";
  if (deletedDN == nullptr || *deletedDN == 0 || newDN == nullptr || *newDN == 0) return RC_INVALID_PARM;
  TRACE(TR_ACTIVEDIR, "%s: entering with dn='%s' newDN='%s'\n", kFn, adUtf8(deletedDN).c_str(), adUtf8(newDN).c_str());
  int rc = 0;
  std::unique_ptr<LdapSession> ld;
  try {
    ld = LdapSession::init(serverName, 389);
    if (!ld) {
      int err = LdapSession::lastError();
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned LDAP rc 0x%2x\n", kFn, "ldap_init", static_cast<unsigned>(err));
      ldapMapRC(err, kFn, "ldap_init");
      // Reached when ldapMapRC returns instead of throwing. Without it the null session would be
      // used below.
      throw static_cast<int>(RC_AD_NOT_REACHED);
    }
    int lrc = ld->setVersion(3);
    if (lrc != 0) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned LDAP rc 0x%2x\n", kFn, "ldap_set_option", static_cast<unsigned>(lrc));
      ldapMapRC(lrc, kFn, "ldap_set_option");
    }
    // Credentials are passed as a pair or not at all; a user name without a password binds like no
    // user name.
    const bool creds = userName != nullptr && password != nullptr;
    lrc = ld->bind(creds ? userName : nullptr, creds ? password : nullptr);
    if (lrc != 0) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned LDAP rc 0x%2x\n", kFn, "ldap_bind_s", static_cast<unsigned>(lrc));
      ldapMapRC(lrc, kFn, "ldap_bind_s");
    }
    // All three changes travel in one modify request, because the directory accepts the removal of
    // isDeleted only together with the new distinguishedName.
    std::vector<LdapMod> mods = {{LdapMod::kDelete, u"isDeleted", {}},
                                 {LdapMod::kReplace, u"distinguishedName", {newDN}},
                                 {LdapMod::kDelete, u"lastKnownParent", {}}};
    lrc = ld->modifyExt(deletedDN, mods, {{"1.2.840.113556.1.4.417", true}});
    if (lrc != 0) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned LDAP rc 0x%2x\n", kFn, "ldap_modify_ext_sW", static_cast<unsigned>(lrc));
      ldapMapRC(lrc, kFn, "ldap_modify_ext_sW");
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    rc = code;
  }
  // Stands after the catch block so that the session also ends when the bind or the modify failed.
  if (ld) ld->unbind();
  TRACE(TR_ACTIVEDIR, "%s: exiting with rc=%d\n", kFn, rc);
  return rc;
}
