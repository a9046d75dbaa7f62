// restorerun --optfile FILE [--dest DIR] [--pit "YYYY-MM-DD HH:MM:SS"]
//            [--inactive] [--replace prompt|yes|no|all] [--noquery] [--quiet] PATH...
// starts the client core with the options file, signs on to the server it
// names and restores each path (a directory with everything below it) the
// way a restore consumer does: the request prepared, the restore list built
// from the server's answers, then retrieved in batches and written. Without
// --dest the objects go back where they were; with it, what lies below the
// path goes below DIR. --pit restores the versions that were active at that
// time (the server's clock, UTC), --inactive considers inactive versions
// too (the newest of each object is restored). With --replace prompt (the
// default) an existing file is asked about on the terminal (a line of
// standard input when there is no terminal): replace, skip, replace all,
// skip all or stop. With --noquery each path is asked for in one no-query
// request and written as the server streams it (no restore list).
//
// The exit code is the operation's: 0 when every object came back; 1 when
// objects failed; 2 for arguments the driver cannot take; 101 when the user
// stopped; another code of the restore when a request failed.
//
// The password comes from the stored passwords or a no-echo prompt (a line
// of standard input when it is not a terminal); never from the command
// line.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "client/client_init.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/nls/dates.h"
#include "common/nls/logs.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "host/clock.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/policy_set.h"
#include "restore/noquery_restore.h"
#include "restore/rest_obj.h"
#include "restore/restore_processing.h"
#include "restore/restore_spec.h"
#include "session/core/sess.h"
#include "session/signon/sc_signon.h"
#include "session/signon/sess_login.h"
#include "tool_session.h"
#include "tool_usage.h"

