/*
 * Converts the Windows-dependent attribute block and the common header in front of it between the
 * in-memory record and the bytes on the wire. Field tables describe the fixed layouts, and one
 * encoder and one decoder walk them; data blocks and version 201 go through a flat little-endian
 * image of the dependent part instead. To send, attribToCommon writes the header with the length
 * from attribDepWireLength, transCliAttribDep writes the block, and transCliAttribLinux adds the
 * platform part behind it. To receive, attribFromCommon reads the header and transSrvAttribDep
 * picks the layout from the block's first byte. Layouts are built on first use and then only read.
 */
#include "common/nls/msg_numbers.h"
#include "fileio/attrib/attrib_wire.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib_block_format.h"
#include "fileio/attrib/attrib_fields.h"
#include "fileio/attrib/attrib_format.h"
#include "fileio/attrib/attrib_wire_format.h"
#include "host/byte_order.h"

namespace {

using attribfields::Field;
using attribfields::Layout;
using attribfields::Order;

// Message of the dependent-block reader: function, text, code, file, line.

const Field kV8[] = {
    ATTRIB_INT(attribVersion, 1),      ATTRIB_INT(securityCRC, 4),
    ATTRIB_INT(dwOwnerSidSize, 4),     ATTRIB_INT(dwGroupSidSize, 4),
    ATTRIB_INT(dwDaclSize, 4),         ATTRIB_INT(dwSaclSize, 4),
    ATTRIB_INT(dwSDSize, 4),           ATTRIB_INT(dwFileAttributes, 4),
    ATTRIB_INT(ftCreationTime, 8),     ATTRIB_INT(ftLastAccessTime, 8),
    ATTRIB_INT(ftLastWriteTime, 8),    ATTRIB_INT(DOW_wr_time, 2),
    ATTRIB_INT(DOW_wr_date, 2),        ATTRIB_INT(qwDataForkSize, 8),
    ATTRIB_INT(dwAfpResourceSize, 4),  ATTRIB_INT(dwAfpAfpInfoSize, 4),
    ATTRIB_INT(dwAfpInfoSize, 4),      ATTRIB_INT(dwAfpIndIndexSize, 4),
    ATTRIB_INT(dwAfpDesktopSize, 4),   ATTRIB_BOOL(bInUTF8, 1),
    ATTRIB_BOOL(bDblByteChars, 1),     ATTRIB_INT(shareCRC, 4),
    ATTRIB_INT(dwMachNameLen, 4),      ATTRIB_INT(dwShrNameLen, 4),
    ATTRIB_INT(dwShrBuffLen, 4),       ATTRIB_INT(sparseSDBSize, 4),
    ATTRIB_BOOL(bVolMountPoint, 1),    ATTRIB_INT(repasrseSDBSize, 2),
    ATTRIB_INT(MSDfsSDBSize, 2),       ATTRIB_BOOL(bMSDfsJunction, 1),
    ATTRIB_BOOL(bNTBackupFormat, 1),   ATTRIB_BOOL(bContainsSecurity, 1),
    ATTRIB_INT(totalBackupStreamSize, 8), ATTRIB_INT(numberOfNamedStreams, 2),
    ATTRIB_INT(totalNamedStreamSize, 8),  ATTRIB_INT(objFileType, 1),
    ATTRIB_INT(objDrive, 1),           ATTRIB_BYTES(cAlternateFileName),
};


// The little-endian layouts, each the one before with fields added.
#define V01_FIELDS                                                                          \
  ATTRIB_INT(attribVersion, 1), ATTRIB_INT(securityCRC, 4), ATTRIB_INT(dwOwnerSidSize, 4),  \
      ATTRIB_INT(dwGroupSidSize, 4), ATTRIB_INT(dwDaclSize, 4), ATTRIB_INT(dwSaclSize, 4),  \
      ATTRIB_INT(dwFileAttributes, 4), ATTRIB_INT(ftCreationTime, 8),                       \
      ATTRIB_INT(ftLastAccessTime, 8), ATTRIB_INT(ftLastWriteTime, 8),                      \
      ATTRIB_INT(DOW_wr_time, 2), ATTRIB_INT(DOW_wr_date, 2)
// Adds 36 bytes of numbers to the 53 of V01_FIELDS; with the 14-byte short name that gives the 103
// bytes of version 2. The booleans take 4 bytes here but 1 in kV8, so the two tables can't share
// these entries.
#define V2_FIELDS                                                                           \
  V01_FIELDS, ATTRIB_INT(qwDataForkSize, 8), ATTRIB_INT(dwAfpResourceSize, 4),              \
      ATTRIB_INT(dwAfpAfpInfoSize, 4), ATTRIB_INT(dwAfpInfoSize, 4),                        \
      ATTRIB_INT(dwAfpIndIndexSize, 4), ATTRIB_INT(dwAfpDesktopSize, 4),                    \
      ATTRIB_BOOL(bInUTF8, 4), ATTRIB_BOOL(bDblByteChars, 4)
// Brings the numbers to 105 bytes (89 + 16), the common start of versions 3, 4 and 6.
#define V3_FIELDS                                                                           \
  V2_FIELDS, ATTRIB_INT(shareCRC, 4), ATTRIB_INT(dwMachNameLen, 4),                         \
      ATTRIB_INT(dwShrNameLen, 4), ATTRIB_INT(dwShrBuffLen, 4)

// The short name stays out of the macros because it follows the last number in each layout: a
// version that adds numbers pushes it back. Here it sits at offset 53 and ends the block at 67.
const Field kV01[] = {V01_FIELDS, ATTRIB_BYTES(cAlternateFileName)};
const Field kV2[] = {V2_FIELDS, ATTRIB_BYTES(cAlternateFileName)};
const Field kV3[] = {V3_FIELDS, ATTRIB_BYTES(cAlternateFileName)};
// 105 bytes from V3_FIELDS, 36 of its own and the 14 of the short name make 155.
const Field kV4[] = {
    V3_FIELDS,
    ATTRIB_INT(sparseSDBSize, 4),      ATTRIB_BOOL(bVolMountPoint, 4),
    ATTRIB_INT(repasrseSDBSize, 2),    ATTRIB_BOOL(bNTBackupFormat, 4),
    ATTRIB_BOOL(bContainsSecurity, 4), ATTRIB_INT(totalBackupStreamSize, 8),
    ATTRIB_INT(numberOfNamedStreams, 2), ATTRIB_INT(totalNamedStreamSize, 8),
    ATTRIB_BYTES(cAlternateFileName),
};
// Starts from version 3, not 4, because MSDfsSDBSize and bMSDfsJunction sit in the middle of the
// fields version 4 added. The sum is 105 + 44 + 14 + 36 = 199 bytes. This is the one table that
// carries extVersion6.
const Field kV6[] = {
    V3_FIELDS,
    ATTRIB_INT(sparseSDBSize, 4),      ATTRIB_BOOL(bVolMountPoint, 4),
    ATTRIB_INT(repasrseSDBSize, 2),    ATTRIB_INT(MSDfsSDBSize, 2),
    ATTRIB_BOOL(bMSDfsJunction, 4),    ATTRIB_BOOL(bNTBackupFormat, 4),
    ATTRIB_BOOL(bContainsSecurity, 4), ATTRIB_INT(totalBackupStreamSize, 8),
    ATTRIB_INT(numberOfNamedStreams, 2), ATTRIB_INT(totalNamedStreamSize, 8),
    ATTRIB_INT(objFileType, 1),        ATTRIB_INT(objDrive, 1),
    ATTRIB_BYTES(cAlternateFileName),  ATTRIB_BYTES(extVersion6),
};

#undef V3_FIELDS
#undef V2_FIELDS
#undef V01_FIELDS

// Version 7 is version 8 without dwSDSize.
std::vector<Field> version7Fields() {
  std::vector<Field> fields;
  for (const Field& f : kV8) {
    // Entries are recognized by the offset of their struct member, so the order of kV8 can change
    // without touching this. Dropping the 4 bytes moves dwFileAttributes from 25 to 21 and
    // shortens the block from 149 to 145.
    if (f.member != offsetof(AttribDep, dwSDSize)) fields.push_back(f);
  }
  return fields;
}

// The layout refers to the table it is given and doesn't own it, so the array has to outlive the
// layout; the tables above have static storage. N comes from the array type, so adding a field to
// a table needs no count changed.
template <size_t N>
constexpr Layout layoutOf(const Field (&fields)[N], Order order) {
  return Layout{fields, N, order};
}

// The fixed layout of a version, or null.
const Layout* fixedLayout(uint8_t version) {
  static const Layout v01 = layoutOf(kV01, Order::kLittle);
  static const Layout v2 = layoutOf(kV2, Order::kLittle);
  static const Layout v3 = layoutOf(kV3, Order::kLittle);
  static const Layout v4 = layoutOf(kV4, Order::kLittle);
  static const Layout v6 = layoutOf(kV6, Order::kLittle);
  // Must stay ahead of v7, which takes its data pointer and size. The vector must not change
  // afterwards, since growing it could move the fields away from under v7.
  static const std::vector<Field> v7Fields = version7Fields();
  static const Layout v7{v7Fields.data(), v7Fields.size(), Order::kBig};
  static const Layout v8 = layoutOf(kV8, Order::kBig);
  // Version 5 and everything above 8 give null, which sends transSrvAttribDep on to its data block
  // and version 201 branches.
  switch (version) {
    case 0:
    case 1: return &v01;
    case 2: return &v2;
    case 3: return &v3;
    case 4: return &v4;
    case 6: return &v6;
    case 7: return &v7;
    case 8: return &v8;
    default: return nullptr;
  }
}

// True for the versions whose first byte is followed by a 32-bit length and raw data: 100, 101 and
// 200.
bool isDataBlock(uint8_t version) {
  return version == attribwire::kDataLittleEndian || version == ATTRIB_DEP_JETDB ||
         version == ATTRIB_DEP_GROUP_LEADER;
}

// Refuses a block: the part reads version 255, the message goes out.
int refuse(AttribDep* dep, const char* text, unsigned value) {
  *dep = AttribDep{};
  // Set after the reset, so nothing decoded earlier survives a refusal and the version byte alone
  // tells a refused part from an empty one.
  dep->attribVersion = ATTRIB_DEP_UNKNOWN;
  char line[128];
  // The text serves as the format and has to hold exactly one conversion for an unsigned value. A
  // longer message is cut to 127 characters.
  snprintf(line, sizeof line, text, value);
  trNlLogPrintf(__FILE__, __LINE__, TR_FIOATTRIBS, MSG_FUNCTION_FAILED, "transSrvAttribDep", line,
                RC_DEP_ATTRIB_VERSION, __FILE__, __LINE__);
  return RC_DEP_ATTRIB_VERSION;
}

// The 24 bytes of version 201 between the wire and the image order.
// from and to are 24 bytes; toWire chooses the direction.
void convert201(const uint8_t* from, uint8_t* to, bool toWire) {
  // Copies all 24 bytes first, which settles the single bytes 0 to 7, 16 and 17; the three numbers
  // are then overwritten in the other byte order. The two buffers must not overlap, because from
  // is read again after to has been written.
  std::memcpy(to, from, attribwire::kV201Bytes);
  if (toWire) {
    putU64BE(to + 8, getU64LE(from + 8));
    putU16BE(to + 18, getU16LE(from + 18));
    putU32BE(to + 20, getU32LE(from + 20));
  } else {
    putU64LE(to + 8, getU64BE(from + 8));
    putU16LE(to + 18, getU16BE(from + 18));
    putU32LE(to + 20, getU32BE(from + 20));
  }
}

}  // namespace

