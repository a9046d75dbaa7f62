// A host program for the client core's start and end (developer tool, not
// shipped): runs pre-initialisation, initialisation and termination the way
// the GUI does, against the client directory in QEL_DIR, and prints what
// came back. Arguments after the program name are the client's own
// (-OPTFILE=..., -ERRORLOGNAME=..., ...).
//
//   qel_clientinit [--type N] [--listen-wait] [--crash] [--unbuilt] [client arguments...]
//
// Output lines: "init=<result> rc=<rc> issued=<0|1> read=<0|1>",
// "message=<text>" when the block carries one, "threads-after-failure=<n>"
// after a failed start, "term=<result>" and
// "threads=<n>", the number of the process's threads after termination.
// --listen-wait prints "ready <pid>" after a successful initialisation and
// waits for a line on standard input before terminating. --crash arms the
// crash handler after initialisation and then faults. --unbuilt prints
// "unbuilt=<table.member>" for each service-table member still at its
// not-built answer after a successful initialisation.
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/client_init.h"
#include "client/client_modules.h"
#include "common/nls/crash_diag.h"
#include "tool_usage.h"

namespace {

int threadCount() {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ++n;
    if (n > 1 && std::getenv("QEL_CLIENTINIT_NAME_THREADS") != nullptr) {
      std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
      if (FILE* f = std::fopen(path.c_str(), "r")) {
        char name[64] = {};
        if (std::fgets(name, sizeof(name), f)) std::printf("thread %s", name);
        std::fclose(f);
      }
    }
  }
  closedir(d);
  return n;
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs a thread of its own once the first thread has
// started; it is made to start at once and is left out of the counts.
int sanitizerThreads() {
  static const int n = [] {
    std::thread([] {}).join();
    return threadCount() - 1;
  }();
  return n;
}
#else
int sanitizerThreads() { return 0; }
#endif

// The process's threads but the sanitizer's.
int clientThreads() { return threadCount() - sanitizerThreads(); }

}  // namespace

constexpr char kUsage[] =
    "usage: qel_clientinit [--type N] [--listen-wait] [--crash] [--unbuilt] [CLIENT ARGUMENTS...]\n"
    "Starts and ends the client core against the client directory in QEL_DIR\n"
    "(QEL_LOG: the log directory, QEL_CONFIG: the options file) and prints\n"
    "what came back. CLIENT ARGUMENTS are the client's own (-OPTFILE=FILE, ...).\n"
    "  --type N       client type (0 command line, 2 GUI, 6 acceptor, ...)\n"
    "  --listen-wait  print \"ready PID\" once started and wait for a line\n"
    "  --crash        arm the crash handler once started, then fault\n"
    "  --unbuilt      once started, print each service member still not built\n";

int main(int argc, char** argv) {
  if (toolHelpAsked(argc, argv)) return toolUsage(kUsage, true);
  sanitizerThreads();
  int type = 0;
  bool listenWait = false;
  bool crash = false;
  bool unbuilt = false;
  std::vector<char*> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--type") == 0 && i + 1 < argc) {
      type = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--listen-wait") == 0) {
      listenWait = true;
    } else if (std::strcmp(argv[i], "--crash") == 0) {
      crash = true;
    } else if (std::strcmp(argv[i], "--unbuilt") == 0) {
      unbuilt = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  args.push_back(nullptr);
  int pre = qsPreInit(type == 4 ? 0 : type, nullptr);
  if (pre != 0) std::printf("preinit=%d\n", pre);
  static qsInitBlock block{};
  block.clientType = type;
  block.argc = static_cast<int>(args.size()) - 1;
  block.argv = args.data();
  int init = qsClientInit(&block);
  std::printf("init=%d rc=%d issued=%d read=%d\n", init, block.rc, block.messageIssued,
              block.optionsRead);
  if (block.message[0] != '\0') std::printf("message=%s\n", block.message);
  // A failed start has ended what it started: only this thread is left.
  if (init != 0) std::printf("threads-after-failure=%d\n", clientThreads());
  if (init == 0 && unbuilt)
    for (const std::string& m : qsServiceMembersNotBuilt()) std::printf("unbuilt=%s\n", m.c_str());
  if (init == 0 && crash) {
    qsChar msg[512] = {};
    if (DiagInit(DiagDefaultCrashHandler, msg, 512) != DIAG_OK) std::printf("diaginit failed\n");
    std::fflush(stdout);
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;
  }
  if (init == 0 && listenWait) {
    std::printf("ready %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof(line), stdin) == nullptr) {
    }
  }
  int term = qsClientTermAll();
  // A thread that has ended may take a moment to leave the process.
  int threads = clientThreads();
  for (int i = 0; i < 200 && threads > 1; ++i) {
    usleep(10000);
    threads = clientThreads();
  }
  std::printf("term=%d\nthreads=%d\n", term, threads);
  return 0;
}
