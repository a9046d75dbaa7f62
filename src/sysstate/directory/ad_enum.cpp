// Directory enumeration and tombstones of ADAdaptor.
#include <cstring>
#include <string>

#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "sysstate/directory/ad_adaptor.h"
#include "sysstate/directory/ad_text.h"
#include "sysstate/directory/ad_tree.h"

using namespace host;
using namespace host::ads;

namespace {

// An entry for a row whose attribute values have the "Object Name" at
// their head; in the output list's pool.
ADObjectEntry* makeEntry(qsLinkedList* out, qsLinkedList* values) {
  // The entry shares the output list's pool and is never freed singly. A list without a pool is
  // treated like a failed allocation.
  int pool = out->getPool(out);
  auto* e = static_cast<ADObjectEntry*>(pool != 0 ? mpAlloc(pool, sizeof(ADObjectEntry)) : nullptr);
  if (e == nullptr) throw static_cast<int>(RC_NO_MEMORY);
  std::memset(e, 0, sizeof *e);
  // The entry keeps the list itself, and the pointers set below lead into its values rather than
  // to copies. An entry is therefore usable only as long as the values are.
  e->attrValues = values;
  for (qsListNode* n = values->getNext(values, nullptr); n != nullptr; n = values->getNext(values, n)) {
    auto* v = static_cast<ADAttrValue*>(n->data);
    // The kind is checked together with the name because it decides what v->data points to. A
    // value of another kind leaves the field null, and if a name occurs twice the later value
    // wins.
    if (StrCmp(v->name, u"distinguishedName") == 0 && v->kind == AD_ATTR_TEXT) {
      e->distinguishedName = static_cast<qsChar*>(v->data);
    } else if (StrCmp(v->name, u"Object Name") == 0 && v->kind == AD_ATTR_TEXT) {
      e->objectName = static_cast<qsChar*>(v->data);
    } else if (StrCmp(v->name, u"whenChanged") == 0 && v->kind == AD_ATTR_DATES) {
      e->whenChanged = static_cast<qsDate*>(v->data);
    }
  }
  return e;
}

bool isEmptyText(const qsChar* s) { return s == nullptr || *s == 0; }

// Deleted ancestors followed through lastKnownParent at most.
constexpr int kMaxAncestorDepth = 64;

}  // namespace