// Writes only the first 24 bytes of block. Goes through the image because there the 24 bytes
// already lie in wire order, apart from the byte order of the numbers.
int lbDepAttribToNet(uint8_t* block, const AttribDep* dep) {
  uint8_t image[attribfmt::kDepBytes];
  attribDepToImage(*dep, image);
  convert201(image, block, true);
  return static_cast<int>(attribwire::kV201Bytes);
}

// Takes no length, so the caller has to make sure 24 bytes are there; transSrvAttribDep checks
// that before calling.
int lbNetToDepAttrib(AttribDep* dep, const uint8_t* block, uint8_t version) {
  if (dep == nullptr || block == nullptr) return RC_INVALID_PARM;
  if (version != ATTRIB_DEP_SHORT) {
    TRACE(TR_FIOATTRIBS, "lbNetToDepAttrib(): unknown version %d\n", version);
    return RC_INVALID_PARM;
  }
  uint8_t image[attribfmt::kDepBytes];
  // The image starts from the current contents of dep, so whatever lies behind the first 24 bytes
  // is kept. transSrvAttribDep clears dep beforehand, which makes that remainder zero.
  attribDepToImage(*dep, image);
  convert201(block, image, false);
  attribDepFromImage(image, dep);
  return RC_OK;
}

int transCliAttribDep(uint8_t* block, const AttribDep* dep) {
  // The clearing matters for a version-200 block: it is sent at full size however short its data
  // is, and the bytes behind the data have to go out as zero.
  std::memset(block, 0, attribwire::kBlockBytes);
  const uint8_t version = dep->attribVersion;
  if (version == ATTRIB_DEP_GROUP_LEADER || version == ATTRIB_DEP_JETDB) {
    // For data blocks the securityCRC place holds the data length, not a checksum.
    const uint32_t length = dep->securityCRC;
    const size_t limit = version == ATTRIB_DEP_GROUP_LEADER ? attribwire::kGroupLeaderMaxBytes
                                                            : attribwire::kDataMaxBytes;
    if (length > limit) {
      TRACE(TR_FIOATTRIBS, "transCliAttribDep: data block of version %d too long (%u bytes)\n",
            version, length);
      // 0 tells the caller there is nothing to send; attribDepWireLength answers 0 for the same
      // records, so the header length agrees.
      return 0;
    }
    uint8_t image[attribfmt::kDepBytes];
    attribDepToImage(*dep, image);
    block[0] = version;
    putU32BE(block + 1, length);
    std::memcpy(block + attribwire::kDataHeader, image + attribfmt::kDepData, length);
    if (version == ATTRIB_DEP_GROUP_LEADER) {
      TRACE(TR_FIOATTRIBS, "transCliAttribDep: sending group leader attributes.\n");
      // Sent at its fixed size: 10 data bytes still go as 149, of which 15 are header and data and
      // the rest zero. The reader finds the end of the data from the length at offset 1.
      return static_cast<int>(attribwire::kBlockBytes);
    }
    TRACE(TR_FIOATTRIBS, "transCliAttribDep: sending jet db attributes.\n");
    return static_cast<int>(length + attribwire::kDataHeader);
  }
  if (version == ATTRIB_DEP_SHORT) return lbDepAttribToNet(block, dep);

  // Version 8 is the one fixed layout written. A record with another version left in it, such as
  // 255 after a refusal, also goes out this way.
  static const Layout v8 = layoutOf(kV8, Order::kBig);
  attribfields::encode(v8, *dep, block);
  // The version-8 layout always says 8: a reader takes the layout from it.
  block[0] = ATTRIB_DEP_VERSION;
  TRACE(TR_FIOATTRIBS, "transCliAttribDep: sending dep attrib version %d, size %d\n", version,
        static_cast<int>(attribwire::kBlockBytes));
  // Self-check under the test setting: the finished block is read back into a scratch record and
  // compared with the source. A mismatch is only logged and traced; the block is still returned
  // for sending.
  if (TF_NTDEPATTRCHECK.set) {
    Attrib check{};
    transSrvAttribDep(nullptr, &check, block, attribwire::kBlockBytes);
    // The expected copy takes on the changes the wire form makes by design, so that they don't
    // count as errors: the version reads 8, and legacyCRC and extVersion6, which have no place in
    // the layout, are zero.
    AttribDep expected = *dep;
    expected.attribVersion = ATTRIB_DEP_VERSION;
    expected.legacyCRC = 0;
    std::memset(expected.extVersion6, 0, sizeof expected.extVersion6);
    // A boolean goes as 1 or 0, so a source value of 4 comes back as 1 and has to be compared as
    // 1.
    for (uint32_t* b : {&expected.bInUTF8, &expected.bDblByteChars, &expected.bVolMountPoint,
                        &expected.bMSDfsJunction, &expected.bNTBackupFormat,
                        &expected.bContainsSecurity}) {
      *b = *b != 0;
    }
    uint8_t a[attribfmt::kDepBytes], b[attribfmt::kDepBytes];
    // The flat images are compared rather than the structs, which keeps padding bytes out of the
    // result.
    attribDepToImage(expected, a);
    attribDepToImage(check.dep, b);
    if (std::memcmp(a, b, sizeof a) != 0) {
      TRLOG(TR_FIOATTRIBS,
            "NTDEPATTRCHECK: Error occurred in construction of dependent attributes.\n");
      TRACE(TR_FIOATTRIBS, "dumping unpacked structure:\n");
      traceAttribDep(&check.dep);
      TRACE(TR_FIOATTRIBS, "dumping dep attr structure:\n");
      traceAttribDep(dep);
    }
  }
  // Doesn't count the platform part: a caller whose record has one writes it at offset 149 with
  // transCliAttribLinux, which makes the 159 bytes attribDepWireLength reports.
  return static_cast<int>(attribwire::kBlockBytes);
}

