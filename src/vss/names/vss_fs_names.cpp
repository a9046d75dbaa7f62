/*
 * Joins a component's fields into a file-space name and splits such a name back into them, and
 * keeps the texts of backup types, report names and backup-state objects. vssBuildFSName wraps
 * vssBuildFSNameParts with a bounded buffer; vssParseFSName goes the other way, and
 * vssIsSystemStateFS judges a name by that parse. The type functions share one constant table
 * through backupTypeRow, and each decides for itself what an unknown code reads as. Nothing
 * carries over from one call to the next.
 */
#include "vss/names/vss_fs_names.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "vss/records/vss_request.h"
#include "vss/requestor/vss_report.h"

namespace {

// Written for an empty caption and, when parsing, for each missing part. An empty caption
// therefore comes back from a round trip as the text "null", not as an empty string.
constexpr char16_t kFsNameNull[] = u"null";

struct BackupTypeRow {
  int32_t code;
  const char16_t* shortName;
  const char16_t* reportName;
  const char16_t* eventName;
};
// Each code in kFsNameParseOrder needs a row here: vssGetBackupTypeFromStr uses the row it looks
// up without testing for null.
const BackupTypeRow kBackupTypes[] = {
    {VSS_BACKUP_FULL, u"Full", u"full", u"Full"},
    {VSS_BACKUP_INCR, u"Incr", u"incremental", u"Incremental"},
    {VSS_BACKUP_DIFF, u"Diff", u"differential", u"Differential"},
    {VSS_BACKUP_OTHER, u"Othr", u"other", u"undefined"},
    {VSS_BACKUP_LOG, u"Log", u"log", u"Log"},
    {VSS_BACKUP_COPY, u"Copy", u"copy", u"Copy"},
};
// The order in which a text is matched to a code.
const int32_t kFsNameParseOrder[] = {VSS_BACKUP_FULL, VSS_BACKUP_COPY, VSS_BACKUP_INCR,
                                     VSS_BACKUP_DIFF, VSS_BACKUP_LOG,  VSS_BACKUP_OTHER};

const BackupTypeRow* backupTypeRow(int32_t code) {
  for (const BackupTypeRow& r : kBackupTypes)
    if (r.code == code) return &r;
  return nullptr;
}

// Turns each byte into one UTF-16 unit without decoding, which suits the ASCII texts formatted
// here. The unsigned cast keeps a byte above 127 from being sign-extended.
std::u16string widen(const char* s) {
  std::u16string w;
  for (; *s; ++s) w.push_back(static_cast<unsigned char>(*s));
  return w;
}

}  // namespace

int vssBuildFSNameParts(const std::u16string& node, const std::u16string& writerName,
                        const std::u16string& writerId, const std::u16string& caption,
                        const std::u16string& componentName, std::u16string* out) {
  if (out == nullptr) return RC_INVALID_PARM;
  // Only the caption has its "\" replaced, so "A\B" is written "A/B"; the other four parts are
  // joined as given and must come without one. Parsing does not turn "/" back.
  std::u16string shown = caption.empty() ? std::u16string(kFsNameNull) : caption;
  for (char16_t& c : shown)
    if (c == u'\\') c = u'/';
  *out = node + u'\\' + writerName + u'\\' + writerId + u'\\' + shown + u'\\' + componentName;
  return 0;
}

int vssBuildFSName(const vssComponent_t* component, qsChar* name, size_t chars) {
  if (component == nullptr || name == nullptr || chars == 0) {
    VSS_REPORT("vssBuildFSName", RC_INVALID_PARM, "An invalid parameter was passed");
    return RC_INVALID_PARM;
  }
  std::u16string built;
  vssBuildFSNameParts(component->fileServerName, component->writerName, component->writerId,
                      component->caption, component->componentName, &built);
  // The extra unit is the terminating null: "X\SystemState\NULL\System State\SystemState" has 43
  // characters and needs chars to be at least 44. A refused name leaves an empty string in the
  // buffer.
  if (built.size() + 1 > chars) {
    VSS_REPORT("vssBuildFSName", RC_INVALID_PARM,
               "The file space name '%s' is longer than %zu characters", vssU8(built).c_str(),
               chars - 1);
    name[0] = 0;
    return RC_INVALID_PARM;
  }
  built.copy(name, built.size());
  name[built.size()] = 0;
  TRACE(TR_VSS, "%s(): built fsname '%s'\n", "vssBuildFSName", vssU8(built).c_str());
  return 0;
}

