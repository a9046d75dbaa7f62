// Directory searches of ADAdaptor: the tombstone and live searches, the
// rendering of a result row into its DN and a sorted list of attributes.
#include <cstring>
#include <string>

#include "common/nls/dates.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "common/util/u64.h"
#include "host/utf.h"
#include "sysstate/directory/ad_adaptor.h"
#include "sysstate/directory/ad_text.h"

using namespace host;
using namespace host::ads;

namespace {


// Columns asked for when a tombstone search does not want all attributes. executeSearch gets the
// count as a literal 6, which has to change along with this array.
const char16_t* const kTombstoneAttrs[] = {u"distinguishedName", u"objectGUID", u"lastKnownParent",
                                           u"description",       u"whenCreated", u"whenChanged"};
// The same for live searches, with a literal 5 at the call. lastKnownParent is left out, as it is
// set on deleted objects.
const char16_t* const kLiveAttrs[] = {u"distinguishedName", u"objectGUID", u"description", u"whenCreated",
                                      u"whenChanged"};

// Names whose large integers are FILETIMEs.
const char16_t* const kFileTimeNames[] = {u"accountExpires", u"badPasswordTime",    u"creationTime",
                                          u"lastLogoff",     u"lastLogon",          u"lastLogonTimestamp",
                                          u"lockoutTime",    u"pwdLastSet"};

// Letters, digits, hyphen and dot cover both attribute names and dotted OIDs.
bool isAttrChar(qsChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'.';
}
bool isHexDigit(qsChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
// Valid only for characters that isHexDigit accepts. It relies on digits sorting before upper case
// and upper case before lower case: "F" fails both tests and gives 70 - 65 + 10 = 15.
int hexOf(qsChar c) {
  return c <= u'9' ? c - u'0' : (c >= u'a' ? c - u'a' + 10 : c - u'A' + 10);
}

// One "attr=value" assertion of a tombstone search as a filter item: the
// value is read as RDN text (its escapes, "\0A" of the deleted-object tag
// among them, stand for the characters they name) and written with the
// filter's escapes; an unescaped "*" stays a wildcard. Anything else than
// one attribute, "=" and a value (a second "=", parentheses, "+") is 5824.
std::u16string tombstoneAssertion(const qsChar* arg) {
  // The first unescaped "=" separates name and value. One at the very start means an empty name
  // and is refused like a missing one.
  const qsChar* eq = findUnescaped(arg, u'=');
  if (eq == nullptr || eq == arg) throw static_cast<int>(RC_AD_BAD_SYNTAX);
  for (const qsChar* p = arg; p < eq; ++p) {
    if (!isAttrChar(*p)) throw static_cast<int>(RC_AD_BAD_SYNTAX);
  }
  std::u16string out(arg, static_cast<size_t>(eq - arg));
  out += u'=';
  static const char16_t kHex[] = u"0123456789abcdef";
  auto put = [&](qsChar c) {
    // Characters with a meaning in a filter, and control characters, become a backslash and two
    // hex digits: a line feed is written as "\0a".
    if (c == u'\\' || c == u'(' || c == u')' || c == u'*' || c < 0x20) {
      out += u'\\';
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  };
  const qsChar* p = eq + 1;
  if (*p == 0) throw static_cast<int>(RC_AD_BAD_SYNTAX);
  for (; *p != 0; ++p) {
    qsChar c = *p;
    if (c == u'\\') {
      // The second digit is looked at only if the first is one, so the test does not read past the
      // terminator. For "cn=Bob\0ADEL:*" the pair 0A gives 10, put writes "\0a", and the result is
      // "(cn=Bob\0aDEL:*)".
      if (isHexDigit(p[1]) && isHexDigit(p[2])) {
        put(static_cast<qsChar>(hexOf(p[1]) * 16 + hexOf(p[2])));
        p += 2;
      } else if (p[1] != 0) {
        // A backslash before any other character stands for that character, so "\," yields a plain
        // comma, which would be refused without the escape.
        put(p[1]);
        ++p;
      } else {
        throw static_cast<int>(RC_AD_BAD_SYNTAX);
      }
    } else if (c == u'*') {
      out += u'*';
    } else if (c == u'=' || c == u'(' || c == u')' || c == u'+' || c == u',') {
      throw static_cast<int>(RC_AD_BAD_SYNTAX);
    } else {
      put(c);
    }
  }
  return u"(" + out + u")";
}

// Renders a binary SID as "S-1-...". The layout is revision, number of sub-authorities, 6 bytes of
// authority with the high byte first, then 4 bytes for each sub-authority in the host's byte
// order. With authority 5 and sub-authorities 32 and 544 it gives "S-1-5-32-544".
std::u16string sidText(const std::vector<uint8_t>& b, bool* ok) {
  *ok = false;
  // The size has to match the count in byte 1 exactly, 16 bytes for 2 sub-authorities; this keeps
  // the loop below inside the vector.
  if (b.size() < 8 || b[0] != 1 || b.size() != 8u + 4u * b[1]) return u"?";
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | b[static_cast<size_t>(i)];
  std::string s = "S-1-" + std::to_string(authority);
  for (size_t i = 0; i < b[1]; ++i) {
    uint32_t sub = 0;
    std::memcpy(&sub, &b[8 + 4 * i], 4);
    s += "-" + std::to_string(sub);
  }
  *ok = true;
  return toUtf16(s);
}

}  // namespace

// For heap entries only. Entries made with a pool belong to the pool and must not come here.
int freeAttrValue(ADAttrValue* e) {
  if (e == nullptr) return 0;
  StrFree(e->name);
  if (e->data != nullptr) MEM_FREE(e->data);
  MEM_FREE(e);
  return 0;
}
void freeAttrValueCallback(void* data) { freeAttrValue(static_cast<ADAttrValue*>(data)); }

// Order of the attribute lists, by name; SearchNext sorts each row with it.
int attrValueSortCompare(const void* a, const void* b, void* /*user*/) {
  return StriCmp(static_cast<const ADAttrValue*>(a)->name, static_cast<const ADAttrValue*>(b)->name);
}

// Copies name and value into a new entry, so the caller may reuse its buffer right away. With pool
// 0 the entry is on the heap and is freed by the list's callback, otherwise everything comes from
// the pool. Running out of memory throws; the result is 0 in all other cases.
int ADAdaptor::AddAttrValue(qsLinkedList* list, const qsChar* name, const void* value, int32_t intValue,
                            AdsType type, uint32_t valueCount, int pool, bool atHead) {
  auto alloc = [&](size_t n) -> void* {
    void* p = pool != 0 ? mpAlloc(pool, static_cast<int32_t>(n)) : MEM_ALLOC(n);
    // Zeroing matters for the failure path: freeAttrValue may meet an entry whose data has not
    // been set yet.
    if (p != nullptr) std::memset(p, 0, n);
    return p;
  };
  auto* e = static_cast<ADAttrValue*>(alloc(sizeof(ADAttrValue)));
  if (e == nullptr) throw static_cast<int>(RC_NO_MEMORY);
  auto fail = [&]() {
    if (pool == 0) freeAttrValue(e);
    throw static_cast<int>(RC_NO_MEMORY);
  };
  e->name = pool != 0 ? mpStrDup(pool, name) : StrDup(name);
  if (e->name == nullptr) fail();
  if (type == kAdsUtcTime) {
    e->kind = AD_ATTR_DATES;
    e->count = static_cast<uint8_t>(valueCount);
    // The size is taken from the stored one-byte count and not from valueCount, so count and data
    // agree.
    size_t bytes = static_cast<size_t>(e->count) * kQsDateBytes;
    // With no dates a single byte is still allocated, so that a null pointer can mean lack of
    // memory alone.
    e->data = alloc(bytes == 0 ? 1 : bytes);
    if (e->data == nullptr) fail();
    if (bytes > 0 && value != nullptr) std::memcpy(e->data, value, bytes);
  } else {
    const qsChar* text = static_cast<const qsChar*>(value);
    // SearchNext passes this word as the text of a boolean column and the value itself in
    // intValue. For other texts intValue is not stored.
    if (text != nullptr && StrCmp(text, u"BOOLEAN") == 0) {
      e->kind = AD_ATTR_BOOLEAN;
      e->intValue = intValue;
    } else {
      e->kind = AD_ATTR_TEXT;
      e->data = pool != 0 ? mpStrDup(pool, text != nullptr ? text : u"") : StrDup(text != nullptr ? text : u"");
      if (e->data == nullptr) fail();
    }
  }
  qsListNode* node = atHead ? list->addFirst(list, e) : list->addLast(list, e);
  if (node == nullptr) fail();
  return 0;
}

// Starts a search among the deleted objects. searchArg may be a GUID in braces, one "attr=value"
// assertion, or null or empty for all. On success the caller owns s->search and the handle and
// ends them with SearchClose; on failure both are null again and the code is rethrown.
ADSearch* ADAdaptor::SearchInitTombstone(ADSearch* s, const qsChar* searchArg, bool allAttrs) {
  static const char* kFn = "SearchInitTombstone()";
  TRACE(TR_ACTIVEDIR, "%s: entering with searchArg='%s'\n", kFn, adUtf8(searchArg).c_str());
  s->search = nullptr;
  s->handle = nullptr;
  try {
    GetDeletedObjectsContainer();
    void* out = nullptr;
    // The container stays cached in the adaptor, while the search interface is a reference of its
    // own that belongs to s.
    HRESULT hr = deletedObjectsContainer->queryInterface(kIID_IDirectorySearch, &out);
    if (hrFailed(hr)) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "QueryInterface", static_cast<unsigned>(hr));
      hrMapRC(hr, kFn, "QueryInterface");
    }
    s->search = static_cast<DirObject*>(out);
    // Deleted objects lie directly below the container, so one level is enough, and without the
    // tombstone preference they would not be returned. Paging lets the result exceed the server's
    // limit for a single answer; the page size is 1000 unless the test flag overrides it.
    std::vector<SearchPref> prefs = {{kPrefSearchScope, kAdsInteger, kScopeOneLevel, false},
                                     {kPrefTombstone, kAdsBoolean, 0, true},
                                     {kPrefPageSize, kAdsInteger, TF_ADSEARCHPAGESIZE.set ? TF_ADSEARCHPAGESIZE.value : 1000,
                                      false}};
    if (TF_ADSEARCHSIZELIMIT.set) prefs.push_back({kPrefSizeLimit, kAdsInteger, TF_ADSEARCHSIZELIMIT.value, false});
    if (TF_ADSEARCHASYNC.set) prefs.push_back({kPrefAsynchronous, kAdsBoolean, 0, true});
    hr = s->search->setSearchPreference(prefs.data(), static_cast<uint32_t>(prefs.size()));
    if (hrFailed(hr)) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "SetSearchPreference", static_cast<unsigned>(hr));
      hrMapRC(hr, kFn, "SetSearchPreference");
    }
    std::u16string filter;
    if (searchArg != nullptr && searchArg[0] == u'{') {
      uint8_t guid[16];
      // The text is converted to the 16 stored bytes first, because a filter matches objectGUID by
      // its octets and not by its printed form.
      StringToGUID(guid, searchArg);
      filter = u"(objectGUID=" + adsEncodeBinaryData(guid, sizeof guid) + u")";
    } else if (searchArg != nullptr && *searchArg != 0) {
      // The first term leaves out objects that have a dc attribute and is combined with the
      // caller's assertion.
      filter = u"(&(!dc=*)" + tombstoneAssertion(searchArg) + u")";
    } else {
      filter = u"(!dc=*)";
    }
    // A null name list together with a count of -1 asks for all attributes.
    hr = s->search->executeSearch(filter.c_str(), allAttrs ? nullptr : kTombstoneAttrs,
                                  allAttrs ? static_cast<uint32_t>(-1) : 6u, &s->handle);
    if (hrFailed(hr)) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "ExecuteSearch", static_cast<unsigned>(hr));
      hrMapRC(hr, kFn, "ExecuteSearch");
    }
    TRACE(TR_ACTIVEDIR, "%s: exiting successfully\n", kFn);
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    if (s->search != nullptr) s->search->release();
    s->search = nullptr;
    s->handle = nullptr;
    throw;
  }
  return s;
}

