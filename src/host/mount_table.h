// The kernel's mount table as the client's volume calls need it: which
// mounted file system holds a path, what kind it is, the device behind it
// and, for a network mount, its universal name.
//
// The table is read (through libmount) from /proc/self/mountinfo, or from
// the file setMountTablePath names (tests give a fixture of their own in the
// mountinfo or the fstab/mtab form), or from the host root's when it
// describes a machine of its own (host_root.h). Lines that cannot be read are skipped;
// a file that cannot be opened answers its error.
//
// Thread-safe; answers 0 or a Win32 error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

struct MountEntry {
  std::string point;    // mount point, unescaped ("/mnt/my disk")
  std::string source;   // "/dev/sda1", "server:/export", "//server/share", "tmpfs"
  std::string fsType;   // kernel name, lower case ("ext4", "nfs4", "cifs")
  std::string options;  // the options as the table gives them ("rw,relatime")
  std::string root;     // the directory of the file system mounted ("/" mostly)
  unsigned major = 0, minor = 0;  // device number (0:0 in the fstab form)
};

// Parses a mount table file. 0 with the entries in table order.
uint32_t readMountTable(const std::string& path, std::vector<MountEntry>* out);

// The table of the process (or of the file set below, else the host
// root's). The kernel's is read once and kept until the kernel reports a
// change of the mount namespace (or the process is another one, or was
// told it moved to another namespace), so a walk that asks for it per
// entry reads it once, and a call that finds it kept costs one poll; a
// table file set below, or the host root's, is read at every call.
uint32_t currentMounts(std::vector<MountEntry>* out);
// The same table shared instead of copied (never null on 0).
uint32_t currentMountTable(std::shared_ptr<const std::vector<MountEntry>>* out);
// Tells the kept table that this process entered another mount namespace
// (unshare or setns of CLONE_NEWNS: the kernel's watch above is the old
// namespace's and hears nothing of the new one); the next call reads it
// afresh. A child after fork needs no telling.
void mountNamespaceChanged();
// Reads the mount table from path from now on; "" returns to the kernel's.
void setMountTablePath(const std::string& path);

// The entry whose mount point holds path (an absolute Linux path): the
// deepest one, the later of two at the same point (it hides the earlier).
// Null when none does.
const MountEntry* mountHolding(const std::vector<MountEntry>& table, const std::string& path);

// Kinds of file system by their kernel name.
bool isNetworkFsType(const std::string& fsType);  // nfs, nfs4, cifs, smb3, ...
bool isPseudoFsType(const std::string& fsType);   // proc, sysfs, cgroup2, ... (nothing to back up)
bool isOpticalFsType(const std::string& fsType);  // iso9660, udf
bool isMemoryFsType(const std::string& fsType);   // tmpfs, ramfs

// The universal name of a network mount, lower case and without a trailing
// "\": "//server/share/dir" (CIFS) and "server:/export/dir" (NFS) both give
// "\\server\share\dir" or "\\server\export\dir". "" for any other mount or a
// source of neither form. rest is appended to the universal name
// (Linux-style, relative to the mount point: "sub/dir").
std::u16string universalNameOf(const MountEntry& entry, const std::string& rest = "");

// Whether the block device source (a "/dev/..." name) is removable: the
// "removable" attribute of the device, or of the disk a partition belongs
// to, under the sysfs block directory (setBlockDeviceRoot changes it from
// "/sys/class/block" for tests).
bool deviceRemovable(const std::string& source);
void setBlockDeviceRoot(const std::string& dir);

}  // namespace host