int transSrvAttribDep(const uint8_t* /*common*/, Attrib* record, const uint8_t* block,
                      size_t length) {
  if (record == nullptr) return RC_INVALID_PARM;
  AttribDep* dep = &record->dep;
  *dep = AttribDep{};
  dep->attribVersion = ATTRIB_DEP_VERSION;
  // Set before the block is looked at, so refused blocks, data blocks and version 201 keep the
  // bit; only versions 6, 7 and 8 clear it further down.
  record->attrFlags |= ATTRIB_FLAG_OLD_LAYOUT;
  if (block == nullptr || length < 1) {
    return refuse(dep, "Empty Windows dependent attribute block (%u bytes)", 0);
  }
  const uint8_t version = block[0];

  if (const Layout* layout = fixedLayout(version)) {
    // Has to come before decode, which gets no length. Longer blocks are accepted, and only
    // version 8 looks at the extra bytes.
    if (length < layout->bytes()) {
      return refuse(dep, "Windows dependent attribute block too short: %u bytes",
                    static_cast<unsigned>(length));
    }
    attribfields::decode(*layout, block, dep);
    // A 159-byte block hands over 10 bytes. One of 155 hands over 6, too few for the part, and the
    // record then reads as having none.
    if (version == ATTRIB_DEP_VERSION && length > attribwire::kLinuxAt) {
      transSrvAttribLinux(block + attribwire::kLinuxAt, length - attribwire::kLinuxAt, dep);
    }
    // The record is version 8 in memory whatever layout it came in (bit
    // 0x40 tells an older one), so that it never goes out again with the
    // version byte of a layout it is not written in.
    dep->attribVersion = ATTRIB_DEP_VERSION;
    if (version == 6 || version == 7 || version == 8) record->attrFlags &= ~ATTRIB_FLAG_OLD_LAYOUT;
  } else if (isDataBlock(version)) {
    // The version and length bytes must be present before the length is read, and the subtraction
    // below relies on this check: with fewer than 5 bytes the unsigned result would wrap to a huge
    // number.
    if (length < attribwire::kDataHeader) {
      return refuse(dep, "Windows dependent attribute block too short: %u bytes",
                    static_cast<unsigned>(length));
    }
    const uint32_t dataLength = version == attribwire::kDataLittleEndian ? getU32LE(block + 1)
                                                                         : getU32BE(block + 1);
    // The length is the sender's claim, so it is held against both the room in the record and the
    // bytes received. With 30 bytes received 25 are left for data, and a claimed 26 is refused.
    if (dataLength > attribwire::kDataMaxBytes || dataLength > length - attribwire::kDataHeader) {
      return refuse(dep, "Windows dependent attribute data block of %u bytes refused", dataLength);
    }
    // The data lies across the places of many ordinary fields, so it is put together in an image
    // and converted in one go. Starting from zero makes the places behind the data read 0.
    uint8_t image[attribfmt::kDepBytes] = {};
    image[0] = ATTRIB_DEP_VERSION;
    // The image is little-endian whichever order the wire used. After the conversion the length is
    // found in securityCRC.
    putU32LE(image + attribfmt::kDepDataLength, dataLength);
    std::memcpy(image + attribfmt::kDepData, block + attribwire::kDataHeader, dataLength);
    attribDepFromImage(image, dep);
  } else if (version == ATTRIB_DEP_SHORT) {
    if (length < attribwire::kV201Bytes) {
      return refuse(dep, "Windows dependent attribute block too short: %u bytes",
                    static_cast<unsigned>(length));
    }
    *dep = AttribDep{};
    // Returns directly, so a version-201 record keeps its own version byte and isn't traced here.
    return lbNetToDepAttrib(dep, block, version);
  } else {
    return refuse(dep, "Unknown Windows depedendent attribute format '0x%X'", version);
  }
  traceAttribDep(dep);
  return RC_OK;
}

