/*
 * Reads an object's Windows security descriptors for backup and takes them back on restore, in two
 * block forms: one whole descriptor, or four separate ones behind a header of lengths.
 * NtSecurityOpen makes a handle with an empty record, or leaves the handle null when there is
 * nothing to do, and the other operations accept that null. Each read delivers its block in one
 * call and then marks the handle done. Each write checks the whole block, copies it into the
 * record and parks the record on the open object, so nothing is written to the file here. From
 * then on the object owns the record, and NtSecurityClose frees it only when it is not parked.
 */
#include "fileio/stream/nt_security.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/names/file_spec.h"
#include "fileio/ops/fio_ops.h"
#include "fileio/stream/hl_open.h"
#include "fileio/volume/fs_stat.h"
#include "host/byte_order.h"
#include "host/security_descriptor.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/sys_info.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

// This only has to fit common descriptors, because readDescriptor asks again with the exact size
// when it is too small.
constexpr uint32_t kFirstBuffer = 1024;
// With this bit NTSecurityReadV2 also asks for the SACL; without it the block carries owner, group
// and DACL only.
constexpr uint8_t kPrivilegeBackup = 1;
// Without this bit NTSecurityWriteV2 records the SACL as absent, even when the block has one.
constexpr uint8_t kPrivilegeRestore = 2;

// Numbers traces only; files are read on more than one thread.
std::atomic<uint32_t> seqCounter{0};

bool isRestore(uint16_t t) { return t == FIO_OPEN_RESTORE_REPLACE || t == FIO_OPEN_RESTORE_NEW; }

// With no active options the permissions are processed as usual.
bool skipPermissions() {
  const optStruct* opt = optGetActiveOptions();
  return opt != nullptr && opt->v.skipntpermissions != 0;
}

uint8_t privileges() { return psGetSysInfo()->privileges; }

// Callers deal with a null handle first, since the magic is read through the pointer at once. A
// wrong magic is logged and answered with null, which they turn into RC_BAD_HANDLE.
NtSecurityHandle* handleOf(void* h, const char* fn) {
  auto* sh = static_cast<NtSecurityHandle*>(h);
  if (sh->magic != NT_SECURITY_MAGIC) {
    char text[96];
    std::snprintf(text, sizeof text, "security magic number is '%d' for file '%s'\n",
                  static_cast<int>(sh->magic), "");
    trNlLogPrintf(__FILE__, __LINE__, TR_FILEOPS, 5250, fn, text, RC_BAD_HANDLE, __FILE__,
                  __LINE__);
    return nullptr;
  }
  return sh;
}

// A handle without an object yields 0, so that the direction checks have a value to test without
// touching the object.
uint16_t openTypeOf(const NtSecurityHandle* h) { return h->obj != nullptr ? h->obj->openType : 0; }

// The object's name for the security calls (tracked allocator).
qsChar* nameOf(const NtSecurityHandle* h) {
  qsChar* name = nullptr;
  // Null covers both a missing object and a name that could not be built. A name that is returned
  // belongs to the caller, who frees it with MEM_FREE.
  if (h->obj == nullptr || fioBuildFullName(h->obj->spec, &name) != 0) return nullptr;
  return name;
}

// One descriptor with the parts information asks for, buffer grown once
// when the first is too small. 0 or the system error.
uint32_t readDescriptor(const qsChar* name, uint32_t information, std::vector<uint8_t>* out) {
  // A positive test flag value replaces the first size, which lets a test force the second call
  // below. With a value of 16, for instance, a descriptor of 120 bytes fails first and is then
  // read into a buffer of exactly 120.
  uint32_t size = TF_SECINFOSIZE.set && TF_SECINFOSIZE.value > 0
                      ? static_cast<uint32_t>(TF_SECINFOSIZE.value)
                      : kFirstBuffer;
  out->assign(size, 0);
  uint32_t needed = 0, err = 0;
  if (!uc_GetFileSecurity(name, information, out->data(), size, &needed, &err)) {
    // Only a short buffer is worth a second try; other errors go back unchanged.
    if (err != host::kErrInsufficientBuffer) return err;
    TRACE(TR_FILEOPS, "NTSecurityReadV2(): security descriptor size '%d' insufficient; need '%d'\n",
          static_cast<int>(size), static_cast<int>(needed));
    out->assign(needed, 0);
    // There is no third try: a descriptor that grows between the two calls comes back as the
    // system's error.
    if (!uc_GetFileSecurity(name, information, out->data(), needed, &needed, &err)) return err;
  }
  // Cuts off the unused tail, since the callers take the vector's size as the descriptor's length.
  out->resize(needed);
  return 0;
}

