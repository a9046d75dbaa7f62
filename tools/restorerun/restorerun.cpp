// restorerun --optfile FILE [--dest DIR] [--pit "YYYY-MM-DD HH:MM:SS"]
//            [--inactive] [--replace prompt|yes|no|all] [--noquery] [--quiet]
//            [--backupset VOLUME]... [--tape] PATH...
// restorerun --optfile FILE --directory [--dbpath PATH] [--replace ...] DN...
// restorerun --optfile FILE --tombstone [--replace ...] DN...
// starts the client core with the options file, signs on to the server it
// names and restores each path the way a restore consumer does: the
// request prepared, the restore list built from the server's answers, then
// retrieved in batches and written. A directory's path restores the
// directory with everything below it, a file's path the file alone (the
// server's newest version of the path says which it is). Without --dest
// the objects go back where they were; with it, what lies below the path
// goes below DIR (a file goes into DIR). --pit restores the versions that
// were active at that time (the server's clock, UTC), --inactive considers
// inactive versions too (the newest of each object is restored). With
// --replace prompt (the default) an existing file is asked about on the
// terminal (a line of standard input when there is no terminal): replace,
// skip, replace all, skip all or stop, and so is a read-only one; yes
// replaces existing files and keeps read-only ones (they fail with 106),
// all replaces both, no keeps every existing file; yes, all and no never
// ask. Every file kept is told and counted skipped. With --noquery each
// path is asked for in one no-query request and written as the server
// streams it (no restore list).
//
// With --backupset VOLUME (once for each volume, in order) no server is
// asked: the paths are restored from the backup set on those volumes
// through the client's virtual server (no-query, as a set is read), of
// the node the options name; --tape says the volumes are tape devices. A
// volume the set asks for beyond those given, or one asked for again (the
// one given was not the right one), is asked for on the terminal (a line
// of standard input when there is none); no name stops the restore.
//
// With --directory each DN is restored with its subtree from the directory
// database PATH (mounted through dirmount for the run) into the live
// directory; with --tombstone deleted objects come back from their
// tombstones (a first RDN such as CN=Ann names deleted objects by name, a
// DN everything deleted below it). No server is asked. An object that
// exists is asked about as a file is (--replace).
//
// The exit code is the client's process return code (tool_exit.h).
//
// The password comes from the stored passwords or a no-echo prompt (a line
// of standard input when it is not a terminal); never from the command
// line. So does the key of enciphered objects that the key ring (the keys
// of this run, and with ENCRYPTKEY SAVE the stored ones) does not hold.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cache/subfile/subfile_restore_list.h"
#include "client/client_init.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/nls/dates.h"
#include "common/nls/logs.h"
#include "common/nls/nl_message.h"
#include "common/nls/rc_map.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "host/clock.h"
#include "host/console_input.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "operation/inventory/backupset_prompt.h"
#include "operation/inventory/corr_table.h"
#include "operation/inventory/hl_query.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/policy_set.h"
#include "restore/control/rest_obj.h"
#include "restore/control/noquery_restore.h"
#include "restore/control/restore_processing.h"
#include "restore/control/restore_run.h"
#include "restore/list/restore_spec.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/signon/sc_signon.h"
#include "session/signon/sess_login.h"
#include "session/verbs/cu_fs_verbs.h"
#include "common/util/mem_pool.h"
#include "restore/kinds/directory_restore.h"
#include "tool_exit.h"
#include "tool_key.h"
#include "tool_report.h"
#include "tool_session.h"
#include "tool_usage.h"

