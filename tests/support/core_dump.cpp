/*
 * Finds out how a test can get a core, gets one and looks through it for given texts. The two
 * checks return an empty string when their way works and a reason otherwise, so a caller asks
 * first and then either searches a directory for the kernel's core or has gcore write one. Both
 * ways yield a path, empty on failure, which the text search can read.
 */
#include "support/core_dump.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "support/shell_command.h"

namespace qeltest {

std::string corePatternUnusable() {
  std::ifstream in("/proc/sys/kernel/core_pattern");
  std::string pattern;
  if (!std::getline(in, pattern)) return "the core pattern cannot be read";
  if (pattern.empty()) return "the core pattern is empty";
  if (pattern[0] == '|') return "the core pattern hands cores to a program (" + pattern + ")";
  // A plain name such as "core.%p" passes, while a slash makes the pattern a path of its own, away
  // from the directory a test would search.
  if (pattern.find('/') != std::string::npos)
    return "the core pattern writes cores elsewhere (" + pattern + ")";
  return "";
}

std::string findCoreIn(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return "";
  std::string found;
  while (dirent* e = ::readdir(d)) {
    const std::string path = dir + "/" + e->d_name;
    struct stat st {};
    // lstat does not follow symbolic links, so a link to a core is passed over like a directory.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Eighteen bytes reach just past the two-byte type at offset 16; a shorter file fails the size
    // check below.
    unsigned char head[18] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    // An ELF image whose type (little-endian, at offset 16) is 4, a core.
    if (n == sizeof head && std::memcmp(head, "\x7f" "ELF", 4) == 0 && head[16] == 4 && head[17] == 0) {
      found = path;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string gcoreUnavailable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // gdb writes every page of the sanitizer's reserved memory (terabytes),
  // where the kernel leaves out what was never touched.
  return "gcore cannot take the core of a sanitized program";
#else
  const ShellRun r = runShell("command -v gcore 2>&1");
  return r.exitStatus == 0 ? "" : "gcore (gdb) is not installed";
#endif
}

std::string takeGcore(pid_t pid, const std::string& dir, std::string* why) {
  const std::string prefix = dir + "/gcore";
  // At most 4 GiB, whatever the program's mappings.
  const ShellRun r = runShell("ulimit -f 8388608; gcore -o '" + prefix + "' " + std::to_string(pid) + " 2>&1");
  // gcore appends a dot and the process id to the prefix, so pid 42 gives dir/gcore.42.
  const std::string path = prefix + "." + std::to_string(pid);
  struct stat st {};
  if (r.exitStatus != 0 || ::stat(path.c_str(), &st) != 0) {
    if (why != nullptr) *why = r.out;
    return "";
  }
  return path;
}

std::vector<std::string> textsIn(const std::string& path, const std::vector<std::string>& needles) {
  std::vector<std::string> found;
  size_t longest = 0;
  for (const std::string& n : needles) longest = std::max(longest, n.size());
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || longest == 0) {
    if (fd >= 0) ::close(fd);
    return found;
  }
  std::vector<bool> seen(needles.size(), false);
  std::string window;
  std::vector<char> buf(1 << 20);
  // The window joins the tail of earlier pieces to the new one: a text of 5 bytes split 2 and 3
  // across two reads is whole again once the second piece is appended.
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
    window.append(buf.data(), static_cast<size_t>(n));
    for (size_t i = 0; i < needles.size(); ++i)
      if (!seen[i] && window.find(needles[i]) != std::string::npos) seen[i] = true;
    // Keep what a text across the next piece's start may begin with.
    if (window.size() > longest) window.erase(0, window.size() - longest);
  }
  ::close(fd);
  for (size_t i = 0; i < needles.size(); ++i)
    if (seen[i]) found.push_back(needles[i]);
  return found;
}

std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The old limits are saved first, since both the fallback here and the destructor work from them.
UnlimitedCores::UnlimitedCores() {
  ::getrlimit(RLIMIT_CORE, &saved_);
  struct rlimit all = {RLIM_INFINITY, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_CORE, &all) != 0) {
    all = saved_;
    all.rlim_cur = all.rlim_max;  // without the right to raise the hard limit
    ::setrlimit(RLIMIT_CORE, &all);
  }
}

UnlimitedCores::~UnlimitedCores() { ::setrlimit(RLIMIT_CORE, &saved_); }

}  // namespace qeltest
