// The attribute block: its checked decoding, the API form and the case
// maps of hl and ll.
#include "session/obj_info.h"

#include <cstring>

#include "common/string/str_funcs.h"
#include "common/string/strutils.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/u64.h"
#include "host/byte_order.h"
#include "options/opt_block.h"
#include "session/obj_info_format.h"

namespace {

// Only the pointer is kept, so the registered table must outlive its use. While it is null,
// NetToAttrib answers RC_NOT_BUILT.
const sessAttribServices* gServices = nullptr;

constexpr int kClientStoredByThis = 1;
constexpr int kClientStoredByGui = 2;
constexpr uint8_t kOsUpperCaseNames = 14;

// The case maps from start: true when they lie inside the block (or are
// absent), with the hl map's place and length.
bool findMaps(const uint8_t* block, size_t length, size_t start, size_t* hlMap, size_t* hlLength) {
  *hlMap = length;
  *hlLength = 0;
  // Absent maps are no error. *hlMap stays equal to length, which cuRestoreNameCase takes as
  // "nothing to restore".
  if (start >= length) return true;
  // The hl map is preceded by its length: one byte, or the escape byte and four more. With start
  // 40 and a byte of 6 the map lies at 41 to 46; with the escape the length lies at 41 to 44 and
  // the map begins at 45.
  size_t n = block[start];
  size_t at = start + 1;
  if (n == objinfo::kMapLengthEscape) {
    if (length - start < 5) return false;
    n = getU32BE(block + start + 1);
    at = start + 5;
  }
  // at is at most length here, so the subtraction cannot wrap, whereas at + n could on a 32-bit
  // size_t.
  if (n > length - at) return false;
  *hlMap = at;
  *hlLength = n;
  return true;
}

// The type stays 0 when there are no active options.
int localClientType() {
  int type = 0;
  if (const optStruct* opt = optGetActiveOptions()) optGetClientType(opt, &type);
  return type;
}

void traceHeader(const objInfoHeader& h) {
  char size[32];
  std::snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(h.size));
  trPrintf(__FILE__, __LINE__, "NetToAttrib(): maj: %d, min: %d, os: %d, fs: %d, client: %d, fileSize: %s\n",
           h.major, h.minor, h.os, h.fs, h.client, size);
  trPrintf(__FILE__, __LINE__, "               type: %d, build: %d, mod: %d, attrOnly: %d\n", h.type,
           h.build, h.mod, static_cast<int>(h.attrOnly));
  if (h.minor >= objinfo::kMinorEncryption) {
    const bool enc = (h.flagBits & objinfo::kFlagEncrypted) != 0;
    trPrintf(__FILE__, __LINE__, " compressed: %s, encrypted: %s, encrAlg: %s realFSInHL: %s \n",
             (h.flagBits & objinfo::kFlagCompressed) ? "YES" : "NO", enc ? "YES" : "NO",
             !enc ? "NONE" : (h.flagBits & objinfo::kFlagAes) ? "OZI_128BIT_AES" : "OZI_56BIT_DES",
             (h.flagBits & objinfo::kFlagRealFsInHl) ? "YES" : "NO");
  }
}

}  // namespace

void sessSetAttribServices(const sessAttribServices* services) { gServices = services; }
const sessAttribServices* sessAttribs() { return gServices; }