namespace {

constexpr char kUsage[] =
    "usage: restorerun --optfile FILE [--dest DIR] [--pit \"YYYY-MM-DD HH:MM:SS\"]\n"
    "                  [--inactive] [--replace prompt|yes|no|all] [--noquery] [--quiet]\n"
    "                  [--backupset VOLUME]... [--tape] PATH...\n"
    "       restorerun --optfile FILE --directory [--dbpath PATH] [--replace MODE] DN...\n"
    "       restorerun --optfile FILE --tombstone [--replace MODE] DN...\n"
    "With --backupset the paths come from the backup set on the volumes given\n"
    "(in order; --tape: tape devices) instead of a server; a volume the set asks\n"
    "for beyond them is asked for on the terminal.\n"
    "Signs on to the server the options file names and restores each path (a\n"
    "directory with everything below it, a file alone): in place, or below DIR\n"
    "with --dest. --pit restores the versions active at that time (UTC, the\n"
    "server's clock), --inactive considers inactive versions too; --noquery asks\n"
    "for each path in one request the server streams (no restore list). An\n"
    "existing file is asked about on the terminal (--replace prompt, the default:\n"
    "replace, skip, replace all, skip all, quit; a read-only one too), replaced\n"
    "(yes: a read-only one is kept and fails; all: read-only ones too) or kept\n"
    "(no); yes, all and no never ask, and every file kept counts as skipped.\n"
    "Paths are client names (C:\\dir) or Linux paths (/dir, or dir below the\n"
    "working directory; on drive C:), DIR too. Prints each object restored (not\n"
    "with --quiet), each object skipped or failed and the totals. The password\n"
    "comes from the stored passwords or is asked for without echo; so is the key\n"
    "of enciphered objects the client does not hold (with ENCRYPTKEY SAVE the key\n"
    "a backup stored is taken).\n";

// The Linux path of a client name (the name itself where it has none).
std::string shownName(const std::u16string& name) {
  std::string path;
  if (host::clientPathToLinux(name, &path) == 0) return path;
  return host::toUtf8(name);
}

std::string specName(const fileSpec* s) {
  if (s == nullptr) return std::string();
  const std::u16string full = std::u16string(s->fs != nullptr ? s->fs : u"") + (s->hl != nullptr ? s->hl : u"") +
                              (s->ll != nullptr ? s->ll : u"");
  return shownName(full);
}

// What the run was told, and the user's answers.
struct Run {
  bool quiet = false;
  const DccRestoreGlobalData* global = nullptr;  // the replace mode in force
  bool noAnswers = false;  // the input ended at a question: the run stops
  std::string lastSkipped;  // the object last counted skipped
  std::string keyAskedFor;  // the object the key was last asked for
  int restored = 0, failed = 0, skipped = 0;
  // The objects of restore lists that a request ended before it reached,
  // and whether a restore list's request ended early (a request without a
  // list does not know what it had not reached).
  uint64_t unreached = 0;
  bool listEnded = false;
  int missing = 0;  // paths the server holds nothing of
};
Run gRun;

std::string objectOf(const RestStatusInfo* info) {
  if (info == nullptr) return std::string();
  if (info->destSpec != nullptr) return specName(info->destSpec);
  std::u16string n = std::u16string(info->fsName != nullptr ? info->fsName : u"") +
                     (info->hlName != nullptr ? info->hlName : u"") + (info->llName != nullptr ? info->llName : u"");
  if (n.empty() && info->objectText != nullptr) n = info->objectText;
  return shownName(n);
}

// An object not restored, on the console and in the error log: its name,
// the return code and the message that explains the code. That message may
// take inserts (the object's name, mostly) a failure does not carry: it
// gets the name first and empty texts after it, never an insert read from
// nothing.
void failed(const std::string& name, int result) {
  ++gRun.failed;
  gRun.lastSkipped.clear();
  qsChar* why = nullptr;
  static const qsChar kNone[] = u"";
  const std::u16string wide = host::toUtf16(name);
  nlMessageW(&why, static_cast<unsigned>(DccRCMap::ccMap(result)), wide.c_str(), kNone, kNone, kNone, kNone, kNone,
             kNone, kNone);
  std::string reason = why != nullptr ? host::toUtf8(why) : std::string();
  nlFreeW(why);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  const std::string line = "Failed: " + name + " (return code " + std::to_string(result) + ")" +
                           (reason.empty() ? std::string() : ": " + reason) + "\n";
  std::printf("%s", line.c_str());
  nlErrorLogWrite(line.c_str());
}

// The question about an existing (or read-only) file on the terminal: one
// of the restore answers.
int askReplace(const std::string& name, const char* what) {
  for (;;) {
    std::printf("%s %s. Replace it? (r)eplace, (s)kip, replace (a)ll, skip all (n), (q)uit: ", name.c_str(), what);
    std::fflush(stdout);
    std::string line;
    if (gRun.noAnswers || !host::consoleReadLine(&line)) {
      std::printf("\n(no answer: stopped)\n");
      gRun.noAnswers = true;
      return RS_ANSWER_STOP;
    }
    if (!isatty(STDIN_FILENO)) std::printf("%s\n", line.c_str());
    switch (line.empty() ? '\0' : line[0]) {
      case 'r': case 'R': return RS_ANSWER_REPLACE;
      case 's': case 'S': return RS_ANSWER_SKIP;
      case 'a': case 'A': return RS_ANSWER_ALL;
      case 'n': case 'N': return RS_ANSWER_NONE;
      case 'q': case 'Q': return RS_ANSWER_STOP;
      default: break;
    }
  }
}

bool replaceModeIs(uint8_t mode) { return gRun.global != nullptr && gRun.global->replaceFile.load() == mode; }

// An object kept or passed over, told once: the no-query restore reports
// the object a question skipped once more (message 4 with 159), which the
// answer counted already.
void skipped(const std::string& name, const char* why, bool report = false) {
  if (report && name == gRun.lastSkipped) return;
  gRun.lastSkipped = name;
  ++gRun.skipped;
  std::printf("Skipped: %s (%s)\n", name.c_str(), why);
}

// An existing file: kept unasked under --replace no (or after skip all,
// and when the engine tells of one it keeps), else asked about.
int fileExists(const RestStatusInfo* info, int result) {
  const std::string name = objectOf(info);
  if (result != RC_FILE_EXISTS || replaceModeIs(RS_REPLACE_NO)) {
    skipped(name, "it exists");
    return RS_ANSWER_SKIP;
  }
  const int answer = askReplace(name, "exists");
  if (answer == RS_ANSWER_SKIP || answer == RS_ANSWER_NONE) skipped(name, "it exists");
  return answer;
}

// A file the restore may not write (read-only): asked about under
// --replace prompt; under yes it is kept and fails with 106.
int accessDenied(const RestStatusInfo* info, int result) {
  const std::string name = objectOf(info);
  if (!replaceModeIs(RS_REPLACE_PROMPT)) {
    failed(name, result);
    return RS_ANSWER_SKIP_OBJECT;
  }
  switch (askReplace(name, "is read-only")) {
    case RS_ANSWER_REPLACE: return RS_ANSWER_RETRY;
    case RS_ANSWER_ALL: return RS_ANSWER_ALL;
    case RS_ANSWER_NONE:
      skipped(name, "it is read-only");
      return RS_ANSWER_NONE;
    case RS_ANSWER_STOP: return RS_ANSWER_STOP;
    default:
      skipped(name, "it is read-only");
      return RS_ANSWER_SKIP_OBJECT;
  }
}

// The key of an enciphered object that the key ring does not hold, into
// the status record; no key stops the run.
int askKey(RestStatusInfo* info) {
  if (info == nullptr || gRun.noAnswers) return RS_ANSWER_STOP;
  const std::string name = objectOf(info);
  // Asked again for the same object: the key typed does not fit its data.
  if (name == gRun.keyAskedFor) std::printf("That key does not fit %s.\n", name.c_str());
  gRun.keyAskedFor = name;
  if (!toolAskKey(name, info->keyText, RS_KEY_CHARS)) {
    std::printf("No encryption key: the restore stops.\n");
    gRun.noAnswers = true;
    return RS_ANSWER_STOP;
  }
  return RS_ANSWER_GO_ON;
}

// The backup set's volumes given, the class they are of, and the volumes
// the set asked for from them.
struct SetVolumes {
  std::vector<std::string> names;
  bool tape = false;
  std::vector<bool> given;  // the volume's name was given once already
};
SetVolumes gVolumes;

// The set asks for a volume: the one given for its number, or, for one
// beyond them or asked for again, the name typed. No name stops.
int volumeAsked(RestStatusInfo* info) {
  if (info == nullptr) return RS_ANSWER_STOP;
  const uint32_t number = info->reqVolumePosition[1];
  std::string name;
  if (number >= 1 && number <= gVolumes.names.size() && !gVolumes.given[number - 1]) {
    gVolumes.given[number - 1] = true;
    name = gVolumes.names[number - 1];
  } else {
    std::printf("Mount volume %u of the backup set and give its name (nothing to stop): ", number);
    std::fflush(stdout);
    if (gRun.noAnswers || !host::consoleReadLine(&name)) name.clear();
    if (!isatty(STDIN_FILENO)) std::printf("%s\n", name.c_str());
  }
  if (name.empty()) {
    std::printf("No volume %u: the restore stops.\n", number);
    return RS_ANSWER_STOP;
  }
  if (!gRun.quiet) std::printf("Reading volume %u: %s\n", number, name.c_str());
  const std::u16string wide = host::toUtf16(name);
  const size_t n = std::min(wide.size(), static_cast<size_t>(RS_VOLUME_NAME_CHARS - 1));
  std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(n), info->reqVolumeName);
  info->reqVolumeName[n] = 0;
  info->reqVolumeClass = gVolumes.tape ? HL_VOLUME_TAPE : HL_VOLUME_FILE;
  return RS_ANSWER_GO_ON;
}

