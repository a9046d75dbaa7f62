// The dismount of a mount point of the co-operating continuous-backup
// product through its command shell.
//
// The shell ("<installation>\shell\BrevantShell.exe") is started with an
// argument vector: "-c", "mount", "del", "-target", <mount point>,
// "-force". No command interpreter sees any of it, so a mount point with
// blanks, quotes or shell characters arrives as the one argument it is.
// Its standard output and standard error are appended to "Mount.log" in
// the log directory (the default staging directory's "log", or "C:\" when
// that cannot be made), a file this process opens. Exit code 10 is the
// shell's success; every other code, 0 included, is a failure.
//
// The product runs on Windows only: on this platform the shell is whatever
// program the installation directory holds (tests put a fake there).
#pragma once

#include <string>

#include "common/string/qschar.h"

// The shell's exit code for a dismount that succeeded.
constexpr int BRV_SHELL_SUCCESS = 10;

class psBrevantHlpr {
 public:
  // A new helper (the caller deletes it) holding the installation and the
  // current directories; null with *rc (may be null) the installation
  // look-up's code when the product is not installed, or 102.
  static psBrevantHlpr* instance(int* rc);

  // 0 when the shell dismounted the mount point; 113 for a null mount
  // point; the shell's exit code for a failure (-1 for an exit code of 0,
  // or when it could not be started).
  int disMountBrvVolume(const qsChar* mountPoint);

  const std::u16string& installDir() const { return installDir_; }
  const std::u16string& currentDir() const { return currentDir_; }

 private:
  psBrevantHlpr(std::u16string installDir, std::u16string currentDir)
      : installDir_(std::move(installDir)), currentDir_(std::move(currentDir)) {}
  std::u16string installDir_;
  std::u16string currentDir_;
};

// 0 when the mount point has been dismounted; -1 for a null mount point or
// a failed dismount; the helper's code when the product is not installed.
int brvEndOffloadMount(const qsChar* mountPoint);