namespace {

constexpr char kUsage[] =
    "usage: restorerun --optfile FILE [--dest DIR] [--pit \"YYYY-MM-DD HH:MM:SS\"]\n"
    "                  [--inactive] [--replace prompt|yes|no|all] [--noquery] [--quiet] PATH...\n"
    "Signs on to the server the options file names and restores each path (a\n"
    "directory with everything below it): in place, or below DIR with --dest.\n"
    "--pit restores the versions active at that time (UTC, the server's clock),\n"
    "--inactive considers inactive versions too; --noquery asks for each path in\n"
    "one request the server streams (no restore list). An existing file is asked about\n"
    "on the terminal (--replace prompt, the default), always replaced (yes; all\n"
    "replaces read-only files too) or kept (no). Paths are client names (C:\\dir)\n"
    "or Linux paths (/dir, on drive C:). Prints each object restored (not with\n"
    "--quiet), each failure and the totals; exits with the operation's return\n"
    "code (1 when objects failed, 101 when stopped). The password comes from the\n"
    "stored passwords or is asked for without echo.\n";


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
  FILE* prompts = nullptr;  // where the answers are read
  int restored = 0, failed = 0, skipped = 0;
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

// The file-exists question on the terminal: one of the restore answers.
int askReplace(const std::string& name) {
  for (;;) {
    std::printf("%s exists. Replace it? (r)eplace, (s)kip, replace (a)ll, skip all (n), (q)uit: ", name.c_str());
    std::fflush(stdout);
    char line[64];
    if (gRun.prompts == nullptr || std::fgets(line, sizeof line, gRun.prompts) == nullptr) {
      std::printf("\n(no answer: stopped)\n");
      return RS_ANSWER_STOP;
    }
    if (gRun.prompts != stdin || !isatty(STDIN_FILENO)) std::printf("%s", line[0] == '\n' ? "\n" : line);
    switch (line[0]) {
      case 'r': case 'R': return RS_ANSWER_REPLACE;
      case 's': case 'S': return RS_ANSWER_SKIP;
      case 'a': case 'A': return RS_ANSWER_ALL;
      case 'n': case 'N': return RS_ANSWER_NONE;
      case 'q': case 'Q': return RS_ANSWER_STOP;
      default: break;
    }
  }
}

int notify(int type, RestStatusInfo* info, void*, int result, uint32_t, uint32_t, double, int) {
  switch (type) {
    case RS_MSG_RESTORED:
      ++gRun.restored;
      if (!gRun.quiet) std::printf("Restored %s\n", objectOf(info).c_str());
      return RS_ANSWER_GO_ON;
    case RS_MSG_FILE_EXISTS: {
      const std::string name = objectOf(info);
      const int answer = askReplace(name);
      if (answer == RS_ANSWER_SKIP || answer == RS_ANSWER_NONE) ++gRun.skipped;
      return answer;
    }
    case RS_MSG_FAILED:
    case RS_MSG_DISK_FULL:
    case RS_MSG_ACCESS_DENIED:
    case RS_MSG_DATA_UNAVAILABLE: {
      ++gRun.failed;
      // The return code alone: the texts of the codes take inserts the
      // status message does not carry.
      const std::string line = "Failed: " + objectOf(info) + " (return code " + std::to_string(result) + ")\n";
      std::printf("%s", line.c_str());
      nlErrorLogWrite(line.c_str());
      // Disk full and access denied: the object is given up, the rest go.
      if (type == RS_MSG_DISK_FULL) return RS_ANSWER_SKIP_OBJECT;
      if (type == RS_MSG_ACCESS_DENIED) return RS_ANSWER_SKIP;
      return RS_ANSWER_GO_ON;
    }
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

// The fileSpec of a client name: the source with "\*" behind it,
// the destination with an empty low-level name. Null with *rc when the
// name cannot be parsed.
fileSpec* specOf(const std::u16string& name, bool source, int* rc) {
  const std::u16string operand = name + u"\\*";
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

// One path restored through a restore object of its own: the request's
// code (0, 101 stopped, 2 nothing found, ...).
int restorePath(Sess* s, const Options& o, const std::string& path, DccRestoreGlobalData* global,
                KeyRingObj* keyRing) {
  int rc = 0;
  fileSpec* src = specOf(toolClientName(path), true, &rc);
  fileSpec* dest = nullptr;
  if (src != nullptr && !o.dest.empty()) dest = specOf(toolClientName(o.dest), false, &rc);
  if (src == nullptr || (!o.dest.empty() && dest == nullptr)) {
    std::printf("%s cannot be restored: return code %d.\n", path.c_str(), rc);
    if (src != nullptr) fmDeleteFileSpec(src);
    return rc;
  }
  RestoreSpec* spec = new_RestoreSpec(-1);
  if (spec == nullptr) return RC_NO_MEMORY;
  rc = rsInitSpec(spec, s, src, dest, RS_FUNC_RESTORE, 1);
  fmDeleteFileSpec(src);
  if (dest != nullptr) fmDeleteFileSpec(dest);
  if (rc == 0) rc = rsSetSpecType(spec, RS_SEL_DIR_TREE);
  if (rc == 0) {
    spec->preservePath = RS_PRESERVE_PARTIAL;
    spec->pickInactive = o.inactive ? 1 : 0;
    spec->noQuery = o.noQuery ? 1 : 0;
    if (!o.pit.empty()) {
      spec->pitSet = 1;
      (void)parseDate(o.pit.c_str(), &spec->pitDate);
    }
  }
  RestObj* obj = rc == 0 ? rsNewRestObj(s, o.noQuery ? RP_TYPE_NO_QUERY : RP_TYPE_RESTORE, notify, nullptr) : nullptr;
  if (rc == 0 && obj == nullptr) rc = RC_NO_MEMORY;
  if (rc == 0) {
    obj->globalData = global;
    obj->keyRing = keyRing;
    std::printf("Restore of %s%s%s\n", path.c_str(), o.dest.empty() ? " in place" : " to ",
                o.dest.empty() ? "" : o.dest.c_str());
    rc = rpSetupRestSpec(obj, spec);
    if (rc == 0) rc = rpPreRestoreProcessing(obj, spec);
    if (rc == 0) rc = o.noQuery ? nqrNoQryRestore(obj, spec) : rpProcessRestList(obj, spec);
    if (rc == RC_NOT_FOUND || rc == 980) std::printf("The server holds nothing of %s to restore.\n", path.c_str());
  }
  if (obj != nullptr) rsFreeRestObj(obj);
  rsFreeSpecExtras(spec);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (toolHelpAsked(argc, argv)) return toolUsage(kUsage, true);
  Options o;
  if (!parseArgs(argc, argv, &o)) return toolUsage(kUsage, false);
  qsDate probe{};
  if (!o.pit.empty() && !parseDate(o.pit.c_str(), &probe)) {
    std::printf("--pit takes a time as \"YYYY-MM-DD HH:MM:SS\", not \"%s\".\n", o.pit.c_str());
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  gRun.quiet = o.quiet;
  // The answers come from the terminal; without one, from standard input
  // (after the password, when that is typed there).
  gRun.prompts = std::fopen("/dev/tty", "r");
  const bool ownPrompts = gRun.prompts != nullptr && isatty(STDIN_FILENO);
  if (!ownPrompts) {
    if (gRun.prompts != nullptr) std::fclose(gRun.prompts);
    gRun.prompts = stdin;
  }
  static qsInitBlock block{};
  std::u16string optName;
  if (!toolStartClient(o.optFile, argv, &block, &optName)) return 1;
  optStruct* opts = optGetGlobalOptions();
  Sess* s = nullptr;
  int rc = toolSignOn(&s);
  if (rc == 0) {
    // The keys of encrypted objects, as the options keep them.
    int ringRc = 0;
    KeyRingObj* keyRing = keyNewKeyRingObj(s, opts->v.encryptkey, opts->v.runasservice, &ringRc);
    DccRestoreGlobalData global;
    global.replaceFile = o.replace;
    global.openKind = rsOpenKindFor(o.replace);
    const uint64_t started = host::steadyMicros();
    for (size_t i = 0; i < o.paths.size() && (rc == 0 || rc == 1); ++i) {
      const int one = restorePath(s, o, o.paths[i], &global, keyRing);
      if (one != 0 && one != RC_NOT_FOUND && one != 980) rc = one;
      else if (one != 0 && rc == 0) rc = 1;
    }
    std::printf("Objects restored:   %d\n", gRun.restored);
    std::printf("Objects skipped:    %d\n", gRun.skipped);
    std::printf("Objects failed:     %d\n", gRun.failed);
    std::printf("Elapsed:            %.3f s\n", static_cast<double>(host::steadyMicros() - started) / 1e6);
    if (rc == 0 && gRun.failed > 0) {
      std::printf("%d objects failed (the error log says why).\n", gRun.failed);
      rc = 1;
    }
    std::printf("The operation ended with return code %d.\n", rc);
    if (keyRing != nullptr) keyDeleteKeyRingObj(keyRing);
  }
  if (s != nullptr) sessRelease(&s);
  sessSetLoginCallback(nullptr);
  qsClientTermAll();
  if (gRun.prompts != nullptr && gRun.prompts != stdin) std::fclose(gRun.prompts);
  return rc < 0 || rc > 255 ? 1 : rc;
}
