// Group membership restore of ADAdaptor.
#include <string>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "sysstate/directory/ad_adaptor.h"
#include "sysstate/directory/ad_text.h"

using namespace host;
using namespace host::ads;

namespace {

// The DN of an ADsPath: the text after "LDAP://" and, when the path names
// a server (text before the first "/" without "="), after that "/".
std::u16string dnOfAdsPath(const std::u16string& path) {
  // Too short or without the exact prefix gives an empty string, which both restore loops take as
  // "skip this entry".
  if (path.size() < 7 || path.compare(0, 7, u"LDAP://") != 0) return {};
  std::u16string rest = path.substr(7);
  size_t slash = rest.find(u'/');
  if (slash != std::u16string::npos && rest.substr(0, slash).find(u'=') == std::u16string::npos) {
    return rest.substr(slash + 1);
  }
  return rest;
}

// The ADsPaths of a collection's elements.
std::vector<std::u16string> pathsOf(Collection* c, const char* fn, const char* enumCall) {
  // Every path is read into this vector before the caller starts adding or removing, so changing
  // the membership can't disturb a running enumeration.
  std::vector<std::u16string> out;
  ComObject* unk = nullptr;
  HRESULT hr = c->newEnum(&unk);
  if (hrFailed(hr)) {
    TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", fn, enumCall, static_cast<unsigned>(hr));
    // hrMapRC throws for a failed result, so unk is not used below unless newEnum succeeded.
    hrMapRC(hr, fn, enumCall);
  }
  void* ev = nullptr;
  hr = unk->queryInterface(kIID_IEnumVARIANT, &ev);
  // queryInterface handed out its own reference in ev, so this one is dropped before the result is
  // checked and neither outcome leaks it.
  unk->release();
  if (hrFailed(hr)) {
    TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", fn, "pUnk->QueryInterface", static_cast<unsigned>(hr));
    hrMapRC(hr, fn, "pUnk->QueryInterface");
  }
  auto* en = static_cast<Enumerator*>(ev);
  Variant v;
  uint32_t fetched = 0;
  while (en->next(1, &v, &fetched) == kS_OK && fetched == 1) {
    void* ads = nullptr;
    // An element that is not an object, or doesn't offer IADs, is passed over without an error.
    if (v.vt == kVtUnknown && v.punkVal != nullptr && hrSucceeded(v.punkVal->queryInterface(kIID_IADs, &ads))) {
      std::u16string path;
      static_cast<DirObject*>(ads)->getADsPath(&path);
      out.push_back(path);
      static_cast<DirObject*>(ads)->release();
    }
    // Clears the element in each round, since the same variant takes the next one.
    variantClear(&v);
  }
  en->release();
  return out;
}

}  // namespace

