/*
 * Turns the kernel's mount table into MountEntry records and answers questions about paths.
 * readMounts takes the whole table as text and hands it to parseMounts, which splits each line
 * before it undoes any escape. mountAt then compares plain strings, so a path has to be in the
 * table's form first, which resolveLocation or trimSlashes can give it. Nothing is cached: a new
 * call of readMounts reads the table again.
 */
#include "plugins/linuxsnap/mount_table.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace linuxsnap {

namespace {

// Undoes the octal escapes of the table (space, tab, newline, backslash).
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The first digit ends at 3 because \377 is 255, the largest byte. A backslash without three
    // fitting digits after it is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
        s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The fields of a line: the kernel parts them by spaces and escapes the
// blanks inside them, so any other byte (a carriage return in a name, say)
// belongs to its field.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  for (size_t at = 0; at < line.size();) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    const size_t end = std::min(line.find(' ', at), line.size());
    out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace

std::vector<MountEntry> readMounts() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  // If the file did not open, nothing is inserted and the empty text parses to no mounts.
  text << in.rdbuf();
  return parseMounts(text.str());
}

std::vector<MountEntry> parseMounts(const std::string& table) {
  std::vector<MountEntry> mounts;
  std::istringstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const std::vector<std::string> f = fields(line);
    if (f.size() < 6) continue;
    const std::string& dev = f[2];
    const std::string& point = f[4];
    size_t at = 6;
    while (at < f.size() && f[at] != "-") ++at;
    // A line without "-" ends the search at f.size() and is dropped here too.
    if (at + 2 >= f.size()) continue;
    MountEntry e;
    e.fsType = f[at + 1];
    e.source = f[at + 2];
    size_t colon = dev.find(':');
    if (colon == std::string::npos) continue;
    e.major = static_cast<unsigned>(std::strtoul(dev.substr(0, colon).c_str(), nullptr, 10));
    e.minor = static_cast<unsigned>(std::strtoul(dev.substr(colon + 1).c_str(), nullptr, 10));
    // Unescaped only after the split, or a blank in the mount point would have parted it into two
    // fields.
    e.mountPoint = unescape(point);
    e.source = unescape(e.source);
    mounts.push_back(e);
  }
  return mounts;
}

// The answer points into mounts, so it holds only while that vector lives unchanged. The loop runs
// to the end so that the last match wins.
const MountEntry* mountAt(const std::vector<MountEntry>& mounts, const std::string& path) {
  const MountEntry* found = nullptr;
  for (const MountEntry& m : mounts)
    if (m.mountPoint == path) found = &m;
  return found;
}

bool isDirectory(const std::string& path) {
  // stat follows links, so a link to a directory counts; any failure answers false.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string trimSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool resolveLocation(const std::string& location, std::string* resolved, std::string* error) {
  if (location.empty() || location[0] != '/') {
    *error = "the snapshot location " + location + " is no absolute path";
    return false;
  }
  // Given a null buffer, realpath allocates the result, which is freed below once copied.
  char* real = ::realpath(location.c_str(), nullptr);
  if (real == nullptr) {
    *error = "the snapshot location " + location + " does not resolve: " + std::strerror(errno);
    return false;
  }
  *resolved = real;
  std::free(real);
  return true;
}

}  // namespace linuxsnap
