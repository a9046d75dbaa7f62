// qelserver --dir DIR [--address ADDR] [--port N] [--snapshot-manager STAGE]
//
// The storage-server stand-in as a program: serves the state directory
// DIR on ADDR (127.0.0.1 unless given) and port N (0 unless given: a free
// port from 1024 to 32767, which clients can name), prints the port on its
// first line and runs until SIGTERM or SIGINT, then stops cleanly. Exit 0
// after a clean stop or --help, 2 for bad arguments, 1 when it cannot
// start (the directory missing or served by another qelserver, the port
// taken, ...). With --snapshot-manager it serves the snapshot-manager
// mode's conversation instead, its databases in the staging directory
// STAGE (a client path, "C:\dir"), signing nodes on with the
// installation's secret.
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "options/opt_struct.h"
#include "platform/ps_thread.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "support/server/storage_server.h"
#include "vserver/zrm/zrm_session_manager.h"
#include "vserver/zrmdb/zrmdb_holder.h"

namespace {

const char kUsage[] =
    "usage: qelserver --dir DIR [--address ADDR] [--port N]\n"
    "  --dir DIR       the state directory to serve (it must exist): its\n"
    "                  qelserver.conf, inventory.db and content/\n"
    "  --address ADDR  the IPv4 or IPv6 address to listen on (127.0.0.1)\n"
    "  --port N        the TCP port (0: a free one from 1024 to 32767)\n"
    "  --snapshot-manager STAGE  serve the snapshot-manager mode, its databases\n"
    "                  in the staging directory STAGE (C:\\dir)\n"
    "  --help          this text\n"
    "Prints the port on its first line; stops on SIGTERM or SIGINT.\n";

int zrmConversation(DccVirtualServerSession* s, void* holder) {
  DccZRMVirtualServerSessionManager m(static_cast<ZrmDbHolder*>(holder));
  return m.runSession(s);
}

int usage(const char* why) {
  if (why != nullptr) std::fprintf(stderr, "qelserver: %s\n", why);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qelserver::ServerOptions options;
  options.logChanges = false;
  std::string stage;
  // The server's log is its standard error.
  options.log = [](const char* line) { std::fprintf(stderr, "qelserver: %s\n", line); };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a != "--dir" && a != "--address" && a != "--port" && a != "--snapshot-manager")
      return usage(("unknown argument " + a).c_str());
    if (i + 1 >= argc) return usage((a + " needs a value").c_str());
    const char* value = argv[++i];
    if (a == "--dir") {
      options.dir = value;
    } else if (a == "--snapshot-manager") {
      stage = value;
    } else if (a == "--address") {
      options.address = value;
    } else if (a == "--port") {
      char* end = nullptr;
      const long p = std::strtol(value, &end, 10);
      if (end == value || *end != 0 || p < 0 || p > 65535) return usage("the port is 0 to 65535");
      options.port = static_cast<uint16_t>(p);
    }
  }
  if (options.dir.empty()) return usage("the directory to serve is missing (--dir DIR)");
  // Each connection's thread would otherwise reserve an allocator arena of
  // its own: under an address-space limit a few arenas serve them all.
  mallopt(M_ARENA_MAX, 4);

  // The signals are taken by sigwait below, on this thread only.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  psThreadInit(1);
  mpInit();
  trInit(ctGUIBackup, psThreadSelf(), nullptr);
  int rc = 0;
  static optStruct block{};
  std::unique_ptr<ZrmDbHolder> holder;
  if (!stage.empty()) {
    const std::u16string alt = host::toUtf16(stage);
    std::copy(alt.begin(), alt.begin() + std::min<size_t>(alt.size(), 1000), block.v.vssaltstagingdir);
    optSetGlobalOptions(&block);
    holder = std::make_unique<ZrmDbHolder>();
    if (holder->getInitRc() != 0) std::fprintf(stderr, "qelserver: the snapshot-manager databases are unusable\n");
    options.conversation = zrmConversation;
    options.conversationArg = holder.get();
  }
  {
    qelserver::StorageServer server;
    if (server.start(options) != 0) {
      std::fprintf(stderr, "qelserver: %s\n", server.message().c_str());
      rc = 1;
    } else {
      std::printf("%u\n", static_cast<unsigned>(server.port()));
      std::fflush(stdout);
      int sig = 0;
      sigwait(&stopSignals, &sig);
      server.stop();
      const qelserver::ServerCounts c = server.counts();
      std::fprintf(stderr, "qelserver: stopped: %d connections, %d sign-ons\n", c.connections,
                   c.signOns);
    }
  }
  holder.reset();
  optSetGlobalOptions(nullptr);
  trTerm();
  return rc;
}
