// Helpers shared by the fuzz targets: one private directory per process
// (with the host root beneath it, so no target touches the user's own), and
// the input written to a file there for the parsers that read files.
//
// A target is a function LLVMFuzzerTestOneInput(data, size) that returns 0.
// It is built twice: with clang and libFuzzer by `make fuzz`, and with the
// ordinary compiler beside replay_main.cpp, which runs the checked-in corpus
// through it under ctest. Every target leaves the process-wide state it
// touched as it found it, so the runs of one process stay independent.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace qelfuzz {

class PrivateDir {
 public:
  PrivateDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qelfuzz.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
    std::filesystem::create_directories(path_ + "/hostroot");
    setenv("QEL_HOST_ROOT", (path_ + "/hostroot").c_str(), 1);
  }
  ~PrivateDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The process's private directory, made on first use.
inline const std::string& Dir() {
  static PrivateDir dir;
  return dir.path();
}

// Writes the bytes to Dir()/name (directories on the way made) and returns
// the path.
inline std::string WriteFile(const std::string& name, const void* data, size_t size) {
  const std::string path = Dir() + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

// Removes what a run left in Dir()/name.
inline void Remove(const std::string& name) {
  std::error_code ec;
  std::filesystem::remove_all(Dir() + "/" + name, ec);
}

// A wide name of the client for a Linux path (drive C: is the root).
inline std::u16string WideName(const std::string& path) {
  std::u16string w = u"C:";
  for (unsigned char c : path) w.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return w;
}

// Splits the input at the first byte `sep`: the part before it and after it.
// Without one, everything is the first part.
inline void Split(const uint8_t* data, size_t size, char sep, std::string_view* first,
                  std::string_view* rest) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t at = all.find(sep);
  *first = all.substr(0, at);
  *rest = at == std::string_view::npos ? std::string_view() : all.substr(at + 1);
}

// Reads little-endian UTF-16 code units from the bytes (an odd last byte is
// dropped), stopping at a zero unit.
inline std::u16string Utf16(std::string_view bytes) {
  std::u16string w;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                             (static_cast<uint8_t>(bytes[i + 1]) << 8));
    if (c == 0) break;
    w.push_back(c);
  }
  return w;
}

// Aborts with a message: a property the target checks does not hold.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace qelfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
