/*
 * Reads, classifies, parses and places reparse points on a Linux host. A symbolic link is shown as
 * a reparse buffer built from its target; any other object has its buffer, if it has one, in an
 * extended attribute. On restore a data block is parsed into a record, and a buffer whose target
 * has a Linux path becomes a symbolic link, while other well-formed buffers are stored unchanged
 * in that attribute. The HSM tests share one tag table, widened by a test flag and an extra tag.
 * Buffers handed out come from MEM_ALLOC and are the caller's to free.
 */
#include "fileio/links/reparse_point.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/ops/fio_ops.h"
#include "fileio/links/reparse_format.h"
#include "host/byte_order.h"
#include "host/beneath_dir.h"
#include "host/file_system.h"
#include "host/name_mapping.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "host/xattr_names.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

// The tags that mark a file as an HSM stub, searched in this order.
constexpr uint32_t kHsmTags[] = {
    0x40000020, 0x09, 0x0A, 0x0B, 0x0C, 0x2000000D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13,
    0x14,       0x15, 0x16, 0x20000017, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20,       0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B,
    0x2C,       0x2D, 0x2E, 0x2000002F, 0x30, 0x31,
};

// Together with the process id this makes temporary link names differ between threads and between
// processes running at the same time.
std::atomic<uint32_t> gTempSeq{0};

// Answers 0 when no options are active, which isHsmReparseTag takes as "no extra tag".
uint32_t hsmOptionTag() {
  const optStruct* opt = optGetActiveOptions();
  return opt != nullptr ? opt->v.hsmreparsetag : 0;
}

// Writes no terminator and checks no bounds: the caller must have sized the buffer for 2 bytes per
// unit from `at` on.
void putName(std::string* buffer, size_t at, const std::u16string& name) {
  for (size_t i = 0; i < name.size(); ++i) putU16LE(buffer->data() + at + 2 * i, name[i]);
}

// Does no bounds check; substituteOf has compared offset and length with the path buffer before it
// calls this.
std::u16string nameAt(const uint8_t* pathBuffer, size_t offset, size_t length) {
  std::u16string s(length / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = getU16LE(pathBuffer + offset + 2 * i);
  return s;
}

// The substitute name of a mount-point or symbolic-link buffer, checked
// against the buffer; *relative for a relative symbolic link.
uint32_t substituteOf(const uint8_t* b, size_t length, std::u16string* name, bool* relative) {
  *relative = false;
  if (length < REPARSE_HEADER_SIZE) return host::kErrInvalidData;
  const uint32_t tag = getU32LE(b);
  const size_t dataLength = getU16LE(b + 4);
  // This code must stay distinct from kErrInvalidData: fioSetEntryReparsePoint gives up on invalid
  // data, but stores a buffer that is merely not a link.
  if (tag != IO_REPARSE_TAG_MOUNT_POINT && tag != IO_REPARSE_TAG_SYMLINK) {
    return ERROR_NOT_A_REPARSE_POINT;
  }
  const size_t fixed = tag == IO_REPARSE_TAG_SYMLINK ? REPARSE_SYMLINK_FIXED : REPARSE_MOUNT_FIXED;
  // The second test also keeps `dataLength - fixed` below from wrapping around, as both are
  // unsigned.
  if (REPARSE_HEADER_SIZE + dataLength > length || dataLength < fixed) return host::kErrInvalidData;
  const uint8_t* d = b + REPARSE_HEADER_SIZE;
  const size_t subOffset = getU16LE(d), subLength = getU16LE(d + 2);
  const size_t pathRoom = dataLength - fixed;
  // Both values come from 16-bit fields, so their sum can not overflow size_t. With a symbolic
  // link's data length of 32 the room is 32 - 12 = 20 bytes: offset 8 with length 14 ends at 22
  // and is refused.
  if (subOffset + subLength > pathRoom || (subLength & 1) != 0 || subLength == 0) {
    return host::kErrInvalidData;
  }
  // Read for symbolic links alone, because in a mount-point buffer the path buffer already starts
  // at this offset.
  if (tag == IO_REPARSE_TAG_SYMLINK) *relative = (getU32LE(d + 8) & SYMLINK_FLAG_RELATIVE) != 0;
  *name = nameAt(d + fixed, subOffset, subLength);
  return 0;
}

}  // namespace

