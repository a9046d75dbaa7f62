// dirmount: starts the directory-database mount tool and keeps it running
// exactly as long as dirmount's standard input stays open.
//
// The client starts dirmount with "dsamain.exe" and the tool's arguments on
// its command line and the read end of a pipe as standard input, and keeps
// the write end. When the client closes it, or ends for any reason, the
// read here ends and the tool is killed. The tool also dies with dirmount
// should dirmount itself be killed. dirmount writes nothing anywhere and
// always exits with 0: the client notices a tool that did not start only
// by its never answering on its port.
#include <string>
#include <vector>

#include "host/bound_child.h"
#include "host/standard_input.h"
#include "tools/dirmount/mount_tool_command.h"
#include "tools/dirmount/mount_tool_setting.h"

int main(int argc, char** argv) {
  if (host::runBoundChildLauncher(argc, argv)) return 0;

  // Start the tool. Without its name on the command line, or without a
  // configured path, or when it fails to start, there is nothing to stop:
  // dirmount still waits for its input to end, as the client expects.
  int tool = -1;
  std::vector<std::string> toolArgs;
  std::string path;
  if (dirmount::mountToolArguments(std::vector<std::string>(argv, argv + argc), &toolArgs) &&
      dirmount::mountToolPath(&path) == 0) {
    host::startBoundChild(path, toolArgs, &tool);
  }

  // Whatever arrives is thrown away; only the end of the input matters.
  char buffer[100];
  uint32_t got = 0;
  while (host::readStandardInput(buffer, sizeof buffer, &got) == 0 && got > 0) {
  }

  if (tool > 0) host::killBoundChild(tool);
  return 0;
}
