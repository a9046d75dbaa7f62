// The attribute block: its encoding, its checked decoding, the API form
// and the case maps of hl and ll.
#include "fileio/attrib/attrib_block.h"

#include <cstdio>
#include <cstring>

#include "common/string/str_funcs.h"
#include "common/string/strutils.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/u64.h"
#include "host/byte_order.h"
#include "fileio/attrib/attrib_block_format.h"
#include "fileio/attrib/attrib_format.h"
#include "fileio/attrib/attrib_wire.h"
#include "fileio/volume/fs_state.h"
#include "options/opt_block.h"

namespace {

// Converts between an attribute record and the byte block stored with an object, and gives names
// their letter case back from that block. Reading goes in two steps: objInfoDecode checks the
// block's lengths and gathers the header into an objInfoHeader without touching a record, then
// fromBlock writes that header into the record and has the dependent part converted. Writing is
// attribBlockEncode, which lays down the header, the dependent part and the Linux part one behind
// the other. The optional case maps lie behind the dependent part, so both objInfoDecode and
// cuRestoreNameCase find them by adding that part's offset and length and calling findMaps.
constexpr int kClientStoredByThis = attribblock::kClientStoredByThis;
constexpr int kClientStoredByGui = attribblock::kClientStoredByGui;
constexpr uint8_t kOsUpperCaseNames = 14;
constexpr uint8_t kOsThisPlatform = 22;

// The case maps from start: true when they lie inside the block (or are
// absent), with the hl map's place and length.
bool findMaps(const uint8_t* block, size_t length, size_t start, size_t* hlMap, size_t* hlLength) {
  *hlMap = length;
  *hlLength = 0;
  // A block that ends with its dependent part has no maps. That counts as success, and callers
  // recognise it by *hlMap being equal to length.
  if (start >= length) return true;
  size_t n = block[start];
  size_t at = start + 1;
  // A length of one byte is the usual form; the escape value says that the real length follows as
  // four big-endian bytes, so the map then begins 5 bytes after start instead of 1.
  if (n == attribblock::kMapLengthEscape) {
    if (length - start < 5) return false;
    n = getU32BE(block + start + 1);
    at = start + 5;
  }
  // at is never beyond length here, so the subtraction cannot wrap. With length 40, start 30 and a
  // length byte of 4, the hl map is bytes 31 to 34 and what remains, 35 to 39, is left for ll.
  if (n > length - at) return false;
  *hlMap = at;
  *hlLength = n;
  return true;
}

// Gives 0 when no options are active. NetToAttrib passes the result to objInfoDecode, which
// accepts or refuses a block stored by a GUI client depending on it.
int localClientType() {
  int type = 0;
  if (const optStruct* opt = optGetActiveOptions()) optGetClientType(opt, &type);
  return type;
}

// Called after the record is filled, and also when converting the dependent part failed, so the
// trace shows what the header said in either case. The size is formatted apart because it has 64
// bits.
void traceHeader(const objInfoHeader& h) {
  char size[32];
  std::snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(h.size));
  trPrintf(__FILE__, __LINE__, "NetToAttrib(): maj: %d, min: %d, os: %d, fs: %d, client: %d, fileSize: %s\n",
           h.major, h.minor, h.os, h.fs, h.client, size);
  trPrintf(__FILE__, __LINE__, "               type: %d, build: %d, mod: %d, attrOnly: %d\n", h.type,
           h.build, h.mod, static_cast<int>(h.attrOnly));
  if (h.minor >= attribblock::kMinorEncryption) {
    const bool enc = (h.flagBits & attribblock::kFlagEncrypted) != 0;
    trPrintf(__FILE__, __LINE__, " compressed: %s, encrypted: %s, encrAlg: %s realFSInHL: %s \n",
             (h.flagBits & attribblock::kFlagCompressed) ? "YES" : "NO", enc ? "YES" : "NO",
             !enc ? "NONE" : (h.flagBits & attribblock::kFlagAes) ? "OZI_128BIT_AES" : "OZI_56BIT_DES",
             (h.flagBits & attribblock::kFlagRealFsInHl) ? "YES" : "NO");
  }
}

