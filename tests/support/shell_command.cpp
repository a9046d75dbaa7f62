/*
 * Runs the command through popen and drains its output before pclose, since a full pipe would
 * block the child; death by signal gives -1.
 */
#include "support/shell_command.h"

#include <sys/wait.h>

#include <cstdio>

namespace qeltest {

ShellRun runShell(const std::string& command) {
  ShellRun r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = pclose(p);
  r.exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace qeltest
