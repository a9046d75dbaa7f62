/*
 * Writes the "^"-separated request string of a backup component, reads it back, and takes a group
 * leader's three names apart into a component. Both directions share the "hi|lo" id text, so
 * vssObjectIdText and vssParseObjectIdText must change together. Reading splits the string, checks
 * the four leading fields before it writes any output, then fills just the outputs the caller
 * passed. For the destination it runs the names through vssParseCompGroupName on a scratch
 * component. The functions that return a code report a failure before returning it.
 */
#include "vss/query/vss_request_str.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "platform/sys_info.h"
#include "vss/names/vss_fs_names.h"
#include "vss/records/vss_request.h"
#include "vss/requestor/vss_report.h"

namespace {

constexpr char16_t kSep = u'^';
constexpr char16_t kDelim = u'\\';
// The longest destination and backup-type elements of a leader's name.
constexpr size_t kDestChars = 9, kTypeChars = 19;

// The views point into text, so the caller's string must outlive them. Empty fields are kept,
// which holds the field numbers steady: "a^^b" gives "a", "" and "b", and an empty text gives one
// empty field.
std::vector<std::u16string_view> splitFields(std::u16string_view text) {
  std::vector<std::u16string_view> out;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(kSep, from);
    out.push_back(text.substr(from, at == std::u16string_view::npos ? std::u16string_view::npos : at - from));
    if (at == std::u16string_view::npos) return out;
    from = at + 1;
  }
}

bool parseHalf(std::u16string_view text, uint32_t* half) {
  // Eleven characters is the length of the longest 32-bit decimal, "-2147483648".
  if (text.empty() || text.size() > 11) return false;
  std::string ascii;
  for (char16_t c : text) {
    if (c > 0x7F) return false;
    ascii.push_back(static_cast<char>(c));
  }
  int64_t v = 0;
  const char* end = ascii.data() + ascii.size();
  const auto r = std::from_chars(ascii.data(), end, v);
  // Reading 64 bits lets both spellings through: "-1" and "4294967295" end as 0xFFFFFFFF, while
  // "4294967296" is out of range. r.ptr must reach the end, so "12x" fails.
  if (r.ec != std::errc() || r.ptr != end || v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX)) return false;
  *half = static_cast<uint32_t>(v);
  return true;
}

// Folds A to Z only, so the result does not depend on a locale; other characters must match
// exactly.
bool equalsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// The system-state restore bits of a writer, in the order they are tested.
uint32_t writerRestoreBit(const std::u16string& writer) {
  if (equalsNoCase(writer, u"Registry Writer")) return VSS_RESTORE_REGISTRY_WRITER;
  if (equalsNoCase(writer, u"Cluster Service Writer")) return VSS_RESTORE_CLUSTER_SERVICE_WRITER;
  if (equalsNoCase(writer, u"Cluster Database")) return VSS_RESTORE_CLUSTER_DATABASE;
  // With the test flag set, the system writer matches none of the later tests either and gets no
  // bit.
  if (equalsNoCase(writer, u"system writer") && !TF_RESTORESFPFILESINPLACE.set) return VSS_RESTORE_SYSTEM_WRITER;
  // Major version 6 begins with Windows Vista; from there on this writer gets no bit.
  if (equalsNoCase(writer, u"COM+ REGDB Writer") && psGetSysInfo()->wMajor < 6)
    return VSS_RESTORE_COMPLUS_REGDB_WRITER;
  if (equalsNoCase(writer, u"frs writer")) return VSS_RESTORE_FRS_WRITER;
  return 0;
}

}  // namespace