void traceAttribDep(const AttribDep* d) {
  if (!TR_FIOATTRIBS || !TF_NTDEPATTRCHECK.set || d == nullptr) return;
  auto yn = [](uint32_t b) { return b ? "YES" : "NO"; };
  // One byte more than the field: the name may fill all 14 bytes without a terminator, and the
  // last zero ends it for %s.
  char shortName[15] = {};
  std::memcpy(shortName, d->cAlternateFileName, 14);
  trPrintf(__FILE__, __LINE__,
           "Windows depenedent attributes \n"
           "   attribVersion        : %d\n"
           "   securityCRC          : %u\n"
           "   legacyCRC            : %u\n"
           "   dwOwnerSidSize       : %u\n"
           "   dwGroupSidSize       : %u\n"
           "   dwDaclSize           : %u\n"
           "   dwSaclSize           : %u\n"
           "   dwSDSize             : %u\n"
           "   dwFileAttributes     : %#x\n"
           "   ftCreationTime       : %llu\n"
           "   ftLastAccessTime     : %llu\n"
           "   ftLastWriteTime      : %llu\n"
           "   DOW_wr_time          : %u\n"
           "   DOW_wr_date          : %u\n",
           d->attribVersion, d->securityCRC, d->legacyCRC, d->dwOwnerSidSize, d->dwGroupSidSize,
           d->dwDaclSize, d->dwSaclSize, d->dwSDSize, d->dwFileAttributes,
           static_cast<unsigned long long>(d->ftCreationTime),
           static_cast<unsigned long long>(d->ftLastAccessTime),
           static_cast<unsigned long long>(d->ftLastWriteTime), d->DOW_wr_time, d->DOW_wr_date);
  trPrintf(__FILE__, __LINE__,
           "   shareCRC             : %u\n"
           "   dwMachNameLen        : %u\n"
           "   dwShrNameLen         : %u\n"
           "   dwShrBuffLen         : %u\n"
           "   sparseSDBSize        : %u\n"
           "   bVolMountPoint       : %s\n"
           "   repasrseSDBSize      : %u\n"
           "   MSDfsSDBSize         : %u\n"
           "   bMSDfsJunction       : %s\n"
           "   bNTBackupFormat      : %s\n"
           "   bContainsSecurity    : %s\n"
           "   totalBackupStreamSize: %llu\n"
           "   numberOfNamedStreams : %u\n"
           "   totalNamedStreamSize : %llu\n"
           "   objFileType          : %u\n"
           "   objDrive             : %c\n"
           "   cAlternateFileName   : %s\n",
           d->shareCRC, d->dwMachNameLen, d->dwShrNameLen, d->dwShrBuffLen, d->sparseSDBSize,
           yn(d->bVolMountPoint), d->repasrseSDBSize, d->MSDfsSDBSize, yn(d->bMSDfsJunction),
           yn(d->bNTBackupFormat), yn(d->bContainsSecurity),
           static_cast<unsigned long long>(d->totalBackupStreamSize), d->numberOfNamedStreams,
           static_cast<unsigned long long>(d->totalNamedStreamSize), d->objFileType,
           d->objDrive ? d->objDrive : ' ', shortName);
}

