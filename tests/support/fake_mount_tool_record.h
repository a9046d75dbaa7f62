// The record the fake directory-database mount tool leaves behind
// (tests/support/fake_mount_tool), and its reader.
//
// The tool is started with QEL_FAKE_MOUNT_RECORD naming a file. It writes,
// through a temporary file and a rename (so a reader sees all or nothing),
// one line per fact:
//   "pid N", "ppid N", "sid N", "pgid N"   its process ids
//   "pdeathsig N"                          its parent-death signal (0: none)
//   "sigign HEX", "sigblk HEX"             ignored and blocked signals
//   "fd N TARGET"                          each open descriptor and what it is
//   "arg LEN BYTES"                        each argument, argv[0] first
// and then stays alive until it is killed; with QEL_FAKE_MOUNT_EXIT=1 it
// ends at once instead.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qeltest {

inline constexpr char kFakeMountRecordEnv[] = "QEL_FAKE_MOUNT_RECORD";
inline constexpr char kFakeMountExitEnv[] = "QEL_FAKE_MOUNT_EXIT";

struct FakeMountRecord {
  long pid = 0, ppid = 0, sid = 0, pgid = 0;
  int pdeathsig = 0;
  std::string sigign, sigblk;
  std::map<int, std::string> fds;
  std::vector<std::string> args;
};

// Parses a record file; false when it is missing or malformed.
inline bool readFakeMountRecord(const std::string& path, FakeMountRecord* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FakeMountRecord r;
  size_t p = 0;
  while (p < all.size()) {
    size_t sp = all.find(' ', p);
    if (sp == std::string::npos) return false;
    std::string key = all.substr(p, sp - p);
    p = sp + 1;
    if (key == "arg") {
      size_t sp2 = all.find(' ', p);
      if (sp2 == std::string::npos) return false;
      size_t len = std::stoul(all.substr(p, sp2 - p));
      p = sp2 + 1;
      if (p + len + 1 > all.size() || all[p + len] != '\n') return false;
      r.args.push_back(all.substr(p, len));
      p += len + 1;
      continue;
    }
    size_t nl = all.find('\n', p);
    if (nl == std::string::npos) return false;
    std::string value = all.substr(p, nl - p);
    p = nl + 1;
    std::istringstream v(value);
    if (key == "pid") v >> r.pid;
    else if (key == "ppid") v >> r.ppid;
    else if (key == "sid") v >> r.sid;
    else if (key == "pgid") v >> r.pgid;
    else if (key == "pdeathsig") v >> r.pdeathsig;
    else if (key == "sigign") r.sigign = value;
    else if (key == "sigblk") r.sigblk = value;
    else if (key == "fd") {
      int fd = -1;
      v >> fd;
      std::string target;
      v.get();
      std::getline(v, target);
      r.fds[fd] = target;
    } else {
      return false;
    }
  }
  *out = std::move(r);
  return true;
}

}  // namespace qeltest
