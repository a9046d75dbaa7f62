/*
 * Translates Windows names to Linux paths and back through a table of drive letters and shares.
 * toLinux first asks the thread's innermost KnownPaths, then sorts the name by its form, finds the
 * directory that form stands for and lets joinResolved append the rest, so ".." cannot climb above
 * that directory. toWindows goes the other way by the longest drive directory that holds the path.
 * One shared mutex guards both maps: lookups take it shared, changes take it alone.
 * clientPathToLinux lets absolute Linux paths past the table.
 */
#include "host/volumes.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "host/mount_table.h"
#include "host/name_mapping.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "host/win_error.h"

namespace host {

namespace {

char16_t upperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? c - 32 : c; }
char16_t lowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Both setShare and toLinux build their key here, so they fold case alike: "Srv" and "Data" give
// "srv\data". Only ASCII letters fold.
std::u16string shareKey(std::u16string_view server, std::u16string_view share) {
  std::u16string key(server);
  key += u'\\';
  key += share;
  for (auto& c : key) c = lowerAscii(c);
  return key;
}

// Splits rest into names on "\" (and "/" when slashAlso), resolving "." and
// "..", and puts base with them appended in *out (its buffer reused; base
// is not out's own text).
void joinResolved(std::string_view base, std::u16string_view rest, bool slashAlso, std::string* out) {
  auto isSep = [&](char16_t c) { return c == u'\\' || (slashAlso && c == u'/'); };
  out->assign(base);
  // The common name, with neither "." nor ".." nor an empty name between
  // its separators (a leading one aside), converted whole: the same path
  // as name by name, without a string made for each.
  {
    size_t from = !rest.empty() && isSep(rest[0]) ? 1 : 0;
    bool plain = from < rest.size();
    for (size_t i = from; plain && i <= rest.size();) {
      size_t j = i;
      while (j < rest.size() && !isSep(rest[j])) ++j;
      const std::u16string_view part = rest.substr(i, j - i);
      if (part.empty() || part == u"." || part == u"..") plain = false;
      i = j + 1;
    }
    // A trailing separator leaves an empty last name, so "a\" is not plain and goes through the
    // loop below, which drops it.
    if (plain) {
      if (out->empty() || out->back() != '/') out->push_back('/');
      appendLinuxName(rest.substr(from), out);
      return;
    }
  }
  // Under base "/srv", "a\..\..\b" gives "/srv/b": the first ".." removes "a", the second finds
  // nothing to remove and is ignored.
  std::vector<std::u16string_view> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && rest[j] != u'\\' && !(slashAlso && rest[j] == u'/')) ++j;
    std::u16string_view part = rest.substr(i, j - i);
    if (part.empty() || part == u".") {
      // nothing
    } else if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  for (auto part : parts) {
    if (out->empty() || out->back() != '/') out->push_back('/');
    appendLinuxName(part, out);
  }
  // Reached with an empty base and no names left; the relative case of toLinux relies on this "/"
  // to answer ".".
  if (out->empty()) out->push_back('/');
}

std::atomic<VolumeTable*> gReplacement{nullptr};

// The network mount whose universal name leads "server\share\rest" (the
// name without its leading "\\"): its mount point and the rest behind the
// universal name ("\\"-separated, in the name's own case).
bool networkMountOf(std::u16string_view name, std::string* point, std::string* rest) {
  // Folding and turning slashes keep the length, so positions found in wanted, less the two
  // leading backslashes, hold in name too. For "Srv\Data\x" and the mount "\\srv\data", bestLen is
  // 10 and the rest is name.substr(8), "\x".
  std::u16string wanted = u"\\\\";
  for (char16_t c : name) wanted.push_back(c == u'/' ? u'\\' : lowerAscii(c));
  std::vector<MountEntry> table;
  if (currentMounts(&table) != kErrSuccess) return false;
  const MountEntry* best = nullptr;
  size_t bestLen = 0;
  for (const MountEntry& e : table) {
    std::u16string unc = universalNameOf(e);
    if (unc.empty() || wanted.compare(0, unc.size(), unc) != 0) continue;
    // The match must end at a separator, or "\\srv\data" would also claim "\\srv\database".
    if (wanted.size() != unc.size() && wanted[unc.size()] != u'\\') continue;
    // The longest universal name wins; of two equally long ones, the later in the mount table.
    if (unc.size() >= bestLen) {
      best = &e;
      bestLen = unc.size();
    }
  }
  if (best == nullptr) return false;
  *point = best->point;
  *rest = toUtf8(name.substr(bestLen - 2));
  return true;
}

