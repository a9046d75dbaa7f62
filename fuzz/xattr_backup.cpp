// The backup read path over the extended attributes a file's owner can set
// (host/xattr_names.h): arbitrary values of user.qel.attrib, ctime, sd,
// shortname, reparse, efs and stream.<name> set on a file or directory in a
// private directory, which is then backed up through the real calls
// (fioGetAttrib, fioOpen for backup, fioRead to the end, fioClose) with its
// attribute record put in wire form, on a drive counted as NTFS.
//
// Input: byte 0 chooses the object (bit 0 a directory, bit 1 file data,
// bit 2 the bit of the encrypted mark in the attribute word); then records
// of a byte naming the attribute, a length (u16 little-endian) and the
// value. For a named stream the value is the name, a zero byte, the
// contents.
//
// A file outside the drive holds a secret, and a symbolic link beside the
// object points at it: whatever a reparse value names, the backup keeps the
// buffer as it stands and never reads through it, so the secret never
// appears in what the backup reads.
//
// Links: qel_fileio
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_wire.h"
#include "fileio/attrib/attrib_wire_format.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/fio_stream.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/volume/fs_type_cache.h"
#include "fuzz_support.h"
#include "host/volumes.h"
#include "host/xattr_names.h"

namespace {

// Persistent access lists, sparse files, reparse points, named streams.
constexpr uint32_t kNtfsFlags = 0x8 | 0x40 | 0x80 | 0x40000;
const std::string kSecret = "qelfuzz secret: never in a backup";

struct Machine {
  Machine() {
    mpInit();
    drive = qelfuzz::Dir() + "/c";
    secret = qelfuzz::WriteFile("secret", kSecret.data(), kSecret.size());
    qelfuzz::WriteFile("c/.keep", "", 0);
    symlink(secret.c_str(), (drive + "/link").c_str());
    table.clear();
    table.setDrive(u'C', drive);
    host::setVolumes(&table);
    if (fileSpec* root = fmNewFileSpec(u"C:", u"", u"\\")) {
      FioSetFsType(root, FS_TYPE_NTFS, kNtfsFlags);
      fmDeleteFileSpec(root);
    }
    host::setVolumes(nullptr);
  }
  std::string drive, secret;
  host::VolumeTable table;
};

const char* const kNames[] = {host::kXattrAttrib,    host::kXattrCreationTime,
                              host::kXattrSecurity,  host::kXattrShortName,
                              host::kXattrReparse,   host::kXattrEncrypted};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// Sets the records' attributes on path; one the file system refuses (too
// large, a bad name) is left out.
void setAttributes(const std::string& path, const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t which = data[at];
    size_t len = data[at + 1] | (data[at + 2] << 8);
    at += 3;
    if (len > size - at) len = size - at;
    const char* value = reinterpret_cast<const char*>(data + at);
    at += len;
    if (which % (kNameCount + 1) < kNameCount) {
      setxattr(path.c_str(), kNames[which % (kNameCount + 1)], value, len, 0);
      continue;
    }
    const std::string_view v(value, len);
    const size_t zero = v.find('\0');
    const std::string name = std::string(host::kXattrStreamPrefix) + std::string(v.substr(0, zero));
    const std::string_view contents = zero == std::string_view::npos ? "" : v.substr(zero + 1);
    setxattr(path.c_str(), name.c_str(), contents.data(), contents.size(), 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Machine machine;
  host::setVolumes(&machine.table);
  const uint8_t how = data[0];
  const bool directory = (how & 1) != 0;
  const std::string path = machine.drive + "/obj";
  if (directory) {
    mkdir(path.c_str(), 0755);
  } else {
    const std::string contents = (how & 2) ? std::string(3000, 'd') : std::string();
    qelfuzz::WriteFile("c/obj", contents.data(), contents.size());
  }
  setAttributes(path, data + 1, size - 1);
  if (how & 4) {
    const uint8_t word[4] = {0x20, 0x40, 0, 0};  // archive, encrypted
    if ((how & 8) == 0) setxattr(path.c_str(), host::kXattrAttrib, word, 4, 0);
  }

  std::string read;
  if (fileSpec* spec = fmNewFileSpec(u"C:", u"", u"\\obj")) {
    Attrib attrib{};
    if (fioGetAttrib(spec, &attrib) == 0) {
      uint8_t wire[attribwire::kBlockBytes] = {};
      transCliAttribDep(wire, &attrib.dep);
      fioHandle* h = nullptr;
      if (fioOpen(spec, &attrib, FIO_OPEN_BACKUP, 0, &h) == 0) {
        std::vector<uint8_t> buffer(1024);
        for (int i = 0; i < 4096; ++i) {
          uint32_t got = 0;
          const int rc = fioRead(h, buffer.data(), static_cast<uint32_t>(buffer.size()), &got,
                                 nullptr);
          if (got > buffer.size()) qelfuzz::Fail("fioRead gave more than its buffer");
          read.append(reinterpret_cast<const char*>(buffer.data()), got);
          if (rc != 0) break;
        }
        fioClose(h);
      }
    }
    fmDeleteFileSpec(spec);
  }
  // (Unless the input itself holds the secret, as a stream's contents say.)
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (read.find(kSecret) != std::string::npos && input.find(kSecret) == std::string_view::npos) {
    qelfuzz::Fail("the backup read through a link");
  }

  qelfuzz::Remove("c/obj");
  host::setVolumes(nullptr);
  return 0;
}
