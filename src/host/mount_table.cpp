#include "host/mount_table.h"

#include <libmount/libmount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/sysmacros.h>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host_root.h"
#include "host/threads.h"
#include "host/utf.h"
#include "host/win_error.h"

namespace host {

namespace {

std::mutex gPathsMutex;
std::string gTablePath;                       // "" = the kernel's
std::string gBlockRoot = "/sys/class/block";

const char* orEmpty(const char* s) { return s ? s : ""; }

bool inList(const std::string& name, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (name == list[i]) return true;
  }
  return false;
}

bool inside(const std::string& path, const std::string& dir) {
  if (dir == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

std::string lowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// Lines libmount cannot read are skipped, not fatal.
int skipBadLine(struct libmnt_table*, const char*, int) { return 1; }

std::string readSmallFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return "";
  char buf[64] = {0};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  return std::string(buf, n);
}

}  // namespace

uint32_t readMountTable(const std::string& path, std::vector<MountEntry>* out) {
  out->clear();
  // libmount reports a missing file only through its result; ask first so
  // the caller hears the system's own error.
  FILE* probe = fopen(path.c_str(), "re");
  if (!probe) return win32FromLastErrno();
  fclose(probe);

  struct libmnt_table* table = mnt_new_table();
  if (!table) return kErrNotEnoughMemory;
  mnt_table_set_parser_errcb(table, skipBadLine);
  int rc = mnt_table_parse_file(table, path.c_str());
  if (rc != 0) {
    mnt_unref_table(table);
    return rc == -ENOMEM ? kErrNotEnoughMemory : kErrInvalidData;
  }
  struct libmnt_iter* iter = mnt_new_iter(MNT_ITER_FORWARD);
  if (!iter) {
    mnt_unref_table(table);
    return kErrNotEnoughMemory;
  }
  struct libmnt_fs* fs = nullptr;
  while (mnt_table_next_fs(table, iter, &fs) == 0) {
    MountEntry e;
    e.point = orEmpty(mnt_fs_get_target(fs));
    if (e.point.empty()) continue;
    e.source = orEmpty(mnt_fs_get_source(fs));
    e.fsType = lowerAscii(orEmpty(mnt_fs_get_fstype(fs)));
    e.options = orEmpty(mnt_fs_get_options(fs));
    e.root = orEmpty(mnt_fs_get_root(fs));
    if (e.root.empty()) e.root = "/";
    dev_t dev = mnt_fs_get_devno(fs);
    e.major = major(dev);
    e.minor = minor(dev);
    out->push_back(std::move(e));
  }
  mnt_free_iter(iter);
  mnt_unref_table(table);
  return kErrSuccess;
}

namespace {

constexpr const char* kKernelTable = "/proc/self/mountinfo";

// The kernel's table of this process as last read. The kernel marks an open
// mountinfo with POLLPRI after every change of its mount namespace, so the
// table is read again only after a change, when the process is another (a
// child after fork), or once it was told that it moved to another mount
// namespace (mountNamespaceChanged: the watch is the old namespace's).
struct KernelTable {
  std::mutex mutex;
  int watch = -1;  // mountinfo, open only to hear of changes
  pid_t pid = 0;
  std::shared_ptr<const std::vector<MountEntry>> table;
};

KernelTable& kernelTable() {
  static KernelTable* k = new KernelTable;  // never destroyed: used until exit
  return *k;
}

// Whether the table read before still holds; false forgets it.
bool stillCurrent(KernelTable& k, pid_t pid) {
  if (!k.table || k.watch < 0 || k.pid != pid) return false;
  struct pollfd p {k.watch, POLLPRI, 0};
  int n;
  do n = ::poll(&p, 1, 0);
  while (n < 0 && errno == EINTR);
  return n == 0;
}

uint32_t kernelMounts(std::shared_ptr<const std::vector<MountEntry>>* out) {
  KernelTable& k = kernelTable();
  std::lock_guard<std::mutex> lock(k.mutex);
  const pid_t pid = static_cast<pid_t>(currentProcessId());  // read once per process
  if (stillCurrent(k, pid)) {
    *out = k.table;
    return kErrSuccess;
  }
  k.table.reset();
  if (k.watch >= 0) ::close(k.watch);  // after a fork, the child's copy
  k.watch = -1;
  // Watch first, then read: a change while reading is heard next time.
  int watch = ::open(kKernelTable, O_RDONLY | O_CLOEXEC);
  auto table = std::make_shared<std::vector<MountEntry>>();
  uint32_t rc = readMountTable(kKernelTable, table.get());
  if (rc != kErrSuccess) {
    if (watch >= 0) ::close(watch);
    return rc;
  }
  if (watch >= 0) {
    k.watch = watch;
    k.pid = pid;
    k.table = table;
  }
  *out = std::move(table);
  return kErrSuccess;
}

}  // namespace

namespace {

// The mount table of the machine the host root describes (host_root.h), ""
// when it describes none; looked for again only when the root changes.
std::string hostRootTable() {
  static std::mutex mutex;
  static std::string root, table;
  static bool known = false;
  const std::string now = hostRoot();
  std::lock_guard<std::mutex> lock(mutex);
  if (!known || now != root) {
    root = now;
    table = root + "/" + kHostMountTableFile;
    struct stat st;
    if (::stat(table.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) table.clear();
    known = true;
  }
  return table;
}

}  // namespace

uint32_t currentMountTable(std::shared_ptr<const std::vector<MountEntry>>* out) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(gPathsMutex);
    path = gTablePath;
  }
  if (path.empty()) path = hostRootTable();
  if (path.empty()) return kernelMounts(out);
  auto table = std::make_shared<std::vector<MountEntry>>();
  uint32_t rc = readMountTable(path, table.get());
  if (rc == kErrSuccess) *out = std::move(table);
  return rc;
}

