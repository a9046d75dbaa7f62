// Two trees compared entry by entry, without following links, through
// directory descriptors (paths of any length).
#include "support/tree_compare.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <utility>

namespace qeltest {
namespace {

// Bytes outside printable ASCII, and the backslash itself, become \xNN, so an escape in a line
// can't be confused with a literal name: a newline gives \x0a, a backslash \x5c. The empty
// relative name belongs to the root and shows as ".".
std::string printable(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out.empty() ? std::string(".") : out;
}

std::string typeName(mode_t m) {
  switch (m & S_IFMT) {
    case S_IFREG: return "file";
    case S_IFDIR: return "directory";
    case S_IFLNK: return "symbolic link";
    case S_IFIFO: return "fifo";
    case S_IFCHR: return "character device";
    case S_IFBLK: return "block device";
    case S_IFSOCK: return "socket";
    default: return "unknown";
  }
}

// At least four digits, so 0644 gives "0644" and a setuid 04755 gives "4755".
std::string octal(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", v);
  return buf;
}

// An object of a tree: its name in the directory open as dir, or a path
// (dir AT_FDCWD) for a root. Every call goes through the directory's
// descriptor, so that paths of any length are compared.
struct At {
  int dir = AT_FDCWD;
  std::string name;
  // A path naming the object itself for the calls that take only paths
  // (the extended attributes): through the descriptor's /proc entry.
  std::string path() const { return dir == AT_FDCWD ? name : "/proc/self/fd/" + std::to_string(dir) + "/" + name; }
};

// The object as a directory (a root through links, else never following
// one), or -1.
int openDir(const At& at, bool root) {
  // O_NOFOLLOW makes the open fail on a link, so a descent can't leave the tree even if a
  // directory was swapped for a link after its stat.
  return ::openat(at.dir, at.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root ? 0 : O_NOFOLLOW));
}

// The names of the open directory dir, sorted; false when it cannot be read.
bool listDir(int dir, std::vector<std::string>* out) {
  out->clear();
  // closedir closes the descriptor it was given, while the caller still needs dir to reach the
  // children; hence the duplicate.
  const int copy = ::dup(dir);
  if (copy < 0) return false;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") out->push_back(n);
  }
  ::closedir(d);
  // walk depends on this order: set_union and binary_search both need sorted ranges.
  std::sort(out->begin(), out->end());
  return true;
}

// name -> value of every extended attribute; false when they cannot be read.
bool xattrs(const std::string& path, std::map<std::string, std::string>* out) {
  out->clear();
  // A null buffer only asks for the size. A filesystem without extended attributes counts as
  // having none, so it agrees with a tree that carries none.
  ssize_t n = ::llistxattr(path.c_str(), nullptr, 0);
  if (n < 0) return errno == ENOTSUP;
  std::string names(static_cast<size_t>(n), '\0');
  // A list that grew since the size was asked for fails here and is reported as unreadable; one
  // that shrank is cut to its new length below.
  n = ::llistxattr(path.c_str(), names.data(), names.size());
  if (n < 0) return false;
  names.resize(static_cast<size_t>(n));
  // The list is a run of NUL-terminated names. For "user.a" and "user.b" the loop stands at 0,
  // then 7, and stops at 14.
  for (size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    ssize_t v = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (v < 0) return false;
    std::string value(static_cast<size_t>(v), '\0');
    v = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (v < 0) return false;
    value.resize(static_cast<size_t>(v));
    (*out)[name] = value;
  }
  return true;
}

// The data extents of a file (offset, end), by SEEK_DATA and SEEK_HOLE.
std::vector<std::pair<off_t, off_t>> dataExtents(int fd, off_t size) {
  // A 12288-byte file with data in its first and last 4096 bytes gives (0,4096) and (8192,12288).
  // A file that is one hole gives an empty list, and one without holes the single pair (0,size).
  std::vector<std::pair<off_t, off_t>> out;
  off_t at = 0;
  while (at < size) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    // SEEK_DATA fails when no data follows at, which is how a hole at the end of the file finishes
    // the list.
    if (data < 0) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    out.emplace_back(data, hole);
    at = hole;
  }
  return out;
}

