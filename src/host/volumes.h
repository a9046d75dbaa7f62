// The volume table: which Linux directory stands for each drive letter and
// each network share, and the translation of Windows names to Linux paths.
//
// Understood forms: "C:\dir\f", "C:dir" (relative to the drive's root),
// "\\?\C:\dir", "\\?\UNC\server\share\dir", "\\server\share\dir", "\dir"
// (root of drive C:) and relative names ("dir\f", left relative). "\" (and
// "/" outside the "\\?\" forms) separates names; "." and ".." are resolved
// by name and never climb above the volume's directory. Names keep their
// case and are used as given, but for the characters the client's names
// reserve, which Linux names hold as U+F000 plus the character in client
// names (name_mapping.h): "a\uF03Ab" is the Linux name "a:b".
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class VolumeTable {
 public:
  // A table with C: standing for "/".
  VolumeTable();

  // Maps a drive letter (any case) to a directory; an empty dir removes it.
  void setDrive(char16_t letter, const std::string& dir);
  // Maps \\server\share (compared without regard to ASCII case).
  void setShare(std::u16string_view server, std::u16string_view share, const std::string& dir);
  // Removes every drive and share.
  void clear();

  // The administrative share \\<computer>\x$ of this machine (the
  // computer name of system_facts.h, any case) stands for drive x, and the
  // universal name of a network mount (mount_table.h) for its mount point.
  //
  // The Linux path of a Windows name. 0, or 3 (kErrPathNotFound) for an
  // unmapped drive, 67 (kErrBadNetName) for an unknown share, 123
  // (kErrInvalidName) for a malformed name or a device name ("\\.\...").
  uint32_t toLinux(std::u16string_view name, std::string* out) const;

  // The Windows name of a Linux path: the drive whose directory holds it
  // (the longest match; "C:\dir\f"), "" when no drive holds it. The path is
  // taken as given (absolute, no "." or "..").
  std::u16string toWindows(const std::string& path) const;

  // The directory of a drive letter, or "" when it is not mapped.
  std::string driveDir(char16_t letter) const;

  // The shares, in order of their lower-case names.
  struct Share {
    std::u16string server, share;  // lower case
    std::string dir;
  };
  std::vector<Share> shareList() const;

  // Test seam: every name this table translates (a known path, below,
  // is not translated) is named to the observer first (null: none). Set
  // it while no other thread translates.
  using Observer = void (*)(void* context, std::u16string_view name);
  void observe(Observer observer, void* context) {
    observer_ = observer;
    observerContext_ = context;
  }

 private:
  Observer observer_ = nullptr;
  void* observerContext_ = nullptr;
  mutable std::shared_mutex mutex_;
  std::map<char16_t, std::string> drives_;
  std::map<std::u16string, std::string> shares_;  // "server\share", folded
};

// The Linux paths of a few names a caller has translated already (an
// object's name and its temporary name, say): while a KnownPaths naming
// them lives on a thread, toLinux answers them there from it instead of
// translating them again. A name is known as given and, when it holds no
// "/", in its long form too ("\\?\C:\d\f" of "C:\d\f", "\\?\UNC\s\h\f"
// of "\\s\h\f"), which translates the same. The caller keeps the strings
// alive while the KnownPaths lives and gives only paths the table made of
// those names; an empty name or path is not known. A KnownPaths made
// while another lives hides it until it goes.
class KnownPaths {
 public:
  KnownPaths(const std::u16string* name1, const std::string* path1, const std::u16string* name2 = nullptr,
             const std::string* path2 = nullptr);
  ~KnownPaths();
  KnownPaths(const KnownPaths&) = delete;
  KnownPaths& operator=(const KnownPaths&) = delete;
  // The known path of name, or null.
  const std::string* find(std::u16string_view name) const;

 private:
  const std::u16string* names_[2];
  const std::string* paths_[2];
  const KnownPaths* previous_;
};

// The table the process uses; setVolumes(nullptr) returns to the default
// one. The caller keeps ownership of a table it sets.
VolumeTable& volumes();
void setVolumes(VolumeTable* replacement);

// The Linux path of a name the client keeps or a user gave: an absolute
// Linux path ("/var/log/x") stands for itself, any other name goes through
// the process's table (Windows names, relative names). 0 or the table's
// error (the out string is then left empty).
uint32_t clientPathToLinux(std::u16string_view name, std::string* out);
// Whether clientPathToLinux takes name as a Linux path (one "/" leads it).
bool isLinuxPathName(std::u16string_view name);

}  // namespace host
