/*
 * Reads the journal settings by table: an id picks a row, and the row decides the section, the
 * kind of read and the default. GetConfigSetting joins the table to the two readers,
 * GetStanzaSection for whole lines and GetStanzaValue for one key, and both pass their text
 * through jbbExpandEnv. jbbReadSettings calls it id by id and sorts the results into fields. It
 * must fill the defaults before the file systems, because each file system starts as a copy of
 * them. No setting is cached here, so each call goes back to the profile layer.
 */
#include "operation/journal/jnl_settings.h"

#include <cstdlib>
#include <new>

#include "common/string/char_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/profile_string.h"
#include "host/utf.h"

namespace {

constexpr char16_t kService[] = u"JournalSettings";
constexpr char16_t kFsDefaults[] = u"JournaledFileSystemSettings";
constexpr char16_t kExcludes[] = u"JournalExcludeList";

// Ids 0 to 35; a null section marks a row per file system.
const jbbSettingDef kTable[] = {
    {JBB_KIND_TEXT, kService, u"Tracefile", u"trace.out", false},
    {JBB_KIND_TEXT, kService, u"Nlsrepos", u"qscenu.txt", false},
    {JBB_KIND_TEXT, kService, u"Errorlog", u"jbberror.log", false},
    {JBB_KIND_TEXT, kService, u"Traceflags", nullptr, false},
    {JBB_KIND_TEXT, kService, u"Testflags", nullptr, false},
    {JBB_KIND_TEXT, kService, u"JournalDir", nullptr, true},  // default: the current directory
    {JBB_KIND_TEXT, nullptr, u"HookFileName", u"", true},
    {JBB_KIND_LIST, kExcludes, nullptr, nullptr, false},
    {JBB_KIND_TEXT, kFsDefaults, u"JournaledFileSystems", nullptr, false},
    {JBB_KIND_NUMBER, kService, u"DebugLevel", u"00000000", false},
    {JBB_KIND_NUMBER, kService, u"SvcInteractive", u"00000000", false},
    {JBB_KIND_NUMBER, kService, u"StartInteractive", u"00000000", false},
    {JBB_KIND_NUMBER, kService, u"BasePriorityClass", u"00000000", false},
    {JBB_KIND_NUMBER, kService, u"DbAccessPriority", u"00000000", false},
    {JBB_KIND_NUMBER, kService, u"DbAccessPriority", u"00000000", false},
    {JBB_KIND_NUMBER, nullptr, u"FsMonitorPriority", u"00000000", true},
    {JBB_KIND_NUMBER, nullptr, u"JournalDBSize", u"0x00000000", true},
    {JBB_KIND_NUMBER, nullptr, u"NotifyFilter", u"0x00000117", true},
    {JBB_KIND_NUMBER, nullptr, u"NotifyBufferSize", u"0x00200000", true},
    {JBB_KIND_NUMBER, nullptr, u"DirNotifyBufferSize", u"0x00100000", true},
    {JBB_KIND_NUMBER, nullptr, u"PreserveDBOnExit", u"00000000", true},
    {JBB_KIND_NUMBER, kService, u"DeleteRestoreTime", u"00000002", false},
    {JBB_KIND_NUMBER, nullptr, u"logFSErrors", u"00000001", true},
    {JBB_KIND_NUMBER, nullptr, u"deferFSMonStart", u"00000000", true},
    {JBB_KIND_NUMBER, nullptr, u"deferRetryInterval", u"1", true},
    {JBB_KIND_NUMBER, kService, u"TraceMax", u"00000000", false},
    {JBB_KIND_NUMBER, kService, u"DisableQueryThread", u"00000000", false},
    {JBB_KIND_NUMBER, kService, u"QueryHeartbeat", u"180", false},
    {JBB_KIND_TEXT, kService, u"JournalPipe", u"\\\\.\\pipe\\jnlSessionMgr", false},
    {JBB_KIND_NUMBER, kService, u"ErrorlogMax", u"00000000", false},
    {JBB_KIND_NUMBER, kService, u"TraceSegMax", u"00000000", false},
    {JBB_KIND_NUMBER, kService, u"SessionTimeout", u"1200", false},
    {JBB_KIND_NUMBER, kService, u"DisableBuffSizeCheck", u"0", false},
    {JBB_KIND_NUMBER, kService, u"dbKeySize", u"00000000", false},
    {JBB_KIND_NUMBER, kService, u"dataCrc", u"00000000", false},
    {JBB_KIND_NUMBER, kService, u"DisableSessionThreads", u"00000000", false},
};
// A row's position is its id, so rows must stay in the order of the JBB_ ids. This checks the row
// count alone; two swapped rows would still compile and be read under each other's id.
static_assert(sizeof kTable / sizeof kTable[0] == kJbbMaxSettingId + 1);

// Empty on failure, which GetConfigSetting then treats as having no default for JBB_JOURNALDIR.
std::u16string currentDirectory() {
  std::string cwd;
  if (host::currentDirectory(&cwd) != 0) return {};
  return host::toUtf16(cwd);
}

std::u16string upper(std::u16string_view s) {
  std::u16string out(s);
  for (qsChar& c : out) c = CharToUpper(c);
  return out;
}

// Maps an id to its field in the settings. An id without a case is dropped silently, so a new
// number setting needs a case here as well as a table row and a place in one of the id lists of
// jbbReadSettings.
void setNumber(int32_t id, int32_t value, jbbSettings* s) {
  switch (id) {
    case JBB_DEBUGLEVEL: s->debugLevel = value; break;
    case JBB_SVCINTERACTIVE: s->svcInteractive = value; break;
    case JBB_STARTINTERACTIVE: s->startInteractive = value; break;
    case JBB_BASEPRIORITY: s->basePriorityClass = value; break;
    case JBB_DBACCESSPRIORITY: s->dbAccessPriority = value; break;
    case JBB_DBACCESSPRIORITY2: s->dbAccessPriority2 = value; break;
    case JBB_DELETERESTORETIME: s->deleteRestoreTime = value; break;
    case JBB_TRACEMAX: s->traceMax = value; break;
    case JBB_TRACESEGMAX: s->traceSegMax = value; break;
    case JBB_ERRORLOGMAX: s->errorLogMax = value; break;
    case JBB_DISABLEQUERYTHREAD: s->disableQueryThread = value; break;
    case JBB_QUERYHEARTBEAT: s->queryHeartbeat = value; break;
    case JBB_DISABLESESSIONTHREADS: s->disableSessionThreads = value; break;
    case JBB_SESSIONTIMEOUT: s->sessionTimeout = value; break;
    case JBB_DISABLEBUFFSIZECHECK: s->disableBuffSizeCheck = value; break;
    case JBB_DBKEYSIZE: s->dbKeySize = value; break;
    case JBB_DATACRC: s->dataCrc = value; break;
    default: break;
  }
}

// The eleven file-system words (a text in journalDir and hookFileName).
void setFsWord(int32_t id, const jbbSettingResult& r, jbbFsSettings* f) {
  // Takes the result's text for the two text ids and its number for the rest. The caller decides
  // whether the result may be stored, since a result without a value would overwrite the field
  // with an empty text or 0.
  switch (id) {
    case JBB_JOURNALDIR: f->journalDir = r.text; break;
    case JBB_HOOKFILENAME: f->hookFileName = r.text; break;
    case JBB_JOURNALDBSIZE: f->journalDbSize = r.number; break;
    case JBB_NOTIFYFILTER: f->notifyFilter = r.number; break;
    case JBB_NOTIFYBUFFERSIZE: f->notifyBufferSize = r.number; break;
    case JBB_DIRNOTIFYBUFFERSIZE: f->dirNotifyBufferSize = r.number; break;
    case JBB_FSMONITORPRIORITY: f->fsMonitorPriority = r.number; break;
    case JBB_PRESERVEDB: f->preserveDbOnExit = r.number; break;
    case JBB_LOGFSERRORS: f->logFsErrors = r.number; break;
    case JBB_DEFERFSMONSTART: f->deferFsMonStart = r.number; break;
    case JBB_DEFERRETRYINTERVAL: f->deferRetryInterval = r.number; break;
    default: break;
  }
}

// Drives both passes of jbbReadSettings, the defaults and the file systems. Each id here needs a
// case in setFsWord and perFileSystem set in its row; without that flag the file system's own
// section would not be read.
constexpr int32_t kFsIds[] = {JBB_JOURNALDIR,        JBB_HOOKFILENAME,   JBB_JOURNALDBSIZE,    JBB_NOTIFYFILTER,
                              JBB_NOTIFYBUFFERSIZE,  JBB_DIRNOTIFYBUFFERSIZE, JBB_FSMONITORPRIORITY, JBB_PRESERVEDB,
                              JBB_LOGFSERRORS,       JBB_DEFERFSMONSTART, JBB_DEFERRETRYINTERVAL};

}  // namespace

