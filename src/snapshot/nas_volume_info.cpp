// NAS volume facts, qtrees and snapshot identifiers.
#include "common/nls/msg_numbers.h"
#include "snapshot/nas_volume_info.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/client_util.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "diskmap/ps_disk_mapper.h"
#include "host/clock.h"
#include "host/utf.h"
#include "operation/inventory/corr_client_table.h"

namespace {


// The file and line logged are those of this helper, so fn and text have to identify the failing
// place.
void logFailure(const char* fn, const std::string& text, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_FUNCTION_FAILED, fn, text.c_str(), rc,
                __FILE__, __LINE__);
}

// Cuts the text to fit and always terminates it: with room for 4 characters, "data1" becomes
// "dat". The check for zero room is needed because chars - 1 would wrap around. A null buffer is
// skipped, which makes outputs optional.
void copyOut(qsChar* out, size_t chars, const std::u16string& s) {
  if (out == nullptr || chars == 0) return;
  size_t n = s.size() < chars - 1 ? s.size() : chars - 1;
  std::memcpy(out, s.data(), n * sizeof(qsChar));
  out[n] = 0;
}

std::u16string text(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

}  // namespace

int isHardwareSnapType(int code) { return code == 7 || code == 10 || code == 12 ? 1 : 0; }

// On success the caller owns the mapper and gives it back through nsTermDiskMapper; on failure
// *mapper is null.
int nsInitDiskMapper(DiskMapper** mapper) {
  *mapper = new (std::nothrow) PsDiskMapper(qsGetClientUtil());
  if (*mapper == nullptr) {
    TRLOG(TR_SNAPSHOT, "%s 'new PsDiskMapper()' failed due to No Memory.\n", "nsInitDiskMapper():");
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

void nsTermDiskMapper(DiskMapper* mapper) {
  if (mapper == nullptr) return;
  // Has to come before the delete, while the object still exists.
  mapper->dmTerminate();
  delete mapper;
}

// Returns 0 or -1. A path that is not a network share also gives 0 but leaves the outputs
// untouched, so callers must preset them to tell the cases apart. outChars is the room of each
// text buffer, in characters and including the terminator.
int nsGetNasVolumeInfo(DiskMapper* mapper, uint32_t mountType, const qsChar* inputPath,
                       qsChar* nasVolume, qsChar* nasFiler, qsChar* exportPath,
                       qsChar* mountOptions, size_t outChars, uint32_t* kind) {
  static const char* const kFn = "nsGetNasVolumeInfo()";
  // The conversion may precede the argument check because text() turns a null path into an empty
  // string.
  std::string path8 = host::toUtf8(text(inputPath));
  if (TR_ON(TR_SNAPSHOT))
    trPrintf(__FILE__, __LINE__, "Entering %s with: inputPath: <%s>.\n", kFn, path8.c_str());
  if (inputPath == nullptr || inputPath[0] == 0) {
    logFailure(kFn, "Invalid input parameters passed to function.", RC_INVALID_PARM);
    return -1;
  }
  if (mapper == nullptr) {
    logFailure(kFn, "Invalid diskmapper object passed to function.", RC_INVALID_PARM);
    return -1;
  }
  dmNasVolumeInfo_t nas{};
  int rc = mapper->dmSetEntityName(inputPath, 0);
  if (rc == RC_OK) rc = mapper->dmMapNasVolume(&nas);
  if (rc != RC_OK) {
    logFailure(kFn, "dmMapNfsVolume() failed to map remote volume for path: <" + path8 + ">.", rc);
    return -1;
  }
  int result = 0;
  if (nas.volumeType != DM_VOLUME_NETWORK_SHARE) {
    if (TR_ON(TR_SNAPSHOT))
      trPrintf(__FILE__, __LINE__, "%s Input path: <%s> is not NAS NFS or CIFS attached.\n", kFn,
               path8.c_str());
  } else if (nas.exportPath == nullptr || nas.exportPath[0] == 0 || nas.filerName == nullptr ||
             nas.filerName[0] == 0) {
    logFailure(kFn, "dmMapNfsVolume() failed to map remote volume for path: <" + path8 + ">.", 0);
    result = -1;
  } else {
    std::u16string exp = text(nas.exportPath);
    std::u16string volume;
    // For "/vol/vol1/qt" the next slash is at index 9, so four characters from index 5 give
    // "vol1". "/vol/vol1" has no further slash and yields the rest. Five characters or fewer give
    // an empty volume.
    if (mountType == NS_MOUNT_NFS) {
      // "/vol/<volume>/...": the volume from the sixth character to the next '/'.
      volume = exp.size() > 5 ? exp.substr(5, exp.find(u'/', 5) == std::u16string::npos
                                                  ? std::u16string::npos
                                                  : exp.find(u'/', 5) - 5)
                              : std::u16string();
    } else if (nas.remoteSharePath != nullptr) {
      // Other mount types keep the whole share path here; scIsNasQtree can later reduce it to the
      // bare volume name.
      volume = text(nas.remoteSharePath);
    } else {
      TRLOG(TR_SNAPSHOT, "nsGetNasVolumeInfo(): unable to obtain remote share path.\n");
      result = -1;
    }
    // Outputs are written only on success. kind must not be null, whereas copyOut skips a null
    // text buffer.
    if (result == 0) {
      *kind = nas.shareLookupError;
      copyOut(exportPath, outChars, exp);
      copyOut(nasVolume, outChars, volume);
      copyOut(nasFiler, outChars, text(nas.filerName));
      // Without mount options the caller's buffer keeps its earlier content.
      if (nas.mountOptions != nullptr) copyOut(mountOptions, outChars, text(nas.mountOptions));
      if (TR_ON(TR_SNAPSHOT))
        trPrintf(__FILE__, __LINE__,
                 "%s NAS Volume: <%s> Mount Point: <%s> NAS Filer: <%s> Exported Path: <%s> "
                 "Mount Options: <%s>.\n",
                 kFn, host::toUtf8(volume).c_str(), path8.c_str(),
                 host::toUtf8(text(nas.filerName)).c_str(), host::toUtf8(exp).c_str(),
                 host::toUtf8(text(nas.mountOptions)).c_str());
    }
  }
  // The texts in nas are released here, so everything the caller needs must have been copied out
  // before.
  dmFreeNasVolumeInfo(&nas);
  return result;
}

// The table is built once, on the first call, and its state pointer is a DiskMapper. open stores
// null when it fails, which close accepts.
const ctNasVolumeServices& nsNasVolumeServices() {
  static const ctNasVolumeServices services = [] {
    ctNasVolumeServices s;
    s.open = [](void** state) {
      DiskMapper* mapper = nullptr;
      const int rc = nsInitDiskMapper(&mapper);
      *state = mapper;
      return rc;
    };
    s.close = [](void* state) { nsTermDiskMapper(static_cast<DiskMapper*>(state)); };
    s.volumeInfo = [](void* state, uint32_t mountType, const qsChar* localName, qsChar* volume,
                      qsChar* filer, qsChar* exported, qsChar* options, size_t chars,
                      uint32_t* kind) {
      return nsGetNasVolumeInfo(static_cast<DiskMapper*>(state), mountType, localName, volume,
                                filer, exported, options, chars, kind);
    };
    return s;
  }();
  return services;
}

// Tells a qtree from a full volume, or returns -1 for missing input. For mounts other than NFS,
// remoteVolume is also an output: a full volume is replaced by its bare name.
int scIsNasQtree(uint32_t mountType, qsChar* remoteVolume, size_t remoteChars,
                 const qsChar* exportPath) {
  static const char* const kFn = "scIsNasQtree():";
  if (remoteVolume == nullptr || remoteVolume[0] == 0 || exportPath == nullptr ||
      exportPath[0] == 0) {
    if (TR_ON(TR_SNAPSHOT)) trPrintf(__FILE__, __LINE__, "%s Invalid input argument.\n", kFn);
    return -1;
  }
  std::u16string vol(remoteVolume), exp(exportPath);
  if (mountType == NS_MOUNT_NFS) {
    // An export path that does not contain the volume name is treated as a full volume.
    if (exp.find(vol) == std::u16string::npos) return RC_NAS_FULL_VOLUME;
    // A slash after the volume name marks a qtree: "/vol/vol1/qt" is one and "/vol/vol1" is not. A
    // trailing slash, as in "/vol/vol1/", counts as well.
    bool qtree = exp.size() > 5 && exp.find(u'/', 5) != std::u16string::npos;
    if (TR_ON(TR_SNAPSHOT))
      trPrintf(__FILE__, __LINE__, "%s NAS export path: <%s> is %sa Qtree\n", kFn,
               host::toUtf8(exp).c_str(), qtree ? "" : "not ");
    return qtree ? RC_NAS_QTREE : RC_NAS_FULL_VOLUME;
  }
  // The drive form is tried first and the slash form second; the separator changes with the prefix
  // so that the test on the rest looks for the right character.
  std::u16string prefix = u"C:\\vol\\";
  char16_t sep = u'\\';
  size_t at = vol.find(prefix);
  if (at == std::u16string::npos) {
    prefix = u"/vol/";
    sep = u'/';
    at = vol.find(prefix);
  }
  if (at == std::u16string::npos) {
    if (TR_ON(TR_SNAPSHOT))
      trPrintf(__FILE__, __LINE__, "scIsQtree(): '%s' is not a Netapp share.\n",
               host::toUtf8(vol).c_str());
    return RC_NAS_NOT_FILER_SHARE;
  }
  // The text after the prefix's length (from the start, as the filer names
  // its volumes at the root).
  std::u16string rest = vol.size() > prefix.size() ? vol.substr(prefix.size()) : std::u16string();
  // "C:\vol\vol1" leaves "vol1", a full volume, while "C:\vol\vol1\qt" leaves a separator and is a
  // qtree, with remoteVolume unchanged.
  if (rest.find(sep) != std::u16string::npos) {
    if (TR_ON(TR_SNAPSHOT))
      trPrintf(__FILE__, __LINE__, "scIsNasQtree(): '%s' isn't a full volume .\n",
               host::toUtf8(vol).c_str());
    return RC_NAS_QTREE;
  }
  copyOut(remoteVolume, remoteChars, rest);
  if (TR_ON(TR_SNAPSHOT))
    trPrintf(__FILE__, __LINE__, "scIsNasQtree(): NetApp full volume is '%s' .\n",
             host::toUtf8(rest).c_str());
  return RC_NAS_FULL_VOLUME;
}

// Builds the identifier from the wall clock in seconds, low 32 bits first and then the high ones,
// both in hexadecimal: 1700000000 gives "QLN6553f1000". Two calls within the same second return
// the same text. The caller owns the result, which is null when memory runs out.
qsChar* generateSnapId() {
  uint64_t secs = static_cast<uint64_t>(host::clock().wallMicros() / 1000000);
  // The longest text is 3 letters, two groups of 8 digits and the terminator, 20 bytes in all.
  char buf[32];
  std::snprintf(buf, sizeof buf, "QLN%x%x", static_cast<unsigned>(secs & 0xffffffffu),
                static_cast<unsigned>(secs >> 32));
  std::u16string id = host::toUtf16(buf);
  // The extra zeroed character is the terminator, since the copy below leaves it out.
  auto* out = static_cast<qsChar*>(MEM_CALLOC(id.size() + 1, sizeof(qsChar)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, id.data(), id.size() * sizeof(qsChar));
  if (TR_ON(TR_SNAPSHOT))
    trPrintf(__FILE__, __LINE__, "%s(): returning SnapId:'%s'\n", "generateSnapId", buf);
  return out;
}