// Translates the error, logs it with the parts that were asked for, and returns the translated
// code for the caller to pass on.
int reportSystemError(uint32_t err, const qsChar* name, uint32_t information, const char* fn) {
  int rc = TransWin32RC(err, u"GetSecurityInfo", 0);
  char text[512];
  std::snprintf(text, sizeof text, "GetKernelObjectSeucurity() returned '%d' for file '%s'; sInfo=%#8.8x",
                static_cast<int>(err), name ? host::toUtf8(name).c_str() : "",
                static_cast<unsigned>(information));
  trNlLogPrintf(__FILE__, __LINE__, TR_FILEOPS, 5250, fn, text, rc, __FILE__, __LINE__);
  return rc;
}

// Whether the block is consumed without effect on restore (traced).
bool restoreSkipped(const NtSecurityHandle* h, const char* fn) {
  // This is asked at write time, not at open, so that the caller can still report the block's
  // bytes as taken and the stream stays in step.
  if (!fioKeepsNtSecurity(h->obj->fsType, h->obj->bNtfsOnNT)) {
    TRACE(TR_FILEOPS,
          "%s(): destination Drive '%c:' is not an NTFS Drive, security information will not be "
          "written.\n",
          fn, h->obj->spec && h->obj->spec->fs ? static_cast<char>(h->obj->spec->fs[0]) : '?');
    return true;
  }
  if (skipPermissions()) {
    TRACE(TR_FILEOPS,
          "%s(): skipNTPermissions is set to ON.NTFS Security information will not be restored.\n",
          fn);
    return true;
  }
  return false;
}

// Hands the record to the open object. A record parked through another handle is freed and
// replaced, so that handle must be closed by then, because its close frees a record that is no
// longer parked. After a second write through the same handle the record is already in place and
// must not be freed.
void park(NtSecurityHandle* h) {
  if (h->obj->security != nullptr && h->obj->security != h->info) {
    fioFreeSecurityInfo(h->obj->security);
  }
  h->obj->security = h->info;
}

uint8_t* copyOf(const uint8_t* bytes, size_t len) {
  // An empty input still gets one byte, so a null result means only that memory ran out.
  auto* p = static_cast<uint8_t*>(MEM_ALLOC(len == 0 ? 1 : len));
  if (p != nullptr && len > 0) std::memcpy(p, bytes, len);
  return p;
}

}  // namespace

bool fioKeepsNtSecurity(int16_t fsType, int32_t ntfsOnNT) {
  // The NTFS flag decides before the type is looked at. File system types not listed below count
  // as keeping security.
  if (ntfsOnNT) return true;
  return fsType != FS_TYPE_FAT && fsType != FS_TYPE_FAT_SHORT && fsType != FS_TYPE_HPFS &&
         fsType != FS_TYPE_CDFS;
}

int NtSecurityOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                   void** mechHandleP, void* objHandle) {
  (void)spec;
  *mechHandleP = nullptr;
  // A backup needs the attribute record because the announced size is computed from it.
  if (fioIsBackupOpen(openType) && attrib == nullptr) {
    TRLOG(TR_FILEOPS, "NtSecurityOpen(): NULL attrib pointer\n");
    return RC_INVALID_PARM;
  }
  if (fioIsBackupOpen(openType) && sizeP != nullptr) *sizeP = 0;
  auto* obj = static_cast<hlObject*>(objHandle);
  // Success with a null handle means there is nothing to do: the reads then deliver no bytes and
  // the writes report the whole block as taken.
  if (obj == nullptr || obj->bNTBackupFormat || skipPermissions()) return 0;
  // Restore decides in Write, where the skipped block is still consumed.
  if (fioIsBackupOpen(openType) && !fioKeepsNtSecurity(obj->fsType, obj->bNtfsOnNT)) return 0;
  auto* info = static_cast<NtSecurityInfo*>(MEM_ALLOC(sizeof(NtSecurityInfo)));
  if (info == nullptr) return RC_NO_MEMORY;
  // The zeroed pointers matter, because the writes free any earlier descriptor or part that is not
  // null before storing a new one.
  std::memset(info, 0, sizeof *info);
  if (fioIsBackupOpen(openType)) {
    info->legacyLength[0] = attrib->dep.dwOwnerSidSize;
    info->legacyLength[1] = attrib->dep.dwGroupSidSize;
    info->legacyLength[2] = attrib->dep.dwDaclSize;
    info->legacyLength[3] = attrib->dep.dwSaclSize;
    // The size is that of the legacy form, taken from the attributes. Owner 28, group 28, DACL 100
    // and SACL 0 give 16 + 28 + 28 + 100 = 172. The sum is made in 64 bits so that large lengths
    // cannot wrap. The reads size their blocks by the descriptors they fetch, not by this figure.
    if (sizeP != nullptr) {
      *sizeP = NT_LEGACY_HEADER_SIZE + uint64_t{attrib->dep.dwOwnerSidSize} +
               attrib->dep.dwGroupSidSize + attrib->dep.dwDaclSize + attrib->dep.dwSaclSize;
    }
  }
  auto* h = new (std::nothrow) NtSecurityHandle{NT_SECURITY_MAGIC, ++seqCounter, 0, info, obj};
  if (h == nullptr) {
    // The handle would have owned the record, so without a handle it has to be freed here.
    fioFreeSecurityInfo(info);
    return RC_NO_MEMORY;
  }
  TRACE(TR_FILEOPS, "NtSecurityOpen(): Opening '%s' to %s Security Data, seqNum: %ld.%ld\n", "",
        openType == FIO_OPEN_BACKUP ? "read" : "write", static_cast<long>(obj->seqNum),
        static_cast<long>(h->seqNum));
  *mechHandleP = h;
  return 0;
}

