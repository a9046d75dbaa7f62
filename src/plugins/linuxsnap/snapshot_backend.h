// The two kinds of snapshot the plug-in takes, behind one face: read-only
// btrfs subvolume snapshots and LVM thin snapshots. backendFor() looks at a
// volume (a path of the system) and answers the backend that can take its
// snapshot, or the plug-in code that says why none can.
//
// A backend belongs to one handle; the plug-in calls take and remove one at
// a time for it, present from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace linuxsnap {

// Plug-in codes of this plug-in (the client maps them to its own).
enum : int16_t {
  PI_OK = 0,
  PI_NO_MEMORY = 1,
  PI_BAD_ARGUMENT = 2,
  PI_PRE_COMMAND_FAILED = 3,
  PI_POST_COMMAND_FAILED = 4,
  PI_VOLUME_UNSUPPORTED = 6,
  PI_BAD_VOLUME_NAME = 10,
  PI_ALREADY_ACTIVE = 18,
  PI_NOT_FOUND = 19,
  PI_TOOL_MISSING = 30,
  PI_SNAPSHOT_FAILED = 32,
};

// How long one tool may take before it is stopped.
inline constexpr int kToolTimeoutMs = 120000;

class SnapshotBackend {
 public:
  virtual ~SnapshotBackend() = default;
  // The provider identifier the client keeps with the snapshot.
  virtual std::u16string providerId() const = 0;
  // Takes the snapshot. location: where the snapshot is to be kept or
  // mounted ("" for the backend's default); tag: a text unique to this
  // snapshot in the system, for its name; keep: the snapshot is to outlive
  // the handle, and gets a kept snapshot's name (keptMark below). On
  // success readPath is where the snapshot is read and name what it is
  // called.
  virtual int16_t take(const std::string& location, const std::string& tag, bool keep, std::string* readPath,
                       std::string* name, std::string* error) = 0;
  // Removes the snapshot taken (0 when there is none any more). Removes
  // nothing it did not create.
  virtual int16_t remove(std::string* error) = 0;
  // Lets go of the snapshot taken without removing it (a kept snapshot
  // when its handle ends).
  virtual void release() = 0;
  // Whether snapshot (a name as take answered it for keep) names a kept
  // snapshot of this volume: PI_OK with *gone false when it does, PI_OK
  // with *gone true when nothing of that name is there any more (its place
  // is, and is of this volume's file system or group), else PI_BAD_ARGUMENT
  // with *error saying why.
  virtual int16_t checkKept(const std::string& snapshot, bool* gone, std::string* error) const = 0;
  // Deletes the kept snapshot after checking it as checkKept does (one gone
  // already: PI_OK).
  int16_t deleteKept(const std::string& snapshot, std::string* error) {
    bool gone = false;
    const int16_t rc = checkKept(snapshot, &gone, error);
    return rc != PI_OK || gone ? rc : removeKept(snapshot, error);
  }

  // True while the snapshot taken is still there.
  virtual bool present() const = 0;
  // Puts the volume back to the content of snapshot (a snapshot of this
  // backend's kind, named as take named it) and keeps the snapshot. The
  // volume keeps its name and stays (or is again) mounted where it was;
  // after a failure it holds its old content, or the snapshot's when only
  // the removal of the old content failed, and *error says which. tag: a
  // text unique in the system, for the names of the copies made.
  virtual int16_t revert(const std::string& snapshot, const std::string& tag, std::string* error) = 0;

 protected:
  // Removes the kept snapshot that checkKept has just found.
  virtual int16_t removeKept(const std::string& snapshot, std::string* error) = 0;
};

// The mark in the name of every kept snapshot: "qelkeep-" begins a btrfs
// snapshot's name, "_qelkeep_" follows the volume's name in a thin
// snapshot's. Only snapshots so named are ever deleted as kept ones.
inline constexpr const char* kKeptBtrfsPrefix = "qelkeep-";
inline constexpr const char* kKeptLvmMark = "_qelkeep_";
// The longest name of a logical volume that LVM takes.
inline constexpr size_t kLvNameMax = 120;

