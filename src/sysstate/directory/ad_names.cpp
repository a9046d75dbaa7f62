// Directory names, errors and exclusions of ADAdaptor.
#include <cstring>
#include <string>

#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/error_text.h"
#include "host/utf.h"
#include "platform/win32_rc.h"
#include "sysstate/directory/ad_adaptor.h"
#include "sysstate/directory/ad_text.h"

namespace {



bool isHex(qsChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
int hexValue(qsChar c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return c - u'A' + 10;
}

// The 23 attributes a restore never writes, compared case-sensitively.
const char16_t* const kSkipList[] = {
    u"cn", u"ou", u"distinguishedName", u"instanceType", u"whenCreated", u"whenChanged",
    u"uSNCreated", u"uSNChanged", u"name", u"objectGUID", u"badPwdCount", u"badPasswordTime",
    u"lastLogoff", u"lastLogon", u"pwdLastSet", u"objectSid", u"logonCount", u"sAMAccountType",
    u"objectCategory", u"dSCorePropagationData", u"ADsPath", u"memberOf", u"isCriticalSystemObject",
};

// Indexed by the code's distance from 0x80005000, so the order must stay: 0x80005008 is entry 8,
// E_ADS_BAD_PARAMETER. hrMapRC's upper bound 0x80005010 matches the last entry, 16.
const char* const kAdsiErrorNames[] = {
    "E_ADS_BAD_PATHNAME",          "E_ADS_INVALID_DOMAIN_OBJECT", "E_ADS_INVALID_USER_OBJECT",
    "E_ADS_INVALID_COMPUTER_OBJECT", "E_ADS_UNKNOWN_OBJECT",      "E_ADS_PROPERTY_NOT_SET",
    "E_ADS_PROPERTY_NOT_SUPPORTED", "E_ADS_PROPERTY_INVALID",      "E_ADS_BAD_PARAMETER",
    "E_ADS_OBJECT_UNBOUND",        "E_ADS_PROPERTY_NOT_MODIFIED", "E_ADS_PROPERTY_MODIFIED",
    "E_ADS_CANT_CONVERT_DATATYPE", "E_ADS_PROPERTY_NOT_FOUND",    "E_ADS_OBJECT_EXISTS",
    "E_ADS_SCHEMA_VIOLATION",      "E_ADS_COLUMN_NOT_SET",
};

// Message 5250 for a refusal, written to the error log and traced.
void logRefusal(const char* opName, const std::string& description, int line) {
  nlprintf(MSG_FUNCTION_FAILED, opName, description.c_str(), static_cast<int>(RC_AD_REFUSED), __FILE__, line);
  TRACE(TR_ACTIVEDIR, "%s: %s\n", opName, description.c_str());
}

}  // namespace

// Finds the first ch not preceded by an active backslash, or null. In "a\,b,c" the first comma is
// skipped and the second found; in "a\\,b" the second backslash is itself escaped, so the comma
// counts. The DN functions here rely on it to tell separators from commas inside names.
const qsChar* findUnescaped(const qsChar* s, qsChar ch) {
  if (s == nullptr) return nullptr;
  bool escaped = false;
  for (const qsChar* p = s; *p != 0; ++p) {
    if (*p == ch && !escaped) return p;
    // A backslash escapes the next character only if it isn't escaped itself, so pairs cancel out.
    escaped = *p == u'\\' && !escaped;
  }
  return nullptr;
}

// Splits at the first unescaped comma: "CN=a\,b,DC=x" gives rdn "CN=a\,b" and rest "DC=x". The
// return value points at that comma inside dn, or is null for a single RDN, whose rest is an empty
// string. rest may be null if not wanted; the caller frees both copies with StrFree.
const qsChar* SplitDN(const qsChar* dn, qsChar** rdn, qsChar** rest) {
  static const char* kFn = "SplitDN()";
  // Cleared before the arguments are checked, so a caller that catches the error finds null and
  // not stale pointers.
  if (rdn != nullptr) *rdn = nullptr;
  if (rest != nullptr) *rest = nullptr;
  if (dn == nullptr || *dn == 0 || rdn == nullptr) throw static_cast<int>(RC_INVALID_PARM);
  TRACE(TR_ACTIVEDIR, "%s: entering with dn='%s'\n", kFn, adUtf8(dn).c_str());
  const qsChar* comma = findUnescaped(dn, u',');
  try {
    std::u16string whole(dn);
    if (comma == nullptr) {
      *rdn = adDup(whole);
      if (rest != nullptr) *rest = adDup(u"");
    } else {
      size_t at = static_cast<size_t>(comma - dn);
      *rdn = adDup(whole.substr(0, at));
      if (rest != nullptr) *rest = adDup(whole.substr(at + 1));
    }
  } catch (int code) {
    // The second copy may fail after the first was made, so both are freed and nulled before the
    // error goes on.
    StrFree(*rdn);
    *rdn = nullptr;
    if (rest != nullptr) {
      StrFree(*rest);
      *rest = nullptr;
    }
    throw;
  }
  TRACE(TR_ACTIVEDIR, "%s: exiting successfully\n", kFn);
  return comma;
}

// Compares, ignoring case, the text after each separator with ancestor. "CN=a,OU=b,DC=c" is a
// descendant of "OU=b,DC=c" and of "DC=c", but not of itself, which is why isExcluded tests
// equality separately.
bool isDescendantDN(const qsChar* dn, const qsChar* ancestor) {
  if (dn == nullptr || *dn == 0 || ancestor == nullptr || *ancestor == 0) throw static_cast<int>(RC_INVALID_PARM);
  for (const qsChar* p = findUnescaped(dn, u','); p != nullptr; p = findUnescaped(p + 1, u',')) {
    if (StriCmp(p + 1, ancestor) == 0) return true;
  }
  return false;
}

// Replaces the characters with a meaning in LDAP filters by a backslash and their hex code. The
// backslash is among them, so a DN's own escapes survive: "CN=a\,b" becomes "CN=a\5c,b". Null
// gives an empty string; the caller frees the result.
qsChar* escapeFilterValue(const qsChar* value) {
  std::u16string out;
  for (const qsChar* p = value; p != nullptr && *p != 0; ++p) {
    switch (*p) {
      case u'\\':
        out += u"\\5c";
        break;
      case u'(':
        out += u"\\28";
        break;
      case u')':
        out += u"\\29";
        break;
      case u'*':
        out += u"\\2a";
        break;
      default:
        out += *p;
    }
  }
  return adDup(out);
}

qsChar* DNSearchArg(const qsChar* dn) {
  static const char* kFn = "DNSearchArg()";
  if (dn == nullptr || *dn == 0) throw static_cast<int>(RC_INVALID_PARM);
  qsChar* escaped = escapeFilterValue(dn);
  std::u16string filter = u"(distinguishedName=" + std::u16string(escaped) + u")";
  // Freed before the next copy, which may throw.
  StrFree(escaped);
  qsChar* out = adDup(filter);
  TRACE(TR_ACTIVEDIR, "%s: returning '%s'\n", kFn, adUtf8(out).c_str());
  return out;
}

bool ADAdaptor::isTombstoneDN(const qsChar* dn) {
  if (dn == nullptr || *dn == 0) throw static_cast<int>(RC_INVALID_PARM);
  bool is = false;
  if (deletedObjectsDN != nullptr) {
    size_t n = StrLen(dn), m = StrLen(deletedObjectsDN);
    is = n > m && StriCmp(dn + (n - m), deletedObjectsDN) == 0;
  }
  TRACE(TR_ACTIVEDIR, "isTombstoneDN(): '%s' %s a tombstone\n", adUtf8(dn).c_str(), is ? "is" : "is not");
  return is;
}

// Works in place, as the result is never longer than the input. "a\,b" becomes "a,b" and a doubled
// backslash becomes one. A backslash before a letter, digit, space, control character or the end
// is kept, so a hex escape such as "\2C" stays as written.
void unescapeName(qsChar* s) {
  if (s == nullptr) return;
  qsChar* out = s;
  for (qsChar* p = s; *p != 0; ++p) {
    if (*p == u'\\') {
      qsChar next = p[1];
      if (next == u'\\') {
        *out++ = u'\\';
        ++p;
        continue;
      }
      bool alnum = (next >= u'0' && next <= u'9') || (next >= u'a' && next <= u'z') || (next >= u'A' && next <= u'Z');
      bool printable = next > 0x20 && next != 0x7F;
      if (next != 0 && printable && !alnum) {
        *out++ = next;
        ++p;
        continue;
      }
    }
    *out++ = *p;
  }
  *out = 0;
}

// Takes the first RDN, drops the attribute type up to "=", cuts a tombstone's name at kAdDeleteTag
// and only then removes the escapes. "CN=a\,b,DC=x" gives "a,b". The caller frees the result.
qsChar* ADAdaptor::GetDisplayName(const qsChar* dn) {
  static const char* kFn = "GetDisplayName()";
  qsChar* rdn = nullptr;
  SplitDN(dn, &rdn, nullptr);
  const qsChar* eq = findUnescaped(rdn, u'=');
  if (eq == nullptr) {
    TRACE(TR_ACTIVEDIR, "%s: couldn't find equal separator\n", kFn);
    StrFree(rdn);
    throw static_cast<int>(RC_INVALID_PARM);
  }
  std::u16string value(eq + 1);
  bool tomb = false;
  try {
    tomb = isTombstoneDN(dn);
  } catch (int) {
    // isTombstoneDN can throw, and rdn is a plain copy that nothing else would free.
    StrFree(rdn);
    throw;
  }
  if (tomb) {
    // Under the deleted objects container a name must carry the tag; without it the DN is refused
    // rather than shown whole.
    size_t tag = value.find(kAdDeleteTag);
    if (tag == std::u16string::npos) {
      TRACE(TR_ACTIVEDIR, "%s: couldn't find DELETE_TAG\n", kFn);
      StrFree(rdn);
      throw static_cast<int>(RC_INVALID_PARM);
    }
    value.resize(tag);
  }
  StrFree(rdn);
  qsChar* out = adDup(value);
  unescapeName(out);
  TRACE(TR_ACTIVEDIR, "%s: returning display name '%s'\n", kFn, adUtf8(out).c_str());
  return out;
}

// Fills the 16 bytes at guid from the braced text form and returns guid. The text is checked in
// full first, so guid is untouched when this throws.
uint8_t* StringToGUID(uint8_t* guid, const qsChar* text) {
  static const char* kFn = "StringToGUID()";
  static const char16_t kTemplate[] = u"{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (text == nullptr || *text == 0) throw static_cast<int>(RC_INVALID_PARM);
  size_t i = 0;
  for (; kTemplate[i] != 0; ++i) {
    qsChar t = kTemplate[i], c = text[i];
    bool ok = t == u'x' ? isHex(c) : c == t;
    // A text that is too short stops here, since its terminating null matches neither a hex digit
    // nor a template character. One that is too long is caught by the test of text[i] after the
    // loop.
    if (!ok) break;
  }
  if (kTemplate[i] != 0 || text[i] != 0) {
    TRACE(TR_ACTIVEDIR, "%s: input string doesn't comply with the format\n", kFn);
    throw static_cast<int>(RC_AD_BAD_SYNTAX);
  }
  auto field = [&](size_t at, size_t digits) {
    uint32_t v = 0;
    for (size_t k = 0; k < digits; ++k) v = (v << 4) | static_cast<uint32_t>(hexValue(text[at + k]));
    return v;
  };
  uint32_t d1 = field(1, 8);
  uint16_t d2 = static_cast<uint16_t>(field(10, 4));
  uint16_t d3 = static_cast<uint16_t>(field(15, 4));
  // The first three fields are stored as integers in the host's byte order, the last eight bytes
  // in text order. On a little-endian host "{00112233-4455-6677-8899-AABBCCDDEEFF}" starts with
  // the bytes 33 22 11 00 55 44 77 66 88 99.
  std::memcpy(guid, &d1, 4);
  std::memcpy(guid + 4, &d2, 2);
  std::memcpy(guid + 6, &d3, 2);
  size_t out = 8;
  // Starts after the third dash; the one dash left, at position 24, is stepped over.
  for (size_t at = 20; text[at] != u'}' && out < 16;) {
    if (text[at] == u'-') {
      ++at;
      continue;
    }
    guid[out++] = static_cast<uint8_t>(field(at, 2));
    at += 2;
  }
  return guid;
}

void GUIDFromOctetString(const host::ads::SearchColumn* column, uint8_t* guid) {
  if (column == nullptr || column->values.empty()) throw static_cast<int>(RC_INVALID_PARM);
  const auto& octets = column->values[0].octets;
  // A value shorter than 16 bytes leaves the rest zero; of a longer one only the first 16 are
  // used.
  std::memset(guid, 0, 16);
  std::memcpy(guid, octets.data(), octets.size() < 16 ? octets.size() : 16);
}

// The reverse of StringToGUID, with capital hex digits. out must hold 39 characters: 38 of text
// and the terminating null.
void GUIDToString(const uint8_t* g, qsChar* out) {
  uint32_t d1;
  uint16_t d2, d3;
  std::memcpy(&d1, g, 4);
  std::memcpy(&d2, g + 4, 2);
  std::memcpy(&d3, g + 6, 2);
  char b[40];
  std::snprintf(b, sizeof b, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1, d2, d3, g[8], g[9], g[10],
                g[11], g[12], g[13], g[14], g[15]);
  for (size_t i = 0; i < 39; ++i) out[i] = static_cast<qsChar>(b[i]);
}

qsChar* ADAdaptor::MakeADsPath(const qsChar* dn) {
  std::u16string path = std::u16string(ldapPath != nullptr ? ldapPath : u"") + (dn != nullptr ? dn : u"");
  return adDup(path);
}

// The record owns copies of its strings and is released with freeAdNames. newDN may stay null,
// while a null displayName is stored as an empty string.
adNames* newAdNames(const qsChar* dn, const qsChar* newDN, const qsChar* displayName) {
  if (dn == nullptr) throw static_cast<int>(RC_INVALID_PARM);
  auto* r = static_cast<adNames*>(MEM_CALLOC(1, sizeof(adNames)));
  if (r == nullptr) throw static_cast<int>(RC_NO_MEMORY);
  r->dn = StrDup(dn);
  r->newDN = newDN != nullptr ? StrDup(newDN) : nullptr;
  r->displayName = StrDup(displayName != nullptr ? displayName : u"");
  if (r->dn == nullptr || r->displayName == nullptr || (newDN != nullptr && r->newDN == nullptr)) {
    // Frees a half-built record; the fields whose copy failed are null.
    freeAdNames(r);
    throw static_cast<int>(RC_NO_MEMORY);
  }
  return r;
}

int freeAdNames(adNames* r) {
  if (r == nullptr) return 0;
  StrFree(r->dn);
  StrFree(r->newDN);
  StrFree(r->displayName);
  MEM_FREE(r);
  return 0;
}

void freeAdNamesCallback(void* data) { freeAdNames(static_cast<adNames*>(data)); }

// Orders entries from the root side down, so a parent comes before its descendants and a subtree
// stays together: "DC=x" sorts before "OU=a,DC=x". At each level the names are compared without
// case over their common length, then the shorter goes first.
int tombstoneSortCompare(const void* a, const void* b, void* /*user*/) {
  auto* ea = static_cast<const ADObjectEntry*>(a);
  auto* eb = static_cast<const ADObjectEntry*>(b);
  const qsChar* da = ea->objectName != nullptr ? ea->objectName : u"";
  const qsChar* db = eb->objectName != nullptr ? eb->objectName : u"";
  // The ends of each RDN, root side first: compare from the last RDN.
  auto bounds = [](const qsChar* dn, std::vector<std::pair<const qsChar*, size_t>>* out) {
    const qsChar* start = dn;
    // Cuts the DN at unescaped commas only, keeping pointers into it instead of copies, so both
    // entries' names must outlive the comparison.
    for (const qsChar* c = findUnescaped(dn, u','); c != nullptr; c = findUnescaped(c + 1, u',')) {
      out->push_back({start, static_cast<size_t>(c - start)});
      start = c + 1;
    }
    out->push_back({start, StrLen(start)});
  };
  std::vector<std::pair<const qsChar*, size_t>> ra, rb;
  bounds(da, &ra);
  bounds(db, &rb);
  size_t ia = ra.size(), ib = rb.size();
  while (ia > 0 && ib > 0) {
    --ia;
    --ib;
    const auto& x = ra[ia];
    const auto& y = rb[ib];
    size_t n = x.second < y.second ? x.second : y.second;
    int c = StrniCmp(x.first, y.first, n);
    if (c != 0) return c;
    if (x.second != y.second) return x.second < y.second ? -1 : 1;
  }
  // All shared levels were equal, so the DN with levels left over lies deeper and goes later.
  if (ia > 0) return 1;
  if (ib > 0) return -1;
  // The same DN: the later change first; a missing date counts as oldest.
  if (ea->whenChanged == nullptr || eb->whenChanged == nullptr) {
    // If only a lacks a date this is 1 - 0 = 1, which puts a last; if both do, it is 0 and they
    // tie.
    return (ea->whenChanged == nullptr) - (eb->whenChanged == nullptr);
  }
  return -std::memcmp(ea->whenChanged, eb->whenChanged, sizeof(qsDate));
}

// True for the listed containers and everything below them. The list is built from domainDN at the
// first call and then kept, so domainDN must be set by then.
bool ADAdaptor::isExcluded(const qsChar* dn) {
  static const char* kFn = "isExcluded()";
  if (dn == nullptr || *dn == 0) throw static_cast<int>(RC_INVALID_PARM);
  if (excludedDNs == nullptr) {
    // Built whole or not at all, so that a later call tries again.
    static const char16_t* const kExcluded[] = {u"CN=System", u"OU=Domain Controllers"};
    auto** list = static_cast<qsChar**>(MEM_CALLOC(2, sizeof(qsChar*)));
    if (list == nullptr) throw static_cast<int>(RC_NO_MEMORY);
    for (int i = 0; i < 2; ++i) {
      std::u16string e = std::u16string(kExcluded[i]) + u"," + (domainDN != nullptr ? domainDN : u"");
      list[i] = StrDup(e.c_str());
      if (list[i] == nullptr) {
        for (int k = 0; k < i; ++k) StrFree(list[k]);
        MEM_FREE(list);
        throw static_cast<int>(RC_NO_MEMORY);
      }
    }
    // Stored only once both strings exist, since a non-null excludedDNs is what marks the list as
    // ready.
    excludedDNs = list;
    excludedCount = 2;
  }
  for (uint32_t i = 0; i < excludedCount; ++i) {
    if (StriCmp(dn, excludedDNs[i]) == 0 || isDescendantDN(dn, excludedDNs[i])) {
      TRACE(TR_ACTIVEDIR, "%s: object excluded - matches '%s'\n", kFn, adUtf8(excludedDNs[i]).c_str());
      return true;
    }
  }
  TRACE(TR_ACTIVEDIR, "%s: object included\n", kFn);
  return false;
}

bool isRestorableAttr(const qsChar* name) {
  if (name == nullptr) return false;
  for (const char16_t* skip : kSkipList) {
    if (StrCmp(name, skip) == 0) return false;
  }
  return true;
}

// Makes room for chars UTF-16 units and a terminating null, growing by at least 8192 bytes so that
// repeated appends seldom reallocate. The buffer may move, so the caller must go on with the
// returned pointer. On failure it throws and *sizeBytes is unchanged.
qsChar* CheckBuffSize(qsChar* buffer, uint32_t chars, uint32_t* sizeBytes) {
  static const char* kFn = "CheckBuffSize()";
  uint64_t need = 2ull * chars + 2;
  if (*sizeBytes >= need) return buffer;
  uint64_t size = *sizeBytes + 8192ull;
  // With 100 bytes held, 60 chars need 122 and the size becomes 8292. 5000 chars need 10002, more
  // than 8292, so it becomes 100 + 10002 = 10102.
  if (size < need) size = *sizeBytes + need;
  if (size > 0x7FFFFFFFull) {
    TRACE(TR_ACTIVEDIR, "%s: no memory for a new buffer.\n", kFn);
    throw static_cast<int>(RC_NO_MEMORY);
  }
  auto* grown = static_cast<qsChar*>(MEM_REALLOC(buffer, static_cast<size_t>(size)));
  if (grown == nullptr) {
    TRACE(TR_ACTIVEDIR, "%s: no memory for a new buffer.\n", kFn);
    throw static_cast<int>(RC_NO_MEMORY);
  }
  *sizeBytes = static_cast<uint32_t>(size);
  TRACE(TR_ACTIVEDIR, "%s: Buffer was reallocated with size %d\n", kFn, static_cast<int>(size));
  return grown;
}

// Turns a failed HRESULT into a thrown int RC and returns only when hr is a success. The callers
// rely on this and go on after the call without another check. callName is more than trace text:
// some names select a different RC.
void hrMapRC(host::HRESULT hr, const char* opName, const char* callName) {
  if (hr >= 0) return;
  const uint32_t bits = static_cast<uint32_t>(hr);
  int code = -1;
  // Facility 7 marks a wrapped Win32 error, held in the low 16 bits: 0x80070005 gives 5 and so
  // RC_ACCESS_DENIED.
  if (((bits >> 16) & 0x1FFF) == 7) {
    const uint32_t win32 = bits & 0xFFFF;
    const std::u16string text = host::win32ErrorText(win32);
    TRACE(TR_ACTIVEDIR, "%s: %s\n", opName, host::toUtf8(text).c_str());
    switch (win32) {
      case 5:
        code = RC_ACCESS_DENIED;
        break;
      case 1326:
      case 1355:
      case 8250:
        code = RC_AD_NOT_REACHED;
        break;
      case 5010:
        code = RC_AD_OBJECT_EXISTS;
        break;
      case 8202:
        code = RC_AD_NO_SUCH_ATTRIBUTE;
        break;
      case 8212:
      case 8213:
      case 8214:
      case 8245: {
        char d[512];
        // snprintf cuts a long description to fit the 512 bytes.
        std::snprintf(d, sizeof d, "%s(): returned Win32 RC %lu (hr=%#8.8x). Error desription: %s", callName,
                      static_cast<unsigned long>(win32), bits,
                      text.empty() ? "Unable to obtain error description" : host::toUtf8(text).c_str());
        logRefusal(opName, d, __LINE__);
        code = RC_AD_REFUSED;
        break;
      }
      case 8240:
        code = RC_AD_NO_SUCH_OBJECT;
        break;
      case 8242:
      case 8254:
        code = RC_AD_BAD_SYNTAX;
        break;
      default:
        // The same Win32 code means lack of memory only when it comes from GetNextRow, so the
        // caller must pass exactly this name.
        if (win32 == 8251 && std::strcmp(callName, "GetNextRow") == 0) {
          TRACE(TR_ACTIVEDIR, "%s: GetNextRow() returned ERROR_DS_LOCAL_ERROR... mapping to RC_NO_MEMORY\n",
                opName);
          code = RC_NO_MEMORY;
        } else {
          TRACE(TR_ACTIVEDIR, "%s: Unhandled Win32 code %x. Will try TransWin32Err()\n", opName, win32);
          if (std::strcmp(callName, "SetObjectAttributes") == 0) {
            code = RC_AD_ATTRS_FAILED;
          } else {
            std::u16string call = host::toUtf16(callName);
            code = TransWin32RC(win32, call.c_str(), 0);
          }
        }
    }
  } else if ((bits & 0x1000) != 0 || (bits & 0x4000) != 0) {
    const char* name = "Unknown ADSI error code";
    if (bits == 0x80004002u) {
      // The one code of this branch with an RC of its own; RestoreUserMembership waits for it to
      // switch to the group list. The others are named in the trace and thrown as -1.
      code = RC_AD_NO_INTERFACE;
      name = "E_NOINTERFACE";
    } else if (bits >= 0x80005000u && bits <= 0x80005010u) {
      name = kAdsiErrorNames[bits - 0x80005000u];
    } else if (bits == 0x80005014u) {
      name = "E_ADS_INVALID_FILTER";
    }
    TRACE(TR_ACTIVEDIR, "%s: errStr is '%s'\n", opName, name);
  } else {
    TRACE(TR_ACTIVEDIR, "%s: Neither ADSI nor Win32 error\n", opName);
  }
  TRACE(TR_ACTIVEDIR, "%s: throwing exception %d\n", opName, code);
  throw code;
}

// The counterpart of hrMapRC for LDAP result codes: 0 returns, everything else throws an int RC.
void ldapMapRC(int ldapRc, const char* opName, const char* callName) {
  if (ldapRc == 0) return;
  std::string text = host::ads::ldapErrorText(ldapRc);
  TRACE(TR_ACTIVEDIR, "%s: %s\n", opName, text.c_str());
  int code;
  switch (ldapRc) {
    case 53:
    case 66:
    case 67: {
      char d[512];
      std::snprintf(d, sizeof d, "%s(): returned LDAP RC %lu (%#8.8x). Error desription: %s", callName,
                    static_cast<unsigned long>(ldapRc), static_cast<unsigned>(ldapRc), text.c_str());
      logRefusal(opName, d, __LINE__);
      code = RC_AD_REFUSED;
      break;
    }
    case 65:
      code = RC_AD_CLASS_VIOLATION;
      break;
    case 68:
      code = RC_AD_OBJECT_EXISTS;
      break;
    default:
      // An unmapped code goes to the message output with its number and text, because the RC
      // thrown for it is the same for all of them.
      nlprintf(MSG_AD_LDAP_UNMAPPED, ldapRc, text.empty() ? "<error string unavailable>" : text.c_str());
      TRACE(TR_ACTIVEDIR, "%s: unhandled LDAP code 0x%2x\n", opName, static_cast<unsigned>(ldapRc));
      code = RC_AD_LDAP_UNMAPPED;
  }
  TRACE(TR_ACTIVEDIR, "%s: throwing exception %d\n", opName, code);
  throw code;
}