int NtSecurityClose(void* handle) {
  if (handle == nullptr) return 0;
  NtSecurityHandle* h = handleOf(handle, "NtSecurityClose");
  if (h == nullptr) return RC_BAD_HANDLE;
  TRACE(TR_FILEOPS, "NtSecurityClose(): Closing seqNum: %ld.%ld\n",
        static_cast<long>(h->obj ? h->obj->seqNum : 0), static_cast<long>(h->seqNum));
  // A parked record now belongs to the object and has to outlive this handle. Freeing it here
  // would leave the object with a dangling pointer.
  if (h->obj != nullptr && h->obj->security == h->info) {
    TRACE(TR_FILEOPS, "NtSecurityClose(): Security Information Write Pending.\n");
  } else {
    fioFreeSecurityInfo(h->info);
  }
  h->magic = 0;
  delete h;
  return 0;
}

// Delivers the descriptor in a single call; the next call returns 0 bytes, which ends the stream.
int NTSecurityReadV2(void* handle, uint8_t* buffer, uint32_t bufferLen, uint32_t* gotP) {
  *gotP = 0;
  if (handle == nullptr) return 0;
  auto* raw = static_cast<NtSecurityHandle*>(handle);
  // The test flag hands the job to NtSecurityRead. The magic is compared before done is set, so a
  // foreign handle is not written to and goes on to the check below.
  if (TF_LEGACYNTSECURITY.set && raw->magic == NT_SECURITY_MAGIC) {
    TRACE(TR_FILEOPS, "%s(): Skipping. TESTFLAG LEGACYNTSECURITY is on.\n", "NTSecurityReadV2");
    raw->done = 1;
    return 0;
  }
  NtSecurityHandle* h = handleOf(handle, "NTSecurityReadV2");
  if (h == nullptr) return RC_BAD_HANDLE;
  if (!fioIsBackupOpen(openTypeOf(h))) return RC_ACCESS_DENIED;
  if (h->done) return 0;
  if (skipPermissions()) {
    TRACE(TR_FILEOPS, "%s(): Skipping. SKIPNTPERMISSIONS is on.\n", "NTSecurityReadV2");
    h->done = 1;
    return 0;
  }
  uint32_t information = host::SECINFO_OWNER | host::SECINFO_GROUP | host::SECINFO_DACL;
  if (privileges() & kPrivilegeBackup) information |= host::SECINFO_SACL;
  qsChar* name = nameOf(h);
  if (name == nullptr) return RC_NO_MEMORY;
  std::vector<uint8_t> sd;
  uint32_t err = readDescriptor(name, information, &sd);
  int rc = 0;
  if (err != 0) {
    // The handle is not marked done after an error, so a later call reads the descriptor again.
    rc = reportSystemError(err, name, information, "NTSecurityReadV2");
  } else if (host::securityDescriptorLength(sd.data(), sd.size()) == 0) {
    TRLOGW(TR_FILEOPS, u"IsValidSecurityDescriptor() failed. File: '%s'.", name);
    rc = RC_SYSTEM_ERROR;
  } else if (sd.size() > bufferLen) {
    // A descriptor is never delivered in pieces. Nothing has been copied and done is still 0, so
    // the caller can come back with a larger buffer.
    rc = RC_BUFFER_TOO_SMALL;
  } else {
    std::memcpy(buffer, sd.data(), sd.size());
    *gotP = static_cast<uint32_t>(sd.size());
    TRACE(TR_FILEOPS, "%s():created a '%d' byte security SDB\n", "NTSecurityReadV2",
          static_cast<int>(sd.size()));
    h->done = 1;
  }
  MEM_FREE(name);
  return rc;
}