std::u16string vssObjectIdText(uint64_t id) {
  char text[32];
  // Id 0x00000001FFFFFFFF becomes "1|-1", which parseHalf turns back into the same bits.
  std::snprintf(text, sizeof text, "%d|%d", static_cast<int32_t>(static_cast<uint32_t>(id >> 32)),
                static_cast<int32_t>(static_cast<uint32_t>(id)));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

bool vssParseObjectIdText(std::u16string_view text, uint64_t* id) {
  const size_t bar = text.find(u'|');
  if (bar == std::u16string_view::npos || id == nullptr) return false;
  uint32_t hi = 0, lo = 0;
  // Both halves go into locals first, so a bad low half leaves *id alone. A second "|" lands in
  // the low half and fails there.
  if (!parseHalf(text.substr(0, bar), &hi) || !parseHalf(text.substr(bar + 1), &lo)) return false;
  *id = (static_cast<uint64_t>(hi) << 32) | lo;
  return true;
}

int vssCreateRestRequestStr(const qsChar* fsName, const qsChar* hl, const qsChar* ll,
                            qsDate backupDate, uint64_t objId, std::u16string* out) {
  if (fsName == nullptr || hl == nullptr || ll == nullptr || out == nullptr) {
    VSS_REPORT("vssCreateRestRequestStr", RC_INVALID_PARM, "An invalid parameter was passed");
    return RC_INVALID_PARM;
  }
  // Built apart from *out, so the name arguments may even point into the text *out still holds.
  std::u16string s(fsName);
  s += kSep;
  s += hl;
  s += kSep;
  s += ll;
  s += kSep;
  s += vssDateStamp(backupDate);
  s += kSep;
  s += vssObjectIdText(objId);
  *out = std::move(s);
  return RC_OK;
}

int vssParseQueryTokenString(const qsChar* request, fileSpec* spec, std::vector<uint64_t>* ids,
                             std::u16string* dateText, uint8_t* dest) {
  static const char kFn[] = "vssParseQueryTokenString";
  if (request == nullptr || dateText == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "An invalid parameter was passed");
    return RC_INVALID_PARM;
  }
  // The views in f point into copy, which therefore has to live until the last use of f.
  const std::u16string copy(request);
  const std::vector<std::u16string_view> f = splitFields(copy);
  // Ids are not required here: a string of four fields passes and adds nothing to ids.
  if (f.size() < 4 || f[0].empty() || f[1].empty() || f[2].empty() || f[3].empty()) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "An invalid parameter was passed");
    return RC_INVALID_PARM;
  }
  // A view has no terminating null and the file-spec calls take C strings, hence the copies.
  const std::u16string fs(f[0]), hl(f[1]), ll(f[2]);
  *dateText = std::u16string(f[3]);
  if (spec != nullptr) {
    if (fmSetFs(spec, fs.c_str()) != RC_OK || fmSetHl(spec, hl.c_str()) != RC_OK ||
        fmSetLl(spec, ll.c_str()) != RC_OK) {
      VSS_REPORT(kFn, RC_NO_MEMORY, "No memory to allocate file spec");
      return RC_NO_MEMORY;
    }
  }
  if (ids != nullptr) {
    // Index 4 is the fifth field. "fs^\h^\l^20240131120000^0|5^0|9" appends 5, then 9; a trailing
    // "^" makes an empty last field, which is refused.
    for (size_t i = 4; i < f.size(); ++i) {
      uint64_t id = 0;
      if (!vssParseObjectIdText(f[i], &id)) {
        VSS_REPORT(kFn, RC_INVALID_PARM, "Object id '%s' is not valid", vssU8(std::u16string(f[i])).c_str());
        return RC_INVALID_PARM;
      }
      ids->push_back(id);
    }
    TRACE(TR_VSS, "%s(): Number of objects in token string <%d>.\n", kFn, static_cast<int>(f.size() - 4));
  }
  if (dest != nullptr) {
    // Needed only for its backupDest, which is read before the component is freed.
    vssComponent_t* component = vssNewComponent();
    if (component == nullptr) {
      VSS_REPORT(kFn, RC_NO_MEMORY, "No memory to allocate VSS component structure");
      return RC_NO_MEMORY;
    }
    // A name that does not parse says no destination.
    *dest = vssParseCompGroupName(component, fs.c_str(), hl.c_str(), ll.c_str()) == RC_OK
                ? component->backupDest
                : 0;
    vssFreeComponent(component);
  }
  return RC_OK;
}