// Runs one live search and appends an entry for each row that is not excluded. Thrown codes are
// turned into return codes here. Entries appended before a failure stay in the list, so a caller
// can find objects in it despite a nonzero result.
int ADAdaptor::SearchAD(const qsChar* filter, bool allAttrs, qsLinkedList* out) {
  static const char* kFn = "SearchAD()";
  if (out == nullptr) {
    TRACE(TR_ACTIVEDIR, "%s: Missing parameter for ADS Object attr list.\n", kFn);
    return RC_INVALID_PARM;
  }
  if (isEmptyText(filter)) {
    TRACE(TR_ACTIVEDIR, "%s: Empty search argument is not supported.\n", kFn);
    return RC_AD_BAD_SYNTAX;
  }
  ADSearch s{};
  try {
    SearchInitLive(&s, filter, allAttrs);
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: SearchInitLive() threw %d\n", kFn, code);
    return code;
  }
  const int pool = out->getPool(out);
  int rc = 0;
  // Declared outside the try block so that the DN of the row in progress can be freed after an
  // exception.
  qsChar* dn = nullptr;
  try {
    for (;;) {
      qsLinkedList* values = nullptr;
      // A null DN marks the end of the rows. The attribute values go into the output pool, while
      // the DN is a separate string that must be released with StrFree.
      dn = SearchNext(s.search, s.handle, pool, &values);
      if (dn == nullptr) break;
      TRACE(TR_ACTIVEDIR, "%s: processing '%s'...\n", kFn, adUtf8(dn).c_str());
      if (!isExcluded(dn)) {
        // Must come before makeEntry, which takes objectName from this value.
        AddAttrValue(values, u"Object Name", dn, 0, kAdsCaseIgnoreString, 1, pool, true);
        ADObjectEntry* e = makeEntry(out, values);
        qsChar* display = GetDisplayName(dn);
        // The display name is copied into the pool to live as long as the entry, and the original
        // is freed before the check so that a failed copy does not leak it.
        e->displayName = mpStrDup(pool, display);
        StrFree(display);
        if (e->displayName == nullptr) throw static_cast<int>(RC_NO_MEMORY);
        if (out->addLast(out, e) == nullptr) throw static_cast<int>(RC_NO_MEMORY);
      }
      StrFree(dn);
      // Cleared so that the StrFree after the loop does not free the same string again.
      dn = nullptr;
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    rc = code;
  }
  // Reached after success and after a caught code alike, so the search is closed on both paths.
  StrFree(dn);
  SearchClose(&s, nullptr, nullptr, 0);
  TRACE(TR_ACTIVEDIR, "%s: exiting with rc=%d\n", kFn, rc);
  return rc;
}

// Chooses the search by the form of searchArg: empty gives the domain itself, a leading brace a
// GUID, an unescaped asterisk or the lack of an unescaped comma a name search, and the rest is a
// DN. Only a DN uses depth: 0 lists the object, 1 its direct children without it, 2 the object and
// its whole subtree.
int ADAdaptor::EnumerateAD(const qsChar* searchArg, bool allAttrs, qsLinkedList* out, int depth) {
  static const char* kFn = "EnumerateAD()";
  TRACE(TR_ACTIVEDIR, "%s: entering with searchArg='%s'.\n", kFn, adUtf8(searchArg).c_str());
  if (out == nullptr) {
    TRACE(TR_ACTIVEDIR, "%s(): missing parameter for ADS Object attr list.\n", kFn);
    return RC_INVALID_PARM;
  }
  int rc = 0;
  if (isEmptyText(searchArg)) {
    const int pool = out->getPool(out);
    // Its values live in the output list's pool like every entry's, so that
    // they go with it.
    qsLinkedList* values = qsListCreate(nullptr, pool);
    try {
      if (values == nullptr) throw static_cast<int>(RC_NO_MEMORY);
      AddAttrValue(values, u"Object Name", domainDN, 0, kAdsCaseIgnoreString, 1, pool, false);
      ADObjectEntry* e = makeEntry(out, values);
      // This entry has no distinguishedName value, so both fields share the one string, the
      // domain's DN.
      e->distinguishedName = e->objectName;
      if (out->addLast(out, e) == nullptr) throw static_cast<int>(RC_NO_MEMORY);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  if (searchArg[0] == u'{') {
    try {
      uint8_t guid[16];
      // The text form is turned into 16 bytes and then encoded for the filter, because objectGUID
      // is matched as binary data and not as the text in braces.
      StringToGUID(guid, searchArg);
      std::u16string filter = u"(objectGUID=" + adsEncodeBinaryData(guid, sizeof guid) + u")";
      rc = SearchAD(filter.c_str(), allAttrs, out);
    } catch (int code) {
      rc = code;
    }
  } else if (findUnescaped(searchArg, u'*') != nullptr || findUnescaped(searchArg, u',') == nullptr) {
    rc = SearchAD(searchArg, allAttrs, out);
    // Sorts the whole output list, including entries that a caller had put there before.
    out->sort(out, tombstoneSortCompare, nullptr);
  } else {
    // The object itself comes first, ahead of its children, so a reader of the list meets a
    // container before its contents.
    if (depth != 1) {
      qsChar* filter = nullptr;
      try {
        filter = DNSearchArg(searchArg);
      } catch (int code) {
        TRACE(TR_ACTIVEDIR, "%s: DNSearchArg threw %d\n", kFn, code);
        return code;
      }
      rc = SearchAD(filter, allAttrs, out);
      StrFree(filter);
    }
    if (depth == 1 || depth == 2) {
      DirObject* container = nullptr;
      Enumerator* en = nullptr;
      try {
        try {
          container = static_cast<DirObject*>(OpenObject(searchArg, kIID_IADsContainer));
        } catch (int code) {
          // A general system error while opening the container is reported as a directory that
          // cannot be reached; other codes pass unchanged.
          throw code == RC_SYSTEM_ERROR ? static_cast<int>(RC_AD_NOT_REACHED) : code;
        }
        ComObject* unk = nullptr;
        HRESULT hr = container->newEnum(&unk);
        if (hrFailed(hr)) {
          TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "get__NewEnum", static_cast<unsigned>(hr));
          // hrMapRC is relied on to throw for a failed result, as the lines after it use unk
          // without a further test. The same holds for the other calls of it in these methods.
          hrMapRC(hr, kFn, "get__NewEnum");
        }
        void* ev = nullptr;
        hr = unk->queryInterface(kIID_IEnumVARIANT, &ev);
        // The enumerator interface obtained above holds its own reference, so this one is dropped
        // at once, before the result is examined.
        unk->release();
        if (hrFailed(hr)) {
          TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "QueryInterface", static_cast<unsigned>(hr));
          hrMapRC(hr, kFn, "QueryInterface");
        }
        en = static_cast<Enumerator*>(ev);
        Variant v;
        uint32_t fetched = 0;
        // Fetches one child at a time; the loop ends as soon as a call does not deliver exactly
        // one.
        while (en->next(1, &v, &fetched) == kS_OK && fetched == 1) {
          std::u16string name;
          void* ads = nullptr;
          hr = v.punkVal->queryInterface(kIID_IADs, &ads);
          if (hrSucceeded(hr)) {
            hr = static_cast<DirObject*>(ads)->getName(&name);
            static_cast<DirObject*>(ads)->release();
          }
          // Cleared before the check below, because that check can throw and the variant holds a
          // reference to the child.
          variantClear(&v);
          if (hrFailed(hr)) {
            TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "get_Name", static_cast<unsigned>(hr));
            hrMapRC(hr, kFn, "get_Name");
          }
          // getName gives only the relative name, so the child's DN is built from it. With CN=PC1
          // below OU=Labs,DC=x this yields CN=PC1,OU=Labs,DC=x.
          std::u16string child = name + u"," + searchArg;
          TRACE(TR_ACTIVEDIR, "%s: got child '%s'\n", kFn, host::toUtf8(child).c_str());
          // The recursion appends to the same list. At depth 2 children are again called with 2
          // and so descend to the leaves; at depth 1 they get 0, which lists each child and stops
          // there.
          int childRc = EnumerateAD(child.c_str(), allAttrs, out, depth == 2 ? 2 : 0);
          // A child that cannot be listed is not lost silently: the first such
          // failure is the result (one without objects, 5822, is none).
          if (childRc != 0 && childRc != RC_AD_NO_SUCH_OBJECT && rc == 0) rc = childRc;
        }
      } catch (int code) {
        TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
        rc = code;
      }
      // Releases what was obtained, whether the block ended normally or by an exception, since
      // both pointers start as null.
      if (en != nullptr) en->release();
      if (container != nullptr) container->release();
    }
  }
  // Looks at the whole output list, so in a recursive call entries found earlier also count as
  // found.
  if (rc == 0 && out->count(out) == 0) rc = RC_AD_NO_SUCH_OBJECT;
  TRACE(TR_ACTIVEDIR, "%s: exiting with rc=%d\n", kFn, rc);
  return rc;
}