int vssParseFSName(vssComponent_t* component, const qsChar* name) {
  if (component == nullptr || name == nullptr || name[0] == 0) return RC_INVALID_PARM;
  const std::u16string whole(name);
  std::vector<std::u16string> parts;
  // Empty parts are dropped, not kept as blanks, so a doubled "\" moves the later parts one field
  // forward. The last part ends at whole.size(), and the step past it ends the loop.
  for (size_t at = 0; at <= whole.size();) {
    size_t end = whole.find(u'\\', at);
    if (end == std::u16string::npos) end = whole.size();
    if (end > at) parts.push_back(whole.substr(at, end - at));
    at = end + 1;
  }
  // Reached when the name consists of "\" only. The other fields, usage among them, stay as the
  // caller set them.
  if (parts.empty()) {
    component->writerName = whole;
    return 0;
  }
  std::u16string* const targets[] = {&component->fileServerName, &component->writerName,
                                     &component->writerId, &component->caption,
                                     &component->componentName};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i >= std::size(targets)) {
      TRACE(TR_VSS, "%s(): Unknown part '%s' found in fsname '%s'\n", "vssParseFSName",
            vssU8(parts[i]).c_str(), vssU8(whole).c_str());
      continue;
    }
    *targets[i] = parts[i];
  }
  // With "X\SystemState" two parts were found, so indexes 2 to 4 (writer id, caption, component
  // name) become "null".
  for (size_t i = parts.size(); i < std::size(targets); ++i) *targets[i] = kFsNameNull;
  component->usage = component->writerName == kVssSystemStateWriter ? VSS_USAGE_SYSTEM_STATE
                                                                    : VSS_USAGE_APPLICATION;
  return 0;
}

int vssIsSystemStateFS(const qsChar* name, int* isSystemState) {
  if (isSystemState == nullptr) return RC_INVALID_PARM;
  *isSystemState = 0;
  // The parse needs a component to write to, so a scratch one is made and freed again whether or
  // not the parse succeeds.
  vssComponent_t* c = vssNewComponent();
  if (c == nullptr) return RC_NO_MEMORY;
  const int rc = vssParseFSName(c, name);
  if (rc == 0 && c->writerName == kVssSystemStateWriter) *isSystemState = 1;
  vssFreeComponent(c);
  return rc;
}

int vssBackupTypeToStr(int32_t code, qsChar* text, size_t chars) {
  if (text == nullptr || chars == 0) return RC_INVALID_PARM;
  std::u16string s;
  if (const BackupTypeRow* r = backupTypeRow(code)) {
    s = r->shortName;
  } else {
    char b[32];
    std::snprintf(b, sizeof b, "Unknown '%d'", code);
    s = widen(b);
  }
  // A text that does not fit is cut without an error, unlike a file-space name: with chars at 4,
  // "Incr" becomes "Inc".
  const size_t n = std::min(s.size(), chars - 1);
  s.copy(text, n);
  text[n] = 0;
  return 0;
}

int vssGetBackupTypeFromStr(int32_t* code, const qsChar* text) {
  if (code == nullptr || text == nullptr) return RC_INVALID_PARM;
  // The six short names differ even without case, so at most one can match and the order decides
  // only how soon it is found. On failure *code is left untouched.
  for (int32_t c : kFsNameParseOrder) {
    if (StriCmp(text, backupTypeRow(c)->shortName) == 0) {
      *code = c;
      return 0;
    }
  }
  TRACE(TR_VSS, "%s(): illegal backup type '%s'\n", "vssGetBackupTypeFromStr", vssU8(text).c_str());
  return RC_INVALID_PARM;
}

const char16_t* vssBackupTypeReportName(int32_t code) {
  const BackupTypeRow* r = backupTypeRow(code);
  return r != nullptr ? r->reportName : u"unknown";
}

const char16_t* vssBackupTypeEventName(int32_t code) {
  const BackupTypeRow* r = backupTypeRow(code);
  return r != nullptr ? r->eventName : u"undefined";
}

void vssGetReportNames(const std::u16string& caption, const std::u16string& writerName,
                       std::u16string* application, const std::u16string& componentName,
                       int32_t code, std::u16string* instance, std::u16string* typeText) {
  if (application != nullptr) {
    if (StriCmp(writerName.c_str(), u"Microsoft Exchange Writer") == 0)
      *application = u"Microsoft Exchange";
    else if (StriCmp(writerName.c_str(), u"MSDEWriter") == 0)
      *application = u"Microsoft SQL";
    else
      *application = writerName;
  }
  if (instance != nullptr) *instance = caption.empty() ? componentName : caption;
  if (typeText != nullptr) *typeText = vssBackupTypeReportName(code);
}

const char16_t* vssDestinationName(int destination) {
  switch (destination) {
    case VSS_DEST_LOCAL: return u"LOCAL";
    case VSS_DEST_SERVER: return u"QLN";
    default: return u"UNKNOWN";
  }
}

std::u16string vssDateStamp(const qsDate& date) {
  char b[32];
  // The high byte comes first: 7 and 208 give 7 * 256 + 208 = 2000.
  const int year = (date.year[0] << 8) | date.year[1];
  // The precisions pad with zeros, so month 3 becomes "03" and a usual date gives 14 digits, whose
  // text order is also their time order.
  std::snprintf(b, sizeof b, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d", year, date.mon, date.day, date.hour,
                date.min, date.sec);
  return widen(b);
}

// Uses the same stamp function as the group-leader names, so one backup date gives the same digits
// in both.
void vssGetBackupStateNames(int destination, const qsDate& date, std::u16string* highLevel,
                            std::u16string* lowLevel) {
  if (highLevel != nullptr) *highLevel = std::u16string(u"\\BACKUP_STATE\\") + vssDestinationName(destination);
  if (lowLevel != nullptr) *lowLevel = u"\\" + vssDateStamp(date);
}