// The volume's part of a kept snapshot's name: the last component of its
// path ("root" for "/"), each byte other than a letter, a digit, ".", "_",
// "+" or "-" made "_", at most 48 bytes.
inline std::string keptVolumeName(const std::string& volume) {
  size_t end = volume.find_last_not_of('/');
  if (end == std::string::npos) return "root";
  size_t start = volume.rfind('/', end);
  std::string name = volume.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
  if (name.size() > 48) name.resize(48);
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '+' || c == '-';
    if (!plain) c = '_';
  }
  return name;
}

// Whether text is the tag of a kept snapshot as the plug-in makes it: the
// UTC time it was taken as YYYYMMDDTHHMMSS.mmmZ, "-", the process number,
// "-" and the handle (decimal numbers without a sign).
inline bool isKeptTag(const std::string& text) {
  static constexpr char kShape[] = "ddddddddTdddddd.dddZ-";
  constexpr size_t kShapeLength = sizeof kShape - 1;
  if (text.size() < kShapeLength + 3) return false;
  for (size_t i = 0; i < kShapeLength; ++i) {
    const char c = text[i];
    if (kShape[i] == 'd' ? c < '0' || c > '9' : c != kShape[i]) return false;
  }
  const size_t dash = text.find('-', kShapeLength);
  if (dash == std::string::npos || dash == kShapeLength || dash + 1 == text.size()) return false;
  for (size_t i = kShapeLength; i < text.size(); ++i)
    if (i != dash && (text[i] < '0' || text[i] > '9')) return false;
  return true;
}

// The name of a kept btrfs snapshot of the volume (a path) with the tag.
inline std::string keptBtrfsName(const std::string& volume, const std::string& tag) {
  return kKeptBtrfsPrefix + keptVolumeName(volume) + "-" + tag;
}

// The name of a thin snapshot of the logical volume lv: lv, cut so that the
// whole name stays within kLvNameMax, the mark and the tag.
inline std::string thinSnapshotName(const std::string& lv, const std::string& mark, const std::string& tag) {
  const size_t fixed = mark.size() + tag.size();
  return lv.substr(0, fixed < kLvNameMax ? kLvNameMax - fixed : 0) + mark + tag;
}

// Whether name (the last component of a path) is the name of a kept btrfs
// snapshot of the volume: keptBtrfsName of it with a kept snapshot's tag.
// A volume whose name begins with this one's ("data-2" beside "data") has
// kept snapshots of other names.
inline bool isKeptBtrfsName(const std::string& name, const std::string& volume) {
  const std::string mark = kKeptBtrfsPrefix + keptVolumeName(volume) + "-";
  return name.size() > mark.size() && name.compare(0, mark.size(), mark) == 0 &&
         isKeptTag(name.substr(mark.size()));
}

// Whether name is the name of a kept thin snapshot of the logical volume
// lv: thinSnapshotName(lv, kKeptLvmMark, a kept snapshot's tag). A volume
// whose name is a part of this one's ("d" beside "data") has kept
// snapshots of other names.
inline bool isKeptThinName(const std::string& name, const std::string& lv) {
  const size_t at = name.rfind(kKeptLvmMark);
  if (at == std::string::npos || lv.empty()) return false;
  const std::string tag = name.substr(at + std::char_traits<char>::length(kKeptLvmMark));
  return isKeptTag(tag) && thinSnapshotName(lv, kKeptLvmMark, tag) == name;
}

// The backend of the volume, or null with *code and *error set: 10 for a
// name that is not a full path, 6 for a volume of no supported kind, 30 when
// the tools it needs are not installed.
std::unique_ptr<SnapshotBackend> backendFor(const std::string& volume, int16_t* code,
                                            std::string* error);

// The btrfs backend when volume is the top of a btrfs subvolume; else null
// with *code 0 when the volume is not on btrfs at all.
std::unique_ptr<SnapshotBackend> btrfsBackendFor(const std::string& volume, int16_t* code,
                                                 std::string* error);
// The LVM backend when volume is a thin logical volume (its device or the
// directory it is mounted on); else null with *code 0 when the volume is no
// logical volume.
std::unique_ptr<SnapshotBackend> lvmThinBackendFor(const std::string& volume, int16_t* code,
                                                   std::string* error);

}  // namespace linuxsnap