int NTSecurityWriteV2(void* handle, const uint8_t* block, uint32_t len, uint32_t* doneP) {
  *doneP = 0;
  if (handle == nullptr) {
    *doneP = len;
    return 0;
  }
  NtSecurityHandle* h = handleOf(handle, "NTSecurityWriteV2");
  if (h == nullptr) return RC_BAD_HANDLE;
  if (!isRestore(openTypeOf(h))) return RC_ACCESS_DENIED;
  if (restoreSkipped(h, "NTSecurityWriteV2")) {
    *doneP = len;
    return 0;
  }
  // The block must be one descriptor, every part inside it.
  host::SecurityDescriptor sd;
  size_t length = 0;
  // The check runs before the record is touched, so a malformed block leaves an earlier descriptor
  // in place.
  if (uint32_t err = host::parseSecurityDescriptor(block, len, &sd, &length)) {
    int rc = TransWin32RC(err, u"GetSecurityDescriptorDacl", 0);
    char text[64];
    std::snprintf(text, sizeof text, "GetSecurityDescriptorDacl() returned '%d'.",
                  static_cast<int>(err));
    trNlLogPrintf(__FILE__, __LINE__, TR_FILEOPS, 5250, "NTSecurityWriteV2", text, rc, __FILE__,
                  __LINE__);
    return rc;
  }
  NtSecurityInfo* info = h->info;
  // A further block on the same handle replaces the descriptor of the one before.
  if (info->descriptor != nullptr) MEM_FREE(info->descriptor);
  info->descriptor = copyOf(block, len);
  if (info->descriptor == nullptr) return RC_NO_MEMORY;
  info->length = len;
  info->bLegacy = 0;
  // These flags record which parts the descriptor brings. The SACL counts only if the process also
  // holds the restore privilege.
  info->bHasDacl = sd.daclPresent ? 1 : 0;
  info->bHasSacl = (privileges() & kPrivilegeRestore) && sd.saclPresent ? 1 : 0;
  park(h);
  TRACE(TR_FILEOPS,
        "%s(): Extracted security descriptors from a %d byte security SDB.  Write deferred until "
        "HLClose().\n",
        "NTSecurityWriteV2", static_cast<int>(len));
  *doneP = len;
  return 0;
}

std::string buildLegacySecurityBlock(const uint8_t* const parts[4], const uint32_t lengths[4]) {
  std::string block;
  for (int i = 0; i < 4; ++i) appendU32LE(&block, lengths[i]);
  for (int i = 0; i < 4; ++i) {
    // A part of length 0 is not looked at, so its pointer may be null.
    if (lengths[i] > 0) block.append(reinterpret_cast<const char*>(parts[i]), lengths[i]);
  }
  return block;
}

// Works in two passes: the first checks all lengths and parts, the second replaces the record's
// parts. A malformed block is therefore refused before anything in the record is freed.
uint32_t parseLegacySecurityBlock(const uint8_t* block, size_t len, NtSecurityInfo* info) {
  if (len < NT_LEGACY_HEADER_SIZE) return host::kErrInvalidSecurityDescr;
  uint32_t lengths[4];
  // Summed in 64 bits, since four 32-bit lengths could wrap and seem to match. Lengths of 20, 20,
  // 0 and 0 require a block of 16 + 40 = 56 bytes, no more and no less.
  uint64_t total = NT_LEGACY_HEADER_SIZE;
  for (int i = 0; i < 4; ++i) {
    lengths[i] = getU32LE(block + 4 * i);
    total += lengths[i];
  }
  if (total != len) return host::kErrInvalidSecurityDescr;
  size_t pos = NT_LEGACY_HEADER_SIZE;
  for (int i = 0; i < 4; ++i) {
    // The total has been matched against the block, so every part lies inside it. An absent part
    // has no descriptor to check.
    if (lengths[i] > 0 && host::securityDescriptorLength(block + pos, lengths[i]) == 0) {
      return host::kErrInvalidSecurityDescr;
    }
    pos += lengths[i];
  }
  pos = NT_LEGACY_HEADER_SIZE;
  for (int i = 0; i < 4; ++i) {
    if (info->legacy[i] != nullptr) MEM_FREE(info->legacy[i]);
    info->legacy[i] = nullptr;
    info->legacyLength[i] = lengths[i];
    if (lengths[i] > 0) {
      info->legacy[i] = copyOf(block + pos, lengths[i]);
      if (info->legacy[i] == nullptr) return host::kErrNotEnoughMemory;
    }
    pos += lengths[i];
  }
  return 0;
}