// Has to agree with what transCliAttribDep and transCliAttribLinux write, because attribToCommon
// puts this number into the header. A version-8 part counts 149, or 159 as soon as linuxVersion is
// not 0.
size_t attribDepWireLength(const AttribDep* dep) {
  switch (dep->attribVersion) {
    case ATTRIB_DEP_JETDB:
      return dep->securityCRC <= attribwire::kDataMaxBytes ? dep->securityCRC + attribwire::kDataHeader
                                                           : 0;
    case ATTRIB_DEP_GROUP_LEADER:
      return dep->securityCRC <= attribwire::kGroupLeaderMaxBytes ? attribwire::kBlockBytes : 0;
    case ATTRIB_DEP_SHORT: return attribwire::kV201Bytes;
    default:
      return dep->linuxVersion != 0 ? attribwire::kV8LinuxBytes : attribwire::kBlockBytes;
  }
}

size_t transCliAttribLinux(uint8_t* out, const AttribDep* dep) {
  const uint8_t v = dep->attribVersion;
  if (dep->linuxVersion == 0 || v == ATTRIB_DEP_JETDB || v == ATTRIB_DEP_GROUP_LEADER ||
      v == ATTRIB_DEP_SHORT)
    return 0;
  const bool changeTime = (dep->linuxFlags & ATTRIB_LINUX_CHANGE_TIME) != 0;
  // Writes the version of the layout produced here, not the one the record came with: a part read
  // as version 2 goes out as 1, since only the version 1 fields are written.
  out[attribwire::kLinuxVersionAt] = attribwire::kLinuxVersion;
  out[attribwire::kLinuxFlagsAt] =
      dep->linuxFlags & (ATTRIB_LINUX_CHANGE_TIME | ATTRIB_LINUX_CREATION_KEPT);
  // Written even without a change time, so that all 10 bytes are set and nothing left in the
  // buffer is sent.
  putU64BE(out + attribwire::kLinuxChangeTimeAt,
           changeTime ? static_cast<uint64_t>(dep->changeTimeNs) : 0);
  return attribwire::kLinuxBytes;
}