// Serves one comparison: walk reports differences as it meets them and records the inodes of
// linked names, and linkGroups then judges those records. Both constructor arguments are kept by
// reference or pointer and must outlive the object.
class Comparer {
 public:
  Comparer(const TreeCompareOptions& o, std::vector<std::string>* out) : o_(o), out_(out) {}

  // Compares one pair of objects and recurses into directories present in both. rel is the name
  // used in reports, empty for the roots. Each level keeps two descriptors open until its children
  // are done, so the depth reached is bound by the process's descriptor limit.
  void walk(const At& a, const At& b, const std::string& rel, bool root) {
    struct stat sa {}, sb {};
    const bool okA = ::fstatat(a.dir, a.name.c_str(), &sa, AT_SYMLINK_NOFOLLOW) == 0;
    const bool okB = ::fstatat(b.dir, b.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0;
    if (!okA || !okB) {
      say(rel, !okA && !okB ? "missing in both" : !okA ? "missing in the first tree" : "missing in the second tree");
      return;
    }
    // Different types share nothing else worth comparing, so one line is told and neither side is
    // entered. From here on a test of sa's type holds for sb too.
    if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) {
      say(rel, typeName(sa.st_mode) + " vs " + typeName(sb.st_mode));
      return;
    }
    if (!root || o_.roots) meta(a, b, rel, sa, sb);
    if (S_ISDIR(sa.st_mode)) {
      const int da = openDir(a, root), db = openDir(b, root);
      std::vector<std::string> na, nb;
      if (da < 0 || db < 0 || !listDir(da, &na) || !listDir(db, &nb)) {
        say(rel, "directory cannot be read");
        if (da >= 0) ::close(da);
        if (db >= 0) ::close(db);
        return;
      }
      std::vector<std::string> all;
      std::set_union(na.begin(), na.end(), nb.begin(), nb.end(), std::back_inserter(all));
      // Counts names listed in the first tree, those absent from the second included. A directory
      // found only in the first tree adds one, since its contents are never listed.
      seen_ += na.size();
      for (const std::string& n : all) {
        const std::string r = rel.empty() ? n : rel + "/" + n;
        const bool inA = std::binary_search(na.begin(), na.end(), n);
        const bool inB = std::binary_search(nb.begin(), nb.end(), n);
        // A name on one side only is told once; what lies below it is not listed.
        if (!inA) {
          say(r, "only in the second tree");
        } else if (!inB) {
          say(r, "only in the first tree");
        } else {
          walk(At{da, n}, At{db, n}, r, false);
        }
      }
      ::close(da);
      ::close(db);
    }
  }

  // The entries met below the first root.
  size_t seen() const { return seen_; }

  // Hard-link groups: the names sharing an inode in one tree share one in
  // the other. Each differing group is told once, at its first name.
  void linkGroups() {
    using Key = std::pair<dev_t, ino_t>;
    // Turns name -> inode into name -> all names sharing that inode. Inode numbers can't be
    // compared between trees, but these sets of names can.
    auto groups = [](const std::map<std::string, Key>& m) {
      std::map<Key, std::set<std::string>> byKey;
      for (const auto& [rel, k] : m) byKey[k].insert(rel);
      std::map<std::string, std::set<std::string>> out;
      for (const auto& [rel, k] : m) out[rel] = byKey[k];
      return out;
    };
    const auto ga = groups(inodeA_), gb = groups(inodeB_);
    for (const auto& [rel, group] : ga) {
      const auto other = gb.find(rel);
      const std::set<std::string> empty;
      const std::set<std::string>& g2 = other != gb.end() ? other->second : empty;
      if (group == g2) continue;
      // Names a, b, c linked in the first tree, with c apart in the second: a sees {a,b,c} against
      // {a,b} and is told; b and c also differ, but their unions start with a, so they are
      // skipped.
      std::set<std::string> both = group;
      both.insert(g2.begin(), g2.end());
      if (*both.begin() != rel) continue;
      std::string text = "hard links differ:";
      for (const std::string& g : group) text += " " + printable(g);
      text += " vs";
      for (const std::string& g : g2) text += " " + printable(g);
      say(rel, text);
    }
  }