// Writes the decoded header and, unless newer, the dependent part.
int fromBlock(Attrib* a, const objInfoHeader* h) {
  a->os = h->os;
  a->fs = h->fs;
  a->client = h->client;
  a->fileSize = h->size;
  a->type = h->type;
  // Only bits in flagMask are replaced; the record's other bits survive. A mask bit whose value is
  // 0 in flagBits is therefore cleared, which differs from a bit the block says nothing about.
  a->attrFlags = (a->attrFlags & ~h->flagMask) | (h->flagBits & h->flagMask);
  a->build = h->build;
  a->mod = h->mod;
  a->attrOnly = h->attrOnly;
  // A newer major yields only header bytes, so the dependent part already in the record stays as
  // it was.
  if (h->newer) return 0;
  if (h->zeroDep) {
    std::memset(&a->dep, 0, sizeof a->dep);
    return 0;
  }
  // Blocks of this platform are converted straight into the record. Those of other systems go
  // through a packed image first, and the record's dependent part is written only if that
  // conversion succeeds; the header fields above have been changed by then either way.
  if (h->os == kOsThisPlatform) return transSrvAttribDep(nullptr, a, h->dep, h->depLength);
  uint8_t part[attribfmt::kDepBytes];
  const int rc = attribFromDosDateTime(part, sizeof part, h->dep, h->depLength, h->os, h->major);
  if (rc != 0) return rc;
  attribDepFromImage(part, &a->dep);
  return 0;
}

}  // namespace