void transSrvAttribLinux(const uint8_t* part, size_t length, AttribDep* dep) {
  // Cleared first, so each early return leaves the record without a platform part and no older
  // values remain.
  dep->linuxVersion = 0;
  dep->linuxFlags = 0;
  dep->changeTimeNs = 0;
  if (part == nullptr || length < attribwire::kLinuxBytes || part[attribwire::kLinuxVersionAt] == 0)
    return;
  // Keeps the version received, even above 1; bytes behind the tenth are ignored, which lets a
  // later layout grow at its end.
  dep->linuxVersion = part[attribwire::kLinuxVersionAt];
  dep->linuxFlags =
      part[attribwire::kLinuxFlagsAt] & (ATTRIB_LINUX_CHANGE_TIME | ATTRIB_LINUX_CREATION_KEPT);
  // The time is taken only when its flag is set, and otherwise stays 0 whatever the bytes hold.
  // The cast brings back the sign: eight 0xFF bytes become -1, one nanosecond before 1970.
  if (dep->linuxFlags & ATTRIB_LINUX_CHANGE_TIME)
    dep->changeTimeNs = static_cast<int64_t>(getU64BE(part + attribwire::kLinuxChangeTimeAt));
}

void attribToCommon(const Attrib* r, uint8_t* out) {
  using namespace attribblock;
  std::memset(out, 0, kHeader78);
  out[kMajor] = kMajorThis;
  out[kMinor] = kMinorThis;
  out[kDepOffset] = static_cast<uint8_t>(kDepOffsetThis);
  // The dependent part must be final before this call, since its version, data length and
  // linuxVersion decide the number written.
  putU16BE(out + kDepLength, static_cast<uint32_t>(attribDepWireLength(&r->dep)));
  out[kOs] = r->os;
  out[kFs] = r->fs;
  out[kClient] = r->client;
  // The size goes as two 32-bit halves: 0x100000002 gives 1 in the high and 2 in the low one.
  putU32BE(out + kSizeHi, static_cast<uint32_t>(r->fileSize >> 32));
  putU32BE(out + kSizeLo, static_cast<uint32_t>(r->fileSize));
  putU16BE(out + kType, r->type);
  // The shifts pick bits 8 to 15 for the first flag byte and 16 to 23 for the second: 0x200
  // travels as 0x02 in the first, 0x80000 as 0x08 in the second.
  out[kFlags1] = static_cast<uint8_t>((r->attrFlags >> 8) & kFlags1Sent);
  out[kFlags2] = static_cast<uint8_t>((r->attrFlags >> 16) & kFlags2Sent);
  out[kBuild] = r->build;
  // The attribute-only mark shares this byte with the modification level, so the level is masked
  // to keep it from setting that bit.
  out[kModLevel] = static_cast<uint8_t>((r->mod & kModMask) | (r->attrOnly ? kAttrOnlyBit : 0));
}