int notify(int type, RestStatusInfo* info, void*, int result, uint32_t, uint32_t, double, int) {
  switch (type) {
    case NQR_MSG_VOLUME:
      return volumeAsked(info);
    case RS_MSG_RESTORED:
      ++gRun.restored;
      gRun.lastSkipped.clear();
      if (!gRun.quiet) std::printf("Restored %s\n", objectOf(info).c_str());
      return RS_ANSWER_GO_ON;
    case RS_MSG_FILE_EXISTS:
      return fileExists(info, result);
    case RS_MSG_AD_EXISTS:
      return fileExists(info, RC_FILE_EXISTS);
    case RS_MSG_AD_RESTORED:
      ++gRun.restored;
      if (!gRun.quiet) std::printf("Restored %s\n", objectOf(info).c_str());
      return RS_ANSWER_GO_ON;
    case RS_MSG_AD_FAILED:
      failed(objectOf(info), result);
      return RS_ANSWER_GO_ON;
    case RS_MSG_TEXT:
      if (info != nullptr && info->reqMsgText != nullptr) toolReport(shownName(info->reqMsgText) + "\n");
      return RS_ANSWER_GO_ON;
    case RS_MSG_ACCESS_DENIED:
      return accessDenied(info, result);
    case RS_MSG_KEY_WAIT:
      return askKey(info);
    case RS_MSG_FAILED:
      // An object passed over (a prompt's skip, a mount it was not worth
      // waiting for) is skipped, not failed.
      if (result == RC_SKIP_OBJECT || result == RC_SKIPPED) {
        skipped(objectOf(info), "passed over", true);
        return RS_ANSWER_GO_ON;
      }
      failed(objectOf(info), result);
      return RS_ANSWER_GO_ON;
    case RS_MSG_DISK_FULL:
      // The object is given up, the rest go.
      failed(objectOf(info), result);
      return RS_ANSWER_SKIP_OBJECT;
    case RS_MSG_DATA_UNAVAILABLE:
      failed(objectOf(info), result);
      return RS_ANSWER_GO_ON;
    case DC_MSG_MISSING_COMPONENT:
      // A file saved by subfile backup of which only one part came.
      failed(shownName(info != nullptr && info->objectText != nullptr ? info->objectText : u""), result);
      return RS_ANSWER_GO_ON;
    default:
      return RS_ANSWER_GO_ON;
  }
}

