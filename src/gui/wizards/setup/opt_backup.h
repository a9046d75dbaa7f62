// The options-file wizard's backup of the user options file: the file's
// bytes as they were when the wizard took its path (or that there was no
// file), so that whatever the wizard did to it before Finish (an import
// copied over it, a new empty file) can be undone byte for byte: line ends,
// comments and a last line without an end come back as they were.
//
// Every change (import, new empty file, undo) replaces the file whole by
// host::AtomicReplace, so a crash leaves the old bytes or the new. Paths
// are the client's (Windows names through the volume table, or Linux
// paths). GUI thread only.
#pragma once

#include <cstdint>
#include <string>

class DSetupOptBackup {
 public:
  DSetupOptBackup() = default;
  ~DSetupOptBackup();
  DSetupOptBackup(const DSetupOptBackup&) = delete;
  DSetupOptBackup& operator=(const DSetupOptBackup&) = delete;

  // Takes path and keeps its bytes, unless path is the one kept already
  // (the bytes kept stay those the wizard found first). 0; 5 or another
  // error when the file exists but cannot be read (nothing is kept then).
  uint32_t setPath(const std::u16string& path);
  // The file made empty (the wizard's new file): 1, or 0 when it could
  // not be written.
  int createEmpty();
  // Copies source's bytes over the file: 1, or 0 after an error box
  // (5055: no name, or source cannot be read; 5107: source is the file
  // itself, or the file cannot be written).
  int importFrom(const std::u16string& source);
  // Undoes what the wizard did: the kept bytes written back, or the file
  // removed when there was none. 1 (also when nothing was changed), 0 when
  // the file could not be put back (it stays changed, to be tried again).
  int restore();

  bool changed() const { return changed_; }
  bool existed() const { return existed_; }
  const std::u16string& path() const { return path_; }

 private:
  std::u16string path_;
  std::string linux_;
  std::string bytes_;
  bool existed_ = false;
  bool changed_ = false;
};