// Runs a ready-made LDAP filter against the domain's root. It sets no preferences, so the
// provider's defaults apply. Ownership of the search and cleanup on failure are the same as for
// the tombstone search, but an empty filter is an error here.
ADSearch* ADAdaptor::SearchInitLive(ADSearch* s, const qsChar* filter, bool allAttrs) {
  static const char* kFn = "SearchInitLive()";
  TRACE(TR_ACTIVEDIR, "%s: entering with filter='%s'\n", kFn, adUtf8(filter).c_str());
  s->search = nullptr;
  s->handle = nullptr;
  if (filter == nullptr || *filter == 0) throw static_cast<int>(RC_INVALID_PARM);
  DirObject* container = nullptr;
  try {
    container = static_cast<DirObject*>(OpenObject(domainDN, kIID_IADsContainer));
    void* out = nullptr;
    HRESULT hr = container->queryInterface(kIID_IDirectorySearch, &out);
    // The search interface holds its own reference, so the container can go at once. Setting the
    // pointer to null keeps the catch block from releasing it again.
    container->release();
    container = nullptr;
    if (hrFailed(hr)) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "QueryInterface", static_cast<unsigned>(hr));
      hrMapRC(hr, kFn, "QueryInterface");
    }
    s->search = static_cast<DirObject*>(out);
    hr = s->search->executeSearch(filter, allAttrs ? nullptr : kLiveAttrs, allAttrs ? static_cast<uint32_t>(-1) : 5u,
                                  &s->handle);
    if (hrFailed(hr)) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "ExecuteSearch", static_cast<unsigned>(hr));
      hrMapRC(hr, kFn, "ExecuteSearch");
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    if (container != nullptr) container->release();
    if (s->search != nullptr) s->search->release();
    s->search = nullptr;
    s->handle = nullptr;
    throw;
  }
  return s;
}

