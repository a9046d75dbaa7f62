// The installer of the client's optional features (the Windows Installer
// calls the snapshot-driver wizard makes). Linux has no installer package
// of the client, so the real one configures nothing: every configure call
// answers 1605 (the product is not installed), never a package install.
// Tests set an installer of their own.
//
// Thread-safe; the process-wide swap is for start-up and tests.
#pragma once

#include <cstdint>
#include <string>

namespace host {

enum : uint32_t {
  kErrUnknownProduct = 1605,
  kErrSuccessRebootRequired = 3010,
};

class Installer {
 public:
  virtual ~Installer() = default;
  // The installer's user interface level (2: none); *previous gets the
  // level before.
  virtual void setUiLevel(int level, int* previous) = 0;
  // Logging of the following calls into path (empty: off) with the mode
  // bits and attributes (1: append).
  virtual uint32_t enableLog(uint32_t mode, const std::u16string& path, uint32_t attributes) = 0;
  // Configures the installed product: 0, 3010 done and a restart needed,
  // 1605 the product is not installed, or another Win32 error.
  virtual uint32_t configureProduct(const std::u16string& productCode, int installLevel,
                                    int installState, const std::u16string& commandLine) = 0;
};

// The installer the process uses (the one that answers 1605 unless
// replaced); setInstaller(nullptr) returns to it. The caller keeps
// ownership of an installer it sets.
Installer& installer();
void setInstaller(Installer* replacement);

}  // namespace host