int NtSecurityRead(void* handle, uint8_t* buffer, uint32_t bufferLen, uint32_t* gotP) {
  *gotP = 0;
  if (handle == nullptr) return 0;
  auto* raw = static_cast<NtSecurityHandle*>(handle);
  // Mirror of the test in NTSecurityReadV2: without the test flag this form delivers nothing, so
  // the two reads never both supply a block.
  if (!TF_LEGACYNTSECURITY.set && raw->magic == NT_SECURITY_MAGIC) {
    raw->done = 1;
    return 0;
  }
  NtSecurityHandle* h = handleOf(handle, "NtSecurityRead");
  if (h == nullptr) return RC_BAD_HANDLE;
  if (!fioIsBackupOpen(openTypeOf(h))) return RC_ACCESS_DENIED;
  if (h->done) return 0;
  if (skipPermissions()) {
    h->done = 1;
    return 0;
  }
  qsChar* name = nameOf(h);
  if (name == nullptr) return RC_NO_MEMORY;
  NtSecurityInfo* info = h->info;
  int rc = 0;
  for (int i = 0; i < 4 && rc == 0; ++i) {
    std::vector<uint8_t> part;
    // Bit i asks for one part in the order of the block: 1 owner, 2 group, 4 DACL, 8 SACL. Each
    // answer is a complete descriptor holding just that part.
    uint32_t err = readDescriptor(name, 1u << i, &part);
    if (err != 0) {
      TRACE(TR_FILEOPS, "NTSecurityRead(): getFileSecurityDescriptor() failed, dwRC = %lu.\n",
            static_cast<unsigned long>(err));
      // Missing privilege, sharing conflict and denied access keep their own codes; other failures
      // become the general read error.
      rc = err == host::kErrPrivilegeNotHeld || err == host::kErrSharingViolation ||
                   err == host::kErrAccessDenied
               ? TransWin32RC(err, u"NtSecurityRead(): getFileSecurityDescriptor", 0)
               : RC_SECURITY_READ;
      break;
    }
    // A repeated read, after a buffer that was too small, finds the parts of the earlier try here.
    if (info->legacy[i] != nullptr) MEM_FREE(info->legacy[i]);
    info->legacy[i] = copyOf(part.data(), part.size());
    if (info->legacy[i] == nullptr) {
      rc = RC_NO_MEMORY;
      break;
    }
    // Replaces the length taken from the attributes at open, so the header describes the bytes
    // really read.
    info->legacyLength[i] = static_cast<uint32_t>(part.size());
  }
  if (rc == 0) {
    const uint8_t* parts[4] = {info->legacy[0], info->legacy[1], info->legacy[2], info->legacy[3]};
    std::string block = buildLegacySecurityBlock(parts, info->legacyLength);
    if (block.size() > bufferLen) {
      rc = RC_BUFFER_TOO_SMALL;
    } else {
      std::memcpy(buffer, block.data(), block.size());
      *gotP = static_cast<uint32_t>(block.size());
      TRACE(TR_FILEOPS, "NtSecurityRead(): Created a %d byte Security SDB\n",
            static_cast<int>(block.size()));
      h->done = 1;
    }
  }
  MEM_FREE(name);
  return rc;
}

int NtSecurityWrite(void* handle, const uint8_t* block, uint32_t len, uint32_t* doneP) {
  *doneP = 0;
  if (handle == nullptr) {
    *doneP = len;
    return 0;
  }
  NtSecurityHandle* h = handleOf(handle, "NtSecurityWrite");
  if (h == nullptr) return RC_BAD_HANDLE;
  if (!isRestore(openTypeOf(h))) return RC_ACCESS_DENIED;
  if (restoreSkipped(h, "NtSecurityWrite")) {
    *doneP = len;
    return 0;
  }
  if (uint32_t err = parseLegacySecurityBlock(block, len, h->info)) {
    return err == host::kErrNotEnoughMemory ? RC_NO_MEMORY
                                            : TransWin32RC(err, u"NtSecurityWrite", 0);
  }
  // Tells whoever applies the record to use the four parts and not the single descriptor.
  h->info->bLegacy = 1;
  park(h);
  TRACE(TR_FILEOPS,
        "NtSecurityWrite(): Extracted a %d byte security SDB,write deferred until HLClose()\n",
        static_cast<int>(len));
  *doneP = len;
  return 0;
}