uint32_t fioReparseTagOf(const uint8_t* buffer, size_t length) {
  return buffer != nullptr && length >= 4 ? getU32LE(buffer) : 0;
}

std::string fioSymlinkBufferOf(const std::string& target) {
  std::u16string sub, print;
  uint32_t flags = 0;
  if (!target.empty() && target[0] == '/') {
    std::u16string windows = host::volumes().toWindows(target);
    // A target no drive holds keeps its Linux form under the first drive.
    if (windows.empty()) windows = host::linuxToClientName(target);
    print = windows;
    sub = u"\\??\\" + windows;
  } else {
    flags = SYMLINK_FLAG_RELATIVE;
    sub = print = host::linuxToClientName(target);
  }
  // Names beyond the largest buffer are cut; such a link is not restorable
  // as it was on the system the buffer stands for either.
  const size_t room = (REPARSE_MAX_BUFFER - REPARSE_HEADER_SIZE - REPARSE_SYMLINK_FIXED) / 4;
  // The division by 4 allows two names of 2 bytes per unit: (16384 - 8 - 12) / 4 = 4091 units
  // each, and 4091 * 4 + 20 is exactly 16384. This also keeps the 16-bit length fields below in
  // range.
  if (sub.size() > room) sub.resize(room);
  if (print.size() > room) print.resize(room);
  const size_t pathBytes = 2 * (sub.size() + print.size());
  // The zero fill also sets the reserved field at offset 6, which is not written below.
  std::string b(REPARSE_HEADER_SIZE + REPARSE_SYMLINK_FIXED + pathBytes, '\0');
  putU32LE(b.data(), IO_REPARSE_TAG_SYMLINK);
  // Counts the bytes after the 8-byte header. Two names of 2 units each make 8 path bytes, a data
  // length of 20 and a buffer of 28 bytes.
  putU16LE(b.data() + 4, static_cast<uint32_t>(REPARSE_SYMLINK_FIXED + pathBytes));
  putU16LE(b.data() + 8, 0);
  putU16LE(b.data() + 10, static_cast<uint32_t>(2 * sub.size()));
  // The print name follows the substitute name directly, so its offset equals the substitute
  // name's byte length.
  putU16LE(b.data() + 12, static_cast<uint32_t>(2 * sub.size()));
  putU16LE(b.data() + 14, static_cast<uint32_t>(2 * print.size()));
  putU32LE(b.data() + 16, flags);
  putName(&b, 20, sub);
  putName(&b, 20 + 2 * sub.size(), print);
  return b;
}

// Three outcomes matter to the caller: 0 with a Linux target, kErrInvalidData for a malformed
// buffer, and ERROR_NOT_A_REPARSE_POINT for a sound buffer that can not be expressed as a link.
uint32_t fioLinkTargetOf(const uint8_t* buffer, size_t length, std::string* target) {
  std::u16string name;
  bool relative = false;
  if (uint32_t rc = substituteOf(buffer, length, &name, &relative)) return rc;
  if (relative) {
    *target = host::clientToLinuxName(name);
    return 0;
  }
  if (name.rfind(u"\\??\\", 0) == 0) name.erase(0, 4);
  // A volume's own name has no Linux path: the buffer is kept instead.
  if (name.rfind(u"Volume{", 0) == 0) return ERROR_NOT_A_REPARSE_POINT;
  // The reason for a failed lookup is dropped on purpose of the contract above: the caller then
  // keeps the buffer instead of failing the restore.
  return host::volumes().toLinux(name, target) == 0 ? 0 : ERROR_NOT_A_REPARSE_POINT;
}

