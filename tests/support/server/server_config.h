// The stand-in's configuration: the text file "qelserver.conf" in its
// directory. One statement a line, words separated by blanks, "#" starts a
// comment:
//
//   node NAME PASSWORD [des|aes]   a node and its authentication kind (aes)
//   authentication des|aes         the exchange the server offers (aes)
//   openregistration yes|no        unknown nodes may register (no; read,
//                                  not yet acted on: every unknown node
//                                  is refused until the registration
//                                  verbs are served)
//   usersignon yes|no              user ids may sign on beside nodes, and
//                                  clients prove themselves with the
//                                  extended exchange (yes)
//   fault drop-after N             end each connection after N verbs in
//
// Nodes of the file are registered in the inventory when it does not know
// them yet; what the inventory holds afterwards wins (a password changed
// over the wire is not undone by a restart). A missing file is an empty
// configuration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelserver {

constexpr char kConfigFileName[] = "qelserver.conf";

// Authentication kinds, numbered as the client's cipher kinds.
enum : uint8_t { kAuthDes = 1, kAuthAes = 2 };

struct ConfigNode {
  std::string name;  // upper case, as nodes sign on
  std::string password;
  uint8_t auth = kAuthAes;
};

struct Config {
  std::vector<ConfigNode> nodes;
  uint8_t authentication = kAuthAes;
  bool openRegistration = false;
  bool useridSignOn = true;
  int dropAfterVerbs = 0;  // 0: never
};

// Parses the text: 0, or the number of the first line it cannot read
// (the message says what is wrong there).
int parseConfig(const std::string& text, Config* out, std::string* message);

// Reads dir/qelserver.conf: 0, or the line parseConfig refused; -1 when the
// file exists but cannot be read.
int loadConfig(const std::string& dir, Config* out, std::string* message);

}  // namespace qelserver
