// Restore of one directory object by ADAdaptor.
#include <string>
#include <vector>

#include "common/nls/logs.h"
#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "operation/progress/rest_status_record.h"
#include "restore/control/rest_obj.h"
#include "sysstate/directory/ad_adaptor.h"
#include "sysstate/directory/ad_text.h"

using namespace host;
using namespace host::ads;

namespace {

// Free callback for lists that own their strings. Lists that merely borrow strings are created
// with a null callback instead.
void freeString(void* data) { StrFree(data); }

// Linear search by StriCmp. A null list contains nothing, so the result is false.
bool inList(qsLinkedList* l, const qsChar* dn) {
  for (qsListNode* n = l != nullptr ? l->getNext(l, nullptr) : nullptr; n != nullptr; n = l->getNext(l, n)) {
    if (StriCmp(static_cast<const qsChar*>(n->data), dn) == 0) return true;
  }
  return false;
}

// The member DNs of a group of the adaptor's directory; empty when it is no
// group or cannot be read.
std::vector<std::u16string> membersOf(ADAdaptor* ad, const qsChar* dn) {
  // Every failure gives an empty or shortened list rather than an error, so the caller cannot tell
  // an unreadable group from one without members.
  std::vector<std::u16string> out;
  DirObject* g = nullptr;
  try {
    g = static_cast<DirObject*>(ad->OpenObject(dn, kIID_IADsGroup));
  } catch (int) {
    return out;
  }
  Collection* c = nullptr;
  if (hrSucceeded(g->members(&c))) {
    ComObject* unk = nullptr;
    if (hrSucceeded(c->newEnum(&unk))) {
      auto* en = static_cast<Enumerator*>(unk);
      Variant v;
      uint32_t fetched = 0;
      while (en->next(1, &v, &fetched) == kS_OK && fetched == 1) {
        // The DN is copied before variantClear, which gives up the variant's reference to the
        // member object.
        out.push_back(toUtf16(static_cast<DirObject*>(v.punkVal)->dn()));
        variantClear(&v);
      }
      unk->release();
    }
    c->release();
  }
  g->release();
  return out;
}

// Compares like inList, so group DNs and member DNs are matched by the same rule in updateInPlace.
bool sameDn(const std::u16string& a, const std::u16string& b) { return StriCmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

// Reads one object by a search for its DN and sorts the columns of the first row: objectGUID goes
// to guid, memberOf to the list, and restorable attributes to two parallel arrays. guid and
// memberOf may be null when not wanted. The search stays open on return and also after most
// exceptions, so the caller has to pass search, attrs and columns to SearchClose in either case.
uint32_t ADAdaptor::AttrInfoList(const qsChar* dn, AdsAttrInfo** attrsOut, SearchColumn** columnsOut, uint8_t* guid,
                                 ADSearch* search, qsLinkedList* memberOf) {
  static const char* kFn = "AttrInfoList()";
  if (dn == nullptr || *dn == 0) throw static_cast<int>(RC_INVALID_PARM);
  TRACE(TR_ACTIVEDIR, "%s: entering with dn='%s'\n", kFn, adUtf8(dn).c_str());
  *attrsOut = nullptr;
  *columnsOut = nullptr;
  std::vector<AdsAttrInfo> attrs;
  std::vector<SearchColumn> columns;
  qsChar* filter = nullptr;
  try {
    filter = DNSearchArg(dn);
    SearchInitLive(search, filter, true);
    StrFree(filter);
    // Cleared after the free so that the catch block does not free the filter a second time.
    filter = nullptr;
    HRESULT hr = search->search->getNextRow(search->handle);
    if (hr == kS_ADS_NOMORE_ROWS) {
      TRACE(TR_ACTIVEDIR, "%s: search didn't return anything\n", kFn);
      // An object that is not there is an error here, unlike in SearchNext, where the end of the
      // rows is a normal result.
      throw static_cast<int>(RC_AD_NO_SUCH_OBJECT);
    }
    if (hrFailed(hr)) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "GetNextRow", static_cast<unsigned>(hr));
      hrMapRC(hr, kFn, "GetNextRow");
    }
    std::u16string name;
    while (search->search->getNextColumnName(search->handle, &name) == kS_OK) {
      SearchColumn col;
      hr = search->search->getColumn(search->handle, name.c_str(), &col);
      if (hrFailed(hr)) {
        TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "GetColumn", static_cast<unsigned>(hr));
        hrMapRC(hr, kFn, "GetColumn");
      }
      if (StrCmp(name.c_str(), u"objectGUID") == 0) {
        if (guid != nullptr) GUIDFromOctetString(&col, guid);
      } else if (StrCmp(name.c_str(), u"memberOf") == 0) {
        // Each group DN is copied for the list, whose free callback, freeString in the callers
        // here, releases it later.
        for (const auto& v : col.values) {
          if (memberOf == nullptr) break;
          qsChar* copy = adDup(v.text);
          if (memberOf->addLast(memberOf, copy) == nullptr) {
            // The list did not take the copy, so nobody else would free it.
            StrFree(copy);
            throw static_cast<int>(RC_NO_MEMORY);
          }
        }
      } else if (StriCmp(name.c_str(), u"member") == 0) {
        // A group's members are restored as memberships, not written.
      } else if (isRestorableAttr(name.c_str())) {
        // Both vectors grow together, so index i means the same attribute in each. The column is
        // moved only after its name, type and values have been copied.
        attrs.push_back({col.name, kAdsAttrUpdate, col.type, col.values});
        columns.push_back(std::move(col));
      }
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    StrFree(filter);
    TRACE(TR_ACTIVEDIR, "%s: throwing exception %d\n", kFn, code);
    throw;
  }
  *attrsOut = new AdsAttrInfo[attrs.size() + 1];
  *columnsOut = new SearchColumn[columns.size() + 1];
  // Each array has one default element more than the returned count: 3 attributes give arrays of 4
  // and a result of 3. The outputs are allocated only after the try block, so after an exception
  // from it they are still null.
  for (size_t i = 0; i < attrs.size(); ++i) (*attrsOut)[i] = attrs[i];
  for (size_t i = 0; i < columns.size(); ++i) (*columnsOut)[i] = columns[i];
  TRACE(TR_ACTIVEDIR, "%s: exiting successfully\n", kFn);
  return static_cast<uint32_t>(attrs.size());
}