// "YYYY-MM-DD HH:MM:SS" as a date: false when it is not one.
bool parseDate(const char* text, qsDate* out) {
  struct tm tm {};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return false;
  if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0)
    return false;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  qsDateFromTm(&tm, out);
  return true;
}

struct Options {
  std::string optFile, dest, pit;
  bool inactive = false, quiet = false, noQuery = false;
  std::vector<std::string> backupSet;  // the set's volumes, in order
  bool tape = false;                   // they are tape devices
  uint32_t directory = 0;              // 20 --directory, 19 --tombstone
  std::string dbPath;                  // --dbpath
  uint8_t replace = RS_REPLACE_PROMPT;
  std::vector<std::string> paths;
};

bool parseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--optfile" && more) {
      o->optFile = argv[++i];
    } else if (a == "--dest" && more) {
      o->dest = argv[++i];
    } else if (a == "--pit" && more) {
      o->pit = argv[++i];
    } else if (a == "--inactive") {
      o->inactive = true;
    } else if (a == "--quiet") {
      o->quiet = true;
    } else if (a == "--noquery") {
      o->noQuery = true;
    } else if (a == "--backupset" && more) {
      o->backupSet.push_back(argv[++i]);
    } else if (a == "--tape") {
      o->tape = true;
    } else if (a == "--directory") {
      o->directory = 20;
    } else if (a == "--tombstone") {
      o->directory = 19;
    } else if (a == "--dbpath" && more) {
      o->dbPath = argv[++i];
    } else if (a == "--replace" && more) {
      const std::string m = argv[++i];
      if (m == "prompt") o->replace = RS_REPLACE_PROMPT;
      else if (m == "yes") o->replace = RS_REPLACE_YES;
      else if (m == "no") o->replace = RS_REPLACE_NO;
      else if (m == "all") o->replace = RS_REPLACE_ALL;
      else return false;
    } else if (a.size() > 1 && a[0] == '-') {
      return false;
    } else {
      o->paths.push_back(a);
    }
  }
  return !o->optFile.empty() && !o->paths.empty();
}

