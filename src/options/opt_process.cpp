/*
 * Reads the client's option files and settles what follows from them: directories, log names,
 * language and generated excludes. The work runs on one optStruct: optSetDirectories fills in
 * default names, the prescan applies the options marked for it, optProcessOptions reads a file by
 * its kind, and optAddAutoExcludes completes the result. That last step derives log names and the
 * node name from the option values, so it belongs after the reading. The language functions stand
 * apart and can look into a file with a temporary block.
 */
#include "options/opt_process.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/nls/language.h"
#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/string/env_vars.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/ie_list.h"
#include "options/opt_block.h"
#include "options/opt_fs_services.h"
#include "options/opt_names.h"
#include "options/opt_set.h"
#include "options/opt_text.h"
#include "options/opt_value.h"
#include "platform/client_dirs.h"
#include "platform/os_util.h"

namespace {

// Shared by the whole process; null means defaultCurrentDir. Passing null to optSetCurrentDirFn
// therefore restores the default.
optCurrentDirFn gCurrentDir = nullptr;

// Prefers the client's name for the directory and falls back to the plain path where no volume
// maps it. A failed lookup gives an empty string, with which join yields a bare file name.
std::u16string defaultCurrentDir() {
  std::string p;
  if (host::currentDirectory(&p) != 0) return u"";
  std::u16string w = host::volumes().toWindows(p);
  return w.empty() ? host::toUtf16(p) : w;
}

// A directory or file named in the environment. A Linux path there becomes
// the client's own name for it ("/var/log" is "C:\var\log" where C: is the
// root), so names joined to it with the client's delimiter stay inside it.
std::u16string envPath(const char* value) {
  const std::string v = value;
  if (!v.empty() && v[0] == '/') {
    std::u16string w = host::volumes().toWindows(v);
    if (!w.empty()) return w;
  }
  return host::toUtf16(v);
}

std::u16string currentDir() {
  return gCurrentDir ? gCurrentDir() : defaultCurrentDir();
}

bool isSet(const char* env) { return env != nullptr && env[0] != '\0'; }

template <size_t N>
void store(qsChar (&field)[N], const std::u16string& text) {
  optStoreFixed(field, N, text.c_str());
}

std::u16string join(const std::u16string& dir, const std::u16string& name) {
  if (dir.empty() || dir.back() == u'\\') return dir + name;
  return dir + u"\\" + name;
}

std::u16string lowerAscii(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

// Drops one trailing backslash, tracing the message given.
void dropTrailingDelimiter(qsChar* dir, size_t chars, int msgNum) {
  std::u16string d = dir;
  if (d.empty() || d.back() != u'\\') return;
  d.pop_back();
  optStoreFixed(dir, chars, d.c_str());
  trNlPrintf(__FILE__, __LINE__, msgNum, host::toUtf8(d).c_str());
}

void setSourceTag(optStruct* opt, uint32_t tag) {
  if (opt->v.inclexcl != nullptr) mxSetIESourceTag(opt->v.inclexcl, tag);
}

// The directory of a name up to its last backslash (without it); "" when
// there is none.
std::u16string dirOf(const std::u16string& name) {
  size_t at = name.rfind(u'\\');
  return at == std::u16string::npos ? u"" : name.substr(0, at);
}

// Copies the connection settings out, lets psUseDirectoryOverrides change the copy, and writes it
// back only on success. On failure the options stay as read and a message is printed; the caller
// isn't told, so the read's own return code stands.
void applyDirectoryOverrides(optStruct* opt) {
  TRACE(TR_CONFIG,
        "optProcessOptions: USEDIRECTORY=YES, calling "
        "psUseDirectoryOverrides()...\n");
  psDirectoryOptions d;
  d.nodeName = opt->v.nodename;
  d.tcpServerAddress = host::toUtf8(opt->v.tcpserveraddress);
  d.tcpPort = opt->v.tcpport;
  d.commMethod = opt->v.commmethod;
  d.pipeName = host::toUtf8(opt->v.namedpipename);
  int rc = psUseDirectoryOverrides(&d);
  TRACE(TR_CONFIG, "optProcessOptions: back from psUseDirectoryOverrides()...\n");
  if (rc != RC_OK) {
    TRACE(TR_CONFIG,
          "optProcessOptions: psUseDirectoryOverrides() returned rc=%d, "
          "resetting to RC_OK.\n",
          rc);
    nlprintf(MSG_OPT_SETTING_IGNORED);
    return;
  }
  store(opt->v.tcpserveraddress, host::toUtf16(d.tcpServerAddress));
  opt->v.tcpport = static_cast<int32_t>(d.tcpPort);
  opt->v.commmethod = static_cast<int32_t>(d.commMethod);
  store(opt->v.namedpipename, host::toUtf16(d.pipeName));
}

// Whether the prescan leaves an option the program already gave.
bool programGaveIt(const optStruct* opt, const optDescriptor* d, int id) {
  // These options need their own marks. The log names and the language, for example, are filled
  // with defaults by optSetDirectories, so text in the field doesn't prove that the program gave
  // it. For the four sizes a nonzero value counts as given.
  switch (id) {
    case OPT_ID_ERRORLOGNAME: return opt->errorLogNameSet != 0;
    case OPT_ID_AUDITLOGNAME: return opt->auditLogNameSet != 0;
    case OPT_ID_LANGUAGE: return opt->languageSet != 0;
    case OPT_ID_SCHEDLOGNAME: return opt->schedLogNameSet != 0;
    case OPT_ID_SERVERNAME: return opt->serverNameFixed != 0;
    case OPT_ID_TRACEMAX: return opt->v.tracemax != 0;
    case OPT_ID_TRACESEGSIZE: return opt->v.tracesegsize != 0;
    case OPT_ID_ERRORLOGMAX: return opt->v.errorlogmax != 0;
    case OPT_ID_SCHEDLOGMAX: return opt->v.schedlogmax != 0;
    default: break;
  }
  if (d->type == OPT_TYPE_FIXED_STR && d->place != OPT_NO_PLACE) {
    const qsChar* at = static_cast<const qsChar*>(
        optValueAddress(const_cast<optStruct*>(opt), d->place));
    return at[0] != 0;
  }
  return false;
}

struct LanguageRow {
  const char* code;
  const char* name;
};
// Entries are lower case because optMapLanguageName lowers only its input. Codes must be three
// letters, as it copies four bytes, terminator included.
const LanguageRow kLanguages[] = {
    {"chs", "schinese"}, {"cht", "tchinese"},   {"enu", "ameng"},
    {"fra", "french"},   {"deu", "german"},     {"ita", "italian"},
    {"jpn", "japanese"}, {"kor", "korean"},     {"ptb", "bportuguese"},
    {"esp", "spanish"},  {"csy", "czech"},      {"hun", "hungarian"},
    {"plk", "polish"},   {"rus", "russian"},
};

void systemLanguage(char* out) {
  qsChar code[kLanguageCodeChars] = u"enu";
  psGetRepositoryLanguage(code);
  std::string mb = host::toUtf8(code);
  std::snprintf(out, OPT_LANGUAGE_CODE_CHARS, "%s", mb.c_str());
}

}  // namespace

void optSetCurrentDirFn(optCurrentDirFn fn) { gCurrentDir = fn; }

int optReadUserOptionsFile(optStruct* opt, optErrObj* err, char* path,
                           int skipPrescanOptions) {
  if (err == nullptr || path == nullptr) return RC_INVALID_PARM;
  bool noPath = path[0] == '\0';
  opt->currentSource = OPT_CUR_USER_FILE;
  optErrObj* saved = opt->errObj;
  // The caller's error object stands in only during the read. The former pointer goes back before
  // any return, so the block doesn't hold on to an object it was only lent.
  opt->errObj = err;
  int rc = optReadOptionsFile(opt, err, path, skipPrescanOptions);
  opt->errObj = saved;
  if (rc != RC_OPT_FILE_NOT_FOUND) return rc;
  optStoreFixed(err->fileName, OPT_ERR_FILE_CHARS,
                host::toUtf16(path).c_str());
  // A missing file is acceptable only if none was asked for. For ctCLAPI that means no configured
  // file path; for the others an empty path and a null qsEnvQelConfig, so an empty but non-null
  // one still makes it an error.
  bool acceptable = opt->clientType == ctCLAPI
                        ? opt->optionsFilePath[0] == 0
                        : noPath && qsEnvQelConfig == nullptr;
  return acceptable ? RC_OK : rc;
}

// Lends recordSource to the block for one read; each path that changes it puts the old value back.
// The read's return code is also stored in err.
int optProcessOptions(optStruct* opt, int kind, char* path,
                      uint8_t recordSource, optErrObj* err,
                      int skipPrescanOptions) {
  if (err == nullptr) return RC_INVALID_PARM;
  uint8_t savedRecord = opt->recordSource;
  opt->recordSource = recordSource;
  bool given = path != nullptr && path[0] != '\0';
  if (given)
    optStoreFixed(err->fileName, OPT_ERR_FILE_CHARS,
                  host::toUtf16(path).c_str());
  int rc;
  switch (kind) {
    case OPT_KIND_OPTIONS_FILE:
      setSourceTag(opt, OPT_IE_TAG_FILE);
      opt->currentSource = OPT_CUR_OPTIONS_FILE;
      rc = optReadOptionsFile(opt, err, path, skipPrescanOptions);
      break;
    case OPT_KIND_USER_FILE:
      setSourceTag(opt, OPT_IE_TAG_FILE);
      rc = optReadUserOptionsFile(opt, err, path, skipPrescanOptions);
      break;
    case OPT_KIND_SYSTEM_FILE:
      setSourceTag(opt, OPT_IE_TAG_FILE);
      rc = optReadSystemOptionsFile(opt, err, path, skipPrescanOptions);
      break;
    case OPT_KIND_PLAIN:
      rc = optReadOptionsFilePlain(opt, err, path);
      break;
    default:
      opt->recordSource = savedRecord;
      return RC_INVALID_PARM;
  }
  if (given && err->fileName[0] == 0)
    optStoreFixed(err->fileName, OPT_ERR_FILE_CHARS,
                  host::toUtf16(path).c_str());
  // Has to follow the read, since usedirectory and the connection settings passed on may come from
  // the file.
  if (opt->v.usedirectory) applyDirectoryOverrides(opt);
  optErrSetRc(err, rc);
  opt->recordSource = savedRecord;
  return rc;
}

int optProcessOptionsWrapper(optStruct* opt, int kind, char* path,
                             uint8_t recordSource, optErrObj* err) {
  return optProcessOptions(opt, kind, path, recordSource, err, 0);
}

// Applies only options that are marked prescan and that the program has not given already. Known
// options without the mark are passed over, but an unknown name or a failed setting ends the scan.
int optPrescanOptionsFile(optStruct* opt, char* path, optErrObj* err) {
  FILE* f = optOpenUserOptionFile(opt, path, "r");
  if (err != nullptr && path != nullptr)
    optStoreFixed(err->fileName, OPT_ERR_FILE_CHARS,
                  host::toUtf16(path).c_str());
  if (f == nullptr) return RC_OPT_FILE_NOT_FOUND;
  char buf[OPT_LINE_BYTES + 1];
  int number = 0;
  int rc = RC_OK;
  while (rc == RC_OK && std::fgets(buf, sizeof buf, f) != nullptr) {
    ++number;
    size_t n = std::strlen(buf);
    if (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
    char* p = buf;
    while (optIsBlank(*p)) ++p;
    if (*p == '\0' || *p == '*') continue;
    char* nameEnd = p;
    while (*nameEnd != '\0' && !optIsBlank(*nameEnd)) ++nameEnd;
    std::string name(p, nameEnd);
    StrUprAscii(name.data());
    // Everything after the blank that ends the name is the value, and only its ends are trimmed,
    // so a path such as C:\my logs\t.txt keeps its inner blank.
    std::string value = *nameEnd != '\0' ? nameEnd + 1 : "";
    size_t b = 0, e = value.size();
    while (b < e && optIsBlank(value[b])) ++b;
    while (e > b && optIsBlank(value[e - 1])) --e;
    value = value.substr(b, e - b);
    // Recorded before the lookup, so that a failure below is reported with this line and name.
    optErrSetLine(opt, err, number, buf, name);
    int id = optLookupName(opt, name.c_str());
    if (id <= 0 || id >= OPT_ID_END) {
      rc = RC_OPT_INVALID;
      break;
    }
    const optDescriptor* d = optGetDescriptor(opt, id);
    if (d == nullptr || !d->prescan || programGaveIt(opt, d, id)) continue;
    rc = optSetOptionByName(opt, value.c_str(), name.c_str(), number, 1,
                            OPT_SRC_APPL);
  }
  std::fclose(f);
  // Done even when the scan failed, so the file services get the block's cluster settings either
  // way. A file that couldn't be opened has already returned above.
  optFs().setClusterNode(opt->v.clusternode);
  optFs().setClusterDisksOnly(opt->v.clusterdisksonly);
  return rc;
}

int optPrescanAndOpenTrace(optStruct* opt, const qsChar* widePath,
                           optErrObj* err) {
  std::string path = widePath != nullptr ? host::toUtf8(widePath) : "";
  std::vector<char> buf(OPT_PATH_BYTES, '\0');
  std::snprintf(buf.data(), buf.size(), "%s", path.c_str());
  int rc = optPrescanOptionsFile(opt, buf.data(), err);
  // The trace opens only after a successful scan, because tracefile may come from the file; a
  // missing options file therefore means no trace from here.
  if (rc == RC_OK && opt->v.tracefile[0] != 0)
    rc = trOpen(host::toUtf8(opt->v.tracefile).c_str(), 1);
  return rc;
}

void optPrescanSysOptFile(optStruct* opt) {
  (void)opt;
  TRACE(TR_CONFIG, "Entering optPrescanSysOptFile\n");
}

// Fills in the directories by client type, then the language file and the log names built on them.
// For clients other than ctCLAPI the log names are overwritten on each call, so it has to run
// before options that set them.
void optSetDirectories(optStruct* opt) {
  switch (opt->clientType) {
    case ctODBCDriver: {
      std::u16string dir;
      if (isSet(qsEnvQelodbcDir)) {
        dir = envPath(qsEnvQelodbcDir);
      } else if (isSet(qsEnvQelgDir)) {
        dir = envPath(qsEnvQelgDir);
      } else {
        qsChar install[OPT_PATH_CHARS] = {};
        if (psGetInstallPath(0, install, OPT_PATH_CHARS) == 1) dir = install;
      }
      store(opt->optionsDir, dir);
      store(opt->logDir, dir);
      break;
    }
    case ctCLAPI:
      // Values already present are kept here: the environment only fills empty fields, whereas the
      // default case below overwrites them.
      if (opt->optionsDir[0] == 0) {
        if (isSet(qsEnvQeliDir)) {
          store(opt->optionsDir, envPath(qsEnvQeliDir));
        } else {
          qsChar dir[OPT_PATH_CHARS] = {};
          if (psGetClientDir(dir, OPT_PATH_CHARS) == 0) store(opt->optionsDir, dir);
        }
      }
      if (opt->optionsFilePath[0] == 0 && isSet(qsEnvQeliConfig))
        store(opt->optionsFilePath, envPath(qsEnvQeliConfig));
      if (opt->logDir[0] == 0 && isSet(qsEnvQeliLog))
        store(opt->logDir, envPath(qsEnvQeliLog));
      break;
    default:
      if (isSet(qsEnvQelDir)) store(opt->optionsDir, envPath(qsEnvQelDir));
      if (isSet(qsEnvQelLog)) store(opt->logDir, envPath(qsEnvQelLog));
      break;
  }
  dropTrailingDelimiter(opt->optionsDir, OPT_PATH_CHARS, MSG_OPT_DIR_TRAILING);

  qsChar repository[kRepositoryNameChars + 1] = u"qscenu.txt";
  psGetRepositoryName(repository, false, nullptr);
  store(opt->v.language, join(opt->optionsDir, lowerAscii(repository)));

  dropTrailingDelimiter(opt->logDir, OPT_PATH_CHARS, MSG_LOG_DIR_TRAILING);
  std::memcpy(opt->logDirCopy, opt->logDir, sizeof opt->logDir);

  std::u16string logDir = opt->logDir;
  if (opt->clientType != ctCLAPI) {
    std::u16string dir = logDir.empty() ? currentDir() : logDir;
    store(opt->v.errorlogname, join(dir, u"qelerror.log"));
    store(opt->v.schedlogname, join(dir, u"qelsched.log"));
    store(opt->v.auditlogname, join(dir, u"qelaudit.log"));
  } else {
    // A given name without a backslash is placed in the log directory: my.log with C:\logs gives
    // C:\logs\my.log. A name with its own path keeps its directory.
    std::u16string name = opt->v.errorlogname;
    if (name.empty())
      store(opt->v.errorlogname, join(logDir, u"qxierror.log"));
    else if (name.find(u'\\') == std::u16string::npos && !logDir.empty())
      store(opt->v.errorlogname, join(logDir, name));
  }
  // The file names are lower-cased, never a directory on the way: names on
  // this platform are told apart by case, and without a log directory the
  // name begins with the current directory's.
  for (qsChar* field : {opt->v.errorlogname, opt->v.schedlogname}) {
    std::u16string v = field;
    const size_t slash = v.rfind(u'\\');
    // Lower-casing starts after the last backslash, or after the log directory if that reaches
    // further. C:\Logs\My.LOG has its last backslash at index 7, so from is 8 and the result is
    // C:\Logs\my.log. A name no longer than from is left alone, which also keeps substr within
    // range.
    const size_t from = std::max(logDir.size(), slash == std::u16string::npos ? 0 : slash + 1);
    if (v.size() > from) v = v.substr(0, from) + lowerAscii(v.substr(from));
    // The loop variable is a pointer and has lost its array size, so errorlogname's capacity
    // serves for both fields, which must therefore be equally large.
    optStoreFixed(field, sizeof opt->v.errorlogname / sizeof(qsChar), v.c_str());
  }
}

void optSetDefaultLogNames(optStruct* opt) { optSetDirectories(opt); }

// Runs in stages that each need rc to be RC_OK still: excludes, password directory and log limits,
// names and node, buffer sizes. The first failure skips the rest and is the one returned.
int optAddAutoExcludes(optStruct* opt, optErrObj* err) {
  int rc = RC_OK;
  setSourceTag(opt, OPT_IE_TAG_SYSTEM);
  if (!TF_SKIPSYSTEMEXCLUDE.set && opt->clientType != ctCLAPI) {
    std::vector<std::string> list;
    rc = optFs().buildSystemExcludeList(&list);
    if (rc == RC_NOT_SUPPORTED) rc = RC_OK;
    if (rc == RC_OK) {
      // Sorted first, because std::unique drops only neighbours that compare equal; both steps
      // have to use the same comparison for that to work.
      std::sort(list.begin(), list.end(),
                [](const std::string& a, const std::string& b) {
                  return StriCmp(a.c_str(), b.c_str()) < 0;
                });
      list.erase(std::unique(list.begin(), list.end(),
                             [](const std::string& a, const std::string& b) {
                               return StriCmp(a.c_str(), b.c_str()) == 0;
                             }),
                 list.end());
      for (const std::string& s : list)
        optProcessOptionString(opt, s.c_str(), 1, OPT_SRC_APPL);
    }
  }
  if (rc == RC_OK && opt->clientType != ctCLAPI) {
    setSourceTag(opt, OPT_IE_TAG_GENERATED);
    if (opt->v.tracefile[0] != 0) {
      std::string quoted = "\"" + host::toUtf8(opt->v.tracefile) + "\"";
      optProcessOptionString(opt, ("EXCLUDE " + quoted).c_str(), 1,
                             OPT_SRC_APPL);
      optProcessOptionString(opt, ("EXCLUDE.ARCHIVE " + quoted).c_str(), 1,
                             OPT_SRC_APPL);
    }
    optProcessOptionString(opt, "EXCLUDE.DIR \\...\\.QlnCacheDir", 1,
                           OPT_SRC_APPL);
    // Back to the file tag, so entries added later aren't marked as generated.
    setSourceTag(opt, OPT_IE_TAG_FILE);
  }
  if (rc == RC_OK) {
    std::u16string pwdir = opt->v.passworddir;
    if (!pwdir.empty()) {
      if (pwdir.back() == u'\\') pwdir.pop_back();
      optFs().makePath(pwdir.c_str());
    }
    // A size limit and a retention exclude each other: a nonzero errorlogmax is accepted only
    // while errorlogretention is 10000. With 5 and 30 the result is RC_OPT_LOG_MAX_AND_RETAIN, and
    // the schedule log is no longer checked.
    if (opt->v.errorlogmax != 0 && opt->v.errorlogretention != 10000)
      rc = RC_OPT_LOG_MAX_AND_RETAIN;
    else if (opt->v.schedlogmax != 0 && opt->v.schedlogretention != 10000)
      rc = RC_OPT_SCHEDLOG_MAX_AND_RETAIN;
  }
  if (rc == RC_OK) {
    // Unless set by name, both logs follow the final error log: D:\x\e.log puts the schedule log
    // at D:\x\qelsched.log, replacing the name optSetDirectories chose.
    std::u16string dir = dirOf(opt->v.errorlogname);
    if (!opt->schedLogNameSet)
      store(opt->v.schedlogname, join(dir, u"qelsched.log"));
    if (!opt->auditLogNameSet)
      store(opt->v.auditlogname, join(dir, u"qelaudit.log"));

    qsChar computer[16] = {};
    psGetComputerName(computer);
    if (opt->v.clusternode) {
      optFs().initCluster();
      if (!optFs().isClusterAvailable()) rc = optFs().getClusterRc();
    } else {
      optFs().setClusterNode(opt->v.clusternode);
      optFs().setClusterDisksOnly(opt->v.clusterdisksonly);
    }
    // Without a given node name the active cluster's name is preferred to the computer's, in upper
    // case; if neither is there the field keeps its content. A given name is only checked: on a
    // cluster node it must differ from the computer's.
    if (rc == RC_OK && !opt->nodeNameGiven) {
      std::u16string node;
      if (optFs().isClusterNodeActive())
        node = StrUprAscii(optFs().getClusterName());
      else if (computer[0] != 0)
        node = StrUprAscii(std::u16string(computer));
      if (!node.empty()) store(opt->v.nodename, node);
    } else if (rc == RC_OK && opt->v.clusternode && optFs().isClusterAvailable() &&
               StriCmp(opt->v.nodename, computer) == 0) {
      rc = RC_OPT_CLUSTER_NAME;
    }
  }
  if (rc == RC_OK) {
    optFs().setCaseConflictCheck(opt->v.casesensitiveaware);
    // Zero means not chosen. ctCLSpaceMGT without enablelanfree gets 1023, the others 32, and
    // largecommbuffers follows: 1023 turns it on, 32 leaves it 0.
    if (opt->v.diskbuffsize == 0)
      opt->v.diskbuffsize =
          opt->clientType == ctCLSpaceMGT && !opt->v.enablelanfree ? 1023 : 32;
    opt->v.largecommbuffers = opt->v.diskbuffsize > 32 ? 1 : 0;
  }
  optErrSetRc(err, rc);
  return rc;
}

// Accepts a code or a name in any ASCII case: German gives deu. codeOut needs four bytes. An
// unknown text gives enu if allowDefault is set; otherwise codeOut stays untouched.
int optMapLanguageName(const char* text, char* codeOut, int allowDefault) {
  if (text == nullptr || codeOut == nullptr) return RC_INVALID_PARM;
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const LanguageRow& row : kLanguages) {
    if (lower == row.code || lower == row.name) {
      std::memcpy(codeOut, row.code, 4);
      return RC_OK;
    }
  }
  if (!allowDefault) return RC_OPT_INVALID;
  std::memcpy(codeOut, "enu", 4);
  return RC_OK;
}

// Length is the only test: any three characters are kept, known code or not. The replacement may
// write up to OPT_LANGUAGE_CODE_CHARS bytes into value.
int optDefaultLanguage(char* value, int replaceWhenNotCode) {
  if (value == nullptr) return RC_INVALID_PARM;
  if (std::strlen(value) != 3 && replaceWhenNotCode) systemLanguage(value);
  return RC_OK;
}

// Returns 0 when the output, the block or the file is missing, or when the last language name is
// unknown. The system language is written first, so a file without a language line answers 1 with
// that.
int optGetLanguageFromFile(char* languageOut, const char* path) {
  if (languageOut == nullptr) return 0;
  systemLanguage(languageOut);
  optStruct* block = optAllocBlock();
  if (block == nullptr) return 0;
  // The temporary block must not read this file again while it resets.
  optInitClient(block, ctCLBackup);
  optSetDirectories(block);
  std::vector<char> name(OPT_PATH_BYTES, '\0');
  if (path != nullptr) std::snprintf(name.data(), name.size(), "%s", path);
  FILE* f = optOpenUserOptionFile(block, name.data(), "r");
  int answer = 1;
  if (f == nullptr) {
    answer = 0;
  } else {
    char buf[OPT_LINE_BYTES + 1];
    // Reads to the end, so the last matching line decides. An unknown name after a valid one makes
    // the answer 0 but leaves the earlier code in languageOut.
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
      const char* p = buf;
      while (optIsBlank(*p)) ++p;
      const char* e = p;
      while (*e != '\0' && !optIsBlank(*e)) ++e;
      std::string opt(p, e);
      StrUprAscii(opt.data());
      if (!optNameIndexMatch(block->nameIndex, opt.c_str(), OPT_ID_LANGUAGE))
        continue;
      while (optIsBlank(*e)) ++e;
      const char* t = e;
      while (*t != '\0' && !optIsBlank(*t)) ++t;
      std::string token(e, t);
      // Three characters are copied as typed without the table; anything else must be in it, such
      // as german, which becomes deu.
      if (token.size() == 3) {
        std::snprintf(languageOut, OPT_LANGUAGE_CODE_CHARS, "%s", token.c_str());
        answer = 1;
      } else {
        char code[4] = {};
        answer = optMapLanguageName(token.c_str(), code, 0) == RC_OK ? 1 : 0;
        if (answer) std::memcpy(languageOut, code, 4);
      }
    }
    std::fclose(f);
  }
  optDeleteOptions(block);
  optFreeBlock(block);
  return answer;
}