// Follows a DN up to the domain and returns its chain with the topmost ancestor first, or null
// when there is nothing to list. newDN receives the DN the object would have once its deleted
// ancestors are back. With deletedOnly, live objects are left out; excludeSelf matters only for a
// tombstone. The caller owns the list and newDN; on a thrown code both are already released and
// newDN is null.
qsLinkedList* ADAdaptor::GetAncestorList(const qsChar* dn, qsChar** newDN, bool deletedOnly, bool excludeSelf) {
  static const char* kFn = "GetAncestorList()";
  if (isEmptyText(dn) || newDN == nullptr) throw static_cast<int>(RC_INVALID_PARM);
  TRACE(TR_ACTIVEDIR, "%s: entering with dn='%s'\n", kFn, adUtf8(dn).c_str());
  *newDN = nullptr;
  qsLinkedList* list = nullptr;
  qsChar* parent = nullptr;
  qsChar* parentNew = nullptr;
  qsChar* display = nullptr;
  DirObject* search = nullptr;
  SearchHandle handle = nullptr;
  try {
    if (!isTombstoneDN(dn)) {
      TRACE(TR_ACTIVEDIR, "%s: the object '%s' is alive; return it!\n", kFn, adUtf8(dn).c_str());
      *newDN = adDup(dn);
      if (!deletedOnly) {
        list = qsListCreate(freeAdNamesCallback, 0);
        if (list == nullptr) throw static_cast<int>(RC_NO_MEMORY);
        // Walks upward by cutting at each unescaped comma and inserts at the front. For
        // OU=B,OU=A,DC=x in the domain DC=x the list ends as DC=x, then OU=A,DC=x, then
        // OU=B,OU=A,DC=x.
        for (const qsChar* at = dn; at != nullptr && *at != 0;) {
          display = GetDisplayName(at);
          adNames* rec = newAdNames(at, nullptr, display);
          StrFree(display);
          // Reset after each free, since the handler at the end frees display too.
          display = nullptr;
          if (list->addFirst(list, rec) == nullptr) {
            freeAdNames(rec);
            throw static_cast<int>(RC_NO_MEMORY);
          }
          // The domain is the last record taken; without this stop its own DN would be split
          // further at its commas.
          if (domainDN != nullptr && StriCmp(at, domainDN) == 0) break;
          const qsChar* comma = findUnescaped(at, u',');
          at = comma != nullptr ? comma + 1 : nullptr;
        }
      }
    } else {
      GetDeletedObjectsContainer();
      void* out = nullptr;
      HRESULT hr = deletedObjectsContainer->queryInterface(kIID_IDirectorySearch, &out);
      if (hrFailed(hr)) {
        TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "QueryInterface", static_cast<unsigned>(hr));
        hrMapRC(hr, kFn, "QueryInterface");
      }
      search = static_cast<DirObject*>(out);
      // Tombstones are kept directly under the deleted objects container, so one level is enough,
      // and they are returned only when the tombstone preference is set.
      SearchPref prefs[] = {{kPrefSearchScope, kAdsInteger, kScopeOneLevel, false},
                            {kPrefTombstone, kAdsBoolean, 0, true}};
      hr = search->setSearchPreference(prefs, 2);
      if (hrFailed(hr)) {
        TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "SetSearchPreference", static_cast<unsigned>(hr));
        hrMapRC(hr, kFn, "SetSearchPreference");
      }
      qsChar* filter = DNSearchArg(dn);
      const char16_t* attrs[] = {u"lastKnownParent"};
      hr = search->executeSearch(filter, attrs, 1, &handle);
      StrFree(filter);
      if (hrFailed(hr)) {
        TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "ExecuteSearch", static_cast<unsigned>(hr));
        hrMapRC(hr, kFn, "ExecuteSearch");
      }
      hr = search->getNextRow(handle);
      // No row means that the tombstone is gone, which callers can tell from a real failure by
      // this code.
      if (hr == kS_ADS_NOMORE_ROWS) throw static_cast<int>(RC_AD_NO_SUCH_OBJECT);
      if (hrFailed(hr)) {
        TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "GetNextRow", static_cast<unsigned>(hr));
        hrMapRC(hr, kFn, "GetNextRow");
      }
      SearchColumn col;
      hr = search->getColumn(handle, u"lastKnownParent", &col);
      if (hrFailed(hr)) {
        TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "GetColumn", static_cast<unsigned>(hr));
        hrMapRC(hr, kFn, "GetColumn");
      }
      if (col.values.empty() || col.values[0].text.empty()) throw static_cast<int>(RC_AD_NO_SUCH_OBJECT);
      parent = adDup(col.values[0].text);
      search->freeColumn(&col);
      // The search is closed before the recursion, so a long chain does not hold one open search
      // per level. The pointers are cleared so that the handler does not close them a second time.
      search->closeSearchHandle(handle);
      handle = nullptr;
      search->release();
      search = nullptr;
      // A parent that is the object itself or lies below it is no ancestor.
      if (StriCmp(parent, dn) == 0 || isDescendantDN(parent, dn)) throw static_cast<int>(RC_AD_NO_SUCH_OBJECT);
      // lastKnownParent values come from the directory: a chain that loops
      // or runs deeper than any real tree ends as a parent not found.
      static thread_local int depth = 0;
      if (depth >= kMaxAncestorDepth) throw static_cast<int>(RC_AD_NO_SUCH_OBJECT);
      // Counts the nested calls on this thread. It is lowered again after a return and after a
      // thrown code, so that the next chain starts from the same value.
      ++depth;
      try {
        // The parent may be live or itself deleted; in both cases parentNew is the DN it will
        // have. excludeSelf is false here, because the parent is an ancestor of the object asked
        // for.
        list = GetAncestorList(parent, &parentNew, deletedOnly, false);
      } catch (int) {
        --depth;
        throw;
      }
      --depth;
      // The part before the delete tag is the old relative name, and the parent's new DN is joined
      // to it. CN=PC1 followed by the tag, with a parent of OU=Labs,DC=x, becomes
      // CN=PC1,OU=Labs,DC=x.
      std::u16string whole(dn);
      size_t tag = whole.find(kAdDeleteTag);
      if (tag == std::u16string::npos) {
        TRACE(TR_ACTIVEDIR, "%s: error: couldn't find DELETE_TAG in dn\n", kFn);
        throw static_cast<int>(RC_INVALID_PARM);
      }
      *newDN = adDup(whole.substr(0, tag) + u"," + parentNew);
      if (!excludeSelf) {
        // The recursion returns no list when only deleted objects are wanted and the parent is
        // alive; this object then starts the list.
        if (list == nullptr) {
          list = qsListCreate(freeAdNamesCallback, 0);
          if (list == nullptr) throw static_cast<int>(RC_NO_MEMORY);
        }
        display = GetDisplayName(dn);
        adNames* rec = newAdNames(dn, *newDN, display);
        StrFree(display);
        display = nullptr;
        // Added at the end, after its ancestors, which keeps the order from the top down.
        if (list->addLast(list, rec) == nullptr) {
          freeAdNames(rec);
          throw static_cast<int>(RC_NO_MEMORY);
        }
        TRACE(TR_ACTIVEDIR, "%s: inserted '%s' at the bottom of the list\n", kFn, adUtf8(dn).c_str());
      }
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    if (search != nullptr) {
      if (handle != nullptr) search->closeSearchHandle(handle);
      search->release();
    }
    if (list != nullptr) qsListDestroy(list);
    StrFree(*newDN);
    *newDN = nullptr;
    StrFree(parent);
    StrFree(parentNew);
    StrFree(display);
    TRACE(TR_ACTIVEDIR, "%s: throwing exception %d\n", kFn, code);
    throw;
  }
  StrFree(parent);
  StrFree(parentNew);
  TRACE(TR_ACTIVEDIR, "%s: exiting successfully\n", kFn);
  return list;
}