// The fileSpec of a client name: a directory's source with "\*" behind it,
// a single object's as it is, the destination with an empty low-level
// name. Null with *rc when the name cannot be parsed.
fileSpec* specOf(const std::u16string& name, bool source, bool single, int* rc) {
  const std::u16string operand = single ? name : name + u"\\*";
  fileSpec* spec = parseBackOperand(operand.c_str(), rc, 0);
  if (spec == nullptr) {
    if (*rc == 0) *rc = RC_INVALID_NAME;
    return nullptr;
  }
  if (!source && fmSetLl(spec, u"") != RC_OK) {
    fmDeleteFileSpec(spec);
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  return spec;
}

// Whether the server's newest version of the name (of the versions the run
// restores) is one object that is no directory: a file, a link. A name the
// server does not hold, or that it could not be asked about, is taken as a
// directory, whose restore then tells what it finds.
bool namesOneObject(Sess* s, const Options& o, const std::u16string& name) {
  if (name.size() == 2 && name[1] == u':') return false;  // a whole drive
  int rc = 0;
  fileSpec* spec = specOf(name, true, true, &rc);
  if (spec == nullptr) return false;
  // The queries name the file space by the id the server gave it.
  cuFSQryEntry fs{};
  bool found = false;
  rc = cuFSQry(s, nullptr, spec->fs, 0);
  while (rc == RC_OK && (rc = cuGetFSQryResp(s, &fs)) == RC_OK) {
    if (found) continue;
    found = true;
    fmSetFsID(spec, fs.fsID);
    spec->groupFlag = fs.codePage == CT_CODEPAGE_UNICODE && sessIsUtf8Tagged(s) != 0 ? 1 : 0;
  }
  Attrib attrib{};
  ServerAttrib info{};
  const uint8_t state = o.inactive || !o.pit.empty() ? HL_STATE_ANY : HL_STATE_ACTIVE;
  rc = found ? hlQryNewestVersion(s, spec, state, nullptr, nullptr, 0, &attrib, &info) : RC_NOT_FOUND;
  fmDeleteFileSpec(spec);
  return rc == RC_OK && (attrib.type & ATTRIB_KIND_MASK) != ATTRIB_KIND_DIR;
}

// One path restored through a restore object of its own: the request's
// code (0, 101 stopped, 2 nothing found, ...).
int restorePath(Sess* s, const Options& o, const std::string& path, DccRestoreGlobalData* global,
                KeyRingObj* keyRing, dcListObj* subfileList, qsChar* subfileDir) {
  int rc = 0;
  const std::u16string name = toolClientName(path);
  const bool single = namesOneObject(s, o, name);
  fileSpec* src = specOf(name, true, single, &rc);
  fileSpec* dest = nullptr;
  if (src != nullptr && !o.dest.empty()) dest = specOf(toolClientName(o.dest), false, false, &rc);
  if (src == nullptr || (!o.dest.empty() && dest == nullptr)) {
    failed(path, rc);
    if (src != nullptr) fmDeleteFileSpec(src);
    return RC_OK;
  }
  RestoreRun run;
  run.sess = s;
  run.src = src;
  run.dest = dest;
  run.selection = single ? RS_SEL_OBJECT : RS_SEL_DIR_TREE;
  run.noQuery = o.noQuery;
  run.inactive = o.inactive;
  qsDate pit{};
  if (!o.pit.empty() && parseDate(o.pit.c_str(), &pit)) run.pit = &pit;
  run.notify = notify;
  run.global = global;
  run.keyRing = keyRing;
  // The pairs of files saved by subfile backup, as a restore controller
  // keeps them for its consumers.
  run.subfileList = subfileList;
  run.subfileDir = subfileDir;
  std::printf("Restore of %s%s%s%s\n", single ? "the file " : "", path.c_str(),
              o.dest.empty() ? " in place" : " to ", o.dest.empty() ? "" : o.dest.c_str());
  RestoreRunResult result;
  rc = rpRunRestore(run, &result);
  fmDeleteFileSpec(src);
  if (dest != nullptr) fmDeleteFileSpec(dest);
  gRun.unreached += result.unreached;
  if (result.processed && !o.noQuery && rc != RC_OK && rc != RC_NOT_FOUND && rc != 980) gRun.listEnded = true;
  if (rc == RC_NOT_FOUND || rc == 980) {
    const std::string line = "The server holds nothing of " + path + " to restore.\n";
    std::printf("%s", line.c_str());
    nlErrorLogWrite(line.c_str());
    ++gRun.missing;
    rc = RC_OK;
  }
  return rc;
}

// One path restored from the backup set through the set's session: its
// file space checked in the set, then every object below the path
// streamed as the set holds it. The request's code.
int restoreFromSet(Sess* set, const Options& o, const std::string& path, DccRestoreGlobalData* global,
                   KeyRingObj* keyRing) {
  int rc = 0;
  const std::u16string name = toolClientName(path);
  fileSpec* src = specOf(name, true, false, &rc);
  fileSpec* dest = nullptr;
  if (src != nullptr && !o.dest.empty()) dest = specOf(toolClientName(o.dest), false, false, &rc);
  if (src == nullptr || (!o.dest.empty() && dest == nullptr)) {
    failed(path, rc);
    if (src != nullptr) fmDeleteFileSpec(src);
    return RC_OK;
  }
  // The set names its file spaces by name; the request by an id, which
  // the set's answer leaves 0.
  fmSetFsID(src, 1);
  src->groupFlag = sessIsUtf8Tagged(set) != 0 ? 1 : 0;
  std::printf("Restore of %s from the backup set%s%s\n", path.c_str(), o.dest.empty() ? " in place" : " to ",
              o.dest.empty() ? "" : o.dest.c_str());
  RestoreSpec* spec = new_RestoreSpec(-1);
  if (spec == nullptr) return RC_NO_MEMORY;
  rc = rsInitSpec(spec, set, src, dest, RS_FUNC_RESTORE_NO_FS_PREP, 1);
  if (rc == RC_OK) rc = rsSetSpecType(spec, RS_SEL_DIR_TREE);
  static char kLocalSet = 0;
  if (rc == RC_OK) {
    spec->noQuery = 1;
    spec->backupSet = &kLocalSet;
    spec->backupSetToken = 1;
  }
  RestObj* obj = nullptr;
  if (rc == RC_OK) {
    obj = rsNewRestObj(set, RP_TYPE_NO_QUERY, notify, nullptr);
    if (obj == nullptr) rc = RC_NO_MEMORY;
  }
  if (rc == RC_OK) {
    obj->globalData = global;
    obj->keyRing = keyRing;
    rc = rpSetupRestSpec(obj, spec);
    if (rc == RC_OK) rc = NoQryRestore(obj, spec, 1, spec->backupSetToken);
    if (rc == RC_OK) rc = nqrReceiveObjectSet(obj, spec);
    obj->keyRing = nullptr;
  }
  if (obj != nullptr) rsFreeRestObj(obj);
  rsFreeSpecExtras(spec);
  fmDeleteFileSpec(src);
  if (dest != nullptr) fmDeleteFileSpec(dest);
  if (rc == RC_NOT_FOUND) {
    const std::string line = "The backup set holds nothing of " + path + " to restore.\n";
    std::printf("%s", line.c_str());
    nlErrorLogWrite(line.c_str());
    ++gRun.missing;
    rc = RC_OK;
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = std::string(kUsage) + kToolExitCodesHelp;
  if (toolHelpAsked(argc, argv)) return toolUsage(usage.c_str(), true);
  Options o;
  if (!parseArgs(argc, argv, &o)) return toolUsage(usage.c_str(), false);
  qsDate probe{};
  if (!o.pit.empty() && !parseDate(o.pit.c_str(), &probe)) {
    std::printf("--pit takes a time as \"YYYY-MM-DD HH:MM:SS\", not \"%s\".\n", o.pit.c_str());
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  gRun.quiet = o.quiet;
  static qsInitBlock block{};
  std::u16string optName;
  ToolOutcome outcome;
  if (!toolStartClient(o.optFile, argv, &block, &optName)) {
    outcome.endedRc = block.rc != 0 ? block.rc : 1;
    return toolFinish(outcome);
  }
  if (o.directory != 0) {
    // Directory objects: no server, the directory restore of the engine.
    DccRestoreGlobalData global;
    global.replaceFile = o.replace;
    gRun.global = &global;
    int rc = RC_NO_MEMORY;
    RestoreSpec* spec = new_RestoreSpec(-1);
    std::u16string dbPath = host::toUtf16(o.dbPath);
    if (spec != nullptr) {
      spec->func = o.directory;
      spec->dirNames = qsListCreate(nullptr, spec->pool);
      spec->dirDbPath = o.dbPath.empty() ? nullptr : dbPath.c_str();
      rc = spec->dirNames != nullptr ? RC_OK : RC_NO_MEMORY;
      for (const auto& dn : o.paths) {
        if (rc == RC_OK && spec->dirNames->addLast(spec->dirNames, mpStrDup(spec->pool, host::toUtf16(dn).c_str())) == nullptr)
          rc = RC_NO_MEMORY;
      }
    }
    RestObj* obj = rc == RC_OK ? rsNewRestObj(nullptr, RP_TYPE_RESTORE, notify, nullptr) : nullptr;
    if (obj != nullptr) {
      obj->globalData = &global;
      rc = o.directory == 20 ? rsDirectorySvc().adRestore(obj, spec) : rsDirectorySvc().tombstoneRestore(obj, spec);
      rsFreeRestObj(obj);
    } else if (rc == RC_OK) {
      rc = RC_NO_MEMORY;
    }
    if (spec != nullptr) rsFreeSpecExtras(spec);
    std::printf("Objects restored:   %d\n", gRun.restored);
    std::printf("Objects skipped:    %d\n", gRun.skipped);
    std::printf("Objects failed:     %d\n", gRun.failed);
    gRun.global = nullptr;
    outcome.failed = gRun.failed;
    outcome.skipped = gRun.skipped;
    toolNoteEnded(&outcome, rc == RC_AD_NO_SUCH_OBJECT || rc == RC_AD_ATTRS_FAILED ? RC_OK : rc);
    qsClientTermAll();
    return toolFinish(outcome);
  }
  optStruct* opts = optGetGlobalOptions();
  const bool fromSet = !o.backupSet.empty();
  if (fromSet) {
    opts->v.localbackupset = 1;
    gVolumes.names = o.backupSet;
    gVolumes.tape = o.tape;
    gVolumes.given.assign(o.backupSet.size(), false);
  }
  Sess* s = nullptr;
  Sess* set = nullptr;
  int rc = 0;
  if (fromSet) {
    sessSetLoginCallback(toolLogin);
    s = new_Session(opts, 1);
    set = s != nullptr ? scNewObjectSetSession(s) : nullptr;
    rc = set == nullptr ? RC_NO_MEMORY : scSignOnWithPrompt(set);
    if (rc != 0) std::printf("The backup set could not be opened: return code %d.\n", rc);
  } else {
    rc = toolSignOn(&s);
  }
  if (rc == 0) {
    // The keys of encrypted objects, as the options keep them.
    int ringRc = 0;
    KeyRingObj* keyRing = keyNewKeyRingObj(s, opts->v.encryptkey, opts->v.runasservice, &ringRc);
    DccRestoreGlobalData global;
    global.replaceFile = o.replace;
    global.openKind = rsOpenKindFor(o.replace);
    gRun.global = &global;
    const uint64_t started = host::steadyMicros();
    // A path the server holds nothing of, or that cannot be named, is told
    // and the others go; any other code of a request ends the run.
    size_t next = 0;
    dcListObj* subfileList = new_dcListObj();
    static qsChar subfileDir[8192] = {};
    while (next < o.paths.size() && rc == 0)
      rc = fromSet ? restoreFromSet(set, o, o.paths[next++], &global, keyRing)
                   : restorePath(s, o, o.paths[next++], &global, keyRing, subfileList, subfileDir);
    delete_dcListObj(subfileList);
    std::printf("Objects restored:   %d\n", gRun.restored);
    std::printf("Objects skipped:    %d\n", gRun.skipped);
    // A path that named nothing counts with the objects that failed.
    const int failedOrMissing = gRun.failed + gRun.missing;
    std::printf("Objects failed:     %d\n", failedOrMissing);
    if (gRun.listEnded || gRun.unreached > 0)
      std::printf("Objects not reached: %llu\n", static_cast<unsigned long long>(gRun.unreached));
    std::printf("Elapsed:            %.3f s\n", static_cast<double>(host::steadyMicros() - started) / 1e6);
    if (failedOrMissing > 0) std::printf("%d objects or paths failed (the error log says why).\n", failedOrMissing);
    // The counts are of what the restore reached: an early end says what
    // it left.
    if (rc != RC_OK) {
      if (gRun.unreached > 0)
        std::printf("The restore ended before it was done: %llu objects of the restore list were not reached (not "
                    "restored, not counted failed).\n",
                    static_cast<unsigned long long>(gRun.unreached));
      else
        std::printf("The restore ended before it was done: what it had not reached is not restored, and not "
                    "counted above.\n");
      for (; next < o.paths.size(); ++next) toolReport("Not restored: " + o.paths[next] + " (the restore ended before it).\n");
    }
    if (keyRing != nullptr) keyDeleteKeyRingObj(keyRing);
    gRun.global = nullptr;
  }
  outcome.failed = gRun.failed;
  outcome.missing = gRun.missing;
  outcome.skipped = gRun.skipped;
  toolNoteEnded(&outcome, rc);
  if (set != nullptr) {
    (void)scCloseSession(set);
    sessRelease(&set);
  }
  if (s != nullptr) sessRelease(&s);
  sessSetLoginCallback(nullptr);
  qsClientTermAll();
  return toolFinish(outcome);
}