// Each output is optional and is reset before the first check, so a failing call leaves no stale
// values. When *bufferP is set, the caller must release it with MEM_FREE.
int GetReparsePoint(const qsChar* path, uint8_t** bufferP, uint16_t* sizeP, uint32_t* mountFlagP) {
  if (sizeP != nullptr) *sizeP = 0;
  if (bufferP != nullptr) *bufferP = nullptr;
  if (mountFlagP != nullptr) *mountFlagP = 0;
  if (path == nullptr) return RC_INVALID_PARM;
  std::string linux;
  uint32_t err = ucLinuxPath(path, &linux);
  struct stat st;
  // lstat looks at a link itself; following it would report on the target and miss the reparse
  // point.
  if (err == 0) err = host::fileSystem().lstat(linux, &st);
  // A missing file counts as success with empty outputs, so RC_OK alone does not prove that a
  // buffer was returned.
  if (err == host::kErrFileNotFound || err == host::kErrPathNotFound) {
    TRACEW(TR_FILEOPS, u"GetReparsePoint(): File '%s' not found.\n", path);
    return RC_OK;
  }
  if (err != 0) return TransWin32RC(err, u"GetReparsePoint(): CreateFile", 0);
  std::string buffer;
  if (S_ISLNK(st.st_mode)) {
    std::string target;
    err = host::fileSystem().readLink(linux, &target);
    if (err == 0) buffer = fioSymlinkBufferOf(target);
  } else {
    err = host::fileSystem().getXattr(linux, host::kXattrReparse, &buffer);
    // A missing attribute and a file system without attributes both mean the object has no reparse
    // point.
    if (err == host::kErrNotFoundAttr || err == host::kErrNotSupported) {
      err = ERROR_NOT_A_REPARSE_POINT;
    } else if (err == 0 && (buffer.size() < REPARSE_HEADER_SIZE ||
                            buffer.size() > REPARSE_MAX_BUFFER)) {
      err = ERROR_NOT_A_REPARSE_POINT;  // no buffer the system would give
    }
  }
  // From here on the Win32 code is returned as it is, unlike the lstat failure above, which goes
  // through TransWin32RC.
  if (err != 0) {
    TRACE(TR_FILEOPS, "GetReparsePoint(): DeviceIoControl(): Win32 RC=%d.\n", static_cast<int>(err));
    return static_cast<int>(err);
  }
  // At least 8 bytes are present: the attribute branch checked the size, and a built link buffer
  // has 20 or more.
  const uint32_t tag = getU32LE(buffer.data());
  if (sizeP != nullptr) *sizeP = static_cast<uint16_t>(buffer.size());
  if (mountFlagP != nullptr) {
    *mountFlagP = tag == IO_REPARSE_TAG_MOUNT_POINT || tag == IO_REPARSE_TAG_SYMLINK ? 1 : 0;
  }
  // The result is only traced; passing 0 leaves the option's extra tag out of this test.
  if (isHsmReparseTag(tag, 0)) TRACE(TR_FILEOPS, "Reparse Tag is known for QLN\n");
  TRACE(TR_FILEOPS, "GetReparsePoint(): tag 0x%08x, %u bytes\n", tag,
        static_cast<unsigned>(buffer.size()));
  // A caller that wants just the size or the mount flag passes null and has nothing to free.
  if (bufferP != nullptr) {
    auto* copy = static_cast<uint8_t*>(MEM_ALLOC(buffer.size()));
    if (copy == nullptr) return RC_NO_MEMORY;
    std::memcpy(copy, buffer.data(), buffer.size());
    *bufferP = copy;
  }
  return RC_OK;
}