// Fills h only after the lengths have been checked. h->dep points into the block and is not a
// copy, so the block must live as long as h is used. After a failure h holds at most the version
// numbers, except for a block of a newer major, where h->newer marks the fields that were read.
int objInfoDecode(const uint8_t* block, size_t length, int localType, objInfoHeader* h) {
  *h = objInfoHeader{};
  if (block == nullptr || length == 0) return RC_BAD_VERSION;
  h->major = block[0];
  h->minor = length > 1 ? block[1] : 0;
  if (h->major >= 5 && h->major <= 8) {
    const size_t header = h->major >= 7 ? objinfo::kHeader78 : objinfo::kHeader56;
    if (length < header) {
      TRACE(TR_VERBINFO, "NetToAttrib(): block of %zu bytes is shorter than its header\n", length);
      return RC_BAD_VERSION;
    }
    const int client = block[objinfo::kClient];
    // Blocks with client code 2 are refused when the local client is itself ctGUIBackup. Refused
    // codes drop through to the trace at the end and answer RC_BAD_VERSION.
    if (client == kClientStoredByThis || (client == kClientStoredByGui && localType != ctGUIBackup)) {
      const size_t depOffset = block[objinfo::kDepOffset];
      const size_t depLength = getU16BE(block + objinfo::kDepLength);
      size_t hlMap = 0, hlLength = 0;
      // The order matters: depOffset is compared with length before length - depOffset is formed,
      // which would otherwise wrap. With 100 bytes and a part at 60, a depLength of 50 is refused
      // because only 40 remain. findMaps serves as a check only; its results are not used here.
      if (depOffset < header || depLength > objinfo::kDepMax || depOffset > length ||
          depLength > length - depOffset ||
          !findMaps(block, length, depOffset + depLength, &hlMap, &hlLength)) {
        TRACE(TR_VERBINFO, "NetToAttrib(): dependent part %zu+%zu or case maps outside the %zu bytes\n",
              depOffset, depLength, length);
        return RC_BAD_VERSION;
      }
      h->os = block[objinfo::kOs];
      h->fs = block[objinfo::kFs];
      h->client = static_cast<uint8_t>(client);
      h->size = (static_cast<uint64_t>(getU32BE(block + objinfo::kSizeHi)) << 32) |
                getU32BE(block + objinfo::kSizeLo);
      h->type = static_cast<uint16_t>(getU16BE(block + objinfo::kType));
      const uint32_t f1 = block[objinfo::kFlags1];
      const uint32_t f2 = block[objinfo::kFlags2];
      h->flagMask = objinfo::kFlag100 | objinfo::kFlag200 | objinfo::kFlag400 | objinfo::kFlagMigrMask |
                    objinfo::kFlagCompressed | objinfo::kFlag4000;
      // Bits 0 to 5 of the first flag byte become bits 8 to 13, so 0x20 turns into 0x2000.
      h->flagBits = (f1 & 0x3F) << 8;
      if (h->major >= 7) {
        h->flagBits |= (f1 & 0x40) << 8;
        h->build = block[objinfo::kBuild];
        // The modification level shares its byte with the attrOnly bit, so each is masked out
        // separately.
        h->mod = block[objinfo::kModLevel] & objinfo::kModMask;
        h->attrOnly = (block[objinfo::kModLevel] & objinfo::kAttrOnlyBit) ? 1 : 0;
        if (h->minor >= objinfo::kMinorEncryption) {
          h->flagMask |= objinfo::kFlagEncrypted | objinfo::kFlag10000 | objinfo::kFlagAes |
                         objinfo::kFlagRealFsInHl | objinfo::kFlag80000;
          // Bit 7 of the first byte becomes 0x8000 and the low four bits of the second become bits
          // 16 to 19, so 0x02 turns into 0x20000.
          h->flagBits |= ((f1 & 0x80) << 8) | ((f2 & 0x0F) << 16);
        }
      }
      h->zeroDep = client == kClientStoredByGui;
      h->dep = block + depOffset;
      h->depLength = depLength;
      return RC_OK;
    }
  } else if (h->major == 1 || h->major == 2) {
    size_t hlMap = 0, hlLength = 0;
    // The length byte is read only when the block reaches that far. A shorter block is refused by
    // the test below, before anything is subtracted from its length.
    const size_t depLength = length > objinfo::kOldDepLength ? block[objinfo::kOldDepLength] : 0;
    if (length < objinfo::kOldHeader || depLength > objinfo::kDepMax ||
        depLength > length - objinfo::kOldHeader ||
        !findMaps(block, length, objinfo::kOldHeader + depLength, &hlMap, &hlLength)) {
      TRACE(TR_VERBINFO, "NetToAttrib(): old block of %zu bytes does not hold its parts\n", length);
      return RC_BAD_VERSION;
    }
    // The old form's second byte is not taken as a minor version, so traceHeader does not look for
    // encryption flags.
    h->minor = 0;
    h->os = block[objinfo::kOldOs];
    h->fs = block[objinfo::kOldFs];
    h->client = kClientStoredByThis;
    h->size = getU32BE(block + objinfo::kOldSize);
    h->type = static_cast<uint16_t>(getU16BE(block + objinfo::kOldType));
    h->flagMask = objinfo::kFlagOldForm;
    h->flagBits = objinfo::kFlagOldForm;
    h->dep = block + objinfo::kOldHeader;
    h->depLength = depLength;
    return RC_OK;
  }
  TRACE(TR_VERBINFO, "NetToAttrib(): Unknown Attrib format, maj: %d, min: %d, client: %d\n", h->major,
        h->minor, length > objinfo::kClient ? block[objinfo::kClient] : 0);
  // The fixed fields of a newer major are still read, but the answer remains RC_BAD_VERSION.
  if (h->major > 8 && length >= objinfo::kNewerReadBytes) {
    h->os = block[objinfo::kOs];
    h->fs = block[objinfo::kFs];
    h->client = block[objinfo::kClient];
    h->size = (static_cast<uint64_t>(getU32BE(block + objinfo::kSizeHi)) << 32) |
              getU32BE(block + objinfo::kSizeLo);
    h->flagMask = objinfo::kFlag100;
    h->flagBits = objinfo::kFlag100;
    h->type = OBJINFO_TYPE_NEWER;
    h->newer = true;
  }
  return RC_BAD_VERSION;
}