// This machine's name, asked once: a client name on its administrative
// shares (\\<computer>\x$) is turned into a path for every object a
// backup reads, and asking the system each time cost a call per object.
const std::u16string& thisComputer() {
  // The static is initialized once even when threads race to it; a computer name changed later is
  // not seen by this process.
  static const std::u16string name = computerName();
  return name;
}

}  // namespace

VolumeTable::VolumeTable() { drives_[u'C'] = "/"; }

void VolumeTable::setDrive(char16_t letter, const std::string& dir) {
  std::unique_lock lock(mutex_);
  if (dir.empty()) {
    drives_.erase(upperAscii(letter));
  } else {
    drives_[upperAscii(letter)] = dir;
  }
}

void VolumeTable::setShare(std::u16string_view server, std::u16string_view share,
                           const std::string& dir) {
  std::unique_lock lock(mutex_);
  // An empty directory is never stored, here or in setDrive, so lookups can use an empty string to
  // mean "not mapped".
  if (dir.empty()) {
    shares_.erase(shareKey(server, share));
  } else {
    shares_[shareKey(server, share)] = dir;
  }
}

// The default C: goes too: until setDrive maps it again, "C:" names and names that start at the
// root answer kErrPathNotFound.
void VolumeTable::clear() {
  std::unique_lock lock(mutex_);
  drives_.clear();
  shares_.clear();
}

std::string VolumeTable::driveDir(char16_t letter) const {
  // Answers a copy, since another thread may change the entry once the lock is gone.
  std::shared_lock lock(mutex_);
  auto it = drives_.find(upperAscii(letter));
  return it == drives_.end() ? std::string() : it->second;
}

std::vector<VolumeTable::Share> VolumeTable::shareList() const {
  std::shared_lock lock(mutex_);
  std::vector<Share> out;
  for (const auto& s : shares_) {
    // The key is cut at its first backslash, so a server name given to setShare must hold none.
    size_t sep = s.first.find(u'\\');
    out.push_back(Share{s.first.substr(0, sep), s.first.substr(sep + 1), s.second});
  }
  return out;
}

namespace {

// The innermost KnownPaths of this thread; previous_ links it to the one it hides. Being per
// thread, it needs no lock.
thread_local const KnownPaths* tKnown = nullptr;

// Whether name is known's name in its long form.
bool isLongFormOf(std::u16string_view name, std::u16string_view known) {
  if (name.size() < 4 || name.substr(0, 4) != u"\\\\?\\") return false;
  // In the long form "/" does not separate names, so the long form of "C:/d/f" would not translate
  // the same.
  if (known.find(u'/') != std::u16string_view::npos) return false;
  std::u16string_view rest = name.substr(4);
  if (known.size() >= 3 && known[1] == u':' && known[2] == u'\\') return rest == known;
  // The long form puts "UNC" in place of the first backslash: "\\s\h\f" has 7 characters,
  // "UNC\s\h\f" has 9, and both end in "\s\h\f".
  if (known.size() >= 3 && known[0] == u'\\' && known[1] == u'\\' && known[2] != u'.' && known[2] != u'?') {
    return rest.size() == known.size() + 2 && rest.substr(0, 3) == u"UNC" && rest.substr(3) == known.substr(1);
  }
  return false;
}

}  // namespace

