// The reader of the attribute blocks the server returns: the common block
// and the dependent block behind it, in every layout (this platform's part
// behind a version-8 part included), over arbitrary bytes.
//
// The common block is taken when it holds 22 bytes and its dependent part
// starts at 22, and refused with 287 otherwise, the record left as it was;
// one taken writes the same fields again. The dependent block reads or is
// refused with 287 and version 255; one read writes (into a buffer of
// exactly the length it promises, with this platform's part behind it) a
// block that reads back to the same record, but for what does not travel,
// and that record writes the same bytes.
//
// Input: the common block's 22 bytes (fewer: it is refused), then the
// dependent block.
//
// Links: qel_fileio
#include <cstdint>
#include <cstring>
#include <vector>

#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block_format.h"
#include "fileio/attrib/attrib_format.h"
#include "fileio/attrib/attrib_wire.h"
#include "fileio/attrib/attrib_wire_format.h"
#include "fuzz_support.h"

namespace {

using namespace attribblock;

// The common fields a block carries, as the record holds them.
bool sameCommon(const Attrib& a, const Attrib& b) {
  return a.os == b.os && a.fs == b.fs && a.client == b.client && a.fileSize == b.fileSize &&
         a.type == b.type && a.attrFlags == b.attrFlags && a.build == b.build && a.mod == b.mod &&
         a.attrOnly == b.attrOnly;
}

void checkCommon(const uint8_t* data, size_t size) {
  const size_t common = size < kHeader78 ? size : kHeader78;
  const bool takes = common == kHeader78 && data[kDepOffset] == kDepOffsetThis;
  Attrib record{};
  record.attrFlags = 0xFFF001FFu;  // bits a block never carries
  const Attrib before = record;
  const int rc = attribFromCommon(common != 0 ? data : nullptr, common, &record);
  if (!takes) {
    if (rc != RC_DEP_ATTRIB_VERSION) qelfuzz::Fail("a common block that is not whole was taken");
    if (!sameCommon(record, before)) qelfuzz::Fail("a refused common block changed the record");
    return;
  }
  if (rc != 0) qelfuzz::Fail("a whole common block was refused");
  if ((record.attrFlags & 0xFFF001FFu) != 0xFFF001FFu)
    qelfuzz::Fail("the common block changed flags it does not carry");
  // What was taken goes out again as it came (the sent bits, the mod level
  // and the attribute-only mark), and reads back to the same record.
  uint8_t out[kHeader78];
  attribToCommon(&record, out);
  for (size_t at : {kOs, kFs, kClient, kSizeHi, kSizeHi + 1, kSizeHi + 2, kSizeHi + 3, kSizeLo, kSizeLo + 1,
                    kSizeLo + 2, kSizeLo + 3, kType, kType + 1, kBuild, kModLevel})
    if (out[at] != data[at]) qelfuzz::Fail("a common field does not go out as it came");
  if (out[kFlags1] != (data[kFlags1] & kFlags1Sent) || out[kFlags2] != (data[kFlags2] & kFlags2Sent))
    qelfuzz::Fail("the common flags do not go out as they came");
  if (out[kDepOffset] != kDepOffsetThis) qelfuzz::Fail("the block written puts its dependent part elsewhere");
  Attrib again{};
  again.attrFlags = record.attrFlags;
  if (attribFromCommon(out, sizeof out, &again) != 0 || !sameCommon(again, record))
    qelfuzz::Fail("the common block written does not read back");
}

// The dependent block of a record written whole: the part and this
// platform's part behind it, in a buffer of exactly the promised length
// (the writer clears kBlockBytes of it first).
std::vector<uint8_t> written(const AttribDep& dep) {
  const size_t promised = attribDepWireLength(&dep);
  std::vector<uint8_t> block(promised > attribwire::kBlockBytes ? promised : attribwire::kBlockBytes);
  const int sent = transCliAttribDep(block.data(), &dep);
  if (sent < 0 || static_cast<size_t>(sent) > block.size()) qelfuzz::Fail("the writer went past its block");
  if (sent == 0) {
    if (promised != 0) qelfuzz::Fail("a block promised was not written");
    return {};
  }
  const size_t linuxPart = static_cast<size_t>(sent) + attribwire::kLinuxBytes <= block.size()
                               ? transCliAttribLinux(block.data() + sent, &dep)
                               : 0;
  if (static_cast<size_t>(sent) + linuxPart != promised)
    qelfuzz::Fail("the block written is not of the length promised");
  block.resize(promised);
  return block;
}

void checkDependent(const uint8_t* data, size_t size) {
  const size_t common = size < kHeader78 ? size : kHeader78;
  // A copy of exactly the dependent block's bytes, so that an overread is seen.
  std::vector<uint8_t> dep(data + common, data + size);
  Attrib record{};
  const int rc = transSrvAttribDep(nullptr, &record, dep.empty() ? nullptr : dep.data(), dep.size());
  if (rc != 0) {
    if (rc != RC_DEP_ATTRIB_VERSION || record.dep.attribVersion != ATTRIB_DEP_UNKNOWN)
      qelfuzz::Fail("a refused dependent block is not marked unknown");
    return;
  }
  if (record.dep.attribVersion != ATTRIB_DEP_VERSION && record.dep.attribVersion != ATTRIB_DEP_SHORT)
    qelfuzz::Fail("a block read is held in a layout the writer does not take");
  // This platform's part is read only behind a version-8 part, and only
  // when whole.
  const bool linuxThere = !dep.empty() && dep[0] == ATTRIB_DEP_VERSION &&
                          dep.size() >= attribwire::kV8LinuxBytes && dep[attribwire::kLinuxAt] != 0;
  if ((record.dep.linuxVersion != 0) != linuxThere) qelfuzz::Fail("this platform's part read wrongly");
  const std::vector<uint8_t> block = written(record.dep);
  if (block.empty()) qelfuzz::Fail("a block read cannot be written");
  Attrib again{};
  if (transSrvAttribDep(nullptr, &again, block.data(), block.size()) != 0)
    qelfuzz::Fail("the block written does not read back");
  // What travels of a version-8 record: not legacyCRC nor extVersion6,
  // booleans as 1 or 0 (a data block received is held in those places
  // too); this platform's part goes in the layout this client writes.
  AttribDep expected = record.dep;
  if (expected.attribVersion == ATTRIB_DEP_VERSION) {
    expected.legacyCRC = 0;
    std::memset(expected.extVersion6, 0, sizeof expected.extVersion6);
    for (uint32_t* flag : {&expected.bInUTF8, &expected.bDblByteChars, &expected.bVolMountPoint,
                           &expected.bMSDfsJunction, &expected.bNTBackupFormat, &expected.bContainsSecurity})
      *flag = *flag != 0;
  }
  uint8_t a[attribfmt::kDepBytes], b[attribfmt::kDepBytes];
  attribDepToImage(expected, a);
  attribDepToImage(again.dep, b);
  if (std::memcmp(a, b, sizeof a) != 0 || (again.dep.linuxVersion != 0) != (record.dep.linuxVersion != 0) ||
      again.dep.linuxFlags != record.dep.linuxFlags || again.dep.changeTimeNs != record.dep.changeTimeNs)
    qelfuzz::Fail("the block written reads back to another record");
  if (written(again.dep) != block) qelfuzz::Fail("the record read back writes other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkCommon(data, size);
  checkDependent(data, size);
  return 0;
}