int NetToAttrib(Attrib* attrib, const uint8_t* block, size_t length) {
  if (gServices == nullptr || gServices->fromBlock == nullptr) return RC_NOT_BUILT;
  objInfoHeader h;
  int rc = objInfoDecode(block, length, localClientType(), &h);
  if (rc == RC_OK) {
    rc = gServices->fromBlock(attrib, &h);
    if (TR_VERBINFO) traceHeader(h);
  } else if (h.newer) {
    // A newer block still passes its few known fields on to the attribute. The service's result is
    // ignored, so the caller is told RC_BAD_VERSION all the same.
    gServices->fromBlock(attrib, &h);
  }
  return rc;
}

// Only three fields are reset on entry. Majors 3 and 4 leave size, build and mod as the caller had
// them, and majors 5 and 6 leave build and mod.
int ApiNetToAttrib(const uint8_t* block, size_t length, ApiObjAttrib* out) {
  out->compressed = 0;
  out->encryption = 0;
  out->objInfoLength = 0;
  if (block == nullptr || length == 0) return RC_BAD_VERSION;
  const uint8_t major = block[0];
  size_t from = 0;
  size_t n = 0;
  if (major == 3 || major == 4) {
    if (length < 4) return RC_BAD_VERSION;
    n = getU16BE(block + 2);
    from = 4;
  } else if (major >= 5 && major <= 8) {
    from = major >= 7 ? objinfo::kHeader78 : objinfo::kHeader56;
    if (length < from) return RC_BAD_VERSION;
    const uint8_t client = block[objinfo::kClient];
    if (client != 2 && client != 3) return RC_BAD_VERSION;
    n = getU16BE(block + objinfo::kDepLength);
  } else {
    return RC_BAD_VERSION;
  }
  // length is at least from here, so the subtraction cannot wrap. A major 3 block of 20 bytes can
  // hold at most 16 bytes of information.
  if (n > API_OBJINFO_MAX || n > length - from) {
    TRACE(TR_VERBINFO, "ApiNetToAttrib: object information of %zu bytes does not fit\n", n);
    return RC_BAD_VERSION;
  }
  // The caller's buffer must have room for API_OBJINFO_MAX bytes. With a null pointer nothing is
  // copied, but the length is still answered.
  if (out->objInfo != nullptr && n > 0) std::memcpy(out->objInfo, block + from, n);
  out->objInfoLength = static_cast<uint16_t>(n);
  if (major >= 5) {
    out->size = (static_cast<uint64_t>(getU32BE(block + objinfo::kSizeHi)) << 32) |
                getU32BE(block + objinfo::kSizeLo);
  }
  if (major >= 7) {
    const uint8_t f1 = block[objinfo::kFlags1];
    const uint8_t f2 = block[objinfo::kFlags2];
    // Three values: 1 for compressed, 2 for not compressed, and the 0 from the start when the
    // block's major is below 7 and does not say.
    out->compressed = (f1 & 0x20) ? 1 : 2;
    out->build = block[objinfo::kBuild];
    out->mod = block[objinfo::kModLevel];
    if (f1 & 0x80) {
      // Bit 1 of the second flag byte picks the algorithm: f2 of 0x02 gives 0x82, which the trace
      // below names as AES, and 0x00 gives 0x81 for DES. Bit 0 adds API_ENC_CLIENT_KEY.
      out->encryption = static_cast<uint8_t>(((f2 & 1) ? API_ENC_CLIENT_KEY : 0) |
                                             ((f2 & 2) ? 0x82 : 0x81));
    }
    TRACE(TR_VERBINFO, "ApiNetToAttrib: obj compressed: >%s< encrypt type :>%s< encryptAlg >%s<\n ",
          out->compressed == 1 ? "YES" : "NO",
          (out->encryption & API_ENC_CLIENT_KEY) ? "CLIENTENCRKEY"
          : (out->encryption & 3)                ? "USERENCR"
                                                 : "NO",
          (out->encryption & 2) ? "OZI_128BIT_AES" : (out->encryption & 1) ? "OZI_56BIT_DES" : "UNKNOWN");
  }
  return RC_OK;
}

