// The storage-server stand-in's configuration file: any text parses or is
// refused with the number of a line it has; what parses keeps its bounds
// (upper-case node names of at most 64 characters, a known authentication
// kind, a bounded drop-after count).
//
// The stand-in's library is configured with the tests, which a fuzz build
// leaves out: its one parser is compiled into the target itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/support/server/server_config.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qelserver::Config c;
  std::string why;
  const int line = qelserver::parseConfig(text, &c, &why);
  if (line != 0) {
    if (line < 0 || why.empty()) std::abort();
    return 0;
  }
  for (const qelserver::ConfigNode& n : c.nodes) {
    if (n.name.size() > 64 || n.password.size() > 64) std::abort();
    if (n.auth != qelserver::kAuthDes && n.auth != qelserver::kAuthAes) std::abort();
    for (char ch : n.name)
      if (ch >= 'a' && ch <= 'z') std::abort();
  }
  if (c.dropAfterVerbs < 0 || c.dropAfterVerbs > 1000000) std::abort();
  return 0;
}