int vssParseCompGroupName(vssComponent_t* component, const qsChar* fsName, const qsChar* hl,
                          const qsChar* ll) {
  static const char kFn[] = "vssParseCompGroupName";
  if (component == nullptr || fsName == nullptr || hl == nullptr || ll == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "An invalid parameter was passed");
    return RC_INVALID_PARM;
  }
  int rc = vssParseFSName(component, fsName);
  if (rc != RC_OK) {
    VSS_REPORT(kFn, rc, "vssParseFSName() returned '%d'", rc);
    return rc;
  }
  const std::u16string_view h(hl);
  // "\" dest "\" type "\" stamp "\" [logical path "\"] component
  size_t ends[3];
  size_t from = 1;
  for (size_t& e : ends) {
    // Each round finds the "\" that closes one element. With T for a type and S for a stamp,
    // "\QLN\T\S\a\b\C" gives ends of 4, 6 and 8.
    e = h.size() < 2 || h[0] != kDelim ? std::u16string_view::npos : h.find(kDelim, from);
    if (e == std::u16string_view::npos) {
      VSS_REPORT(kFn, RC_INVALID_PARM, "Group name '%s' is not valid", vssU8(hl).c_str());
      return RC_INVALID_PARM;
    }
    from = e + 1;
  }
  const std::u16string_view destination = h.substr(1, ends[0] - 1);
  if (destination.size() <= kDestChars) {
    if (destination == u"QLN") component->backupDest = VSS_DEST_SERVER;
    else if (destination == u"LOCAL") component->backupDest = VSS_DEST_LOCAL;
  }
  const std::u16string type(h.substr(ends[0] + 1, ends[1] - ends[0] - 1));
  int32_t code = 0;
  // An overlong element is refused without asking the type lookup.
  rc = type.size() <= kTypeChars ? vssGetBackupTypeFromStr(&code, type.c_str()) : RC_INVALID_PARM;
  if (rc != RC_OK) {
    VSS_REPORT(kFn, rc, "vssGetBackupTypeFromStr() doesn't recognize backup type '%s'", vssU8(type).c_str());
    return rc;
  }
  component->backupType = code;
  // In the example above last is 12, so the component is "C" and the logical path "a\b". Without a
  // logical path last equals ends[2].
  const size_t last = h.rfind(kDelim);
  component->componentName = std::u16string(h.substr(last + 1));
  component->logicalPath = last > ends[2] ? std::u16string(h.substr(ends[2] + 1, last - ends[2] - 1)) : u"";
  component->isWriterComponent = 1;
  component->caption.clear();

  const std::u16string_view l(ll);
  const size_t start = !l.empty() && l[0] == kDelim ? 1 : 0;
  const size_t writerAt = l.size() > 1 ? l.rfind(kDelim) : std::u16string_view::npos;
  // A "\" at position 0 only leads the caption, so "\cap" has no writer. For "\cap\1\W" writerAt
  // is 6: the writer is "W", the "1" leaves isWriterComponent set, and the caption is the three
  // characters from position 1, "cap".
  if (writerAt != std::u16string_view::npos && writerAt >= 1) {
    component->writerName = std::u16string(l.substr(writerAt + 1));
    if (l[writerAt - 1] == u'0') component->isWriterComponent = 0;
    // The caption ends before the digit and the "\" in front of it.
    component->caption = writerAt >= start + 2 ? std::u16string(l.substr(start, writerAt - 2 - start)) : u"";
  } else {
    component->caption = std::u16string(l.substr(start));
  }
  // Has to stay behind the file-space parse and the writer name, since the bit is chosen by
  // writerName.
  if (component->usage == VSS_USAGE_SYSTEM_STATE) {
    component->restoreFlags |= VSS_RESTORE_SYSTEM_STATE | writerRestoreBit(component->writerName);
    component->fromServerGroup = 1;
  }
  return RC_OK;
}