 private:
  void say(const std::string& rel, const std::string& what) { out_->push_back(printable(rel) + ": " + what); }

  void meta(const At& a, const At& b, const std::string& rel, const struct stat& sa, const struct stat& sb) {
    const bool link = S_ISLNK(sa.st_mode);
    // Permission bits of a symbolic link mean nothing on Linux. The mask keeps setuid, setgid and
    // sticky along with the permissions.
    if (!link && (sa.st_mode & 07777) != (sb.st_mode & 07777))
      say(rel, "mode " + octal(sa.st_mode & 07777) + " vs " + octal(sb.st_mode & 07777));
    if (sa.st_uid != sb.st_uid || sa.st_gid != sb.st_gid)
      say(rel, "owner " + std::to_string(sa.st_uid) + ":" + std::to_string(sa.st_gid) + " vs " +
                   std::to_string(sb.st_uid) + ":" + std::to_string(sb.st_gid));
    if (!link || o_.symlinkTimes) {
      // A step of zero or less becomes 1, an exact comparison that also avoids dividing by zero.
      // With 100, nanoseconds 100 and 199 agree, while 199 and 200 differ because they fall in
      // different steps.
      const int64_t step = o_.mtimeStepNs > 0 ? o_.mtimeStepNs : 1;
      const int64_t ta = (int64_t{sa.st_mtim.tv_sec} * 1000000000 + sa.st_mtim.tv_nsec) / step;
      const int64_t tb = (int64_t{sb.st_mtim.tv_sec} * 1000000000 + sb.st_mtim.tv_nsec) / step;
      if (ta != tb)
        say(rel, "modification time " + std::to_string(sa.st_mtim.tv_sec) + "." + std::to_string(sa.st_mtim.tv_nsec) +
                     " vs " + std::to_string(sb.st_mtim.tv_sec) + "." + std::to_string(sb.st_mtim.tv_nsec));
    }
    if (S_ISREG(sa.st_mode)) contents(a, b, rel, sa, sb);
    if (link) {
      char ta[4096], tb[4096];
      // readlinkat adds no terminating NUL, so the strings are built from the returned lengths.
      const ssize_t la = ::readlinkat(a.dir, a.name.c_str(), ta, sizeof ta);
      const ssize_t lb = ::readlinkat(b.dir, b.name.c_str(), tb, sizeof tb);
      if (la < 0 || lb < 0 || std::string(ta, static_cast<size_t>(la)) != std::string(tb, static_cast<size_t>(lb)))
        say(rel, "link target " + (la < 0 ? std::string("?") : printable(std::string(ta, static_cast<size_t>(la)))) +
                     " vs " + (lb < 0 ? std::string("?") : printable(std::string(tb, static_cast<size_t>(lb)))));
    }
    if ((S_ISCHR(sa.st_mode) || S_ISBLK(sa.st_mode)) && sa.st_rdev != sb.st_rdev) say(rel, "device numbers differ");
    // One side with several links is enough to record both, or a link broken in the other tree
    // would go unnoticed. Directories are left out because their link count can reflect
    // subdirectories. The counts themselves aren't compared, so links from outside the tree make
    // no difference.
    if (!S_ISDIR(sa.st_mode) && (sa.st_nlink > 1 || sb.st_nlink > 1)) {
      inodeA_[rel] = {sa.st_dev, sa.st_ino};
      inodeB_[rel] = {sb.st_dev, sb.st_ino};
    }
    attributes(a, b, rel);
  }