// Writes `target` for a mount point alone. For other tags, a missing file or a malformed buffer it
// can return RC_OK with `target` untouched, so the caller should preset it.
int GetReparsePointTarget(const qsChar* path, qsChar* target, size_t cap) {
  uint8_t* buffer = nullptr;
  uint16_t size = 0;
  int rc = GetReparsePoint(path, &buffer, &size, nullptr);
  if (rc != 0) return rc;
  if (buffer != nullptr && fioReparseTagOf(buffer, size) == IO_REPARSE_TAG_MOUNT_POINT &&
      target != nullptr && cap > 0) {
    std::u16string name;
    bool relative = false;
    if (substituteOf(buffer, size, &name, &relative) == 0) {
      if (name.rfind(u"\\??\\", 0) == 0) name.erase(0, 4);
      // Leaves one unit for the terminator and cuts a longer name: with cap 10 at most 9 units are
      // copied. The cap > 0 test above keeps cap - 1 from wrapping.
      const size_t n = name.size() < cap - 1 ? name.size() : cap - 1;
      std::memcpy(target, name.data(), n * sizeof(qsChar));
      target[n] = 0;
      TRACEW(TR_FILEOPS, u"GetReparsePointTarget(): Link: '%s' Target: '%s'\n", path, target);
    }
  }
  if (buffer != nullptr) MEM_FREE(buffer);
  return RC_OK;
}

// Tries the test flag's tag, then extraTag, then the table; an extraTag of 0 stands for none.
bool isHsmReparseTag(uint32_t tag, uint32_t extraTag) {
  bool hsm = (TF_HSMREPARSETAG.set && static_cast<uint32_t>(TF_HSMREPARSETAG.value) == tag) ||
             (extraTag != 0 && tag == extraTag);
  for (size_t i = 0; !hsm && i < sizeof kHsmTags / sizeof *kHsmTags; ++i) hsm = kHsmTags[i] == tag;
  if (hsm) TRACE(TR_FILEOPS, "reparse tag is HSM tag.\n");
  return hsm;
}

