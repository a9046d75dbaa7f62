// imagerun --optfile FILE backup VOLUME
// imagerun --optfile FILE restore VOLUME --dest TARGET
//
// Starts the client core with the options file, signs on to the server it
// names and, with the image plug-in of the client directory's "plugins"
// folder: backs the volume (an image file or a block device, by its Linux
// path) up as an image through the backup controller, as the front end
// queues an image request; or restores the volume's newest image through
// the restore engine's image restore to TARGET (a file, made or replaced,
// or a block device that is there). The exit code is the client's process
// return code (tool_exit.h): 8 when the image failed or the server holds
// none of the volume, 12 when the operation did not run to its end.
//
// The password comes from the stored passwords or a no-echo prompt (a line
// of standard input when it is not a terminal); never from the command
// line.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "backup/control/backup_controller.h"
#include "backup/control/backup_spec.h"
#include "client/client_init.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/clock.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "operation/progress/status_block.h"
#include "operation/progress/status_output.h"
#include "platform/anchor.h"
#include "restore/control/rest_obj.h"
#include "restore/kinds/image_restore.h"
#include "restore/list/restore_spec.h"
#include "session/core/sess.h"
#include "session/signon/sess_login.h"
#include "tool_exit.h"
#include "tool_session.h"
#include "tool_usage.h"

namespace {

constexpr char kUsage[] =
    "usage: imagerun --optfile FILE backup VOLUME\n"
    "       imagerun --optfile FILE restore VOLUME --dest TARGET\n"
    "Signs on to the server the options file names and backs the volume (an\n"
    "image file or a block device, by its Linux path) up as an image through the\n"
    "image plug-in, or restores its newest image to TARGET (a file, made or\n"
    "replaced, or a block device). Prints the bytes and the elapsed time. The\n"
    "password comes from the stored passwords or is asked for without echo.\n";

class Counts : public DccBStatusOutput {
 public:
  void ccActionComplete(DccStatusBlock* t) override {
    done = t->done;
    failed = t->failed;
  }
  int done = 0, failed = 0;
};

int answerGoOn(int, RestStatusInfo*, void*, int, uint32_t, uint32_t, double, int) { return 140; }

// The image backup: its code (1 when it ended but the image failed), and
// what it came to in *outcome.
int backup(Sess* s, thrdMgr* tm, const std::u16string& volume, ToolOutcome* outcome) {
  volatile int32_t done = 0;
  Counts counts;
  DccBackupController controller;
  int rc = controller.bacInit(tm, &done, s, s, 1, 0, 0, 1);
  if (rc != 0) {
    toolNoteEnded(outcome, rc);
    return rc;
  }
  controller.bacAttachOutput(&counts, 0, 0, 0);
  backupSpec request = baInitBackupSpec(fmNewFileSpec(volume.c_str(), u"", u""), BA_REQ_IMAGE);
  // The image's file space is the volume's name, not a mounted file system.
  request.fileSpecP->bNoResolve = 1;
  rc = controller.bacRequestHandler(s, &request);
  baFreeBackupSpecMembers(&request);
  controller.bacFlag(BAC_FLAG_SET_ALL_REQUESTS_IN);
  const int waited = controller.bacWaitTillComplete(1);
  if (rc == 0) rc = waited;
  toolNoteEnded(outcome, rc);
  if (rc == 0 && (counts.failed > 0 || counts.done != 1)) {
    outcome->failed = 1;
    rc = 1;
  }
  return rc;
}

// The restore of the volume's newest image: its code, and what it came to
// in *outcome. The image is the one object: the server holding none is a
// path that named nothing, any other code of the image layer the image
// failing, a session's failure or no memory the operation's end.
int restore(Sess* s, const std::u16string& volume, const std::u16string& target, ToolOutcome* outcome) {
  fileSpec* src = fmNewFileSpec(volume.c_str(), u"", u"");
  fileSpec* dest = fmNewFileSpec(target.c_str(), u"", u"");
  RestoreSpec* spec = new_RestoreSpec(-1);
  int rc = src == nullptr || dest == nullptr || spec == nullptr ? 102 : rsInitSpec(spec, s, src, dest, 3, 1);
  if (rc == 0) {
    // A block device is written in place; anything else is a file.
    struct stat st {};
    const bool device = host::fileSystem().stat(host::toUtf8(target), &st) == 0 && S_ISBLK(st.st_mode);
    spec->opWords[1] = device ? 0 : 1;
    RestObj* obj = rsNewRestObj(s, RP_TYPE_RESTORE, answerGoOn, nullptr);
    rc = obj == nullptr ? 102 : rpDoImageRestore(obj, spec);
    if (obj != nullptr) rsFreeRestObj(obj);
  }
  if (spec != nullptr) rsFreeSpecExtras(spec);
  if (src != nullptr) fmDeleteFileSpec(src);
  if (dest != nullptr) fmDeleteFileSpec(dest);
  if (rc == RC_NOT_FOUND) ++outcome->missing;
  else if (rc < 0 || rc == RC_NO_MEMORY) toolNoteEnded(outcome, rc);
  else if (rc != 0) ++outcome->failed;
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = std::string(kUsage) + kToolExitCodesHelp;
  if (toolHelpAsked(argc, argv)) return toolUsage(usage.c_str(), true);
  std::string optFile, verb, volume, target;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--optfile") == 0 && i + 1 < argc) {
      optFile = argv[++i];
    } else if (std::strcmp(argv[i], "--dest") == 0 && i + 1 < argc) {
      target = argv[++i];
    } else if (argv[i][0] == '-') {
      return toolUsage(usage.c_str(), false);
    } else if (verb.empty()) {
      verb = argv[i];
    } else if (volume.empty()) {
      volume = argv[i];
    } else {
      return toolUsage(usage.c_str(), false);
    }
  }
  const bool isBackup = verb == "backup", isRestore = verb == "restore";
  if (optFile.empty() || volume.empty() || volume[0] != '/' || (!isBackup && !isRestore) ||
      (isRestore && (target.empty() || target[0] != '/')) || (isBackup && !target.empty()))
    return toolUsage(usage.c_str(), false);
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
    const uint64_t start = host::steadyMicros();
    rc = isBackup ? backup(s, tm, host::toUtf16(volume), &outcome)
                  : restore(s, host::toUtf16(volume), host::toUtf16(target), &outcome);
    const double seconds = static_cast<double>(host::steadyMicros() - start) / 1e6;
    std::printf("Image %s of %s: return code %d, %.3f s.\n", isBackup ? "backup" : "restore", volume.c_str(), rc,
                seconds);
  }
  if (s != nullptr) sessRelease(&s);
  sessSetLoginCallback(nullptr);
  qsClientTermAll();
  return toolFinish(outcome);
}
