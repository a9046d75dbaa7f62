// Loop devices for the tests of the system's block layer and volume
// service, which run as root on the machine's own kernel.
//
// A LoopSandbox first gives the test process a mount namespace of its own
// (every mount private, gone with the process); its loop devices are
// attached with autoclear, so they are detached once the sandbox closes
// them and nothing mounts them any more, even when the test dies.
// available() says why the machine offers none (not root, no loop driver,
// no namespace): the caller skips with that text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qeltest {

class LoopSandbox {
 public:
  LoopSandbox();
  ~LoopSandbox();
  LoopSandbox(const LoopSandbox&) = delete;
  LoopSandbox& operator=(const LoopSandbox&) = delete;

  // "" when loop devices can be used, else the reason they cannot.
  const std::string& unavailable() const { return why_; }

  // Attaches a loop device over backing (an image file or another block
  // device) from offset, limited to sizeLimit bytes (0: to the end).
  // Returns "/dev/loopN", or "" with a failure of the calling test.
  std::string attach(const std::string& backing, uint64_t offset = 0, uint64_t sizeLimit = 0);

  // Detaches every mount at or below dir, the deepest first (before the
  // test's temporary directory is removed).
  static void unmountUnder(const std::string& dir);

 private:
  std::string why_;
  std::vector<int> fds_;
};

// Creates a sparse file of size bytes (a failure fails the calling test).
void makeImage(const std::string& path, uint64_t size);

// Whether the kernel offers device-mapper devices.
bool deviceMapperAvailable();

}  // namespace qeltest
