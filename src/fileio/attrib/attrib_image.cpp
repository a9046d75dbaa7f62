/*
 * Packs an Attrib into its fixed 249-byte stored record and unpacks it again. The common part is
 * placed by hand at the offsets of attrib_format.h; the dependent part goes through one field
 * table used in both directions, so each value is read back from where it was written. Neither
 * direction checks a version or a value.
 */
#include <cstring>

#include "fileio/attrib/attrib_fields.h"
#include "fileio/attrib/attrib_format.h"
#include "host/byte_order.h"

namespace {

// Order and widths are the stored format: an offset is the sum of the widths before it, so
// securityCRC sits at 1 and legacyCRC at 1 + 4 = 5. Adding, removing or resizing an entry moves
// all that follow and makes stored records unreadable; the sum has to stay kDepBytes. The boolean
// members are ATTRIB_INT too, so a non-zero value is stored as it is, not turned into 1.
const attribfields::Field kImageFields[] = {
    ATTRIB_INT(attribVersion, 1),
    ATTRIB_INT(securityCRC, 4),
    ATTRIB_INT(legacyCRC, 4),
    ATTRIB_INT(dwOwnerSidSize, 4),
    ATTRIB_INT(dwGroupSidSize, 4),
    ATTRIB_INT(dwDaclSize, 4),
    ATTRIB_INT(dwSaclSize, 4),
    ATTRIB_INT(dwSDSize, 4),
    ATTRIB_INT(dwFileAttributes, 4),
    ATTRIB_INT(ftCreationTime, 8),
    ATTRIB_INT(ftLastAccessTime, 8),
    ATTRIB_INT(ftLastWriteTime, 8),
    ATTRIB_INT(DOW_wr_time, 2),
    ATTRIB_INT(DOW_wr_date, 2),
    ATTRIB_INT(qwDataForkSize, 8),
    ATTRIB_INT(dwAfpResourceSize, 4),
    ATTRIB_INT(dwAfpAfpInfoSize, 4),
    ATTRIB_INT(dwAfpInfoSize, 4),
    ATTRIB_INT(dwAfpIndIndexSize, 4),
    ATTRIB_INT(dwAfpDesktopSize, 4),
    ATTRIB_INT(bInUTF8, 4),
    ATTRIB_INT(bDblByteChars, 4),
    ATTRIB_INT(shareCRC, 4),
    ATTRIB_INT(dwMachNameLen, 4),
    ATTRIB_INT(dwShrNameLen, 4),
    ATTRIB_INT(dwShrBuffLen, 4),
    ATTRIB_INT(sparseSDBSize, 4),
    ATTRIB_INT(bVolMountPoint, 4),
    ATTRIB_INT(repasrseSDBSize, 2),
    ATTRIB_INT(MSDfsSDBSize, 2),
    ATTRIB_INT(bMSDfsJunction, 4),
    ATTRIB_INT(bNTBackupFormat, 4),
    ATTRIB_INT(bContainsSecurity, 4),
    ATTRIB_INT(totalBackupStreamSize, 8),
    ATTRIB_INT(numberOfNamedStreams, 2),
    ATTRIB_INT(totalNamedStreamSize, 8),
    ATTRIB_INT(objFileType, 1),
    ATTRIB_INT(objDrive, 1),
    ATTRIB_BYTES(cAlternateFileName),
    ATTRIB_BYTES(extVersion6),
};

const attribfields::Layout kImage{kImageFields, sizeof kImageFields / sizeof kImageFields[0],
                                  attribfields::Order::kLittle};

}  // namespace

void attribDepToImage(const AttribDep& dep, uint8_t out[attribfmt::kDepBytes]) {
  attribfields::encode(kImage, dep, out);
}

void attribDepFromImage(const uint8_t in[attribfmt::kDepBytes], AttribDep* dep) {
  *dep = AttribDep{};
  attribfields::decode(kImage, in, dep);
}

void attribToImage(const Attrib& a, uint8_t out[attribfmt::kRecordBytes]) {
  using namespace attribfmt;
  out[kOs] = a.os;
  out[kFs] = a.fs;
  out[kClient] = a.client;
  putU64LE(out + kFileSize, a.fileSize);
  putU16LE(out + kType, a.type);
  // Copied rather than zeroed, so a record read from an image is written back with the same
  // reserved bytes.
  std::memcpy(out + kReserved, a.reserved, kReservedBytes);
  putU32LE(out + kAttrFlags, a.attrFlags);
  out[kBuild] = a.build;
  out[kMod] = a.mod;
  putU32LE(out + kAttrOnly, a.attrOnly);
  attribDepToImage(a.dep, out + kCommonBytes);
}

// The reset comes first, so members without a place in the image, such as mcNum, do not keep
// values of an earlier object.
void attribFromImage(const uint8_t in[attribfmt::kRecordBytes], Attrib* a) {
  using namespace attribfmt;
  *a = Attrib{};
  a->os = in[kOs];
  a->fs = in[kFs];
  a->client = in[kClient];
  a->fileSize = getU64LE(in + kFileSize);
  a->type = getU16LE(in + kType);
  std::memcpy(a->reserved, in + kReserved, kReservedBytes);
  a->attrFlags = getU32LE(in + kAttrFlags);
  a->build = in[kBuild];
  a->mod = in[kMod];
  a->attrOnly = getU32LE(in + kAttrOnly);
  attribDepFromImage(in + kCommonBytes, &a->dep);
}
