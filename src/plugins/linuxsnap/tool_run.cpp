/*
 * Finds a system tool by its bare name, starts it with posix_spawn and collects its output, errors
 * and exit status in a ToolRun. The two pipes are read together in one poll loop, so a tool that
 * fills one while the other is quiet cannot stall. The child is reaped after the loop, and a run
 * that never started keeps the defaults of ToolRun, which ok() counts as failure. Each run works
 * on its own locals.
 */
#include "plugins/linuxsnap/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace linuxsnap {

namespace {

const char* const kSystemDirs[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
constexpr size_t kOutLimit = 1 << 20;
constexpr size_t kErrLimit = 64 << 10;

// The reset to -1 makes a second call harmless and is what the poll loop in runTool tests to see
// whether a pipe is still open.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what is ready on fd into to (up to limit bytes kept); false at end
// of file or on an error.
bool drain(int fd, std::string* to, size_t limit) {
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  // Bytes beyond the limit are still read, then dropped; if reading stopped there, the tool would
  // block on a full pipe.
  size_t room = to->size() < limit ? limit - to->size() : 0;
  to->append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
  return true;
}

}  // namespace

std::string ToolRun::reason() const {
  if (!started) return "the program could not be started";
  if (timedOut) return "the program did not finish in time and was stopped";
  // Standard output is used only when nothing came on standard error. Trailing newlines and spaces
  // go first, or the search for the last line would find an empty one.
  std::string text = err.empty() ? out : err;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  size_t nl = text.rfind('\n');
  if (nl != std::string::npos) text = text.substr(nl + 1);
  if (text.empty()) text = "exit status " + std::to_string(exitStatus);
  return text;
}

std::string findTool(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  for (const char* dir : kSystemDirs) {
    std::string path = std::string(dir) + "/" + name;
    struct stat st {};
    // A directory can pass the X_OK test too, hence the check for a regular file.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0)
      return path;
  }
  return "";
}

ToolRun runTool(const std::vector<std::string>& argv, int timeoutMs) {
  ToolRun run;
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return run;
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  // Close-on-exec keeps these ends out of programs that other threads start meanwhile; the copies
  // made by dup2 below do not carry the flag, so the tool keeps them.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return run;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    closeFd(outPipe[0]);
    closeFd(outPipe[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // Must follow the two dup2 actions, since actions run in the order added and this one closes the
  // pipe ends they copy from.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would otherwise carry over into the tool through exec.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  std::string locale = "LC_ALL=C";
  // LVM warns about every descriptor it inherits; none is inherited here.
  std::string lvmQuiet = "LVM_SUPPRESS_FD_WARNINGS=1";
  char* env[] = {path.data(), locale.data(), lvmQuiet.data(), nullptr};

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent has to give up its write ends, or the reads below would never see end of file.
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  if (rc != 0) {
    closeFd(outPipe[0]);
    closeFd(errPipe[0]);
    return run;
  }
  run.started = true;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool killed = false;
  while (outPipe[0] >= 0 || errPipe[0] >= 0) {
    pollfd fds[2];
    int n = 0;
    if (outPipe[0] >= 0) fds[n++] = {outPipe[0], POLLIN, 0};
    if (errPipe[0] >= 0) fds[n++] = {errPipe[0], POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    // After the kill the loop goes on, to pick up what the tool had already written, now with a
    // wait of 1000 ms per poll.
    if (left <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
      run.timedOut = true;
    }
    int ready = ::poll(fds, static_cast<nfds_t>(n), killed ? 1000 : static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0 && killed) break;  // a grandchild keeps the pipe open
    for (int i = 0; i < n; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      bool isOut = fds[i].fd == outPipe[0];
      // End of file sets the descriptor to -1, which leaves it out of the next poll; the loop ends
      // once both are gone.
      if (!drain(fds[i].fd, isOut ? &run.out : &run.err, isOut ? kOutLimit : kErrLimit))
        closeFd(isOut ? outPipe[0] : errPipe[0]);
    }
  }
  closeFd(outPipe[0]);
  closeFd(errPipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  // A tool ended by a signal, or by the time limit, keeps exitStatus at -1.
  if (!killed && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  return run;
}

std::vector<std::string> splitCommand(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : text) {
    // A quote opens a word even if nothing follows, so "" gives an empty word, and x"y z" gives
    // the single word xy z. An unclosed quote runs to the end of the text.
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

}  // namespace linuxsnap