int attribFromCommon(const uint8_t* in, size_t length, Attrib* r) {
  using namespace attribblock;
  // These checks come before the first assignment, which is what leaves the record untouched on an
  // error. Unlike refuse, this path logs no message.
  if (in == nullptr || r == nullptr || length < kHeader78) return RC_DEP_ATTRIB_VERSION;
  if (in[kDepOffset] != kDepOffsetThis) return RC_DEP_ATTRIB_VERSION;
  r->os = in[kOs];
  r->fs = in[kFs];
  r->client = in[kClient];
  r->fileSize = (static_cast<uint64_t>(getU32BE(in + kSizeHi)) << 32) | getU32BE(in + kSizeLo);
  r->type = getU16BE(in + kType);
  // Replaces only the bits that travel, 0x200 to 0x80000, and keeps the others. Bit 0x40, set by
  // transSrvAttribDep, is among those kept, so the header and the dependent part can be read in
  // either order.
  r->attrFlags = (r->attrFlags & ~0x000FFE00u) | (static_cast<uint32_t>(in[kFlags1] & kFlags1Sent) << 8) |
                 (static_cast<uint32_t>(in[kFlags2] & kFlags2Sent) << 16);
  r->build = in[kBuild];
  r->mod = in[kModLevel] & kModMask;
  r->attrOnly = (in[kModLevel] & kAttrOnlyBit) ? 1 : 0;
  return RC_OK;
}
