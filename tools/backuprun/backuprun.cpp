// backuprun --optfile FILE [--selective] PATH...: starts the client core
// with the options file, signs on to the server it names, and backs the
// paths up through the backup controller as the front end drives it: an
// incremental of each path (a directory with everything below it, a drive
// "X:" or "/" as its whole file space, a file alone), or with --selective
// every object of the paths. A path that cannot be backed up is told with
// its text and the others still go. A progress line goes out at most once
// a second, the final statistics at the end. The exit code is the client's
// process return code (tool_exit.h).
//
// The password comes from the stored passwords or a no-echo prompt (a line
// of standard input when it is not a terminal); never from the command
// line. So does the encryption key of objects that the include-exclude
// list encrypts, when the key ring has none (tool_key.h).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backup/control/backup_controller.h"
#include "backup/control/backup_spec.h"
#include "client/client_init.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "host/clock.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "operation/progress/status_block.h"
#include "operation/progress/status_output.h"
#include "operation/progress/tasklet_msg.h"
#include "options/opt_block.h"
#include "options/opt_domain.h"
#include "options/opt_struct.h"
#include "options/policy_set.h"
#include "platform/anchor.h"
#include "session/core/sess.h"
#include "session/signon/sc_signon.h"
#include "session/signon/sess_login.h"
#include "tool_exit.h"
#include "tool_key.h"
#include "tool_report.h"
#include "tool_session.h"
#include "tool_usage.h"

namespace {

constexpr char kUsage[] =
    "usage: backuprun --optfile FILE [--selective] PATH...\n"
    "       backuprun --optfile FILE\n"
    "Signs on to the server the options file names and backs the paths up: an\n"
    "incremental of each path (a directory with everything below it; a drive\n"
    "such as C: or / as its whole file space; a file alone), or with --selective\n"
    "every object of the paths. Paths are client names (C:\\dir) or Linux paths\n"
    "(/dir, or dir below the working directory; on drive C:); a path that cannot\n"
    "be backed up is told and the others still go. Prints a progress line at\n"
    "most once a second and the final statistics. The password comes from the\n"
    "stored passwords or is asked for without echo; so is the encryption key of\n"
    "the objects the options encrypt (INCLUDE.ENCRYPT), twice, unless ENCRYPTKEY\n"
    "SAVE stored it on an earlier run. Without a path, an incremental of the\n"
    "domain: the file spaces the DOMAIN statements name (without DOMAIN, or\n"
    "with ALL-LOCAL, the machine's local file systems, each whole: the drives\n"
    "and the block-device file systems mounted below them; not network, pseudo\n"
    "or memory file systems, and a file system mounted again only once).\n";

const qsChar* orEmpty(const qsChar* s) { return s != nullptr ? s : u""; }

std::string narrow(const qsChar* s) { return s != nullptr ? host::toUtf8(s) : std::string(); }

// The progress line and the final statistics of the operation.
class ConsoleOutput : public DccBStatusOutput {
 public:
  int cgPeriodicUpdate(DccStatusBlock* t) override {
    const double now = static_cast<double>(host::steadyMicros()) / 1e6;
    if (now - last_ < 1.0) return 140;
    last_ = now;
    std::printf("... %d examined, %d backed up, %d failed, %llu bytes sent\n", t->inspected,
                t->done, t->failed, static_cast<unsigned long long>(t->bytesTransferred));
    return 140;
  }
  // Each object or request that failed, or was skipped (a device, a FIFO):
  // its name and why, on the console and in the error log.
  int ccMsgFailed(DccStatusBlock*, DccTaskletMsg* m) override {
    const auto* f = static_cast<const DccTaskletMsgFailed*>(m);
    std::u16string name = std::u16string(orEmpty(f->fsName)) + orEmpty(f->hlName) + orEmpty(f->llName);
    if (name.empty() && f->objectText != nullptr) name = f->objectText;
    toolReport(std::string(f->skipped != 0 ? "Skipped: " : "Failed: ") + host::toUtf8(name) + " (return code " +
               std::to_string(f->failCode) + "): " + toolReasonOf(f->failCode, name) + "\n");
    return 140;
  }
  // The key of the objects the include-exclude list encrypts, when the key
  // ring has none: typed twice, once a run (a second prompt of the run, from
  // another thread, gets the same key). Without a key, each object that
  // needs one fails (4581) and the others still go.
  int ccMsgKey(DccStatusBlock*, DccTaskletMsg* m) override {
    auto* k = static_cast<DccTaskletMsgKey*>(m);
    auto* out = static_cast<qsChar*>(k->key);
    if (out == nullptr || cancelled_ || !typed_) {
      k->answer = RC_KEY_PROMPT_NOT_ALLOWED;
      return 140;
    }
    if (typed_->text[0] == 0) {
      const std::u16string name = std::u16string(orEmpty(k->keyFs)) + orEmpty(k->keyHl) + orEmpty(k->keyLl);
      std::string shown;
      if (host::clientPathToLinux(name, &shown) != 0) shown = host::toUtf8(name);
      if (!toolAskNewKey(shown, typed_->text, TOOL_KEY_CHARS + 1)) {
        std::printf("No encryption key: the objects to encrypt are not backed up.\n");
        cancelled_ = true;
        k->answer = RC_KEY_PROMPT_NOT_ALLOWED;
        return 140;
      }
    }
    for (size_t i = 0; i <= TOOL_KEY_CHARS; ++i) out[i] = typed_->text[i];
    k->answer = 140;
    return 140;
  }
  void ccActionComplete(DccStatusBlock* t) override {
    std::printf("Objects examined:   %d\n", t->inspected);
    std::printf("Objects backed up:  %d\n", t->done);
    std::printf("Objects expired:    %d\n", t->committed5);
    std::printf("Objects skipped:    %d\n", t->skipped);
    std::printf("Objects failed:     %d\n", t->failed);
    std::printf("Bytes sent:         %llu\n", static_cast<unsigned long long>(t->bytesTransferred));
    std::printf("Elapsed (active):   %.3f s\n", t->activeElapsed / 1e6);
    failed_ = t->failed;
    skipped_ = t->skipped;
  }
  int failed() const { return failed_; }
  int skipped() const { return skipped_; }