// Collects tombstones into a flat list, a tree or both; at least one must be given. The rows are
// read completely first, then each is traced to its former place and filtered by the DN it had
// there.
int ADAdaptor::EnumerateDeletedObjects(const qsChar* searchArg, bool allAttrs, qsLinkedList* out, ADTreeNode* tree) {
  static const char* kFn = "EnumerateDeletedObjects()";
  TRACE(TR_ACTIVEDIR, "%s: entering with searchArg='%s'.\n", kFn, adUtf8(searchArg).c_str());
  if (out == nullptr && tree == nullptr) {
    TRACE(TR_ACTIVEDIR, "%s: missing parameter for ADS Object attr list.\n", kFn);
    return RC_INVALID_PARM;
  }
  std::u16string newArg;
  bool haveArg = false;
  const qsChar* dnFilter = nullptr;
  if (!isEmptyText(searchArg)) {
    if (findUnescaped(searchArg, u',') != nullptr) {
      // A DN cannot be given to the search, because tombstones no longer lie under their old
      // parent. It is compared later with the rebuilt DN.
      dnFilter = searchArg;
    } else if (searchArg[0] == u'{') {
      newArg = searchArg;
      haveArg = true;
    } else {
      // A deleted object's name continues with the delete tag and more text, so PC1 is searched as
      // PC1, the tag and an asterisk. Because the tag follows directly, PC10 does not match.
      newArg = std::u16string(searchArg) + kAdDeleteTag + u"*";
      haveArg = true;
      TRACE(TR_ACTIVEDIR, "%s: newSearchArg='%s'\n", kFn, host::toUtf8(newArg).c_str());
    }
  }
  ADSearch s{};
  try {
    SearchInitTombstone(&s, haveArg ? newArg.c_str() : nullptr, allAttrs);
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: could not initialize search. Caught exception %d\n", kFn, code);
    return code;
  }
  int rc = 0;
  int passed = 0, found = 0;
  // Without an output list there is no pool, and no attribute values are requested from the
  // search.
  const int outPool = out != nullptr ? out->getPool(out) : 0;
  struct Tomb {
    qsChar* dn;
    qsLinkedList* values;
  };
  std::vector<Tomb> tombs;
  try {
    if (tree != nullptr) tree->InitTreeRoot(domainDN);
    for (;;) {
      qsLinkedList* values = nullptr;
      qsChar* dn = SearchNext(s.search, s.handle, outPool, out != nullptr ? &values : nullptr);
      if (dn == nullptr && values == nullptr) break;
      // A row with values but no DN is passed over without ending the search.
      if (dn == nullptr) continue;
      TRACE(TR_ACTIVEDIR, "%s: processing '%s'...\n", kFn, adUtf8(dn).c_str());
      tombs.push_back({dn, values});
      ++found;
      // The limit counts rows read, before exclusions and the DN filter. With a limit of 5 the
      // reading stops after the fifth row, even if fewer of them are kept.
      if (TF_ADTOMBSTONELIMIT.set && found == TF_ADTOMBSTONELIMIT.value) {
        TRACE(TR_ACTIVEDIR, "%s: tombstone limit of %d is reached\n", kFn, TF_ADTOMBSTONELIMIT.value);
        break;
      }
    }
    // The search ends before the ancestors are looked up, as that step runs searches of its own.
    SearchClose(&s, nullptr, nullptr, 0);
    for (Tomb& t : tombs) {
      qsChar* newDN = nullptr;
      qsLinkedList* ancestors = nullptr;
      try {
        // Asks for live and deleted ancestors without the object itself, which is the chain that
        // InsertTreeNode receives.
        ancestors = GetAncestorList(t.dn, &newDN, false, true);
      } catch (int code) {
        // A tombstone whose parent chain cannot be followed is left out and the rest goes on;
        // another code ends the enumeration.
        if (code != RC_AD_NO_SUCH_OBJECT) throw;
        TRACE(TR_ACTIVEDIR, "%s: GetAncestorList() threw %d\n", kFn, code);
        continue;
      }
      qsChar* display = nullptr;
      try {
        TRACE(TR_ACTIVEDIR, "%s: newDN='%s'\n", kFn, adUtf8(newDN).c_str());
        // Exclusion is judged by the DN the object would return to, not by its present one in the
        // deleted objects container.
        bool keep = !isExcluded(newDN);
        // Keeps the named object and what lies below it. For OU=Labs,DC=x both that DN and
        // CN=PC1,OU=Labs,DC=x pass.
        if (keep && dnFilter != nullptr && StriCmp(newDN, dnFilter) != 0 && !isDescendantDN(newDN, dnFilter)) {
          TRACE(TR_ACTIVEDIR, "%s: '%s' doesn't match search spec. Continue...\n", kFn, adUtf8(newDN).c_str());
          keep = false;
        }
        if (keep) {
          ++passed;
          if (out != nullptr) {
            // Object Name holds the DN to restore to, while distinguishedName is what the search
            // returned for the tombstone. psTombstoneRestore uses the two as target and source.
            AddAttrValue(t.values, u"Object Name", newDN, 0, kAdsCaseIgnoreString, 1, outPool, true);
            ADObjectEntry* e = makeEntry(out, t.values);
            if (out->addLast(out, e) == nullptr) throw static_cast<int>(RC_NO_MEMORY);
          }
          if (tree != nullptr) {
            display = GetDisplayName(t.dn);
            tree->InsertTreeNode(ancestors, t.dn, display, newDN);
          }
        }
      } catch (int) {
        if (ancestors != nullptr) qsListDestroy(ancestors);
        StrFree(newDN);
        StrFree(display);
        throw;
      }
      if (ancestors != nullptr) qsListDestroy(ancestors);
      StrFree(newDN);
      StrFree(display);
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    rc = code;
  }
  // The DN strings stay with the vector until here, so they are released for skipped tombstones
  // and after an exception as well.
  for (Tomb& t : tombs) StrFree(t.dn);
  SearchClose(&s, nullptr, nullptr, 0);
  if (out != nullptr) out->sort(out, tombstoneSortCompare, nullptr);
  // Rows that were read but all left out count as nothing found.
  if (rc == 0 && passed == 0) rc = RC_AD_NO_SUCH_OBJECT;
  TRACE(TR_ACTIVEDIR, "%s: %d tombstones found. exiting with rc=%d\n", kFn, found, rc);
  return rc;
}

int ADAdaptor::EnumerateTombstoneSubtree(const qsChar* dn, qsLinkedList* out) {
  static const char* kFn = "EnumerateTombstoneSubtree()";
  TRACE(TR_ACTIVEDIR, "%s: entering\n", kFn);
  int rc = 0;
  try {
    ADTreeNode tree;
    // Reads the tombstones without a filter, because the subtree can only be recognised once each
    // one is linked to its former ancestors. No output list is passed; out is filled from the
    // finished tree, and only if this step succeeded.
    rc = EnumerateDeletedObjects(nullptr, false, nullptr, &tree);
    if (rc != 0) {
      TRACE(TR_ACTIVEDIR, "%s: EnumerateDeletedObjects() returned %d\n", kFn, rc);
    } else {
      rc = tree.ListTombstoneSubtree(dn, out);
    }
  } catch (int code) {
    rc = code;
  }
  TRACE(TR_ACTIVEDIR, "%s: exiting with rc=%d\n", kFn, rc);
  return rc;
}
