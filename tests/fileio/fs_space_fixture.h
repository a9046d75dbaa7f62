// A machine of file spaces over a temporary tree: drives, a share, a
// volume mounted on a directory and a fixture mount table that says which
// file system holds each, so that statistics, discovery and parsing see
// the same machine whatever the host runs on.
//
//   C:  fixed ext4 (/dev/sda1), with a volume mounted on C:\mnt\vol
//       (ext4, /dev/sdy1) and the share \\<computer>\data at C:\data
//   E:  removable vfat without a label (/dev/sdz, removable in the block
//       directory fixture)
//   N:  NFS fs1:/export, the drive at the mount's "sub" directory
//   R:  CD-ROM (iso9660) whose image has the label "QELDATA"
//   P:  proc (no file system to back up)
//   X:  a drive whose directory is missing
//   \\winbox\share  a CIFS mount no drive reaches (a network connection)
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/util/mem_pool.h"
#include "options/opt_block.h"
#include "host/mount_table.h"
#include "host/system_facts.h"
#include "host/volumes.h"
#include "support/temp_dir.h"

namespace qeltest {

// An ext2 superblock at byte 1,024: inode and block counts, the magic
// 0xEF53 (little-endian), revision 1, the UUID 1b3e5c7d-... and the volume
// name "QELDATA".
inline std::string labelledImage() {
  std::string b(64 * 1024, '\0');
  const size_t sb = 1024;
  b[sb + 0] = 16;            // s_inodes_count
  b[sb + 4] = 64;            // s_blocks_count
  b[sb + 56] = '\x53';       // s_magic
  b[sb + 57] = '\xEF';
  b[sb + 76] = 1;            // s_rev_level
  const char uuid[] = "\x1b\x3e\x5c\x7d\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb";
  b.replace(sb + 104, 16, uuid, 16);
  b.replace(sb + 120, 7, "QELDATA");
  return b;
}

class FsSpaceFixture : public testing::Test {
 protected:
  void SetUp() override {
    mpInit();
    for (const char* d : {"c/mnt/vol", "c/data", "c/dir", "e", "nfs/sub", "cd", "proc", "cifs"}) {
      dir_.write(std::string(d) + "/.keep", "");
    }
    dir_.write("cd.img", labelledImage());
    sys_.write("sdz/removable", "1\n");
    sys_.write("sdy/removable", "0\n");
    host::setBlockDeviceRoot(sys_.path());
    const std::string& t = dir_.path();
    dir_.write("mountinfo",
               "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
               "2 1 8:17 / " + t + "/c/mnt/vol rw - ext4 /dev/sdy rw\n"
               "3 1 8:33 / " + t + "/e rw - vfat /dev/sdz rw\n"
               "4 1 0:40 / " + t + "/nfs rw - nfs fs1:/export rw\n"
               "5 1 11:0 / " + t + "/cd ro - iso9660 " + dir_.file("cd.img") + " ro\n"
               "6 1 0:42 / " + t + "/proc rw - proc proc rw\n"
               "7 1 0:43 / " + t + "/cifs rw - cifs //WinBox/Share rw\n");
    host::setMountTablePath(dir_.file("mountinfo"));
    table_.clear();
    table_.setDrive(u'C', dir_.file("c"));
    table_.setDrive(u'E', dir_.file("e"));
    table_.setDrive(u'N', dir_.file("nfs/sub"));
    table_.setDrive(u'R', dir_.file("cd"));
    table_.setDrive(u'P', dir_.file("proc"));
    table_.setDrive(u'X', dir_.file("missing"));
    table_.setShare(computer(), u"data", dir_.file("c/data"));
    host::setVolumes(&table_);
    opt_ = std::make_unique<optStruct>();
    optInitClient(opt_.get(), ctCLBackup);
    optSetGlobalOptions(opt_.get());
  }
  void TearDown() override {
    optSetGlobalOptions(nullptr);
    optDeleteOptions(opt_.get());
    host::setVolumes(nullptr);
    host::setMountTablePath("");
    host::setBlockDeviceRoot("");
  }
  // This computer's name in lower case, as canonical names carry it.
  static std::u16string computer() {
    std::u16string c = host::computerName();
    for (auto& ch : c) {
      if (ch >= u'A' && ch <= u'Z') ch += 32;
    }
    return c;
  }
  static std::u16string unc(const std::u16string& rest) { return u"\\\\" + computer() + rest; }

  TempDir dir_, sys_;
  host::VolumeTable table_;
  std::unique_ptr<optStruct> opt_;
};

}  // namespace qeltest
