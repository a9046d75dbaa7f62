// The snapshot repository's topic files over arbitrary bytes: read as the
// target-set state file and as the matching list, each container's pairs
// rebuilt, and the content written and read again, which must give the
// same bytes (a read file is in its written form after one write).
//
// Input: a repository file.
// Links: qel_restore
#include <cstdint>
#include <string>
#include <vector>

#include "diskmap/lsm_repo_files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qelfuzz::WriteFile("repo/MatchingList", data, size);
  CLsmMatchingList ml(path);
  if (ml.read() != 0) return 0;
  std::vector<LsmText> ids;
  ml.getDataContainerIDs(&ids);
  for (const LsmText& id : ids) {
    CLunGroup dc;
    dc.initialize(id, 2, kClassLunGroup);
    ml.fillDCsMatchingList(&dc);
  }
  const std::string once = ml.Serialise();
  CLsmMatchingList again("");
  again.ParseData(once);
  if (again.Serialise() != once) qelfuzz::Fail("a written topic file reads back differently");

  CLsmDcFile state(path);
  if (state.read() == 0) {
    CSnapShotDC dc;
    dc.initialize(u"DC_1", 2, kClassSnapShotDC);
    state.fillDCsProperties(&dc);
    LsmContainerList none;
    state.syncVtdAndStateFiles(none);
  }
  return 0;
}