int objInfoDecode(const uint8_t* block, size_t length, int localType, objInfoHeader* h) {
  *h = objInfoHeader{};
  // The header was cleared just before, so newer is false on this path and NetToAttrib leaves the
  // record alone.
  if (block == nullptr || length == 0) return RC_BAD_VERSION;
  h->major = block[0];
  h->minor = length > 1 ? block[1] : 0;
  if (h->major >= 5 && h->major <= 8) {
    const size_t header = h->major >= 7 ? attribblock::kHeader78 : attribblock::kHeader56;
    if (length < header) {
      TRACE(TR_VERBINFO, "NetToAttrib(): block of %zu bytes is shorter than its header\n", length);
      return RC_BAD_VERSION;
    }
    const int client = block[attribblock::kClient];
    // A client byte that fails this test, such as a GUI block read by a GUI client, falls through
    // to the unknown-format trace below and ends in RC_BAD_VERSION with newer still false.
    if (client == kClientStoredByThis || (client == kClientStoredByGui && localType != ctGUIBackup)) {
      const size_t depOffset = block[attribblock::kDepOffset];
      const size_t depLength = getU16BE(block + attribblock::kDepLength);
      size_t hlMap = 0, hlLength = 0;
      // The order matters: depOffset is compared with length before it is subtracted from it,
      // since the unsigned difference would otherwise wrap to a huge number. In a block of 60
      // bytes with offset 22 and length 30, 30 fits into the remaining 38 and the maps are looked
      // for from byte 52. An offset inside the header is refused too.
      if (depOffset < header || depLength > attribblock::kDepMax || depOffset > length ||
          depLength > length - depOffset ||
          !findMaps(block, length, depOffset + depLength, &hlMap, &hlLength)) {
        TRACE(TR_VERBINFO, "NetToAttrib(): dependent part %zu+%zu or case maps outside the %zu bytes\n",
              depOffset, depLength, length);
        return RC_BAD_VERSION;
      }
      h->os = block[attribblock::kOs];
      h->fs = block[attribblock::kFs];
      h->client = static_cast<uint8_t>(client);
      // The size is two big-endian halves. The high one is widened before the shift, so a high
      // half of 1 with a low half of 0 gives 4294967296.
      h->size = (static_cast<uint64_t>(getU32BE(block + attribblock::kSizeHi)) << 32) |
                getU32BE(block + attribblock::kSizeLo);
      h->type = static_cast<uint16_t>(getU16BE(block + attribblock::kType));
      const uint32_t f1 = block[attribblock::kFlags1];
      const uint32_t f2 = block[attribblock::kFlags2];
      // These bits are decided by every block of majors 5 to 8. The encryption group joins the
      // mask further down only when the minor version is high enough to carry it, so for older
      // blocks the record keeps its own values there.
      h->flagMask = attribblock::kFlag100 | attribblock::kFlag200 | attribblock::kFlag400 | attribblock::kFlagMigrMask |
                    attribblock::kFlagCompressed | attribblock::kFlag4000;
      // The flag bytes are moved to their places in attrFlags: f1 goes up by 8 bits and the low
      // four bits of f2 by 16. With f1 0xA4 and f2 0x02, this line gives 0x2400, and the
      // encryption step below adds 0x8000 and 0x20000, making 0x2A400.
      h->flagBits = (f1 & 0x3F) << 8;
      // Majors 5 and 6 skip this, so build, mod and attrOnly keep the 0 from the cleared header.
      if (h->major >= 7) {
        h->flagBits |= (f1 & 0x40) << 8;
        h->build = block[attribblock::kBuild];
        h->mod = block[attribblock::kModLevel] & attribblock::kModMask;
        h->attrOnly = (block[attribblock::kModLevel] & attribblock::kAttrOnlyBit) ? 1 : 0;
        if (h->minor >= attribblock::kMinorEncryption) {
          h->flagMask |= attribblock::kFlagEncrypted | attribblock::kFlag10000 | attribblock::kFlagAes |
                         attribblock::kFlagRealFsInHl | attribblock::kFlag80000;
          h->flagBits |= ((f1 & 0x80) << 8) | ((f2 & 0x0F) << 16);
        }
      }
      h->zeroDep = client == kClientStoredByGui;
      // This points into the caller's block and copies nothing, so the block must outlive the use
      // of h.
      h->dep = block + depOffset;
      h->depLength = depLength;
      return RC_OK;
    }
  } else if (h->major == 1 || h->major == 2) {
    size_t hlMap = 0, hlLength = 0;
    // The length byte is read only if the block reaches it. The test for a complete old header
    // then comes first in the condition below, so the subtraction from length cannot wrap.
    const size_t depLength = length > attribblock::kOldDepLength ? block[attribblock::kOldDepLength] : 0;
    if (length < attribblock::kOldHeader || depLength > attribblock::kDepMax ||
        depLength > length - attribblock::kOldHeader ||
        !findMaps(block, length, attribblock::kOldHeader + depLength, &hlMap, &hlLength)) {
      TRACE(TR_VERBINFO, "NetToAttrib(): old block of %zu bytes does not hold its parts\n", length);
      return RC_BAD_VERSION;
    }
    // The second byte was taken as a minor version on entry; for the old form it is dropped and 0
    // reported.
    h->minor = 0;
    h->os = block[attribblock::kOldOs];
    h->fs = block[attribblock::kOldFs];
    h->client = kClientStoredByThis;
    // The old form holds a size of 32 bits only, so the upper half is always 0 here.
    h->size = getU32BE(block + attribblock::kOldSize);
    h->type = static_cast<uint16_t>(getU16BE(block + attribblock::kOldType));
    // Mask and bits are the same single flag: it gets set in the record and the other flags are
    // left as they are.
    h->flagMask = attribblock::kFlagOldForm;
    h->flagBits = attribblock::kFlagOldForm;
    h->dep = block + attribblock::kOldHeader;
    h->depLength = depLength;
    return RC_OK;
  }
  TRACE(TR_VERBINFO, "NetToAttrib(): Unknown Attrib format, maj: %d, min: %d, client: %d\n", h->major,
        h->minor, length > attribblock::kClient ? block[attribblock::kClient] : 0);
  // Majors 0, 3 and 4 also arrive here but fill nothing more. For a major above 8 the result is
  // still RC_BAD_VERSION; the caller tells the case apart by newer.
  if (h->major > 8 && length >= attribblock::kNewerReadBytes) {
    h->os = block[attribblock::kOs];
    h->fs = block[attribblock::kFs];
    h->client = block[attribblock::kClient];
    h->size = (static_cast<uint64_t>(getU32BE(block + attribblock::kSizeHi)) << 32) |
              getU32BE(block + attribblock::kSizeLo);
    h->flagMask = attribblock::kFlag100;
    h->flagBits = attribblock::kFlag100;
    h->type = OBJINFO_TYPE_NEWER;
    h->newer = true;
  }
  return RC_BAD_VERSION;
}

