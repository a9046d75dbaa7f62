/*
 * Recovers the mount tool's arguments by joining dirmount's own into one text, cutting it at the
 * tool's name and splitting the remainder again.
 */
#include "tools/dirmount/mount_tool_command.h"

#include "tools/dirmount/command_line.h"

namespace dirmount {

bool mountToolArguments(const std::vector<std::string>& ownArgs,
                        std::vector<std::string>* toolArgs) {
  toolArgs->clear();
  const std::string line = joinCommandLine(ownArgs);
  const size_t at = line.find(kMountToolName);
  if (at == std::string::npos) return false;
  *toolArgs = splitCommandLine(std::string_view(line).substr(at));
  return true;
}

}  // namespace dirmount
