// The version information of a local snapshot backup as a query reply's
// attribute block carries it (snapInfoFromObjInfo), over arbitrary bytes.
//
// A block is read exactly when its header reads and its dependent part,
// inside the block, holds 24 bytes; the information is then those bytes'
// fields (written again, they give the same bytes but the unused ones),
// otherwise all zero. Its fields make an attribute block that reads back
// to them, and its date a text of fourteen digits.
//
// Input: the attribute block.
//
// Links: qel_restore
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/util/rc.h"
#include "diskmap/snap_version_info.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fuzz_support.h"

namespace {

bool same(const snapVersionInfo& a, const snapVersionInfo& b) {
  return a.version == b.version && std::memcmp(&a.backupDate, &b.backupDate, sizeof a.backupDate) == 0 &&
         a.provider == b.provider && a.destType == b.destType && a.status == b.status && a.copyType == b.copyType;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the block's bytes, so that an overread is seen.
  std::vector<uint8_t> block(data, data + size);
  const uint8_t* b = block.empty() ? nullptr : block.data();
  snapVersionInfo info;
  info.provider = 0x5A;  // to be overwritten
  const int rc = snapInfoFromObjInfo(b, block.size(), &info);
  objInfoHeader h{};
  const bool readable = b != nullptr && objInfoDecode(b, block.size(), 0, &h) == 0 && h.dep != nullptr &&
                        h.depLength >= snapinfo::kBytes;
  if ((rc == 0) != readable) qelfuzz::Fail("a block read or refused against its header");
  if (rc != 0) {
    snapVersionInfo zero;
    zero.version = 0;
    if (rc != RC_INVALID_FORMAT || !same(info, zero)) qelfuzz::Fail("a refused block leaves information");
    return 0;
  }
  if (h.dep < b || h.dep + snapinfo::kBytes > b + block.size())
    qelfuzz::Fail("the dependent part lies outside the block");
  if (!same(info, snapInfoDecode(h.dep))) qelfuzz::Fail("the information is not the dependent part's");
  uint8_t again[snapinfo::kBytes];
  snapInfoEncode(info, again);
  for (size_t i = 0; i < snapinfo::kBytes; ++i) {
    const bool unused = i >= snapinfo::kUnusedAt && i < snapinfo::kProviderAt;
    if (again[i] != (unused ? 0 : h.dep[i])) qelfuzz::Fail("the information does not write its bytes again");
  }
  // The block a backup writes for its fields (in the version it writes:
  // the reconciliation takes fields of a reply, never its version byte)
  // reads back to them.
  snapVersionInfo ours = info;
  ours.version = snapinfo::kVersion;
  uint8_t made[512];
  size_t length = 0;
  if (snapInfoAttribBlock(ours, made, sizeof made, &length) != 0) qelfuzz::Fail("no attribute block for it");
  snapVersionInfo back;
  if (snapInfoFromObjInfo(made, length, &back) != 0 || !same(back, ours))
    qelfuzz::Fail("the attribute block written does not read back");
  Attrib a{};
  snapInfoToAttrib(ours, &a);
  if (!same(snapInfoFromAttrib(a), ours)) qelfuzz::Fail("the attribute record does not give it back");
  char text[15];
  snapInfoDateText(info.backupDate, text);
  if (std::strlen(text) != 14) qelfuzz::Fail("a date text not of fourteen characters");
  for (size_t i = 0; i < 14; ++i)
    if (text[i] < '0' || text[i] > '9') qelfuzz::Fail("a date text of other characters than digits");
  return 0;
}