bool HasFindDataHsmReparseTag(const ucFindData* data, uint32_t extraTag) {
  // reserved0 holds a reparse tag only while the reparse-point attribute is set, so the attribute
  // is tested first.
  if (data == nullptr || !(data->attributes & UC_FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return isHsmReparseTag(data->reserved0, extraTag);
}

// Compares with the one tag 0x13; the test flag, the option's tag and the table play no part here.
bool HasFindDataVarnikReparseTag(const ucFindData* data) {
  return data != nullptr && (data->attributes & UC_FILE_ATTRIBUTE_REPARSE_POINT) &&
         data->reserved0 == IO_REPARSE_TAG_VARNIK;
}

bool HasFileHsmReparseTag(const qsChar* path, uint32_t extraTag) {
  ucFindData data{};
  uint32_t err = 0;
  ucHandle h = path != nullptr ? uc_FindFirstFile(path, &data, &err) : UC_INVALID_HANDLE;
  if (h == UC_INVALID_HANDLE) {
    TRACE(TR_FILEOPS, "FindFirstFile failed with %lu \n", static_cast<unsigned long>(err));
    return false;
  }
  // The handle can go at once, since the find data was already filled in by the call.
  uc_FindClose(h);
  return HasFindDataHsmReparseTag(&data, extraTag);
}

bool HasFileVarnikReparseTag(const qsChar* path) {
  ucFindData data{};
  uint32_t err = 0;
  ucHandle h = path != nullptr ? uc_FindFirstFile(path, &data, &err) : UC_INVALID_HANDLE;
  if (h == UC_INVALID_HANDLE) {
    TRACE(TR_SM, "VARNIK - HasFileVarnikReparseTag: FindFirstFile failed with %lu \n",
          static_cast<unsigned long>(err));
    return false;
  }
  uc_FindClose(h);
  const bool varnik = HasFindDataVarnikReparseTag(&data);
  TRACE(TR_SM, "VARNIK - HasFileVarnikReparseTag: %s\n", varnik ? "true" : "false");
  return varnik;
}

// Four bytes are enough, because nothing beyond the tag is read.
bool IsHsmReparseBuffer(const uint8_t* buffer, size_t length, uint32_t extraTag) {
  if (buffer == nullptr || length < 4) return false;
  return isHsmReparseTag(getU32LE(buffer), extraTag);
}

// ---- The calls of the attribute read and the open-object record ----

int GetReparsePoint(fileSpec* spec, uint32_t* dataLength, uint32_t* isMountPoint) {
  if (dataLength != nullptr) *dataLength = 0;
  if (isMountPoint != nullptr) *isMountPoint = 0;
  qsChar* name = nullptr;
  if (spec == nullptr || fioBuildFullName(spec, &name) != 0) return RC_NO_MEMORY;
  uint16_t size = 0;
  // No buffer is requested, so there is nothing to free, and size stays 0 if the call fails.
  int rc = GetReparsePoint(name, nullptr, &size, isMountPoint);
  MEM_FREE(name);
  if (dataLength != nullptr) *dataLength = size;
  return rc;
}

// Adds the extra tag of the active options to the two-argument form.
bool HasFindDataHsmReparseTag(const ucFindData* data) {
  return HasFindDataHsmReparseTag(data, hsmOptionTag());
}
bool HasFileHsmReparseTag(fileSpec* spec) {
  qsChar* name = nullptr;
  if (spec == nullptr || fioBuildFullName(spec, &name) != 0) return false;
  const bool hsm = HasFileHsmReparseTag(name, hsmOptionTag());
  MEM_FREE(name);
  return hsm;
}

bool isSisReparseTag(const fioReparseRecord* record) {
  if (record == nullptr) return false;
  const uint32_t tag = fioReparseTagOf(record->data, record->length);
  TRACE(TR_FILEOPS, "Reparse Tag is 0x%x \n", tag);
  return tag == IO_REPARSE_TAG_SIS;
}

// Releases the data and then the record itself, so both must come from MEM_ALLOC; a record on the
// stack must not be passed.
void fioFreeReparseRecord(fioReparseRecord* record) {
  if (record == nullptr) return;
  if (record->data != nullptr) MEM_FREE(record->data);
  MEM_FREE(record);
}

// ---- The reparse-point block ----

std::string fioBuildReparseBlock(const uint8_t* buffer, uint16_t length) {
  // A 28-byte buffer gives a 32-byte block that starts 01 00 1C 00.
  std::string block(REPARSE_BLOCK_HEADER_V1 + length, '\0');
  putU16LE(block.data(), REPARSE_BLOCK_VERSION);
  putU16LE(block.data() + 2, length);
  // The test allows a null buffer with length 0. The parser refuses the resulting block, as it
  // wants at least a reparse header.
  if (length > 0) std::memcpy(block.data() + REPARSE_BLOCK_HEADER_V1, buffer, length);
  return block;
}

// Empties the caller's record first and fills it only at the end, so on any error its data is
// null. On success the record owns a copy that does not depend on the block.
int fioParseReparseBlock(const uint8_t* block, size_t length, fioReparseRecord* record) {
  record->version = 0;
  record->length = 0;
  record->data = nullptr;
  if (block == nullptr || length < 1) return RC_CORRUPT_BLOCK;
  size_t header = 0, l = 0;
  uint16_t version = 0;
  // The first byte tells the versions apart: it is the low byte of version 1's 16-bit field and
  // the whole of version 2's.
  if (block[0] == 1) {
    if (length < REPARSE_BLOCK_HEADER_V1) return RC_CORRUPT_BLOCK;
    version = getU16LE(block);
    // Catches a nonzero high byte: 01 01 reads as 257.
    if (version != 1) return RC_BAD_VERSION;
    header = REPARSE_BLOCK_HEADER_V1;
    l = getU16LE(block + 2);
  } else if (block[0] == 2) {
    if (length < REPARSE_BLOCK_HEADER_V2) return RC_CORRUPT_BLOCK;
    version = 2;
    header = REPARSE_BLOCK_HEADER_V2;
    l = getU16BE(block + 1);
  } else {
    TRACE(TR_FILEOPS, "NTReparseWrite(): unknown block version %d\n", block[0]);
    return RC_BAD_VERSION;
  }
  // One whole buffer, and nothing else, follows the header.
  if (header + l != length || l < REPARSE_HEADER_SIZE ||
      REPARSE_HEADER_SIZE + getU16LE(block + header + 4) != l) {
    // For a sound 32-byte version 1 block, 4 + 28 = 32 and 8 + 20 = 28. The order of the tests
    // matters: the inner length is read only once the buffer is known to lie inside the block and
    // to hold a full header.
    TRACE(TR_FILEOPS, "NTReparseWrite(): the block's lengths do not match its %lu bytes\n",
          static_cast<unsigned long>(length));
    return RC_CORRUPT_BLOCK;
  }
  auto* data = static_cast<uint8_t*>(MEM_ALLOC(l));
  if (data == nullptr) return RC_NO_MEMORY;
  std::memcpy(data, block + header, l);
  record->version = version;
  record->length = static_cast<uint16_t>(l);
  record->data = data;
  return RC_OK;
}

// ---- Setting a restored reparse point ----

uint32_t fioSetReparsePoint(const std::string& path, const uint8_t* buffer, size_t length,
                            bool isDir, bool* placedLink) {
  *placedLink = false;
  std::unique_ptr<host::BeneathDir> dir;
  std::string name;
  // The remaining work goes through the opened parent directory and the entry's bare name, not the
  // full path.
  if (uint32_t rc = host::openParentOf(path, &dir, &name)) return rc;
  return fioSetEntryReparsePoint(*dir, name, buffer, length, isDir, placedLink);
}

// The entry must already exist, as its present type decides how the link is put in place.
// *placedLink becomes true only when a symbolic link was made, not when the buffer was stored as
// an attribute.
uint32_t fioSetEntryReparsePoint(host::BeneathDir& dir, const std::string& name,
                                 const uint8_t* buffer, size_t length, bool isDir,
                                 bool* placedLink) {
  *placedLink = false;
  if (buffer == nullptr || length < REPARSE_HEADER_SIZE) return host::kErrInvalidData;
  struct stat st;
  if (uint32_t rc = dir.statEntry(name, &st)) return rc;
  std::string target;
  uint32_t rc = fioLinkTargetOf(buffer, length, &target);
  // A malformed buffer ends here, before the entry is changed.
  if (rc == host::kErrInvalidData) return rc;
  if (rc == 0) {
    if (S_ISLNK(st.st_mode)) {
      // Already a link (restored before): made again with this target.
      if (uint32_t r = dir.removeEntry(name)) return r;
    } else if (isDir || S_ISDIR(st.st_mode)) {
      // The caller expects a directory but something else has the name; it is left alone.
      if (!S_ISDIR(st.st_mode)) return host::kErrAccessDenied;
      // A link can not be renamed over a directory, so the directory has to go first.
      if (uint32_t r = dir.removeDirEntry(name)) return r;  // 145 when not empty
    } else {
      // The file is replaced by the link in one rename.
      const std::string temp = name + ".qel-link-" + std::to_string(getpid()) + "-" +
                               std::to_string(++gTempSeq);
      // Until the rename the original file stays in place, so a failure here costs nothing.
      if (uint32_t r = dir.symlinkEntry(target, temp)) return r;
      // On failure the temporary link is removed, and the rename's error is returned whatever that
      // removal answers.
      if (uint32_t r = dir.renameEntry(temp, name, true)) {
        dir.removeEntry(temp);
        return r;
      }
      *placedLink = true;
      return 0;
    }
    // The name is free here, because both branches that lead to this line removed the old entry.
    if (uint32_t r = dir.symlinkEntry(target, name)) return r;
    *placedLink = true;
    return 0;
  }
  // Any other tag: kept beside the object, which must be no link.
  if (S_ISLNK(st.st_mode)) return host::kErrAccessDenied;
  // Uses the attribute GetReparsePoint reads, so a later backup finds the same bytes.
  return dir.setEntryXattr(name, host::kXattrReparse,
                           std::string(reinterpret_cast<const char*>(buffer), length));
}
