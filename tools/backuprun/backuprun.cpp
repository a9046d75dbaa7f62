// backuprun --optfile FILE [--selective] PATH...: starts the client core
// with the options file, signs on to the server it names, and backs the
// paths up through the backup controller as the front end drives it: an
// incremental of each path (a directory with everything below it, a drive
// "X:" or "/" as its whole file space), or with --selective every object of
// the paths. A progress line goes out at most once a second, the final
// statistics at the end. The exit code is the operation's (0 when every
// object went; 1 when the operation ended but objects or requests failed;
// 2 for arguments the driver cannot take).
//
// The password comes from the stored passwords or a no-echo prompt (a line
// of standard input when it is not a terminal); never from the command
// line.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backup/backup_controller.h"
#include "backup/backup_spec.h"
#include "backup/status_block.h"
#include "backup/status_output.h"
#include "backup/tasklet_msg.h"
#include "client/client_init.h"
#include "common/nls/logs.h"
#include "common/nls/nl_message.h"
#include "common/nls/rc_map.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "host/clock.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/policy_set.h"
#include "platform/anchor.h"
#include "session/core/sess.h"
#include "session/signon/sc_signon.h"
#include "session/signon/sess_login.h"
#include "tool_session.h"
#include "tool_usage.h"

namespace {

constexpr char kUsage[] =
    "usage: backuprun --optfile FILE [--selective] PATH...\n"
    "Signs on to the server the options file names and backs the paths up: an\n"
    "incremental of each path (a directory with everything below it; a drive\n"
    "such as C: or / as its whole file space), or with --selective every object\n"
    "of the paths. Paths are client names (C:\\dir) or Linux paths (/dir, on\n"
    "drive C:). Prints a progress line at most once a second and the final\n"
    "statistics; exits with the operation's return code (1 when objects failed,\n"
    "8 when a path does not exist). The password comes\n"
    "from the stored passwords or is asked for without echo.\n";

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
  // Each object or request that failed: its name and why, on the console
  // and in the error log.
  int ccMsgFailed(DccStatusBlock*, DccTaskletMsg* m) override {
    const auto* f = static_cast<const DccTaskletMsgFailed*>(m);
    std::u16string name = std::u16string(orEmpty(f->fsName)) + orEmpty(f->hlName) + orEmpty(f->llName);
    if (name.empty() && f->objectText != nullptr) name = f->objectText;
    // The message that explains the code may take inserts (the object's
    // name, mostly) that a failure does not carry: it gets the name first
    // and empty texts after it, never an insert read from nothing.
    qsChar* why = nullptr;
    static const qsChar kNone[] = u"";
    nlMessageW(&why, static_cast<unsigned>(DccRCMap::ccMap(f->failCode)), name.c_str(), kNone,
               kNone, kNone, kNone, kNone, kNone, kNone);
    std::string reason = why != nullptr ? host::toUtf8(why) : std::string();
    nlFreeW(why);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    const std::string line = "Failed: " + host::toUtf8(name) + " (return code " +
                             std::to_string(f->failCode) + "): " + reason + "\n";
    std::printf("%s", line.c_str());
    nlErrorLogWrite(line.c_str());
    return 140;
  }
  void ccActionComplete(DccStatusBlock* t) override {
    std::printf("Objects examined:   %d\n", t->inspected);
    std::printf("Objects backed up:  %d\n", t->done);
    std::printf("Objects expired:    %d\n", t->committed5);
    std::printf("Objects failed:     %d\n", t->failed);
    std::printf("Bytes sent:         %llu\n", static_cast<unsigned long long>(t->bytesTransferred));
    std::printf("Elapsed (active):   %.3f s\n", t->activeElapsed / 1e6);
    failed_ = t->failed;
  }
  int failed() const { return failed_; }

 private:
  double last_ = -10.0;
  int failed_ = 0;
};

// The request of one path: 0 with *out, or the parse's code.
int requestOf(const std::u16string& name, bool selective, backupSpec* out) {
  const bool drive = name.size() == 2 && name[1] == u':';
  const std::u16string operand = name + u"\\*";
  int rc = 0;
  fileSpec* spec = parseBackOperand(operand.c_str(), &rc, 0);
  if (spec == nullptr) return rc != 0 ? rc : 102;
  *out = baInitBackupSpec(spec, selective ? BA_REQ_SELECTIVE : BA_REQ_INCREMENTAL);
  out->isWildcarded = 1;
  out->isSubdirsIncluded = 1;
  out->useJournal = 0;
  // A file-system request goes without the transaction list's sparse-tree
  // repair on every insert: the walk sends each directory itself (the
  // request's missing parents are still added once, at its start). With
  // the repair on, every new directory went a second time, found missing
  // by a server that had not yet committed the first.
  out->tlMode = 0;
  if (drive) {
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

}  // namespace

int main(int argc, char** argv) {
  if (toolHelpAsked(argc, argv)) return toolUsage(kUsage, true);
  std::string optFile;
  bool selective = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--optfile") == 0 && i + 1 < argc) {
      optFile = argv[++i];
    } else if (std::strcmp(argv[i], "--selective") == 0) {
      selective = true;
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return toolUsage(kUsage, false);
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if (optFile.empty() || paths.empty()) return toolUsage(kUsage, false);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  static qsInitBlock block{};
  std::u16string optName;
  if (!toolStartClient(optFile, argv, &block, &optName)) return 1;
  Sess* s = nullptr;
  int rc = toolSignOn(&s);
  if (rc == 0) {
    auto* tm = static_cast<thrdMgr*>(block.anchor->getData(DCC_ANCHOR_THREAD_MANAGER));
    volatile int32_t done = 0;
    ConsoleOutput output;
    bool missing = false;
    {
      DccBackupController controller;
      rc = controller.bacInit(tm, &done, s, s, 1, 0, 0, 1);
      if (rc == 0) controller.bacAttachOutput(&output, 0, 0, 0);
      for (size_t i = 0; rc == 0 && i < paths.size(); ++i) {
        backupSpec request{};
        rc = requestOf(toolClientName(paths[i]), selective, &request);
        if (rc != 0) {
          std::printf("%s cannot be backed up: return code %d.\n", paths[i].c_str(), rc);
          break;
        }
        std::printf("%s %s\n", selective ? "Selective backup of" : "Incremental backup of",
                    narrow(fmGetFullName(request.fileSpecP)).c_str());
        // A path that is not here is no error to the walk (an incremental
        // expires what the server holds of it), but the user is told, and
        // the run ends with a warning.
        struct stat st {};
        if (paths[i][0] == '/' && host::fileSystem().lstat(paths[i], &st) != 0) {
          std::printf("%s does not exist here: nothing of it is backed up%s.\n", paths[i].c_str(),
                      selective ? "" : " (what the server holds of it expires)");
          missing = true;
        }
        rc = controller.bacRequestHandler(s, &request);
        baFreeBackupSpecMembers(&request);
      }
      controller.bacFlag(BAC_FLAG_SET_ALL_REQUESTS_IN);
      const int done_rc = controller.bacWaitTillComplete(1);
      if (rc == 0) rc = done_rc;
      // A run whose objects or requests failed is not a success.
      if (rc == 0 && output.failed() > 0) {
        std::printf("%d objects or requests failed (the error log says why).\n", output.failed());
        rc = 1;
      }
      if (rc == 0 && missing) rc = 8;
    }
    std::printf("The operation ended with return code %d.\n", rc);
  }
  if (s != nullptr) sessRelease(&s);
  sessSetLoginCallback(nullptr);
  qsClientTermAll();
  return rc < 0 || rc > 255 ? 1 : rc;
}