 private:
  double last_ = -10.0;
  int failed_ = 0, skipped_ = 0;
  host::Secure<ToolKeyText> typed_;  // the key typed in this run
  bool cancelled_ = false;
};

// What a path names here.
enum class PathKind { kMissing, kDirectory, kFile, kDrive };

PathKind kindOf(const std::u16string& name) {
  if (name.size() == 2 && name[1] == u':') return PathKind::kDrive;
  std::string path;
  struct stat st {};
  if (host::clientPathToLinux(name, &path) != 0 || host::fileSystem().lstat(path, &st) != 0)
    return PathKind::kMissing;
  return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kFile;
}

// The request of one path: 0 with *out, or the parse's code. A file (or a
// link, or another object that is no directory) is the one object, as the
// client's command line takes a file; a directory, or a path that is not
// here, everything below it; a drive its whole file space.
int requestOf(const std::u16string& name, PathKind kind, bool selective, backupSpec* out) {
  const bool file = kind == PathKind::kFile;
  const std::u16string operand = file ? name : name + u"\\*";
  int rc = 0;
  fileSpec* spec = parseBackOperand(operand.c_str(), &rc, 0);
  if (spec == nullptr) return rc != 0 ? rc : 102;
  *out = baInitBackupSpec(spec, selective ? BA_REQ_SELECTIVE : BA_REQ_INCREMENTAL);
  out->useJournal = 0;
  // A file-system request goes without the transaction list's sparse-tree
  // repair on every insert: the walk sends each directory itself (the
  // request's missing parents are still added once, at its start). With
  // the repair on, every new directory went a second time, found missing
  // by a server that had not yet committed the first.
  out->tlMode = 0;
  if (file) {
    out->objectType = BA_OBJ_FILE;
    return 0;
  }
  out->isWildcarded = 1;
  out->isSubdirsIncluded = 1;
  if (kind == PathKind::kDrive) {
    out->isEntireFilespace = 1;
    out->walkFlag = 1;
    out->objectType = BA_OBJ_FILESPACE;
    out->filesInTreeState = 1;
  } else {
    out->isFullyWildcarded = 1;
    out->objectType = BA_OBJ_DIRECTORY;
  }
  return 0;
}

// The domain of an incremental without paths: the file spaces of the
// DOMAIN statements (ALL-LOCAL, or no statement at all, the local ones),
// less those the statements exclude. A local file space is backed up whole.
struct DomainEntry {
  std::u16string name;
  bool fileSpace;
};
std::vector<DomainEntry> domainOf(optStruct* opt) {
  std::vector<optLocalFileSpace> local;
  if (optLocalFileSpaceSource source = optLocalFileSpaceSourceInForce()) (void)source(&local);
  if (opt->v.domain == nullptr && opt->defaultDomain != 0) {
    (void)optAddLocalFileSpaces(opt, 0);
    optRemoveDomainExclusions(opt, opt->domainExclusions, &opt->v.domain);
  }
  std::vector<DomainEntry> out;
  for (const optListNode* n = opt->v.domain; n != nullptr; n = n->next) {
    if (n->text == nullptr || n->text[0] == 0) continue;
    bool fileSpace = false;
    for (const optLocalFileSpace& l : local) fileSpace = fileSpace || l.name == n->text;
    // The statements keep universal names ("\\host\c$\dir"): each is
    // told and looked at by the name the client parses it to ("C:\dir").
    std::u16string name = n->text;
    int rc = 0;
    if (fileSpace) {
      // A local file space goes by its own name, whole.
      out.push_back({name, true});
      continue;
    }
    if (fileSpec* spec = parseBackOperand(n->text, &rc, 0)) {
      if (const qsChar* full = fmGetFullName(spec); full != nullptr && full[0] != 0) name = full;
      fmDeleteFileSpec(spec);
    }
    out.push_back({name, fileSpace});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = std::string(kUsage) + kToolExitCodesHelp;
  if (toolHelpAsked(argc, argv)) return toolUsage(usage.c_str(), true);
  std::string optFile;
  bool selective = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--optfile") == 0 && i + 1 < argc) {
      optFile = argv[++i];
    } else if (std::strcmp(argv[i], "--selective") == 0) {
      selective = true;
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return toolUsage(usage.c_str(), false);
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if (optFile.empty() || (selective && paths.empty())) return toolUsage(usage.c_str(), false);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  static qsInitBlock block{};
  std::u16string optName;
  ToolOutcome outcome;
  if (!toolStartClient(optFile, argv, &block, &optName)) {
    outcome.endedRc = block.rc != 0 ? block.rc : 1;
    return toolFinish(outcome);
  }
  Sess* s = nullptr;
  int rc = toolSignOn(&s);
  if (rc != 0) {
    toolNoteEnded(&outcome, rc);
  } else {
    auto* tm = static_cast<thrdMgr*>(block.anchor->getData(DCC_ANCHOR_THREAD_MANAGER));
    volatile int32_t done = 0;
    ConsoleOutput output;
    int badPaths = 0, missingPaths = 0;
    // Without a path, the domain's file spaces.
    std::vector<bool> wholeSpace(paths.size(), false);
    if (paths.empty()) {
      for (const DomainEntry& d : domainOf(optGetGlobalOptions())) {
        paths.push_back(narrow(d.name.c_str()));
        wholeSpace.push_back(d.fileSpace);
      }
      if (paths.empty()) std::printf("The domain names no file space to back up.\n");
    }
    {
      DccBackupController controller;
      rc = controller.bacInit(tm, &done, s, s, 1, 0, 0, 1);
      if (rc == 0) controller.bacAttachOutput(&output, 0, 0, 0);
      size_t i = 0;
      for (; rc == 0 && i < paths.size(); ++i) {
        const std::u16string name = toolClientName(paths[i]);
        const PathKind kind = wholeSpace[i] ? PathKind::kDrive : kindOf(name);
        backupSpec request{};
        const int parsed = requestOf(name, kind, selective, &request);
        if (parsed != 0) {
          toolReport(paths[i] + " cannot be backed up (return code " + std::to_string(parsed) +
                     "): " + toolReasonOf(parsed, name) + "\n");
          ++badPaths;
          continue;
        }
        std::printf("%s %s\n", selective ? "Selective backup of" : "Incremental backup of",
                    narrow(fmGetFullName(request.fileSpecP)).c_str());
        // A path that is not here is no error to the walk (an incremental
        // expires what the server holds of it), but the user is told, and
        // the path counts as failed.
        if (kind == PathKind::kMissing) {
          toolReport(paths[i] + " does not exist here: nothing of it is backed up" +
                     (selective ? "" : " (what the server holds of it expires)") + ".\n");
          ++badPaths;
          ++missingPaths;
        }
        rc = controller.bacRequestHandler(s, &request);
        baFreeBackupSpecMembers(&request);
      }
      controller.bacFlag(BAC_FLAG_SET_ALL_REQUESTS_IN);
      const int doneRc = controller.bacWaitTillComplete(1);
      if (rc == 0) rc = doneRc;
      if (output.failed() > 0)
        std::printf("%d objects or requests failed (the error log says why).\n", output.failed());
      if (output.skipped() > 0)
        std::printf("%d objects were skipped (the error log says why).\n", output.skipped());
      if (badPaths > 0) std::printf("%d of the paths could not be backed up.\n", badPaths);
      if (rc == 0 && output.stopped != 0) rc = 101;
      // The counts are of what the backup reached: an early end says what
      // it left.
      if (rc != 0) {
        std::printf("The backup ended before it was done: of what it had still to send, only the objects "
                    "counted backed up went; the rest is not backed up, and not counted failed.\n");
        for (; i < paths.size(); ++i) toolReport("Not backed up: " + paths[i] + " (the backup ended before it).\n");
      }
    }
    outcome.failed = output.failed() + badPaths - missingPaths;
    outcome.missing = missingPaths;
    outcome.skipped = output.skipped();
    toolNoteEnded(&outcome, rc);
  }
  if (s != nullptr) sessRelease(&s);
  sessSetLoginCallback(nullptr);
  qsClientTermAll();
  return toolFinish(outcome);
}