// Works from a list of group DNs instead of asking the directory for the user's groups;
// RestoreUserMembership falls back to it. Each node's data is a group DN string, and a null list
// means no work. Groups are opened through this adaptor, and failures are traced and not passed
// on.
void ADAdaptor::RestoreUserMembershipUsingList(const qsChar* dn, qsLinkedList* groups, bool remove) {
  static const char* kFn = "RestoreUserMembershipUsingList()";
  TRACE(TR_ACTIVEDIR, "%s: entering with user dn='%s'\n", kFn, adUtf8(dn).c_str());
  qsChar* path = nullptr;
  try {
    for (qsListNode* n = groups != nullptr ? groups->getNext(groups, nullptr) : nullptr; n != nullptr;
         n = groups->getNext(groups, n)) {
      const qsChar* group = static_cast<const qsChar*>(n->data);
      TRACE(TR_ACTIVEDIR, "%s: trying to %s group '%s'\n", kFn, remove ? "remove from" : "add to", adUtf8(group).c_str());
      DirObject* g = nullptr;
      // The inner try keeps one bad group from ending the loop: the int thrown by OpenObject or
      // hrMapRC is traced and the next group is tried.
      try {
        g = static_cast<DirObject*>(OpenObject(group, kIID_IADsGroup));
        // The user's path is the same for every group, so it is built once, when the first group
        // has been opened, and freed after the loop.
        if (path == nullptr) path = MakeADsPath(dn);
        HRESULT hr = remove ? g->remove(path) : g->add(path);
        g->release();
        // Cleared because hrMapRC may throw next, and the handler would release the group a second
        // time.
        g = nullptr;
        if (hrFailed(hr)) hrMapRC(hr, kFn, remove ? "pGroup->Remove" : "pGroup->Add");
      } catch (int code) {
        if (g != nullptr) g->release();
        TRACE(TR_ACTIVEDIR, "%s: Caught exception %d. Perhaps the group doesn't exist\n", kFn, code);
      }
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: Caught exception %d. Ignore it.\n", kFn, code);
  }
  StrFree(path);
}

// Adding reads the user's groups from source and applies them to the same DN here; removing reads
// them from this adaptor, so source may then be null. Only invalid arguments are thrown to the
// caller; later int errors are traced and dropped.
void ADAdaptor::RestoreUserMembership(const qsChar* dn, ADAdaptor* source, qsLinkedList* groups, bool remove) {
  static const char* kFn = "RestoreUserMembership()";
  if (dn == nullptr || *dn == 0 || (!remove && source == nullptr)) throw static_cast<int>(RC_INVALID_PARM);
  ADAdaptor* from = remove ? this : source;
  DirObject* user = nullptr;
  Collection* list = nullptr;
  qsChar* path = nullptr;
  try {
    user = static_cast<DirObject*>(from->OpenObject(dn, kIID_IADsUser));
    HRESULT hr = user->groups(&list);
    if (hrFailed(hr)) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "pUser->Groups", static_cast<unsigned>(hr));
      hrMapRC(hr, kFn, "pUser->Groups");
    }
    for (const std::u16string& groupPath : pathsOf(list, kFn, "pGroups->get__NewEnum")) {
      // The path read may name the source's server, so it is cut down to the DN and the group is
      // opened again through this adaptor. Otherwise the change would go to the source.
      std::u16string group = dnOfAdsPath(groupPath);
      if (group.empty()) continue;
      TRACE(TR_ACTIVEDIR, "%s: trying to %s group '%s'\n", kFn, remove ? "remove from" : "add to",
            host::toUtf8(group).c_str());
      DirObject* g = nullptr;
      try {
        g = static_cast<DirObject*>(OpenObject(group.c_str(), kIID_IADsGroup));
        if (path == nullptr) path = MakeADsPath(dn);
        hr = remove ? g->remove(path) : g->add(path);
        g->release();
        g = nullptr;
        if (hrFailed(hr)) hrMapRC(hr, kFn, remove ? "pGroup->Remove" : "pGroup->Add");
      } catch (int code) {
        if (g != nullptr) g->release();
        TRACE(TR_ACTIVEDIR, "%s: Caught exception %d. Perhaps the group doesn't exist\n", kFn, code);
      }
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: Caught exception %d. Ignore it.\n", kFn, code);
    // Errors of single groups are caught inside the loop, so this code comes from opening the user
    // or listing its groups. Only then is the caller's list used.
    if (code == RC_AD_NO_INTERFACE) {
      try {
        RestoreUserMembershipUsingList(dn, groups, remove);
      } catch (int again) {
        TRACE(TR_ACTIVEDIR, "%s: Caught exception %d. Ignore it.\n", kFn, again);
      }
    }
  }
  if (list != nullptr) list->release();
  if (user != nullptr) user->release();
  StrFree(path);
  TRACE(TR_ACTIVEDIR, "%s: exiting\n", kFn);
}

// The mirror of RestoreUserMembership: one group is held open and its members are added or removed
// one by one. There is no list to fall back on.
void ADAdaptor::RestoreGroupMembership(const qsChar* dn, ADAdaptor* source, bool remove) {
  static const char* kFn = "RestoreGroupMembership()";
  if (dn == nullptr || (!remove && source == nullptr)) throw static_cast<int>(RC_INVALID_PARM);
  TRACE(TR_ACTIVEDIR, "%s: entering with group dn='%s'\n", kFn, adUtf8(dn).c_str());
  DirObject* src = nullptr;
  DirObject* dest = nullptr;
  Collection* members = nullptr;
  try {
    src = static_cast<DirObject*>((remove ? this : source)->OpenObject(dn, kIID_IADsGroup));
    dest = remove ? src : static_cast<DirObject*>(OpenObject(dn, kIID_IADsGroup));
    // When removing, src and dest are the same object. The extra reference balances the two
    // releases at the end.
    if (remove) src->addRef();
    HRESULT hr = src->members(&members);
    if (hrFailed(hr)) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "pGroupSrc->Members", static_cast<unsigned>(hr));
      hrMapRC(hr, kFn, "pGroupSrc->Members");
    }
    for (const std::u16string& memberPath : pathsOf(members, kFn, "pMembers->get__NewEnum")) {
      std::u16string member = dnOfAdsPath(memberPath);
      if (member.empty()) continue;
      TRACE(TR_ACTIVEDIR, "%s: trying to %s user '%s'\n", kFn, remove ? "remove" : "add", host::toUtf8(member).c_str());
      qsChar* path = nullptr;
      try {
        // Built with this adaptor's prefix, so the member is looked up here and not in the source.
        // It differs per member and is therefore freed in each round.
        path = MakeADsPath(member.c_str());
        hr = remove ? dest->remove(path) : dest->add(path);
        if (hrFailed(hr)) hrMapRC(hr, kFn, remove ? "pGroupSrc->Remove" : "pGroupDest->Add");
      } catch (int code) {
        TRACE(TR_ACTIVEDIR, "%s: Caught exception %d. Perhaps the user doesn't exist\n", kFn, code);
      }
      StrFree(path);
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: Caught exception %d. Ignore it.\n", kFn, code);
  }
  if (members != nullptr) members->release();
  if (dest != nullptr) dest->release();
  if (src != nullptr) src->release();
  TRACE(TR_ACTIVEDIR, "%s: exiting\n", kFn);
}