// Fetches the next row and returns its distinguishedName as a heap string that the caller frees,
// whatever the pool. If list is given, it receives the row's attributes sorted by name. Null means
// the end of the rows, or a row without that column; in the second case a requested list is still
// set.
qsChar* ADAdaptor::SearchNext(DirObject* search, SearchHandle handle, int pool, qsLinkedList** list) {
  static const char* kFn = "SearchNext()";
  if (list != nullptr) *list = nullptr;
  HRESULT hr = search->getNextRow(handle);
  // The end of the rows is a success code, so hrFailed would let it pass as a row. It has to be
  // tested first.
  if (hr == kS_ADS_NOMORE_ROWS) return nullptr;
  qsLinkedList* out = nullptr;
  qsChar* dn = nullptr;
  qsChar* buffer = nullptr;
  try {
    if (hrFailed(hr)) {
      TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "GetNextRow", static_cast<unsigned>(hr));
      hrMapRC(hr, kFn, "GetNextRow");
    }
    if (list != nullptr) {
      // Pool entries go away with the pool, so only a heap list gets a callback that frees them.
      out = qsListCreate(pool != 0 ? nullptr : freeAttrValueCallback, pool);
      if (out == nullptr) throw static_cast<int>(RC_NO_MEMORY);
    }
    uint32_t size = 8192;
    buffer = static_cast<qsChar*>(MEM_ALLOC(size));
    if (buffer == nullptr) {
      TRACE(TR_ACTIVEDIR, "%s: no memory for attrValue.\n", kFn);
      throw static_cast<int>(RC_NO_MEMORY);
    }
    std::u16string name;
    while ((hr = search->getNextColumnName(handle, &name)) == kS_OK) {
      SearchColumn col;
      hr = search->getColumn(handle, name.c_str(), &col);
      if (hrFailed(hr)) {
        TRACE(TR_ACTIVEDIR, "%s(): %s() returned hr %x\n", kFn, "GetColumn", static_cast<unsigned>(hr));
        hrMapRC(hr, kFn, "GetColumn");
      }
      std::u16string text;
      std::string dates;
      int32_t first = 0;
      const bool none = col.values.empty();
      switch (col.type) {
        case kAdsDnString:
        case kAdsCaseExactString:
        case kAdsCaseIgnoreString:
        case kAdsPrintableString:
        case kAdsNumericString:
          for (size_t i = 0; i < col.values.size(); ++i) {
            // Several values are joined with semicolons into one text.
            if (i > 0) text += u';';
            text += col.values[i].text;
          }
          if (StriCmp(col.name.c_str(), u"distinguishedName") == 0) {
            StrFree(dn);
            dn = StrDup(text.c_str());
            if (dn == nullptr) throw static_cast<int>(RC_NO_MEMORY);
          }
          break;
        case kAdsBoolean:
          text = u"BOOLEAN";
          // first holds the number that goes along with the text, taken from the first value;
          // later values are not shown.
          if (!none) first = col.values[0].boolean ? 1 : 0;
          break;
        case kAdsInteger:
          if (!none) {
            first = col.values[0].integer;
            text = toUtf16(std::to_string(first));
          }
          break;
        case kAdsOctetString:
          for (size_t i = 0; i < col.values.size(); ++i) {
            if (i > 0) text += u';';
            const auto& o = col.values[i].octets;
            if (StriCmp(col.name.c_str(), u"objectSid") == 0) {
              bool ok = false;
              text += sidText(o, &ok);
              if (!ok) TRACE(TR_ACTIVEDIR, "%s: failed to convert SID, error=%d\n", kFn, 1337);
            } else if (StriCmp(col.name.c_str(), u"objectGUID") == 0) {
              // GUIDFromOctetString expects a column, so each value is wrapped in one of its own.
              SearchColumn one;
              one.values.push_back(col.values[i]);
              uint8_t g[16];
              GUIDFromOctetString(&one, g);
              qsChar gt[39];
              GUIDToString(g, gt);
              // 38 characters leave out the terminator, which must not end up inside the text.
              text.append(gt, 38);
            } else {
              // Other octets are written as decimal numbers with a space after each: the bytes 1
              // and 255 give "1 255 ".
              for (uint8_t b : o) text += toUtf16(std::to_string(b)) + u" ";
            }
            if (!o.empty()) first = o[0];
          }
          break;
        case kAdsUtcTime:
          for (const auto& v : col.values) {
            // The initializer follows the member order of the structure, with the day of the week
            // before the day.
            psSystemTime st = {v.time.year,  v.time.month,  v.time.dayOfWeek, v.time.day,
                               v.time.hour,  v.time.minute, v.time.second,    v.time.milliseconds};
            qsDate d;
            qsDateFromSystemTime(&st, &d);
            // Dates are collected as raw bytes, kQsDateBytes each, which is the layout
            // AddAttrValue copies for this type.
            dates.append(reinterpret_cast<const char*>(&d), kQsDateBytes);
          }
          break;
        case kAdsLargeInteger:
          if (!none) {
            const uint64_t v = static_cast<uint64_t>(col.values[0].large);
            const uint32_t low = static_cast<uint32_t>(v), high = static_cast<uint32_t>(v >> 32);
            bool fileTime = false;
            // Zero and values whose low half is all ones are not treated as times.
            // 0x7FFFFFFFFFFFFFFF, which accountExpires uses for "never", is therefore shown as a
            // number. A low half of 0 with a high half that is not 0 is a normal time.
            if ((low != 0 && low != 0xFFFFFFFFu) || (low == 0 && high != 0)) {
              for (const char16_t* n : kFileTimeNames) fileTime = fileTime || StriCmp(col.name.c_str(), n) == 0;
            }
            qsDate d;
            // A value that cannot be converted falls through to the number form as well.
            if (fileTime && qsDateFromFileTime(v, &d) == 0) {
              char b[kQsDateStringMax];
              qsDateToString(&d, b);
              text = toUtf16(b);
            } else {
              qsChar b[kU64TextMax];
              u64ToText(v, b, 16);
              text = b;
            }
            first = static_cast<int32_t>(low);
          }
          break;
        case kAdsNtSecurityDescriptor:
          text = u"?";
          TRACE(TR_ACTIVEDIR, "%s: failed to convert NT SD, error=%d\n", kFn, 1337);
          break;
        case kAdsDnWithBinary:
          if (!none) {
            // The octets come first, then the DN: bytes 1 and 2 with "CN=x" give "1 2 , CN=x".
            for (uint8_t b : col.values[0].octets) text += toUtf16(std::to_string(b)) + u" ";
            text += u", " + col.values[0].text;
          }
          break;
        case kAdsDnWithString:
          if (!none) text = col.values[0].text2 + u", " + col.values[0].text;
          break;
        default:
          TRACE(TR_ACTIVEDIR, "%s: column type %d is not implemented\n", kFn, static_cast<int>(col.type));
          text = u"?";
      }
      // The one value buffer of the row holds the column's text or dates.
      const size_t chars = dates.empty() ? text.size() : (dates.size() + 1) / 2;
      // The length is in 16-bit units, so date bytes are rounded up: 7 bytes need (7 + 1) / 2 = 4.
      // The buffer may be replaced by a larger one, hence the assignment.
      buffer = CheckBuffSize(buffer, static_cast<uint32_t>(chars), &size);
      if (dates.empty()) {
        std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(qsChar));
      } else {
        std::memcpy(buffer, dates.data(), dates.size());
      }
      if (out != nullptr) {
        // The entry gets its own copy, so the next column may overwrite the buffer.
        AddAttrValue(out, col.name.c_str(), buffer, first, col.type, static_cast<uint32_t>(col.values.size()), pool,
                     false);
      }
      search->freeColumn(&col);
    }
    MEM_FREE(buffer);
    buffer = nullptr;
    if (out != nullptr) out->sort(out, attrValueSortCompare, nullptr);
    if (dn != nullptr) {
      TRACE(TR_ACTIVEDIR, "%s: returning '%s'\n", kFn, adUtf8(dn).c_str());
    } else {
      TRACE(TR_ACTIVEDIR, "%s: no objects found\n", kFn);
    }
  } catch (int code) {
    TRACE(TR_ACTIVEDIR, "%s: caught exception %d\n", kFn, code);
    if (buffer != nullptr) MEM_FREE(buffer);
    // dn may be set already when a later column fails. The caller gets only the exception, so the
    // string has to be freed here.
    StrFree(dn);
    if (out != nullptr) qsListDestroy(out);
    throw;
  }
  // Set only after the whole row has been read; after an exception the caller sees the null from
  // the start of the method.
  if (list != nullptr) *list = out;
  return dn;
}

// Ends a search and releases what AttrInfoList allocated. attrs and columns may be null, and so
// may s->search if the search was never opened.
void ADAdaptor::SearchClose(ADSearch* s, AdsAttrInfo* attrs, SearchColumn* columns, uint32_t columnCount) {
  delete[] attrs;
  if (columns != nullptr && s->search != nullptr) {
    // freeColumn needs the search interface, so the columns have to go before the handle is
    // closed.
    for (uint32_t i = 0; i < columnCount; ++i) s->search->freeColumn(&columns[i]);
  }
  delete[] columns;
  if (s->search != nullptr) {
    s->search->closeSearchHandle(s->handle);
    s->search->release();
    // With both members null a later call skips the closing part. The arrays are passed by value,
    // so the caller must not hand them in twice.
    s->search = nullptr;
    s->handle = nullptr;
  }
}
