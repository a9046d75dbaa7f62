// A stand-in for the directory-database mount tool: it records how it was
// started (see support/fake_mount_tool_record.h) and stays alive until it is
// killed, as the real tool serves its database until it is stopped.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "support/fake_mount_tool_record.h"

namespace {

// Returns the value of one field of /proc/self/status, or an empty string when the field is
// absent. The colon must directly follow the key, so the start of a longer field name does not
// match; "SigIgn:", a tab and "0001" give "0001".
std::string statusLine(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t len = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, len, key) == 0 && line.size() > len && line[len] == ':') {
      size_t at = line.find_first_not_of(" \t", len + 1);
      return at == std::string::npos ? "" : line.substr(at);
    }
  }
  return "";
}

// The descriptors as they were handed over, before this program opens any.
std::string openDescriptors() {
  std::string out;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    // The directory stream holds a descriptor of its own, which was not handed over.
    if (fd == own) continue;
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // readlink adds no terminator, hence the byte kept free above; on failure, -1 becomes index 0
    // and the target is empty.
    target[n > 0 ? n : 0] = '\0';
    out += "fd " + std::to_string(fd) + " " + target + "\n";
  }
  closedir(dir);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string record = openDescriptors();
  int pdeathsig = 0;
  prctl(PR_GET_PDEATHSIG, &pdeathsig);
  record += "pid " + std::to_string(getpid()) + "\n";
  record += "ppid " + std::to_string(getppid()) + "\n";
  record += "sid " + std::to_string(getsid(0)) + "\n";
  record += "pgid " + std::to_string(getpgrp()) + "\n";
  record += "pdeathsig " + std::to_string(pdeathsig) + "\n";
  record += "sigign " + statusLine("SigIgn") + "\n";
  record += "sigblk " + statusLine("SigBlk") + "\n";
  for (int i = 0; i < argc; ++i) {
    // The length goes first so that an argument holding spaces or newlines can be read back whole:
    // "a b" becomes "arg 3 a b".
    record += "arg " + std::to_string(std::strlen(argv[i])) + " " + argv[i] + "\n";
  }

  if (const char* path = std::getenv(qeltest::kFakeMountRecordEnv); path && *path) {
    std::string tmp = std::string(path) + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
      bool ok = std::fwrite(record.data(), 1, record.size(), f) == record.size();
      // fclose flushes, so a write error may show only here; it stands before ok so that the file
      // is closed even after a short write.
      ok = std::fclose(f) == 0 && ok;
      if (ok) std::rename(tmp.c_str(), path);
    }
  }

  const char* exitAtOnce = std::getenv(qeltest::kFakeMountExitEnv);
  if (exitAtOnce != nullptr && std::strcmp(exitAtOnce, "1") == 0) return 0;
  // pause returns after a signal handler has run, hence the loop.
  for (;;) pause();
}