uint32_t currentMounts(std::vector<MountEntry>* out) {
  std::shared_ptr<const std::vector<MountEntry>> table;
  uint32_t rc = currentMountTable(&table);
  if (rc == kErrSuccess) {
    *out = *table;
  } else {
    out->clear();
  }
  return rc;
}

void mountNamespaceChanged() {
  KernelTable& k = kernelTable();
  std::lock_guard<std::mutex> lock(k.mutex);
  k.table.reset();
}

void setMountTablePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(gPathsMutex);
  gTablePath = path;
}

const MountEntry* mountHolding(const std::vector<MountEntry>& table, const std::string& path) {
  const MountEntry* best = nullptr;
  for (const MountEntry& e : table) {
    if (!inside(path, e.point)) continue;
    if (!best || e.point.size() >= best->point.size()) best = &e;
  }
  return best;
}

bool isNetworkFsType(const std::string& t) {
  static const char* const kNet[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs",
                                     "afs", "ceph", "glusterfs", "9p", "fuse.sshfs",
                                     "lustre", "gfs2", "ocfs2", "davfs", "fuse.davfs2"};
  return inList(t, kNet, sizeof kNet / sizeof *kNet);
}

bool isPseudoFsType(const std::string& t) {
  static const char* const kPseudo[] = {
      "proc",     "sysfs",      "devtmpfs",  "devpts",    "cgroup",      "cgroup2",
      "securityfs", "debugfs",  "tracefs",   "pstore",    "bpf",         "mqueue",
      "hugetlbfs", "configfs",  "fusectl",   "autofs",    "binfmt_misc", "nsfs",
      "efivarfs", "rpc_pipefs", "selinuxfs", "nfsd",      "rootfs",      "none",
      "sockfs",   "pipefs",     "anon_inodefs", "fuse.portal",
      "fuse.gvfsd-fuse"};
  return inList(t, kPseudo, sizeof kPseudo / sizeof *kPseudo);
}

bool isOpticalFsType(const std::string& t) { return t == "iso9660" || t == "udf"; }

bool isMemoryFsType(const std::string& t) { return t == "tmpfs" || t == "ramfs"; }

std::u16string universalNameOf(const MountEntry& entry, const std::string& rest) {
  std::string server, path;
  const std::string& src = entry.source;
  if (!isNetworkFsType(entry.fsType)) return u"";
  if (src.size() > 2 && src[0] == '/' && src[1] == '/') {
    size_t slash = src.find('/', 2);
    server = src.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    path = slash == std::string::npos ? "" : src.substr(slash);
  } else {
    size_t colon = src.find(':');
    if (colon == std::string::npos || colon == 0) return u"";
    server = src.substr(0, colon);
    path = src.substr(colon + 1);
    // "[fe80::1]:/export" keeps the address whole.
    if (!server.empty() && server[0] == '[') {
      size_t close = src.find("]:");
      if (close == std::string::npos) return u"";
      server = src.substr(1, close - 1);
      path = src.substr(close + 2);
    }
  }
  if (server.empty() || server.find('/') != std::string::npos) return u"";
  if (!rest.empty()) path += "/" + rest;
  std::string unc = "\\\\" + server;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) unc += "\\" + path.substr(i, j - i);
    i = j + 1;
  }
  std::u16string wide = toUtf16(lowerAscii(unc));
  return wide;
}

bool deviceRemovable(const std::string& source) {
  if (source.compare(0, 5, "/dev/") != 0) return false;
  std::string dev = source;
  char resolved[4096];
  if (realpath(source.c_str(), resolved) != nullptr) dev = resolved;
  size_t slash = dev.rfind('/');
  std::string name = dev.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  std::string root;
  {
    std::lock_guard<std::mutex> lock(gPathsMutex);
    root = gBlockRoot;
  }
  std::string own = readSmallFile(root + "/" + name + "/removable");
  if (!own.empty()) return own[0] == '1';
  // A partition: the disk's attribute, one level up from its own directory.
  std::string disk = readSmallFile(root + "/" + name + "/../removable");
  return !disk.empty() && disk[0] == '1';
}

void setBlockDeviceRoot(const std::string& dir) {
  std::lock_guard<std::mutex> lock(gPathsMutex);
  gBlockRoot = dir.empty() ? "/sys/class/block" : dir;
}

}  // namespace host
