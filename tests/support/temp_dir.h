// A private temporary directory that lives as long as the object.
#pragma once

#include <string>

namespace qeltest {

class TempDir {
 public:
  // Creates a fresh directory under $TMPDIR (or /tmp), mode 0700.
  TempDir();
  // Removes the directory and everything below it.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const;
  // Writes bytes to path()/name, creating directories on the way.
  void write(const std::string& name, const std::string& bytes) const;
  // Reads path()/name whole; an absent file reads as "".
  std::string read(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace qeltest
