// Every test process gets a private host root: tests that set none of their
// own never touch the user's real one. Removed when the process ends.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PrivateHostRoot {
 public:
  PrivateHostRoot() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qelhost.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return;
    dir_ = tmpl;
    setenv("QEL_HOST_ROOT", dir_.c_str(), 1);
  }
  ~PrivateHostRoot() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};

const PrivateHostRoot privateHostRoot;

}  // namespace
