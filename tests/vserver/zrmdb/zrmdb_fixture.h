// Fixtures of the snapshot-manager databases' tests: a private object
// namespace (the cross-process locks), drive Q: over the test's directory,
// short lock slices, the messages and error-log lines the code issues, and
// another client process (tests/support/zrmdb_peer) to contend with.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../vs_fixture.h"
#include "common/trace/trace_hooks.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/named_objects.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "platform/ps_thread.h"

extern char** environ;

namespace qeltest {

// What the code issued: "1700 file|date" for message 1700, the number
// alone for others; error-log lines as they were written.
struct ZrmIssued {
  std::vector<std::string> messages;
  std::vector<std::string> log;
  bool hasMessage(int num) const {
    const std::string n = std::to_string(num);
    for (const auto& m : messages)
      if (m == n || m.rfind(n + " ", 0) == 0) return true;
    return false;
  }
  bool logHas(const std::string& text) const {
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};
inline ZrmIssued* gZrmIssued = nullptr;

inline int zrmCaptureMessage(int msgNum, va_list inserts, char* out, size_t outSize) {
  std::string entry = std::to_string(msgNum);
  if (msgNum == 1700) {
    char buf[2048];
    std::vsnprintf(buf, sizeof buf, "%s|%s", inserts);
    entry += " ";
    entry += buf;
  }
  if (gZrmIssued != nullptr) gZrmIssued->messages.push_back(entry);
  std::snprintf(out, outSize, "ZUB%04d ", msgNum);
  return 0;
}

inline int zrmCaptureLog(const char* text) {
  if (gZrmIssued != nullptr) gZrmIssued->log.push_back(text);
  return 0;
}

class ZrmDbTest : public VsTest {
 protected:
  void SetUp() override {
    VsTest::SetUp();
    static int serial = 0;
    ns_ = "qelzdb" + std::to_string(getpid()) + "_" + std::to_string(++serial) + "_";
    host::setObjectNamespace(ns_);
    table_.setDrive(u'Q', dir.path());
    host::setVolumes(&table_);
    psSetLockSliceMs(20);
    gZrmIssued = &issued;
    trSetMessageLogger(zrmCaptureMessage);
    trSetErrorLogWriter(zrmCaptureLog);
  }
  void TearDown() override {
    trSetMessageLogger(nullptr);
    trSetErrorLogWriter(nullptr);
    gZrmIssued = nullptr;
    psSetLockSliceMs(1000);
    host::setVolumes(nullptr);
    host::setObjectNamespace("");
    removeSharedObjects();
    VsTest::TearDown();
  }

  // The staging directory the holder would pass, and where the files lie.
  static constexpr const char16_t* kStage = u"Q:\\stage";
  std::string dbDir() const { return dir.path() + "/stage/.QlnZrmDatabases"; }
  std::string dbPath(const std::string& name) const { return dbDir() + "/" + name; }
  static std::u16string q(const std::string& linuxName) { return host::toUtf16(linuxName); }
  bool exists(const std::string& path) const {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }
  std::string readFile(const std::string& path) const {
    std::string bytes;
    host::readFile(path, &bytes);
    return bytes;
  }
  void writeFile(const std::string& path, const std::string& bytes) const {
    host::replaceFileContents(path, bytes);
  }
  // The 532 bytes of the control record of a closed database file.
  std::string ctrlOf(const std::string& path) const {
    std::string f = readFile(path);
    if (f.size() < 36 + 5 + 532) return "";
    return f.substr(36 + 5, 532);
  }

  // The names the kept shared objects of this test's namespace have.
  void removeSharedObjects() {
    DIR* d = ::opendir("/dev/shm");
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind(ns_, 0) == 0) names.push_back("/" + n);
    }
    ::closedir(d);
    for (const auto& n : names) ::shm_unlink(n.c_str());
  }

  const std::string& objectNamespace() const { return ns_; }

  ZrmIssued issued;
  host::VolumeTable table_;
  std::string ns_;
};

// Another client process: qel_zrmdb_peer with its arguments, in this
// test's namespace and volume table, talking through its standard input
// and output.
class ZrmPeer {
 public:
  ZrmPeer(const std::vector<std::string>& args, const std::string& ns, const std::string& drive) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> all = {QEL_ZRMDB_PEER_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("QEL_ZRMDB_PEER_NS=" + ns);
    env.push_back("QEL_ZRMDB_PEER_DRIVE=" + drive);
    env.push_back("QEL_ZRMDB_PEER_SLICE_MS=20");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, QEL_ZRMDB_PEER_BIN, &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
  }
  ~ZrmPeer() {
    if (toPeer_ >= 0) ::close(toPeer_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    if (fromPeer_ >= 0) ::close(fromPeer_);
  }
  ZrmPeer(const ZrmPeer&) = delete;
  ZrmPeer& operator=(const ZrmPeer&) = delete;

  bool started() const { return pid_ > 0; }
  void send(const std::string& line) {
    std::string l = line + "\n";
    if (::write(toPeer_, l.data(), l.size()) < 0) return;
  }
  // The next line the peer says ("" at its end).
  std::string line() {
    std::string l;
    char c = 0;
    while (::read(fromPeer_, &c, 1) == 1 && c != '\n') l += c;
    return l;
  }
  // Sends a command and answers the peer's reply to it.
  std::string ask(const std::string& command) {
    send(command);
    return line();
  }
  // Ends the peer as a crash would (no clean-up of any kind).
  void kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }
  // Waits for a peer that ends by itself; its exit status.
  int wait() {
    if (toPeer_ >= 0) {
      ::close(toPeer_);
      toPeer_ = -1;
    }
    int st = 0;
    if (pid_ > 0 && ::waitpid(pid_, &st, 0) == pid_) {
      pid_ = -1;
      return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int toPeer_ = -1;
  int fromPeer_ = -1;
};

// A byte fixture: zeros of the given size with the listed bytes placed.
struct Placed {
  size_t offset;
  std::string bytes;
};
inline std::string placed(size_t size, std::initializer_list<Placed> parts) {
  std::string out(size, '\0');
  for (const Placed& p : parts) out.replace(p.offset, p.bytes.size(), p.bytes);
  return out;
}
// UTF-16LE bytes of an ASCII text.
inline std::string utf16le(const std::string& text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

}  // namespace qeltest