KnownPaths::KnownPaths(const std::u16string* name1, const std::string* path1, const std::u16string* name2,
                       const std::string* path2)
    : names_{name1, name2}, paths_{path1, path2}, previous_(tKnown) {
  tKnown = this;
}

// Restores what the constructor found, so these objects must end in the reverse order of their
// making, on the thread that made them.
KnownPaths::~KnownPaths() { tKnown = previous_; }

const std::string* KnownPaths::find(std::u16string_view name) const {
  for (int i = 0; i < 2; ++i) {
    if (names_[i] == nullptr || paths_[i] == nullptr || names_[i]->empty() || paths_[i]->empty()) continue;
    if (name == *names_[i] || isLongFormOf(name, *names_[i])) return paths_[i];
  }
  return nullptr;
}

uint32_t VolumeTable::toLinux(std::u16string_view name, std::string* out) const {
  if (tKnown != nullptr) {
    if (const std::string* known = tKnown->find(name)) {
      *out = *known;
      return kErrSuccess;
    }
  }
  if (observer_ != nullptr) observer_(observerContext_, name);
  if (name.empty()) return kErrInvalidName;
  // A zero character would end the path early wherever it is used as a C string.
  for (char16_t c : name) {
    if (c == 0) return kErrInvalidName;
  }
  bool slashAlso = true;
  // Tested before the general "\\" case, which refuses "?" as a device name. From here on "/" is
  // no separator.
  if (name.substr(0, 4) == u"\\\\?\\") {
    name.remove_prefix(4);
    slashAlso = false;
    if (name.size() >= 4 && upperAscii(name[0]) == u'U' && upperAscii(name[1]) == u'N' &&
        upperAscii(name[2]) == u'C' && name[3] == u'\\') {
      name.remove_prefix(4);
      goto unc;
    }
    // Behind "\\?\" only a drive letter or "UNC\" is understood; what passes goes on to the drive
    // case below.
    if (!(name.size() >= 2 && isLetter(name[0]) && name[1] == u':')) return kErrInvalidName;
  } else if (name.size() >= 2 && (name[0] == u'\\' || name[0] == u'/') &&
             (name[1] == u'\\' || name[1] == u'/')) {
    if (name.size() >= 3 && (name[2] == u'.' || name[2] == u'?')) return kErrInvalidName;
    name.remove_prefix(2);
    goto unc;
  }
  // "C:dir" and "C:\dir" end alike, since joinResolved skips a leading separator; "C:" alone gives
  // the drive's directory.
  if (name.size() >= 2 && isLetter(name[0]) && name[1] == u':') {
    std::string dir = driveDir(name[0]);
    if (dir.empty()) return kErrPathNotFound;
    joinResolved(dir, name.substr(2), slashAlso, out);
    return kErrSuccess;
  }
  if (name[0] == u'\\' || name[0] == u'/') {
    std::string dir = driveDir(u'C');
    if (dir.empty()) return kErrPathNotFound;
    joinResolved(dir, name, slashAlso, out);
    return kErrSuccess;
  }
  {
    // Relative: stays relative to the working directory.
    std::string rel;
    // With an empty base "dir\f" comes back as "/dir/f", and the leading slash is then cut off. A
    // leading ".." is dropped, so "..\f" gives "f", and a name that resolves to nothing gives ".".
    joinResolved("", name, slashAlso, &rel);
    *out = rel == "/" ? "." : rel.substr(rel[0] == '/' ? 1 : 0);
    return kErrSuccess;
  }
// Both network forms arrive here as "server\share\rest". Variables declared between the jumps and
// this label stay in inner blocks, because a goto may not jump past an initialization into its
// scope.
unc : {
  auto isSep = [&](char16_t c) { return c == u'\\' || (slashAlso && c == u'/'); };
  size_t s1 = 0;
  while (s1 < name.size() && !isSep(name[s1])) ++s1;
  // Server and share must both be there: "\\srv" fails here, "\\srv\" at the test of s2. For
  // "srv\data\f", s1 is 3, s2 is 8 and the rest is "\f".
  if (s1 == 0 || s1 >= name.size()) return kErrInvalidName;
  size_t s2 = s1 + 1;
  while (s2 < name.size() && !isSep(name[s2])) ++s2;
  if (s2 == s1 + 1) return kErrInvalidName;
  std::u16string key = shareKey(name.substr(0, s1), name.substr(s1 + 1, s2 - s1 - 1));
  std::string dir;
  {
    // The lock must end with this block: driveDir below takes the same mutex, and a thread may not
    // lock a std::shared_mutex it already holds.
    std::shared_lock lock(mutex_);
    auto it = shares_.find(key);
    if (it != shares_.end()) dir = it->second;
  }
  // A share set in the table goes first, then this machine's drives, and the mount table, read
  // anew on each such call, comes last.
  if (dir.empty()) {
    // The administrative share of a drive of this machine: \\<computer>\x$.
    std::u16string_view server = name.substr(0, s1), share = name.substr(s1 + 1, s2 - s1 - 1);
    if (share.size() == 2 && isLetter(share[0]) && share[1] == u'$' &&
        shareKey(server, u"") == shareKey(thisComputer(), u"")) {
      dir = driveDir(share[0]);
    }
    if (dir.empty()) {
      // A network mount reached by its universal name.
      std::string point, rest;
      if (!networkMountOf(name, &point, &rest)) return kErrBadNetName;
      joinResolved(point, toUtf16(rest), slashAlso, out);
      return kErrSuccess;
    }
  }
  joinResolved(dir, s2 < name.size() ? name.substr(s2) : std::u16string_view(), slashAlso, out);
  return kErrSuccess;
}
}