  void contents(const At& a, const At& b, const std::string& rel, const struct stat& sa, const struct stat& sb) {
    if (sa.st_size != sb.st_size) {
      say(rel, "size " + std::to_string(sa.st_size) + " vs " + std::to_string(sb.st_size));
      return;
    }
    const int fa = ::openat(a.dir, a.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int fb = ::openat(b.dir, b.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fa < 0 || fb < 0) {
      say(rel, "contents cannot be read");
    } else {
      std::vector<char> ba(1 << 16), bb(1 << 16);
      off_t at = 0;
      for (;;) {
        const ssize_t na = ::pread(fa, ba.data(), ba.size(), at);
        const ssize_t nb = ::pread(fb, bb.data(), bb.size(), at);
        // Sizes matched at the stat, so unequal counts mean a read fell short or a file changed
        // meanwhile.
        if (na < 0 || nb < 0 || na != nb) {
          say(rel, "contents cannot be read alike at byte " + std::to_string(at));
          break;
        }
        if (na == 0) break;
        if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) {
          // memcmp has found a difference within na bytes, so the search needs no bound. With at
          // 65536 and i 10, byte 65546 is told.
          size_t i = 0;
          while (ba[i] == bb[i]) ++i;
          say(rel, "contents differ at byte " + std::to_string(at + static_cast<off_t>(i)));
          break;
        }
        at += na;
      }
      // Runs even after a difference in the bytes, so one file can yield both lines.
      if (o_.holes && dataExtents(fa, sa.st_size) != dataExtents(fb, sb.st_size)) say(rel, "holes differ");
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
  }

  void attributes(const At& a, const At& b, const std::string& rel) {
    std::map<std::string, std::string> xa, xb;
    if (!xattrs(a.path(), &xa) || !xattrs(b.path(), &xb)) {
      say(rel, "extended attributes cannot be read");
      return;
    }
    // A name shorter than the prefix doesn't match; an empty prefix matches every name.
    auto ignored = [&](const std::string& name) {
      for (const std::string& p : o_.ignoredXattrPrefixes)
        if (name.compare(0, p.size(), p) == 0) return true;
      return false;
    };
    std::set<std::string> names;
    for (const auto& [n, v] : xa) names.insert(n);
    for (const auto& [n, v] : xb) names.insert(n);
    for (const std::string& n : names) {
      if (ignored(n)) continue;
      const auto ia = xa.find(n), ib = xb.find(n);
      // Linux presents POSIX ACLs as these two attributes, so they are compared as raw values and
      // only named differently in the report. An ignored prefix such as "system." leaves them out
      // too.
      const bool acl = n == "system.posix_acl_access" || n == "system.posix_acl_default";
      const std::string what = acl ? (n == "system.posix_acl_access" ? "ACL" : "default ACL") : "extended attribute " + n;
      if (ia == xa.end()) {
        say(rel, what + " only in the second tree");
      } else if (ib == xb.end()) {
        say(rel, what + " only in the first tree");
      } else if (ia->second != ib->second) {
        say(rel, what + " differs");
      }
    }
  }

  const TreeCompareOptions& o_;
  std::vector<std::string>* out_;
  size_t seen_ = 0;
  // Keyed by relative name and filled together by meta, so a name in one map is in the other.
  std::map<std::string, std::pair<dev_t, ino_t>> inodeA_, inodeB_;
};

}  // namespace

std::vector<std::string> compareTrees(const std::string& a, const std::string& b, const TreeCompareOptions& options) {
  std::vector<std::string> out;
  Comparer c(options, &out);
  c.walk(At{AT_FDCWD, a}, At{AT_FDCWD, b}, "", true);
  // Must follow the walk: a group is complete only when all its names have been met.
  c.linkGroups();
  if (options.entriesSeen != nullptr) *options.entriesSeen = c.seen();
  return out;
}

}  // namespace qeltest
