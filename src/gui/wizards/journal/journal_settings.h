// The journal wizard's settings (DcgJournalSettings): what the wizard reads
// of the journal service's settings file (qlnjbbd.ini,
// operation/journal/jnl_settings.h) and writes back on Finish: the journal
// directory, the journaled file systems, the default journal database size,
// the change filter and each file system's database size.
//
// Written keys, in this order (numbers as "0x" and eight lower-case hex
// digits):
//   [JournalSettings]              JournalDir
//   [JournaledFileSystemSettings]  JournaledFileSystems  ("C: D: ", each name
//                                                         followed by a blank)
//                                  JournalDBSize          (the default, bytes)
//                                  NotifyFilter
//   [JournaledFileSystemSettings.<C:>\]  JournalDBSize    (bytes; 0: the default)
// Keys the file holds and the wizard does not write stay as they are.
//
// Sizes the user gives are megabytes from 1 to 999 (0 for the default); any
// other is refused, so no size is written that the service would read as a
// negative or wrapped number. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The change filter's check boxes, in the page's order, and their bits.
enum : int {
  JNL_BOX_NAMES = 0,       // 0x1 | 0x2
  JNL_BOX_SIZE = 1,        // 0x8
  JNL_BOX_LAST_WRITE = 2,  // 0x10
  JNL_BOX_LAST_ACCESS = 3, // 0x20
  JNL_BOX_ATTRIBUTES = 4,  // 0x4
  JNL_BOX_SECURITY = 5,    // 0x100
  JNL_BOX_COUNT = 6,
};

inline constexpr int kJnlMaxSizeMb = 999;
inline constexpr uint32_t kJnlBytesPerMb = 1048576;

struct DcgJournalSizeEntry {
  std::u16string name;  // "C:" and the like
  int megabytes = 0;    // 0: the default applies
};

class DcgJournalSettings {
 public:
  // Finds and reads the settings file (path empty: $QEL_DIR or the current
  // directory, "qlnjbbd.ini"). 1 when the file exists and was read; 0 when
  // there is none (exists() then false, nothing read).
  int read(const std::string& path = "");
  // Writes the keys above: 1 when every key was written (a key that fails
  // does not stop the others).
  int write() const;

  // The boxes checked for a filter (a box is checked when any of its bits
  // is set), and the filter of the checked boxes.
  static void boxesOf(uint32_t filter, bool boxes[JNL_BOX_COUNT]);
  static uint32_t filterOf(const bool boxes[JNL_BOX_COUNT]);
  // A size field's text as megabytes (leading digits, base 10, at most 256
  // characters read): 1 to 999, or -1.
  static int sizeFromField(const std::u16string& text);

  // The journaled file systems (each "C:\"), replaced by a selection: the
  // configured count and the text follow.
  const std::vector<std::u16string>& journaled() const { return journaled_; }
  void setJournaled(const std::vector<std::u16string>& names);

  // One entry per journaled file system: the size of the first record of
  // its first two characters, else the default, in megabytes.
  std::vector<DcgJournalSizeEntry> sizeEntries() const;
  // The records from the entries (name's first two characters, megabytes
  // in bytes). 0 and nothing changed when a size is outside 0 to 999.
  int setSizeEntries(const std::vector<DcgJournalSizeEntry>& entries);

  bool exists() const { return exists_; }
  const std::string& path() const { return path_; }
  std::u16string journalDir;
  uint32_t defaultSize = 0;  // bytes
  uint32_t notifyFilter = 0;
  std::u16string journaledText;
  struct Record {
    std::u16string name;
    uint32_t bytes = 0;
  };
  std::vector<Record> records;
  int configuredCount = 0;

 private:
  std::string path_;
  bool exists_ = false;
  std::vector<std::u16string> journaled_;
};