// Changes hl and ll in place, and either may be null. For the one upper-case system the names are
// simply raised and the block is not looked at, so it may be null there.
void cuRestoreNameCase(const uint8_t* block, size_t length, qsChar* hl, qsChar* ll, uint8_t os) {
  if (os == kOsUpperCaseNames) {
    if (hl != nullptr) StrUpr(hl);
    if (ll != nullptr) StrUpr(ll);
    return;
  }
  if (block == nullptr || length == 0) return;
  const uint8_t major = block[0];
  size_t start = 0;
  uint8_t fs = 0;
  if (major >= 5) {
    if (length < objinfo::kOldHeader) return;
    // The sum can lie past the end of the block; findMaps then reports the maps as absent and the
    // names stay as they are.
    start = block[objinfo::kDepOffset] + static_cast<size_t>(getU16BE(block + objinfo::kDepLength));
    fs = block[objinfo::kFs];
  } else if (major == 2) {
    if (length < objinfo::kOldHeader) return;
    start = block[objinfo::kOldDepLength] + objinfo::kOldHeader;
    fs = block[objinfo::kOldFs];
  } else {
    return;
  }
  // Names from a case-sensitive file system are left as they are. Without a registered service the
  // maps are applied.
  if (gServices != nullptr && gServices->fsIsCaseSensitive != nullptr && gServices->fsIsCaseSensitive(fs))
    return;
  size_t hlMap = 0, hlLength = 0;
  if (!findMaps(block, length, start, &hlMap, &hlLength)) {
    TRACE(TR_VERBINFO, "cuRestoreNameCase: the case maps run past the %zu bytes of the block\n", length);
    return;
  }
  if (hlMap >= length) return;
  const uint8_t version = block[objinfo::kMinor];
  if (hl != nullptr) RestoreCase(hl, block + hlMap, hlLength, version, false);
  // The ll map has no length of its own: it is whatever follows the hl map. In a block of 60 bytes
  // with a 6-byte hl map at 41, it starts at 47 and has 13 bytes.
  const size_t llMap = hlMap + hlLength;
  if (ll != nullptr && llMap < length) RestoreCase(ll, block + llMap, length - llMap, version, false);
}
