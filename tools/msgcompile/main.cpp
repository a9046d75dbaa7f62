// msgcompile SOURCE OUTPUT: compiles a message source into a repository.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "msg_compiler.h"
#include "tool_usage.h"

constexpr char kUsage[] =
    "usage: msgcompile SOURCE OUTPUT\n"
    "Compiles a message source (resources/messages/*.msg) into a message\n"
    "repository file.\n";

int main(int argc, char** argv) {
  // The second argument tells a request for help from a wrong argument count.
  if (argc != 3 || toolHelpAsked(argc, argv)) return toolUsage(kUsage, toolHelpAsked(argc, argv));
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "msgcompile: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream src;
  src << in.rdbuf();
  std::string bytes, error;
  if (!msgc::CompileSource(src.str(), &bytes, &error)) {
    std::fprintf(stderr, "%s:%s\n", argv[1], error.c_str());
    return 1;
  }
  // The output is built under a temporary name beside the target, so a failed write leaves an
  // existing repository as it was.
  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    // The inner block closes the stream before the rename. A failed open also ends at the flush
    // check, since a failed stream stays failed.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "msgcompile: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "msgcompile: cannot rename to %s\n", argv[2]);
    return 1;
  }
  return 0;
}