const jbbSettingDef* jbbSettingTable(int32_t id) {
  return id >= 0 && id <= kJbbMaxSettingId ? &kTable[id] : nullptr;
}

// A path that is already set is only tested, not changed. An empty QEL_DIR counts as unset, and if
// the current directory cannot be read either, the path becomes "./" and the file name. The path
// stays filled in when the result is false.
bool jbbFindSettingsFile(std::string* path) {
  if (path->empty()) {
    const char* dir = std::getenv("QEL_DIR");
    std::string base = dir != nullptr && *dir != 0 ? dir : std::string();
    if (base.empty() && host::currentDirectory(&base) != 0) base = ".";
    if (!base.empty() && base.back() != '/') base += '/';
    *path = base + kJbbSettingsFileName;
  }
  struct stat st {};
  return host::fileSystem().stat(*path, &st) == 0;
}

// Characters outside ASCII become '?', which ends the number: strtoll keeps the digits before it,
// as it does for other trailing text. "12abc" gives 12, and "010" gives 8 because of the octal
// prefix.
int32_t jbbStrToNum(std::u16string_view text) {
  if (text.empty()) return 0;
  std::string narrow;
  for (qsChar c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  const long long v = std::strtoll(narrow.c_str(), nullptr, 0);
  // Keeps the low 32 bits, so a mask with its top bit set survives: "0xFFFFFFFF" is read as
  // 4294967295 and becomes -1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

// One pass from left to right; a value put in is not scanned again for further names. With A
// unknown and B set to x, "%A%B%" first copies "%A", then takes the second mark as the opening of
// B and ends as "%Ax". An empty name is not looked up, so "%%" stays as it is.
std::u16string jbbExpandEnv(std::u16string_view text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find(u'%', i);
    if (open == std::u16string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    const size_t close = text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    const std::u16string_view name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(host::toUtf8(name).c_str());
    if (value != nullptr) {
      out += host::toUtf16(value);
      i = close + 1;
    } else {
      // Unknown: left as it stands; its closing mark may open the next.
      out.append(text.substr(open, close - open));
      i = close;
    }
  }
  // All or nothing: at 1,061 characters or more the unexpanded text comes back rather than a cut
  // one, as half a path could name something else.
  if (out.size() >= kJbbBufferChars) return std::u16string(text);
  return out;
}

// Clears the entries and the count first, so an early return leaves both empty. On the truncated
// code the caller must look at the count: it is 0 when the section was too big for the buffer and
// maxEntries when the lines ran out of slots.
int GetStanzaSection(const std::string& path, std::u16string_view section, std::vector<std::u16string>* entries,
                     int32_t* count, int32_t maxEntries) {
  entries->clear();
  *count = 0;
  if (maxEntries <= 0) return RC_STANZA_EMPTY;
  const size_t buffer = static_cast<size_t>(maxEntries) * kJbbBufferChars;
  std::vector<std::u16string> lines;
  try {
    host::profileGetSectionLines(path, section, &lines);
    if (lines.empty() || lines.front().empty()) return RC_STANZA_EMPTY;
    // Sizes the section as a list of terminated strings. With maxEntries 1 the buffer is 1,061: a
    // line of 1,056 characters gives 1,058 + 2 and passes, one of 1,057 reaches 1,061 and is
    // refused.
    size_t used = 1;  // the list's closing terminator
    for (const auto& l : lines) used += l.size() + 1;
    if (used + 2 >= buffer) return RC_STANZA_TRUNCATED;
    for (const auto& l : lines) {
      if (static_cast<int32_t>(entries->size()) >= maxEntries) break;
      // The cut comes before the expansion, so a %NAME% that crosses character 1,060 loses its
      // closing mark and stays as text.
      entries->push_back(jbbExpandEnv(std::u16string_view(l).substr(0, kJbbLineChars)));
    }
  } catch (const std::bad_alloc&) {
    // Drops a half-filled list, so the entries agree with the count, which is still 0.
    entries->clear();
    return RC_NO_MEMORY;
  }
  *count = static_cast<int32_t>(entries->size());
  // A list that fills every slot returns the truncated code; with 1,024 slots, RC_OK means at most
  // 1,023 lines.
  return *count >= maxEntries ? RC_STANZA_TRUNCATED : RC_OK;
}

// The default goes through the same cut and expansion as a value from the file, so a true result
// does not tell which of the two it was. On false *out is left untouched.
bool GetStanzaValue(std::u16string_view section, std::u16string_view key, const qsChar* def,
                    const std::string& path, std::u16string* out) {
  std::u16string v;
  host::profileGetString(path, section, key, def != nullptr ? std::u16string_view(def) : std::u16string_view(), &v);
  if (v.size() > kJbbLineChars) v.resize(kJbbLineChars);
  if (v.empty()) return false;
  *out = jbbExpandEnv(v);
  return true;
}

// Turns the profile layer's 0 for success into 1. A null value also returns 0, so the caller
// cannot tell it from a failed write.
int PutConfigSetting(std::u16string_view section, std::u16string_view key, const qsChar* value,
                     const std::string& path) {
  if (value == nullptr) return 0;
  return host::profileWriteString(path, section, key, value) == 0 ? 1 : 0;
}

// Upper-cases *fsName before the id is checked, so the name changes even for an unknown id, where
// the result stays untouched. A list cut short returns 0, yet its lines stay in the result with
// truncated set.
int GetConfigSetting(const std::string& path, int32_t id, jbbSettingResult* result, std::u16string* fsName) {
  std::u16string fsSection;
  if (fsName != nullptr) {
    *fsName = upper(*fsName);
    // The name "c:" gives "JournaledFileSystemSettings.C:\". The backslash is added to the section
    // only, not to the caller's name.
    fsSection = std::u16string(kFsDefaults) + u"." + *fsName;
    if (fsSection.back() != u'\\') fsSection.push_back(u'\\');
  }
  const jbbSettingDef* row = jbbSettingTable(id);
  if (row == nullptr) return 0;
  result->kind = row->kind;
  if (row->kind == JBB_KIND_LIST) {
    int32_t count = 0;
    const int rc = GetStanzaSection(path, row->section, &result->list, &count, kJbbMaxExcludes);
    if (rc == RC_OK) {
      result->found = 1;
      return 1;
    }
    if (rc == RC_STANZA_EMPTY) {
      TRLOG(TR_JOURNAL, "GetConfigSetting(): Journal exclude list is empty.\n");
    } else if (rc == RC_STANZA_TRUNCATED) {
      result->truncated = 1;
      TRLOG(TR_JOURNAL,
            "GetConfigSetting(): Journal exclude list exceeds maximum allowed size of %d, list truncated.\n",
            kJbbMaxExcludes);
    } else {
      TRLOG(TR_JOURNAL, "GetConfigSetting(): Error reading journal exclude list. \n");
    }
    return 0;
  }
  // A file system's own section is used only for rows that allow it. Otherwise the row's section
  // applies, and a null one falls back to the shared defaults: JBB_JOURNALDIR without a name is
  // read from the service's section, JBB_HOOKFILENAME from the defaults.
  const bool own = fsName != nullptr && row->perFileSystem;
  std::u16string section = own ? fsSection : row->section != nullptr ? row->section : kFsDefaults;
  std::u16string def;
  // No default for a file system's own section, so that a return of 1 proves the section holds a
  // value. jbbReadSettings relies on this to tell an override from an inherited setting.
  if (!own) {
    if (id == JBB_JOURNALDIR) def = currentDirectory();
    else if (row->def != nullptr) def = row->def;
  }
  std::u16string value;
  // The default is passed along, so a missing key that has one also ends here with found set to 1.
  if (GetStanzaValue(section, row->key, def.c_str(), path, &value)) {
    result->found = 1;
    if (row->kind == JBB_KIND_NUMBER) result->number = jbbStrToNum(value);
    else result->text = value;
    return 1;
  }
  result->found = 0;
  // Reached when the value came back empty: the default is still placed, while found and the
  // return value stay 0.
  if (!def.empty()) {
    if (row->kind == JBB_KIND_NUMBER) result->number = jbbStrToNum(def);
    else result->text = def;
  }
  return 0;
}

int jbbParseFsList(std::u16string_view text, std::vector<std::u16string>* names) {
  names->clear();
  // Each name starts at the letter before a colon.
  std::vector<size_t> starts;
  for (size_t i = 1; i < text.size(); ++i)
    if (text[i] == u':') starts.push_back(i - 1);
  // The cap of 255 names also lets the returned count fit the uint8_t fileSystemCount.
  for (size_t k = 0; k < starts.size() && names->size() < static_cast<size_t>(kJbbMaxFileSystems); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
    std::u16string name(text.substr(starts[k], end - starts[k]));
    // Quotes are trimmed at the end only, which is enough: the opening quote of the next name
    // falls at the end of this piece.
    while (!name.empty() && (name.back() == u' ' || name.back() == u'\t' || name.back() == u'"' ||
                             name.back() == u'\''))
      name.pop_back();
    if (name.empty()) continue;
    if (name.back() != u'\\') name.push_back(u'\\');
    names->push_back(name);
  }
  return static_cast<int>(names->size());
}

// Ignores the return of GetConfigSetting for the service's settings, since a default is in the
// result either way. It returns 1 even when the file is missing, so callers that care must test
// for the file first.
int jbbReadSettings(const std::string& path, jbbSettings* out) {
  *out = jbbSettings{};
  auto text = [&](int32_t id, std::u16string* into) {
    jbbSettingResult r;
    GetConfigSetting(path, id, &r, nullptr);
    *into = r.text;
  };
  auto number = [&](int32_t id) {
    jbbSettingResult r;
    GetConfigSetting(path, id, &r, nullptr);
    setNumber(id, r.number, out);
  };
  text(JBB_FILESYSTEMS, &out->journaledFileSystems);
  text(JBB_TRACEFILE, &out->traceFile);
  text(JBB_NLSREPOS, &out->nlsRepos);
  text(JBB_ERRORLOG, &out->errorLog);
  text(JBB_TRACEFLAGS, &out->traceFlags);
  text(JBB_TESTFLAGS, &out->testFlags);
  text(JBB_JOURNALPIPE, &out->journalPipe);
  for (int32_t id : {JBB_TRACEMAX, JBB_TRACESEGMAX, JBB_ERRORLOGMAX, JBB_DISABLEQUERYTHREAD, JBB_QUERYHEARTBEAT,
                     JBB_DISABLESESSIONTHREADS, JBB_SESSIONTIMEOUT, JBB_DISABLEBUFFSIZECHECK, JBB_DBKEYSIZE,
                     JBB_DATACRC})
    number(id);
  text(JBB_JOURNALDIR, &out->journalDir);
  text(JBB_HOOKFILENAME, &out->hookFileName);
  // These two texts were read without a file-system name, so they serve as the defaults too; the
  // loop over kFsIds below skips them for that reason.
  out->defaults.journalDir = out->journalDir;
  out->defaults.hookFileName = out->hookFileName;
  {
    jbbSettingResult r;
    GetConfigSetting(path, JBB_EXCLUDELIST, &r, nullptr);
    // Runs over whatever lines were kept, also after a truncation. The sum takes the characters
    // after expansion but before upper-casing: "ab" adds 97 + 98 = 195 and is stored as "AB". It
    // wraps at 32 bits.
    for (const std::u16string& p : r.list) {
      for (qsChar c : p) out->excludeSum += c;
      out->excludeList.push_back(upper(p));
    }
    out->excludeTruncated = r.truncated;
  }
  for (int32_t id : {JBB_DEBUGLEVEL, JBB_DELETERESTORETIME, JBB_SVCINTERACTIVE, JBB_STARTINTERACTIVE,
                     JBB_BASEPRIORITY, JBB_DBACCESSPRIORITY, JBB_DBACCESSPRIORITY2})
    number(id);
  for (int32_t id : kFsIds) {
    if (id == JBB_JOURNALDIR || id == JBB_HOOKFILENAME) continue;
    jbbSettingResult r;
    GetConfigSetting(path, id, &r, nullptr);
    setFsWord(id, r, &out->defaults);
  }
  if (!out->journaledFileSystems.empty()) {
    std::vector<std::u16string> names;
    // Counts the names in the list, not the entries of fileSystems, which can be fewer. Do not use
    // it as a bound for that vector.
    out->fileSystemCount = static_cast<uint8_t>(jbbParseFsList(out->journaledFileSystems, &names));
    for (std::u16string& name : names) {
      // Starts from the finished defaults, so a setting the file system does not override keeps
      // the shared value.
      jbbFsSettings fs = out->defaults;
      bool any = false;
      for (int32_t id : kFsIds) {
        jbbSettingResult r;
        // A copy, because GetConfigSetting upper-cases the name it is given.
        std::u16string n = name;
        // Stores only what was found; the result of a missing key holds 0 or an empty text and
        // would wipe out the inherited default.
        if (GetConfigSetting(path, id, &r, &n) == 1) {
          any = true;
          setFsWord(id, r, &fs);
        }
      }
      // Without a single value of its own the file system gets no entry, and the defaults stand
      // for it.
      if (!any) continue;
      fs.name = upper(name);
      out->fileSystems.push_back(std::move(fs));
    }
  }
  return 1;
}
