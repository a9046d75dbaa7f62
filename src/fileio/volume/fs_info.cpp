/*
 * Converts between the stored byte block that describes a file space and the fsInfo record used in
 * memory. fsSetFSInfo builds a block and fsSetFSInfoNameCase sets its name-case byte; fsGetFSInfo
 * decodes a block into a record with an extension buffer of its own. The base snapshot calls read
 * or rewrite that buffer, not the stored block, and fsFreeFSInfo releases it. Writing and reading
 * share the same offsets, so a change of layout must be made on both sides.
 */
#include "fileio/volume/fs_info.h"

#include <cstring>
#include <string>

#include "common/nls/dates.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "host/utf.h"

namespace {

// The multibyte form of name cut to fit max bytes without splitting a
// character.
std::string multibyteName(const qsChar* name, size_t max) {
  if (name == nullptr) return "";
  std::u16string wide(name);
  std::string text = host::toUtf8(wide);
  if (text.size() <= max) return text;
  // A UTF-8 byte of the form 10xxxxxx continues a character, so the cut moves back to the start of
  // one. With max 5 and "abcdé" (6 bytes), text[5] is the second byte of é, end drops to 4 and
  // "abcd" is returned.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The extension's name, read up to its terminator or the field's end.
std::string extName(const uint8_t* ext) {
  const char* p = reinterpret_cast<const char*>(ext + FSINFO_EXT_OFF_NAME);
  size_t n = strnlen(p, FSINFO_EXT_NAME_BYTES - 1);
  return std::string(p, n);
}

// The high word is widened before the shift, as shifting a 32-bit value by 32 is undefined. A high
// word of 1 and a low word of 5 give 4294967301.
std::string u64Text(uint32_t lo, uint32_t hi) {
  return std::to_string((static_cast<uint64_t>(hi) << 32) | lo);
}

// The whole extension is cleared first and the name takes at most FSINFO_EXT_NAME_BYTES - 1 bytes,
// so a terminating zero is left and nothing of a longer earlier name survives.
void writeExtension(uint8_t* ext, const qsChar* name, uint32_t lo, uint32_t hi, uint8_t flag) {
  std::memset(ext, 0, FSINFO_EXT_BYTES);
  ext[FSINFO_EXT_OFF_VERSION] = FSINFO_EXT_VERSION;
  std::string text = multibyteName(name, FSINFO_EXT_NAME_BYTES - 1);
  std::memcpy(ext + FSINFO_EXT_OFF_NAME, text.data(), text.size());
  putU32LE(ext + FSINFO_EXT_OFF_TS_LO, lo);
  putU32LE(ext + FSINFO_EXT_OFF_TS_HI, hi);
  ext[FSINFO_EXT_OFF_FLAG] = flag;
}

// The marker occupies the start of the date field. A block holding anything else there is taken to
// carry no name-case byte, and only its date and last letter are traced.
bool hasMarker(const uint8_t* date) {
  for (size_t i = 0; i < FSINFO_MARKER_BYTES; ++i) {
    if (date[i] != FSINFO_MARKER) return false;
  }
  return true;
}

}  // namespace

// The caller's buffer must hold FSINFO_V3_BYTES, and for any client type other than
// FSINFO_CLIENT_TYPE_SHORT the extension at FSINFO_EXT_OFFSET as well.
int fsSetFSInfo(uint8_t* stored, uint8_t lastDriveLetter, uint8_t fsType, int clientType,
                const qsChar* baseSnapshotName, uint32_t timeStampLo, uint32_t timeStampHi,
                uint8_t flag) {
  TRACE(TR_FS, "=========> Entering fsSetFSInfo\n");
  // Clearing comes before the fields are set, since it would wipe those lying in the cleared
  // range.
  std::memset(stored + 4, 0, FSINFO_V3_BYTES - 4);
  std::memset(stored, FSINFO_MARKER, FSINFO_MARKER_BYTES);
  stored[FSINFO_OFF_LAST_LETTER] = lastDriveLetter;
  stored[FSINFO_OFF_VERSION] = FSINFO_VERSION;
  stored[FSINFO_OFF_OS_TYPE] = FSINFO_OS_TYPE;
  stored[FSINFO_OFF_FS_TYPE] = fsType;
  stored[FSINFO_OFF_CLI_TYPE] = static_cast<uint8_t>(clientType);
  // The short form replaces the version set above and returns before the extension, so no snapshot
  // name or time stamp is stored.
  if (clientType == FSINFO_CLIENT_TYPE_SHORT) {
    stored[FSINFO_OFF_VERSION] = FSINFO_VERSION_CLIENT4;
    return RC_OK;
  }
  writeExtension(stored + FSINFO_EXT_OFFSET, baseSnapshotName, timeStampLo, timeStampHi, flag);
  TRACE(TR_FS, "=========> Leaving fsSetFSInfo\n");
  return RC_OK;
}

// An extension buffer already in the record is replaced without being freed, so a filled record
// must go through fsFreeFSInfo before it is used again.
int fsGetFSInfo(fsInfo* out, const uint8_t* stored, size_t storedLen) {
  TRACE(TR_FS, "=========> Entering fsGetFSInfo\n");
  uint8_t head[FSINFO_HEAD_BYTES] = {0};
  if (stored != nullptr) {
    // Copies no more than is there into a zeroed head: fields beyond the end of a short block, or
    // of a null one, read as 0.
    std::memcpy(head, stored, storedLen < FSINFO_HEAD_BYTES ? storedLen : FSINFO_HEAD_BYTES);
  }
  std::memcpy(out->LastIncremental, head, 7);
  out->lastFSLetter = head[FSINFO_OFF_LAST_LETTER];
  out->version = head[FSINFO_OFF_VERSION];
  out->osType = head[FSINFO_OFF_OS_TYPE];
  out->fsType = head[FSINFO_OFF_FS_TYPE];
  out->cliType = head[FSINFO_OFF_CLI_TYPE];
  out->nameCase = fsInfoNameCase(stored, storedLen);
  // Allocated for older blocks too, where it stays zeroed. Without memory the other fields are
  // already filled but ext is null.
  out->ext = static_cast<uint8_t*>(MEM_CALLOC(1, FSINFO_EXT_BYTES));
  if (out->ext == nullptr) return RC_NO_MEMORY;
  // Both the length and the version must allow for an extension; a long block of an older version
  // is not read as having one.
  if (stored != nullptr && storedLen >= FSINFO_V4_BYTES && out->version >= FSINFO_VERSION) {
    const uint8_t* ext = stored + FSINFO_EXT_OFFSET;
    out->ext[FSINFO_EXT_OFF_VERSION] = ext[FSINFO_EXT_OFF_VERSION];
    std::string name = extName(ext);
    std::memcpy(out->ext + FSINFO_EXT_OFF_NAME, name.data(), name.size());
    // Takes both words of the time stamp in one copy, which relies on the high word directly
    // following the low one.
    std::memcpy(out->ext + FSINFO_EXT_OFF_TS_LO, ext + FSINFO_EXT_OFF_TS_LO, 8);
    out->ext[FSINFO_EXT_OFF_FLAG] = ext[FSINFO_EXT_OFF_FLAG];
  }
  fsPrintFSInfo(out);
  return RC_OK;
}

// Answers 0 for a null block, one too short to reach the byte, one without the marker, or an
// unknown value in the byte.
uint8_t fsInfoNameCase(const uint8_t* stored, size_t storedLen) {
  if (stored == nullptr || storedLen <= FSINFO_OFF_NAME_CASE || !hasMarker(stored)) return 0;
  return stored[FSINFO_OFF_NAME_CASE] == FSINFO_NAMES_AS_SPELLED ? FSINFO_NAMES_AS_SPELLED : 0;
}

// Changes this one byte only. fsInfoNameCase ignores it unless the marker is present, so the block
// must be one that fsSetFSInfo has filled.
void fsSetFSInfoNameCase(uint8_t* stored, int asSpelled) {
  stored[FSINFO_OFF_NAME_CASE] = asSpelled != 0 ? FSINFO_NAMES_AS_SPELLED : 0;
}

// Frees the extension but not the record, and nulls the pointer so that a second call does
// nothing.
void fsFreeFSInfo(fsInfo* info) {
  if (info == nullptr || info->ext == nullptr) return;
  MEM_FREE(info->ext);
  info->ext = nullptr;
}

void fsPrintFSInfo(const fsInfo* info) {
  if (!TR_ON(TR_FS) || info == nullptr) return;
  char date[kQsDateStringMax];
  qsDate d;
  std::memcpy(&d, info->LastIncremental, sizeof d);
  qsDateToString(&d, date);
  TRACE(TR_FS, "                fsInfo:\n");
  TRACE(TR_FS, "                        LastIncremental : %s\n", date);
  TRACE(TR_FS, "                        lastFSLetter    : %d\n", info->lastFSLetter);
  if (!hasMarker(info->LastIncremental)) return;
  TRACE(TR_FS, "                        version         : %d\n", info->version);
  TRACE(TR_FS, "                        osType          : %d\n", info->osType);
  TRACE(TR_FS, "                        fsType          : %d\n", info->fsType);
  TRACE(TR_FS, "                        cliType         : %d\n", info->cliType);
  TRACE(TR_FS, "                        nameCase        : %d\n", info->nameCase);
  if (info->version < FSINFO_VERSION || info->ext == nullptr) return;
  const uint8_t* ext = info->ext;
  TRACE(TR_FS, "                   psFSInfoVersion      : %d\n", ext[FSINFO_EXT_OFF_VERSION]);
  std::string name = extName(ext);
  if (name.empty()) {
    TRACE(TR_FS, "                  BaseSnapshotName      : None\n");
  } else {
    TRACE(TR_FS, "                  BaseSnapshotName      : %s\n", name.c_str());
  }
  TRACE(TR_FS, "                  BaseSnapshotTimeStamp : %s\n",
        u64Text(getU32LE(ext + FSINFO_EXT_OFF_TS_LO), getU32LE(ext + FSINFO_EXT_OFF_TS_HI)).c_str());
}

// RC_OK comes back even when there is no usable extension, and the outputs are then left
// untouched, so a caller must preset them to tell the difference.
int psGetBaseSnapShotInfo(const fsInfo* info, qsChar* name, size_t nameChars,
                          uint32_t* timeStampLo, uint32_t* timeStampHi, uint8_t* flag) {
  TRACE(TR_FS, "Enter psGetBaseSnapShotInfo\n");
  if (info != nullptr && info->version > 3 && info->ext != nullptr &&
      info->ext[FSINFO_EXT_OFF_VERSION] == FSINFO_EXT_VERSION) {
    const uint8_t* ext = info->ext;
    std::string text = extName(ext);
    std::u16string wide = host::toUtf16(text);
    if (name != nullptr && nameChars > 0) {
      // nameChars counts the terminator: a buffer of 8 takes at most 7 units of a longer name.
      size_t n = wide.size() < nameChars - 1 ? wide.size() : nameChars - 1;
      std::memcpy(name, wide.data(), n * sizeof(qsChar));
      name[n] = 0;
    }
    uint32_t lo = getU32LE(ext + FSINFO_EXT_OFF_TS_LO), hi = getU32LE(ext + FSINFO_EXT_OFF_TS_HI);
    if (timeStampLo != nullptr) *timeStampLo = lo;
    if (timeStampHi != nullptr) *timeStampHi = hi;
    if (flag != nullptr) *flag = ext[FSINFO_EXT_OFF_FLAG];
    TRACE(TR_FS, "BaseSnapshotName: %s BaseSnapshotTimeStamp: : %s\n", text.c_str(),
          u64Text(lo, hi).c_str());
  }
  TRACE(TR_FS, "Leave psGetBaseSnapshotInfo\n");
  return RC_OK;
}

// A record of version 3 or lower is left as it is and RC_OK is still returned.
int psSetBaseSnapshotInfo(fsInfo* info, const qsChar* name, uint32_t timeStampLo,
                          uint32_t timeStampHi, uint8_t flag) {
  TRACE(TR_FS, "Enter psSetBaseSnapshotInfo\n");
  if (info != nullptr && info->version > 3) {
    // A record whose buffer was freed or never made gets a new one here, which fsFreeFSInfo must
    // release.
    if (info->ext == nullptr) {
      info->ext = static_cast<uint8_t*>(MEM_CALLOC(1, FSINFO_EXT_BYTES));
      if (info->ext == nullptr) return RC_NO_MEMORY;
    }
    writeExtension(info->ext, name, timeStampLo, timeStampHi, flag);
    TRACE(TR_FS,
          "psSetBaseSnapshotInfo: Set the following:\npsFInfoVersion:        %d\n"
          "BaseSnapshotName:      %s\nBaseSnapshotTimeStamp: %s\n",
          info->ext[FSINFO_EXT_OFF_VERSION], extName(info->ext).c_str(),
          u64Text(timeStampLo, timeStampHi).c_str());
  }
  TRACE(TR_FS, "Leave psSetBaseSnapshotInfo\n");
  return RC_OK;
}