// Takes an object out of its groups, empties its own membership and deletes its restorable
// attributes. Failures in reading the object are rethrown after cleanup.
void ADAdaptor::StripObject(const qsChar* dn) {
  static const char* kFn = "StripObject()";
  qsLinkedList* groups = qsListCreate(freeString, 0);
  if (groups == nullptr) throw static_cast<int>(RC_NO_MEMORY);
  TRACE(TR_ACTIVEDIR, "%s: Entered with dn='%s'\n", kFn, adUtf8(dn).c_str());
  ADSearch s{};
  AdsAttrInfo* attrs = nullptr;
  SearchColumn* cols = nullptr;
  uint32_t count = 0;
  try {
    count = AttrInfoList(dn, &attrs, &cols, nullptr, &s, groups);
    RestoreUserMembership(dn, nullptr, groups, true);
    RestoreGroupMembership(dn, nullptr, true);
    for (uint32_t i = 0; i < count; ++i) {
      // Works on a copy so that the control code changes without touching the array. The result of
      // the write is not evaluated, so one refused attribute does not keep the others from being
      // deleted.
      AdsAttrInfo one = attrs[i];
      one.controlCode = kAdsAttrDelete;
      ModifyObjectAttr(dn, &one, 1);
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    // A column count of 0 makes SearchClose delete the array without calling freeColumn for its
    // elements.
    SearchClose(&s, attrs, cols, 0);
    qsListDestroy(groups);
    throw;
  }
  SearchClose(&s, attrs, cols, 0);
  qsListDestroy(groups);
  TRACE(TR_ACTIVEDIR, "%s: exiting\n", kFn);
}

// Finds the tombstone by objectGUID, which survives deletion while the DN does not, and then hands
// its current DN to the overload that works over LDAP. The tombstone is revived only if the name
// worked out from its ancestors equals dn.
int ADAdaptor::ReanimateTombstone(const uint8_t* guid, const qsChar* dn) {
  static const char* kFn = "ReanimateTombstone()";
  if (dn == nullptr || *dn == 0 || guid == nullptr) return RC_INVALID_PARM;
  TRACE(TR_ACTIVEDIR, "%s: entering with newDN='%s'\n", kFn, adUtf8(dn).c_str());
  // 38 characters of GUID text with braces and hyphens, plus the terminator.
  qsChar text[39];
  GUIDToString(guid, text);
  int pool = mpCreate(1, __FILE__, __LINE__);
  if (pool <= 0) return RC_NO_MEMORY;
  int rc = 0;
  qsChar* tomb = nullptr;
  qsChar* newDN = nullptr;
  qsLinkedList* list = qsListCreate(nullptr, pool);
  if (list == nullptr) {
    rc = RC_NO_MEMORY;
  } else {
    rc = EnumerateDeletedObjects(text, false, list, nullptr);
  }
  if (rc == 0) {
    // Relies on a return code of 0 from EnumerateDeletedObjects meaning at least one entry. Only
    // the first is used, as a GUID names one object.
    auto* e = static_cast<ADObjectEntry*>(list->getNext(list, nullptr)->data);
    try {
      if (e->distinguishedName == nullptr) throw static_cast<int>(RC_INVALID_PARM);
      tomb = adDup(e->distinguishedName);
      // Called for newDN, the name the tombstone would get back; the ancestor list itself is not
      // needed and is destroyed at once.
      qsLinkedList* ancestors = GetAncestorList(tomb, &newDN, false, true);
      if (ancestors != nullptr) qsListDestroy(ancestors);
      if (StriCmp(newDN, dn) != 0) {
        TRACE(TR_ACTIVEDIR, "%s: tombstone's new DN is '%s'\n", kFn, adUtf8(newDN).c_str());
        TRACE(TR_ACTIVEDIR, "%s: no match found\n", kFn);
        // RestoreObject takes this code as "no tombstone" and goes on to create the object anew.
        rc = RC_AD_NO_SUCH_OBJECT;
      } else {
        rc = ReanimateTombstone(tomb, dn);
      }
    } catch (int code) {
      TRACE(TR_ACTIVEDIR, "%s: caught %d getting the ancestor list for '%s'\n", kFn, code, adUtf8(tomb).c_str());
      rc = code;
    }
  }
  // These two strings are on the heap and not in the pool, so mpDestroy would not free them.
  StrFree(tomb);
  StrFree(newDN);
  mpDestroy(pool, __FILE__, __LINE__);
  TRACE(TR_ACTIVEDIR, "%s: exiting with rc=%d\n", kFn, rc);
  return rc;
}

// Revives the entries of the ancestor list in list order, which lets a parent exist before its
// child is revived. An entry that exists already does not stop the loop, any other error does:
// results 0, exists, 0 run through, while an access error on the first leaves the rest deleted.
int ADAdaptor::MakeTombstonePath(const qsChar* dn, ADNotifyFn notify, RestStatusInfo* info, void* tasklet) {
  static const char* kFn = "MakeTombstonePath";
  if (dn == nullptr || *dn == 0) throw static_cast<int>(RC_INVALID_PARM);
  TRACE(TR_ACTIVEDIR, "%s: entering with dn='%s'\n", kFn, adUtf8(dn).c_str());
  int rc = 0;
  qsLinkedList* list = nullptr;
  try {
    qsChar* newDN = nullptr;
    list = GetAncestorList(dn, &newDN, true, true);
    StrFree(newDN);
    for (qsListNode* n = list != nullptr ? list->getNext(list, nullptr) : nullptr;
         n != nullptr && (rc == 0 || rc == RC_AD_OBJECT_EXISTS); n = list->getNext(list, n)) {
      auto* rec = static_cast<adNames*>(n->data);
      rc = ReanimateTombstone(rec->dn, rec->newDN);
      if (rc == 0 && notify != nullptr && info != nullptr) {
        info->objectText = rec->newDN;
        info->llName = rec->newDN;
        notify(RS_MSG_AD_RESTORED, info, tasklet, 0, 0, 0, 0, 0);
      }
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    rc = code;
  }
  if (list != nullptr) qsListDestroy(list);
  // If the last entry handled was already there, the path is complete, which counts as success.
  if (rc == RC_AD_OBJECT_EXISTS) rc = 0;
  TRACE(TR_ACTIVEDIR, "%s(): exiting with rc=%d\n", kFn, rc);
  return rc;
}

// Writes one attribute and logs each failure by name, but sends the general warning to the
// caller's notify function just once per object; *warned carries that state between calls. Any
// failure comes back as RC_AD_ATTRS_FAILED, so callers can go on with the next attribute and
// report a partial restore at the end.
int ADAdaptor::writeChecked(const qsChar* dn, AdsAttrInfo* attr, bool* warned, ADNotifyFn notify,
                            RestStatusInfo* info, void* tasklet) {
  int rc = ModifyObjectAttr(dn, attr, 1);
  if (rc == 0) return 0;
  qsChar* text = nullptr;
  if (nlMessageW(&text, MSG_AD_ATTR_NOT_RESTORED, dn, attr->name.c_str()) != nullptr) {
    nlErrorLogWriteW(text);
    nlFreeW(text);
    text = nullptr;
  }
  if (!*warned) {
    *warned = true;
    if (nlMessageW(&text, MSG_AD_ATTRS_FAILED) != nullptr) {
      if (notify != nullptr && info != nullptr) {
        info->reqMsgText = text;
        notify(RS_MSG_TEXT, info, tasklet, RC_AD_ATTRS_FAILED, 0, 0, 0, 0);
        // info outlives the message text, so the pointer is taken back before the text is freed.
        info->reqMsgText = nullptr;
      }
      nlFreeW(text);
    }
  }
  return RC_AD_ATTRS_FAILED;
}

// Brings an existing object to the state of the snapshot: write its attributes, clear those it
// lacks, then adjust both directions of membership. attrs and sourceGroups belong to the caller,
// and sourceGroups must not be null. Failed attributes lead to RC_AD_ATTRS_FAILED without stopping
// the work, while failing to read the live object throws.
int ADAdaptor::updateInPlace(const qsChar* dn, ADAdaptor* source, AdsAttrInfo* attrs, uint32_t count,
                             qsLinkedList* sourceGroups, ADNotifyFn notify, RestStatusInfo* info, void* tasklet) {
  static const char* kFn = "updateInPlace()";
  int rc = 0;
  bool warned = false;
  ADSearch live{};
  AdsAttrInfo* liveAttrs = nullptr;
  SearchColumn* liveCols = nullptr;
  qsLinkedList* liveGroups = qsListCreate(freeString, 0);
  if (liveGroups == nullptr) throw static_cast<int>(RC_NO_MEMORY);
  uint32_t liveCount = 0;
  try {
    // The live state is read before the first write, so the differences below are taken against
    // the object as it was found.
    liveCount = AttrInfoList(dn, &liveAttrs, &liveCols, nullptr, &live, liveGroups);
  } catch (int) {
    SearchClose(&live, liveAttrs, liveCols, 0);
    qsListDestroy(liveGroups);
    throw;
  }
  // The snapshot's values replace the object's own, one attribute at a time.
  for (uint32_t i = 0; i < count; ++i) {
    AdsAttrInfo one = attrs[i];
    one.controlCode = kAdsAttrUpdate;
    if (writeChecked(dn, &one, &warned, notify, info, tasklet) != 0) rc = RC_AD_ATTRS_FAILED;
  }
  // What the snapshot lacks goes.
  for (uint32_t i = 0; i < liveCount; ++i) {
    bool inSnapshot = false;
    for (uint32_t k = 0; k < count && !inSnapshot; ++k) inSnapshot = StriCmp(attrs[k].name.c_str(), liveAttrs[i].name.c_str()) == 0;
    // objectClass is kept even if the snapshot has no such attribute, since an object cannot exist
    // without its class.
    if (inSnapshot || StriCmp(liveAttrs[i].name.c_str(), u"objectClass") == 0) continue;
    // Clearing removes the whole attribute, so the entry carries no values.
    AdsAttrInfo clear{liveAttrs[i].name, kAdsAttrClear, liveAttrs[i].type, {}};
    TRACE(TR_ACTIVEDIR, "%s: removing '%s'\n", kFn, host::toUtf8(clear.name).c_str());
    if (writeChecked(dn, &clear, &warned, notify, info, tasklet) != 0) rc = RC_AD_ATTRS_FAILED;
  }
  // Memberships by difference.
  qsLinkedList* leave = qsListCreate(nullptr, 0);
  // Both lists borrow the strings of liveGroups and sourceGroups and therefore have no free
  // callback. Live groups A and B against snapshot groups B and C give leave = A and join = C; B
  // is not touched.
  qsLinkedList* join = qsListCreate(nullptr, 0);
  if (leave != nullptr && join != nullptr) {
    for (qsListNode* n = liveGroups->getNext(liveGroups, nullptr); n != nullptr; n = liveGroups->getNext(liveGroups, n)) {
      if (!inList(sourceGroups, static_cast<qsChar*>(n->data))) leave->addLast(leave, n->data);
    }
    for (qsListNode* n = sourceGroups->getNext(sourceGroups, nullptr); n != nullptr;
         n = sourceGroups->getNext(sourceGroups, n)) {
      if (!inList(liveGroups, static_cast<qsChar*>(n->data))) join->addLast(join, n->data);
    }
    RestoreUserMembershipUsingList(dn, leave, true);
    RestoreUserMembershipUsingList(dn, join, false);
  }
  if (leave != nullptr) qsListDestroy(leave);
  if (join != nullptr) qsListDestroy(join);
  const auto liveMembers = membersOf(this, dn);
  const auto sourceMembers = membersOf(source, dn);
  DirObject* group = nullptr;
  // An object with no members on either side, which includes everything that is not a group, is
  // not opened as a group.
  if (!liveMembers.empty() || !sourceMembers.empty()) {
    try {
      group = static_cast<DirObject*>(OpenObject(dn, kIID_IADsGroup));
    } catch (int code) {
      TRACE(TR_ACTIVEDIR, "%s: Caught exception %d. Ignore it.\n", kFn, code);
    }
  }
  if (group != nullptr) {
    auto has = [](const std::vector<std::u16string>& v, const std::u16string& x) {
      for (const auto& y : v) {
        if (sameDn(x, y)) return true;
      }
      return false;
    };
    for (const auto& m : liveMembers) {
      if (has(sourceMembers, m)) continue;
      // The path is built by this adaptor, so it points into the live directory even for names
      // read from the snapshot.
      qsChar* path = MakeADsPath(m.c_str());
      group->remove(path);
      StrFree(path);
    }
    for (const auto& m : sourceMembers) {
      if (has(liveMembers, m)) continue;
      qsChar* path = MakeADsPath(m.c_str());
      HRESULT hr = group->add(path);
      if (hrFailed(hr)) {
        // A member that cannot be added, for example because it no longer exists, is traced only
        // and does not change rc.
        TRACE(TR_ACTIVEDIR, "%s: member '%s' not added, hr %x. Perhaps the user doesn't exist\n", kFn,
              host::toUtf8(m).c_str(), static_cast<unsigned>(hr));
      }
      StrFree(path);
    }
    group->release();
  }
  SearchClose(&live, liveAttrs, liveCols, 0);
  qsListDestroy(liveGroups);
  return rc;
}

// Restores dn from the source adaptor, parents first. An existing object is updated in place; a
// missing one is revived from its tombstone, or else created with all attributes, or else created
// with objectClass alone and filled afterwards. The last way exists because one refused attribute
// makes the whole creation fail.
int ADAdaptor::RestoreObject(const qsChar* dn, ADAdaptor* source, ADNotifyFn notify, RestStatusInfo* info,
                             void* tasklet) {
  static const char* kFn = "RestoreObject()";
  if (dn == nullptr || *dn == 0 || source == nullptr) return RC_INVALID_PARM;
  qsLinkedList* groups = qsListCreate(freeString, 0);
  if (groups == nullptr) return RC_NO_MEMORY;
  TRACE(TR_ACTIVEDIR, "%s: entering with dn='%s'\n", kFn, adUtf8(dn).c_str());
  int rc = 0;
  qsChar* rdn = nullptr;
  qsChar* parent = nullptr;
  // Starts out empty so that SearchClose at the end also works when an exception comes before the
  // search is opened.
  ADSearch srcSearch{};
  AdsAttrInfo* attrs = nullptr;
  SearchColumn* cols = nullptr;
  try {
    if (SplitDN(dn, &rdn, &parent) == nullptr) throw static_cast<int>(RC_INVALID_PARM);
    // Recurses upward until a parent exists. An empty parent ends the recursion, as the call
    // returns RC_INVALID_PARM at once. The result is not checked: if the parent is still missing,
    // creating the child fails and reports it.
    if (!ObjectExists(parent)) RestoreObject(parent, source, notify, info, tasklet);
    uint8_t guid[16] = {};
    uint32_t count = source->AttrInfoList(dn, &attrs, &cols, guid, &srcSearch, groups);
    bool write = false;
    if (ObjectExists(dn)) {
      // Memberships are handled inside this call, which is why the two membership calls below
      // belong to the other branch alone.
      rc = updateInPlace(dn, source, attrs, count, groups, notify, info, tasklet);
    } else {
      int re = ReanimateTombstone(guid, dn);
      if (re == 0) {
        // A revived object comes back with only the attributes its tombstone kept, so all of the
        // snapshot's are written. After a creation with all attributes write stays false.
        write = true;
      } else {
        if (re == RC_AD_NO_SUCH_OBJECT) {
          TRACE(TR_ACTIVEDIR, "%s: tombstone wasn't found\n", kFn);
        } else {
          TRACE(TR_ACTIVEDIR, "%s: reanimation failed with %d\n", kFn, re);
        }
        int made = CreateObject(parent, rdn, attrs, count);
        if (made != 0) {
          TRACE(TR_ACTIVEDIR, "%s: CreateObject() with all attrs failed, rc = %d\n", kFn, made);
          AdsAttrInfo* cls = nullptr;
          for (uint32_t i = 0; i < count && cls == nullptr; ++i) {
            if (StriCmp(attrs[i].name.c_str(), u"objectClass") == 0) cls = &attrs[i];
          }
          // The snapshot must supply objectClass; without it there is nothing to create the object
          // from.
          made = cls != nullptr ? CreateObject(parent, rdn, cls, 1) : static_cast<int>(RC_INVALID_PARM);
          if (made != 0) {
            TRACE(TR_ACTIVEDIR, "%s: CreateObject() with objectClass failed, rc = %d\n", kFn, made);
            throw made;
          }
          write = true;
        }
      }
      if (write) {
        bool warned = false;
        for (uint32_t i = 0; i < count; ++i) {
          AdsAttrInfo one = attrs[i];
          one.controlCode = kAdsAttrUpdate;
          if (writeChecked(dn, &one, &warned, notify, info, tasklet) != 0) rc = RC_AD_ATTRS_FAILED;
        }
      }
      // Memberships come last because the object has to exist before groups can refer to it.
      RestoreUserMembership(dn, source, groups, false);
      RestoreGroupMembership(dn, source, false);
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    rc = code;
  }
  StrFree(rdn);
  StrFree(parent);
  // The arrays came from the source adaptor's search, so they are released together with it, after
  // the last use of attrs.
  source->SearchClose(&srcSearch, attrs, cols, 0);
  qsListDestroy(groups);
  TRACE(TR_ACTIVEDIR, "%s: exiting with rc=%d\n", kFn, rc);
  return rc;
}
