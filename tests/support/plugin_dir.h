// A client directory with a "plugins" folder holding copies of the
// stand-in plug-ins built from tests/support/plugins, named in QEL_DIR for
// as long as the object lives.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qeltest {

class PluginDir {
 public:
  // Copies each named plug-in ("pi_snapa") as <name>.so.
  explicit PluginDir(const std::vector<std::string>& plugins) {
    const char* old = std::getenv("QEL_DIR");
    if (old != nullptr) saved_ = old, hadOld_ = true;
    std::filesystem::create_directories(pluginsPath());
    ::chmod(pluginsPath().c_str(), 0755);
    for (const std::string& p : plugins) add(p);
    setenv("QEL_DIR", dir_.path().c_str(), 1);
  }
  ~PluginDir() {
    if (hadOld_) setenv("QEL_DIR", saved_.c_str(), 1);
    else unsetenv("QEL_DIR");
  }
  PluginDir(const PluginDir&) = delete;
  PluginDir& operator=(const PluginDir&) = delete;

  // The test binary names the directory of the built stand-ins in
  // QEL_TEST_PLUGIN_DIR.
  static std::string builtPlugin(const std::string& name) {
    return std::string(QEL_TEST_PLUGIN_DIR) + "/" + name + ".so";
  }
  void add(const std::string& name) {
    std::string to = pluginsPath() + "/" + name + ".so";
    std::filesystem::copy_file(builtPlugin(name), to,
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
  }
  // Copies a plug-in built elsewhere (its full file name) under its own name.
  void addBuilt(const std::string& file) {
    std::string to = pluginsPath() + "/" + std::filesystem::path(file).filename().string();
    std::filesystem::copy_file(file, to, std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
  }
  std::string pluginsPath() const { return dir_.path() + "/plugins"; }
  const std::string& clientDir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string saved_;
  bool hadOld_ = false;
};

}  // namespace qeltest
