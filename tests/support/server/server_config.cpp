#include "server_config.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include <sys/stat.h>

#include "host/file_system.h"

namespace qelserver {

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool authKind(const std::string& word, uint8_t* kind) {
  const std::string w = upper(word);
  if (w == "DES") *kind = kAuthDes;
  else if (w == "AES") *kind = kAuthAes;
  else return false;
  return true;
}

}  // namespace

int parseConfig(const std::string& text, Config* out, std::string* message) {
  Config c;
  std::istringstream in(text);
  std::string line;
  int no = 0;
  auto fail = [&](const std::string& why) {
    if (message != nullptr) *message = "line " + std::to_string(no) + ": " + why;
    return no;
  };
  while (std::getline(in, line)) {
    ++no;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.empty()) continue;
    const std::string key = upper(w[0]);
    if (key == "NODE") {
      if (w.size() < 3 || w.size() > 4) return fail("node NAME PASSWORD [des|aes]");
      ConfigNode n{upper(w[1]), w[2], kAuthAes};
      if (n.name.size() > 64 || n.password.size() > 64) return fail("name or password too long");
      if (w.size() == 4 && !authKind(w[3], &n.auth)) return fail("authentication is des or aes");
      c.nodes.push_back(n);
    } else if (key == "AUTHENTICATION") {
      if (w.size() != 2 || !authKind(w[1], &c.authentication)) return fail("authentication des|aes");
    } else if (key == "OPENREGISTRATION" || key == "USERSIGNON") {
      const std::string v = w.size() == 2 ? upper(w[1]) : "";
      if (v != "YES" && v != "NO") return fail(w[0] + " yes|no");
      (key == "USERSIGNON" ? c.useridSignOn : c.openRegistration) = v == "YES";
    } else if (key == "FAULT") {
      if (w.size() != 3 || upper(w[1]) != "DROP-AFTER") return fail("fault drop-after N");
      char* end = nullptr;
      const long n = std::strtol(w[2].c_str(), &end, 10);
      if (end == w[2].c_str() || *end != 0 || n < 0 || n > 1000000) return fail("a count of verbs");
      c.dropAfterVerbs = static_cast<int>(n);
    } else {
      return fail("unknown statement \"" + w[0] + "\"");
    }
  }
  *out = c;
  return 0;
}

int loadConfig(const std::string& dir, Config* out, std::string* message) {
  const std::string path = dir + "/" + kConfigFileName;
  std::string text;
  struct stat st {};
  if (host::fileSystem().stat(path, &st) != 0) {
    *out = Config{};
    return 0;
  }
  if (host::readFile(path, &text) != 0) {
    if (message != nullptr) *message = "cannot read " + path;
    return -1;
  }
  return parseConfig(text, out, message);
}

}  // namespace qelserver
