// bench_lanfree: a full backup of one generated tree to a storage agent two
// ways, each to a fresh agent:
//   ours:   tools/backuprun with LAN-free transfer on: the client's own
//           LAN-free protocol learns the server from the agent and sends
//           the tree's transactions (its class says LAN-free) to it;
//   socat:  the same backuprun without LAN-free transfer, straight to the
//           agent through a `socat` TCP relay (what a proxy that only
//           copies bytes costs).
// The server and the agent are qelserver programs on 127.0.0.1 (the agent
// configured as one), compression off. Prints both wall times and the
// ratio socat/ours (above 1 = ours faster; the target is at least 0.9). A
// missing socat (Debian package socat) is reported and skipped.
//
// Usage: bench_lanfree [FILES]
//   FILES (or BENCH_LANFREE_FILES): files in the tree, default 1,024;
//   BENCH_LANFREE_MB the total size (default 1,024 MiB). The tree and the
//   programs' directories go below BENCH_DIR (else TMPDIR, else /tmp) and
//   are removed at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_tree.h"

namespace {

using namespace benchtree;

// A qelserver program over dir with the configuration text: its pid and
// port (0 when it did not come up).
struct Program {
  pid_t pid = -1;
  int port = 0;
};

Program startServer(const std::string& dir, const std::string& conf) {
  fs::create_directories(dir);
  {
    std::ofstream c(dir + "/qelserver.conf");
    c << conf;
  }
  ::chmod((dir + "/qelserver.conf").c_str(), 0600);
  Program p;
  int out = -1;
  p.pid = start({QEL_SERVER_BIN, "--dir", dir, "--port", "0"}, environment({}), "", "", "", dir + ".err", &out);
  if (p.pid <= 0) return p;
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (char c = 0; Clock::now() < deadline;) {
    struct pollfd f = {out, POLLIN, 0};
    if (::poll(&f, 1, 200) <= 0) continue;
    if (::read(out, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  ::close(out);
  p.port = std::atoi(line.c_str());
  return p;
}

void stopProgram(Program* p) {
  if (p->pid <= 0) return;
  ::kill(p->pid, SIGTERM);
  Run r;
  finish(p->pid, Clock::now(), 60, &r);
  p->pid = -1;
}

// The bytes stored below dir (the agent's content packs).
uint64_t storedBytes(const std::string& dir) {
  uint64_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) n += e.file_size(ec);
  return n;
}

// A port nothing listens on, for socat's listener.
int freePort() {
  for (int port = 20000 + static_cast<int>(::getpid() % 10000); port < 32767; ++port) {
    const std::string probe = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port);
    if (std::system(("bash -c '" + probe + "' 2>/dev/null").c_str()) != 0) return port;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: bench_lanfree [FILES]   (BENCH_LANFREE_FILES, BENCH_LANFREE_MB, BENCH_DIR)\n");
    return 0;
  }
  Settings s = settings(argc, argv, "BENCH_LANFREE_FILES", "BENCH_LANFREE_MB");
  if (argc <= 1 && std::getenv("BENCH_LANFREE_FILES") == nullptr) {
    s.files = 1024;
    s.dirs = 16;
  }
  if (std::getenv("BENCH_LANFREE_MB") == nullptr) s.bytes = 1ull << 30;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  const std::string socat = onPath("socat");
  // The tree and two agents' copies.
  const std::string base = makeRunDir("bench_lanfree", s, 3, "BENCH_LANFREE_FILES");
  if (base.empty()) return 1;
  int exitCode = 0;
  {
    Tree tree = planTree(s, base + "/tree");
    if (!writeTree("bench_lanfree", tree, base)) return 1;
    const std::string password = secret();
    const std::string classes = "node BENCH " + password + " aes\nclass standard default serialization shrstatic\n"
                                "class lanfree lanfree serialization shrstatic\ntxngrouplimit 256\n";
    Program server = startServer(base + "/server", classes + "function 21 yes\nfunction 23 yes\n");
    for (const char* d : {"client", "logs", "cwd"}) fs::create_directories(base + "/" + d);
    const std::vector<std::string> env =
        environment({"QEL_DIR=" + base + "/client", "QEL_LOG=" + base + "/logs"});
    auto agentConf = [&]() {
      return classes + "storageagent 127.0.0.1 " + std::to_string(server.port) + " AGENT " + base +
             "/server\nfunction 23 yes\n";
    };
    auto backup = [&](const std::string& opt, const std::string& tag) {
      Run r = runProgram({QEL_BACKUPRUN_BIN, "--optfile", opt, tree.root}, env, base + "/cwd", password + "\n",
                         base + "/" + tag + ".out", base + "/" + tag + ".err", 4 * 3600);
      if (r.status != 0)
        std::fprintf(stderr, "backuprun (%s) ended with %d:\n%s", tag.c_str(), r.status,
                     tail(base + "/" + tag + ".out", 12).c_str());
      return r;
    };
    Run ours, relayed;
    if (server.port > 0) {
      Program agent = startServer(base + "/agent1", agentConf());
      std::ofstream(base + "/client/lanfree.opt")
          << "TCPSERVERADDRESS 127.0.0.1\nTCPPORT " << server.port << "\nNODENAME BENCH\nCOMPRESSION NO\n"
          << "ENABLELANFREE YES\nLANFREECOMMMETHOD TCPIP\nLANFREETCPSERVERADDRESS 127.0.0.1\nLANFREETCPPORT "
          << agent.port << "\nINCLUDE " << tree.root << "/.../* LANFREE\nDIRMC LANFREE\n";
      std::printf("ours: backuprun through the LAN-free protocol to the agent ...\n");
      std::fflush(stdout);
      ours = backup(base + "/client/lanfree.opt", "ours");
      stopProgram(&agent);
      // The data went to the agent, not to the server.
      std::printf("  the agent stored %.1f MiB, the server %.1f MiB\n",
                  static_cast<double>(storedBytes(base + "/agent1/content")) / (1 << 20),
                  static_cast<double>(storedBytes(base + "/server/content")) / (1 << 20));
      if (ours.status != 0) exitCode = 1;
    }
    if (socat.empty()) {
      std::printf("socat: not installed (Debian package socat): skipped\n");
    } else if (server.port > 0 && !gStop) {
      Program agent = startServer(base + "/agent2", agentConf());
      const int port = freePort();
      pid_t relay = start({socat, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                           "TCP:127.0.0.1:" + std::to_string(agent.port)},
                          environment({}), base, "", base + "/socat.out", base + "/socat.err");
      ::usleep(300000);  // socat's listener comes up
      std::ofstream(base + "/client/relay.opt")
          << "TCPSERVERADDRESS 127.0.0.1\nTCPPORT " << port << "\nNODENAME BENCH\nCOMPRESSION NO\n"
          << "INCLUDE " << tree.root << "/.../* LANFREE\nDIRMC LANFREE\n";
      std::printf("socat: backuprun straight to the agent through a socat relay ...\n");
      std::fflush(stdout);
      relayed = backup(base + "/client/relay.opt", "socat");
      if (relay > 0) {
        ::kill(relay, SIGTERM);
        Run r;
        finish(relay, Clock::now(), 30, &r);
      }
      stopProgram(&agent);
    }
    stopProgram(&server);
    const double mib = static_cast<double>(s.bytes) / (1 << 20);
    auto line = [&](const char* name, const Run& r) {
      if (!r.started) std::printf("%-6s -\n", name);
      else if (r.status != 0) std::printf("%-6s failed\n", name);
      else std::printf("%-6s %8.2f s  %8.1f MiB/s\n", name, r.seconds, mib / r.seconds);
    };
    std::printf("\n%zu files, %.0f MiB:\n", tree.files.size(), mib);
    line("ours", ours);
    line("socat", relayed);
    const bool measured = ours.started && ours.status == 0 && relayed.started && relayed.status == 0;
    if (measured) std::printf("socat/ours: %.2fx\n", relayed.seconds / ours.seconds);
    std::printf("target: at least 0.9x socat's rate: %s\n",
                !measured ? "not measured" : relayed.seconds / ours.seconds >= 0.9 ? "met" : "not met");
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  if (gStop) {
    std::fprintf(stderr, "bench_lanfree: stopped\n");
    return 1;
  }
  return exitCode;
}