std::u16string VolumeTable::toWindows(const std::string& path) const {
  // Held to the end, because best points into drives_.
  std::shared_lock lock(mutex_);
  const std::pair<const char16_t, std::string>* best = nullptr;
  for (const auto& d : drives_) {
    const std::string& dir = d.second;
    std::string base = dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
    bool inside = base == "/" ? !path.empty() && path[0] == '/'
                              : path.compare(0, base.size(), base) == 0 &&
                                    (path.size() == base.size() || path[base.size()] == '/');
    // With C: at "/" and D: at "/srv/data", "/srv/data/a" belongs to both and D: wins, while
    // "/srv/database" is only in C:. Of drives with the same directory, the first letter wins.
    if (inside && (!best || base.size() > best->second.size())) best = &d;
  }
  if (!best) return u"";
  std::string base = best->second;
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string rest = base == "/" ? path : path.substr(base.size());
  std::u16string out;
  out.push_back(best->first);
  out.push_back(u':');
  out += linuxToClientName(rest);
  // The path was the drive's directory itself; "D:" alone would be no rooted name, so it becomes
  // "D:\".
  if (out.size() == 2) out.push_back(u'\\');
  return out;
}

VolumeTable& volumes() {
  // Lives on while a replacement is set, so its mappings are back when the replacement goes. The
  // reference handed out is not counted: a replacement must outlive its last user.
  static VolumeTable gDefault;
  VolumeTable* t = gReplacement.load();
  return t ? *t : gDefault;
}

void setVolumes(VolumeTable* replacement) { gReplacement.store(replacement); }

// "//" leads a network name in the slash form; only a single slash marks
// a Linux path.
bool isLinuxPathName(std::u16string_view name) {
  return !name.empty() && name[0] == u'/' && (name.size() < 2 || name[1] != u'/');
}

uint32_t clientPathToLinux(std::u16string_view name, std::string* out) {
  out->clear();
  // Such a path skips the table, so "." and ".." stay in it and C: need not be mapped; toLinux
  // itself would read "/x" as a name under C:.
  if (isLinuxPathName(name)) {
    *out = toUtf8(name);
    return 0;
  }
  const uint32_t rc = volumes().toLinux(name, out);
  if (rc != 0) out->clear();
  return rc;
}

}  // namespace host