int NetToAttrib(Attrib* attrib, const uint8_t* block, size_t length) {
  if (attrib == nullptr) return RC_INVALID_PARM;
  objInfoHeader h;
  int rc = objInfoDecode(block, length, localClientType(), &h);
  if (rc == RC_OK) {
    rc = fromBlock(attrib, &h);
    if (TR_VERBINFO) traceHeader(h);
  } else if (h.newer) {
    (void)fromBlock(attrib, &h);
  }
  return rc;
}

int ApiNetToAttrib(const uint8_t* block, size_t length, ApiObjAttrib* out) {
  // These three are reset before any check, so they hold 0 after a failure. size, build and mod
  // are not reset: they keep the caller's values on failure, and also for the API majors, which do
  // not set them.
  out->compressed = 0;
  out->encryption = 0;
  out->objInfoLength = 0;
  if (block == nullptr || length == 0) return RC_BAD_VERSION;
  const uint8_t major = block[0];
  size_t from = 0;
  size_t n = 0;
  if (major == attribblock::kMajorApiFirst || major == attribblock::kMajorApiLast) {
    if (length < attribblock::kApiInfo) return RC_BAD_VERSION;
    n = getU16BE(block + attribblock::kApiLength);
    from = attribblock::kApiInfo;
  } else if (major >= 5 && major <= 8) {
    from = major >= 7 ? attribblock::kHeader78 : attribblock::kHeader56;
    if (length < from) return RC_BAD_VERSION;
    const uint8_t client = block[attribblock::kClient];
    if (client != 2 && client != 3) return RC_BAD_VERSION;
    n = getU16BE(block + attribblock::kDepLength);
  } else {
    return RC_BAD_VERSION;
  }
  // Both branches have made sure that length is at least from, so the difference cannot wrap. The
  // cap protects the caller's buffer, whose size is not passed in.
  if (n > API_OBJINFO_MAX || n > length - from) {
    TRACE(TR_VERBINFO, "ApiNetToAttrib: object information of %zu bytes does not fit\n", n);
    return RC_BAD_VERSION;
  }
  // With a null buffer nothing is copied, but the length is still reported, so a caller can ask
  // for it alone.
  if (out->objInfo != nullptr && n > 0) std::memcpy(out->objInfo, block + from, n);
  out->objInfoLength = static_cast<uint16_t>(n);
  if (major >= 5) {
    out->size = (static_cast<uint64_t>(getU32BE(block + attribblock::kSizeHi)) << 32) |
                getU32BE(block + attribblock::kSizeLo);
  }
  if (major >= 7) {
    const uint8_t f1 = block[attribblock::kFlags1];
    const uint8_t f2 = block[attribblock::kFlags2];
    // Majors below 7 leave this at 0, meaning not said, which is distinct from 2, a definite no.
    out->compressed = (f1 & 0x20) ? 1 : 2;
    out->build = block[attribblock::kBuild];
    out->mod = block[attribblock::kModLevel];
    // The algorithm bits count only when f1 marks the object as encrypted. With f2 equal to 3 the
    // result is 0x40 OR 0x82, that is 0xC2: encrypted, AES, client key. With f2 equal to 0 it is
    // 0x81.
    if (f1 & 0x80) {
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

void cuRestoreNameCase(const uint8_t* block, size_t length, qsChar* hl, qsChar* ll, uint8_t os) {
  // This case needs no map, so it comes before the block is looked at and works even with a null
  // block.
  if (os == kOsUpperCaseNames) {
    if (hl != nullptr) StrUpr(hl);
    if (ll != nullptr) StrUpr(ll);
    return;
  }
  if (block == nullptr || length == 0) return;
  const uint8_t major = block[0];
  size_t start = 0;
  if (major >= 5) {
    if (length < attribblock::kOldHeader) return;
    start = block[attribblock::kDepOffset] + static_cast<size_t>(getU16BE(block + attribblock::kDepLength));
  } else if (major == 2) {
    if (length < attribblock::kOldHeader) return;
    start = block[attribblock::kOldDepLength] + attribblock::kOldHeader;
  } else {
    return;
  }
  if (fioFsIsCaseSensitive()) return;
  size_t hlMap = 0, hlLength = 0;
  if (!findMaps(block, length, start, &hlMap, &hlLength)) {
    TRACE(TR_VERBINFO, "cuRestoreNameCase: the case maps run past the %zu bytes of the block\n", length);
    return;
  }
  // Reached when there are no maps, or when an empty hl map ends exactly at the end of the block;
  // both names then stay unchanged.
  if (hlMap >= length) return;
  const uint8_t version = block[attribblock::kMinor];
  if (hl != nullptr) RestoreCase(hl, block + hlMap, hlLength, version, false);
  // The ll map has no length of its own and takes all bytes left behind the hl map. If none are
  // left, ll keeps its case.
  const size_t llMap = hlMap + hlLength;
  if (ll != nullptr && llMap < length) RestoreCase(ll, block + llMap, length - llMap, version, false);
}

// The first byte decides which of the two layouts applies, and each offset is compared with length
// before it is read. A null block is accepted only with length 0.
uint8_t attribBlockOs(const uint8_t* block, size_t length) {
  if (length == 0) return 0;
  if (block[0] >= attribblock::kMajorFirst) return length > attribblock::kOs ? block[attribblock::kOs] : 0;
  return length > attribblock::kOldOs ? block[attribblock::kOldOs] : 0;
}

uint8_t attribBlockFs(const uint8_t* block, size_t length) {
  if (length == 0) return 0;
  if (block[0] >= attribblock::kMajorFirst) return length > attribblock::kFs ? block[attribblock::kFs] : 0;
  return length > attribblock::kOldFs ? block[attribblock::kOldFs] : 0;
}

int attribBlockEncode(const Attrib* record, uint8_t* out, size_t room, size_t* length) {
  if (record == nullptr || out == nullptr || length == nullptr) return RC_INVALID_PARM;
  *length = 0;
  // The room is measured against the largest possible block, not the one this record needs, so the
  // writers below need no bound of their own. A smaller buffer is refused even for a short record.
  if (room < attribblock::kMaxBlockThis) return RC_BUFFER_TOO_SMALL;
  // The length is worked out before anything is written, so a record that cannot be sent leaves
  // out untouched.
  const size_t depLength = attribDepWireLength(&record->dep);
  if (depLength == 0) return RC_DEP_ATTRIB_VERSION;
  attribToCommon(record, out);
  const int sent = transCliAttribDep(out + attribblock::kDepOffsetThis, &record->dep);
  if (sent <= 0) return RC_DEP_ATTRIB_VERSION;
  const size_t linuxPart =
      transCliAttribLinux(out + attribblock::kDepOffsetThis + static_cast<size_t>(sent), &record->dep);
  // The bytes really written must add up to the length computed beforehand. On a mismatch *length
  // stays 0, although out already holds a partly built block that must not be sent.
  if (static_cast<size_t>(sent) + linuxPart != depLength) return RC_DEP_ATTRIB_VERSION;
  *length = attribblock::kDepOffsetThis + depLength;
  return RC_OK;
}
